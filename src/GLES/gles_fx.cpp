// Effect files: the section loop, the section handlers and the line readers.
// An effect that cannot be read installs the pass-through program instead.
#include "gles_fx.h"

// Turns an effect file into a filled gles_fx_struct. gles_fx_load clears the old effect, opens the
// file and reads it line by line; a line holding an open tag from gles_fx_parsers hands the file
// to that section's handler, which reads on to its close tag. The handlers share one FILE position
// and one line buffer, so each must leave the file just after its section. Options allocate the
// texture slots, while headers and includes collect text in buffers that live only until loading
// ends. A failing section discards the whole effect.
static s32 gles_fx_parse_options(gles_fx_struct *fx, FILE *f, char *line,
                                 const gles_fx_parse_struct *parser);
static s32 gles_fx_parse_header(gles_fx_struct *fx, FILE *f, char *line,
                                const gles_fx_parse_struct *parser);
static s32 gles_fx_parse_include(gles_fx_struct *fx, FILE *f, char *line,
                                 const gles_fx_parse_struct *parser);
s32 gles_fx_parse_texture(gles_fx_struct *fx, FILE *f, char *line,
                          const gles_fx_parse_struct *parser);
s32 gles_fx_parse_pass(gles_fx_struct *fx, FILE *f, char *line,
                       const gles_fx_parse_struct *parser);

// Searched in order, and the first tag found in a line wins. The leading "<" keeps "<vheader>"
// from matching "<header>". "<texture" has no ">" so that a tag carrying an index, such as
// "<texture:2>", matches too.
const gles_fx_parse_struct gles_fx_parsers[GLES_FX_PARSER_COUNT] = {
    {GLES_FX_PARSER_OPTIONS, "<options>", "</options>", gles_fx_parse_options},
    {GLES_FX_PARSER_HEADER, "<header>", "</header>", gles_fx_parse_header},
    {GLES_FX_PARSER_VHEADER, "<vheader>", "</vheader>", gles_fx_parse_header},
    {GLES_FX_PARSER_FHEADER, "<fheader>", "</fheader>", gles_fx_parse_header},
    {GLES_FX_PARSER_INCLUDE, "<include>", "</include>", gles_fx_parse_include},
    {GLES_FX_PARSER_TEXTURE, "<texture", "</texture>", gles_fx_parse_texture},
    {GLES_FX_PARSER_PASS, "<pass>", "</pass>", gles_fx_parse_pass},
};

// Spellings an effect file may use for filters, formats and data types, with their GL enum values.
// A name has to be listed here before gles_fx_get_named_value can resolve it.
static const gles_fx_named_value_struct gles_fx_texture_values[] = {
    {"GL_NEAREST", 0x2600},
    {"GL_LINEAR", 0x2601},
    {"GL_ALPHA", 0x1906},
    {"GL_LUMINANCE", 0x1909},
    {"GL_LUMINANCE_ALPHA", 0x190A},
    {"GL_RGB", 0x1907},
    {"GL_RGBA", 0x1908},
    {"GL_DEPTH_COMPONENT", 0x1902},
    {"GL_UNSIGNED_BYTE", 0x1401},
    {"GL_UNSIGNED_SHORT_5_6_5", 0x8363},
    {"GL_UNSIGNED_SHORT_4_4_4_4", 0x8033},
    {"GL_UNSIGNED_SHORT_5_5_5_1", 0x8034},
    {"GL_BYTE", 0x1400},
    {"GL_SHORT", 0x1402},
    {"GL_UNSIGNED_SHORT", 0x1403},
    {"GL_INT", 0x1404},
    {"GL_UNSIGNED_INT", 0x1405},
    {"GL_FLOAT", 0x1406},
    {"GL_FIXED", 0x140C},
};

