// Plain C++ forms of the rasteriser's SIMD kernels: the build without NEON
// and the oracle of the NEON forms in arm/video_3d_arm_neon.cpp,
// video_3d_resolve_rows_neon.cpp, video_3d_resolve_neon.cpp,
// video_3d_writeback_neon.cpp and video_3d_depth_attributes_neon.cpp.
#include <algorithm>

#include "video_3d_internal.h"

static inline u32 modulate_component(u32 v, u32 t) { return (v + t + v * t) >> 6; }

void render_polygon_modulate_generic(u32 *colors, const u32 *texels,
                                     u8 (*rgb)[WORKING_SET_ENTRIES], u32 alpha, u32 pixels) {
  for (u32 k = 0; k < pixels; k++) {
    u32 t = texels[k];
    u32 ta = (t >> 24) & 0x1F;
    colors[k] = modulate_component(rgb[0][k], t & 0xFF) |
                modulate_component(rgb[1][k], (t >> 8) & 0xFF) << 8 |
                modulate_component(rgb[2][k], (t >> 16) & 0xFF) << 16 |
                ((alpha + ta + alpha * ta) >> 5) << 24;
  }
}

void render_polygon_alpha_blend_generic(u32 *colors, const u32 *reference_colors, u32 pixels,
                                        u8 *pixel_alpha) {
  for (u32 k = 0; k < pixels; k++) {
    u32 source = colors[k], dest = reference_colors[k];
    u32 as = source >> 24, ad = (dest >> 24) & 31;
    u32 ws = ad == 0 ? 31 : as, wd = ad == 0 ? 0 : 31 - as;
    u32 out = (as > ad ? as : ad) << 24;
    for (u32 c = 0; c < 24; c += 8) {
      u32 cs = (source >> c) & 0xFF, cd = (dest >> c) & 0xFF;
      out |= ((cs + cs * ws + cd * wd) >> 5) << c;
    }
    colors[k] = out;
    pixel_alpha[k] = as;
  }
}

u32 render_polygon_depth_compare_less_than_generic(u8 *masks, const u32 *reference_depth,
                                                   const u32 *depth_values, u32 pixels) {
  u32 pass = 0;
  for (u32 k = 0; k < pixels; k++) {
    bool passes = (reference_depth[k] & 0xFFFFFF) > depth_values[k];
    masks[k] = passes ? 0xFF : 0;
    pass += passes;
  }
  return pass;
}

void video_3d_resolve_row_copy_1x_generic(u32 *dest, const u32 *source) {
  for (u32 i = 0; i < 256; i++) dest[i] = source[i] & 0x1FFFFFFF;
}

// High resolution: even columns to the first half of the row, odd columns
// to the second.
void video_3d_resolve_row_copy_4x_generic(u32 *dest, const u32 *source) {
  for (u32 k = 0; k < 256; k++) {
    dest[k] = source[2 * k] & 0x1FFFFFFF;
    dest[256 + k] = source[2 * k + 1] & 0x1FFFFFFF;
  }
}

static inline bool edge_against(u32 center, u32 neighbour) {
  return (neighbour & 0xFFFFFF) > (center & 0xFFFFFF) &&
         ((neighbour ^ center) & 0x3F000000) != 0;
}

// A null row above or below stands for the clear plane.
void video_3d_edge_identify_row_generic(u8 *edge_ids, const u32 *above, const u32 *row,
                                        const u32 *below, u32 clear_depth_id, u32 width) {
  for (u32 x = 0; x < width; x++) {
    u32 center = row[x];
    u32 left = x > 0 ? row[x - 1] : clear_depth_id;
    u32 right = x + 1 < width ? row[x + 1] : clear_depth_id;
    u32 up = above ? above[x] : clear_depth_id;
    u32 down = below ? below[x] : clear_depth_id;
    bool edge = (center & 0x40000000) &&
                (edge_against(center, left) || edge_against(center, right) ||
                 edge_against(center, up) || edge_against(center, down));
    edge_ids[x] = edge ? ((center >> 27) & 7) : 8;
  }
}

