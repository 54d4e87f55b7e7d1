// Line output, sprites and background renderers of the 2D engines, in their
// first form: a drawn line is the engine's backdrop colour (palette entry 0),
// the sprite lists stay empty and the background renderers draw nothing
// (every layer is transparent). The compositor replaces these bodies.
#include "video.h"

#include "system.h"

// A 15-bit colour as the screen's red, green, blue and fourth byte.
static u32 render_screen_pixel(u16 color) {
  u32 red = color & 0x1F;
  u32 green = (color >> 5) & 0x1F;
  u32 blue = (color >> 10) & 0x1F;
  red = (red << 3) | (red >> 2);
  green = (green << 3) | (green >> 2);
  blue = (blue << 3) | (blue >> 2);
  return red | (green << 8) | (blue << 16) | 0xFF000000u;
}

void render_scanline(video_2d_struct *video_2d, u8 *_dest, u32 line,
                     capture_settings_struct *capture_settings) {
  // A high-resolution line is two screen rows of 512 pixels.
  u32 pixels = (nds_system.config.hires_3d & 1) ? 1024 : 256;
  u32 pixel = render_screen_pixel(video_2d->palette[0]);
  u32 *dest = reinterpret_cast<u32 *>(_dest);
  for (u32 x = 0; x < pixels; x++) dest[x] = pixel;
}

void video_2d_reorder_obj(video_2d_struct *video_2d) {
  memset(video_2d->obj_set.scanline_priority_counts, 0,
         sizeof(video_2d->obj_set.scanline_priority_counts));
  memset(video_2d->obj_set.scanline_flags, 0, sizeof(video_2d->obj_set.scanline_flags));
  video_2d->obj_set.obj_layer_ptr = nullptr;
  video_2d->obj_set.obj_layer_hires_ptr = nullptr;
  video_2d->oam_dirty = 0;
}

void video_2d_map_bg_direct_layers(video_2d_struct *video_2d) {
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers) {
    layer.direct_bank_ptr = nullptr;
    layer.direct_bank_hires_ptr = nullptr;
  }
}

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
