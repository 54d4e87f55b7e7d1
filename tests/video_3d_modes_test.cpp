// Our program render_modes_3d.nds, run through the recompiler with the
// geometry engine and the renderer: texture mapping switched off in
// DISP3DCNT, highlight shading on an untextured polygon and the "equal"
// depth test's margin, each checked at exact pixels of the upper screen
// (written to build/screens for a person to look at).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "headless_runner.h"
#include "png_image.h"
#include "screen_picture.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

struct expected_pixel {
  const char *what;
  u32 x, y;
  u8 r, g, b;  // the 6-bit colour the renderer must produce, shifted to 8 bits
};

// The screen shows each 6-bit component shifted left by two.
constexpr u8 c6(u32 value) { return (u8)(value << 2); }

const expected_pixel expected_pixels[] = {
    {"textured quad with textures off: its white vertex colour", 40, 40, c6(63), c6(63), c6(63)},
    // Vertex red 20 (41 in 6 bits) selects toon entry 20, (2, 4, 6) or
    // (5, 9, 13); each component is 41 plus the entry's.
    {"highlight shading, untextured", 104, 40, c6(46), c6(50), c6(54)},
    {"depth equal, two steps nearer than the rear plane", 152, 40, 0, 0, c6(17)},
    {"depth equal, one step nearer", 172, 40, 0, c6(63), 0},
    {"depth equal, the rear plane's depth", 192, 40, 0, c6(63), 0},
    {"depth equal, one step farther", 212, 40, 0, c6(63), 0},
    {"depth equal, two steps farther", 232, 40, 0, 0, c6(17)},
};

TEST(RenderModes3d, TextureOffHighlightAndDepthEqualMargin) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/render_modes_3d.nds"),
            0);
  headless_reset(1);
  headless_run_frames(8);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block), KELVASH_RESULT_MAGIC);
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS);

  picture_image screen = headless_screen_picture(0, 1);
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  png_image_write(screens + "/render_modes_3d.png", screen);
  for (const expected_pixel &pixel : expected_pixels) {
    const u8 *rgb = &screen.rgb[(pixel.y * screen.width + pixel.x) * 3];
    EXPECT_EQ(rgb[0], pixel.r) << pixel.what;
    EXPECT_EQ(rgb[1], pixel.g) << pixel.what;
    EXPECT_EQ(rgb[2], pixel.b) << pixel.what;
  }
}

}  // namespace
