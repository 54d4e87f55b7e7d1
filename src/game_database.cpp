// Loading, searching and writing the game database.
#include "game_database.h"

#include <algorithm>
#include <strings.h>
#include <sys/stat.h>

#include "backup.h"

// Loads the game list from text with one tag per line into an array, indexes it by CRC-32 and by
// game code, answers lookups and writes the list back. initialize_game_database reads the header
// lines, then the games, and builds the two sorted pointer arrays last. The parse functions share
// one reader holding the current line, and they report failure as -1. The order in which
// write_game puts out its tags has to stay the order read_game accepts.
static const char game_database_declaration[] = "<?xml version='1.0' encoding='UTF-8'?>";

// What the loader carries from line to line.
struct game_database_reader_struct {
  FILE *file;
  xml_line_struct line;
  char error_message[XML_ERROR_MESSAGE_LENGTH];
  u32 line_number;
  // Over-long lines met since the current game's first line.
  u32 skipped_in_game;
  // Values that a game without its own inherits from the game before it.
  u32 last_save_size;
  u32 last_flash_id;
};

// Lines passed over on the way still count, so line_number stays the physical line: at 9, with one
// over-long line skipped, the next call gives 11. A line that fails to parse counts too.
static s32 reader_next(game_database_reader_struct *reader) {
  s32 result = xml_parse_line(reader->file, &reader->line, reader->error_message);
  reader->line_number += 1 + reader->line.skipped_long_lines;
  reader->skipped_in_game += reader->line.skipped_long_lines;
  return result;
}

// A null tag_name, left by a failed read, matches nothing. Case is ignored in the name.
static bool line_is(xml_line_struct *line, const char *name, u8 tag_type) {
  return line->tag_name != nullptr && line->tag_type == tag_type && strcasecmp(line->tag_name, name) == 0;
}

static s32 reader_fail(game_database_reader_struct *reader, const char *format, const char *value) {
  snprintf(reader->error_message, sizeof(reader->error_message), format, value);
  return -1;
}

// The length counts the terminator, because unescape_str adds none and has to copy it like any
// other byte. Unescaping never lengthens text, so a buffer of the source's size is enough.
static char *unescaped_copy(const char *src) {
  u32 length = strlen(src) + 1;
  char *copy = static_cast<char *>(malloc(length));
  if (copy) unescape_str(copy, src, length, length);
  return copy;
}

static u32 hex_value(const char *text) { return (u32)strtoul(text, nullptr, 16); }

static s32 read_rom_line(game_database_reader_struct *reader, game_database_entry_struct *entry) {
  xml_line_struct *line = &reader->line;
  if (reader_next(reader) != 0) return -1;
  if (!line_is(line, "rom", TAG_TYPE_OPENS_AND_CLOSES))
    return reader_fail(reader, "Expected rom and got %s.\n", line->tag_name ? line->tag_name : "");
  char *size = xml_get_value(line, "size");
  char *crc = xml_get_value(line, "crc32");
  if (!size || !crc) return reader_fail(reader, "Missing size or crc32 in %s.\n", "rom");
  entry->rom_size = hex_value(size);
  entry->rom_crc32 = hex_value(crc);
  char *id = xml_get_value(line, "id");
  // All ones stands for a game without an id; write_game tests for the same value and then leaves
  // out id and title.
  entry->game_code = id ? hex_value(id) : 0xFFFFFFFF;
  char *title = xml_get_value(line, "title");
  // At most 12 of the 13 zeroed bytes are filled, so the title stays terminated although the
  // length passed below leaves the terminator out.
  memset(entry->header_title, 0, sizeof(entry->header_title));
  if (title) unescape_str(entry->header_title, title, strlen(title), 12);
  return 0;
}

