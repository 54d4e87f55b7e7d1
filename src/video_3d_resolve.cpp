// Resolve passes: a finished bin is written from its render target's tiles
// into the frame's colour buffer, clearing the renderer's private fog flag
// and applying fog and edge marking as DISP3DCNT asks. A bin's first and
// last rows need neighbours from other bins for edge marking; they are set
// aside in spill slots and resolved by the gap pass once every bin is done.
#include "video_3d_internal.h"

void video_3d_prepare_fog(geometry_struct *geometry, video_3d_struct *video_3d) {
  u32 any = 0;
  for (u32 i = 0; i < 32; i++) any |= geometry->fog_table[i];
  video_3d->fog_table_constant = any ? 0xFFFFFFFF : 0;
  for (u32 i = 0; i < 31; i++)
    geometry->fog_diff_table[i] = (u8)(geometry->fog_table[i + 1] - geometry->fog_table[i]);
}

// fog_table is followed by fog_diff_table; parameter: shift in bits 0-15,
// start in bits 16-31.
void video_3d_fog_calculate_weights_generic(const u32 *depth_row, u8 *fog_weights,
                                            const u8 *fog_table, u32 parameter, u32 width) {
  u32 shift = parameter & 0xFFFF, start = parameter >> 16;
  for (u32 x = 0; x < width; x++) {
    u32 d = (depth_row[x] >> 9) & 0x7FFF;
    u32 t = d > start ? d - start : 0;
    t <<= shift;
    if (t > 0x7FFF) t = 0x7FFF;
    u32 i = t >> 10, f = t & 0x3FF;
    s32 weight = fog_table[i] + (((s32)(s8)fog_table[32 + i] * (s32)f) >> 10);
    fog_weights[x] = (u8)weight;
  }
}

static u32 fog_parameter(const video_3d_struct *video_3d) {
  u32 shift = (video_3d->display_3d_control >> 8) & 0xF;
  u32 start = ((video_3d->frame.fog_offset & 0x7FFF) + (shift >= 11 ? 0 : 0x400 >> shift)) & 0xFFFF;
  return shift | start << 16;
}

template <typename scale>
static void fog_row(video_3d_struct *video_3d, u32 *dest, const u32 *colors, const u32 *depths,
                    bool alpha_only, bool resolve_layout) {
  alignas(16) u8 fog_weights[scale::width];
  video_3d_kernels.fog_calculate_weights(depths, fog_weights, video_3d->frame.fog_table,
                                         fog_parameter(video_3d), scale::width);
  video_3d_kernels.fog_modulate_row(dest, colors, fog_weights, video_3d->frame.fog_color, scale::width,
                            alpha_only, resolve_layout && scale::hires);
}

template <typename scale>
static void copy_row(u32 *dest, const u32 *source) {
  if (scale::hires)
    video_3d_kernels.resolve_row_copy_4x(dest, source);
  else
    video_3d_kernels.resolve_row_copy_1x(dest, source);
}

// Repaints edge pixels with their polygon's edge colour; clears bits 29-31
// of every pixel.
template <typename scale>
static void edge_mark_row_plain(u32 *dest, const u32 *colors, const u8 *edge_ids,
                                const u8 *edge_cache) {
  for (u32 x = 0; x < scale::width; x++) {
    u32 pixel = colors[x] & 0x1FFFFFFF;
    u32 e = edge_ids[x];
    if (e < 8) pixel = (pixel & 0x1F000000) | edge_cache[e] | edge_cache[8 + e] << 8 |
                       edge_cache[16 + e] << 16;
    u32 position = scale::hires ? ((x & 1) ? 256 + (x >> 1) : (x >> 1)) : x;
    dest[position] = pixel;
  }
}

void video_3d_edge_mark_row_1x_generic(u32 *dest, const u32 *colors, const u8 *edge_ids,
                                       const u8 *edge_cache) {
  edge_mark_row_plain<video_3d_scale_1x>(dest, colors, edge_ids, edge_cache);
}

void video_3d_edge_mark_row_4x_generic(u32 *dest, const u32 *colors, const u8 *edge_ids,
                                       const u8 *edge_cache) {
  edge_mark_row_plain<video_3d_scale_4x>(dest, colors, edge_ids, edge_cache);
}

static video_3d_row_resolve_struct row_resolve(video_3d_struct *video_3d, bool fog,
                                               bool alpha_only) {
  return {video_3d->frame.fog_table, video_3d->frame.edge_cache, fog_parameter(video_3d),
          video_3d->frame.fog_color, video_3d->clear_depth_id, fog, alpha_only};
}

