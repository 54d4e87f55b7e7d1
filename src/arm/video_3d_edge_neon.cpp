// NEON forms of the edge walker: the chains' segments four lines a step,
// and span set-up, the per-line work of one polygon in one bin done for
// eight lines (ends, crossing, edge-marking counts) and four lines (the
// line records) at once. Their plain twins in video_3d_edge.cpp are the
// oracles.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include <cstddef>

#include "neon_divide.h"
#include "video_3d_internal.h"

// The records are stored as three groups of four words a line.
static_assert(sizeof(span_line_struct) == 48);
static_assert(offsetof(span_line_struct, w_delta) == 12);
static_assert(offsetof(span_line_struct, z) == 16);
static_assert(offsetof(span_line_struct, u) == 24);
static_assert(offsetof(span_line_struct, u_delta) == 28);
static_assert(offsetof(span_line_struct, r) == 32);
static_assert(offsetof(span_line_struct, b) == 36);
static_assert(offsetof(span_line_struct, g_delta) == 40);
static_assert(offsetof(span_line_struct, mark_left) == 44);

namespace {

// ((base << 15) + bias + d f) >> 15 as 16 bits for four lines, base (with
// the bias) in lane `lane` of `bases`, d in lane `lane` of `differences`;
// the sum fits 32 bits, as in the plain twin.
template <int lane>
inline int16x4_t edge_parameter(int32x2_t bases, int16x4_t differences, int16x4_t f) {
  return vshrn_n_s32(vmlal_lane_s16(vdupq_lane_s32(bases, lane % 2), f, differences, lane), 15);
}

// Lines t0 to t0 + count - 1 of the segment a-b into slots slot0 on, four
// a step (up to 3 slots past the last). The weight f is the plain twin's
// float arithmetic lane by lane (products, the one fused multiply-add, a
// true division per lane, all of integer-valued operands, so no denormals
// arise for NEON to flush); truncation and clamping by saturating
// conversion and integer limits. Texel coordinates and colours are one
// multiply-accumulate of 16-bit lanes each; x and depth 64-bit positions
// formed from the line numbers.
__attribute__((always_inline)) inline void walk_segment(span_table_side_struct *side,
                                                        const geometry_vertex_struct *a,
                                                        const geometry_vertex_struct *b, u32 dy,
                                                        u32 t0, u32 slot0, u32 count,
                                                        bool interpolate_z) {
  u32 reciprocal = reciprocal_table[dy];
  s32 dx = edge_x_difference(a, b);
  s32 x_step = edge_x_step(reciprocal, dx);
  const uint16x4_t vertical = vdup_n_u16(dx == 0 ? 0x8000 : 0);
  uint32x2_t x_top = vdup_n_u32(a->x);
  // Without z interpolation the slots get 0, as in the plain twin.
  s64 z_step = interpolate_z ? edge_z_step(reciprocal, a, b) : 0;
  uint32x2_t z_top = vdup_n_u32(interpolate_z ? (u32)a->z << 7 : 0);
  const u32 z_step_low = (u32)z_step, z_step_high = (u32)((u64)z_step >> 32);

  float wa = (float)a->w, wb = (float)b->w;
  float32x2_t weights = vset_lane_f32(wa - wb, vdup_n_f32(wa), 1);
  const float32x4_t wb_lanes = vdupq_n_f32(wb), dy_lanes = vdupq_n_f32((float)dy);
  const s32 dw = (s32)(b->w - a->w);
  uint32x2_t w_top = vdup_n_u32(a->w);

  // z, colour, u, v of each end as 16-bit lanes.
  int16x4_t ends_a = vld1_s16((const s16 *)&a->z), ends_b = vld1_s16((const s16 *)&b->z);
  int16x4_t end_differences = vsub_s16(ends_b, ends_a);
  // u and v: (a << 15) plus the rounding bias of a rising coordinate.
  int16x4_t bias = vand_s16(vreinterpret_s16_u16(vcgt_s16(end_differences, vdup_n_s16(0))),
                            vdup_n_s16(0x800));
  int32x2_t uv_bases =
      vget_high_s32(vaddq_s32(vshlq_n_s32(vmovl_s16(ends_a), 15), vmovl_s16(bias)));
  // Colours: the 5-bit components of both ends widened to 6 bits (c << 1,
  // plus one unless 0). The twin's ((c6a << 18) + 0x38000 + d f) >> 15 with
  // d = (c6b - c6a) * 8 is 8 c6a + 7 plus the doubling high half of d f
  // (floor(d f / 2^15); 0 <= f < 2^15 and |d| < 2^9: never saturated).
  static const s16 component_shifts[8] = {0, -5, -10, 0, 0, -5, -10, 0};
  uint16x8_t components =
      vandq_u16(vshlq_u16(vcombine_u16(vdup_lane_u16(vreinterpret_u16_s16(ends_a), 1),
                                       vdup_lane_u16(vreinterpret_u16_s16(ends_b), 1)),
                          vld1q_s16(component_shifts)),
                vdupq_n_u16(31));
  uint16x8_t widened = vsubq_u16(vshlq_n_u16(components, 1), vtstq_u16(components, components));
  int16x4_t color_differences = vshl_n_s16(
      vreinterpret_s16_u16(vsub_u16(vget_high_u16(widened), vget_low_u16(widened))), 3);
  int16x4_t color_bases = vreinterpret_s16_u16(
      vadd_u16(vshl_n_u16(vget_low_u16(widened), 3), vdup_n_u16(7)));

  static const s32 lane_offsets[4] = {0, 1, 2, 3};
  int32x4_t t = vaddq_s32(vdupq_n_s32((s32)t0), vld1q_s32(lane_offsets));
  u32 slot = slot0;
  do {
    // The constants are formed again each step from the few registers
    // above: cheaper than the compiler keeping every formed vector on the
    // stack.
    asm("" : "+w"(x_top), "+w"(z_top), "+w"(w_top), "+w"(uv_bases), "+w"(color_bases));
    float32x4_t tf = vcvtq_f32_s32(t);
    float32x4_t n = vmulq_lane_f32(tf, weights, 0);
    float32x4_t d = vfmaq_f32(vmulq_lane_f32(tf, weights, 1), wb_lanes, dy_lanes);
    float32x4_t q = neon_divide_lanes(n, d);
    // 2^15 q truncated (saturating), then held to 0-32767.
    int16x4_t f = vmax_s16(vqmovn_s32(vcvtq_n_s32_f32(q, 15)), vdup_n_s16(0));
    int32x4_t f32 = vmovl_s16(f);

    int32x4_t w_step = vcombine_s32(vshrn_n_s64(vmull_n_s32(vget_low_s32(f32), dw), 15),
                                    vshrn_n_s64(vmull_n_s32(vget_high_s32(f32), dw), 15));
    vst1q_u32(side->w + slot,
              vaddq_u32(vcombine_u32(w_top, w_top), vreinterpretq_u32_s32(w_step)));
    vst1_s16(side->u + slot, edge_parameter<2>(uv_bases, end_differences, f));
    vst1_s16(side->v + slot, edge_parameter<3>(uv_bases, end_differences, f));
    vst1_s16((s16 *)side->r + slot, vadd_s16(vdup_lane_s16(color_bases, 0),
                                             vqdmulh_lane_s16(f, color_differences, 0)));
    vst1_s16((s16 *)side->g + slot, vadd_s16(vdup_lane_s16(color_bases, 1),
                                             vqdmulh_lane_s16(f, color_differences, 1)));
    vst1_s16((s16 *)side->b + slot, vadd_s16(vdup_lane_s16(color_bases, 2),
                                             vqdmulh_lane_s16(f, color_differences, 2)));

    // x held to 0-0x7FFF: saturated to 32 bits, then to 16, then from below.
    const int64x2_t x_base = vreinterpretq_s64_u64(vshll_n_u32(x_top, 18));
    int64x2_t x_low = vmlal_n_s32(x_base, vget_low_s32(t), x_step);
    int64x2_t x_high = vmlal_n_s32(x_base, vget_high_s32(t), x_step);
    int16x4_t x = vqmovn_s32(vcombine_s32(vqshrn_n_s64(x_low, 18), vqshrn_n_s64(x_high, 18)));
    x = vmax_s16(x, vdup_n_s16(0));
    vst1_u16(side->x + slot, vorr_u16(vreinterpret_u16_s16(x), vertical));
    // Depth: (z << 39) + t z_step, the product from the step's two words.
    uint32x4_t tu = vreinterpretq_u32_s32(t);
    const uint64x2_t z_base = vshll_n_u32(z_top, 32);
    uint32x4_t high_products = vmulq_n_u32(tu, z_step_high);
    uint64x2_t z_low = vaddq_u64(vmlal_n_u32(z_base, vget_low_u32(tu), z_step_low),
                                 vshll_n_u32(vget_low_u32(high_products), 32));
    uint64x2_t z_high = vaddq_u64(vmlal_n_u32(z_base, vget_high_u32(tu), z_step_low),
                                  vshll_n_u32(vget_high_u32(high_products), 32));
    vst1q_u32(side->z + slot, vcombine_u32(vshrn_n_u64(z_low, 30), vshrn_n_u64(z_high, 30)));

    t = vaddq_s32(t, vdupq_n_s32(4));
    slot += 4;
  } while (slot < slot0 + count);
}

}  // namespace

