// The frame driver: every line of both engines drawn exactly once per frame,
// engine B on the render thread when the whole frame is drawn at once (a
// stress run of the hand-off), early drawing, display capture arming and
// finishing, skipped frames and the speed counters.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <vector>

#include "mem_file.h"
#include "platform.h"
#include "video.h"
#include "video_machine.h"

namespace {

video_struct &video() { return nds_system.video; }

// Written by the drawing threads, read by the test after update_frame.
u32 draws[2][192];
// SetUp leaves these entries alone, so an entry means something only for a line drawn in the
// running test.
pthread_t drawing_thread[2][192];

// Runs on whichever thread draws the line. The engine number picks the row, so two threads drawing
// different engines never touch the same element and no lock is needed.
void count_draw(video_2d_struct *video_2d, u32 line) {
  draws[video_2d->engine_number][line]++;
  drawing_thread[video_2d->engine_number][line] = pthread_self();
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the observer and the cleared counts, so nothing it may draw is
    // counted.
    video_machine_reset();
    video_2d_line_observer = count_draw;
    memset(draws, 0, sizeof(draws));
  }
  // The observer is a global pointer; left set, it would go on counting in tests of other
  // fixtures.
  void TearDown() override { video_2d_line_observer = nullptr; }

  // A failed ASSERT leaves only this helper, not the calling test, and skips the clearing at the
  // end, so later frames of a loop then fail on stale counts too.
  static void expect_each_line_once(u32 frame) {
    for (u32 engine = 0; engine < 2; engine++)
      for (u32 line = 0; line < 192; line++)
        ASSERT_EQ(draws[engine][line], 1u) << "frame " << frame << " engine " << engine
                                           << " line " << line;
    memset(draws, 0, sizeof(draws));
  }
};

TEST_F(Frame, WholeFrameDrawsEngineBOnTheRenderThreadOnce) {
  start_frame(&video());
  update_frame(&video());
  EXPECT_EQ(video().scanlines_rendered, 192);
  expect_each_line_once(0);
  EXPECT_TRUE(pthread_equal(drawing_thread[0][0], pthread_self()));
  EXPECT_FALSE(pthread_equal(drawing_thread[1][0], pthread_self()));
  EXPECT_TRUE(pthread_equal(drawing_thread[1][0], video().render_thread));
  // A request for lines already drawn draws nothing.
  video_render_scanlines(&video(), 191);
  // The counts were cleared by expect_each_line_once, so any non-zero value comes from the
  // repeated request.
  for (u32 engine = 0; engine < 2; engine++)
    for (u32 line = 0; line < 192; line++) EXPECT_EQ(draws[engine][line], 0u);
}

TEST_F(Frame, EarlyDrawLeavesTheRestToTheEmulationThread) {
  start_frame(&video());
  video_render_scanlines(&video(), 100);
  EXPECT_EQ(video().scanlines_rendered, 101);
  update_frame(&video());
  expect_each_line_once(0);
  // Engine B's remaining lines stay on this thread as well, because part of the frame was drawn
  // before update_frame.
  EXPECT_TRUE(pthread_equal(drawing_thread[1][150], pthread_self()));
}

// Many frames, some drawn early up to a varying line, each with engine B
// writes spread over its lines: every line is drawn once and engine B's
// state after the frame is its last write.
TEST_F(Frame, HandOffStress) {
  u64 presented = get_screen_update_count();
  const u32 frames = 3000;
  for (u32 frame = 0; frame < frames; frame++) {
    start_frame(&video());
    u32 early = frame % 3 == 0 ? (frame * 7) % 192 : 192;
    for (u32 line = 0; line < 192; line++) {
      if (line % 16 == frame % 16)
        video_machine_write_2d(1, 0x1010, (frame + line) & 0x1FF, 2, line);
      // Comes after the write, so a write for this same line is already in when the line is drawn.
      if (line == early) video_render_scanlines(&video(), line);
    }
    update_frame(&video());
    expect_each_line_once(frame);
    // The highest line below 192 that the loop wrote at, as 176 is a multiple of 16.
    u32 last_line = 176 + frame % 16;
    ASSERT_EQ(video().video_2d_engine[1].bg_layers[0].horizontal_offset,
              (frame + last_line) & 0x1FF)
        << frame;
  }
  EXPECT_EQ(get_screen_update_count() - presented, frames);
}

