// NEON forms of the background line kernels: the text renderer, the 8 bpp
// palette lookup, the affine span kernels and pixel loops, and the visibility
// packers. Each computes exactly what its `_generic` twin computes; they work
// on whole 8- or 16-byte blocks and so write past the last used element into
// the slack every caller's buffer has.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include <cstddef>
#include <cstring>

#include "video_2d_bg.h"

// True when the two blocks match. The differences of the whole range are collected first and
// tested once at the end, so there is no early exit. The length is taken in steps of 32: with
// `bytes` = 40, bytes 40 to 63 are read and compared too, so both blocks must be readable, and
// meant to match, up to the next multiple of 32. Length 0 gives true.
bool video_2d_bytes_equal(const void *a, const void *b, u32 bytes) {
  const u8 *left = static_cast<const u8 *>(a), *right = static_cast<const u8 *>(b);
  uint8x16_t low = vdupq_n_u8(0), high = vdupq_n_u8(0);
  for (u32 i = 0; i < bytes; i += 32) {
    // XOR leaves a non-zero bit wherever the inputs differ, and OR keeps it through the later
    // steps.
    low = vorrq_u8(low, veorq_u8(vld1q_u8(left + i), vld1q_u8(right + i)));
    high = vorrq_u8(high, veorq_u8(vld1q_u8(left + i + 16), vld1q_u8(right + i + 16)));
  }
  // Folds 128 bits to 64, then to two 32-bit lanes, as the test for zero is made in a core
  // register.
  uint32x4_t any = vreinterpretq_u32_u8(vorrq_u8(low, high));
  uint32x2_t half = vorr_u32(vget_low_u32(any), vget_high_u32(any));
  return (vget_lane_u32(half, 0) | vget_lane_u32(half, 1)) == 0;
}

// One byte of visibility bits from eight values: bit k = value k not 0.
static inline u8 neon_pack_nonzero(uint8x8_t values) {
  // vtst turns each non-zero value into 0xFF, so the AND leaves the lane's own weight. Values {5,
  // 0, 0, 1, 0, 0, 0, 0} leave 1 and 8, which add up to 9.
  static const u8 weights_table[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  uint8x8_t bits = vand_u8(vtst_u8(values, values), vld1_u8(weights_table));
  // Three pairwise adds bring the sum of all eight lanes into lane 0. The weights are distinct
  // powers of two, so nothing carries and the largest sum is 255.
  bits = vpadd_u8(bits, bits);
  bits = vpadd_u8(bits, bits);
  bits = vpadd_u8(bits, bits);
  return vget_lane_u8(bits, 0);
}

// One byte of visibility bits from eight colours: bit k = bit 15 of colour k. The shift by 15
// leaves 0 or 1 in each lane, which is then moved to the lane's own bit position before the lanes
// are added together.
static inline u8 neon_pack_bit15(uint16x8_t values) {
  static const s8 shifts_table[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  uint8x8_t bits = vmovn_u16(vshrq_n_u16(values, 15));
  bits = vshl_u8(bits, vld1_s8(shifts_table));
  bits = vpadd_u8(bits, bits);
  bits = vpadd_u8(bits, bits);
  bits = vpadd_u8(bits, bits);
  return vget_lane_u8(bits, 0);
}

// Replaces each index by its palette colour. Only the low 12 bits of an index count, which is room
// for 16 banks of 256 colours. `dest` may be the same buffer as `src` or lie below it, since each
// block of eight is loaded before it is stored and later blocks read only from higher addresses.
void render_scanline_palette_lookup_8bpp(u16 *dest, const u16 *src, const u16 *palette,
                                         u32 width) {
  // Rounds up to whole blocks, and adds a full block when `width` is already a multiple of 8: 255
  // gives 256 entries, but 256 gives 264. Both buffers need that room.
  u32 count = 8 * (width / 8 + 1);
  const uint16x8_t index_mask = vdupq_n_u16(0xFFF);
  for (u32 i = 0; i < count; i += 8) {
    uint16x8_t index = vandq_u16(vld1q_u16(src + i), index_mask);
    // The lane loads each replace one lane of an existing vector, so it needs a defined start
    // value; all eight lanes are overwritten below.
    uint16x8_t colors = vdupq_n_u16(0);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 0), colors, 0);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 1), colors, 1);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 2), colors, 2);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 3), colors, 3);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 4), colors, 4);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 5), colors, 5);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 6), colors, 6);
    colors = vld1q_lane_u16(palette + vgetq_lane_u16(index, 7), colors, 7);
    vst1q_u16(dest + i, colors);
  }
}

// Text background.

