// Our own guest programs, booted from their card headers with our
// replacement BIOS and run through the recompiler: each leaves its result
// block in main RAM (see guest/README.md).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

class GuestProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    headless_prepare_directory(directory);
    // The replacement BIOS images instead of the zero-filled stand-ins.
    for (const char *name : {"kelvash_bios_arm9.bin", "kelvash_bios_arm7.bin"}) {
      std::string command = "cp '" + build_directory + "/system/" + name + "' '" + directory +
                            "/system/'";
      ASSERT_EQ(system(command.c_str()), 0);
    }
    unlink((directory + "/system/nds_bios_arm9.bin").c_str());
    unlink((directory + "/system/nds_bios_arm7.bin").c_str());
    headless_initialize(directory);
  }
};

// Programs share one machine: clear both result blocks after each reset so
// that a block can only come from the program just booted.
void reset_with_recompiler() {
  headless_reset(1);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
}

u32 result_word(u32 block_address, u32 index) {
  return headless_load32(&nds_system.cpu_arm9, block_address + 4 * index);
}

TEST_F(GuestProgram, Arm9SieveAndCrcPass) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/arm9_sieve_crc.nds"), 0);
  reset_with_recompiler();
  headless_run_frames(30);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  EXPECT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_word(block, 1), 2u) << "checks failed: " << result_word(block, 5);
  EXPECT_EQ(result_word(block, 8), 168u);
  EXPECT_EQ(result_word(block, 9), 76127u);
  EXPECT_EQ(result_word(block, 10), 0xCBF43926u);
  EXPECT_EQ(result_word(block, 11), 0xD5CE2A32u);
}

}  // namespace

namespace {

struct guest_program_case {
  const char *image;
  u32 block_address;
  u32 frames;
};

class GuestProgramTable : public GuestProgram,
                          public ::testing::WithParamInterface<guest_program_case> {};

// Each program reports PASS in its result block after the given frames.
TEST_P(GuestProgramTable, ReportsPass) {
  const guest_program_case &program = GetParam();
  ASSERT_EQ(headless_load_game(build_directory + "/guest/" + program.image), 0);
  reset_with_recompiler();
  headless_run_frames(program.frames);
  EXPECT_EQ(result_word(program.block_address, 0), KELVASH_RESULT_MAGIC) << program.image;
  EXPECT_EQ(result_word(program.block_address, 1), 2u)
      << program.image << ": checks failed " << result_word(program.block_address, 5)
      << ", first " << result_word(program.block_address, 6);
}

INSTANTIATE_TEST_SUITE_P(
    OurPrograms, GuestProgramTable,
    ::testing::Values(guest_program_case{"arm9_sieve_crc.nds", KELVASH_RESULT_ARM9_ADDRESS, 30},
                      guest_program_case{"arm7_sieve_crc.nds", KELVASH_RESULT_ARM7_ADDRESS, 30},
                      guest_program_case{"vblank_irq.nds", KELVASH_RESULT_ARM9_ADDRESS, 70},
                      guest_program_case{"bios_calls.nds", KELVASH_RESULT_ARM9_ADDRESS, 60},
                      guest_program_case{"bios_calls.nds", KELVASH_RESULT_ARM7_ADDRESS, 60},
                      guest_program_case{"thumb.nds", KELVASH_RESULT_ARM9_ADDRESS, 30},
                      guest_program_case{"savestate_mix.nds", KELVASH_RESULT_ARM9_ADDRESS, 3},
                      guest_program_case{"savestate_mix.nds", KELVASH_RESULT_ARM7_ADDRESS, 3}));

}  // namespace
