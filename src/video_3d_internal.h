// Shared pieces of the 3D rasteriser: the two render scales, the span table
// handed from the edge walker to the fragment pipeline, the per-batch
// working set, and the stage functions the pipeline and the sprite path are
// composed of.
#ifndef VIDEO_3D_INTERNAL_H
#define VIDEO_3D_INTERNAL_H

#include <cstddef>

#include "geometry.h"
#include "texture_cache.h"
#include "video.h"
#include "video_3d.h"

#pragma GCC visibility push(hidden)
// Native: 256x192, high resolution: 512x384, both in bins of 32 rows (a
// polygon costs its set-up once for each bin it enters; 32 rows keep a walk
// within the span table's slots). window_rows: the rows of the windows in
// which polygons other than triangles are drawn (render_polygon).
struct video_3d_scale_1x {
  static constexpr u32 width = 256;
  static constexpr u32 height = 192;
  static constexpr u32 bin_rows = 32;
  static constexpr u32 bin_shift = 5;
  static constexpr u32 bins = 6;
  static constexpr u32 window_rows = 16;
  static constexpr u32 batch_limit = 256;
  static constexpr u32 sprite_block = 512;
  static constexpr u32 edge_mark_high_bit = 0x100;
  static constexpr bool hires = false;
};

struct video_3d_scale_4x {
  static constexpr u32 width = 512;
  static constexpr u32 height = 384;
  static constexpr u32 bin_rows = 32;
  static constexpr u32 bin_shift = 5;
  static constexpr u32 bins = 12;
  static constexpr u32 window_rows = 32;
  static constexpr u32 batch_limit = 512;
  static constexpr u32 sprite_block = 1024;
  static constexpr u32 edge_mark_high_bit = 0x200;
  static constexpr bool hires = true;
};

// The span table of one polygon in one bin, one slot per walked line; slot
// 0 is the first walked line. While the edges are walked, side 0 and side 1
// hold the two chains; after span set-up side 0 holds the values at the
// span's first pixel and side 1 the differences across the span (x: the
// pixel count).
#define SPAN_TABLE_SLOTS 48
struct span_table_side_struct {
  u32 w[SPAN_TABLE_SLOTS];
  u32 z[SPAN_TABLE_SLOTS];
  s16 u[SPAN_TABLE_SLOTS];
  s16 v[SPAN_TABLE_SLOTS];
  u16 r[SPAN_TABLE_SLOTS];
  u16 g[SPAN_TABLE_SLOTS];
  u16 b[SPAN_TABLE_SLOTS];
  u16 x[SPAN_TABLE_SLOTS];
};

// A segment of an anti-aliased polygon's chain as the walk stepped it
// (placed ends, exact slope), at the slot of its first walked line: x at
// the top of that line in 1/2^18 pixel (every x of such an outline lies
// below 4096, so 32 bits hold it), the step a line, the step again for a
// shallow segment (|dx| > dy) or 0 for a steep one, and its walked lines.
// The coverage listing reads them instead of walking the chains again.
struct span_edge_record_struct {
  s32 x, step, shallow_step;
  u32 count;
};
// A chain's records lie a side's size apart, as its side does: the walk
// reaches both from the side it walks.
#define SPAN_EDGE_RECORDS 60
#define SPAN_EDGE_RECORDS_OFFSET 2112

struct span_table_struct {
  span_table_side_struct side[2];
  u16 mark_left[SPAN_TABLE_SLOTS];
  u16 mark_right[SPAN_TABLE_SLOTS];
  span_edge_record_struct edge_records[2][SPAN_EDGE_RECORDS];
};
static_assert(offsetof(span_table_struct, edge_records) == SPAN_EDGE_RECORDS_OFFSET);
static_assert(sizeof(span_edge_record_struct[SPAN_EDGE_RECORDS]) ==
              sizeof(span_table_side_struct));

// One line of a batch as the stages see it.
struct span_line_struct {
  u32 x;
  u32 count;
  u32 w;
  s32 w_delta;
  u32 z;
  s32 z_delta;
  s16 u, v, u_delta, v_delta;
  u16 r, g, b;
  s16 r_delta, g_delta, b_delta;
  u16 mark_left, mark_right;
};

// Per-batch arrays, sized for the largest sprite block (up to 1535 pixels at
// high resolution) with 16 entries of slack for the
// lane groups of the SIMD stages. Each array starts at a multiple of 1024
// bytes, an offset one ARM immediate can add: every batch forms several
// of these addresses, which took two additions each.
#define WORKING_SET_ENTRIES (1536 + 16)
struct render_working_set_struct {
  alignas(1024) s16 perspective_steps[WORKING_SET_ENTRIES];
  alignas(1024) u32 reference_depth[WORKING_SET_ENTRIES];
  alignas(1024) u32 reference_colors[WORKING_SET_ENTRIES];
  alignas(1024) u32 depth_values[WORKING_SET_ENTRIES];
  alignas(1024) u32 colors[WORKING_SET_ENTRIES];
  alignas(1024) u32 texel_indexes[WORKING_SET_ENTRIES];
  alignas(1024) s16 uv[WORKING_SET_ENTRIES * 2];
  alignas(1024) u8 rgb[3][WORKING_SET_ENTRIES];
  alignas(1024) u8 occlusion_masks[WORKING_SET_ENTRIES];
  alignas(1024) u8 reference_id[WORKING_SET_ENTRIES];
  alignas(1024) u8 pixel_alpha[WORKING_SET_ENTRIES];
};

// Binning, bin clears, sprite check (video_3d_bin.cpp).
template <typename scale>
void video_3d_bin_polygons_y_sort(video_3d_struct *video_3d, geometry_struct *geometry,
                                  video_3d_polygon_bin_struct *polygon_bins,
                                  geometry_polygon_list_struct *polygon_list,
                                  geometry_vertex_struct *base_vertexes, u32 polygon_alpha);
template <typename scale>
void video_3d_bin_polygons(video_3d_struct *video_3d, geometry_struct *geometry,
                           video_3d_polygon_bin_struct *polygon_bins,
                           geometry_polygon_list_struct *polygon_list,
                           geometry_vertex_struct *base_vertexes, u32 polygon_alpha);
// Clears a bin's colour and depth tiles; non-zero when a cleared pixel has
// the fog flag.
template <typename scale>
u32 video_3d_clear_scanlines(video_3d_render_target_struct *render_target, u32 y, u32 height);
template <typename scale>
void video_3d_clear_scanlines_alpha_id(video_3d_render_target_struct *render_target, u32 y,
                                       u32 height);
void render_sprite_check(geometry_polygon_struct *polygon, geometry_vertex_struct *vertexes);

