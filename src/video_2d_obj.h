// The sprite engine: records and per-line lists (video_2d_obj.cpp) and the
// per-line drawing with its span kernels (video_2d_obj_line.cpp).
#ifndef VIDEO_2D_OBJ_H
#define VIDEO_2D_OBJ_H

#include "common.h"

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
// (C linkage: the NEON form is written in assembly.)
extern "C" u32 render_scanline_obj_row_4bpp(video_2d_obj_struct *obj, u16 *line_pixels, u32 line);
u32 render_scanline_obj_row_4bpp_generic(video_2d_obj_struct *obj, u16 *line_pixels, u32 line);

// What a run of direct rows draws into: the line's records, the OBJ line
// (pixel 0), the list's mask, the blending masks and the words of them
// where a blending sprite placed pixels (bit i for word i), the line.
// Offsets pinned in video_2d_obj_line.cpp.
struct video_2d_obj_row_run_struct {
  video_2d_obj_struct *objs;
  u16 *line_pixels;
  u32 *mask;
  u32 *force_blend;
  u32 *force_alpha_obj;
  u32 blending_words;
  u32 line;
};
// Draws the list's entries count - 1 down to 0 while each is a direct row
// of sixteen pixels, opaque or semi-transparent (direct_row 3), with their
// mask and blending bits; the blending words are updated. Returns the
// number of entries left: 0, or the index of the one that stopped it plus
// one.
// (C linkage: the NEON form is written in assembly.)
extern "C" u32 render_scanline_obj_rows_4bpp(video_2d_obj_row_run_struct *run,
                                             const u8 *entries, u32 count);
u32 render_scanline_obj_rows_4bpp_generic(video_2d_obj_row_run_struct *run, const u8 *entries,
                                          u32 count);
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
u32 render_scanline_obj_affine_8bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left);
u32 render_scanline_obj_affine_16bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left);

#endif
