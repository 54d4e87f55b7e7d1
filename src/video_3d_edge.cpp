// Edge walking and span set-up: the front of the rasteriser. For one
// polygon inside one bin, walk its two edge chains from the top vertex,
// compute per line the edge x and the perspective-correct w, depth,
// texture coordinates and colour, turn the two edges into one span per
// line, and hand the spans to the fragment pipeline (or hand a
// screen-aligned sprite to the sprite path).
#include <algorithm>
#include <cstring>
#include <utility>

#include "video_3d_internal.h"

namespace {

// One edge segment's values of the perspective-correct weight, computed once
// for all its lines.
struct edge_segment_struct {
  float wa, wb, dy, difference;
};

inline edge_segment_struct edge_segment(const geometry_vertex_struct *a,
                                        const geometry_vertex_struct *b, u32 dy) {
  float wa = (float)a->w, wb = (float)b->w;
  return {wa, wb, (float)dy, wa - wb};
}

// The weight of the segment's bottom vertex t lines below its top, in
// 1/32768: t wa / (wb dy + t (wa - wb)). The sum is one fused multiply-add
// (wb dy unrounded), as the compiler has always built it for this board, so
// that every build samples the same texels. Clamped to 0-32767 so that
// degenerate w (0, or a crossing outline) can never feed NaN or an
// out-of-range value on.
inline s32 edge_segment_fraction(const edge_segment_struct &segment, u32 t) {
  float tf = (float)t;
  float n = tf * segment.wa;
  float d = __builtin_fmaf(segment.wb, segment.dy, tf * segment.difference);
  float f = n / d;
  if (!(f >= 0.0f)) return 0;
  f *= 32768.0f;
  if (!(f < 32767.0f)) return 32767;
  return (s32)f;
}

}  // namespace

s32 edge_fraction(u32 t, const geometry_vertex_struct *a, const geometry_vertex_struct *b,
                  u32 dy) {
  return edge_segment_fraction(edge_segment(a, b, dy), t);
}

namespace {

constexpr u32 widen6(u32 c5) { return (c5 << 1) + (c5 != 0 ? 1 : 0); }

inline u16 edge_color(u32 ca, u32 cb, s32 f) {
  s32 c6a = widen6(ca), c6b = widen6(cb);
  s32 d = (c6b - c6a) * 8;
  return (u16)(((c6a << 18) + 0x38000 + d * f) >> 15);
}

}  // namespace

// Lines t0 to t0 + count - 1 below vertex a of the segment a-b (dy lines)
// into slots slot0 to slot0 + count - 1 of one side of the span table.
void render_polygon_walk_segment_generic(span_table_side_struct *side,
                                         const geometry_vertex_struct *a,
                                         const geometry_vertex_struct *b, u32 dy, u32 t0,
                                         u32 slot0, u32 count, bool interpolate_z) {
  u32 reciprocal = reciprocal_table[dy];
  s32 dx = edge_x_difference(a, b);
  s32 x_step = edge_x_step(reciprocal, dx);
  s64 z_step = edge_z_step(reciprocal, a, b);
  const edge_segment_struct segment = edge_segment(a, b, dy);
  for (u32 j = 0; j < count; j++) {
    u32 t = t0 + j, slot = slot0 + j;
    s32 f = edge_segment_fraction(segment, t);
    side->w[slot] = a->w + (u32)(((s64)(s32)(b->w - a->w) * f) >> 15);
    side->u[slot] = edge_coordinate(a->u, b->u, f);
    side->v[slot] = edge_coordinate(a->v, b->v, f);
    side->r[slot] = edge_color(a->color & 31, b->color & 31, f);
    side->g[slot] = edge_color((a->color >> 5) & 31, (b->color >> 5) & 31, f);
    side->b[slot] = edge_color((a->color >> 10) & 31, (b->color >> 10) & 31, f);
    s64 x = (((s64)a->x << 18) + (s64)t * x_step) >> 18;
    if (x < 0) x = 0;
    if (x > 0x7FFF) x = 0x7FFF;
    side->x[slot] = (u16)x | (dx == 0 ? 0x8000 : 0);
    // Without z interpolation the depth comes from w or the top vertex;
    // the slot still gets a value so that span set-up reads no stale one.
    side->z[slot] = interpolate_z ? (u32)((((s64)a->z << 39) + (s64)t * z_step) >> 30) : 0;
  }
}

s32 render_polygon_walk_chain_generic(span_table_side_struct *side,
                                      const edge_outline_struct &outline, s32 direction,
                                      u32 first, u32 end, bool interpolate_z) {
  return edge_for_each_segment(
      outline, direction, first, end,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        render_polygon_walk_segment_generic(side, a, b, dy, t0, slot0, count, interpolate_z);
      });
}

u32 render_polygon_walk_chains_generic(span_table_struct *table,
                                       const edge_outline_struct &outline, u32 first, u32 end,
                                       bool interpolate_z) {
  u32 odd = 0;
  for (u32 side = 0; side < 2; side++) {
    s32 covered = render_polygon_walk_chain_generic(&table->side[side], outline,
                                                    side == 0 ? 1 : -1, first, end, interpolate_z);
    if (covered != (s32)(end - first)) odd |= 1u << side;
  }
  return odd;
}