// Edge walking and span set-up (video_3d_edge.cpp). bin_y: the bin's first
// row (bit 0 set: a window within the bin, used by the function itself).
template <typename scale>
void render_polygon(video_3d_render_target_struct *render_target, geometry_polygon_struct *polygon,
                    geometry_vertex_struct *base_vertexes, u32 bin_y);

// One translucent pixel merged with what lies under it; `depth_out` may be
// where `reference_depth` was read from.
inline void merge_pixel(u32 *color, u32 *depth_out, u8 *id, u32 new_depth, u32 reference_color,
                        u32 reference_depth, u32 polygon_id, u32 alpha, bool pass,
                        bool depth_update, bool fog) {
  bool solid = alpha == 31;
  if (pass) {
    if (fog) {
      u32 fog_flag = solid ? 0x80000000 : (reference_color & 0x80000000);
      *color = (*color & 0x7FFFFFFF) | fog_flag;
    }
  } else {
    *color = reference_color;
  }
  if (pass && !solid) *id = polygon_id;
  u32 new_word = new_depth | polygon_id << 24;
  if (depth_update) {
    if (pass && solid)
      *depth_out = new_word;
    else if (pass)
      *depth_out = (new_word & 0xFFFFFF) | (reference_depth & 0xFF000000);
    else
      *depth_out = reference_depth;
  } else {
    *depth_out = (pass && solid) ? new_word : reference_depth;
  }
}

// With edge marking or anti-aliasing on (DISP3DCNT bits 5 and 4) the
// console draws opaque polygons at full size: every slanted edge's pixels
// on each line belong to the polygons on both sides of it.
inline bool video_3d_full_size_polygons(u32 display_3d_control) {
  return (display_3d_control & (3u << 4)) != 0;
}
// GBATEK's "Polygon Size": translucent polygons are drawn at full size when
// alpha blending (DISP3DCNT bit 3) is on, whatever edge marking and
// anti-aliasing say, and small when it is off; wireframes always at full
// size.
inline bool video_3d_full_size_translucent(u32 display_3d_control) {
  return (display_3d_control & (1u << 3)) != 0;
}
inline bool video_3d_polygon_full_size(u32 display_3d_control, u32 render_flags,
                                       bool wireframe) {
  if (render_flags & POLYGON_RENDER_FLAG_ALPHA)
    return video_3d_full_size_translucent(display_3d_control);
  return video_3d_full_size_polygons(display_3d_control) || wireframe;
}

// The linear steps of an edge segment a-b: x in 14.18 fixed point (about
// dx / dy, truncated towards zero) and the 24-bit depth in 2^-30 units per
// line; reciprocal is reciprocal_table[dy]. A vertical segment's dx is 0.
inline s32 edge_x_difference(const geometry_vertex_struct *a, const geometry_vertex_struct *b) {
  return (s32)a->x == (s32)b->x ? 0 : (s32)b->x - (s32)a->x;
}
inline s32 edge_x_step(u32 reciprocal, s32 dx) {
  return dx >= 0 ? (s32)(((s64)reciprocal * dx) >> 12)
                 : (s32)(((s64)reciprocal * dx + 4095) >> 12);
}
// A shallow edge's step: dx lines' worth of the reciprocal of dy kept to 18
// fraction bits before the product. The console's x-major edges step so:
// their lines land a little short of the exact slope's (two edges of one
// slope, one falling and one rising, then round to different pixels where
// the exact slope puts both on the same side).
// reciprocal >> 12 is that reciprocal, floor(2^18 / dy), for every dy of the
// table.
inline s32 edge_x_shallow_step(u32 reciprocal, s32 dx) {
  u32 unit = reciprocal >> 12;
  return dx >= 0 ? (s32)(unit * (u32)dx) : -(s32)(unit * (u32)-dx);
}
inline s64 edge_z_step(u32 reciprocal, const geometry_vertex_struct *a,
                       const geometry_vertex_struct *b) {
  s32 dz = ((s32)b->z - (s32)a->z) * 512;
  return (s64)reciprocal * dz + (dz < 0 ? (1ll << 30) : 0);
}

// Fragment pipeline (video_3d_fragment.cpp). A polygon's lines in one bin
// as the edge walker hands them on, and each batch of them as the flush
// gets it: one record reached by one pointer instead of nine arguments a
// call. scanline: the first line's row in the bin's tiles; pixels: the
// batch's pixel count, set by render_polygon_setup.
struct render_batch_struct {
  video_3d_render_target_struct *render_target;
  const span_line_struct *lines;
  geometry_polygon_struct *polygon;
  render_working_set_struct *working;
  geometry_vertex_struct *top_vertex;
  u32 scanline, height, render_flags, pixels;
};
// The flush of a batch for each choice of render flags (bits 0-4).
using render_flush_function_type = void (*)(const render_batch_struct *);
struct render_flush_table_struct {
  render_flush_function_type f[32];
};
template <typename scale>
struct render_flush_functions {
  static const render_flush_table_struct table;
};
// A polygon's lines that are not one batch: runs of lines with pixels,
// cut where a batch would pass the limit.
template <typename scale>
void render_polygon_setup(render_batch_struct *batch);
// Draws a line polygon's lines in one bin (other polygons flush on span
// set-up's count, below). Most are one batch in a bin, every line with
// pixels: one pass over the counts, two lines a step, finds them, and they
// are flushed from here (inlined into the edge walker's code, which holds
// the record); batch->pixels is set.
template <typename scale>
inline void render_polygon_draw(render_batch_struct *batch) {
  const span_line_struct *const lines = batch->lines, *const end = lines + batch->height;
  u32 total = 0;
  const span_line_struct *counted = lines;
  for (; end - counted >= 2; counted += 2) {
    u32 first = counted[0].count, second = counted[1].count;
    if (first == 0 || second == 0) break;
    total += first + second;
  }
  if (counted + 1 == end && counted->count != 0) {
    total += counted->count;
    counted++;
  }
  if (counted != end || total > scale::batch_limit) {
    render_polygon_setup<scale>(batch);
    return;
  }
  if (counted == lines) return;
  batch->pixels = total;
  render_flush_functions<scale>::table.f[batch->render_flags & 0x1F](batch);
}
// A polygon's lines in one bin whose pixels span set-up has counted
// (render_polygon_setup_spans's result, above every batch limit when a
// line is empty): one batch flushed from here, or the runs of lines.
template <typename scale>
inline void render_polygon_draw_counted(render_batch_struct *batch, u32 pixels) {
  if (pixels > scale::batch_limit) {
    render_polygon_setup<scale>(batch);
    return;
  }
  batch->pixels = pixels;
  render_flush_functions<scale>::table.f[batch->render_flags & 0x1F](batch);
}
u32 render_polygon_depth_compare_less_than_constant(u8 *masks, const u32 *reference_depth,
                                                    u32 depth, u32 pixels);
