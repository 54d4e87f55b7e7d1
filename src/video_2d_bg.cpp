// The background dispatcher of the 2D engines: draws every active layer of a
// line into its line buffer and visibility mask, with vertical mosaic through
// the layer's scroll or reference point and horizontal mosaic afterwards;
// the per-line step of the affine reference points; the null renderer and
// the plain form of the text renderer.
#include "video_2d_bg.h"

#include <cstring>

video_2d_bg_line_observer_type video_2d_bg_line_observer = nullptr;

// Entry H has a bit at every multiple of H + 1, from bit 0.
static constexpr u32 mosaic_mask(u32 h) {
  u32 mask = 0;
  for (u32 bit = 0; bit < 32; bit += h + 1) mask |= 1u << bit;
  return mask;
}

const u32 mosaic_masks[16] = {
    mosaic_mask(0),  mosaic_mask(1),  mosaic_mask(2),  mosaic_mask(3),
    mosaic_mask(4),  mosaic_mask(5),  mosaic_mask(6),  mosaic_mask(7),
    mosaic_mask(8),  mosaic_mask(9),  mosaic_mask(10), mosaic_mask(11),
    mosaic_mask(12), mosaic_mask(13), mosaic_mask(14), mosaic_mask(15)};
static_assert(mosaic_mask(2) == 0x49249249u && mosaic_mask(15) == 0x00010001u);

void render_scanline_apply_mosaic_visibility(u32 *visibility, u32 h_mosaic) {
  u32 block = h_mosaic + 1;
  u32 wrap_shift = 0;
  u32 wrap_bit = 0;
  for (u32 word = 0; word < 8; word++) {
    u32 base_bits = visibility[word] & (mosaic_masks[h_mosaic] << wrap_shift);
    u32 bits = base_bits;
    // The tail of the block that began in the previous word.
    if (wrap_shift != 0 && wrap_bit) bits |= (1u << wrap_shift) - 1;
    for (u32 i = 0; i < h_mosaic; i++) {
      base_bits <<= 1;
      bits |= base_bits;
    }
    visibility[word] = bits;
    wrap_bit = bits >> 31;
    wrap_shift = (wrap_shift + block - (32 % block)) % block;
  }
}

void render_scanline_apply_mosaic(u16 *render_buffer, u32 h_mosaic) {
  u32 block = h_mosaic + 1;
  for (u32 start = 0; start < 255; start += block) {
    u16 color = render_buffer[start];
    for (u32 pixel = start + 1; pixel <= start + h_mosaic && pixel <= 255; pixel++)
      render_buffer[pixel] = color;
  }
}

// Draws one layer as the first line of its vertical mosaic block: text
// layers through the vertical offset, affine and bitmap layers through the
// reference point; the three values are put back afterwards.
static void render_scanline_bg_mosaic_layer(video_2d_bg_layer_struct *layer, u16 *buffer,
                                            u32 *visibility, u32 line, u32 mosaic_offset) {
  s32 current_x = layer->affine_current_x;
  s32 current_y = layer->affine_current_y;
  u16 vertical_offset = layer->vertical_offset;
  layer->affine_current_x = (s32)((u32)current_x - (u32)(s32)layer->affine_dmx * mosaic_offset);
  layer->affine_current_y = (s32)((u32)current_y - (u32)(s32)layer->affine_dmy * mosaic_offset);
  layer->vertical_offset = (u16)(vertical_offset - mosaic_offset);
  layer->render_function(layer, buffer, visibility, line);
  layer->affine_current_x = current_x;
  layer->affine_current_y = current_y;
  layer->vertical_offset = vertical_offset;
}

// The line's buffers of layer `number` (as the text layers get them),
// the visibility cleared: a renderer with nothing to draw leaves the
// buffers alone, and the layer is then transparent for the line.
static void render_scanline_bg_layer_buffers(const text_lines_4bpp_struct *lines, u32 number,
                                             u16 **buffer, u32 **visibility) {
  *buffer = lines->buffers + number * BG_LINE_BUFFER_SIZE;
  *visibility = lines->visibility + number * 8;
  memset(*visibility, 0, 8 * sizeof(u32));
}

// A layer with mosaic on: drawn as the first line of its vertical block,
// then spread horizontally. Out of line, so that the other layers' calls
// do not pay for its frame.
__attribute__((noinline)) static void render_scanline_bg_layer_mosaic(
    video_2d_struct *video_2d, u32 number, const text_lines_4bpp_struct *lines) {
  video_2d_bg_layer_struct *layer = &video_2d->bg_layers[number];
  u16 *buffer;
  u32 *visibility;
  render_scanline_bg_layer_buffers(lines, number, &buffer, &visibility);
  u32 line = lines->line;
  u32 h_mosaic = video_2d->mosaic & 0xF;
  u32 v_mosaic = (video_2d->mosaic >> 4) & 0xF;
  u32 mosaic_offset = v_mosaic ? line % (v_mosaic + 1) : 0;
  render_scanline_bg_mosaic_layer(layer, buffer, visibility, line, mosaic_offset);
  if (h_mosaic != 0) {
    render_scanline_apply_mosaic_visibility(visibility, h_mosaic);
    render_scanline_apply_mosaic(buffer, h_mosaic);
  }
}

