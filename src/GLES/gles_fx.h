// Post-processing effects: an effect file names textures, shared shader text
// and a chain of shader passes; every DS screen is drawn through the loaded
// effect, or through the built-in pass-through program when there is none.
#ifndef GLES_FX_H
#define GLES_FX_H

#include <GLES2/gl2.h>

#include <cstdio>

#include "common.h"

#pragma GCC visibility push(hidden)
// Describes an effect as a linked list of passes over an array of texture slots, and declares the
// calls that work on it. gles_fx_load fills the struct through the gles_fx_parsers table,
// gles_fx_set_resolution sizes the framebuffers and stores the viewport, and gles_fx_render draws
// a screen through the passes. gles_fx_unload releases it all and leaves the struct zeroed, so the
// resolution has to be set again after each load.
#define GLES_FX_MAX_TEXTURES 16
#define GLES_FX_MAX_SAMPLERS 8
// fgets stores at most 1023 characters of a line; a longer one arrives in pieces, and a tag split
// between two pieces is not found.
#define GLES_FX_LINE_SIZE 1024
// The largest texture side an effect may give (what small boards' drivers take).
#define GLES_FX_MAX_TEXTURE_SIDE 4096
#define GLES_FX_MAX_PASS_SCALE 16

// Growable bytes without a terminating zero, so `length` has to be used. Null with length 0 is the
// empty state.
struct gles_buffer {
  char *buffer;
  u32 length;
};

// Handles of one linked program. A uniform location of -1 means the program does not have it, and
// the drawing code then skips setting it.
struct gles_shader_struct {
  GLuint program;
  GLint vertex_coordinate;
  GLint texture_coordinate;
  GLint texture_size;
  GLint target_size;
  GLint time;
};

struct gles_shader_header_struct {
  gles_buffer *global_header_buffer;
  gles_buffer *vertex_header_buffer;
  gles_buffer *fragment_header_buffer;
};

// The type decides who owns a slot's texture: a FRAMEBUFFER slot borrows the screen texture passed
// to gles_fx_render, so it is never deleted with the effect.
enum gles_fx_texture_enum {
  GLES_FX_TEXTURE_ILLEGAL = 0,
  GLES_FX_TEXTURE_FRAMEBUFFER = 1,
  GLES_FX_TEXTURE_RENDER_TARGET = 2,
  GLES_FX_TEXTURE_EXTERNAL = 3
};

struct gles_fx_texture_struct {
  GLuint index;
  GLenum format;
  GLenum internalformat;
  GLenum data_type;
  GLenum mag_filter;
  GLenum min_filter;
  // Owned by the slot and shared by the passes that render into it at the same size.
  GLuint framebuffer;
  s32 width;
  s32 height;
  gles_fx_texture_enum type;
};

struct gles_fx_sampler_struct {
  char uniform_variable[32];
  // Passed straight to glActiveTexture, so it holds GL_TEXTURE0 plus the unit number.
  GLenum texture_unit;
  // Indexes the effect's slots without a check while drawing, so it must be below texture_count.
  s32 texture_index;
};

struct gles_fx_pass_struct {
  gles_shader_struct shader;
  gles_fx_sampler_struct samplers[GLES_FX_MAX_SAMPLERS];
  GLuint framebuffer;
  s32 framebuffer_width;
  s32 framebuffer_height;
  // A value of texture_count or more means the pass has no slot and draws to the display.
  s32 framebuffer_texture_index;
  // Multiplies the input size: at 2, a 256x192 input gets a 512x384 target.
  s32 scale;
  u32 sampler_count;
  // Null marks the last pass, the one drawn into the viewport.
  gles_fx_pass_struct *next_pass;
};

