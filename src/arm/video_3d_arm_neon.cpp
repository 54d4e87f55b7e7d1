// NEON forms of the rasteriser's kernels. Each computes exactly what its
// `_generic` twin in video_3d_kernels.cpp computes; whole vectors are done
// with NEON and the remaining pixels by the twin, so nothing is written
// past the counts given. The colour and texture-coordinate interpolations
// and the modulation are the exception: small polygons give spans and
// batches of a few pixels, so they finish each line (batch) with one more
// whole vector, writing up to 7 pixels past its end into the next line's
// place (written after it) or into the working set's slack.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include "neon_divide.h"
#include "video_3d_internal.h"

// Colour planes of a batch, eight pixels of a line per step: the 6-bit
// component is (left << 15 + delta * step) >> 18, held to 0-63.
void render_polygon_interpolate_rgb(u8 (*rgb)[WORKING_SET_ENTRIES], const span_line_struct *lines,
                                    u32 height, const s16 *steps) {
  u32 k = 0;
  const int32x4_t zero = vdupq_n_s32(0), top = vdupq_n_s32(63);
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    const u16 left[3] = {l.r, l.g, l.b};
    const s16 delta[3] = {l.r_delta, l.g_delta, l.b_delta};
    for (u32 i = 0; i < l.count; i += 8) {
      int16x8_t step = vld1q_s16(steps + k + i);
      for (u32 c = 0; c < 3; c++) {
        int32x4_t base = vdupq_n_s32((s32)((u32)left[c] << 15));
        int16x4_t d = vdup_n_s16(delta[c]);
        int32x4_t low = vshrq_n_s32(vmlal_s16(base, d, vget_low_s16(step)), 18);
        int32x4_t high = vshrq_n_s32(vmlal_s16(base, d, vget_high_s16(step)), 18);
        low = vminq_s32(vmaxq_s32(low, zero), top);
        high = vminq_s32(vmaxq_s32(high, zero), top);
        uint16x8_t both = vcombine_u16(vmovn_u32(vreinterpretq_u32_s32(low)),
                                       vmovn_u32(vreinterpretq_u32_s32(high)));
        vst1_u8(rgb[c] + k + i, vmovn_u16(both));
      }
    }
    k += l.count;
  }
}

// One line's texel coordinates, eight pixels a step, as (u, v) pairs; a
// step past `count` writes up to seven pairs of slack.
static inline void neon_texel_coordinates(s16 *uv, const s16 *steps, const span_line_struct &l,
                                          u32 count) {
  int32x4_t base_u = vdupq_n_s32((s32)(((u32)(s32)l.u << 15) + (l.u_delta > 0 ? 0x400 : 0)));
  int32x4_t base_v = vdupq_n_s32((s32)(((u32)(s32)l.v << 15) + (l.v_delta > 0 ? 0x400 : 0)));
  int16x4_t du = vdup_n_s16(l.u_delta), dv = vdup_n_s16(l.v_delta);
  for (u32 i = 0; i < count; i += 8) {
    int16x8_t step = vld1q_s16(steps + i);
    int16x8x2_t out;
    out.val[0] = vcombine_s16(vshrn_n_s32(vmlal_s16(base_u, du, vget_low_s16(step)), 16),
                              vshrn_n_s32(vmlal_s16(base_u, du, vget_high_s16(step)), 16));
    out.val[1] = vcombine_s16(vshrn_n_s32(vmlal_s16(base_v, dv, vget_low_s16(step)), 16),
                              vshrn_n_s32(vmlal_s16(base_v, dv, vget_high_s16(step)), 16));
    out.val[0] = vshrq_n_s16(out.val[0], 3);
    out.val[1] = vshrq_n_s16(out.val[1], 3);
    vst2q_s16(uv + 2 * i, out);
  }
}

// Texel coordinates, eight pixels of a line per step, stored as (u, v)
// pairs: ((left << 15 + bias + delta * step) >> 16) >> 3.
void render_polygon_interpolate_uv(s16 *uv, const span_line_struct *lines, u32 height,
                                   const s16 *steps) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    neon_texel_coordinates(uv + 2 * k, steps + k, l, l.count);
    k += l.count;
  }
}

// ((v + 1)(t + 1) - 1) >> 6 on eight bytes.
static inline uint8x8_t neon_modulate(uint8x8_t v, uint8x8_t t) {
  uint16x8_t product = vmull_u8(v, t);
  product = vaddw_u8(vaddw_u8(product, v), t);
  return vshrn_n_u16(product, 6);
}

void render_polygon_modulate(u32 *colors, const u32 *texels, u8 (*rgb)[WORKING_SET_ENTRIES],
                             u32 alpha, u32 pixels) {
  u32 k = 0;
  const uint8x8_t alpha_lanes = vdup_n_u8((u8)alpha);
  const uint8x8_t alpha_mask = vdup_n_u8(0x1F);
  for (; k < pixels; k += 8) {
    uint8x8x4_t t = vld4_u8((const u8 *)(texels + k));
    uint8x8x4_t out;
    out.val[0] = neon_modulate(vld1_u8(rgb[0] + k), t.val[0]);
    out.val[1] = neon_modulate(vld1_u8(rgb[1] + k), t.val[1]);
    out.val[2] = neon_modulate(vld1_u8(rgb[2] + k), t.val[2]);
    uint8x8_t ta = vand_u8(t.val[3], alpha_mask);
    uint16x8_t a = vaddw_u8(vaddw_u8(vmull_u8(alpha_lanes, ta), alpha_lanes), ta);
    out.val[3] = vshrn_n_u16(a, 5);
    vst4_u8((u8 *)(colors + k), out);
  }
}

// Eight pixels a step, the last step a whole one too (a batch's tail of
// under eight pixels cost the twin's scalar loop more than its stages).
void render_polygon_alpha_blend(u32 *colors, const u32 *reference_colors, u32 pixels,
                                u8 *pixel_alpha) {
  const uint8x8_t thirty_one = vdup_n_u8(31);
  for (u32 k = 0; k < pixels; k += 8) {
    uint8x8x4_t s = vld4_u8((const u8 *)(colors + k));
    uint8x8x4_t d = vld4_u8((const u8 *)(reference_colors + k));
    uint8x8_t as = s.val[3];
    uint8x8_t ad = vand_u8(d.val[3], thirty_one);
    uint8x8_t dest_clear = vceq_u8(ad, vdup_n_u8(0));
    uint8x8_t ws = vbsl_u8(dest_clear, thirty_one, as);
    uint8x8_t wd = vbic_u8(vsub_u8(thirty_one, as), dest_clear);
    uint8x8x4_t out;
    for (u32 c = 0; c < 3; c++) {
      uint16x8_t sum = vmull_u8(s.val[c], ws);
      sum = vaddw_u8(sum, s.val[c]);
      sum = vmlal_u8(sum, d.val[c], wd);
      out.val[c] = vshrn_n_u16(sum, 5);
    }
    out.val[3] = vmax_u8(as, ad);
    vst4_u8((u8 *)(colors + k), out);
    vst1_u8(pixel_alpha + k, as);
  }
}

u32 render_polygon_depth_compare_less_than(u8 *masks, const u32 *reference_depth,
                                           const u32 *depth_values, u32 pixels) {
  u32 k = 0;
  const uint32x4_t low24 = vdupq_n_u32(0xFFFFFF);
  uint32x4_t pass_count = vdupq_n_u32(0);
  for (; k + 8 <= pixels; k += 8) {
    uint32x4_t a = vcgtq_u32(vandq_u32(vld1q_u32(reference_depth + k), low24),
                             vld1q_u32(depth_values + k));
    uint32x4_t b = vcgtq_u32(vandq_u32(vld1q_u32(reference_depth + k + 4), low24),
                             vld1q_u32(depth_values + k + 4));
    pass_count = vsubq_u32(pass_count, a);
    pass_count = vsubq_u32(pass_count, b);
    uint16x8_t halves = vcombine_u16(vmovn_u32(a), vmovn_u32(b));
    vst1_u8(masks + k, vmovn_u16(halves));
  }
  uint32x2_t folded = vadd_u32(vget_low_u32(pass_count), vget_high_u32(pass_count));
  u32 pass = vget_lane_u32(vpadd_u32(folded, folded), 0);
  return pass + render_polygon_depth_compare_less_than_generic(masks + k, reference_depth + k,
                                                               depth_values + k, pixels - k);
}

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