namespace {

bool chain_interpolates_z(u32 render_flags) {
  return !(render_flags & (POLYGON_RENDER_FLAG_W_BUFFER | POLYGON_RENDER_FLAG_DEPTH_CONSTANT));
}

// An outline that turns back on a vertex it repeats is walked as the edge
// walker follows it, never back up; any other keeps the plain walk.
template <typename walk_function>
void for_each_chain_segment(const edge_outline_struct &outline, s32 direction, u32 first,
                            u32 end, bool turns_back, walk_function walk) {
  if (turns_back)
    edge_for_each_descending_segment(outline, direction, first, end, walk);
  else
    edge_for_each_segment(outline, direction, first, end, walk);
}

// Two of the outline's vertexes on one point.
bool outline_repeats_vertex(const edge_outline_struct &outline) {
  for (u32 p = 0; p + 1 < outline.count; p++)
    for (u32 q = p + 1; q < outline.count; q++)
      if (outline.vertex[p]->x == outline.vertex[q]->x && outline.y[p] == outline.y[q])
        return true;
  return false;
}

// Walks one chain over walk lines [first, end) into one side of the table,
// one exact segment at a time, marking the slots it writes.
void walk_chain(span_table_side_struct *side, const edge_outline_struct &outline, s32 direction,
                u32 first, u32 end, u32 render_flags, bool turns_back, bool *filled) {
  bool interpolate_z = chain_interpolates_z(render_flags);
  for_each_chain_segment(outline, direction, first, end, turns_back,
                   [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy,
                       u32 t0, u32 slot0, u32 count) {
                     render_polygon_walk_segment_generic(side, a, b, dy, t0, slot0, count,
                                                         interpolate_z);
                     for (u32 j = 0; j < count; j++) filled[slot0 + j] = true;
                   });
}

void copy_slot(span_table_side_struct *side, u32 to, u32 from) {
  side->w[to] = side->w[from];
  side->z[to] = side->z[from];
  side->u[to] = side->u[from];
  side->v[to] = side->v[from];
  side->r[to] = side->r[from];
  side->g[to] = side->g[from];
  side->b[to] = side->b[from];
  side->x[to] = side->x[from];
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
constexpr vertex_component_table_struct vertex_component_table = make_vertex_component_table();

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

// A chain of a self-crossing or otherwise odd outline may leave lines of
// the walk unvisited; they take the nearest visited line's values so that
// nothing uninitialised reaches the spans.
void fill_unvisited(span_table_side_struct *side, const bool *filled, u32 lines,
                    const geometry_vertex_struct *top) {
  // The usual outline visits every line.
  if (std::all_of(filled, filled + lines, [](bool visited) { return visited; })) return;
  s32 last = -1;
  for (u32 i = 0; i < lines; i++) {
    if (filled[i]) {
      last = i;
      continue;
    }
    if (last >= 0) {
      copy_slot(side, i, last);
      continue;
    }
    set_slot_to_vertex(side, i, top);
  }
}

// A full-size polygon's bottom line is the line of its lowest vertexes,
// which neither chain's segments reach (each ends just above it). Each side
// takes the vertex where its chain first reaches that line: chain 0 walks
// forwards from the top vertex, so it is the first vertex on the line that
// follows one above it; chain 1 walks backwards, so it is the last vertex on
// the line that precedes one above it. A vertical segment into a flat
// bottom keeps its flag so that a vertical right end is not widened; a
// pointed bottom (both chains at one vertex) is one widened dot, as a
// pointed top is.
struct bottom_line_struct {
  const geometry_vertex_struct *vertex[2];
  bool vertical[2];
};

// One pass over the outline for both chains, whatever its vertexes' order.
__attribute__((noinline)) bottom_line_struct find_bottom_line_walking(
    const edge_outline_struct &outline, u32 bottom) {
  bottom_line_struct found = {};
  for (u32 k = 0; k < outline.count; k++) {
    u32 y = outline.y[k], next_y = outline.y[k + 1];
    const geometry_vertex_struct *vertex = outline.vertex[k], *next = outline.vertex[k + 1];
    if (!found.vertex[0] && next_y == bottom && y < bottom) {
      found.vertex[0] = next;
      found.vertical[0] = edge_x_difference(vertex, next) == 0;
    }
    if (y == bottom && next_y < bottom) {
      found.vertex[1] = vertex;
      found.vertical[1] = edge_x_difference(next, vertex) == 0;
    }
  }
  bool pointed = found.vertex[0] == found.vertex[1];
  for (u32 side = 0; side < 2; side++) {
    // Every chain from the top vertex reaches the lowest line, but for
    // outlines the binning measured otherwise (a degenerate vertex order):
    // their lines take the top vertex, so that nothing unset is read.
    if (!found.vertex[side]) found.vertex[side] = outline.vertex[0];
    found.vertical[side] = found.vertical[side] && !pointed;
  }
  return found;
}

// Slots first_slot to end_slot - 1 (at least one) take the bottom line. bottom is the
// outline's largest y, first_lowest and last_lowest the first and last
// vertexes on it. When the first vertex lies above that line (the top
// vertex always does, unless the outline is one line), chain 0 reaches it
// at first_lowest (the vertex before lies above) and chain 1 at last_lowest
// (the vertex after, or the first one, lies above): the walk's result
// without walking. Out of line, with its values in registers (inside the
// caller the compiler kept them on the stack); the four small numbers come
// packed in two, so that every argument travels in a register:
// lowest = first_lowest | last_lowest << 8, slots = first_slot | end_slot << 8.
__attribute__((noinline)) void walk_bottom_line(span_table_struct *table,
                                                const edge_outline_struct &outline, u32 lowest,
                                                u32 slots) {
  u32 first_lowest = lowest & 0xFF, last_lowest = lowest >> 8;
  u32 bottom = outline.y[first_lowest];
  const geometry_vertex_struct *left, *right;
  u32 left_flag, right_flag;
  if (outline.y[0] < bottom) {
    left = outline.vertex[first_lowest];
    right = outline.vertex[last_lowest];
    bool pointed = left == right;
    left_flag = !pointed && outline.vertex[first_lowest - 1]->x == left->x ? 0x8000 : 0;
    right_flag = !pointed && outline.vertex[last_lowest + 1]->x == right->x ? 0x8000 : 0;
  } else {
    const bottom_line_struct found = find_bottom_line_walking(outline, bottom);
    left = found.vertex[0];
    right = found.vertex[1];
    left_flag = found.vertical[0] ? 0x8000 : 0;
    right_flag = found.vertical[1] ? 0x8000 : 0;
  }
  video_3d_kernels.set_bottom_slots(table, left, right, slots | left_flag | right_flag << 16);
}

// A chain the kernel could not walk in one piece (its segments do not
// follow one another from the first walked line to the last: a
// self-crossing or otherwise odd outline) is walked again one exact
// segment at a time, and the lines it leaves take their neighbours'
// values. Out of line: the usual polygon never comes here.
__attribute__((noinline)) void walk_odd_chain(span_table_side_struct *side,
                                              const edge_outline_struct &outline, s32 direction,
                                              u32 first, u32 end, u32 render_flags,
                                              bool turns_back) {
  bool filled[SPAN_TABLE_SLOTS] = {};
  walk_chain(side, outline, direction, first, end, render_flags, turns_back, filled);
  fill_unvisited(side, filled, end - first, outline.vertex[0]);
}

// Where the console puts an edge on each line, which the walk's x (the
// edge's position at the top of the line, truncated) only approximates:
// - a steep segment (|dx| <= dy, 45 degrees too): x0 + t dx / dy
//   truncated, a falling one one 2^-18 further left, so that the pixel it
//   starts in stays on its left;
// - a shallow segment (|dx| > dy): x0 + 1/2 + (t + 1) dx / dy truncated,
//   its position at the foot of the line, rounded. On a left edge that is
//   the first pixel of the edge's run on the line when it falls (the run
//   drawn) and the one after the run when it rises (the run left out); on a
//   right edge the other way round.
// At full size every edge's pixels are drawn: the left end takes a shallow
// edge's first pixel, the right end a steep edge's own pixel or a shallow
// edge's last, marked as a vertical end so that span set-up does not widen
// it again.
// edge_place_chain also notes in rising[slot], when given, whether the
// line's edge is a rising shallow one.
// The x of each line of one segment; `out` takes count slots. A steep
// segment's x is the walk's (a falling one a 2^-18 further left); `add`
// and `flag` widen a right end at full size to the edge's own pixel.
// Positions are stepped in 32 bits where the vertexes' x allow it (every
// x on a screen does), 64 otherwise.
template <typename position_type>
inline u16 clamped_x(position_type x, u32 flag) {
  if (x < 0) x = 0;
  if (x > 0x7FFF) x = 0x7FFF;
  return (u16)((u32)x | flag);
}

template <typename position_type>
void place_steep_segment(u16 *out, position_type position, s32 step, u32 count, s32 add,
                         u32 flag) {
  for (u32 j = 0; j < count; j++, position += step)
    out[j] = clamped_x<position_type>((position >> 18) + add, flag);
}

// A shallow segment: position is its x at the top of the first line plus
// one half; the head and the foot of each line are rounded.
template <typename position_type>
void place_shallow_segment(u16 *out, position_type position, s32 step, u32 count,
                           s32 full_size_side) {
  for (u32 j = 0; j < count; j++) {
    position_type head = position >> 18;
    position += step;
    position_type foot = position >> 18;
    if (full_size_side > 0)
      out[j] = clamped_x<position_type>(std::max(head, foot), 0x8000);
    else if (full_size_side < 0)
      out[j] = clamped_x<position_type>(std::min(head, foot), 0);
    else
      out[j] = clamped_x<position_type>(foot, 0);
  }
}

template <typename position_type>
void place_segment(u16 *out, const geometry_vertex_struct *a, s32 dx, bool shallow, s32 step,
                   u32 t0, u32 count, s32 full_size_side) {
  position_type position = ((position_type)a->x << 18) + (position_type)t0 * step;
  if (shallow) {
    // A right end at full size keeps the edge's whole run, which lies
    // between the line's head and its foot; a left end starts at it.
    place_shallow_segment<position_type>(out, position + (1 << 17), step, count,
                                         full_size_side);
  } else {
    // A right end at full size keeps the steep edge's own pixel.
    bool right = full_size_side > 0;
    place_steep_segment<position_type>(out, position - (dx < 0 ? 1 : 0), step, count,
                                       right ? 1 : 0, right ? 0x8000 : 0);
  }
}

// A chain's lines get their placed x from the segment the walk took them
// from, visited in the walk's order. Where the kernel walked the chain
// (`walked_plainly`: one segment after another, each line once), a steep
// segment that rises already has the walk's x there, which is its placed x
// on the left; on the right at full size the placed x is one further,
// marked as a vertical end.
// side_kind: -1 a left end at full size, +1 a right end, 0 not at full
// size (then rising takes the notes).
template <s32 side_kind>
void edge_place_chain(span_table_side_struct *side, const edge_outline_struct &outline,
                      s32 direction, u32 first, u32 end, bool turns_back, bool walked_plainly,
                      u8 *rising) {
  auto place = [side, walked_plainly, rising](const geometry_vertex_struct *a,
                                              const geometry_vertex_struct *b, u32 dy, u32 t0,
                                              u32 slot0, u32 count) {
    s32 dx = edge_x_difference(a, b);
    bool shallow = (u32)(dx < 0 ? -dx : dx) > dy;
    if (side_kind == 0)
      for (u32 j = 0; j < count; j++) rising[slot0 + j] = shallow && dx > 0;
    if (dx == 0) return;
    u16 *out = side->x + slot0;
    bool near = (a->x | b->x) < 0x1000;
    if (!shallow && dx > 0 && walked_plainly && near) {
      if (side_kind > 0)
        for (u32 j = 0; j < count; j++) out[j] = (u16)(((out[j] & 0x7FFF) + 1) | 0x8000);
      return;
    }
    s32 step = edge_x_step(reciprocal_table[dy], dx);
    if (near)
      place_segment<s32>(out, a, dx, shallow, step, t0, count, side_kind);
    else
      place_segment<s64>(out, a, dx, shallow, step, t0, count, side_kind);
  };
  if (turns_back)
    edge_for_each_descending_segment(outline, direction, first, end, place);
  else
    edge_for_each_segment(outline, direction, first, end, place);
}

// The usual full-size chain: walked plainly by the kernel and every x of
// the outline below 4096. Each line's placed x is then one truncated
// position, clamped at 0, of the segment's line (the top of the line less
// 2^-18 for a falling steep segment, its head or its foot for a shallow one,
// one further for a right end's steep pixel), so a segment's lines take one
// start and the step, and all of it stays in registers.
// side_kind: -1 a left end, +1 a right end (marked as vertical ends).
// Not vectorised: a segment has a few lines here.
template <s32 side_kind>
__attribute__((optimize("no-tree-vectorize"))) void edge_place_plain_chain(u16 *x, const edge_outline_struct &outline, s32 direction,
                            u32 first, u32 end) {
  constexpr u32 flag = side_kind > 0 ? 0x8000 : 0;
  u32 n = outline.count;
  u32 ia = direction > 0 ? 0 : n;
  for (u32 steps = 0; steps < n && outline.y[ia] < end; steps++) {
    u32 ib = ia + direction;
    u32 ya = outline.y[ia], yb = outline.y[ib];
    const geometry_vertex_struct *a = outline.vertex[ia], *b = outline.vertex[ib];
    ia = ib;
    u32 from = ya > first ? ya : first;
    s32 count = (s32)(yb < end ? yb : end) - (s32)from;
    s32 dx = (s32)b->x - (s32)a->x;
    if (count <= 0 || dx == 0) continue;
    u32 dy = yb - ya;
    u16 *out = x + (from - first);
    bool shallow = (u32)(dx < 0 ? -dx : dx) > dy;
    if (!shallow && dx > 0) {
      // The walk's x is the placed x of a left end; a right end's is one
      // further.
      if (side_kind > 0)
        for (s32 j = 0; j < count; j++) out[j] = (u16)(((out[j] & 0x7FFF) + 1) | 0x8000);
      continue;
    }
    s32 step = edge_x_step(reciprocal_table[dy], dx);
    s32 position = ((s32)a->x << 18) + (s32)(from - ya) * step;
    if (!shallow)
      position += side_kind > 0 ? (1 << 18) - 1 : -1;
    else if ((dx > 0) == (side_kind > 0))
      position += (1 << 17) + step;  // the foot
    else
      position += 1 << 17;  // the head
    for (s32 j = 0; j < count; j++, position += step) {
      s32 placed = position >> 18;
      out[j] = (u16)((u32)(placed < 0 ? 0 : placed) | flag);
    }
  }
}

// Every x of the outline below 4096 (every x on a screen).
bool outline_near(const edge_outline_struct &outline) {
  u32 x = 0;
  for (u32 k = 0; k < outline.count; k++) x |= outline.vertex[k]->x;
  return x < 0x1000;
}

// Which chain runs down the polygon's left side: +1 for chain 0 (forwards
// through the outline), -1 for chain 1, 0 for none. The outline's turning
// sense decides; an outline that turns both ways alike (a bowtie) takes
// the sides it starts with at the top, keeping them, swapped, below the
// crossing.
// near: every x below 4096, when the area fits in 32 bits.
s32 outline_left_chain(const edge_outline_struct &outline, bool near) {
  s64 area = 0;
  if (near) {
    s32 area32 = 0;
    for (u32 k = 0; k < outline.count; k++)
      area32 += (s32)(outline.vertex[k]->x * outline.y[k + 1]) -
                (s32)(outline.vertex[k + 1]->x * outline.y[k]);
    area = area32;
  } else {
    for (u32 k = 0; k < outline.count; k++)
      area += (s64)outline.vertex[k]->x * outline.y[k + 1] -
              (s64)outline.vertex[k + 1]->x * outline.y[k];
  }
  if (area != 0) return area < 0 ? 1 : -1;
  u32 k0 = 0, k1 = outline.count;
  while (k0 < outline.count && outline.y[k0 + 1] == outline.y[k0]) k0++;
  while (k1 > 0 && outline.y[k1 - 1] == outline.y[k1]) k1--;
  if (k0 >= k1) return 0;
  const geometry_vertex_struct *a0 = outline.vertex[k0], *b0 = outline.vertex[k0 + 1];
  const geometry_vertex_struct *a1 = outline.vertex[k1], *b1 = outline.vertex[k1 - 1];
  if (a0->x != a1->x) return a0->x < a1->x ? 1 : -1;
  // A pointed top: the chain that leaves it further left.
  s64 turn = (s64)((s32)b0->x - (s32)a0->x) * ((s32)outline.y[k1 - 1] - (s32)outline.y[k1]) -
             (s64)((s32)b1->x - (s32)a1->x) * ((s32)outline.y[k0 + 1] - (s32)outline.y[k0]);
  return turn < 0 ? 1 : turn > 0 ? -1 : 0;
}

// The chain a polygon's face puts on its left: the console's rasteriser
// takes the sides from how the first three vertexes turn, which a
// wireframe polygon's record carries (an outline that turns the other way
// further on is drawn with its sides swapped there, as if it crossed
// itself); without that, from the outline's turning sense.
// near: as for outline_left_chain.
s32 facing_left_chain(const edge_outline_struct &outline, u32 polygon_flags, bool near) {
  if (polygon_flags & GEOMETRY_POLYGON_FLAGS_ANTICLOCKWISE) return 1;
  if (polygon_flags & GEOMETRY_POLYGON_FLAGS_CLOCKWISE) return -1;
  return outline_left_chain(outline, near);
}

// Whether the segment of one chain that covers walk line `line` is
// vertical.
bool chain_vertical_at(const edge_outline_struct &outline, s32 direction, u32 line) {
  bool vertical = false;
  edge_for_each_segment(outline, direction, line, line + 1,
                        [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32,
                            u32, u32, u32) { vertical = edge_x_difference(a, b) == 0; });
  return vertical;
}

// On a line where a full-size polygon's chains have crossed (a swapped,
// self-crossing outline) the line runs from the right chain's own pixel to
// the left chain's, both drawn; a vertical right chain's own pixel is the
// one left of it, as on the lines where it is the right end. Two vertical
// chains on one pixel are a span of no width, which keeps that pixel
// unshifted (after placement a left end is marked only where it is
// vertical; the right chain is looked up, on those few lines alone).
void edge_place_swapped_lines(span_table_struct *table, const edge_outline_struct &outline,
                              u32 left_side, u32 first, u32 lines) {
  span_table_side_struct &L = table->side[left_side], &R = table->side[left_side ^ 1];
  // Most polygons have no such line: two lines at a time, bit 15 of each
  // half of (r | 0x8000) - l - 1 is clear where r <= l (no half borrows
  // from the other). A last odd line pairs with r = 0x7FFF, l = 0.
  u32 crossed = 0;
  for (u32 i = 0; i < lines; i += 2) {
    u32 l, r;
    std::memcpy(&l, &L.x[i], 4);
    std::memcpy(&r, &R.x[i], 4);
    if (i + 1 == lines) l &= 0xFFFF, r = (r & 0xFFFF) | 0x7FFF0000u;
    crossed |= ~((r | 0x80008000u) - (l & 0x7FFF7FFFu) - 0x00010001u);
  }
  if (!(crossed & 0x80008000u)) return;
  for (u32 i = 0; i < lines; i++) {
    u32 l = L.x[i] & 0x7FFF, r = R.x[i] & 0x7FFF;
    // r is one past the right chain's own pixel: meeting at l, they crossed.
    if (r > l || r == 0) continue;
    if (r == l && (L.x[i] & 0x8000) && chain_vertical_at(outline, left_side ? 1 : -1, first + i)) {
      R.x[i] = (u16)((r + 1) | 0x8000);
      continue;
    }
    R.x[i] = (u16)((r - 1) | 0x8000);
    L.x[i] = (u16)((l + 1) | 0x8000);
  }
}

bool same_point(const geometry_vertex_struct *p, const geometry_vertex_struct *q) {
  return p->x == q->x && p->y == q->y;
}

// The segment a chain is on at one line, and the run of pixels it covers
// there.
struct placed_line_struct {
  const geometry_vertex_struct *a, *b;
  s32 run_first, run_end;
};

// Both chains on one segment: an outline that turns back on a repeated
// vertex, one chain walking on down the segment the other is on.
bool same_segment(const placed_line_struct &p, const placed_line_struct &q) {
  if (!p.a || !q.a) return false;
  return (same_point(p.a, q.a) && same_point(p.b, q.b)) ||
         (same_point(p.a, q.b) && same_point(p.b, q.a));
}

// Each line's segment and run of one chain, walked as the placement walks
// an outline that turns back.
void note_turned_back_chain(placed_line_struct *placed, const edge_outline_struct &outline,
                            s32 direction, u32 first, u32 end) {
  edge_for_each_descending_segment(
      outline, direction, first, end,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        s32 dx = edge_x_difference(a, b);
        bool shallow = (u32)(dx < 0 ? -dx : dx) > dy;
        s64 step = dx == 0 ? 0 : edge_x_step(reciprocal_table[dy], dx);
        s64 base = ((s64)a->x << 18) + (shallow ? (1 << 17) : dx < 0 ? -1 : 0);
        for (u32 j = 0; j < count; j++) {
          s64 position = base + (s64)(t0 + j) * step;
          s64 head = position >> 18, foot = (position + (shallow ? step : 0)) >> 18;
          placed[slot0 + j] = {a, b, (s32)std::min(head, foot),
                               (s32)(shallow ? std::max(head, foot) : foot + 1)};
        }
      });
}

// Where both chains of an outline that turns back on a repeated vertex are
// on one segment, the line keeps that segment's run: the console draws such
// an outline's lines below the turn as the line they are. Out of line: the
// usual polygon never comes here.
__attribute__((noinline)) void edge_place_turned_back_lines(span_table_struct *table,
                                                            const edge_outline_struct &outline,
                                                            u32 first, u32 end) {
  placed_line_struct placed[2][SPAN_TABLE_SLOTS];
  // A chain may leave lines unvisited.
  for (u32 i = 0; i < end - first; i++) placed[0][i].a = placed[1][i].a = nullptr;
  note_turned_back_chain(placed[0], outline, 1, first, end);
  note_turned_back_chain(placed[1], outline, -1, first, end);
  for (u32 i = 0; i < end - first; i++) {
    if (!same_segment(placed[0][i], placed[1][i])) continue;
    table->side[0].x[i] = (u16)std::clamp(placed[0][i].run_first, 0, 0x7FFF);
    table->side[1].x[i] = (u16)std::clamp(placed[0][i].run_end, 0, 0x7FFF);
  }
}

// Both chains placed as the console places them. Where the two ends meet on
// a line the line keeps one pixel, the left edge's own, unless an edge there
// rises shallowly (its run is left out, and nothing else lies between).
// Bit s of odd_chains: chain s was walked again segment by segment.
// Out of line: the usual polygon takes edge_place_chains' short way.
__attribute__((noinline)) void edge_place_chains_general(span_table_struct *table,
                                                         const edge_outline_struct &outline,
                                                         u32 first, u32 end, bool full_size,
                                                         bool turns_back, u32 odd_chains,
                                                         u32 polygon_flags) {
  bool plain[2] = {!turns_back && !(odd_chains & 1), !turns_back && !(odd_chains & 2)};
  if (full_size) {
    s32 left = facing_left_chain(outline, polygon_flags, outline_near(outline));
    span_table_side_struct *side0 = &table->side[0], *side1 = &table->side[1];
    if (left > 0) {
      edge_place_chain<-1>(side0, outline, 1, first, end, turns_back, plain[0], nullptr);
      edge_place_chain<1>(side1, outline, -1, first, end, turns_back, plain[1], nullptr);
    } else if (left < 0) {
      edge_place_chain<1>(side0, outline, 1, first, end, turns_back, plain[0], nullptr);
      edge_place_chain<-1>(side1, outline, -1, first, end, turns_back, plain[1], nullptr);
    } else {
      // An outline without area: both ends placed as at normal size.
      u8 unused[SPAN_TABLE_SLOTS];
      edge_place_chain<0>(side0, outline, 1, first, end, turns_back, plain[0], unused);
      edge_place_chain<0>(side1, outline, -1, first, end, turns_back, plain[1], unused);
    }
    if (left != 0) edge_place_swapped_lines(table, outline, left > 0 ? 0 : 1, first, end - first);
    return;
  }
  u8 rising[2][SPAN_TABLE_SLOTS] = {};
  edge_place_chain<0>(&table->side[0], outline, 1, first, end, turns_back, plain[0], rising[0]);
  edge_place_chain<0>(&table->side[1], outline, -1, first, end, turns_back, plain[1], rising[1]);
  for (u32 i = 0; i < end - first; i++) {
    if ((table->side[0].x[i] & 0x7FFF) != (table->side[1].x[i] & 0x7FFF)) continue;
    if (rising[0][i] | rising[1][i]) continue;
    table->side[1].x[i] = (u16)(table->side[1].x[i] + 1);
  }
  if (turns_back) edge_place_turned_back_lines(table, outline, first, end);
}

// The turning sense of an outline whose x are all below 4096, summed in 32
// bits, as outline_left_chain gives it where the area is not 0; 0 for an
// outline without area or with an x of 4096 or more (the general way then
// decides).
s32 near_outline_left_chain(const edge_outline_struct &outline) {
  if (outline.count == 3) {
    // The sum of a triangle is the cross product of its two edges from
    // vertex 0.
    s32 x0 = outline.vertex[0]->x, x1 = outline.vertex[1]->x, x2 = outline.vertex[2]->x;
    if ((u32)(x0 | x1 | x2) >= 0x1000) return 0;
    s32 y0 = outline.y[0];
    s32 area = (x1 - x0) * ((s32)outline.y[2] - y0) - (x2 - x0) * ((s32)outline.y[1] - y0);
    return area < 0 ? 1 : area > 0 ? -1 : 0;
  }
  s32 area = 0;
  u32 all_x = 0;
  for (u32 k = 0; k < outline.count; k++) {
    u32 x = outline.vertex[k]->x;
    all_x |= x;
    area += (s32)(x * outline.y[k + 1]) - (s32)(outline.vertex[k + 1]->x * outline.y[k]);
  }
  if (all_x >= 0x1000) return 0;
  return area < 0 ? 1 : area > 0 ? -1 : 0;
}

// Whether any line's right end lies at or left of its left end (chains
// crossed, or met on one pixel), two lines a word: bit 15 of each half of
// (r | 0x8000) - l - 1 is clear where r <= l (no half borrows from the
// other). Not vectorised: a polygon has a few lines here.
__attribute__((optimize("no-tree-vectorize"))) bool chains_crossed(
    const span_table_side_struct &L, const span_table_side_struct &R, u32 lines) {
  u32 crossed = 0, i = 0;
  for (; i + 2 <= lines; i += 2) {
    u32 l, r;
    std::memcpy(&l, &L.x[i], 4);
    std::memcpy(&r, &R.x[i], 4);
    crossed |= ~((r | 0x80008000u) - (l & 0x7FFF7FFFu) - 0x00010001u);
  }
  if (i < lines) crossed |= ~((R.x[i] | 0x8000u) - (L.x[i] & 0x7FFFu) - 1u) & 0x8000u;
  return crossed & 0x80008000u;
}

__attribute__((optimize("no-tree-vectorize"))) void edge_place_chains(
    span_table_struct *table, const edge_outline_struct &outline, u32 first, u32 end,
    bool full_size, bool turns_back, u32 odd_chains, u32 polygon_flags) {
  // The usual full-size polygon: both chains walked plainly, every x on
  // the screen, an area.
  s32 left = full_size && !turns_back && !odd_chains ? near_outline_left_chain(outline) : 0;
  if (left == 0) {
    edge_place_chains_general(table, outline, first, end, full_size, turns_back, odd_chains,
                              polygon_flags);
    return;
  }
  // A wireframe's recorded face decides its sides.
  if (polygon_flags & (GEOMETRY_POLYGON_FLAGS_ANTICLOCKWISE | GEOMETRY_POLYGON_FLAGS_CLOCKWISE))
    left = facing_left_chain(outline, polygon_flags, true);
  u32 left_side = left > 0 ? 0 : 1;
  edge_place_plain_chain<-1>(table->side[left_side].x, outline, left_side ? -1 : 1, first, end);
  edge_place_plain_chain<1>(table->side[left_side ^ 1].x, outline, left_side ? 1 : -1, first,
                            end);
  if (chains_crossed(table->side[left_side], table->side[left_side ^ 1], end - first))
    edge_place_swapped_lines(table, outline, left_side, first, end - first);
}

// A line record's values at its left end (slot i of `left`) and the
// differences to its right end (slot i of `right`).
void set_span_values(span_line_struct *line, const span_table_side_struct &left,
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

// Turns the two walked edges into spans: per walked line the left end and
// the pixel count go back into the table (edge marking reads the
// neighbours'), and each drawn line (slots first_slot to first_slot +
// height) gets its span's values at the left end and the differences to the
// right end, written straight into `lines`. Returns the drawn lines'
// pixels as render_polygon_setup_spans does.
u32 setup_spans(span_table_struct *table, u32 walk_lines, bool edge_marking, u32 first_slot,
                u32 height, span_line_struct *lines, u32 width, u32 skip_bits) {
  span_table_side_struct &A = table->side[0], &B = table->side[1];
  u32 pixels = 0;
  for (u32 i = 0; i < walk_lines; i++) {
    u32 raw_l = A.x[i], raw_r = B.x[i];
    u32 l = raw_l & 0x7FFF, r = raw_r & 0x7FFF;
    if (edge_marking) {
      if (l > r) {
        if (!(raw_l & skip_bits)) l++;
      } else {
        if (!(raw_r & skip_bits)) r++;
      }
    }
    // The ends cross (or meet): the sides trade places.
    bool swap = l >= r;
    const span_table_side_struct &left = swap ? B : A, &right = swap ? A : B;
    u32 left_x = swap ? r : l, right_x = swap ? l : r;
    u32 xa = left_x < width ? left_x : width;
    u32 xb = right_x < width ? right_x : width;
    if (i - first_slot < height) {
      span_line_struct &line = lines[i - first_slot];
      line.x = xa;
      line.count = xb - xa;
      set_span_values(&line, left, right, i);
      pixels += line.count != 0 ? line.count : SPAN_SETUP_EMPTY_LINE;
    }
    A.x[i] = xa;
    B.x[i] = xb - xa;
  }
  return pixels;
}

// Edge-marking counts of lines [start, start + height) of the table.
void setup_edge_markers(span_table_struct *table, u32 start, u32 height, u32 clips) {
  const span_table_side_struct &A = table->side[0], &B = table->side[1];
  for (u32 i = 0; i < height; i++) {
    u32 s = start + i;
    u32 x0 = A.x[s], w = B.x[s], x1 = x0 + w;
    if (w == 0) {
      table->mark_left[s] = 0;
      table->mark_right[s] = 0;
      continue;
    }
    bool last = i == height - 1;
    if (last && !(clips & 2)) {
      table->mark_left[s] = w + 1;
      table->mark_right[s] = 0;
      continue;
    }
    u32 prev_x0, prev_x1;
    if (i > 0 || (clips & 1)) {
      prev_x0 = A.x[s - 1];
      prev_x1 = prev_x0 + B.x[s - 1];
    } else {
      prev_x0 = x0;
      prev_x1 = x0 + B.x[s + 1];
    }
    u32 next_x0 = A.x[s + 1], next_x1 = next_x0 + B.x[s + 1];
    u32 left = std::max(std::max(prev_x0, next_x0), x0 + 1) - x0;
    u32 right = x1 - std::min(std::min(prev_x1, next_x1), x1 - 1);
    table->mark_left[s] = left;
    table->mark_right[s] = right;
  }
}

}  // namespace

u32 render_polygon_setup_spans_generic(span_line_struct *lines, span_table_struct *table,
                                       u32 walk_lines, u32 first_slot, u32 height, u32 mode) {
  bool hires = mode & SPAN_SETUP_HIRES;
  bool edge_marking = mode & SPAN_SETUP_EDGE_MARKING;
  u32 width = hires ? video_3d_scale_4x::width : video_3d_scale_1x::width;
  u32 high_bit =
      hires ? video_3d_scale_4x::edge_mark_high_bit : video_3d_scale_1x::edge_mark_high_bit;
  u32 pixels = setup_spans(table, walk_lines, edge_marking, first_slot, height, lines, width,
                           0x8000 | high_bit);
  if (edge_marking) {
    setup_edge_markers(table, first_slot, height, mode & (SPAN_SETUP_CLIP_ABOVE | SPAN_SETUP_CLIP_BELOW));
    for (u32 i = 0; i < height; i++) {
      lines[i].mark_left = table->mark_left[first_slot + i];
      lines[i].mark_right = table->mark_right[first_slot + i];
    }
  } else {
    for (u32 i = 0; i < height; i++) lines[i].mark_left = lines[i].mark_right = 0;
  }
  return pixels;
}

void render_polygon_set_bottom_slots_generic(span_table_struct *table,
                                             const geometry_vertex_struct *left,
                                             const geometry_vertex_struct *right, u32 slots) {
  u32 first_slot = slots & 0xFF, end_slot = (slots >> 8) & 0x7F;
  for (u32 slot = first_slot; slot < end_slot; slot++) {
    set_slot_to_vertex(&table->side[0], slot, left, slots & 0x8000);
    set_slot_to_vertex(&table->side[1], slot, right, (slots >> 16) & 0x8000);
  }
}

namespace {

// Each drawing thread's per-batch arrays, shared by the general and the
// sprite path. The program's own static TLS block holds them: reached
// through the thread pointer, without the TLS lookup call a
// position-independent build makes by default for every polygon.
static thread_local render_working_set_struct edge_working_set
    __attribute__((tls_model("initial-exec")));

// A screen-aligned sprite: its rectangle is clipped to the bin and the
// screen width as the general path would clip it, the texel coordinate of
// every column and line is computed with the general path's arithmetic, and
// the rectangle is drawn in blocks that fit the working set.
template <typename scale>
void render_sprite_setup(video_3d_render_target_struct *render_target,
                         geometry_polygon_struct *polygon, const edge_outline_struct &outline,
                         u32 tile_y, u32 min_y, u32 max_y, u32 render_flags) {
  const geometry_vertex_struct *E0 = outline.vertex[0], *E1 = outline.vertex[1],
                               *E2 = outline.vertex[2], *E3 = outline.vertex[3];
  const geometry_vertex_struct *top_left, *top_right, *bottom_left;
  if (outline.y[0] == outline.y[1]) {
    if (E1->x > E0->x)
      top_left = E0, top_right = E1, bottom_left = E3;
    else
      top_left = E1, top_right = E0, bottom_left = E2;
  } else if (E3->x > E0->x) {
    top_left = E0, top_right = E3, bottom_left = E1;
  } else {
    top_left = E3, top_right = E0, bottom_left = E2;
  }
  const u32 H = scale::height;
  u32 top = outline.y[0];
  u32 bottom = bottom_left->y > H ? H : bottom_left->y;
  u32 first = top > min_y ? top : min_y;
  u32 end = bottom < max_y ? bottom : max_y;
  u32 left = top_left->x < scale::width ? top_left->x : scale::width;
  u32 right = top_right->x < scale::width ? top_right->x : scale::width;
  if (end <= first || right <= left) return;
  u32 width = right - left;

  alignas(16) s16 u_columns[scale::width];
  alignas(16) s16 v_lines[scale::bin_rows];
  s16 du = (s16)(top_right->u - top_left->u);
  u32 reciprocal = reciprocal_table_u[width];
  for (u32 i = 0; i < width; i++)
    u_columns[i] = interpolate_coordinate(top_left->u, du, (s16)((i * reciprocal) >> 16));
  u32 dy = bottom - top;
  for (u32 line = first; line < end; line++) {
    s32 f = edge_fraction(line - top, top_left, bottom_left, dy);
    v_lines[line - first] = interpolate_coordinate(edge_coordinate(top_left->v, bottom_left->v, f),
                                                   0, 0);
  }

  u32 depth = (render_target->video->video_3d.frame.last_render_settings & 2)
                  ? E0->w
                  : (u32)E0->z << 9;
  if (depth > 0xFFFFFF) depth = 0xFFFFFF;
  u32 color = texture_cache_build_pixel(top_left->color);
  render_working_set_struct &working = edge_working_set;
  u32 block_lines = (scale::sprite_block + width - 1) / width;
  for (u32 line = first; line < end; line += block_lines) {
    u32 lines = end - line < block_lines ? end - line : block_lines;
    render_sprite_block<scale>(render_target, polygon, &working, left, line - tile_y, width, lines,
                               u_columns, v_lines + (line - first), depth, color, render_flags);
  }
}

// A level line's ends. The console walks its two edges from the top
// vertex, the first (vertex 0 of the outline) and the last; on a level
// line only their first segments reach its one line, so what it draws runs
// over vertexes 0, 1 and the last alone: others (vertex 2 of a quad, say)
// lie on the line but are never reached.
void level_line_ends(const edge_outline_struct &outline, const geometry_vertex_struct **left,
                     const geometry_vertex_struct **right) {
  const geometry_vertex_struct *ends[3] = {outline.vertex[0], outline.vertex[1],
                                           outline.vertex[outline.count - 1]};
  *left = *right = ends[0];
  for (const geometry_vertex_struct *vertex : ends) {
    if (vertex->x < (*left)->x) *left = vertex;
    if (vertex->x > (*right)->x) *right = vertex;
  }
}

// A polygon whose outline is a line (or a dot): the segment from its
// topmost to its bottommost vertex (leftmost to rightmost when it is
// level) covers on each line the pixels from where it enters the line to
// where it leaves it, at least one, and a level segment one line, so that
// lines and dots are drawn like polygons of width and height one. Every
// pixel of a line is an outline pixel.
template <typename scale>
void render_line(video_3d_render_target_struct *render_target, geometry_polygon_struct *polygon,
                 const edge_outline_struct &outline, u32 tile_y, u32 min_y, u32 max_y,
                 u32 render_flags) {
  const geometry_vertex_struct *P = outline.vertex[0], *Q = outline.vertex[0];
  u32 py = outline.y[0], qy = outline.y[0];
  for (u32 k = 1; k < outline.count; k++) {
    const geometry_vertex_struct *vertex = outline.vertex[k];
    u32 y = outline.y[k];
    if (y < py || (y == py && vertex->x < P->x)) P = vertex, py = y;
    if (y > qy || (y == qy && vertex->x > Q->x)) Q = vertex, qy = y;
  }
  if (qy == py) level_line_ends(outline, &P, &Q);
  u32 bottom = qy > py ? qy : py + 1;
  if (bottom > scale::height) bottom = scale::height;
  u32 first = py > min_y ? py : min_y;
  u32 end = bottom < max_y ? bottom : max_y;
  if (end <= first) return;
  u32 height = end - first;

  // Side 0: where the segment enters each line; side 1: where it leaves.
  span_table_struct table;
  span_table_side_struct &A = table.side[0], &B = table.side[1];
  bool interpolate_z = chain_interpolates_z(render_flags);
  if (qy == py) {
    set_slot_to_vertex(&A, 0, P);
    set_slot_to_vertex(&B, 0, Q);
  } else {
    u32 dy = qy - py, t0 = first - py;
    render_polygon_walk_segment_generic(&A, P, Q, dy, t0, 0, height, interpolate_z);
    render_polygon_walk_segment_generic(&B, P, Q, dy, t0 + 1, 0, height, interpolate_z);
    if (t0 + height == dy) set_slot_to_vertex(&B, height - 1, Q);
  }

  span_line_struct lines[SPAN_TABLE_SLOTS];
  for (u32 i = 0; i < height; i++) {
    u32 xa = A.x[i] & 0x7FFF, xb = B.x[i] & 0x7FFF;
    bool swap = xb < xa;
    const span_table_side_struct &left = swap ? B : A, &right = swap ? A : B;
    u32 left_x = swap ? xb : xa, right_x = swap ? xa : xb;
    u32 count = right_x > left_x ? right_x - left_x : 1;
    span_line_struct &line = lines[i];
    line.x = left_x < scale::width ? left_x : scale::width;
    line.count = left_x < scale::width ? std::min(count, scale::width - left_x) : 0;
    set_span_values(&line, left, right, i);
    line.mark_left = line.count;
    line.mark_right = 0;
  }
  // An opaque dot covers nothing of its pixel: with anti-aliasing on it is
  // blended away entirely (GBATEK: such dots become invisible).
  u32 antialiased = 0;
  if (render_target->antialiasing &&
      !(render_flags & POLYGON_RENDER_FLAG_ALPHA) && qy == py && P->x == Q->x)
    antialiased = video_3d_antialias_list_spans<scale>(render_target, lines, height,
                                                       first - tile_y, 0);
  render_batch_struct batch = {render_target, lines, polygon, &edge_working_set,
                               const_cast<geometry_vertex_struct *>(P), first - tile_y, height,
                               render_flags, 0};
  render_polygon_draw<scale>(&batch);
  if (antialiased) video_3d_antialias_keep_drawn(render_target, antialiased);
}

// An opaque polygon with anti-aliasing on: its cut edge pixels are listed
// before drawing and kept after; where it is hidden behind an earlier
// edge but nearer than what lies behind that edge, the same draw makes it
// what lies behind (shadow and depth-equal polygons take no part: they do
// not stand for a surface there). The edges are listed before the live
// entries' depth words are swapped for what lies behind them.
template <typename scale>
void render_antialiased(render_batch_struct *batch, const edge_outline_struct &outline,
                        u32 first, u32 pixels) {
  video_3d_render_target_struct *render_target = batch->render_target;
  const span_line_struct *lines = batch->lines;
  u32 height = batch->height, scanline = batch->scanline;
  u32 attribute = batch->polygon->attribute;
  bool behind = ((attribute >> 4) & 3) != 3 && !(attribute & (1u << 14));
  u32 listed = video_3d_antialias_list_edges<scale>(render_target, outline, lines, first, height,
                                                    scanline);
  u32 live = behind ? video_3d_antialias_open_behind<scale>(render_target, lines, height, scanline)
                    : 0;
  render_polygon_draw_counted<scale>(batch, pixels);
  if (live) video_3d_antialias_close_behind(render_target, live);
  if (listed) video_3d_antialias_keep_drawn(render_target, listed);
}

// No corner of the outline turns the other way than the others.
bool convex_quad(const edge_outline_struct &outline) {
  bool left = false, right = false;
  for (u32 k = 0; k < 4; k++) {
    const geometry_vertex_struct *a = outline.vertex[k], *b = outline.vertex[k + 1],
                                 *c = outline.vertex[(k + 2) & 3];
    s32 turn = ((s32)b->x - (s32)a->x) * ((s32)outline.y[(k + 2) & 3] - (s32)outline.y[k + 1]) -
               ((s32)outline.y[k + 1] - (s32)outline.y[k]) * ((s32)c->x - (s32)b->x);
    left |= turn < 0;
    right |= turn > 0;
  }
  return !(left && right);
}

}  // namespace

// bin_y: the first row of the bin, or with bit 0 set (rows are even) the
// first row of a window of window_rows rows within the bin.
template <typename scale>
void render_polygon(video_3d_render_target_struct *render_target, geometry_polygon_struct *polygon,
                    geometry_vertex_struct *base_vertexes, u32 bin_y) {
  const u32 H = scale::height;
  u32 tile_y = bin_y, min_y = bin_y, max_y = bin_y + scale::bin_rows;
  if constexpr (scale::window_rows < scale::bin_rows) {
    tile_y = bin_y & ~(scale::bin_rows - 1);
    min_y = bin_y & ~1u;
    if (bin_y & 1) max_y = min_y + scale::window_rows;
  }
  u32 flags = polygon->flags;
  edge_outline_struct outline;
  outline.count = flags & 15;
  if (outline.count < 2 || outline.count > POLYGON_VERTEXES_MAX) return;
  u32 order_index = (flags >> 16) & 0x7F;
  const geometry_vertex_struct *vertexes = &base_vertexes[polygon->vertex_base];
  // The line of the lowest vertexes, where the chains end, and the first
  // and last vertex on it.
  u32 vertex_bottom = 0, first_lowest = 0, last_lowest = 0;
  auto add_vertex = [&](u32 k, u32 index) {
    const geometry_vertex_struct *vertex = &vertexes[index];
    outline.vertex[k] = vertex;
    // Vertices of the manual-order path were not limited at binning.
    u32 y = vertex->y > H ? H : vertex->y;
    outline.y[k] = y;
    if (y > vertex_bottom) {
      vertex_bottom = y;
      first_lowest = last_lowest = k;
    } else if (y == vertex_bottom) {
      last_lowest = k;
    }
  };
  if (order_index < POLYGON_ORDER_PLAIN) {
    u32 order = vertex_orders[order_index];
    for (u32 k = 0; k < outline.count; k++, order >>= 4) add_vertex(k, order & 0xF);
  } else {
    // The plain walk from vertex t of n: t, t + 1, ..., n - 1, 0, ... .
    u32 index = order_index - POLYGON_ORDER_PLAIN;
    for (u32 k = 0; k < outline.count; k++) {
      add_vertex(k, index);
      index = index + 1 == outline.count ? 0 : index + 1;
    }
  }
  outline.vertex[outline.count] = outline.vertex[0];
  outline.y[outline.count] = outline.y[0];
  u32 render_flags = (flags >> 8) & 0xFF;
  // A triangle or a convex quad is drawn alike whatever rows the bin
  // holds; other outlines (a concave one's chains turn back) are drawn in
  // windows of the rows their pictures were pinned with.
  // A call for one window (bin_y | 1) draws it.
  if constexpr (scale::window_rows < scale::bin_rows) {
    if (!(bin_y & 1)) {
      bool whole = !(render_flags & POLYGON_RENDER_FLAG_LINE) &&
                   (outline.count == 3 || (outline.count == 4 && convex_quad(outline)));
      if (!whole) {
        for (u32 y = min_y; y < max_y; y += scale::window_rows)
          render_polygon<scale>(render_target, polygon, base_vertexes, y | 1);
        return;
      }
    }
  }
  if (render_flags & POLYGON_RENDER_FLAG_LINE) {
    render_line<scale>(render_target, polygon, outline, tile_y, min_y, max_y, render_flags);
    return;
  }

  // A wireframe (alpha 0) polygon is always drawn at full size and keeps
  // only the pixels its edge counts cover.
  bool wireframe = ((polygon->attribute >> 16) & 31) == 0;
  bool full_size = (render_flags & POLYGON_RENDER_FLAG_ALPHA)
                       ? render_target->full_size_translucent
                       : render_target->full_size_polygons || wireframe;
  // Sprites carry no edge flags and are drawn without the bottom line, so
  // full-size polygons take the general path, which flags the outline.
  if ((render_flags & POLYGON_RENDER_FLAG_SPRITE) && !full_size) {
    render_sprite_setup<scale>(render_target, polygon, outline, tile_y, min_y, max_y,
                               render_flags);
    return;
  }

  s32 top = outline.y[0];
  // Binning counted a full-size polygon's bottom line in.
  s32 bottom = flags >> 23;
  if (bottom > (s32)H) bottom = H;
  u32 clips = 0;
  if (top < (s32)min_y) clips |= 1;
  if (bottom > (s32)max_y) clips |= 2;
  s32 first = top > (s32)min_y ? top : min_y;
  s32 end = bottom < (s32)max_y ? bottom : max_y;
  if (end <= first) return;
  u32 height = end - first;

  u32 extra_above = (full_size && (clips & 1)) ? 1 : 0;
  u32 extra_below = (full_size && (clips & 2)) ? 1 : 0;
  u32 walk_first = first - extra_above;
  u32 walk_end = end + extra_below;
  u32 walk_lines = walk_end - walk_first;
  // The chains end just above the lowest vertexes; a walk reaching their
  // line gets it separately.
  u32 chain_end = std::max(std::min(walk_end, vertex_bottom), walk_first);

  // Every slot of the walked lines is written by the walk or by
  // fill_unvisited, and only those are read; the table is not cleared.
  // The usual outline's chains have their segments one after another from
  // the first walked line to the last: the kernel may then write up to 3
  // slots past a segment, where the next segment writes after it (or, past
  // the last walked line, nothing reads; at most 34 walked lines keep that
  // inside the table's 48 slots). A chain not of that kind is walked again
  // exactly, segment by segment.
  span_table_struct table;
  // A polygon that enters the bin with its bottom line alone walks the line
  // above only for edge marks, which a polygon's unclipped last line does
  // not read: that slot takes the bottom line's values, and the chains are
  // not walked.
  bool bottom_line_only = extra_above && chain_end == walk_first + 1 &&
                          walk_end == chain_end + 1 && !(clips & 2);
  if (!bottom_line_only) {
    u32 odd_chains = video_3d_kernels.walk_chains(&table, outline, walk_first, chain_end,
                                                  chain_interpolates_z(render_flags));
    // Such an outline's chains run on down one segment below the turn, a
    // bin's lines there walked straight down or not. (Quads: a clipped
    // outline's corners can meet on the screen's border, which is no turn
    // the console's pictures show.)
    bool turns_back = outline.count == 4 && outline_repeats_vertex(outline);
    if (odd_chains & 1)
      walk_odd_chain(&table.side[0], outline, 1, walk_first, chain_end, render_flags, turns_back);
    if (odd_chains & 2)
      walk_odd_chain(&table.side[1], outline, -1, walk_first, chain_end, render_flags, turns_back);
    edge_place_chains(&table, outline, walk_first, chain_end, full_size, turns_back, odd_chains,
                      flags);
  }
  if (chain_end < walk_end)
    walk_bottom_line(&table, outline, first_lowest | last_lowest << 8,
                     (bottom_line_only ? 0 : chain_end - walk_first) | walk_lines << 8);
  bool wireframe_runs = wireframe && !bottom_line_only;
  u8 left_runs[SPAN_TABLE_SLOTS], right_runs[SPAN_TABLE_SLOTS];
  if (wireframe_runs)
    video_3d_wireframe_end_runs(&table, outline,
                                facing_left_chain(outline, flags, outline_near(outline)),
                                walk_first, chain_end, walk_lines,
                                0x8000 | scale::edge_mark_high_bit, left_runs, right_runs);
  // The NEON kernel writes up to 3 line records past the last.
  span_line_struct lines[SPAN_TABLE_SLOTS];
  u32 pixels = video_3d_kernels.setup_spans(lines, &table, walk_lines, extra_above, height,
                                            clips | (full_size ? SPAN_SETUP_EDGE_MARKING : 0) |
                                                (scale::hires ? SPAN_SETUP_HIRES : 0));
  // The top line is the polygon's top edge: nothing of the polygon lies
  // above it, so every pixel of it is an outline pixel (edge marking flags
  // edges all round; a wireframe draws it whole).
  if (wireframe_runs) {
    // The top and bottom lines stay whole (below).
    u32 from = (clips & 1) ? 0 : 1, to = (clips & 2) ? height : height - 1;
    for (u32 i = from; i < to; i++) {
      lines[i].mark_left = left_runs[i + extra_above];
      lines[i].mark_right = right_runs[i + extra_above];
    }
  }
  if (full_size && !(clips & 1)) {
    lines[0].mark_left = lines[0].count;
    lines[0].mark_right = 0;
  }
  render_batch_struct batch = {render_target, lines, polygon, &edge_working_set,
                               const_cast<geometry_vertex_struct *>(outline.vertex[0]),
                               first - tile_y, height, render_flags, 0};
  // Anti-aliasing blends the edges of opaque polygons only.
  if (render_target->antialiasing && !(render_flags & POLYGON_RENDER_FLAG_ALPHA)) {
    render_antialiased<scale>(&batch, outline, first, pixels);
    return;
  }
  if (render_target->antialiasing) {
    u32 live = video_3d_antialias_find_live_colors<scale>(render_target, lines, height,
                                                          first - tile_y);
    render_polygon_draw_counted<scale>(&batch, pixels);
    video_3d_antialias_void_covered(render_target, live);
    return;
  }
  render_polygon_draw_counted<scale>(&batch, pixels);
}

template void render_polygon<video_3d_scale_1x>(video_3d_render_target_struct *,
                                                geometry_polygon_struct *,
                                                geometry_vertex_struct *, u32);
template void render_polygon<video_3d_scale_4x>(video_3d_render_target_struct *,
                                                geometry_polygon_struct *,
                                                geometry_vertex_struct *, u32);
