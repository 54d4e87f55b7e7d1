// Shader files ("<vertex>" and "<fragment>" sections), compiling and linking
// a program, and the built-in pass-through program of the effect layer.
#include "gles_fx.h"

// Turns shader text into linked GL programs. Loading a file cuts its two sections out as separate
// heap strings, compiles each as one stage, links them, and leaves the program with its attribute
// and uniform locations in the caller's shader record. The fallback takes the same compile path
// from strings built into the binary, so it needs no file. Compiling issues GL calls, so a context
// must be current on the calling thread.
gles_fx_fallback_struct gles_fallback;

// Positions pass through untransformed, so the vertices must already be in clip space, -1 to 1.
static const char *gles_fallback_vertex_source =
    "attribute vec2 a_vertex_coordinate;\n"
    "attribute vec2 a_texture_coordinate;\n"
    "varying vec2 v_texture_coordinate;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_vertex_coordinate.xy, 0.0, 1.0);\n"
    "  v_texture_coordinate = a_texture_coordinate;\n"
    "}\n";

// GLSL ES gives fragment shaders no default float precision, hence the guarded line. Alpha is
// forced to 1, whatever the texture holds there.
static const char *gles_fallback_fragment_source =
    "#if GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 v_texture_coordinate;\n"
    "uniform sampler2D u_texture;\n"
    "void main() {\n"
    "  vec4 color = texture2D(u_texture, v_texture_coordinate);\n"
    "  gl_FragColor = vec4(color.rgb, 1.0);\n"
    "}\n";

// Reads a section up to the line holding `end_tag`: the bytes between the
// end of the opening line (the current position) and the start of the
// closing line.
char *gles_shader_parse_source(FILE *f, const char *end_tag, gles_buffer *global_header,
                               gles_buffer *local_header) {
  long start = ftell(f);
  long end = start;
  char line[GLES_FX_LINE_SIZE];
  while (true) {
    // Taken before each read, so that the closing line stays out of the section. With "<vertex>"
    // and a newline (9 bytes) at the top of the file and a 4-byte body, start is 9, end 13 and the
    // length 4.
    long before = ftell(f);
    if (fgets(line, sizeof(line), f) == nullptr) {
      // Without a closing tag the section runs to the end of the file.
      end = before;
      break;
    }
    if (strstr(line, end_tag) != nullptr) {
      end = before;
      break;
    }
  }
  long after = ftell(f);
  // An empty section gives null, which the caller counts as a missing one.
  if (end <= start) return nullptr;
  u32 section_length = (u32)(end - start);
  u32 local_length = local_header ? local_header->length : 0;
  u32 global_length = global_header ? global_header->length : 0;
  // Holds the stage's own header, then the global header, then the section, plus one byte for the
  // terminator. The caller frees it.
  char *source = (char *)malloc(local_length + global_length + section_length + 1);
  if (source == nullptr) return nullptr;
  char *cursor = source;
  if (local_length) memcpy(cursor, local_header->buffer, local_length);
  cursor += local_length;
  if (global_length) memcpy(cursor, global_header->buffer, global_length);
  cursor += global_length;
  fseek(f, start, SEEK_SET);
  size_t got = fread(cursor, 1, section_length, f);
  cursor[got] = '\0';
  // Back past the closing line, so the caller's line loop goes on behind this section.
  fseek(f, after, SEEK_SET);
  return source;
}

// The sections may come in either order, and text outside them is skipped. On -1 one of the two
// strings may still be set, and it belongs to the caller.
s32 gles_shader_parse(FILE *f, gles_shader_struct *shader, char **vertex_source,
                      char **fragment_source, gles_shader_header_struct *headers) {
  char line[GLES_FX_LINE_SIZE];
  *vertex_source = nullptr;
  *fragment_source = nullptr;
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strstr(line, "<vertex>") != nullptr) {
      // A repeated section replaces the earlier one; the first time this frees null, which does
      // nothing.
      free(*vertex_source);
      *vertex_source = gles_shader_parse_source(f, "</vertex>", headers->global_header_buffer,
                                                headers->vertex_header_buffer);
    } else if (strstr(line, "<fragment>") != nullptr) {
      free(*fragment_source);
      *fragment_source = gles_shader_parse_source(
          f, "</fragment>", headers->global_header_buffer, headers->fragment_header_buffer);
    }
  }
  if (*vertex_source != nullptr && *fragment_source != nullptr) return 0;
  return -1;
}

