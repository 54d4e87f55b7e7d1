// Anti-aliasing (DISP3DCNT bit 4): the edge pixels of opaque polygons are
// blended with what lies behind them by how much of each pixel the polygon
// covers. The console's exact coverage rule is not documented; ours is
// taken from the same edge positions that place the spans, so that two
// polygons sharing an edge share its pixels exactly:
//
// Polygons are drawn at full size with anti-aliasing on (GBATEK "Polygon
// Size"), so on each line a slanted edge's pixels are drawn by the
// polygons on both sides of it: a steep edge's one pixel, the one it
// enters the line in, and a shallow edge's whole run on the line, as the
// edge walker places them. Each polygon covers those pixels by the part on
// its own side of the edge (measured on eight rows across the line, a steep
// edge taken where it enters the line); every other pixel of a span is
// covered whole. The two coverages of a shared edge add up to the whole
// pixel. A vertical edge on a pixel boundary cuts nothing (axis-aligned
// rectangles stay as they are); top and bottom edges lie on whole lines
// and cut nothing. On the lines where a self-crossing polygon's chains
// have crossed, the console's pictures show a slanted edge's cut pixels
// with the turned coverage (the part outside the edge).
// Coverage is kept in thirty-seconds, like the 5-bit alpha. A wireframe's
// cut edge pixels are blended as a polygon's are; line segments are drawn
// as they are (GBATEK only says they come out "dirty"), and an opaque dot
// covers nothing and vanishes, as GBATEK says.
//
// What lies behind an edge pixel is the nearest surface under it, as if
// each pixel kept two layers: while a polygon is drawn, its cut edge pixels
// are listed with what the tile held there; after drawing, those it did
// draw keep the old colour and depth word as what lies behind, their
// coverage and the depth word they were drawn with (a later polygon drawn
// over the pixel changes the depth word and so voids the entry). A later
// polygon hidden at such a pixel but nearer than what lies behind it takes
// that place. It is drawn once, with the depth words of the live entries
// under its spans swapped for what lies behind them
// (video_3d_antialias_open_behind), and the depth test is strict: where
// it drew nearer than the edge it stays as any pixel it drew; where it drew
// behind the edge it becomes what lies behind and the edge is put back
// (video_3d_antialias_close_behind). So the pixel a mesh's inner edge
// passes through blends the two polygons that share it, not the rear
// plane, whichever of them is drawn first or comes out in front.
//
// The resolve blends each valid entry before fog and edge marking
// (video_3d_antialias_row); edge marking then replaces the colour of the
// outline it marks, so marked edges are not blended, but their alpha keeps
// the blend (the console too leaves them translucent).
//
// A translucent pixel drawn over a live entry ends it: the entry's two
// layers are the opaque surfaces under the translucent one, and blending
// the translucent result with the bare surface behind would show the
// opaque edge through it as a light or dark line (the console shows
// translucent quads over opaque meshes without their inner edges).
#include <algorithm>
#include <cstring>

#include "video_3d_antialias_steep.h"
#include "video_3d_edge_place.h"

namespace {

// One chain's edge on a drawn line, in 1/2^18 pixel: x where it enters the
// line (its top), and for a shallow edge (more than a pixel across the
// line) its slope and the run of pixels the edge walker gives it on the
// line, [run_from, run_to), which the polygons on both sides of it draw.
struct antialias_edge_struct {
  s64 x;
  s64 step;  // 0 for a steep edge, which cuts one pixel as it enters the line
  s64 run_from, run_to;  // set for a shallow edge only
  bool vertical;
};

// Each drawn line's edge on one chain; known[i] is 0 where no segment
// reaches line i. The line of a full-size polygon's lowest vertexes lies
// past every segment: there the edge is the last segment's lower vertex,
// where the walk puts that line's span end. A segment's lines step by its
// x step from the first (the same sums as first x + t * step, without a
// product a line).
void chain_edges(antialias_edge_struct *edges, u8 *known, const edge_outline_struct &outline,
                 s32 direction, u32 first, u32 height) {
  memset(known, 0, height);
  const geometry_vertex_struct *last_b = nullptr;
  u32 last_slot = 0;
  constexpr s64 half = (s64)1 << 17, whole = ~(((s64)1 << 18) - 1);
  edge_for_each_segment(
      outline, direction, first, first + height,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        s32 dx = edge_x_difference(a, b);
        s64 step = edge_x_step(reciprocal_table[dy], dx);
        bool shallow = (u32)(dx < 0 ? -dx : dx) > dy;
        s64 top = ((s64)a->x << 18) + (s64)t0 * step;
        u32 end = std::min(slot0 + count, height);
        for (u32 i = slot0; i < end; i++, top += step) {
          known[i] = 1;
          edges[i].vertical = dx == 0;
          if (!shallow) {
            edges[i].x = top;
            edges[i].step = 0;
            continue;
          }
          // The edge walker's run: the edge's rounded x at the top of the
          // line and at its foot.
          s64 head = (top + half) & whole, foot = (top + step + half) & whole;
          edges[i] = {top, step, std::min(head, foot), std::max(head, foot), false};
        }
        if (slot0 + count > last_slot) last_b = b, last_slot = slot0 + count;
      });
  if (!last_b) return;
  for (u32 i = last_slot; i < height; i++) {
    s64 x = (s64)last_b->x << 18;
    edges[i].x = x;
    edges[i].step = 0;
    edges[i].vertical = false;
    known[i] = 1;
  }
}