TEST_F(Frame, CaptureIntoAnLcdcBank) {
  nds_system.config.hires_3d = 1;
  video_machine_store_vramcnt(0, 0x80);
  u8 *io = video_machine_arm9_io();
  // Bit 31 enables the capture, the destination is bank A, write offset 1 and size 3 (256 x 192).
  // Bits 29 and 30 are clear, which selects source A alone, hence mode_b 0 below.
  u32 control = 0x80000000u | (0u << 16) | (1u << 18) | (3u << 20);
  memcpy(io + 0x64, &control, 4);
  // Cleared so that the 0xFF seen after start_frame can only come from arming the capture: all
  // eight pages of bank A are marked.
  video().vram_abcd_dirty = 0;
  start_frame(&video());
  capture_settings_struct &capture = video().capture_settings;
  EXPECT_EQ(capture.capturing, 1);
  EXPECT_EQ(capture.dest_offset, 0x4000u);
  EXPECT_EQ(capture.width, 256);
  EXPECT_EQ(capture.height, 192);
  EXPECT_EQ(capture.mode_a, 1);
  EXPECT_EQ(capture.mode_b, 0);
  EXPECT_EQ(capture.dest_bank, 0);
  EXPECT_EQ(reinterpret_cast<u8 *>(capture.dest_bank_ptr), video().vram_bank_ptrs[0]);
  ASSERT_NE(capture.dest_bank_hires_ptr, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(capture.dest_bank_hires_ptr) & 15, 0u);
  EXPECT_EQ(video().vram_abcd_dirty, 0xFFu);
  update_frame(&video());
  EXPECT_EQ(capture.capturing, 0);
  // Byte 0x67 is the top byte of the little-endian register at 0x64, so its bit 7 is the enable
  // bit, which must drop when the capture ends.
  EXPECT_EQ(io[0x67] & 0x80, 0);
  // 256 x 192 pixels of two bytes fill six 16 KB pages. Starting 0x8000 bytes into the bank, those
  // are pages 2 to 7, bits 0xFC.
  EXPECT_EQ(capture.hires_valid[0], 0xFC);
}

TEST_F(Frame, CaptureSourcesAndBlendFactors) {
  video_machine_store_vramcnt(2, 0x80);
  u8 *io = video_machine_arm9_io();
  // Blends both sources into bank C with size 0, 128 x 128. The factor 20 for B exceeds the
  // maximum and must come out as 16, while 9 for A passes unchanged.
  u32 control = 0x80000000u | (2u << 29) | (1u << 24) | (1u << 25) | (2u << 16) | (20u << 8) | 9;
  memcpy(io + 0x64, &control, 4);
  video_machine_write_2d(0, 0x000, 0x000C0000, 4, 200);
  start_frame(&video());
  capture_settings_struct &capture = video().capture_settings;
  EXPECT_EQ(capture.mode_a, 2);
  EXPECT_EQ(capture.mode_b, 4);
  EXPECT_EQ(capture.blend, 1);
  EXPECT_EQ(capture.blend_a, 9);
  EXPECT_EQ(capture.blend_b, 16);
  EXPECT_EQ(capture.width, 128);
  EXPECT_EQ(capture.height, 128);
  EXPECT_EQ(capture.source_bank, 3);
  update_frame(&video());
}

