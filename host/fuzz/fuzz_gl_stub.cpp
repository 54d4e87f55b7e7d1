// A stand-in for the GLES2 driver under the effect-file target: it keeps no
// state but hands out names, and it reads every byte a real driver would
// read from the pixels given to glTexImage2D (with the default unpack
// alignment of 4), so that the address checker sees a texture file shorter
// than the image it is said to hold. Sizes and enums a driver refuses are
// refused here too.
#include <GLES2/gl2.h>

#include <cstdint>
#include <cstdio>

#include "common.h"

namespace {

GLuint next_name = 1;
volatile u8 pixel_sink;

// Bytes per pixel of a format and type pair; 0 when a driver would refuse it.
u32 bytes_per_pixel(GLenum format, GLenum type) {
  if (type == GL_UNSIGNED_SHORT_5_6_5) return format == GL_RGB ? 2 : 0;
  if (type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1)
    return format == GL_RGBA ? 2 : 0;
  if (type != GL_UNSIGNED_BYTE) return 0;
  switch (format) {
    case GL_ALPHA:
    case GL_LUMINANCE: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
  }
  return 0;
}

}  // namespace

// The largest texture side a small board's driver takes.
constexpr GLsizei host_gl_max_texture_size = 4096;

extern "C" {

void glTexImage2D(GLenum, GLint, GLint, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void *pixels) {
  if (width < 0 || height < 0 || width > host_gl_max_texture_size ||
      height > host_gl_max_texture_size || border != 0)
    return;
  u32 size = bytes_per_pixel(format, type);
  if (size == 0 || pixels == nullptr || width == 0 || height == 0) return;
  size_t row = (size_t)width * size;
  size_t stride = (row + 3) & ~(size_t)3;
  const u8 *bytes = static_cast<const u8 *>(pixels);
  u8 sum = 0;
  for (GLsizei y = 0; y < height; y++)
    for (size_t x = 0; x < row; x++) sum += bytes[y * stride + x];
  pixel_sink = sum;
}

void glGenTextures(GLsizei n, GLuint *names) {
  for (GLsizei i = 0; i < n; i++) names[i] = next_name++;
}
void glGenFramebuffers(GLsizei n, GLuint *names) { glGenTextures(n, names); }
GLuint glCreateShader(GLenum) { return next_name++; }
GLuint glCreateProgram() { return next_name++; }
void glShaderSource(GLuint, GLsizei count, const GLchar *const *sources, const GLint *) {
  // A driver reads each source up to its terminator.
  for (GLsizei i = 0; i < count; i++) {
    const char *source = sources[i];
    u8 sum = 0;
    while (*source) sum += (u8)*source++;
    pixel_sink = sum;
  }
}
void glGetShaderiv(GLuint, GLenum name, GLint *value) {
  *value = name == GL_COMPILE_STATUS ? GL_TRUE : 0;
}
void glGetShaderInfoLog(GLuint, GLsizei size, GLsizei *length, GLchar *log) {
  if (size > 0) log[0] = '\0';
  if (length) *length = 0;
}
GLint glGetUniformLocation(GLuint, const GLchar *name) { return name[0] == 'u' ? 1 : -1; }
GLint glGetAttribLocation(GLuint, const GLchar *) { return 0; }
GLenum glCheckFramebufferStatus(GLenum) { return GL_FRAMEBUFFER_COMPLETE; }
GLenum glGetError() { return GL_NO_ERROR; }

void glActiveTexture(GLenum) {}
void glAttachShader(GLuint, GLuint) {}
void glBindAttribLocation(GLuint, GLuint, const GLchar *) {}
void glBindFramebuffer(GLenum, GLuint) {}
void glBindTexture(GLenum, GLuint) {}
void glClear(GLbitfield) {}
void glCompileShader(GLuint) {}
void glDeleteFramebuffers(GLsizei, const GLuint *) {}
void glDeleteProgram(GLuint) {}
void glDeleteShader(GLuint) {}
void glDeleteTextures(GLsizei, const GLuint *) {}
void glDetachShader(GLuint, GLuint) {}
void glDrawArrays(GLenum, GLint, GLsizei) {}
void glEnableVertexAttribArray(GLuint) {}
void glFinish() {}
void glFramebufferTexture2D(GLenum, GLenum, GLenum, GLuint, GLint) {}
void glLinkProgram(GLuint) {}
void glTexParameteri(GLenum, GLenum, GLint) {}
void glUniform1f(GLint, GLfloat) {}
void glUniform1i(GLint, GLint) {}
void glUniform2f(GLint, GLfloat, GLfloat) {}
void glUniform4f(GLint, GLfloat, GLfloat, GLfloat, GLfloat) {}
void glUseProgram(GLuint) {}
void glVertexAttribPointer(GLuint, GLint, GLenum, GLboolean, GLsizei, const void *) {}
void glViewport(GLint, GLint, GLsizei, GLsizei) {}

}  // extern "C"
