// The 3D benchmark workload (bench_3d.nds: a lit, textured, fogged,
// edge-marked terrain of about 2000 polygons with translucent panes, a text
// background on the lower screen), run through the recompiler, the geometry
// engine and the renderer. Both screens must equal the reference pictures in
// tests/data at native resolution, the top screen also at high resolution,
// and threaded rendering must give the synchronous picture. The screens are
// always written beside the test (build/tests/bench_3d_*.png) for a person
// to look at; KELVASH_UPDATE_REFERENCE=1 writes them over the references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "headless_runner.h"
#include "platform.h"
#include "png_image.h"
#include "screen_picture.h"
#include "video.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
const std::string source_directory = KELVASH_SOURCE_DIR;
const u32 frames_run = 4;

class Bench3dScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
  void TearDown() override {
    nds_system.config.hires_3d = 0;
    nds_system.config.threaded_3d = 0;
  }
};

// Distinct colours in a picture, to see that the scene is not one flat fill.
u32 colour_count(const picture_image &image) {
  std::vector<bool> seen(1u << 24);
  u32 count = 0;
  for (u32 i = 0; i < image.rgb.size(); i += 3) {
    u32 colour = image.rgb[i] | image.rgb[i + 1] << 8 | image.rgb[i + 2] << 16;
    if (!seen[colour]) count++;
    seen[colour] = true;
  }
  return count;
}

void expect_reference(const picture_image &screen, const std::string &name) {
  std::string shown_path = build_directory + "/tests/" + name + ".png";
  ASSERT_EQ(png_image_write(shown_path, screen), 0);
  std::string reference_path = source_directory + "/tests/data/" + name + ".png";
  const char *update = getenv("KELVASH_UPDATE_REFERENCE");
  if (update != nullptr && update[0] == '1') {
    ASSERT_EQ(png_image_write(reference_path, screen), 0);
    return;
  }
  picture_image reference;
  ASSERT_EQ(png_image_read(reference_path, &reference), 0) << reference_path;
  u32 count = picture_differences(screen, reference);
  EXPECT_EQ(count, 0u) << name << ": the screen is in " << shown_path << ", the reference in "
                       << reference_path
                       << " (after checking the screens, KELVASH_UPDATE_REFERENCE=1 rewrites "
                          "the references)";
}

void run_workload(u32 hires, u32 threaded) {
  nds_system.config.hires_3d = hires;
  nds_system.config.threaded_3d = threaded;
  ASSERT_EQ(headless_load_game(build_directory + "/guest/bench_3d.nds"), 0);
  headless_reset(1);
  headless_run_frames(frames_run);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS);
  EXPECT_GE(headless_load32(&nds_system.cpu_arm9, block + 12), frames_run - 1);
  // values[0] and values[1]: vertices and polygons the program sends a frame.
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 32), 2236u);
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 36), 1984u);
}

TEST_F(Bench3dScene, BothScreensEqualTheirReferences) {
  run_workload(0, 0);
  picture_image top = headless_screen_picture(0, 1);
  EXPECT_GT(colour_count(top), 200u);
  expect_reference(top, "bench_3d_top");
  expect_reference(headless_screen_picture(1, 1), "bench_3d_bottom");
}

TEST_F(Bench3dScene, HighResolutionTopEqualsItsReference) {
  run_workload(1, 0);
  expect_reference(headless_screen_picture(0, 2), "bench_3d_top_2x");
}

TEST_F(Bench3dScene, ThreadedRenderingGivesTheSynchronousPicture) {
  run_workload(0, 0);
  picture_image synchronous = headless_screen_picture(0, 1);
  run_workload(0, 1);
  EXPECT_EQ(picture_differences(headless_screen_picture(0, 1), synchronous), 0u);
}

}  // namespace
