// The screen thread ("SCREEN_ASYNC" "1") on a private Xvfb: it owns the
// display, presents every one of 200 handed-over frames from the buffer set
// the producer finished, flips the menu surfaces, and quits with its lines.
#include <gtest/gtest.h>

#include <pthread.h>

#include <ctime>

#include "gles_screen.h"
#include "headless_runner.h"
#include "platform.h"
#include "screen_pattern.h"
#include "system.h"
#include "xvfb_display.h"

namespace {

u64 frames_rendered() {
  pthread_mutex_lock(&screen_state.screen_mutex);
  u64 frames = screen_state.frames_rendered;
  pthread_mutex_unlock(&screen_state.screen_mutex);
  return frames;
}

// Waits for the screen thread to have presented `frames`. A frame takes a
// fraction of a second; the limit only tells a thread that stopped, however
// busy the machine (two minutes of the clock, not a count of sleeps, which
// a loaded machine stretches).
bool wait_for_frames(u64 frames) {
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (frames_rendered() >= frames) return true;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 120) return false;
    delay_us(1000);
  }
}

TEST(ScreenThread, PresentsTwoHundredFramesAndQuitsWithItsLines) {
  xvfb_display display(320, 240);
  ASSERT_TRUE(display.running()) << display.failure();
  setenv("SCREEN_ASYNC", "1", 1);
  std::string root = headless_temporary_directory();
  snprintf(nds_system.root_path, sizeof(nds_system.root_path), "%s", root.c_str());
  testing::internal::CaptureStdout();
  screen_init(&nds_system);
  set_screen_menu_off();
  std::string output = testing::internal::GetCapturedStdout();
  ASSERT_NE(output.find("GLES: asynchronous mode\n"), std::string::npos) << output;
  ASSERT_NE(output.find("Initializing screen: scale 1 orientation 0 depth"), std::string::npos)
      << output;
  ASSERT_EQ(gles_screen_async_mode(), 1u);

  // 320x240, vertical: H95 = 228 < 384, so the fitted view (84, 6, 152, 228).
  for (u32 frame = 0; frame < 200; frame++) {
    void *top = get_screen_ptr(0);
    EXPECT_EQ(top, screen_state.pixel_buffer + (frame & 1) * 1572864) << frame;
    screen_pattern_fill_solid(top, get_screen_pitch(0), 0x010203 * (frame & 0x3F));
    screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x00FF00);
    update_screen();
    ASSERT_TRUE(wait_for_frames(frame + 1)) << "frame " << frame;
  }
  // The last frame is swapped once the thread has started on the next one:
  // hand over one more with the same picture.
  screen_pattern_fill_solid(get_screen_ptr(0), get_screen_pitch(0), 0x010203 * (199 & 0x3F));
  screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x00FF00);
  update_screen();
  ASSERT_TRUE(wait_for_frames(201));
  xvfb_image image;
  ASSERT_TRUE(xvfb_read_screen(&image));
  EXPECT_EQ(image.pixel(160, 60), 0x010203u * (199 & 0x3F));
  EXPECT_EQ(image.pixel(160, 180), 0x00FF00u);

  // The menu surfaces flip too; leaving the menu waits for the layout.
  set_screen_menu_on();
  u16 *surface = static_cast<u16 *>(get_screen_ptr(0));
  EXPECT_EQ(surface, reinterpret_cast<u16 *>(screen_state.pixel_buffer));
  update_screen_menu();
  EXPECT_EQ(get_screen_ptr(0), screen_state.pixel_buffer + 768000);
  testing::internal::CaptureStdout();
  set_screen_menu_off();
  EXPECT_EQ(screen_state.screen_action, (u32)SCREEN_ACTION_NONE);

  screen_quit();
  output = testing::internal::GetCapturedStdout();
  size_t waiting = output.find("Waiting for screen thread\n");
  size_t fps = output.find("Avg. GLES fps: ");
  size_t update = output.find("Avg. GLES update ");
  EXPECT_NE(waiting, std::string::npos) << output;
  EXPECT_NE(fps, std::string::npos) << output;
  EXPECT_NE(update, std::string::npos) << output;
  EXPECT_LT(waiting, fps);
  EXPECT_LT(fps, update);
  EXPECT_EQ(output.substr(output.size() - 3), "ms\n");
}

}  // namespace
