/*
 * Paints 256x192 buffers with a grid of flat blocks or one colour, and later looks for the same
 * grid in a display image. Fill and check both take their colours from one function, so they agree
 * only when given the same seed.
 */
#include "screen_pattern.h"

#include <cstdio>

u32 screen_pattern_color(u32 x, u32 y, u32 seed) {
  // Pixel (40, 20) with seed 1 lies in block (2, 1): red 47, green 28, blue 233, so 0x2F1CE9.
  // Before wrapping, red steps by 16 per column and green by 20 per row, which keeps all 256
  // blocks of the grid apart.
  u32 bx = x / 16, by = y / 16;
  u32 r = (bx * 16 + 8 + seed * 7) & 0xFF;
  u32 g = (by * 20 + 5 + seed * 3) & 0xFF;
  u32 b = (255 - bx * 16 + by * 9 + seed) & 0xFF;
  return r << 16 | g << 8 | b;
}

static void screen_pattern_write(void *buffer, u32 pitch, u32 (*color)(u32, u32, u32), u32 seed,
                                 u32 solid) {
  for (u32 y = 0; y < 192; y++) {
    u8 *line = static_cast<u8 *>(buffer) + y * pitch;
    for (u32 x = 0; x < 256; x++) {
      u32 c = color ? color(x, y, seed) : solid;
      line[x * 4 + 0] = (u8)(c >> 16);
      line[x * 4 + 1] = (u8)(c >> 8);
      line[x * 4 + 2] = (u8)c;
      line[x * 4 + 3] = 0xFF;
    }
  }
}

void screen_pattern_fill(void *buffer, u32 pitch, u32 seed) {
  screen_pattern_write(buffer, pitch, screen_pattern_color, seed, 0);
}

void screen_pattern_fill_solid(void *buffer, u32 pitch, u32 color) {
  screen_pattern_write(buffer, pitch, nullptr, 0, color);
}

std::string screen_pattern_check(const xvfb_image &image, s32 x, s32 y, u32 scale, u32 seed,
                                 u32 (*transform)(u32)) {
  for (u32 by = 0; by < 12; by++) {
    for (u32 bx = 0; bx < 16; bx++) {
      u32 ds_x = bx * 16 + 8, ds_y = by * 16 + 8;
      u32 want = screen_pattern_color(ds_x, ds_y, seed);
      if (transform) want = transform(want);
      // At scale 2 the centre of block (1, 0), DS pixel (24, 8), is looked up at (x + 48, y + 16).
      s32 px = x + (s32)(ds_x * scale), py = y + (s32)(ds_y * scale);
      u32 got = image.pixel(px, py);
      if (got != want) {
        char text[160];
        snprintf(text, sizeof(text), "block (%u, %u) at display (%d, %d): got %06X, want %06X",
                 bx, by, px, py, got, want);
        return text;
      }
    }
  }
  return "";
}
