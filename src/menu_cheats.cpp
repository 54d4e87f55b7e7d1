// The cheat list: the current game's cheats and folders from its cheat
// listing, toggled one by one, with folders that open and close, and
// type-ahead. Changes are written back to the cheat database on leaving.
#include "menu.h"

#include <strings.h>

#include "audio.h"
#include "platform.h"
#include "screen.h"
#include "system.h"

// Besides telling folders from cheats, the type decides in cheat_menu_build whether a folder's
// cheats get rows of their own.
enum cheat_menu_listing_type {
  CHEAT_MENU_LISTING_NOT_FOLDER = 0,
  CHEAT_MENU_LISTING_FOLDER_OPEN = 1,
  CHEAT_MENU_LISTING_FOLDER_CLOSED = 2
};

// One visible row. type says what listing points to: a cheat_struct for
// CHEAT_MENU_LISTING_NOT_FOLDER, otherwise a cheat_folder_struct, so it has to be checked before
// each cast. The row owns neither.
struct cheat_menu_entry_struct {
  void *listing;
  u32 type;
  u32 contains_enabled;
};

// The 26 rows start at y = 20 and are 15 apart, so the last is at 395, leaving room for the note
// at 420 and the help at 450.
#define CHEAT_MENU_PAGE_ROWS 26
#define CHEAT_MENU_LAST_ROW 25
#define CHEAT_MENU_SEEK_ROW 13
#define cursor_page_rate 28

struct cheat_menu_struct {
  cheat_listing_struct *listing;
  cheat_menu_entry_struct *entries;
  u32 num_entries;
  u32 selection;
  u32 scroll;
  u32 row;
  char seek[7];
  u32 seek_length;
  u64 last_letter_time;
};

// Flattens the listing into rows. With one loose cheat and two in a folder, a closed folder gives
// 2 rows and an open one 4. A folder row is made when the folder id changes, so a folder's cheats
// have to be adjacent in the listing, and a folder without cheats gets no row.
static u32 cheat_menu_build(cheat_menu_struct *list) {
  cheat_listing_struct *listing = list->listing;
  u32 count = 0;
  s64 previous_folder = -1;
  cheat_menu_entry_struct *folder_row = nullptr;
  for (u32 i = 0; i < listing->num_cheats; i++) {
    cheat_struct *cheat = &listing->cheats[i];
    s32 folder_id = (s32)cheat->folder_id;
    // An id outside the folder table means the cheat belongs to no folder. Forgetting the previous
    // folder here keeps folder_row and previous_folder in step, so folder_row is never null
    // further down.
    if (folder_id < 0 || (u32)folder_id >= listing->num_folders) {
      list->entries[count++] = {cheat, CHEAT_MENU_LISTING_NOT_FOLDER, 0};
      previous_folder = -1;
      folder_row = nullptr;
      continue;
    }
    if (folder_id != previous_folder) {
      cheat_folder_struct *folder = &listing->folders[folder_id];
      folder_row = &list->entries[count++];
      *folder_row = {folder,
                     (u32)(folder->expand_ptr && *folder->expand_ptr
                               ? CHEAT_MENU_LISTING_FOLDER_OPEN
                               : CHEAT_MENU_LISTING_FOLDER_CLOSED),
                     0};
      previous_folder = folder_id;
    }
    // Done before the test for an open folder, so that a closed one still shows by its colour that
    // something inside is enabled.
    if (cheat->enable_ptr && *cheat->enable_ptr) folder_row->contains_enabled = 1;
    if (folder_row->type == CHEAT_MENU_LISTING_FOLDER_OPEN)
      list->entries[count++] = {cheat, CHEAT_MENU_LISTING_NOT_FOLDER, 0};
  }
  list->num_entries = count;
  return count;
}

static const char *cheat_menu_entry_name(const cheat_menu_entry_struct *entry) {
  const char *name = entry->type == CHEAT_MENU_LISTING_NOT_FOLDER
                         ? ((cheat_struct *)entry->listing)->name
                         : ((cheat_folder_struct *)entry->listing)->name;
  return name ? name : "";
}

static const char *cheat_menu_entry_note(const cheat_menu_entry_struct *entry) {
  return entry->type == CHEAT_MENU_LISTING_NOT_FOLDER ? ((cheat_struct *)entry->listing)->note
                                                      : ((cheat_folder_struct *)entry->listing)->note;
}

