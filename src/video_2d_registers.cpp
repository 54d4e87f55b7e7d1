// Decoding of the 2D engine registers into the engine record: display and
// background control, scroll and affine parameters, windows, blending,
// mosaic and master brightness, plus the renderer choice and layer order
// that follow from them. Renderers read only what is decoded here.
#include "video.h"

#include "config.h"
#include "platform.h"
#include "system.h"

// Bits of DISPCNT that engine B does not have: 3, 17-19, 22 and 24-29.
#define DISPLAY_CONTROL_ENGINE_B_MASK 0xC0B1FFF7u
// BG0 as 3D, the four BG enables and the OBJ enable.
#define DISPLAY_CONTROL_LAYER_BITS 0x1F08u
// What the sprite records are built from: the tile mapping (4) and its
// boundary (20-21), the bitmap mapping (6), width (5) and boundary (22), and
// the extended OBJ palettes (31).
#define DISPLAY_CONTROL_OBJ_BITS 0x80700070u
// Engine B's bases stay inside its 128 KB at 0x200000.
#define ENGINE_B_BASE_CLEAR 0x1E0000u

static u32 video_2d_merge(u32 old_value, u32 value, u32 byte_width, u32 shift) {
  if (byte_width >= 4 && shift == 0) return value;
  u32 mask = byte_width >= 4 ? 0xFFFFFFFFu : (1u << (8 * byte_width)) - 1;
  return (old_value & ~(mask << shift)) | ((value & mask) << shift);
}

// A write into a 16-bit register at offset; the callers give the upper half
// of a 32-bit write to the next register of the pair.
static u32 video_2d_merge16(u32 old_value, u32 offset, u32 value, u32 byte_width) {
  if (byte_width == 4) return value & 0xFFFF;
  return video_2d_merge(old_value, value, byte_width, 8 * (offset & 1)) & 0xFFFF;
}

static u32 video_2d_merge32(u32 old_value, u32 offset, u32 value, u32 byte_width) {
  return video_2d_merge(old_value, value, byte_width, 8 * (offset & 3));
}

static void video_2d_layer_bases(video_2d_struct *video_2d, video_2d_bg_layer_struct *layer) {
  layer->map_base = video_2d->map_base + layer->map_base_offset;
  layer->tile_base = video_2d->tile_base + layer->tile_base_offset;
  if (video_2d->engine_number == 1) {
    layer->map_base &= ~ENGINE_B_BASE_CLEAR;
    layer->tile_base &= ~ENGINE_B_BASE_CLEAR;
  }
}

// Engine A's engine-wide bases and displayed bank come from DISPCNT.
static void video_2d_engine_a_bases(video_2d_struct *video_2d, u32 value) {
  video_2d->vram_block_ptr = video_2d->video->vram_bank_ptrs[(value >> 18) & 3];
  video_2d->map_base = ((value >> 27) & 7) << 16;
  video_2d->tile_base = ((value >> 24) & 7) << 16;
}

void video_2d_update_layer_bases(video_2d_struct *video_2d) {
  if (video_2d->engine_number == 0) video_2d_engine_a_bases(video_2d, video_2d->display_control);
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers) video_2d_layer_bases(video_2d, &layer);
}

void video_2d_set_display_control(video_2d_struct *video_2d, u32 value) {
  u32 old_value = video_2d->display_control;
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers)
    layer.use_extended_palette = (value >> 30) & 1;

  if (video_2d->engine_number == 1) {
    value &= DISPLAY_CONTROL_ENGINE_B_MASK;
    video_2d->display_control = value;
  } else {
    video_2d_engine_a_bases(video_2d, value);
    for (video_2d_bg_layer_struct &layer : video_2d->bg_layers)
      video_2d_layer_bases(video_2d, &layer);
    video_2d->display_control = value;
  }

  u32 old_mode = old_value & 7;
  u32 new_mode = value & 7;
  if (old_mode != new_mode) {
    video_2d_update_bg_mode(video_2d);
    // Mode 6 gives BG2 another bitmap geometry.
    if (old_mode == 6 || new_mode == 6)
      video_2d_set_bg_control(video_2d, 2, video_2d->bg_layers[2].bg_control);
  }
  if ((old_value ^ value) & DISPLAY_CONTROL_LAYER_BITS) video_2d_reorder_layers(video_2d);
  // A write between lines reaches the sprites of the next line, as OAM
  // writes do: the records are rebuilt before it is drawn.
  if ((old_value ^ value) & DISPLAY_CONTROL_OBJ_BITS) video_2d->oam_dirty = 1;
}