void render_polygon_walk_segment(span_table_side_struct *side, const geometry_vertex_struct *a,
                                 const geometry_vertex_struct *b, u32 dy, u32 t0, u32 slot0,
                                 u32 count, bool interpolate_z) {
  walk_segment(side, a, b, dy, t0, slot0, count, interpolate_z);
}

s32 render_polygon_walk_chain(span_table_side_struct *side, const edge_outline_struct &outline,
                              s32 direction, u32 first, u32 end, bool interpolate_z) {
  return edge_for_each_segment(
      outline, direction, first, end,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        walk_segment(side, a, b, dy, t0, slot0, count, interpolate_z);
      });
}

namespace {

// Two 16-bit planes of four lines as one word a line: low | high << 16.
inline uint32x4_t pair_words(uint16x4_t low, uint16x4_t high) {
  uint16x4x2_t zipped = vzip_u16(low, high);
  return vreinterpretq_u32_u16(vcombine_u16(zipped.val[0], zipped.val[1]));
}

// The left side's value where `swap` is set the right one's; the difference
// right - left.
inline uint32x4_t pick_left(uint32x4_t swap, uint32x4_t a, uint32x4_t b) {
  return vbslq_u32(swap, b, a);
}
inline uint32x4_t signed_difference(uint32x4_t swap, uint32x4_t a, uint32x4_t b) {
  return vsubq_u32(veorq_u32(vsubq_u32(b, a), swap), swap);
}
inline uint16x8_t pick_left(uint16x8_t swap, uint16x8_t a, uint16x8_t b) {
  return vbslq_u16(swap, b, a);
}
inline uint16x8_t signed_difference(uint16x8_t swap, uint16x8_t a, uint16x8_t b) {
  return vsubq_u16(veorq_u16(vsubq_u16(b, a), swap), swap);
}

inline uint16x4_t pick_left(uint16x4_t swap, uint16x4_t a, uint16x4_t b) {
  return vbsl_u16(swap, b, a);
}
inline uint16x4_t signed_difference(uint16x4_t swap, uint16x4_t a, uint16x4_t b) {
  return vsub_u16(veor_u16(vsub_u16(b, a), swap), swap);
}

// Four words (one per register) into each of four line records: 16 bytes at
// `record` and at the same place of the next three records.
inline void store_records(u32 *record, const uint32x4x4_t &words) {
  constexpr u32 stride = sizeof(span_line_struct) / 4;
  vst4q_lane_u32(record, words, 0);
  vst4q_lane_u32(record + stride, words, 1);
  vst4q_lane_u32(record + 2 * stride, words, 2);
  vst4q_lane_u32(record + 3 * stride, words, 3);
}

inline uint16x8_t load_pair(const u16 *low, const u16 *high) {
  return vcombine_u16(vld1_u16(low), vld1_u16(high));
}

// Ends of eight walked lines a step: the ends' flag bits dropped, the
// edge-marking widening by one pixel, crossing (the swap masks) and the
// limit to the width; left end and count go back into the table.
void setup_ends(span_table_struct *table, u16 *swaps, u32 walk_lines, bool edge_marking,
                u32 width, u32 skip_bits) {
  span_table_side_struct &A = table->side[0], &B = table->side[1];
  const uint16x8_t low15 = vdupq_n_u16(0x7FFF), skip = vdupq_n_u16((u16)skip_bits);
  const uint16x8_t limit = vdupq_n_u16((u16)width);
  const uint16x8_t marking = vdupq_n_u16(edge_marking ? 0xFFFF : 0);
  for (u32 i = 0; i < walk_lines; i += 8) {
    uint16x8_t raw_l = vld1q_u16(A.x + i), raw_r = vld1q_u16(B.x + i);
    uint16x8_t l = vandq_u16(raw_l, low15), r = vandq_u16(raw_r, low15);
    uint16x8_t greater = vcgtq_u16(l, r);
    // All ones where the end grows by one: subtracting it adds one.
    uint16x8_t grow_l = vandq_u16(vbicq_u16(greater, vtstq_u16(raw_l, skip)), marking);
    uint16x8_t grow_r = vbicq_u16(marking, vorrq_u16(greater, vtstq_u16(raw_r, skip)));
    l = vsubq_u16(l, grow_l);
    r = vsubq_u16(r, grow_r);
    uint16x8_t xa = vminq_u16(vminq_u16(l, r), limit);
    uint16x8_t xb = vminq_u16(vmaxq_u16(l, r), limit);
    vst1q_u16(swaps + i, vcgeq_u16(l, r));
    vst1q_u16(A.x + i, xa);
    vst1q_u16(B.x + i, vsubq_u16(xb, xa));
  }
}

// Edge-marking counts of the drawn lines, eight a step: the part of the
// line not covered by the lines above and below, at least one pixel at
// each end. The line above the first comes from the table when the bin
// cut the polygon, else the first line stands for it (with the second's
// count); the last line of an uncut polygon is marked whole.
void setup_marks(span_table_struct *table, u32 first_slot, u32 height, u32 clips) {
  const span_table_side_struct &A = table->side[0], &B = table->side[1];
  u32 s0 = first_slot;
  u16 above_x0, above_x1;
  if (clips & SPAN_SETUP_CLIP_ABOVE) {
    above_x0 = A.x[s0 - 1];
    above_x1 = (u16)(above_x0 + B.x[s0 - 1]);
  } else {
    above_x0 = A.x[s0];
    above_x1 = (u16)(A.x[s0] + B.x[s0 + 1]);
  }
  uint16x8_t previous_x0 = vdupq_n_u16(above_x0), previous_x1 = vdupq_n_u16(above_x1);
  const uint16x8_t one = vdupq_n_u16(1);
  for (u32 i = 0; i < height; i += 8) {
    u32 s = s0 + i;
    uint16x8_t x0 = vld1q_u16(A.x + s), w = vld1q_u16(B.x + s);
    uint16x8_t x1 = vaddq_u16(x0, w);
    uint16x8_t up_x0 = vextq_u16(previous_x0, x0, 7), up_x1 = vextq_u16(previous_x1, x1, 7);
    uint16x8_t down_x0 = vld1q_u16(A.x + s + 1);
    uint16x8_t down_x1 = vaddq_u16(down_x0, vld1q_u16(B.x + s + 1));
    uint16x8_t left =
        vsubq_u16(vmaxq_u16(vmaxq_u16(up_x0, down_x0), vaddq_u16(x0, one)), x0);
    uint16x8_t right =
        vsubq_u16(x1, vminq_u16(vminq_u16(up_x1, down_x1), vsubq_u16(x1, one)));
    uint16x8_t empty = vceqq_u16(w, vdupq_n_u16(0));
    vst1q_u16(table->mark_left + s, vbicq_u16(left, empty));
    vst1q_u16(table->mark_right + s, vbicq_u16(right, empty));
    previous_x0 = x0;
    previous_x1 = x1;
  }
  u32 last = s0 + height - 1;
  if (!(clips & SPAN_SETUP_CLIP_BELOW) && B.x[last] != 0) {
    table->mark_left[last] = B.x[last] + 1;
    table->mark_right[last] = 0;
  }
}

}  // namespace

