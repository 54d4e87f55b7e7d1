// The game browser's two cache files, kept in every browsed directory so a
// listing need not open every game file again:
//
// ".kelvash_file_info.txt": one text line per game file looked up there,
//   "%08x '%s' %s\n" (game code, escaped header title, file name);
// ".kelvash_icon_cache.bin": banner icons, records of 512 pixel bytes, 16
//   little-endian BGR555 colours, a 16-bit little-endian name length and the
//   name without terminator.
//
// Both are only ever appended to. Reading tolerates anything: a line that
// does not fit the form is skipped, a record cut short ends the icon file.
#ifndef BROWSER_CACHE_H
#define BROWSER_CACHE_H

#include <cstdio>

#include "common.h"
#include "nds_file.h"

#pragma GCC visibility push(hidden)
#define FILE_INFO_CACHE_FILE_NAME ".kelvash_file_info.txt"
#define FILE_INFO_CACHE_OLD_FILE_NAME "kelvash_file_info.txt"
#define ICON_CACHE_FILE_NAME ".kelvash_icon_cache.bin"
#define FILE_INFO_NO_GAME 0xFFFFFFFF
#define ICON_CACHE_RECORD_FIXED_SIZE 546

struct file_info_struct {
  u32 game_code;
  char header_title[13];
  char *file_name;
};

struct file_info_cache_struct {
  file_info_struct *cached;
  file_info_struct **sorted;
  u32 num_cached;
};

struct icon_cache_struct {
  nds_icon_struct *cached;
  char **file_names;
  u32 num_cached;
  u32 capacity;
};

// Loaders read the cache file of the current directory; the _path forms
// read any file (tests and fuzzing). All return 0; an unreadable file
// leaves an empty cache with `cached` null.
s32 file_info_cache_load(file_info_cache_struct *cache);
s32 file_info_cache_load_path(file_info_cache_struct *cache, const char *path);
file_info_struct *file_info_cache_lookup(file_info_cache_struct *cache, const char *file_name);
void file_info_cache_free(file_info_cache_struct *cache);
// Appends one line for a file; `header_title` unescaped, may be empty.
void file_info_cache_append(FILE *file, u32 game_code, const char *header_title,
                            const char *file_name);
int compare_file_info(const void *a, const void *b);

s32 icon_cache_load(icon_cache_struct *cache);
s32 icon_cache_load_path(icon_cache_struct *cache, const char *path);
nds_icon_struct *icon_cache_lookup(icon_cache_struct *cache, const char *file_name, u32 hint);
// Keeps a copy of the icon (and appends its record to `file` when given);
// returns the copy, or null when memory ran out.
nds_icon_struct *icon_cache_add(icon_cache_struct *cache, FILE *file, const nds_icon_struct *icon,
                                const char *file_name);
void icon_cache_free(icon_cache_struct *cache);

#pragma GCC visibility pop
#endif
