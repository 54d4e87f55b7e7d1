// Our program toon_fan.nds, run through the recompiler, the geometry engine
// and the renderer: twelve lit, toon-shaded meshes whose cells are fans of
// four to twelve triangles around one point, all vertexes at sub-pixel
// positions, with edges shorter than a pixel and long thin triangles where
// shallow and steep edges meet, drawn plain, anti-aliased and edge-marked
// over a near-black clear colour. The triangles cover their rectangle
// whole, so any pixel inside it showing the clear colour is a hole. The
// program counts them in its own captures; the host counts them again in
// an anti-aliased mesh left on the screen, at normal and at high
// resolution.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "headless_runner.h"
#include "png_image.h"
#include "screen_picture.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

u32 load(u32 address) { return headless_load32(&nds_system.cpu_arm9, address); }

// Pixels strictly inside [left, right) x [top, bottom), one pixel of the
// scale in from each side, whose blue is below the toon bands'.
u32 screen_holes(const picture_image &screen, u32 scale, u32 left, u32 top, u32 right,
                 u32 bottom, std::string *first) {
  u32 holes = 0;
  for (u32 y = top * scale + scale; y < bottom * scale - scale; y++)
    for (u32 x = left * scale + scale; x < right * scale - scale; x++) {
      if ((screen.rgb[(y * screen.width + x) * 3 + 2] >> 3) >= 28) continue;
      if (holes++ == 0) *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  return holes;
}

class ToonFan : public testing::TestWithParam<u32> {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
  void TearDown() override { nds_system.config.hires_3d = 0; }
};

TEST_P(ToonFan, FansWithSubPixelVertexesLeaveNoHoles) {
  u32 scale = GetParam();
  nds_system.config.hires_3d = scale - 1;
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/toon_fan.nds"), 0);
  headless_reset(1);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  auto status = [&] { return load(block + 4); };
  auto finished = [&] {
    return load(block) == KELVASH_RESULT_MAGIC && status() != (u32)KELVASH_RESULT_RUNNING;
  };
  // Each mesh takes three frames; the limit only ends a program that stopped.
  for (u32 frames = 0; frames < 600 && !finished(); frames += 2) headless_run_frames(2);
  ASSERT_EQ(load(block), (u32)KELVASH_RESULT_MAGIC);
  ASSERT_EQ(load(block + 8), (u32)KELVASH_PROGRAM_TOON_FAN);
  headless_run_frames(2);

  u32 values = block + 32;
  EXPECT_EQ(load(values), 0u) << "first hole: mesh " << load(values + 4) << " at ("
                              << load(values + 8) << ", " << load(values + 12) << "), colour 0x" << std::hex
                              << load(values + 16);
  for (u32 mesh = 0; mesh < 12; mesh++)
    EXPECT_EQ(load(values + 20 + 4 * mesh), 0u) << "mesh " << mesh;
  EXPECT_EQ(status(), (u32)KELVASH_RESULT_PASS);

  picture_image screen = headless_screen_picture(0, scale);
  ASSERT_EQ(screen.width, 256 * scale);
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  png_image_write(screens + "/toon_fan_" + std::to_string(scale) + "x.png", screen);
  u32 rectangle = values + 20 + 4 * 12;
  std::string first;
  EXPECT_EQ(screen_holes(screen, scale, load(rectangle), load(rectangle + 4), load(rectangle + 8),
                         load(rectangle + 12), &first),
            0u)
      << "first hole on the screen at " << first;
}

INSTANTIATE_TEST_SUITE_P(Scales, ToonFan, testing::Values(1u, 2u));

}  // namespace