u32 render_polygon_depth_compare_equal_constant(u8 *masks, const u32 *reference_depth, u32 depth,
                                                u32 pixels);
// The per-pixel alpha test of textured polygons: a mask stays only where
// the colour's alpha is above the reference's low byte; returns the masks
// left. The NEON form does eight pixels a step and ends with a whole
// vector, writing up to 7 masks past the end.
u32 render_polygon_alpha_test(u8 *masks, const u32 *colors, u32 reference, u32 pixels);
u32 render_polygon_alpha_test_generic(u8 *masks, const u32 *colors, u32 reference, u32 pixels);
void render_polygon_alpha_id_test(u8 *masks, const u8 *reference_id, const u8 *pixel_alpha,
                                  u32 pixels, u32 polygon_id);
void render_polygon_alpha_combine_constant(u32 *colors, u32 depth, const u32 *reference_colors,
                                           u32 *reference_depth, u8 *reference_id,
                                           u32 polygon_id, const u8 *pixel_alpha,
                                           const u8 *masks, u32 pixels, bool depth_update,
                                           bool fog);
void render_polygon_apply_fog(u32 *colors, u32 pixels);
void render_polygon_alpha_pass(u32 *colors, const u32 *reference_colors, u32 pixels,
                               u8 *pixel_alpha);

// Texturing, shading and blending stages (video_3d_stages.cpp).
// The NEON form does four pixels of a line a step, finishing a line with a
// whole vector (up to 3 steps past the batch's end).
void render_polygon_setup_perspective_steps(s16 *steps, const span_line_struct *lines,
                                            u32 height);
void render_polygon_setup_perspective_steps_generic(s16 *steps, const span_line_struct *lines,
                                                    u32 height);
// A batch of constant w: each line's steps from its pixel count alone. The
// NEON form (arm/video_3d_batch_neon.cpp) does eight pixels a step and
// finishes a line with a whole vector (up to 7 steps past the batch's end).
void render_polygon_setup_perspective_steps_w_constant(s16 *steps, const span_line_struct *lines,
                                                       u32 height);
void render_polygon_setup_perspective_steps_w_constant_generic(s16 *steps,
                                                               const span_line_struct *lines,
                                                               u32 height);
// The colour planes of a batch of one colour (components of 6 bits). The
// NEON form writes up to 15 entries past the end of each plane.
void render_polygon_fill_rgb(u8 (*rgb)[WORKING_SET_ENTRIES], u32 r, u32 g, u32 b, u32 pixels);
void render_polygon_fill_rgb_generic(u8 (*rgb)[WORKING_SET_ENTRIES], u32 r, u32 g, u32 b,
                                     u32 pixels);
void render_polygon_generate_texture_addresses(const geometry_polygon_struct *polygon,
                                               u32 *indexes, const s16 *uv, u32 pixels,
                                               const u8 *masks, u32 width, u32 height);
void render_polygon_load_texels_paletted(u32 *texels, const u32 *indexes, const u8 *data,
                                         const u32 *palette, u32 pixels);
void render_polygon_load_texels(u32 *texels, const u32 *indexes, const u32 *data, u32 pixels);
void render_polygon_shade(u32 display_3d_control, const u8 *toon_cache, u32 attribute,
                          u32 *colors, const u32 *texels, u8 (*rgb)[WORKING_SET_ENTRIES],
                          u32 polygon_alpha, u32 pixels);
// The lowest alpha render_polygon_shade gives a polygon of this attribute
// and alpha whose texels have at least alpha_floor: decal takes the
// polygon's alpha, every other mode modulates it with the texel's, which
// never falls as the texel's alpha rises.
inline u32 render_polygon_lowest_alpha(u32 attribute, u32 polygon_alpha, u32 alpha_floor) {
  if (((attribute >> 4) & 3) == 1) return polygon_alpha;
  return (polygon_alpha + alpha_floor + polygon_alpha * alpha_floor) >> 5;
}
void render_polygon_shade_untextured(u32 display_3d_control, const u8 *toon_cache, u32 attribute,
                                     u32 *colors, u8 (*rgb)[WORKING_SET_ENTRIES],
                                     u32 polygon_alpha, u32 pixels);
void render_polygon_set_buffer8(u8 *buffer, u8 value, u32 count);
// Fills count words; the NEON form stores sixteen words a step and the
// rest one at a time (nothing past the count).
void render_polygon_set_buffer32(u32 *buffer, u32 value, u32 count);
void render_polygon_set_buffer32_generic(u32 *buffer, u32 value, u32 count);

// Host SIMD kernels (arm/video_3d_*_neon.cpp) and their plain twins
// (`_generic`, video_3d_kernels.cpp): the build without NEON and the NEON
// forms' test oracle.
void render_polygon_modulate(u32 *colors, const u32 *texels, u8 (*rgb)[WORKING_SET_ENTRIES],
                             u32 alpha, u32 pixels);
// The usual textured batch's texturing in one pass: texel indexes with
// both coordinates repeating (0 where the mask is 0), the texels of a
// paletted texture, modulated as render_polygon_modulate does. The NEON
// form (arm/video_3d_texel_neon.cpp) does eight pixels a step and ends
// with a whole vector (up to 7 colours past the end); it takes masks of 0
// or 0xFF only, as every stage writes them.
void render_polygon_texture_modulate_paletted(u32 *colors, const s16 *uv, const u8 *masks,
                                              u8 (*rgb)[WORKING_SET_ENTRIES],
                                              const texture_cache_element_struct *element,
                                              u32 alpha, u32 pixels);
void render_polygon_texture_modulate_paletted_generic(u32 *colors, const s16 *uv, const u8 *masks,
                                                      u8 (*rgb)[WORKING_SET_ENTRIES],
                                                      const texture_cache_element_struct *element,
                                                      u32 alpha, u32 pixels);
// The same for a batch of one colour (6-bit components r, g, b), without
// filling colour planes: the plain twin fills them and textures as above.
void render_polygon_texture_modulate_paletted_constant(u32 *colors, const s16 *uv,
                                                       const u8 *masks, u32 r, u32 g, u32 b,
                                                       const texture_cache_element_struct *element,
                                                       u32 alpha, u32 pixels);
void render_polygon_texture_modulate_paletted_constant_generic(
    u32 *colors, const s16 *uv, const u8 *masks, u32 r, u32 g, u32 b,
    const texture_cache_element_struct *element, u32 alpha, u32 pixels);
