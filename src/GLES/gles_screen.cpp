// The screen interface: the pixel buffers the 2D video and the menu draw
// into, presenting them, menu mode, layout requests, and the screen thread
// that takes all display work off the emulation thread when "SCREEN_ASYNC"
// is "1".
#include "gles_screen.h"

#include "SDL_input.h"
#include "platform.h"
#include "system.h"

#include <arm_neon.h>

screen_state_struct screen_state;
u32 screen_headless;
static u64 screen_update_count;

static void screen_signal_request() {
  screen_state.screen_request_pending = 1;
  pthread_cond_signal(&screen_state.screen_cv);
}

void screen_point_buffers(screen_state_struct *state, u32 sets) {
  for (u32 set = 0; set < sets; set++) {
    for (u32 slot = 0; slot < 2; slot++) {
      u32 offset = (set * 2 + slot) * SCREEN_SLOT_BUFFER_SIZE;
      state->screen_ptr[set][slot] = (u32 *)(state->pixel_buffer + offset);
    }
    state->menu_ptr[set] = (u16 *)(state->pixel_buffer + set * SCREEN_MENU_BUFFER_SIZE);
  }
}

void screen_forget_rows(screen_state_struct *state) {
  __atomic_add_fetch(&state->row_generation, 1, __ATOMIC_RELAXED);
  for (u32 set = 0; set < 2; set++)
    for (u32 slot = 0; slot < 2; slot++)
      __atomic_store_n(&state->slot_changed[set][slot], 1, __ATOMIC_RELAXED);
}

u32 screen_take_slot_changed(screen_state_struct *state, u32 set, u32 slot) {
  return __atomic_exchange_n(&state->slot_changed[set][slot], 0, __ATOMIC_RELAXED);
}

static u32 screen_row_tag_counter;

u32 screen_new_row_tag() {
  // 0 names content without a tag and SCREEN_ROW_UNCHANGED a row not
  // written: the count passes both after 2^32 tags.
  for (;;) {
    u32 tag = __atomic_add_fetch(&screen_row_tag_counter, 1, __ATOMIC_RELAXED);
    if (tag != 0 && tag != SCREEN_ROW_UNCHANGED) return tag;
  }
}

// The 1024-byte row a buffer address lies in, counted over the four slot
// buffers (set x 2 + slot) in turn, and its buffer; false outside the slot
// buffers (a test's own row, say). Asked for every drawn line: compares
// rather than a division (the board's ARMv7-A has none in hardware).
static bool screen_offset_index(uintptr_t offset, u32 *buffer, u32 *index) {
  if (offset >= 4u * SCREEN_SLOT_BUFFER_SIZE) return false;
  constexpr u32 rows = SCREEN_SLOT_BUFFER_ROWS;
  u32 flat = (u32)offset >> 10;
  *buffer = (flat >= rows) + (flat >= 2 * rows) + (flat >= 3 * rows);
  *index = flat;
  return true;
}

static bool screen_row_index(const void *row, u32 *buffer, u32 *index) {
  return screen_offset_index((uintptr_t)row - (uintptr_t)screen_state.pixel_buffer, buffer, index);
}

// Each row is written by one drawing thread at a time (the two engines
// draw different screens); the generation changes only between frames.
u32 screen_row_holds(const void *row, u32 tag) {
  screen_state_struct *state = &screen_state;
  u32 buffer, index;
  if (tag == 0 || !screen_row_index(row, &buffer, &index)) return 0;
  return state->row_tags[index] == tag &&
         state->row_generations[index] ==
             __atomic_load_n(&state->row_generation, __ATOMIC_RELAXED);
}

void screen_row_written(const void *row, u32 tag) {
  screen_state_struct *state = &screen_state;
  u32 buffer, index;
  if (!screen_row_index(row, &buffer, &index)) return;
  state->row_tags[index] = tag;
  state->row_generations[index] = __atomic_load_n(&state->row_generation, __ATOMIC_RELAXED);
  __atomic_store_n(&state->slot_changed[buffer >> 1][buffer & 1], 1, __ATOMIC_RELAXED);
}

// A run the 2D video reports for a whole frame lies in one buffer: its
// rows are stored without looking for their buffer one by one.
static bool screen_rows_in_one_buffer(uintptr_t first, u32 pitch, u32 count, u32 *buffer) {
  u64 last = (u64)first + (u64)(count - 1) * pitch;
  u32 first_buffer, last_buffer, index;
  if (last >= 4u * SCREEN_SLOT_BUFFER_SIZE || !screen_offset_index(first, &first_buffer, &index) ||
      !screen_offset_index((uintptr_t)last, &last_buffer, &index))
    return false;
  *buffer = first_buffer;
  return first_buffer == last_buffer;
}

