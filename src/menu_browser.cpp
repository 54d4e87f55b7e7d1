// The game browser's listing, drawing and input loop. The two cache files
// (browser_cache.cpp) spare a listing from reading every game's header and
// banner again.
//
// Directory entries and file status are read with 64-bit offsets: with
// 32-bit ones a file system that hands out 64-bit inode numbers or
// directory positions (ext4, network shares) makes readdir and stat fail.
#define _FILE_OFFSET_BITS 64
#include "menu_browser.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio.h"
#include "browser_cache.h"
#include "menu.h"
#include "platform.h"
#include "screen.h"
#include "system.h"
#include "text_latin1.h"

// The null at the end stops the loop in browser_is_game_file, so any other extension list passed
// to load_file needs one too.
const char *const nds_ext[] = {".nds", ".zip", ".7z", ".rar", nullptr};

// Indexed by file_list_display_type for the fourth help line. The order has to match the display
// type enum, and browser_list brings the configured value into range before using it here.
static const char *const display_type_names[] = {"filename", "title", "rom-title"};

#define BROWSER_FILE_ROWS 28
#define BROWSER_DIRECTORY_ROWS 17
#define BROWSER_SEEK_ROW 14
#define cursor_page_rate 28

// Each column keeps its own browser_cursor, so moving between columns loses neither position. Only
// the active column shows a highlight and receives movement, type-ahead and select.
enum browser_column { BROWSER_COLUMN_FILES = 0, BROWSER_COLUMN_DIRECTORIES = 1 };

// One scrolling column: selection, first shown index and in-page row.
struct browser_cursor {
  // While the list holds entries, selection equals scroll + row. Every move changes selection
  // together with exactly one of the other two, and browser_place sets all three at once.
  u32 selection;
  u32 scroll;
  u32 row;
};

// State of one load_file call. The lists, both caches and icon_file belong to a single listing:
// browser_list fills them and browser_release frees them. The cursors' column, the key labels and
// the type-ahead text outlive a relist.
struct browser_struct {
  menu_state_struct *menu_state;
  const char *const *extensions;
  char *result;
  file_entry_struct *files;
  u32 num_files;
  u32 files_capacity;
  char **directories;
  u32 num_directories;
  u32 directories_capacity;
  file_info_cache_struct file_info;
  icon_cache_struct icons;
  // Stays open for appending as long as the listing does, because icons are read only when their
  // game is selected. It is null when the file couldn't be opened or the directory holds no games.
  FILE *icon_file;
  browser_cursor file_cursor;
  browser_cursor directory_cursor;
  u32 active_column;
  char directory_line[96];
  char help[4][96];
  char key_labels[4][32];
  // Six typed letters and the terminator; browser_seek ignores further letters.
  char seek[7];
  u32 seek_length;
  u64 last_letter_time;
};

// Files without a label sort ahead of all labelled ones, and within each group the order ignores
// case. In filename display no file has a label, so this is a plain sort by name.
int compare_file_names(const void *a, const void *b) {
  const file_entry_struct *x = (const file_entry_struct *)a;
  const file_entry_struct *y = (const file_entry_struct *)b;
  if ((x->file_label == nullptr) != (y->file_label == nullptr))
    return x->file_label == nullptr ? -1 : 1;
  return strcasecmp(x->file_label ? x->file_label : x->file_name,
                    y->file_label ? y->file_label : y->file_name);
}

// The elements are char pointers, so qsort passes pointers to them. Names starting with a dot come
// first, which puts ".." at the top of the column.
int compare_directory_names(const void *a, const void *b) {
  const char *x = *(char *const *)a;
  const char *y = *(char *const *)b;
  if ((x[0] == '.') != (y[0] == '.')) return x[0] == '.' ? -1 : 1;
  return strcasecmp(x, y);
}

// Shortened by characters as the font shows them, not by UTF-8 bytes.
void browser_directory_line(char *dest, const char *path) {
  char shown[1024];
  size_t length = text_utf8_to_latin1(shown, sizeof(shown), path);
  if (length <= 80)
    snprintf(dest, 81, "%s", shown);
  else
    snprintf(dest, 81, "...%s", shown + length - 77);
}