// The NEON form ends with a whole step of eight: up to 7 colours and alphas
// past the end are written.
void render_polygon_alpha_blend(u32 *colors, const u32 *reference_colors, u32 pixels,
                                u8 *pixel_alpha);
u32 render_polygon_depth_compare_less_than(u8 *masks, const u32 *reference_depth,
                                           const u32 *depth_values, u32 pixels);
void video_3d_resolve_row_copy_1x(u32 *dest, const u32 *source);
void video_3d_resolve_row_copy_4x(u32 *dest, const u32 *source);
void video_3d_edge_identify_row(u8 *edge_ids, const u32 *above, const u32 *row,
                                const u32 *below, u32 clear_depth_id, u32 width);
void video_3d_fog_modulate_row(u32 *dest, const u32 *source, const u8 *fog_weights,
                               u32 fog_color, u32 width, bool alpha_only, bool hires_layout);
// One edge segment's lines into one side of the span table (edge walker,
// video_3d_edge.cpp). The NEON form walks four lines a step and may write
// up to 3 slots past the segment's last.
void render_polygon_walk_segment(span_table_side_struct *side, const geometry_vertex_struct *a,
                                 const geometry_vertex_struct *b, u32 dy, u32 t0, u32 slot0,
                                 u32 count, bool interpolate_z);
void render_polygon_walk_segment_generic(span_table_side_struct *side,
                                         const geometry_vertex_struct *a,
                                         const geometry_vertex_struct *b, u32 dy, u32 t0,
                                         u32 slot0, u32 count, bool interpolate_z);

// The most vertexes a stored polygon has: a quad that clipping cut at six
// planes.
#define POLYGON_VERTEXES_MAX 10

// A polygon's outline as the edge walker reads it: the vertexes from the
// top one in outline order, the first repeated after the last, with y
// limited to the screen.
struct edge_outline_struct {
  const geometry_vertex_struct *vertex[POLYGON_VERTEXES_MAX + 1];
  u32 y[POLYGON_VERTEXES_MAX + 1];
  u32 count;
};

// Bits 16-22 of a binned polygon's flags choose its outline walk: row * 8
// + top vertex of vertex_orders for up to 8 vertexes, and for the 9 or 10
// vertexes clipping can give (more than a table entry's nibbles hold)
// POLYGON_ORDER_PLAIN + top vertex, walked in index order from the top.
#define POLYGON_ORDER_PLAIN 80u
inline u32 polygon_top_vertex(u32 flags) {
  u32 order = (flags >> 16) & 0x7F;
  return order >= POLYGON_ORDER_PLAIN ? order - POLYGON_ORDER_PLAIN : order & 7;
}

// The segments of one chain (direction 1: outline order, -1: backwards
// from the top vertex) over walk lines [first, end), each handed to `walk`
// with its first line t0 below its top vertex, first slot and line count.
// Returns the number of slots covered one after another from slot 0 (the
// usual outline), or -1 when a segment does not start where the previous
// one ended (a self-crossing or otherwise odd outline).
template <typename walk_function>
inline s32 edge_for_each_segment(const edge_outline_struct &outline, s32 direction, u32 first,
                                 u32 end, walk_function walk) {
  u32 n = outline.count;
  u32 ia = direction > 0 ? 0 : n;
  s32 covered = 0;
  for (u32 steps = 0; steps < n && outline.y[ia] < end; steps++) {
    u32 ib = ia + direction;
    u32 ya = outline.y[ia], yb = outline.y[ib];
    s32 count = (s32)(yb < end ? yb : end) - (s32)(ya > first ? ya : first);
    if (count > 0) {
      u32 t0 = first > ya ? first - ya : 0;
      u32 slot0 = (ya > first ? ya : first) - first;
      walk(outline.vertex[ia], outline.vertex[ib], yb - ya, t0, slot0, (u32)count);
      covered = covered == (s32)slot0 ? covered + count : -1;
    }
    ia = ib;
  }
  return covered;
}

// The segments of one chain as the edge walker follows them down the
// screen: it never goes back up. A segment that rises is passed over, and
// one that starts above the lowest line reached so far is taken up from
// that line on, so that an outline which turns back (a vertex repeated, a
// concave or self-crossing quad) leaves each line to the segment the walk
// is on when it gets there. For the usual outline this is
// edge_for_each_segment's walk.
template <typename walk_function>
inline void edge_for_each_descending_segment(const edge_outline_struct &outline, s32 direction,
                                             u32 first, u32 end, walk_function walk) {
  u32 n = outline.count;
  u32 ia = direction > 0 ? 0 : n;
  u32 reached = outline.y[ia];
  for (u32 steps = 0; steps < n && reached < end; steps++) {
    u32 ib = ia + direction;
    u32 ya = outline.y[ia], yb = outline.y[ib];
    u32 from = ya > reached ? ya : reached;
    if (from < first) from = first;
    s32 count = (s32)(yb < end ? yb : end) - (s32)from;
    if (count > 0) walk(outline.vertex[ia], outline.vertex[ib], yb - ya, from - ya, from - first,
                        (u32)count);
    if (yb > reached) reached = yb;
    ia = ib;
  }
}

// One chain's segments into one side of the span table, as
// edge_for_each_segment walks them and with its result. The NEON form
// walks each segment four lines a step and may write up to 3 slots past a
// segment (where the next one writes after it); a chain of at most 34
// walked lines keeps that inside the table.
s32 render_polygon_walk_chain(span_table_side_struct *side, const edge_outline_struct &outline,
                              s32 direction, u32 first, u32 end, bool interpolate_z);
s32 render_polygon_walk_chain_generic(span_table_side_struct *side,
                                      const edge_outline_struct &outline, s32 direction,
                                      u32 first, u32 end, bool interpolate_z);
// Both chains of a polygon over walk lines [first, end) in one call: side
// 0 in outline order, side 1 backwards from the top vertex. Bit s of the
// result is set when chain s did not cover the lines one segment after
// another (that side must then be walked again exactly).
// placed_left_chain +1 or -1: chain 0 or chain 1 is a full-size polygon's
// left end and the other its right end, and each line's x is where the
// console puts the end (edge_placed_offset), a shallow segment stepping
// as the console's do (edge_x_shallow_step) unless exact_slopes (an
// anti-aliased polygon's, whose coverage follows the exact slope, and
// then each segment's record goes into table->edge_records); 0: the
// walk's x, exact_slopes unused.
u32 render_polygon_walk_chains(span_table_struct *table, const edge_outline_struct &outline,
                               u32 first, u32 end, bool interpolate_z, s32 placed_left_chain,
                               bool exact_slopes);
