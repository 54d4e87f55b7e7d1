// Our program translucent_seam.nds, run through the recompiler, the
// geometry engine and the renderer: translucent textured quads with alpha
// blending and anti-aliasing on, one drawn as two triangles and one as a
// triangle strip, both of one polygon ID, dark over a light rear plane. The edge
// the triangles share must not show (a translucent pixel is not blended
// over one of its own polygon ID, and anti-aliasing leaves translucent
// polygons alone): every pixel inside a quad, away from its outline, has
// the colour of the quad's inside. A second program lays such quads over
// an anti-aliased opaque mesh. The screens go to build/screens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "headless_runner.h"
#include "png_image.h"
#include "screen_picture.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

struct quad_case {
  const char *what;
  u32 x0, y0, x1, y1;  // the quad's corners on the screen
};

const quad_case quads[] = {
    {"two triangles", 16, 40, 116, 100},
    {"triangle strip", 140, 40, 240, 100},
};

TEST(TranslucentSeam, SharedEdgesOfTranslucentQuadsDoNotShow) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/translucent_seam.nds"),
            0);
  headless_reset(1);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  for (u32 frames = 0; frames < 600 && headless_load32(&nds_system.cpu_arm9, block + 4) !=
                                           (u32)KELVASH_RESULT_PASS;
       frames += 2)
    headless_run_frames(2);
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS);
  // Two more frames: the last scene drawn and shown.
  headless_run_frames(2);

  picture_image screen = headless_screen_picture(0, 1);
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  png_image_write(screens + "/translucent_seam.png", screen);
  auto at = [&](u32 x, u32 y) {
    const u8 *rgb = &screen.rgb[(y * screen.width + x) * 3];
    return (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2];
  };
  u32 rear = at(0, 0);
  for (const quad_case &quad : quads) {
    SCOPED_TRACE(quad.what);
    u32 inside = at(quad.x0 + 4, quad.y0 + 4);
    EXPECT_NE(inside, rear);
    u32 differing = 0;
    for (u32 y = quad.y0 + 2; y + 2 < quad.y1; y++)
      for (u32 x = quad.x0 + 2; x + 2 < quad.x1; x++)
        if (at(x, y) != inside) {
          if (differing++ < 4)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << at(x, y)
                          << " inside " << inside;
        }
    EXPECT_EQ(differing, 0u);
  }
}

// translucent_over_mesh.nds: one quad of two triangles per cell, each cell
// another kind of translucency (polygon alpha below 31, texture alpha with
// polygon alpha 31, 1-bit texture alpha beside them), with anti-aliasing
// on; the top row reaches above the screen, the bottom row lies over a
// light opaque quad whose anti-aliased inner edge runs under the dark
// quad's. Neither edge may show inside a quad.
TEST(TranslucentSeam, TranslucentQuadsOverAntialiasedEdges) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/translucent_over_mesh.nds"),
            0);
  headless_reset(1);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  for (u32 frames = 0; frames < 600 && headless_load32(&nds_system.cpu_arm9, block + 4) !=
                                           (u32)KELVASH_RESULT_PASS;
       frames += 2)
    headless_run_frames(2);
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS);
  headless_run_frames(2);

  picture_image screen = headless_screen_picture(0, 1);
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  png_image_write(screens + "/translucent_over_mesh.png", screen);
  auto at = [&](u32 x, u32 y) {
    const u8 *rgb = &screen.rgb[(y * screen.width + x) * 3];
    return (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2];
  };
  for (u32 cell = 0; cell < 8; cell++) {
    SCOPED_TRACE(cell);
    u32 x0 = 8 + (cell % 4) * 62, y0 = 8 + (cell / 4) * 90, x1 = x0 + 53, y1 = y0 + 70;
    if (cell < 4) y0 = 0;  // above the screen
    u32 inside = at(x0 + 4, y0 + 4);
    u32 differing = 0;
    for (u32 y = y0 + 2; y + 2 < y1; y++)
      for (u32 x = x0 + 2; x + 2 < x1; x++)
        if (at(x, y) != inside) {
          if (differing++ < 4)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << at(x, y)
                          << " inside " << inside;
        }
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
