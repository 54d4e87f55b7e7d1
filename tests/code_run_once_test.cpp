// Code that runs once (bench_once.nds: a fresh chunk of 16,384 plain ARM
// instructions a frame, each translated for its one run; bench_once_zeros.nds:
// chunks of zero words). The program works out each chunk's result with an
// interpreter of its own and checks what the translated chunk returns; the
// test checks that every chunk run so far returned it and that a chunk runs
// every frame.
#include <gtest/gtest.h>


#include <string>

#include "guest_suite_fixture.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

class CodeRunOnce : public guest_suite_fixture<::testing::TestWithParam<const char *>> {};

TEST_P(CodeRunOnce, EveryChunkReturnsWhatItsInterpreterWorkedOut) {
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/" + GetParam()), 0);
  headless_reset(1);
  headless_run_frames(3);
  ASSERT_EQ(result_word(offsetof(kelvash_result_struct, program_id)), (u32)KELVASH_PROGRAM_BENCH_ONCE);
  ASSERT_EQ(result_word(offsetof(kelvash_result_struct, status)), (u32)KELVASH_RESULT_PASS);
  u32 chunks_before = result_word(offsetof(kelvash_result_struct, progress));
  constexpr u32 frames = 8;
  headless_run_frames(frames);
  u32 chunks = result_word(offsetof(kelvash_result_struct, progress)) - chunks_before;

  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values) + 4), 16384u);
  // No chunk returned other than what the program worked out for it.
  EXPECT_EQ(result_word(offsetof(kelvash_result_struct, values) + 8), 0u);
  // One chunk after each VBlank wait: every frame runs one.
  EXPECT_EQ(chunks, frames);
}

INSTANTIATE_TEST_SUITE_P(Chunks, CodeRunOnce, ::testing::Values("bench_once.nds", "bench_once_zeros.nds"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param).find("zeros") != std::string::npos ? "Zeros"
                                                                                              : "PlainArm";
                         });

}  // namespace