static void cheat_menu_draw_entry(cheat_menu_struct *list, u32 index, s32 y) {
  const cheat_menu_entry_struct *entry = &list->entries[index];
  u32 bg = index == list->selection ? MENU_COLOR_SELECTED : MENU_COLOR_BACKGROUND;
  char text[80];
  const char *name = cheat_menu_entry_name(entry);
  if (entry->type != CHEAT_MENU_LISTING_NOT_FOLDER) {
    // Names of up to 70 characters are shown whole; longer ones are cut to 64, so one of 72 loses
    // its last 8.
    snprintf(text, sizeof(text), "%.*s", strlen(name) > 70 ? 64 : 70, name);
    print_string(text, entry->contains_enabled ? 0x9603 : 0x4C42, bg, 10, y);
    return;
  }
  cheat_struct *cheat = (cheat_struct *)entry->listing;
  bool enabled = cheat->enable_ptr && *cheat->enable_ptr;
  print_string(enabled ? "enabled" : "disabled", enabled ? 0x17E4 : 0x80A1, bg, 650, y);
  // The same range test as in cheat_menu_build, so exactly the cheats listed under a folder are
  // indented by a space.
  bool in_folder = (s32)cheat->folder_id >= 0 && cheat->folder_id < list->listing->num_folders;
  char line[80];
  snprintf(line, sizeof(line), in_folder ? " %s" : "%s", name);
  snprintf(text, sizeof(text), "%.71s", line);
  print_string(text, enabled ? MENU_COLOR_TEXT : MENU_COLOR_INPUT_TEXT, bg, 10, y);
}

static void cheat_menu_draw(menu_state_struct *menu_state, cheat_menu_struct *list,
                            const char *help) {
  clear_screen_menu(MENU_COLOR_BACKGROUND);
  print_string(help, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 6, 450);
  for (u32 r = 0; r < CHEAT_MENU_PAGE_ROWS; r++) {
    u32 index = list->scroll + r;
    if (index >= list->num_entries) break;
    cheat_menu_draw_entry(list, index, 20 + 15 * (s32)r);
  }
  if (list->selection < list->num_entries) {
    const char *note = cheat_menu_entry_note(&list->entries[list->selection]);
    if (note && note[0]) print_string(note, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 6, 420);
  }
}

// Keeps selection equal to scroll + row, as cheat_menu_down does; with selection above 0 and row
// at 0, scroll can't be 0.
static void cheat_menu_up(cheat_menu_struct *list) {
  if (list->selection == 0) return;
  list->selection--;
  if (list->row > 0)
    list->row--;
  else
    list->scroll--;
}

static void cheat_menu_down(cheat_menu_struct *list) {
  if (list->selection + 1 >= list->num_entries) return;
  list->selection++;
  if (list->row < CHEAT_MENU_LAST_ROW)
    list->row++;
  else
    list->scroll++;
}

// Returns whether a cheat was switched (opening a folder changes nothing in
// the database).
static bool cheat_menu_toggle(cheat_menu_struct *list) {
  cheat_menu_entry_struct *entry = &list->entries[list->selection];
  bool switched = false;
  if (entry->type == CHEAT_MENU_LISTING_NOT_FOLDER) {
    cheat_struct *cheat = (cheat_struct *)entry->listing;
    // The pointer leads to the cheat's own flag, so the change takes hold in the listing at once.
    // A cheat without a flag stays as it is and doesn't count as switched.
    if (cheat->enable_ptr) *cheat->enable_ptr ^= 1;
    switched = cheat->enable_ptr != nullptr;
  } else {
    cheat_folder_struct *folder = (cheat_folder_struct *)entry->listing;
    if (folder->expand_ptr) *folder->expand_ptr ^= 1;
    // An opened folder near the bottom scrolls up so its cheats show.
    if (folder->expand_ptr && (*folder->expand_ptr & 1)) {
      // Moves the view, not the selection, since row + scroll stays the same. A folder of 10
      // cheats opened at row 20 ends at row 15, where 15 + 10 reaches the last row. A folder
      // longer than the page stops at row 0.
      while (list->row + folder->entries > CHEAT_MENU_LAST_ROW && list->row > 0) {
        list->row--;
        list->scroll++;
      }
    }
  }
  // Opening or closing changes only the rows after the folder, so the selected index still points
  // to it. Switching a cheat needs the rebuild as well, to refresh contains_enabled.
  cheat_menu_build(list);
  return switched;
}

