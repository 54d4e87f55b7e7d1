// Text drawing on the active screen surface (the 800x480 RGB565 menu surface
// in menu mode, a 32-bit DS screen otherwise), the menu surface's clear,
// fill and blit, and screen copies for the menu backdrop and save states.
//
// Colours are RGB565 in the low 16 bits. A background with
// TEXT_BACKGROUND_TRANSPARENT set leaves (or, with a background buffer,
// copies) the pixels around the strokes on the 16-bit surface. Everything is
// clipped to the surface it draws on.
#ifndef SCREEN_H
#define SCREEN_H

#include "common.h"

#pragma GCC visibility push(hidden)
#define TEXT_BACKGROUND_TRANSPARENT 0x10000

struct font_struct;

void set_font_narrow_small();
void set_font_narrow();
void set_font_wide();
const font_struct *get_current_font();

void print_string(const char *str, u32 fg_color, u32 bg_color, s32 x, s32 y);
// Draws into `dest` (rows `pitch` bytes apart, as wide as the pitch holds
// pixels), padding with spaces to `min_cells` characters. `dest_height`
// rows, when given, bound the drawing from below.
void print_string_ext(const char *str, u32 fg_color, u32 bg_color, s32 x, s32 y, void *dest,
                      const void *background, u32 pitch, u32 min_cells, u32 dest_height = 0);
void print_string_bg(const char *str, u32 fg_color, const void *background, s32 x, s32 y);

void clear_screen_menu(u16 color);
void fill_screen_menu(u16 color, s32 x, s32 y, s32 width, s32 height);
void blit_screen_menu(const u16 *src, s32 x, s32 y, s32 width, s32 height);

void screen_copy16(u16 *dest, u32 screen_number);

#pragma GCC visibility pop
#endif
