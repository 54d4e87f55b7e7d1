// Edge walking and span set-up: the front of the rasteriser. For one
// polygon inside one bin, walk its two edge chains from the top vertex,
// compute per line the edge x and the perspective-correct w, depth,
// texture coordinates and colour, turn the two edges into one span per
// line, and hand the spans to the fragment pipeline (or hand a
// screen-aligned sprite to the sprite path).
#include <algorithm>
#include <cstring>
#include <utility>

#include "video_3d_antialias_passes.h"
#include "video_3d_edge_place.h"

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

inline u16 edge_color(u32 ca, u32 cb, s32 f) {
  s32 c6a = widen6(ca), c6b = widen6(cb);
  s32 d = (c6b - c6a) * 8;
  return (u16)(((c6a << 18) + 0x38000 + d * f) >> 15);
}

}  // namespace

namespace {

// What a placed end adds to the walk's position (x in 14.18, at the top of
// the line) so that the line's x, truncated, is where the console puts the
// edge there: a shallow segment (|dx| > dy) takes its position rounded at
// the line's head, or at its foot (one step on) for a falling left end and
// a rising right end, which is the edge's first pixel on the left and its
// last on the right; a steep one its own pixel, the one it starts the line
// in (2^-18 less where it falls, so that a falling edge starting exactly
// on a pixel's left side leaves that pixel), on the right one further, so
// that the pixel is drawn; a vertical one nothing. The sum wraps in 32
// bits, as the kernel's does.
u32 edge_placed_offset(s32 dx, u32 dy, s32 x_step, bool right) {
  if (dx == 0) return 0;
  if ((u32)(dx < 0 ? -dx : dx) > dy) return (1u << 17) + ((dx < 0) != right ? (u32)x_step : 0);
  return (right ? 1u << 18 : 0) + (dx < 0 ? ~0u : 0);
}

// Lines t0 to t0 + count - 1 below vertex a of the segment a-b (dy lines)
// into slots slot0 to slot0 + count - 1 of one side of the span table.
// placed_end -1 or +1: the chain is a full-size polygon's left or right
// end, whose x is placed (a right end's flagged as vertical), a shallow
// segment with the console's short step unless exact_slope; 0: the walk's
// x.
void walk_segment(span_table_side_struct *side, const geometry_vertex_struct *a,
                  const geometry_vertex_struct *b, u32 dy, u32 t0, u32 slot0, u32 count,
                  bool interpolate_z, s32 placed_end, bool exact_slope) {
  u32 reciprocal = reciprocal_table[dy];
  s32 dx = edge_x_difference(a, b);
  bool short_step = placed_end != 0 && !exact_slope && (u32)(dx < 0 ? -dx : dx) > dy;
  s32 x_step = short_step ? edge_x_shallow_step(reciprocal, dx) : edge_x_step(reciprocal, dx);
  s64 z_step = edge_z_step(reciprocal, a, b);
  const edge_segment_struct segment = edge_segment(a, b, dy);
  u32 offset = placed_end != 0 ? edge_placed_offset(dx, dy, x_step, placed_end > 0) : 0;
  s64 x_base = ((s64)a->x << 18) + (s64)(((s32)offset >> 18) * (1 << 18)) + (offset & 0x3FFFF);
  u16 x_flag = dx == 0 || placed_end > 0 ? 0x8000 : 0;
  for (u32 j = 0; j < count; j++) {
    u32 t = t0 + j, slot = slot0 + j;
    s32 f = edge_segment_fraction(segment, t);
    side->w[slot] = a->w + (u32)(((s64)(s32)(b->w - a->w) * f) >> 15);
    side->u[slot] = edge_coordinate(a->u, b->u, f);
    side->v[slot] = edge_coordinate(a->v, b->v, f);
    side->r[slot] = edge_color(a->color & 31, b->color & 31, f);
    side->g[slot] = edge_color((a->color >> 5) & 31, (b->color >> 5) & 31, f);
    side->b[slot] = edge_color((a->color >> 10) & 31, (b->color >> 10) & 31, f);
    s64 x = (x_base + (s64)t * x_step) >> 18;
    if (x < 0) x = 0;
    if (x > 0x7FFF) x = 0x7FFF;
    side->x[slot] = (u16)x | x_flag;
    // Without z interpolation the depth comes from w or the top vertex;
    // the slot still gets a value so that span set-up reads no stale one.
    side->z[slot] = interpolate_z ? (u32)((((s64)a->z << 39) + (s64)t * z_step) >> 30) : 0;
  }
}

// records: where each segment's record goes, or null.
s32 walk_chain_placed(span_table_side_struct *side, const edge_outline_struct &outline,
                      s32 direction, u32 first, u32 end, bool interpolate_z, s32 placed_end,
                      bool exact_slope, span_edge_record_struct *records = nullptr) {
  return edge_for_each_segment(
      outline, direction, first, end,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        walk_segment(side, a, b, dy, t0, slot0, count, interpolate_z, placed_end, exact_slope);
        if (!records) return;
        s32 dx = edge_x_difference(a, b);
        s32 step = edge_x_step(reciprocal_table[dy], dx);
        records[slot0] = {(s32)(((u32)a->x << 18) + t0 * (u32)step), step,
                          (u32)(dx < 0 ? -dx : dx) > dy ? step : 0, count};
      });
}

}  // namespace