// A line's coverage rows lie (4k + 3) / 32 of the way down it for k from 0
// to 7, a thirty-second below the middles of its eighths. The console's
// pictures draw the last pixel of a shallow edge's run, which the edge
// crosses only on the line's last rows, where the edge reaches 0.36 or
// 0.45 into it at 15/16 of the line, and leave it out where it reaches
// 0.27: rows at the middles give each of them one thirty-second (nothing
// once blended), these rows two, two and one.
//
// Each edge's x on them is kept inside its run (the pixels the edge
// walker gives it on the line) and, since only the span's pixels are
// covered, inside the span: positions are taken relative to the span's
// left end, in 1/2^18 pixel, which fits 32 bits at every resolution
// (video_3d_antialias_rows_struct).
//
// A shallow edge's rows: x + step * (4k + 3) / 32 (rounded towards zero,
// without a 64-bit division, a library call on the host) kept within
// [from, to].
// T is s32 where no sum can leave its range, else s64.
template <typename T>
inline void shallow_edge_rows(s32 *rows, T x, T step, T from, T to) {
  constexpr u32 sign = sizeof(T) * 8 - 1;
  T part = 3 * step;
  for (u32 j = 0; j < 8; j++, part += 4 * step) {
    T cut = (part + ((part >> sign) & 31)) >> 5;
    rows[j] = (s32)std::clamp(x + cut, from, to);
  }
}

// A shallow edge's x on the eight rows, relative to lo and kept within
// [lo, hi].
__attribute__((noinline)) void shallow_rows(s32 *rows, const antialias_edge_struct &edge, s64 lo,
                                            s64 hi) {
  // Kept within the run and then within the span: within both where they
  // meet, else at the span's end on the run's side.
  s64 from = std::max(edge.run_from, lo), to = std::min(edge.run_to, hi);
  if (from > to) {
    s32 x = (s32)((edge.run_to < lo ? lo : hi) - lo);
    for (u32 j = 0; j < 8; j++) rows[j] = x;
    return;
  }
  s64 x = edge.x - lo, step = edge.step;
  constexpr s64 limit = (s64)1 << 26;
  if (step > -limit && step < limit && x > -(limit << 4) && x < (limit << 4))
    shallow_edge_rows<s32>(rows, (s32)x, (s32)step, (s32)(from - lo), (s32)(to - lo));
  else
    shallow_edge_rows<s64>(rows, x, step, from - lo, to - lo);
}

// One edge's x on the eight rows, relative to lo and kept within [lo, hi]:
// a steep edge's (most of them) in place, the same on every row.
inline void edge_rows(s32 *rows, const antialias_edge_struct &edge, s64 lo, s64 hi) {
  if (edge.step != 0) {
    shallow_rows(rows, edge, lo, hi);
    return;
  }
  s32 x = (s32)(std::clamp(edge.x, lo, hi) - lo);
  for (u32 j = 0; j < 8; j++) rows[j] = x;
}

inline void list_pixel(video_3d_render_target_struct *render_target, u32 *count, u32 position,
                u32 coverage) {
  video_3d_antialias_pixel_struct &pixel = render_target->antialias_pixels[(*count)++];
  pixel.color = render_target->color_buffer_tile[position];
  pixel.depth = render_target->depth_buffer_tile[position];
  pixel.position = (u16)position;
  pixel.coverage = (u8)(0x20 | coverage);
}

// The pixels of a line the edges cut, in the order they are listed: from
// the left end of the span while the edges cut them, then from the right
// end down to those. Pixels from the first one the left edge leaves whole
// on every row (the one it lies in when it cuts nothing of it, else the
// next) up to the one the right edge lies in are whole; every other pixel
// is cut (the right edge's own pixel too: it covers only its part). An
// edge's x over the rows is monotonic, so its extremes are at the first
// row and the last.
struct antialias_cut_runs_struct {
  u32 left_end;     // the run from the left end is [x, left_end)
  u32 right_begin;  // the run from the right end is [right_begin, x + count)
};

// left and right: the edges' x furthest into the span (the rows' extremes).
inline antialias_cut_runs_struct cut_runs(s32 left, s32 right, u32 x, u32 count) {
  constexpr s32 below_one = (1 << 18) - 1;
  s32 start = (s32)x, stop = (s32)(x + count);
  s32 whole_from = start + ((left + below_one) >> 18);
  s32 whole_to = start + (right >> 18);
  if (whole_from >= whole_to || start >= whole_to) return {(u32)stop, (u32)stop};
  s32 left_end = std::min(std::max(start, whole_from), stop);
  s32 right_begin = std::max(whole_to, left_end + 1);
  return {(u32)left_end, (u32)std::min(right_begin, stop)};
}

// A line between two steep edges: its first pixel's tile position, its
// pixel count, and the edges' x relative to its left end, kept within it.
struct steep_line_struct {
  u32 position, count;
  s32 left, right;
};

