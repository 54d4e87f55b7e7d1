// NEON forms of the edge walker, written in ARM assembly: the chains'
// segments four lines a step (video_3d_edge_walk.S), and span set-up, the
// per-line work of one polygon in one bin done for eight lines (ends,
// crossing, edge-marking counts) and four lines (the line records) at once
// (video_3d_span_records.S). This file holds what their callers and their
// code rely on. Their plain twins in video_3d_edge.cpp (the walk) and
// video_3d_edge_place.cpp (span set-up) are the oracles.
#ifdef __ARM_NEON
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

// render_polygon_walk_chain and render_polygon_walk_chains are
// video_3d_edge_walk.S's chain kernels themselves: edge_for_each_segment
// and the segment kernel in one, reading the outline at these offsets (and
// the second chain's side of the table at span_table_struct's side[1]).
static_assert(offsetof(edge_outline_struct, y) == 44);
static_assert(offsetof(edge_outline_struct, count) == 88);

// render_polygon_setup_spans is video_3d_span_records.S's kernel itself,
// reading the table and writing the records at these offsets.
static_assert(offsetof(span_table_struct, side[1]) == 960);
static_assert(offsetof(span_table_struct, mark_left) == 1920);
static_assert(offsetof(span_table_struct, mark_right) == 2016);
static_assert(SPAN_TABLE_SLOTS == 48);
static_assert(SPAN_SETUP_CLIP_ABOVE == 1 && SPAN_SETUP_CLIP_BELOW == 2 &&
              SPAN_SETUP_EDGE_MARKING == 4 && SPAN_SETUP_HIRES == 8);
static_assert(video_3d_scale_1x::edge_mark_high_bit == video_3d_scale_1x::width &&
              video_3d_scale_4x::edge_mark_high_bit == video_3d_scale_4x::width);

#endif
