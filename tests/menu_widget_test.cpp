// The menu's entry kinds as action tables: numbers wrapping in both
// directions and by pages, choices that call their handlers, text entry,
// binding capture (a key pushed into SDL's queue, or the timeout on a fake
// clock) and unbinding, and the navigation the loop applies to an answer.
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <string>
#include <vector>

#include "SDL_input.h"
#include "gles_screen.h"
#include "menu.h"
#include "system.h"

namespace {

// Time as the input code sees it, moved on only by fake_delay, so a long timeout passes without
// real waiting. It is not reset between tests, so a test has to compare differences, as the
// capture timeout does with its start value.
u64 fake_now;
void fake_ticks(u64 *ticks) { *ticks = fake_now; }
void fake_delay(u32 delay) { fake_now += delay; }

// The handlers below append here in the order they run, so a test can check both which handlers
// ran and in what order. SetUp empties it, and tests clear it again between steps to see one
// step's calls alone.
std::vector<std::string> calls;

void record_select(menu_state_struct *, menu_option_struct *) { calls.push_back("select"); }
void record_modify(menu_state_struct *, menu_option_struct *) { calls.push_back("modify"); }
void record_focus(menu_state_struct *, menu_option_struct *option, u32 type) {
  calls.push_back(std::string(option->name) + (type == FOCUS_TYPE_ENTER ? " enter" : " exit"));
}
// The label is the menu's column_start, which the tests set to a different number for each menu;
// the recorded text then reads "menu 1 exit" or "menu 2 enter".
void record_menu_focus(menu_state_struct *, menu_struct *menu, u32 type) {
  calls.push_back(std::string("menu ") + std::to_string(menu->column_start) +
                  (type == FOCUS_TYPE_ENTER ? " enter" : " exit"));
}

class MenuWidget : public testing::Test {
 protected:
  // Runs once for the whole suite, so the SDL video mode, the configuration defaults and the fake
  // clock are shared by its tests. The dummy driver has to be in the environment before SDL_Init,
  // which picks the video driver from it. Capturing stdout keeps anything config_default prints
  // out of the test log.
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    SDL_SetVideoMode(320, 240, 16, 0);
    screen_headless = 1;
    nds_system.input.system = &nds_system;
    testing::internal::CaptureStdout();
    config_default(&nds_system.config);
    testing::internal::GetCapturedStdout();
    SDL_input_clock = {fake_ticks, fake_delay};
  }
  // Drains SDL's queue first, since a key left by an earlier test would be taken as the answer to
  // a binding capture. The empty gamecard_name means that no game is loaded, which is what
  // menu_navigate looks at before it leaves the top menu.
  void SetUp() override {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    memset(&state, 0, sizeof(state));
    state.system = &nds_system;
    state.config = &nds_system.config;
    nds_system.gamecard_name[0] = '\0';
    calls.clear();
  }

  // Calls the entry's own action function without menu_navigate, so the result is the action the
  // entry leaves for navigation: CURSOR_NONE when the entry used it up. The letter matters only
  // with CURSOR_LETTER.
  u32 act(menu_option_struct *option, u32 action, u32 letter = 0) {
    gui_input_struct input = {action, letter};
    return option->action_function(&state, option, &input);
  }

  menu_state_struct state;
};

struct numeric_case {
  s32 lower, upper, value;
  u32 action;
  s32 expected;
};

