// SDL events to control bits and touch once a frame, to menu actions with
// key repeat, and to binding codes. Joysticks past the fourth and axes
// numbered 16 or more are ignored: their codes would not fit their fields.
#include "SDL_input.h"

#include <SDL/SDL.h>

#include "config.h"
#include "input.h"
#include "platform.h"
#include "system.h"

// Drains SDL's event queue in one of three ways: for a frame, for a menu poll, or while a control
// is being assigned. Whichever runs takes the events, so the other two don't see them. The first
// two turn an input into a binding code and look up the set of controls bound to it; the third
// returns the code itself. Frame and menu handling share SDL_input.axes_active, so an axis
// deflected in one is already known as deflected in the other. Held menu actions live in
// gui_actions, which gui_repeat reads once the queue is empty.
SDL_input_struct SDL_input;
SDL_input_clock_struct SDL_input_clock = {get_ticks_us, delay_us};

// One held flag per menu action, indexed by the CURSOR_* value. CURSOR_NONE is 11, so marking it
// lands in a spare slot instead of past the end.
static u8 gui_actions[16];
static u64 button_repeat_timestamp;
static u32 button_repeat_state;
static u32 cursor_repeat = CURSOR_NONE;

// Two state bits per axis in a 32-bit axes_active word leave room for 16 axes; a larger limit
// needs a wider word.
#define SDL_INPUT_MAX_AXES 16
// Same unit as a raw stick value. With a mouse width of 800 it moves the pointer 20000 * 800 /
// 8000000 = 2 pixels a frame.
#define STICK_KEY_SPEED 20000
#define BIT(control) (1ull << (control))
#define TOUCH_CURSOR_BITS                                                                  \
  (BIT(CONTROL_INDEX_TOUCH_CURSOR_UP) | BIT(CONTROL_INDEX_TOUCH_CURSOR_DOWN) |            \
   BIT(CONTROL_INDEX_TOUCH_CURSOR_LEFT) | BIT(CONTROL_INDEX_TOUCH_CURSOR_RIGHT))

static u64 input_map(config_struct *config, u32 code) {
  return config->controls_code_to_config_map[code & (CONFIG_INPUT_CODE_COUNT - 1)];
}

// Bit 10 marks a joystick code, bits 9-8 the joystick, 7-6 the kind and 5-0 the index: minus on
// axis 2 of joystick 1 is 0x400 | 0x100 | 0xC0 | 2 = 0x5C2. The index isn't masked, so 64 or more
// would spill into the kind.
static u32 joystick_code(u32 joystick, u32 kind, u32 index) {
  return 0x400 | (joystick & 3) << 8 | kind << 6 | index;
}

void platform_initialize_input() {
  s32 count = SDL_NumJoysticks();
  printf("  %d joystick(s) found.\n", count);
  if (count <= 0) return;
  for (s32 i = 0; i < count && i < SDL_INPUT_MAX_JOYSTICKS; i++) SDL_JoystickOpen(i);
  SDL_JoystickEventState(SDL_ENABLE);
}

// The speed lasts until a release or another input changes it. Where opposite directions are both
// set, up and left win because they are written last.
void apply_fixed_touch_cursor_motion(u32 button_status, s32 adjust) {
  if (button_status & BIT(CONTROL_INDEX_TOUCH_CURSOR_DOWN)) SDL_input.stick_cursor_y = adjust;
  if (button_status & BIT(CONTROL_INDEX_TOUCH_CURSOR_RIGHT)) SDL_input.stick_cursor_x = adjust;
  if (button_status & BIT(CONTROL_INDEX_TOUCH_CURSOR_UP)) SDL_input.stick_cursor_y = -adjust;
  if (button_status & BIT(CONTROL_INDEX_TOUCH_CURSOR_LEFT)) SDL_input.stick_cursor_x = -adjust;
}

// A released input's touch-cursor directions stop their axes.
static void stop_touch_cursor_motion(u32 map) {
  if (map & (BIT(CONTROL_INDEX_TOUCH_CURSOR_UP) | BIT(CONTROL_INDEX_TOUCH_CURSOR_DOWN)))
    SDL_input.stick_cursor_y = 0;
  if (map & (BIT(CONTROL_INDEX_TOUCH_CURSOR_LEFT) | BIT(CONTROL_INDEX_TOUCH_CURSOR_RIGHT)))
    SDL_input.stick_cursor_x = 0;
}

