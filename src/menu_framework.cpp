// The menu's object model: construction and destruction of menus and
// entries, the entry kinds' drawing and their answers to menu actions, the
// navigation the loop applies to an answer, and the settings handlers.
#include "menu.h"

#include <unistd.h>

#include <cerrno>

#include "platform.h"
#include "screen.h"
#include "system.h"

// Hands back a caller's record untouched, or else a new zeroed one, so fields that a constructor
// leaves unset start as 0 or null only when the record was allocated here. It does not return
// null: running out of memory ends the process, and callers write through the result without a
// test.
static void *menu_allocate(void *record, size_t size) {
  if (record != nullptr) return record;
  record = calloc(1, size);
  if (record == nullptr) {
    // Nothing sensible is left to draw; stop with a message rather than
    // draw a tree with holes in it.
    printf("ERROR: Out of memory building the menu.\n");
    // _exit skips the usual flush of the stdio buffers, so without this call the message could be
    // lost when stdout is buffered.
    fflush(stdout);
    _exit(1);
  }
  return record;
}

// Fills the part that the entry kinds share. Their constructors allocate the larger record first
// and pass the address of its base, which is not null, so no second, smaller record is allocated
// here. The name pointer is stored, not copied, and must outlive the entry.
menu_option_struct *create_menu_option(menu_option_struct *option, const char *name,
                                       u32 line_number, draw_function_type draw_function,
                                       action_function_type action_function,
                                       focus_function_type focus_function,
                                       destruct_function_type destruct_function) {
  option = (menu_option_struct *)menu_allocate(option, sizeof(*option));
  option->name = name;
  option->line_number = line_number;
  option->draw_function = draw_function;
  option->action_function = action_function;
  option->focus_function = focus_function;
  option->destruct_function = destruct_function;
  return option;
}

// An action handler gets only the base pointer returned here and casts it back to the full record,
// and destroy_menu frees through that same pointer. Both need base to be the first member, in this
// kind and in the others.
menu_option_struct *create_select(menu_option_select_struct *option, const char *name,
                                  u32 line_number, select_function_type select_function) {
  option = (menu_option_select_struct *)menu_allocate(option, sizeof(*option));
  create_menu_option(&option->base, name, line_number, draw_menu_option, action_select, nullptr,
                     nullptr);
  option->select_function = select_function;
  return &option->base;
}

// The entry owns target_menu: destroy_select_menu destroys it along with the entry. A menu may
// therefore be the target of one entry only, or it would be freed twice.
menu_option_struct *create_select_menu(menu_option_select_menu_struct *option, const char *name,
                                       u32 line_number, menu_struct *target_menu) {
  option = (menu_option_select_menu_struct *)menu_allocate(option, sizeof(*option));
  create_menu_option(&option->base, name, line_number, draw_menu_option, action_select_menu,
                     nullptr, destroy_select_menu);
  option->target_menu = target_menu;
  return &option->base;
}

// Keeps a pointer to the setting, not a copy, so a step in the menu changes the setting at once
// and the setting must outlive the entry. Both limits are inclusive.
static void fill_numeric(menu_option_numeric_struct *option, u32 *value, s32 lower_limit,
                         s32 upper_limit) {
  option->value = value;
  option->lower_limit = lower_limit;
  option->upper_limit = upper_limit;
}

menu_option_struct *create_numeric(menu_option_numeric_struct *option, const char *name,
                                   u32 line_number, u32 *value, s32 lower_limit, s32 upper_limit) {
  option = (menu_option_numeric_struct *)menu_allocate(option, sizeof(*option));
  create_menu_option(&option->base, name, line_number, draw_numeric, action_numeric, nullptr,
                     nullptr);
  fill_numeric(option, value, lower_limit, upper_limit);
  return &option->base;
}

// The labels are indexed by the value itself, not by its distance from lower_limit, so the list
// needs upper_limit + 1 strings and lower_limit must not be negative. Limits of 0 and 2 need three
// labels.
menu_option_struct *create_numeric_labeled(menu_option_numeric_labeled_struct *option,
                                           const char *name, u32 line_number, u32 *value,
                                           s32 lower_limit, s32 upper_limit,
                                           const char *const *labels) {
  option = (menu_option_numeric_labeled_struct *)menu_allocate(option, sizeof(*option));
  create_menu_option(&option->numeric.base, name, line_number, draw_numeric_labeled,
                     action_numeric, nullptr, nullptr);
  fill_numeric(&option->numeric, value, lower_limit, upper_limit);
  option->labels = labels;
  return &option->numeric.base;
}