// Texel indexes with both coordinates repeating, eight pixels a step
// (ending with a whole vector: up to 7 indexes past the end):
// (u AND width - 1) + (v AND height - 1) * width, 0 where the mask is 0.
// Sizes are powers of two up to 1024, so the masking works on 16 bits.
void render_polygon_texture_addresses_wrap_wrap(u32 *indexes, const s16 *uv, u32 pixels,
                                                const u8 *masks, u32 width, u32 height) {
  const uint16x8_t u_mask = vdupq_n_u16((u16)(width - 1));
  const uint16x8_t v_mask = vdupq_n_u16((u16)(height - 1));
  const uint16x4_t row = vdup_n_u16((u16)width);
  // Ends with a whole vector: up to 7 indexes past the end.
  for (u32 k = 0; k < pixels; k += 8) {
    int16x8x2_t coordinates = vld2q_s16(uv + 2 * k);
    uint16x8_t u = vandq_u16(vreinterpretq_u16_s16(coordinates.val[0]), u_mask);
    uint16x8_t v = vandq_u16(vreinterpretq_u16_s16(coordinates.val[1]), v_mask);
    uint16x8_t mask = vmovl_u8(vld1_u8(masks + k));
    int16x8_t keep = vreinterpretq_s16_u16(vtstq_u16(mask, mask));
    uint32x4_t low = vmlal_u16(vmovl_u16(vget_low_u16(u)), vget_low_u16(v), row);
    uint32x4_t high = vmlal_u16(vmovl_u16(vget_high_u16(u)), vget_high_u16(v), row);
    vst1q_u32(indexes + k,
              vandq_u32(low, vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(keep)))));
    vst1q_u32(indexes + k + 4,
              vandq_u32(high, vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(keep)))));
  }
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

// Depth interpolated linearly in screen space, four pixels of a line a
// step on two pairs of 64-bit positions: (z << 30 + i * increment) >> 30,
// 0 when negative, else its low word held to 0xFFFFFF. Like the
// interpolations above it finishes a line with a whole vector (up to 3
// values past its end).
void render_polygon_interpolate_z(u32 *depth_values, const span_line_struct *lines, u32 height) {
  const uint32x4_t limit = vdupq_n_u32(0xFFFFFF);
  const int32x4_t zero = vdupq_n_s32(0);
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    s64 increment = (s64)l.z_delta * reciprocal_table[l.count] +
                    (l.z_delta < 0 ? (1ll << 30) - 1 : 0);
    s64 base = (s64)l.z << 30;
    int64x2_t low_pair = vcombine_s64(vcreate_s64((u64)base), vcreate_s64((u64)(base + increment)));
    int64x2_t high_pair = vaddq_s64(low_pair, vdupq_n_s64(2 * increment));
    const int64x2_t step = vdupq_n_s64(4 * increment);
    for (u32 i = 0; i < l.count; i += 4) {
      int64x2_t z_low = vshrq_n_s64(low_pair, 30), z_high = vshrq_n_s64(high_pair, 30);
      uint32x4_t word = vcombine_u32(vmovn_u64(vreinterpretq_u64_s64(z_low)),
                                     vmovn_u64(vreinterpretq_u64_s64(z_high)));
      int32x4_t upper = vcombine_s32(vshrn_n_s64(z_low, 32), vshrn_n_s64(z_high, 32));
      uint32x4_t negative = vcltq_s32(upper, zero);
      vst1q_u32(depth_values + k + i, vbicq_u32(vminq_u32(word, limit), negative));
      low_pair = vaddq_s64(low_pair, step);
      high_pair = vaddq_s64(high_pair, step);
    }
    k += l.count;
  }
}

namespace {

}  // namespace

// Four pixels of a line a step: the twin's float arithmetic lane by lane
// (i wa, the fused c wb - i (wb - wa), a true division per lane; operands
// integer-valued, so NEON's flushing of denormals never applies), then
// truncation and limits as in the edge walker.
void render_polygon_setup_perspective_steps(s16 *steps, const span_line_struct *lines,
                                            u32 height) {
  static const u32 lane_offsets[4] = {0, 1, 2, 3};
  const uint32x4_t first_lanes = vld1q_u32(lane_offsets);
  const int32x4_t zero = vdupq_n_s32(0), top = vdupq_n_s32(32767);
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    u32 c = lines[line].count;
    float wa = (float)lines[line].w;
    float wb = (float)(u32)(lines[line].w + lines[line].w_delta);
    const float32x4_t wa_lanes = vdupq_n_f32(wa);
    const float32x4_t cwb = vdupq_n_f32(wb * (float)c);
    const float32x4_t dw = vdupq_n_f32((float)(s32)lines[line].w_delta);
    uint32x4_t i = first_lanes;
    for (u32 j = 0; j < c; j += 4) {
      float32x4_t fi = vcvtq_f32_u32(i);
      float32x4_t q = neon_divide_lanes(vmulq_f32(fi, wa_lanes), vfmsq_f32(cwb, fi, dw));
      int32x4_t t = vcvtq_s32_f32(vmulq_n_f32(q, 32768.0f));
      vst1_s16(steps + k + j, vmovn_s32(vminq_s32(vmaxq_s32(t, zero), top)));
      i = vaddq_u32(i, vdupq_n_u32(4));
    }
    k += c;
  }
}

u32 render_polygon_alpha_test(u8 *masks, const u32 *colors, u32 reference, u32 pixels) {
  const uint8x8_t limit = vdup_n_u8((u8)reference);
  // At most 1536 pixels: 192 steps, so each byte lane's count stays below 256.
  uint8x8_t kept = vdup_n_u8(0);
  u32 k = 0;
  for (; k + 8 <= pixels; k += 8) {
    uint8x8_t alpha = vld4_u8((const u8 *)(colors + k)).val[3];
    uint8x8_t mask = vand_u8(vld1_u8(masks + k), vcgt_u8(alpha, limit));
    vst1_u8(masks + k, mask);
    kept = vsub_u8(kept, vtst_u8(mask, mask));
  }
  // The last pixels as a whole vector, counting only the lanes before the
  // end (a 193rd step still leaves every count below 256).
  if (k < pixels) {
    static const u8 lane_offsets[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8x8_t in_range = vclt_u8(vld1_u8(lane_offsets), vdup_n_u8((u8)(pixels - k)));
    uint8x8_t alpha = vld4_u8((const u8 *)(colors + k)).val[3];
    uint8x8_t mask = vand_u8(vld1_u8(masks + k), vcgt_u8(alpha, limit));
    vst1_u8(masks + k, mask);
    kept = vsub_u8(kept, vand_u8(vtst_u8(mask, mask), in_range));
  }
  uint32x2_t sums = vpaddl_u16(vpaddl_u8(kept));
  return vget_lane_u32(sums, 0) + vget_lane_u32(sums, 1);
}

namespace {

// Four mask bytes (0 or not) widened to four 32-bit lanes of all ones or 0;
// reads eight bytes.
inline uint32x4_t neon_load_masks(const u8 *masks) {
  uint32x4_t m = vmovl_u16(vget_low_u16(vmovl_u8(vld1_u8(masks))));
  return vtstq_u32(m, m);
}

}  // namespace

// Depth by z as render_polygon_interpolate_z forms it, four pixels of a
// line a step, compared at once with the tile's depths of the same pixels.
u32 render_polygon_depth_test_z(u32 *depth_values, u8 *masks, const u32 *depth_tile,
                                u32 row_width, const span_line_struct *lines, u32 height) {
  static const u32 lane_offsets[4] = {0, 1, 2, 3};
  const uint32x4_t first_lanes = vld1q_u32(lane_offsets);
  const uint32x4_t limit = vdupq_n_u32(0xFFFFFF);
  const int32x4_t zero = vdupq_n_s32(0);
  uint32x4_t kept = vdupq_n_u32(0);
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    const u32 *row = depth_tile + line * row_width + l.x;
    s64 increment = (s64)l.z_delta * reciprocal_table[l.count] +
                    (l.z_delta < 0 ? (1ll << 30) - 1 : 0);
    s64 base = (s64)l.z << 30;
    int64x2_t low_pair = vcombine_s64(vcreate_s64((u64)base), vcreate_s64((u64)(base + increment)));
    int64x2_t high_pair = vaddq_s64(low_pair, vdupq_n_s64(2 * increment));
    const int64x2_t step = vdupq_n_s64(4 * increment);
    const uint32x4_t count = vdupq_n_u32(l.count);
    uint32x4_t i = first_lanes;
    for (u32 j = 0; j < l.count; j += 4) {
      int64x2_t z_low = vshrq_n_s64(low_pair, 30), z_high = vshrq_n_s64(high_pair, 30);
      uint32x4_t word = vcombine_u32(vmovn_u64(vreinterpretq_u64_s64(z_low)),
                                     vmovn_u64(vreinterpretq_u64_s64(z_high)));
      int32x4_t upper = vcombine_s32(vshrn_n_s64(z_low, 32), vshrn_n_s64(z_high, 32));
      uint32x4_t z = vbicq_u32(vminq_u32(word, limit), vcltq_s32(upper, zero));
      vst1q_u32(depth_values + k + j, z);
      uint32x4_t passes = vcgtq_u32(vandq_u32(vld1q_u32(row + j), limit), z);
      uint16x4_t narrow = vmovn_u32(passes);
      vst1_u8(masks + k + j, vmovn_u16(vcombine_u16(narrow, narrow)));
      kept = vsubq_u32(kept, vandq_u32(passes, vcltq_u32(i, count)));
      low_pair = vaddq_s64(low_pair, step);
      high_pair = vaddq_s64(high_pair, step);
      i = vaddq_u32(i, vdupq_n_u32(4));
    }
    k += l.count;
  }
  uint32x2_t folded = vadd_u32(vget_low_u32(kept), vget_high_u32(kept));
  return vget_lane_u32(vpadd_u32(folded, folded), 0);
}