// Works on the line already in hand and leaves moving on to read_game. Size and flash id go into
// the reader, from where read_game copies them for games with and without a save line.
static s32 read_save_line(game_database_reader_struct *reader, game_database_entry_struct *entry) {
  xml_line_struct *line = &reader->line;
  char *size = xml_get_value(line, "size");
  char *type = xml_get_value(line, "type");
  if (!size || !type) return reader_fail(reader, "Missing size or type in %s.\n", "save");
  reader->last_save_size = hex_value(size);
  if (strcasecmp(type, "eeprom") == 0) {
    entry->save_type = BACKUP_TYPE_EEPROM;
  } else if (strcasecmp(type, "flash") == 0) {
    entry->save_type = BACKUP_TYPE_FLASH;
    char *id = xml_get_value(line, "id");
    if (id) reader->last_flash_id = hex_value(id);
  } else if (strcasecmp(type, "nand") == 0) {
    entry->save_type = BACKUP_TYPE_NAND;
  } else {
    return reader_fail(reader, "Unknown save type %s.\n", type);
  }
  return 0;
}

// Reads one game from the line after its opening cartridge tag on.
static s32 read_game(game_database_reader_struct *reader, game_database_entry_struct *entry) {
  xml_line_struct *line = &reader->line;
  // Zeroed first so that title is null if reading stops before it is set: read_games frees it
  // after a failure.
  memset(entry, 0, sizeof(*entry));
  char *title = xml_get_value(line, "title");
  if (!title) return reader_fail(reader, "Missing title in %s.\n", "cartridge");
  // The copy has to be made before the next reader_next call, which overwrites the buffer that the
  // attribute lies in.
  entry->title = unescaped_copy(title);
  if (!entry->title) return reader_fail(reader, "Out of memory reading %s.\n", "cartridge");

  if (reader_next(reader) != 0) return -1;
  if (!line_is(line, "slot1", TAG_TYPE_OPENS))
    return reader_fail(reader, "Expected slot1 and got %s.\n", line->tag_name ? line->tag_name : "");
  if (read_rom_line(reader, entry) != 0) return -1;

  if (reader_next(reader) != 0) return -1;
  // From here on each tag that matches must be followed by another read, so that the next test
  // sees a new line. The tags are optional but their order is not: bluetooth before irport ends in
  // the closing slot1 error.
  if (line_is(line, "save", TAG_TYPE_OPENS_AND_CLOSES)) {
    if (read_save_line(reader, entry) != 0 || reader_next(reader) != 0) return -1;
  }
  if (line_is(line, "irport", TAG_TYPE_OPENS_AND_CLOSES)) {
    entry->extras |= GAMECARD_EXTRA_IR_PORT;
    if (reader_next(reader) != 0) return -1;
  }
  if (line_is(line, "bluetooth", TAG_TYPE_OPENS_AND_CLOSES)) {
    entry->extras |= GAMECARD_EXTRA_BLUETOOTH;
    if (reader_next(reader) != 0) return -1;
  }
  if (!line_is(line, "slot1", TAG_TYPE_CLOSES))
    return reader_fail(reader, "Expected closing slot1 and got %s.\n", line->tag_name ? line->tag_name : "");
  // Taken from the reader even without a save line: after a game with size 0x80000, such a game
  // also gets 0x80000, while its save_type stays zero.
  entry->save_size = reader->last_save_size;
  entry->flash_id = reader->last_flash_id;

  if (reader_next(reader) != 0) return -1;
  if (!line_is(line, "cartridge", TAG_TYPE_CLOSES)) {
    snprintf(reader->error_message, sizeof(reader->error_message),
             "Expected closing cartridge and got (%s, %d)\n", line->tag_name ? line->tag_name : "",
             line->tag_type);
    return -1;
  }
  return 0;
}

// A game that holds an over-long line is dropped rather than the database:
// skip to the end of its cartridge element.
static s32 skip_damaged_game(game_database_reader_struct *reader) {
  printf("Skipping the game database entry around line %d: it has an over-long line.\n",
         reader->line_number);
  // The test comes first because the line in hand may already be the closing tag. Lines that fail
  // to parse are stepped over unless the file has ended.
  while (!line_is(&reader->line, "cartridge", TAG_TYPE_CLOSES)) {
    if (xml_parse_line(reader->file, &reader->line, reader->error_message) != 0 &&
        feof(reader->file))
      return -1;
    reader->line_number += 1 + reader->line.skipped_long_lines;
  }
  return 0;
}

