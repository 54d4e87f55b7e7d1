// The sprite fast path: a textured quad aligned with the screen that maps
// one texel to one pixel is a rectangle copy at one depth. Recognised while
// binning, drawn in blocks with the fragment pipeline's depth, alpha, blend
// and combine stages.
#include "video_3d_internal.h"

// Tests run from cheap geometry to texture bounds, and each failure returns with the polygon
// unchanged, so it stays on the general path. Only a quad that passes every test gets the sprite
// flag on the last line.
void render_sprite_check(geometry_polygon_struct *polygon, geometry_vertex_struct *vertexes) {
  u32 flags = polygon->flags;
  // Bits 16-22 of flags pick a packed order word whose nibble k is the vertex index of corner k.
  // An order of 0x3210 would take the vertexes as stored.
  u32 order = vertex_orders[(flags >> 16) & 0x7F];
  const geometry_vertex_struct *E[4];
  for (u32 k = 0; k < 4; k++) E[k] = &vertexes[(order >> (4 * k)) & 0xF];
  const geometry_vertex_struct *top_left, *top_right, *bottom_left;
  // Corners run round the quad, so either E0-E1 and E2-E3 are the horizontal edges, or E0-E3 and
  // E1-E2 are. In both cases the sides must be vertical, with v constant along each row and u
  // constant down each side, which rules out rotated or sheared textures.
  if (E[0]->y == E[1]->y && E[2]->y == E[3]->y) {
    if (E[0]->x != E[3]->x || E[1]->x != E[2]->x || E[0]->v != E[1]->v || E[3]->v != E[2]->v ||
        E[0]->u != E[3]->u || E[1]->u != E[2]->u)
      return;
    // The x order of the opposite edge tells which of E0 and E1 is on the left, so both winding
    // directions end up with the same three named corners.
    if (E[3]->x < E[2]->x)
      top_left = E[0], top_right = E[1], bottom_left = E[3];
    else
      top_left = E[1], top_right = E[0], bottom_left = E[2];
  } else if (E[0]->y == E[3]->y && E[1]->y == E[2]->y) {
    if (E[3]->x != E[2]->x || E[0]->x != E[1]->x || E[0]->v != E[3]->v || E[1]->v != E[2]->v ||
        E[0]->u != E[1]->u || E[3]->u != E[2]->u)
      return;
    if (E[1]->x < E[2]->x)
      top_left = E[0], top_right = E[3], bottom_left = E[1];
    else
      top_left = E[3], top_right = E[0], bottom_left = E[2];
  } else {
    return;
  }
  s32 width = (s32)top_right->x - (s32)top_left->x;
  // E[0] shares its row with top_left in every arrangement above, so its y serves as the top.
  s32 height = (s32)bottom_left->y - (s32)E[0]->y;
  s32 ud = top_right->u - top_left->u;
  s32 vd = bottom_left->v - top_left->v;
  u32 render_flags = (flags >> 8) & 0xFF;
  const u32 depth_flags = POLYGON_RENDER_FLAG_DEPTH_CONSTANT | POLYGON_RENDER_FLAG_W_CONSTANT;
  // Texture coordinates have four fraction bits, so one texel per pixel means a span of 16 per
  // pixel. A span one short is also accepted: for width 32, ud may be 512 or 511. Scaled quads
  // fail here.
  if (width * 16 != ud && width * 16 != ud + 1) return;
  if (height * 16 != vd && height * 16 != vd + 1) return;
  if (!(render_flags & POLYGON_RENDER_FLAG_TEXTURE)) return;
  // The block path draws the whole rectangle in the top-left vertex's
  // colour, which is what the general path draws only when all are equal.
  if (!(render_flags & POLYGON_RENDER_FLAG_COLOR_CONSTANT)) return;
  // Blocks are always combined with the modulate kernel, so a polygon with either of attribute
  // bits 4-5 set must stay on the general path.
  if (((polygon->attribute >> 4) & 3) != 0) return;
  // render_sprite_block takes one depth_value for all its pixels, so depth must not vary across
  // the quad.
  if ((render_flags & depth_flags) != depth_flags) return;
  if (top_left->u < 0 || top_left->v < 0) return;
  const texture_cache_element_struct *element = polygon->texture_cache_element;
  if (element == nullptr) return;
  // The rectangle must lie inside the texture, so no texel needs wrapping or clamping. With u =
  // 128 the first texel is 8, and a 64-wide texture allows a width of at most 56.
  if (width + (top_left->u >> 4) > element->width) return;
  if (height + (top_left->v >> 4) > element->height) return;
  // Render flags live in bits 8-15 of polygon->flags, hence the shift, matching the extraction
  // into render_flags above.
  polygon->flags |= POLYGON_RENDER_FLAG_SPRITE << 8;
}

