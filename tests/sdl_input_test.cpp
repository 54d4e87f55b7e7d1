// SDL input with events pushed into SDL's queue (SDL's dummy video driver,
// no window): control bits from keys, hats, axes and buttons with the Shift
// rules, touch from the mouse, menu actions with their repeat timing on a
// fake clock, binding capture, code names and the default tables.
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <vector>

#include "SDL_input.h"
#include "config.h"
#include "gles_layout.h"
#include "gles_screen.h"
#include "input.h"
#include "platform.h"
#include "system.h"

namespace {

// Time in microseconds for the code under test. It moves only when that code calls fake_delay or a
// test writes to it, so waits of seconds finish at once and repeat times can be compared exactly.
// SetUp leaves it alone, so a test that checks absolute times sets it to 0 first.
u64 fake_now;
void fake_ticks(u64 *ticks) { *ticks = fake_now; }
void fake_delay(u32 delay) { fake_now += delay; }

// The 1 is unsigned so that bit 31, UI_DOWN, can be formed without shifting into a sign bit.
#define BIT(control) (1u << (control))

// SDL, nds_system, screen_state and SDL_input are globals shared by the tests. The suite set-up
// opens the display and fills in the configuration once; SetUp then returns only the input state
// to rest before each test.
class SdlInput : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before SDL_Init, which picks the video driver from this variable.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    // The SDL surface is 1280x720 on a 1920x1080 display.
    screen_state.screen = SDL_SetVideoMode(1280, 720, 16, 0);
    ASSERT_NE(screen_state.screen, nullptr);
    screen_state.screen_width = 1920;
    screen_state.screen_height = 1080;
    // For this display the lower screen's rectangle comes out as (618, 540, 684, 513), the numbers
    // the mouse test works with.
    screen_layout_struct layout;
    screen_compute_layout(1920, 1080, SCREEN_ORIENTATION_VERTICAL, 0, &layout);
    screen_state.touchscreen_x = layout.touchscreen_x;
    screen_state.touchscreen_y = layout.touchscreen_y;
    screen_state.touchscreen_w = layout.touchscreen_w;
    screen_state.touchscreen_h = layout.touchscreen_h;
    nds_system.input.system = &nds_system;
    // Keeps whatever config_default prints out of the test's own output; the captured text is
    // dropped.
    testing::internal::CaptureStdout();
    config_default(&nds_system.config);
    testing::internal::GetCapturedStdout();
    // The clock is a variable of its own outside SDL_input, so the memset in SetUp does not remove
    // it.
    SDL_input_clock = {fake_ticks, fake_delay};
  }
  void SetUp() override {
    SDL_Event event;
    // SDL's queue outlives a test. An event left over from the previous one would otherwise be
    // handled by this test's first poll.
    while (SDL_PollEvent(&event)) {
    }
    // Pushed events do not change SDL's own modifier state, so it has to be reset by hand here and
    // set by hand in tests that need Shift.
    SDL_SetModState(KMOD_NONE);
    nds_system.input.button_status = 0;
    nds_system.input.touch_status = 0;
    memset(&SDL_input, 0, sizeof(SDL_input));
    clear_gui_actions();
  }
  // Handles everything queued so far and returns the whole mask of held controls, not just what
  // changed since the last poll.
  static u32 poll() {
    platform_get_input(&nds_system.input);
    return nds_system.input.button_status;
  }
};

// SDL_PushEvent copies the event into the queue, so the local may go out of scope. The modifier
// travels only inside the event; SDL_GetModState does not see it.
void push_key(u8 type, SDLKey key, SDLMod mod = KMOD_NONE) {
  SDL_Event event = {};
  event.type = type;
  event.key.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mod;
  SDL_PushEvent(&event);
}

void push_axis(u8 joystick, u8 axis, s16 value) {
  SDL_Event event = {};
  event.type = SDL_JOYAXISMOTION;
  event.jaxis = {SDL_JOYAXISMOTION, joystick, axis, value};
  SDL_PushEvent(&event);
}

// The value is a mask of directions, for example SDL_HAT_RIGHTUP is right and up together. The hat
// number is fixed at 0.
void push_hat(u8 joystick, u8 value) {
  SDL_Event event = {};
  event.type = SDL_JOYHATMOTION;
  event.jhat = {SDL_JOYHATMOTION, joystick, 0, value};
  SDL_PushEvent(&event);
}