static u32 apply_shift_rules(u32 button_status, SDLMod mod) {
  bool shift = (mod & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0;
  if ((button_status & BIT(CONTROL_INDEX_DEBUG_BREAK_ARM9)) && shift) {
    button_status &= ~BIT(CONTROL_INDEX_DEBUG_BREAK_ARM9);
    button_status |= BIT(CONTROL_INDEX_DEBUG_BREAK_ARM7);
  }
  // This must follow the swap above: with left shift held, an ARM9 bit added earlier would be
  // turned into ARM7 at once. The load-state bit stays set alongside the break bit.
  if (button_status & BIT(CONTROL_INDEX_LOAD_STATE)) {
    if (mod & KMOD_LSHIFT) button_status |= BIT(CONTROL_INDEX_DEBUG_BREAK_ARM9);
    if (mod & KMOD_RSHIFT) button_status |= BIT(CONTROL_INDEX_DEBUG_BREAK_ARM7);
  }
  if ((button_status & BIT(CONTROL_INDEX_MENU)) && shift) {
    button_status &= ~BIT(CONTROL_INDEX_MENU);
    button_status |= BIT(CONTROL_INDEX_LOAD_GAME);
  }
  return button_status;
}

// Updates axis a of joystick j in axes_active; returns its two bits (bit 0
// plus, bit 1 minus) before and after in the low and high halves.
static u32 update_axis(u32 j, u32 a, s32 value) {
  u32 before = SDL_input.axes_active[j] >> (2 * a) & 3;
  // Exactly 10000 or -10000 still counts as centred. For axis 3 at -12000 the result is 2, stored
  // in bits 7-6.
  u32 now = value > SDL_INPUT_AXIS_THRESHOLD ? 1 : value < -SDL_INPUT_AXIS_THRESHOLD ? 2 : 0;
  SDL_input.axes_active[j] = (SDL_input.axes_active[j] & ~(3u << (2 * a))) | now << (2 * a);
  return before | now << 16;
}

static u32 handle_axis(config_struct *config, u32 button_status, const SDL_JoyAxisEvent &axis) {
  u32 j = axis.which, a = axis.axis;
  s32 v = axis.value;
  u32 plus = (u32)input_map(config, joystick_code(j, JS_TYPE_AXIS_PLUS, a));
  u32 minus = (u32)input_map(config, joystick_code(j, JS_TYPE_AXIS_MINUS, a));
  u32 now = update_axis(j, a, v) >> 16;
  // Both directions are cleared first, so a stick thrown from plus to minus with no centred event
  // between doesn't leave the plus controls held.
  button_status &= ~(plus | minus);
  if (now & 1) button_status |= plus;
  if (now & 2) button_status |= minus;
  // The raw value is stored without the threshold, so speed follows the stick and falls to zero as
  // it returns. The sign of v carries the direction, which is why plus pairs with down and right,
  // minus with up and left.
  if (plus & BIT(CONTROL_INDEX_TOUCH_CURSOR_DOWN)) SDL_input.stick_cursor_y = v;
  if (plus & BIT(CONTROL_INDEX_TOUCH_CURSOR_RIGHT)) SDL_input.stick_cursor_x = v;
  if (minus & BIT(CONTROL_INDEX_TOUCH_CURSOR_UP)) SDL_input.stick_cursor_y = v;
  if (minus & BIT(CONTROL_INDEX_TOUCH_CURSOR_LEFT)) SDL_input.stick_cursor_x = v;
  return button_status;
}

static const u32 hat_directions[4] = {SDL_HAT_UP, SDL_HAT_DOWN, SDL_HAT_LEFT, SDL_HAT_RIGHT};

static u32 handle_hat(config_struct *config, u32 button_status, const SDL_JoyHatEvent &hat) {
  // Clearing comes in a pass of its own: if one control is bound to two directions, a single loop
  // could clear it again after an earlier direction had set it.
  for (u32 direction : hat_directions)
    button_status &= ~(u32)input_map(config, joystick_code(hat.which, JS_TYPE_HAT, direction));
  for (u32 direction : hat_directions) {
    if (hat.value & direction)
      button_status |= (u32)input_map(config, joystick_code(hat.which, JS_TYPE_HAT, direction));
  }
  return button_status;
}

// Whether an event comes from a joystick or axis whose codes can be formed.
static bool joystick_event_usable(const SDL_Event &event) {
  switch (event.type) {
    case SDL_JOYAXISMOTION:
      // An axis of 16 would shift update_axis by 32 bits, and joystick 4 would pass for joystick 0
      // in joystick_code.
      return event.jaxis.which < SDL_INPUT_MAX_JOYSTICKS && event.jaxis.axis < SDL_INPUT_MAX_AXES;
    case SDL_JOYHATMOTION:
      return event.jhat.which < SDL_INPUT_MAX_JOYSTICKS;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      return event.jbutton.which < SDL_INPUT_MAX_JOYSTICKS;
    default:
      return true;
  }
}

static u32 handle_frame_event(input_struct *input, u32 button_status, const SDL_Event &event) {
  config_struct *config = &input->system->config;
  u32 map;
  switch (event.type) {
    case SDL_KEYDOWN:
      // Escape is tested before the bindings, so it quits here whatever it is bound to.
      if (event.key.keysym.sym == SDLK_ESCAPE) return button_status | BIT(CONTROL_INDEX_QUIT);
      map = (u32)input_map(config, event.key.keysym.sym & 0x3FF);
      // The rules see the merged status, so shift pressed while the menu key is already held takes
      // effect too.
      button_status = apply_shift_rules(button_status | map, SDL_GetModState());
      apply_fixed_touch_cursor_motion(map, STICK_KEY_SPEED);
      return button_status;
    case SDL_KEYUP:
      map = (u32)input_map(config, event.key.keysym.sym & 0x3FF);
      stop_touch_cursor_motion(map);
      return button_status & ~map;
    case SDL_MOUSEMOTION:
      convert_touch_coordinates(event.motion.x, event.motion.y, &input->touch_x, &input->touch_y,
                                config->mirror_touch);
      return button_status;
    case SDL_MOUSEBUTTONDOWN:
      convert_touch_coordinates(event.button.x, event.button.y, &input->touch_x, &input->touch_y,
                                config->mirror_touch);
      input->touch_status = 1;
      return button_status;
    case SDL_MOUSEBUTTONUP:
      input->touch_status = 0;
      return button_status;
    case SDL_JOYAXISMOTION:
      return handle_axis(config, button_status, event.jaxis);
    case SDL_JOYHATMOTION:
      return handle_hat(config, button_status, event.jhat);
    case SDL_JOYBUTTONDOWN:
      map = (u32)input_map(config,
                           joystick_code(event.jbutton.which, JS_TYPE_BUTTON, 0) | event.jbutton.button);
      if (map & BIT(CONTROL_INDEX_TOUCH_CURSOR_PRESS)) input->touch_status = 1;
      apply_fixed_touch_cursor_motion(map, STICK_KEY_SPEED);
      return button_status | map;
    case SDL_JOYBUTTONUP:
      map = (u32)input_map(config,
                           joystick_code(event.jbutton.which, JS_TYPE_BUTTON, 0) | event.jbutton.button);
      if (map & BIT(CONTROL_INDEX_TOUCH_CURSOR_PRESS)) input->touch_status = 0;
      stop_touch_cursor_motion(map);
      return button_status & ~map;
    case SDL_QUIT:
      return button_status | BIT(CONTROL_INDEX_QUIT);
    default:
      return button_status;
  }
}

// Moves the pointer by the stick speeds; SDL reports the warp as motion,
// which the next poll turns into a touch position.
static void move_pointer_by_stick() {
  s32 w = (s32)screen_get_mouse_width();
  // Both axes scale by the width, so equal deflection gives equal speed either way. The product is
  // 64-bit against overflow and the division rounds toward zero: at width 800, values below 10000
  // give no movement and 32767 gives 3 pixels.
  s32 dx = (s32)((s64)SDL_input.stick_cursor_x * w / 8000000);
  s32 dy = (s32)((s64)SDL_input.stick_cursor_y * w / 8000000);
  SDL_Surface *surface = SDL_GetVideoSurface();
  // A still pointer is left alone: a warp to the same place would count as
  // mouse motion and keep the cursor shown.
  if ((dx == 0 && dy == 0) || surface == nullptr) return;
  int x, y;
  SDL_GetMouseState(&x, &y);
  s32 nx = x + dx, ny = y + dy;
  // SDL_WarpMouse takes 16-bit unsigned positions, so an unclamped -1 would become 65535.
  nx = nx < 0 ? 0 : nx >= surface->w ? surface->w - 1 : nx;
  ny = ny < 0 ? 0 : ny >= surface->h ? surface->h - 1 : ny;
  SDL_WarpMouse((Uint16)nx, (Uint16)ny);
}

void platform_get_input(input_struct *input) {
  // Starts from the last status because SDL reports changes: a button held without new events must
  // stay set.
  u32 button_status = input->button_status;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (!joystick_event_usable(event)) continue;
    button_status = handle_frame_event(input, button_status, event);
  }
  move_pointer_by_stick();
  input->button_status = button_status;
}