void render_polygon_walk_segment_generic(span_table_side_struct *side,
                                         const geometry_vertex_struct *a,
                                         const geometry_vertex_struct *b, u32 dy, u32 t0,
                                         u32 slot0, u32 count, bool interpolate_z) {
  walk_segment(side, a, b, dy, t0, slot0, count, interpolate_z, 0, true);
}

s32 render_polygon_walk_chain_generic(span_table_side_struct *side,
                                      const edge_outline_struct &outline, s32 direction,
                                      u32 first, u32 end, bool interpolate_z) {
  return walk_chain_placed(side, outline, direction, first, end, interpolate_z, 0, true);
}

u32 render_polygon_walk_chains_generic(span_table_struct *table,
                                       const edge_outline_struct &outline, u32 first, u32 end,
                                       bool interpolate_z, s32 placed_left_chain,
                                       bool exact_slopes) {
  u32 odd = 0;
  for (u32 side = 0; side < 2; side++) {
    s32 direction = side == 0 ? 1 : -1;
    // The left chain's ends are -1, the right one's +1.
    span_edge_record_struct *records =
        placed_left_chain != 0 && exact_slopes ? table->edge_records[side] : nullptr;
    s32 covered = walk_chain_placed(&table->side[side], outline, direction, first, end,
                                    interpolate_z, -placed_left_chain * direction, exact_slopes,
                                    records);
    if (covered != (s32)(end - first)) odd |= 1u << side;
  }
  return odd;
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
__attribute__((noinline)) void render_sprite_setup(video_3d_render_target_struct *render_target,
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
__attribute__((noinline)) void render_line(video_3d_render_target_struct *render_target, geometry_polygon_struct *polygon,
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
                        const antialias_walk_struct &walk, u32 first, u32 pixels) {
  video_3d_render_target_struct *render_target = batch->render_target;
  const span_line_struct *lines = batch->lines;
  u32 height = batch->height, scanline = batch->scanline;
  u32 attribute = batch->polygon->attribute;
  bool behind = ((attribute >> 4) & 3) != 3 && !(attribute & (1u << 14));
  u32 listed = video_3d_antialias_list_edges<scale>(render_target, outline, walk, lines, first,
                                                    height, scanline);
  u32 live = behind ? video_3d_antialias_open_behind<scale>(render_target, lines, height, scanline)
                    : 0;
  render_polygon_draw_counted<scale>(batch, pixels);
  // Closing and keeping in one call when there is something to close.
  if (live)
    video_3d_antialias_close_behind(render_target, live, listed);
  else if (listed)
    video_3d_antialias_keep_drawn(render_target, listed);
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
    if (outline.count == 3) {
      // A triangle, nearly every polygon: the loop written out, so that
      // no vertex waits on a test of the count.
      add_vertex(0, order & 0xF);
      add_vertex(1, (order >> 4) & 0xF);
      add_vertex(2, (order >> 8) & 0xF);
    } else {
      for (u32 k = 0; k < outline.count; k++, order >>= 4) add_vertex(k, order & 0xF);
    }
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
  // Whether the walk left the chains' segment records (an anti-aliased
  // polygon's). The listing's view of them is made where it is read: held
  // from here on, it cost every polygon registers.
  bool walk_recorded = false;
  if (!bottom_line_only) {
    // Such an outline's chains run on down one segment below the turn, a
    // bin's lines there walked straight down or not. (Quads: a clipped
    // outline's corners can meet on the screen's border, which is no turn
    // the console's pictures show.)
    bool turns_back = outline.count == 4 && outline_repeats_vertex(outline);
    bool interpolate_z = chain_interpolates_z(render_flags);
    // The usual full-size polygon's ends are placed by the walk itself.
    bool antialiased =
        render_target->antialiasing && !(render_flags & POLYGON_RENDER_FLAG_ALPHA);
    u32 place_flags = flags | (antialiased ? EDGE_PLACE_EXACT_SLOPES : 0);
    s32 placed_left = edge_walk_placed_left_chain(outline, full_size, turns_back, place_flags);
    u32 odd_chains = video_3d_kernels.walk_chains(&table, outline, walk_first, chain_end,
                                                  interpolate_z, placed_left, antialiased);
    if (placed_left != 0 && odd_chains != 0) {
      // A chain whose segments do not follow one another is walked again
      // exactly, and both are placed from the walk's own x.
      placed_left = 0;
      odd_chains = video_3d_kernels.walk_chains(&table, outline, walk_first, chain_end,
                                                interpolate_z, 0, antialiased);
    }
    if (antialiased && placed_left != 0 && chain_end > walk_first)
      walk_recorded = true;
    if (odd_chains & 1)
      walk_odd_chain(&table.side[0], outline, 1, walk_first, chain_end, render_flags, turns_back);
    if (odd_chains & 2)
      walk_odd_chain(&table.side[1], outline, -1, walk_first, chain_end, render_flags, turns_back);
    if (placed_left != 0)
      edge_place_walked_chains(&table, outline, placed_left > 0 ? 0 : 1, walk_first, chain_end);
    else
      edge_place_chains(&table, outline, walk_first, chain_end, full_size, turns_back,
                        odd_chains, place_flags);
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
    antialias_walk_struct recorded = {walk_recorded ? table.edge_records : nullptr,
                                      chain_end - walk_first,
                                      {(u8)first_lowest, (u8)last_lowest}};
    render_antialiased<scale>(&batch, outline, recorded, first, pixels);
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