u32 render_polygon_walk_chains_generic(span_table_struct *table,
                                       const edge_outline_struct &outline, u32 first, u32 end,
                                       bool interpolate_z, s32 placed_left_chain,
                                       bool exact_slopes);
// Span set-up of one polygon in one bin (video_3d_edge_place.cpp):
// the walked table's two sides become the left end, pixel count and the
// differences across each line, and with edge marking the outline counts,
// in the line records of slots first_slot to first_slot + height - 1. The
// NEON form works on four and eight lines at once and may write up to 3
// records past the last and 7 table slots past the walked ones.
// Returns the drawn lines' pixels, a line without any counting
// SPAN_SETUP_EMPTY_LINE: above every batch limit exactly when a line is
// empty, so that the caller flushes on it without counting again.
#define SPAN_SETUP_CLIP_ABOVE 1u
#define SPAN_SETUP_CLIP_BELOW 2u
#define SPAN_SETUP_EDGE_MARKING 4u
#define SPAN_SETUP_HIRES 8u
#define SPAN_SETUP_EMPTY_LINE 0xFFFFu
static_assert(SPAN_SETUP_EMPTY_LINE > video_3d_scale_1x::batch_limit &&
              SPAN_SETUP_EMPTY_LINE > video_3d_scale_4x::batch_limit);
u32 render_polygon_setup_spans(span_line_struct *lines, span_table_struct *table, u32 walk_lines,
                               u32 first_slot, u32 height, u32 mode);
u32 render_polygon_setup_spans_generic(span_line_struct *lines, span_table_struct *table,
                                       u32 walk_lines, u32 first_slot, u32 height, u32 mode);
// The bottom line's slots of a full-size polygon: slots first to end - 1
// (bits 0-7 and 8-14 of slots, at least one) of side 0 take vertex left's
// values and those of side 1 vertex right's, as the walk gives them at a
// vertex; bits 15 and 31 of slots are the left and right ends' x flags
// (0x8000: the end of a vertical segment). The NEON form writes nothing
// else.
void render_polygon_set_bottom_slots(span_table_struct *table, const geometry_vertex_struct *left,
                                     const geometry_vertex_struct *right, u32 slots);
void render_polygon_set_bottom_slots_generic(span_table_struct *table,
                                             const geometry_vertex_struct *left,
                                             const geometry_vertex_struct *right, u32 slots);
// A wireframe's edge runs (video_3d_wireframe.cpp) on the walked lines
// between its top and bottom ones: left_runs[i] and right_runs[i] take the
// pixels the edge at each end of line i covers, read from the placed but
// not yet set-up table. left_chain: the chain on the polygon's left (+1
// chain 0, -1 chain 1, 0 none); skip_bits: the x flags that keep set-up
// from widening an end.
void video_3d_wireframe_end_runs(const span_table_struct *table,
                                 const edge_outline_struct &outline, s32 left_chain, u32 first,
                                 u32 end, u32 walk_lines, u32 skip_bits, u8 *left_runs,
                                 u8 *right_runs);
void render_polygon_interpolate_z(u32 *depth_values, const span_line_struct *lines, u32 height);
void render_polygon_interpolate_z_generic(u32 *depth_values, const span_line_struct *lines,
                                          u32 height);
void video_3d_edge_mark_row_1x(u32 *dest, const u32 *colors, const u8 *edge_ids,
                               const u8 *edge_cache);
void video_3d_edge_mark_row_1x_generic(u32 *dest, const u32 *colors, const u8 *edge_ids,
                                       const u8 *edge_cache);
// High resolution: written in the resolve layout.
void video_3d_edge_mark_row_4x_generic(u32 *dest, const u32 *colors, const u8 *edge_ids,
                                       const u8 *edge_cache);
void render_polygon_texture_addresses_wrap_wrap(u32 *indexes, const s16 *uv, u32 pixels,
                                                const u8 *masks, u32 width, u32 height);
void render_polygon_generate_texture_addresses_wrap_wrap_generic(u32 *indexes, const s16 *uv,
                                                                 u32 pixels, const u8 *masks,
                                                                 u32 width, u32 height);
void video_3d_fog_calculate_weights(const u32 *depth_row, u8 *fog_weights, const u8 *fog_table,
                                    u32 parameter, u32 width);
void video_3d_fog_calculate_weights_generic(const u32 *depth_row, u8 *fog_weights,
                                            const u8 *fog_table, u32 parameter, u32 width);
void render_polygon_interpolate_rgb(u8 (*rgb)[WORKING_SET_ENTRIES], const span_line_struct *lines,
                                    u32 height, const s16 *steps);
void render_polygon_interpolate_uv(s16 *uv, const span_line_struct *lines, u32 height,
                                   const s16 *steps);
void render_polygon_interpolate_rgb_generic(u8 (*rgb)[WORKING_SET_ENTRIES],
                                            const span_line_struct *lines, u32 height,
                                            const s16 *steps);
void render_polygon_interpolate_uv_generic(s16 *uv, const span_line_struct *lines, u32 height,
                                           const s16 *steps);
void render_polygon_modulate_generic(u32 *colors, const u32 *texels,
                                     u8 (*rgb)[WORKING_SET_ENTRIES], u32 alpha, u32 pixels);
void render_polygon_alpha_blend_generic(u32 *colors, const u32 *reference_colors, u32 pixels,
                                        u8 *pixel_alpha);
u32 render_polygon_depth_compare_less_than_generic(u8 *masks, const u32 *reference_depth,
                                                   const u32 *depth_values, u32 pixels);
void video_3d_resolve_row_copy_1x_generic(u32 *dest, const u32 *source);
void video_3d_resolve_row_copy_4x_generic(u32 *dest, const u32 *source);
void video_3d_edge_identify_row_generic(u8 *edge_ids, const u32 *above, const u32 *row,
                                        const u32 *below, u32 clear_depth_id, u32 width);
void video_3d_fog_modulate_row_generic(u32 *dest, const u32 *source, const u8 *fog_weights,
                                       u32 fog_color, u32 width, bool alpha_only,
                                       bool hires_layout);

// Depth by z for an opaque batch tested straight against the depth tile
// (rows row_width apart, the batch's first line at row 0): the depth values
// and the masks of the pixels nearer than what the tile holds; returns the
// masks kept. The NEON form finishes each line with a whole vector of four,
// writing up to 3 depth values and 7 masks past the batch's end and reading
// up to 3 tile words past a line's end.
u32 render_polygon_depth_test_z(u32 *depth_values, u8 *masks, const u32 *depth_tile,
                                u32 row_width, const span_line_struct *lines, u32 height);
