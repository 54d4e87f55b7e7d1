// The five menus with their entries, labels and fixed texts, and the main
// menu's handlers.
#include "menu.h"

#include "platform.h"
#include "savestate.h"
#include "screen.h"
#include "system.h"

// Shares its index, 0 to 7, with speed_override_labels: index 2 is 150 here and "150%" there. A
// change to one list needs the same change in the other and in the upper limit of 7 in
// create_menu_options.
const u32 speed_override_values[8] = {0, 50, 150, 200, 250, 300, 350, 400};

// Paired by index with color_labels, so both lists must keep the same order. draw_menu_firmware
// takes the colour of its swatch from here.
const u16 favorite_colors[16] = {0x7473, 0xA2E9, 0xBA49, 0xD55B, 0xD48C, 0xDE0F,
                                 0xB66F, 0x6DED, 0x546C, 0x7E13, 0x6DFB, 0x3C58,
                                 0x226F, 0x7375, 0xA3D8, 0xBB12};

// A label follows the entry's name directly and carries its own padding. In this list and the next
// four each label is 13 characters wide, so the text ends in the same column whatever the value; a
// new label needs the same width.
static const char *const yes_no_labels[] = {
    "           no", "          yes",
};
static const char *const frameskip_labels[] = {
    "         none", "       manual", "    automatic",
};
// Index 2, single, is the value that menu_fold_orientation tests for.
static const char *const orientation_labels[] = {
    "     vertical", "   horizontal", "       single",
};
static const char *const scale_labels[] = {
    "   fullscreen", "           1x", "           2x", "           3x", "           4x",
};
static const char *const speed_override_labels[] = {
    "         none", "          50%", "         150%", "         200%", "         250%",
    "         300%", "         350%", "         400%",
};
// The language entry stops at 6, so the eighth label cannot be reached by stepping, and a stored 7
// is drawn as a number.
static const char *const language_labels[] = {
    "           Japanese", "            English", "             French", "             German",
    "            Italian", "            Spanish", "            Chinese", "           Reserved",
};
// The three trailing spaces leave room for the colour swatch that draw_menu_firmware puts at the
// end of the line.
static const char *const color_labels[] = {
    "   Light Slate Gray   ", "            Redwood   ", "      Deep Chestnut   ",
    "M. Lavender Magenta   ", "     Persian Orange   ", "          Burlywood   ",
    "         Dark Khaki   ", "             Mantis   ", "           Viridian   ",
    "     Dark Sea Green   ", "     Moonstone Blue   ", "         Tufts Blue   ",
    "      Dark Cerulean   ", "            Toolbox   ", "      Rich Lavender   ",
    "           Mulberry   ",
};
// The month is stored from 0, so index 0 is January, while the day beside it is stored from 1.
static const char *const birthday_month_labels[] = {
    "            January", "           February", "              March", "              April",
    "                May", "               June", "               July", "             August",
    "          September", "            October", "           November", "           December",
};

