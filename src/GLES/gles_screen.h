// The presenter's state record and the operations the screen interface, the
// display presenter and the effect layer share. The interface the rest of
// the emulator draws against is in platform.h.
#ifndef GLES_SCREEN_H
#define GLES_SCREEN_H

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <SDL/SDL.h>
#include <pthread.h>

#include "common.h"
#include "gles_fx.h"

#pragma GCC visibility push(hidden)
struct system_struct;

#define SCREEN_PIXEL_BUFFER_SIZE 3145728
// One DS slot buffer holds a whole hi-res picture: 512 x 384 x 4 bytes.
#define SCREEN_SLOT_BUFFER_SIZE 786432
#define SCREEN_SLOT_BUFFER_ROWS (SCREEN_SLOT_BUFFER_SIZE / 1024)
#define SCREEN_MENU_BUFFER_SIZE 768000
#define SCREEN_MENU_WIDTH 800
#define SCREEN_MENU_HEIGHT 480
#define SCREEN_COUNTERS_WIDTH 128
#define SCREEN_COUNTERS_HEIGHT 16

enum screen_action_enum {
  SCREEN_ACTION_NONE = 0,
  SCREEN_ACTION_MENU_ON = 1,
  SCREEN_ACTION_MENU_OFF = 2
};

enum screen_orientation_enum {
  SCREEN_ORIENTATION_VERTICAL = 0,
  SCREEN_ORIENTATION_HORIZONTAL = 1,
  SCREEN_ORIENTATION_SINGLE_A = 2,
  SCREEN_ORIENTATION_SINGLE_B = 3
};

#define SCREEN_SWAP_NO 0
#define SCREEN_SWAP_YES 1

enum screen_texure_index_enum {
  SCREEN_TEXURE_SCREEN_1 = 0,
  SCREEN_TEXURE_SCREEN_2 = 1,
  SCREEN_TEXURE_MENU = 2,
  SCREEN_TEXURE_CURSOR_0 = 3,
  SCREEN_TEXURE_CURSOR_1 = 4,
  SCREEN_TEXURE_COUNTERS = 5,
  SCREEN_TEXURE_COUNT = 6
};

// First vertex of each quad in the vertex buffer.
enum vbo_screen_object_enum {
  VBO_OBJ_SCREEN1 = 0,
  VBO_OBJ_SCREEN2 = 6,
  VBO_OBJ_FBO = 12,
  VBO_OBJ_MENU = 18,
  VBO_OBJ_CURSOR = 24,
  VBO_OBJ_COUNTERS = 30
};

// Byte offsets of positions and texture coordinates in the vertex buffer.
#define SCREEN_VBO_VERTEX_OFFSET 0
#define SCREEN_VBO_TEXTURE_OFFSET 288
#define SCREEN_VBO_SIZE 576