// On a line where a self-crossing polygon's chains have crossed, the
// console's pictures show the pixels a slanted edge cuts with their
// coverage turned round (the part outside the edge): a steep edge that
// enters the line on a pixel's side covers its own pixel whole there,
// where the part inside would be nothing. Vertical edges keep theirs.
// sides: the chain whose edge is on the left (0 or 1), with bit 3 set on
// such a line, bit 1 where its left edge is not vertical and bit 2 where
// its right one is not; edge: the bits of the edges that may cut the
// pixel (both where they meet).
inline u32 turned_coverage(u32 coverage, u32 sides, u32 edge) {
  if (!(sides & 8) || !(sides & edge)) return coverage;
  return 32 - coverage;
}

// Calls visit(position) for every pixel of the spans, line by line.
template <typename scale, typename visit_function>
void for_each_span_pixel(const span_line_struct *lines, u32 height, u32 scanline,
                         visit_function visit) {
  for (u32 i = 0; i < height; i++) {
    u32 row = (scanline + i) * scale::width;
    for (u32 c = lines[i].x; c < lines[i].x + lines[i].count; c++) visit(row + c);
  }
}

// Calls visit(position) for every pixel from begin to end - 1 (begin <
// end) that holds an entry, in order: a word of entry bits at a time, so
// that the pixels of a span without entries (nearly all of them) cost
// nothing each. The words are shifted so that bit 0 is the pixel at base:
// a span within one word (nearly all) takes one shift and one mask by its
// length, without working out its last word and both ends' masks.
template <typename visit_function>
inline void for_each_entry(const u32 *bits, u32 begin, u32 end, visit_function visit) {
  const u32 *next = bits + (begin >> 5);
  u32 shift = begin & 31, base = begin, left = end - begin;
  u32 word = *next++ >> shift, here = 32 - shift;
  while (left > here) {
    for (; word != 0; word &= word - 1) visit(base + (u32)__builtin_ctz(word));
    base += here;
    left -= here;
    word = *next++;
    here = 32;
  }
  word &= ~0u >> (32 - left);
  for (; word != 0; word &= word - 1) visit(base + (u32)__builtin_ctz(word));
}

inline video_3d_antialias_pixel_struct *list_at(video_3d_antialias_pixel_struct *out,
                                                const u32 *colors, const u32 *depths,
                                                u32 position, u32 coverage) {
  out->color = colors[position];
  out->depth = depths[position];
  out->position = (u16)position;
  out->coverage = (u8)(0x20 | coverage);
  return out + 1;
}

// The pixels a steep line cuts, with their part between the two x's.
__attribute__((noinline)) video_3d_antialias_pixel_struct *list_steep_line(
    video_3d_antialias_pixel_struct *out, const u32 *colors, const u32 *depths,
    const steep_line_struct &line) {
  s32 left = line.left, right = line.right;
  antialias_cut_runs_struct runs = cut_runs(left, right, 0, line.count);
  auto part = [&](u32 c) {
    s32 from = std::max((s32)c << 18, left);
    s32 to = std::min((s32)(c + 1) << 18, right);
    return (u32)(std::max(to - from, 0) >> 13);
  };
  for (u32 c = 0; c < runs.left_end; c++)
    out = list_at(out, colors, depths, line.position + c, part(c));
  for (u32 c = line.count; c > runs.right_begin;) {
    c--;
    out = list_at(out, colors, depths, line.position + c, part(c));
  }
  return out;
}

// The cut pixels of a crossed line, turned where a slanted edge cuts them;
// a pixel turned whole is left out. Out of line: the usual polygon has no
// such line.
__attribute__((noinline)) video_3d_antialias_pixel_struct *list_turned_line(
    video_3d_antialias_pixel_struct *out, const u32 *colors, const u32 *depths,
    const steep_line_struct &line, u32 sides) {
  antialias_cut_runs_struct runs = cut_runs(line.left, line.right, 0, line.count);
  // Where the edges meet, the pixel right of that point is the right
  // edge's (cut_runs lists it with the left edge's).
  u32 met = line.left >= line.right ? (u32)(line.right >> 18) : ~0u;
  auto part = [&](u32 c, u32 edge) {
    s32 from = std::max((s32)c << 18, line.left);
    s32 to = std::min((s32)(c + 1) << 18, line.right);
    u32 coverage =
        turned_coverage((u32)(std::max(to - from, 0) >> 13), sides, c == met ? 4 : edge);
    if (coverage < 32) out = list_at(out, colors, depths, line.position + c, coverage);
  };
  for (u32 c = 0; c < runs.left_end; c++) part(c, 2);
  for (u32 c = line.count; c > runs.right_begin;) part(--c, 4);
  return out;
}

// The chain on the left on the line below line k of the `lines` lines
// from line `from` (edges, known: chain_edges' of them), or -1 where the
// two edges do not both reach it or do not part there. The line past the
// listed ones is placed on its own, so that no line above it changes
// (segments of an outline that turns back may reach lines out of order).
__attribute__((noinline)) s32 parted_below(const antialias_edge_struct (*edges)[SPAN_TABLE_SLOTS],
                                           const u8 (*known)[SPAN_TABLE_SLOTS], u32 k, u32 lines,
                                           const edge_outline_struct &outline, u32 from) {
  antialias_edge_struct below[2];
  u8 reached[2];
  if (k + 1 < lines) {
    for (u32 c = 0; c < 2; c++) below[c] = edges[c][k + 1], reached[c] = known[c][k + 1];
  } else {
    chain_edges(&below[0], &reached[0], outline, 1, from + k + 1, 1);
    chain_edges(&below[1], &reached[1], outline, -1, from + k + 1, 1);
  }
  if (!reached[0] || !reached[1] || below[0].x == below[1].x) return -1;
  return below[1].x < below[0].x ? 1 : 0;
}

}  // namespace

