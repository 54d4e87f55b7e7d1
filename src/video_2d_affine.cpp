// Affine (rotated and scaled) tiled backgrounds. Layers of 8-bit map entries
// read every pixel's map entry on its own. Layers of 16-bit entries (flips,
// palette banks) cut a line into spans of pixels that fall into one map
// tile; each span costs one map fetch. Each pixel costs a texel and a
// palette fetch. Layers that do not wrap are clipped to the map through an
// edge state per axis in pixels with 32 fraction bits, stepped once per
// line.
#include "video_2d_bg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

static_assert(AFFINE_TILE_WIDTHS_SIZE >= 256 + 32, "crossing positions need 32 bytes of slack");
static_assert(AFFINE_MERGED_WIDTHS_SIZE >= 256 + 2 + 32,
              "merged positions, the two appended widths and slack");
// Pixel values start at (left & 7) and run up to 7 past pixel 255.
static_assert(AFFINE_PIXEL_BUFFER_SIZE >= 7 + 256 + 16, "pixel values need block slack");

s64 ceil_div(s64 a, s64 b) {
  if (a >= 0 && b > 0) return (a + b - 1) / b;
  if (a < 0 && b < 0) return (a + b + 1) / b;
  return a / b;
}

void video_2d_bg_layer_affine_setup_edges(s32 source, s32 d, s32 max, s32 dm, s64 *edge_base,
                                          s64 *edge_step, s64 *edge_width) {
  const s64 one = (s64)1 << 32;
  if (d != 0) {
    s64 a = d > 0 ? (s64)d - 1 - source : (s64)d + max + 1 - source;
    s64 b = d > 0 ? (s64)max - source : -(s64)source;
    *edge_base = ceil_div(a * one, d);
    *edge_width = ceil_div(b * one, d) - *edge_base;
    *edge_step = ceil_div(-(s64)dm * one, d);
    return;
  }
  if (dm != 0) {
    // The whole line has one coordinate, source + dm per line: lines
    // first..last (counted from this one) have it inside 0..max and show all
    // 256 pixels, the others none. The edges move 256 pixels a line, so the
    // left edge is at or below pixel 0 up to line `last` and the right edge
    // at or beyond pixel 255 from line `first` on.
    s64 low = dm > 0 ? -(s64)source : (s64)max - source;
    s64 high = dm > 0 ? (s64)max - source : -(s64)source;
    // Frames are far shorter than 2^20 lines; the bound keeps the 32.32
    // values from overflowing for any reference point.
    const s64 bound = (s64)1 << 20;
    s64 first = std::clamp(ceil_div(low, dm), -bound, bound);
    s64 last = std::clamp(-ceil_div(-high, dm), -bound, bound);
    *edge_base = -256 * last * one;
    *edge_width = (256 * (last - first) + 255) * one;
    *edge_step = 256 * one;
    return;
  }
  if (source >= 0 && source <= max) {
    *edge_base = 0;
    *edge_width = 256 * one;
  } else {
    *edge_base = -1;
    *edge_width = 0;
  }
  *edge_step = 0;
}

void render_scanline_update_affine_variables_wrap(video_2d_bg_layer_struct *bg_layer) {
  // ceil(2^31 / |d|); kept while the parameter is 0.
  if (bg_layer->affine_dx != 0)
    bg_layer->inv_dxp = (u32)ceil_div((s64)1 << 31, std::abs((s32)bg_layer->affine_dx));
  if (bg_layer->affine_dy != 0)
    bg_layer->inv_dyp = (u32)ceil_div((s64)1 << 31, std::abs((s32)bg_layer->affine_dy));
}

static void render_scanline_update_edges(video_2d_bg_layer_struct *bg_layer, s32 max_x,
                                         s32 max_y) {
  video_2d_bg_layer_affine_setup_edges(bg_layer->affine_current_x, bg_layer->affine_dx, max_x,
                                       bg_layer->affine_dmx, &bg_layer->affine_edge_current_x,
                                       &bg_layer->affine_edge_step_x,
                                       &bg_layer->affine_edge_width_x);
  video_2d_bg_layer_affine_setup_edges(bg_layer->affine_current_y, bg_layer->affine_dy, max_y,
                                       bg_layer->affine_dmy, &bg_layer->affine_edge_current_y,
                                       &bg_layer->affine_edge_step_y,
                                       &bg_layer->affine_edge_width_y);
}