// Binding rows: the row texts and the control each row edits.
static const char *const control_input_names[] = {
    "D-Pad Up            ", "D-Pad Down          ", "D-Pad Left          ",
    "D-Pad Right         ", "A                   ", "B                   ",
    "X                   ", "Y                   ", "L Trigger           ",
    "R Trigger           ", "Start               ", "Select              ",
    "Hinge Shut          ", "Touch Cursor Up     ", "Touch Cursor Down   ",
    "Touch Cursor Left   ", "Touch Cursor Right  ", "Touch Cursor Press  ",
};
// Row by row this must follow extra_options_to_config_map, or a row would edit another control
// than the one it names.
static const char *const extra_control_input_names[] = {
    "Enter Menu          ", "Save State          ", "Load State          ",
    "Toggle Fast Forward ", "Swap Screens        ", "Swap Orientation A  ",
    "Swap Orientation B  ", "Load New Game       ", "Quit                ",
    "Menu Cursor Up      ", "Menu Cursor Down    ", "Menu Cursor Left    ",
    "Menu Cursor Right   ", "Menu Select         ", "Menu Exit Menu      ",
    "Menu Up Directory   ", "Menu Page Up        ", "Menu Page Down      ",
    "Menu Switch View    ",
};
// Translates a row into an index of controls_a and controls_b: row 0, "Enter Menu", edits
// CONTROL_INDEX_MENU. The rows of control_input_names need no such list because there the row
// number is the index.
static const u32 extra_options_to_config_map[] = {
    CONTROL_INDEX_MENU,          CONTROL_INDEX_SAVE_STATE,
    CONTROL_INDEX_LOAD_STATE,    CONTROL_INDEX_FAST_FORWARD,
    CONTROL_INDEX_SWAP_SCREENS,  CONTROL_INDEX_SWAP_ORIENTATION_A,
    CONTROL_INDEX_SWAP_ORIENTATION_B, CONTROL_INDEX_LOAD_GAME,
    CONTROL_INDEX_QUIT,          CONTROL_INDEX_UI_UP,
    CONTROL_INDEX_UI_DOWN,       CONTROL_INDEX_UI_LEFT,
    CONTROL_INDEX_UI_RIGHT,      CONTROL_INDEX_UI_SELECT,
    CONTROL_INDEX_UI_EXIT,       CONTROL_INDEX_UI_BACK,
    CONTROL_INDEX_UI_PAGE_UP,    CONTROL_INDEX_UI_PAGE_DOWN,
    CONTROL_INDEX_UI_SWITCH,
};
// Ties the map to the 19 rows that create_menu_extra_controls asks for. The list of names is not
// covered and must be kept in step by hand.
static_assert(sizeof(extra_options_to_config_map) / sizeof(u32) == 19);

// Evaluated once, while a menu is being built; the column is then stored in column_start and does
// not follow later changes of the flag.
static u32 menu_column(menu_state_struct *menu_state, u32 with_game, u32 without_game) {
  return menu_state->game_loaded_on_entry ? with_game : without_game;
}

// Main menu handlers.

static void select_cheat_menu(menu_state_struct *menu_state, menu_option_struct *option) {
  cheat_directory_struct *cheats = &menu_state->system->gamecard.cheat_directory;
  // Without a game, or before both the cheat directory and its listing are loaded, selecting the
  // entry does nothing.
  if (menu_game_loaded(menu_state) && cheats->directory_loaded && cheats->listing_loaded)
    cheat_menu(menu_state);
}

// Does nothing without a game. Otherwise it loads the slot in savestate_number and asks for the
// whole menu to close, where saving a state keeps it open.
static void select_load_state(menu_state_struct *menu_state, menu_option_struct *option) {
  if (!menu_game_loaded(menu_state)) return;
  system_struct *system = menu_state->system;
  load_state_index(system, system->config.savestate_number, nullptr, nullptr, 0);
  menu_state->exit_menu = 1;
}

// The menu waits for the writer: what it shows next (the slot's preview, or
// why there is no new state) must be the outcome.
static void select_save_state(menu_state_struct *menu_state, menu_option_struct *option) {
  if (!menu_game_loaded(menu_state)) return;
  system_struct *system = menu_state->system;
  // The text for a failure of save_state_index itself: the && then skips savestate_writer_result,
  // so nothing replaces it.
  char failure[96] = "could not create the state file";
  // Drops the message of an earlier attempt, because a successful save returns without touching
  // notice again.
  menu_state->notice[0] = 0;
  // Both calls answer 0 for success, and their order matters: the writer is asked for its result
  // only once a save has been started.
  if (save_state_index(system, system->config.savestate_number, menu_state->ds_screen_top,
                       menu_state->ds_screen_bottom) == 0 &&
      savestate_writer_result(failure, sizeof(failure)) == 0)
    return;
  snprintf(menu_state->notice, sizeof(menu_state->notice), "Save state failed: %s", failure);
}

// No reset happens here. game_reset records the request and exit_menu asks for the menu to close;
// both are left alone when no game is loaded.
static void select_restart(menu_state_struct *menu_state, menu_option_struct *option) {
  if (!menu_game_loaded(menu_state)) return;
  menu_state->game_reset = 1;
  menu_state->exit_menu = 1;
}

static void select_return(menu_state_struct *menu_state, menu_option_struct *option) {
  if (menu_game_loaded(menu_state)) menu_state->exit_menu = 1;
}