static u64 browser_now() {
  u64 now;
  SDL_input_clock.get_ticks_us(&now);
  return now;
}

static bool browser_is_game_file(const char *name, const char *const *extensions) {
  size_t length = strlen(name);
  // The tests below look back up to four characters, so shorter names have to be turned away
  // first.
  if (length <= 3) return false;
  const char *extension = name;
  // A dot four from the end covers ".nds", one three from the end covers ".7z". For "a.7z" the
  // first test sees 'a' and the second finds the dot. Without a dot in either place the whole name
  // is compared and matches no ordinary extension.
  if (name[length - 4] == '.')
    extension = name + length - 4;
  else if (name[length - 3] == '.')
    extension = name + length - 3;
  for (u32 i = 0; extensions[i]; i++) {
    if (strcasecmp(extension, extensions[i]) == 0) return true;
  }
  return false;
}

// Grows a list of `size`-byte elements to hold one more; false when memory
// ran out.
static bool browser_grow(void **list, u32 count, u32 *capacity, size_t size) {
  // Capacity runs 32, 64, 128 and so on. When realloc fails the old block and capacity stay as
  // they were, so the entries already listed remain usable and the caller just drops the new one.
  if (count < *capacity) return true;
  u32 grown = *capacity ? *capacity * 2 : 32;
  void *bigger = realloc(*list, grown * size);
  if (bigger == nullptr) return false;
  *list = bigger;
  *capacity = grown;
  return true;
}

// The game a file holds: from the file-info cache when it knows the file,
// otherwise from the file's header (and then remembered in the cache file).
static game_database_entry_struct *browser_find_game(browser_struct *browser, const char *name,
                                                     FILE *info_file, u32 *info_lines) {
  gamecard_struct *gamecard = &browser->menu_state->system->gamecard;
  file_info_struct *info = file_info_cache_lookup(&browser->file_info, name);
  if (info != nullptr) {
    // A file known to hold no game is remembered as such, so its header isn't read again on each
    // listing.
    if (info->game_code == FILE_INFO_NO_GAME) return nullptr;
    return game_database_lookup_by_game_code(&gamecard->game_database, info->game_code,
                                             info->header_title);
  }
  game_database_entry_struct *game = gamecard_database_entry_for_file(gamecard, name);
  // Appending goes only to the cache file, not to the table in memory. info_lines counts the line
  // so that browser_list can tell whether the file is still empty.
  if (info_file != nullptr) {
    file_info_cache_append(info_file, game ? game->game_code : FILE_INFO_NO_GAME,
                           game ? game->header_title : "", name);
    (*info_lines)++;
  }
  return game;
}

static char *browser_label(browser_struct *browser, const char *name, FILE *info_file,
                           u32 *info_lines) {
  u32 display_type = browser->menu_state->config->file_list_display_type;
  // Returns before any lookup, so listing by file name reads no headers and adds nothing to the
  // cache file. A null label makes the drawing, sorting and type-ahead fall back to the file name.
  if (display_type == FILE_LIST_DISPLAY_FILENAME) return nullptr;
  game_database_entry_struct *game = browser_find_game(browser, name, info_file, info_lines);
  if (game == nullptr) return nullptr;
  // An entry with a missing or empty title gets no label, so the row shows the file name instead
  // of a blank.
  if (display_type == FILE_LIST_DISPLAY_DATABASE_TITLE)
    return game->title && game->title[0] ? strdup(game->title) : nullptr;
  char label[128];
  // Padding the title to 12 characters lines the game codes up in a column. The string is built
  // locally and then duplicated, because browser_release frees every label.
  snprintf(label, sizeof(label), "%-12s                                        %08x",
           game->header_title, game->game_code);
  return strdup(label);
}

