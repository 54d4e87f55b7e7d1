// Bitmap backgrounds (256 colours through the palette, or direct 15-bit
// colours with an opacity bit), unscaled or rotated and scaled like affine
// layers, wrapping or clipped; and the direct-mapped layers: a 256x256
// direct-colour bitmap shown untransformed from a bank mapped at its base is
// read by the compositor straight from VRAM.
#include "video_2d_bg.h"
#include "video.h"

#include <cstring>

// Draws one 256-pixel line of a bitmap layer as 16-bit colours plus a mask of one bit per pixel,
// and finds the layers whose rows can be used in place. One template serves both pixel sizes: it
// stores each raw pixel beside its colour, because opacity is judged on the raw value, and a
// packer then turns the raw values into mask bits. The mapping half runs apart from the drawing
// and leaves pointers in the layer structures, which the compositor turns into row addresses.
void render_scanline_visibility_run_8bpp(const u8 *pixels, u32 *visibility, u32 left, u32 right);

// The packer fills whole bytes, so the pixels of the two edge bytes that lie outside the run must
// be cleared afterwards. With left 3 and right 12, byte 0 is ANDed with 0xF8 and byte 1 with 0x1F.
// When both edges fall in one byte, both masks apply to it.
static void render_scanline_visibility_run_16bpp(const u16 *pixels, u32 *visibility, u32 left,
                                                 u32 right) {
  render_scanline_set_visibility_16bpp(pixels, visibility, left, right);
  u8 *bytes = reinterpret_cast<u8 *>(visibility);
  bytes[left >> 3] &= (u8)(0xFF << (left & 7));
  bytes[right >> 3] &= (u8)(0xFF >> (7 - (right & 7)));
}

// The pixel types: a palette index, or a direct colour as it is shown.
struct bitmap_8bpp {
  typedef u8 pixel;
  // Index 0 gets a colour as well; only the mask built from the raw index hides it.
  static u16 color(const u16 *palette, u8 value) { return palette[value]; }
  static void visibility_run(const u8 *pixels, u32 *visibility, u32 left, u32 right) {
    render_scanline_visibility_run_8bpp(pixels, visibility, left, right);
  }
  static void visibility_full(const u8 *pixels, u32 *visibility) {
    render_scanline_set_visibility_8bpp(pixels, visibility, 0, 255);
  }
};

struct bitmap_16bpp {
  typedef u16 pixel;
  static u16 color(const u16 *palette, u16 value) { return value; }
  static void visibility_run(const u16 *pixels, u32 *visibility, u32 left, u32 right) {
    render_scanline_visibility_run_16bpp(pixels, visibility, left, right);
  }
  static void visibility_full(const u16 *pixels, u32 *visibility) {
    render_scanline_set_visibility_16bpp(pixels, visibility, 0, 255);
  }
};

template <typename format>
struct bitmap_line {
  typedef typename format::pixel pixel;
  const pixel *bitmap;
  const u16 *palette;
  u16 *render_buffer;
  // Raw values, indexed by screen position like render_buffer; the visibility packers read these.
  pixel *pixels;
  // Counts pixels, not bytes: with a shift of 8, row 2 starts at element 512 for either pixel
  // size.
  u32 pitch_shift;

  void put(u32 i, u32 column, u32 row) {
    pixel value = bitmap[(row << pitch_shift) + column];
    render_buffer[i] = format::color(palette, value);
    pixels[i] = value;
  }
};