// Needs no loaded game, unlike the handlers above.
static void select_quit(menu_state_struct *menu_state, menu_option_struct *option) {
  quit(menu_state->system);
}

// The save-state preview is drawn by the background; these only mark the
// entries as the ones that show it.
static void focus_savestate(menu_state_struct *menu_state, menu_option_struct *option,
                            u32 focus_type) {}
static void modify_snapshot_bg(menu_state_struct *menu_state, menu_option_struct *option) {}

// Does nothing. The callers test the pointer first, so the null focus function of the main menu
// has the same effect.
static void focus_menu_none(menu_state_struct *menu_state, menu_struct *menu, u32 focus_type) {}

static void draw_menu_main(menu_state_struct *menu_state, menu_struct *menu) {}

static void draw_menu_options(menu_state_struct *menu_state, menu_struct *menu) {
  print_string("Configure Options", MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND,
               (s32)menu->column_start + 48, 224);
}

static void draw_menu_controls(menu_state_struct *menu_state, menu_struct *menu) {
  config_struct *config = menu_state->config;
  char label[32], line[64];
  s32 x = (s32)menu->column_start;
  print_string("Configure Controls", MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, x + 16, 224);
  platform_print_code(label, config->controls_a[CONTROL_INDEX_UI_SELECT]);
  label[31] = '\0';
  snprintf(line, sizeof(line), "%s: Modify", label);
  // The hint uses the colour a binding cell takes while it waits for an input; the unmap hint
  // below uses the ordinary selection colour.
  print_string(line, MENU_COLOR_CAPTURING, MENU_COLOR_BACKGROUND, x + 16, 232);
  platform_print_code(label, config->controls_a[CONTROL_INDEX_UI_BACK]);
  label[31] = '\0';
  snprintf(line, sizeof(line), "%s: Unmap", label);
  print_string(line, MENU_COLOR_SELECTED, MENU_COLOR_BACKGROUND, x + 208, 232);
}

static void draw_menu_firmware(menu_state_struct *menu_state, menu_struct *menu) {
  s32 x = (s32)menu->column_start;
  print_string("Configure Firmware User Settings", MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, x + 16,
               248);
  print_string("(Note: changes take effect only", 0xBAC2, MENU_COLOR_BACKGROUND, x + 16, 384);
  print_string(" when a game is newly loaded)", 0xBAC2, MENU_COLOR_BACKGROUND, x + 16, 392);
  // The frame of the swatch, on the Favorite Color line: 37 * 8 = 296. Name and label fill 15 + 22
  // = 37 cells and end at x + 296, so the 16 pixels from x + 280 cover the last two blank cells
  // and leave one free before the swatch. Moving that entry means moving this too.
  fill_screen_menu(0xFFFF, x + 280, 296, 16, 8);
  // The mask keeps the index inside the sixteen colours even when the settings hold a larger
  // number: 17 shows colour 1. Starting one pixel in and being two smaller each way leaves a
  // one-pixel frame.
  fill_screen_menu(favorite_colors[menu_state->config->firmware.favorite_color & 15], x + 281,
                   297, 14, 6);
}

// The three closing entries every settings menu ends with, from `row` on.
static u32 add_exit_entries(menu_struct *menu, u32 row, u32 line, bool save_local) {
  menu->options[row++] = create_select(nullptr, "Exit: save for all games", line++,
                                       select_save_config_global);
  if (save_local)
    menu->options[row++] = create_select(nullptr, "Exit: save for this game", line++,
                                         select_save_config_local);
  menu->options[row++] =
      create_select(nullptr, "Exit without saving", line, select_exit_current_menu);
  return row;
}

