// NEON form of the edge walker's span set-up: the per-line work of one
// polygon in one bin done for eight lines (ends, crossing, edge-marking
// counts) and four lines (the line records) at once. Its plain twin,
// render_polygon_setup_spans_generic in video_3d_edge.cpp, is the oracle.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include <cstddef>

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