// The opaque writeback, four pixels of a line a step, the whole line loop
// written by hand (the compiler's form spilled its pointers, formed each
// loop's end anew and reloaded the batch's arrays from the stack for every
// line): lanes past the line's end and masked lanes keep the tile's
// words. A pixel of a line of count c is an edge pixel when i < mark_left
// or i >= c - mark_right (signed: marks past the line's end make every
// pixel an edge pixel), so the marks need no holding to the count first;
// overlapping ends mark every pixel between them too. Without edge
// marking the edge pixels get the same bits as the others. Masks are 0 or 0xFF (as every stage writes them), so
// widening them with their sign gives the lane masks. The batch's arrays
// move on by whole vectors and are brought back to the line's end after
// it (the count left over is -3 to 0).
// Inlined into both entries (arguments, batch record).
__attribute__((always_inline)) static inline void writeback_opaque(
    u32 *color_tile, u32 *depth_tile, u32 row_width, const span_line_struct *lines, u32 height,
    const u32 *colors, const u32 *depth_values, const u8 *masks, u32 depth_bits, u32 color_bits,
    bool edge_marking) {
  static const u32 lane_offsets[4] = {0, 1, 2, 3};
  const uint32x4_t first_lanes = vld1q_u32(lane_offsets);
  const uint32x4_t depth_or = vdupq_n_u32(depth_bits), color_or = vdupq_n_u32(color_bits);
  const uint32x4_t edge_or = vdupq_n_u32(depth_bits | (edge_marking ? 0x40000000 : 0));
  const uint32x4_t four = vdupq_n_u32(4);
  const span_line_struct *l = lines, *const end = lines + height;
  const u32 stride = row_width * 4;
  u32 c, t1, t2;
  asm volatile(
      "cmp         %[l], %[end]\n\t"
      "beq         9f\n"
      "1:\n\t"
      "ldr         %[c], [%[l], #4]\n\t"
      "cmp         %[c], #0\n\t"
      "beq         8f\n\t"
      "ldrh        %[t1], [%[l], #44]\n\t"
      "ldrh        %[t2], [%[l], #46]\n\t"
      "vdup.32     q8, %[c]\n\t"
      "sub         %[t2], %[c], %[t2]\n\t"
      "vdup.32     q9, %[t1]\n\t"
      "vdup.32     q10, %[t2]\n\t"
      "vmov        q11, %q[first]\n\t"
      "ldr         %[t1], [%[l]]\n\t"
      "add         %[t2], %[depth_row], %[t1], lsl #2\n\t"
      "add         %[t1], %[color_row], %[t1], lsl #2\n"
      "2:\n\t"
      "vld1.32     {d24[0]}, [%[masks]]!\n\t"
      "vmovl.s8    q12, d24\n\t"
      "vmovl.s16   q12, d24\n\t"
      "vclt.u32    q13, q11, q8\n\t"
      "vand        q12, q12, q13\n\t"
      "vclt.u32    q13, q11, q9\n\t"
      "vcge.s32    q15, q11, q10\n\t"
      "vorr        q13, q13, q15\n\t"
      "vbsl        q13, %q[edge_or], %q[depth_or]\n\t"
      "vld1.32     {d28-d29}, [%[depths]]!\n\t"
      "vorr        q13, q13, q14\n\t"
      "vld1.32     {d28-d29}, [%[t2]]\n\t"
      "vbit        q14, q13, q12\n\t"
      "vst1.32     {d28-d29}, [%[t2]]!\n\t"
      "vld1.32     {d26-d27}, [%[colors]]!\n\t"
      "vorr        q13, q13, %q[color_or]\n\t"
      "vld1.32     {d28-d29}, [%[t1]]\n\t"
      "vbit        q14, q13, q12\n\t"
      "vst1.32     {d28-d29}, [%[t1]]!\n\t"
      "vadd.i32    q11, q11, %q[four]\n\t"
      "subs        %[c], %[c], #4\n\t"
      "bgt         2b\n\t"
      "add         %[masks], %[masks], %[c]\n\t"
      "add         %[depths], %[depths], %[c], lsl #2\n\t"
      "add         %[colors], %[colors], %[c], lsl #2\n"
      "8:\n\t"
      "add         %[l], %[l], #48\n\t"
      "add         %[color_row], %[color_row], %[stride]\n\t"
      "add         %[depth_row], %[depth_row], %[stride]\n\t"
      "cmp         %[l], %[end]\n\t"
      "bne         1b\n"
      "9:"
      : [l] "+r"(l), [color_row] "+r"(color_tile), [depth_row] "+r"(depth_tile),
        [colors] "+r"(colors), [depths] "+r"(depth_values), [masks] "+r"(masks), [c] "=&r"(c),
        [t1] "=&r"(t1), [t2] "=&r"(t2)
      : [end] "r"(end), [stride] "r"(stride), [first] "w"(first_lanes), [edge_or] "w"(edge_or),
        [depth_or] "w"(depth_or), [color_or] "w"(color_or), [four] "w"(four)
      : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
        "d28", "d29", "d30", "d31", "cc", "memory");
}

void render_polygon_writeback_opaque(u32 *color_tile, u32 *depth_tile, u32 row_width,
                                     const span_line_struct *lines, u32 height, const u32 *colors,
                                     const u32 *depth_values, const u8 *masks, u32 depth_bits,
                                     u32 color_bits, bool edge_marking) {
  writeback_opaque(color_tile, depth_tile, row_width, lines, height, colors, depth_values, masks,
                   depth_bits, color_bits, edge_marking);
}

void render_polygon_writeback_opaque_batch(const render_batch_struct *batch, u32 row_width,
                                           bool edge_marking) {
  const render_working_set_struct *working = batch->working;
  video_3d_render_target_struct *render_target = batch->render_target;
  u32 offset = batch->scanline * row_width, attribute = batch->polygon->attribute;
  writeback_opaque(render_target->color_buffer_tile + offset,
                   render_target->depth_buffer_tile + offset, row_width, batch->lines,
                   batch->height, working->colors, working->depth_values,
                   working->occlusion_masks, render_batch_depth_bits(attribute),
                   render_batch_color_bits(attribute), edge_marking);
}

