// Presenting one DS frame: the two slot textures through the effect, the
// stylus cursor and the speed overlay; and the mouse-to-touchscreen mapping.
#include "font.h"
#include "gles_layout.h"
#include "gles_screen.h"
#include "screen.h"
#include "platform.h"
#include "system.h"

// Re-creates the slot textures whose hi-res mode changed.
static void gles_update_slot_textures(screen_state_struct *state) {
  for (u32 slot = 0; slot < 2; slot++) {
    if (!state->hires_mode_changed[slot]) continue;
    u32 w = state->hires_mode[slot] ? 512 : 256;
    u32 h = state->hires_mode[slot] ? 384 : 192;
    glBindTexture(GL_TEXTURE_2D, state->textures[SCREEN_TEXURE_SCREEN_1 + slot]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    state->hires_mode_changed[slot] = 0;
    __atomic_store_n(&state->slot_changed[0][slot], 1, __ATOMIC_RELAXED);
    __atomic_store_n(&state->slot_changed[1][slot], 1, __ATOMIC_RELAXED);
  }
}

// A slot's texture keeps what was last uploaded into it: in synchronous mode
// a slot that no row was written into since holds the same pixels, and is
// not uploaded again. In asynchronous mode the texture alternates between
// the two buffer sets, and every frame is uploaded.
static void gles_upload_slot(screen_state_struct *state, u32 set, u32 slot, const u32 *pixels) {
  u32 changed = screen_take_slot_changed(state, set, slot);
  if (!changed && !state->async_mode) return;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, state->textures[SCREEN_TEXURE_SCREEN_1 + slot]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, state->ds_screen_width[slot],
                  state->ds_screen_height[slot], GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

static void gles_restore_view(screen_state_struct *state) {
  glViewport(state->view_x, state->view_y, state->view_w, state->view_h);
}

void gles_render_cursor() {
  screen_state_struct *state = &screen_state;
  screen_lock();
  bool shown = state->cursor_timeout != 0;
  if (shown) state->cursor_timeout--;
  u32 x = state->cursor_x, y = state->cursor_y, inside = state->cursor_inside;
  screen_unlock();
  if (!shown) return;
  glViewport(x, (s32)state->screen_height - (s32)y, state->cursor_dim, state->cursor_dim);
  glEnable(GL_BLEND);
  glUseProgram(state->program_alpha);
  glUniform1f(state->alpha, inside == 1 ? 1.0f : 0.3f);
  u8 touching = __atomic_load_n(&state->system->input.touch_status, __ATOMIC_RELAXED);
  glBindTexture(GL_TEXTURE_2D,
                state->textures[touching ? SCREEN_TEXURE_CURSOR_1 : SCREEN_TEXURE_CURSOR_0]);
  glDrawArrays(GL_TRIANGLES, VBO_OBJ_CURSOR, 6);
  glUseProgram(state->program);
  glDisable(GL_BLEND);
  gles_restore_view(state);
}

// Draws the overlay text into counter_buffer four rows down, white on black
// in the current font (the text program makes black transparent).
static void gles_draw_counter_text(screen_state_struct *state, const char *text, s32 x) {
  const u32 top = 4;
  print_string_ext(text, 0xFFFF, 0, x, 0, state->counter_buffer + top * SCREEN_COUNTERS_WIDTH,
                   nullptr, SCREEN_COUNTERS_WIDTH * 4, 0, SCREEN_COUNTERS_HEIGHT - top);
}

// Brings the overlay's pixels to `text` in the current font; false when
// they already show it. The figures change at most a few times a second
// (not at all with the speed counters off), and then mostly in their last
// digits: every glyph fills its whole cell, so a text of the same length in
// the same font is brought up to date by drawing only the characters that
// differ.
static bool gles_update_counter_text(screen_state_struct *state, const char *text) {
  const font_struct *font = get_current_font();
  char *shown = state->counters_text;
  bool same_cells = state->counters_current && state->counters_font == font &&
                    strlen(shown) == strlen(text);
  if (same_cells && strcmp(shown, text) == 0) return false;
  if (!same_cells) {
    gles_draw_counter_text(state, text, 0);
  } else {
    for (u32 i = 0; text[i] != '\0'; i++) {
      if (text[i] == shown[i]) continue;
      char cell[2] = {text[i], '\0'};
      gles_draw_counter_text(state, cell, (s32)(i * font->width));
    }
  }
  snprintf(shown, sizeof(state->counters_text), "%s", text);
  state->counters_font = font;
  state->counters_current = 1;
  return true;
}

void gles_render_performance_counters() {
  screen_state_struct *state = &screen_state;
  char text[16];
  float speed, rendered;
  __atomic_load(&state->system->video.realtime_speed_percentage, &speed, __ATOMIC_RELAXED);
  __atomic_load(&state->system->video.rendered_frames_percentage, &rendered, __ATOMIC_RELAXED);
  snprintf(text, sizeof(text), "%05.1lf%% %05.1lf%%", (double)speed, (double)rendered);
  glViewport(state->counters_x, state->counters_y, state->counters_w, state->counters_h);
  glEnable(GL_BLEND);
  glUseProgram(state->program_text);
  glBindTexture(GL_TEXTURE_2D, state->textures[SCREEN_TEXURE_COUNTERS]);
  if (gles_update_counter_text(state, text)) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, SCREEN_COUNTERS_WIDTH, SCREEN_COUNTERS_HEIGHT,
                    GL_RGBA, GL_UNSIGNED_BYTE, state->counter_buffer);
  }
  glDrawArrays(GL_TRIANGLES, VBO_OBJ_COUNTERS, 6);
  glDisable(GL_BLEND);
  glUseProgram(state->program);
  gles_restore_view(state);
}

