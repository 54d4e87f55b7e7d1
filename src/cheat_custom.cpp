// Custom cheat files: plain text, a "[name]" line (with "+" after the
// bracket when enabled) followed by lines of two hexadecimal code words.
#include <cctype>

#include "cheat.h"

namespace {

// State carried through one load or one add: how much room the arrays being filled have, kept
// apart from the counts of what is in them.
struct custom_reader_struct {
  cheat_directory_struct *cheat_directory;
  // Entries that fit in both custom_cheats and custom_cheat_enables, so it is raised only after
  // both have grown.
  u32 cheat_capacity;
  u32 word_capacity;
};

// Makes room for one more cheat, doubling from 32. Each grown array goes into the directory at
// once, because realloc has already released the old one. If the second realloc fails, the
// capacity keeps its old value and the larger first array simply stays in use.
bool grow_cheats(custom_reader_struct *reader) {
  cheat_directory_struct *directory = reader->cheat_directory;
  if (directory->num_custom_cheats < reader->cheat_capacity) return true;
  u32 capacity = reader->cheat_capacity ? reader->cheat_capacity * 2 : 32;
  cheat_struct *cheats =
      (cheat_struct *)realloc(directory->custom_cheats, capacity * sizeof(cheat_struct));
  if (!cheats) return false;
  directory->custom_cheats = cheats;
  u8 *enables = (u8 *)realloc(directory->custom_cheat_enables, capacity);
  if (!enables) return false;
  directory->custom_cheat_enables = enables;
  reader->cheat_capacity = capacity;
  return true;
}

// Cuts the current cheat's words to their count.
void finish_cheat(custom_reader_struct *reader) {
  cheat_directory_struct *directory = reader->cheat_directory;
  if (!directory->num_custom_cheats) return;
  cheat_struct *cheat = &directory->custom_cheats[directory->num_custom_cheats - 1];
  // A cheat without words has no data to shrink. If realloc can't shrink the block, the larger one
  // is kept.
  if (cheat->data_length) {
    u32 *cut = (u32 *)realloc(cheat->data, cheat->data_length * sizeof(u32));
    if (cut) cheat->data = cut;
  }
  // The next cheat starts with a null data pointer, so its capacity must restart at 0; with the
  // old value add_words would write without allocating.
  reader->word_capacity = 0;
}

bool start_cheat(custom_reader_struct *reader, const char *line) {
  // The last bracket ends the name, so "[a]b]+" gives the name "a]b", enabled. The line begins
  // with '[', so close is at least line + 1 and the length below can't be negative.
  const char *close = strrchr(line, ']');
  if (!close) {
    printf("ERROR: Custom cheat file name missing closing ']' bracket. Stopping load.");
    return false;
  }
  // Has to run before the count goes up, since it trims the last counted cheat, which is still the
  // previous one here.
  finish_cheat(reader);
  if (!grow_cheats(reader)) return false;
  cheat_directory_struct *directory = reader->cheat_directory;
  u32 index = directory->num_custom_cheats++;
  cheat_struct *cheat = &directory->custom_cheats[index];
  memset(cheat, 0, sizeof(*cheat));
  size_t length = close - (line + 1);
  // A failed allocation leaves the name null but keeps the cheat; save_custom_cheats_file then
  // writes an empty name.
  cheat->name = (char *)malloc(length + 1);
  if (cheat->name) {
    memcpy(cheat->name, line + 1, length);
    cheat->name[length] = '\0';
  }
  // Marks a cheat that belongs to no folder, with the same value parse_item uses.
  cheat->folder_id = 0xFFFFFFFF;
  directory->custom_cheat_enables[index] = close[1] == '+';
  return true;
}

bool add_words(custom_reader_struct *reader, const char *line) {
  cheat_directory_struct *directory = reader->cheat_directory;
  if (!directory->num_custom_cheats) {
    printf("ERROR: Custom cheat file started cheat w/o a name. Stopping load.");
    return false;
  }
  cheat_struct *cheat = &directory->custom_cheats[directory->num_custom_cheats - 1];
  char *end;
  // strtoul leaves end just behind the first word, and the second call skips the blank before the
  // next one: "02000000 0000000A" gives 0x02000000 and 10.
  u32 first = (u32)strtoul(line, &end, 16);
  u32 second = (u32)strtoul(end, nullptr, 16);
  // Room for 32 words holds 16 pairs; at the 17th, 32 + 2 > 32 doubles it to 64.
  if (cheat->data_length + 2 > reader->word_capacity) {
    u32 capacity = reader->word_capacity ? reader->word_capacity * 2 : 32;
    u32 *words = (u32 *)realloc(cheat->data, capacity * sizeof(u32));
    if (!words) return false;
    cheat->data = words;
    reader->word_capacity = capacity;
  }
  cheat->data[cheat->data_length++] = first;
  cheat->data[cheat->data_length++] = second;
  return true;
}

// Points every custom cheat at its own enabled flag (the arrays move when
// they grow or an entry is removed).
void point_enables(cheat_directory_struct *cheat_directory) {
  // Needed after the last change to the arrays and before set_active_cheats, which reads the flags
  // through enable_ptr.
  for (u32 i = 0; i < cheat_directory->num_custom_cheats; i++)
    cheat_directory->custom_cheats[i].enable_ptr = &cheat_directory->custom_cheat_enables[i];
}

}  // namespace

