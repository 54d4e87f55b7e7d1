// Keys pressed on the host reach a guest program: SDL key events are pushed
// into SDL's queue (SDL on a private X display, as the program runs it), the
// machine's own per-frame input step takes them, and our key_input program
// reads KEYINPUT on both CPUs (and EXTKEYIN's X and Y on the ARM7) once a
// frame and logs every change. The logs must show each step of a table of
// pushed keys, with its exact value, on the frame after it was pushed.
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "xvfb_display.h"
#include "temporary_directory.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

// Start-up on the display and the emulator run are stopped by SIGALRM (the
// process ends, failing the test, and its X server with it) if they do not
// finish in time.
constexpr unsigned watchdog_seconds = 180;

testing::Environment *const display_environment =
    testing::AddGlobalTestEnvironment(new xvfb_test_environment(320, 240));

struct key_event {
  u8 type;  // SDL_KEYDOWN or SDL_KEYUP
  SDLKey key;
};

// One step: the events pushed before one frame's input step, and the keys
// the guest must then see (KEYINPUT, 0 = pressed; on the ARM7 also X in bit
// 10 and Y in bit 11 from EXTKEYIN). Steps that change nothing show that
// the keys stay as they were.
struct key_step {
  u32 frame;  // frames after the program started
  std::vector<key_event> events;
  u32 arm9_keys;
  u32 arm7_keys;
};

const std::vector<key_step> &key_steps() {
  static const std::vector<key_step> steps = {
      // Space (A): press, hold with SDL's repeated key-down events, release.
      {10, {{SDL_KEYDOWN, SDLK_SPACE}}, 0x3FE, 0xFFE},
      {11, {{SDL_KEYDOWN, SDLK_SPACE}}, 0x3FE, 0xFFE},
      {12, {{SDL_KEYDOWN, SDLK_SPACE}}, 0x3FE, 0xFFE},
      {16, {{SDL_KEYUP, SDLK_SPACE}}, 0x3FF, 0xFFF},
      // Right and Up in the same frame, then released one at a time.
      {20, {{SDL_KEYDOWN, SDLK_RIGHT}, {SDL_KEYDOWN, SDLK_UP}}, 0x3AF, 0xFAF},
      {24, {{SDL_KEYUP, SDLK_RIGHT}}, 0x3BF, 0xFBF},
      {27, {{SDL_KEYUP, SDLK_UP}}, 0x3FF, 0xFFF},
      // Z (X, seen only in the ARM7's EXTKEYIN) with Return (Start).
      {30, {{SDL_KEYDOWN, SDLK_z}, {SDL_KEYDOWN, SDLK_RETURN}}, 0x3F7, 0xBF7},
      // Left Control (B) joins while they are held; then all go at once.
      {33, {{SDL_KEYDOWN, SDLK_LCTRL}}, 0x3F5, 0xBF5},
      {36, {{SDL_KEYUP, SDLK_z}, {SDL_KEYUP, SDLK_RETURN}, {SDL_KEYUP, SDLK_LCTRL}}, 0x3FF, 0xFFF},
      // A key bound to nothing changes nothing.
      {39, {{SDL_KEYDOWN, SDLK_q}}, 0x3FF, 0xFFF},
      {40, {{SDL_KEYUP, SDLK_q}}, 0x3FF, 0xFFF},
      // Press and release on neighbouring frames: one frame pressed (L).
      {42, {{SDL_KEYDOWN, SDLK_LSHIFT}}, 0x1FF, 0xDFF},
      {43, {{SDL_KEYUP, SDLK_LSHIFT}}, 0x3FF, 0xFFF},
  };
  return steps;
}

constexpr u32 frames_to_run = 48;

bool push_key(const key_event &event) {
  SDL_Event sdl_event = {};
  sdl_event.type = event.type;
  sdl_event.key.type = event.type;
  sdl_event.key.state = event.type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  sdl_event.key.keysym.sym = event.key;
  sdl_event.key.keysym.mod = KMOD_NONE;
  return SDL_PushEvent(&sdl_event) == 0;
}

u32 result_word(u32 block_address, u32 index) {
  return headless_load32(&nds_system.cpu_arm9, block_address + 4 * index);
}

// What the frame callback saw: each CPU's frame count at each step (ARM9
// first), and events SDL's queue refused.
struct key_run_struct {
  u32 frames_seen = 0;
  std::vector<u32> guest_frame_at_step[2];
  u32 push_failures = 0;
};

