// Our 3D scene program, run through the recompiler with the geometry
// engine and the renderer: every texture format, a sprite quad, lighting,
// translucency, fog, edge marking and a shadow volume. The upper screen
// must equal the reference picture in tests/data, in synchronous and
// threaded mode with every render target count; a save state taken
// mid-scene must give the identical picture after loading. The screens are
// written to build/screens for a person to compare;
// KELVASH_UPDATE_REFERENCE=1 writes them over the references.
#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "headless_scene.h"
#include "platform.h"
#include "screen_picture.h"
#include "savestate.h"
#include "video.h"

namespace {

class Scene3d : public headless_scene_test {};

picture_image run_scene(u32 hires, u32 threaded, u32 frames) {
  headless_run_scene("scene_3d", hires, threaded, frames);
  return headless_screen_picture(0, hires ? 2 : 1);
}

TEST_F(Scene3d, NativeImageEqualsItsReference) {
  picture_image native = run_scene(0, 0, 12);
  expect_reference_picture(native, "scene_3d_top");
}

TEST_F(Scene3d, HighResolutionImageEqualsItsReference) {
  picture_image doubled = run_scene(1, 0, 12);
  expect_reference_picture(doubled, "scene_3d_top_2x");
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