// select_function is called without a null test and must be given; modify_function and
// focus_function may be null.
menu_option_struct *create_numeric_select(menu_option_numeric_select_struct *option,
                                          const char *name, u32 line_number, u32 *value,
                                          s32 lower_limit, s32 upper_limit,
                                          select_function_type select_function,
                                          select_function_type modify_function,
                                          focus_function_type focus_function) {
  option = (menu_option_numeric_select_struct *)menu_allocate(option, sizeof(*option));
  create_menu_option(&option->numeric.base, name, line_number, draw_numeric,
                     action_numeric_select, focus_function, nullptr);
  fill_numeric(&option->numeric, value, lower_limit, upper_limit);
  option->select_function = select_function;
  option->modify_function = modify_function;
  return &option->numeric.base;
}

// capacity counts characters without the terminator. action_input lets the text grow to that many,
// so a capacity of 10 needs 11 bytes at str.
menu_option_struct *create_input(menu_option_input_struct *option, const char *name,
                                 u32 line_number, char *str, u32 capacity) {
  option = (menu_option_input_struct *)menu_allocate(option, sizeof(*option));
  create_menu_option(&option->base, name, line_number, draw_input, action_input, nullptr,
                     nullptr);
  option->str = str;
  option->capacity = capacity;
  option->cursor_index = 0;
  return &option->base;
}

menu_option_struct *create_button_config(menu_option_button_config_struct *option,
                                         const char *name, u32 line_number, u16 *value_a,
                                         u16 *value_b) {
  option = (menu_option_button_config_struct *)menu_allocate(option, sizeof(*option));
  create_menu_option(&option->base, name, line_number, draw_button_config,
                     action_button_config, nullptr, nullptr);
  option->value_a = value_a;
  option->value_b = value_b;
  // 0 is the resting state; action_button_config sets 1 while the row waits for the input to bind.
  option->set_mode = 0;
  return &option->base;
}

// The slots start out null and the caller fills them afterwards; drawing, focus calls and
// destruction skip a null slot. column_start is not set here, so it stays 0 until the caller
// assigns it.
menu_struct *create_menu(u32 num_options, menu_struct *parent_menu,
                         draw_menu_function_type draw_function,
                         focus_menu_function_type focus_function) {
  menu_struct *menu = (menu_struct *)menu_allocate(nullptr, sizeof(menu_struct));
  // With no options one slot is still requested, because calloc may return null for a size of zero
  // and menu_allocate would take that for running out of memory.
  menu->options = (menu_option_struct **)menu_allocate(
      nullptr, sizeof(menu_option_struct *) * (num_options ? num_options : 1));
  menu->num_options = num_options;
  menu->current_option = 0;
  menu->parent_menu = parent_menu;
  menu->draw_function = draw_function;
  menu->focus_function = focus_function;
  return menu;
}

// The menu's own draw function runs after its entries, so what it draws ends up on top where they
// overlap. The colour swatch in the firmware menu depends on this order.
void draw_menu(menu_state_struct *menu_state, menu_struct *menu) {
  for (u32 i = 0; i < menu->num_options; i++) {
    menu_option_struct *option = menu->options[i];
    if (option && option->draw_function)
      option->draw_function(menu_state, option, i == menu->current_option);
  }
  if (menu->draw_function) menu->draw_function(menu_state, menu);
}

// Frees the entries, the slot array and the menu, and through destroy_select_menu the submenus
// below it, so one call on the top menu releases the tree. parent_menu is not followed, which
// keeps the recursion going downwards. Entries must come from the heap, including a record that a
// caller passed to a constructor.
void destroy_menu(menu_state_struct *menu_state, menu_struct *menu) {
  if (menu == nullptr) return;
  for (u32 i = 0; i < menu->num_options; i++) {
    menu_option_struct *option = menu->options[i];
    if (option == nullptr) continue;
    // Runs before the free because destroy_select_menu still reads target_menu out of the entry.
    if (option->destruct_function) option->destruct_function(menu_state, option);
    free(option);
  }
  free(menu->options);
  free(menu);
}