// Any outline, in 64 bits: two passes over the lines (which edge is the
// left one, then the cut pixels listed) keep each loop small enough for
// the registers. A line between two steep edges takes each cut pixel's
// coverage in place; any other line's edges are placed on the eight rows
// once, all in 32 bits, and its cut pixels take their coverage from them
// in one kernel call.
template <typename scale>
u32 video_3d_antialias_list_edges_general(
    video_3d_render_target_struct *render_target, const edge_outline_struct &outline,
    const span_line_struct *lines, u32 first, u32 height, u32 scanline) {
  // The edges from one line above the bin's first (when the polygon
  // starts higher), so that a carried-on first line has a line before it.
  u32 above = first > outline.y[0] ? 1 : 0;
  antialias_edge_struct edges[2][SPAN_TABLE_SLOTS];
  u8 known[2][SPAN_TABLE_SLOTS];
  chain_edges(edges[0], known[0], outline, 1, first - above, height + above);
  chain_edges(edges[1], known[1], outline, -1, first - above, height + above);
  // Which chain is the left edge is read on each line, but kept where the
  // two meet.
  bool swap = false;
  if (above && known[0][0] && known[1][0]) swap = edges[1][0].x < edges[0][0].x;
  // Lines between two steep edges (most of them) are set up here, in 32
  // bits relative to the span's left end; the others are listed apart. A
  // pixel is listed once, so the order of the lines does not matter.
  steep_line_struct steep[SPAN_TABLE_SLOTS];
  // turned_coverage's sides of each steep line; 16: the line has none.
  u8 steep_sides[SPAN_TABLE_SLOTS];
  const antialias_edge_struct *lefts[SPAN_TABLE_SLOTS], *rights[SPAN_TABLE_SLOTS];
  u8 cut_lines[SPAN_TABLE_SLOTS];
  u32 steep_count = 0, cut_count = 0;
  for (u32 i = 0; i < height; i++) {
    u32 k = i + above;
    if (!known[0][k] || !known[1][k]) continue;
    const antialias_edge_struct &a = edges[0][k], &b = edges[1][k];
    // Edges that meet where the line starts and do not part below it
    // have no sides there (and the line is never a crossed one).
    bool sided = a.x != b.x;
    if (sided) swap = b.x < a.x;
    if (first + i != outline.y[0]) {
      // Edges that cross where the line starts, or on it, take the sides
      // they part to below it (at the top vertex they keep the first
      // line's).
      s32 parted = parted_below(edges, known, k, height + above, outline, first - above);
      if (parted >= 0) swap = parted != 0, sided = true;
    }
    u32 count = lines[i].count;
    if (count == 0) continue;
    const antialias_edge_struct &left = swap ? b : a, &right = swap ? a : b;
    if ((left.step | right.step) == 0) {
      s64 lo = (s64)lines[i].x << 18, hi = lo + ((s64)count << 18);
      steep[steep_count++] = {(scanline + i) * scale::width + lines[i].x, count,
                              (s32)(std::clamp(left.x, lo, hi) - lo),
                              (s32)(std::clamp(right.x, lo, hi) - lo)};
      steep_sides[steep_count - 1] = (swap ? 1 : 0) | (sided ? 0 : 16);
      continue;
    }
    lefts[cut_count] = &left;
    rights[cut_count] = &right;
    cut_lines[cut_count++] = (u8)i;
  }
  video_3d_antialias_pixel_struct *out = render_target->antialias_pixels;
  const u32 *colors = render_target->color_buffer_tile, *depths = render_target->depth_buffer_tile;
  // The lines with the polygon's right chain on the left are crossed ones
  // (a self-crossing outline's, never a triangle's; a bin may hold only
  // those).
  if (steep_count != 0 && outline.count > 3) {
    u32 right_chain = outline_left_chain(outline, outline_near(outline)) > 0 ? 1 : 0;
    for (u32 j = 0; j < steep_count; j++) {
      if ((steep_sides[j] & 17) != right_chain) continue;
      u32 k = steep[j].position / scale::width - scanline + above;
      bool left_vertical = edges[right_chain][k].vertical;
      bool right_vertical = edges[right_chain ^ 1][k].vertical;
      steep_sides[j] |= 8 | (left_vertical ? 0 : 2u) | (right_vertical ? 0 : 4u);
    }
  }
  // The same x on every row: a pixel's coverage is its part between the
  // two edges, in 1/2^18, over 2^13.
  for (u32 j = 0; j < steep_count; j++)
    out = steep_sides[j] & 8 ? list_turned_line(out, colors, depths, steep[j], steep_sides[j])
                             : list_steep_line(out, colors, depths, steep[j]);
  u8 coverage[scale::width];
  for (u32 j = 0; j < cut_count; j++) {
    u32 i = cut_lines[j];
    u32 x0 = lines[i].x, stop = x0 + lines[i].count;
    s64 lo = (s64)x0 << 18, hi = (s64)stop << 18;
    u32 row = (scanline + i) * scale::width;
    video_3d_antialias_rows_struct rows;
    edge_rows(rows.left, *lefts[j], lo, hi);
    edge_rows(rows.right, *rights[j], lo, hi);
    antialias_cut_runs_struct runs =
        cut_runs(std::max(rows.left[0], rows.left[7]), std::min(rows.right[0], rows.right[7]), x0,
                 lines[i].count);
    video_3d_kernels.antialias_line_coverage(coverage, &rows, runs.left_end - x0,
                                             runs.right_begin - x0, stop - x0);
    const u8 *next = coverage;
    for (u32 c = x0; c < runs.left_end; c++) out = list_at(out, colors, depths, row + c, *next++);
    for (u32 c = stop; c > runs.right_begin;) {
      c--;
      out = list_at(out, colors, depths, row + c, *next++);
    }
  }
  return (u32)(out - render_target->antialias_pixels);
}