// Repeat stops too: gui_repeat needs the held flag, so an action still held does nothing more
// until a new press event arrives.
void clear_gui_actions() { memset(gui_actions, 0, sizeof(gui_actions)); }

u32 key_map_shift(u32 key, u32 mod) {
  if (!(mod & (KMOD_LSHIFT | KMOD_RSHIFT))) return key;
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  static const char digits[] = ")!@#$%^&*(";
  if (key >= '0' && key <= '9') return (u8)digits[key - '0'];
  static const char plain[] = "',-./;=[]`";
  static const char shifted[] = "\"<_>?:+{}~";
  // strchr would match the terminator for key 0 and would narrow a large key to a char, so 0x12C
  // would pass for ','.
  const char *found = key != 0 && key < 128 ? strchr(plain, (int)key) : nullptr;
  return found ? (u8)shifted[found - plain] : key;
}

// The menu action of a map entry: the highest UI control bound to it.
static u32 gui_action(config_struct *config, u32 code) {
  u64 map = input_map(config, code);
  for (s32 i = CONTROL_INDEX_UI_SWITCH; i >= CONTROL_INDEX_UI_UP; i--) {
    // The subtraction needs the UI controls to be in the same order as the CURSOR_* values,
    // starting at CURSOR_UP.
    if (map & BIT(i)) return (u32)(i - CONTROL_INDEX_UI_UP);
  }
  return CURSOR_NONE;
}

