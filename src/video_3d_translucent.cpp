// The usual translucent batch (see render_polygon_translucent_paletted_constant):
// the plain twin is the general flush's own stages one after another on the
// working set, so the one-pass NEON form is held to exactly what the
// stages leave in the tiles.
#include "video_3d_internal.h"

u32 render_polygon_translucent_paletted_constant_generic(render_working_set_struct *working,
                                                         u32 *color_tile, u32 *depth_tile,
                                                         u8 *id_tile, u32 row_width,
                                                         const span_line_struct *lines,
                                                         u32 height, u32 pixels,
                                                         const translucent_batch_struct *batch) {
  u8 *masks = working->occlusion_masks;
  u32 *colors = working->colors;
  // The linear steps are right only where w is equal at both ends of each line, so batches sent
  // here must meet that.
  render_polygon_setup_perspective_steps_w_constant_generic(working->perspective_steps, lines,
                                                            height);
  // One depth stands for the whole batch, but it is spread per pixel because the compare and merge
  // stages read arrays.
  render_polygon_set_buffer32_generic(working->depth_values, batch->depth, pixels);
  render_polygon_load_translucent_generic(working, depth_tile, color_tile, id_tile, row_width,
                                          lines, height);
  u32 pass = render_polygon_depth_compare_less_than_generic(masks, working->reference_depth,
                                                            working->depth_values, pixels);
  // Nothing has been written to the tiles yet, so a batch that fails the depth test everywhere can
  // stop before any texture work.
  if (pass == 0) return 0;
  render_polygon_interpolate_uv_generic(working->uv, lines, height, working->perspective_steps);
  // The constant vertex colour is packed with red in the low byte, then green, then blue.
  u32 color = batch->color;
  render_polygon_texture_modulate_paletted_constant_generic(
      colors, working->uv, masks, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF,
      batch->element, batch->alpha, pixels);
  // Replaces the depth test's count: from here on pass holds the pixels left after the alpha test,
  // which is also what the function returns.
  pass = render_polygon_alpha_test_generic(masks, colors, batch->alpha_reference, pixels);
  if (pass == 0) return 0;
  // Either branch takes the destination colours and pixel_alpha, and the merge below reads both
  // again, so one of the two has to run before it.
  if (batch->blend)
    render_polygon_alpha_blend_generic(colors, working->reference_colors, pixels,
                                       working->pixel_alpha);
  else
    render_polygon_alpha_pass(colors, working->reference_colors, pixels, working->pixel_alpha);
  render_polygon_alpha_merge_generic(colors, working->depth_values, working->reference_colors,
                                     working->reference_depth, working->reference_id,
                                     batch->polygon_id, working->pixel_alpha, masks, pixels,
                                     batch->depth_update, batch->fog);
  // The only step that touches the tiles. It comes after the merge, which works on the colours,
  // depths and ids written here.
  render_polygon_writeback_translucent_generic(color_tile, depth_tile, id_tile, row_width, lines,
                                               height, colors, working->depth_values,
                                               working->reference_id);
  return pass;
}

#ifndef __ARM_NEON
// Builds without NEON have no one-pass form, so the public name leads straight to the plain
// stages.
u32 render_polygon_translucent_paletted_constant(render_working_set_struct *working,
                                                 u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                                 u32 row_width, const span_line_struct *lines,
                                                 u32 height, u32 pixels,
                                                 const translucent_batch_struct *batch) {
  return render_polygon_translucent_paletted_constant_generic(
      working, color_tile, depth_tile, id_tile, row_width, lines, height, pixels, batch);
}
#endif