namespace {

// A run of drawn lines over which one chain's edge stays on one segment:
// x where it enters the first of them, in 1/2^18 pixel, its step a line,
// the step again for a shallow edge or 0 for a steep one, and the lines.
// Within a run each line's x is the one above's plus the step (sums taken
// modulo 2^32: every x of the outline lies below 4096, so positions and
// steps stay within +-2^30 and the values they stand for fit). A run lies
// at the slot of its first line, as the walk's segment records do, so that
// the listing reads those where they lie instead of copying them; the next
// run is count slots on.
using edge_run_struct = span_edge_record_struct;
// A chain's runs, by slot: the lines, and the one above a bin's first.
constexpr u32 EDGE_RUN_SLOTS = SPAN_TABLE_SLOTS + 1;

// One chain's runs over the drawn lines (at most EDGE_RUN_SLOTS) of an
// outline whose every x lies below 4096, from the chain's own segments,
// each at its first line's slot. The count of runs; 0: no segment reaches
// the lines; -1: the segments do not follow one another (the general
// listing takes such a polygon). The line of a full-size polygon's lowest
// vertexes lies past every segment: there the edge is the last segment's
// lower vertex, where the walk puts that line's span end.
template <u32 chain>
s32 near_chain_runs(edge_run_struct *runs, const edge_outline_struct &outline, u32 first,
                    u32 height) {
  const geometry_vertex_struct *last_b = nullptr;
  u32 n = 0;
  s32 covered = edge_for_each_segment(
      outline, chain == 0 ? 1 : -1, first, first + height,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        s32 dx = edge_x_difference(a, b);
        s32 step = edge_x_step(reciprocal_table[dy], dx);
        s32 kept = (u32)(dx < 0 ? -dx : dx) > dy ? step : 0;
        u32 top = ((u32)a->x << 18) + t0 * (u32)step;
        runs[slot0] = {(s32)top, step, kept, count};
        n++;
        last_b = b;
      });
  if (covered < 0) return -1;
  if (!last_b) return 0;
  if ((u32)covered < height) runs[covered] = {(s32)((u32)last_b->x << 18), 0, 0, height - covered};
  return (s32)n;
}

// One chain's runs over the drawn lines: its segment records over the
// walked lines, read where the walk left them (one after another from
// slot 0, each count lines long), and past them its vertex on the lowest
// line (lowest), written into the slot after the walked ones: what
// near_chain_runs gives when nothing else lies below. False when the
// outline does not fit that (the caller walks the chain). Inlined: it runs
// twice a polygon, and its call with seven arguments took about a third
// of what it cost.
template <u32 chain>
__attribute__((always_inline)) inline bool recorded_chain_runs(
    span_edge_record_struct *records, u32 walked, const edge_outline_struct &outline,
    u32 lowest, u32 first, u32 lines) {
  if (walked >= lines) return true;
  // The lines below the walk: the chain's walk over them would go on past
  // its lowest vertex, so no segment there may reach a line.
  u32 vertexes = outline.count;
  for (u32 k = lowest; chain == 0 ? k < vertexes : k > 0; k += chain == 0 ? 1 : -1) {
    u32 next = chain == 0 ? k + 1 : k - 1;
    if (outline.y[next] > std::max(outline.y[k], first)) return false;
  }
  records[walked] = {(s32)((u32)outline.vertex[lowest]->x << 18), 0, 0, lines - walked};
  return true;
}

// A steep line that is not of the usual kind (below): its edges' x
// relative to its left end kept within it, and its cut pixels listed by
// the run loops.
__attribute__((noinline)) video_3d_antialias_pixel_struct *list_steep_span(
    video_3d_antialias_pixel_struct *out, const u32 *colors, const u32 *depths, u32 position,
    u32 count, s32 left, s32 right) {
  s32 width = (s32)count << 18;
  return list_steep_line(out, colors, depths,
                         {position, count, std::clamp(left, 0, width), std::clamp(right, 0, width)});
}

