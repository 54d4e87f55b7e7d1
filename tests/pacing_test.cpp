// Frame pacing on a fake clock with a fake audio output: the 3 ms lateness
// boundary, manual and automatic skipping, audio feedback and long pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fake_pacing.h"
#include "system.h"

namespace {

const u64 start_us = 1000000000;

class PacingTest : public ::testing::Test {
 protected:
  PacingTest() : fake(start_us) {}

  void SetUp() override {
    config_struct &config = nds_system.config;
    config.frame_interval = 0;
    config.fast_forward = 0;
    config.frameskip_type = FRAMESKIP_TYPE_NONE;
    config.frameskip_value = 0;
    memset(nds_system.memory.arm9_io_registers, 0, sizeof(nds_system.memory.arm9_io_registers));
    nds_system.audio_critical_count = 0;
    system_initialize_frame_sync_counters(&nds_system);
  }

  // Runs frames; each takes `work_us` of emulation before pacing is asked.
  std::vector<u8> run_frames(u32 count, u64 work_us) {
    std::vector<u8> skips;
    for (u32 i = 0; i < count; i++) {
      fake_pacing.now_us += work_us;
      system_frame_sync(&nds_system);
      skips.push_back(nds_system.skip_current_frame);
    }
    return skips;
  }

  // Places real time `offset` ticks after the virtual clock's next value.
  void set_lateness(u32 offset) {
    nds_system.real_frame_ticks_base =
        fake_pacing.now_us * 3 - nds_system.virtual_frame_ticks - PACING_DEFAULT_FRAME_INTERVAL - offset;
  }

  fake_pacing_guard fake;
};

TEST_F(PacingTest, RebaseStartsBothClocks) {
  nds_system.audio_critical = 1;
  nds_system.audio_critical_count = 7;
  nds_system.frameskip_count = 3;
  nds_system.skip_current_frame = 1;
  nds_system.captureless_count = 9;
  system_initialize_frame_sync_counters(&nds_system);
  EXPECT_EQ(nds_system.real_frame_ticks_base, start_us * 3);
  EXPECT_EQ(nds_system.virtual_frame_ticks, 0u);
  EXPECT_EQ(nds_system.audio_critical, 0);
  EXPECT_EQ(nds_system.audio_critical_count, 7);  // kept on purpose
  EXPECT_EQ(nds_system.frameskip_count, 0);
  EXPECT_EQ(nds_system.skip_current_frame, 0);
  EXPECT_EQ(nds_system.captureless_count, 0);
}

TEST_F(PacingTest, AheadSleepsTheDifference) {
  system_frame_sync(&nds_system);
  ASSERT_EQ(fake_pacing.delays.size(), 1u);
  EXPECT_EQ(fake_pacing.delays[0], PACING_DEFAULT_FRAME_INTERVAL / 3u);
}

TEST_F(PacingTest, ThreeMillisecondsLateIsStillOnTime) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_AUTO;
  nds_system.config.frameskip_value = 4;

  set_lateness(9000);
  system_frame_sync(&nds_system);
  EXPECT_TRUE(fake_pacing.delays.empty());
  EXPECT_EQ(nds_system.skip_current_frame, 0);
  EXPECT_EQ(nds_system.frameskip_count, 0);

  set_lateness(9001);
  system_frame_sync(&nds_system);
  EXPECT_EQ(fake_pacing.delays, std::vector<u32>{0});
  EXPECT_EQ(nds_system.skip_current_frame, 1);
  EXPECT_EQ(nds_system.frameskip_count, 1);
}

TEST_F(PacingTest, ManualSkipPatterns) {
  struct {
    u32 value;
    std::vector<u8> pattern;
  } cases[] = {
    {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {2, {0, 1, 1, 0, 1, 1, 0, 1, 1, 0}},
    {4, {0, 1, 1, 1, 1, 0, 1, 1, 1, 1}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.value);
    nds_system.config.frameskip_type = FRAMESKIP_TYPE_MANUAL;
    nds_system.config.frameskip_value = c.value;
    system_initialize_frame_sync_counters(&nds_system);
    fake_pacing.delays.clear();
    // Fast emulation: manual skipping still sleeps every frame.
    EXPECT_EQ(run_frames(10, 1000), c.pattern);
    EXPECT_EQ(fake_pacing.delays.size(), 10u);
    EXPECT_TRUE(std::all_of(fake_pacing.delays.begin(), fake_pacing.delays.end(),
                            [](u32 d) { return d > 0; }));
  }
}

TEST_F(PacingTest, AutomaticSkipDropsBacklogAfterValueFrames) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_AUTO;
  nds_system.config.frameskip_value = 4;
  // Every frame takes 40 ms of work: always late.
  std::vector<u8> skips = run_frames(10, 40000);
  EXPECT_EQ(skips, (std::vector<u8>{1, 1, 1, 1, 0, 1, 1, 1, 1, 0}));
  // The drawn frame left the virtual clock within one interval before real time.
  s64 behind = static_cast<s64>(fake_pacing.now_us * 3 - nds_system.real_frame_ticks_base) -
               static_cast<s64>(nds_system.virtual_frame_ticks);
  EXPECT_GE(behind, 0);
  EXPECT_LT(behind, PACING_DEFAULT_FRAME_INTERVAL);
}