TEST_F(Frame, CaptureIntoABankThatIsNotLcdcCapturesNothing) {
  nds_system.config.hires_3d = 1;
  // Mode 1 puts bank A in background memory. The capture still counts as running, with both modes
  // 0, so that the enable bit is cleared at the end of the frame as usual.
  video_machine_store_vramcnt(0, 0x81);
  u8 *io = video_machine_arm9_io();
  u32 control = 0x80000000u | (3u << 20);
  memcpy(io + 0x64, &control, 4);
  start_frame(&video());
  EXPECT_EQ(video().capture_settings.capturing, 1);
  EXPECT_EQ(video().capture_settings.mode_a, 0);
  EXPECT_EQ(video().capture_settings.mode_b, 0);
  update_frame(&video());
  EXPECT_EQ(io[0x67] & 0x80, 0);
  EXPECT_EQ(video().capture_settings.hires_valid[0], 0);
}

TEST_F(Frame, SkippedFrameDrawsAndPresentsNothing) {
  nds_system.config.show_frame_counter = 1;
  video_reset_speed_counters();
  start_frame(&video());
  update_frame(&video());
  u64 presented = get_screen_update_count();
  memset(draws, 0, sizeof(draws));
  // Set before start_frame so that the whole second frame is skipped; one drawn frame out of two
  // gives the 50 percent below.
  nds_system.skip_current_frame = 1;
  start_frame(&video());
  update_frame(&video());
  EXPECT_EQ(get_screen_update_count(), presented);
  for (u32 line = 0; line < 192; line++) EXPECT_EQ(draws[0][line] + draws[1][line], 0u);
  EXPECT_FLOAT_EQ(video().rendered_frames_percentage, 50.0f);
}

TEST_F(Frame, SpeedIsOneHundredPercentAtSixtyFrames) {
  video_reset_speed_counters();
  // Twenty samples span 19 frame times, about 316667 microseconds, and 19 frames at 60 per second
  // should take just that long.
  for (u32 frame = 0; frame < 20; frame++)
    video_update_speed_counters(&video(), 5000000 + llround(frame * 1e6 / 60), 0);
  EXPECT_NEAR(video().realtime_speed_percentage, 100.0, 0.01);
  EXPECT_FLOAT_EQ(video().rendered_frames_percentage, 100.0f);
}

// Two samples in the same microsecond: no division by zero, the previous
// reading stands.
TEST_F(Frame, ZeroElapsedTimeKeepsThePreviousSpeed) {
  video_reset_speed_counters();
  video().realtime_speed_percentage = 42.0f;
  video_update_speed_counters(&video(), 0, 0);
  EXPECT_FLOAT_EQ(video().realtime_speed_percentage, 42.0f);
  video_update_speed_counters(&video(), 1000, 0);
  video_update_speed_counters(&video(), 1000, 0);
  EXPECT_TRUE(std::isfinite(video().realtime_speed_percentage));
  // 19 frame times of 1e6 / 60 microseconds, times 100 percent, make 31666666.67; divided by the
  // 1000 elapsed microseconds that is about 31667 percent.
  EXPECT_FLOAT_EQ(video().realtime_speed_percentage, 31666666.666666668f / 1000);
}

TEST_F(Frame, VideoSectionEndsWithAnIgnoredHalfword) {
  // Both 2D engines, the geometry engine, then the halfword.
  static u8 buffer[1 << 19];
  mem_file_struct file = {};
  // buffer_ptr is the moving cursor and buffer the fixed start, so their difference is the number
  // of bytes stored or loaded.
  file.buffer = file.buffer_ptr = buffer;
  video_store_savestate(&video(), &file, 13);
  u32 length = file.buffer_ptr - buffer;
  EXPECT_EQ(length, 2 * 227 + 259561 + 2u);
  EXPECT_EQ(buffer[length - 2] | buffer[length - 1], 0);
  // Non-zero bytes show that the load accepts any halfword here and still steps over both bytes.
  buffer[length - 2] = 0xAB;
  buffer[length - 1] = 0xCD;
  file.buffer_ptr = buffer;
  video_load_savestate(&video(), &file, 13);
  EXPECT_EQ(u32(file.buffer_ptr - buffer), length);
}

}  // namespace
