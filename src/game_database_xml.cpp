// The game database's text layer: the one-tag-per-line XML reader, entity
// escaping and the padded CRC-32 that identifies an image.
#include "game_database.h"

#include <cctype>

// Reads one physical line into the buffer. A line that does not fit is
// passed over whole: cutting it would turn its tail into a line of its own.
static char *xml_read_line(FILE *xml_file, xml_line_struct *xml_line) {
  xml_line->skipped_long_lines = 0;
  while (fgets(xml_line->line_buffer, XML_LINE_LENGTH, xml_file) != nullptr) {
    size_t length = strlen(xml_line->line_buffer);
    // Fewer than 255 characters, a newline at the end or the end of the file each mean the line is
    // complete. A line starting with a zero byte has length 0 and passes the first test, so length
    // - 1 is not reached.
    if (length < XML_LINE_LENGTH - 1 || xml_line->line_buffer[length - 1] == '\n' || feof(xml_file))
      return xml_line->line_buffer;
    // Exactly 255 characters still fit.
    int c = fgetc(xml_file);
    // The newline that did not fit is consumed here, so the next read starts on the following
    // line.
    if (c == '\n' || c == EOF) return xml_line->line_buffer;
    while ((c = fgetc(xml_file)) != EOF && c != '\n') {
    }
    xml_line->skipped_long_lines++;
    printf("Skipping a game database line longer than %d characters.\n", XML_LINE_LENGTH - 1);
  }
  return nullptr;
}

// The cast matters for bytes above 127: a negative char is not a valid argument for isspace.
static char *skip_space(char *cursor) {
  while (*cursor && isspace((unsigned char)*cursor)) cursor++;
  return cursor;
}

// Returns the closing quote, or the terminator if there is none. A backslash and the quote after
// it are passed as a pair, and both remain in the value.
char *xml_skip_value(char *str) {
  while (*str && *str != '\'') {
    if (*str == '\\' && str[1] == '\'') str++;
    str++;
  }
  return str;
}

// Cuts name and value out of the line in place and moves the cursor past the closing quote. The
// line is changed only after all checks, so error messages can still print it. No space may stand
// between the equals sign and the quote.
static s32 xml_parse_attribute(xml_line_struct *xml_line, char **cursor, char *error_message) {
  char *name = *cursor;
  char *equals = strchr(name, '=');
  if (equals == nullptr) {
    snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Couldn't find = after parameter (%s).\n", name);
    return -1;
  }
  if (equals[1] != '\'') {
    snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Parameter value doesn't start with opening quote.\n");
    return -1;
  }
  char *value = equals + 2;
  char *closing = xml_skip_value(value);
  if (*closing != '\'') {
    snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Unexpected end of string (%s).\n", name);
    return -1;
  }
  if (xml_line->num_parameters >= XML_MAX_PARAMETERS) {
    snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Too many parameters.\n");
    return -1;
  }
  *equals = 0;
  *closing = 0;
  xml_line->parameter_names[xml_line->num_parameters] = name;
  xml_line->parameter_values[xml_line->num_parameters] = value;
  xml_line->num_parameters++;
  *cursor = closing + 1;
  return 0;
}

// Takes one tag per line and ignores what follows its closing bracket. A blank line is an error
// like any other text that does not start a tag. On success the names and values point into
// line_buffer.
s32 xml_parse_line(FILE *xml_file, xml_line_struct *xml_line, char *error_message) {
  xml_line->num_parameters = 0;
  xml_line->tag_name = nullptr;
  if (xml_read_line(xml_file, xml_line) == nullptr) {
    snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Unexpected end of file.\n");
    return -1;
  }
  // Kept for the error messages, since cutting the tag name puts a zero byte into line_buffer.
  char whole_line[XML_LINE_LENGTH];
  memcpy(whole_line, xml_line->line_buffer, XML_LINE_LENGTH);

  char *cursor = skip_space(xml_line->line_buffer);
  if (*cursor != '<') {
    snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Line doesn't start with <\n");
    return -1;
  }
  cursor++;
  if (*cursor == '/') {
    // The name runs right up to the bracket, so a space before it would become part of the name.
    char *end = strchr(cursor, '>');
    if (end == nullptr) {
      snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Couldn't find closing >");
      return -1;
    }
    *end = 0;
    xml_line->tag_name = cursor + 1;
    xml_line->tag_type = TAG_TYPE_CLOSES;
    return 0;
  }

  xml_line->tag_name = cursor;
  while (*cursor && !isspace((unsigned char)*cursor) && *cursor != '/' && *cursor != '>') cursor++;
  // The name is cut in place, so the character that ended it is acted on here.
  char name_end = *cursor;
  *cursor = 0;
  if (name_end == '/') {
    if (cursor[1] != '>') {
      snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Closing / not followed by >.\n");
      return -1;
    }
    xml_line->tag_type = TAG_TYPE_OPENS_AND_CLOSES;
    return 0;
  }
  if (name_end == '>') {
    xml_line->tag_type = TAG_TYPE_OPENS;
    return 0;
  }
  if (name_end == 0) {
    snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Unexpected end of string (%s).\n", whole_line);
    return -1;
  }
  cursor++;

  // Each round either ends the tag or takes one attribute, which moves the cursor forward, so the
  // loop ends at the terminator at the latest.
  while (true) {
    cursor = skip_space(cursor);
    if (*cursor == '/') {
      if (cursor[1] != '>') {
        snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Closing / not followed by >.\n");
        return -1;
      }
      xml_line->tag_type = TAG_TYPE_OPENS_AND_CLOSES;
      return 0;
    }
    if (*cursor == '>') {
      xml_line->tag_type = TAG_TYPE_OPENS;
      return 0;
    }
    if (*cursor == 0) {
      snprintf(error_message, XML_ERROR_MESSAGE_LENGTH, "Unexpected end of string (%s).\n", whole_line);
      return -1;
    }
    if (xml_parse_attribute(xml_line, &cursor, error_message) != 0) return -1;
  }
}

