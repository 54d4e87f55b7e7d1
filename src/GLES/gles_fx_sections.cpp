// The texture and pass sections of an effect file.
#include <sys/stat.h>
#include "gles_fx.h"

// Turns the lines of a texture or pass section into one entry of a gles_fx_struct.
// gles_fx_parse_texture fills the table slot that the tag's index names: it gathers attributes
// line by line, holds a named file in memory and uploads it once the section has ended.
// gles_fx_parse_pass appends a pass to the list in fx, loads its shader and ties sampler uniforms
// to texture slots. Both read on from the file position they are handed and reuse the caller's
// line buffer. Indices are checked against texture_count, so the texture table has to be set up
// before either runs.
void gles_fx_file_path(gles_fx_struct *fx, const char *name, char *path, u32 path_size);

// Gives a slot the values a section may leave out. GLES_FX_TEXTURE_ILLEGAL stays until an input=
// line is accepted, so a section without one fails; a width or height still at -1 fails the size
// check of a file texture. GL_LINEAR matters because GL's own minifying default expects mipmaps,
// and the upload defines level 0 alone.
static void gles_fx_reset_texture(gles_fx_texture_struct *texture) {
  memset(texture, 0, sizeof(*texture));
  texture->type = GLES_FX_TEXTURE_ILLEGAL;
  texture->internalformat = GL_RGBA;
  texture->format = GL_RGBA;
  texture->data_type = GL_UNSIGNED_BYTE;
  texture->min_filter = GL_LINEAR;
  texture->mag_filter = GL_LINEAR;
  texture->width = -1;
  texture->height = -1;
}

static GLenum gles_fx_named_value_of_line(const char *line) {
  char value[256];
  gles_fx_get_string_value(line, value, sizeof(value));
  return gles_fx_get_named_value(value);
}

// A raw image file read whole for an "input=" line.
constexpr off_t gles_fx_texture_file_limit = (off_t)4096 * 4096 * 4;

// What one texture section holds while it is read. gles_fx_parse_texture starts it out empty and
// releases what is left in it at the end, so the helpers can return early with members still set.
struct gles_fx_texture_file {
  char *path;
  FILE *file;
  void *data;
  long size;
};

