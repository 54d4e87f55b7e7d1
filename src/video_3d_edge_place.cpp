// Edge placement and span set-up: after the kernel has walked a polygon's
// two chains, each line's ends move to where the console puts them (a
// shallow edge's run, a steep edge's own pixel, the sides of chains that
// cross), chains whose segments do not follow one another are walked again,
// the bottom line is set, and the walked table becomes one span a line.
#include <algorithm>
#include <cstring>

#include "video_3d_edge_place.h"

namespace {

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

}  // namespace

// Two of the outline's vertexes on one point.
bool outline_repeats_vertex(const edge_outline_struct &outline) {
  for (u32 p = 0; p + 1 < outline.count; p++)
    for (u32 q = p + 1; q < outline.count; q++)
      if (outline.vertex[p]->x == outline.vertex[q]->x && outline.y[p] == outline.y[q])
        return true;
  return false;
}

namespace {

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

}  // namespace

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

namespace {

// A shallow segment's step as the console takes it, or with the exact
// slope where the polygon's anti-aliased coverage still follows that one
// (the two must agree, or the coverage leaves holes).
inline s32 shallow_segment_step(u32 dy, s32 dx, bool exact_slope) {
  return exact_slope ? edge_x_step(reciprocal_table[dy], dx)
                     : edge_x_shallow_step(reciprocal_table[dy], dx);
}

// A segment's step down the lines and its x at the top of its first line,
// as the placement walks it (short_falling: a falling steep edge takes the
// shallow step too).
struct segment_walk_struct {
  s64 step, base;
  bool shallow;
};
inline segment_walk_struct segment_walk(s32 dx, u32 dy, bool exact_slope, bool short_falling,
                                        s32 x0) {
  bool shallow = (u32)(dx < 0 ? -dx : dx) > dy;
  s64 step = dx == 0 ? 0
             : shallow || (short_falling && dx < 0)
                 ? shallow_segment_step(dy, dx, exact_slope)
                 : edge_x_step(reciprocal_table[dy], dx);
  s64 base = ((s64)x0 << 18) + (shallow ? (1 << 17) : dx < 0 ? -1 : 0);
  return {step, base, shallow};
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
                      u8 *rising, bool exact_slope, bool short_falling = false) {
  auto place = [side, walked_plainly, rising, exact_slope, short_falling](
                   const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy,
                   u32 t0, u32 slot0, u32 count) {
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
    s32 step = shallow || (short_falling && dx < 0) ? shallow_segment_step(dy, dx, exact_slope)
                                                    : edge_x_step(reciprocal_table[dy], dx);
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

}  // namespace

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

namespace {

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
                            s32 direction, u32 first, u32 end, bool exact_slope) {
  edge_for_each_descending_segment(
      outline, direction, first, end,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        s32 dx = edge_x_difference(a, b);
        auto [step, base, shallow] = segment_walk(dx, dy, exact_slope, false, a->x);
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
                                                            u32 first, u32 end,
                                                            bool exact_slope) {
  placed_line_struct placed[2][SPAN_TABLE_SLOTS];
  // A chain may leave lines unvisited.
  for (u32 i = 0; i < end - first; i++) placed[0][i].a = placed[1][i].a = nullptr;
  note_turned_back_chain(placed[0], outline, 1, first, end, exact_slope);
  note_turned_back_chain(placed[1], outline, -1, first, end, exact_slope);
  for (u32 i = 0; i < end - first; i++) {
    if (!same_segment(placed[0][i], placed[1][i])) continue;
    table->side[0].x[i] = (u16)std::clamp(placed[0][i].run_first, 0, 0x7FFF);
    table->side[1].x[i] = (u16)std::clamp(placed[0][i].run_end, 0, 0x7FFF);
  }
}

// The last line of a polygon whose bottom is a flat edge of some width
// keeps its shallow edges' whole runs, as at full size: the console's
// pictures of trapezoids show the end pixels of both x-major edges there,
// and of a triangle whose lower corner the screen's bottom cuts off (its
// clipped outline ends flat there too). A pointed bottom, or a bottom
// whose two lowest vertexes share an x, keeps the usual rule, as do steep
// edges. Walk lines [first, end).
void edge_place_flat_bottom_runs(span_table_struct *table, const edge_outline_struct &outline,
                                 u32 first, u32 end, bool exact_slope) {
  u32 n = outline.count, bottom = 0;
  for (u32 k = 0; k < n; k++) bottom = std::max(bottom, outline.y[k]);
  if (end != bottom || end <= first) return;
  // Chain 0 reaches the bottom line at the first vertex on it, chain 1 at
  // the last; every vertex between them lies on it.
  u32 k0 = 0, k1 = n - 1;
  while (outline.y[k0] != bottom) k0++;
  while (outline.y[k1] != bottom) k1--;
  for (u32 k = k0; k <= k1; k++)
    if (outline.y[k] != bottom) return;
  const geometry_vertex_struct *end0 = outline.vertex[k0], *end1 = outline.vertex[k1];
  if (k0 == 0 || end0->x == end1->x) return;
  u32 line = end - 1;
  const geometry_vertex_struct *above[2] = {outline.vertex[k0 - 1], outline.vertex[k1 + 1]};
  const geometry_vertex_struct *lowest[2] = {end0, end1};
  u32 above_y[2] = {outline.y[k0 - 1], outline.y[k1 + 1]};
  u32 left_chain = end0->x < end1->x ? 0 : 1;
  for (u32 s = 0; s < 2; s++) {
    const geometry_vertex_struct *a = above[s], *b = lowest[s];
    if (above_y[s] > line) continue;
    u32 dy = bottom - above_y[s];
    s32 dx = edge_x_difference(a, b);
    if ((u32)(dx < 0 ? -dx : dx) <= dy) continue;
    s64 step = shallow_segment_step(dy, dx, exact_slope);
    s64 position = ((s64)a->x << 18) + (s64)(line - above_y[s]) * step + (1 << 17);
    s64 head = position >> 18, foot = (position + step) >> 18;
    s64 x = s == left_chain ? std::min(head, foot) : std::max(head, foot);
    table->side[s].x[line - first] = (u16)std::clamp<s64>(x, 0, 0x7FFF);
  }
}

// The chain the console's rasteriser puts on a polygon's left: it takes
// the sides from how the outline's first three vertexes turn, so that a
// self-crossing or concave outline is drawn with its sides swapped where
// it turns the other way. Three vertexes on one line leave it to the
// outline's turning sense. +1 chain 0, -1 chain 1, 0 none.
s32 first_turn_left_chain(const edge_outline_struct &outline, u32 polygon_flags, bool near) {
  u32 n = outline.count;
  // The outline starts at the top vertex, which is vertex `top` of the
  // polygon's own order: k0 = (n - top % n) % n, without the two library
  // divisions (top is at most 47).
  u32 top = polygon_top_vertex(polygon_flags);
  while (top >= n) top -= n;
  u32 k0 = top == 0 ? 0 : n - top;
  u32 k1 = k0 + 1 == n ? 0 : k0 + 1, k2 = k1 + 1 == n ? 0 : k1 + 1;
  s64 x0 = outline.vertex[k0]->x, x1 = outline.vertex[k1]->x, x2 = outline.vertex[k2]->x;
  s64 y0 = outline.y[k0], y1 = outline.y[k1], y2 = outline.y[k2];
  s64 turn = (x1 - x0) * (y2 - y1) - (y1 - y0) * (x2 - x1);
  if (turn != 0) return turn < 0 ? 1 : -1;
  return outline_left_chain(outline, near);
}

namespace {

// What an edge covers on one line: its first and last pixel, and its kind.
enum edge_line_kind : u8 {
  EDGE_LINE_VERTICAL,
  EDGE_LINE_STEEP,
  EDGE_LINE_RISING,
  EDGE_LINE_FALLING
};
struct edge_line_struct {
  s32 first, last;
  edge_line_kind kind;
};

// Each line's edge of one chain at normal size, stepped as edge_place_chain
// steps it: a steep edge's own pixel, a shallow edge's run between its
// rounded head and foot (rising: x grows down the screen).
void note_chain_lines(edge_line_struct *lines, const edge_outline_struct &outline,
                      s32 direction, u32 first, u32 end, bool exact_slope, bool short_falling) {
  edge_for_each_segment(
      outline, direction, first, end,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        s32 dx = edge_x_difference(a, b);
        auto [step, base, shallow] = segment_walk(dx, dy, exact_slope, short_falling, a->x);
        for (u32 j = 0; j < count; j++) {
          s64 position = base + (s64)(t0 + j) * step;
          s32 head = (s32)(position >> 18);
          edge_line_struct &line = lines[slot0 + j];
          if (!shallow) {
            line = {head, head, dx == 0 ? EDGE_LINE_VERTICAL : EDGE_LINE_STEEP};
            continue;
          }
          s32 foot = (s32)((position + step) >> 18);
          line = dx > 0 ? edge_line_struct{head, foot - 1, EDGE_LINE_RISING}
                        : edge_line_struct{foot, head - 1, EDGE_LINE_FALLING};
        }
      });
}

// On a line where a normal-size polygon's left chain has crossed its right
// chain (its first pixel at or right of the right chain's last), the
// console's pictures show the ends swapped, each edge still rounded as an
// edge of its own side:
// - the line starts at the right chain's last pixel (one further on a
//   rising shallow edge, whose run a left end leaves out; one further left
//   on a vertical one, as a vertical right end is);
// - it ends before the left chain's first pixel, or after it where that
//   pixel is filled as a right end's: a rising shallow edge's, and, where
//   the right chain is vertical, a steep or vertical edge's (the vertical
//   right end rule looks at the right chain, not at the edge at that end).
// A line left without a pixel keeps its first unless an edge rises
// shallowly there, as a line whose ends meet does.
void edge_place_swapped_normal_lines(span_table_struct *table,
                                     const edge_outline_struct &outline, u32 left_side,
                                     u32 first, u32 end, bool exact_slope) {
  u32 lines = end - first;
  span_table_side_struct &L = table->side[left_side], &R = table->side[left_side ^ 1];
  edge_line_struct left[SPAN_TABLE_SLOTS], right[SPAN_TABLE_SLOTS];
  for (u32 i = 0; i < lines; i++) left[i].kind = right[i].kind = EDGE_LINE_STEEP;
  s32 left_direction = left_side ? -1 : 1;
  note_chain_lines(left, outline, left_direction, first, end, exact_slope, false);
  note_chain_lines(right, outline, -left_direction, first, end, exact_slope, true);
  for (u32 i = 0; i < lines; i++) {
    u32 l = L.x[i] & 0x7FFF, r = R.x[i] & 0x7FFF;
    const edge_line_struct &el = left[i], &er = right[i];
    // Placed ends that meet without crossing keep their own rule.
    if (l < r || el.first < er.last) continue;
    bool right_vertical = er.kind == EDGE_LINE_VERTICAL;
    s32 start = er.last + (er.kind == EDGE_LINE_RISING) - right_vertical;
    bool fill_end = (el.kind == EDGE_LINE_RISING) ||
                    (el.kind != EDGE_LINE_FALLING && right_vertical);
    s32 stop = el.first + fill_end;
    if (stop <= start)
      stop = el.kind == EDGE_LINE_RISING || er.kind == EDGE_LINE_RISING ? start : start + 1;
    // The right chain's values at the line's start, the left chain's at its
    // end.
    R.x[i] = (u16)std::clamp(start, 0, 0x7FFF);
    L.x[i] = (u16)std::clamp(stop, 0, 0x7FFF);
  }
}

}  // namespace

bool chains_crossed(const span_table_side_struct &L, const span_table_side_struct &R, u32 lines);

// Both chains placed as the console places them. Where the two ends meet on
// a line the line keeps one pixel, the left edge's own, unless an edge there
// rises shallowly (its run is left out, and nothing else lies between).
// Bit s of odd_chains: chain s was walked again segment by segment.
// Out of line: the usual polygon's ends are placed by its walk.
__attribute__((noinline)) void edge_place_chains_general(span_table_struct *table,
                                                         const edge_outline_struct &outline,
                                                         u32 first, u32 end, bool full_size,
                                                         bool turns_back, u32 odd_chains,
                                                         u32 polygon_flags) {
  bool plain[2] = {!turns_back && !(odd_chains & 1), !turns_back && !(odd_chains & 2)};
  bool exact = polygon_flags & EDGE_PLACE_EXACT_SLOPES;
  if (full_size) {
    s32 left = facing_left_chain(outline, polygon_flags, outline_near(outline));
    span_table_side_struct *side0 = &table->side[0], *side1 = &table->side[1];
    if (left > 0) {
      edge_place_chain<-1>(side0, outline, 1, first, end, turns_back, plain[0], nullptr, exact);
      edge_place_chain<1>(side1, outline, -1, first, end, turns_back, plain[1], nullptr, exact);
    } else if (left < 0) {
      edge_place_chain<1>(side0, outline, 1, first, end, turns_back, plain[0], nullptr, exact);
      edge_place_chain<-1>(side1, outline, -1, first, end, turns_back, plain[1], nullptr, exact);
    } else {
      // An outline without area: both ends placed as at normal size.
      u8 unused[SPAN_TABLE_SLOTS];
      edge_place_chain<0>(side0, outline, 1, first, end, turns_back, plain[0], unused, exact);
      edge_place_chain<0>(side1, outline, -1, first, end, turns_back, plain[1], unused, exact);
    }
    if (left != 0) edge_place_swapped_lines(table, outline, left > 0 ? 0 : 1, first, end - first);
    return;
  }
  // The right chain's falling steep edges step short, as shallow ones do:
  // where the exact slope reaches a whole pixel on a line, the console's
  // right end keeps that pixel's column.
  s32 left = first_turn_left_chain(outline, polygon_flags, outline_near(outline));
  u32 left_side = left > 0 ? 0 : 1;
  u8 rising[2][SPAN_TABLE_SLOTS] = {};
  edge_place_chain<0>(&table->side[0], outline, 1, first, end, turns_back, plain[0], rising[0],
                      exact, left < 0);
  edge_place_chain<0>(&table->side[1], outline, -1, first, end, turns_back, plain[1], rising[1],
                      exact, left > 0);
  if (!turns_back && left != 0 &&
      chains_crossed(table->side[left_side], table->side[left_side ^ 1], end - first))
    edge_place_swapped_normal_lines(table, outline, left_side, first, end, exact);
  for (u32 i = 0; i < end - first; i++) {
    if ((table->side[0].x[i] & 0x7FFF) != (table->side[1].x[i] & 0x7FFF)) continue;
    if (rising[0][i] | rising[1][i]) continue;
    table->side[1].x[i] = (u16)(table->side[1].x[i] + 1);
  }
  if (turns_back) edge_place_turned_back_lines(table, outline, first, end, exact);
  else
    edge_place_flat_bottom_runs(table, outline, first, end, exact);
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
  // Two pointers stepped along the pairs: indexed from the side the caller
  // chose, GCC worked every address out again for the odd line.
  const u16 *l = L.x, *r = R.x, *pairs_end = L.x + (lines & ~1u);
  auto pair = [&] {
    u32 lw, rw;
    std::memcpy(&lw, l, 4);
    std::memcpy(&rw, r, 4);
    return ~((rw | 0x80008000u) - (lw & 0x7FFF7FFFu) - 0x00010001u);
  };
  u32 crossed = 0;
  for (; l != pairs_end; l += 2, r += 2) crossed |= pair();
  // An odd last line: the pair's second half lies past it (the table has
  // room) and is not looked at.
  if (lines & 1) crossed |= pair() & 0x8000u;
  return crossed & 0x80008000u;
}

}  // namespace

s32 edge_walk_placed_left_chain(const edge_outline_struct &outline, bool full_size,
                                bool turns_back, u32 polygon_flags) {
  // The usual full-size polygon: every x on the screen, an area.
  s32 left = full_size && !turns_back ? near_outline_left_chain(outline) : 0;
  // A wireframe's recorded face decides its sides.
  if (left != 0 &&
      (polygon_flags & (GEOMETRY_POLYGON_FLAGS_ANTICLOCKWISE | GEOMETRY_POLYGON_FLAGS_CLOCKWISE)))
    left = facing_left_chain(outline, polygon_flags, true);
  return left;
}

// Built as chains_crossed is, so that it takes it in.
__attribute__((optimize("no-tree-vectorize"))) void edge_place_walked_chains(
    span_table_struct *table, const edge_outline_struct &outline, u32 left_side, u32 first,
    u32 end) {
  if (chains_crossed(table->side[left_side], table->side[left_side ^ 1], end - first))
    edge_place_swapped_lines(table, outline, left_side, first, end - first);
}

void edge_place_chains(span_table_struct *table, const edge_outline_struct &outline, u32 first,
                       u32 end, bool full_size, bool turns_back, u32 odd_chains,
                       u32 polygon_flags) {
  edge_place_chains_general(table, outline, first, end, full_size, turns_back, odd_chains,
                            polygon_flags);
}

namespace {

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