// Case counts here, unlike in tag names. The first of two equal names wins, and the value is still
// in its escaped form.
char *xml_get_value(xml_line_struct *xml_line, const char *parameter_name) {
  for (u32 i = 0; i < xml_line->num_parameters; i++) {
    if (strcmp(xml_line->parameter_names[i], parameter_name) == 0) return xml_line->parameter_values[i];
  }
  return nullptr;
}

struct xml_entity_struct {
  char character;
  const char *entity;
};

static const xml_entity_struct xml_entities[] = {
  {'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"},
};

// Needs up to six bytes in dest for each character, plus one. Source characters are looked at
// once, so the ampersand of an inserted entity is not escaped again.
void escape_str(char *dest, const char *src) {
  for (; *src; src++) {
    const char *replacement = nullptr;
    for (const xml_entity_struct &entity : xml_entities) {
      if (*src == entity.character) replacement = entity.entity;
    }
    if (replacement) {
      size_t length = strlen(replacement);
      memcpy(dest, replacement, length);
      dest += length;
    } else {
      *dest++ = *src;
    }
  }
  *dest = 0;
}

// Adds no terminator: the caller either includes it in length or zeroes dest beforehand. The cap
// counts bytes written, not bytes read. An ampersand that starts no known entity is copied as it
// is.
void unescape_str(char *dest, const char *src, u32 length, u32 dest_length_cap) {
  u32 written = 0;
  u32 position = 0;
  while (position < length && written < dest_length_cap) {
    char out = src[position];
    u32 step = 1;
    if (out == '&' && position + 5 <= length && strncmp(src + position, "&#92;", 5) == 0) {
      // The writer's form of a backslash that ends a value.
      out = '\\';
      step = 5;
    } else if (out == '&') {
      for (const xml_entity_struct &entity : xml_entities) {
        u32 entity_length = strlen(entity.entity);
        if (position + entity_length <= length && strncmp(src + position, entity.entity, entity_length) == 0) {
          out = entity.character;
          step = entity_length;
          break;
        }
      }
    }
    dest[written++] = out;
    position += step;
  }
}

static u32 crc32_table[256];

static void crc32_build_table() {
  // Entry 1 is nonzero once the table is built, whereas entry 0 is zero even then and could not
  // serve as the mark.
  if (crc32_table[1] != 0) return;
  for (u32 i = 0; i < 256; i++) {
    u32 value = i;
    for (u32 bit = 0; bit < 8; bit++) value = (value & 1) ? (value >> 1) ^ 0xEDB88320 : value >> 1;
    crc32_table[i] = value;
  }
}

u32 crc32_value(u32 crc32, u8 value) {
  crc32_build_table();
  return (crc32 >> 8) ^ crc32_table[(crc32 ^ value) & 0xFF];
}

// The database names images by the CRC-32 of the image padded to a power of
// two with its last byte, as a dump of the whole card chip would be.
static u32 crc32_padded_length(u32 length) {
  if (length == 0 || (length & (length - 1)) == 0) return length;
  // Isolates the highest set bit: length 0x05000000 gives 0x04000000, doubled to 0x08000000. Zero
  // was returned above, as __builtin_clz is undefined for it. Doubling 0x80000000 would wrap to 0,
  // hence the cap.
  u32 power = 1u << (31 - __builtin_clz(length));
  return power == 0x80000000u ? 0xFFFFFFFFu : power * 2;
}

static u32 crc32_pad(u32 crc, u32 length, u8 last_byte) {
  u32 rounded = crc32_padded_length(length);
  if (rounded == length) return crc;
  printf("Rounding up file CRC from %x to %x bytes, repeating with %x.\n", length, rounded, last_byte);
  for (u32 i = length; i < rounded; i++) crc = crc32_value(crc, last_byte);
  return crc;
}

u32 game_database_generate_crc32_from_memory(const u8 *src, u32 length) {
  u32 crc = 0xFFFFFFFF;
  for (u32 i = 0; i < length; i++) crc = crc32_value(crc, src[i]);
  // An empty image has no last byte to repeat; its result is 0.
  if (length != 0) crc = crc32_pad(crc, length, src[length - 1]);
  return ~crc;
}

u32 game_database_generate_crc32_from_file(FILE *game_file, u32 length) {
  u8 block[4096];
  u32 crc = 0xFFFFFFFF;
  u32 done = 0;
  u8 last_byte = 0;
  while (done < length) {
    u32 wanted = length - done < sizeof(block) ? length - done : sizeof(block);
    size_t got = fread(block, 1, wanted, game_file);
    for (size_t i = 0; i < got; i++) crc = crc32_value(crc, block[i]);
    if (got > 0) last_byte = block[got - 1];
    done += got;
    // A short read means end of file or an error, and trying again might never end. The padding
    // then starts from the bytes really read, not from the length asked for.
    if (got < wanted) break;
  }
  if (done != 0) crc = crc32_pad(crc, done, last_byte);
  return ~crc;
}