static inline u32 fog_byte(u32 c, u32 f, u32 weight) {
  return (u32)((s32)c + (((s32)f - (s32)c) * (s32)weight >> 7));
}

void video_3d_fog_modulate_row_generic(u32 *dest, const u32 *source, const u8 *fog_weights,
                                       u32 fog_color, u32 width, bool alpha_only,
                                       bool hires_layout) {
  for (u32 i = 0; i < width; i++) {
    u32 pixel = source[i];
    u32 weight = 0;
    if (pixel & 0x80000000) weight = fog_weights[i] == 127 ? 128 : fog_weights[i];
    pixel &= 0x7FFFFFFF;
    u32 out;
    if (alpha_only) {
      out = (pixel & 0x00FFFFFF) | fog_byte(pixel >> 24, (fog_color >> 24) & 0x7F, weight) << 24;
    } else {
      out = 0;
      for (u32 c = 0; c < 32; c += 8)
        out |= fog_byte((pixel >> c) & 0xFF, (fog_color >> c) & (c == 24 ? 0x7F : 0xFF), weight)
               << c;
    }
    u32 position = hires_layout ? ((i & 1) ? 256 + (i >> 1) : (i >> 1)) : i;
    dest[position] = out;
  }
}

u32 render_polygon_depth_test_z_generic(u32 *depth_values, u8 *masks, const u32 *depth_tile,
                                        u32 row_width, const span_line_struct *lines,
                                        u32 height) {
  render_polygon_interpolate_z_generic(depth_values, lines, height);
  u32 k = 0, pass = 0;
  for (u32 line = 0; line < height; line++) {
    const u32 *row = depth_tile + line * row_width + lines[line].x;
    for (u32 i = 0; i < lines[line].count; i++, k++) {
      bool passes = (row[i] & 0xFFFFFF) > depth_values[k];
      masks[k] = passes ? 0xFF : 0;
      pass += passes;
    }
  }
  return pass;
}

void render_polygon_writeback_opaque_generic(u32 *color_tile, u32 *depth_tile, u32 row_width,
                                             const span_line_struct *lines, u32 height,
                                             const u32 *colors, const u32 *depth_values,
                                             const u8 *masks, u32 depth_bits, u32 color_bits,
                                             bool edge_marking) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    u32 c = l.count, offset = line * row_width + l.x;
    // Edge flags on pixels [0, left) and [right, c); counts beyond the span
    // are held to it.
    u32 left = 0, right = c;
    if (edge_marking) {
      left = l.mark_left < c ? l.mark_left : c;
      right = c - (l.mark_right < c ? l.mark_right : c);
    }
    for (u32 i = 0; i < c; i++, k++) {
      if (masks[k] == 0) continue;
      u32 edge = (i < left || i >= right) ? 0x40000000 : 0;
      depth_tile[offset + i] = depth_values[k] | depth_bits | edge;
      color_tile[offset + i] = colors[k] | color_bits;
    }
  }
}

void render_polygon_alpha_merge_generic(u32 *colors, u32 *depth_values,
                                        const u32 *reference_colors, const u32 *reference_depth,
                                        u8 *reference_id, u32 polygon_id, const u8 *pixel_alpha,
                                        u8 *masks, u32 pixels, bool depth_update, bool fog) {
  for (u32 k = 0; k < pixels; k++) {
    if (reference_id[k] == polygon_id && pixel_alpha[k] != 31) masks[k] = 0;
    merge_pixel(&colors[k], &depth_values[k], &reference_id[k], depth_values[k],
                reference_colors[k], reference_depth[k], polygon_id, pixel_alpha[k],
                masks[k] != 0, depth_update, fog);
  }
}

