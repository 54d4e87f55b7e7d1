// The three fixed bitmap fonts of the menu and the screen overlays.
#ifndef FONT_H
#define FONT_H

#include "common.h"

#pragma GCC visibility push(hidden)
// One font: glyph rows as 16-bit words (pixel column c is bit 15 - c), and
// for each character code the first row of its glyph. Codes without a
// glyph of their own point at glyph 0.
struct font_struct {
  u32 width;
  u32 height;
  u16 _font_bits[4096];
  u32 _font_offset[256];
};

// 6x10 Latin-1, 8x8 code page 437, 9x15 Latin-1 (src/fonts, made by
// tools/make_fonts.py).
extern const font_struct font_a;
extern const font_struct font_b;
extern const font_struct font_c;

#pragma GCC visibility pop
#endif