void destroy_select_menu(menu_state_struct *menu_state, menu_option_struct *option) {
  destroy_menu(menu_state, ((menu_option_select_menu_struct *)option)->target_menu);
}

// Drawing.

static s32 menu_entry_x(menu_state_struct *menu_state) {
  // The column comes from current_menu, not from the menu given to draw_menu, so the two must be
  // the same menu for the entries to stand in their own column.
  return (s32)menu_state->current_menu->column_start;
}

// Text lines are 8 pixels high, so line_number 35 gives y = 280. Selection changes the background
// colour alone.
void draw_menu_option_string(menu_state_struct *menu_state, menu_option_struct *option,
                             const char *str, u32 selected) {
  print_string(str, MENU_COLOR_TEXT, selected ? MENU_COLOR_SELECTED : MENU_COLOR_BACKGROUND,
               menu_entry_x(menu_state), (s32)option->line_number * 8);
}

void draw_menu_option(menu_state_struct *menu_state, menu_option_struct *option, u32 selected) {
  draw_menu_option_string(menu_state, option, option->name, selected);
}

// The result is a minimum width for %*d: it pads short numbers and does not cut long ones. An
// upper limit of 9 gives 1 and one of 31 gives 2, so the last digit keeps its place when a day
// goes from 9 to 10.
static s32 numeric_field_width(s32 upper_limit) {
  if (upper_limit > 10000) return 5;
  if (upper_limit > 1000) return 4;
  if (upper_limit > 100) return 3;
  if (upper_limit < 11) return 1;
  return 2;
}

void draw_numeric(menu_state_struct *menu_state, menu_option_struct *option, u32 selected) {
  menu_option_numeric_struct *numeric = (menu_option_numeric_struct *)option;
  char line[256];
  snprintf(line, sizeof(line), "%s%*d", option->name, numeric_field_width(numeric->upper_limit),
           (s32)*numeric->value);
  draw_menu_option_string(menu_state, option, line, selected);
}

void draw_numeric_labeled(menu_state_struct *menu_state, menu_option_struct *option,
                          u32 selected) {
  menu_option_numeric_labeled_struct *labeled = (menu_option_numeric_labeled_struct *)option;
  // Read as signed, so a stored 0xFFFFFFFF counts as -1 and takes the numeric form when the lower
  // limit is 0.
  s32 value = (s32)*labeled->numeric.value;
  char line[256];
  // A value from a settings file outside the entry's range has no label:
  // it is shown as its number instead of reading past the list.
  if (value < labeled->numeric.lower_limit || value > labeled->numeric.upper_limit)
    snprintf(line, sizeof(line), "%s%13d", option->name, value);
  else
    snprintf(line, sizeof(line), "%s%s", option->name, labeled->labels[value]);
  draw_menu_option_string(menu_state, option, line, selected);
}

// Right-aligns the text in a field of capacity cells, each 8 pixels wide. With capacity 10 and
// "ABC", pad is 7. If the entry is selected with the cursor at 1, the first print is seven spaces
// and "A", the pen moves on by 64 pixels, "B" is drawn in the cursor colours and "C" follows 8
// pixels later.
void draw_input(menu_state_struct *menu_state, menu_option_struct *option, u32 selected) {
  menu_option_input_struct *input = (menu_option_input_struct *)option;
  s32 x = menu_entry_x(menu_state);
  s32 y = (s32)option->line_number * 8;
  u32 length = (u32)strlen(input->str);
  u32 name_length = (u32)strlen(option->name);
  // The test keeps the unsigned subtraction from wrapping when the text is longer than capacity.
  u32 pad = input->capacity > length ? input->capacity - length : 0;
  if (!selected) {
    print_string(option->name, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, x, y);
    print_string(input->str, MENU_COLOR_INPUT_TEXT, MENU_COLOR_BACKGROUND,
                 x + (s32)(name_length + pad) * 8, y);
    return;
  }
  // Drawing clamps a local copy and leaves the stored cursor alone; action_input clamps that one
  // at the next action.
  u32 cursor = input->cursor_index < length ? input->cursor_index : length;
  char text[256];
  snprintf(text, sizeof(text), "%*s%.*s", (int)pad, "", (int)cursor, input->str);
  print_string(option->name, MENU_COLOR_TEXT, MENU_COLOR_INPUT_SELECTED, x, y);
  s32 pen = x + (s32)name_length * 8;
  print_string(text, MENU_COLOR_INPUT_TEXT, MENU_COLOR_INPUT_SELECTED, pen, y);
  pen += (s32)(pad + cursor) * 8;
  // At the end of the text no character lies under the cursor, and the print above has already
  // drawn all of it. On the last character, str + cursor + 1 points at the terminator and prints
  // nothing.
  if (cursor < length) {
    char under[2] = {input->str[cursor], '\0'};
    print_string(under, MENU_COLOR_INPUT_CURSOR_TEXT, MENU_COLOR_INPUT_CURSOR, pen, y);
    print_string(input->str + cursor + 1, MENU_COLOR_INPUT_TEXT, MENU_COLOR_INPUT_SELECTED,
                 pen + 8, y);
  }
}