void render_polygon_interpolate_attributes_generic(s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES],
                                                   s16 *uv, const span_line_struct *lines,
                                                   u32 height, bool textured) {
  render_polygon_setup_perspective_steps_generic(steps, lines, height);
  render_polygon_interpolate_rgb_generic(rgb, lines, height, steps);
  if (textured) render_polygon_interpolate_uv_generic(uv, lines, height, steps);
}

u32 render_polygon_depth_test_attributes_generic(u32 *depth_values, u8 *masks, s16 *steps,
                                                 u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                                 const u32 *depth_tile, u32 row_width,
                                                 const span_line_struct *lines, u32 height,
                                                 bool textured, bool colored) {
  u32 pass = render_polygon_depth_test_z_generic(depth_values, masks, depth_tile, row_width, lines,
                                                 height);
  render_polygon_setup_perspective_steps_generic(steps, lines, height);
  if (colored) render_polygon_interpolate_rgb_generic(rgb, lines, height, steps);
  if (textured) render_polygon_interpolate_uv_generic(uv, lines, height, steps);
  return pass;
}

template <u32 width>
static void resolve_row_marked_generic(u32 *dest, const u32 *colors, const u32 *above,
                                       const u32 *row, const u32 *below,
                                       const video_3d_row_resolve_struct *resolve) {
  alignas(16) u32 fogged[width];
  alignas(16) u8 weights[width], edge_ids[width];
  if (resolve->fog) {
    video_3d_fog_calculate_weights_generic(row, weights, resolve->fog_table,
                                           resolve->fog_parameter, width);
    video_3d_fog_modulate_row_generic(fogged, colors, weights, resolve->fog_color, width,
                                      resolve->alpha_only, false);
    colors = fogged;
  }
  video_3d_edge_identify_row_generic(edge_ids, above, row, below, resolve->clear_depth_id, width);
  if (width == 256)
    video_3d_edge_mark_row_1x_generic(dest, colors, edge_ids, resolve->edge_cache);
  else
    video_3d_edge_mark_row_4x_generic(dest, colors, edge_ids, resolve->edge_cache);
}

void video_3d_resolve_row_marked_1x_generic(u32 *dest, const u32 *colors, const u32 *above,
                                            const u32 *row, const u32 *below,
                                            const video_3d_row_resolve_struct *resolve) {
  resolve_row_marked_generic<256>(dest, colors, above, row, below, resolve);
}

void video_3d_resolve_row_marked_4x_generic(u32 *dest, const u32 *colors, const u32 *above,
                                            const u32 *row, const u32 *below,
                                            const video_3d_row_resolve_struct *resolve) {
  resolve_row_marked_generic<512>(dest, colors, above, row, below, resolve);
}

// Blends a row's anti-aliased edge pixels (see video_3d_antialias.cpp).
void video_3d_antialias_row_generic(u32 *colors, const u32 *depths, const u32 *behind,
                                    const u32 *drawn_depths, const u8 *coverage, u32 width) {
  for (u32 x = 0; x < width; x++) {
    if (!(coverage[x] & 0x20) || depths[x] != drawn_depths[x]) continue;
    u32 c = coverage[x] & 31, p = colors[x], b = behind[x];
    u32 out = p & 0xE0000000;
    for (u32 shift = 0; shift < 24; shift += 8)
      out |= ((((p >> shift) & 0xFF) * c + ((b >> shift) & 0xFF) * (32 - c)) >> 5) << shift;
    out |= ((((p >> 24) & 31) * c + ((b >> 24) & 31) * (32 - c)) >> 5) << 24;
    colors[x] = out;
  }
}

namespace {
// A pixel's coverage: its part between the edges on each row, in
// thirty-seconds of the eight rows' whole (2^21).
u8 pixel_coverage(const video_3d_antialias_rows_struct *rows, s32 pixel_left) {
  s32 pixel_right = pixel_left + (1 << 18), covered = 0;
  for (u32 j = 0; j < 8; j++) {
    s32 from = std::max(pixel_left, rows->left[j]), to = std::min(pixel_right, rows->right[j]);
    covered += std::max(to - from, 0);
  }
  return (u8)((u32)covered >> 16);
}
}  // namespace