void render_polygon_setup_spans(span_line_struct *lines, span_table_struct *table, u32 walk_lines,
                                u32 first_slot, u32 height, u32 mode) {
  bool hires = mode & SPAN_SETUP_HIRES;
  bool edge_marking = mode & SPAN_SETUP_EDGE_MARKING;
  u32 width = hires ? video_3d_scale_4x::width : video_3d_scale_1x::width;
  u32 high_bit =
      hires ? video_3d_scale_4x::edge_mark_high_bit : video_3d_scale_1x::edge_mark_high_bit;
  alignas(16) u16 swaps[SPAN_TABLE_SLOTS];
  setup_ends(table, swaps, walk_lines, edge_marking, width, 0x8000 | high_bit);
  if (edge_marking)
    setup_marks(table, first_slot, height,
                mode & (SPAN_SETUP_CLIP_ABOVE | SPAN_SETUP_CLIP_BELOW));

  const span_table_side_struct &A = table->side[0], &B = table->side[1];
  for (u32 i = 0; i < height; i += 4) {
    u32 s = first_slot + i;
    uint16x4_t swap16 = vld1_u16(swaps + s);
    uint32x4_t swap32 = vreinterpretq_u32_s32(vmovl_s16(vreinterpret_s16_u16(swap16)));
    uint16x8_t swap_pair = vcombine_u16(swap16, swap16);

    // One group of four words at a time, each stored as it is formed, so
    // that only one group needs the four registers the stores take.
    u32 *record = (u32 *)(lines + i);
    uint32x4x4_t words;
    words.val[0] = vmovl_u16(vld1_u16(A.x + s));
    words.val[1] = vmovl_u16(vld1_u16(B.x + s));
    uint32x4_t aw = vld1q_u32(A.w + s), bw = vld1q_u32(B.w + s);
    words.val[2] = pick_left(swap32, aw, bw);
    words.val[3] = signed_difference(swap32, aw, bw);
    store_records(record, words);

    uint32x4_t az = vld1q_u32(A.z + s), bz = vld1q_u32(B.z + s);
    words.val[0] = pick_left(swap32, az, bz);
    words.val[1] = signed_difference(swap32, az, bz);
    uint16x8_t auv = load_pair((const u16 *)A.u + s, (const u16 *)A.v + s);
    uint16x8_t buv = load_pair((const u16 *)B.u + s, (const u16 *)B.v + s);
    uint16x8_t uv = pick_left(swap_pair, auv, buv);
    uint16x8_t uv_delta = signed_difference(swap_pair, auv, buv);
    words.val[2] = pair_words(vget_low_u16(uv), vget_high_u16(uv));
    words.val[3] = pair_words(vget_low_u16(uv_delta), vget_high_u16(uv_delta));
    store_records(record + 4, words);

    uint16x8_t arg = load_pair(A.r + s, A.g + s), brg = load_pair(B.r + s, B.g + s);
    uint16x4_t ab = vld1_u16(A.b + s), bb = vld1_u16(B.b + s);
    uint16x8_t rg = pick_left(swap_pair, arg, brg);
    uint16x8_t rg_delta = signed_difference(swap_pair, arg, brg);
    uint16x4_t b_left = pick_left(swap16, ab, bb);
    uint16x4_t b_delta = signed_difference(swap16, ab, bb);
    words.val[0] = pair_words(vget_low_u16(rg), vget_high_u16(rg));
    words.val[1] = pair_words(b_left, vget_low_u16(rg_delta));
    words.val[2] = pair_words(vget_high_u16(rg_delta), b_delta);
    words.val[3] = edge_marking ? pair_words(vld1_u16(table->mark_left + s),
                                             vld1_u16(table->mark_right + s))
                                : vdupq_n_u32(0);
    store_records(record + 8, words);
  }
}

#endif