// Has to run before file_info_cache_load, or a stale table would already be in memory. The rename
// comes first so that the age check also covers a file that still had the old name.
static void browser_cache_upkeep(browser_struct *browser) {
  struct stat status;
  if (stat(FILE_INFO_CACHE_OLD_FILE_NAME, &status) == 0) {
    printf("Renaming %s to %s.\n", FILE_INFO_CACHE_OLD_FILE_NAME, FILE_INFO_CACHE_FILE_NAME);
    rename(FILE_INFO_CACHE_OLD_FILE_NAME, FILE_INFO_CACHE_FILE_NAME);
  }
  s64 database_time = browser->menu_state->system->gamecard.game_database.creation_time;
  // Entries written before the current database was created may name the wrong result, for
  // instance "no game" for a file the newer database knows. Removing the file makes the listing
  // look every game up afresh.
  if (stat(FILE_INFO_CACHE_FILE_NAME, &status) == 0 && (s64)status.st_mtime < database_time) {
    printf("Found file info cache older than game database file. Deleting.\n");
    remove(FILE_INFO_CACHE_FILE_NAME);
  }
}

static void browser_add_directory(browser_struct *browser, const char *name) {
  if (!browser_grow((void **)&browser->directories, browser->num_directories,
                    &browser->directories_capacity, sizeof(char *)))
    return;
  // readdir may reuse the memory behind the name on its next call, so the list needs its own copy.
  // The count rises only when the copy succeeded, which keeps null names out of the list.
  char *copy = strdup(name);
  if (copy) browser->directories[browser->num_directories++] = copy;
}

static void browser_add_file(browser_struct *browser, const char *name, FILE *info_file,
                             u32 *info_lines) {
  if (!browser_grow((void **)&browser->files, browser->num_files, &browser->files_capacity,
                    sizeof(file_entry_struct)))
    return;
  char *copy = strdup(name);
  if (copy == nullptr) return;
  browser->files[browser->num_files++] = {copy, browser_label(browser, name, info_file, info_lines)};
}

static void browser_read_directory(browser_struct *browser, FILE *info_file, u32 *info_lines) {
  DIR *directory = opendir(".");
  if (directory == nullptr) return;
  while (struct dirent *entry = readdir(directory)) {
    const char *name = entry->d_name;
    // Skips "." and hidden names, whose second character isn't a dot, but lets ".." through so
    // that the parent can be chosen from the directory column.
    if (name[0] == '.' && name[1] != '.') continue;
    struct stat status;
    // stat follows symbolic links, so a link to a directory is listed as a directory, and a link
    // whose target is gone is left out.
    if (stat(name, &status) != 0) continue;
    if (S_ISDIR(status.st_mode))
      browser_add_directory(browser, name);
    else if (browser_is_game_file(name, browser->extensions))
      browser_add_file(browser, name, info_file, info_lines);
  }
  closedir(directory);
}

// Puts a found entry at in-page row 14 (or as near the top as it goes).
static void browser_place(browser_cursor *cursor, u32 index) {
  cursor->selection = index;
  // Index 20 gives scroll 6 and row 14, leaving some entries visible above the match; index 5
  // gives scroll 0 and row 5.
  if (index >= BROWSER_SEEK_ROW) {
    cursor->scroll = index - BROWSER_SEEK_ROW;
    cursor->row = BROWSER_SEEK_ROW;
  } else {
    cursor->scroll = 0;
    cursor->row = index;
  }
}

