// A public homebrew program built with the current toolchain (from the
// shared repro directory beside the checkout, when it is there) must start:
// its runtime's start-up handshake between the CPUs completes, its ARM9
// reaches main, turns the lower screen's engine on and prints
// "Testing Application" on the first text line, and the elapsed-time line
// it rewrites once a second changes while frames run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "platform.h"
#include "run_command.h"
#include "shared_repro.h"

namespace {

const char *const repro_image = "repro/current-runtime/nds-test-app.nds";

// The lower screen is screen 1; its console font is 8 x 8 and the text is
// drawn in a colour other than the background's.
const u32 lower_screen = 1;

u32 pixel(u32 x, u32 y) {
  const u8 *screen = headless_screen(lower_screen);
  u32 value;
  memcpy(&value, screen + y * get_screen_pitch(lower_screen) + x * 4, sizeof(value));
  return value & 0x00FFFFFF;
}

// Pixels of text line `line` (8 rows) that differ from the background,
// taken at the bottom right corner, where the program writes nothing.
u32 lit_pixels(u32 line) {
  u32 background = pixel(255, 191);
  u32 count = 0;
  for (u32 y = line * 8; y < line * 8 + 8; y++)
    for (u32 x = 0; x < 256; x++) count += pixel(x, y) != background;
  return count;
}

std::vector<u32> line_pixels(u32 line) {
  std::vector<u32> pixels;
  for (u32 y = line * 8; y < line * 8 + 8; y++)
    for (u32 x = 0; x < 256; x++) pixels.push_back(pixel(x, y));
  return pixels;
}

u32 engine_b_display_control() {
  u32 value;
  memcpy(&value, headless_io_registers(&nds_system.cpu_arm9) + 0x1000, sizeof(value));
  return value;
}

TEST(HomebrewRuntime, StartsAndDrawsItsText) {
  std::string image = shared_repro_path(repro_image);
  if (image.empty()) GTEST_SKIP() << "no shared repro directory beside the checkout";
  ASSERT_TRUE(shared_repro_boot(image));

  // "Testing Application" fills 19 characters of line 0 once main has run.
  u32 frames = 0;
  while (frames < 300 && lit_pixels(0) < 19 * 4) {
    headless_run_frames(5);
    frames += 5;
  }
  ASSERT_LT(frames, 300u) << "no text on the lower screen; engine B DISPCNT "
                          << std::hex << engine_b_display_control();
  // Display mode 1 (graphics) with background 0 on.
  EXPECT_EQ(engine_b_display_control() & 0x00030100u, 0x00010100u);
  std::vector<u32> title = line_pixels(0);
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  run_command("mkdir -p '" + screens + "'");
  headless_write_png(lower_screen, screens + "/homebrew_runtime_start.png");

  // Line 5, "Time Elapsed: hh:mm:ss", changes within a little over a second.
  std::vector<u32> elapsed = line_pixels(5);
  u32 waited = 0;
  while (waited < 120 && line_pixels(5) == elapsed) {
    headless_run_frames(5);
    waited += 5;
  }
  EXPECT_LT(waited, 120u) << "the elapsed time did not advance";
  EXPECT_GT(lit_pixels(5), 0u);
  EXPECT_EQ(line_pixels(0), title);
}

}  // namespace
