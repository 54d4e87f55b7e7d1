// NEON forms of the resolve's row kernels: the row copies of both scales,
// edge identification, fog (weights and modulation) and the native row of
// edge marking. Each computes exactly what its `_generic` twin in
// video_3d_kernels.cpp computes; whole vectors are done with NEON and the
// remaining pixels by the twin, so nothing is written past the widths
// given.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include "video_3d_internal.h"

void video_3d_resolve_row_copy_1x(u32 *dest, const u32 *source) {
  const uint32x4_t mask = vdupq_n_u32(0x1FFFFFFF);
  for (u32 i = 0; i < 256; i += 8) {
    vst1q_u32(dest + i, vandq_u32(vld1q_u32(source + i), mask));
    vst1q_u32(dest + i + 4, vandq_u32(vld1q_u32(source + i + 4), mask));
  }
}

void video_3d_resolve_row_copy_4x(u32 *dest, const u32 *source) {
  const uint32x4_t mask = vdupq_n_u32(0x1FFFFFFF);
  for (u32 k = 0; k < 256; k += 4) {
    uint32x4x2_t pair = vld2q_u32(source + 2 * k);
    vst1q_u32(dest + k, vandq_u32(pair.val[0], mask));
    vst1q_u32(dest + 256 + k, vandq_u32(pair.val[1], mask));
  }
}

// Edge test of four centres against one neighbour row: farther and of
// another polygon id.
static inline uint32x4_t neon_edge_against(uint32x4_t center, uint32x4_t neighbour) {
  const uint32x4_t low24 = vdupq_n_u32(0xFFFFFF);
  const uint32x4_t id_mask = vdupq_n_u32(0x3F000000);
  uint32x4_t farther = vcgtq_u32(vandq_u32(neighbour, low24), vandq_u32(center, low24));
  uint32x4_t other_id = vtstq_u32(veorq_u32(neighbour, center), id_mask);
  return vandq_u32(farther, other_id);
}

static inline bool edge_against(u32 center, u32 neighbour) {
  return (neighbour & 0xFFFFFF) > (center & 0xFFFFFF) &&
         ((neighbour ^ center) & 0x3F000000) != 0;
}

// One column with the clear plane beyond the row's ends.
static inline u8 edge_identify_column(const u32 *above, const u32 *row, const u32 *below,
                                      u32 clear_depth_id, u32 x, u32 width) {
  u32 center = row[x];
  if (!(center & 0x40000000)) return 8;
  u32 left = x > 0 ? row[x - 1] : clear_depth_id;
  u32 right = x + 1 < width ? row[x + 1] : clear_depth_id;
  u32 up = above ? above[x] : clear_depth_id;
  u32 down = below ? below[x] : clear_depth_id;
  bool edge = edge_against(center, left) || edge_against(center, right) ||
              edge_against(center, up) || edge_against(center, down);
  return edge ? (center >> 27) & 7 : 8;
}

// Rows are 256 or 512 pixels: the first and last four columns one at a
// time (they border the clear plane), the rest four per step.
void video_3d_edge_identify_row(u8 *edge_ids, const u32 *above, const u32 *row, const u32 *below,
                                u32 clear_depth_id, u32 width) {
  for (u32 x = 0; x < 4; x++) {
    edge_ids[x] = edge_identify_column(above, row, below, clear_depth_id, x, width);
    edge_ids[width - 4 + x] =
        edge_identify_column(above, row, below, clear_depth_id, width - 4 + x, width);
  }
  const uint32x4_t clear = vdupq_n_u32(clear_depth_id);
  const uint32x4_t edge_flag = vdupq_n_u32(0x40000000);
  for (u32 x = 4; x + 4 < width; x += 4) {
    uint32x4_t center = vld1q_u32(row + x);
    uint32x4_t edge = vorrq_u32(neon_edge_against(center, vld1q_u32(row + x - 1)),
                                neon_edge_against(center, vld1q_u32(row + x + 1)));
    edge = vorrq_u32(edge, neon_edge_against(center, above ? vld1q_u32(above + x) : clear));
    edge = vorrq_u32(edge, neon_edge_against(center, below ? vld1q_u32(below + x) : clear));
    edge = vandq_u32(edge, vtstq_u32(center, edge_flag));
    uint32x4_t id = vshrq_n_u32(vshlq_n_u32(center, 2), 29);
    uint32x4_t result = vbslq_u32(edge, id, vdupq_n_u32(8));
    uint16x4_t narrow = vmovn_u32(result);
    uint8x8_t bytes = vmovn_u16(vcombine_u16(narrow, narrow));
    vst1_lane_u32((u32 *)(edge_ids + x), vreinterpret_u32_u8(bytes), 0);
  }
}

static inline uint8x8_t neon_fog_byte(uint8x8_t c, uint8x8_t f, uint8x8_t weight) {
  int16x8_t difference = vreinterpretq_s16_u16(vsubl_u8(f, c));
  int16x8_t scaled = vmulq_s16(difference, vreinterpretq_s16_u16(vmovl_u8(weight)));
  int16x8_t result = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(c)), vshrq_n_s16(scaled, 7));
  return vmovn_u16(vreinterpretq_u16_s16(result));
}

