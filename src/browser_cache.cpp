// Reading and appending the game browser's cache files.
#include "browser_cache.h"

#include <cstdlib>
#include <cstring>

#include "game_database.h"

// Both caches are read whole into memory, looked up by exact file name and extended by appending
// to their files. Game lines become an array of entries plus a sorted array of pointers for binary
// search; appending a line changes only the file, so a lookup finds it after the next load. Icons
// sit in two parallel arrays, and adding one updates memory as well as the file. The caches own
// their name strings, and a loader clears the struct without freeing it, so a filled cache must be
// freed before it is loaded again.
#define FILE_INFO_LINE_LENGTH 1024

// qsort passes pointers to the elements, which are pointers themselves, hence the double
// dereference. The lookup relies on this same strcmp order.
int compare_file_info(const void *a, const void *b) {
  const file_info_struct *x = *(file_info_struct *const *)a;
  const file_info_struct *y = *(file_info_struct *const *)b;
  return strcmp(x->file_name, y->file_name);
}

// Takes one line apart: "code 'title' name". Returns false when the line
// lacks the two quotes, the space after the second or a name after it.
static bool file_info_parse_line(char *line, file_info_struct *info) {
  char *newline = strchr(line, '\n');
  if (newline) *newline = '\0';
  char *first_quote = strchr(line, '\'');
  if (first_quote == nullptr) return false;
  // Only the first two quotes count, so a file name may contain quotes and spaces of its own.
  char *second_quote = strchr(first_quote + 1, '\'');
  if (second_quote == nullptr || second_quote[1] != ' ' || second_quote[2] == '\0') return false;
  info->game_code = (u32)strtoul(line, nullptr, 16);
  // The title field has 13 bytes and at most 12 are asked for, so the zeroed last byte ends the
  // string.
  memset(info->header_title, 0, sizeof(info->header_title));
  unescape_str(info->header_title, first_quote + 1, (u32)(second_quote - first_quote - 1), 12);
  // The line buffer is reused for the next line, so the entry needs its own copy.
  info->file_name = strdup(second_quote + 2);
  return info->file_name != nullptr;
}

s32 file_info_cache_load_path(file_info_cache_struct *cache, const char *path) {
  memset(cache, 0, sizeof(*cache));
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    printf("No cache file in directory.\n");
    return 0;
  }
  u32 capacity = 32;
  cache->cached = (file_info_struct *)malloc(capacity * sizeof(file_info_struct));
  char line[FILE_INFO_LINE_LENGTH];
  while (cache->cached && fgets(line, sizeof(line), file)) {
    // A line longer than the buffer: the rest of it is not a line of its own.
    bool whole = strchr(line, '\n') != nullptr || feof(file);
    file_info_struct info;
    if (whole && file_info_parse_line(line, &info)) {
      if (cache->num_cached == capacity) {
        capacity *= 2;
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // valid; the entries read so far are then kept. The name just parsed is not in the array
        // yet and is freed here.
        void *grown = realloc(cache->cached, capacity * sizeof(file_info_struct));
        if (grown == nullptr) {
          free(info.file_name);
          break;
        }
        cache->cached = (file_info_struct *)grown;
      }
      cache->cached[cache->num_cached++] = info;
    }
    while (!whole && fgets(line, sizeof(line), file)) whole = strchr(line, '\n') != nullptr;
  }
  fclose(file);
  if (cache->cached == nullptr) {
    cache->num_cached = 0;
    return 0;
  }
  // The extra slot keeps an empty cache from requesting zero bytes, for which malloc may return
  // null and look like a failure.
  cache->sorted = (file_info_struct **)malloc((cache->num_cached + 1) * sizeof(file_info_struct *));
  if (cache->sorted == nullptr) {
    file_info_cache_free(cache);
    return 0;
  }
  // Pointers are taken only now, since growing the array above may have moved the entries.
  for (u32 i = 0; i < cache->num_cached; i++) cache->sorted[i] = &cache->cached[i];
  qsort(cache->sorted, cache->num_cached, sizeof(file_info_struct *), compare_file_info);
  printf("Loaded %d files in file info cache.\n", (int)cache->num_cached);
  return 0;
}

s32 file_info_cache_load(file_info_cache_struct *cache) {
  return file_info_cache_load_path(cache, FILE_INFO_CACHE_FILE_NAME);
}

