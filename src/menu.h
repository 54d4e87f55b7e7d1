// The modal on-screen menu: its object model (menus of entries that carry
// their own draw, action, focus and destruct functions), the entry kinds,
// the menus themselves, the menu loop and the BIOS warning screen.
//
// Everything here is plain data allocated with malloc: the menu may leave
// through the reset point (longjmp), which must not skip a destructor.
#ifndef MENU_H
#define MENU_H

#include "common.h"
#include "SDL_input.h"

#pragma GCC visibility push(hidden)
// Declared only by name, since this header holds nothing but pointers to these types; code that
// reads their fields needs the full definitions.
struct system_struct;
struct config_struct;
struct input_struct;
struct menu_state_struct;
struct menu_struct;
struct menu_option_struct;

enum focus_type_enum { FOCUS_TYPE_ENTER = 0, FOCUS_TYPE_EXIT = 1 };

typedef void (*draw_menu_function_type)(menu_state_struct *menu_state, menu_struct *menu);
typedef void (*focus_menu_function_type)(menu_state_struct *menu_state, menu_struct *menu,
                                         u32 focus_type);
typedef void (*draw_function_type)(menu_state_struct *menu_state, menu_option_struct *option,
                                   u32 selected);
// The return value is the answer that menu_run passes to menu_navigate. An entry without an action
// function answers with the input's own action_type. The gui_input record belongs to menu_run and
// keeps its contents from one pass of the loop to the next.
typedef u32 (*action_function_type)(menu_state_struct *menu_state, menu_option_struct *option,
                                    gui_input_struct *gui_input);
typedef void (*focus_function_type)(menu_state_struct *menu_state, menu_option_struct *option,
                                    u32 focus_type);
typedef void (*destruct_function_type)(menu_state_struct *menu_state, menu_option_struct *option);
typedef void (*select_function_type)(menu_state_struct *menu_state, menu_option_struct *option);

// While num_options is above zero, current_option must stay below it, because menu_run indexes
// options with it unchecked. A menu with no entries is still drawn, but it gets neither action nor
// navigation.
struct menu_struct {
  draw_menu_function_type draw_function;
  focus_menu_function_type focus_function;
  u32 column_start;
  u32 num_options;
  u32 current_option;
  menu_option_struct **options;
  // Null for a root menu. The save state preview appears only where this is null.
  menu_struct *parent_menu;
};

// The common head of the entry kinds below. It has to stay their first member, directly or through
// the numeric record, so that a pointer to it is also the address of the whole entry.
struct menu_option_struct {
  // Also compared as text: the preview looks for "Load state   " and "Save state   " with their
  // trailing spaces, so a changed label or padding turns it off.
  const char *name;
  u32 line_number;
  draw_function_type draw_function;
  action_function_type action_function;
  focus_function_type focus_function;
  destruct_function_type destruct_function;
};

struct menu_option_select_struct {
  menu_option_struct base;
  select_function_type select_function;
};

struct menu_option_select_menu_struct {
  menu_option_struct base;
  menu_struct *target_menu;
};

struct menu_option_numeric_struct {
  menu_option_struct base;
  // Holds an address and no copy, so the target must outlive the entry.
  u32 *value;
  // The limits are signed but the value is not: in a plain comparison between them a limit of -1
  // converts to 4294967295.
  s32 lower_limit;
  s32 upper_limit;
};

struct menu_option_numeric_labeled_struct {
  menu_option_numeric_struct numeric;
  const char *const *labels;
};

struct menu_option_numeric_select_struct {
  menu_option_numeric_struct numeric;
  select_function_type modify_function;
  select_function_type select_function;
};

struct menu_option_input_struct {
  menu_option_struct base;
  char *str;
  u32 capacity;
  u32 cursor_index;
};

struct menu_option_button_config_struct {
  menu_option_struct base;
  u16 *value_a;
  u16 *value_b;
  u8 set_mode;
};

