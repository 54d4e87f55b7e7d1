// Code that writes the instructions it runs next (bench_selfmod.nds: every
// word of its cell area runs once a pass, just after an earlier instruction
// of the same pass stored it). The program checks its own result each
// pass; the test checks that frames go on, that every pass saw the words
// it stored, and that the translations are dropped only a few times a pass
// instead of once for each word stored, which left such a program running
// far below one frame a minute.
#include <gtest/gtest.h>


#include <string>

#include "cpu_block.h"
#include "guest_suite_fixture.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

constexpr u32 cells = 4096;

class SelfModifyingCode : public guest_suite_fixture<> {};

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
  // Once each rewritten word has been seen with both its values, its
  // blocks compare it on entry: a later frame drops and translates nothing.
  u8 *code_end = nds_system.translation_cache.translation_ptr_main;
  u32 passes_then = result_word(offsetof(kelvash_result_struct, progress));
  headless_run_frames(1);
  EXPECT_EQ(nds_system.translation_cache.flush_count, flushes_before + flushes);
  EXPECT_EQ(nds_system.translation_cache.translation_ptr_main, code_end);
  EXPECT_GE(result_word(offsetof(kelvash_result_struct, progress)) - passes_then, 50u);
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values) + 8), 0u);
}

// Words rewritten with up to nine values in turn, ARM and Thumb, by the
// program's own stores and by DMA (rewritten_words.nds checks every call's
// result itself). Once every value has been seen, a frame of passes drops
// no translation; with at most five values a word translates nothing new
// either (the nine-valued word may, when its kept translations are found
// through the table rather than the chain).
TEST_F(SelfModifyingCode, WordsRewrittenWithValuesSeenBeforeRunExactly) {
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/rewritten_words.nds"), 0);
  headless_reset(1);
  headless_run_frames(2);
  ASSERT_EQ(result_word(offsetof(kelvash_result_struct, status)), (u32)KELVASH_RESULT_PASS);
  ASSERT_EQ(result_word(offsetof(kelvash_result_struct, program_id)),
            (u32)KELVASH_PROGRAM_REWRITTEN_WORDS);
  // The first pass: 63 cells' words (add r0, r0, #1) and the nine-valued
  // word's first value; 32 Thumb adds of 2.
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values) + 4), 63u + 1u);
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values) + 8), 64u);
  u32 passes_before = result_word(offsetof(kelvash_result_struct, progress));
  u32 flushes_before = nds_system.translation_cache.flush_count;
  headless_run_frames(1);
  u32 passes = result_word(offsetof(kelvash_result_struct, progress)) - passes_before;
  EXPECT_GE(passes, 45u);
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values)), 0u) << "passes with a wrong result";
  EXPECT_EQ(nds_system.translation_cache.flush_count, flushes_before);
}

}  // namespace