static void browser_list(browser_struct *browser) {
  config_struct *config = browser->menu_state->config;
  // The value indexes display_type_names a few lines below, so an out-of-range setting falls back
  // to the file name.
  if (config->file_list_display_type > 2) config->file_list_display_type = 0;
  snprintf(browser->help[0], sizeof(browser->help[0]), "%s: select", browser->key_labels[0]);
  snprintf(browser->help[1], sizeof(browser->help[1]), "%s: return to main menu",
           browser->key_labels[1]);
  snprintf(browser->help[2], sizeof(browser->help[2]), "%s: go up directory",
           browser->key_labels[2]);
  snprintf(browser->help[3], sizeof(browser->help[3]), "%s: switch display (%s)",
           browser->key_labels[3], display_type_names[config->file_list_display_type]);
  u64 start = browser_now();
  clear_gui_actions();

  char path[1024] = "";
  if (getcwd(path, sizeof(path)) == nullptr) {
    printf("ERROR: Couldn't get current path.\n");
    path[0] = '\0';
  }
  browser_cache_upkeep(browser);
  file_info_cache_load(&browser->file_info);
  icon_cache_load(&browser->icons);
  // Opened only after loading, since append mode creates a missing file. Lines already in the
  // cache plus those added during the scan decide below whether it is removed again as empty.
  FILE *info_file = fopen(FILE_INFO_CACHE_FILE_NAME, "ab");
  browser->icon_file = fopen(ICON_CACHE_FILE_NAME, "ab");
  u32 info_lines = browser->file_info.num_cached;

  browser_read_directory(browser, info_file, &info_lines);

  if (info_file) fclose(info_file);
  if (info_lines == 0) {
    printf("Removing empty file info file.\n");
    remove(FILE_INFO_CACHE_FILE_NAME);
  }
  // Without games no icon will be drawn. Clearing the pointer keeps browser_release from closing
  // the same stream a second time.
  if (browser->num_files == 0 && browser->icon_file) {
    printf("Removing empty icon cache file.\n");
    fclose(browser->icon_file);
    browser->icon_file = nullptr;
    remove(ICON_CACHE_FILE_NAME);
  }
  // Both sorts have to precede the search for the preselected name, because the cursor stores an
  // index into the sorted list.
  qsort(browser->files, browser->num_files, sizeof(file_entry_struct), compare_file_names);
  qsort(browser->directories, browser->num_directories, sizeof(char *), compare_directory_names);
  browser_directory_line(browser->directory_line, path);
  printf("Directory load took %lf seconds.\n", (double)(browser_now() - start) / 1000000.0);

  browser->file_cursor = {};
  // result carries the name to select into the listing: the current game's on the first pass, the
  // selected file's after a display switch. If it is empty or not in this directory, the cursor
  // stays at the top.
  for (u32 i = 0; browser->result[0] && i < browser->num_files; i++) {
    if (strcmp(browser->files[i].file_name, browser->result) == 0) {
      browser_place(&browser->file_cursor, i);
      break;
    }
  }
  // Cleared so that a later directory change starts at the top, and so that result is empty when
  // the user leaves without choosing.
  browser->result[0] = '\0';
  browser->directory_cursor = {};
  if (browser->num_files == 0) browser->active_column = BROWSER_COLUMN_DIRECTORIES;
}

// Runs after every outcome except BROWSER_STAY. Null pointers and zero capacities put the lists
// back into the state from which browser_grow starts a new one. Names taken from the lists are
// invalid afterwards, which is why browser_act copies the chosen one first.
static void browser_release(browser_struct *browser) {
  for (u32 i = 0; i < browser->num_files; i++) {
    free(browser->files[i].file_name);
    free(browser->files[i].file_label);
  }
  for (u32 i = 0; i < browser->num_directories; i++) free(browser->directories[i]);
  free(browser->files);
  free(browser->directories);
  browser->files = nullptr;
  browser->directories = nullptr;
  browser->num_files = browser->files_capacity = 0;
  browser->num_directories = browser->directories_capacity = 0;
  file_info_cache_free(&browser->file_info);
  icon_cache_free(&browser->icons);
  if (browser->icon_file) fclose(browser->icon_file);
  browser->icon_file = nullptr;
}

// Drawing.