void push_button(u8 type, u8 joystick, u8 button) {
  SDL_Event event = {};
  event.type = type;
  // The conditional yields an int, which braces would refuse to narrow to Uint8 without the cast.
  event.jbutton = {type, joystick, button, (Uint8)(type == SDL_JOYBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED)};
  SDL_PushEvent(&event);
}

// x and y are in surface pixels (1280x720), not display pixels.
void push_mouse_button(u8 type, u16 x, u16 y) {
  SDL_Event event = {};
  event.type = type;
  event.button = {type, 0, SDL_BUTTON_LEFT,
                  (Uint8)(type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED), x, y};
  SDL_PushEvent(&event);
}

// bits is the complete mask expected after the press, so an extra control fails the case as much
// as a missing one.
struct key_case {
  SDLKey key;
  SDLMod mod;
  u32 bits;
};

TEST_F(SdlInput, KeysSetTheirControlsWithTheShiftRules) {
  // Shift can add a control or replace one: F7 keeps LOAD_STATE and gains a debug break, while
  // right Shift with m gives LOAD_GAME instead of MENU. The side matters too, as left Shift with
  // F7 breaks the ARM9 and right Shift the ARM7.
  const key_case cases[] = {
      {SDLK_SPACE, KMOD_NONE, BIT(CONTROL_INDEX_A)},
      {SDLK_RETURN, KMOD_NONE, BIT(CONTROL_INDEX_START)},
      {SDLK_ESCAPE, KMOD_NONE, BIT(CONTROL_INDEX_QUIT)},
      {SDLK_F7, KMOD_NONE, BIT(CONTROL_INDEX_LOAD_STATE)},
      {SDLK_F7, KMOD_LSHIFT, BIT(CONTROL_INDEX_LOAD_STATE) | BIT(CONTROL_INDEX_DEBUG_BREAK_ARM9)},
      {SDLK_F7, KMOD_RSHIFT, BIT(CONTROL_INDEX_LOAD_STATE) | BIT(CONTROL_INDEX_DEBUG_BREAK_ARM7)},
      {SDLK_m, KMOD_NONE, BIT(CONTROL_INDEX_MENU)},
      {SDLK_m, KMOD_RSHIFT, BIT(CONTROL_INDEX_LOAD_GAME)},
      {SDLK_F1, KMOD_NONE, BIT(CONTROL_INDEX_DEBUG_BREAK_ARM9)},
      {SDLK_F1, KMOD_LSHIFT, BIT(CONTROL_INDEX_DEBUG_BREAK_ARM7)},
      {SDLK_LSHIFT, KMOD_LSHIFT, BIT(CONTROL_INDEX_L)},
      {SDLK_q, KMOD_NONE, 0},
  };
  for (const key_case &c : cases) {
    // The release check below lets four bits stay set. Without a fresh start, QUIT from the Escape
    // row could spill into the exact comparison of the next row.
    SetUp();
    // The modifier is given both ways, in SDL's state and in the event, as a real key press would
    // have it.
    SDL_SetModState(c.mod);
    push_key(SDL_KEYDOWN, c.key, c.mod);
    EXPECT_EQ(poll(), c.bits) << SDL_GetKeyName(c.key) << " mod " << c.mod;
    push_key(SDL_KEYUP, c.key, c.mod);
    // QUIT, the two debug breaks and LOAD_GAME are masked out, so nothing is claimed about them
    // after the key goes up; every other control must be clear.
    EXPECT_EQ(poll() & ~(BIT(CONTROL_INDEX_QUIT) | BIT(CONTROL_INDEX_DEBUG_BREAK_ARM9) |
                         BIT(CONTROL_INDEX_DEBUG_BREAK_ARM7) | BIT(CONTROL_INDEX_LOAD_GAME)),
              0u)
        << SDL_GetKeyName(c.key);
  }
}