// A page is a step of 10, and results wrap within the inclusive range. In 1..31, 25 paged up is
// 35, which wraps to 4; in 1..9, 1 paged down is -9, which wraps to 9. A range of ten values comes
// back to where it started (3 to 13 to 3), and a value far outside, 1000000 in 0..1, is brought
// back inside by one step.
TEST_F(MenuWidget, NumbersWrapInBothDirections) {
  const numeric_case cases[] = {
      {0, 2, 2, CURSOR_RIGHT, 0},       {0, 2, 0, CURSOR_LEFT, 2},
      {0, 2, 1, CURSOR_PAGE_UP, 2},     {1, 9, 1, CURSOR_PAGE_DOWN, 9},
      {1, 9, 5, CURSOR_RIGHT, 6},       {0, 9, 3, CURSOR_PAGE_UP, 3},
      {1, 31, 25, CURSOR_PAGE_UP, 4},   {0, 1, 1, CURSOR_PAGE_DOWN, 1},
      {0, 7, 0, CURSOR_LEFT, 7},        {0, 1, 1000000, CURSOR_RIGHT, 1},
  };
  for (const numeric_case &c : cases) {
    u32 value = (u32)c.value;
    menu_option_struct *option = create_numeric(nullptr, "n", 0, &value, c.lower, c.upper);
    EXPECT_EQ(act(option, c.action), (u32)CURSOR_NONE);
    EXPECT_EQ((s32)value, c.expected) << c.lower << ".." << c.upper << " from " << c.value
                                      << " by action " << c.action;
    // Every other action is handed back unchanged.
    for (u32 other : {CURSOR_UP, CURSOR_DOWN, CURSOR_SELECT, CURSOR_EXIT, CURSOR_BACK})
      EXPECT_EQ(act(option, other), other);
    free(option);
  }
}

TEST_F(MenuWidget, NumericSelectCallsItsHandlers) {
  u32 value = 3;
  menu_option_struct *option = create_numeric_select(nullptr, "slot", 0, &value, 0, 9,
                                                     record_select, record_modify, nullptr);
  struct {
    u32 action, answer;
    u32 value;
    const char *call;
  } cases[] = {
      {CURSOR_RIGHT, CURSOR_NONE, 4, "modify"}, {CURSOR_PAGE_DOWN, CURSOR_NONE, 4, "modify"},
      {CURSOR_BACK, CURSOR_BACK, 4, "modify"},  {CURSOR_SELECT, CURSOR_SELECT, 4, "select"},
      {CURSOR_UP, CURSOR_UP, 4, nullptr},       {CURSOR_LEFT, CURSOR_NONE, 3, "modify"},
  };
  // The cases share one option and run in order, each starting from the value the previous one
  // left: 3, 4, then 4 again because a page in 0..9 is a full turn. The modify handler runs even
  // when the value ends up the same, and also for Back, which is still handed on. Select is handed
  // on too, unlike in a plain select entry.
  for (auto c : cases) {
    calls.clear();
    EXPECT_EQ(act(option, c.action), c.answer) << c.action;
    EXPECT_EQ(value, c.value) << c.action;
    if (c.call) {
      ASSERT_EQ(calls.size(), 1u) << c.action;
      EXPECT_EQ(calls[0], c.call);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
  free(option);
}

TEST_F(MenuWidget, SelectAndSubmenuEntries) {
  menu_option_struct *select = create_select(nullptr, "go", 0, record_select);
  EXPECT_EQ(act(select, CURSOR_SELECT), (u32)CURSOR_NONE);
  EXPECT_EQ(calls, std::vector<std::string>{"select"});
  EXPECT_EQ(act(select, CURSOR_BACK), (u32)CURSOR_BACK);
  free(select);

  // The labels have to be set before the first focus call, since record_menu_focus reads
  // column_start at that moment.
  menu_struct *top = create_menu(1, nullptr, nullptr, record_menu_focus);
  top->column_start = 1;
  menu_struct *sub = create_menu(2, top, nullptr, record_menu_focus);
  sub->column_start = 2;
  sub->options[0] = create_select(nullptr, "a", 0, record_select);
  sub->options[1] = create_select(nullptr, "b", 1, record_select);
  // Not the first entry, so the check after opening shows that entering a submenu keeps its
  // selection.
  sub->current_option = 1;
  top->options[0] = create_select_menu(nullptr, "open", 0, sub);
  state.current_menu = top;
  calls.clear();
  EXPECT_EQ(act(top->options[0], CURSOR_SELECT), (u32)CURSOR_NONE);
  EXPECT_EQ(state.current_menu, sub);
  EXPECT_EQ(sub->current_option, 1u);
  // The old menu is told it loses focus before the new one gains it; leaving the submenu below
  // keeps the same order.
  EXPECT_EQ(calls, (std::vector<std::string>{"menu 1 exit", "menu 2 enter"}));
  // Leaving the submenu returns to the entry that opened it.
  calls.clear();
  menu_navigate(&state, CURSOR_EXIT);
  EXPECT_EQ(state.current_menu, top);
  EXPECT_EQ(calls, (std::vector<std::string>{"menu 2 exit", "menu 1 enter"}));
  // Back on an entry that opens a submenu closes the whole menu.
  EXPECT_EQ(act(top->options[0], CURSOR_BACK), (u32)CURSOR_NONE);
  // The flag is set here although no game is loaded; the check for a game applies to CURSOR_EXIT
  // in menu_navigate.
  EXPECT_EQ(state.exit_menu, 1u);
  // Destroys sub as well, through the entry that opens it, so sub must not be destroyed
  // separately.
  destroy_menu(&state, top);
}

TEST_F(MenuWidget, NavigationWrapsAndExitNeedsAGame) {
  menu_struct *menu = create_menu(3, nullptr, nullptr, nullptr);
  const char *names[3] = {"first", "second", "third"};
  for (u32 i = 0; i < 3; i++)
    menu->options[i] = create_menu_option(nullptr, names[i], i, nullptr, nullptr, record_focus,
                                          nullptr);
  state.current_menu = menu;
  // The selection starts at entry 0, so Up wraps to the last entry and Down from there wraps back
  // to 0. Focus handlers run for the entry left, then for the entry reached.
  menu_navigate(&state, CURSOR_UP);
  EXPECT_EQ(menu->current_option, 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"first exit", "third enter"}));
  menu_navigate(&state, CURSOR_DOWN);
  EXPECT_EQ(menu->current_option, 0u);
  menu_navigate(&state, CURSOR_NONE);
  EXPECT_EQ(menu->current_option, 0u);

  // At the top menu with no game loaded, leaving changes nothing.
  menu_navigate(&state, CURSOR_EXIT);
  EXPECT_EQ(state.exit_menu, 0u);
  EXPECT_EQ(state.current_menu, menu);
  strcpy(nds_system.gamecard_name, "game");
  menu_navigate(&state, CURSOR_EXIT);
  EXPECT_EQ(state.exit_menu, 1u);
  destroy_menu(&state, menu);
}