void video_3d_antialias_line_coverage_generic(u8 *coverage,
                                              const video_3d_antialias_rows_struct *rows,
                                              u32 left_count, u32 right_begin, u32 right_end) {
  for (u32 c = 0; c < left_count; c++) *coverage++ = pixel_coverage(rows, (s32)c << 18);
  for (u32 c = right_end; c > right_begin;) {
    c--;
    *coverage++ = pixel_coverage(rows, (s32)c << 18);
  }
}

namespace {
// One edge's x on the eight rows of a line, relative to the span's left
// end and kept within the span (width): a shallow edge's x + step *
// (4k + 3) / 32 (rounded towards zero), kept within its run (its x rounded to
// the nearest pixel edge where it enters the line and where it leaves);
// where the run lies outside the span, the span's end on the run's side.
void place_cut_edge(s64 *rows, s64 x, s64 step, s64 width) {
  constexpr s64 half = (s64)1 << 17, whole = ~(((s64)1 << 18) - 1);
  s64 from = 0, to = width;
  if (step != 0) {
    s64 head = (x + half) & whole, foot = (x + step + half) & whole;
    s64 run_from = std::min(head, foot), run_to = std::max(head, foot);
    from = std::max(run_from, from);
    to = std::min(run_to, to);
    if (from > to) from = to = run_to < 0 ? 0 : width;
  }
  for (s64 j = 0; j < 8; j++) rows[j] = std::clamp(x + step * (4 * j + 3) / 32, from, to);
}

video_3d_antialias_pixel_struct *list_cut_pixel(video_3d_antialias_pixel_struct *out,
                                                const u32 *colors, const u32 *depths,
                                                u32 position, const s64 (*rows)[8], s64 left) {
  s64 covered = 0;
  for (u32 j = 0; j < 8; j++)
    covered += std::max(std::min(left + ((s64)1 << 18), rows[1][j]) - std::max(left, rows[0][j]),
                        (s64)0);
  *out = {colors[position], depths[position], (u16)position, (u8)(0x20 | (covered >> 16))};
  return out + 1;
}
}  // namespace

video_3d_antialias_pixel_struct *video_3d_antialias_list_cut_line_generic(
    video_3d_antialias_pixel_struct *out, const video_3d_antialias_cut_line_struct *line) {
  const u32 *colors = line->colors, *depths = line->depths;
  u32 position = line->position, count = line->count;
  s64 rows[2][8], width = (s64)count << 18;
  u32 first = line->swap;
  place_cut_edge(rows[0], line->x[first], line->step[first], width);
  place_cut_edge(rows[1], line->x[first ^ 1], line->step[first ^ 1], width);
  // The pixels from the first the left edge leaves whole on every row up
  // to the one the right edge lies in are whole; the others are cut. An
  // edge's x over the rows is monotonic: its extremes are rows 0 and 7.
  s64 left = std::max(rows[0][0], rows[0][7]), right = std::min(rows[1][0], rows[1][7]);
  s64 whole_from = (left + ((s64)1 << 18) - 1) >> 18, whole_to = right >> 18;
  s64 left_end = count, right_begin = count;
  if (whole_from < whole_to && whole_to > 0) {
    left_end = std::min(std::max(whole_from, (s64)0), (s64)count);
    right_begin = std::min(std::max(whole_to, left_end + 1), (s64)count);
  }
  for (s64 c = 0; c < left_end; c++)
    out = list_cut_pixel(out, colors, depths, position + (u32)c, rows, c << 18);
  for (s64 c = count - 1; c >= right_begin; c--)
    out = list_cut_pixel(out, colors, depths, position + (u32)c, rows, c << 18);
  return out;
}

