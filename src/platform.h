// Host platform services: clock and sleep, start-up and shut-down of the
// board's display stack, the screen buffers and their layout, host input.
#ifndef PLATFORM_H
#define PLATFORM_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct input_struct;

void get_ticks_us(u64 *ticks);
void delay_us(u32 delay);
u32 get_cycle_counter();
void synchronize();
void platform_initialize(system_struct *system);
void platform_quit();
void screen_init(system_struct *system);
void screen_quit();

void initialize_screen(u32 color_depth);
void update_screen();
void update_screen_menu();
void screen_wait_for_vsync();
void set_screen_menu_on();
void set_screen_menu_off();
void set_screen_orientation(u32 orientation);
void set_screen_scale_factor(u32 scale_factor);
void set_screen_swap(u32 screen_swap);
void set_screen_hires_mode(u32 screen_number, u32 hires_mode);
// The screen buffer to draw into. A caller of get_screen_ptr may write
// anything there, so the screen is presented whole at the next frame; the
// 2D video takes get_screen_ptr_tracked instead and reports every row it
// writes (screen_row_written), so that an unchanged screen is neither
// copied into nor uploaded again.
void *get_screen_ptr(u32 screen_number);
void *get_screen_ptr_tracked(u32 screen_number);
// Row tracking: a tag names one content of a host row (a new tag for each
// new content, never 0). screen_row_holds tells whether the buffer row at
// `row` (the first row of a DS line) still holds what was written there
// with `tag`; screen_row_written records what a row now holds (tag 0:
// content without a tag) and has its screen presented anew. Rows outside
// the screen buffers are never held.
// screen_rows_written records a run of rows at once, as screen_row_written
// does one by one: `count` rows `pitch` bytes apart from `first_row`, the
// i-th holding tags[i]; a row tagged SCREEN_ROW_UNCHANGED was not written
// and is left as it was (its screen is not presented anew for it). No tag
// is ever SCREEN_ROW_UNCHANGED.
#define SCREEN_ROW_UNCHANGED 0xFFFFFFFFu
u32 screen_new_row_tag();
u32 screen_row_holds(const void *row, u32 tag);
void screen_row_written(const void *row, u32 tag);
void screen_rows_written(const void *first_row, u32 pitch, const u32 *tags, u32 count);
u32 get_screen_pitch(u32 screen_number);
u32 get_screen_pitch_text(u32 screen_number);
u32 get_screen_bytes_per_pixel();
u32 get_screen_hires_mode(u32 screen_number);
u32 get_screen_scale_factor();
u32 gles_screen_async_mode();
void gles_screen_cond_signal();
u32 screen_get_mouse_width();
void convert_touch_coordinates(u32 ts_x, u32 ts_y, u32 *_ds_x, u32 *_ds_y, u32 mirror_touch);
// Screens presented so far (the first by the reset).
u64 get_screen_update_count();

void platform_get_input(input_struct *input);
void platform_set_default_controls(u16 *controls_a, u16 *controls_b);
void platform_initialize_input();

#pragma GCC visibility pop
#endif