menu_struct *create_menu_options(menu_state_struct *menu_state, menu_struct *parent) {
  config_struct *config = menu_state->config;
  // The 23 slots are 19 rows from the table, the delete entry and three exit entries. The slot
  // array is sized from this number, so a new row must raise it.
  menu_struct *menu = create_menu(23, parent, draw_menu_options, focus_menu_none);
  menu->column_start = menu_column(menu_state, 92, 256);
  menu_option_struct **o = menu->options;
  // upper is inclusive and is also the last index into labels. Null labels select the plain
  // numeric form, whose lower limit is 1 instead of 0, so the frame skip value runs from 1 to 9.
  struct labeled_row {
    const char *name;
    u32 line;
    u32 *value;
    s32 upper;
    const char *const *labels;
  } rows[] = {
      {"Frame skip type        ", 30, &config->frameskip_type, 2, frameskip_labels},
      {"Frame skip value                   ", 31, &config->frameskip_value, 9, nullptr},
      {"Screen orientation     ", 33, &menu_state->screen_orientation, 2, orientation_labels},
      {"Screen scaling         ", 34, &config->screen_scaling, 4, scale_labels},
      {"Screen swap            ", 35, &config->screen_swap, 1, yes_no_labels},
      {"Show speed             ", 36, &config->show_frame_counter, 1, yes_no_labels},
      {"Enable sound           ", 37, &config->enable_sound, 1, yes_no_labels},
      {"Fast forward           ", 38, &config->fast_forward, 1, yes_no_labels},
      {"Mirror touchscreen     ", 39, &config->mirror_touch, 1, yes_no_labels},
      {"Compress savestates    ", 40, &config->compress_savestates, 1, yes_no_labels},
      {"Snapshot in savestates ", 41, &config->savestate_snapshot, 1, yes_no_labels},
      {"Enable cheats          ", 42, &config->enable_cheats, 1, yes_no_labels},
      {"Uncompress ROMs        ", 43, &config->unzip_roms, 1, yes_no_labels},
      {"Backup in savestates   ", 44, &config->backup_in_savestates, 1, yes_no_labels},
      {"Speed override         ", 45, &menu_state->speed_override, 7, speed_override_labels},
      {"Fix main 2D screen     ", 46, &config->fix_main_2d_screen, 1, yes_no_labels},
      {"Disable edge marking   ", 47, &config->disable_edge_marking, 1, yes_no_labels},
      {"High-resolution 3D     ", 48, &config->hires_3d, 1, yes_no_labels},
      {"Threaded 3D            ", 49, &config->threaded_3d, 1, yes_no_labels},
  };
  u32 row = 0;
  // The entries take over the pointers, so the local table may go out of scope, but config and
  // menu_state must outlive the menu.
  for (const labeled_row &r : rows) {
    if (r.labels)
      o[row++] = create_numeric_labeled(nullptr, r.name, r.line, r.value, 0, r.upper, r.labels);
    else
      o[row++] = create_numeric(nullptr, r.name, r.line, r.value, 1, r.upper);
  }
  o[row++] = create_select(nullptr, "Delete game-specific config", 51, select_delete_config_local);
  // row is 20 by now, so the exit entries fill slots 20 to 22.
  add_exit_entries(menu, row, 53, true);
  return menu;
}

// Fills slots 0 to count - 1, on lines from 30 on. With a null controls list the row number is the
// control index; otherwise the list translates it. Both arrays use the same index, one binding of
// the control in each.
static void add_binding_rows(menu_state_struct *menu_state, menu_struct *menu,
                             const char *const *names, const u32 *controls, u32 count) {
  config_struct *config = menu_state->config;
  for (u32 row = 0; row < count; row++) {
    u32 control = controls ? controls[row] : row;
    menu->options[row] = create_button_config(nullptr, names[row], 30 + row,
                                              &config->controls_a[control],
                                              &config->controls_b[control]);
  }
}

// The parent is the main menu, so leaving this menu goes there and not to the controls menu it was
// opened from.
menu_struct *create_menu_extra_controls(menu_state_struct *menu_state, menu_struct *controls,
                                        menu_struct *main_menu) {
  menu_struct *menu = create_menu(23, main_menu, draw_menu_controls, focus_menu_none);
  menu->column_start = menu_column(menu_state, 56, 216);
  add_binding_rows(menu_state, menu, extra_control_input_names, extra_options_to_config_map, 19);
  menu->options[19] =
      create_select(nullptr, "Restore default controls", 50, select_restore_default_controls);
  menu->options[20] =
      create_select(nullptr, "Delete game-specific config", 51, select_delete_config_local);
  // Without a per-game save entry two slots, 21 and 22, complete the 23.
  add_exit_entries(menu, 21, 53, false);
  menu_state->column_select = 0;
  return menu;
}