u32 render_polygon_depth_test_attributes_batch_generic(const render_batch_struct *batch,
                                                       u32 row_width) {
  render_working_set_struct *working = batch->working;
  u32 flags = batch->render_flags;
  return render_polygon_depth_test_attributes_generic(
      working->depth_values, working->occlusion_masks, working->perspective_steps, working->rgb,
      working->uv, batch->render_target->depth_buffer_tile + batch->scanline * row_width,
      row_width, batch->lines, batch->height, flags & POLYGON_RENDER_FLAG_TEXTURE,
      !(flags & POLYGON_RENDER_FLAG_COLOR_CONSTANT));
}

void render_polygon_writeback_opaque_batch_generic(const render_batch_struct *batch,
                                                   u32 row_width, bool edge_marking) {
  const render_working_set_struct *working = batch->working;
  video_3d_render_target_struct *render_target = batch->render_target;
  u32 offset = batch->scanline * row_width, attribute = batch->polygon->attribute;
  render_polygon_writeback_opaque_generic(
      render_target->color_buffer_tile + offset, render_target->depth_buffer_tile + offset,
      row_width, batch->lines, batch->height, working->colors, working->depth_values,
      working->occlusion_masks, render_batch_depth_bits(attribute),
      render_batch_color_bits(attribute), edge_marking);
}

