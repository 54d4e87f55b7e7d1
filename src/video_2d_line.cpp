// Line output and sprites of the 2D engines, in their first form: a drawn
// line shows, at each pixel, the front-most background layer that is opaque
// there, else the engine's backdrop colour (palette entry 0); the sprite
// lists stay empty. The compositor replaces these bodies.
#include "video.h"
#include "video_2d_bg.h"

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

// The colours of one line: each pixel from the front-most background layer
// that is opaque there (bg_layer_order runs front to back), else the
// backdrop. Direct-mapped layers are read straight from their bank.
static void render_scanline_front_layers(video_2d_struct *video_2d, u16 *colors, u32 line) {
  alignas(16) u16 bg_buffers[4][BG_LINE_BUFFER_SIZE];
  alignas(16) u32 bg_visibility[4][8];
  render_scanline_bg(video_2d, bg_buffers, bg_visibility, line);
  const u16 *layer_pixels[4];
  for (u32 number = 0; number < 4; number++) {
    u16 *direct = video_2d->bg_layers[number].direct_bank_ptr;
    layer_pixels[number] = bg_buffers[number] + BG_LINE_BUFFER_MARGIN;
    if (direct == nullptr) continue;
    layer_pixels[number] = direct + line * 256;
    render_scanline_set_visibility_full_16bpp(layer_pixels[number], bg_visibility[number]);
  }
  for (u32 x = 0; x < 256; x++) {
    colors[x] = video_2d->palette[0];
    for (u32 i = 0; i < video_2d->active_bg_layers; i++) {
      u32 number = video_2d->bg_layer_order[i];
      if (!(bg_visibility[number][x >> 5] & (1u << (x & 31)))) continue;
      colors[x] = layer_pixels[number][x];
      break;
    }
  }
}

void render_scanline(video_2d_struct *video_2d, u8 *_dest, u32 line,
                     capture_settings_struct *capture_settings) {
  video_2d_step_affine_references(video_2d, line);
  u16 colors[256];
  render_scanline_front_layers(video_2d, colors, line);
  u32 *dest = reinterpret_cast<u32 *>(_dest);
  if (!(nds_system.config.hires_3d & 1)) {
    for (u32 x = 0; x < 256; x++) dest[x] = render_screen_pixel(colors[x]);
    return;
  }
  // A high-resolution line is two screen rows of 512 pixels, each DS pixel
  // a 2 x 2 block.
  u32 *second_row = reinterpret_cast<u32 *>(_dest + video_2d->screen_pitch / 2);
  for (u32 x = 0; x < 256; x++) {
    u32 pixel = render_screen_pixel(colors[x]);
    dest[2 * x] = dest[2 * x + 1] = pixel;
    second_row[2 * x] = second_row[2 * x + 1] = pixel;
  }
}

void video_2d_reorder_obj(video_2d_struct *video_2d) {
  memset(video_2d->obj_set.scanline_priority_counts, 0,
         sizeof(video_2d->obj_set.scanline_priority_counts));
  memset(video_2d->obj_set.scanline_flags, 0, sizeof(video_2d->obj_set.scanline_flags));
  video_2d->obj_set.obj_layer_ptr = nullptr;
  video_2d->obj_set.obj_layer_hires_ptr = nullptr;
  video_2d->oam_dirty = 0;
}