static void video_2d_set_bitmap_geometry(video_2d_bg_layer_struct *layer, u32 size) {
  u32 pixels = 1u << (size + 7);
  if (pixels <= 256) {
    layer->bitmap_wrap_mask_x = pixels - 1;
    layer->bitmap_wrap_mask_y = pixels - 1;
    layer->bitmap_pitch_shift = size + 7;
  } else {
    layer->bitmap_wrap_mask_x = 511;
    layer->bitmap_wrap_mask_y = pixels / 2 - 1;
    layer->bitmap_pitch_shift = 9;
  }
}

void video_2d_set_bg_control(video_2d_struct *video_2d, u32 layer_number, u32 value) {
  video_2d_bg_layer_struct *layer = &video_2d->bg_layers[layer_number];
  u32 old_value = layer->bg_control;
  value &= 0xFFFF;

  layer->map_base_offset = ((value >> 8) & 0x1F) << 11;
  layer->tile_base_offset = ((value >> 2) & 0xF) << 14;
  layer->bg_control = value;
  video_2d_sort_bg_layers(video_2d);
  video_2d_layer_bases(video_2d, layer);

  if ((old_value ^ value) & 3) video_2d_reorder_layers(video_2d);

  if (layer_number < 2) {
    layer->extended_palette = video_2d->extended_bg_palettes[layer_number + 2 * ((value >> 13) & 1)];
    return;
  }

  u32 size = (value >> 14) & 3;
  if ((video_2d->display_control & 7) == 6) {
    // The large bitmap: size 0 is 512 x 1024, size 1 is 1024 x 512 (the
    // other two sizes are not defined; they draw as size 0).
    u32 wide = size == 1;
    layer->bitmap_base = 0;
    layer->bitmap_wrap_mask_x = wide ? 1023 : 511;
    layer->bitmap_wrap_mask_y = wide ? 511 : 1023;
    layer->bitmap_pitch_shift = wide ? 10 : 9;
    return;
  }

  u32 pixels = 1u << (size + 7);
  layer->affine_wrap_mask = pixels / 8 - 1;
  layer->affine_map_pitch_shift = size + 4;
  layer->bitmap_base = ((value >> 8) & 0x1F) << 14;
  if (video_2d->engine_number == 1) layer->bitmap_base += 0x200000;
  // Bits 2 and 7 choose between extended affine map and the two bitmaps.
  if ((old_value ^ value) & 0x84) video_2d_update_bg_mode(video_2d);
  video_2d_set_bitmap_geometry(layer, size);
}

static bg_render_function video_2d_extended_renderer(video_2d_bg_layer_struct *layer) {
  if (!(layer->bg_control & 0x80)) return render_scanline_affine_extended;
  return (layer->bg_control & 0x04) ? render_scanline_bitmap_16bpp : render_scanline_bitmap_8bpp;
}

void video_2d_update_bg_mode(video_2d_struct *video_2d) {
  video_2d_bg_layer_struct *layers = video_2d->bg_layers;
  u32 mode = video_2d->display_control & 7;

  layers[0].render_function = render_scanline_tiled;
  layers[1].render_function = mode == 6 ? render_scanline_null : render_scanline_tiled;
  switch (mode) {
    case 0:
      layers[2].render_function = render_scanline_tiled;
      layers[3].render_function = render_scanline_tiled;
      break;
    case 1:
      layers[2].render_function = render_scanline_tiled;
      layers[3].render_function = render_scanline_affine_normal;
      break;
    case 2:
      layers[2].render_function = render_scanline_affine_normal;
      layers[3].render_function = render_scanline_affine_normal;
      break;
    case 3:
      layers[2].render_function = render_scanline_tiled;
      layers[3].render_function = video_2d_extended_renderer(&layers[3]);
      break;
    case 4:
      layers[2].render_function = render_scanline_affine_normal;
      layers[3].render_function = video_2d_extended_renderer(&layers[3]);
      break;
    case 5:
      layers[2].render_function = video_2d_extended_renderer(&layers[2]);
      layers[3].render_function = video_2d_extended_renderer(&layers[3]);
      break;
    case 6:
      layers[2].render_function = render_scanline_bitmap_8bpp;
      layers[3].render_function = render_scanline_null;
      break;
    default:
      // Mode 7 keeps BG2 and BG3 as they were.
      break;
  }
  video_2d_sort_bg_layers(video_2d);
}

