// The vector forms of the line kernels that run for every pixel of every
// line: gathering, the 6-bit expansion, colour effects, the host screen
// converters and the direct capture. Without NEON each name runs its plain
// twin.
#include "video_2d_kernels.h"

#include "video.h"
#include "video_2d_composite.h"
#include "video_2d_obj.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

// Lane k carries bit k. Tested against a mask byte copied to all lanes, these spread its bits over
// the lanes; ANDed with full lanes, they serve as weights for packing lanes back into bits.
static const u16 lane_bits_16[8] = {1, 2, 4, 8, 16, 32, 64, 128};
static const u8 lane_bits_8[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// 8 lanes of all ones where the mask byte has the lane's bit set.
static inline uint16x8_t mask_lanes_16(u32 byte) {
  // vtst gives all ones where the AND is not zero: byte 0x05 fills lanes 0 and 2.
  return vtstq_u16(vdupq_n_u16(byte), vld1q_u16(lane_bits_16));
}

// 16 lanes from two mask bytes (pixels x to x + 15).
static inline uint8x16_t mask_lanes_8(const u32 *mask, u32 x) {
  // `x` has to be a multiple of 16, so that the 16 bits lie in one mask word: x = 48 takes the
  // upper half of word 1.
  u32 bits = (mask[x >> 5] >> (x & 31)) & 0xFFFF;
  // The low byte goes to lanes 0-7 and the high byte to lanes 8-15, which is why the table of bits
  // repeats after eight.
  uint8x16_t bytes = vcombine_u8(vdup_n_u8(bits & 0xFF), vdup_n_u8(bits >> 8));
  return vtstq_u8(bytes, vld1q_u8(lane_bits_8));
}

// Turns an effect level into a coefficient in 32nds, where 32 is the whole colour: level 8 gives
// 16, and levels from 16 up give 32. The cap also keeps `32 - k` from going below zero.
static u32 neon_coefficient_k(u32 evy) { return evy * 2 > 32 ? 32 : evy * 2; }

// Colour-effect coefficients, sixteen pixels a step.
void render_scanline_color_effects_setup_darken(u8 *a, u8 *b, u32 evy, const u32 *mask) {
  // Darkening scales the first pixel by 32 - k where the mask is set and leaves it whole (32)
  // elsewhere. The second pixel never takes part, so its coefficient is 0 on the whole line.
  const uint8x16_t on = vdupq_n_u8(32 - neon_coefficient_k(evy)), off = vdupq_n_u8(32);
  for (u32 x = 0; x < 256; x += 16) {
    vst1q_u8(a + x, vbslq_u8(mask_lanes_8(mask, x), on, off));
    vst1q_u8(b + x, vdupq_n_u8(0));
  }
}

void render_scanline_color_effects_setup_brighten(u8 *a, u8 *b, u8 *offsets, u32 evy,
                                                  const u32 *mask) {
  // Brightening is c * (32 - k) + 63 * k, over 32. The offset stored is k itself, as
  // render_scanline_color_effects_apply_offset does the multiplication by 63. Level 8 takes a
  // component of 20 to (320 + 1008 + 16) >> 5 = 42. Outside the mask the coefficient is 32 and the
  // offset 0, which changes nothing.
  u32 k = neon_coefficient_k(evy);
  const uint8x16_t on = vdupq_n_u8(32 - k), off = vdupq_n_u8(32), offset = vdupq_n_u8(k);
  for (u32 x = 0; x < 256; x += 16) {
    uint8x16_t lanes = mask_lanes_8(mask, x);
    vst1q_u8(a + x, vbslq_u8(lanes, on, off));
    vst1q_u8(b + x, vdupq_n_u8(0));
    vst1q_u8(offsets + x, vandq_u8(lanes, offset));
  }
}

// Sets the two blend coefficients under the mask only. Unlike the darken and brighten setups it
// keeps what `a` and `b` hold elsewhere, so both must have been filled before. The two are capped
// separately and may add up to 64; the clamp when they are applied takes care of that.
void render_scanline_color_effects_setup_blend(u8 *a, u8 *b, u32 eva, u32 evb, const u32 *mask) {
  const uint8x16_t coefficient_a = vdupq_n_u8(neon_coefficient_k(eva));
  const uint8x16_t coefficient_b = vdupq_n_u8(neon_coefficient_k(evb));
  for (u32 x = 0; x < 256; x += 16) {
    // Nothing selected among these 16 pixels, so the arrays would be stored back unchanged.
    if (((mask[x >> 5] >> (x & 31)) & 0xFFFF) == 0) continue;
    uint8x16_t lanes = mask_lanes_8(mask, x);
    vst1q_u8(a + x, vbslq_u8(lanes, coefficient_a, vld1q_u8(a + x)));
    vst1q_u8(b + x, vbslq_u8(lanes, coefficient_b, vld1q_u8(b + x)));
  }
}

// render_scanline_priority_masks is in video_2d_compose_neon.S.

// A 4 bpp sprite row, one tile (eight pixels) a step: the nibbles split
// and, flipped, reversed; colours through the sprite's 16-entry palette by
// table lookups of its low and high bytes; bit 15 on every pixel but
// colour 0, which stays 0.
static void obj_tile_span_4bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, bool hflip) {
  // With a vertical flip the row counts down from `y`, so `y` must then be the line that shows row
  // 0, the lowest one. In both cases `line` has to lie within the sprite for the row not to be
  // negative.
  s32 row = obj->vflip ? obj->y - (s32)line : (s32)line - obj->y;
  // Rows of tiles are `row_pitch` bytes apart, and a row within a tile is 4 bytes, two pixels in
  // each.
  const u8 *data = obj->base_ptr + (row >> 3) * obj->row_pitch + (row & 7) * 4;
  // Parts the 16 colours into their low and high bytes, since a table lookup returns single bytes.
  // Each table of 16 bytes is indexed by the pixel value directly.
  uint8x16x2_t halves = vld2q_u8(reinterpret_cast<const u8 *>(obj->palette));
  uint8x8x2_t low_table = {{vget_low_u8(halves.val[0]), vget_high_u8(halves.val[0])}};
  uint8x8x2_t high_table = {{vget_low_u8(halves.val[1]), vget_high_u8(halves.val[1])}};
  const uint8x8_t nibble = vdup_n_u8(0xF), opaque_bit = vdup_n_u8(0x80);
  // A tile is 32 bytes. A flipped sprite is walked backwards through memory, so `base_ptr` must
  // then point at the tile that appears leftmost on screen.
  s32 step = hflip ? -32 : 32;
  for (u32 tile = 0; tile < obj->width / 8u; tile++, data += step) {
    u32 packed;
    // Reads exactly the tile row's 4 bytes, with no demand on their alignment.
    memcpy(&packed, data, 4);
    uint8x8_t bytes = vreinterpret_u8_u32(vdup_n_u32(packed));
    // The low nibble is the left pixel, so the low nibbles go first in the zip: byte 0x21 gives
    // values 1, 2.
    uint8x8_t values = vzip_u8(vand_u8(bytes, nibble), vshr_n_u8(bytes, 4)).val[0];
    if (hflip) values = vrev64_u8(values);
    uint8x8_t opaque = vtst_u8(values, values);
    uint8x8_t low = vand_u8(vtbl2_u8(low_table, values), opaque);
    // 0x80 in the high byte is bit 15 of the colour. The AND with `opaque` comes last, so that
    // value 0 gives a plain 0 whatever colour the palette has there.
    uint8x8_t high = vand_u8(vorr_u8(vtbl2_u8(high_table, values), opaque_bit), opaque);
    uint8x8x2_t zipped = vzip_u8(low, high);
    vst1q_u16(pixels + tile * 8, vreinterpretq_u16_u8(vcombine_u8(zipped.val[0], zipped.val[1])));
  }
}