u32 render_polygon_depth_test_z_generic(u32 *depth_values, u8 *masks, const u32 *depth_tile,
                                        u32 row_width, const span_line_struct *lines,
                                        u32 height);
// The opaque writeback of a batch into the tiles: every kept pixel gets its
// colour ORed with color_bits (the fog flag) and its depth ORed with
// depth_bits (the polygon id) and, with edge marking, the edge flag on the
// first mark_left and last mark_right pixels of its line. The NEON form
// works four pixels of a line a step and writes the tile words up to 3
// past a line's end back unchanged (the tiles have slack for the last row).
// Every line has pixels (count > 0), as in every batch the flush is given
// (render_polygon_draw and render_polygon_setup pass only such lines).
void render_polygon_writeback_opaque(u32 *color_tile, u32 *depth_tile, u32 row_width,
                                     const span_line_struct *lines, u32 height, const u32 *colors,
                                     const u32 *depth_values, const u8 *masks, u32 depth_bits,
                                     u32 color_bits, bool edge_marking);
void render_polygon_writeback_opaque_generic(u32 *color_tile, u32 *depth_tile, u32 row_width,
                                             const span_line_struct *lines, u32 height,
                                             const u32 *colors, const u32 *depth_values,
                                             const u8 *masks, u32 depth_bits, u32 color_bits,
                                             bool edge_marking);

// The translucent merge of a batch: a pixel the depth test kept stays kept
// unless it is translucent over a translucent pixel of its own polygon id;
// then each pixel's colour (fog flag included), depth word and id as a
// translucent polygon leaves them (reference_id is updated in place, the
// depth words go to depth_values). The NEON form does eight pixels a step
// and ends with a whole step: up to 7 colours, depth words, ids and masks
// past the end are written (from whatever the inputs hold there).
void render_polygon_alpha_merge(u32 *colors, u32 *depth_values, const u32 *reference_colors,
                                const u32 *reference_depth, u8 *reference_id, u32 polygon_id,
                                const u8 *pixel_alpha, u8 *masks, u32 pixels, bool depth_update,
                                bool fog);
void render_polygon_alpha_merge_generic(u32 *colors, u32 *depth_values,
                                        const u32 *reference_colors, const u32 *reference_depth,
                                        u8 *reference_id, u32 polygon_id, const u8 *pixel_alpha,
                                        u8 *masks, u32 pixels, bool depth_update, bool fog);

// Perspective steps, colour planes and (when textured) texel coordinates of
// a batch in one pass over each line, as the three stages form them. The
// NEON form does eight pixels of a line a step and finishes a line with a
// whole vector (up to 7 entries past the batch's end).
void render_polygon_interpolate_attributes(s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                           const span_line_struct *lines, u32 height,
                                           bool textured);
void render_polygon_interpolate_attributes_generic(s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES],
                                                   s16 *uv, const span_line_struct *lines,
                                                   u32 height, bool textured);

// The depth test of render_polygon_depth_test_z and the attribute pass in
// one pass over the lines: a line that kept a pixel gets its perspective
// steps, (when colored) colour planes and (when textured) texel
// coordinates as the plain stages form them. Those of a line that
// kept none may be left as they were (no later stage reads a pixel the
// test did not keep; the twin forms them all). The NEON form writes past
// the ends as the two kernels do.
u32 render_polygon_depth_test_attributes(u32 *depth_values, u8 *masks, s16 *steps,
                                         u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                         const u32 *depth_tile, u32 row_width,
                                         const span_line_struct *lines, u32 height,
                                         bool textured, bool colored);
u32 render_polygon_depth_test_attributes_generic(u32 *depth_values, u8 *masks, s16 *steps,
                                                 u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                                 const u32 *depth_tile, u32 row_width,
                                                 const span_line_struct *lines, u32 height,
                                                 bool textured, bool colored);

// The usual opaque batch's two calls, reached with its record: the depth
// test with attributes and the opaque writeback of the lines, height and
// working set arrays the record names, the tile rows from the scanline of
// the render target's tiles (rows of row_width). textured and colored
// come from the render flags (texture, not one colour), the depth and
// colour bits from the polygon's attribute (id, fog flag). The NEON forms
// are the kernels above with the record read in their own code (no
// argument set-up a call); the twins call the plain twins. The NEON depth
// test takes the record's last line to have pixels (every line has them
// in the batches the flush is given): a last empty line would write one
// more depth value past the end.
struct render_batch_struct;
inline u32 render_batch_depth_bits(u32 attribute) { return attribute & (63u << 24); }
inline u32 render_batch_color_bits(u32 attribute) {
  return (attribute & (1u << 15)) ? 0x80000000 : 0;
}
u32 render_polygon_depth_test_attributes_batch(const render_batch_struct *batch, u32 row_width);
u32 render_polygon_depth_test_attributes_batch_generic(const render_batch_struct *batch,
                                                       u32 row_width);
void render_polygon_writeback_opaque_batch(const render_batch_struct *batch, u32 row_width,
                                           bool edge_marking);
void render_polygon_writeback_opaque_batch_generic(const render_batch_struct *batch,
                                                   u32 row_width, bool edge_marking);

// What resolving one native row with edge marking needs: fog (weights from
// the row's depths, then the colour moved towards the fog colour) and the
// edge colours.
struct video_3d_row_resolve_struct {
  const u8 *fog_table;  // fog_table, then fog_diff_table
  const u8 *edge_cache;
  u32 fog_parameter;    // shift in bits 0-15, start in bits 16-31
  u32 fog_color;
  u32 clear_depth_id;
  bool fog;
  bool alpha_only;
};
// A native row with edge marking in one pass: fog as video_3d_fog_*,
// then edge identification against the rows above and below (null: the
// clear plane) and edge colours as video_3d_edge_*_row; colours are read
// from `colors` and the result written to `dest` only.
void video_3d_resolve_row_marked_1x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve);
void video_3d_resolve_row_marked_1x_generic(u32 *dest, const u32 *colors, const u32 *above,
                                            const u32 *row, const u32 *below,
                                            const video_3d_row_resolve_struct *resolve);
// The same for a high-resolution row (512 pixels), written in the resolve
// layout (even pixels to the row's first half, odd ones to its second).
void video_3d_resolve_row_marked_4x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve);
void video_3d_resolve_row_marked_4x_generic(u32 *dest, const u32 *colors, const u32 *above,
                                            const u32 *row, const u32 *below,
                                            const video_3d_row_resolve_struct *resolve);