// A steep line's cut pixels, its edges' x (in 1/2^18 pixel) taken from its
// left end. Most cut one pixel at each end at most: the left edge lies in
// the first pixel (or on its left side) and the right one in the last (or
// on its right side). Their parts are then the first pixel's right of the
// left edge and the last pixel's left of the right edge (none where the
// edge lies outside the span); a one-pixel span's part is what lies
// between the two. Other lines take the run loops.
inline video_3d_antialias_pixel_struct *list_steep_pixels(
    video_3d_antialias_pixel_struct *out, const u32 *colors, const u32 *depths, u32 position,
    u32 count, s32 left, s32 right) {
  constexpr s32 one = 1 << 18;
  s32 width = (s32)count << 18;
  if (left > one || right < width - one)
    return list_steep_span(out, colors, depths, position, count, left, right);
  if (count == 1) {
    if (left <= 0 && right >= one) return out;
    s32 part = std::min(right, one) - std::max(left, 0);
    return list_at(out, colors, depths, position, (u32)std::max(part, 0) >> 13);
  }
  if (left > 0) out = list_at(out, colors, depths, position, (u32)(one - left) >> 13);
  if (right < width)
    out = list_at(out, colors, depths, position + count - 1, (u32)(right - (width - one)) >> 13);
  return out;
}

// A steep line the assembly loop stopped at (not of the usual kind),
// listed in place (an empty one lists nothing); the stretch moves on past
// it.
template <typename scale>
__attribute__((noinline)) video_3d_antialias_pixel_struct *list_other_steep_line(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch) {
  const span_line_struct &line = *stretch->span;
  s32 a = (s32)stretch->xa, b = (s32)stretch->xb, lo = (s32)line.x << 18;
  if (line.count != 0)
    out = list_steep_pixels(out, stretch->colors, stretch->depths, stretch->row + line.x,
                            line.count, std::min(a, b) - lo, std::max(a, b) - lo);
  stretch->span++;
  stretch->row += scale::width;
  stretch->xa += stretch->step_a;
  stretch->xb += stretch->step_b;
  return out;
}

// The steep lines of a stretch (from span to end - 1, row: the first one's
// tile row, the two edges entering the first at xa and xb and stepping by
// step_a and step_b a line). Which edge is the left one does not matter
// on such a line: where the two differ the left one is the lesser, where
// they meet the line cuts nothing between them either way. The usual
// lines are listed by an assembly loop (video_3d_antialias_steep.h),
// which stops at any other line. Leaves xa and xb past the last line.
template <typename scale>
inline video_3d_antialias_pixel_struct *list_steep_stretch(
    video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch) {
  for (;;) {
    out = scale::width == 256 ? video_3d_antialias_steep_lines_1x(out, stretch)
                              : video_3d_antialias_steep_lines_4x(out, stretch);
    if (stretch->span == stretch->end) return out;
    out = list_other_steep_line<scale>(out, stretch);
  }
}

// Which chain is the left edge after a stretch of lines whose edges step
// by step_a and step_b, the last of them entering at a and b (swap before
// the stretch, lines long): read where they last differ, kept where they
// meet throughout.
inline u32 swap_after_stretch(u32 swap, s32 a, s32 b, u32 step_a, u32 step_b, u32 lines) {
  if (a != b) return b < a ? 1 : 0;
  if (lines < 2 || step_a == step_b) return swap;
  // A line up, the edges lay apart by the difference of their steps.
  return (s32)(step_b - step_a) > 0 ? 1 : 0;
}

// Whether line y lies above the outline's lowest vertexes (where edges
// that meet part again below).
__attribute__((noinline)) bool meets_above_bottom(const edge_outline_struct &outline, u32 y) {
  for (u32 k = 1; k < outline.count; k++)
    if (outline.y[k] > y) return true;
  return false;
}

// No corner of the outline turns the other way than the others: its
// chains never cross (a self-crossing outline turns both ways). Every x
// lies on the screen, so the products fit 32 bits.
__attribute__((noinline)) bool turns_one_way(const edge_outline_struct &outline) {
  u32 n = outline.count, turns = 0;
  for (u32 k = 0; k < n; k++) {
    u32 k1 = k + 1, k2 = k + 2 < n ? k + 2 : k + 2 - n;
    s32 ax = outline.vertex[k]->x, bx = outline.vertex[k1]->x, cx = outline.vertex[k2]->x;
    s32 ay = outline.y[k], by = outline.y[k1], cy = outline.y[k2];
    s32 turn = (bx - ax) * (cy - by) - (by - ay) * (cx - bx);
    turns |= turn < 0 ? 1 : turn > 0 ? 2 : 0;
  }
  return turns != 3;
}

// The first of `lines` lines (counted from 0) on which two steep edges
// entering the first at a and b, stepping by step_a and step_b, meet;
// `lines` where they do not.
inline u32 first_meeting(s32 a, s32 b, u32 step_a, u32 step_b, u32 lines) {
  s32 d = b - a, ds = (s32)(step_a - step_b);  // d shrinks by ds a line
  if (d == 0) return 0;
  // Parting, level, or too far apart to meet within the stretch (steep
  // steps and a stretch of lines keep the product within 32 bits).
  if (ds == 0 || (d ^ ds) < 0) return lines;
  u32 distance = (u32)(d < 0 ? -d : d), closing = (u32)(ds < 0 ? -ds : ds);
  if (distance >= lines * closing || distance % closing != 0) return lines;
  return distance / closing;
}

