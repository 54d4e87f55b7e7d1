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
// and cut nothing.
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
// that place: it is drawn a second time onto those pixels alone, against
// what lies behind (video_3d_antialias_prepare_behind). So the pixel a
// mesh's inner edge passes through blends the two polygons that share it,
// not the rear plane, whichever of them is drawn first or comes out in
// front. The resolve blends each valid entry before fog and edge marking
// (video_3d_antialias_row); edge marking then replaces the colour of the
// outline it marks, so marked edges are not blended, but their alpha keeps
// the blend (the console too leaves them translucent).
#include <algorithm>

#include "video_3d_internal.h"

namespace {

// One chain's edge on a drawn line, in 1/2^18 pixel: x where it enters the
// line (its top), and for a shallow edge (more than a pixel across the
// line) its slope and the run of pixels the edge walker gives it on the
// line, [run_from, run_to), which the polygons on both sides of it draw.
struct antialias_edge_struct {
  s64 x;
  s64 step;  // 0 for a steep edge, which cuts one pixel as it enters the line
  s64 run_from, run_to;
  bool known;
  bool carried;  // past the chain's last segment
};

// Each drawn line's edge on one chain. The line of a full-size polygon's
// lowest vertexes lies past every segment: there the edge is the last
// segment's lower vertex, where the walk puts that line's span end.
void chain_edges(antialias_edge_struct *edges, const edge_outline_struct &outline,
                 s32 direction, u32 first, u32 height) {
  for (u32 i = 0; i < height; i++) edges[i].known = false;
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
        for (u32 j = 0; j < count && slot0 + j < height; j++) {
          s64 top = ((s64)a->x << 18) + (s64)(t0 + j) * step;
          antialias_edge_struct &edge = edges[slot0 + j];
          edge = {top, 0, top, top, true, false};
          if (!shallow) continue;
          // The edge walker's run: the edge's rounded x at the top of the
          // line and at its foot.
          s64 head = (top + half) & whole, foot = (top + step + half) & whole;
          edge.step = step;
          edge.run_from = std::min(head, foot);
          edge.run_to = std::max(head, foot);
        }
        if (slot0 + count > last_slot) last_b = b, last_slot = slot0 + count;
      });
  if (!last_b) return;
  for (u32 i = last_slot; i < height; i++) {
    s64 x = (s64)last_b->x << 18;
    edges[i] = {x, 0, x, x, true, true};
  }
}

// The edge's x on the row k / 16 of the way down the line, kept inside its
// run.
inline s64 edge_at(const antialias_edge_struct &edge, s64 k) {
  if (edge.step == 0) return edge.x;
  return std::clamp(edge.x + edge.step * k / 16, edge.run_from, edge.run_to);
}

// Coverage in thirty-seconds of pixel c by the polygon right of edge
// `left` and left of edge `right`: the part of the pixel between the two
// edges, measured on eight rows across the line. A steep edge cuts the
// pixel it enters the line in; a shallow one the pixels of its run, each by
// the part on either side, so that the two polygons sharing the edge cover
// each pixel of it whole between them.
u32 pixel_coverage(const antialias_edge_struct &left, const antialias_edge_struct &right,
                   u32 c) {
  constexpr s64 one = (s64)1 << 18;
  s64 pixel_left = (s64)c << 18, pixel_right = pixel_left + one;
  s64 covered = 0;
  for (s64 k = 1; k < 16; k += 2) {
    s64 from = std::max(pixel_left, edge_at(left, k));
    s64 to = std::min(pixel_right, edge_at(right, k));
    if (to > from) covered += to - from;
  }
  // Eight rows of at most 2^18 each: thirty-seconds are 2^16 apart.
  return (u32)(covered >> 16);
}

void list_pixel(video_3d_render_target_struct *render_target, u32 *count, u32 position,
                u32 coverage) {
  video_3d_antialias_pixel_struct &pixel = render_target->antialias_pixels[(*count)++];
  pixel.color = render_target->color_buffer_tile[position];
  pixel.depth = render_target->depth_buffer_tile[position];
  pixel.position = (u16)position;
  pixel.coverage = (u8)(0x20 | coverage);
}

// Lists pixel c of a line when the edges cut it; false when they do not.
bool list_if_cut(video_3d_render_target_struct *render_target, u32 *count, u32 row,
                 const antialias_edge_struct &left, const antialias_edge_struct &right, u32 c) {
  u32 coverage = pixel_coverage(left, right, c);
  if (coverage >= 32) return false;
  list_pixel(render_target, count, row + c, coverage);
  return true;
}

// An entry still standing: the pixel shows the edge it was listed for.
inline bool entry_live(const video_3d_render_target_struct *render_target, u32 position) {
  return (render_target->antialias_coverage_tile[position] & 0x20) &&
         render_target->antialias_depth_tile[position] ==
             render_target->depth_buffer_tile[position];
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

}  // namespace

