// The real-time clock's /INT timed by guest programs of ours run through the
// recompiler: the selected-frequency interrupt counted and placed within
// each clock second against the ARM7's timers (rtc_frequency_irq.nds), the
// per-minute and alarm interrupts with the length of their pulses on RCNT's
// SI bit (rtc_minute_irq.nds), and a save state made in the middle of the
// frequency run that carries on with the same exact counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_savestate_fixture.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

constexpr u32 arm7_block = KELVASH_RESULT_ARM7_ADDRESS;

u32 word(u32 index) { return headless_load32(&nds_system.cpu_arm9, arm7_block + 4 * index); }
u32 value(u32 index) { return word(8 + index); }

std::vector<u32> values() {
  std::vector<u32> list;
  for (u32 i = 0; i < word(7) && i < KELVASH_RESULT_VALUES; i++) list.push_back(value(i));
  return list;
}

bool finished() {
  return word(0) == KELVASH_RESULT_MAGIC &&
         (word(1) == KELVASH_RESULT_PASS || word(1) == KELVASH_RESULT_FAIL);
}

// Runs until the ARM7's block says PASS or FAIL, at most `frames`.
void run_to_end(u32 frames) {
  for (u32 frame = 0; frame < frames && !finished(); frame += 10) headless_run_frames(10);
}

std::string describe(const std::vector<u32> &list) {
  std::string text;
  for (u32 v : list) text += " " + std::to_string(v);
  return text;
}

// Interrupts in one clock second for INT1 = 01h, 02h, 04h, 08h, 10h, 18h,
// 11h: the falls of the ANDed square waves.
const std::vector<u32> falls_per_setting = {1, 2, 4, 8, 16, 8, 8};
// Frames for the frequency program: its reference and seven settings take
// about 16 s of emulated time (60 frames are a little more than a second).
constexpr u32 frequency_frames = 1300;

class ClockInterruptGuests : public GuestSavestate {
 protected:
  void expect_frequency_result() {
    ASSERT_TRUE(finished()) << "progress " << word(3);
    EXPECT_EQ(word(2), (u32)KELVASH_PROGRAM_RTC_FREQUENCY_IRQ);
    std::vector<u32> list = values();
    EXPECT_EQ(word(1), (u32)KELVASH_RESULT_PASS) << "values" << describe(list);
    EXPECT_EQ(word(4), 8u);
    ASSERT_GE(list.size(), 8u);
    EXPECT_EQ(std::vector<u32>(list.begin(), list.begin() + 7), falls_per_setting);
    EXPECT_LE(list[7], 256u);
  }
};

TEST_F(ClockInterruptGuests, FrequencyInterruptFallsAtTheClocksOwnEdges) {
  start_program("rtc_frequency_irq.nds");
  run_to_end(frequency_frames);
  expect_frequency_result();
}

TEST_F(ClockInterruptGuests, PerMinuteAndAlarmPulses) {
  start_program("rtc_minute_irq.nds");
  run_to_end(1400);
  ASSERT_TRUE(finished()) << "progress " << word(3);
  EXPECT_EQ(word(2), (u32)KELVASH_PROGRAM_RTC_MINUTE_IRQ);
  std::vector<u32> list = values();
  EXPECT_EQ(word(1), (u32)KELVASH_RESULT_PASS)
      << word(5) << " checks failed, first " << word(6) << "; values" << describe(list);
  EXPECT_EQ(word(4), 34u);
  ASSERT_EQ(list.size(), 6u) << describe(list);
  // 256 ticks of 32,768 Hz in bus cycles, give or take the interrupt's own
  // way in and the polling loop.
  EXPECT_NEAR((double)list[0], 261828.0, 1024.0);
  EXPECT_EQ(std::vector<u32>(list.begin() + 1, list.end()), (std::vector<u32>{1, 1, 1, 1, 1}));
}

// Saved while the 16 Hz setting runs, loaded into the program started
// afresh: the clock's next edge comes back from the loaded time and
// settings, and every count and place is as in a run without the state.
TEST_F(ClockInterruptGuests, StateSavedAmidTheFrequencyInterruptKeepsCountsExact) {
  start_program("rtc_frequency_irq.nds");
  for (u32 frame = 0; frame < frequency_frames && word(3) < 5; frame++) headless_run_frames(1);
  ASSERT_EQ(word(3), 5u);
  headless_run_frames(17);
  save_slot(3);
  start_program("rtc_frequency_irq.nds");
  headless_run_frames(30);
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_slot(3), 0);
  testing::internal::GetCapturedStdout();
  run_to_end(frequency_frames);
  expect_frequency_result();
}

}  // namespace