file_info_struct *file_info_cache_lookup(file_info_cache_struct *cache, const char *file_name) {
  if (cache->sorted == nullptr) return nullptr;
  // Signed bounds let an empty cache start with high at -1 and skip the loop. Among duplicate
  // names, which entry is found is not defined.
  s64 low = 0, high = (s64)cache->num_cached - 1;
  while (low <= high) {
    s64 middle = (low + high) / 2;
    int order = strcmp(file_name, cache->sorted[middle]->file_name);
    if (order == 0) return cache->sorted[middle];
    if (order < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}

void file_info_cache_free(file_info_cache_struct *cache) {
  if (cache->cached) {
    for (u32 i = 0; i < cache->num_cached; i++) free(cache->cached[i].file_name);
  }
  free(cache->cached);
  free(cache->sorted);
  // Clearing the pointers and the count makes a second call harmless.
  memset(cache, 0, sizeof(*cache));
}

void file_info_cache_append(FILE *file, u32 game_code, const char *header_title,
                            const char *file_name) {
  if (file == nullptr) return;
  // Every character may become an entity of up to six characters.
  char escaped[13 * 6 + 1];
  char title[13];
  // Cuts the title to 12 characters, which bounds what the escape buffer must hold.
  snprintf(title, sizeof(title), "%s", header_title);
  escape_str(escaped, title);
  fprintf(file, "%08x '%s' %s\n", game_code, escaped, file_name);
  fflush(file);
}

// Icon cache.

static u16 read_le16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

static bool icon_cache_grow(icon_cache_struct *cache) {
  if (cache->num_cached < cache->capacity) return true;
  u32 capacity = cache->capacity ? cache->capacity * 2 : 32;
  nds_icon_struct *icons = (nds_icon_struct *)realloc(cache->cached, capacity * sizeof(*icons));
  if (icons == nullptr) return false;
  // Stored at once, because the old block may be gone even if the next realloc fails. The capacity
  // rises only after both arrays have grown, so a half-finished growth is simply retried.
  cache->cached = icons;
  char **names = (char **)realloc(cache->file_names, capacity * sizeof(char *));
  if (names == nullptr) return false;
  cache->file_names = names;
  cache->capacity = capacity;
  return true;
}

// Takes over the name only on success; on false the caller still owns it and must free it.
static bool icon_cache_push(icon_cache_struct *cache, const nds_icon_struct *icon, char *name) {
  if (!icon_cache_grow(cache)) return false;
  cache->cached[cache->num_cached] = *icon;
  cache->file_names[cache->num_cached] = name;
  cache->num_cached++;
  return true;
}

s32 icon_cache_load_path(icon_cache_struct *cache, const char *path) {
  memset(cache, 0, sizeof(*cache));
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    printf("No icon cache in directory.\n");
    return 0;
  }
  u8 record[ICON_CACHE_RECORD_FIXED_SIZE];
  while (fread(record, 1, sizeof(record), file) == sizeof(record)) {
    nds_icon_struct icon = {};
    memcpy(icon.pixels, record, 512);
    // Layout: pixels at 0 to 511, colours at 512 to 543, name length at 544 and 545.
    for (u32 i = 0; i < 16; i++) icon.palette[i] = read_le16(record + 512 + i * 2);
    u32 length = read_le16(record + 544);
    char *name = (char *)malloc(length + 1);
    if (name == nullptr) break;
    // A name cut short drops its whole record and ends the reading; earlier records stay.
    if (fread(name, 1, length, file) != length) {
      free(name);
      break;
    }
    name[length] = '\0';
    if (!icon_cache_push(cache, &icon, name)) {
      free(name);
      break;
    }
  }
  fclose(file);
  // An empty file still counts as a cache: records are appended to it.
  if (cache->cached == nullptr) icon_cache_grow(cache);
  printf("Loaded %d files in icon cache.\n", (int)cache->num_cached);
  return 0;
}

s32 icon_cache_load(icon_cache_struct *cache) {
  return icon_cache_load_path(cache, ICON_CACHE_FILE_NAME);
}

nds_icon_struct *icon_cache_lookup(icon_cache_struct *cache, const char *file_name, u32 hint) {
  if (cache->cached == nullptr) return nullptr;
  // The hint is a guess at the index that saves the scan when right; a wrong or too large one only
  // costs the linear search.
  if (hint < cache->num_cached && strcmp(cache->file_names[hint], file_name) == 0)
    return &cache->cached[hint];
  for (u32 i = 0; i < cache->num_cached; i++) {
    if (strcmp(cache->file_names[i], file_name) == 0) return &cache->cached[i];
  }
  return nullptr;
}

// The returned pointer, like those from the lookup, may dangle after a later add, since growth can
// move the array.
nds_icon_struct *icon_cache_add(icon_cache_struct *cache, FILE *file, const nds_icon_struct *icon,
                                const char *file_name) {
  size_t length = strlen(file_name);
  // A name the record's 16-bit length cannot hold is kept in memory only.
  if (file != nullptr && length <= 0xFFFF) {
    u8 record[ICON_CACHE_RECORD_FIXED_SIZE];
    memcpy(record, icon->pixels, 512);
    for (u32 i = 0; i < 16; i++) {
      record[512 + i * 2] = (u8)icon->palette[i];
      record[513 + i * 2] = (u8)(icon->palette[i] >> 8);
    }
    // Low byte first, as the loader reads it: a length of 300 (0x012C) is stored as 2C 01.
    record[544] = (u8)length;
    record[545] = (u8)(length >> 8);
    fwrite(record, 1, sizeof(record), file);
    fwrite(file_name, 1, length, file);
    fflush(file);
  }
  // The record is already written by now, so a memory failure here loses the icon for this session
  // but not from the file.
  char *name = strdup(file_name);
  if (name == nullptr || !icon_cache_push(cache, icon, name)) {
    free(name);
    return nullptr;
  }
  return &cache->cached[cache->num_cached - 1];
}

void icon_cache_free(icon_cache_struct *cache) {
  for (u32 i = 0; i < cache->num_cached; i++) free(cache->file_names[i]);
  free(cache->cached);
  free(cache->file_names);
  memset(cache, 0, sizeof(*cache));
}