// The centring offsets (view, touch rectangle) are signed: on a display
// narrower than the laid-out screens they go negative.
struct screen_state_struct {
  alignas(16) u8 pixel_buffer[SCREEN_PIXEL_BUFFER_SIZE];
  alignas(16) u32 counter_buffer[SCREEN_COUNTERS_WIDTH * SCREEN_COUNTERS_HEIGHT];
  u32 *screen_ptr[2][2];
  u16 *menu_ptr[2];
  pthread_t screen_thread;
  pthread_attr_t screen_thread_attr;
  pthread_mutex_t screen_mutex;
  pthread_cond_t screen_cv;
  u32 screen_active;
  u32 screen_action;
  u32 screen_write_index;
  u32 menu_write_index;
  SDL_Surface *screen;
  system_struct *system;
  gles_fx_struct fx;
  u64 update_time_total;
  u64 frames_rendered;
  u32 screen_width;
  u32 screen_height;
  u32 cursor_dim;
  u32 cursor_inside;
  u32 cursor_x;
  u32 cursor_y;
  u32 cursor_timeout;
  u32 counters_x;
  u32 counters_y;
  u32 counters_w;
  u32 counters_h;
  s32 touchscreen_x;
  s32 touchscreen_y;
  u32 touchscreen_w;
  u32 touchscreen_h;
  s32 view_x;
  s32 view_y;
  u32 view_w;
  u32 view_h;
  u32 color_depth;
  u32 scale_factor;
  u32 orientation;
  s32 update_scale_factor;
  s32 update_orientation;
  u32 swap_screens;
  u32 needs_reinitializing;
  u32 menu_active;
  u32 async_mode;
  EGLDisplay display;
  EGLSurface surface;
  EGLContext context;
  GLuint vshader;
  GLuint fshader;
  GLuint fshader_alpha;
  GLuint fshader_text;
  GLuint program;
  GLuint program_alpha;
  GLuint program_text;
  GLuint buffer;
  GLint alpha;
  GLint vertex_coordinate;
  GLint texture_coordinate;
  GLint texture_sampler;
  GLuint textures[SCREEN_TEXURE_COUNT];
  u32 ds_screen_width[2];
  u32 ds_screen_height[2];
  u32 hires_mode[2];
  u32 hires_mode_changed[2];
  // Row tracking of the slot buffers (sets x slots): the tag each row of
  // 1024 bytes holds and the generation it was written in (a layout, the
  // menu, a swap, a hi-res switch or an untracked writer start a new one),
  // and whether a slot was written since it was last uploaded. The rows
  // are counted over the four buffers in turn (buffer x rows + row).
  u32 row_tags[4 * SCREEN_SLOT_BUFFER_ROWS];
  u32 row_generations[4 * SCREEN_SLOT_BUFFER_ROWS];
  u32 row_generation;
  u32 slot_changed[2][2];
  // What the overlay texture holds: its text and font, valid until the
  // counter buffer is cleared (counters_current 0).
  char counters_text[16];
  const void *counters_font;
  u32 counters_current;
  // Asynchronous mode only, guarded by screen_mutex.
  u32 screen_request_pending;
  u32 screen_ready;
};

extern screen_state_struct screen_state;

// Test seam: set before start-up, the screen layer keeps its buffers and
// bookkeeping but opens no display (tests that run the machine without a
// window). Presenting then only counts frames.
extern u32 screen_headless;

// Whether a "SCREEN_ASYNC" value asks for the screen thread: only "1".
u32 screen_async_requested(const char *value);
// Exchanges the red and blue fields of RGB565 pixels in place.
void screen_swap_red_blue(u16 *pixels, u32 count);

// Display presenter (gles_presenter.cpp), on the thread that owns EGL.
void init_egl(screen_state_struct *state);
void init_gles(screen_state_struct *state);
void screen_deinit(screen_state_struct *state);
void gles_screen_swap_buffers();
void gles_set_screen_menu_off();
void gles_set_screen_menu_on();
void gles_update_screen();
void gles_update_menu();
void gles_draw_menu_surface(const u16 *surface);
void gles_render_cursor();
void gles_render_performance_counters();

// Screen interface internals used by the presenter (gles_screen.cpp).
// Points buffer set 0 (and set 1 when `sets` is 2) and the menu surfaces
// into pixel_buffer.
void screen_point_buffers(screen_state_struct *state, u32 sets);
// Every row tag is void and every slot is presented anew: the buffers may
// hold anything.
void screen_forget_rows(screen_state_struct *state);
// Whether slot `slot` of buffer set `set` was written since its last
// upload; clears the mark.
u32 screen_take_slot_changed(screen_state_struct *state, u32 set, u32 slot);
// The lock is taken only in asynchronous mode. Inline: the 2D lines ask
// for the screen format every line, on both drawing threads.
inline void screen_lock() {
  if (screen_state.async_mode) pthread_mutex_lock(&screen_state.screen_mutex);
}

inline void screen_unlock() {
  if (screen_state.async_mode) pthread_mutex_unlock(&screen_state.screen_mutex);
}

#pragma GCC visibility pop
#endif