void video_2d_reorder_layers(video_2d_struct *video_2d) {
  u32 display_control = video_2d->display_control;
  u8 bins[4][4];
  u32 bin_counts[4] = {0, 0, 0, 0};

  for (u32 layer = 0; layer < 4; layer++) {
    if (!(display_control & (0x100u << layer))) continue;
    u32 priority = video_2d->bg_layers[layer].bg_control & 3;
    bins[priority][bin_counts[priority]++] = layer;
  }

  u32 layer_count = 0;
  u32 bg_layer_count = 0;
  for (u32 priority = 0; priority < 4; priority++) {
    // At equal priority sprites are in front of backgrounds.
    if (display_control & 0x1000) video_2d->layer_order[layer_count++] = 4 + priority;
    for (u32 i = 0; i < bin_counts[priority]; i++) {
      u32 layer = bins[priority][i];
      video_2d->layer_order[layer_count++] = layer;
      if (layer == 0 && (display_control & 0x8)) continue;
      video_2d->bg_layer_order[bg_layer_count++] = layer;
    }
  }
  video_2d->active_layers = layer_count;
  video_2d->active_bg_layers = bg_layer_count;
  video_2d_sort_bg_layers(video_2d);
}

void video_2d_reload_screen_ptr(video_2d_struct *video_2d, u32 power_control_high) {
  system_struct *system = &nds_system;
  u32 screen = video_2d->engine_number;
  if (!(power_control_high & 0x80) && !system->config.fix_main_2d_screen) screen ^= 1;
  if (system->skip_current_frame || (system->benchmark.disable & BENCHMARK_PHASE_NO_VIDEO_2D))
    video_2d->screen_ptr = nullptr;
  else
    video_2d->screen_ptr = static_cast<u8 *>(get_screen_ptr_tracked(screen));
  video_2d->screen_pitch = get_screen_pitch(screen);
  video_2d->screen_bytes_per_pixel = get_screen_bytes_per_pixel();
}

// BGnCNT pairs, scroll offsets and the affine parameters of BG2 and BG3.
static void video_2d_write_bg_control(video_2d_struct *video_2d, u32 offset, u32 value,
                                      u32 byte_width) {
  u32 layer = (offset - 0x008) >> 1;
  u32 merged = video_2d_merge16(video_2d->bg_layers[layer].bg_control, offset, value, byte_width);
  video_2d_set_bg_control(video_2d, layer, merged);
  if (byte_width == 4 && layer < 3)
    video_2d_set_bg_control(video_2d, layer + 1, value >> 16);
}

static void video_2d_write_scroll(video_2d_struct *video_2d, u32 offset, u32 value,
                                  u32 byte_width) {
  video_2d_bg_layer_struct *layer = &video_2d->bg_layers[(offset - 0x010) >> 2];
  if (offset & 2) {
    layer->vertical_offset = video_2d_merge16(layer->vertical_offset, offset, value, byte_width) & 0x1FF;
    return;
  }
  layer->horizontal_offset =
      video_2d_merge16(layer->horizontal_offset, offset, value, byte_width) & 0x1FF;
  if (byte_width == 4) layer->vertical_offset = (value >> 16) & 0x1FF;
}