// column_select lives in menu_state and is shared by the rows, so moving up or down stays in the
// same column. A name of 20 characters puts the first binding 21 cells, or 168 pixels, from the
// start of the row, and the second 120 pixels further on.
void draw_button_config(menu_state_struct *menu_state, menu_option_struct *option,
                        u32 selected) {
  menu_option_button_config_struct *button = (menu_option_button_config_struct *)option;
  s32 x = menu_entry_x(menu_state);
  s32 y = (s32)option->line_number * 8;
  char label_a[32], label_b[32];
  platform_print_code(label_a, *button->value_a);
  platform_print_code(label_b, *button->value_b);
  // Ends both strings at the last byte, so print_string stops inside the arrays even when a label
  // fills all 32.
  label_a[31] = label_b[31] = '\0';
  u32 highlight = button->set_mode ? MENU_COLOR_CAPTURING : MENU_COLOR_SELECTED;
  u32 bg_a = selected && menu_state->column_select == 0 ? highlight : MENU_COLOR_BACKGROUND;
  u32 bg_b = selected && menu_state->column_select == 1 ? highlight : MENU_COLOR_BACKGROUND;
  s32 column_a = x + (s32)(strlen(option->name) + 1) * 8;
  print_string(option->name, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, x, y);
  print_string(label_a, MENU_COLOR_TEXT, bg_a, column_a, y);
  print_string(label_b, MENU_COLOR_TEXT, bg_b, column_a + 120, y);
}

// Actions.

u32 action_select(menu_state_struct *menu_state, menu_option_struct *option,
                  gui_input_struct *gui_input) {
  // Other actions go back to the caller for menu_navigate. After a handler has run the answer is
  // CURSOR_NONE, so that no navigation follows in a menu the handler may just have changed.
  if (gui_input->action_type != CURSOR_SELECT) return gui_input->action_type;
  // Done before the handler, so actions that arrive while the handler runs are not dropped by this
  // call.
  clear_gui_actions();
  ((menu_option_select_struct *)option)->select_function(menu_state, option);
  return CURSOR_NONE;
}

// current_menu is switched before the focus callbacks, so both of them see the target as current.
// Back asks for the whole menu to close; going up one level is the work of CURSOR_EXIT, through
// menu_navigate.
u32 action_select_menu(menu_state_struct *menu_state, menu_option_struct *option,
                       gui_input_struct *gui_input) {
  menu_struct *target = ((menu_option_select_menu_struct *)option)->target_menu;
  if (gui_input->action_type == CURSOR_SELECT) {
    menu_struct *previous = menu_state->current_menu;
    menu_state->current_menu = target;
    if (previous->focus_function) previous->focus_function(menu_state, previous, FOCUS_TYPE_EXIT);
    if (target->focus_function) target->focus_function(menu_state, target, FOCUS_TYPE_ENTER);
    return CURSOR_NONE;
  }
  if (gui_input->action_type == CURSOR_BACK) {
    menu_state->exit_menu = 1;
    return CURSOR_NONE;
  }
  return gui_input->action_type;
}

