// What the edge walker (video_3d_edge.cpp) shares with the edge placement
// and span set-up (video_3d_edge_place.cpp): the placement of each line's
// ends after the chains are walked, the lines a chain leaves, the bottom
// line, and the values a slot or a span takes.
#ifndef VIDEO_3D_EDGE_PLACE_H
#define VIDEO_3D_EDGE_PLACE_H

#include "video_3d_internal.h"

#pragma GCC visibility push(hidden)
constexpr u32 widen6(u32 c5) { return (c5 << 1) + (c5 != 0 ? 1 : 0); }

// The walk interpolates depth unless the polygon takes it from w or its
// top vertex.
inline bool chain_interpolates_z(u32 render_flags) {
  return !(render_flags & (POLYGON_RENDER_FLAG_W_BUFFER | POLYGON_RENDER_FLAG_DEPTH_CONSTANT));
}

// A 5-bit colour component as the walk gives it at a vertex: the 6-bit
// component in 1/8 plus 7/8. Looked up (two instructions a component
// instead of six): every full-size polygon sets two slots so. Words, since
// only a word load takes a scaled index.
struct vertex_component_table_struct {
  u32 value[32];
};
constexpr vertex_component_table_struct make_vertex_component_table() {
  vertex_component_table_struct table{};
  for (u32 c = 0; c < 32; c++) table.value[c] = widen6(c) * 8 + 7;
  return table;
}
inline constexpr vertex_component_table_struct vertex_component_table = make_vertex_component_table();

// A vertex's own values in one slot, as the walk gives them at the vertex;
// x_flag (0 or 0x8000) marks the end of a vertical segment.
inline void set_slot_to_vertex(span_table_side_struct *side, u32 slot,
                               const geometry_vertex_struct *vertex, u32 x_flag = 0) {
  const u32 *component = vertex_component_table.value;
  u32 color = vertex->color;
  side->w[slot] = vertex->w;
  side->z[slot] = (u32)vertex->z << 9;
  side->u[slot] = vertex->u;
  side->v[slot] = vertex->v;
  side->r[slot] = component[color & 31];
  side->g[slot] = component[(color >> 5) & 31];
  side->b[slot] = component[(color >> 10) & 31];
  side->x[slot] = (vertex->x > 0x7FFF ? 0x7FFF : vertex->x) | x_flag;
}

// A line record's values at its left end (slot i of `left`) and the
// differences to its right end (slot i of `right`).
inline void set_span_values(span_line_struct *line, const span_table_side_struct &left,
                     const span_table_side_struct &right, u32 i) {
  line->w = left.w[i];
  line->w_delta = (s32)(right.w[i] - left.w[i]);
  line->z = left.z[i];
  line->z_delta = (s32)(right.z[i] - left.z[i]);
  line->u = left.u[i];
  line->v = left.v[i];
  line->u_delta = (s16)(right.u[i] - left.u[i]);
  line->v_delta = (s16)(right.v[i] - left.v[i]);
  line->r = left.r[i];
  line->g = left.g[i];
  line->b = left.b[i];
  line->r_delta = (s16)(u16)(right.r[i] - left.r[i]);
  line->g_delta = (s16)(u16)(right.g[i] - left.g[i]);
  line->b_delta = (s16)(u16)(right.b[i] - left.b[i]);
}

// Two of the outline's vertexes on one point.
bool outline_repeats_vertex(const edge_outline_struct &outline);

// Walks again, one exact segment at a time, a chain whose segments the
// kernel found not following one another; the lines it leaves take their
// neighbours' values.
void walk_odd_chain(span_table_side_struct *side, const edge_outline_struct &outline,
                    s32 direction, u32 first, u32 end, u32 render_flags, bool turns_back);

// The slots of the outline's bottom line, which neither chain reaches.
// lowest = first_lowest | last_lowest << 8 (the first and last vertexes on
// that line), slots = first_slot | end_slot << 8.
void walk_bottom_line(span_table_struct *table, const edge_outline_struct &outline, u32 lowest,
                      u32 slots);

// Every x of the outline below 4096 (every x on a screen).
bool outline_near(const edge_outline_struct &outline);

// Which chain runs down the polygon's left side, from the outline's
// turning sense (+1 chain 0, -1 chain 1, 0 none); facing_left_chain takes
// a wireframe's recorded face first. near: outline_near's answer.
s32 outline_left_chain(const edge_outline_struct &outline, bool near);
s32 facing_left_chain(const edge_outline_struct &outline, u32 polygon_flags, bool near);

// A bit of edge_place_chains' polygon_flags, free in a binned polygon's
// flags: shallow segments step with the exact slope instead of the
// console's, for an anti-aliased polygon, whose coverage rows are still
// worked out with that one.
constexpr u32 EDGE_PLACE_EXACT_SLOPES = 16;

// The chain whose ends the walk places as the left ends of a polygon's
// lines (+1 chain 0, -1 chain 1; the other chain's are the right ends), for
// the usual full-size polygon: every x on the screen, an area, no vertex
// the outline turns back on. 0 for any other polygon, whose ends
// edge_place_chains places after the walk. polygon_flags: the binned
// polygon's flags.
s32 edge_walk_placed_left_chain(const edge_outline_struct &outline, bool full_size,
                                bool turns_back, u32 polygon_flags);

// After a walk that placed the ends (left_side: the left chain's side of
// the table): the lines where the chains have crossed or met.
void edge_place_walked_chains(span_table_struct *table, const edge_outline_struct &outline,
                              u32 left_side, u32 first, u32 end);

// Both walked chains of walk lines [first, end) moved to where the console
// puts each line's ends, where the walk left its own x. Bit s of
// odd_chains: chain s was walked again segment by segment.
void edge_place_chains(span_table_struct *table, const edge_outline_struct &outline, u32 first,
                       u32 end, bool full_size, bool turns_back, u32 odd_chains,
                       u32 polygon_flags);

#pragma GCC visibility pop
#endif