void video_3d_fog_modulate_row(u32 *dest, const u32 *source, const u8 *fog_weights, u32 fog_color,
                               u32 width, bool alpha_only, bool hires_layout) {
  if (hires_layout) {
    video_3d_fog_modulate_row_generic(dest, source, fog_weights, fog_color, width, alpha_only,
                                      hires_layout);
    return;
  }
  const uint8x8_t seven_f = vdup_n_u8(0x7F);
  uint8x8_t fog[4];
  for (u32 c = 0; c < 4; c++) fog[c] = vdup_n_u8((fog_color >> (8 * c)) & (c == 3 ? 0x7F : 0xFF));
  u32 x = 0;
  for (; x + 8 <= width; x += 8) {
    uint8x8x4_t pixel = vld4_u8((const u8 *)(source + x));
    uint8x8_t flagged = vtst_u8(pixel.val[3], vdup_n_u8(0x80));
    uint8x8_t weight = vld1_u8(fog_weights + x);
    // 127 counts as 128; the product of 128 and a difference of at most
    // 127 in either direction still fits 16 bits.
    weight = vadd_u8(weight, vand_u8(vceq_u8(weight, seven_f), vdup_n_u8(1)));
    weight = vand_u8(weight, flagged);
    pixel.val[3] = vand_u8(pixel.val[3], seven_f);
    uint8x8x4_t out = pixel;
    if (!alpha_only)
      for (u32 c = 0; c < 3; c++) out.val[c] = neon_fog_byte(pixel.val[c], fog[c], weight);
    out.val[3] = neon_fog_byte(pixel.val[3], fog[3], weight);
    vst4_u8((u8 *)(dest + x), out);
  }
  video_3d_fog_modulate_row_generic(dest + x, source + x, fog_weights + x, fog_color, width - x,
                                    alpha_only, false);
}
// Fog weights of a row, eight pixels a step: the depth above the fog
// offset, shifted and held to 0x7FFF, picks a density (bits 10-14) and a
// fraction of the step to the next one (bits 0-9); the two 32-byte tables
// are looked up with VTBL.
void video_3d_fog_calculate_weights(const u32 *depth_row, u8 *fog_weights, const u8 *fog_table,
                                    u32 parameter, u32 width) {
  const uint8x8x4_t density = {{vld1_u8(fog_table), vld1_u8(fog_table + 8),
                                vld1_u8(fog_table + 16), vld1_u8(fog_table + 24)}};
  const uint8x8x4_t step = {{vld1_u8(fog_table + 32), vld1_u8(fog_table + 40),
                             vld1_u8(fog_table + 48), vld1_u8(fog_table + 56)}};
  const uint32x4_t start = vdupq_n_u32(parameter >> 16);
  const int32x4_t shift = vdupq_n_s32((s32)(parameter & 0xFFFF));
  const uint32x4_t limit = vdupq_n_u32(0x7FFF);
  u32 x = 0;
  for (; x + 8 <= width; x += 8) {
    uint32x4_t t[2];
    for (u32 half = 0; half < 2; half++) {
      uint32x4_t d = vandq_u32(vshrq_n_u32(vld1q_u32(depth_row + x + 4 * half), 9), limit);
      t[half] = vminq_u32(vshlq_u32(vqsubq_u32(d, start), shift), limit);
    }
    uint16x8_t position = vcombine_u16(vmovn_u32(t[0]), vmovn_u32(t[1]));
    uint8x8_t index = vmovn_u16(vshrq_n_u16(position, 10));
    int16x8_t fraction = vreinterpretq_s16_u16(vandq_u16(position, vdupq_n_u16(0x3FF)));
    int16x8_t difference = vmovl_s8(vreinterpret_s8_u8(vtbl4_u8(step, index)));
    int32x4_t low = vshrq_n_s32(vmull_s16(vget_low_s16(difference), vget_low_s16(fraction)), 10);
    int32x4_t high =
        vshrq_n_s32(vmull_s16(vget_high_s16(difference), vget_high_s16(fraction)), 10);
    // Only the low byte of the sum is kept, so 16-bit lanes suffice.
    int16x8_t weight = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vtbl4_u8(density, index))),
                                 vcombine_s16(vmovn_s32(low), vmovn_s32(high)));
    vst1_u8(fog_weights + x, vmovn_u16(vreinterpretq_u16_s16(weight)));
  }
  video_3d_fog_calculate_weights_generic(depth_row + x, fog_weights + x, fog_table, parameter,
                                         width - x);
}

// A native row of edge marking, eight pixels a step: edge pixels (id below
// 8) take their polygon's edge colour (VTBL on the three 8-byte planes of
// the edge colours), every pixel loses bits 29-31.
void video_3d_edge_mark_row_1x(u32 *dest, const u32 *colors, const u8 *edge_ids,
                               const u8 *edge_cache) {
  const uint8x8_t edge_planes[3] = {vld1_u8(edge_cache), vld1_u8(edge_cache + 8),
                                    vld1_u8(edge_cache + 16)};
  const uint8x8_t eight = vdup_n_u8(8), alpha_bits = vdup_n_u8(0x1F);
  for (u32 x = 0; x < 256; x += 8) {
    uint8x8x4_t pixel = vld4_u8(reinterpret_cast<const u8 *>(colors + x));
    uint8x8_t id = vld1_u8(edge_ids + x);
    uint8x8_t edge = vclt_u8(id, eight);
    for (u32 c = 0; c < 3; c++)
      pixel.val[c] = vbsl_u8(edge, vtbl1_u8(edge_planes[c], id), pixel.val[c]);
    pixel.val[3] = vand_u8(pixel.val[3], alpha_bits);
    vst4_u8(reinterpret_cast<u8 *>(dest + x), pixel);
  }
}

#endif