// The drawn lines of both chains' runs (over height + above lines, the
// first of them the line above the bin when above is 1), a stretch of
// lines on one segment of each chain at a time, their cut pixels listed:
// a steep line's in place, a line with a shallow edge's on the eight rows.
// Which chain is the left edge is read on each line, but kept where the
// two meet. Returns the end of the listed pixels, or null where the edges
// meet within the polygon (they may part the other way below: the general
// listing's rule).
template <typename scale>
video_3d_antialias_pixel_struct *list_runs(video_3d_antialias_pixel_struct *out,
                                           const u32 *colors, const u32 *depths,
                                           const edge_run_struct *runs_a,
                                           const edge_run_struct *runs_b,
                                           const span_line_struct *lines, u32 above, u32 height,
                                           u32 scanline, const edge_outline_struct &outline,
                                           u32 first) {
  u32 xa = (u32)runs_a->x, xb = (u32)runs_b->x;
  u32 left_a = runs_a->count, left_b = runs_b->count;
  u32 swap = above && (s32)xb < (s32)xa ? 1 : 0;
  if (above) xa += (u32)runs_a->step, xb += (u32)runs_b->step, left_a--, left_b--;
  antialias_steep_stretch_struct steep;
  steep.colors = colors;
  steep.depths = depths;
  u32 i = 0;
  // A line with a shallow edge, as the kernel reads it: its steps are set
  // once a stretch, its x's and span each line.
  video_3d_antialias_cut_line_struct cut;
  cut.colors = colors;
  cut.depths = depths;
  while (i < height) {
    if (left_a == 0) runs_a += runs_a->count, xa = (u32)runs_a->x, left_a = runs_a->count;
    if (left_b == 0) runs_b += runs_b->count, xb = (u32)runs_b->x, left_b = runs_b->count;
    u32 stretch = std::min(std::min(left_a, left_b), height - i);
    left_a -= stretch;
    left_b -= stretch;
    u32 step_a = (u32)runs_a->step, step_b = (u32)runs_b->step;
    if ((runs_a->shallow_step | runs_b->shallow_step) == 0) {
      u32 met = first_meeting((s32)xa, (s32)xb, step_a, step_b, stretch);
      // Edges that run together from the top vertex meet again on the
      // line below it.
      if (met < stretch && first + i + met == outline.y[0] && xa == xb && step_a == step_b) met++;
      if (met < stretch && first + i + met != outline.y[0] &&
          meets_above_bottom(outline, first + i + met))
        return nullptr;
      steep.span = lines + i;
      steep.end = lines + i + stretch;
      steep.row = (scanline + i) * scale::width;
      steep.xa = xa;
      steep.xb = xb;
      steep.step_a = step_a;
      steep.step_b = step_b;
      out = list_steep_stretch<scale>(out, &steep);
      i += stretch;
      xa = steep.xa;
      xb = steep.xb;
      swap = swap_after_stretch(swap, (s32)(xa - step_a), (s32)(xb - step_b), step_a, step_b,
                                stretch);
      continue;
    }
    cut.step[0] = runs_a->shallow_step;
    cut.step[1] = runs_b->shallow_step;
    // The kernel's NEON form takes steps below 256 pixels a line.
    constexpr u32 limit = 1u << 26;
    auto list_cut_line =
        (u32)cut.step[0] + limit < 2 * limit && (u32)cut.step[1] + limit < 2 * limit
            ? video_3d_kernels.antialias_list_cut_line
            : video_3d_antialias_list_cut_line_generic;
    // The lines by pointer and tile row, so that the loop's values stay in
    // registers across the calls.
    const span_line_struct *span = lines + i, *span_end = span + stretch;
    u32 row = (scanline + i) * scale::width;
    for (; span != span_end; span++, row += scale::width, xa += step_a, xb += step_b) {
      s32 a = (s32)xa, b = (s32)xb;
      if (a != b) {
        swap = b < a ? 1 : 0;
      } else {
        // The line's number from its tile row, a shift: from the record's
        // index it took a division by 48, whose constant GCC set up (and
        // kept on the stack) for every polygon.
        u32 y = first + row / scale::width - scanline;
        if (y != outline.y[0] && meets_above_bottom(outline, y)) return nullptr;
      }
      u32 count = span->count;
      if (count == 0) continue;
      s32 lo = (s32)span->x << 18;
      cut.x[0] = a - lo;
      cut.x[1] = b - lo;
      cut.position = row + span->x;
      cut.count = count;
      cut.swap = swap;
      out = list_cut_line(out, &cut);
    }
    i += stretch;
  }
  return out;
}

}  // namespace