static void cheat_menu_seek(cheat_menu_struct *list, u32 letter) {
  u64 now;
  SDL_input_clock.get_ticks_us(&now);
  bool append = now - list->last_letter_time <= 500000;
  list->last_letter_time = now;
  if (append) {
    if (list->seek_length >= 6) return;
    list->seek[list->seek_length++] = (char)letter;
  } else {
    list->seek[0] = (char)letter;
    list->seek_length = 1;
  }
  list->seek[list->seek_length] = '\0';
  // Only rows are searched, so a cheat inside a closed folder isn't found until the folder is
  // opened.
  for (u32 i = 0; i < list->num_entries; i++) {
    if (strncasecmp(cheat_menu_entry_name(&list->entries[i]), list->seek, list->seek_length) != 0)
      continue;
    list->selection = i;
    // Row 30 is shown with scroll 17 at row 13; row 5 needs no scrolling.
    if (i < CHEAT_MENU_SEEK_ROW) {
      list->scroll = 0;
      list->row = i;
    } else {
      list->scroll = i - CHEAT_MENU_SEEK_ROW;
      list->row = CHEAT_MENU_SEEK_ROW;
    }
    return;
  }
}

// Runs until the exit action and returns -1 on every path, so the result doesn't tell whether a
// cheat was changed.
s32 cheat_menu(menu_state_struct *menu_state) {
  system_struct *system = menu_state->system;
  config_struct *config = menu_state->config;
  cheat_directory_struct *directory = &system->gamecard.cheat_directory;
  char select_label[32], exit_label[32], help[128];
  platform_print_code(select_label, config->controls_a[CONTROL_INDEX_UI_SELECT]);
  platform_print_code(exit_label, config->controls_a[CONTROL_INDEX_UI_EXIT]);
  select_label[31] = exit_label[31] = '\0';
  snprintf(help, sizeof(help), "%s: toggle cheat/folder    %s: return to main menu",
           select_label, exit_label);
  set_font_narrow();

  cheat_menu_struct list = {};
  list.listing = &directory->current_listing;
  // Room for each folder and each cheat once, which is the size with all folders open, so
  // rebuilding never has to allocate. The extra entry keeps the request above zero, for which
  // calloc may return null.
  list.entries = (cheat_menu_entry_struct *)calloc(
      list.listing->num_folders + list.listing->num_cheats + 1, sizeof(cheat_menu_entry_struct));
  if (list.entries == nullptr) return -1;
  cheat_menu_build(&list);
  bool modified = false;
  gui_input_struct gui_input;
  for (;;) {
    cheat_menu_draw(menu_state, &list, help);
    update_screen_menu();
    SDL_input_clock.delay_us(5000);
    if (system->microphone_status == MICROPHONE_STATUS_ENABLED)
      audio_capture_flush(&system->spu.audio);
    gui_wait_for_input(&system->input, &gui_input);
    u32 action = gui_input.action_type;
    if (action == CURSOR_EXIT) break;
    // With no rows there is nothing at the selected index, so only leaving works; the check for
    // the exit therefore comes first.
    if (list.num_entries == 0) continue;
    switch (action) {
      case CURSOR_UP: cheat_menu_up(&list); break;
      case CURSOR_DOWN: cheat_menu_down(&list); break;
      case CURSOR_PAGE_UP:
        for (u32 i = 0; i < cursor_page_rate; i++) cheat_menu_up(&list);
        break;
      case CURSOR_PAGE_DOWN:
        for (u32 i = 0; i < cursor_page_rate; i++) cheat_menu_down(&list);
        break;
      case CURSOR_SELECT:
        if (cheat_menu_toggle(&list)) modified = true;
        break;
      case CURSOR_LETTER: cheat_menu_seek(&list, gui_input.key_letter); break;
      default: break;
    }
    if (list.selection >= list.num_entries) list.selection = list.num_entries - 1;
  }
  clear_screen_menu(MENU_COLOR_BACKGROUND);
  free(list.entries);
  set_font_wide();
  clear_gui_actions();
  // Only a switched cheat sets modified; opening folders alone skips both calls. The listing is
  // updated before the active cheats are set from the directory.
  if (modified) {
    update_cheat_listing(directory);
    set_active_cheats(directory);
  }
  return -1;
}