// Reads the file an "input=" line names. 0 when the section goes on, 1 when
// it ends as at its close tag, 2 when it ends without uploading.
static s32 gles_fx_read_texture_file(gles_fx_struct *fx, gles_fx_texture_struct *texture,
                                     const char *name, gles_fx_texture_file *file) {
  if (file->path == nullptr) file->path = (char *)malloc(1024);
  if (file->path == nullptr) {
    printf("GLES_FX:: could not allocate texture path buffer\n");
    return 1;
  }
  gles_fx_file_path(fx, name, file->path, 1024);
  // A second input= line replaces the first: the earlier file is closed here and its data freed
  // further down.
  if (file->file != nullptr) fclose(file->file);
  file->file = fopen(file->path, "rb");
  if (file->file == nullptr) {
    printf("GLES_FX:: could not open texture '%s'\n", file->path);
    return 1;
  }
  // A directory opens too, and its end lies at the largest offset: only a
  // plain file of at most the largest image (4096 x 4096, 4 bytes a pixel)
  // is read.
  struct stat status;
  if (fstat(fileno(file->file), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > gles_fx_texture_file_limit) {
    printf("GLES_FX:: could not open texture '%s' (not a file or larger than any image)\n",
           file->path);
    fclose(file->file);
    file->file = nullptr;
    return 1;
  }
  long size = (long)status.st_size;
  free(file->data);
  file->size = size > 0 ? size : 0;
  // malloc(0) may return null, which would look like a failed allocation, so an empty file gets
  // one byte. Its size stays 0, and gles_fx_check_texture_file refuses it later.
  file->data = malloc(size > 0 ? size : 1);
  if (file->data == nullptr) {
    printf("GLES_FX:: could not allocate texture buffer\n");
    return 2;
  }
  if (size > 0 && fread(file->data, 1, size, file->file) != (size_t)size) {
    memset(file->data, 0, size);
  }
  texture->type = GLES_FX_TEXTURE_EXTERNAL;
  return 0;
}

// Bytes a pixel of a format and type pair takes; 0 for a pair GLES2 refuses.
static u32 gles_fx_bytes_per_pixel(GLenum format, GLenum data_type) {
  if (data_type == GL_UNSIGNED_SHORT_5_6_5) return format == GL_RGB ? 2 : 0;
  if (data_type == GL_UNSIGNED_SHORT_4_4_4_4 || data_type == GL_UNSIGNED_SHORT_5_5_5_1)
    return format == GL_RGBA ? 2 : 0;
  if (data_type != GL_UNSIGNED_BYTE) return 0;
  if (format == GL_ALPHA || format == GL_LUMINANCE) return 1;
  if (format == GL_LUMINANCE_ALPHA) return 2;
  if (format == GL_RGB) return 3;
  if (format == GL_RGBA) return 4;
  return 0;
}

// The driver reads width x height pixels from the file's bytes, each row
// starting on 4 bytes (the default unpack alignment): a file shorter than
// that, or a size or format the driver cannot take, is refused here.
static s32 gles_fx_check_texture_file(const gles_fx_texture_struct *texture,
                                      const gles_fx_texture_file *file) {
  u32 pixel = gles_fx_bytes_per_pixel(texture->format, texture->data_type);
  if (pixel == 0) {
    printf("GLES_FX:: texture '%s' has a format and type GLES2 cannot upload\n", file->path);
    return -1;
  }
  if (texture->width < 1 || texture->height < 1 || texture->width > GLES_FX_MAX_TEXTURE_SIDE ||
      texture->height > GLES_FX_MAX_TEXTURE_SIDE) {
    printf("GLES_FX:: texture '%s' needs a width and height of 1 to %d, not %dx%d\n", file->path,
           GLES_FX_MAX_TEXTURE_SIDE, texture->width, texture->height);
    return -1;
  }
  u64 row = (u64)texture->width * pixel;
  // Each row but the last is rounded up to a multiple of 4 bytes. For 5 x 2 pixels of GL_RGB, row
  // is 15, the padded row 16 and needed 16 * 1 + 15 = 31. The range check above keeps height - 1
  // from going below 0.
  u64 needed = ((row + 3) & ~3ull) * (u64)(texture->height - 1) + row;
  if ((u64)file->size < needed) {
    printf("GLES_FX:: texture '%s' holds %ld bytes, but %dx%d needs %llu\n", file->path,
           file->size, texture->width, texture->height, (unsigned long long)needed);
    return -1;
  }
  return 0;
}

static void gles_fx_upload_texture_file(gles_fx_texture_struct *texture, const void *data) {
  glGenTextures(1, &texture->index);
  glBindTexture(GL_TEXTURE_2D, texture->index);
  glTexImage2D(GL_TEXTURE_2D, 0, texture->internalformat, texture->width, texture->height, 0,
               texture->format, texture->data_type, data);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, texture->min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, texture->mag_filter);
  // GLES2 samples a texture whose sides are not powers of two only with clamped edges and a filter
  // without mipmaps; otherwise it reads as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glFinish();
}