// Draws a layer other than a 4 bpp text layer without mosaic, through its
// renderer, with the mosaic when the layer has it on.
void render_scanline_bg_layer(video_2d_struct *video_2d, u32 number,
                              const text_lines_4bpp_struct *lines) {
  video_2d_bg_layer_struct *layer = &video_2d->bg_layers[number];
  if (layer->bg_control & 0x40) {
    render_scanline_bg_layer_mosaic(video_2d, number, lines);
    return;
  }
  u16 *buffer;
  u32 *visibility;
  render_scanline_bg_layer_buffers(lines, number, &buffer, &visibility);
  layer->render_function(layer, buffer, visibility, lines->line);
}

// 4 bpp text layers without mosaic are drawn together in one call, the
// others one by one. Each layer has its own buffers, so the order they are
// drawn in does not matter.
static void video_2d_bg_layer_kinds(const video_2d_struct *video_2d, u32 *text, u32 *other) {
  const video_2d_bg_layer_struct *layers = video_2d->bg_layers;
  const u8 *order = video_2d->bg_layer_order;
  u32 text_layers = 0;
  u32 other_layers = 0;
  for (u32 i = 0, count = video_2d->active_bg_layers; i < count; i++) {
    u32 number = order[i];
    const video_2d_bg_layer_struct *layer = &layers[number];
    // A direct-mapped layer is read from its VRAM bank by the compositor.
    if (layer->direct_bank_ptr != nullptr) continue;
    if (layer->render_function == render_scanline_tiled && !(layer->bg_control & 0xC0))
      text_layers |= 1u << number;
    else
      other_layers |= 1u << number;
  }
  *text = text_layers;
  *other = other_layers;
}

void video_2d_sort_bg_layers(video_2d_struct *video_2d) {
  u32 text_layers, other_layers;
  video_2d_bg_layer_kinds(video_2d, &text_layers, &other_layers);
  video_2d->bg_text_layers = (u8)text_layers;
  video_2d->bg_other_layers = (u8)other_layers;
}

// Sorts the layers afresh (the NEON dispatcher reads the kept sort): the
// tests' oracle for both.
void render_scanline_bg_generic(video_2d_struct *video_2d, u16 *bg_buffers, u32 *bg_visibility,
                                u32 line) {
  u32 text_layers, other_layers;
  video_2d_bg_layer_kinds(video_2d, &text_layers, &other_layers);
  text_lines_4bpp_struct lines = {video_2d->bg_layers, bg_buffers, bg_visibility, line,
                                  text_layers};
  while (other_layers != 0) {
    u32 number = (u32)__builtin_ctz(other_layers);
    other_layers &= other_layers - 1;
    render_scanline_bg_layer(video_2d, number, &lines);
  }
  if (text_layers != 0) lines.mask = render_scanline_text_rows(video_2d, &lines, text_layers);
  if (lines.mask != 0) render_scanline_tiled_lines_4bpp_generic(&lines);
  if (video_2d_bg_line_observer != nullptr)
    video_2d_bg_line_observer(video_2d, bg_buffers, bg_visibility, line);
}

// Once an engine line, the two affine layers written out with plain core
// adds (the vectoriser pairs x and y through the stack, and a loop over
// the two costs its own count).
static void video_2d_step_affine_reference(video_2d_bg_layer_struct *layer) {
  layer->affine_current_x = (s32)((u32)layer->affine_current_x + (u32)(s32)layer->affine_dmx);
  layer->affine_current_y = (s32)((u32)layer->affine_current_y + (u32)(s32)layer->affine_dmy);
}

__attribute__((optimize("no-tree-vectorize"))) void video_2d_step_affine_references(
    video_2d_struct *video_2d, u32 line) {
  video_2d_bg_layer_struct *layers = video_2d->bg_layers;
  if (line != 0) {
    video_2d_step_affine_reference(&layers[2]);
    video_2d_step_affine_reference(&layers[3]);
    return;
  }
  for (u32 number = 2; number < 4; number++) {
    video_2d_bg_layer_struct *layer = &layers[number];
    layer->affine_current_x = layer->affine_reference_x;
    layer->affine_current_y = layer->affine_reference_y;
    layer->affine_settings_dirty = 1;
  }
}

void render_scanline_null(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                          u32 *render_visibility, u32 line) {}

void render_scanline_tiled_stage_row(const video_2d_bg_layer_struct *bg_layer, u32 y, u16 *row) {
  u32 first, second;
  render_scanline_tiled_row_blocks(bg_layer, y, &first, &second);
  memcpy(row, bg_layer->vram_map + first, 64);
  memcpy(row + 32, bg_layer->vram_map + second, 64);
}