// Lives on the stack of menu() and is zeroed by menu_open, so zero must remain a valid starting
// value for a new field. menu_close folds the edited copies back into the config once the tree is
// destroyed.
struct menu_state_struct {
  system_struct *system;
  config_struct *config;
  // Starts at the main menu. menu() keeps its own pointer to that root, so closing destroys the
  // whole tree whichever menu is current by then.
  menu_struct *current_menu;
  // Both copies are 256x192 pixels, taken at opening and only when a game was loaded; otherwise
  // they stay null.
  u16 *ds_screen_top;
  u16 *ds_screen_bottom;
  // Null when the logo file is missing or too short; the background is then drawn without it.
  u16 *kelvash_logo;
  // Decided once at opening. A game loaded from the menu does not change it, so in that case
  // menu_close resets the system but returns 0, and menu() returns normally instead of jumping.
  u32 game_loaded_on_entry;
  u32 game_reset;
  // Only a request: the loop also needs menu_game_loaded to be true before it ends.
  u32 exit_menu;
  // A config value of 3 opens as 2. On closing, 2 is OR-ed into the config, which keeps bit 0: 3
  // stays 3, and 1 becomes 3. Other values overwrite the config, including a 3 copied in after a
  // game load.
  u32 screen_orientation;
  // Index into speed_override_values, converted to a frame interval as 5000000 divided by the
  // entry, or 0 for a zero entry. Opening searches entries 1 to 7 for the same truncated quotient
  // (an entry of 300 would give 16666), so both conversions must use the same constant. An
  // interval that matches none selects index 0.
  u32 speed_override;
  // Ten characters of the firmware user name plus the terminator.
  char config_username[11];
  u32 column_select;
  // While nonzero, menu_run does not wait for input before calling the entry's action, which then
  // sees the gui_input left from earlier.
  u32 capturing_input;
  // A line under the screens telling what went wrong (a state that could
  // not be saved), at most what fits beside them; empty when there is
  // nothing to tell.
  char notice[55];
};

// Menu colours (RGB565).
#define MENU_COLOR_TEXT 0xFFFF
#define MENU_COLOR_BACKGROUND 0x0000
// Blue at 23 of 31, with no red or green.
#define MENU_COLOR_SELECTED 0x0017
#define MENU_COLOR_CAPTURING 0x0600
#define MENU_COLOR_INPUT_SELECTED 0x0010
// Mid grey: red 15 of 31, green 31 of 63, blue 15 of 31.
#define MENU_COLOR_INPUT_TEXT 0x7BEF
#define MENU_COLOR_INPUT_CURSOR_TEXT 0xFFE0
#define MENU_COLOR_INPUT_CURSOR 0x001F

// Construction (menu_framework.cpp). A null record makes the constructor
// allocate one of its own kind.
menu_option_struct *create_menu_option(menu_option_struct *option, const char *name,
                                       u32 line_number, draw_function_type draw_function,
                                       action_function_type action_function,
                                       focus_function_type focus_function,
                                       destruct_function_type destruct_function);
menu_option_struct *create_select(menu_option_select_struct *option, const char *name,
                                  u32 line_number, select_function_type select_function);
menu_option_struct *create_select_menu(menu_option_select_menu_struct *option, const char *name,
                                       u32 line_number, menu_struct *target_menu);
menu_option_struct *create_numeric(menu_option_numeric_struct *option, const char *name,
                                   u32 line_number, u32 *value, s32 lower_limit, s32 upper_limit);
menu_option_struct *create_numeric_labeled(menu_option_numeric_labeled_struct *option,
                                           const char *name, u32 line_number, u32 *value,
                                           s32 lower_limit, s32 upper_limit,
                                           const char *const *labels);
// Takes select_function before modify_function, the reverse of the record's field order. Both have
// the same type, so the compiler will not notice a swap.
menu_option_struct *create_numeric_select(menu_option_numeric_select_struct *option,
                                          const char *name, u32 line_number, u32 *value,
                                          s32 lower_limit, s32 upper_limit,
                                          select_function_type select_function,
                                          select_function_type modify_function,
                                          focus_function_type focus_function);
menu_option_struct *create_input(menu_option_input_struct *option, const char *name,
                                 u32 line_number, char *str, u32 capacity);
