// The 3D benchmark workload (bench_3d.nds: a lit, textured, fogged,
// edge-marked terrain of about 2000 polygons with translucent panes, a text
// background on the lower screen), run through the recompiler, the geometry
// engine and the renderer. Both screens must equal the reference pictures in
// tests/data at native resolution, the top screen also at high resolution,
// and threaded rendering must give the synchronous picture. The same scene
// anti-aliased (bench_3d_aa.nds) must equal its own references at both
// resolutions, which pin how its edges blend. The screens are
// always written to build/screens for a person to look at;
// KELVASH_UPDATE_REFERENCE=1 writes them over the references.
#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "headless_scene.h"
#include "platform.h"
#include "screen_picture.h"
#include "video.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const u32 frames_run = 4;

class Bench3dScene : public headless_scene_test {};

void run_workload(u32 hires, u32 threaded, const char *program = "bench_3d") {
  headless_run_scene(program, hires, threaded, frames_run);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  EXPECT_GE(headless_load32(&nds_system.cpu_arm9, block + 12), frames_run - 1);
  // values[0] and values[1]: vertices and polygons the program sends a frame.
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 32), 2236u);
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 36), 1984u);
}

TEST_F(Bench3dScene, BothScreensEqualTheirReferences) {
  run_workload(0, 0);
  picture_image top = headless_screen_picture(0, 1);
  EXPECT_GT(picture_colour_count(top), 200u);
  expect_reference_picture(top, "bench_3d_top");
  expect_reference_picture(headless_screen_picture(1, 1), "bench_3d_bottom");
}

TEST_F(Bench3dScene, HighResolutionTopEqualsItsReference) {
  run_workload(1, 0);
  expect_reference_picture(headless_screen_picture(0, 2), "bench_3d_top_2x");
}

TEST_F(Bench3dScene, AntialiasedTopEqualsItsReferenceAtBothResolutions) {
  run_workload(0, 0, "bench_3d_aa");
  expect_reference_picture(headless_screen_picture(0, 1), "bench_3d_aa_top");
  run_workload(1, 0, "bench_3d_aa");
  expect_reference_picture(headless_screen_picture(0, 2), "bench_3d_aa_top_2x");
}

TEST_F(Bench3dScene, ThreadedRenderingGivesTheSynchronousPicture) {
  run_workload(0, 0);
  picture_image synchronous = headless_screen_picture(0, 1);
  run_workload(0, 1);
  EXPECT_EQ(picture_differences(headless_screen_picture(0, 1), synchronous), 0u);
}

}  // namespace