// At line 0 of each frame, before that frame's input step: pushes the
// events of the step for this frame and notes how many frames the guest
// has counted, so that the log can be checked frame by frame.
void push_step_events(system_struct *, void *data) {
  key_run_struct *run = static_cast<key_run_struct *>(data);
  u32 frame = run->frames_seen++;
  const std::vector<key_step> &steps = key_steps();
  for (size_t i = 0; i < steps.size(); i++) {
    if (steps[i].frame != frame) continue;
    run->guest_frame_at_step[0][i] = result_word(KELVASH_RESULT_ARM9_ADDRESS, 3);
    run->guest_frame_at_step[1][i] = result_word(KELVASH_RESULT_ARM7_ADDRESS, 3);
    for (const key_event &event : steps[i].events)
      if (!push_key(event)) run->push_failures++;
  }
}

class KeyInputGuest : public ::testing::Test {
 protected:
  static std::string directory;

  static void SetUpTestSuite() {
    alarm(watchdog_seconds);
    // The program starts SDL before the machine; SDL's X11 driver on the
    // test's private display, with a small window to own the events.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(256, 384, 16, 0), nullptr) << SDL_GetError();
    directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_quiet_bios_directory(directory));
    testing::internal::CaptureStdout();
    headless_initialize(directory);
    testing::internal::GetCapturedStdout();
  }
  static void TearDownTestSuite() {
    SDL_Quit();
    remove_tree(directory);
    alarm(0);
  }
};

std::string KeyInputGuest::directory;

// The expected log of one CPU: the keys of the first frame, then each step
// that changes them, on the frame after the one it was pushed in.
// A log as "frame:keys" entries in hex, for readable differences.
std::string log_text(const std::vector<u32> &log) {
  std::string text;
  char entry[24];
  for (u32 value : log) {
    snprintf(entry, sizeof(entry), "%s%x:%03x", text.empty() ? "" : " ", value >> 16,
             value & 0xFFFF);
    text += entry;
  }
  return text;
}

std::vector<u32> expected_log(const key_run_struct &run, bool arm7) {
  const std::vector<key_step> &steps = key_steps();
  std::vector<u32> log = {1u << 16 | (arm7 ? 0xFFFu : 0x3FFu)};
  u32 keys = log[0] & 0xFFFF;
  for (size_t i = 0; i < steps.size(); i++) {
    u32 now = arm7 ? steps[i].arm7_keys : steps[i].arm9_keys;
    if (now == keys) continue;
    log.push_back((run.guest_frame_at_step[arm7][i] + 1) << 16 | now);
    keys = now;
  }
  return log;
}

std::vector<u32> guest_log(u32 block) {
  std::vector<u32> log;
  u32 count = result_word(block, 7);
  for (u32 i = 0; i < count && i < KELVASH_RESULT_VALUES; i++)
    log.push_back(result_word(block, 8 + i));
  return log;
}

TEST_F(KeyInputGuest, PushedKeysReachKeyinputOnTheNextFrame) {
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/key_input.nds"), 0);
  headless_reset(1);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
  key_run_struct run;
  for (std::vector<u32> &frames : run.guest_frame_at_step) frames.assign(key_steps().size(), 0);
  headless_run_frames(frames_to_run, push_step_events, &run);

  ASSERT_EQ(run.frames_seen, frames_to_run);
  EXPECT_EQ(run.push_failures, 0u);
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
    bool arm7 = block == KELVASH_RESULT_ARM7_ADDRESS;
    SCOPED_TRACE(arm7 ? "ARM7" : "ARM9");
    ASSERT_EQ(result_word(block, 0), KELVASH_RESULT_MAGIC);
    EXPECT_EQ(result_word(block, 2), (u32)KELVASH_PROGRAM_KEY_INPUT);
    // The program counted a frame every frame from its start on.
    EXPECT_GE(result_word(block, 3) + 4, frames_to_run);
    EXPECT_EQ(log_text(guest_log(block)), log_text(expected_log(run, arm7)));
  }
  // Every step was pushed after both CPUs had started counting frames, and
  // they counted one frame per frame run.
  for (const std::vector<u32> &frames : run.guest_frame_at_step) {
    for (size_t i = 0; i < key_steps().size(); i++) {
      EXPECT_GT(frames[i], 0u) << "step " << i;
      if (i > 0) {
        EXPECT_EQ(frames[i] - frames[i - 1], key_steps()[i].frame - key_steps()[i - 1].frame)
            << "step " << i;
      }
    }
  }
}

}  // namespace