namespace {

// The steps of render_polygon_alpha_merge for one choice of fog and depth
// update (each a whole batch's, so chosen once: as lane masks they held two
// more vector registers and made the loop spill).
template <bool fog, bool depth_update>
void alpha_merge_steps(u32 *colors, u32 *depth_values, const u32 *reference_colors,
                       const u32 *reference_depth, u8 *reference_id, u32 polygon_id,
                       const u8 *pixel_alpha, u8 *masks, u32 pixels) {
  const uint8x8_t id = vdup_n_u8((u8)polygon_id), thirty_one = vdup_n_u8(31);
  const uint32x4_t id_bits = vdupq_n_u32(polygon_id << 24), low24 = vdupq_n_u32(0xFFFFFF);
  const uint32x4_t fog_bit = vdupq_n_u32(0x80000000);
  for (u32 k = 0; k < pixels; k += 8) {
    uint8x8_t under = vld1_u8(reference_id + k);
    uint8x8_t solid = vceq_u8(vld1_u8(pixel_alpha + k), thirty_one);
    uint8x8_t mask = vbic_u8(vld1_u8(masks + k), vbic_u8(vceq_u8(under, id), solid));
    vst1_u8(masks + k, mask);
    uint8x8_t pass = vtst_u8(mask, mask);
    vst1_u8(reference_id + k, vbsl_u8(vbic_u8(pass, solid), id, under));
    int16x8_t pass16 = vmovl_s8(vreinterpret_s8_u8(pass));
    int16x8_t solid16 = vmovl_s8(vreinterpret_s8_u8(solid));
    for (u32 half = 0; half < 2; half++) {
      u32 *c = colors + k + 4 * half, *d = depth_values + k + 4 * half;
      uint32x4_t p = vreinterpretq_u32_s32(
          vmovl_s16(half ? vget_high_s16(pass16) : vget_low_s16(pass16)));
      uint32x4_t o = vreinterpretq_u32_s32(
          vmovl_s16(half ? vget_high_s16(solid16) : vget_low_s16(solid16)));
      uint32x4_t reference_color = vld1q_u32(reference_colors + k + 4 * half);
      uint32x4_t reference = vld1q_u32(reference_depth + k + 4 * half);
      uint32x4_t color = vld1q_u32(c);
      // The fog flag: set for a solid pixel, else the one beneath's.
      if (fog) color = vbslq_u32(fog_bit, vorrq_u32(o, reference_color), color);
      vst1q_u32(c, vbslq_u32(p, color, reference_color));
      uint32x4_t word = vorrq_u32(vld1q_u32(d), id_bits);
      uint32x4_t depth = reference;
      if (depth_update) depth = vbslq_u32(p, vbslq_u32(low24, word, reference), reference);
      vst1q_u32(d, vbslq_u32(vandq_u32(p, o), word, depth));
    }
  }
}

}  // namespace

// The translucent merge, eight pixels a step, the last step a whole one
// too: the id test and the choices of the twin as lane masks.
void render_polygon_alpha_merge(u32 *colors, u32 *depth_values, const u32 *reference_colors,
                                const u32 *reference_depth, u8 *reference_id, u32 polygon_id,
                                const u8 *pixel_alpha, u8 *masks, u32 pixels, bool depth_update,
                                bool fog) {
  auto steps = fog ? (depth_update ? alpha_merge_steps<true, true> : alpha_merge_steps<true, false>)
                   : (depth_update ? alpha_merge_steps<false, true>
                                   : alpha_merge_steps<false, false>);
  steps(colors, depth_values, reference_colors, reference_depth, reference_id, polygon_id,
        pixel_alpha, masks, pixels);
}

namespace {

// Perspective steps of four pixels at positions fi of a line (see
// render_polygon_setup_perspective_steps) before they are held to
// 0-32767: the quotient times 2^15 truncated by one fixed-point conversion
// (scaling by a power of two is exact; NaN gives 0 as before).
inline int32x4_t neon_perspective_fraction(float32x4_t fi, float32x4_t wa, float32x4_t cwb,
                                           float32x4_t dw) {
  float32x4_t q = neon_divide_lanes(vmulq_f32(fi, wa), vfmsq_f32(cwb, fi, dw));
  return vcvtq_n_s32_f32(q, 15);
}

// One colour plane of eight pixels: (left << 15 + delta * step) >> 18,
// held to 0-63, is (left + floor(delta * step / 2^15)) >> 3 for a left
// below 2^15; the doubling high half gives that floor (steps are 0-32767,
// so it never saturates), and a sum past 16 bits saturates to a value held
// to 63 all the same.
inline uint8x8_t neon_component(int16x8_t left, int16x8_t delta, int16x8_t steps) {
  int16x8_t value = vshrq_n_s16(vqaddq_s16(left, vqdmulhq_s16(delta, steps)), 3);
  return vqmovun_s16(vminq_s16(value, vdupq_n_s16(63)));
}

}  // namespace

namespace {

// One line's perspective steps, colour planes and (when textured) texel
// coordinates at entry k, eight pixels a step (up to 7 entries past the
// line's end).
template <bool colored = true>
__attribute__((always_inline)) inline void neon_line_attributes(
    s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv, u32 k, const span_line_struct &l,
    bool textured, float32x4_t first_positions) {
  u32 c = l.count;
  float wa = (float)l.w;
  float wb = (float)(u32)(l.w + l.w_delta);
  const float32x4_t wa_lanes = vdupq_n_f32(wa);
  const float32x4_t cwb = vdupq_n_f32(wb * (float)c);
  const float32x4_t dw = vdupq_n_f32((float)(s32)l.w_delta);
  const int16x8_t left_r = vdupq_n_s16((s16)l.r), left_g = vdupq_n_s16((s16)l.g),
                  left_b = vdupq_n_s16((s16)l.b);
  const int16x8_t dr = vdupq_n_s16(l.r_delta), dg = vdupq_n_s16(l.g_delta),
                  db = vdupq_n_s16(l.b_delta);
  float32x4_t fi = first_positions;
  for (u32 j = 0; j < c; j += 8) {
    int32x4_t low = neon_perspective_fraction(fi, wa_lanes, cwb, dw);
    int32x4_t high = neon_perspective_fraction(vaddq_f32(fi, vdupq_n_f32(4.0f)), wa_lanes, cwb, dw);
    fi = vaddq_f32(fi, vdupq_n_f32(8.0f));
    // Held to 0-32767: negative lanes saturate to 0 in the narrowing.
    int16x8_t step = vreinterpretq_s16_u16(
        vminq_u16(vcombine_u16(vqmovun_s32(low), vqmovun_s32(high)), vdupq_n_u16(32767)));
    vst1q_s16(steps + k + j, step);
    if (colored) {
      vst1_u8(rgb[0] + k + j, neon_component(left_r, dr, step));
      vst1_u8(rgb[1] + k + j, neon_component(left_g, dg, step));
      vst1_u8(rgb[2] + k + j, neon_component(left_b, db, step));
    }
  }
  if (textured) neon_texel_coordinates(uv + 2 * k, steps + k, l, c);
}

const float lane_positions[4] = {0.0f, 1.0f, 2.0f, 3.0f};

}  // namespace

void render_polygon_interpolate_attributes(s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                           const span_line_struct *lines, u32 height,
                                           bool textured) {
  const float32x4_t first_positions = vld1q_f32(lane_positions);
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    neon_line_attributes(steps, rgb, uv, k, lines[line], textured, first_positions);
    k += lines[line].count;
  }
}

