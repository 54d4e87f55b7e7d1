// Binding code names and the default bindings: the keyboard in the first
// table, a joystick layout chosen by the first joystick's name in the second.
#include <SDL/SDL.h>

#include "SDL_input.h"
#include "config.h"

// Fills the two binding sets with defaults and turns a binding code into text.
// platform_set_default_controls copies the keyboard table into the first set and one of three pad
// tables into the second, matched by name; with no joystick or an unknown name the generic pad is
// used. The pad tables hold the same codes that joystick_code in SDL_input.cpp builds, for
// joystick 0, so a change to that layout must be made here as well.
#define UNBOUND 0xFFFF
#define B(n) (0x400 + (n))
// Hat codes are 0x440 plus SDL's direction mask: up 1, right 2, down 4, left 8.
#define HAT_UP 0x441
#define HAT_DOWN 0x444
#define HAT_LEFT 0x448
#define HAT_RIGHT 0x442
#define AXIS_PLUS(n) (0x480 + (n))
#define AXIS_MINUS(n) (0x4C0 + (n))

// Per control, in CONTROL_INDEX_* order.
static const u16 default_keyboard[CONTROL_INDEX_MAX] = {
    SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_SPACE, SDLK_LCTRL, SDLK_z, SDLK_x,
    SDLK_LSHIFT, SDLK_c, SDLK_RETURN, SDLK_RSHIFT, SDLK_h,
    UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND,  // touch cursor
    SDLK_m, SDLK_F5, SDLK_F7, SDLK_BACKSPACE, SDLK_s, SDLK_a, SDLK_d,
    UNBOUND, UNBOUND,  // load game, quit
    SDLK_F1, UNBOUND, SDLK_F2,
    SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RETURN, SDLK_ESCAPE, SDLK_BACKSPACE,
    SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_LSHIFT};

static const u16 default_generic_pad[CONTROL_INDEX_MAX] = {
    HAT_UP, HAT_DOWN, HAT_LEFT, HAT_RIGHT, B(1), B(0), B(3), B(2), B(4), B(5), B(6), B(7),
    UNBOUND,
    AXIS_MINUS(1), AXIS_PLUS(1), AXIS_MINUS(0), AXIS_PLUS(0), AXIS_PLUS(5), AXIS_PLUS(2),
    UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND,
    UNBOUND,
    HAT_UP, HAT_DOWN, HAT_LEFT, HAT_RIGHT, B(1), B(0), B(2), B(5), B(4), B(3)};

static const u16 default_logitech[CONTROL_INDEX_MAX] = {
    HAT_UP, HAT_DOWN, HAT_LEFT, HAT_RIGHT, B(2), B(1), B(3), B(0), B(4), B(5), B(9), B(8),
    UNBOUND,
    AXIS_MINUS(1), AXIS_PLUS(1), AXIS_MINUS(0), AXIS_PLUS(0), B(7), B(6),
    UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND,
    UNBOUND,
    HAT_UP, HAT_DOWN, HAT_LEFT, HAT_RIGHT, B(2), B(1), B(0), B(5), B(4), B(3)};

// Here the directions are buttons 4 to 7, not a hat.
static const u16 default_ps3[CONTROL_INDEX_MAX] = {
    B(4), B(6), B(7), B(5), B(13), B(14), B(12), B(15), B(10), B(11), B(3), B(0), B(9),
    AXIS_MINUS(1), AXIS_PLUS(1), AXIS_MINUS(0), AXIS_PLUS(0), B(8), B(16),
    UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND, UNBOUND,
    UNBOUND,
    B(4), B(6), B(7), B(5), B(13), B(14), B(15), B(11), B(10), B(12)};

void platform_set_default_controls(u16 *controls_a, u16 *controls_b) {
  const char *name = SDL_NumJoysticks() > 0 ? SDL_JoystickName(0) : nullptr;
  if (name != nullptr) printf("SDL Input default: joystick name %s\n", name);
  for (u32 i = 0; i < CONTROL_INDEX_MAX; i++) {
    controls_a[i] = UNBOUND;
    controls_b[i] = UNBOUND;
  }
  memcpy(controls_a, default_keyboard, sizeof(default_keyboard));
  const u16 *pad = default_generic_pad;
  if (name != nullptr && (strstr(name, "Cordless RumblePad") || strstr(name, "F710"))) {
    printf("SDL input: Setting default controls for Logitech Cordless RumblePad\n");
    pad = default_logitech;
  } else if (name != nullptr && strstr(name, "PLAYSTATION(R)3")) {
    printf("SDL input: Setting default controls for Playstation 3 controller\n");
    pad = default_ps3;
  } else {
    printf("SDL input: Setting default controls for Generic X-Box Pad\n");
  }
  // sizeof(pad) would be the size of a pointer; the generic table's size serves for the others
  // because they have the same CONTROL_INDEX_MAX entries. The destination needs that many too.
  memcpy(controls_b, pad, sizeof(default_generic_pad));
}

void platform_print_code(char *str, u32 code) {
  if (code < 0x400) {
    sprintf(str, "KB %s", SDL_GetKeyName((SDLKey)code));
    return;
  }
  // Must come before the decoding below, which would print 0xFFFF as "JS3 Axis- 3f".
  if (code == 0xFFFF) {
    sprintf(str, "Unmapped");
    return;
  }
  static const char *const kinds[4] = {"JS%d Button %02x", "JS%d Hat %02x", "JS%d Axis+ %02x",
                                       "JS%d Axis- %02x"};
  // Undoes joystick_code: 0x5C2 has joystick 1, kind 3 and index 2, giving "JS1 Axis- 02".
  sprintf(str, kinds[(code >> 6) & 3], (code >> 8) & 3, code & 0x3F);
}