menu_option_struct *create_button_config(menu_option_button_config_struct *option,
                                         const char *name, u32 line_number, u16 *value_a,
                                         u16 *value_b);
menu_struct *create_menu(u32 num_options, menu_struct *parent_menu,
                         draw_menu_function_type draw_function,
                         focus_menu_function_type focus_function);
void draw_menu(menu_state_struct *menu_state, menu_struct *menu);
// menu_close passes the root while menu_state is still alive, so destruct functions can still use
// the state.
void destroy_menu(menu_state_struct *menu_state, menu_struct *menu);
void destroy_select_menu(menu_state_struct *menu_state, menu_option_struct *option);

// Entry kinds' draw and action functions.
void draw_menu_option(menu_state_struct *menu_state, menu_option_struct *option, u32 selected);
void draw_menu_option_string(menu_state_struct *menu_state, menu_option_struct *option,
                             const char *str, u32 selected);
void draw_numeric(menu_state_struct *menu_state, menu_option_struct *option, u32 selected);
void draw_numeric_labeled(menu_state_struct *menu_state, menu_option_struct *option,
                          u32 selected);
void draw_input(menu_state_struct *menu_state, menu_option_struct *option, u32 selected);
void draw_button_config(menu_state_struct *menu_state, menu_option_struct *option,
                        u32 selected);
u32 action_select(menu_state_struct *menu_state, menu_option_struct *option,
                  gui_input_struct *gui_input);
u32 action_select_menu(menu_state_struct *menu_state, menu_option_struct *option,
                       gui_input_struct *gui_input);
u32 action_numeric(menu_state_struct *menu_state, menu_option_struct *option,
                   gui_input_struct *gui_input);
u32 action_numeric_select(menu_state_struct *menu_state, menu_option_struct *option,
                          gui_input_struct *gui_input);
u32 action_input(menu_state_struct *menu_state, menu_option_struct *option,
                 gui_input_struct *gui_input);
u32 action_button_config(menu_state_struct *menu_state, menu_option_struct *option,
                         gui_input_struct *gui_input);

// Navigation: what the loop does with an entry's answer.
void menu_navigate(menu_state_struct *menu_state, u32 answer);
// menu_bios_warning passes an uninitialised record, so this must fill gui_input without reading it
// first.
void gui_wait_for_input(input_struct *input, gui_input_struct *gui_input);
void menu_update_username(menu_state_struct *menu_state);
u32 menu_game_loaded(menu_state_struct *menu_state);

// Settings handlers.
void select_exit_current_menu(menu_state_struct *menu_state, menu_option_struct *option);
void select_save_config_global(menu_state_struct *menu_state, menu_option_struct *option);
void select_save_config_local(menu_state_struct *menu_state, menu_option_struct *option);
void select_delete_config_local(menu_state_struct *menu_state, menu_option_struct *option);
void select_restore_default_controls(menu_state_struct *menu_state, menu_option_struct *option);

// The menus (menu_trees.cpp).
extern const u32 speed_override_values[8];
extern const u16 favorite_colors[16];
menu_struct *create_menu_main(menu_state_struct *menu_state);
menu_struct *create_menu_options(menu_state_struct *menu_state, menu_struct *parent);
menu_struct *create_menu_controls(menu_state_struct *menu_state, menu_struct *parent);
menu_struct *create_menu_extra_controls(menu_state_struct *menu_state, menu_struct *controls,
                                        menu_struct *main_menu);
menu_struct *create_menu_firmware(menu_state_struct *menu_state, menu_struct *parent);
void select_load_game(menu_state_struct *menu_state, menu_option_struct *option);

// The menu loop (menu.cpp).
void draw_menu_bg(menu_state_struct *menu_state);
s32 cheat_menu(menu_state_struct *menu_state);
// May leave by longjmp to system->reset_jmp, so that point must be set in a frame that is still
// active. With start_file_dialog nonzero the browser opens before the loop, and a successful load
// there already requests the exit.
void menu(system_struct *system, u32 start_file_dialog);
// Blocks until one input arrives, and needs no menu state or tree.
void menu_bios_warning(system_struct *system);

#pragma GCC visibility pop
#endif