#ifndef __ARM_NEON
void render_polygon_interpolate_rgb(u8 (*rgb)[WORKING_SET_ENTRIES], const span_line_struct *lines,
                                    u32 height, const s16 *steps) {
  render_polygon_interpolate_rgb_generic(rgb, lines, height, steps);
}
void render_polygon_interpolate_uv(s16 *uv, const span_line_struct *lines, u32 height,
                                   const s16 *steps) {
  render_polygon_interpolate_uv_generic(uv, lines, height, steps);
}
void render_polygon_modulate(u32 *colors, const u32 *texels, u8 (*rgb)[WORKING_SET_ENTRIES],
                             u32 alpha, u32 pixels) {
  render_polygon_modulate_generic(colors, texels, rgb, alpha, pixels);
}
void render_polygon_alpha_blend(u32 *colors, const u32 *reference_colors, u32 pixels,
                                u8 *pixel_alpha) {
  render_polygon_alpha_blend_generic(colors, reference_colors, pixels, pixel_alpha);
}
u32 render_polygon_depth_compare_less_than(u8 *masks, const u32 *reference_depth,
                                           const u32 *depth_values, u32 pixels) {
  return render_polygon_depth_compare_less_than_generic(masks, reference_depth, depth_values,
                                                        pixels);
}
void video_3d_resolve_row_copy_1x(u32 *dest, const u32 *source) {
  video_3d_resolve_row_copy_1x_generic(dest, source);
}
void video_3d_antialias_row(u32 *colors, const u32 *depths, const u32 *behind,
                            const u32 *drawn_depths, const u8 *coverage, u32 width) {
  video_3d_antialias_row_generic(colors, depths, behind, drawn_depths, coverage, width);
}
void video_3d_antialias_line_coverage(u8 *coverage, const video_3d_antialias_rows_struct *rows,
                                      u32 left_count, u32 right_begin, u32 right_end) {
  video_3d_antialias_line_coverage_generic(coverage, rows, left_count, right_begin, right_end);
}
video_3d_antialias_pixel_struct *video_3d_antialias_list_cut_line(
    video_3d_antialias_pixel_struct *out, const video_3d_antialias_cut_line_struct *line) {
  return video_3d_antialias_list_cut_line_generic(out, line);
}
void video_3d_resolve_row_copy_4x(u32 *dest, const u32 *source) {
  video_3d_resolve_row_copy_4x_generic(dest, source);
}
void video_3d_edge_identify_row(u8 *edge_ids, const u32 *above, const u32 *row, const u32 *below,
                                u32 clear_depth_id, u32 width) {
  video_3d_edge_identify_row_generic(edge_ids, above, row, below, clear_depth_id, width);
}
void video_3d_fog_modulate_row(u32 *dest, const u32 *source, const u8 *fog_weights, u32 fog_color,
                               u32 width, bool alpha_only, bool hires_layout) {
  video_3d_fog_modulate_row_generic(dest, source, fog_weights, fog_color, width, alpha_only,
                                    hires_layout);
}
void video_3d_fog_calculate_weights(const u32 *depth_row, u8 *fog_weights, const u8 *fog_table,
                                    u32 parameter, u32 width) {
  video_3d_fog_calculate_weights_generic(depth_row, fog_weights, fog_table, parameter, width);
}
void render_polygon_texture_addresses_wrap_wrap(u32 *indexes, const s16 *uv, u32 pixels,
                                                const u8 *masks, u32 width, u32 height) {
  render_polygon_generate_texture_addresses_wrap_wrap_generic(indexes, uv, pixels, masks, width,
                                                              height);
}
void video_3d_edge_mark_row_1x(u32 *dest, const u32 *colors, const u8 *edge_ids,
                               const u8 *edge_cache) {
  video_3d_edge_mark_row_1x_generic(dest, colors, edge_ids, edge_cache);
}
void render_polygon_interpolate_z(u32 *depth_values, const span_line_struct *lines, u32 height) {
  render_polygon_interpolate_z_generic(depth_values, lines, height);
}
void render_polygon_walk_segment(span_table_side_struct *side, const geometry_vertex_struct *a,
                                 const geometry_vertex_struct *b, u32 dy, u32 t0, u32 slot0,
                                 u32 count, bool interpolate_z) {
  render_polygon_walk_segment_generic(side, a, b, dy, t0, slot0, count, interpolate_z);
}
s32 render_polygon_walk_chain(span_table_side_struct *side, const edge_outline_struct &outline,
                              s32 direction, u32 first, u32 end, bool interpolate_z) {
  return render_polygon_walk_chain_generic(side, outline, direction, first, end, interpolate_z);
}
u32 render_polygon_walk_chains(span_table_struct *table, const edge_outline_struct &outline,
                               u32 first, u32 end, bool interpolate_z, s32 placed_left_chain,
                               bool exact_slopes) {
  return render_polygon_walk_chains_generic(table, outline, first, end, interpolate_z,
                                            placed_left_chain, exact_slopes);
}
void render_polygon_setup_perspective_steps(s16 *steps, const span_line_struct *lines,
                                            u32 height) {
  render_polygon_setup_perspective_steps_generic(steps, lines, height);
}
u32 render_polygon_alpha_test(u8 *masks, const u32 *colors, u32 reference, u32 pixels) {
  return render_polygon_alpha_test_generic(masks, colors, reference, pixels);
}
u32 render_polygon_depth_test_z(u32 *depth_values, u8 *masks, const u32 *depth_tile,
                                u32 row_width, const span_line_struct *lines, u32 height) {
  return render_polygon_depth_test_z_generic(depth_values, masks, depth_tile, row_width, lines,
                                             height);
}
void render_polygon_writeback_opaque(u32 *color_tile, u32 *depth_tile, u32 row_width,
                                     const span_line_struct *lines, u32 height, const u32 *colors,
                                     const u32 *depth_values, const u8 *masks, u32 depth_bits,
                                     u32 color_bits, bool edge_marking) {
  render_polygon_writeback_opaque_generic(color_tile, depth_tile, row_width, lines, height, colors,
                                          depth_values, masks, depth_bits, color_bits,
                                          edge_marking);
}
void render_polygon_alpha_merge(u32 *colors, u32 *depth_values, const u32 *reference_colors,
                                const u32 *reference_depth, u8 *reference_id, u32 polygon_id,
                                const u8 *pixel_alpha, u8 *masks, u32 pixels, bool depth_update,
                                bool fog) {
  render_polygon_alpha_merge_generic(colors, depth_values, reference_colors, reference_depth,
                                     reference_id, polygon_id, pixel_alpha, masks, pixels,
                                     depth_update, fog);
}
void render_polygon_interpolate_attributes(s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                           const span_line_struct *lines, u32 height,
                                           bool textured) {
  render_polygon_interpolate_attributes_generic(steps, rgb, uv, lines, height, textured);
}
void video_3d_resolve_row_marked_1x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve) {
  video_3d_resolve_row_marked_1x_generic(dest, colors, above, row, below, resolve);
}
void video_3d_resolve_row_marked_4x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve) {
  video_3d_resolve_row_marked_4x_generic(dest, colors, above, row, below, resolve);
}
u32 render_polygon_setup_spans(span_line_struct *lines, span_table_struct *table, u32 walk_lines,
                               u32 first_slot, u32 height, u32 mode) {
  return render_polygon_setup_spans_generic(lines, table, walk_lines, first_slot, height, mode);
}
void render_polygon_set_bottom_slots(span_table_struct *table, const geometry_vertex_struct *left,
                                     const geometry_vertex_struct *right, u32 slots) {
  render_polygon_set_bottom_slots_generic(table, left, right, slots);
}
void render_polygon_writeback_opaque_batch(const render_batch_struct *batch, u32 row_width,
                                           bool edge_marking) {
  render_polygon_writeback_opaque_batch_generic(batch, row_width, edge_marking);
}
#endif
// The hand-written depth test's line loops need more registers than clang
// (it builds only the fuzz targets, with the frame pointer kept) can give
// them: clang takes the plain forms.
#if !defined(__ARM_NEON) || defined(__clang__)
u32 render_polygon_depth_test_attributes(u32 *depth_values, u8 *masks, s16 *steps,
                                         u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                         const u32 *depth_tile, u32 row_width,
                                         const span_line_struct *lines, u32 height,
                                         bool textured, bool colored) {
  return render_polygon_depth_test_attributes_generic(depth_values, masks, steps, rgb, uv,
                                                      depth_tile, row_width, lines, height,
                                                      textured, colored);
}
u32 render_polygon_depth_test_attributes_batch(const render_batch_struct *batch, u32 row_width) {
  return render_polygon_depth_test_attributes_batch_generic(batch, row_width);
}
#endif

