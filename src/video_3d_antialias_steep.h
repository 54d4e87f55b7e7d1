// The anti-aliasing listing's loop over a stretch of lines between two
// steep edges (video_3d_antialias.cpp): the usual line's cut pixels
// listed with the tile's colour and depth word under them. Written in ARM
// assembly (arm/video_3d_antialias_steep.S); the plain twin below is its
// test oracle.
#ifndef VIDEO_3D_ANTIALIAS_STEEP_H
#define VIDEO_3D_ANTIALIAS_STEEP_H

#include <cstddef>

#include "video_3d_internal.h"

#pragma GCC visibility push(hidden)
// The loop's state: the tile's colours and depth words, the next line and
// the end of the stretch, the next line's tile row (the position of its
// pixel 0), and the two edges' x where they enter it (1/2^18 pixel, sums
// modulo 2^32) with their steps a line. The kernel leaves span, row, xa
// and xb at the line it stopped at.
struct antialias_steep_stretch_struct {
  const u32 *colors;
  const u32 *depths;
  const span_line_struct *span;
  const span_line_struct *end;
  u32 row;
  u32 xa, xb;
  u32 step_a, step_b;
};
// The assembly reads the fields at these offsets and writes span to xb
// back with one store-multiple.
#ifdef __arm__
static_assert(offsetof(antialias_steep_stretch_struct, span) == 8 &&
              offsetof(antialias_steep_stretch_struct, row) == 16 &&
              offsetof(antialias_steep_stretch_struct, xb) == 24 &&
              offsetof(antialias_steep_stretch_struct, step_b) == 32);
#endif
// An entry's position and coverage are written as one word: position in
// the low half, the coverage byte with its 0x20 flag above it, the padding
// byte 0.
static_assert(offsetof(video_3d_antialias_pixel_struct, position) == 8 &&
              offsetof(video_3d_antialias_pixel_struct, coverage) == 10 &&
              sizeof(video_3d_antialias_pixel_struct) == 12);
static_assert(sizeof(span_line_struct) == 48 && offsetof(span_line_struct, count) == 4);

// Lists the cut pixels of the stretch's lines from stretch->span on, in
// order, up to the end of the stretch or the first line that is not of
// the usual kind, and returns the end of the listed pixels. A usual line
// has more than one pixel, its left edge in its first pixel or left of it
// and its right edge in its last or right of it (the lesser x is the left
// edge); it cuts the first pixel by the part right of the left edge and
// the last by the part left of the right edge (in 1/2^18 over 2^13), none
// where the edge lies outside the span. A one-pixel line with its left
// edge in the pixel or left of it and its right edge in it or right of it
// is listed too, by the part between them (none where both lie on or
// beyond its sides; about one steep line in thirty in the busy 3D
// scene), and an empty line (nothing cut). Stops with
// stretch->span at any other line, or at the end.
extern "C" video_3d_antialias_pixel_struct *video_3d_antialias_steep_lines_1x(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch);
extern "C" video_3d_antialias_pixel_struct *video_3d_antialias_steep_lines_4x(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch);
// The plain twin; width: the tile's row width.
video_3d_antialias_pixel_struct *video_3d_antialias_steep_lines_generic(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch, u32 width);

#pragma GCC visibility pop
#endif