struct input_case {
  const char *text;
  u32 cursor;
  u32 action, letter;
  const char *expected;
  u32 expected_cursor;
};

TEST_F(MenuWidget, TextEntry) {
  // Below the limit of 10 characters a letter is inserted: "abc" at 1 becomes "aXbc". At the limit
  // it replaces the character under the cursor, so 'c' gives way to 'X' in the first case, and at
  // the very end it is dropped. Back removes the character before the cursor, but at position 0 it
  // removes the one under it and the cursor stays.
  const input_case cases[] = {
      {"abcdefghij", 2, CURSOR_LETTER, 'X', "abXdefghij", 3},
      {"abcdefghij", 10, CURSOR_LETTER, 'X', "abcdefghij", 10},
      {"abc", 1, CURSOR_LETTER, 'X', "aXbc", 2},
      {"abc", 3, CURSOR_LETTER, 'd', "abcd", 4},
      {"", 0, CURSOR_BACK, 0, "", 0},
      {"abc", 0, CURSOR_BACK, 0, "bc", 0},
      {"abc", 2, CURSOR_BACK, 0, "ac", 1},
      {"abc", 0, CURSOR_LEFT, 0, "abc", 0},
      {"abc", 3, CURSOR_RIGHT, 0, "abc", 3},
      {"abc", 1, CURSOR_RIGHT, 0, "abc", 2},
      // A key that is no character (a lone Shift) types nothing.
      {"abc", 1, CURSOR_LETTER, 304, "abc", 1},
  };
  for (const input_case &c : cases) {
    // Ten characters and the terminating zero; the length given to create_input does not count the
    // zero.
    char text[11];
    strcpy(text, c.text);
    menu_option_input_struct *entry =
        (menu_option_input_struct *)create_input(nullptr, "Name", 0, text, 10);
    entry->cursor_index = c.cursor;
    EXPECT_EQ(act(&entry->base, c.action, c.letter), (u32)CURSOR_NONE);
    EXPECT_STREQ(text, c.expected) << c.text << " action " << c.action;
    EXPECT_EQ(entry->cursor_index, c.expected_cursor) << c.text << " action " << c.action;
    for (u32 other : {CURSOR_UP, CURSOR_DOWN, CURSOR_EXIT, CURSOR_SELECT})
      EXPECT_EQ(act(&entry->base, other), other);
    free(entry);
  }
}

