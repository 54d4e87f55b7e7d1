// The display presenter: GL objects, the DS and menu layouts, one DS frame
// through the effect, the stylus cursor, the speed overlay and the menu
// surface. Runs on the thread that owns the EGL context.
#include "gles_layout.h"
#include "gles_screen.h"
#include "screen.h"
#include "system.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// Sets up the GL objects of the display, switches between the DS layout and the menu, and draws
// the menu. init_gles comes first: it builds the programs, the textures and the one vertex buffer
// that the other functions use through screen_state. gles_set_screen_menu_off takes up layout
// requests, places the two DS quads and loads the effect; gles_set_screen_menu_on sets the
// viewport for the menu draws. Both switches restore the built-in GL state, because an effect
// changes it. screen_lock guards the layout requests, the touchscreen rectangle and the choice of
// menu buffer.
static const char *gles_vertex_source =
    "attribute vec2 vertex_coordinate;\n"
    "attribute vec2 texture_coordinate;\n"
    "varying vec2 vTextureCoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(vertex_coordinate.xy, 0.0, 1.0);\n"
    "  vTextureCoord = texture_coordinate;\n"
    "}\n";

// Exchanges red and blue, because the images are held as blue, green, red but uploaded as GL_RGBA.
// The alpha of 1.0 makes the result opaque whatever the fourth byte holds.
static const char *gles_fragment_source =
    "#if GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 vTextureCoord;\n"
    "uniform sampler2D sTexture;\n"
    "void main() {\n"
    "  vec4 color = texture2D(sTexture, vTextureCoord);\n"
    "  gl_FragColor = vec4(color.b, color.g, color.r, 1.0);\n"
    "}\n";

// The uniform scales the texture's own alpha, which shows only while blending is enabled;
// init_gles leaves it off.
static const char *gles_fragment_alpha_source =
    "#if GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 vTextureCoord;\n"
    "uniform float alpha;\n"
    "uniform sampler2D sTexture;\n"
    "void main() {\n"
    "  vec4 color = texture2D(sTexture, vTextureCoord);\n"
    "  gl_FragColor = vec4(color.b, color.g, color.r, color.a*alpha);\n"
    "}\n";

// A pixel turns opaque once its three channels add up to 0.25, so a black background drops out.
// Three channels of 21 give 63 / 255 = 0.247 and alpha 0; three of 22 give 66 / 255 = 0.259 and
// alpha 1.
static const char *gles_fragment_text_source =
    "#if GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 vTextureCoord;\n"
    "uniform sampler2D sTexture;\n"
    "void main() {\n"
    "  vec4 color = texture2D(sTexture, vTextureCoord);\n"
    "  float a = step(0.25, (color.r + color.g + color.b));\n"
    "  gl_FragColor = vec4(color.b, color.g, color.r, a);\n"
    "}\n";

#define WHOLE(x0, y0, x1, y1) x0, y1, x0, y0, x1, y0, x0, y1, x1, y0, x1, y1
// 72 floats of positions, then 72 of texture coordinates, 12 per quad in the same quad order; the
// SCREEN_VBO offsets have to match this split. The menu's coordinates end just inside the 800 x
// 480 corner of its 1024 x 512 texture: 0.78025 * 1024 = 799.0 and 0.9365 * 512 = 479.5, so linear
// filtering mixes in no texels beyond it.
static const float gles_vertex_data[144] = {
    // Positions: slot 0, slot 1 (replaced by each layout), then four quads
    // over the whole viewport.
    WHOLE(-1.0f, 0.0f, 1.0f, 1.0f), WHOLE(-1.0f, -1.0f, 1.0f, 0.0f),
    WHOLE(-1.0f, -1.0f, 1.0f, 1.0f), WHOLE(-1.0f, -1.0f, 1.0f, 1.0f),
    WHOLE(-1.0f, -1.0f, 1.0f, 1.0f), WHOLE(-1.0f, -1.0f, 1.0f, 1.0f),
    // Texture coordinates, (0, 0) at the first uploaded row.
    0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0,  // slot 0
    0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0,  // slot 1
    0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1,  // framebuffer textures: rows reversed
    0, 0, 0, 0.9365f, 0.78025f, 0.9365f, 0, 0, 0.78025f, 0.9365f, 0.78025f, 0,  // menu
    0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1,  // cursor
    0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0,  // speed overlay
};
#undef WHOLE