TEST_F(SdlInput, HeldControlsStayUntilReleased) {
  // The up key is also the menu's UI_UP, which is bit 30 of the controls.
  push_key(SDL_KEYDOWN, SDLK_UP);
  push_key(SDL_KEYDOWN, SDLK_z);
  EXPECT_EQ(poll(), BIT(CONTROL_INDEX_UP) | BIT(CONTROL_INDEX_UI_UP) | BIT(CONTROL_INDEX_X));
  // Nothing new is queued, so this mask comes entirely from the state kept by the previous poll.
  EXPECT_EQ(poll(), BIT(CONTROL_INDEX_UP) | BIT(CONTROL_INDEX_UI_UP) | BIT(CONTROL_INDEX_X));
  push_key(SDL_KEYUP, SDLK_UP);
  // One release clears both controls bound to the key, and X stays because z is still down.
  EXPECT_EQ(poll(), BIT(CONTROL_INDEX_X));
}

TEST_F(SdlInput, HatsSetEveryDirectionTheyHoldAndCentreClearsAll) {
  // UI_UP and UI_DOWN (bits 30 and 31) share the hat's codes.
  push_hat(0, SDL_HAT_RIGHTUP);
  EXPECT_EQ(poll(), BIT(CONTROL_INDEX_UP) | BIT(CONTROL_INDEX_UI_UP) | BIT(CONTROL_INDEX_RIGHT));
  // No centre event comes between the two positions, so the new value alone has to release up and
  // right.
  push_hat(0, SDL_HAT_LEFTDOWN);
  EXPECT_EQ(poll(),
            BIT(CONTROL_INDEX_DOWN) | BIT(CONTROL_INDEX_UI_DOWN) | BIT(CONTROL_INDEX_LEFT));
  push_hat(0, SDL_HAT_CENTERED);
  EXPECT_EQ(poll(), 0u);
}

// stick_x is the raw axis value, expected even where the value is too small to press a control.
struct axis_case {
  s16 value;
  u32 bits;
  s32 stick_x;
};

TEST_F(SdlInput, AxesCrossingTenThousandPressAndReleaseAndDriveTheStylus) {
  // Generic pad: axis 0 plus is TOUCH_CURSOR_RIGHT, minus TOUCH_CURSOR_LEFT.
  const axis_case cases[] = {
      {10000, 0, 10000},
      {10001, BIT(CONTROL_INDEX_TOUCH_CURSOR_RIGHT), 10001},
      {20000, BIT(CONTROL_INDEX_TOUCH_CURSOR_RIGHT), 20000},
      {5000, 0, 5000},  // released, while the speed follows the raw value
      {-10000, 0, -10000},
      {-10001, BIT(CONTROL_INDEX_TOUCH_CURSOR_LEFT), -10001},
      {0, 0, 0},
  };
  // The rows run in order without a reset. 5000 tests a release only because 20000 came before it,
  // and 10000 against 10001 shows that the limit itself does not press.
  for (const axis_case &c : cases) {
    push_axis(0, 0, c.value);
    EXPECT_EQ(poll(), c.bits) << c.value;
    EXPECT_EQ(SDL_input.stick_cursor_x, c.stick_x) << c.value;
  }
  // Axis 2 plus is MENU.
  push_axis(0, 2, 32767);
  EXPECT_EQ(poll(), BIT(CONTROL_INDEX_MENU));
  // Two bits an axis: plus at bit 2 * axis, minus at the bit above it. Axis 2 therefore uses bits
  // 4 and 5.
  EXPECT_EQ(SDL_input.axes_active[0], 1u << 4);
  // Swings from one end to the other with no centre event. MENU must be released, and minus is
  // recorded as active although no control is bound to it.
  push_axis(0, 2, -32768);
  EXPECT_EQ(poll(), 0u);
  EXPECT_EQ(SDL_input.axes_active[0], 2u << 4);
}

// With two bits an axis, sixteen axes fill a 32-bit word, and axis 16 would need bits 32 and 33.
// Joysticks 0 to 3 are the ones accepted.
TEST_F(SdlInput, AxesFromSixteenUpAndJoysticksPastFourAreIgnored) {
  push_axis(0, 16, 32767);
  push_axis(0, 31, -32768);
  push_axis(0, 200, 32767);
  push_axis(4, 0, 32767);
  push_hat(5, SDL_HAT_UP);
  push_button(SDL_JOYBUTTONDOWN, 4, 1);
  EXPECT_EQ(poll(), 0u);
  for (u32 j = 0; j < 4; j++) EXPECT_EQ(SDL_input.axes_active[j], 0u);
  // Axis 0 drives the stylus on joystick 0, so the same axis on joystick 4 must not leak into it.
  EXPECT_EQ(SDL_input.stick_cursor_x, 0);
}