static void browser_draw_icon(browser_struct *browser) {
  if (browser->active_column != BROWSER_COLUMN_FILES || browser->num_files == 0) {
    fill_screen_menu(0x0000, 580, 280, 160, 160);
    return;
  }
  u32 index = browser->file_cursor.selection;
  const char *name = browser->files[index].file_name;
  // The banner is read from the game file only on a miss; the icon is then added to the cache, so
  // redrawing the same selection doesn't read it again. Each failure blanks the icon area, so no
  // earlier picture remains there.
  nds_icon_struct *icon = icon_cache_lookup(&browser->icons, name, index);
  if (icon == nullptr) {
    printf("Loading NDS icon for %s (%p)\n", name, (void *)browser->icon_file);
    nds_icon_struct loaded;
    if (nds_file_get_icon_data(name, &loaded) != 0) {
      fill_screen_menu(0x0000, 580, 280, 160, 160);
      return;
    }
    icon = icon_cache_add(&browser->icons, browser->icon_file, &loaded, name);
    if (icon == nullptr) {
      fill_screen_menu(0x0000, 580, 280, 160, 160);
      return;
    }
    if (browser->icon_file)
      printf("Adding icon to cache @ %d (%p)\n", (int)(browser->icons.num_cached - 1),
             (void *)browser->icon_file);
  }
  // The transparent colour shows as white.
  icon->palette[0] = 0xFFFF;
  // Static because 160 * 160 pixels of 2 bytes are 51,200 bytes, a lot for the stack. It is wholly
  // rewritten before each blit.
  static u16 image[160 * 160];
  for (u32 y = 0; y < 32; y++) {
    for (u32 x = 0; x < 32; x++) {
      // Two pixels share a byte, the left one in the low four bits. For x = 5, y = 2 the byte is 2
      // * 16 + 2 = 34 and, x being odd, its high four bits give the palette index.
      u8 pair = icon->pixels[y * 16 + x / 2];
      u16 c = icon->palette[x & 1 ? pair >> 4 : pair & 15];
      // Turns 15-bit colour with red in the low bits into 16-bit colour with red at the top. Green
      // has five bits for a six-bit field, so its lowest bit stays 0: white 0xFFFF comes out as
      // 0xFFDF.
      u16 color = (u16)(((c & 31) << 11) | (((c >> 5) & 31) << 6) | ((c >> 10) & 31));
      for (u32 r = 0; r < 5; r++)
        for (u32 k = 0; k < 5; k++) image[(y * 5 + r) * 160 + x * 5 + k] = color;
    }
  }
  blit_screen_menu(image, 580, 280, 160, 160);
}

// A name as the font shows it, cut to `limit` characters.
static void browser_shown_name(char *text, u32 size, const char *name, u32 limit) {
  // The extra byte is for the terminator: a limit of 64 allows 65 bytes, and the buffer's own size
  // wins if it is smaller.
  text_utf8_to_latin1(text, size < limit + 1 ? size : limit + 1, name);
}

static void browser_draw(browser_struct *browser) {
  char text[80];
  print_string(browser->directory_line, MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 6, 4);
  print_string(browser->help[0], MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 6, 450);
  print_string(browser->help[1], MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 366, 450);
  print_string(browser->help[2], MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 6, 465);
  print_string(browser->help[3], MENU_COLOR_TEXT, MENU_COLOR_BACKGROUND, 366, 465);
  bool files_active = browser->active_column == BROWSER_COLUMN_FILES;
  // Rows are 15 pixels apart from y = 20, so the 28th starts at 425, clear of the help lines at
  // 450. The 17 directory rows end with one at 260, above the icon at 280.
  for (u32 r = 0; r < BROWSER_FILE_ROWS; r++) {
    u32 index = browser->file_cursor.scroll + r;
    if (index >= browser->num_files) break;
    const file_entry_struct *file = &browser->files[index];
    browser_shown_name(text, sizeof(text), file->file_label ? file->file_label : file->file_name,
                       64);
    bool selected = files_active && index == browser->file_cursor.selection;
    print_string(text, MENU_COLOR_TEXT, selected ? MENU_COLOR_SELECTED : MENU_COLOR_BACKGROUND, 10,
                 20 + 15 * (s32)r);
  }
  browser_draw_icon(browser);
  for (u32 r = 0; r < BROWSER_DIRECTORY_ROWS; r++) {
    u32 index = browser->directory_cursor.scroll + r;
    if (index >= browser->num_directories) break;
    browser_shown_name(text, sizeof(text), browser->directories[index], 17);
    bool selected = !files_active && index == browser->directory_cursor.selection;
    print_string(text, MENU_COLOR_TEXT, selected ? MENU_COLOR_SELECTED : MENU_COLOR_BACKGROUND, 587,
                 20 + 15 * (s32)r);
  }
}