// The tile words a translucent batch reads (depth, colour, alpha id of
// each line's pixels into the working set's reference arrays) and writes
// back (colours, depth words and ids of each line's pixels). The NEON
// forms (arm/video_3d_batch_neon.cpp) read and write whole vectors: the
// loads read up to 15 bytes past a line's pixels in the tiles (inside
// their slack) and write up to 3 words and 15 ids past the batch's end;
// the writebacks write exactly the lines' pixels.
void render_polygon_load_translucent(render_working_set_struct *working, const u32 *depth_tile,
                                     const u32 *color_tile, const u8 *id_tile, u32 row_width,
                                     const span_line_struct *lines, u32 height);
void render_polygon_load_translucent_generic(render_working_set_struct *working,
                                             const u32 *depth_tile, const u32 *color_tile,
                                             const u8 *id_tile, u32 row_width,
                                             const span_line_struct *lines, u32 height);
void render_polygon_writeback_translucent(u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                          u32 row_width, const span_line_struct *lines,
                                          u32 height, const u32 *colors, const u32 *depth_words,
                                          const u8 *ids);
void render_polygon_writeback_translucent_generic(u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                                  u32 row_width, const span_line_struct *lines,
                                                  u32 height, const u32 *colors,
                                                  const u32 *depth_words, const u8 *ids);

// The usual translucent batch in one pass: constant depth, constant w,
// one colour, a paletted texture repeating both ways, modulation. Per
// pixel: the depth test against the tile, texel coordinates from the
// constant-w steps, the texel modulated by the colour, the alpha test
// (always applied: where the texture's alpha floor lies above the
// reference it rejects nothing), the blend (or the larger alpha alone),
// the merge with the polygon id test, and the tile's colour, depth word and
// id written back. Returns non-zero when a pixel passed the depth and alpha
// tests. The plain twin runs the plain stages of the general flush on
// `working`; the NEON form works eight pixels of a line a step straight on
// the tiles and does not touch `working`: a step's pixels past its line's
// end (up to 7, in the row's rest or the tiles' slack) are read and
// written back unchanged, and a step that keeps no pixel stores nothing.
struct translucent_batch_struct {
  const texture_cache_element_struct *element;
  u32 depth;            // 24 bits
  u32 color;            // 6-bit red, green, blue in bytes 0-2
  u32 alpha;            // the polygon's, 1-31
  u32 alpha_reference;  // the alpha test's
  u32 polygon_id;
  bool blend, fog, depth_update;
};
u32 render_polygon_translucent_paletted_constant(render_working_set_struct *working,
                                                 u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                                 u32 row_width, const span_line_struct *lines,
                                                 u32 height, u32 pixels,
                                                 const translucent_batch_struct *batch);
u32 render_polygon_translucent_paletted_constant_generic(render_working_set_struct *working,
                                                         u32 *color_tile, u32 *depth_tile,
                                                         u8 *id_tile, u32 row_width,
                                                         const span_line_struct *lines,
                                                         u32 height, u32 pixels,
                                                         const translucent_batch_struct *batch);

// Anti-aliasing (video_3d_antialias.cpp). While an opaque polygon is
// drawn: its edge pixels that its left and right edges cut (or every pixel
// of its spans, at one coverage) are listed with what the tile held there,
// before drawing; after drawing, those drawn keep their entries.
// What the walk leaves for the listing: each chain's segment records over
// the first `walked` walk lines (null when the walk did not record them),
// and the outline's indexes of the first and the last vertex on the line
// of its lowest vertexes, where chains 0 and 1 end. The listing writes a
// chain's edge below the walked lines into the record after them.
struct antialias_walk_struct {
  span_edge_record_struct (*records)[SPAN_EDGE_RECORDS];
  u32 walked;
  u8 lowest[2];
};
template <typename scale>
u32 video_3d_antialias_list_edges(video_3d_render_target_struct *render_target,
                                  const edge_outline_struct &outline,
                                  const antialias_walk_struct &walk, const span_line_struct *lines,
                                  u32 first, u32 height, u32 scanline);
// The same for any outline, in 64 bits: what the usual polygon's 32-bit
// listing must give (test seam).
template <typename scale>
u32 video_3d_antialias_list_edges_general(video_3d_render_target_struct *render_target,
                                          const edge_outline_struct &outline,
                                          const span_line_struct *lines, u32 first, u32 height,
                                          u32 scanline);
template <typename scale>
u32 video_3d_antialias_list_spans(video_3d_render_target_struct *render_target,
                                  const span_line_struct *lines, u32 height, u32 scanline,
                                  u32 coverage);
// The passes around each drawn polygon (keep_drawn, open_behind,
// close_behind) are in video_3d_antialias_passes.h.
// The words of a tile row's entry bits (`words` of them) from its first
// with an entry to its last: false when the row holds none.
inline bool video_3d_antialias_row_entry_words(const u32 *bits, u32 words, u32 *first, u32 *end) {
  u32 k = 0;
  while (k < words && bits[k] == 0) k++;
  if (k == words) return false;
  u32 last = words - 1;
  while (bits[last] == 0) last--;
  *first = k;
  *end = last + 1;
  return true;
}
// A translucent polygon with anti-aliasing on: the live entries under its
// spans are found with their colours before it is drawn; after drawing,
// void_covered ends those whose colour it changed.
template <typename scale>
u32 video_3d_antialias_find_live_colors(video_3d_render_target_struct *render_target,
                                        const span_line_struct *lines, u32 height, u32 scanline);
void video_3d_antialias_void_covered(video_3d_render_target_struct *render_target, u32 live);
// One tile row's edge pixels blended with what lies behind them, in place:
// where the coverage entry is set and the depth word is still the one the
// edge was drawn with, each of red, green, blue and alpha becomes
// (pixel * c + behind * (32 - c)) >> 5; bits 29-31 are kept. The NEON form
// (src/arm/video_3d_antialias_row.S) does sixteen pixels a step (width a
// multiple of 16).
void video_3d_antialias_row(u32 *colors, const u32 *depths, const u32 *behind,
                            const u32 *drawn_depths, const u8 *coverage, u32 width);
void video_3d_antialias_row_generic(u32 *colors, const u32 *depths, const u32 *behind,
                                    const u32 *drawn_depths, const u8 *coverage, u32 width);
// A line of an anti-aliased polygon: its left and right edges' x on the
// eight coverage rows ((4k + 3) / 32 of the way down the line), in
// 1/2^18 pixel from the span's left end, kept within the span.
struct video_3d_antialias_rows_struct {
  s32 left[8], right[8];
};
// The coverage in thirty-seconds of a line's cut pixels, in the order they
// are listed: the span's pixels 0 to left_count - 1, then right_end - 1
// down to right_begin (pixels counted from the span's left end). A
// pixel's coverage is the part of it between the two edges, summed over
// the rows. The NEON form does a pixel's eight rows at once.
void video_3d_antialias_line_coverage(u8 *coverage, const video_3d_antialias_rows_struct *rows,
                                      u32 left_count, u32 right_begin, u32 right_end);