// A button's code is 0x400 + 0x100 * joystick + button, with the kind in bits 6 and 7. A button
// number of 64 or more runs into those bits.
TEST_F(SdlInput, ButtonsPressAndButtonsFromSixtyFourFormOtherKinds) {
  push_button(SDL_JOYBUTTONDOWN, 0, 1);
  EXPECT_EQ(poll(), BIT(CONTROL_INDEX_A));
  push_button(SDL_JOYBUTTONUP, 0, 1);
  EXPECT_EQ(poll(), 0u);
  // Button 65 of joystick 0 forms 0x441, the hat-up code.
  push_button(SDL_JOYBUTTONDOWN, 0, 65);
  EXPECT_EQ(poll(), BIT(CONTROL_INDEX_UP) | BIT(CONTROL_INDEX_UI_UP));
}

TEST_F(SdlInput, MouseIsTheStylusThroughTheTouchRectangle) {
  // Surface 1280 wide, display 1920: mouse x 640 is display x 960. The
  // touch rectangle is (618, 540, 684, 513).
  push_mouse_button(SDL_MOUSEBUTTONDOWN, 640, 540);
  poll();
  EXPECT_EQ(screen_state.cursor_x, 960u);
  // 540 * 1080 / 720 = 810, the same scaling as for x.
  EXPECT_EQ(screen_state.cursor_y, 810u);
  EXPECT_EQ(screen_state.cursor_inside, 1u);
  EXPECT_EQ(screen_state.cursor_timeout, 300u);
  EXPECT_EQ(nds_system.input.touch_status, 1);
  // 342 * 256 / 684 = 128, half way across. For y, 270 * 192 / 513 gives 101 once the fraction is
  // dropped.
  EXPECT_EQ(nds_system.input.touch_x, ((960u - 618) << 8) / 684);
  EXPECT_EQ(nds_system.input.touch_y, (810u - 540) * 192 / 513);
  push_mouse_button(SDL_MOUSEBUTTONUP, 640, 540);
  poll();
  EXPECT_EQ(nds_system.input.touch_status, 0);
  // Above the lower screen: no touch position.
  push_mouse_button(SDL_MOUSEBUTTONDOWN, 640, 100);
  poll();
  EXPECT_EQ(screen_state.cursor_inside, 0u);
  EXPECT_EQ(nds_system.input.touch_x, 0u);
  EXPECT_EQ(nds_system.input.touch_y, 0u);
}

TEST_F(SdlInput, StickMovesThePointerScaledByTheDisplayWidth) {
  SDL_WarpMouse(100, 100);
  SDL_Event event;
  // The warp itself queues a motion event. It is dropped here so that the poll below sees only the
  // stick.
  while (SDL_PollEvent(&event)) {
  }
  push_axis(0, 0, 32767);  // TOUCH_CURSOR_RIGHT: 32767 * 1920 / 8000000 = 7
  poll();
  int x, y;
  SDL_GetMouseState(&x, &y);
  EXPECT_EQ(x, 107);
  EXPECT_EQ(y, 100);
  // The warp arrives as motion at the next poll.
  push_axis(0, 0, 0);
  // The axis is back at 0 before this poll, so the pointer is not moved again and 107 is still its
  // position: 107 * 1920 / 1280 = 160, rounded down.
  poll();
  EXPECT_EQ(screen_state.cursor_x, 107u * 1920 / 1280);
}