void screen_rows_written(const void *first_row, u32 pitch, const u32 *tags, u32 count) {
  screen_state_struct *state = &screen_state;
  if (count == 0) return;
  uintptr_t offset = (uintptr_t)first_row - (uintptr_t)state->pixel_buffer;
  u32 buffer;
  if (!screen_rows_in_one_buffer(offset, pitch, count, &buffer) || (pitch & 1023) != 0) {
    for (u32 i = 0; i < count; i++)
      if (tags[i] != SCREEN_ROW_UNCHANGED)
        screen_row_written(static_cast<const u8 *>(first_row) + i * pitch, tags[i]);
    return;
  }
  // Called once a frame for a run of 192 rows: the rows' records are
  // walked in steps, each stored without finding its buffer again.
  u32 generation = __atomic_load_n(&state->row_generation, __ATOMIC_RELAXED);
  u32 step = pitch >> 10;
  u32 *tag_out = &state->row_tags[offset >> 10];
  u32 *generation_out = &state->row_generations[offset >> 10];
  u32 written = 0;
  for (const u32 *end = tags + count; tags != end; tags++) {
    u32 tag = *tags;
    if (tag != SCREEN_ROW_UNCHANGED) {
      *tag_out = tag;
      *generation_out = generation;
      written = 1;
    }
    tag_out += step;
    generation_out += step;
  }
  if (written) __atomic_store_n(&state->slot_changed[buffer >> 1][buffer & 1], 1, __ATOMIC_RELAXED);
}

void *get_screen_ptr_tracked(u32 screen_number) {
  screen_state_struct *state = &screen_state;
  // Units drawn without the platform started (tests of the 2D video alone)
  // still get the synchronous buffers, never a null pointer.
  if (state->screen_ptr[0][0] == nullptr) screen_point_buffers(state, 1);
  screen_lock();
  void *pointer;
  if (state->menu_active) {
    pointer = state->menu_ptr[state->async_mode ? state->menu_write_index : 0];
  } else {
    u32 set = state->async_mode ? state->screen_write_index : 0;
    pointer = state->screen_ptr[set][(screen_number ^ state->swap_screens) & 1];
  }
  screen_unlock();
  return pointer;
}

void *get_screen_ptr(u32 screen_number) {
  void *pointer = get_screen_ptr_tracked(screen_number);
  // The caller may write anything there without telling which rows.
  screen_forget_rows(&screen_state);
  return pointer;
}

u32 get_screen_pitch(u32 screen_number) {
  screen_lock();
  u32 pitch = screen_state.menu_active ? 1600
              : screen_state.hires_mode[(screen_number ^ screen_state.swap_screens) & 1] ? 4096
                                                                                         : 1024;
  screen_unlock();
  return pitch;
}

u32 get_screen_pitch_text(u32 screen_number) {
  screen_lock();
  u32 pitch = screen_state.menu_active ? 1600
              : screen_state.hires_mode[(screen_number ^ screen_state.swap_screens) & 1] ? 2048
                                                                                         : 1024;
  screen_unlock();
  return pitch;
}

u32 get_screen_bytes_per_pixel() {
  screen_lock();
  u32 bytes = screen_state.menu_active ? 2 : 4;
  screen_unlock();
  return bytes;
}

u32 get_screen_hires_mode(u32 screen_number) {
  screen_lock();
  u32 hires = screen_state.menu_active
                  ? 0
                  : screen_state.hires_mode[(screen_number ^ screen_state.swap_screens) & 1];
  screen_unlock();
  return hires;
}

void set_screen_hires_mode(u32 screen_number, u32 hires_mode) {
  screen_state_struct *state = &screen_state;
  screen_lock();
  u32 slot = (screen_number ^ state->swap_screens) & 1;
  if (state->hires_mode[slot] != hires_mode) {
    state->hires_mode[slot] = hires_mode;
    state->ds_screen_width[slot] = hires_mode ? 512 : 256;
    state->ds_screen_height[slot] = hires_mode ? 384 : 192;
    state->hires_mode_changed[slot] = 1;
    screen_forget_rows(state);
  }
  screen_unlock();
}

u32 get_screen_scale_factor() { return 1; }

void set_screen_orientation(u32 orientation) {
  screen_lock();
  screen_state.update_orientation = (s32)orientation;
  screen_state.needs_reinitializing = 1;
  screen_unlock();
}

void set_screen_scale_factor(u32 scale_factor) {
  screen_lock();
  screen_state.update_scale_factor = (s32)scale_factor;
  screen_state.needs_reinitializing = 1;
  screen_unlock();
}

void set_screen_swap(u32 screen_swap) {
  screen_lock();
  // Each engine's rows now land in the other slot.
  if (screen_state.swap_screens != screen_swap) screen_forget_rows(&screen_state);
  screen_state.swap_screens = screen_swap;
  screen_unlock();
}