template <typename scale>
u32 video_3d_antialias_list_edges(video_3d_render_target_struct *render_target,
                                  const edge_outline_struct &outline, const span_line_struct *lines,
                                  u32 first, u32 height, u32 scanline) {
  // The edges from one line above the bin's first (when the polygon
  // starts higher), so that a carried-on first line has a line before it.
  u32 above = first > outline.y[0] ? 1 : 0;
  antialias_edge_struct chains[2][SPAN_TABLE_SLOTS];
  chain_edges(chains[0], outline, 1, first - above, height + above);
  chain_edges(chains[1], outline, -1, first - above, height + above);
  // Which chain is the left edge is read on each line, but kept where the
  // two meet.
  bool swap = false;
  if (above && chains[0][0].known && chains[1][0].known) swap = chains[1][0].x < chains[0][0].x;
  u32 count = 0;
  for (u32 i = 0; i < height; i++) {
    const span_line_struct &line = lines[i];
    const antialias_edge_struct &a = chains[0][i + above], &b = chains[1][i + above];
    if (!a.known || !b.known) continue;
    if (a.x != b.x) swap = b.x < a.x;
    if (line.count == 0) continue;
    const antialias_edge_struct &left = swap ? b : a, &right = swap ? a : b;
    u32 row = (scanline + i) * scale::width;
    // Pixels cut by an edge lie at the ends of the span: from the left end
    // while the edges cut them, then from the right end up to those.
    u32 from_left = 0;
    while (from_left < line.count &&
           list_if_cut(render_target, &count, row, left, right, line.x + from_left))
      from_left++;
    for (u32 c = line.x + line.count; c > line.x + from_left;)
      if (!list_if_cut(render_target, &count, row, left, right, --c)) break;
  }
  return count;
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

void video_3d_antialias_keep_drawn(video_3d_render_target_struct *render_target, u32 count) {
  for (u32 k = 0; k < count; k++) {
    const video_3d_antialias_pixel_struct &pixel = render_target->antialias_pixels[k];
    u32 position = pixel.position;
    u32 depth = render_target->depth_buffer_tile[position];
    // Not drawn (hidden, or nothing changed): an earlier entry stays.
    if (depth == pixel.depth && render_target->color_buffer_tile[position] == pixel.color)
      continue;
    render_target->antialias_behind_tile[position] = pixel.color;
    render_target->antialias_behind_depth_tile[position] = pixel.depth;
    render_target->antialias_depth_tile[position] = depth;
    render_target->antialias_coverage_tile[position] = pixel.coverage;
  }
}

template <typename scale>
u32 video_3d_antialias_find_live(video_3d_render_target_struct *render_target,
                                 const span_line_struct *lines, u32 height, u32 scanline) {
  u32 count = 0;
  for_each_span_pixel<scale>(lines, height, scanline, [&](u32 position) {
    if (!entry_live(render_target, position)) return;
    render_target->antialias_saved_depth[count] = render_target->depth_buffer_tile[position];
    render_target->antialias_live[count++] = (u16)position;
  });
  return count;
}

template <typename scale>
u32 video_3d_antialias_prepare_behind(video_3d_render_target_struct *render_target,
                                      const span_line_struct *lines, u32 height, u32 scanline,
                                      u32 live) {
  // The entries the polygon did not draw over (hidden there, or cut away):
  // the depth word is the one found before drawing.
  u32 kept = 0;
  for (u32 k = 0; k < live; k++) {
    u32 position = render_target->antialias_live[k];
    if (render_target->depth_buffer_tile[position] == render_target->antialias_saved_depth[k] &&
        entry_live(render_target, position))
      render_target->antialias_live[kept++] = (u16)position;
  }
  if (kept == 0) return 0;
  // Every other pixel of the spans is closed to the redraw by the nearest
  // depth (the less-than test fails there); the kept ones show what lies
  // behind them.
  u32 *depths = render_target->depth_buffer_tile, *colors = render_target->color_buffer_tile;
  u32 k = 0;
  for_each_span_pixel<scale>(lines, height, scanline, [&](u32 position) {
    render_target->antialias_saved_depth[k++] = depths[position];
    depths[position] = 0;
  });
  for (u32 j = 0; j < kept; j++) {
    u32 position = render_target->antialias_live[j];
    render_target->antialias_pixels[j].color = colors[position];
    colors[position] = render_target->antialias_behind_tile[position];
    depths[position] = render_target->antialias_behind_depth_tile[position];
  }
  return kept;
}

template <typename scale>
void video_3d_antialias_finish_behind(video_3d_render_target_struct *render_target,
                                      const span_line_struct *lines, u32 height, u32 scanline,
                                      u32 kept) {
  u32 *depths = render_target->depth_buffer_tile, *colors = render_target->color_buffer_tile;
  for (u32 j = 0; j < kept; j++) {
    u32 position = render_target->antialias_live[j];
    // Drawn: the polygon is the nearest surface behind the edge.
    if (depths[position] != render_target->antialias_behind_depth_tile[position] ||
        colors[position] != render_target->antialias_behind_tile[position]) {
      render_target->antialias_behind_tile[position] = colors[position];
      render_target->antialias_behind_depth_tile[position] = depths[position];
    }
    colors[position] = render_target->antialias_pixels[j].color;
  }
  u32 k = 0;
  for_each_span_pixel<scale>(lines, height, scanline, [&](u32 position) {
    depths[position] = render_target->antialias_saved_depth[k++];
  });
}

#define INSTANTIATE(scale)                                                                   \
  template u32 video_3d_antialias_list_edges<scale>(video_3d_render_target_struct *,        \
                                                    const edge_outline_struct &,            \
                                                    const span_line_struct *, u32, u32, u32); \
  template u32 video_3d_antialias_list_spans<scale>(video_3d_render_target_struct *,        \
                                                    const span_line_struct *, u32, u32, u32); \
  template u32 video_3d_antialias_find_live<scale>(video_3d_render_target_struct *,         \
                                                   const span_line_struct *, u32, u32);      \
  template u32 video_3d_antialias_prepare_behind<scale>(video_3d_render_target_struct *,    \
                                                        const span_line_struct *, u32, u32,  \
                                                        u32);                                \
  template void video_3d_antialias_finish_behind<scale>(video_3d_render_target_struct *,    \
                                                        const span_line_struct *, u32, u32,  \
                                                        u32);
INSTANTIATE(video_3d_scale_1x)
INSTANTIATE(video_3d_scale_4x)