// The stylus images: a pen lying diagonally with its tip at pixel (0, 0),
// the corner drawn at the mouse position. Idle white-grey, touching light
// blue; bytes are blue, green, red, alpha (the programs exchange 0 and 2).
static u32 gles_stylus_raw_0[32 * 32];
static u32 gles_stylus_raw_1[32 * 32];

// x + y measures the way along the diagonal, the difference of x and y the distance from it. The
// pen widens from the tip to 3 and stops after along 58. Pixel (3, 1) has along 4, width 2 and
// across 2, so it is edge; (2, 2) has across 0 and is body. Has to run before init_gles uploads
// the two arrays.
static void gles_build_stylus_images() {
  for (s32 y = 0; y < 32; y++) {
    for (s32 x = 0; x < 32; x++) {
      s32 along = x + y;
      s32 across = x > y ? x - y : y - x;
      s32 width = along < 6 ? along / 2 : 3;
      bool pen = along <= 58 && across <= width;
      bool edge = pen && across == width;
      u32 grey = edge ? 0x90 : 0xE8;
      gles_stylus_raw_0[y * 32 + x] = pen ? (0xFFu << 24) | grey << 16 | grey << 8 | grey : 0;
      u32 blue = edge ? 0xFF9060u : 0xFFD8A0u;  // blue, green, red bytes
      // Reverses the constant's byte order for a little-endian word: 0xFF9060 becomes 0xFF6090FF,
      // which lies in memory as FF 90 60 FF.
      gles_stylus_raw_1[y * 32 + x] = pen ? (0xFFu << 24) | (blue & 0xFF) << 16 |
                                                (blue & 0xFF00) | (blue >> 16 & 0xFF)
                                          : 0;
    }
  }
}

static GLuint gles_compile(GLenum type, const char *source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

static GLuint gles_link(GLuint vertex, GLuint fragment) {
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // Fixed attribute numbers, so that the arrays enabled once serve every
  // program (the effects bind theirs the same way).
  glBindAttribLocation(program, GLES_ATTRIBUTE_VERTEX, "vertex_coordinate");
  glBindAttribLocation(program, GLES_ATTRIBUTE_TEXTURE, "texture_coordinate");
  // Attribute bindings take effect only at the next link, so both have to come before it.
  glLinkProgram(program);
  return program;
}

// Passes format twice because GLES2 wants the internal format to equal it. Null data reserves
// storage to be filled later. The clamped edges are needed for sizes such as 256 x 192, which are
// not powers of two.
static void gles_define_texture(GLuint texture, u32 w, u32 h, GLenum format, GLenum type,
                                const void *data) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, format, type, data);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// state->buffer has to be bound to GL_ARRAY_BUFFER when this runs: GL records the bound buffer
// with each pointer and then takes the last argument as a byte offset into it.
static void gles_enable_builtin_attributes(screen_state_struct *state) {
  glEnableVertexAttribArray(state->vertex_coordinate);
  glVertexAttribPointer(state->vertex_coordinate, 2, GL_FLOAT, GL_FALSE, 0,
                        (const void *)SCREEN_VBO_VERTEX_OFFSET);
  glEnableVertexAttribArray(state->texture_coordinate);
  glVertexAttribPointer(state->texture_coordinate, 2, GL_FLOAT, GL_FALSE, 0,
                        (const void *)SCREEN_VBO_TEXTURE_OFFSET);
}

static void init_gles_programs(screen_state_struct *state) {
  state->vshader = gles_compile(GL_VERTEX_SHADER, gles_vertex_source);
  state->fshader = gles_compile(GL_FRAGMENT_SHADER, gles_fragment_source);
  state->fshader_alpha = gles_compile(GL_FRAGMENT_SHADER, gles_fragment_alpha_source);
  state->fshader_text = gles_compile(GL_FRAGMENT_SHADER, gles_fragment_text_source);
  state->program = gles_link(state->vshader, state->fshader);
  state->program_alpha = gles_link(state->vshader, state->fshader_alpha);
  state->program_text = gles_link(state->vshader, state->fshader_text);
  glUseProgram(state->program);
  state->vertex_coordinate = glGetAttribLocation(state->program, "vertex_coordinate");
  state->texture_coordinate = glGetAttribLocation(state->program, "texture_coordinate");
  state->texture_sampler = glGetUniformLocation(state->program, "sTexture");
  glUseProgram(state->program_alpha);
  state->alpha = glGetUniformLocation(state->program_alpha, "alpha");
  // Uniforms are 0 after linking, so without this the alpha program would draw everything
  // transparent. The sampler uniforms can stay at 0, which is the texture unit in use.
  glUniform1f(state->alpha, 1.0f);
  glUseProgram(state->program);
  glUniform1i(state->texture_sampler, 0);
}