// Cursor movement and type-ahead.

static void browser_up(browser_cursor *cursor) {
  // Past this check a row of 0 means scroll is at least 1, so the decrement below can't wrap
  // around.
  if (cursor->selection == 0) return;
  cursor->selection--;
  if (cursor->row > 0)
    cursor->row--;
  else
    cursor->scroll--;
}

static void browser_down(browser_cursor *cursor, u32 count, u32 last_row) {
  // Written as selection + 1 so that an empty list also stops here; count - 1 would wrap around at
  // zero.
  if (cursor->selection + 1 >= count) return;
  cursor->selection++;
  if (cursor->row < last_row)
    cursor->row++;
  else
    cursor->scroll++;
}

// Gives type-ahead the same text the row shows, so in a title display the letters are matched
// against the title.
static const char *browser_entry_text(browser_struct *browser, u32 column, u32 index) {
  if (column == BROWSER_COLUMN_DIRECTORIES) return browser->directories[index];
  const file_entry_struct *file = &browser->files[index];
  return file->file_label ? file->file_label : file->file_name;
}

static void browser_seek(browser_struct *browser, u32 letter) {
  u64 now = browser_now();
  // Times are in microseconds: a letter within half a second of the last extends the search text,
  // a later one starts it anew. Even an ignored seventh letter renews the time.
  bool append = now - browser->last_letter_time <= 500000;
  browser->last_letter_time = now;
  if (append) {
    if (browser->seek_length >= 6) return;
    browser->seek[browser->seek_length++] = (char)letter;
  } else {
    browser->seek[0] = (char)letter;
    browser->seek_length = 1;
  }
  browser->seek[browser->seek_length] = '\0';
  u32 column = browser->active_column;
  u32 count = column == BROWSER_COLUMN_FILES ? browser->num_files : browser->num_directories;
  browser_cursor *cursor =
      column == BROWSER_COLUMN_FILES ? &browser->file_cursor : &browser->directory_cursor;
  // Searches from the top every time and takes the first entry in sorted order that begins with
  // the typed text, ignoring case. Without a match the cursor stays put, but the text is kept for
  // the next letter.
  for (u32 i = 0; i < count; i++) {
    if (strncasecmp(browser_entry_text(browser, column, i), browser->seek,
                    browser->seek_length) == 0) {
      browser_place(cursor, i);
      return;
    }
  }
}

// Tells load_file what to do with the listing: BROWSER_STAY keeps it, the others release it, and
// BROWSER_RELIST also builds a new one.
enum browser_outcome { BROWSER_STAY, BROWSER_RELIST, BROWSER_CHOSEN, BROWSER_LEFT };

static browser_outcome browser_change_directory(const char *directory, const char *failure) {
  // Changes the working directory of the whole process, which the listing reads as ".". It isn't
  // restored when the user leaves. After a failure the same directory is simply listed again.
  if (chdir(directory) != 0) printf("%s\n", failure);
  return BROWSER_RELIST;
}

