// Anti-aliasing (DISP3DCNT bit 4): the edge pixels of opaque polygons are
// blended with what lies behind them by how much of each pixel the polygon
// covers. The console's exact coverage rule is not documented; this one is
// the area of the pixel on the polygon's side of its left or right edge,
// measured at the middle of the line:
//
//   coverage = 1/2 + d / max(1, |dx/dy|)   (held to 0-1)
//
// where d is how far the pixel's centre lies inside the edge along the
// line, and dx/dy the edge's slope. A vertical edge on a pixel boundary
// covers its pixels whole (axis-aligned rectangles stay as they are); a
// steep edge cuts one pixel per line by its position in it; a flat edge
// cuts a run of pixels in rising steps. Top and bottom edges lie on whole
// lines (vertexes have whole-pixel positions) and cut nothing; on the line
// of a full-size polygon's lowest vertexes the last edges are carried on,
// so that a pointed bottom's dot, which the edges no longer enclose, is
// not covered. Coverage is kept in thirty-seconds, like the 5-bit alpha.
// A wireframe's cut edge pixels are blended as a polygon's are; line
// segments are drawn as they are (GBATEK only says they come out "dirty"),
// and an opaque dot covers nothing and vanishes, as GBATEK says. Polygons
// are drawn at full size with anti-aliasing on (video_3d_full_size_polygons),
// which is what lets a cut right end show.
//
// While a polygon is drawn, its edge pixels that it cuts are listed with
// what the tile held there; after drawing, those it did draw keep the old
// colour as the colour behind, their coverage and the depth word they were
// drawn with. A later polygon drawn over the pixel changes the depth word
// and so voids the entry. The resolve blends each valid entry before fog
// and edge marking (video_3d_antialias_row); edge marking then replaces
// the colour of the outline it marks, so marked edges are not blended, but
// their alpha keeps the blend (the console too leaves them translucent).
#include <algorithm>

#include "video_3d_internal.h"

namespace {

// One chain's edge at the middle of a drawn line: x in 1/65536 pixel and
// the gain 1 / max(1, |dx/dy|) in 1/65536.
struct antialias_edge_struct {
  s64 x;
  s64 gain;
  bool known;
  bool carried;  // past the chain's last segment
};

constexpr s64 whole = 65536;

antialias_edge_struct edge_at(const geometry_vertex_struct *a, const geometry_vertex_struct *b,
                              u32 dy, s64 t) {
  s64 dx = edge_x_difference(a, b);
  s64 run = dx < 0 ? -dx : dx;
  s64 gain = run <= (s64)dy ? whole : ((s64)dy << 16) / run;
  return {((s64)a->x << 16) + ((2 * t + 1) * dx << 16) / (2 * (s64)dy), gain, true, false};
}

// Each drawn line's edge on one chain. The line of a full-size polygon's
// lowest vertexes lies past every segment: there the last segment is
// carried on half a line further (at a pointed bottom the two edges have
// crossed, and the dot is not covered at all).
void chain_edges(antialias_edge_struct *edges, const edge_outline_struct &outline,
                 s32 direction, u32 first, u32 height) {
  for (u32 i = 0; i < height; i++) edges[i].known = false;
  const geometry_vertex_struct *last_a = nullptr, *last_b = nullptr;
  u32 last_dy = 0, last_y = 0, last_slot = 0;
  edge_for_each_segment(
      outline, direction, first, first + height,
      [&](const geometry_vertex_struct *a, const geometry_vertex_struct *b, u32 dy, u32 t0,
          u32 slot0, u32 count) {
        for (u32 j = 0; j < count && slot0 + j < height; j++)
          edges[slot0 + j] = edge_at(a, b, dy, t0 + j);
        if (slot0 + count > last_slot)
          last_a = a, last_b = b, last_dy = dy, last_y = first + slot0 - t0, last_slot = slot0 + count;
      });
  if (!last_a) return;
  for (u32 i = last_slot; i < height; i++) {
    edges[i] = edge_at(last_a, last_b, last_dy, first + i - last_y);
    edges[i].carried = true;
  }
}

// Coverage of pixel c by the polygon right of edge `left` and left of edge
// `right`, in 1/65536.
s64 left_coverage(const antialias_edge_struct &left, u32 c) {
  return whole / 2 + ((((s64)c << 16) + whole / 2 - left.x) * left.gain >> 16);
}
s64 right_coverage(const antialias_edge_struct &right, u32 c) {
  return whole / 2 + ((right.x - ((s64)c << 16) - whole / 2) * right.gain >> 16);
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
  s64 coverage = std::min(left_coverage(left, c), right_coverage(right, c));
  if (coverage >= whole) return false;
  if (coverage < 0) coverage = 0;
  list_pixel(render_target, count, row + c, (u32)(coverage >> 11));
  return true;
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
  // Which chain is the left edge is read on each line, but kept on the
  // carried-on line: past a pointed bottom the two have crossed.
  bool swap = false;
  if (above && chains[0][0].known && chains[1][0].known) swap = chains[1][0].x < chains[0][0].x;
  u32 count = 0;
  for (u32 i = 0; i < height; i++) {
    const span_line_struct &line = lines[i];
    const antialias_edge_struct &a = chains[0][i + above], &b = chains[1][i + above];
    if (!a.known || !b.known) continue;
    if (!a.carried && !b.carried) swap = b.x < a.x;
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
  for (u32 i = 0; i < height; i++)
    for (u32 c = 0; c < lines[i].count; c++)
      list_pixel(render_target, &count, (scanline + i) * scale::width + lines[i].x + c, coverage);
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
    render_target->antialias_depth_tile[position] = depth;
    render_target->antialias_coverage_tile[position] = pixel.coverage;
  }
}

#define INSTANTIATE(scale)                                                                   \
  template u32 video_3d_antialias_list_edges<scale>(video_3d_render_target_struct *,        \
                                                    const edge_outline_struct &,            \
                                                    const span_line_struct *, u32, u32, u32); \
  template u32 video_3d_antialias_list_spans<scale>(video_3d_render_target_struct *,        \
                                                    const span_line_struct *, u32, u32, u32);
INSTANTIATE(video_3d_scale_1x)
INSTANTIATE(video_3d_scale_4x)
