// Code that writes the instructions it runs next (bench_selfmod.nds: every
// word of its cell area runs once a pass, just after an earlier instruction
// of the same pass stored it). The program checks its own result each
// pass; the test checks that frames go on, that every pass saw the words
// it stored, and that the translations are dropped only a few times a pass
// instead of once for each word stored, which left such a program running
// far below one frame a minute.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "cpu_block.h"
#include "headless_runner.h"
#include "run_command.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

constexpr u32 cells = 4096;

class SelfModifyingCode : public ::testing::Test {
 protected:
  static std::string directory;

  static void SetUpTestSuite() {
    directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    mkdir((directory + "/config").c_str(), 0755);
    std::ofstream(directory + "/config/kelvash.cfg") << "enable_sound = 0\n";
    headless_initialize(directory);
  }
  static void TearDownTestSuite() { run_command("rm -rf '" + directory + "'"); }

  static u32 result_word(u32 offset) {
    return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + offset);
  }
};

std::string SelfModifyingCode::directory;

TEST_F(SelfModifyingCode, CodeWritingItsNextInstructionsRunsOnExactly) {
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/bench_selfmod.nds"), 0);
  headless_reset(1);
  headless_run_frames(1);
  ASSERT_EQ(result_word(offsetof(kelvash_result_struct, status)), (u32)KELVASH_RESULT_PASS);
  ASSERT_EQ(result_word(offsetof(kelvash_result_struct, program_id)),
            (u32)KELVASH_PROGRAM_BENCH_SELFMOD);
  u32 passes_before = result_word(offsetof(kelvash_result_struct, progress));
  u32 flushes_before = nds_system.translation_cache.flush_count;
  headless_run_frames(1);
  u32 passes = result_word(offsetof(kelvash_result_struct, progress)) - passes_before;
  u32 flushes = nds_system.translation_cache.flush_count - flushes_before;

  // The first pass ran every cell but the first two with add r0, r0, #1.
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values)), cells - 2);
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values) + 4), cells);
  // No later pass saw a word other than the one its store wrote.
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values) + 8), 0u);
  // A pass of 4096 cells and 8194 instructions; a frame holds many.
  EXPECT_GE(passes, 50u);
  // Each pass rewrites every cell's word once; the stores that meet
  // translated code are the first of a pass (the last pass's blocks), not
  // every one.
  EXPECT_LE(flushes, 4 * passes) << passes << " passes";
}

}  // namespace