namespace {

// A colour plane of eight pixels from the doubling high halves of delta
// times step (see neon_component); the narrowing shift saturates below 0
// and above 255, the minimum holds to 63.
__attribute__((always_inline)) inline uint8x8_t neon_component_narrow(int16x8_t left,
                                                                       int16x8_t product) {
  return vmin_u8(vqshrun_n_s16(vqaddq_s16(left, product), 3), vdup_n_u8(63));
}

template <bool colored, bool textured, bool short_line>
void neon_line_colors_texels(s16 *steps, u8 *red, s16 *uv, const span_line_struct *l, u32 c);

// One kept line's perspective steps, then its colour planes (when colored)
// and texel coordinates (when textured) from the stored steps, eight pixels
// a step, all set up from three vector loads of the line record (two loops
// leave registers for every constant: one loop spilled them every step).
template <bool colored, bool textured>
__attribute__((always_inline)) inline void neon_kept_line_attributes(
    s16 *steps, u8 *red, s16 *uv, const span_line_struct *l, u32 c,
    float32x4_t first_positions) {
  // (x, count, w, w_delta): the floats count, w and w + w_delta in the
  // lanes; w_delta as a signed float.
  uint32x4_t head = vld1q_u32(&l->x);
  uint32x2_t w_pair = vget_high_u32(head);
  float32x4_t f = vcvtq_f32_u32(vcombine_u32(vext_u32(vget_low_u32(head), w_pair, 1),
                                             vpadd_u32(w_pair, w_pair)));
  const float32x4_t wa = vdupq_lane_f32(vget_low_f32(f), 1);
  const float32x4_t cwb = vmulq_lane_f32(vdupq_lane_f32(vget_high_f32(f), 0),
                                         vget_low_f32(f), 0);
  const float32x4_t dw =
      vcvtq_f32_s32(vreinterpretq_s32_u32(vdupq_lane_u32(w_pair, 1)));
  float32x4_t fi = first_positions;
  // Two lines in three have at most four pixels: their steps are one
  // vector of four, and their colours and texel coordinates one pass.
  if (c <= 4) {
    int16x4_t step4 = vreinterpret_s16_u16(vmin_u16(
        vqmovun_s32(neon_perspective_fraction(fi, wa, cwb, dw)), vdup_n_u16(32767)));
    vst1_s16(steps, step4);
    neon_line_colors_texels<colored, textured, true>(steps, red, uv, l, c);
    return;
  }
  for (u32 j = 0; j < c; j += 8) {
    int32x4_t low = neon_perspective_fraction(fi, wa, cwb, dw);
    int32x4_t high = neon_perspective_fraction(vaddq_f32(fi, vdupq_n_f32(4.0f)), wa, cwb, dw);
    fi = vaddq_f32(fi, vdupq_n_f32(8.0f));
    // Held to 0-32767: negative lanes saturate to 0 in the narrowing.
    int16x8_t step = vreinterpretq_s16_u16(
        vminq_u16(vcombine_u16(vqmovun_s32(low), vqmovun_s32(high)), vdupq_n_u16(32767)));
    vst1q_s16(steps + j, step);
  }
  neon_line_colors_texels<colored, textured, false>(steps, red, uv, l, c);
}

// A kept line's colour planes (when colored) and texel coordinates (when
// textured) from its stored steps, eight pixels a step; a short line (at
// most four pixels) forms the texel coordinates of four.
template <bool colored, bool textured, bool short_line>
__attribute__((always_inline)) inline void neon_line_colors_texels(s16 *steps, u8 *red, s16 *uv,
                                                                   const span_line_struct *l,
                                                                   u32 c) {
  if (!colored && !textured) return;
  // (r, g, b, r_delta, g_delta, b_delta, mark_left, mark_right): the
  // deltas are used as scalar lanes.
  int16x8_t color = vld1q_s16(reinterpret_cast<const s16 *>(&l->r));
  int16x8_t left_r, left_g, left_b;
  if (colored) {
    left_r = vdupq_lane_s16(vget_low_s16(color), 0);
    left_g = vdupq_lane_s16(vget_low_s16(color), 1);
    left_b = vdupq_lane_s16(vget_low_s16(color), 2);
  }
  // (u, v, u_delta, v_delta): bases (left << 15) + 0x400 for a rising
  // coordinate; the deltas are used as scalar lanes.
  int16x4_t texel = vld1_s16(&l->u);
  int32x4_t base_u, base_v;
  if (textured) {
    int32x4_t wide = vmovl_s16(texel);
    int32x2_t bias = vreinterpret_s32_u32(
        vand_u32(vcgt_s32(vget_high_s32(wide), vdup_n_s32(0)), vdup_n_u32(0x400)));
    int32x2_t bases = vadd_s32(vshl_n_s32(vget_low_s32(wide), 15), bias);
    base_u = vdupq_lane_s32(bases, 0);
    base_v = vdupq_lane_s32(bases, 1);
  }
  if (short_line) {
    int16x4_t step4 = vld1_s16(steps);
    if (colored) {
      int16x8_t step = vcombine_s16(step4, step4);
      int16x4_t deltas = vget_low_s16(color), more = vget_high_s16(color);
      vst1_u8(red, neon_component_narrow(left_r, vqdmulhq_lane_s16(step, deltas, 3)));
      vst1_u8(red + WORKING_SET_ENTRIES,
              neon_component_narrow(left_g, vqdmulhq_lane_s16(step, more, 0)));
      vst1_u8(red + 2 * WORKING_SET_ENTRIES,
              neon_component_narrow(left_b, vqdmulhq_lane_s16(step, more, 1)));
    }
    if (textured) {
      int16x4x2_t out;
      out.val[0] = vshr_n_s16(vaddhn_s32(base_u, vmull_lane_s16(step4, texel, 2)), 3);
      out.val[1] = vshr_n_s16(vaddhn_s32(base_v, vmull_lane_s16(step4, texel, 3)), 3);
      vst2_s16(uv, out);
    }
    return;
  }
  for (u32 j = 0; j < c; j += 8) {
    int16x8_t step = vld1q_s16(steps + j);
    if (colored) {
      int16x4_t deltas = vget_low_s16(color), more = vget_high_s16(color);
      vst1_u8(red + j, neon_component_narrow(left_r, vqdmulhq_lane_s16(step, deltas, 3)));
      vst1_u8(red + WORKING_SET_ENTRIES + j,
              neon_component_narrow(left_g, vqdmulhq_lane_s16(step, more, 0)));
      vst1_u8(red + 2 * WORKING_SET_ENTRIES + j,
              neon_component_narrow(left_b, vqdmulhq_lane_s16(step, more, 1)));
    }
    if (textured) {
      int16x8x2_t out;
      // The high halves of base + delta * step (the sums stay within 31
      // bits: both terms are below 2^30 in size).
      out.val[0] = vcombine_s16(vaddhn_s32(base_u, vmull_lane_s16(vget_low_s16(step), texel, 2)),
                                vaddhn_s32(base_u, vmull_lane_s16(vget_high_s16(step), texel, 2)));
      out.val[1] = vcombine_s16(vaddhn_s32(base_v, vmull_lane_s16(vget_low_s16(step), texel, 3)),
                                vaddhn_s32(base_v, vmull_lane_s16(vget_high_s16(step), texel, 3)));
      out.val[0] = vshrq_n_s16(out.val[0], 3);
      out.val[1] = vshrq_n_s16(out.val[1], 3);
      vst2q_s16(uv + 2 * j, out);
    }
  }
}

// One line's depth values and masks (see render_polygon_depth_test_z),
// four pixels a step, written by hand: the compiler's form reloaded its
// constants and formed each loop's end anew for every line, which lines
// of four to eight pixels cannot afford. The 64-bit positions
// (z << 30) + i * increment of pixels 0-3 and the step of four: the
// increment is z_delta times the line's reciprocal, plus 2^30 - 1 when
// negative (the sign of the product is z_delta's, and its sign shifted
// right by 34 is that bias). Per step, the value is the smaller of the
// position's low word and its saturated narrowing (0 below 0, all ones
// above 2^32 - 1), held to 0xFFFFFF. Masks are stored as eight bytes, the
// last four overwritten by the next step or line (or in the slack).
// Returns nonzero when some lane passed (lanes past the line's end
// included).
__attribute__((always_inline)) inline u32 neon_line_depth_test(const span_line_struct *l, u32 c,
                                                                const u32 *row, u32 *values,
                                                                u8 *line_masks,
                                                                const u32 *reciprocal) {
  const s32 *z = reinterpret_cast<const s32 *>(&l->z);
  u32 any;
  asm volatile(
      "vld1.32     {d16[]}, [%[z]]!\n\t"
      "vld1.32     {d18[]}, [%[z]]\n\t"
      "vld1.32     {d19[]}, [%[reciprocal]]\n\t"
      "vmull.s32   q10, d18, d19\n\t"
      "vshr.s64    q11, q10, #63\n\t"
      "vsra.u64    q10, q11, #34\n\t"
      "vshll.u32   q8, d16, #30\n\t"
      "vmov.i32    q11, #0\n\t"
      "vext.8      q11, q11, q10, #8\n\t"
      "vadd.i64    q8, q8, q11\n\t"
      "vshl.i64    q11, q10, #1\n\t"
      "vadd.i64    q9, q8, q11\n\t"
      "vshl.i64    q10, q10, #2\n\t"
      "vmov.i32    q11, #0\n\t"
      "vmov.i32    q14, #0xFFFFFF\n\t"
      "cmp         %[c], #0\n\t"
      "beq         3f\n"
      "2:\n\t"
      "vshrn.i64   d24, q8, #30\n\t"
      "vshrn.i64   d25, q9, #30\n\t"
      "vqshrun.s64 d26, q8, #30\n\t"
      "vqshrun.s64 d27, q9, #30\n\t"
      "vmin.u32    q13, q13, q14\n\t"
      "vmin.u32    q12, q12, q13\n\t"
      "vld1.32     {d26-d27}, [%[row]]!\n\t"
      "vadd.i64    q8, q8, q10\n\t"
      "vadd.i64    q9, q9, q10\n\t"
      "vst1.32     {d24-d25}, [%[values]]!\n\t"
      "vbic.i32    q13, #0xFF000000\n\t"
      "vcgt.u32    q13, q13, q12\n\t"
      "vorr        q11, q11, q13\n\t"
      "vmovn.i32   d26, q13\n\t"
      "vmovn.i16   d26, q13\n\t"
      "vst1.8      {d26}, [%[masks]]\n\t"
      "add         %[masks], %[masks], #4\n\t"
      "subs        %[c], %[c], #4\n\t"
      "bgt         2b\n"
      "3:\n\t"
      "vorr        d22, d22, d23\n\t"
      "vpmax.u32   d22, d22, d22\n\t"
      "vmov.32     %[any], d22[0]"
      : [any] "=r"(any), [c] "+r"(c), [z] "+r"(z), [row] "+r"(row), [values] "+r"(values),
        [masks] "+r"(line_masks)
      : [reciprocal] "r"(reciprocal)
      : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
        "d28", "d29", "cc", "memory");
  return any;
}

// The masks of a batch's `pixels` entries that are set, sixteen a step:
// masks are 0 or 0xFF, so subtracting them counts the set ones. The last
// vector counts only the lanes before the end (it may read into the
// working set's slack).
inline u32 neon_count_masks(const u8 *masks, u32 pixels) {
  static const u8 lane_offsets[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // At most 1536 entries: 96 steps, each byte lane's count stays below 256.
  uint8x16_t kept = vdupq_n_u8(0);
  u32 k = 0;
  for (; k + 16 <= pixels; k += 16) kept = vsubq_u8(kept, vld1q_u8(masks + k));
  if (k < pixels) {
    uint8x16_t in_range = vcltq_u8(vld1q_u8(lane_offsets), vdupq_n_u8((u8)(pixels - k)));
    kept = vsubq_u8(kept, vandq_u8(vld1q_u8(masks + k), in_range));
  }
  uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(kept)));
  return (u32)(vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1));
}