// After the swap: a requested orientation or scale makes the next layout.
static void gles_arrange_reinitializing(screen_state_struct *state) {
  if (!state->async_mode) {
    if (!state->needs_reinitializing) return;
    state->menu_active = 0;
    gles_set_screen_menu_off();
    return;
  }
  screen_lock();
  if (state->needs_reinitializing) {
    state->screen_action = SCREEN_ACTION_MENU_OFF;
    state->menu_active = 0;
  }
  screen_unlock();
}

void gles_update_screen() {
  screen_state_struct *state = &screen_state;
  screen_lock();
  gles_update_slot_textures(state);
  u32 set = state->async_mode ? state->screen_write_index ^ 1 : 0;
  u32 *slot_0 = state->screen_ptr[set][0];
  u32 *slot_1 = state->screen_ptr[set][1];
  bool single = state->orientation == SCREEN_ORIENTATION_SINGLE_A ||
                state->orientation == SCREEN_ORIENTATION_SINGLE_B;
  state->frames_rendered++;
  glClear(GL_COLOR_BUFFER_BIT);
  u64 start;
  get_ticks_us(&start);
  gles_upload_slot(state, set, 0, slot_0);
  if (!single) gles_upload_slot(state, set, 1, slot_1);
  // The producers may draw into this set again once both are uploaded.
  screen_unlock();

  gles_fx_render(&state->fx, state->textures[SCREEN_TEXURE_SCREEN_1], VBO_OBJ_SCREEN1, VBO_OBJ_FBO,
                 state->touchscreen_w, state->touchscreen_h);
  if (!single) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, state->textures[SCREEN_TEXURE_SCREEN_2]);
    gles_fx_render(&state->fx, state->textures[SCREEN_TEXURE_SCREEN_2], VBO_OBJ_SCREEN2,
                   VBO_OBJ_FBO, state->touchscreen_w, state->touchscreen_h);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  gles_restore_view(state);
  gles_render_cursor();
  // "Show speed" off: no overlay (its figures would only stand still).
  if (__atomic_load_n(&state->system->config.show_frame_counter, __ATOMIC_RELAXED))
    gles_render_performance_counters();
  u64 end;
  get_ticks_us(&end);
  state->update_time_total += end - start;
  gles_screen_swap_buffers();
  gles_arrange_reinitializing(state);
}

void convert_touch_coordinates(u32 ts_x, u32 ts_y, u32 *_ds_x, u32 *_ds_y, u32 mirror_touch) {
  screen_state_struct *state = &screen_state;
  screen_lock();
  state->cursor_timeout = 300;
  u32 surface_w = state->screen && state->screen->w > 0 ? state->screen->w : 1;
  u32 surface_h = state->screen && state->screen->h > 0 ? state->screen->h : 1;
  u32 cx = (u32)((u64)ts_x * state->screen_width / surface_w);
  u32 cy = (u32)((u64)ts_y * state->screen_height / surface_h);
  state->cursor_x = cx;
  state->cursor_y = cy;
  screen_rectangle_struct touch = {state->touchscreen_x, state->touchscreen_y,
                                   state->touchscreen_w, state->touchscreen_h};
  state->cursor_inside = screen_map_touch(touch, cx, cy, _ds_x, _ds_y);
  screen_unlock();
}