static void gui_mark(u32 action, u8 held) {
  if (action < sizeof(gui_actions)) gui_actions[action] = held;
}

static u32 gui_axis_action(config_struct *config, const SDL_JoyAxisEvent &axis, u32 result) {
  u32 plus_code = joystick_code(axis.which, JS_TYPE_AXIS_PLUS, axis.axis);
  u32 minus_code = joystick_code(axis.which, JS_TYPE_AXIS_MINUS, axis.axis);
  u32 bits = update_axis(axis.which, axis.axis, axis.value);
  u32 now = bits >> 16;
  // A stick sends many events while moving; those that stay in the same zone are dropped,
  // otherwise each would count as a fresh press and restart the repeat delay.
  if ((bits & 0xFFFF) == now) return result;
  gui_mark(gui_action(config, plus_code), 0);
  gui_mark(gui_action(config, minus_code), 0);
  if (now & 2)
    result = gui_action(config, minus_code);
  else if (now & 1)
    result = gui_action(config, plus_code);
  gui_mark(result, 1);
  return result;
}

static u32 gui_hat_action(config_struct *config, const SDL_JoyHatEvent &hat, u32 result) {
  for (u32 direction : hat_directions)
    gui_mark(gui_action(config, joystick_code(hat.which, JS_TYPE_HAT, direction)), 0);
  // The menu gets one action from a hat, so on a diagonal the first match wins: up with right
  // gives right.
  static const u32 order[4] = {SDL_HAT_RIGHT, SDL_HAT_LEFT, SDL_HAT_DOWN, SDL_HAT_UP};
  for (u32 direction : order) {
    if (hat.value & direction) {
      result = gui_action(config, joystick_code(hat.which, JS_TYPE_HAT, direction));
      break;
    }
  }
  gui_mark(result, 1);
  return result;
}

static u32 gui_event_action(config_struct *config, const SDL_Event &event, u32 result,
                            gui_input_struct *gui_input) {
  u32 action;
  switch (event.type) {
    case SDL_KEYDOWN:
      action = gui_action(config, event.key.keysym.sym & 0x3FF);
      // A key bound to a UI control acts as its action; the rest become letters. Letters aren't
      // marked held here, so holding one down doesn't feed gui_repeat.
      if (action != CURSOR_NONE) {
        gui_mark(action, 1);
        return action;
      }
      gui_input->key_letter = key_map_shift(event.key.keysym.sym, event.key.keysym.mod);
      return CURSOR_LETTER;
    case SDL_KEYUP:
      gui_mark(gui_action(config, event.key.keysym.sym & 0x3FF), 0);
      // The result is kept, so a press and release in the same poll still reports the press.
      return result;
    case SDL_JOYAXISMOTION:
      return gui_axis_action(config, event.jaxis, result);
    case SDL_JOYHATMOTION:
      return gui_hat_action(config, event.jhat, result);
    case SDL_JOYBUTTONDOWN:
      action = gui_action(config, joystick_code(event.jbutton.which, JS_TYPE_BUTTON, 0) |
                                      event.jbutton.button);
      gui_mark(action, 1);
      return action;
    case SDL_JOYBUTTONUP:
      gui_mark(gui_action(config, joystick_code(event.jbutton.which, JS_TYPE_BUTTON, 0) |
                                      event.jbutton.button),
               0);
      return result;
    default:
      return result;
  }
}

