// NEON forms of the rasteriser's fragment stages: the interpolations of
// depth, colour, texel coordinates and perspective steps, modulation,
// texel indexes, blending and the depth and alpha tests (the resolve's
// rows, the writebacks and the depth test with attributes have files of
// their own). Each computes exactly what its `_generic` twin in
// video_3d_kernels.cpp computes; whole vectors are done with NEON and the
// remaining pixels by the twin, so nothing is written past the counts
// given. The colour and texture-coordinate interpolations and the
// modulation are the exception: small polygons give spans and batches of a
// few pixels, so they finish each line (batch) with one more whole vector,
// writing up to 7 pixels past its end into the next line's place (written
// after it) or into the working set's slack.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include "neon_divide.h"
#include "video_3d_internal.h"
#include "video_3d_neon_steps.h"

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

namespace {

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

#endif