// Applies a step to a numeric entry, wrapping around its range in both
// directions. Returns the action when it is not a step.
static u32 numeric_step(menu_option_numeric_struct *numeric, u32 action) {
  s64 change;
  switch (action) {
    case CURSOR_LEFT: change = -1; break;
    case CURSOR_RIGHT: change = 1; break;
    // Ten steps wrap just as one does: in 0 to 9 they come back to the same value, while in 0 to 2
    // they turn 0 into 10 % 3 = 1.
    case CURSOR_PAGE_UP: change = 10; break;
    case CURSOR_PAGE_DOWN: change = -10; break;
    default: return action;
  }
  // The limits are inclusive, hence the + 1: 1 to 31 is a range of 31. Working in 64 bits keeps
  // the range and the stepped value from overflowing at the ends of s32.
  s64 lower = numeric->lower_limit, range = (s64)numeric->upper_limit - lower + 1;
  // A step right from 31 in 1 to 31 gives 32, and (32 - 1) % 31 = 0 leads back to 1. A step left
  // from 0 in 0 to 9 gives -1; % keeps the sign in C++, so the range is added once more to reach
  // 9.
  s64 value = (s64)(s32)*numeric->value + change;
  // The same result as adding or subtracting the range until the value is
  // inside it, without looping a billion times on a value far outside
  // (a settings file can hold any number).
  if (range > 0) value = lower + (((value - lower) % range) + range) % range;
  *numeric->value = (u32)(s32)value;
  return CURSOR_NONE;
}

u32 action_numeric(menu_state_struct *menu_state, menu_option_struct *option,
                   gui_input_struct *gui_input) {
  return numeric_step((menu_option_numeric_struct *)option, gui_input->action_type);
}

// The step is applied before the callbacks, so modify_function sees the new value. It is also
// called on back, when the value has not changed.
u32 action_numeric_select(menu_state_struct *menu_state, menu_option_struct *option,
                          gui_input_struct *gui_input) {
  menu_option_numeric_select_struct *entry = (menu_option_numeric_select_struct *)option;
  u32 action = gui_input->action_type;
  u32 answer = numeric_step(&entry->numeric, action);
  switch (action) {
    // numeric_step hands select and back through unchanged, so they are still the answer returned
    // below; menu_navigate does nothing with either.
    case CURSOR_SELECT:
      entry->select_function(menu_state, option);
      break;
    case CURSOR_LEFT:
    case CURSOR_RIGHT:
    case CURSOR_PAGE_UP:
    case CURSOR_PAGE_DOWN:
    case CURSOR_BACK:
      if (entry->modify_function) entry->modify_function(menu_state, option);
      break;
    default:
      break;
  }
  return answer;
}

// Characters a text entry takes: printable ASCII and Latin-1. A lone Shift
// or a function key also arrives as a letter; it is not typed.
static bool input_character_usable(u32 letter) {
  // The gap from 0x7F to 0x9F holds control codes. The upper bound of 0xFF also makes the letter
  // fit the single byte that action_input stores.
  return (letter >= 0x20 && letter < 0x7F) || (letter >= 0xA0 && letter <= 0xFF);
}

// Edits the caller's buffer in place. Left, right, back and letters are answered with CURSOR_NONE
// even when they change nothing, so they do not move the menu; other actions are handed back for
// navigation.
u32 action_input(menu_state_struct *menu_state, menu_option_struct *option,
                 gui_input_struct *gui_input) {
  menu_option_input_struct *input = (menu_option_input_struct *)option;
  char *str = input->str;
  u32 length = (u32)strlen(str);
  // Clamping first keeps length - cursor from wrapping around in the memmove sizes below if the
  // text was shortened elsewhere.
  if (input->cursor_index > length) input->cursor_index = length;
  // A reference, so that moves of the cursor are stored in the entry.
  u32 &cursor = input->cursor_index;
  switch (gui_input->action_type) {
    case CURSOR_LEFT:
      if (cursor > 0) cursor--;
      return CURSOR_NONE;
    case CURSOR_RIGHT:
      if (cursor < length) cursor++;
      return CURSOR_NONE;
    case CURSOR_BACK:
      // Back removes the character before the cursor. At the start it removes the first character
      // instead, so pressing it repeatedly empties the text from any position.
      if (cursor > 0) {
        // The + 1 moves the terminator too. In "ABC" with the cursor at 2, "C" and the terminator
        // move down by one, which gives "AC" with the cursor at 1.
        memmove(str + cursor - 1, str + cursor, length - cursor + 1);
        cursor--;
      } else if (length > 0) {
        memmove(str, str + 1, length);
      }
      return CURSOR_NONE;
    case CURSOR_LETTER:
      if (!input_character_usable(gui_input->key_letter)) return CURSOR_NONE;
      // With room left the letter is inserted: X typed into "ABC" at cursor 1 gives "AXBC" and
      // cursor 2. At capacity it replaces the character under the cursor, and at the end of a full
      // text it is dropped.
      if (length < input->capacity) {
        memmove(str + cursor + 1, str + cursor, length - cursor + 1);
        str[cursor++] = (char)gui_input->key_letter;
      } else if (cursor < length) {
        str[cursor++] = (char)gui_input->key_letter;
      }
      return CURSOR_NONE;
    default:
      return gui_input->action_type;
  }
}

