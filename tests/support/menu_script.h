// Scripted menu input for tests: a fake clock whose sleep hands the menu
// the next scripted step whenever SDL's queue is empty. A step presses and
// releases a key, or runs a check (which sees the last presented menu
// surface). SDL runs on its dummy video driver; the screen layer headless.
#ifndef MENU_SCRIPT_H
#define MENU_SCRIPT_H

#include <SDL/SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "common.h"
#include "png_image.h"

struct menu_script_step {
  SDLKey key;
  SDLMod mod;
  std::function<void()> check;
};

menu_script_step menu_key(SDLKey key, SDLMod mod = KMOD_NONE);
menu_script_step menu_check(std::function<void()> check);
// `count` presses of one key.
std::vector<menu_script_step> menu_keys(SDLKey key, u32 count);

// Starts SDL (once), the headless screen layer and the machine record's
// input and default settings; installs the fake clock.
void menu_script_setup();
// Installs the steps; the menu takes them as it waits for input. When the
// menu still waits after the last step the test process fails.
void menu_script_start(const std::vector<menu_script_step> &steps);
u32 menu_script_remaining();
u64 menu_script_now();
// The menu surface as last presented.
picture_image menu_script_surface();

#endif