// Held actions repeat on the first poll 250 ms after the press, then on the
// first poll 50 ms after each repeat.
static u32 gui_repeat(u32 result) {
  u64 now;
  if (result != CURSOR_NONE) {
    SDL_input_clock.get_ticks_us(&now);
    button_repeat_timestamp = now;
    button_repeat_state = 1;
    cursor_repeat = result;
    return result;
  }
  if (cursor_repeat >= sizeof(gui_actions) || !gui_actions[cursor_repeat]) return result;
  SDL_input_clock.get_ticks_us(&now);
  u64 wait = button_repeat_state == 1 ? 250000 : button_repeat_state == 2 ? 50000 : 0;
  if (wait != 0 && now - button_repeat_timestamp > wait) {
    result = cursor_repeat;
    button_repeat_timestamp = now;
    button_repeat_state = 2;
  }
  return result;
}

// A quit event (SIGTERM, Ctrl+C, the window's close button) ends the
// program wherever the menu waits: the open menu has no frame loop that
// would see it, and with no game loaded nothing else could.
static void gui_quit_on_event(input_struct *input, const SDL_Event &event) {
  if (event.type == SDL_QUIT) quit(input->system);
}

u32 get_gui_input(input_struct *input, gui_input_struct *gui_input) {
  config_struct *config = &input->system->config;
  SDL_input_clock.delay_us(10000);
  u32 result = CURSOR_NONE;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    gui_quit_on_event(input, event);
    if (!joystick_event_usable(event)) continue;
    result = gui_event_action(config, event, result, gui_input);
  }
  // Comes after the queue is drained so that a release seen in this poll stops the repeat.
  result = gui_repeat(result);
  gui_input->action_type = result;
  return result;
}

// The binding capture's candidate axis.
struct config_axis_candidate {
  s32 index;
  u32 kind;
  s32 strength;
  s32 joystick;
  // When this axis and direction became the candidate; a stronger reading of the same one doesn't
  // move it.
  u64 time;
};

static void config_input_axis(config_axis_candidate *candidate, const SDL_JoyAxisEvent &axis,
                              u64 now) {
  s32 j = axis.which;
  s32 v = axis.value;
  if (j != candidate->joystick) {
    candidate->strength = 0;
    candidate->index = -1;
  }
  s32 strength = v < 0 ? -v : v;
  // Weaker readings are ignored, so letting go of the stick doesn't cancel the candidate.
  if (strength <= SDL_INPUT_AXIS_THRESHOLD || strength <= candidate->strength) return;
  u32 kind = v < 0 ? JS_TYPE_AXIS_MINUS : JS_TYPE_AXIS_PLUS;
  // Moving to another axis or direction restarts the wait: axis 0 at 12000 followed by axis 1 at
  // 20000 gives axis 1 its own half second.
  if (candidate->index != axis.axis || candidate->kind != kind) candidate->time = now;
  candidate->index = axis.axis;
  candidate->kind = kind;
  candidate->strength = strength;
  candidate->joystick = j;
}

u32 platform_get_config_input(input_struct *input) {
  u64 start, now;
  SDL_input_clock.get_ticks_us(&start);
  config_axis_candidate candidate = {-1, JS_TYPE_AXIS_PLUS, 0, -1, 0};
  while (true) {
    SDL_input_clock.get_ticks_us(&now);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      gui_quit_on_event(input, event);
      if (!joystick_event_usable(event)) continue;
      switch (event.type) {
        case SDL_KEYDOWN:
          return event.key.keysym.sym & 0x3FF;
        case SDL_JOYBUTTONDOWN:
          return joystick_code(event.jbutton.which, JS_TYPE_BUTTON, 0) | event.jbutton.button;
        case SDL_JOYHATMOTION:
          return joystick_code(event.jhat.which, JS_TYPE_HAT, 0) | event.jhat.value;
        case SDL_JOYAXISMOTION:
          // Keys and buttons are returned at once, but a pushed stick often moves two axes, so the
          // strongest is picked after a wait.
          config_input_axis(&candidate, event.jaxis, now);
          break;
        default:
          break;
      }
    }
    if (candidate.index != -1 && now - candidate.time > 500000)
      return joystick_code(candidate.joystick, candidate.kind, candidate.index);
    if (now - start > 10000000) return 0xFFFF;
    SDL_input_clock.delay_us(10000);
  }
}
