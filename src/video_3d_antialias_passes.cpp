// The plain twins of the anti-aliasing passes around each polygon's draw
// (arm/video_3d_antialias_passes.S): the same tiles written, the same
// entries in the same order.
#include "video_3d_antialias_passes.h"

void video_3d_antialias_keep_drawn_generic(const video_3d_antialias_tiles_struct *tiles,
                                           u32 count) {
  const video_3d_antialias_pixel_struct *pixel = tiles->pixels;
  for (const video_3d_antialias_pixel_struct *end = pixel + count; pixel != end; pixel++) {
    u32 position = pixel->position;
    u32 depth = tiles->depths[position];
    // Not drawn (hidden, or nothing changed): an earlier entry stays.
    if (depth == pixel->depth && tiles->colors[position] == pixel->color) continue;
    tiles->behind[position] = pixel->color;
    tiles->behind_depths[position] = pixel->depth;
    tiles->drawn_depths[position] = depth;
    tiles->coverage[position] = pixel->coverage;
    tiles->entry_bits[position >> 5] |= 1u << (position & 31);
  }
}

u32 video_3d_antialias_open_behind_generic(const video_3d_antialias_tiles_struct *tiles,
                                           const span_line_struct *lines,
                                           const span_line_struct *end, u32 begin, u32 width) {
  u32 count = 0;
  for (const span_line_struct *line = lines; line != end; line++, begin += width) {
    for (u32 position = begin + line->x; position != begin + line->x + line->count; position++) {
      if (!(tiles->entry_bits[position >> 5] & (1u << (position & 31)))) continue;
      // Live while the depth word it was drawn with is still there and a
      // translucent pixel has not ended it.
      u32 depth = tiles->depths[position];
      if (tiles->drawn_depths[position] != depth || !(tiles->coverage[position] & 0x20)) continue;
      tiles->saved[2 * count] = depth;
      tiles->saved[2 * count + 1] = tiles->colors[position];
      tiles->live[count++] = (u16)position;
      tiles->depths[position] = tiles->behind_depths[position];
    }
  }
  return count;
}

void video_3d_antialias_close_behind_generic(const video_3d_antialias_tiles_struct *tiles,
                                             u32 live) {
  for (u32 k = 0; k < live; k++) {
    u32 position = tiles->live[k];
    u32 depth = tiles->depths[position], front = tiles->saved[2 * k];
    bool drawn = depth != tiles->behind_depths[position];
    // Nearer than the edge itself: drawn over it as usual.
    if (drawn && (depth & 0xFFFFFF) < (front & 0xFFFFFF)) continue;
    // Drawn (the depth test is strict, so the depth word changed): hidden
    // by the edge but nearer than what lay behind it, so it lies behind now.
    if (drawn) {
      tiles->behind[position] = tiles->colors[position];
      tiles->behind_depths[position] = depth;
      tiles->colors[position] = tiles->saved[2 * k + 1];
    }
    tiles->depths[position] = front;
  }
}

#ifndef __arm__
// Hosts without the ARM assembly (the host build) run the twins.
extern "C" void video_3d_antialias_keep_drawn_pass(const video_3d_antialias_tiles_struct *tiles,
                                                   u32 count) {
  video_3d_antialias_keep_drawn_generic(tiles, count);
}
extern "C" u32 video_3d_antialias_open_behind_1x(const video_3d_antialias_tiles_struct *tiles,
                                                 const span_line_struct *lines,
                                                 const span_line_struct *end, u32 begin) {
  return video_3d_antialias_open_behind_generic(tiles, lines, end, begin, 256);
}
extern "C" u32 video_3d_antialias_open_behind_4x(const video_3d_antialias_tiles_struct *tiles,
                                                 const span_line_struct *lines,
                                                 const span_line_struct *end, u32 begin) {
  return video_3d_antialias_open_behind_generic(tiles, lines, end, begin, 512);
}
extern "C" void video_3d_antialias_close_behind_pass(const video_3d_antialias_tiles_struct *tiles,
                                                     u32 live, u32 listed) {
  video_3d_antialias_close_behind_generic(tiles, live);
  if (listed) video_3d_antialias_keep_drawn_generic(tiles, listed);
}
#endif