// One step of four depths and their test against the tile, up to the
// passing lanes narrowed once (16-bit lanes in d18).
#define LINE_LOOP_DEPTH_STEP                                                                   \
  "vshrn.i64   d16, q10, #30\n\t"                                                              \
  "vshrn.i64   d17, q11, #30\n\t"                                                              \
  "vqshrun.s64 d18, q10, #30\n\t"                                                              \
  "vqshrun.s64 d19, q11, #30\n\t"                                                              \
  "vmin.u32    q9, q9, q14\n\t"                                                                \
  "vmin.u32    q8, q8, q9\n\t"                                                                 \
  "vld1.32     {d18-d19}, [%[t1]]!\n\t"                                                        \
  "vadd.i64    q10, q10, q12\n\t"                                                              \
  "vadd.i64    q11, q11, q12\n\t"                                                              \
  "vst1.32     {d16-d17}, [%[values]]!\n\t"                                                    \
  "vbic.i32    q9, #0xFF000000\n\t"                                                            \
  "vcgt.u32    q9, q9, q8\n\t"                                                                 \
  "vmovn.i32   d18, q9\n\t"

// The depth test of render_polygon_depth_test_z and, for a line whose
// test passed in some lane, its attributes as
// render_polygon_interpolate_attributes forms them (without the colour
// planes unless `colored`, the texel coordinates unless `textured`), in
// one pass over the lines. Lanes past a line's end count as passes for
// that choice only (a line is then interpolated for nothing, which is
// harmless); the count of kept pixels is taken from the masks at the end.
// The line loop of a batch with colour planes or texel coordinates, as
// one block of hand-written code: the compiler's form spilled its
// pointers, formed its constants anew for every line and passed the
// short lines' steps and texel coordinates through memory. Per line: the
// depth test of neon_line_depth_test, then, when some lane passed, the
// attributes of a line of at most eight pixels (nearly every line); the
// block returns at a kept longer line (record in `l`, depth values and
// masks done) for neon_kept_line_attributes, and at the batch's end.
// Registers: the record's first 32 bytes in d8-d11 ((x, count), (w,
// w_delta), (z, z_delta), (u, v, u_delta, v_delta)); the 64-bit depth
// positions of lanes 0-1 and 2-3 in q10 and q11, their step of four in
// q12; 0xFFFFFF in q14, 32767 in d30, 0x400 in d31, 63 in d13; the
// passing lanes gathered in d12.
#define LINE_LOOP_START                                                                        \
  "vmov.i32    q14, #0xFFFFFF\n\t"                                                             \
  "vmvn.i16    d30, #0x8000\n\t"                                                               \
  "vmov.i32    d31, #0x400\n\t"                                                                \
  "vmov.i8     d13, #63\n\t"                                                                   \
  "cmp         %[l], %[end]\n\t"                                                               \
  "beq         9f\n"                                                                           \
  "1:\n\t"                                                                                     \
  "ldr         %[c], [%[l], #4]\n\t"                                                           \
  "ldr         %[t1], [%[l]]\n\t"                                                              \
  "add         %[t2], %[table], %[c], lsl #2\n\t"                                              \
  "vld1.32     {d8-d11}, [%[l]]!\n\t"                                                          \
  "add         %[t1], %[row], %[t1], lsl #2\n\t"                                               \
  "vld1.32     {d21[]}, [%[t2]]\n\t"                                                           \
  "movs        %[t2], %[c]\n\t"                                                                \
  "beq         8f\n\t"                                                                         \
  /* The increment z_delta * reciprocal, plus 2^30 - 1 when negative;   */                    \
  /* positions (z << 30) + i * increment.                               */                    \
  "vmull.s32   q12, d21, d10[1]\n\t"                                                           \
  "vdup.32     d22, d10[0]\n\t"                                                                \
  "vshr.s64    q13, q12, #63\n\t"                                                              \
  "vshll.u32   q10, d22, #30\n\t"                                                              \
  "vsra.u64    q12, q13, #34\n\t"                                                              \
  "vadd.i64    d21, d21, d24\n\t"                                                              \
  "vshl.i64    q13, q12, #1\n\t"                                                               \
  "vadd.i64    q11, q10, q13\n\t"                                                              \
  "vshl.i64    q12, q12, #2\n\t"                                                               \
  /* The first step sets the passing lanes (d12), later ones add to them. */                   \
  LINE_LOOP_DEPTH_STEP                                                                         \
  "vmovn.i16   d12, q9\n\t"                                                                    \
  "vst1.32     {d12[0]}, [%[masks]]!\n\t"                                                      \
  "subs        %[t2], %[t2], #4\n\t"                                                           \
  "ble         4f\n"                                                                           \
  "2:\n\t"                                                                                     \
  LINE_LOOP_DEPTH_STEP                                                                         \
  "vmovn.i16   d18, q9\n\t"                                                                    \
  "vorr        d12, d12, d18\n\t"                                                              \
  "vst1.32     {d18[0]}, [%[masks]]!\n\t"                                                      \
  "subs        %[t2], %[t2], #4\n\t"                                                           \
  "bgt         2b\n"                                                                           \
  "4:\n\t"                                                                                     \
  /* Back from the whole vectors to the line's end (t2 is -3 to 0). */                         \
  "add         %[values], %[values], %[t2], lsl #2\n\t"                                        \
  "add         %[masks], %[masks], %[t2]\n\t"                                                  \
  "vmov.32     %[t2], d12[0]\n\t"                                                              \
  "cmp         %[t2], #0\n\t"                                                                  \
  "beq         8f\n\t"                                                                         \
  "cmp         %[c], #4\n\t"                                                                   \
  "bhi         6f\n\t"
// The steps of four pixels (see neon_kept_line_attributes): numerator
// fi * w, divisor (w + w_delta) * count - fi * w_delta (fused), each lane
// divided by the VFP (s0-s7 are q0-q1).
#define LINE_LOOP_STEPS                                                                        \
  "vext.32     d4, d8, d9, #1\n\t"                                                             \
  "vpadd.i32   d5, d9, d9\n\t"                                                                 \
  "vcvt.f32.u32 q2, q2\n\t"                                                                    \
  "vcvt.f32.s32 d6, d9\n\t"                                                                    \
  "vmul.f32    d2, d5, d4[0]\n\t"                                                              \
  "vmov        d3, d2\n\t"                                                                     \
  "vdup.32     q3, d6[1]\n\t"                                                                  \
  "vmul.f32    q0, %q[first], d4[1]\n\t"                                                       \
  "vfms.f32    q1, %q[first], q3\n\t"                                                          \
  "vdiv.f32    s0, s0, s4\n\t"                                                                 \
  "vdiv.f32    s1, s1, s5\n\t"                                                                 \
  "vdiv.f32    s2, s2, s6\n\t"                                                                 \
  "vdiv.f32    s3, s3, s7\n\t"                                                                 \
  "vcvt.s32.f32 q0, q0, #15\n\t"                                                               \
  "vqmovun.s32 d0, q0\n\t"                                                                     \
  "vmin.u16    d0, d0, d30\n\t"                                                                \
  "vst1.16     {d0}, [%[steps]]\n\t"