// Binding takes two calls. Select marks the row and raises capturing_input; the next call,
// whatever its action, reads an input from the platform. Both flags are then dropped together,
// also after a timeout, which keeps the old binding.
u32 action_button_config(menu_state_struct *menu_state, menu_option_struct *option,
                         gui_input_struct *gui_input) {
  menu_option_button_config_struct *button = (menu_option_button_config_struct *)option;
  u16 *binding = menu_state->column_select == 1 ? button->value_b : button->value_a;
  if (button->set_mode) {
    u32 code = platform_get_config_input(&menu_state->system->input);
    // 0xFFFF is the timeout; no real input code has bits 10-15 all set.
    if ((code & 0xFC00) != 0xFC00) *binding = (u16)code;
    button->set_mode = 0;
    menu_state->capturing_input = 0;
    clear_gui_actions();
    // A pause of 100000 microseconds, a tenth of a second, before the menu goes on.
    SDL_input_clock.delay_us(100000);
    return CURSOR_NONE;
  }
  switch (gui_input->action_type) {
    case CURSOR_LEFT:
    case CURSOR_RIGHT:
      // With two columns, left and right both mean the other one.
      menu_state->column_select ^= 1;
      return CURSOR_NONE;
    case CURSOR_SELECT:
      button->set_mode = 1;
      menu_state->capturing_input = 1;
      return CURSOR_NONE;
    // Back unbinds the control here and is not passed on, so it does not leave the menu.
    case CURSOR_BACK:
      *binding = 0xFFFF;
      return CURSOR_NONE;
    default:
      return gui_input->action_type;
  }
}

// Navigation.

u32 menu_game_loaded(menu_state_struct *menu_state) {
  // The first byte of gamecard_name is the test for a loaded game; an empty name means there is
  // none.
  return menu_state->system->gamecard_name[0] != '\0';
}

static void option_focus(menu_state_struct *menu_state, menu_option_struct *option, u32 type) {
  if (option && option->focus_function) option->focus_function(menu_state, option, type);
}

// Leaves the current menu for its parent; at the top menu the whole menu
// is asked to close, which the loop honours only with a game loaded.
static void menu_leave(menu_state_struct *menu_state, menu_option_struct *option) {
  menu_struct *menu = menu_state->current_menu;
  option_focus(menu_state, option, FOCUS_TYPE_EXIT);
  if (menu->focus_function) menu->focus_function(menu_state, menu, FOCUS_TYPE_EXIT);
  menu_struct *parent = menu->parent_menu;
  // The parent's focus function runs while current_menu still names the menu being left, the
  // reverse of the order in action_select_menu. The parent's current_option is not touched, so its
  // cursor is where it was.
  if (parent != nullptr) {
    if (parent->focus_function) parent->focus_function(menu_state, parent, FOCUS_TYPE_ENTER);
    menu_state->current_menu = parent;
  } else if (menu_game_loaded(menu_state)) {
    menu_state->exit_menu = 1;
  }
}

