// The per-line 2D driver and the mask-based layer compositor.
#ifndef VIDEO_2D_COMPOSITE_H
#define VIDEO_2D_COMPOSITE_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct video_2d_struct;
struct capture_settings_struct;

#define LAYER_COLOR_EFFECTS_FORCE_BLEND 1
#define LAYER_COLOR_EFFECTS_FORCE_ALPHA 2
#define LAYER_COLOR_EFFECTS_BLEND 4
#define LAYER_COLOR_EFFECTS_SHADE 8
#define LAYER_COLOR_EFFECTS_FORCE_DISABLE_3D 16
#define LAYER_COLOR_EFFECTS_FORCE_DISABLE_OBJ 32

#define SELECT_SET_BG0 0
#define SELECT_SET_BG3 3
#define SELECT_SET_OBJ 4
#define SELECT_SET_BACKDROP 5

// Line buffers hold 8 pixels of margin on each side of pixels 0-255.
#define LAYER_BUFFER_PIXELS 272

// Scratch of one composed line, on the caller's stack.
struct alignas(16) render_scanline_2d_scratch_struct {
  u16 layer_buffers[5][LAYER_BUFFER_PIXELS];
  u32 shifted_3d[256];
  // Per-pixel alpha with 16 spare bytes on both sides.
  u8 pixel_alpha_area[16 + 256 + 16];
  u8 pixel_alpha_copy[256];
  // 0-3 BG0-BG3, 4-7 OBJ priority 0-3, 8 OBJ window.
  u32 layer_visibility[9][8];
  u32 force_blend[8];
  u32 force_alpha[8];
  u32 layer_inhibit_masks[5][8];
  u32 color_effects_disable[8];
  u8 blend_coefficients_a[256];
  u8 blend_coefficients_b[256];
  u8 blend_offsets[256];
  u32 select_first[6][8];
  u32 select_second[6][8];
  // Front colours, then second colours, as split lines.
  u8 pixel_buffers[2 * 768];
  u32 blend_a[8];
  u32 blend_b[8];
  u32 blend_enable[8];
};

// Returned by render_scanline_2d for a line that shows only the backdrop,
// unchanged by any effect: `dest` is left alone and the caller fills the
// line with the backdrop colour.
#define RENDER_SCANLINE_2D_BACKDROP 2

// A 32-bit host row a composed line may be written to straight away, with
// the master brightness as coefficient and offset of
// render_scanline_color_convert_shade (32 and 0 when it is off). Only for
// a line composed once, without a capture.
struct render_scanline_2d_host_row_struct {
  u32 *row;
  u32 coefficient;
  u32 offset;
};

// MASTER_BRIGHT as such a coefficient and offset (32 and 0 when it is off);
// returns 0 (coefficient and offset then unset) when it turns the whole
// line white or black. Read from a table made at build time; the _generic
// form works them out (its oracle).
u32 render_scanline_master_shading(u32 master_brightness, u32 *coefficient, u32 *offset);
u32 render_scanline_master_shading_generic(u32 master_brightness, u32 *coefficient, u32 *offset);

// Returned by render_scanline_2d when the line went straight to the host
// row: `dest` holds nothing.
#define RENDER_SCANLINE_2D_HOST_WRITTEN 4

// Composes line `line` of the engine into `dest` (one split line, or four
// in a row when composed in high resolution); runs the line's display
// capture. Returns hires_mode when four sub-lines were composed,
// RENDER_SCANLINE_2D_BACKDROP for a backdrop-only line drawn without a
// capture, RENDER_SCANLINE_2D_HOST_WRITTEN when a colour effect's last
// pass wrote `host` (not null), else 0.
u32 render_scanline_2d(video_2d_struct *video_2d, u8 *dest, u32 line,
                       capture_settings_struct *capture_settings, u32 hires_mode,
                       const render_scanline_2d_host_row_struct *host = nullptr);
// Returns 1 when the line was written to `host` instead of `dest`.
u32 render_scanline_2d_composite(video_2d_struct *video_2d, u8 *dest,
                                 render_scanline_2d_scratch_struct *aligned_storage,
                                 u16 **layer_buffer_ptrs, const u32 *layer_buffer_3d,
                                 u8 *pixel_alpha, u32 active_layers, u32 blend_control,
                                 u32 color_effects_flags, u32 line,
                                 const render_scanline_2d_host_row_struct *host = nullptr);

void render_scanline_priority_encode_single(video_2d_struct *video_2d, const u32 *visibility,
                                            u32 *first, u32 active_layers);
void render_scanline_priority_encode_double(video_2d_struct *video_2d, const u32 *visibility,
                                            u32 *first, u32 *second, u32 active_layers);
// Gathers the colours of `sets` into a split line; with `words` not null
// only the 32-pixel blocks whose word in it is not 0.
void render_scanline_select_pixels(video_2d_struct *video_2d, u8 *dest, const u32 *sets,
                                   u16 **layer_buffer_ptrs, const u32 *layer_3d, u8 *pixel_alpha,
                                   u32 active_sets, const u32 *words = nullptr);

#pragma GCC visibility pop
#endif