void render_scanline_update_affine_variables(video_2d_bg_layer_struct *bg_layer) {
  s32 max = bg_layer->affine_wrap_mask * 2048 + 2047;
  render_scanline_update_edges(bg_layer, max, max);
  render_scanline_update_affine_variables_wrap(bg_layer);
  bg_layer->affine_settings_dirty = 0;
}

void render_scanline_update_affine_variables_bitmap(video_2d_bg_layer_struct *bg_layer) {
  render_scanline_update_edges(bg_layer, bg_layer->bitmap_wrap_mask_x * 256 + 255,
                               bg_layer->bitmap_wrap_mask_y * 256 + 255);
  bg_layer->affine_settings_dirty = 0;
}

// Span kernels, plain forms.

u32 render_scanline_affine_setup_tile_widths_generic(s32 d, s32 s, u32 width, u8 *tile_widths,
                                                     u32 dp_inv) {
  if (d == 0) return 0;
  s32 end = (s32)((u32)s + (u32)d * width);
  s32 tiles = (end >> 11) - (s >> 11);
  if (tiles < 0) tiles = -tiles;
  u32 f = (u32)s & 0x7FF;
  u32 c = d > 0 ? 2047 - f + (u32)d : f - (u32)d;
  u32 t = (u32)(((u64)c * dp_inv) >> 11);
  for (s32 k = 0; k < tiles; k++) tile_widths[k] = (u8)((t + (u32)k * dp_inv) >> 20);
  return (u32)tiles;
}

u32 render_scanline_affine_merge_tile_widths(const u8 *tile_widths_x, const u8 *tile_widths_y,
                                             u8 *tile_widths, u32 tiles_x, u32 tiles_y) {
  u32 i = 0, j = 0, count = 0;
  while (i < tiles_x && j < tiles_y) {
    u8 x = tile_widths_x[i], y = tile_widths_y[j];
    tile_widths[count++] = x < y ? x : y;
    if (x <= y) i++;
    if (y <= x) j++;
  }
  while (i < tiles_x) tile_widths[count++] = tile_widths_x[i++];
  while (j < tiles_y) tile_widths[count++] = tile_widths_y[j++];
  return count;
}

static u32 affine_map_index(s32 x, s32 y, u32 wrap_mask, u32 map_pitch_shift) {
  return (((u32)x >> 11) & wrap_mask) + ((((u32)y >> 11) & wrap_mask) << map_pitch_shift);
}

static void affine_setup_map_indexes(const u8 *tile_widths, u16 *map_indexes, u32 tiles,
                                     s32 source_x, s32 source_y, s32 dx, s32 dy, u32 wrap_mask,
                                     u32 map_pitch_shift, u32 scale) {
  map_indexes[0] = (u16)(affine_map_index(source_x, source_y, wrap_mask, map_pitch_shift) * scale);
  for (u32 k = 0; k < tiles; k++) {
    u32 p = tile_widths[k];
    s32 x = (s32)((u32)source_x + (u32)dx * p);
    s32 y = (s32)((u32)source_y + (u32)dy * p);
    map_indexes[k + 1] = (u16)(affine_map_index(x, y, wrap_mask, map_pitch_shift) * scale);
  }
}

void render_scanline_affine_setup_map_indexes_extended_generic(const u8 *tile_widths,
                                                               u16 *map_indexes, u32 tiles,
                                                               s32 source_x, s32 source_y, s32 dx,
                                                               s32 dy, u32 wrap_mask,
                                                               u32 map_pitch_shift) {
  affine_setup_map_indexes(tile_widths, map_indexes, tiles, source_x, source_y, dx, dy, wrap_mask,
                           map_pitch_shift, 2);
}

void render_scanline_affine_diff_tile_widths_generic(u8 *tile_widths, u32 tiles, u32 width) {
  tile_widths[tiles] = (u8)(width + 1);
  tile_widths[tiles + 1] = (u8)(width + 1);
  u8 previous = 0;
  for (u32 k = 0; k < tiles + 2; k++) {
    u8 position = tile_widths[k];
    tile_widths[k] = (u8)(position - previous);
    previous = position;
  }
}

