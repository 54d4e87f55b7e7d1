// From a pushed SDL key event to the guest: the demo program, run through the
// recompiler, reads KEYINPUT every frame and moves its selected sprite one
// pixel a frame while right is held.
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include "headless_runner.h"
#include "input.h"
#include "platform.h"

namespace {

void push_key(u8 type, SDLKey key) {
  SDL_Event event = {};
  event.type = type;
  event.key.type = type;
  event.key.keysym.sym = key;
  SDL_PushEvent(&event);
}

u32 keyinput() { return *(u16 *)(headless_io_registers(&nds_system.cpu_arm9) + 0x130); }

// Sprite 0 of engine A: OAM attribute 1 holds its x.
u32 sprite_x() { return headless_load32(&nds_system.cpu_arm9, 0x07000000) >> 16 & 0x1FF; }

TEST(SdlKeyInput, PushedKeysReachKeyinputAndTheGuest) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  testing::internal::CaptureStdout();
  headless_initialize(directory);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
  ASSERT_NE(SDL_SetVideoMode(320, 240, 16, 0), nullptr);
  ASSERT_EQ(input_get_host_input, platform_get_input);
  ASSERT_EQ(headless_load_game(KELVASH_BINARY_DIR "/guest/demo.nds"), 0);
  headless_reset(1);
  headless_run_frames(10);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(keyinput() & 0x3FF, 0x3FFu);
  u32 start = sprite_x();
  EXPECT_EQ(start, 120u);

  push_key(SDL_KEYDOWN, SDLK_RIGHT);
  headless_run_frames(8);
  EXPECT_EQ(keyinput() & 0x3FF, 0x3FFu & ~(1u << 4));
  EXPECT_EQ(sprite_x(), start + 8);

  push_key(SDL_KEYUP, SDLK_RIGHT);
  push_key(SDL_KEYDOWN, SDLK_LEFT);
  push_key(SDL_KEYDOWN, SDLK_SPACE);
  headless_run_frames(3);
  // Left and A held (A switches the moving sprite to the lower screen once).
  EXPECT_EQ(keyinput() & 0x3FF, 0x3FFu & ~(1u << 5) & ~(1u << 0));
  push_key(SDL_KEYUP, SDLK_LEFT);
  push_key(SDL_KEYUP, SDLK_SPACE);
  headless_run_frames(2);
  EXPECT_EQ(keyinput() & 0x3FF, 0x3FFu);
}

}  // namespace
