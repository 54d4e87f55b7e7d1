// Background renderers of the 2D engines, in their first form: they draw
// nothing (every layer is transparent).
#include "video.h"
#include "video_2d_bg.h"

#include "system.h"

// Leaves the pixel buffers and visibility masks exactly as the caller passed them, so a background
// counts as transparent only if its mask words were already 0 before the call. The one state
// written here is each layer's pair of direct bank pointers.
void render_scanline_bg(video_2d_struct *video_2d, u16 *bg_buffers, u32 *bg_visibility, u32 line) {
}

// Both pointers are reset on every layer, so none keeps an address from an earlier mapping.
void video_2d_map_bg_direct_layers(video_2d_struct *video_2d) {
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers) {
    layer.direct_bank_ptr = nullptr;
    layer.direct_bank_hires_ptr = nullptr;
  }
}

// This and the renderers below share one signature, so a single function pointer type can hold any
// of them.
void render_scanline_tiled(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                           u32 *render_visibility, u32 line) {
}

void render_scanline_null(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                          u32 *render_visibility, u32 line) {
}

void render_scanline_affine_normal(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                   u32 *render_visibility, u32 line) {
}

void render_scanline_affine_extended(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                     u32 *render_visibility, u32 line) {
}

void render_scanline_bitmap_8bpp(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                 u32 *render_visibility, u32 line) {
}

void render_scanline_bitmap_16bpp(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                  u32 *render_visibility, u32 line) {
}