template <typename format>
static void render_scanline_bitmap(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                   u32 *render_visibility) {
  typedef typename format::pixel pixel;
  alignas(16) pixel pixel_buffer[256 + 16];
  bitmap_line<format> out = {
      reinterpret_cast<const pixel *>(bg_layer->vram_map + bg_layer->bitmap_base),
      bg_layer->palette, render_buffer, pixel_buffer, bg_layer->bitmap_pitch_shift};
  // Coordinates carry 8 fraction bits, so 0x100 is one pixel.
  s32 x = bg_layer->affine_current_x, y = bg_layer->affine_current_y;
  s32 dx = bg_layer->affine_dx, dy = bg_layer->affine_dy;
  u32 mask_x = bg_layer->bitmap_wrap_mask_x, mask_y = bg_layer->bitmap_wrap_mask_y;
  u32 wrap = bg_layer->bg_control & 0x2000;
  s32 left, right;

  // With a step of exactly one pixel the fraction never changes, so the shift is done once and the
  // column simply counts up.
  if (dx == 0x100 && dy == 0) {
    if (wrap) {
      // Shifting before masking makes negative positions wrap: a y of -0x100 gives -1, which a
      // mask of 255 turns into row 255.
      u32 row = (u32)(y >> 8) & mask_y;
      u32 column = (u32)(x >> 8) & mask_x;
      for (u32 i = 0; i < 256; i++, column = (column + 1) & mask_x) out.put(i, column, row);
      format::visibility_full(pixel_buffer, render_visibility);
      return;
    }
    // Cleared before the early returns, so that a line outside the bitmap ends up fully
    // transparent although no colour is written.
    memset(render_visibility, 0, 8 * sizeof(u32));
    s32 row = y >> 8;
    if (row < 0 || row > (s32)mask_y) return;
    s32 c0 = x >> 8;
    // For a 128-pixel wide bitmap and c0 = -20, left is 20 and right is 127 + 20 = 147. A bitmap
    // wholly off one side gives right < left: c0 = 200 makes right -73.
    left = c0 < 0 ? -c0 : 0;
    right = (s32)mask_x - c0 < 255 ? (s32)mask_x - c0 : 255;
    if (right < left) return;
    for (s32 i = left; i <= right; i++) out.put(i, (u32)(c0 + i), (u32)row);
  } else {
    if (wrap) {
      // Each position is worked out from the start of the line. The unsigned arithmetic lets large
      // coordinates wrap round, where signed overflow would be undefined.
      for (u32 i = 0; i < 256; i++) {
        // Arithmetic shifts of the 32-bit coordinates.
        u32 column = (u32)((s32)((u32)x + (u32)dx * i) >> 8) & mask_x;
        u32 row = (u32)((s32)((u32)y + (u32)dy * i) >> 8) & mask_y;
        out.put(i, column, row);
      }
      format::visibility_full(pixel_buffer, render_visibility);
      return;
    }
    if (bg_layer->affine_settings_dirty) render_scanline_update_affine_variables_bitmap(bg_layer);
    memset(render_visibility, 0, 8 * sizeof(u32));
    if (!affine_clip_line(bg_layer, &left, &right)) return;
    for (s32 i = left; i <= right; i++) {
      s32 column = (s32)((u32)x + (u32)dx * (u32)i) >> 8;
      s32 row = (s32)((u32)y + (u32)dy * (u32)i) >> 8;
      // The edges keep both inside the bitmap; the masks keep a stale edge
      // state (a layer not drawn on every line) inside it too.
      out.put((u32)i, (u32)column & mask_x, (u32)row & mask_y);
    }
  }
  // The packer expects its source to start at the block of eight that holds the left edge. With
  // left 20 it starts at pixel 16; pixels 16 to 19 were never written, so their bits must not
  // survive.
  format::visibility_run(pixel_buffer + (left & ~7), render_visibility, (u32)left, (u32)right);
}

// The position comes from affine_current_x and affine_current_y, which must already stand at the
// wanted line.
void render_scanline_bitmap_8bpp(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                 u32 *render_visibility, u32 line) {
  render_scanline_bitmap<bitmap_8bpp>(bg_layer, render_buffer, render_visibility);
}

void render_scanline_bitmap_16bpp(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                  u32 *render_visibility, u32 line) {
  render_scanline_bitmap<bitmap_16bpp>(bg_layer, render_buffer, render_visibility);
}

// Visibility packers, plain forms.

void render_scanline_set_visibility_8bpp_generic(const u8 *pixel_visibility_buffer,
                                                 u32 *visibility_buffer, u32 left_edge,
                                                 u32 right_edge) {
  // Byte access puts pixel n at bit n % 32 of word n / 32 on a little-endian machine.
  u8 *bytes = reinterpret_cast<u8 *>(visibility_buffer);
  // Covers every block the edges touch and overwrites its whole byte. The source pointer belongs
  // to the first block, not to pixel 0: edges 20 and 147 read 136 pixels into bytes 2 to 18.
  for (u32 block = left_edge >> 3; block <= (right_edge >> 3); block++) {
    u8 bits = 0;
    for (u32 k = 0; k < 8; k++)
      if (pixel_visibility_buffer[k] != 0) bits |= 1u << k;
    bytes[block] = bits;
    pixel_visibility_buffer += 8;
  }
}

void render_scanline_set_visibility_16bpp_generic(const u16 *pixel_visibility_buffer,
                                                  u32 *visibility_buffer, u32 left_edge,
                                                  u32 right_edge) {
  u8 *bytes = reinterpret_cast<u8 *>(visibility_buffer);
  for (u32 block = left_edge >> 3; block <= (right_edge >> 3); block++) {
    u8 bits = 0;
    // Bit 15 alone decides: 0x8000 is opaque black, while 0x7FFF is transparent.
    for (u32 k = 0; k < 8; k++)
      if (pixel_visibility_buffer[k] & 0x8000) bits |= 1u << k;
    bytes[block] = bits;
    pixel_visibility_buffer += 8;
  }
}