// The usual polygon (every x on the screen, chains that follow one
// another): both chains' edges in 32 bits as runs of lines on one segment
// each, followed down the lines at once. A line between two steep edges
// takes each cut pixel's coverage in place: the same x on all eight rows,
// so a pixel's coverage is its part between the two x's (in 1/2^18) over
// 2^13. A line with a shallow edge takes the eight-row path. An outline
// that turns both ways (a self-crossing one), or whose edges meet within
// the polygon, takes the general listing.
template <typename scale>
u32 video_3d_antialias_list_edges(
    video_3d_render_target_struct *render_target, const edge_outline_struct &outline,
    const antialias_walk_struct &walk, const span_line_struct *lines, u32 first, u32 height,
    u32 scanline) {
  // The edges from one line above the bin's first (when the polygon
  // starts higher), so that a carried-on first line has a line before it.
  u32 above = first > outline.y[0] ? 1 : 0;
  u32 from = first - above, count = height + above;
  const edge_run_struct *chain_runs[2];
  edge_run_struct runs[2][EDGE_RUN_SLOTS];
  // The walk records only outlines whose every x lies below 4096.
  if (walk.records &&
      recorded_chain_runs<0>(walk.records[0], walk.walked, outline, walk.lowest[0], from,
                             count) &&
      recorded_chain_runs<1>(walk.records[1], walk.walked, outline, walk.lowest[1], from,
                             count)) {
    chain_runs[0] = walk.records[0];
    chain_runs[1] = walk.records[1];
  } else {
    u32 near = 0;
    for (u32 k = 0; k < outline.count; k++) near |= outline.vertex[k]->x;
    s32 found0 = near < 0x1000 ? near_chain_runs<0>(runs[0], outline, from, count) : -1;
    s32 found1 = near < 0x1000 ? near_chain_runs<1>(runs[1], outline, from, count) : -1;
    if ((found0 | found1) < 0)
      return video_3d_antialias_list_edges_general<scale>(render_target, outline, lines, first,
                                                          height, scanline);
    if (found0 == 0 || found1 == 0) return 0;
    chain_runs[0] = runs[0];
    chain_runs[1] = runs[1];
  }
  // A self-crossing outline's crossed lines turn their coverage.
  if (outline.count > 3 && !turns_one_way(outline))
    return video_3d_antialias_list_edges_general<scale>(render_target, outline, lines, first,
                                                        height, scanline);
  video_3d_antialias_pixel_struct *out = render_target->antialias_pixels;
  const u32 *colors = render_target->color_buffer_tile, *depths = render_target->depth_buffer_tile;
  out = list_runs<scale>(out, colors, depths, chain_runs[0], chain_runs[1], lines, above, height,
                         scanline, outline, first);
  if (!out)
    return video_3d_antialias_list_edges_general<scale>(render_target, outline, lines, first,
                                                        height, scanline);
  return (u32)(out - render_target->antialias_pixels);
}

template <typename scale>
u32 video_3d_antialias_list_spans(video_3d_render_target_struct *render_target,
                                  const span_line_struct *lines, u32 height, u32 scanline,
                                  u32 coverage) {
  u32 count = 0;
  for_each_span_pixel<scale>(lines, height, scanline, [&](u32 position) {
    list_pixel(render_target, &count, position, coverage);
  });
  return count;
}

template <typename scale>
u32 video_3d_antialias_find_live_colors(video_3d_render_target_struct *render_target,
                                        const span_line_struct *lines, u32 height, u32 scanline) {
  // Every entry has its bit set, so only those pixels are looked at. Each
  // live one's colour and position go to one record through one pointer,
  // and the tiles are read from locals, so that the word loop keeps all
  // it needs in registers.
  const video_3d_antialias_tiles_struct &tiles = render_target->antialias_tiles;
  const u32 *bits = tiles.entry_bits, *colors = tiles.colors, *depths = tiles.depths;
  const u32 *drawn_depths = tiles.drawn_depths;
  video_3d_antialias_pixel_struct *out = tiles.pixels;
  u32 begin = scanline * scale::width;
  for (const span_line_struct *line = lines, *end = lines + height; line != end;
       line++, begin += scale::width) {
    if (line->count == 0) continue;
    u32 from = begin + line->x;
    // A set bit is an entry: its coverage byte need not be read (a pixel
    // whose bit outlived its coverage would only be voided again).
    for_each_entry(bits, from, from + line->count, [&](u32 position) {
      if (drawn_depths[position] != depths[position]) return;
      out->color = colors[position];
      out->position = (u16)position;
      out++;
    });
  }
  return (u32)(out - tiles.pixels);
}

// An entry the polygon drew over loses its bit as well as its coverage,
// so that the translucent polygons drawn over it later (the layers of a
// translucent surface) pass it over in the words of bits.
void video_3d_antialias_void_covered(video_3d_render_target_struct *render_target, u32 live) {
  const video_3d_antialias_tiles_struct &tiles = render_target->antialias_tiles;
  const u32 *colors = tiles.colors;
  u8 *coverage = tiles.coverage;
  // The bits as bytes (little-endian: pixel p is bit p & 7 of byte p >> 3),
  // so that the byte's address is the load's own shifted offset.
  u8 *bit_bytes = reinterpret_cast<u8 *>(tiles.entry_bits);
  for (const video_3d_antialias_pixel_struct *pixel = tiles.pixels, *end = pixel + live;
       pixel != end; pixel++) {
    u32 position = pixel->position;
    if (colors[position] == pixel->color) continue;
    coverage[position] = 0;
    bit_bytes[position >> 3] &= (u8) ~(1u << (position & 7));
  }
}

#define INSTANTIATE(scale)                                                                   \
  template u32 video_3d_antialias_list_edges_general<scale>(                                \
      video_3d_render_target_struct *, const edge_outline_struct &, const span_line_struct *, \
      u32, u32, u32);                                                                        \
  template u32 video_3d_antialias_list_edges<scale>(                                        \
      video_3d_render_target_struct *, const edge_outline_struct &,                          \
      const antialias_walk_struct &, const span_line_struct *, u32, u32, u32);               \
  template u32 video_3d_antialias_list_spans<scale>(video_3d_render_target_struct *,        \
                                                    const span_line_struct *, u32, u32, u32); \
  template u32 video_3d_antialias_find_live_colors<scale>(video_3d_render_target_struct *,  \
                                                          const span_line_struct *, u32, u32);
INSTANTIATE(video_3d_scale_1x)
INSTANTIATE(video_3d_scale_4x)