static void affine_setup_map_indexes_b(u16 *map_indexes, s32 source_x, s32 source_y, s32 dx,
                                       s32 dy, u32 wrap_mask, u32 map_pitch_shift, u32 scale) {
  for (u32 i = 0; i < 256; i++) {
    s32 x = (s32)((u32)source_x + (u32)dx * i);
    s32 y = (s32)((u32)source_y + (u32)dy * i);
    map_indexes[i] = (u16)(affine_map_index(x, y, wrap_mask, map_pitch_shift) * scale);
  }
}

void render_scanline_affine_setup_map_indexes_b_extended_generic(u16 *map_indexes, s32 source_x,
                                                                 s32 source_y, s32 dx, s32 dy,
                                                                 u32 wrap_mask,
                                                                 u32 map_pitch_shift) {
  affine_setup_map_indexes_b(map_indexes, source_x, source_y, dx, dy, wrap_mask, map_pitch_shift,
                             2);
}

// The direct loop for 8-bit map entries: a map fetch for every pixel.
void render_scanline_affine_direct_8bpp_generic(const affine_direct_run_struct *run,
                                                u16 *render_buffer, u8 *pixel_values) {
  for (u32 pixel = 0; pixel <= run->width; pixel++) {
    s32 x = (s32)((u32)run->source_x + (u32)run->dx * pixel);
    s32 y = (s32)((u32)run->source_y + (u32)run->dy * pixel);
    u32 entry = run->map_base_ptr[affine_map_index(x, y, run->wrap_mask, run->map_pitch_shift)];
    u8 value = run->tile_base_ptr[entry * 64 + (((u32)y >> 8) & 7) * 8 + (((u32)x >> 8) & 7)];
    pixel_values[pixel] = value;
    render_buffer[pixel] = run->palette[value];
  }
}

void render_scanline_affine_direct_8bpp_visible_generic(const affine_direct_run_struct *run,
                                                        u16 *render_buffer, u32 *visibility) {
  alignas(16) u8 values[256];
  render_scanline_affine_direct_8bpp_generic(run, render_buffer, values);
  render_scanline_set_visibility_8bpp_generic(values, visibility, 0, 255);
}

// The run of a layer's whole line from its current reference point.
static affine_direct_run_struct affine_direct_line_run(const video_2d_bg_layer_struct *bg_layer) {
  return {bg_layer->vram_map + bg_layer->map_base,
          bg_layer->vram_map + bg_layer->tile_base,
          bg_layer->palette,
          bg_layer->affine_current_x,
          bg_layer->affine_current_y,
          bg_layer->affine_dx,
          bg_layer->affine_dy,
          bg_layer->affine_wrap_mask,
          bg_layer->affine_map_pitch_shift,
          255};
}

void render_scanline_affine_direct_8bpp_layer_visible_generic(
    const video_2d_bg_layer_struct *bg_layer, u16 *render_buffer, u32 *visibility) {
  affine_direct_run_struct run = affine_direct_line_run(bg_layer);
  render_scanline_affine_direct_8bpp_visible_generic(&run, render_buffer, visibility);
}

// The span loop for 16-bit map entries (flips); `bank` puts the entry's
// palette number in the high byte of the palette index.
template <bool bank>
static void affine_render_pixels(const affine_pixel_run_struct *run, u16 *render_buffer,
                                 u8 *pixel_values) {
  u32 pixel = 0;
  for (u32 span = 0;; span++) {
    u32 width = run->tile_widths[span];
    if (width == 0) {
      if (span != 0) return;
      width = 256;
    }
    u16 value;
    memcpy(&value, run->map_base_ptr + run->map_indexes[span], 2);
    u32 entry = value & 0x3FF;
    u32 flip = ((value & 0x400) ? 7 : 0) | ((value & 0x800) ? 0x38 : 0);
    u32 high = bank ? (u32)(value >> 12) << 8 : 0;
    const u8 *tile = run->tile_base_ptr + entry * 64;
    for (u32 end = pixel + width; pixel < end; pixel++) {
      u32 x = (u32)run->source_x + (u32)run->dx * pixel;
      u32 y = (u32)run->source_y + (u32)run->dy * pixel;
      u8 texel = tile[(((y >> 8) & 7) * 8 + ((x >> 8) & 7)) ^ flip];
      pixel_values[pixel] = texel;
      render_buffer[pixel] = run->palette[texel | high];
    }
  }
}

void render_scanline_affine_render_pixels_extended_normal_generic(
    const affine_pixel_run_struct *run, u16 *render_buffer, u8 *pixel_values) {
  affine_render_pixels<false>(run, render_buffer, pixel_values);
}

