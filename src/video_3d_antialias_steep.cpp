// The plain twin of the steep lines' listing kernel
// (arm/video_3d_antialias_steep.S): the same entries in the same order,
// the same state left behind.
#include "video_3d_antialias_steep.h"

#include <algorithm>
#include <cstring>
#include <utility>

video_3d_antialias_pixel_struct *video_3d_antialias_steep_lines_generic(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch, u32 width) {
  constexpr s32 one = 1 << 18;
  auto list = [&](u32 position, u32 coverage) {
    out->color = stretch->colors[position];
    out->depth = stretch->depths[position];
    u32 word = position | (0x20 | coverage) << 16;
    memcpy(reinterpret_cast<char *>(out) + 8, &word, 4);
    out++;
  };
  for (; stretch->span != stretch->end; stretch->span++, stretch->row += width,
                                        stretch->xa += stretch->step_a,
                                        stretch->xb += stretch->step_b) {
    u32 x = stretch->span->x, count = stretch->span->count;
    s32 left = (s32)(stretch->xa - (x << 18)), right = (s32)(stretch->xb - (x << 18));
    if (left > right) std::swap(left, right);
    if (left > one) break;
    u32 position = stretch->row + x;
    if (count <= 1) {
      // An empty span cuts nothing. A one-pixel span with the right edge
      // in it or right of it cuts its pixel by the part between the edges,
      // unless they lie on or beyond both its sides.
      if (count == 0) continue;
      if (right < 0) break;
      if (left <= 0 && right >= one) continue;
      list(position, (u32)(std::min(right, one) - std::max(left, 0)) >> 13);
      continue;
    }
    // last: the last pixel's left side.
    s32 last = (s32)(count << 18) - one;
    if (right < last) break;
    if (left > 0) list(position, (u32)(one - left) >> 13);
    if (right - last < one) list(position + count - 1, (u32)(right - last) >> 13);
  }
  return out;
}

#ifndef __arm__
// Hosts without the ARM assembly (the host build) list through the twin.
extern "C" video_3d_antialias_pixel_struct *video_3d_antialias_steep_lines_1x(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch) {
  return video_3d_antialias_steep_lines_generic(out, stretch, 256);
}
extern "C" video_3d_antialias_pixel_struct *video_3d_antialias_steep_lines_4x(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch) {
  return video_3d_antialias_steep_lines_generic(out, stretch, 512);
}
#endif