// Queues a key press with no release after it. Only the key symbol is filled in, so the receiver
// has to recognise the key by keysym.sym.
void push_key(SDLKey key) {
  SDL_Event event = {};
  event.type = SDL_KEYDOWN;
  event.key.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  SDL_PushEvent(&event);
}

TEST_F(MenuWidget, BindingCaptureUnbindAndColumns) {
  // The entry writes through these pointers: column 0 is a and column 1 is b.
  u16 a = 100, b = 200;
  menu_option_button_config_struct *entry =
      (menu_option_button_config_struct *)create_button_config(nullptr, "A", 0, &a, &b);
  menu_option_struct *option = &entry->base;

  EXPECT_EQ(act(option, CURSOR_RIGHT), (u32)CURSOR_NONE);
  EXPECT_EQ(state.column_select, 1u);
  EXPECT_EQ(act(option, CURSOR_LEFT), (u32)CURSOR_NONE);
  EXPECT_EQ(state.column_select, 0u);
  EXPECT_EQ(act(option, CURSOR_UP), (u32)CURSOR_UP);

  // Capture a key into column B.
  state.column_select = 1;
  // Select only arms the capture; the key is read by the next call to the action function, whose
  // own action is just CURSOR_NONE. The key has to be queued before that call, because the call
  // does not return until it has a key or the time runs out.
  EXPECT_EQ(act(option, CURSOR_SELECT), (u32)CURSOR_NONE);
  EXPECT_EQ(entry->set_mode, 1);
  EXPECT_EQ(state.capturing_input, 1u);
  push_key(SDLK_q);
  EXPECT_EQ(act(option, CURSOR_NONE), (u32)CURSOR_NONE);
  EXPECT_EQ(b, (u16)SDLK_q);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(entry->set_mode, 0);
  EXPECT_EQ(state.capturing_input, 0u);

  // A capture that times out changes nothing and ends capturing.
  act(option, CURSOR_SELECT);
  u64 start = fake_now;
  EXPECT_EQ(act(option, CURSOR_NONE), (u32)CURSOR_NONE);
  // The wait advanced only the fake clock, by at least 10,000,000 of its units.
  EXPECT_GE(fake_now - start, 10000000u);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(b, (u16)SDLK_q);
  EXPECT_EQ(entry->set_mode, 0);
  EXPECT_EQ(state.capturing_input, 0u);

  // Back unbinds only the selected column.
  EXPECT_EQ(act(option, CURSOR_BACK), (u32)CURSOR_NONE);
  // 0xFFFF marks an unbound column. Column 1 is still selected from the capture above, so a keeps
  // its binding.
  EXPECT_EQ(b, 0xFFFF);
  EXPECT_EQ(a, 100);
  free(entry);
}

u32 destroyed;
void count_destruct(menu_state_struct *, menu_option_struct *) { destroyed++; }

TEST_F(MenuWidget, DestroyingAMenuDestroysItsSubmenus) {
  menu_struct *inner = create_menu(2, nullptr, nullptr, nullptr);
  for (u32 i = 0; i < 2; i++)
    inner->options[i] = create_menu_option(nullptr, "x", 0, nullptr, nullptr, nullptr,
                                           count_destruct);
  menu_struct *outer = create_menu(2, nullptr, nullptr, nullptr);
  outer->options[0] = create_select_menu(nullptr, "open", 0, inner);
  outer->options[1] =
      create_menu_option(nullptr, "y", 1, nullptr, nullptr, nullptr, count_destruct);
  // Three destructors are expected: two from inner's entries and one from outer's second entry.
  // The entry that opens inner has no counting destructor, so inner's two are counted only if
  // destroy_menu follows that entry into the submenu.
  destroyed = 0;
  destroy_menu(&state, outer);
  EXPECT_EQ(destroyed, 3u);
}

}  // namespace
