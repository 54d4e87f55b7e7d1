// Host input through SDL 1.2: keyboard, up to four joysticks and the mouse
// as the stylus, turned into control bits once a frame, into menu actions
// with key repeat in the menu, and into binding codes when a control is
// assigned.
#ifndef SDL_INPUT_H
#define SDL_INPUT_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct input_struct;

enum js_type_enum {
  JS_TYPE_BUTTON = 0,
  JS_TYPE_HAT = 1,
  JS_TYPE_AXIS_PLUS = 2,
  JS_TYPE_AXIS_MINUS = 3
};

enum gui_action_type_enum {
  CURSOR_UP = 0,
  CURSOR_DOWN = 1,
  CURSOR_LEFT = 2,
  CURSOR_RIGHT = 3,
  CURSOR_SELECT = 4,
  CURSOR_EXIT = 5,
  CURSOR_BACK = 6,
  CURSOR_PAGE_UP = 7,
  CURSOR_PAGE_DOWN = 8,
  CURSOR_SWITCH = 9,
  CURSOR_LETTER = 10,
  CURSOR_NONE = 11
};

struct gui_input_struct {
  u32 action_type;
  u32 key_letter;
};

#define SDL_INPUT_MAX_JOYSTICKS 4
// Axis values beyond this count as deflected.
#define SDL_INPUT_AXIS_THRESHOLD 10000

struct SDL_input_struct {
  u32 axes_active[SDL_INPUT_MAX_JOYSTICKS];
  s32 stick_cursor_x;
  s32 stick_cursor_y;
};

extern SDL_input_struct SDL_input;

// Test seam: the clock and sleep the menu path uses (the platform's own by
// default).
struct SDL_input_clock_struct {
  void (*get_ticks_us)(u64 *ticks);
  void (*delay_us)(u32 delay);
};
extern SDL_input_clock_struct SDL_input_clock;

void platform_initialize_input();
void platform_get_input(input_struct *input);
u32 get_gui_input(input_struct *input, gui_input_struct *gui_input);
void clear_gui_actions();
u32 key_map_shift(u32 key, u32 mod);
// The binding capture: the code of the next input, 0xFFFF after 10 s.
u32 platform_get_config_input(input_struct *input);
void platform_print_code(char *str, u32 code);
void platform_set_default_controls(u16 *controls_a, u16 *controls_b);
void apply_fixed_touch_cursor_motion(u32 button_status, s32 adjust);

#pragma GCC visibility pop
#endif