video_3d_kernel_set_struct video_3d_kernels = {
  render_polygon_interpolate_rgb, render_polygon_interpolate_uv, render_polygon_modulate,
  render_polygon_alpha_blend, render_polygon_depth_compare_less_than,
  video_3d_resolve_row_copy_1x, video_3d_resolve_row_copy_4x, video_3d_edge_identify_row,
  video_3d_fog_modulate_row, video_3d_fog_calculate_weights,
  render_polygon_texture_addresses_wrap_wrap, video_3d_edge_mark_row_1x,
  render_polygon_interpolate_z, render_polygon_walk_chains,
  render_polygon_setup_perspective_steps, render_polygon_alpha_test,
  render_polygon_depth_test_z, render_polygon_writeback_opaque, render_polygon_alpha_merge,
  render_polygon_interpolate_attributes, video_3d_resolve_row_marked_1x,
  render_polygon_setup_spans, render_polygon_depth_test_attributes,
  render_polygon_setup_perspective_steps_w_constant, render_polygon_fill_rgb,
  render_polygon_load_translucent, render_polygon_writeback_translucent,
  video_3d_antialias_row, video_3d_resolve_row_marked_4x,
  render_polygon_texture_modulate_paletted, render_polygon_texture_modulate_paletted_constant,
  render_polygon_depth_test_attributes_batch, render_polygon_writeback_opaque_batch,
  render_polygon_translucent_paletted_constant, render_polygon_set_bottom_slots,
  video_3d_antialias_line_coverage, video_3d_antialias_list_cut_line,
};