void render_scanline_set_visibility_full_16bpp_generic(const u16 *pixels, u32 *visibility) {
  for (u32 word = 0; word < 8; word++) {
    u32 bits = 0;
    for (u32 k = 0; k < 32; k++) bits |= (u32)(pixels[word * 32 + k] >> 15) << k;
    visibility[word] = bits;
  }
}

// Direct-mapped layers, decided once per drawn frame.

void video_2d_map_bg_direct_layer(video_2d_struct *video_2d, u32 layer_number) {
  video_2d_bg_layer_struct *layer = &video_2d->bg_layers[layer_number];
  // Tests the size, the bitmap type and the direct-colour bit. The wrap bit 0x2000 is left out
  // because an untransformed 256x256 bitmap at the origin never reaches its edges.
  if ((layer->bg_control & 0xC0FC) != 0x4084) return;
  if (layer->affine_reference_x != 0 || layer->affine_reference_y != 0) return;
  if (layer->affine_dx != 0x100 || layer->affine_dy != 0 || layer->affine_dmx != 0 ||
      layer->affine_dmy != 0x100)
    return;
  video_struct *video = video_2d->video;
  // Rounds down to the 128 KB bank: a base of 0x24000 lies in the block at 0x20000.
  u32 block = layer->bitmap_base & ~0x1FFFFu;
  s32 found = -1;
  for (u32 bank = 0; bank < 4; bank++) {
    vram_bank_map_struct *map = &video->vram_bank_maps[bank];
    if (map->address_space_type == VRAM_ADDRESS_SPACE_ARM9 &&
        map->region_offset * VRAM_PAGE_SIZE == block)
      found = (s32)bank;
  }
  // Both pointers then stay null, and the compositor uses the layer's drawn line.
  if (found < 0) return;
  layer->direct_bank_ptr = reinterpret_cast<u16 *>(layer->vram_map + layer->bitmap_base);

  capture_settings_struct *capture = &video->capture_settings;
  // Offset within the bank in 16-bit pixels; a base of 0x24000 gives 0x2000, which is chunk 1.
  u32 offset = (layer->bitmap_base / 2) % 65536;
  u16 *hires = capture->hires_bank_ptrs[found];
  u32 first_chunk = offset >> 13;
  // A screen of 256x192 pixels spans six chunks of 8192, hence six valid bits in a row.
  u32 chunks = (capture->hires_valid[found] >> first_chunk) & 0x3F;
  // Above 0x4000 the 0xC000 pixels of a screen would run past the bank's 0x10000. The copy has
  // three rows of 2-byte pixels for each bank row, so its byte position is 6 times the offset. If
  // any condition fails, the sub-lines repeat the bank's own row.
  if (offset <= 0x4000 && hires != nullptr && chunks == 0x3F)
    layer->direct_bank_hires_ptr = reinterpret_cast<u16 *>(reinterpret_cast<u8 *>(hires) + 6 * offset);
}

void video_2d_map_bg_direct_layers(video_2d_struct *video_2d) {
  // The mapping only sets pointers when it succeeds, so last frame's must be dropped first,
  // whatever the mode.
  for (u32 number = 2; number < 4; number++) {
    video_2d->bg_layers[number].direct_bank_ptr = nullptr;
    video_2d->bg_layers[number].direct_bank_hires_ptr = nullptr;
  }
  switch (video_2d->display_control & 7) {
    case 3:
    case 4:
      video_2d_map_bg_direct_layer(video_2d, 3);
      break;
    case 5:
      video_2d_map_bg_direct_layer(video_2d, 2);
      video_2d_map_bg_direct_layer(video_2d, 3);
      break;
    default:
      break;
  }
  video_2d_sort_bg_layers(video_2d);
}

#ifndef __ARM_NEON
// Without NEON the public packers are the plain forms.
void render_scanline_set_visibility_8bpp(const u8 *pixel_visibility_buffer, u32 *visibility_buffer,
                                         u32 left_edge, u32 right_edge) {
  render_scanline_set_visibility_8bpp_generic(pixel_visibility_buffer, visibility_buffer,
                                              left_edge, right_edge);
}

void render_scanline_set_visibility_16bpp(const u16 *pixel_visibility_buffer,
                                          u32 *visibility_buffer, u32 left_edge, u32 right_edge) {
  render_scanline_set_visibility_16bpp_generic(pixel_visibility_buffer, visibility_buffer,
                                               left_edge, right_edge);
}

void render_scanline_set_visibility_full_16bpp(const u16 *pixels, u32 *visibility) {
  render_scanline_set_visibility_full_16bpp_generic(pixels, visibility);
}
#endif