static void free_entries(game_database_entry_struct *games, u32 count) {
  for (u32 i = 0; i < count; i++) free(games[i].title);
  free(games);
}

static s32 read_games(game_database_reader_struct *reader, game_database_struct *game_database) {
  u32 capacity = 32;
  u32 count = 0;
  game_database_entry_struct *games =
      static_cast<game_database_entry_struct *>(malloc(capacity * sizeof(*games)));
  if (!games) return reader_fail(reader, "Out of memory reading %s.\n", "database");

  while (true) {
    // Reset for each element, so that an over-long line in one game does not excuse an error in a
    // later one.
    reader->skipped_in_game = 0;
    if (reader_next(reader) != 0) break;
    xml_line_struct *line = &reader->line;
    if (line_is(line, "database", TAG_TYPE_CLOSES)) {
      // Trims the array to the games read; the 1 avoids a zero-sized realloc, which may free the
      // block and return null. The block can move here, so the sorted pointers may be taken only
      // afterwards.
      game_database->games = static_cast<game_database_entry_struct *>(
          realloc(games, (count ? count : 1) * sizeof(*games)));
      game_database->num_games = count;
      return 0;
    }
    s32 result = -1;
    if (line_is(line, "cartridge", TAG_TYPE_OPENS)) {
      // Capacity doubles, so the 33rd game grows it from 32 to 64. If realloc fails, games still
      // holds the old block, which is freed after the loop.
      if (count == capacity) {
        game_database_entry_struct *grown =
            static_cast<game_database_entry_struct *>(realloc(games, capacity * 2 * sizeof(*games)));
        if (!grown) break;
        games = grown;
        capacity *= 2;
      }
      // The entry is filled in place but counted only once complete. After a failure its title is
      // freed right away, because free_entries stops at count, and the next game reuses the slot.
      result = read_game(reader, &games[count]);
      if (result == 0) count++;
      else free(games[count].title);
    } else {
      // An over-long cartridge tag leads here too: it was passed over, so the slot1 line after it
      // is in hand, and the skip below drops that game.
      reader_fail(reader, "Unexpected tag %s.\n", line->tag_name ? line->tag_name : "");
    }
    if (result != 0) {
      if (reader->skipped_in_game == 0 || skip_damaged_game(reader) != 0) break;
    }
  }
  free_entries(games, count);
  return -1;
}

// The sort is stable, so games with equal keys keep their file order. The result owns only the
// pointer array, not the games; null means out of memory, since even an empty database gets room
// for one pointer.
template <typename key_function>
static game_database_entry_struct **sorted_pointers(game_database_struct *game_database, key_function key) {
  u32 count = game_database->num_games;
  game_database_entry_struct **pointers =
      static_cast<game_database_entry_struct **>(malloc((count ? count : 1) * sizeof(*pointers)));
  for (u32 i = 0; pointers && i < count; i++) pointers[i] = &game_database->games[i];
  if (pointers)
    std::stable_sort(pointers, pointers + count,
                     [&](auto *a, auto *b) { return key(a) < key(b); });
  return pointers;
}

static s32 read_header_lines(game_database_reader_struct *reader) {
  char first_line[XML_LINE_LENGTH];
  if (fgets(first_line, sizeof(first_line), reader->file) == nullptr ||
      strncasecmp(first_line, game_database_declaration, strlen(game_database_declaration)) != 0) {
    reader->line_number = 1;
    reader->error_message[0] = 0;
    return -1;
  }
  reader->line_number = 1;
  // The rest of an over-long first line is not a line of its own.
  if (!strchr(first_line, '\n')) {
    int c;
    while ((c = fgetc(reader->file)) != EOF && c != '\n') {
    }
  }
  if (reader_next(reader) != 0) return -1;
  if (!line_is(&reader->line, "database", TAG_TYPE_OPENS)) {
    return reader_fail(reader, "Wrong tag name: expected database, got %s\n",
                       reader->line.tag_name ? reader->line.tag_name : "");
  }
  return 0;
}