void render_scanline_affine_render_pixels_extended_extended_generic(
    const affine_pixel_run_struct *run, u16 *render_buffer, u8 *pixel_values) {
  affine_render_pixels<true>(run, render_buffer, pixel_values);
}

// Renderers.

struct affine_line_arrays {
  alignas(16) u8 tile_widths_x[AFFINE_TILE_WIDTHS_SIZE];
  alignas(16) u8 tile_widths_y[AFFINE_TILE_WIDTHS_SIZE];
  alignas(16) u8 tile_widths[AFFINE_MERGED_WIDTHS_SIZE];
  alignas(16) u16 map_indexes[AFFINE_MAP_INDEXES_SIZE];
};

// Positions, merge, map indexes and widths of one run of pixels.
// Callers keep |PA| and |PC| within the span step limit, so each axis has
// at most `width` crossings and the merged list at most `width`.
static void affine_setup_arrays(video_2d_bg_layer_struct *bg_layer, affine_line_arrays *arrays,
                                s32 source_x, s32 source_y, u32 width) {
  s32 dx = bg_layer->affine_dx, dy = bg_layer->affine_dy;
  u32 tiles_x = render_scanline_affine_setup_tile_widths(dx, source_x, width,
                                                         arrays->tile_widths_x, bg_layer->inv_dxp);
  u32 tiles_y = render_scanline_affine_setup_tile_widths(dy, source_y, width,
                                                         arrays->tile_widths_y, bg_layer->inv_dyp);
  u32 tiles = render_scanline_affine_merge_tile_widths(arrays->tile_widths_x,
                                                       arrays->tile_widths_y, arrays->tile_widths,
                                                       tiles_x, tiles_y);
  render_scanline_affine_setup_map_indexes_extended(
      arrays->tile_widths, arrays->map_indexes, tiles, source_x, source_y, dx, dy,
      bg_layer->affine_wrap_mask, bg_layer->affine_map_pitch_shift);
  render_scanline_affine_diff_tile_widths(arrays->tile_widths, tiles, width);
}

// One span per pixel, for steps of a tile or more per pixel: every pixel
// gets its own map fetch. Spans of the run start at pixel 0 of the arrays.
static void affine_setup_arrays_per_pixel(video_2d_bg_layer_struct *bg_layer,
                                          affine_line_arrays *arrays, s32 source_x, s32 source_y,
                                          u32 width) {
  render_scanline_affine_setup_map_indexes_b_extended(
      arrays->map_indexes, source_x, source_y, bg_layer->affine_dx, bg_layer->affine_dy,
      bg_layer->affine_wrap_mask, bg_layer->affine_map_pitch_shift);
  memset(arrays->tile_widths, 1, width + 1);
  arrays->tile_widths[width + 1] = 0;
}

static u32 affine_large_step(const video_2d_bg_layer_struct *bg_layer) {
  return std::abs((s32)bg_layer->affine_dx) > AFFINE_SPAN_STEP_LIMIT ||
         std::abs((s32)bg_layer->affine_dy) > AFFINE_SPAN_STEP_LIMIT;
}

// Visibility of pixels left to right from their values (the pixel buffer
// starts at the block of `left`); bits outside the run are cleared.
void render_scanline_visibility_run_8bpp(const u8 *pixels, u32 *visibility, u32 left, u32 right) {
  render_scanline_set_visibility_8bpp(pixels, visibility, left, right);
  u8 *bytes = reinterpret_cast<u8 *>(visibility);
  bytes[left >> 3] &= (u8)(0xFF << (left & 7));
  bytes[right >> 3] &= (u8)(0xFF >> (7 - (right & 7)));
}

bool affine_clip_line(video_2d_bg_layer_struct *bg_layer, s32 *left_out, s32 *right_out) {
  s32 x1 = (s32)(bg_layer->affine_edge_current_x >> 32);
  s32 x2 = (s32)((bg_layer->affine_edge_current_x + bg_layer->affine_edge_width_x) >> 32);
  s32 y1 = (s32)(bg_layer->affine_edge_current_y >> 32);
  s32 y2 = (s32)((bg_layer->affine_edge_current_y + bg_layer->affine_edge_width_y) >> 32);
  bg_layer->affine_edge_current_x += bg_layer->affine_edge_step_x;
  bg_layer->affine_edge_current_y += bg_layer->affine_edge_step_y;

  s32 left = x1 > y1 ? x1 : y1;
  s32 right = x2 < y2 ? x2 : y2;
  if (left < 0) {
    if (right < 0) return false;
    left = 0;
  }
  if (left > 255 || right < 0) return false;
  if (right > 255) right = 255;
  if (right < left) return false;
  *left_out = left;
  *right_out = right;
  return true;
}

