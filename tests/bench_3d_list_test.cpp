// The display-list benchmark workloads (bench_3d_list*.nds: a lit, textured,
// anti-aliased pot of 1968 vertexes sent as one packed list by a
// geometry-FIFO DMA, then SWAP_BUFFERS), run through the recompiler, the
// geometry engine and the renderer. The program that loops without waiting
// for VBlank is paced by the engine: after a swap the engine halts until the
// frame ends, so the next list's DMA stays armed until then and the loop
// makes one pass a frame, and it shows the picture of the program that
// waits (written to build/screens for a person to look at). Both ways of giving texture coordinates (TEXCOORD, and the normals
// through the texture matrix) are run, and the program that waits for its
// DMA in a polling loop the translation charges at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include <string>

#include "cpu_block.h"
#include "headless_runner.h"
#include "headless_scene.h"
#include "platform.h"
#include "png_image.h"
#include "screen_picture.h"
#include "system.h"
#include "video.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const u32 frames_run = 6;

class Bench3dList : public headless_scene_test, public ::testing::WithParamInterface<const char *> {};

u32 result_word(u32 offset) {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + offset);
}

TEST_P(Bench3dList, TheLoopMakesOnePassAFrameAndShowsTheWaitingProgramsPicture) {
  std::string program = GetParam();
  headless_run_scene(program, 0, 0, frames_run);
  // values[0], values[1]: vertexes and words of the list.
  EXPECT_EQ(result_word(32), 1968u);
  EXPECT_EQ(result_word(36), 24u * (2 + 82 * 5 + 1));
  // progress: loop passes. The first pass's DMA runs at once; every later
  // one waits for the swap at the end of the frame before.
  u32 passes = result_word(12);
  EXPECT_GE(passes, frames_run - 1) << program;
  EXPECT_LE(passes, frames_run + 1) << program;
  picture_image looping = headless_screen_picture(0, 1);
  EXPECT_GT(picture_colour_count(looping), 100u) << program;
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  EXPECT_EQ(png_image_write(screens + "/" + program + "_top.png", looping), 0);

  headless_run_scene(program + "_wait", 0, 0, frames_run);
  EXPECT_GE(result_word(12), frames_run - 1);
  EXPECT_EQ(picture_differences(looping, headless_screen_picture(0, 1)), 0u) << program;
}

INSTANTIATE_TEST_SUITE_P(Ways, Bench3dList,
                         ::testing::Values("bench_3d_list", "bench_3d_list_normal", "bench_3d_list_poll"));

struct machine_state_struct {
  s32 cycles_remaining[2];
  u32 reg[2][16];
  u32 passes, vblanks;
};

machine_state_struct machine_state() {
  machine_state_struct state = {};
  cpu_struct *cpus[2] = {&nds_system.cpu_arm9, &nds_system.cpu_arm7};
  for (u32 i = 0; i < 2; i++) {
    state.cycles_remaining[i] = cpus[i]->cycles_remaining;
    memcpy(state.reg[i], cpus[i]->reg, sizeof(state.reg[i]));
  }
  state.passes = result_word(12);
  state.vblanks = result_word(40);
  return state;
}

// The _poll program waits for its DMA in a Thumb loop that loads DMA0CNT's
// address from a literal pool and tests for the end before its branch
// back, a polling loop whose passes the translation charges at once. Run
// with that off, every pass runs: the machine must be where it is with it
// on, to the cycle (both CPUs' budgets and registers at the end of the
// last frame, the passes, the picture).
class Bench3dListPolling : public headless_scene_test {};

TEST_F(Bench3dListPolling, PassesChargedAtOnceLeaveTheMachineAsEveryPassRun) {
  machine_state_struct states[2];
  picture_image pictures[2];
  for (u32 polling = 0; polling < 2; polling++) {
    cpu_block_polling_loops = polling;
    headless_run_scene("bench_3d_list_poll", 0, 0, frames_run);
    states[polling] = machine_state();
    pictures[polling] = headless_screen_picture(0, 1);
  }
  cpu_block_polling_loops = 1;
  EXPECT_GE(states[1].passes, frames_run - 1);
  EXPECT_EQ(states[0].passes, states[1].passes);
  for (u32 i = 0; i < 2; i++) {
    EXPECT_EQ(states[0].cycles_remaining[i], states[1].cycles_remaining[i]) << i;
    for (u32 r = 0; r < 16; r++) EXPECT_EQ(states[0].reg[i][r], states[1].reg[i][r]) << i << " r" << r;
  }
  EXPECT_EQ(picture_differences(pictures[0], pictures[1]), 0u);
}

}  // namespace