s32 initialize_game_database(game_database_struct *game_database, const char *game_database_file_name) {
  memset(game_database, 0, sizeof(*game_database));
  // Static storage keeps its content between calls, so without the memset the inherited save size
  // and flash id would carry over from an earlier load. Two loads must not run at the same time.
  static game_database_reader_struct reader;
  memset(&reader, 0, sizeof(reader));
  reader.file = fopen(game_database_file_name, "rb");
  if (reader.file == nullptr) {
    printf("Error: could not load game database file %s.\n", game_database_file_name);
    return -1;
  }
  struct stat file_status;
  if (fstat(fileno(reader.file), &file_status) == 0) game_database->creation_time = file_status.st_mtime;

  s32 result = read_header_lines(&reader);
  if (result == 0) result = read_games(&reader, game_database);
  fclose(reader.file);
  if (result != 0) {
    printf("%d: Failed to parse game database file: %s\n", reader.line_number, reader.error_message);
    // No entries are left to free, as read_games does that when it fails. The cleared struct is an
    // empty database in which lookups return null.
    memset(game_database, 0, sizeof(*game_database));
    return -1;
  }

  game_database->games_sorted_crc32 =
      sorted_pointers(game_database, [](game_database_entry_struct *e) { return e->rom_crc32; });
  game_database->games_sorted_game_code =
      sorted_pointers(game_database, [](game_database_entry_struct *e) { return e->game_code; });
  if (!game_database->games_sorted_crc32 || !game_database->games_sorted_game_code) {
    game_database_free(game_database);
    return -1;
  }
  printf("Loaded %d games in database file %s.\n", game_database->num_games, game_database_file_name);
  return 0;
}

// Titles go first, as they are reached through games. The struct is cleared at the end, so a
// second call does no harm.
void game_database_free(game_database_struct *game_database) {
  if (game_database->games) free_entries(game_database->games, game_database->num_games);
  free(game_database->games_sorted_crc32);
  free(game_database->games_sorted_game_code);
  memset(game_database, 0, sizeof(*game_database));
}