// Pixel values start at the block of the run's first pixel, up to 7 past
// pixel 255.
struct affine_pixel_values {
  alignas(16) u8 values[AFFINE_PIXEL_BUFFER_SIZE];
};

// A whole line of a layer of 8-bit map entries: from the layer's decoded
// texture where its size has one, else straight from the map and tiles.
static void affine_direct_whole_line(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                     u32 *render_visibility) {
  if (!render_scanline_affine_texture_layer(bg_layer, render_buffer, render_visibility))
    render_scanline_affine_direct_8bpp_layer_visible(bg_layer, render_buffer, render_visibility);
}

// A layer that does not wrap: the line clipped to the map. Kept out of
// line so that the wrapping layer's every line does not pay for its frame.
__attribute__((noinline)) static void affine_normal_clipped(video_2d_bg_layer_struct *bg_layer,
                                                            u16 *render_buffer,
                                                            u32 *render_visibility) {
  s32 left, right;
  if (!affine_clip_line(bg_layer, &left, &right)) {
    memset(render_visibility, 0, 8 * sizeof(u32));
    return;
  }
  if (left == 0 && right == 255) {
    affine_direct_whole_line(bg_layer, render_buffer, render_visibility);
    return;
  }
  memset(render_visibility, 0, 8 * sizeof(u32));
  affine_pixel_values pixels;
  affine_direct_run_struct run = affine_direct_line_run(bg_layer);
  run.source_x = (s32)((u32)run.source_x + (u32)run.dx * (u32)left);
  run.source_y = (s32)((u32)run.source_y + (u32)run.dy * (u32)left);
  run.width = (u32)(right - left);
  render_scanline_affine_direct_8bpp(&run, render_buffer + left, pixels.values + (left & 7));
  render_scanline_visibility_run_8bpp(pixels.values, render_visibility, (u32)left, (u32)right);
}

static void affine_normal_line(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                               u32 *render_visibility) {
  if (bg_layer->bg_control & 0x2000)
    affine_direct_whole_line(bg_layer, render_buffer, render_visibility);
  else
    affine_normal_clipped(bg_layer, render_buffer, render_visibility);
}

// The line after a change of the layer's settings (line 0 of each frame).
// Out of line, so that the other lines' calls save no registers for it.
__attribute__((noinline)) static void affine_normal_line_updated(
    video_2d_bg_layer_struct *bg_layer, u16 *render_buffer, u32 *render_visibility) {
  render_scanline_update_affine_variables(bg_layer);
  affine_normal_line(bg_layer, render_buffer, render_visibility);
}

void render_scanline_affine_normal(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                   u32 *render_visibility, u32 line) {
  if (bg_layer->affine_settings_dirty)
    affine_normal_line_updated(bg_layer, render_buffer, render_visibility);
  else
    affine_normal_line(bg_layer, render_buffer, render_visibility);
}