void initialize_screen(u32 color_depth) { screen_state.color_depth = color_depth; }

void screen_wait_for_vsync() {}

u32 gles_screen_async_mode() { return screen_state.async_mode; }

void gles_screen_cond_signal() {
  pthread_mutex_lock(&screen_state.screen_mutex);
  pthread_cond_signal(&screen_state.screen_cv);
  pthread_mutex_unlock(&screen_state.screen_mutex);
}

u32 screen_get_mouse_width() { return screen_state.screen_width; }

u64 get_screen_update_count() { return __atomic_load_n(&screen_update_count, __ATOMIC_RELAXED); }

// Without a display (tests) a layout only does the buffer work of one.
static void screen_headless_layout() {
  screen_state_struct *state = &screen_state;
  if (state->update_orientation != -1) state->orientation = (u32)state->update_orientation;
  if (state->update_scale_factor != -1) state->scale_factor = (u32)state->update_scale_factor;
  state->update_orientation = -1;
  state->update_scale_factor = -1;
  memset(state->pixel_buffer, 0, sizeof(state->pixel_buffer));
  memset(state->counter_buffer, 0, sizeof(state->counter_buffer));
  state->counters_current = 0;
  screen_forget_rows(state);
  state->needs_reinitializing = 0;
}

void update_screen() {
  screen_state_struct *state = &screen_state;
  __atomic_add_fetch(&screen_update_count, 1, __ATOMIC_RELAXED);
  if (screen_headless) return;
  if (!state->async_mode) {
    gles_update_screen();
    return;
  }
  pthread_mutex_lock(&state->screen_mutex);
  state->screen_write_index ^= 1;
  screen_signal_request();
  pthread_mutex_unlock(&state->screen_mutex);
}

// Exchanges the red and blue fields of the RGB565 menu surface, eight pixels
// per vector.
void screen_swap_red_blue(u16 *pixels, u32 count) {
  u32 i = 0;
  uint16x8_t green_mask = vdupq_n_u16(0x07E0);
  for (; i + 8 <= count; i += 8) {
    uint16x8_t p = vld1q_u16(pixels + i);
    uint16x8_t swapped =
        vorrq_u16(vandq_u16(p, green_mask), vorrq_u16(vshrq_n_u16(p, 11), vshlq_n_u16(p, 11)));
    vst1q_u16(pixels + i, swapped);
  }
  for (; i < count; i++) {
    u16 p = pixels[i];
    pixels[i] = (u16)((p & 0x07E0) | (p >> 11) | (p << 11));
  }
}

void update_screen_menu() {
  screen_state_struct *state = &screen_state;
  if (screen_headless) {
    screen_swap_red_blue(state->menu_ptr[0], SCREEN_MENU_WIDTH * SCREEN_MENU_HEIGHT);
    return;
  }
  if (!state->async_mode) {
    screen_swap_red_blue(state->menu_ptr[0], SCREEN_MENU_WIDTH * SCREEN_MENU_HEIGHT);
    gles_draw_menu_surface(state->menu_ptr[0]);
    return;
  }
  pthread_mutex_lock(&state->screen_mutex);
  screen_swap_red_blue(state->menu_ptr[state->menu_write_index],
                       SCREEN_MENU_WIDTH * SCREEN_MENU_HEIGHT);
  state->menu_write_index ^= 1;
  screen_signal_request();
  pthread_mutex_unlock(&state->screen_mutex);
}

void set_screen_menu_on() {
  screen_state_struct *state = &screen_state;
  // The menu surface lies over the slot buffers.
  screen_forget_rows(state);
  if (screen_headless || !state->async_mode) {
    state->menu_active = 1;
    if (!screen_headless) gles_set_screen_menu_on();
    return;
  }
  delay_us(50000);
  pthread_mutex_lock(&state->screen_mutex);
  state->screen_action = SCREEN_ACTION_MENU_ON;
  state->menu_active = 1;
  screen_signal_request();
  pthread_mutex_unlock(&state->screen_mutex);
}

void set_screen_menu_off() {
  screen_state_struct *state = &screen_state;
  screen_forget_rows(state);
  if (screen_headless || !state->async_mode) {
    state->menu_active = 0;
    if (screen_headless)
      screen_headless_layout();
    else
      gles_set_screen_menu_off();
    return;
  }
  pthread_mutex_lock(&state->screen_mutex);
  state->screen_action = SCREEN_ACTION_MENU_OFF;
  state->menu_active = 0;
  screen_signal_request();
  // No frame may be drawn into buffers the layout is still clearing.
  while (state->screen_action != SCREEN_ACTION_NONE && state->screen_active)
    pthread_cond_wait(&state->screen_cv, &state->screen_mutex);
  pthread_mutex_unlock(&state->screen_mutex);
}