TEST_F(PacingTest, AutomaticSkipOnTimeDrawsEverything) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_AUTO;
  nds_system.config.frameskip_value = 4;
  EXPECT_EQ(run_frames(8, 5000), std::vector<u8>(8, 0));
  EXPECT_EQ(nds_system.frameskip_count, 0);
}

TEST_F(PacingTest, FastForwardNeitherSleepsNorSkips) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_AUTO;
  nds_system.config.frameskip_value = 4;
  nds_system.config.fast_forward = 1;
  EXPECT_EQ(run_frames(8, 40000), std::vector<u8>(8, 0));
  EXPECT_TRUE(fake_pacing.delays.empty());
  EXPECT_EQ(nds_system.virtual_frame_ticks, 8u * 40000 * 3);
}

TEST_F(PacingTest, CaptureFramesAreDecidedInPairs) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_AUTO;
  nds_system.config.frameskip_value = 4;
  u32 dispcapcnt = 0x80000000;
  memcpy(nds_system.memory.arm9_io_registers + 0x64, &dispcapcnt, 4);
  std::vector<u8> skips = run_frames(12, 40000);
  for (u32 i = 1; i + 1 < skips.size(); i += 2)
    EXPECT_EQ(skips[i], skips[i + 1]) << "frame " << i;
  EXPECT_EQ(skips, (std::vector<u8>{0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1}));
}

TEST_F(PacingTest, FirstCaptureFrameAfterLongStretchIsDrawn) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_AUTO;
  nds_system.config.frameskip_value = 200;
  run_frames(122, 40000);  // no capture: counts up to 122
  ASSERT_EQ(nds_system.skip_current_frame, 1);
  u32 dispcapcnt = 0x80000000;
  memcpy(nds_system.memory.arm9_io_registers + 0x64, &dispcapcnt, 4);
  nds_system.skip_alternate = 1;  // so the next frame decides
  run_frames(1, 40000);
  EXPECT_EQ(nds_system.skip_current_frame, 0);
  EXPECT_EQ(nds_system.captureless_count, 0);
}

TEST_F(PacingTest, AudioCriticalForcesFeedAfterTwentyFrames) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_NONE;
  fake_pacing.audio_state = AUDIO_BUFFER_STATE_CRITICAL;
  // Frame 1 enters the critical state; frames 2 to 21 count to 20.
  run_frames(21, 1000);
  EXPECT_EQ(fake_pacing.force_feeds, 0u);
  EXPECT_EQ(nds_system.audio_critical_count, 20);
  // Critical pacing never sleeps.
  EXPECT_TRUE(std::all_of(fake_pacing.delays.begin(), fake_pacing.delays.end(),
                          [](u32 d) { return d == 0; }));

  fake_pacing.delays.clear();
  run_frames(1, 1000);
  EXPECT_EQ(fake_pacing.force_feeds, 1u);
  EXPECT_EQ(nds_system.audio_critical, 0);
  // Re-based: the virtual clock is at or just before real time, so this
  // frame paces normally without a long sleep.
  for (u32 d : fake_pacing.delays)
    EXPECT_LE(d, PACING_DEFAULT_FRAME_INTERVAL / 3u);
}

TEST_F(PacingTest, AudioCriticalFramesCountAsLate) {
  nds_system.config.frameskip_type = FRAMESKIP_TYPE_AUTO;
  nds_system.config.frameskip_value = 4;
  fake_pacing.audio_state = AUDIO_BUFFER_STATE_CRITICAL;
  EXPECT_EQ(run_frames(3, 1000), (std::vector<u8>{1, 1, 1}));
  fake_pacing.audio_state = AUDIO_BUFFER_STATE_OK;
  // Filled again: re-based to 3 ms behind, which is on time.
  run_frames(1, 0);
  EXPECT_EQ(nds_system.audio_critical, 0);
  EXPECT_EQ(nds_system.skip_current_frame, 0);
}

TEST_F(PacingTest, LongPauseDoesNotSleepForMinutes) {
  run_frames(10, 1000);
  // Twenty minutes in the menu: 3.6e9 ticks, past what 32 bits hold.
  for (u64 pause_minutes : {20u, 30u, 80u}) {
    SCOPED_TRACE(pause_minutes);
    fake_pacing.delays.clear();
    fake_pacing.now_us += pause_minutes * 60 * 1000000;
    run_frames(3, 1000);
    for (u32 d : fake_pacing.delays)
      EXPECT_LE(d, PACING_DEFAULT_FRAME_INTERVAL / 3u);
  }
}

}  // namespace