// One block of `height` lines of `width` pixels at tile column x, tile line
// y. The texel coordinates of each column and line come from the sprite
// set-up, computed with the general path's arithmetic, and every stage after
// the fetch is the general pipeline's, so a sprite looks exactly as the
// general path would draw it.
template <typename scale>
void render_sprite_block(video_3d_render_target_struct *render_target,
                         geometry_polygon_struct *polygon, render_working_set_struct *working,
                         u32 x, u32 y, u32 width, u32 height, const s16 *u_columns,
                         const s16 *v_lines, u32 depth_value, u32 color_value,
                         u32 polygon_render_flags) {
  video_3d_struct *video_3d = &render_target->video->video_3d;
  const u32 W = scale::width;
  u32 pixels = width * height;
  u32 attribute = polygon->attribute;
  u32 polygon_id = (attribute >> 24) & 63;
  u32 polygon_alpha = (attribute >> 16) & 31;
  u32 *color_tile = render_target->color_buffer_tile + y * W + x;
  u32 *depth_tile = render_target->depth_buffer_tile + y * W + x;
  u8 *id_tile = render_target->polygon_alpha_id_tile + y * W + x;
  // These flags are tested unshifted, so the caller must pass them already moved down from bits
  // 8-15 of polygon->flags.
  bool translucent = polygon_render_flags & POLYGON_RENDER_FLAG_ALPHA;
  u8 *masks = working->occlusion_masks;
  u32 *colors = working->colors;

  // Tile lines are W pixels apart, but the working arrays are packed at `width`, so the stages
  // below can treat the block as one run of `pixels` entries. Colours and ids are fetched only for
  // translucent polygons, because the opaque path never reads them.
  for (u32 line = 0; line < height; line++) {
    memcpy(working->reference_depth + line * width, depth_tile + line * W, width * 4);
    if (translucent) {
      memcpy(working->reference_colors + line * width, color_tile + line * W, width * 4);
      memcpy(working->reference_id + line * width, id_tile + line * W, width);
    }
  }
  // Attribute bit 14 selects the equal test instead of less-than. Either one fills the masks and
  // returns zero when no pixel passes, which ends the block before any texel is fetched.
  u32 pass = (attribute & (1u << 14))
                 ? render_polygon_depth_compare_equal_constant(masks, working->reference_depth,
                                                               depth_value, pixels)
                 : render_polygon_depth_compare_less_than_constant(
                       masks, working->reference_depth, depth_value, pixels);
  if (pass == 0) return;

  for (u32 line = 0, k = 0; line < height; line++)
    for (u32 i = 0; i < width; i++, k++) {
      working->uv[2 * k] = u_columns[i];
      working->uv[2 * k + 1] = v_lines[line];
    }
  const texture_cache_element_struct *element = polygon->texture_cache_element;
  render_polygon_generate_texture_addresses(polygon, working->texel_indexes, working->uv, pixels,
                                            masks, element->width, element->height);
  if (element->paletted)
    render_polygon_load_texels_paletted(colors, working->texel_indexes, (const u8 *)element->data,
                                        element->palette, pixels);
  else
    render_polygon_load_texels(colors, working->texel_indexes, (const u32 *)element->data,
                               pixels);
  // The vertex colour is split into one plane per channel, each filled with a single value. This
  // is valid only because render_sprite_check insists on a constant colour.
  render_polygon_set_buffer8(working->rgb[0], color_value & 0xFF, pixels);
  render_polygon_set_buffer8(working->rgb[1], (color_value >> 8) & 0xFF, pixels);
  render_polygon_set_buffer8(working->rgb[2], (color_value >> 16) & 0xFF, pixels);
  video_3d_kernels.modulate(colors, colors, working->rgb, polygon_alpha, pixels);
  // The alpha test works on the masks the depth test filled, and on the modulated colours, so it
  // has to follow both. The tile is still untouched if nothing survives.
  pass = video_3d_kernels.alpha_test(masks, colors, video_3d->alpha_test_reference, pixels);
  if (pass == 0) return;
  bool fog = attribute & (1u << 15);

  if (translucent) {
    // DISP3DCNT bit 3 enables alpha blending. Both branches also supply working->pixel_alpha,
    // which the id test and the combine step need.
    if (video_3d->display_3d_control & (1u << 3))
      video_3d_kernels.alpha_blend(colors, working->reference_colors, pixels, working->pixel_alpha);
    else
      render_polygon_alpha_pass(colors, working->reference_colors, pixels, working->pixel_alpha);
    render_polygon_alpha_id_test(masks, working->reference_id, working->pixel_alpha, pixels,
                                 polygon_id);
    // video_3d_resolve_bin applies fog only to a target with fog_active set, so it must be raised
    // here for this polygon's fog to appear.
    if (fog) render_target->fog_active = 1;
    render_polygon_alpha_combine_constant(colors, depth_value, working->reference_colors,
                                          working->reference_depth, working->reference_id,
                                          polygon_id, working->pixel_alpha, masks, pixels,
                                          attribute & (1u << 11), fog);
    // Whole lines are copied back without consulting the masks, so the combine step must leave
    // rejected pixels holding their old tile values in these three arrays.
    for (u32 line = 0; line < height; line++) {
      memcpy(color_tile + line * W, colors + line * width, width * 4);
      memcpy(depth_tile + line * W, working->reference_depth + line * width, width * 4);
      memcpy(id_tile + line * W, working->reference_id + line * width, width);
    }
    return;
  }
  if (fog) {
    render_target->fog_active = 1;
    render_polygon_apply_fog(colors, pixels);
  }
  // The polygon id goes in bits 24-29 above the depth, so depth_value must fit in 24 bits. Id 5
  // adds 0x05000000. Fog weights read only bits 9-23 of this word, so the id does not disturb
  // them.
  u32 depth_word = depth_value | polygon_id << 24;
  // Opaque pixels are written one by one under the mask, leaving rejected ones as they were. The
  // alpha id tile is not touched on this path.
  for (u32 line = 0; line < height; line++)
    for (u32 i = 0; i < width; i++) {
      u32 k = line * width + i;
      if (masks[k] == 0) continue;
      depth_tile[line * W + i] = depth_word;
      color_tile[line * W + i] = colors[k];
    }
}

// The template body is defined in this source file, so other units can link only against the
// scales instantiated here.
#define INSTANTIATE(scale)                                                                   \
  template void render_sprite_block<scale>(video_3d_render_target_struct *,                  \
                                           geometry_polygon_struct *,                         \
                                           render_working_set_struct *, u32, u32, u32, u32,   \
                                           const s16 *, const s16 *, u32, u32, u32);
INSTANTIATE(video_3d_scale_1x)
INSTANTIATE(video_3d_scale_4x)