// Compares the whole name with case, so a trailing space or line end makes it unknown;
// gles_fx_get_string_value strips the line end but not spaces.
GLenum gles_fx_get_named_value(const char *name) {
  for (const gles_fx_named_value_struct &entry : gles_fx_texture_values) {
    if (strcmp(entry.name, name) == 0) return entry.value;
  }
  printf("GLES_FX:: error unkown GL value '%s'\n", name);
  // All bits set, which equals no value in the table.
  return (GLenum)-1;
}

// Reads the number after the first colon: "<texture:2>" gives 2, and a tag without a number gives
// -1.
s32 gles_fx_get_tag_index(const char *line) {
  const char *colon = strchr(line, ':');
  s32 index;
  if (colon == nullptr || sscanf(colon, ":%d>", &index) != 1) return -1;
  return index;
}

// Reads the number after the first "=": "textures=3" gives 3. A missing number gives -1, which
// looks the same as a written -1, so callers have to range-check the result.
s32 gles_fx_get_int_value(const char *line) {
  const char *equals = strchr(line, '=');
  s32 value;
  if (equals == nullptr || sscanf(equals + 1, "%d", &value) != 1) return -1;
  return value;
}

// Copies what follows the first "=", cut to dest_size - 1 characters; "name=a=b" gives "a=b".
// Without an "=" the result is an empty string.
void gles_fx_get_string_value(const char *line, char *dest, u32 dest_size) {
  dest[0] = '\0';
  const char *equals = strchr(line, '=');
  if (equals == nullptr || dest_size == 0) return;
  snprintf(dest, dest_size, "%s", equals + 1);
  // Both characters are stripped in a loop because the file is opened in binary mode, where a line
  // may end in "\r\n".
  size_t length = strlen(dest);
  while (length > 0 && (dest[length - 1] == '\r' || dest[length - 1] == '\n')) dest[--length] = '\0';
}

// Leaves the empty state that gles_fx_append_buffer can grow again, so freeing twice does no harm.
void gles_fx_free_buffer(gles_buffer *buffer) {
  free(buffer->buffer);
  buffer->buffer = nullptr;
  buffer->length = 0;
}

s32 gles_fx_append_buffer(gles_buffer *buffer, const char *data, u32 length) {
  // The result goes into a local first: when realloc fails the old block is still valid, and the
  // buffer keeps it for gles_fx_free_buffer.
  char *grown = (char *)realloc(buffer->buffer, buffer->length + length);
  if (grown == nullptr) return -1;
  memcpy(grown + buffer->length, data, length);
  buffer->buffer = grown;
  buffer->length += length;
  return 0;
}

static s32 gles_fx_parse_options(gles_fx_struct *fx, FILE *f, char *line,
                                 const gles_fx_parse_struct *parser) {
  // Ends at the close tag or at the end of the file. Lines with neither key are ignored.
  while (fgets(line, GLES_FX_LINE_SIZE, f) != nullptr) {
    if (strstr(line, parser->close_tag) != nullptr) break;
    if (strstr(line, "name=") != nullptr) {
      fx->name[0] = '\0';
      gles_fx_get_string_value(line, fx->name, sizeof(fx->name));
    } else if (strstr(line, "textures=") != nullptr) {
      // A second count would replace the slot array and lose the first one. This relies on
      // gles_fx_unload having zeroed both fields before the file was read.
      if (fx->textures != nullptr || fx->texture_count != 0) {
        printf("GLES_FX:: format error, multiple texture option definitions\n");
        return -1;
      }
      fx->texture_count = gles_fx_get_int_value(line);
      // Also catches the -1 of an unreadable number. Nothing is allocated yet, so the unload after
      // the failure has no slots to walk.
      if (fx->texture_count < 1 || fx->texture_count > GLES_FX_MAX_TEXTURES) {
        printf("GLES_FX:: illegal texture count %d. Valid range=[1,%d]\n", fx->texture_count,
               GLES_FX_MAX_TEXTURES);
        return -1;
      }
      // Zeroed slots start as GLES_FX_TEXTURE_ILLEGAL with texture and framebuffer 0, which later
      // code takes as "no GL object yet".
      fx->textures =
          (gles_fx_texture_struct *)calloc(fx->texture_count, sizeof(gles_fx_texture_struct));
      if (fx->textures == nullptr) {
        printf("GLES_FX:: could not allocate texture memory\n");
        return -1;
      }
    }
  }
  return 0;
}