// Reads one attribute line of a texture section; returns as
// gles_fx_read_texture_file does.
static s32 gles_fx_texture_line(gles_fx_struct *fx, gles_fx_texture_struct *texture,
                                const char *line, gles_fx_texture_file *file) {
  // The keys are found anywhere in the line, so the order of the tests counts: "internalformat="
  // contains "format=" and has to be tried first, or it would set the wrong field.
  if (strstr(line, "width=")) {
    texture->width = gles_fx_get_int_value(line);
  } else if (strstr(line, "height=")) {
    texture->height = gles_fx_get_int_value(line);
  } else if (strstr(line, "input=")) {
    char value[256];
    gles_fx_get_string_value(line, value, sizeof(value));
    if (strcmp(value, "null") == 0) {
      texture->type = GLES_FX_TEXTURE_RENDER_TARGET;
    } else if (strcmp(value, "framebuffer") == 0) {
      texture->type = GLES_FX_TEXTURE_FRAMEBUFFER;
    } else {
      return gles_fx_read_texture_file(fx, texture, value, file);
    }
  } else if (strstr(line, "internalformat=")) {
    texture->internalformat = gles_fx_named_value_of_line(line);
  } else if (strstr(line, "format=")) {
    texture->format = gles_fx_named_value_of_line(line);
  } else if (strstr(line, "type=")) {
    texture->data_type = gles_fx_named_value_of_line(line);
  } else if (strstr(line, "min_filter=")) {
    texture->min_filter = gles_fx_named_value_of_line(line);
  } else if (strstr(line, "mag_filter=")) {
    texture->mag_filter = gles_fx_named_value_of_line(line);
  }
  return 0;
}

s32 gles_fx_parse_texture(gles_fx_struct *fx, FILE *f, char *line,
                          const gles_fx_parse_struct *parser) {
  if (fx->textures == nullptr) {
    printf("GLES_FX:: parsing error, <texture>-tag without texture information in <options>\n");
    return -1;
  }
  s32 slot = gles_fx_get_tag_index(line);
  if (slot < 0 || slot >= fx->texture_count) {
    printf("GLES_FX:: parsing error, illegal texture index: %d\n", slot);
    return -1;
  }
  gles_fx_texture_struct *texture = &fx->textures[slot];
  gles_fx_reset_texture(texture);
  gles_fx_texture_file file = {nullptr, nullptr, nullptr, 0};
  s32 ended = 0;
  // The end of the file ends the section as the close tag does. When gles_fx_texture_line ends it
  // early, the remaining lines stay unread for the caller.
  while (ended == 0 && fgets(line, GLES_FX_LINE_SIZE, f) != nullptr) {
    if (strstr(line, parser->close_tag) != nullptr) break;
    ended = gles_fx_texture_line(fx, texture, line, &file);
  }
  // The upload waits until here because width, height and format lines may follow the input= line.
  // A later input=null or input=framebuffer changes the type, and the data read before is then
  // dropped.
  if (ended != 2 && texture->type == GLES_FX_TEXTURE_EXTERNAL && file.data != nullptr) {
    if (gles_fx_check_texture_file(texture, &file) == 0)
      gles_fx_upload_texture_file(texture, file.data);
    else
      texture->type = GLES_FX_TEXTURE_ILLEGAL;
  }
  if (file.file != nullptr) fclose(file.file);
  free(file.path);
  free(file.data);
  return texture->type == GLES_FX_TEXTURE_ILLEGAL ? -1 : 0;
}

// Walks to the last next_pass link, so passes stay in file order. link points at the pointer to
// fill, which makes the empty list no special case.
static gles_fx_pass_struct *gles_fx_append_pass(gles_fx_struct *fx) {
  gles_fx_pass_struct *pass = (gles_fx_pass_struct *)calloc(1, sizeof(gles_fx_pass_struct));
  if (pass == nullptr) return nullptr;
  pass->scale = 1;
  gles_fx_pass_struct **link = &fx->passes;
  while (*link != nullptr) link = &(*link)->next_pass;
  *link = pass;
  return pass;
}

static s32 gles_fx_pass_shader(gles_fx_struct *fx, gles_fx_pass_struct *pass, const char *line) {
  char name[256];
  char path[1024];
  gles_fx_get_string_value(line, name, sizeof(name));
  gles_fx_file_path(fx, name, path, sizeof(path));
  gles_shader_header_struct headers = {&fx->global_buffer, &fx->vertex_header_buffer,
                                       &fx->fragment_header_buffer};
  if (gles_shader_load(path, &headers, &pass->shader) != 0) {
    printf("GLES_FX: Could not load shader %s\n", path);
    return -1;
  }
  // Later passes do not clear process_time, so one shader whose time is not -1 turns it on for the
  // whole effect.
  if (pass->shader.time != -1) fx->process_time = 1;
  return 0;
}

