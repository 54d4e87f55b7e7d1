// Our 3D scene program, run through the recompiler with the geometry
// engine and the renderer: every texture format, a sprite quad, lighting,
// translucency, fog, edge marking and a shadow volume. The upper screen
// must equal the reference picture in tests/data, in synchronous and
// threaded mode with every render target count; a save state taken
// mid-scene must give the identical picture after loading. Screens that
// differ are written beside the test for a person to compare;
// KELVASH_UPDATE_REFERENCE=1 writes the screens over the references.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "headless_runner.h"
#include "platform.h"
#include "png_image.h"
#include "screen_picture.h"
#include "savestate.h"
#include "video.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
const std::string source_directory = KELVASH_SOURCE_DIR;

class Scene3d : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
  void TearDown() override {
    nds_system.config.hires_3d = 0;
    nds_system.config.threaded_3d = 0;
    nds_system.config.batch_threads_3d_count = 3;
  }
};

void expect_reference(const picture_image &screen, const std::string &name) {
  std::string reference_path = source_directory + "/tests/data/" + name + ".png";
  const char *update = getenv("KELVASH_UPDATE_REFERENCE");
  if (update != nullptr && update[0] == '1') {
    ASSERT_EQ(png_image_write(reference_path, screen), 0);
    return;
  }
  picture_image reference;
  ASSERT_EQ(png_image_read(reference_path, &reference), 0) << reference_path;
  u32 count = picture_differences(screen, reference);
  if (count != 0) {
    std::string actual_path = build_directory + "/tests/" + name + "_actual.png";
    png_image_write(actual_path, screen);
    ADD_FAILURE() << name << ": " << count << " pixels differ; the screen is in " << actual_path
                  << ", the reference in " << reference_path
                  << " (after checking the screens, KELVASH_UPDATE_REFERENCE=1 rewrites the "
                     "references)";
  }
}

picture_image run_scene(u32 hires, u32 threaded, u32 frames) {
  nds_system.config.hires_3d = hires;
  nds_system.config.threaded_3d = threaded;
  EXPECT_EQ(headless_load_game(build_directory + "/guest/scene_3d.nds"), 0);
  headless_reset(1);
  headless_run_frames(frames);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS);
  return headless_screen_picture(0, hires ? 2 : 1);
}

TEST_F(Scene3d, NativeImageEqualsItsReference) {
  picture_image native = run_scene(0, 0, 12);
  expect_reference(native, "scene_3d_top");
}

TEST_F(Scene3d, HighResolutionImageEqualsItsReference) {
  picture_image doubled = run_scene(1, 0, 12);
  expect_reference(doubled, "scene_3d_top_2x");
}

TEST_F(Scene3d, ThreadedModeAndEveryTargetCountGiveTheSamePicture) {
  picture_image synchronous = run_scene(0, 0, 12);
  for (u32 targets = 1; targets <= 4; targets++) {
    nds_system.config.batch_threads_3d_count = targets;
    picture_image threaded = run_scene(0, 1, 12);
    EXPECT_EQ(picture_differences(threaded, synchronous), 0u) << targets << " targets";
  }
}

TEST_F(Scene3d, SaveStateMidSceneContinuesWithTheSamePicture) {
  nds_system.config.compress_savestates = 0;
  nds_system.config.savestate_snapshot = 0;
  run_scene(0, 0, 8);
  ASSERT_EQ(save_state_index(&nds_system, 9, nullptr, nullptr), 0);
  savestate_wait_for_writer();
  headless_run_frames(6);
  picture_image straight = headless_screen_picture(0, 1);
  ASSERT_EQ(load_state_index(&nds_system, 9, nullptr, nullptr, 0), 0);
  headless_run_frames(6);
  EXPECT_EQ(picture_differences(headless_screen_picture(0, 1), straight), 0u);
}

}  // namespace