// Plain "<header>" sections fall through to the global buffer, the one that includes are appended
// to as well.
static gles_buffer *gles_fx_header_target(gles_fx_struct *fx, const gles_fx_parse_struct *parser) {
  if (parser->type == GLES_FX_PARSER_VHEADER) return &fx->vertex_header_buffer;
  if (parser->type == GLES_FX_PARSER_FHEADER) return &fx->fragment_header_buffer;
  return &fx->global_buffer;
}

// Finds the section's extent first, then copies it in one read. With text starting at byte 100 and
// a 10-byte close tag line at byte 180, 80 bytes are copied and reading goes on at 190.
static s32 gles_fx_parse_header(gles_fx_struct *fx, FILE *f, char *line,
                                const gles_fx_parse_struct *parser) {
  long start = ftell(f);
  long end = start;
  while (true) {
    // Taken before each line, so that the close tag line itself stays out of the copied text. At
    // the end of the file it marks the end of the text.
    long before = ftell(f);
    if (fgets(line, GLES_FX_LINE_SIZE, f) == nullptr || strstr(line, parser->close_tag)) {
      end = before;
      break;
    }
  }
  long after = ftell(f);
  // An empty section adds nothing, and the file already stands after the close tag, so no seek is
  // needed.
  if (end <= start) return 0;
  u32 length = (u32)(end - start);
  char *bytes = (char *)malloc(length);
  gles_buffer *target = gles_fx_header_target(fx, parser);
  s32 result = 0;
  // The bytes are read again from the file rather than gathered from `line`, which holds just the
  // latest piece.
  fseek(f, start, SEEK_SET);
  if (bytes == nullptr || fread(bytes, 1, length, f) != length ||
      gles_fx_append_buffer(target, bytes, length) != 0) {
    printf("GLES_FX:: error, could not allocate temp buffer\n");
    result = -1;
  }
  free(bytes);
  // Puts the file back after the close tag, also on failure, so that the section loop does not
  // scan the shader text for tags.
  fseek(f, after, SEEK_SET);
  return result;
}

// The path of a file named in the effect: its directory, "/" and the name.
void gles_fx_file_path(gles_fx_struct *fx, const char *name, char *path, u32 path_size) {
  // A path that does not fit is cut to path_size - 1 characters.
  snprintf(path, path_size, "%s/%s", fx->fx_base_path, name);
}

// Appends in pieces of up to 4096 bytes: a 10000-byte file arrives as 4096, 4096 and 1808. On
// failure the pieces already added stay in the buffer, and the caller gives up the effect.
static s32 gles_fx_append_file(gles_buffer *buffer, FILE *file) {
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
    if (gles_fx_append_buffer(buffer, chunk, (u32)got) != 0) return -1;
  }
  return 0;
}

// One section may name several files; their text is appended in the order of the lines, after
// whatever the global buffer already holds.
static s32 gles_fx_parse_include(gles_fx_struct *fx, FILE *f, char *line,
                                 const gles_fx_parse_struct *parser) {
  while (fgets(line, GLES_FX_LINE_SIZE, f) != nullptr) {
    if (strstr(line, parser->close_tag) != nullptr) break;
    if (strstr(line, "file=") == nullptr) continue;
    char name[256];
    char path[1024];
    gles_fx_get_string_value(line, name, sizeof(name));
    gles_fx_file_path(fx, name, path, sizeof(path));
    FILE *include = fopen(path, "rb");
    if (include == nullptr) {
      printf("GLES_FX:: could not open include file '%s'\n", path);
      return -1;
    }
    s32 result = gles_fx_append_file(&fx->global_buffer, include);
    fclose(include);
    if (result != 0) {
      printf("GLES_FX:: error, could not allocate temp buffer\n");
      return -1;
    }
  }
  return 0;
}