// Texel coordinates of four pixels from the steps in d0: bases
// (left << 15) + 0x400 for a rising coordinate (a delta shifted left by 15
// keeps its sign), the high halves of
// base + delta * step, shifted right by 3, stored as (u, v) pairs. Scalar
// operands of the 16-bit multiplies must sit in d0-d7.
#define LINE_LOOP_TEXELS                                                                       \
  "vshll.s16   q12, d11, #15\n\t"                                                              \
  "vmov        d1, d11\n\t"                                                                    \
  "vcgt.s32    d25, d25, #0\n\t"                                                               \
  "vmull.s16   q13, d0, d1[2]\n\t"                                                             \
  "vand        d25, d25, d31\n\t"                                                              \
  "vmull.s16   q10, d0, d1[3]\n\t"                                                             \
  "vadd.i32    d24, d24, d25\n\t"                                                              \
  "vdup.32     q11, d24[0]\n\t"                                                                \
  "vaddhn.i32  d26, q11, q13\n\t"                                                              \
  "vdup.32     q11, d24[1]\n\t"                                                                \
  "vaddhn.i32  d27, q11, q10\n\t"                                                              \
  "vshr.s16    q13, q13, #3\n\t"                                                               \
  "vst2.16     {d26, d27}, [%[uv]]\n\t"
// Colour planes of four pixels (see neon_component_narrow) from the
// record's (r, g, b, r_delta), (g_delta, b_delta, ...) at l + 32: red and
// green share one vector, blue takes the next; four bytes a plane.
#define LINE_LOOP_COLORS                                                                       \
  "vld1.16     {d2-d3}, [%[l]]\n\t"                                                            \
  "vdup.16     d4, d2[0]\n\t"                                                                  \
  "vdup.16     d5, d2[1]\n\t"                                                                  \
  "vqdmulh.s16 d6, d0, d2[3]\n\t"                                                              \
  "vqdmulh.s16 d7, d0, d3[0]\n\t"                                                              \
  "vqadd.s16   q2, q2, q3\n\t"                                                                 \
  "vdup.16     d6, d2[2]\n\t"                                                                  \
  "vqdmulh.s16 d7, d0, d3[1]\n\t"                                                              \
  "vqadd.s16   d6, d6, d7\n\t"                                                                 \
  "vqshrun.s16 d4, q2, #3\n\t"                                                                 \
  "vqshrun.s16 d5, q3, #3\n\t"                                                                 \
  "vmin.u8     d4, d4, d13\n\t"                                                                \
  "vmin.u8     d5, d5, d13\n\t"                                                                \
  "add         %[t1], %[red], #" STRINGIFY(WORKING_SET_ENTRIES) "\n\t"                         \
  "vst1.32     {d4[0]}, [%[red]]\n\t"                                                          \
  "vst1.32     {d4[1]}, [%[t1]]\n\t"                                                           \
  "add         %[t1], %[t1], #" STRINGIFY(WORKING_SET_ENTRIES) "\n\t"                          \
  "vst1.32     {d5[0]}, [%[t1]]\n\t"
// Lines of five to eight pixels (nearly every longer line) as one vector
// of eight: the steps of lanes 0-3 and 4-7 (two divisions, the positions
// fi and fi + 4 against the same divisor terms, kept in q8-q9 with the
// floats (count, w, ...) in q4), then texel coordinates and colour planes
// of eight pixels as above.
#define LINE_LOOP_EIGHT_STEPS                                                                  \
  "b           8f\n"                                                                           \
  "6:\n\t"                                                                                     \
  "cmp         %[c], #8\n\t"                                                                   \
  "bhi         7f\n\t"                                                                         \
  "vext.32     d4, d8, d9, #1\n\t"                                                             \
  "vpadd.i32   d5, d9, d9\n\t"                                                                 \
  "vcvt.f32.s32 d6, d9\n\t"                                                                    \
  "vcvt.f32.u32 q4, q2\n\t"                                                                    \
  "vmul.f32    d16, d9, d8[0]\n\t"                                                             \
  "vmov        d17, d16\n\t"                                                                   \
  "vdup.32     q9, d6[1]\n\t"                                                                  \
  "vmov.f32    q12, #4.0\n\t"                                                                  \
  "vorr        q1, q8, q8\n\t"                                                                 \
  "vmul.f32    q0, %q[first], d8[1]\n\t"                                                       \
  "vfms.f32    q1, %q[first], q9\n\t"                                                          \
  "vdiv.f32    s0, s0, s4\n\t"                                                                 \
  "vdiv.f32    s1, s1, s5\n\t"                                                                 \
  "vdiv.f32    s2, s2, s6\n\t"                                                                 \
  "vdiv.f32    s3, s3, s7\n\t"                                                                 \
  "vcvt.s32.f32 q0, q0, #15\n\t"                                                               \
  "vqmovun.s32 d20, q0\n\t"                                                                    \
  "vadd.f32    q12, %q[first], q12\n\t"                                                        \
  "vorr        q1, q8, q8\n\t"                                                                 \
  "vmul.f32    q0, q12, d8[1]\n\t"                                                             \
  "vfms.f32    q1, q12, q9\n\t"                                                                \
  "vdiv.f32    s0, s0, s4\n\t"                                                                 \
  "vdiv.f32    s1, s1, s5\n\t"                                                                 \
  "vdiv.f32    s2, s2, s6\n\t"                                                                 \
  "vdiv.f32    s3, s3, s7\n\t"                                                                 \
  "vcvt.s32.f32 q0, q0, #15\n\t"                                                               \
  "vqmovun.s32 d1, q0\n\t"                                                                     \
  "vmin.u16    d0, d20, d30\n\t"                                                               \
  "vmin.u16    d1, d1, d30\n\t"                                                                \
  "vst1.16     {d0-d1}, [%[steps]]\n\t"
#define LINE_LOOP_EIGHT_TEXELS                                                                 \
  "vshll.s16   q11, d11, #15\n\t"                                                              \
  "vmov        d2, d11\n\t"                                                                    \
  "vcgt.s32    d23, d23, #0\n\t"                                                               \
  "vand        d23, d23, d31\n\t"                                                              \
  "vadd.i32    d22, d22, d23\n\t"                                                              \
  "vdup.32     q10, d22[0]\n\t"                                                                \
  "vmull.s16   q8, d0, d2[2]\n\t"                                                              \
  "vmull.s16   q9, d1, d2[2]\n\t"                                                              \
  "vaddhn.i32  d24, q10, q8\n\t"                                                               \
  "vaddhn.i32  d25, q10, q9\n\t"                                                               \
  "vdup.32     q10, d22[1]\n\t"                                                                \
  "vmull.s16   q8, d0, d2[3]\n\t"                                                              \
  "vmull.s16   q9, d1, d2[3]\n\t"                                                              \
  "vaddhn.i32  d26, q10, q8\n\t"                                                               \
  "vaddhn.i32  d27, q10, q9\n\t"                                                               \
  "vshr.s16    q12, q12, #3\n\t"                                                               \
  "vshr.s16    q13, q13, #3\n\t"                                                               \
  "vst2.16     {d24-d27}, [%[uv]]\n\t"
