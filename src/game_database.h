// The game database "game_database.xml": per game its save chip and extra
// hardware, found by game code and header title or by the image's CRC-32.
#ifndef GAME_DATABASE_H
#define GAME_DATABASE_H

#include "common.h"

#pragma GCC visibility push(hidden)
// Declares the data that passes between the line reader, the database loader and the lookups.
// xml_parse_line fills an xml_line_struct, the loader turns such lines into entries, and
// game_database_struct owns the entries together with two sorted views of them. game_database_free
// releases all of it after a successful load.
#define GAMECARD_EXTRA_IR_PORT 1
#define GAMECARD_EXTRA_BLUETOOTH 2

#define XML_LINE_LENGTH 256
#define XML_MAX_PARAMETERS 32
#define XML_ERROR_MESSAGE_LENGTH 512

enum xml_tag_type_enum : u8 {
  TAG_TYPE_OPENS = 0,
  TAG_TYPE_CLOSES = 1,
  TAG_TYPE_OPENS_AND_CLOSES = 2,
};

struct xml_line_struct {
  char line_buffer[XML_LINE_LENGTH];
  // This and the parameter pointers point into line_buffer, so they last only until the next line
  // is read.
  char *tag_name;
  char *parameter_names[XML_MAX_PARAMETERS];
  char *parameter_values[XML_MAX_PARAMETERS];
  u32 num_parameters;
  u8 tag_type;
  // Lines longer than the buffer that were passed over to reach this one.
  u32 skipped_long_lines;
};

struct game_database_entry_struct {
  char *title;
  char header_title[13];
  u32 rom_size;
  u32 rom_crc32;
  u32 save_size;
  // 0xFFFFFFFF when the file gives no id.
  u32 game_code;
  u32 flash_id;
  u32 extras;
  u8 save_type;
};

struct game_database_struct {
  game_database_entry_struct *games;
  // Both arrays hold pointers into games, which must not move while they are in use.
  game_database_entry_struct **games_sorted_crc32;
  game_database_entry_struct **games_sorted_game_code;
  s64 creation_time;
  u32 num_games;
};

s32 initialize_game_database(game_database_struct *game_database, const char *game_database_file_name);
void game_database_free(game_database_struct *game_database);
game_database_entry_struct *game_database_lookup_by_game_code(game_database_struct *game_database,
                                                              u32 game_code, const char *header_title);
game_database_entry_struct *game_database_lookup_by_crc32(game_database_struct *game_database,
                                                          u32 rom_crc32);
s32 game_database_save(game_database_struct *game_database, const char *file_name);

// A single step: the caller starts from 0xFFFFFFFF and inverts the final value.
u32 crc32_value(u32 crc32, u8 value);
u32 game_database_generate_crc32_from_memory(const u8 *src, u32 length);
u32 game_database_generate_crc32_from_file(FILE *game_file, u32 length);

void escape_str(char *dest, const char *src);
void unescape_str(char *dest, const char *src, u32 length, u32 dest_length_cap);

s32 xml_parse_line(FILE *xml_file, xml_line_struct *xml_line, char *error_message);
char *xml_get_value(xml_line_struct *xml_line, const char *parameter_name);
char *xml_skip_value(char *str);

#pragma GCC visibility pop
#endif