struct gles_fx_struct {
  gles_fx_pass_struct *passes;
  gles_fx_texture_struct *textures;
  char fx_base_path[1024];
  char name[32];
  // Microseconds at the first timed draw; 0 means the clock has not started.
  u64 fx_start_time;
  gles_buffer global_buffer;
  gles_buffer vertex_header_buffer;
  gles_buffer fragment_header_buffer;
  // Byte offsets into the bound vertex buffer, unlike the offsets given to gles_fx_render, which
  // count vertices.
  u32 vbo_vertex_offset;
  u32 vbo_texture_offset;
  s32 texture_count;
  s32 viewport_x;
  s32 viewport_y;
  s32 viewport_w;
  s32 viewport_h;
  // While 0, shaders get a time of 0 and the clock is not read.
  u32 process_time;
  u32 loaded;
};

struct gles_fx_fallback_struct {
  gles_shader_struct shader;
  u32 vbo_vertex_offset;
  u32 vbo_texture_offset;
};

extern gles_fx_fallback_struct gles_fallback;

enum gles_fx_parser_enum {
  GLES_FX_PARSER_OPTIONS = 0,
  GLES_FX_PARSER_HEADER = 1,
  GLES_FX_PARSER_VHEADER = 2,
  GLES_FX_PARSER_FHEADER = 3,
  GLES_FX_PARSER_INCLUDE = 4,
  GLES_FX_PARSER_TEXTURE = 5,
  GLES_FX_PARSER_PASS = 6,
  GLES_FX_PARSER_COUNT = 7
};

struct gles_fx_parse_struct;
// A handler starts just after the open tag line, may overwrite `line`, and returns 0 on success;
// any other value abandons the effect.
typedef s32 (*gles_fx_parse_handler)(gles_fx_struct *fx, FILE *f, char *line,
                                     const gles_fx_parse_struct *parser);

struct gles_fx_parse_struct {
  gles_fx_parser_enum type;
  const char *open_tag;
  const char *close_tag;
  gles_fx_parse_handler handler;
};

extern const gles_fx_parse_struct gles_fx_parsers[GLES_FX_PARSER_COUNT];

struct gles_fx_named_value_struct {
  const char *name;
  GLenum value;
};

s32 gles_fx_load(const char *fx_file, gles_fx_struct *fx, u32 vbo_vertex_offset,
                 u32 vbo_texture_offset);
void gles_fx_set_resolution(gles_fx_struct *fx, s32 in_w, s32 in_h, s32 out_x, s32 out_y,
                            s32 out_w, s32 out_h);
void gles_fx_render(gles_fx_struct *fx, GLuint framebuffer_texture_id, u32 screen_vbo_offset,
                    u32 fbo_vbo_offset, u32 target_w, u32 target_h);
// With unload_gl 0 only the memory is freed and no GL call is made.
void gles_fx_unload(gles_fx_struct *fx, u32 unload_gl);
void gles_fx_fallback();

s32 gles_shader_load(const char *filepath, gles_shader_header_struct *headers,
                     gles_shader_struct *shader);
s32 gles_shader_compile(const char *vshader, const char *fshader, gles_shader_struct *shader,
                        char **error_log);
char *gles_shader_parse_source(FILE *f, const char *end_tag, gles_buffer *global_header,
                               gles_buffer *local_header);
s32 gles_shader_parse(FILE *f, gles_shader_struct *shader, char **vertex_source,
                      char **fragment_source, gles_shader_header_struct *headers);

GLenum gles_fx_get_named_value(const char *name);
s32 gles_fx_get_tag_index(const char *line);
s32 gles_fx_get_int_value(const char *line);
void gles_fx_get_string_value(const char *line, char *dest, u32 dest_size);
void gles_fx_free_buffer(gles_buffer *buffer);
// Appends `length` bytes to a buffer; 0, or -1 when it cannot grow.
s32 gles_fx_append_buffer(gles_buffer *buffer, const char *data, u32 length);

// Attribute locations every program of the presenter and the effects gets
// before linking, so that one set of enabled arrays serves them all.
#define GLES_ATTRIBUTE_VERTEX 0
#define GLES_ATTRIBUTE_TEXTURE 1

#pragma GCC visibility pop
#endif