// Each call to get_gui_input takes 10 ms of the fake clock, so the first one returns at 10000. The
// limits are strict: at 260000 exactly 250 ms have passed and nothing happens, and the repeat
// comes at 270000. Likewise 320000 is too early and 330000 repeats.
TEST_F(SdlInput, MenuRepeatsAHeldKeyAfter250AndThen50Milliseconds) {
  gui_input_struct gui = {};
  fake_now = 0;
  std::vector<u64> times;
  push_key(SDL_KEYDOWN, SDLK_DOWN);
  for (u32 poll_count = 0; poll_count < 40; poll_count++) {
    if (get_gui_input(&nds_system.input, &gui) == CURSOR_DOWN) times.push_back(fake_now);
  }
  // Polls 10 ms apart: the press, the first poll more than 250 ms later,
  // then the first poll more than 50 ms after each repeat.
  EXPECT_EQ(times, (std::vector<u64>{10000, 270000, 330000, 390000}));
  push_key(SDL_KEYUP, SDLK_DOWN);
  // 200 ms of polls, several times the repeat gap, so a repeat that survived the release would
  // show.
  for (u32 poll_count = 0; poll_count < 20; poll_count++)
    EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_NONE);
}

TEST_F(SdlInput, MenuActionsLettersHatsAndAxes) {
  gui_input_struct gui = {};
  // Only the event carries Shift here, as SDL's own modifier state is still KMOD_NONE. The '@'
  // thus shows that the letter follows the event's modifier.
  push_key(SDL_KEYDOWN, SDLK_2, KMOD_LSHIFT);
  EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_LETTER);
  EXPECT_EQ(gui.key_letter, (u32)'@');
  EXPECT_EQ(gui.action_type, (u32)CURSOR_LETTER);
  // A typed letter never repeats.
  fake_now += 1000000;
  EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_NONE);
  push_key(SDL_KEYDOWN, SDLK_ESCAPE);
  EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_EXIT);
  push_key(SDL_KEYUP, SDLK_ESCAPE);
  push_key(SDL_KEYDOWN, SDLK_LSHIFT);  // L and UI_SWITCH: the menu takes UI_SWITCH
  EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_SWITCH);
  push_key(SDL_KEYUP, SDLK_LSHIFT);
  // The hat holds two directions, but a call returns a single action, and right wins over down.
  push_hat(0, SDL_HAT_RIGHTDOWN);
  EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_RIGHT);
  push_hat(0, SDL_HAT_CENTERED);
  EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_NONE);
  push_button(SDL_JOYBUTTONDOWN, 0, 1);
  EXPECT_EQ(get_gui_input(&nds_system.input, &gui), (u32)CURSOR_SELECT);
}

struct shift_case {
  u32 key, mod, want;
};

// key_map_shift gets the key and modifier as arguments, so no SDL set-up is needed. Keys without a
// shifted form, such as F1, come back unchanged, and key 0 stays 0.
TEST(SdlKeyMapShift, UsKeyboardShiftedCharacters) {
  const shift_case cases[] = {
      {'a', KMOD_LSHIFT, 'A'}, {'z', KMOD_RSHIFT, 'Z'}, {'a', KMOD_NONE, 'a'},
      {'1', KMOD_LSHIFT, '!'}, {'2', KMOD_LSHIFT, '@'}, {'9', KMOD_LSHIFT, '('},
      {'0', KMOD_LSHIFT, ')'}, {'\'', KMOD_LSHIFT, '"'}, {',', KMOD_LSHIFT, '<'},
      {'-', KMOD_LSHIFT, '_'}, {'.', KMOD_LSHIFT, '>'}, {'/', KMOD_LSHIFT, '?'},
      {';', KMOD_LSHIFT, ':'}, {'=', KMOD_LSHIFT, '+'}, {'[', KMOD_LSHIFT, '{'},
      {']', KMOD_LSHIFT, '}'}, {'`', KMOD_LSHIFT, '~'}, {'\\', KMOD_LSHIFT, '\\'},
      {SDLK_F1, KMOD_LSHIFT, SDLK_F1}, {KMOD_NONE, KMOD_LSHIFT, 0},
  };
  for (const shift_case &c : cases) EXPECT_EQ(key_map_shift(c.key, c.mod), c.want) << c.key;
}

struct name_case {
  u32 code;
  const char *name;
};