// Starts the pass-through program in place of an effect.
static s32 gles_fx_use_fallback() {
  // The -1 tells the caller that no effect is loaded; `loaded` stays 0, so gles_fx_render takes
  // its pass-through branch.
  gles_fx_fallback();
  return -1;
}

// Keeps the part before the last "/", so "a/b/c.fx" gives "a/b". A backslash is tried when the
// path has no "/" at all.
static void gles_fx_set_base_path(gles_fx_struct *fx, const char *fx_file) {
  const char *slash = strrchr(fx_file, '/');
  if (slash == nullptr) slash = strrchr(fx_file, '\\');
  size_t length = slash ? (size_t)(slash - fx_file) : 0;
  if (length >= sizeof(fx->fx_base_path)) length = sizeof(fx->fx_base_path) - 1;
  memcpy(fx->fx_base_path, fx_file, length);
  fx->fx_base_path[length] = '\0';
}

// Runs every section of the file; 0, or -1 after a section failed.
static s32 gles_fx_parse_file(gles_fx_struct *fx, FILE *f, char *line) {
  // Lines outside a section that hold no open tag are skipped.
  while (fgets(line, GLES_FX_LINE_SIZE, f) != nullptr) {
    for (const gles_fx_parse_struct &parser : gles_fx_parsers) {
      if (strstr(line, parser.open_tag) == nullptr) continue;
      if (parser.handler(fx, f, line, &parser) != 0) {
        printf("GLES_FX:: error in tag: %s\n", parser.open_tag);
        return -1;
      }
      // The handler has overwritten `line` by now, so the remaining tags must not be tested
      // against it.
      break;
    }
  }
  return 0;
}

// Returns 0 when the effect is loaded and -1 when it is not. The struct must be zeroed or hold an
// earlier effect, because its pointers are released first.
s32 gles_fx_load(const char *fx_file, gles_fx_struct *fx, u32 vbo_vertex_offset,
                 u32 vbo_texture_offset) {
  if (fx == nullptr) {
    printf("GLES_FX:: parameter error\n");
    return -1;
  }
  // Comes before the offsets are stored, since it zeroes the struct. It also deletes the
  // pass-through program, which the failure paths start again.
  gles_fx_unload(fx, 1);
  gles_fallback.vbo_vertex_offset = vbo_vertex_offset;
  gles_fallback.vbo_texture_offset = vbo_texture_offset;
  if (fx_file == nullptr) return gles_fx_use_fallback();
  FILE *f = fopen(fx_file, "rb");
  fx->vbo_vertex_offset = vbo_vertex_offset;
  fx->vbo_texture_offset = vbo_texture_offset;
  if (f == nullptr) {
    printf("GLES_FX:: file not found: %s\n", fx_file);
    return gles_fx_use_fallback();
  }
  gles_fx_set_base_path(fx, fx_file);
  char *line = (char *)malloc(GLES_FX_LINE_SIZE);
  if (line == nullptr) {
    printf("GLES_FX:: out of memory error\n");
    fclose(f);
    return gles_fx_use_fallback();
  }
  if (gles_fx_parse_file(fx, f, line) != 0) {
    // Releases the passes, slots and shared text that the sections before the failing one had
    // already built.
    gles_fx_unload(fx, 1);
    free(line);
    fclose(f);
    return gles_fx_use_fallback();
  }
  gles_fx_free_buffer(&fx->global_buffer);
  gles_fx_free_buffer(&fx->vertex_header_buffer);
  gles_fx_free_buffer(&fx->fragment_header_buffer);
  free(line);
  fclose(f);
  printf("GLES_FX:: '%s' loaded\n", fx->name);
  // Set last, so that gles_fx_render uses the effect only once every section has been read.
  fx->loaded = 1;
  return 0;
}
