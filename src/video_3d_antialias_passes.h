// The anti-aliasing passes around each opaque polygon's draw: keeping the
// cut pixels it drew as entries (what lies behind them), and the nearest
// surface behind an edge pixel. Written in ARM assembly
// (arm/video_3d_antialias_passes.S); the plain twins below are its test
// oracle.
//
// Before an opaque polygon is drawn, open_behind finds the live entries
// under its spans, saves their colour and depth word and puts what lies
// behind them in the depth tile, so that the one draw tests the polygon
// against that; after drawing, close_behind sorts each out: drawn nearer
// than the edge, it stays; drawn behind the edge, it becomes what lies
// behind and the edge is put back; not drawn, the edge is put back. Then
// keep_drawn makes each listed cut pixel the polygon drew an entry.
#ifndef VIDEO_3D_ANTIALIAS_PASSES_H
#define VIDEO_3D_ANTIALIAS_PASSES_H

#include <cstddef>

#include "video_3d_internal.h"

#pragma GCC visibility push(hidden)
// The assembly reads the tiles' record and the listed pixels at these
// offsets, and loads neighbouring pointers with one load-multiple.
static_assert(offsetof(video_3d_antialias_tiles_struct, colors) == 0 &&
              offsetof(video_3d_antialias_tiles_struct, depths) == sizeof(void *) &&
              offsetof(video_3d_antialias_tiles_struct, entry_bits) == 6 * sizeof(void *) &&
              offsetof(video_3d_antialias_tiles_struct, pixels) == 7 * sizeof(void *) &&
              offsetof(video_3d_antialias_tiles_struct, live) == 8 * sizeof(void *) &&
              offsetof(video_3d_antialias_tiles_struct, saved) == 9 * sizeof(void *));
static_assert(offsetof(video_3d_antialias_pixel_struct, position) == 8 &&
              offsetof(video_3d_antialias_pixel_struct, coverage) == 10 &&
              sizeof(video_3d_antialias_pixel_struct) == 12);
static_assert(sizeof(span_line_struct) == 48 && offsetof(span_line_struct, count) == 4);

// Each listed pixel (tiles->pixels, count > 0) whose colour or depth word
// changed becomes an entry: the colour and depth word it held lie behind,
// with the depth word drawn and the listed coverage, and its bit is set.
extern "C" void video_3d_antialias_keep_drawn_pass(const video_3d_antialias_tiles_struct *tiles,
                                                   u32 count);
// The live entries under the spans of lines [lines, end) (begin: the
// first line's tile row), in order: their positions in tiles->live, their
// depth words and colours in tiles->saved, and what lies behind them in
// the depth tile. Returns how many. The entry bits are read up to three
// bytes past a span's last word, and a coverage byte is taken to be 0 or
// 0x20 with thirty-seconds (as keep_drawn writes them and a void leaves
// them).
extern "C" u32 video_3d_antialias_open_behind_1x(const video_3d_antialias_tiles_struct *tiles,
                                                 const span_line_struct *lines,
                                                 const span_line_struct *end, u32 begin);
extern "C" u32 video_3d_antialias_open_behind_4x(const video_3d_antialias_tiles_struct *tiles,
                                                 const span_line_struct *lines,
                                                 const span_line_struct *end, u32 begin);
// Settles the `live` (> 0) entries open_behind opened after the draw,
// then keeps the `listed` pixels drawn (as keep_drawn_pass), in one call.
extern "C" void video_3d_antialias_close_behind_pass(const video_3d_antialias_tiles_struct *tiles,
                                                     u32 live, u32 listed);

// The plain twins; width: the tile's row width.
void video_3d_antialias_keep_drawn_generic(const video_3d_antialias_tiles_struct *tiles,
                                           u32 count);
u32 video_3d_antialias_open_behind_generic(const video_3d_antialias_tiles_struct *tiles,
                                           const span_line_struct *lines,
                                           const span_line_struct *end, u32 begin, u32 width);
void video_3d_antialias_close_behind_generic(const video_3d_antialias_tiles_struct *tiles,
                                             u32 live);

// The passes on a render target, as the rasteriser calls them.
inline void video_3d_antialias_keep_drawn(video_3d_render_target_struct *render_target,
                                          u32 count) {
  video_3d_antialias_keep_drawn_pass(&render_target->antialias_tiles, count);
}

template <typename scale>
inline u32 video_3d_antialias_open_behind(video_3d_render_target_struct *render_target,
                                          const span_line_struct *lines, u32 height,
                                          u32 scanline) {
  const video_3d_antialias_tiles_struct *tiles = &render_target->antialias_tiles;
  u32 begin = scanline * scale::width;
  return scale::width == 256
             ? video_3d_antialias_open_behind_1x(tiles, lines, lines + height, begin)
             : video_3d_antialias_open_behind_4x(tiles, lines, lines + height, begin);
}

inline void video_3d_antialias_close_behind(video_3d_render_target_struct *render_target,
                                            u32 live, u32 listed) {
  video_3d_antialias_close_behind_pass(&render_target->antialias_tiles, live, listed);
}

#pragma GCC visibility pop
#endif