#define LINE_LOOP_EIGHT_COLORS                                                                 \
  "vld1.16     {d2-d3}, [%[l]]\n\t"                                                            \
  "vdup.16     q2, d2[0]\n\t"                                                                  \
  "vqdmulh.s16 q3, q0, d2[3]\n\t"                                                              \
  "vqadd.s16   q2, q2, q3\n\t"                                                                 \
  "vqshrun.s16 d4, q2, #3\n\t"                                                                 \
  "vmin.u8     d4, d4, d13\n\t"                                                                \
  "vst1.8      {d4}, [%[red]]\n\t"                                                             \
  "vdup.16     q3, d2[1]\n\t"                                                                  \
  "vqdmulh.s16 q8, q0, d3[0]\n\t"                                                              \
  "vqadd.s16   q3, q3, q8\n\t"                                                                 \
  "vqshrun.s16 d6, q3, #3\n\t"                                                                 \
  "vmin.u8     d6, d6, d13\n\t"                                                                \
  "add         %[t1], %[red], #" STRINGIFY(WORKING_SET_ENTRIES) "\n\t"                         \
  "vst1.8      {d6}, [%[t1]]\n\t"                                                              \
  "vdup.16     q3, d2[2]\n\t"                                                                  \
  "vqdmulh.s16 q8, q0, d3[1]\n\t"                                                              \
  "vqadd.s16   q3, q3, q8\n\t"                                                                 \
  "vqshrun.s16 d6, q3, #3\n\t"                                                                 \
  "vmin.u8     d6, d6, d13\n\t"                                                                \
  "add         %[t1], %[t1], #" STRINGIFY(WORKING_SET_ENTRIES) "\n\t"                          \
  "vst1.8      {d6}, [%[t1]]\n\t"
// The next line: every per-pixel pointer moves on by the count.
#define LINE_LOOP_NEXT(advance)                                                                \
  "8:\n\t"                                                                                     \
  advance                                                                                      \
  "add         %[steps], %[steps], %[c], lsl #1\n\t"                                           \
  "add         %[l], %[l], #16\n\t"                                                            \
  "add         %[row], %[row], %[stride]\n\t"                                                  \
  "cmp         %[l], %[end]\n\t"                                                               \
  "bne         1b\n\t"                                                                         \
  "b           9f\n"                                                                           \
  "7:\n\t"                                                                                     \
  "sub         %[l], %[l], #32\n"                                                              \
  "9:"
#define LINE_LOOP_OUTPUTS                                                                      \
  [l] "+r"(l), [row] "+r"(row), [values] "+r"(values), [masks] "+r"(line_masks),             \
      [steps] "+r"(line_steps), [c] "=&r"(c), [t1] "=&r"(t1), [t2] "=&r"(t2)
#define LINE_LOOP_INPUTS                                                                       \
  [end] "r"(end), [stride] "r"(stride), [table] "r"(reciprocal_table), [first] "w"(first)
#define LINE_LOOP_CLOBBERS                                                                     \
  "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13",     \
      "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",      \
      "d28", "d29", "d30", "d31", "cc", "memory"
#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

// Inlined into both entries (arguments, batch record).
template <bool colored, bool textured>
__attribute__((always_inline)) inline u32 depth_test_attributes(
    u32 *depth_values, u8 *masks, s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
    const u32 *depth_tile, u32 row_width, const span_line_struct *lines, u32 height) {
  const float32x4_t first = vld1q_f32(lane_positions);
  const span_line_struct *l = lines, *const end = lines + height;
  const u32 *row = depth_tile;
  const u32 stride = row_width * 4;
  u32 *values = depth_values;
  u8 *line_masks = masks, *red = rgb[0];
  s16 *line_steps = steps, *texels = uv;
  for (;;) {
    u32 c, t1, t2;
    if (colored && textured) {
      asm volatile(LINE_LOOP_START LINE_LOOP_STEPS LINE_LOOP_TEXELS LINE_LOOP_COLORS
                       LINE_LOOP_EIGHT_STEPS LINE_LOOP_EIGHT_TEXELS LINE_LOOP_EIGHT_COLORS
                       LINE_LOOP_NEXT("add         %[red], %[red], %[c]\n\t"
                                      "add         %[uv], %[uv], %[c], lsl #2\n\t")
                   : LINE_LOOP_OUTPUTS, [red] "+r"(red), [uv] "+r"(texels)
                   : LINE_LOOP_INPUTS
                   : LINE_LOOP_CLOBBERS);
    } else if (textured) {
      asm volatile(LINE_LOOP_START LINE_LOOP_STEPS LINE_LOOP_TEXELS
                       LINE_LOOP_EIGHT_STEPS LINE_LOOP_EIGHT_TEXELS
                       LINE_LOOP_NEXT("add         %[uv], %[uv], %[c], lsl #2\n\t")
                   : LINE_LOOP_OUTPUTS, [uv] "+r"(texels)
                   : LINE_LOOP_INPUTS
                   : LINE_LOOP_CLOBBERS);
    } else {
      asm volatile(LINE_LOOP_START LINE_LOOP_STEPS LINE_LOOP_COLORS
                       LINE_LOOP_EIGHT_STEPS LINE_LOOP_EIGHT_COLORS
                       LINE_LOOP_NEXT("add         %[red], %[red], %[c]\n\t")
                   : LINE_LOOP_OUTPUTS, [red] "+r"(red)
                   : LINE_LOOP_INPUTS
                   : LINE_LOOP_CLOBBERS);
    }
    if (l == end) break;
    // A kept line of more than eight pixels.
    c = l->count;
    neon_kept_line_attributes<colored, textured>(line_steps, red, texels, l, c, first);
    line_steps += c;
    red += c;
    texels += 2 * c;
    row += row_width;
    l++;
  }
  return neon_count_masks(masks, line_masks - masks);
}

// Without colour planes or texel coordinates only the steps are formed.
template <>
__attribute__((always_inline)) inline u32 depth_test_attributes<false, false>(
    u32 *depth_values, u8 *masks, s16 *steps, u8 (*)[WORKING_SET_ENTRIES], s16 *,
    const u32 *depth_tile, u32 row_width, const span_line_struct *lines, u32 height) {
  const float32x4_t first_positions = vld1q_f32(lane_positions);
  const u32 *table = reciprocal_table;
  u32 k = 0;
  const u32 *row_start = depth_tile;
  for (const span_line_struct *l = lines, *end = lines + height; l != end; l++) {
    // A local count: the stores below could alias the line record.
    const u32 c = l->count;
    const u32 *row = row_start + l->x;
    row_start += row_width;
    if (neon_line_depth_test(l, c, row, depth_values + k, masks + k, table + c))
      neon_kept_line_attributes<false, false>(steps + k, nullptr, nullptr, l, c,
                                              first_positions);
    k += c;
  }
  return neon_count_masks(masks, k);
}
#undef LINE_LOOP_DEPTH_STEP
#undef LINE_LOOP_START
#undef LINE_LOOP_STEPS
#undef LINE_LOOP_TEXELS
#undef LINE_LOOP_COLORS
#undef LINE_LOOP_EIGHT_STEPS
#undef LINE_LOOP_EIGHT_TEXELS
#undef LINE_LOOP_EIGHT_COLORS
#undef LINE_LOOP_NEXT
#undef LINE_LOOP_OUTPUTS
#undef LINE_LOOP_INPUTS
#undef LINE_LOOP_CLOBBERS
#undef STRINGIFY
#undef STRINGIFY_

}  // namespace

u32 render_polygon_depth_test_attributes(u32 *depth_values, u8 *masks, s16 *steps,
                                         u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                         const u32 *depth_tile, u32 row_width,
                                         const span_line_struct *lines, u32 height,
                                         bool textured, bool colored) {
  if (colored) {
    if (textured)
      return depth_test_attributes<true, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                               row_width, lines, height);
    return depth_test_attributes<true, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  }
  if (textured)
    return depth_test_attributes<false, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  return depth_test_attributes<false, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                             row_width, lines, height);
}

u32 render_polygon_depth_test_attributes_batch(const render_batch_struct *batch, u32 row_width) {
  render_working_set_struct *working = batch->working;
  const u32 *depth_tile = batch->render_target->depth_buffer_tile + batch->scanline * row_width;
  const span_line_struct *lines = batch->lines;
  u32 height = batch->height, flags = batch->render_flags;
  u32 *depth_values = working->depth_values;
  u8 *masks = working->occlusion_masks;
  s16 *steps = working->perspective_steps, *uv = working->uv;
  u8(*rgb)[WORKING_SET_ENTRIES] = working->rgb;
  if (!(flags & POLYGON_RENDER_FLAG_COLOR_CONSTANT)) {
    if (flags & POLYGON_RENDER_FLAG_TEXTURE)
      return depth_test_attributes<true, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                               row_width, lines, height);
    return depth_test_attributes<true, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  }
  if (flags & POLYGON_RENDER_FLAG_TEXTURE)
    return depth_test_attributes<false, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  return depth_test_attributes<false, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                             row_width, lines, height);
}

#endif