s32 gles_shader_load(const char *filepath, gles_shader_header_struct *headers,
                     gles_shader_struct *shader) {
  FILE *f = fopen(filepath, "rb");
  if (f == nullptr) {
    printf("Shader:: file not found\n");
    return -1;
  }
  char *vertex_source;
  char *fragment_source;
  if (gles_shader_parse(f, shader, &vertex_source, &fragment_source, headers) != 0) {
    printf("Shader:: parsing error\n");
    free(vertex_source);
    free(fragment_source);
    fclose(f);
    return -1;
  }
  fclose(f);
  char *error_log = nullptr;
  s32 result = gles_shader_compile(vertex_source, fragment_source, shader, &error_log);
  // A log comes back only from a stage that failed to compile. It is saved beside the shader,
  // "x.glsl" giving "x.glsl.log".
  if (result != 0 && error_log != nullptr) {
    char log_path[1024];
    snprintf(log_path, sizeof(log_path), "%s.log", filepath);
    FILE *log_file = fopen(log_path, "wb");
    if (log_file != nullptr) {
      fwrite(error_log, 1, strlen(error_log), log_file);
      fclose(log_file);
    }
    free(error_log);
  }
  free(vertex_source);
  free(fragment_source);
  return result;
}

// Compiles one stage; 0 and the shader object, or -1 with the compiler's log
// handed back when the caller asks for it.
static s32 gles_shader_compile_stage(GLenum type, const char *source, GLuint *shader_object,
                                     char **error_log) {
  GLuint object = glCreateShader(type);
  // The null length array makes GL read up to the terminator, so the source must have one.
  glShaderSource(object, 1, &source, nullptr);
  glCompileShader(object);
  GLint log_length = 0;
  GLint status = GL_FALSE;
  glGetShaderiv(object, GL_INFO_LOG_LENGTH, &log_length);
  glGetShaderiv(object, GL_COMPILE_STATUS, &status);
  if (status != GL_TRUE) {
    if (error_log != nullptr) {
      // Zeroed, so the log is a valid empty string even when the driver reports no length.
      char *log = (char *)calloc(1, log_length > 0 ? log_length + 1 : 1);
      if (log != nullptr && log_length > 0) glGetShaderInfoLog(object, log_length, nullptr, log);
      if (log != nullptr) printf("ERROR: %s\n", log);
      // A compiler that gives no text still fails; an empty log names no file.
      if (log != nullptr && log[0] == '\0') {
        free(log);
        log = nullptr;
      }
      *error_log = log;
    }
    glDeleteShader(object);
    return -1;
  }
  *shader_object = object;
  return 0;
}

s32 gles_shader_compile(const char *vshader, const char *fshader, gles_shader_struct *shader,
                        char **error_log) {
  GLuint vertex_object, fragment_object;
  if (gles_shader_compile_stage(GL_VERTEX_SHADER, vshader, &vertex_object, error_log) != 0)
    return -1;
  if (gles_shader_compile_stage(GL_FRAGMENT_SHADER, fshader, &fragment_object, error_log) != 0) {
    // The failed stage deleted its own object; the vertex object from the first step is still held
    // here.
    glDeleteShader(vertex_object);
    return -1;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex_object);
  glAttachShader(program, fragment_object);
  // Every program takes its positions and texture coordinates from the same
  // attribute numbers, whatever order the linker would pick.
  glBindAttribLocation(program, GLES_ATTRIBUTE_VERTEX, "a_vertex_coordinate");
  glBindAttribLocation(program, GLES_ATTRIBUTE_TEXTURE, "a_texture_coordinate");
  // Attribute bindings take effect only at linking, so they have to come before this call.
  glLinkProgram(program);
  // The linked program no longer needs its stages; once detached, they are freed as soon as they
  // are deleted.
  glDetachShader(program, vertex_object);
  glDetachShader(program, fragment_object);
  glDeleteShader(vertex_object);
  glDeleteShader(fragment_object);
  shader->program = program;
  shader->vertex_coordinate = glGetAttribLocation(program, "a_vertex_coordinate");
  shader->texture_coordinate = glGetAttribLocation(program, "a_texture_coordinate");
  // A uniform the program doesn't use gets location -1, which glUniform calls silently ignore.
  shader->texture_size = glGetUniformLocation(program, "u_texture_size");
  shader->target_size = glGetUniformLocation(program, "u_target_size");
  shader->time = glGetUniformLocation(program, "u_time");
  return 0;
}

// The built-in sources declare no size or time uniforms, so those three locations are -1 in this
// record.
void gles_fx_fallback() {
  gles_shader_compile(gles_fallback_vertex_source, gles_fallback_fragment_source,
                      &gles_fallback.shader, nullptr);
  printf("GLES_FX:: loaded fallback shader\n");
}
