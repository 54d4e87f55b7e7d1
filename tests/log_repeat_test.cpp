// Messages that repeat: the first is printed, the rest counted, and the
// count printed with the latest message at most once a second, on a clock
// the test moves; a message is one line of bounded length.
#include <gtest/gtest.h>

#include <string>

#include "log_repeat.h"

namespace {

u64 fake_now_us;
u64 fake_clock() { return fake_now_us; }

struct repeat_step {
  u64 at_us;
  u32 number;            // the message's value
  const char *printed;   // what the call prints
};

TEST(LogRepeat, FirstPrintedThenCountedOnceASecond) {
  log_repeat_clock_us = fake_clock;
  log_repeat_forget_all();
  static log_repeat_struct repeat;
  const repeat_step steps[] = {
      {5000000, 1, "sector 1 missing\n"},
      {5000001, 2, ""},
      {5400000, 3, ""},
      {5999999, 4, ""},
      {6000000, 5, "sector 5 missing (repeated 4 times)\n"},
      {6000001, 6, ""},
      {9000000, 7, "sector 7 missing (repeated 2 times)\n"},
      {9000000, 8, ""},
  };
  for (const repeat_step &step : steps) {
    fake_now_us = step.at_us;
    testing::internal::CaptureStdout();
    log_repeat_printf(&repeat, "sector %u missing\n", step.number);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), step.printed) << step.number;
  }
  // A reset starts a new log: the next one is printed as a first again.
  log_repeat_forget_all();
  testing::internal::CaptureStdout();
  log_repeat_printf(&repeat, "sector %u missing\n", 9u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "sector 9 missing\n");
  log_repeat_clock_us = log_repeat_monotonic_us;
}

TEST(LogRepeat, OneMessageIsOneBoundedLine) {
  log_repeat_forget_all();
  static log_repeat_struct repeat;
  std::string long_name(100000, 'n');
  testing::internal::CaptureStdout();
  log_repeat_printf(&repeat, "file %s\n", long_name.c_str());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "file " + std::string(LOG_MESSAGE_MAX - 8, 'n') + "...\n");
}

}  // namespace