menu_struct *create_menu_controls(menu_state_struct *menu_state, menu_struct *parent) {
  menu_struct *menu = create_menu(24, parent, draw_menu_controls, focus_menu_none);
  menu->column_start = menu_column(menu_state, 56, 216);
  // The null list means that the 18 names must stand in the order of the first 18 control indexes.
  add_binding_rows(menu_state, menu, control_input_names, nullptr, 18);
  // Built first because create_select_menu needs the finished target. Entry 18 then owns it, so it
  // is destroyed together with this menu.
  menu_struct *extra = create_menu_extra_controls(menu_state, menu, parent);
  menu->options[18] = create_select_menu(nullptr, "Extra Controls", 49, extra);
  menu->options[19] =
      create_select(nullptr, "Restore default controls", 51, select_restore_default_controls);
  menu->options[20] =
      create_select(nullptr, "Delete game-specific config", 52, select_delete_config_local);
  add_exit_entries(menu, 21, 54, true);
  // Starts in the first binding column; the controls menu and the extra one share this value.
  menu_state->column_select = 0;
  return menu;
}

menu_struct *create_menu_firmware(menu_state_struct *menu_state, menu_struct *parent) {
  config_firmware_struct *firmware = &menu_state->config->firmware;
  menu_struct *menu = create_menu(9, parent, draw_menu_firmware, focus_menu_none);
  menu->column_start = menu_column(menu_state, 92, 256);
  menu_option_struct **o = menu->options;
  // A capacity of 10 needs 11 bytes in config_username, the same number that menu_update_username
  // copies.
  o[0] = create_input(nullptr, "Username                   ", 35, menu_state->config_username, 10);
  o[1] = create_numeric_labeled(nullptr, "Language          ", 36, &firmware->language, 0, 6,
                                language_labels);
  o[2] = create_numeric_labeled(nullptr, "Favorite Color ", 37, &firmware->favorite_color, 0, 15,
                                color_labels);
  o[3] = create_numeric_labeled(nullptr, "Birthday Month    ", 38, &firmware->birthday_month, 0,
                                11, birthday_month_labels);
  o[4] = create_numeric(nullptr, "Birthday Day                       ", 39,
                        &firmware->birthday_day, 1, 31);
  o[5] = create_select(nullptr, "Delete game-specific config", 41, select_delete_config_local);
  // Slots 6 to 8 complete the nine.
  add_exit_entries(menu, 6, 43, true);
  return menu;
}

// Builds the whole tree and returns its root; destroy_menu on that root releases the submenus as
// well. The root has to exist before them because they take it as their parent.
menu_struct *create_menu_main(menu_state_struct *menu_state) {
  config_struct *config = menu_state->config;
  // The null parent marks the top menu: from here menu_leave asks for the menu to close instead of
  // going up.
  menu_struct *menu = create_menu(10, nullptr, draw_menu_main, nullptr);
  menu->column_start = menu_column(menu_state, 180, 344);
  menu_option_struct **o = menu->options;
  o[0] = create_select_menu(nullptr, "Change Options", 35, create_menu_options(menu_state, menu));
  o[1] = create_select_menu(nullptr, "Configure Controls", 36,
                            create_menu_controls(menu_state, menu));
  o[2] = create_select_menu(nullptr, "Configure Firmware", 37,
                            create_menu_firmware(menu_state, menu));
  o[3] = create_select(nullptr, "Configure Cheats", 38, select_cheat_menu);
  // This entry and the next edit the same savestate_number, so stepping one changes the slot shown
  // in both. Select then runs the load or the save for that slot.
  o[4] = create_numeric_select(nullptr, "Load state   ", 40, &config->savestate_number, 0, 9,
                               select_load_state, modify_snapshot_bg, focus_savestate);
  o[5] = create_numeric_select(nullptr, "Save state   ", 41, &config->savestate_number, 0, 9,
                               select_save_state, modify_snapshot_bg, focus_savestate);
  o[6] = create_select(nullptr, "Load new game ", 43, select_load_game);
  o[7] = create_select(nullptr, "Restart game  ", 44, select_restart);
  o[8] = create_select(nullptr, "Return to game", 46, select_return);
  o[9] = create_select(nullptr, "Exit Kelvash  ", 48, select_quit);
  return menu;
}