// Leaves null arrays and a zero count, from which grow_cheats can start again. The active list may
// still point at the freed cheats until set_active_cheats rebuilds it.
void free_custom_cheats(cheat_directory_struct *cheat_directory) {
  for (u32 i = 0; i < cheat_directory->num_custom_cheats; i++) {
    free(cheat_directory->custom_cheats[i].name);
    free(cheat_directory->custom_cheats[i].data);
  }
  free(cheat_directory->custom_cheats);
  free(cheat_directory->custom_cheat_enables);
  cheat_directory->custom_cheats = nullptr;
  cheat_directory->custom_cheat_enables = nullptr;
  cheat_directory->num_custom_cheats = 0;
}

// Replaces the custom cheats rather than adding to them. A line that can't be taken ends the
// reading, yet the cheats read so far are kept and the result is 0. The result is -1 when the file
// can't be opened, and the custom list is then empty.
s32 load_custom_cheats_file(cheat_directory_struct *cheat_directory, const char *path) {
  free_custom_cheats(cheat_directory);
  FILE *file = fopen(path, "rb");
  if (!file) {
    printf("No custom cheat file at %s.\n", path);
    set_active_cheats(cheat_directory);
    return -1;
  }
  custom_reader_struct reader = {cheat_directory, 0, 0};
  char line[256];
  while (fgets(line, sizeof(line), file)) {
    const char *start = line;
    while (*start == ' ' || *start == '\t') start++;
    bool going_on = true;
    // Blank lines and lines that start with other punctuation match neither branch and are passed
    // over.
    if (*start == '[')
      going_on = start_cheat(&reader, start);
    else if (isalnum((unsigned char)*start))
      going_on = add_words(&reader, start);
    if (!going_on) break;
  }
  // No further name line follows the last cheat, so its words are trimmed here.
  finish_cheat(&reader);
  point_enables(cheat_directory);
  printf("Loaded custom cheat file with %d cheats.\n", cheat_directory->num_custom_cheats);
  fclose(file);
  set_active_cheats(cheat_directory);
  return 0;
}

s32 save_custom_cheats_file(cheat_directory_struct *cheat_directory, const char *path) {
  FILE *file = fopen(path, "wb");
  if (!file) {
    printf("Can't save custom cheat file at %s.\n", path);
    return -1;
  }
  for (u32 i = 0; i < cheat_directory->num_custom_cheats; i++) {
    cheat_struct *cheat = &cheat_directory->custom_cheats[i];
    fprintf(file, "[%s]%s\n", cheat->name ? cheat->name : "", *cheat->enable_ptr ? "+" : "");
    // Testing word + 1 keeps both reads inside the array: with 5 words, two pairs are written.
    for (u32 word = 0; word + 1 < cheat->data_length; word += 2)
      fprintf(file, "%08X %08X\n", cheat->data[word], cheat->data[word + 1]);
    fprintf(file, "\n");
  }
  fclose(file);
  return 0;
}

void add_custom_cheat(cheat_directory_struct *cheat_directory, const char *name, const u32 *data,
                      u32 word_count) {
  // The real room in the arrays isn't known here, so the count stands in for it and grow_cheats
  // reallocates on each add: 5 cheats get room for 10, none get room for 32.
  custom_reader_struct reader = {cheat_directory, cheat_directory->num_custom_cheats, 0};
  if (!grow_cheats(&reader)) return;
  u32 index = cheat_directory->num_custom_cheats++;
  cheat_struct *cheat = &cheat_directory->custom_cheats[index];
  memset(cheat, 0, sizeof(*cheat));
  cheat->name = strdup(name);
  // Asking for at least one word lets a null result mean failure, even for an empty cheat.
  cheat->data = (u32 *)malloc((word_count ? word_count : 1) * sizeof(u32));
  if (cheat->data && word_count) memcpy(cheat->data, data, word_count * sizeof(u32));
  cheat->data_length = cheat->data ? word_count : 0;
  cheat->folder_id = 0xFFFFFFFF;
  cheat_directory->custom_cheat_enables[index] = 0;
  point_enables(cheat_directory);
}

// Closes the gap in both arrays, so later cheats move down one index. The active list isn't
// rebuilt here; set_active_cheats has to run before that list is used again.
s32 remove_custom_cheat(cheat_directory_struct *cheat_directory, u32 index) {
  if (index >= cheat_directory->num_custom_cheats) {
    printf("Can't remove custom cheat: invalid index %d\n", index);
    return -1;
  }
  free(cheat_directory->custom_cheats[index].name);
  free(cheat_directory->custom_cheats[index].data);
  // With 5 cheats and index 1, 3 entries move down; for the last cheat it is 0 and nothing moves.
  u32 after = cheat_directory->num_custom_cheats - index - 1;
  memmove(&cheat_directory->custom_cheats[index], &cheat_directory->custom_cheats[index + 1],
          after * sizeof(cheat_struct));
  memmove(&cheat_directory->custom_cheat_enables[index],
          &cheat_directory->custom_cheat_enables[index + 1], after);
  cheat_directory->num_custom_cheats--;
  point_enables(cheat_directory);
  return 0;
}

// Compares length and words but not names, and returns the first match when there are duplicates.
s32 find_custom_cheat(cheat_directory_struct *cheat_directory, const u32 *data, u32 word_count) {
  for (u32 i = 0; i < cheat_directory->num_custom_cheats; i++) {
    cheat_struct *cheat = &cheat_directory->custom_cheats[i];
    // With no words to compare, memcmp is skipped, because an empty cheat's data may be null.
    if (cheat->data_length == word_count &&
        (word_count == 0 || memcmp(cheat->data, data, word_count * sizeof(u32)) == 0))
      return (s32)i;
  }
  return -1;
}