void video_3d_use_generic_kernels(bool generic) {
  if (generic)
    video_3d_kernels = {render_polygon_interpolate_rgb_generic,
                        render_polygon_interpolate_uv_generic,
                        render_polygon_modulate_generic,
                        render_polygon_alpha_blend_generic,
                        render_polygon_depth_compare_less_than_generic,
                        video_3d_resolve_row_copy_1x_generic,
                        video_3d_resolve_row_copy_4x_generic,
                        video_3d_edge_identify_row_generic,
                        video_3d_fog_modulate_row_generic,
                        video_3d_fog_calculate_weights_generic,
                        render_polygon_generate_texture_addresses_wrap_wrap_generic,
                        video_3d_edge_mark_row_1x_generic,
                        render_polygon_interpolate_z_generic,
                        render_polygon_walk_chains_generic,
                        render_polygon_setup_perspective_steps_generic,
                        render_polygon_alpha_test_generic,
                        render_polygon_depth_test_z_generic,
                        render_polygon_writeback_opaque_generic,
                        render_polygon_alpha_merge_generic,
                        render_polygon_interpolate_attributes_generic,
                        video_3d_resolve_row_marked_1x_generic,
                        render_polygon_setup_spans_generic,
                        render_polygon_depth_test_attributes_generic,
                        render_polygon_setup_perspective_steps_w_constant_generic,
                        render_polygon_fill_rgb_generic,
                        render_polygon_load_translucent_generic,
                        render_polygon_writeback_translucent_generic,
                        video_3d_antialias_row_generic,
                        video_3d_resolve_row_marked_4x_generic,
                        render_polygon_texture_modulate_paletted_generic,
                        render_polygon_texture_modulate_paletted_constant_generic,
                        render_polygon_depth_test_attributes_batch_generic,
                        render_polygon_writeback_opaque_batch_generic,
                        render_polygon_translucent_paletted_constant_generic,
                        render_polygon_set_bottom_slots_generic,
                        video_3d_antialias_line_coverage_generic,
                        video_3d_antialias_list_cut_line_generic};
  else
    video_3d_kernels = {render_polygon_interpolate_rgb, render_polygon_interpolate_uv,
                        render_polygon_modulate, render_polygon_alpha_blend,
                        render_polygon_depth_compare_less_than, video_3d_resolve_row_copy_1x,
                        video_3d_resolve_row_copy_4x, video_3d_edge_identify_row,
                        video_3d_fog_modulate_row, video_3d_fog_calculate_weights,
                        render_polygon_texture_addresses_wrap_wrap,
                        video_3d_edge_mark_row_1x, render_polygon_interpolate_z,
                        render_polygon_walk_chains,
                        render_polygon_setup_perspective_steps,
                        render_polygon_alpha_test,
                        render_polygon_depth_test_z,
                        render_polygon_writeback_opaque,
                        render_polygon_alpha_merge,
                        render_polygon_interpolate_attributes,
                        video_3d_resolve_row_marked_1x,
                        render_polygon_setup_spans,
                        render_polygon_depth_test_attributes,
                        render_polygon_setup_perspective_steps_w_constant,
                        render_polygon_fill_rgb,
                        render_polygon_load_translucent,
                        render_polygon_writeback_translucent,
                        video_3d_antialias_row,
                        video_3d_resolve_row_marked_4x,
                        render_polygon_texture_modulate_paletted,
                        render_polygon_texture_modulate_paletted_constant,
                        render_polygon_depth_test_attributes_batch,
                        render_polygon_writeback_opaque_batch,
                        render_polygon_translucent_paletted_constant,
                        render_polygon_set_bottom_slots,
                        video_3d_antialias_line_coverage,
                        video_3d_antialias_list_cut_line};
}
