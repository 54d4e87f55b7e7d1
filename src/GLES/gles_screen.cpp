// The screen buffers that the 2D engines and the menu draw into. Until the
// presenter exists they are plain memory: presenting only counts frames.
#include "platform.h"

#define SCREEN_HIRES_PITCH 4096
#define SCREEN_PITCH 1024
#define SCREEN_MENU_PITCH 1600

struct screen_state_struct {
  u32 color_depth;
  u32 menu_active;
  u32 hires_mode[2];
  u32 orientation;
  u32 scale;
  u32 swap;
  u64 update_count;
};

static screen_state_struct screen_state;
// Big enough for a high-resolution screen: 512 x 384 at 4 bytes a pixel.
alignas(16) static u8 screen_buffers[2][512 * 384 * 4];
alignas(16) static u16 screen_menu_surface[800 * 480];

void initialize_screen(u32 color_depth) {
  screen_state.color_depth = color_depth;
}

void update_screen() {
  screen_state.update_count++;
}

u64 get_screen_update_count() {
  return screen_state.update_count;
}

void screen_wait_for_vsync() {
}

void set_screen_menu_on() {
  screen_state.menu_active = 1;
}

void set_screen_menu_off() {
  screen_state.menu_active = 0;
}

void set_screen_orientation(u32 orientation) {
  screen_state.orientation = orientation;
}

void set_screen_scale_factor(u32 scale) {
  screen_state.scale = scale;
}

void set_screen_swap(u32 swap) {
  screen_state.swap = swap;
}

void set_screen_hires_mode(u32 screen_number, u32 hires_mode) {
  screen_state.hires_mode[screen_number & 1] = hires_mode;
}

void *get_screen_ptr(u32 screen_number) {
  if (screen_state.menu_active) return screen_menu_surface;
  return screen_buffers[(screen_number ^ screen_state.swap) & 1];
}

u32 get_screen_pitch(u32 screen_number) {
  if (screen_state.menu_active) return SCREEN_MENU_PITCH;
  return screen_state.hires_mode[screen_number & 1] ? SCREEN_HIRES_PITCH : SCREEN_PITCH;
}

u32 get_screen_bytes_per_pixel() {
  return screen_state.menu_active ? 2 : 4;
}