static void video_2d_write_affine(video_2d_struct *video_2d, u32 offset, u32 value,
                                  u32 byte_width) {
  video_2d_bg_layer_struct *layer = &video_2d->bg_layers[offset >= 0x030 ? 3 : 2];
  u32 relative = offset & 0xF;
  layer->affine_settings_dirty = 1;

  if (relative >= 0x8) {
    // BGnX and BGnY are 28-bit signed. The merged value is sign-extended
    // again, so that a write to the upper half alone also yields a proper
    // signed reference.
    s32 *reference = relative >= 0xC ? &layer->affine_reference_y : &layer->affine_reference_x;
    s32 *current = relative >= 0xC ? &layer->affine_current_y : &layer->affine_current_x;
    u32 merged = video_2d_merge32((u32)*reference, offset, value, byte_width);
    *reference = ((s32)(merged << 4)) >> 4;
    *current = *reference;
    return;
  }

  s16 *parameters[4] = {&layer->affine_dx, &layer->affine_dmx, &layer->affine_dy,
                        &layer->affine_dmy};
  u32 index = relative >> 1;
  *parameters[index] = (s16)video_2d_merge16((u16)*parameters[index], offset, value, byte_width);
  if (byte_width == 4 && !(index & 1)) *parameters[index + 1] = (s16)(value >> 16);
}

static void video_2d_write_windows(video_2d_struct *video_2d, u32 offset, u32 value,
                                   u32 byte_width) {
  u32 window = (offset >> 1) & 1;
  u16 *endpoints =
      offset < 0x044 ? video_2d->window_horizontal_endpoints : video_2d->window_vertical_endpoints;
  endpoints[window] = video_2d_merge16(endpoints[window], offset, value, byte_width);
  if (byte_width == 4 && window == 0) endpoints[1] = value >> 16;
  if (offset < 0x044) {
    video_2d->windows_x_dirty |= 1 << window;
    if (byte_width == 4 && window == 0) video_2d->windows_x_dirty |= 2;
  }
}

static void video_2d_write_blend(video_2d_struct *video_2d, u32 offset, u32 value,
                                 u32 byte_width) {
  if (offset < 0x052) {
    video_2d->blend_control = video_2d_merge16(video_2d->blend_control, offset, value, byte_width);
    if (byte_width == 4) video_2d->blend_alpha = value >> 16;
  } else if (offset < 0x054) {
    video_2d->blend_alpha = video_2d_merge16(video_2d->blend_alpha, offset, value, byte_width);
  } else {
    video_2d->blend_y = video_2d_merge16(video_2d->blend_y, offset, value, byte_width) & 0x1F;
  }
}

void video_2d_process_register_write(video_2d_struct *video_2d, u32 offset, u32 value,
                                     u32 byte_width) {
  if (offset <= 0x003) {
    video_2d_set_display_control(
        video_2d, video_2d_merge32(video_2d->display_control, offset, value, byte_width));
  } else if (offset >= 0x008 && offset <= 0x00F) {
    video_2d_write_bg_control(video_2d, offset, value, byte_width);
  } else if (offset >= 0x010 && offset <= 0x01F) {
    video_2d_write_scroll(video_2d, offset, value, byte_width);
  } else if (offset >= 0x020 && offset <= 0x03F) {
    video_2d_write_affine(video_2d, offset, value, byte_width);
  } else if (offset >= 0x040 && offset <= 0x047) {
    video_2d_write_windows(video_2d, offset, value, byte_width);
  } else if (offset >= 0x048 && offset <= 0x04B) {
    video_2d->window_layer_enables =
        video_2d_merge32(video_2d->window_layer_enables, offset, value, byte_width) & 0x3F3F3F3F;
  } else if (offset == 0x04C) {
    video_2d->mosaic = video_2d_merge16(video_2d->mosaic, offset, value, byte_width);
  } else if (offset >= 0x050 && offset <= 0x054) {
    video_2d_write_blend(video_2d, offset, value, byte_width);
  } else if (offset == 0x06C) {
    video_2d->master_brightness =
        video_2d_merge16(video_2d->master_brightness, offset, value, byte_width);
  } else if (offset == VIDEO_2D_EVENT_POWER_CONTROL_HIGH) {
    video_2d_reload_screen_ptr(video_2d, value);
  }
}