static browser_outcome browser_act(browser_struct *browser, gui_input_struct *gui_input) {
  bool files = browser->active_column == BROWSER_COLUMN_FILES;
  browser_cursor *cursor = files ? &browser->file_cursor : &browser->directory_cursor;
  u32 count = files ? browser->num_files : browser->num_directories;
  u32 last_row = files ? BROWSER_FILE_ROWS - 1 : BROWSER_DIRECTORY_ROWS - 1;
  switch (gui_input->action_type) {
    case CURSOR_UP: browser_up(cursor); break;
    case CURSOR_DOWN: browser_down(cursor, count, last_row); break;
    case CURSOR_PAGE_UP:
      // Paging repeats the single step, so it stops at either end by itself. From selection 40 at
      // row 12, the first 12 steps bring the row to 0 and the other 16 scroll, ending at selection
      // 12.
      for (u32 i = 0; i < cursor_page_rate; i++) browser_up(cursor);
      break;
    case CURSOR_PAGE_DOWN:
      for (u32 i = 0; i < cursor_page_rate; i++) browser_down(cursor, count, last_row);
      break;
    case CURSOR_LEFT:
      if (browser->num_files) browser->active_column = BROWSER_COLUMN_FILES;
      break;
    case CURSOR_RIGHT:
      if (browser->num_directories) browser->active_column = BROWSER_COLUMN_DIRECTORIES;
      break;
    case CURSOR_SELECT:
      if (files) {
        if (count == 0) break;
        snprintf(browser->result, 1024, "%s", browser->files[cursor->selection].file_name);
        return BROWSER_CHOSEN;
      }
      if (count == 0) break;
      return browser_change_directory(browser->directories[cursor->selection],
                                      "Couldn't change directory.");
    case CURSOR_EXIT: return BROWSER_LEFT;
    case CURSOR_BACK: return browser_change_directory("..", "Couldn't move up directory.");
    case CURSOR_SWITCH:
      if (browser->num_files == 0) break;
      browser->menu_state->config->file_list_display_type =
          (browser->menu_state->config->file_list_display_type + 1) % 3;
      // The name is passed on instead of the index, because the new labels change the sort order;
      // browser_list finds the file again by this name.
      snprintf(browser->result, 1024, "%s",
               browser->files[browser->file_cursor.selection].file_name);
      return BROWSER_RELIST;
    case CURSOR_LETTER:
      if (count) browser_seek(browser, gui_input->key_letter);
      break;
    default: break;
  }
  return BROWSER_STAY;
}

s32 load_file(menu_state_struct *menu_state, const char *const *extensions, char *result) {
  system_struct *system = menu_state->system;
  config_struct *config = menu_state->config;
  // Zeroing matters: browser_grow and browser_release rely on null lists and zero counts from the
  // start.
  browser_struct browser = {};
  browser.menu_state = menu_state;
  browser.extensions = extensions;
  browser.result = result;
  const u32 controls[4] = {CONTROL_INDEX_UI_SELECT, CONTROL_INDEX_UI_EXIT, CONTROL_INDEX_UI_BACK,
                           CONTROL_INDEX_UI_SWITCH};
  for (u32 i = 0; i < 4; i++) {
    platform_print_code(browser.key_labels[i], config->controls_a[controls[i]]);
    browser.key_labels[i][31] = '\0';
  }
  clear_screen_menu(MENU_COLOR_BACKGROUND);
  set_font_narrow();
  // Replaces whatever the caller left in result with the loaded game's file name, which the first
  // listing then tries to select.
  snprintf(result, 1024, "%s", system->gamecard_filename);
  browser.active_column = BROWSER_COLUMN_FILES;

  // Starting with BROWSER_RELIST makes the first pass of the loop build the listing.
  browser_outcome outcome = BROWSER_RELIST;
  gui_input_struct gui_input;
  while (outcome != BROWSER_CHOSEN && outcome != BROWSER_LEFT) {
    if (outcome == BROWSER_RELIST) browser_list(&browser);
    clear_screen_menu(MENU_COLOR_BACKGROUND);
    browser_draw(&browser);
    update_screen_menu();
    SDL_input_clock.delay_us(5000);
    if (system->microphone_status == MICROPHONE_STATUS_ENABLED)
      audio_capture_flush(&system->spu.audio);
    gui_wait_for_input(&system->input, &gui_input);
    outcome = browser_act(&browser, &gui_input);
    // Also covers choosing and leaving, so nothing of the listing is still allocated when the loop
    // ends.
    if (outcome != BROWSER_STAY) browser_release(&browser);
  }
  set_font_wide();
  clear_gui_actions();
  return outcome == BROWSER_CHOSEN ? 0 : -1;
}