// 256 bits of visibility from 256 values: bit i = value i not 0. 64 values
// a step, as eight bytes of the mask.
static inline void neon_pack_nonzero_256(const u8 *values, u32 *visibility) {
  static const u8 weights_table[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                       1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(weights_table);
  // The mask is written as bytes, which relies on little-endian words: byte n holds the bits of
  // values 8n to 8n + 7.
  u8 *bytes = reinterpret_cast<u8 *>(visibility);
  for (u32 step = 0; step < 4; step++) {
    uint8x16_t q0 = vld1q_u8(values), q1 = vld1q_u8(values + 16);
    uint8x16_t q2 = vld1q_u8(values + 32), q3 = vld1q_u8(values + 48);
    q0 = vandq_u8(vtstq_u8(q0, q0), weights);
    q1 = vandq_u8(vtstq_u8(q1, q1), weights);
    q2 = vandq_u8(vtstq_u8(q2, q2), weights);
    q3 = vandq_u8(vtstq_u8(q3, q3), weights);
    // Pairwise adds keep the order of their inputs, so after three levels byte n of `quads` is the
    // sum of the weights of values 8n to 8n + 7 in this group of 64.
    uint8x8_t pairs0 = vpadd_u8(vget_low_u8(q0), vget_high_u8(q0));
    uint8x8_t pairs1 = vpadd_u8(vget_low_u8(q1), vget_high_u8(q1));
    uint8x8_t pairs2 = vpadd_u8(vget_low_u8(q2), vget_high_u8(q2));
    uint8x8_t pairs3 = vpadd_u8(vget_low_u8(q3), vget_high_u8(q3));
    uint8x8_t quads = vpadd_u8(vpadd_u8(pairs0, pairs1), vpadd_u8(pairs2, pairs3));
    vst1_u8(bytes + step * 8, quads);
    values += 64;
  }
}

// The map row of a line: the two screen blocks' 32 entries each, in display
// order (as render_scanline_tiled_stage_row, without its calls).
static inline void neon_stage_row(const video_2d_bg_layer_struct *bg_layer, u32 y, u16 *row) {
  u32 first, second;
  render_scanline_tiled_row_blocks(bg_layer, y, &first, &second);
  // `first` and `second` are added to a byte pointer, so they are byte offsets, not entry numbers.
  // Each block gives 64 bytes, which is 32 two-byte entries.
  const u8 *blocks[2] = {bg_layer->vram_map + first, bg_layer->vram_map + second};
  u8 *out = reinterpret_cast<u8 *>(row);
  for (u32 b = 0; b < 2; b++) {
    uint8x16_t q0 = vld1q_u8(blocks[b]), q1 = vld1q_u8(blocks[b] + 16);
    uint8x16_t q2 = vld1q_u8(blocks[b] + 32), q3 = vld1q_u8(blocks[b] + 48);
    vst1q_u8(out + b * 64, q0);
    vst1q_u8(out + b * 64 + 16, q1);
    vst1q_u8(out + b * 64 + 32, q2);
    vst1q_u8(out + b * 64 + 48, q3);
  }
}

// The eight pixel values of one 8 bpp tile row, flips applied.
static inline uint8x8_t neon_tiled_fetch_8bpp(const u8 *tiles, u32 entry, u32 y) {
  u32 row = (entry & 0x800) ? 7 - (y & 7) : (y & 7);
  uint8x8_t values = vld1_u8(tiles + (entry & 0x3FF) * 64 + row * 8);
  if (entry & 0x400) values = vrev64_u8(values);
  return values;
}

// The 4 bpp lines in assembly (src/arm/video_2d_bg_text.S) read these
// fields at these offsets.
static_assert(offsetof(text_lines_4bpp_struct, layers) == 0 &&
              offsetof(text_lines_4bpp_struct, buffers) == 4 &&
              offsetof(text_lines_4bpp_struct, visibility) == 8 &&
              offsetof(text_lines_4bpp_struct, line) == 12 &&
              offsetof(text_lines_4bpp_struct, mask) == 16);
// The assembly has these offsets written in as numbers, so a field moved in the struct must be
// moved there as well. Pointers at offsets 4 and 8 hold only with 4-byte pointers, so a build with
// wider ones stops here.
static_assert(offsetof(video_2d_bg_layer_struct, vram_map) == 4 &&
              offsetof(video_2d_bg_layer_struct, palette) == 8 &&
              offsetof(video_2d_bg_layer_struct, map_base) == 28 &&
              offsetof(video_2d_bg_layer_struct, tile_base) == 32 &&
              offsetof(video_2d_bg_layer_struct, bg_control) == 120 &&
              offsetof(video_2d_bg_layer_struct, horizontal_offset) == 122 &&
              offsetof(video_2d_bg_layer_struct, vertical_offset) == 124 &&
              sizeof(video_2d_bg_layer_struct) == 176);
// 544 bytes are 272 entries: the 33 tiles of a line take 264, which leaves one block of eight to
// spare.
static_assert(BG_LINE_BUFFER_SIZE * sizeof(u16) == 544);
// And the dispatcher there these.
// The decoded text rows' line (video_2d_text_rows.S) reads these.
static_assert(offsetof(video_2d_struct, engine_number) == 163 &&
              offsetof(video_2d_struct, render_batch) == 523992 &&
              offsetof(video_2d_struct, palette_writes) == 524000 &&
              offsetof(video_2d_struct, bg_line_pointers) == 524004);
// The offsets used for choosing and calling the layers' renderers, as opposed to those for drawing
// a line. The same rule holds: change struct and assembly together.
static_assert(offsetof(video_2d_struct, bg_layer_order) == 120 &&
              offsetof(video_2d_struct, active_bg_layers) == 158 &&
              offsetof(video_2d_struct, bg_text_layers) == 164 &&
              offsetof(video_2d_struct, bg_other_layers) == 165 &&
              offsetof(video_2d_struct, bg_layers) == 176 &&
              offsetof(video_2d_bg_layer_struct, direct_bank_ptr) == 16 &&
              offsetof(video_2d_bg_layer_struct, render_function) == 24);

// 8 bpp: the values (with the bank in the high byte for extended palettes)
// to dest, then through the palette in one pass.
static void neon_tiled_line_8bpp(const u16 *entries, const u8 *tiles, u32 y, u32 extended,
                                 u16 *dest, u8 *values) {
  // 33 tiles, not 32, since a line that starts inside a tile touches one more: with a fine scroll
  // of 5, the 256 pixels are values 5 to 260, and 256 to 260 belong to the 33rd tile.
  for (u32 t = 0; t < 33; t++) {
    u32 entry = entries[t];
    uint8x8_t pixels = neon_tiled_fetch_8bpp(tiles, entry, y);
    vst1_u8(values + t * 8, pixels);
    uint16x8_t out = vmovl_u8(pixels);
    // Entry bits 12-15 become index bits 8-11: entry 0x3005 with pixel value 7 gives index 0x307.
    // `values` keeps the pixel without the bank, because colour 0 of bank 3 is index 0x300 and
    // would no longer look like zero.
    if (extended) out = vorrq_u16(out, vdupq_n_u16((u16)((entry >> 12) << 8)));
    vst1q_u16(dest + t * 8, out);
  }
}

// Draws one line of a text layer: colours to `render_buffer`, one bit for each opaque pixel to
// `render_visibility`. Bit 7 of the control register picks 8 bpp, which is handled here; 4 bpp
// lines are wrapped in a record and passed on. `render_buffer` also serves as scratch space for
// the palette indexes, so it must hold all 264 of them, not just 256.
void render_scanline_tiled(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                           u32 *render_visibility, u32 line) {
  if (!(bg_layer->bg_control & 0x80)) {
    const text_lines_4bpp_struct lines = {bg_layer, render_buffer, render_visibility, line, 1};
    render_scanline_tiled_lines_4bpp(&lines);
    return;
  }
  // An extended palette replaces the normal one and is indexed by bank and value together. When it
  // is null the function returns before any store, so buffer and visibility keep what the caller
  // had in them.
  const u16 *palette = bg_layer->palette;
  u32 extended = bg_layer->use_extended_palette;
  if (extended) {
    palette = bg_layer->extended_palette;
    if (palette == nullptr) return;
  }
  // Position and scroll wrap at 512 pixels. The scroll then splits into a tile part and the 0 to 7
  // pixels within the tile.
  u32 y = (bg_layer->vertical_offset + line) & 0x1FF;
  u32 scroll = bg_layer->horizontal_offset & 0x1FF;
  u32 fine = scroll & 7;
  const u8 *tiles = bg_layer->vram_map + bg_layer->tile_base;
  alignas(16) u16 row[64];
  neon_stage_row(bg_layer, y, row);
  // Bit 8 of the scroll drops out here because the staged row is already in display order. The
  // start is at most entry 31, so 33 tiles end at entry 63, the last one staged. A scroll of 269
  // gives entry 1 and a fine scroll of 5.
  const u16 *entries = row + ((scroll >> 3) & 31);
  // The values of all 33 tiles; the line's pixel 0 is value `fine`.
  alignas(16) u8 values[33 * 8];
  neon_tiled_line_8bpp(entries, tiles, y, extended, render_buffer, values);
  // Works in place: the indexes start `fine` entries above the colours, so a store never reaches
  // an index that is still to be read. The width of 255 makes exactly 256 entries.
  render_scanline_palette_lookup_8bpp(render_buffer, render_buffer + fine, palette, 255);
  // Taken from `values`, since the buffer now holds colours. The last value read is at most 7 +
  // 255 = 262, inside the 264 there are.
  neon_pack_nonzero_256(values + fine, render_visibility);
}

// Visibility packers.

void render_scanline_set_visibility_8bpp(const u8 *pixel_visibility_buffer, u32 *visibility_buffer,
                                         u32 left_edge, u32 right_edge) {
  // An edge pair that covers blocks 0 to 31 is a full line and takes the faster packer.
  if ((left_edge >> 3) == 0 && (right_edge >> 3) == 31) {
    neon_pack_nonzero_256(pixel_visibility_buffer, visibility_buffer);
    return;
  }
  u8 *bytes = reinterpret_cast<u8 *>(visibility_buffer);
  // The values are read from the start of their buffer, while the bits go to the block of
  // `left_edge`. With edges 20 and 100, blocks 2 to 12 are written and the first value lands on
  // bit 16. Whole bytes are replaced, so bits 16 to 19 and 101 to 103 change too.
  for (u32 block = left_edge >> 3; block <= (right_edge >> 3); block++) {
    bytes[block] = neon_pack_nonzero(vld1_u8(pixel_visibility_buffer));
    pixel_visibility_buffer += 8;
  }
}

// As the 8 bpp packer, but a pixel counts as visible by bit 15 of its colour, and there is no
// separate path for a full line. Bytes of the mask outside the blocks of the two edges are left
// alone.
void render_scanline_set_visibility_16bpp(const u16 *pixel_visibility_buffer,
                                          u32 *visibility_buffer, u32 left_edge, u32 right_edge) {
  u8 *bytes = reinterpret_cast<u8 *>(visibility_buffer);
  for (u32 block = left_edge >> 3; block <= (right_edge >> 3); block++) {
    bytes[block] = neon_pack_bit15(vld1q_u16(pixel_visibility_buffer));
    pixel_visibility_buffer += 8;
  }
}

// The full line of 256 pixels by bit 15. It gathers 64 pixels before it adds, so that seven
// pairwise adds serve eight blocks, where the single-block packer needs three for each.
void render_scanline_set_visibility_full_16bpp(const u16 *pixels, u32 *visibility) {
  u8 *bytes = reinterpret_cast<u8 *>(visibility);
  static const s8 shifts_table[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const int8x8_t shifts = vld1_s8(shifts_table);
  // 64 pixels a step: eight bytes of the mask.
  for (u32 step = 0; step < 4; step++) {
    // Each block holds, for its eight pixels, either 0 or the pixel's bit within the mask byte.
    uint8x8_t blocks[8];
    for (u32 b = 0; b < 8; b++)
      blocks[b] = vshl_u8(vmovn_u16(vshrq_n_u16(vld1q_u16(pixels + b * 8), 15)), shifts);
    // The adds keep the blocks in order, so block b ends up in byte b of the eight stored.
    uint8x8_t pairs0 = vpadd_u8(blocks[0], blocks[1]);
    uint8x8_t pairs1 = vpadd_u8(blocks[2], blocks[3]);
    uint8x8_t pairs2 = vpadd_u8(blocks[4], blocks[5]);
    uint8x8_t pairs3 = vpadd_u8(blocks[6], blocks[7]);
    uint8x8_t quads0 = vpadd_u8(pairs0, pairs1);
    uint8x8_t quads1 = vpadd_u8(pairs2, pairs3);
    vst1_u8(bytes + step * 8, vpadd_u8(quads0, quads1));
    pixels += 64;
  }
}

// Affine span kernels.

u32 render_scanline_affine_setup_tile_widths(s32 d, s32 s, u32 width, u8 *tile_widths,
                                             u32 dp_inv) {
  // Finds the pixels at which a line enters a new tile along one axis. `s` and `d` are the start
  // and the step in 1/256 texel, so a tile is 2048 units. What is stored are pixel positions, not
  // widths; render_scanline_affine_diff_tile_widths turns them into widths later. Returns their
  // number, or 0 with nothing written when the axis does not move. Stores go in blocks of 16, so
  // up to 15 bytes past the last position are overwritten.
  if (d == 0) return 0;
  // Computed unsigned so that overflow wraps. The shifts by 11 round down, also below zero, so
  // their difference is the number of tile borders crossed.
  s32 end = (s32)((u32)s + (u32)d * width);
  s32 tiles = (end >> 11) - (s >> 11);
  if (tiles < 0) tiles = -tiles;
  u32 f = (u32)s & 0x7FF;
  // The distance to the first border, plus what makes the division round up to the first pixel
  // beyond it. Going down, a pixel exactly on the border still belongs to the old tile, hence the
  // different term.
  u32 c = d > 0 ? 2047 - f + (u32)d : f - (u32)d;
  // `dp_inv` stands for 2^31 / |d|, which makes `t` a pixel position with 20 fraction bits. With s
  // = 768 and d = 256, c is 1535 and t is 5.99 pixels, so the first border is at pixel 5, where
  // the position is 768 + 5 * 256 = 2048. The product needs 64 bits.
  u32 t = (u32)(((u64)c * dp_inv) >> 11);
  const u32 lanes[4] = {0, 1, 2, 3};
  // Later borders follow at equal distances of 2048 units, which is one more `dp_inv` each: 5.99,
  // 13.99 and so on.
  uint32x4_t position = vmlaq_n_u32(vdupq_n_u32(t), vld1q_u32(lanes), dp_inv);
  const uint32x4_t step = vdupq_n_u32(4 * dp_inv);
  // 16 positions a step.
  for (s32 k = 0; k < tiles; k += 16) {
    // Drops the fraction; only then is the value narrowed to the byte that is stored.
    uint16x4_t p0 = vmovn_u32(vshrq_n_u32(position, 20));
    position = vaddq_u32(position, step);
    uint16x4_t p1 = vmovn_u32(vshrq_n_u32(position, 20));
    position = vaddq_u32(position, step);
    uint16x4_t p2 = vmovn_u32(vshrq_n_u32(position, 20));
    position = vaddq_u32(position, step);
    uint16x4_t p3 = vmovn_u32(vshrq_n_u32(position, 20));
    position = vaddq_u32(position, step);
    uint8x8_t low = vmovn_u16(vcombine_u16(p0, p1));
    uint8x8_t high = vmovn_u16(vcombine_u16(p2, p3));
    vst1q_u8(tile_widths + k, vcombine_u8(low, high));
  }
  return (u32)tiles;
}

// Map indexes of eight points at once: ((x >> 11) & wrap) + ((y >> 11) & wrap)
// << pitch, times two for u16 entries.
static inline uint16x8_t neon_map_indexes(uint32x4_t x0, uint32x4_t x1, uint32x4_t y0,
                                          uint32x4_t y1, uint32x4_t wrap, int32x4_t pitch,
                                          int32x4_t scale) {
  // With wrap 31 and pitch 5, x = 5000 and y = 4096 are both in tile 2, which gives 2 + (2 << 5) =
  // 66, and 132 as a byte offset. The results are narrowed to 16 bits, so the scaled index has to
  // fit in them.
  uint32x4_t i0 = vaddq_u32(vandq_u32(vshrq_n_u32(x0, 11), wrap),
                            vshlq_u32(vandq_u32(vshrq_n_u32(y0, 11), wrap), pitch));
  uint32x4_t i1 = vaddq_u32(vandq_u32(vshrq_n_u32(x1, 11), wrap),
                            vshlq_u32(vandq_u32(vshrq_n_u32(y1, 11), wrap), pitch));
  return vcombine_u16(vmovn_u32(vshlq_u32(i0, scale)), vmovn_u32(vshlq_u32(i1, scale)));
}

// Writes the map index of each span: entry 0 for the start of the line, entry k + 1 for the tile
// entered at position k. `tile_widths` must still hold positions here, since each is multiplied by
// the step, so this has to run before the widths are differenced. Stores go in blocks of eight,
// past the last entry.
static void neon_setup_map_indexes(const u8 *tile_widths, u16 *map_indexes, u32 tiles,
                                   s32 source_x, s32 source_y, s32 dx, s32 dy, u32 wrap_mask,
                                   u32 map_pitch_shift, u32 scale_shift) {
  const uint32x4_t wrap = vdupq_n_u32(wrap_mask);
  const int32x4_t pitch = vdupq_n_s32((s32)map_pitch_shift);
  const int32x4_t scale = vdupq_n_s32((s32)scale_shift);
  const uint32x4_t sx = vdupq_n_u32((u32)source_x), sy = vdupq_n_u32((u32)source_y);
  {
    uint32x4_t x = sx, y = sy;
    // The start has no position in the list. The vector helper is used for it all the same, and
    // only lane 0 is kept.
    map_indexes[0] = vgetq_lane_u16(neon_map_indexes(x, x, y, y, wrap, pitch, scale), 0);
  }
  for (u32 k = 0; k < tiles; k += 8) {
    uint16x8_t p = vmovl_u8(vld1_u8(tile_widths + k));
    uint32x4_t p0 = vmovl_u16(vget_low_u16(p)), p1 = vmovl_u16(vget_high_u16(p));
    // Unsigned products and sums wrap modulo 2^32, which gives the right bits for negative steps
    // and starts as well.
    uint32x4_t x0 = vmlaq_n_u32(sx, p0, (u32)dx), x1 = vmlaq_n_u32(sx, p1, (u32)dx);
    uint32x4_t y0 = vmlaq_n_u32(sy, p0, (u32)dy), y1 = vmlaq_n_u32(sy, p1, (u32)dy);
    vst1q_u16(map_indexes + 1 + k, neon_map_indexes(x0, x1, y0, y1, wrap, pitch, scale));
  }
}

void render_scanline_affine_setup_map_indexes_extended(const u8 *tile_widths, u16 *map_indexes,
                                                       u32 tiles, s32 source_x, s32 source_y,
                                                       s32 dx, s32 dy, u32 wrap_mask,
                                                       u32 map_pitch_shift) {
  neon_setup_map_indexes(tile_widths, map_indexes, tiles, source_x, source_y, dx, dy, wrap_mask,
                         map_pitch_shift, 1);
}

// One map index for each of the 256 pixels, with no span list: the position moves by a full step
// per pixel. `x0` holds pixels i to i + 3, `x1` the four after them, and both advance by eight
// steps.
static void neon_setup_map_indexes_b(u16 *map_indexes, s32 source_x, s32 source_y, s32 dx,
                                     s32 dy, u32 wrap_mask, u32 map_pitch_shift,
                                     u32 scale_shift) {
  const uint32x4_t wrap = vdupq_n_u32(wrap_mask);
  const int32x4_t pitch = vdupq_n_s32((s32)map_pitch_shift);
  const int32x4_t scale = vdupq_n_s32((s32)scale_shift);
  const u32 lanes[4] = {0, 1, 2, 3};
  uint32x4_t x0 = vmlaq_n_u32(vdupq_n_u32((u32)source_x), vld1q_u32(lanes), (u32)dx);
  uint32x4_t y0 = vmlaq_n_u32(vdupq_n_u32((u32)source_y), vld1q_u32(lanes), (u32)dy);
  const uint32x4_t step_x4 = vdupq_n_u32((u32)dx * 4), step_y4 = vdupq_n_u32((u32)dy * 4);
  const uint32x4_t step_x8 = vdupq_n_u32((u32)dx * 8), step_y8 = vdupq_n_u32((u32)dy * 8);
  for (u32 i = 0; i < 256; i += 8) {
    uint32x4_t x1 = vaddq_u32(x0, step_x4), y1 = vaddq_u32(y0, step_y4);
    vst1q_u16(map_indexes + i, neon_map_indexes(x0, x1, y0, y1, wrap, pitch, scale));
    x0 = vaddq_u32(x0, step_x8);
    y0 = vaddq_u32(y0, step_y8);
  }
}

void render_scanline_affine_setup_map_indexes_b_extended(u16 *map_indexes, s32 source_x,
                                                         s32 source_y, s32 dx, s32 dy,
                                                         u32 wrap_mask, u32 map_pitch_shift) {
  neon_setup_map_indexes_b(map_indexes, source_x, source_y, dx, dy, wrap_mask, map_pitch_shift, 1);
}

// Turns the list of positions into span widths, in place. `width` is the number of the last pixel,
// so `width + 1` closes the last span. Positions 5 and 13 with width 255 become 5, 13, 0, 0 and
// then 5, 8, 243, 0: the widths add up to 256 and the zero ends the list. With no positions the
// first width is 0, which neon_render_pixels reads as 256.
void render_scanline_affine_diff_tile_widths(u8 *tile_widths, u32 tiles, u32 width) {
  tile_widths[tiles] = (u8)(width + 1);
  tile_widths[tiles + 1] = (u8)(width + 1);
  // Each byte less the one before it (the first less 0), 16 a step; the
  // previous block is kept as loaded, before its store.
  uint8x16_t previous = vdupq_n_u8(0);
  for (u32 k = 0; k < tiles + 2; k += 16) {
    uint8x16_t current = vld1q_u8(tile_widths + k);
    // vext puts the last byte of the previous block in front of the first 15 of this one, so each
    // lane meets its predecessor. Subtraction modulo 256 is what turns 0 - 13 into 243.
    vst1q_u8(tile_widths + k, vsubq_u8(current, vextq_u8(previous, current, 15)));
    previous = current;
  }
}

// The direct loop for 8-bit map entries, in assembly
// (src/arm/video_2d_bg_affine.S, which reads the run's fields at the
// offsets pinned below).
static_assert(offsetof(affine_direct_run_struct, map_base_ptr) == 0 &&
              offsetof(affine_direct_run_struct, tile_base_ptr) == 4 &&
              offsetof(affine_direct_run_struct, palette) == 8 &&
              offsetof(affine_direct_run_struct, source_x) == 12 &&
              offsetof(affine_direct_run_struct, source_y) == 16 &&
              offsetof(affine_direct_run_struct, dx) == 20 &&
              offsetof(affine_direct_run_struct, dy) == 24 &&
              offsetof(affine_direct_run_struct, wrap_mask) == 28 &&
              offsetof(affine_direct_run_struct, map_pitch_shift) == 32 &&
              offsetof(affine_direct_run_struct, width) == 36);
// C linkage keeps the plain symbol name that the assembly defines. This form gives the pixel
// values back, the `_visible` one below fills the visibility mask directly.
extern "C" void render_scanline_affine_direct_8bpp_line(const affine_direct_run_struct *run,
                                                        u16 *colors, u8 *values);

extern "C" void render_scanline_affine_direct_8bpp_line_visible(const affine_direct_run_struct *run,
                                                                u16 *colors, u32 *visibility);

void render_scanline_affine_direct_8bpp(const affine_direct_run_struct *run, u16 *render_buffer,
                                        u8 *pixel_values) {
  render_scanline_affine_direct_8bpp_line(run, render_buffer, pixel_values);
}

void render_scanline_affine_direct_8bpp_visible(const affine_direct_run_struct *run,
                                                u16 *render_buffer, u32 *visibility) {
  render_scanline_affine_direct_8bpp_line_visible(run, render_buffer, visibility);
}

// Its layer entry reads these fields of the layer record, besides the
// VRAM view, palette and bases pinned above for the text routine.
static_assert(offsetof(video_2d_bg_layer_struct, affine_current_x) == 112 &&
              offsetof(video_2d_bg_layer_struct, affine_current_y) == 116 &&
              offsetof(video_2d_bg_layer_struct, affine_dx) == 126 &&
              offsetof(video_2d_bg_layer_struct, affine_dy) == 128 &&
              offsetof(video_2d_bg_layer_struct, affine_map_pitch_shift) == 140);
extern "C" void render_scanline_affine_direct_8bpp_layer_visible_line(
    const video_2d_bg_layer_struct *bg_layer, u16 *colors, u32 *visibility);

// Takes the layer record itself instead of a run, so the caller need not fill one in.
void render_scanline_affine_direct_8bpp_layer_visible(const video_2d_bg_layer_struct *bg_layer,
                                                      u16 *render_buffer, u32 *visibility) {
  render_scanline_affine_direct_8bpp_layer_visible_line(bg_layer, render_buffer, visibility);
}

// The decoded texture's line (video_2d_bg_affine.S) reads the run at
// these offsets.
static_assert(offsetof(affine_texture_run_struct, texels) == 0 &&
              offsetof(affine_texture_run_struct, source_x) == 4 &&
              offsetof(affine_texture_run_struct, source_y) == 8 &&
              offsetof(affine_texture_run_struct, dx) == 12 &&
              offsetof(affine_texture_run_struct, dy) == 16 &&
              offsetof(affine_texture_run_struct, map_pitch_shift) == 20);
extern "C" void render_scanline_affine_texture_line(const affine_texture_run_struct *run,
                                                    u16 *colors, u32 *visibility);

void render_scanline_affine_texture(const affine_texture_run_struct *run, u16 *render_buffer,
                                    u32 *visibility) {
  render_scanline_affine_texture_line(run, render_buffer, visibility);
}

// The span loops for 16-bit map entries. First, per span, its tile's first texel offset (and the
// flips, XORed into the texel offset) in a key for each of its pixels, and
// for extended palettes its bank; then eight pixels a step: the texel
// offsets within the tile from the texture position (only bits 8-10 of each
// coordinate count, so 16-bit lanes suffice), one texel and one palette
// fetch per pixel.
template <bool bank>
static void neon_render_pixels(const affine_pixel_run_struct *run, u16 *render_buffer,
                               u8 *pixel_values) {
  // 256 pixels, and a block of 8 of the last key past them.
  alignas(16) u16 keys[256 + 8 + 8];
  // Filled like the keys, and only when `bank` is set. Blocks of eight may run up to 7 entries
  // past pixel 255, and the closing block starts at `count`, so 264 entries are in use at most.
  alignas(16) u8 banks[256 + 8 + 8];
  const u8 *tile_widths = run->tile_widths;
  const u16 *map_indexes = run->map_indexes;
  const u8 *map = run->map_base_ptr;
  u32 count = 0;
  u16 key = 0;
  u8 palette_bank = 0;
  for (u32 span = 0;; span++) {
    u32 width = tile_widths[span];
    // A zero width ends the list, except in the first place, where it stands for a line of 256
    // pixels that stays in one tile. A width list needs its closing zero after that one as well.
    if (width == 0) {
      if (span != 0) break;
      width = 256;
    }
    u16 value;
    // The map index is a byte offset, hence memcpy instead of indexing an array of entries.
    memcpy(&value, map + map_indexes[span], 2);
    // Entry 0x402 is tile 2 flipped horizontally: 128 + 7 = 135. For row 1, column 2 the offset is
    // 10, and 135 XOR 10 = 141, which is row 1, column 5 of tile 2. The largest key, 1023 * 64 +
    // 63, just fits 16 bits.
    key = (u16)((value & 0x3FF) * 64 + ((value & 0x400) ? 7 : 0) + ((value & 0x800) ? 0x38 : 0));
    if (bank) palette_bank = (u8)(value >> 12);
    const uint16x8_t keys_block = vdupq_n_u16(key);
    u16 *keys_out = keys + count;
    u16 *keys_end = keys_out + width;
    // Whole blocks run past the end of a short span. The next span starts at the exact end and
    // overwrites the excess, so spans must be written in ascending order.
    do {
      vst1q_u16(keys_out, keys_block);
      keys_out += 8;
    } while (keys_out < keys_end);
    if (bank) {
      const uint8x8_t banks_block = vdup_n_u8(palette_bank);
      for (u32 k = 0; k < width; k += 8) vst1_u8(banks + count + k, banks_block);
    }
    count += width;
  }
  // The last block's pixels past the run read the last span's tile.
  vst1q_u16(keys + count, vdupq_n_u16(key));
  // The pixel loop reads banks in blocks of eight too, so entries up to 7 past `count` need a
  // valid bank.
  if (bank) vst1_u8(banks + count, vdup_n_u8(palette_bank));

  const u16 lanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  uint16x8_t x = vmlaq_n_u16(vdupq_n_u16((u16)run->source_x), vld1q_u16(lanes), (u16)run->dx);
  uint16x8_t y = vmlaq_n_u16(vdupq_n_u16((u16)run->source_y), vld1q_u16(lanes), (u16)run->dy);
  const uint16x8_t step_x = vdupq_n_u16((u16)(run->dx * 8));
  const uint16x8_t step_y = vdupq_n_u16((u16)(run->dy * 8));
  const uint16x8_t row_bits = vdupq_n_u16(0x38), column_bits = vdupq_n_u16(7);
  const u8 *tiles = run->tile_base_ptr;
  const u16 *palette = run->palette;
  for (u32 i = 0; i < count; i += 8) {
    // Bits 8-10 are the texel within the tile. The row is wanted times 8, so y is shifted by 5
    // instead of 8: y = 0x300 gives 24, the start of row 3.
    uint16x8_t offsets = vorrq_u16(vandq_u16(vshrq_n_u16(y, 5), row_bits),
                                   vandq_u16(vshrq_n_u16(x, 8), column_bits));
    uint16x8_t texels = veorq_u16(vld1q_u16(keys + i), offsets);
    x = vaddq_u16(x, step_x);
    y = vaddq_u16(y, step_y);
    uint16x8_t colors = vdupq_n_u16(0);
// A macro, as the lane number must be a constant. The value is stored before the bank is merged
// in, so colour 0 stays 0 in `pixel_values` whatever the bank.
#define NEON_AFFINE_PIXEL(k)                                               \
  {                                                                        \
    u32 value = tiles[vgetq_lane_u16(texels, k)];                          \
    pixel_values[i + k] = (u8)value;                                       \
    if (bank) value |= (u32)banks[i + k] << 8;                             \
    colors = vld1q_lane_u16(palette + value, colors, k);                   \
  }
    NEON_AFFINE_PIXEL(0)
    NEON_AFFINE_PIXEL(1)
    NEON_AFFINE_PIXEL(2)
    NEON_AFFINE_PIXEL(3)
    NEON_AFFINE_PIXEL(4)
    NEON_AFFINE_PIXEL(5)
    NEON_AFFINE_PIXEL(6)
    NEON_AFFINE_PIXEL(7)
#undef NEON_AFFINE_PIXEL
    vst1q_u16(render_buffer + i, colors);
  }
}

// Entry bits 12-15 are ignored: the 8-bit value alone indexes the palette.
void render_scanline_affine_render_pixels_extended_normal(const affine_pixel_run_struct *run,
                                                          u16 *render_buffer, u8 *pixel_values) {
  neon_render_pixels<false>(run, render_buffer, pixel_values);
}

// Entry bits 12-15 select one of 16 banks of 256 colours, so `palette` has to cover 4096 entries.
void render_scanline_affine_render_pixels_extended_extended(const affine_pixel_run_struct *run,
                                                            u16 *render_buffer,
                                                            u8 *pixel_values) {
  neon_render_pixels<true>(run, render_buffer, pixel_values);
}

#endif