void render_scanline_affine_extended(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                     u32 *render_visibility, u32 line) {
  if (bg_layer->affine_settings_dirty) render_scanline_update_affine_variables(bg_layer);
  const u16 *palette = bg_layer->palette;
  affine_render_pixels_function render_pixels = render_scanline_affine_render_pixels_extended_normal;
  if (bg_layer->use_extended_palette) {
    palette = bg_layer->extended_palette;
    if (palette == nullptr) return;
    render_pixels = render_scanline_affine_render_pixels_extended_extended;
  }
  s32 x = bg_layer->affine_current_x, y = bg_layer->affine_current_y;
  affine_line_arrays arrays;
  affine_pixel_values pixels;
  affine_pixel_run_struct run = {arrays.tile_widths,
                                 arrays.map_indexes,
                                 bg_layer->vram_map + bg_layer->map_base,
                                 bg_layer->vram_map + bg_layer->tile_base,
                                 palette,
                                 x,
                                 y,
                                 bg_layer->affine_dx,
                                 bg_layer->affine_dy};

  if (bg_layer->bg_control & 0x2000) {
    if (affine_large_step(bg_layer))
      affine_setup_arrays_per_pixel(bg_layer, &arrays, x, y, 255);
    else
      affine_setup_arrays(bg_layer, &arrays, x, y, 255);
    render_pixels(&run, render_buffer, pixels.values);
    render_scanline_set_visibility_8bpp(pixels.values, render_visibility, 0, 255);
    return;
  }

  memset(render_visibility, 0, 8 * sizeof(u32));
  s32 left, right;
  if (!affine_clip_line(bg_layer, &left, &right)) return;
  u32 width = (u32)(right - left);
  run.source_x = (s32)((u32)x + (u32)(s32)bg_layer->affine_dx * (u32)left);
  run.source_y = (s32)((u32)y + (u32)(s32)bg_layer->affine_dy * (u32)left);
  // Steps of a tile or more per pixel would give more crossings than the
  // arrays hold (and crossings that share a pixel): one span per pixel.
  if (affine_large_step(bg_layer))
    affine_setup_arrays_per_pixel(bg_layer, &arrays, run.source_x, run.source_y, width);
  else
    affine_setup_arrays(bg_layer, &arrays, run.source_x, run.source_y, width);
  render_pixels(&run, render_buffer + left, pixels.values + (left & 7));
  render_scanline_visibility_run_8bpp(pixels.values, render_visibility, (u32)left, (u32)right);
}

#ifndef __ARM_NEON
u32 render_scanline_affine_setup_tile_widths(s32 d, s32 s, u32 width, u8 *tile_widths,
                                             u32 dp_inv) {
  return render_scanline_affine_setup_tile_widths_generic(d, s, width, tile_widths, dp_inv);
}

void render_scanline_affine_setup_map_indexes_extended(const u8 *tile_widths, u16 *map_indexes,
                                                       u32 tiles, s32 source_x, s32 source_y,
                                                       s32 dx, s32 dy, u32 wrap_mask,
                                                       u32 map_pitch_shift) {
  render_scanline_affine_setup_map_indexes_extended_generic(tile_widths, map_indexes, tiles,
                                                            source_x, source_y, dx, dy, wrap_mask,
                                                            map_pitch_shift);
}

void render_scanline_affine_diff_tile_widths(u8 *tile_widths, u32 tiles, u32 width) {
  render_scanline_affine_diff_tile_widths_generic(tile_widths, tiles, width);
}

void render_scanline_affine_setup_map_indexes_b_extended(u16 *map_indexes, s32 source_x,
                                                         s32 source_y, s32 dx, s32 dy,
                                                         u32 wrap_mask, u32 map_pitch_shift) {
  render_scanline_affine_setup_map_indexes_b_extended_generic(map_indexes, source_x, source_y, dx,
                                                              dy, wrap_mask, map_pitch_shift);
}

#define AFFINE_RENDER_PIXELS_FORWARD(name)                                                   \
  void name(const affine_pixel_run_struct *run, u16 *render_buffer, u8 *pixel_values) {       \
    name##_generic(run, render_buffer, pixel_values);                                         \
  }
void render_scanline_affine_direct_8bpp(const affine_direct_run_struct *run, u16 *render_buffer,
                                        u8 *pixel_values) {
  render_scanline_affine_direct_8bpp_generic(run, render_buffer, pixel_values);
}

void render_scanline_affine_direct_8bpp_visible(const affine_direct_run_struct *run,
                                                u16 *render_buffer, u32 *visibility) {
  render_scanline_affine_direct_8bpp_visible_generic(run, render_buffer, visibility);
}

void render_scanline_affine_direct_8bpp_layer_visible(const video_2d_bg_layer_struct *bg_layer,
                                                      u16 *render_buffer, u32 *visibility) {
  render_scanline_affine_direct_8bpp_layer_visible_generic(bg_layer, render_buffer, visibility);
}

void render_scanline_affine_texture(const affine_texture_run_struct *run, u16 *render_buffer,
                                    u32 *visibility) {
  render_scanline_affine_texture_generic(run, render_buffer, visibility);
}

AFFINE_RENDER_PIXELS_FORWARD(render_scanline_affine_render_pixels_extended_normal)
AFFINE_RENDER_PIXELS_FORWARD(render_scanline_affine_render_pixels_extended_extended)
#endif