// Applies to the current menu whatever answer an entry gave; answers other than up, down and exit
// are ignored. An empty menu has no entry to move from, so nothing is done there, exit included.
void menu_navigate(menu_state_struct *menu_state, u32 answer) {
  menu_struct *menu = menu_state->current_menu;
  if (menu->num_options == 0) return;
  menu_option_struct *current = menu->options[menu->current_option];
  if (answer == CURSOR_UP || answer == CURSOR_DOWN) {
    option_focus(menu_state, current, FOCUS_TYPE_EXIT);
    // Signed, so that going up from entry 0 gives -1 and wraps to the last one. Going down from
    // entry 9 of 10 gives 10 and wraps to 0.
    s32 next = (s32)menu->current_option + (answer == CURSOR_UP ? -1 : 1);
    if (next < 0) next = (s32)menu->num_options - 1;
    if (next >= (s32)menu->num_options) next = 0;
    menu->current_option = (u32)next;
    option_focus(menu_state, menu->options[next], FOCUS_TYPE_ENTER);
  } else if (answer == CURSOR_EXIT) {
    menu_leave(menu_state, current);
  }
}

// Blocks until get_gui_input returns something other than CURSOR_NONE; the loop has no timeout of
// its own.
void gui_wait_for_input(input_struct *input, gui_input_struct *gui_input) {
  while (get_gui_input(input, gui_input) == CURSOR_NONE) {
  }
}

// Settings handlers.

void menu_update_username(menu_state_struct *menu_state) {
  // Eleven is the username entry's capacity of 10 plus the terminator. The cast through u8 keeps
  // Latin-1 letters positive: 0xE9 in a signed char would otherwise widen to a negative number.
  for (u32 i = 0; i < 11; i++)
    menu_state->config->firmware.username[i] = (wchar_t)(u8)menu_state->config_username[i];
}

// The options menu shows single screen as one value; the settings keep
// which screen (vertical becomes A, horizontal B, a single value stays).
static void menu_fold_orientation(menu_state_struct *menu_state) {
  config_struct *config = menu_state->config;
  // The OR turns 0 into 2 and 1 into 3 and leaves 2 and 3 as they are, so saving again does not
  // change which screen was kept.
  if (menu_state->screen_orientation == 2)
    config->screen_orientation |= 2;
  else
    config->screen_orientation = menu_state->screen_orientation;
}

// Writes no file, but numeric and binding edits stay in config, because their entries write there
// directly. The username and orientation are not copied from menu_state as the save handlers do.
void select_exit_current_menu(menu_state_struct *menu_state, menu_option_struct *option) {
  menu_leave(menu_state, option);
}

// The username and the orientation are edited in menu_state, so both must be copied into config
// before the file is written.
void select_save_config_global(menu_state_struct *menu_state, menu_option_struct *option) {
  menu_update_username(menu_state);
  menu_fold_orientation(menu_state);
  save_config_file(menu_state->system, "kelvash.cfg", 0);
  menu_leave(menu_state, nullptr);
}

// Without a game there is no name to build the file name from: nothing is copied or saved, but the
// menu is still left.
void select_save_config_local(menu_state_struct *menu_state, menu_option_struct *option) {
  system_struct *system = menu_state->system;
  if (menu_game_loaded(menu_state)) {
    char name[1024 + 8];
    menu_update_username(menu_state);
    menu_fold_orientation(menu_state);
    snprintf(name, sizeof(name), "%s.cfg", system->gamecard_name);
    save_config_file(system, name, 1);
  }
  menu_leave(menu_state, nullptr);
}

// Removes the file only; the settings in memory stay as they are. A file that is already gone
// counts as done, so ENOENT prints nothing, and the menu is left whatever the outcome.
void select_delete_config_local(menu_state_struct *menu_state, menu_option_struct *option) {
  system_struct *system = menu_state->system;
  if (menu_game_loaded(menu_state)) {
    char path[2048 + 16];
    s32 length = snprintf(path, sizeof(path), "%s%cconfig%c%s.cfg", system->user_root_path,
                          dir_separator, dir_separator, system->gamecard_name);
    // A path that does not fit would name another file: remove nothing.
    if (length > 0 && (size_t)length < sizeof(path) && remove(path) != 0 && errno != ENOENT)
      printf("Couldn't delete %s.\n", path);
  }
  menu_leave(menu_state, nullptr);
}

// Works on the tables in memory and stays in the menu. The binding rows point into the same
// arrays, so they show the result at the next draw; keeping it in a file takes one of the save
// entries.
void select_restore_default_controls(menu_state_struct *menu_state, menu_option_struct *option) {
  platform_set_default_controls(menu_state->config->controls_a, menu_state->config->controls_b);
}
