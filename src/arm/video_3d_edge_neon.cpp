// NEON forms of the edge walker: the chains' segments four lines a step
// (the kernels in video_3d_edge_walk.S), and span set-up, the per-line work of one polygon in one bin done for
// eight lines (ends, crossing, edge-marking counts) and four lines (the
// line records) at once. Their plain twins in video_3d_edge.cpp are the
// oracles.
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

// The segment kernel (video_3d_edge_walk.S): its arguments past the
// vertexes, read with one load in the order of the registers that take
// them. The vertex fields it reads: w, x, z, colour, u and v together.
struct edge_walk_segment_args_struct {
  u32 slot0, interpolate_z;
  const u32 *reciprocal_table;
  u32 t0, dy, count;
};
static_assert(offsetof(geometry_vertex_struct, x) == 4);
static_assert(offsetof(geometry_vertex_struct, z) == 8);
static_assert(offsetof(geometry_vertex_struct, color) == 10);
static_assert(offsetof(geometry_vertex_struct, u) == 12);
static_assert(offsetof(geometry_vertex_struct, v) == 14);
static_assert(offsetof(span_table_side_struct, u) == 384);
static_assert(offsetof(span_table_side_struct, x) == 864);
extern "C" void video_3d_edge_walk_segment_neon(span_table_side_struct *side,
                                                const geometry_vertex_struct *a,
                                                const geometry_vertex_struct *b,
                                                const edge_walk_segment_args_struct *args);

void render_polygon_walk_segment(span_table_side_struct *side, const geometry_vertex_struct *a,
                                 const geometry_vertex_struct *b, u32 dy, u32 t0, u32 slot0,
                                 u32 count, bool interpolate_z) {
  const edge_walk_segment_args_struct args = {slot0, interpolate_z, reciprocal_table,
                                              t0, dy, count};
  video_3d_edge_walk_segment_neon(side, a, b, &args);
}

// render_polygon_walk_chain is video_3d_edge_walk.S's chain kernel itself:
// edge_for_each_segment and the segment kernel in one, reading the outline
// at these offsets.
static_assert(offsetof(edge_outline_struct, y) == 36);
static_assert(offsetof(edge_outline_struct, count) == 72);

namespace {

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

// The line records four lines a step (video_3d_span_records.S).
static_assert(offsetof(span_table_struct, side[1]) == 960);
static_assert(offsetof(span_table_struct, mark_left) == 1920);
static_assert(offsetof(span_table_struct, mark_right) == 2016);
static_assert(SPAN_TABLE_SLOTS < 256);
extern "C" void video_3d_span_records_neon(span_line_struct *lines, const span_table_struct *table,
                                           const u16 *swaps, u32 mode);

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

  video_3d_span_records_neon(lines, table, swaps + first_slot,
                             first_slot | height << 8 | (edge_marking ? 1u << 16 : 0));
}

#endif