void video_3d_antialias_line_coverage_generic(u8 *coverage,
                                              const video_3d_antialias_rows_struct *rows,
                                              u32 left_count, u32 right_begin, u32 right_end);
// A line of an anti-aliased polygon with a shallow edge: its two edges'
// x where they enter the line, in 1/2^18 pixel from the span's left end,
// and their steps a line (0 for a steep edge); the second edge is the left
// one where swap is 1, else the first. Then the span's first pixel's tile
// position and its pixel count, and the tile's colours and depths. In the
// usual polygon x and x + step lie within (-2^28, 2^30). (The edges are
// kept in the chains' order, so that the steps, the same over a stretch of
// lines, are set once for it, and the tiles once for the polygon: a call
// a line hands over only what changes.)
struct video_3d_antialias_cut_line_struct {
  s32 x[2], step[2];
  u32 position, count, swap;
  const u32 *colors, *depths;
};
// Lists the cut pixels of such a line from out on and returns their end:
// both edges placed on the eight rows (a shallow edge kept within the run
// of pixels the edge walker gives it on the line), the pixels the edges
// cut found from the rows' extremes, each listed with the tile's colour
// and depth and its coverage in the order of
// video_3d_antialias_line_coverage. The NEON form keeps the rows in
// vectors from placement to coverage; it takes steps below 2^26 in size
// (the plain twin any). On ARM it is assembly (lines with one steep edge)
// in front of the compiled NEON form (the others), hence C linkage.
extern "C" video_3d_antialias_pixel_struct *video_3d_antialias_list_cut_line(
    video_3d_antialias_pixel_struct *out, const video_3d_antialias_cut_line_struct *line);
video_3d_antialias_pixel_struct *video_3d_antialias_list_cut_line_generic(
    video_3d_antialias_pixel_struct *out, const video_3d_antialias_cut_line_struct *line);

// The kernel set the rasteriser calls: the NEON forms, or (test seam) the
// plain twins, so that whole scenes can be drawn both ways and compared.
struct video_3d_kernel_set_struct {
  decltype(&render_polygon_interpolate_rgb) interpolate_rgb;
  decltype(&render_polygon_interpolate_uv) interpolate_uv;
  decltype(&render_polygon_modulate) modulate;
  decltype(&render_polygon_alpha_blend) alpha_blend;
  decltype(&render_polygon_depth_compare_less_than) depth_compare_less_than;
  decltype(&video_3d_resolve_row_copy_1x) resolve_row_copy_1x;
  decltype(&video_3d_resolve_row_copy_4x) resolve_row_copy_4x;
  decltype(&video_3d_edge_identify_row) edge_identify_row;
  decltype(&video_3d_fog_modulate_row) fog_modulate_row;
  decltype(&video_3d_fog_calculate_weights) fog_calculate_weights;
  decltype(&render_polygon_texture_addresses_wrap_wrap) texture_addresses_wrap_wrap;
  decltype(&video_3d_edge_mark_row_1x) edge_mark_row_1x;
  decltype(&render_polygon_interpolate_z) interpolate_z;
  decltype(&render_polygon_walk_chains) walk_chains;
  decltype(&render_polygon_setup_perspective_steps) perspective_steps;
  decltype(&render_polygon_alpha_test) alpha_test;
  decltype(&render_polygon_depth_test_z) depth_test_z;
  decltype(&render_polygon_writeback_opaque) writeback_opaque;
  decltype(&render_polygon_alpha_merge) alpha_merge;
  decltype(&render_polygon_interpolate_attributes) interpolate_attributes;
  decltype(&video_3d_resolve_row_marked_1x) resolve_row_marked_1x;
  decltype(&render_polygon_setup_spans) setup_spans;
  decltype(&render_polygon_depth_test_attributes) depth_test_attributes;
  decltype(&render_polygon_setup_perspective_steps_w_constant) perspective_steps_w_constant;
  decltype(&render_polygon_fill_rgb) fill_rgb;
  decltype(&render_polygon_load_translucent) load_translucent;
  decltype(&render_polygon_writeback_translucent) writeback_translucent;
  decltype(&video_3d_antialias_row) antialias_row;
  decltype(&video_3d_resolve_row_marked_4x) resolve_row_marked_4x;
  decltype(&render_polygon_texture_modulate_paletted) texture_modulate_paletted;
  decltype(&render_polygon_texture_modulate_paletted_constant) texture_modulate_paletted_constant;
  decltype(&render_polygon_depth_test_attributes_batch) depth_test_attributes_batch;
  decltype(&render_polygon_writeback_opaque_batch) writeback_opaque_batch;
  decltype(&render_polygon_translucent_paletted_constant) translucent_paletted_constant;
  decltype(&render_polygon_set_bottom_slots) set_bottom_slots;
  decltype(&video_3d_antialias_line_coverage) antialias_line_coverage;
  decltype(&video_3d_antialias_list_cut_line) antialias_list_cut_line;
};
extern video_3d_kernel_set_struct video_3d_kernels;
void video_3d_use_generic_kernels(bool generic);

// Resolve passes (video_3d_resolve.cpp).
void video_3d_prepare_fog(geometry_struct *geometry, video_3d_struct *video_3d);
template <typename scale>
void video_3d_resolve_bin(video_3d_render_target_struct *render_target, u32 *dest, u32 bin_index,
                          u32 pass);
template <typename scale>
void video_3d_resolve_gaps(video_3d_struct *video_3d, u32 fog_mode);

// Sprite path (video_3d_sprite.cpp).
template <typename scale>
void render_sprite_block(video_3d_render_target_struct *render_target,
                         geometry_polygon_struct *polygon, render_working_set_struct *working,
                         u32 x, u32 y, u32 width, u32 height, const s16 *u_columns,
                         const s16 *v_lines, u32 depth_value, u32 color_value,
                         u32 polygon_render_flags);
// The general path's texel coordinate arithmetic, shared with the sprite
// set-up so that both sample the same texels.
s32 edge_fraction(u32 t, const geometry_vertex_struct *a, const geometry_vertex_struct *b,
                  u32 dy);
inline s16 edge_coordinate(s16 a, s16 b, s32 f) {
  s32 d = (s16)(b - a);
  s64 value = ((s64)a << 15) + (d > 0 ? 0x800 : 0) + (s64)d * f;
  return (s16)(value >> 15);
}
s16 interpolate_coordinate(s16 left, s16 delta, s16 step);

#pragma GCC visibility pop
#endif