// A row with edge marking: fog, edges and edge colours in one pass.
template <typename scale>
static void resolve_row_marked(u32 *dest, const u32 *colors, const u32 *above, const u32 *row,
                               const u32 *below, const video_3d_row_resolve_struct *resolve) {
  if (scale::hires)
    video_3d_kernels.resolve_row_marked_4x(dest, colors, above, row, below, resolve);
  else
    video_3d_kernels.resolve_row_marked_1x(dest, colors, above, row, below, resolve);
}

// pass: anti-aliasing << 3 | edge marking << 2 | DISP3DCNT bits 6-7.
template <typename scale>
void video_3d_resolve_bin(video_3d_render_target_struct *render_target, u32 *dest, u32 bin_index,
                          u32 pass) {
  video_3d_struct *video_3d = &render_target->video->video_3d;
  const u32 W = scale::width, R = scale::bin_rows;
  u32 *colors = render_target->color_buffer_tile;
  u32 *depths = render_target->depth_buffer_tile;
  // Edges are blended with what lies behind them first, in the tile, so
  // that fog (by the edge's depth) and edge marking apply to the blend, and
  // the boundary rows go to the spill slots blended.
  if (pass & 8)
    for (u32 k = 0; k < R; k++) {
      // Only the 32-pixel groups from the row's first word of entry bits
      // to its last can hold an entry to blend.
      u32 first, end;
      if (!video_3d_antialias_row_entry_words(render_target->antialias_entry_bits + k * W / 32,
                                              W / 32, &first, &end))
        continue;
      u32 offset = k * W + first * 32;
      video_3d_kernels.antialias_row(colors + offset, depths + offset,
                                     render_target->antialias_behind_tile + offset,
                                     render_target->antialias_depth_tile + offset,
                                     render_target->antialias_coverage_tile + offset,
                                     (end - first) * 32);
    }
  bool fog = (pass & 2) && render_target->fog_active && video_3d->fog_table_constant;
  bool alpha_only = pass & 1;

  if (!(pass & 4)) {
    for (u32 k = 0; k < R; k++) {
      if (fog)
        fog_row<scale>(video_3d, dest + k * W, colors + k * W, depths + k * W, alpha_only, true);
      else
        copy_row<scale>(dest + k * W, colors + k * W);
    }
    return;
  }

  // Boundary rows go to the spill slots first, unfogged, with their flags.
  if (bin_index > 0) {
    u32 slot = bin_index - 1;
    memcpy(video_3d->depth_buffer_spill + slot * 4 * W + 2 * W, depths, 2 * W * 4);
    memcpy(video_3d->color_buffer_spill + slot * 2 * W + W, colors, W * 4);
  }
  if (bin_index < scale::bins - 1) {
    u32 slot = bin_index;
    memcpy(video_3d->depth_buffer_spill + slot * 4 * W, depths + (R - 2) * W, 2 * W * 4);
    memcpy(video_3d->color_buffer_spill + slot * 2 * W, colors + (R - 1) * W, W * 4);
  }
  u32 first = bin_index == 0 ? 0 : 1;
  u32 last = bin_index == scale::bins - 1 ? R - 1 : R - 2;
  video_3d_row_resolve_struct resolve = row_resolve(video_3d, fog, alpha_only);
  for (u32 k = first; k <= last; k++) {
    const u32 *above = k > 0 ? depths + (k - 1) * W : nullptr;
    const u32 *below = k + 1 < R ? depths + (k + 1) * W : nullptr;
    resolve_row_marked<scale>(dest + k * W, colors + k * W, above, depths + k * W, below,
                              &resolve);
  }
}

// fog_mode: 0 no fog, 2 colour and alpha, 3 alpha only.
template <typename scale>
void video_3d_resolve_gaps(video_3d_struct *video_3d, u32 fog_mode) {
  const u32 W = scale::width, R = scale::bin_rows;
  for (u32 g = 0; g + 1 < scale::bins; g++) {
    u32 *r = video_3d->depth_buffer_spill + g * 4 * W;
    u32 *c0 = video_3d->color_buffer_spill + g * 2 * W;
    u32 *c1 = c0 + W;
    u32 *dest0 = video_3d->color_buffer_render + (R * g + R - 1) * W;
    u32 *dest1 = video_3d->color_buffer_render + (R * (g + 1)) * W;
    video_3d_row_resolve_struct resolve = row_resolve(video_3d, fog_mode != 0, fog_mode == 3);
    resolve_row_marked<scale>(dest0, c0, r, r + W, r + 2 * W, &resolve);
    resolve_row_marked<scale>(dest1, c1, r + W, r + 2 * W, r + 3 * W, &resolve);
  }
}

#define INSTANTIATE(scale)                                                                  \
  template void video_3d_resolve_bin<scale>(video_3d_render_target_struct *, u32 *, u32,   \
                                            u32);                                          \
  template void video_3d_resolve_gaps<scale>(video_3d_struct *, u32);
INSTANTIATE(video_3d_scale_1x)
INSTANTIATE(video_3d_scale_4x)
