/*
 * Drives the menu without a person by replacing the clock SDL_input_clock with one that moves only
 * when the menu sleeps. Each sleep on an empty event queue may take the next step of the script,
 * either pushing a key press and release or calling a check. Call menu_script_setup before
 * menu_script_start, which rewinds the counters but leaves the fake time running on.
 */
#include "menu_script.h"

#include <unistd.h>

#include <cstdio>

#include "SDL_input.h"
#include "config.h"
#include "gles_screen.h"
#include "menu_surface.h"
#include "platform.h"
#include "system.h"

namespace {

std::vector<menu_script_step> script;
size_t next_step;
u64 fake_now;
u32 idle_sleeps;
u32 idle_streak;

void push_key(u8 type, SDLKey key, SDLMod mod) {
  SDL_Event event = {};
  event.type = type;
  event.key.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mod;
  SDL_PushEvent(&event);
}

// Peeking leaves the event in the queue, so the menu still receives it.
bool queue_empty() {
  SDL_PumpEvents();
  SDL_Event event;
  return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) == 0;
}

void script_ticks(u64 *ticks) { *ticks = fake_now; }

void script_delay(u32 delay) {
  fake_now += delay;
  // Holding steps back until the queue drains keeps key presses from piling up ahead of the menu.
  if (!queue_empty()) return;
  idle_streak++;
  if (next_step >= script.size()) {
    // Binding capture waits out its timeout on this clock: allow for it.
    if (++idle_sleeps > 5000) {
      fprintf(stderr, "FAIL: the menu still waits for input after the last scripted step\n");
      fflush(nullptr);
      _exit(1);
    }
    return;
  }
  idle_sleeps = 0;
  // A check waits for a second idle sleep: the menu sleeps once before it
  // draws and once more, in the input poll, after presenting.
  if (script[next_step].check && idle_streak < 2) return;
  idle_streak = 0;
  // The step is copied and counted as taken before it runs, so a check may install a new script
  // without destroying the function being called.
  menu_script_step step = script[next_step++];
  if (step.check) {
    step.check();
    return;
  }
  push_key(SDL_KEYDOWN, step.key, step.mod);
  push_key(SDL_KEYUP, step.key, step.mod);
}

}  // namespace

menu_script_step menu_key(SDLKey key, SDLMod mod) { return {key, mod, nullptr}; }
menu_script_step menu_check(std::function<void()> check) { return {SDLK_UNKNOWN, KMOD_NONE, check}; }

std::vector<menu_script_step> menu_keys(SDLKey key, u32 count) {
  return std::vector<menu_script_step>(count, menu_key(key));
}

void menu_script_setup() {
  static bool started = false;
  if (!started) {
    // SDL reads this variable while it initialises video, so it must be set first.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0) {
      fprintf(stderr, "SDL: %s\n", SDL_GetError());
      _exit(1);
    }
    SDL_SetVideoMode(320, 240, 16, 0);
    SDL_EnableUNICODE(0);
    started = true;
  }
  screen_headless = 1;
  nds_system.input.system = &nds_system;
  config_default(&nds_system.config);
  config_setup_input_map(&nds_system.config);
  SDL_input_clock = {script_ticks, script_delay};
  SDL_Event event;
  // Events left over from an earlier test would otherwise reach the next menu.
  while (SDL_PollEvent(&event)) {
  }
  clear_gui_actions();
}

void menu_script_start(const std::vector<menu_script_step> &steps) {
  script = steps;
  next_step = 0;
  idle_sleeps = 0;
  idle_streak = 0;
}

u32 menu_script_remaining() { return (u32)(script.size() - next_step); }
u64 menu_script_now() { return fake_now; }

picture_image menu_script_surface() {
  return menu_surface_image(static_cast<const u16 *>(get_screen_ptr(0)), true);
}
