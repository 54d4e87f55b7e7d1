// The sprite engine: records and per-line lists (video_2d_obj.cpp) and the
// per-line drawing with its span kernels (video_2d_obj_line.cpp).
#ifndef VIDEO_2D_OBJ_H
#define VIDEO_2D_OBJ_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct video_2d_struct;
struct video_2d_obj_struct;

// (width, height) in pixels by shape x 4 + size; shape 3 is not drawn.
extern const u8 obj_size_table[16][2];

// Draws the line's sprites into the OBJ line (pixel 0 at obj_scanline_pixels,
// 8 pixels of margin on both sides), the alpha line of bitmap sprites (same
// margins), five masks (priority 0-3, OBJ window) and the masks of the
// pixels of semi-transparent sprites and of bitmap sprites. Returns 0x10
// when any list of the line holds a sprite.
u32 render_scanline_obj(video_2d_struct *video_2d, u16 *obj_scanline_pixels, u8 *pixel_alpha,
                        u32 *obj_visibility, u32 *force_blend, u32 *force_alpha_obj, u32 line);

// One sprite row into `pixels` (element i is box pixel i; bit 15 set where
// opaque). The affine forms return the drawn width and move *left to the
// first drawn box pixel.
// The 4 bpp spans run for most sprites: on a NEON build the names below are
// vector forms; the `_generic` twins are their test oracle.
void render_scanline_obj_tile_span_4bpp_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line);
void render_scanline_obj_tile_span_4bpp_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line);
void render_scanline_obj_tile_span_4bpp_hflip_no_generic(video_2d_obj_struct *obj, u16 *pixels,
                                                         u32 line);
void render_scanline_obj_tile_span_4bpp_hflip_yes_generic(video_2d_obj_struct *obj, u16 *pixels,
                                                          u32 line);
void render_scanline_obj_tile_span_8bpp_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line);
void render_scanline_obj_tile_span_8bpp_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line);
void render_scanline_obj_bitmap_span_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line);
void render_scanline_obj_bitmap_span_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line);
// A 4 bpp sprite row of at most 32 pixels (not affine), wholly on the
// screen, drawn straight into the OBJ line at obj->x: its opaque pixels are
// written (bit 15 set) and returned as bits (bit i for box pixel i).
// (C linkage: the NEON form is written in assembly.) The twin also takes a
// row at x 241-255, cut at pixel 255, as the walk draws those.
extern "C" u32 render_scanline_obj_row_4bpp(video_2d_obj_struct *obj, u16 *line_pixels, u32 line);
u32 render_scanline_obj_row_4bpp_generic(video_2d_obj_struct *obj, u16 *line_pixels, u32 line);

// The walk of a line's sprite lists by render_scanline_obj_rows_4bpp: the
// line's records, the OBJ line (pixel 0), the current list's mask, the
// blending masks and the words of them where a blending sprite placed
// pixels (bit i for word i; bit 16 + i where a bitmap sprite did, and
// force_alpha_obj holds bits in no other word), the line; the current list, its entries and
// how many of them are left; list 0's entries, count and mask on this line
// (list k's at k x 192 x 128 bytes, k x 192 bytes and k x 8 words on).
// Offsets pinned in video_2d_obj_line.cpp.
struct video_2d_obj_row_run_struct {
  video_2d_obj_struct *objs;
  u16 *line_pixels;
  u32 *mask;
  u32 *force_blend;
  u32 *force_alpha_obj;
  u32 blending_words;
  u32 line;
  const u8 *entries;
  u32 left;
  s32 list;
  const u8 *lists;
  const u8 *counts;
  u32 *visibility;
};
// Walks the lists from the current one down to list 0, each from its last
// entry (the caller clears the lists' masks before the first call), drawing the
// direct rows of sixteen pixels, opaque or semi-transparent (direct_row
// 3 to 6: plain or flipped, opaque or semi-transparent; 7 to 10 the same
// cut at the right edge; 3 is never flipped vertically, such a row is 11),
// and the direct affine rows (2), with their mask
// and blending bits. Returns the record
// of the first other entry (taken off the list, the walk's state kept in the run for
// the next call), or null when every list is done. Start with list 5 and
// nothing left.
// (C linkage: the NEON form is written in assembly.)
extern "C" video_2d_obj_struct *render_scanline_obj_rows_4bpp(video_2d_obj_row_run_struct *run);
video_2d_obj_struct *render_scanline_obj_rows_4bpp_generic(video_2d_obj_row_run_struct *run);
// Affine 4 bpp rows: on a NEON build eight box pixels a step.
// (C linkage: the NEON form is written in assembly.)
extern "C" u32 render_scanline_obj_affine_4bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line,
                                                s32 *left);
u32 render_scanline_obj_affine_4bpp_generic(video_2d_obj_struct *obj, u16 *pixels, u32 line,
                                            s32 *left);
// An affine 4 bpp row of a box of at most 32 pixels wholly on the screen,
// drawn straight into the OBJ line at obj->x: its opaque pixels written
// and returned as bits (bit i for box pixel i).
// (C linkage: the NEON form is written in assembly.)
extern "C" u32 render_scanline_obj_affine_row_4bpp(video_2d_obj_struct *obj, u16 *line_pixels,
                                                   u32 line);
u32 render_scanline_obj_affine_row_4bpp_generic(video_2d_obj_struct *obj, u16 *line_pixels,
                                                u32 line);
// Horizontal mosaic of a row of `width` box pixels whose pixel 0 is screen
// pixel `left` (blocks of h_mosaic + 1 pixels from screen pixel 0). The
// NEON form writes up to 15 pixels past the row.
void render_scanline_obj_mosaic_row(u16 *pixels, u32 width, s32 left, u32 h_mosaic);
void render_scanline_obj_mosaic_row_generic(u16 *pixels, u32 width, s32 left, u32 h_mosaic);
u32 render_scanline_obj_affine_8bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left);
u32 render_scanline_obj_affine_16bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left);

#pragma GCC visibility pop
#endif