// Ties sampler i of the pass to texture unit i. The uniform is looked up in pass->shader.program,
// so the shader= line has to come before the sampler lines. A refused line leaves sampler_count as
// it was.
static s32 gles_fx_pass_sampler(gles_fx_struct *fx, gles_fx_pass_struct *pass, const char *line) {
  u32 i = pass->sampler_count;
  // A pass has eight sampler slots; a ninth sampler has nowhere to go.
  if (i >= GLES_FX_MAX_SAMPLERS) {
    printf("GLES_FX: illegal sampler definition: %s\n", line);
    return -1;
  }
  gles_fx_sampler_struct *sampler = &pass->samplers[i];
  sampler->texture_unit = GL_TEXTURE0 + i;
  sampler->texture_index = gles_fx_get_int_value(line);
  if (sampler->texture_index < 0 || sampler->texture_index >= fx->texture_count) {
    printf("GLES_FX: illegal texture index in sampler %d\n", i);
    return -1;
  }
  const char *colon = strchr(line, ':');
  if (colon == nullptr) {
    printf("GLES_FX: illegal sampler definition: %s\n", line);
    return -1;
  }
  const char *equals = strchr(colon, '=');
  // The name lies between the colon and the next equals sign: in "sampler:tex=1" they sit at 7 and
  // 11, which gives 11 - 7 - 1 = 3 characters. Without an equals sign the rest of the line is
  // taken.
  size_t length = equals ? (size_t)(equals - colon - 1) : strlen(colon + 1);
  if (length > 31) length = 31;
  memcpy(sampler->uniform_variable, colon + 1, length);
  sampler->uniform_variable[length] = '\0';
  glUseProgram(pass->shader.program);
  glUniform1i(glGetUniformLocation(pass->shader.program, sampler->uniform_variable), i);
  glUseProgram(0);
  pass->sampler_count++;
  return 0;
}

// An error returns at once and leaves the pass, as far as it was filled, in the list. Without an
// output= line it keeps texture index 0 and scale 1.
s32 gles_fx_parse_pass(gles_fx_struct *fx, FILE *f, char *line,
                       const gles_fx_parse_struct *parser) {
  gles_fx_pass_struct *pass = gles_fx_append_pass(fx);
  if (pass == nullptr) return -1;
  while (fgets(line, GLES_FX_LINE_SIZE, f) != nullptr) {
    if (strstr(line, parser->close_tag) != nullptr) break;
    if (strstr(line, "shader=")) {
      if (gles_fx_pass_shader(fx, pass, line) != 0) return -1;
    } else if (strstr(line, "sampler:")) {
      if (gles_fx_pass_sampler(fx, pass, line) != 0) return -1;
    } else if (strstr(line, "output=")) {
      // Not null, since the line contains "output=". "output=2:4" gives slot 2 and scale 4; with
      // one number missing sscanf returns less than 2 and the line is refused.
      const char *equals = strchr(line, '=');
      // A pass renders into a slot of the table at a scale of 1 to 16 (the
      // largest screen times 16 is already past what drivers take).
      if (sscanf(equals, "=%d:%d", &pass->framebuffer_texture_index, &pass->scale) != 2 ||
          pass->framebuffer_texture_index < 0 ||
          pass->framebuffer_texture_index >= fx->texture_count || pass->scale < 1 ||
          pass->scale > GLES_FX_MAX_PASS_SCALE) {
        printf("GLES_FX: illegal output definition: %s\n", line);
        return -1;
      }
    }
  }
  return 0;
}