void init_gles(screen_state_struct *state) {
  float width = (float)state->screen_width;
  float height = (float)state->screen_height;
  state->counters_h = (u32)(height * 0.03125f);
  state->counters_x = (u32)(width * 0.025f);
  state->counters_y = (u32)(height * 0.95f);
  // Keeps the 128 x 16 shape of the counters texture, 8 times as wide as high: 1080 rows give a
  // height of 33 (33.75 cut off) and a width of 264.
  state->counters_w = (u32)((float)state->counters_h * 128.0f * 0.0625f);

  init_gles_programs(state);
  gles_build_stylus_images();
  glGenBuffers(1, &state->buffer);
  glActiveTexture(GL_TEXTURE0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glGenTextures(SCREEN_TEXURE_COUNT, state->textures);
  GLuint *t = state->textures;
  gles_define_texture(t[SCREEN_TEXURE_SCREEN_1], 256, 192, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gles_define_texture(t[SCREEN_TEXURE_SCREEN_2], 256, 192, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gles_define_texture(t[SCREEN_TEXURE_MENU], 1024, 512, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, nullptr);
  gles_define_texture(t[SCREEN_TEXURE_CURSOR_0], 32, 32, GL_RGBA, GL_UNSIGNED_BYTE,
                      gles_stylus_raw_0);
  gles_define_texture(t[SCREEN_TEXURE_CURSOR_1], 32, 32, GL_RGBA, GL_UNSIGNED_BYTE,
                      gles_stylus_raw_1);
  gles_define_texture(t[SCREEN_TEXURE_COUNTERS], 128, 16, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

  glBindBuffer(GL_ARRAY_BUFFER, state->buffer);
  glBufferData(GL_ARRAY_BUFFER, SCREEN_VBO_SIZE, gles_vertex_data, GL_STATIC_DRAW);
  gles_enable_builtin_attributes(state);

  glViewport(0, 0, state->screen_width, state->screen_height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  // Cleared and swapped twice, so that two successive back buffers start out black.
  glClear(GL_COLOR_BUFFER_BIT);
  gles_screen_swap_buffers();
  glClear(GL_COLOR_BUFFER_BIT);
  gles_screen_swap_buffers();
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  printf("OpenGL ES initialized\n");
}

// Takes a requested orientation and scale (under the lock in asynchronous
// mode, where the emulation thread makes the requests).
static void gles_take_layout_requests(screen_state_struct *state) {
  screen_lock();
  // -1 means no request. Reading and resetting happen under one lock, so a request made in between
  // cannot be lost.
  if (state->update_orientation != -1) {
    state->orientation = (u32)state->update_orientation;
    state->update_orientation = -1;
  }
  if (state->update_scale_factor != -1) {
    state->scale_factor = (u32)state->update_scale_factor;
    state->update_scale_factor = -1;
  }
  screen_unlock();
}

// The effect is "shaders/Linear.kfx" in the working directory, where the
// data directories are. A working directory without one (a new user's
// first run) uses the copy shipped beside the program: the build directory
// holds "shaders" next to "kelvash". With neither, the working directory's
// path is the one reported missing.
static void gles_effect_path(char *path, size_t size, const char *root_path) {
  struct stat status;
  snprintf(path, size, "%s/shaders/Linear.kfx", root_path);
  // path already holds the working directory's candidate, so each early return below leaves that
  // one in place.
  if (stat(path, &status) == 0) return;
  char program[1024];
  // readlink writes no terminating zero; the size less one leaves room for the one added below.
  ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
  if (length <= 0) return;
  program[length] = '\0';
  char *slash = strrchr(program, '/');
  if (slash == nullptr) return;
  *slash = '\0';
  char shipped[2048];
  snprintf(shipped, sizeof(shipped), "%s/shaders/Linear.kfx", program);
  if (stat(shipped, &status) == 0) snprintf(path, size, "%s", shipped);
}

static void gles_load_effect(screen_state_struct *state) {
  char path[2048];
  gles_effect_path(path, sizeof(path), state->system->root_path);
  if (gles_fx_load(path, &state->fx, SCREEN_VBO_VERTEX_OFFSET, SCREEN_VBO_TEXTURE_OFFSET) == 0) {
    gles_fx_set_resolution(&state->fx, 512, 384, 0, 0, 0, 0);
    gles_fx_set_resolution(&state->fx, 0, 0, state->view_x, state->view_y, state->view_w,
                           state->view_h);
  } else {
    printf("FX loading error\n");
  }
}

// Restores the state every built-in draw relies on after an effect drew.
static void gles_restore_builtin_state(screen_state_struct *state) {
  // Effects may leave another framebuffer, texture unit, attribute set-up or program behind. The
  // vertex buffer is not bound again here, so it has to be bound already.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  gles_enable_builtin_attributes(state);
  glUseProgram(state->program);
}

// The order matters: requests are taken before the layout is computed, and the view fields are
// stored before gles_load_effect hands them to the effect. Restoring comes after the load, which
// may change GL state.
void gles_set_screen_menu_off() {
  screen_state_struct *state = &screen_state;
  gles_take_layout_requests(state);
  screen_layout_struct layout;
  screen_compute_layout(state->screen_width, state->screen_height, state->orientation,
                        state->scale_factor, &layout);
  glBindBuffer(GL_ARRAY_BUFFER, state->buffer);
  // 24 floats are the positions of slots 0 and 1; the four full quads and the texture coordinates
  // behind them stay as uploaded.
  glBufferSubData(GL_ARRAY_BUFFER, 0, 24 * sizeof(float), layout.vertex_data);
  state->view_x = layout.view_x;
  state->view_y = layout.view_y;
  state->view_w = layout.view_w;
  state->view_h = layout.view_h;
  screen_lock();
  state->touchscreen_x = layout.touchscreen_x;
  state->touchscreen_y = layout.touchscreen_y;
  state->touchscreen_w = layout.touchscreen_w;
  state->touchscreen_h = layout.touchscreen_h;
  screen_unlock();
  glViewport(state->view_x, state->view_y, state->view_w, state->view_h);
  gles_load_effect(state);
  gles_restore_builtin_state(state);
  memset(state->pixel_buffer, 0, sizeof(state->pixel_buffer));
  memset(state->counter_buffer, 0, sizeof(state->counter_buffer));
  state->counters_current = 0;
  screen_forget_rows(state);
  set_font_narrow_small();
  printf("Initializing screen: scale %d orientation %d depth %d\n", state->scale_factor,
         state->orientation, state->color_depth);
  // Cleared last, once layout, effect and buffers are in place.
  screen_lock();
  state->needs_reinitializing = 0;
  state->screen_action = SCREEN_ACTION_NONE;
  screen_unlock();
}

void gles_set_screen_menu_on() {
  screen_state_struct *state = &screen_state;
  screen_rectangle_struct menu =
      screen_compute_menu_viewport(state->screen_width, state->screen_height);
  // The menu quad fills the whole viewport, so the viewport alone sets its place and shape.
  // gles_set_screen_menu_off sets the DS one again.
  glViewport(menu.x, menu.y, menu.w, menu.h);
  gles_restore_builtin_state(state);
  screen_lock();
  state->screen_action = SCREEN_ACTION_NONE;
  screen_unlock();
}

// Draws with the viewport and program that are current, so gles_set_screen_menu_on has to come
// first. The built-in program exchanges red and blue, so the top five bits of a surface pixel show
// as blue. glClear ignores the viewport and blackens the borders too.
void gles_draw_menu_surface(const u16 *surface) {
  screen_state_struct *state = &screen_state;
  glClear(GL_COLOR_BUFFER_BIT);
  glBindTexture(GL_TEXTURE_2D, state->textures[SCREEN_TEXURE_MENU]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, SCREEN_MENU_WIDTH, SCREEN_MENU_HEIGHT, GL_RGB,
                  GL_UNSIGNED_SHORT_5_6_5, surface);
  glDrawArrays(GL_TRIANGLES, VBO_OBJ_MENU, 6);
  gles_screen_swap_buffers();
}

void gles_update_menu() {
  screen_state_struct *state = &screen_state;
  screen_lock();
  // In asynchronous mode this takes the buffer not being written: write index 0 shows buffer 1.
  // The lock is held through upload and swap, so the index cannot change meanwhile in code that
  // takes it. Otherwise buffer 0 is shown.
  const u16 *surface = state->menu_ptr[state->async_mode ? state->menu_write_index ^ 1 : 0];
  gles_draw_menu_surface(surface);
  screen_unlock();
}