// Codes below 0x400 are SDL keys. Above that, the low six bits are the index, printed in
// hexadecimal, and the next two the kind: button, hat, axis plus, axis minus. 0x73F is 0x400 + 3 *
// 0x100 + 0x3F, so joystick 3, button 3f.
TEST(SdlCodeNames, CodesPrintTheirKindJoystickAndIndex) {
  const name_case cases[] = {
      {0x4C3, "JS0 Axis- 03"}, {0x441, "JS0 Hat 01"},   {0x405, "JS0 Button 05"},
      {0x482, "JS0 Axis+ 02"}, {0x5C3, "JS1 Axis- 03"}, {0x73F, "JS3 Button 3f"},
      {0xFFFF, "Unmapped"},    {32, "KB space"},        {273, "KB up"},
  };
  for (const name_case &c : cases) {
    char text[64];
    platform_print_code(text, c.code);
    EXPECT_STREQ(text, c.name) << std::hex << c.code;
  }
}

TEST_F(SdlInput, BindingCaptureTakesKeysHatsButtonsAndAHeldAxis) {
  push_key(SDL_KEYDOWN, SDLK_k);
  EXPECT_EQ(platform_get_config_input(&nds_system.input), (u32)SDLK_k);
  // Even a centred hat is taken, as the bare hat code: 0x400 + 0x100 for joystick 1 + 0x40 + 0.
  push_hat(1, SDL_HAT_CENTERED);
  EXPECT_EQ(platform_get_config_input(&nds_system.input), 0x540u);
  push_button(SDL_JOYBUTTONDOWN, 2, 7);
  EXPECT_EQ(platform_get_config_input(&nds_system.input), 0x607u);
  fake_now = 0;
  // An axis has to be held before it counts, here for between 0.5 and 0.6 seconds of fake time,
  // while the captures above each had a single event to take. Axis 3 minus is 0x4C0 + 3.
  push_axis(0, 3, -20000);
  EXPECT_EQ(platform_get_config_input(&nds_system.input), 0x4C3u);
  EXPECT_GT(fake_now, 500000u);
  EXPECT_LT(fake_now, 600000u);
  fake_now = 0;
  // With no new event the capture gives up after more than ten seconds and returns 0xFFFF, the
  // unmapped code. The axis pushed before was never centred, yet it is not reported again.
  EXPECT_EQ(platform_get_config_input(&nds_system.input), 0xFFFFu);
  EXPECT_GT(fake_now, 10000000u);
}

TEST(SdlDefaults, KeyboardAndGenericPadLayouts) {
  // a receives the keyboard's codes and b the pad's, both indexed by control.
  u16 a[CONTROL_INDEX_MAX], b[CONTROL_INDEX_MAX];
  testing::internal::CaptureStdout();
  platform_set_default_controls(a, b);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("SDL input: Setting default controls for Generic X-Box Pad\n"),
            std::string::npos);
  // Literal numbers pin the codes themselves: 273 is SDL's up key, 288 F7 and 304 left Shift.
  EXPECT_EQ(a[CONTROL_INDEX_UP], 273);
  EXPECT_EQ(a[CONTROL_INDEX_B], 306);
  EXPECT_EQ(a[CONTROL_INDEX_HINGE], 104);
  EXPECT_EQ(a[CONTROL_INDEX_TOUCH_CURSOR_UP], 0xFFFF);
  EXPECT_EQ(a[CONTROL_INDEX_LOAD_STATE], 288);
  // QUIT has no key in this table; Escape, 27, is bound to UI_EXIT.
  EXPECT_EQ(a[CONTROL_INDEX_QUIT], 0xFFFF);
  EXPECT_EQ(a[CONTROL_INDEX_UI_EXIT], 27);
  EXPECT_EQ(a[CONTROL_INDEX_UI_SWITCH], 304);
  EXPECT_EQ(b[CONTROL_INDEX_UP], 0x441);
  EXPECT_EQ(b[CONTROL_INDEX_A], 0x401);
  EXPECT_EQ(b[CONTROL_INDEX_TOUCH_CURSOR_PRESS], 0x485);
  // Axis 2 plus, the same binding that the axis test presses. On the pad, 0x4C0 is axis 0 minus
  // and 0x485 axis 5 plus.
  EXPECT_EQ(b[CONTROL_INDEX_MENU], 0x482);
  EXPECT_EQ(b[CONTROL_INDEX_TOUCH_CURSOR_LEFT], 0x4C0);
  EXPECT_EQ(b[CONTROL_INDEX_UI_PAGE_UP], 0x405);
  EXPECT_EQ(b[CONTROL_INDEX_SAVE_STATE], 0xFFFF);
}

}  // namespace