// The eight pixel values of one tile row, flips applied.
static void render_scanline_tiled_fetch(const video_2d_bg_layer_struct *bg_layer, u32 entry,
                                        u32 y, u32 bpp8, u8 *pixels) {
  u32 row = y & 7;
  if (entry & 0x800) row = 7 - row;
  u32 tile = entry & 0x3FF;
  const u8 *vram = bg_layer->vram_map + bg_layer->tile_base;
  if (bpp8) {
    memcpy(pixels, vram + tile * 64 + row * 8, 8);
  } else {
    const u8 *bytes = vram + tile * 32 + row * 4;
    for (u32 k = 0; k < 8; k++) pixels[k] = (bytes[k >> 1] >> (4 * (k & 1))) & 0xF;
  }
  if (entry & 0x400) {
    for (u32 k = 0; k < 4; k++) {
      u8 swap = pixels[k];
      pixels[k] = pixels[7 - k];
      pixels[7 - k] = swap;
    }
  }
}

void render_scanline_tiled_generic(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                   u32 *render_visibility, u32 line) {
  u32 control = bg_layer->bg_control;
  u32 bpp8 = (control >> 7) & 1;
  const u16 *palette = bg_layer->palette;
  u32 extended = bpp8 && bg_layer->use_extended_palette;
  if (extended) {
    palette = bg_layer->extended_palette;
    if (palette == nullptr) return;
  }
  u32 y = (bg_layer->vertical_offset + line) & 0x1FF;
  u32 scroll = bg_layer->horizontal_offset & 0x1FF;
  u32 fine = scroll & 7;
  alignas(16) u16 row[64];
  render_scanline_tiled_stage_row(bg_layer, y, row);

  alignas(16) u8 pixels[33 * 8];
  for (u32 t = 0; t < 33; t++) {
    u32 entry = row[((scroll >> 3) & 31) + t];
    u8 *tile_pixels = pixels + t * 8;
    render_scanline_tiled_fetch(bg_layer, entry, y, bpp8, tile_pixels);
    u32 bank = entry >> 12;
    for (u32 k = 0; k < 8; k++) {
      u32 value = tile_pixels[k];
      if (bpp8)
        render_buffer[t * 8 + k] = (u16)(value | (extended ? bank << 8 : 0));
      else
        render_buffer[(s32)(t * 8 + k) - (s32)fine] = palette[bank * 16 + value];
    }
  }
  if (bpp8) render_scanline_palette_lookup_8bpp_generic(render_buffer, render_buffer + fine,
                                                        palette, 255);

  memset(render_visibility, 0, 8 * sizeof(u32));
  for (u32 p = 0; p < 256; p++)
    if (pixels[fine + p] != 0) render_visibility[p >> 5] |= 1u << (p & 31);
}

void render_scanline_tiled_lines_4bpp_generic(const text_lines_4bpp_struct *lines) {
  for (u32 number = 0; number < 4; number++) {
    if (!(lines->mask & (1u << number))) continue;
    render_scanline_tiled_generic(lines->layers + number,
                                  lines->buffers + number * BG_LINE_BUFFER_SIZE,
                                  lines->visibility + number * 8, lines->line);
  }
}

void render_scanline_palette_lookup_8bpp_generic(u16 *dest, const u16 *src, const u16 *palette,
                                                 u32 width) {
  u32 count = 8 * (width / 8 + 1);
  for (u32 i = 0; i < count; i += 8) {
    // A group is read whole before it is written: dest may lie below src.
    u16 group[8];
    for (u32 k = 0; k < 8; k++) group[k] = palette[src[i + k] & 0xFFF];
    memcpy(dest + i, group, sizeof(group));
  }
}

bool video_2d_bytes_equal_generic(const void *a, const void *b, u32 bytes) {
  return memcmp(a, b, bytes) == 0;
}

#ifndef __ARM_NEON
bool video_2d_bytes_equal(const void *a, const void *b, u32 bytes) {
  return video_2d_bytes_equal_generic(a, b, bytes);
}

void render_scanline_bg(video_2d_struct *video_2d, u16 *bg_buffers, u32 *bg_visibility, u32 line) {
  render_scanline_bg_generic(video_2d, bg_buffers, bg_visibility, line);
}

void render_scanline_tiled(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                           u32 *render_visibility, u32 line) {
  render_scanline_tiled_generic(bg_layer, render_buffer, render_visibility, line);
}

void render_scanline_palette_lookup_8bpp(u16 *dest, const u16 *src, const u16 *palette,
                                         u32 width) {
  render_scanline_palette_lookup_8bpp_generic(dest, src, palette, width);
}

void render_scanline_tiled_lines_4bpp(const text_lines_4bpp_struct *lines) {
  render_scanline_tiled_lines_4bpp_generic(lines);
}
#endif