void render_scanline_obj_tile_span_4bpp_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  obj_tile_span_4bpp(obj, pixels, line, false);
}

void render_scanline_obj_tile_span_4bpp_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  obj_tile_span_4bpp(obj, pixels, line, true);
}

// render_scanline_obj_row_4bpp is in video_2d_obj_neon.S.

// render_scanline_obj_affine_4bpp is in video_2d_obj_neon.S.

// Eight pixels at a time: the opaque lanes (bit 15 spread by an arithmetic
// shift) pick the row over the line, and fold into one byte of bits.
void render_scanline_obj_merge_row(u16 *line, u32 *placed, const u16 *row, u32 width, s32 left) {
  // Clips the row to the line's 256 pixels. A 16-pixel row at -5 uses its pixels 5 to 15, and at
  // 250 its pixels 0 to 5. If the row lies wholly outside, `start` is not below `end` and nothing
  // is done.
  s32 start = left < 0 ? -left : 0;
  s32 end = left + (s32)width > 256 ? 256 - left : (s32)width;
  static const u16 lane_numbers[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint16x8_t lanes = vld1q_u16(lane_numbers), weights = vld1q_u16(lane_bits_16);
  for (s32 i = start; i < end; i += 8) {
    u32 x = (u32)(left + i);
    uint16x8_t pixels = vld1q_u16(row + i);
    uint16x8_t opaque = vreinterpretq_u16_s16(vshrq_n_s16(vreinterpretq_s16_u16(pixels), 15));
    // Lanes past the clipped end count as transparent. They are still loaded and stored,
    // unchanged, so `line` needs 7 entries of room after pixel 255, and `row` must be readable in
    // blocks of eight from `start`.
    if (end - i < 8) opaque = vandq_u16(opaque, vcltq_u16(lanes, vdupq_n_u16(end - i)));
    // Opaque pixels replace what is in the line, so rows merged later lie on top of earlier ones.
    vst1q_u16(line + x, vbslq_u16(opaque, pixels, vld1q_u16(line + x)));
    uint16x8_t bits = vandq_u16(opaque, weights);
    uint16x4_t sum = vpadd_u16(vget_low_u16(bits), vget_high_u16(bits));
    sum = vpadd_u16(sum, sum);
    sum = vpadd_u16(sum, sum);
    u32 byte = vget_lane_u16(sum, 0), shift = x & 31;
    placed[x >> 5] |= byte << shift;
    // The byte may straddle two mask words. At x = 30 a full byte sets bits 30 and 31 of one word
    // and the low six bits (0xFF >> 2 = 0x3F) of the next. For x above 248 the next word is
    // placed[8]: only 0 is ORed in, as lanes past the line were cleared, but the word has to
    // exist.
    if (shift > 24) placed[(x >> 5) + 1] |= byte >> (32 - shift);
  }
}

// The blocks' first pixels are taken before anything is stored: a store of
// sixteen lanes covers a block of at most sixteen pixels and runs into the
// blocks after it, which their own stores, in ascending order, then put
// right. The pixels before the first block start are cleared last.
void render_scanline_obj_mosaic_row(u16 *pixels, u32 width, s32 left, u32 h_mosaic) {
  // `h_mosaic` is the block size less one. It may be 15 at most, as the stores below fill 16
  // pixels for each block.
  u32 block = h_mosaic + 1;
  // Blocks are aligned to the screen, not to the sprite, so this is the distance from `left` to
  // the next multiple of the block size. At left = 5 with blocks of 4 it is 3 (screen pixel 8).
  // The added block keeps the remainder positive for sprites that start off the left edge: left =
  // -3 also gives 3, which is screen pixel 0.
  u32 first = (u32)(((s32)block - ((left % (s32)block) + (s32)block) % (s32)block) % (s32)block);
  // Room for 128 blocks, so a row may have no more than 128 block starts.
  u16 starts[128];
  u32 count = 0;
  for (u32 start = first; start < width; start += block) starts[count++] = pixels[start];
  u16 *out = pixels + first;
  // The last block's store can run up to 15 pixels past `width`, so the row buffer needs that much
  // room behind it.
  for (u32 i = 0; i < count; i++, out += block) {
    uint16x8_t value = vdupq_n_u16(starts[i]);
    vst1q_u16(out, value);
    vst1q_u16(out + 8, value);
  }
  static const u16 lane_numbers[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // `first` is below 16, so two vectors cover the pixels before the first block. They become 0,
  // which is transparent. These 16 entries are rewritten whatever the width.
  const uint16x8_t limit = vdupq_n_u16(first);
  for (u32 half = 0; half < 16; half += 8) {
    uint16x8_t before = vcltq_u16(vld1q_u16(lane_numbers + half), limit);
    vst1q_u16(pixels + half, vbicq_u16(vld1q_u16(pixels + half), before));
  }
}

// Takes `other` where the mask bit is set and `source` elsewhere. `dest` may be the same as
// `source`, and words of the mask that are 0 then cost nothing.
void render_scanline_select_pixels_binary(u16 *dest, const u16 *source, const u16 *other,
                                          const u32 *mask) {
  for (u32 word = 0; word < 8; word++) {
    u32 bits = mask[word];
    u32 base = word * 32;
    if (bits == 0) {
      // 32 pixels of two bytes each. The test avoids copying a block onto itself.
      if (dest != source) memcpy(dest + base, source + base, 64);
      continue;
    }
    for (u32 group = 0; group < 4; group++) {
      u32 i = base + group * 8;
      uint16x8_t lanes = mask_lanes_16((bits >> (group * 8)) & 0xFF);
      vst1q_u16(dest + i, vbslq_u16(lanes, vld1q_u16(other + i), vld1q_u16(source + i)));
    }
  }
}

// As the selection between two lines, but with one fixed colour in place of the second line. There
// is no shortcut for empty mask words, so the whole line is stored each time.
void render_scanline_select_pixels_binary_scalar(u16 *dest, const u16 *source, u16 value,
                                                 const u32 *mask) {
  uint16x8_t values = vdupq_n_u16(value);
  for (u32 x = 0; x < 256; x += 8) {
    uint16x8_t lanes = mask_lanes_16((mask[x >> 5] >> (x & 31)) & 0xFF);
    vst1q_u16(dest + x, vbslq_u16(lanes, values, vld1q_u16(source + x)));
  }
}

// The 3D layer's masked pixels into a split line (and their alpha), 16 a
// step: VLD4 parts the colour words into their bytes.
void render_scanline_select_pixels_binary32(u8 *dest, u8 *pixel_alpha, const u32 *layer_3d,
                                            const u32 *mask) {
  // Only pixels under the mask are replaced, so `dest` must already hold the rest of the line.
  // Groups of 16 without a mask bit are passed over and their 3D pixels are not even read.
  for (u32 x = 0; x < 256; x += 16) {
    if (((mask[x >> 5] >> (x & 31)) & 0xFFFF) == 0) continue;
    uint8x16_t lanes = mask_lanes_8(mask, x);
    uint8x16x4_t color = vld4q_u8(reinterpret_cast<const u8 *>(layer_3d + x));
    // The first three bytes of a colour word go to three planes 256 bytes apart, the layout of all
    // split lines here.
    for (u32 c = 0; c < 3; c++)
      vst1q_u8(dest + 256 * c + x, vbslq_u8(lanes, color.val[c], vld1q_u8(dest + 256 * c + x)));
    // The fourth byte is the alpha. A caller that has no use for it passes null.
    if (pixel_alpha != nullptr)
      vst1q_u8(pixel_alpha + x, vbslq_u8(lanes, color.val[3], vld1q_u8(pixel_alpha + x)));
  }
}

// Extracts one 5-bit component and doubles it to 6 bits. The shift is a variable, so it is done as
// a left shift by a negative count; the `_n` form would need a constant.
static inline uint8x8_t expand_component(uint16x8_t color, int shift) {
  uint16x8_t component = vandq_u16(vshlq_u16(color, vdupq_n_s16(-shift)), vdupq_n_u16(0x1F));
  return vmovn_u16(vshlq_n_u16(component, 1));
}

// Splits a line of 15-bit colours into three planes of 256 bytes: bits 0-4, bits 5-9 and bits
// 10-14. Doubling leaves the lowest bit 0, so 0x7FFF becomes 62 in each plane, not 63. Bit 15 is
// dropped.
void render_scanline_expand_6bit_split(u8 *dest, const u16 *source) {
  for (u32 x = 0; x < 256; x += 8) {
    uint16x8_t color = vld1q_u16(source + x);
    vst1_u8(dest + x, expand_component(color, 0));
    vst1_u8(dest + 256 + x, expand_component(color, 5));
    vst1_u8(dest + 512 + x, expand_component(color, 10));
  }
}

// render_scanline_gather_split is in video_2d_compose_neon.S.

// min(63, (sum + 16) >> 5) of two vectors of 16-bit sums (no sum reaches
// 2^16: the largest is 63 x 32 x 3 + 16).
static inline uint8x16_t round_clamp(uint16x8_t low, uint16x8_t high) {
  // The narrowing is harmless before the clamp: the largest sum, 6064, is 189 after the shift and
  // still fits a byte.
  return vminq_u8(vcombine_u8(vrshrn_n_u16(low, 5), vrshrn_n_u16(high, 5)), vdupq_n_u8(63));
}

// Sixteen pixels a step, the three planes with the same coefficients.
void render_scanline_color_effects_apply(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                         const u8 *b) {
  // Each component becomes first * a + second * b, rounded and clamped. With 40 and 20 at
  // coefficients of 16 the sum is 960, and (960 + 16) >> 5 = 30.
  for (u32 x = 0; x < 256; x += 16) {
    uint8x16_t coefficient_a = vld1q_u8(a + x);
    uint8x16_t coefficient_b = vld1q_u8(b + x);
#pragma GCC unroll 3
    for (u32 plane = 0; plane < 768; plane += 256) {
      uint8x16_t front = vld1q_u8(pixel_buffers + plane + x);
      // The second pixel's three planes follow those of the first at SPLIT_LINE_BYTES.
      uint8x16_t second = vld1q_u8(pixel_buffers + SPLIT_LINE_BYTES + plane + x);
      uint16x8_t low = vmull_u8(vget_low_u8(front), vget_low_u8(coefficient_a));
      uint16x8_t high = vmull_u8(vget_high_u8(front), vget_high_u8(coefficient_a));
      low = vmlal_u8(low, vget_low_u8(second), vget_low_u8(coefficient_b));
      high = vmlal_u8(high, vget_high_u8(second), vget_high_u8(coefficient_b));
      vst1q_u8(dest + plane + x, round_clamp(low, high));
    }
  }
}

void render_scanline_color_effects_apply_offset(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                                const u8 *b, const u8 *offsets) {
  // The largest component value, towards which the offset brightens.
  const uint8x8_t white = vdup_n_u8(63);
  for (u32 x = 0; x < 256; x += 16) {
    uint8x16_t coefficient_a = vld1q_u8(a + x);
    uint8x16_t coefficient_b = vld1q_u8(b + x);
    uint8x16_t offset = vld1q_u8(offsets + x);
    // The offset is the same for the three planes, so its product is made once for 16 pixels and
    // serves as the start of each plane's sum.
    uint16x8_t offset_low = vmull_u8(vget_low_u8(offset), white);
    uint16x8_t offset_high = vmull_u8(vget_high_u8(offset), white);
#pragma GCC unroll 3
    for (u32 plane = 0; plane < 768; plane += 256) {
      uint8x16_t front = vld1q_u8(pixel_buffers + plane + x);
      uint8x16_t second = vld1q_u8(pixel_buffers + SPLIT_LINE_BYTES + plane + x);
      uint16x8_t low = vmlal_u8(offset_low, vget_low_u8(front), vget_low_u8(coefficient_a));
      uint16x8_t high = vmlal_u8(offset_high, vget_high_u8(front), vget_high_u8(coefficient_a));
      low = vmlal_u8(low, vget_low_u8(second), vget_low_u8(coefficient_b));
      high = vmlal_u8(high, vget_high_u8(second), vget_high_u8(coefficient_b));
      vst1q_u8(dest + plane + x, round_clamp(low, high));
    }
  }
}

// Darkens or brightens a line in one pass, for when there is no second pixel to blend. It joins
// the work of the setup and apply kernels without the coefficient arrays in between. Outside the
// mask the component is unchanged, since (32c + 16) >> 5 = c.
void render_scanline_shade(u8 *dest, const u8 *source, u32 darken, u32 evy, const u32 *mask) {
  u32 k = evy * 2 > 32 ? 32 : evy * 2;
  const uint8x16_t on_coefficient = vdupq_n_u8(32 - k);
  const uint8x16_t off_coefficient = vdupq_n_u8(32);
  // Darkening goes towards 0 and so adds nothing; brightening adds k parts of 63. At level 4, k is
  // 8: darkening takes 40 to (40 * 24 + 16) >> 5 = 30.
  const uint8x16_t on_offset = vdupq_n_u8(darken ? 0 : k);
  const uint8x8_t white = vdup_n_u8(63);
  for (u32 x = 0; x < 256; x += 16) {
    uint8x16_t lanes = mask_lanes_8(mask, x);
    uint8x16_t coefficient = vbslq_u8(lanes, on_coefficient, off_coefficient);
    uint8x16_t offset = vandq_u8(lanes, on_offset);
    uint16x8_t offset_low = vmull_u8(vget_low_u8(offset), white);
    uint16x8_t offset_high = vmull_u8(vget_high_u8(offset), white);
#pragma GCC unroll 3
    for (u32 plane = 0; plane < 768; plane += 256) {
      uint8x16_t c = vld1q_u8(source + plane + x);
      uint16x8_t low = vmlal_u8(offset_low, vget_low_u8(c), vget_low_u8(coefficient));
      uint16x8_t high = vmlal_u8(offset_high, vget_high_u8(c), vget_high_u8(coefficient));
      vst1q_u8(dest + plane + x, round_clamp(low, high));
    }
  }
}

// render_scanline_color_effects_convert_32_1x,
// render_scanline_shade_convert_32_1x and the gathering kernels with an
// effect are in video_2d_compose_neon.S.

void render_scanline_color_convert_direct_32_1x(const u8 *line, u32 *dest) {
  // Joins the three planes into colour words, 6 bits scaled to 8 by a shift, so that 63 becomes
  // 252. The bytes in memory are first plane, second plane, third plane, then 0xFF.
  u8 *bytes = reinterpret_cast<u8 *>(dest);
  for (u32 x = 0; x < 256; x += 16) {
    uint8x16x4_t pixels;
    pixels.val[0] = vshlq_n_u8(vld1q_u8(line + x), 2);
    pixels.val[1] = vshlq_n_u8(vld1q_u8(line + 256 + x), 2);
    pixels.val[2] = vshlq_n_u8(vld1q_u8(line + 512 + x), 2);
    pixels.val[3] = vdupq_n_u8(0xFF);
    vst4q_u8(bytes + x * 4, pixels);
  }
}

// Interleaves the pixels of two lines: a0 b0 a1 b1 ...
static inline void store_interleaved(u8 *bytes, uint8x16_t red_a, uint8x16_t red_b,
                                     uint8x16_t green_a, uint8x16_t green_b, uint8x16_t blue_a,
                                     uint8x16_t blue_b) {
  // Each zip gives two vectors: the first holds pixels 0 to 7 of both lines, the second pixels 8
  // to 15. They are stored one after the other, 64 bytes each.
  uint8x16x2_t red = vzipq_u8(red_a, red_b);
  uint8x16x2_t green = vzipq_u8(green_a, green_b);
  uint8x16x2_t blue = vzipq_u8(blue_a, blue_b);
  for (u32 half = 0; half < 2; half++) {
    uint8x16x4_t pixels;
    pixels.val[0] = red.val[half];
    pixels.val[1] = green.val[half];
    pixels.val[2] = blue.val[half];
    pixels.val[3] = vdupq_n_u8(0xFF);
    vst4q_u8(bytes + half * 64, pixels);
  }
}

// Two source lines make one line of 512 words, in which pixel x of `line_a` is word 2x and that of
// `line_b` is word 2x + 1. Sixteen pixels of each take 128 bytes, hence `x * 8`.
void render_scanline_color_convert_direct_32_2x(const u8 *line_a, const u8 *line_b, u32 *dest) {
  u8 *bytes = reinterpret_cast<u8 *>(dest);
  for (u32 x = 0; x < 256; x += 16) {
    store_interleaved(bytes + x * 8, vshlq_n_u8(vld1q_u8(line_a + x), 2),
                      vshlq_n_u8(vld1q_u8(line_b + x), 2),
                      vshlq_n_u8(vld1q_u8(line_a + 256 + x), 2),
                      vshlq_n_u8(vld1q_u8(line_b + 256 + x), 2),
                      vshlq_n_u8(vld1q_u8(line_a + 512 + x), 2),
                      vshlq_n_u8(vld1q_u8(line_b + 512 + x), 2));
  }
}

// (c x coefficient + offset) >> 3 for 16 values.
static inline uint8x16_t shade_channel(const u8 *plane, uint8x8_t coefficient,
                                       uint16x8_t offset) {
  // The shift by 3 joins the division by 32 with the scaling by 4 from 6 to 8 bits: coefficient 32
  // with offset 0 takes 63 to 252, the same as the direct converters. The narrowing does not
  // saturate, so the sum must stay below 2048.
  uint8x16_t c = vld1q_u8(plane);
  uint16x8_t low = vmlal_u8(offset, vget_low_u8(c), coefficient);
  uint16x8_t high = vmlal_u8(offset, vget_high_u8(c), coefficient);
  return vcombine_u8(vshrn_n_u16(low, 3), vshrn_n_u16(high, 3));
}

// The direct conversion with a brightness change for the whole line: one coefficient and one
// offset for all pixels and planes. They are narrowed to 8 and 16 bits here. The offset is added
// as it is, so it must already include the multiplication by the target value.
void render_scanline_color_convert_shade_32_1x(const u8 *line, u32 *dest, u32 coefficient,
                                               u32 offset) {
  u8 *bytes = reinterpret_cast<u8 *>(dest);
  uint8x8_t coefficients = vdup_n_u8(coefficient);
  uint16x8_t offsets = vdupq_n_u16(offset);
  for (u32 x = 0; x < 256; x += 16) {
    uint8x16x4_t pixels;
    pixels.val[0] = shade_channel(line + x, coefficients, offsets);
    pixels.val[1] = shade_channel(line + 256 + x, coefficients, offsets);
    pixels.val[2] = shade_channel(line + 512 + x, coefficients, offsets);
    pixels.val[3] = vdupq_n_u8(0xFF);
    vst4q_u8(bytes + x * 4, pixels);
  }
}

// The two-line form: both lines get the same coefficient and offset, then their pixels alternate
// as in the direct one.
void render_scanline_color_convert_shade_32_2x(const u8 *line_a, const u8 *line_b, u32 *dest,
                                               u32 coefficient, u32 offset) {
  u8 *bytes = reinterpret_cast<u8 *>(dest);
  uint8x8_t coefficients = vdup_n_u8(coefficient);
  uint16x8_t offsets = vdupq_n_u16(offset);
  for (u32 x = 0; x < 256; x += 16) {
    store_interleaved(bytes + x * 8, shade_channel(line_a + x, coefficients, offsets),
                      shade_channel(line_b + x, coefficients, offsets),
                      shade_channel(line_a + 256 + x, coefficients, offsets),
                      shade_channel(line_b + 256 + x, coefficients, offsets),
                      shade_channel(line_a + 512 + x, coefficients, offsets),
                      shade_channel(line_b + 512 + x, coefficients, offsets));
  }
}

// Packs the split line back into 15-bit colours, with bit 15 set on each pixel. The shift by 1
// undoes the doubling of render_scanline_expand_6bit_split: 62, 0, 2 become 31, 0, 1 and the pixel
// is 0x841F. Work goes in blocks of eight, so a width that is not a multiple of 8 is rounded up.
void render_scanline_capture_direct(capture_settings_struct *settings, u16 *dest,
                                    const u8 *line) {
  for (u32 x = 0; x < settings->width; x += 8) {
    uint16x8_t red = vmovl_u8(vshr_n_u8(vld1_u8(line + x), 1));
    uint16x8_t green = vmovl_u8(vshr_n_u8(vld1_u8(line + 256 + x), 1));
    uint16x8_t blue = vmovl_u8(vshr_n_u8(vld1_u8(line + 512 + x), 1));
    uint16x8_t pixel = vorrq_u16(red, vshlq_n_u16(green, 5));
    pixel = vorrq_u16(pixel, vshlq_n_u16(blue, 10));
    vst1q_u16(dest + x, vorrq_u16(pixel, vdupq_n_u16(0x8000)));
  }
}

void render_scanline_capture_blended(capture_settings_struct *settings, u16 *dest,
                                     const u16 *source_b, const u8 *line) {
  // Weight 16 for the line and 0 for the other source is a plain capture, so the vector form can
  // do it; `source_b` is not read then. Other weights go through the generic code.
  if (settings->blend_b == 0 && settings->blend_a == 16) {
    render_scanline_capture_direct(settings, dest, line);
    return;
  }
  render_scanline_capture_blended_generic(settings, dest, source_b, line);
}

// Sixteen pixels' alpha bytes: a mask bit for each non-zero alpha, and the
// lanes whose alpha is 1 to 30 added to *partial.
static inline u32 visibility_bits_16(const u32 *layer_3d, uint8x16_t *partial) {
  uint8x16_t alpha = vld4q_u8(reinterpret_cast<const u8 *>(layer_3d)).val[3];
  // All ones for each pixel with an alpha other than 0. It picks the mask bits, and keeps alpha 0
  // out of the partial lanes although 0 is below 31.
  uint8x16_t shown = vtstq_u8(alpha, alpha);
  *partial = vorrq_u8(*partial, vandq_u8(shown, vcltq_u8(alpha, vdupq_n_u8(31))));
  uint8x16_t bits = vandq_u8(shown, vld1q_u8(lane_bits_8));
  // Three pairwise adds reduce 16 weighted lanes to two bytes, lanes 0-7 in the first and 8-15 in
  // the second. Read as one 16-bit value, they have pixel k at bit k.
  uint8x8_t sums = vpadd_u8(vget_low_u8(bits), vget_high_u8(bits));
  sums = vpadd_u8(sums, sums);
  sums = vpadd_u8(sums, sums);
  return vget_lane_u16(vreinterpret_u16_u8(sums), 0);
}

// Sets the layer's visibility mask and tells what kind of blending the line needs: 2 if at least
// one pixel has an alpha from 1 to 30, 16 if the visible pixels are all opaque, 0 if none is
// visible. A single pixel of alpha 12 among opaque ones is enough for 2.
u32 render_scanline_set_3d_visibility(u32 *mask, const u32 *layer_3d) {
  uint8x16_t partial = vdupq_n_u8(0);
  u32 any = 0;
  for (u32 word = 0; word < 8; word++) {
    const u32 *pixels = layer_3d + word * 32;
    // The second group of 16 pixels goes to the upper half of the word. Both calls only OR into
    // `partial`, so their order does not matter.
    u32 bits = visibility_bits_16(pixels, &partial) | visibility_bits_16(pixels + 16, &partial) << 16;
    mask[word] = bits;
    any |= bits;
  }
  // `partial` has gathered the whole line, and a non-zero half means that some lane was
  // translucent. This has to be tested before `any`, as translucent pixels set mask bits too.
  uint64x2_t halves = vreinterpretq_u64_u8(partial);
  if ((vgetq_lane_u64(halves, 0) | vgetq_lane_u64(halves, 1)) != 0) return 2;  // per-pixel alpha
  if (any) return 16;  // opaque 3D pixels take no blending
  return 0;
}

#else

// From here on, the build without NEON: the functions pass their arguments on unchanged, so
// callers use the same names in either build. A change to a signature has to be made in both
// branches.
u32 render_scanline_set_3d_visibility(u32 *mask, const u32 *layer_3d) {
  return render_scanline_set_3d_visibility_generic(mask, layer_3d);
}


void render_scanline_select_pixels_binary(u16 *dest, const u16 *source, const u16 *other,
                                          const u32 *mask) {
  render_scanline_select_pixels_binary_generic(dest, source, other, mask);
}

void render_scanline_select_pixels_binary_scalar(u16 *dest, const u16 *source, u16 value,
                                                 const u32 *mask) {
  render_scanline_select_pixels_binary_scalar_generic(dest, source, value, mask);
}

void render_scanline_expand_6bit_split(u8 *dest, const u16 *source) {
  render_scanline_expand_6bit_split_generic(dest, source);
}

void render_scanline_select_pixels_binary32(u8 *dest, u8 *pixel_alpha, const u32 *layer_3d,
                                            const u32 *mask) {
  render_scanline_select_pixels_binary32_generic(dest, pixel_alpha, layer_3d, mask);
}

// Defined in this branch only, as with NEON the name comes from video_2d_compose_neon.S. The same
// goes for the other kernels that file provides.
void render_scanline_gather_split(u8 *dest, u16 *const *layer_lines, const u32 *sets, u32 layers,
                                  u16 backdrop, const u32 *words) {
  render_scanline_gather_split_generic(dest, layer_lines, sets, layers, backdrop, words);
}

void render_scanline_color_effects_apply(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                         const u8 *b) {
  render_scanline_color_effects_apply_generic(dest, pixel_buffers, a, b);
}

void render_scanline_color_effects_apply_offset(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                                const u8 *b, const u8 *offsets) {
  render_scanline_color_effects_apply_offset_generic(dest, pixel_buffers, a, b, offsets);
}

void render_scanline_shade(u8 *dest, const u8 *source, u32 darken, u32 evy, const u32 *mask) {
  render_scanline_shade_generic(dest, source, darken, evy, mask);
}

void render_scanline_color_convert_direct_32_1x(const u8 *line, u32 *dest) {
  render_scanline_color_convert_direct_32_1x_generic(line, dest);
}

void render_scanline_color_effects_convert_32_1x(u32 *dest, const u8 *pixel_buffers, const u8 *a,
                                                 const u8 *b, const u8 *offsets, u32 coefficient,
                                                 u32 offset) {
  render_scanline_color_effects_convert_32_1x_generic(dest, pixel_buffers, a, b, offsets,
                                                      coefficient, offset);
}

void render_scanline_blend_convert_32_1x(u32 *dest, const u8 *pixel_buffers, u32 eva, u32 evb,
                                         const u32 *mask, u32 coefficient, u32 offset) {
  render_scanline_blend_convert_32_1x_generic(dest, pixel_buffers, eva, evb, mask, coefficient,
                                              offset);
}

void render_scanline_shade_convert_32_1x(u32 *dest, const u8 *source, u32 darken, u32 evy,
                                         const u32 *mask, u32 coefficient, u32 offset) {
  render_scanline_shade_convert_32_1x_generic(dest, source, darken, evy, mask, coefficient,
                                              offset);
}

// Gathering, shading and conversion in a single call, from the layers' lines straight to colour
// words, so no split line passes through the caller.
void render_scanline_gather_shade_convert_32_1x(u32 *dest, u16 *const *layer_lines,
                                                const u32 *sets, u32 layers, u16 backdrop,
                                                const u32 *mask, u32 darken, u32 evy,
                                                u32 coefficient, u32 offset) {
  render_scanline_gather_shade_convert_32_1x_generic(dest, layer_lines, sets, layers, backdrop,
                                                     mask, darken, evy, coefficient, offset);
}

void render_scanline_gather_blend_convert_32_1x(u32 *dest, u16 *const *layer_lines,
                                                const u32 *sets, u32 layers, u16 backdrop,
                                                const u8 *second, u32 eva, u32 evb,
                                                const u32 *mask, u32 coefficient, u32 offset) {
  render_scanline_gather_blend_convert_32_1x_generic(dest, layer_lines, sets, layers, backdrop,
                                                     second, eva, evb, mask, coefficient, offset);
}

void render_scanline_color_convert_direct_32_2x(const u8 *line_a, const u8 *line_b, u32 *dest) {
  render_scanline_color_convert_direct_32_2x_generic(line_a, line_b, dest);
}

void render_scanline_color_convert_shade_32_1x(const u8 *line, u32 *dest, u32 coefficient,
                                               u32 offset) {
  render_scanline_color_convert_shade_32_1x_generic(line, dest, coefficient, offset);
}

void render_scanline_color_convert_shade_32_2x(const u8 *line_a, const u8 *line_b, u32 *dest,
                                               u32 coefficient, u32 offset) {
  render_scanline_color_convert_shade_32_2x_generic(line_a, line_b, dest, coefficient, offset);
}

void render_scanline_capture_direct(capture_settings_struct *settings, u16 *dest,
                                    const u8 *line) {
  render_scanline_capture_direct_generic(settings, dest, line);
}

// No shortcut for the weights 16 and 0 in this branch: the generic code gets every combination.
void render_scanline_capture_blended(capture_settings_struct *settings, u16 *dest,
                                     const u16 *source_b, const u8 *line) {
  render_scanline_capture_blended_generic(settings, dest, source_b, line);
}

void render_scanline_obj_merge_row(u16 *line, u32 *placed, const u16 *row, u32 width, s32 left) {
  render_scanline_obj_merge_row_generic(line, placed, row, width, left);
}

void render_scanline_color_effects_setup_darken(u8 *a, u8 *b, u32 evy, const u32 *mask) {
  render_scanline_color_effects_setup_darken_generic(a, b, evy, mask);
}

void render_scanline_color_effects_setup_brighten(u8 *a, u8 *b, u8 *offsets, u32 evy,
                                                  const u32 *mask) {
  render_scanline_color_effects_setup_brighten_generic(a, b, offsets, evy, mask);
}

void render_scanline_color_effects_setup_blend(u8 *a, u8 *b, u32 eva, u32 evb, const u32 *mask) {
  render_scanline_color_effects_setup_blend_generic(a, b, eva, evb, mask);
}

// With NEON this name, too, is defined in assembly, so the argument order here has to stay in step
// with the registers read there.
void render_scanline_priority_masks(const u8 *layer_order, u32 layer_count, const u32 *visibility,
                                    u32 *first, u32 *second, u32 active_layers) {
  render_scanline_priority_masks_generic(layer_order, layer_count, visibility, first, second,
                                         active_layers);
}

#endif