// Any position whose key equals `key`, or -1.
template <typename key_function>
static s32 bisect(game_database_entry_struct **sorted, u32 count, u32 key, key_function entry_key) {
  // Signed, because a key below every entry drives high to -1, which has to end the loop instead
  // of wrapping.
  s32 low = 0;
  s32 high = (s32)count - 1;
  while (low <= high) {
    s32 middle = low + (high - low) / 2;
    u32 value = entry_key(sorted[middle]);
    if (value == key) return middle;
    if (value < key) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

game_database_entry_struct *game_database_lookup_by_game_code(game_database_struct *game_database,
                                                              u32 game_code, const char *header_title) {
  game_database_entry_struct **sorted = game_database->games_sorted_game_code;
  u32 count = game_database->num_games;
  if (count == 0 || sorted == nullptr) return nullptr;
  s32 found = bisect(sorted, count, game_code, [](game_database_entry_struct *e) { return e->game_code; });

  if (found >= 0) {
    // Equal codes lie side by side and bisect may land on any of them. With a run at 4 to 7 and
    // found at 5, this loop tries 5 and 4, the next one 6 and 7.
    for (s32 i = found; i >= 0 && sorted[i]->game_code == game_code; i--) {
      if (strcmp(sorted[i]->header_title, header_title) == 0) return sorted[i];
    }
    for (u32 i = found + 1; i < count && sorted[i]->game_code == game_code; i++) {
      if (strcmp(sorted[i]->header_title, header_title) == 0) return sorted[i];
    }
    printf(" Couldn't find gamecode + ID for %08x:%s, returning first gamecode match.\n", game_code,
           header_title);
    return sorted[found];
  }

  for (u32 i = 0; i < count; i++) {
    game_database_entry_struct *entry = &game_database->games[i];
    // Drops the top byte, the code's fourth character, and takes the first match in file order
    // whatever its title: 0x45434241 and 0x4A434241 both compare as 0x434241.
    if ((entry->game_code & 0xFFFFFF) == (game_code & 0xFFFFFF)) {
      printf(" Couldn't find full gamecode (%08x), going with first alt-region match (%08x)\n", game_code,
             entry->game_code);
      return entry;
    }
  }
  return nullptr;
}

game_database_entry_struct *game_database_lookup_by_crc32(game_database_struct *game_database, u32 rom_crc32) {
  if (game_database->num_games == 0 || game_database->games_sorted_crc32 == nullptr) return nullptr;
  s32 found = bisect(game_database->games_sorted_crc32, game_database->num_games, rom_crc32,
                     [](game_database_entry_struct *e) { return e->rom_crc32; });
  return found >= 0 ? game_database->games_sorted_crc32[found] : nullptr;
}

// An attribute value as the reader takes it back. The reader lets a
// backslash carry the quote after it into the value, so a value ending in a
// backslash would run past its closing quote and lose the whole line: that
// last backslash goes out as its character reference. `dest` holds six bytes
// a character of `src` plus one, as for escape_str.
static void escape_value(char *dest, const char *src) {
  escape_str(dest, src);
  size_t length = strlen(dest);
  if (length != 0 && dest[length - 1] == '\\') strcpy(dest + length - 1, "&#92;");
}

static s32 write_game(FILE *file, game_database_entry_struct *entry) {
  char escaped[6 * XML_LINE_LENGTH + 1];
  // The longest entity has six bytes, so this holds even a title made up of quotes, plus the
  // terminator.
  char *title = static_cast<char *>(malloc(strlen(entry->title) * 6 + 1));
  if (!title) return -1;
  escape_value(title, entry->title);
  fprintf(file, "  <cartridge title='%s'>\n    <slot1>\n", title);
  free(title);
  fprintf(file, "      <rom name='rom' size='0x%08x' crc32='%08x' ", entry->rom_size, entry->rom_crc32);
  if (entry->game_code != 0xFFFFFFFF) {
    escape_value(escaped, entry->header_title);
    fprintf(file, "id='%08x' title='%s' />\n", entry->game_code, escaped);
  } else {
    fprintf(file, "/>\n");
  }
  if (entry->save_type != BACKUP_TYPE_NONE) {
    fprintf(file, "      <save name='save' size='0x%x'", entry->save_size);
    if (entry->save_type == BACKUP_TYPE_FLASH) fprintf(file, " type='Flash' id='0x%x' />\n", entry->flash_id);
    else if (entry->save_type == BACKUP_TYPE_NAND) fprintf(file, " type='NAND' />\n");
    else fprintf(file, " type='EEPROM' />\n");
  }
  // irport has to come before bluetooth, as read_game tests for them in that order, and each tag
  // needs a line of its own.
  if (entry->extras & GAMECARD_EXTRA_IR_PORT) fprintf(file, "      <irport/>\n");
  if (entry->extras & GAMECARD_EXTRA_BLUETOOTH) fprintf(file, "      <bluetooth/>\n");
  fprintf(file, "    </slot1>\n  </cartridge>\n");
  return 0;
}

s32 game_database_save(game_database_struct *game_database, const char *file_name) {
  FILE *file = fopen(file_name, "wb");
  if (!file) return -1;
  fprintf(file, "%s\n<database>\n", game_database_declaration);
  s32 result = 0;
  for (u32 i = 0; i < game_database->num_games && result == 0; i++)
    result = write_game(file, &game_database->games[i]);
  fprintf(file, "</database>\n");
  // Closing writes out what is still buffered, so its failure counts as a failed save. The file's
  // earlier content is already gone since fopen.
  return fclose(file) == 0 ? result : -1;
}
