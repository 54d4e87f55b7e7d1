// The game browser: lists the game files and subdirectories of the current
// directory, shows games by file name, database title or header title with
// the selected game's banner icon, walks the directory tree and returns the
// chosen file name.
#ifndef MENU_BROWSER_H
#define MENU_BROWSER_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct menu_state_struct;

enum file_list_display_type_enum {
  FILE_LIST_DISPLAY_FILENAME = 0,
  FILE_LIST_DISPLAY_DATABASE_TITLE = 1,
  FILE_LIST_DISPLAY_HEADER_TITLE = 2
};

struct file_entry_struct {
  char *file_name;
  char *file_label;
};

// ".nds", ".zip", ".7z", ".rar", then null.
extern const char *const nds_ext[];

// 0 with the chosen name (relative to the new current directory) in
// `result` (1,024 bytes; on entry the name to preselect), or -1 when the
// user left.
s32 load_file(menu_state_struct *menu_state, const char *const *extensions, char *result);
int compare_file_names(const void *a, const void *b);
int compare_directory_names(const void *a, const void *b);
// The directory line: the path, or "..." and its last 77 characters when it
// is longer than 80.
void browser_directory_line(char *dest, const char *path);

// Loads the browser's choice and arranges the reset (menu.cpp).
void menu_load_game_from_browser(menu_state_struct *menu_state);

#pragma GCC visibility pop
#endif
