// NEON forms of the texture unpacking kernels. Each computes exactly what
// its `_generic` twin in texture_cache_kernels.cpp computes; whole vectors
// are done with NEON and the last few entries one at a time, so nothing is
// read or written beyond the sizes given.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include "texture_cache.h"

void texture_cache_convert_2bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size) {
  const uint8x16_t mask = vdupq_n_u8(3);
  u32 i = 0;
  for (; i + 16 <= texture_size; i += 16) {
    uint8x16_t bytes = vld1q_u8(texture_source + i);
    uint8x16x4_t out;
    out.val[0] = vandq_u8(bytes, mask);
    out.val[1] = vandq_u8(vshrq_n_u8(bytes, 2), mask);
    out.val[2] = vandq_u8(vshrq_n_u8(bytes, 4), mask);
    out.val[3] = vshrq_n_u8(bytes, 6);
    vst4q_u8(texture_dest + i * 4, out);
  }
  texture_cache_convert_2bpp_generic(texture_dest + i * 4, texture_source + i, texture_size - i);
}

// 64 source bytes per step, split into low and high nibbles and stored
// interleaved.
void texture_cache_convert_4bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size) {
  const uint8x16_t mask = vdupq_n_u8(0xF);
  u32 i = 0;
  for (; i + 64 <= texture_size; i += 64) {
    for (u32 k = 0; k < 64; k += 16) {
      uint8x16_t bytes = vld1q_u8(texture_source + i + k);
      uint8x16x2_t out;
      out.val[0] = vandq_u8(bytes, mask);
      out.val[1] = vshrq_n_u8(bytes, 4);
      vst2q_u8(texture_dest + (i + k) * 2, out);
    }
  }
  texture_cache_convert_4bpp_generic(texture_dest + i * 2, texture_source + i, texture_size - i);
}

void texture_cache_convert_8bpp(u8 *texture_dest, const u8 *texture_source, u32 texture_size) {
  u32 i = 0;
  for (; i + 16 <= texture_size; i += 16) vst1q_u8(texture_dest + i, vld1q_u8(texture_source + i));
  texture_cache_convert_8bpp_generic(texture_dest + i, texture_source + i, texture_size - i);
}

// Eight RGB555 colours into eight colour words: components split into byte
// lanes, widened as 2c + (c != 0), then zipped back into words.
static inline uint8x8x4_t neon_build_pixels(uint16x8_t colors, uint8x8_t alpha) {
  const uint16x8_t five = vdupq_n_u16(0x1F);
  uint8x8_t red = vmovn_u16(vandq_u16(colors, five));
  uint8x8_t green = vmovn_u16(vandq_u16(vshrq_n_u16(colors, 5), five));
  uint8x8_t blue = vmovn_u16(vandq_u16(vshrq_n_u16(colors, 10), five));
  const uint8x8_t one = vdup_n_u8(1);
  uint8x8x4_t out;
  out.val[0] = vadd_u8(vshl_n_u8(red, 1), vand_u8(vtst_u8(red, red), one));
  out.val[1] = vadd_u8(vshl_n_u8(green, 1), vand_u8(vtst_u8(green, green), one));
  out.val[2] = vadd_u8(vshl_n_u8(blue, 1), vand_u8(vtst_u8(blue, blue), one));
  out.val[3] = alpha;
  return out;
}

void texture_cache_convert_direct(u32 *texture_dest, const u16 *texture_source, u32 texels) {
  u32 i = 0;
  const uint8x8_t thirty_one = vdup_n_u8(31);
  for (; i + 8 <= texels; i += 8) {
    uint16x8_t colors = vld1q_u16(texture_source + i);
    uint8x8_t alpha = vand_u8(vmovn_u16(vreinterpretq_u16_s16(
                                  vshrq_n_s16(vreinterpretq_s16_u16(colors), 15))),
                              thirty_one);
    vst4_u8((u8 *)(texture_dest + i), neon_build_pixels(colors, alpha));
  }
  texture_cache_convert_direct_generic(texture_dest + i, texture_source + i, texels - i);
}

// Eight palette entries per step.
void texture_cache_convert_palette_entries(u32 *dest, const u16 *palette, u32 entries, u32 alpha) {
  u32 i = 0;
  uint8x8_t alpha_lanes = vdup_n_u8((u8)alpha);
  for (; i + 8 <= entries; i += 8)
    vst4_u8((u8 *)(dest + i), neon_build_pixels(vld1q_u16(palette + i), alpha_lanes));
  texture_cache_convert_palette_entries_generic(dest + i, palette + i, entries - i, alpha);
}
#endif
