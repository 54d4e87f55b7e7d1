// The fragment pipeline: groups a polygon's spans in one bin into batches of
// at most 256 (512) pixels and runs each batch through the stages its render
// flags choose: depth values and test, shadow stencil, colour and texture,
// alpha test, fog and edge flags, and the opaque or translucent writeback.
// The 32 flag combinations are instances of one template, so no stage
// branches per pixel on polygon properties.
#include <utility>

#include "video_3d_internal.h"

// Depth values and their tests -----------------------------------------------

// Depths and w wider than the 24 bits of the depth word are held at the
// farthest depth instead of spilling into the polygon id.
// The "equal" depth test passes within this distance of the stored 24-bit
// depth, either way.
constexpr u32 video_3d_depth_equal_margin = 0x200;

static inline u32 limit_depth(u64 depth) { return depth > 0xFFFFFF ? 0xFFFFFF : (u32)depth; }

static void render_polygon_interpolate_w(u32 *depth_values, const span_line_struct *lines,
                                         u32 height, const s16 *steps) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    for (u32 i = 0; i < l.count; i++, k++) {
      u32 w = l.w + (u32)(((s64)l.w_delta * steps[k]) >> 15);
      depth_values[k] = limit_depth(w);
    }
  }
}

void render_polygon_interpolate_z_generic(u32 *depth_values, const span_line_struct *lines,
                                          u32 height) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    s64 increment = (s64)l.z_delta * reciprocal_table[l.count] +
                    (l.z_delta < 0 ? (1ll << 30) - 1 : 0);
    // base + i * increment, summed pixel by pixel.
    s64 position = (s64)l.z << 30;
    for (u32 i = 0; i < l.count; i++, k++, position += increment) {
      s64 z = position >> 30;
      depth_values[k] = z < 0 ? 0 : limit_depth((u64)(u32)z);
    }
  }
}

static u32 render_polygon_depth_compare_equal(u8 *masks, const u32 *reference_depth,
                                              const u32 *depth_values, u32 pixels) {
  u32 pass = 0;
  for (u32 k = 0; k < pixels; k++) {
    s32 difference = (s32)(depth_values[k] - (reference_depth[k] & 0xFFFFFF));
    bool passes = (u32)(difference < 0 ? -difference : difference) <= video_3d_depth_equal_margin;
    masks[k] = passes ? 0xFF : 0;
    pass += passes;
  }
  return pass;
}

u32 render_polygon_depth_compare_less_than_constant(u8 *masks, const u32 *reference_depth,
                                                    u32 depth, u32 pixels) {
  u32 pass = 0;
  for (u32 k = 0; k < pixels; k++) {
    bool passes = (reference_depth[k] & 0xFFFFFF) > depth;
    masks[k] = passes ? 0xFF : 0;
    pass += passes;
  }
  return pass;
}

u32 render_polygon_depth_compare_equal_constant(u8 *masks, const u32 *reference_depth, u32 depth,
                                                u32 pixels) {
  u32 pass = 0;
  for (u32 k = 0; k < pixels; k++) {
    s32 difference = (s32)(depth - (reference_depth[k] & 0xFFFFFF));
    bool passes = (u32)(difference < 0 ? -difference : difference) <= video_3d_depth_equal_margin;
    masks[k] = passes ? 0xFF : 0;
    pass += passes;
  }
  return pass;
}

static u32 count_pass(const u8 *masks, u32 pixels) {
  u32 pass = 0;
  for (u32 k = 0; k < pixels; k++) pass += masks[k] != 0;
  return pass;
}

// A wireframe (alpha 0) polygon draws only its outline: the pixels its
// lines' edge counts cover. Returns the masks kept.
static u32 render_polygon_wireframe_mask(u8 *masks, const span_line_struct *lines, u32 height) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    for (u32 i = 0; i < l.count; i++, k++)
      if (i >= l.mark_left && i + l.mark_right < l.count) masks[k] = 0;
  }
  return count_pass(masks, k);
}

u32 render_polygon_alpha_test_generic(u8 *masks, const u32 *colors, u32 reference, u32 pixels) {
  u32 pass = 0;
  for (u32 k = 0; k < pixels; k++) {
    u8 mask = (colors[k] >> 24) <= (reference & 0xFF) ? 0 : masks[k];
    masks[k] = mask;
    pass += mask != 0;
  }
  return pass;
}

void render_polygon_alpha_id_test(u8 *masks, const u8 *reference_id, const u8 *pixel_alpha,
                                  u32 pixels, u32 polygon_id) {
  for (u32 k = 0; k < pixels; k++)
    if (reference_id[k] == polygon_id && pixel_alpha[k] != 31) masks[k] = 0;
}

void render_polygon_apply_fog(u32 *colors, u32 pixels) {
  for (u32 k = 0; k < pixels; k++) colors[k] |= 0x80000000;
}

void render_polygon_alpha_pass(u32 *colors, const u32 *reference_colors, u32 pixels,
                                      u8 *pixel_alpha) {
  for (u32 k = 0; k < pixels; k++) {
    u32 as = colors[k] >> 24, ad = (reference_colors[k] >> 24) & 31;
    colors[k] = (colors[k] & 0xFFFFFF) | (as > ad ? as : ad) << 24;
    pixel_alpha[k] = as;
  }
}

void render_polygon_alpha_combine_constant(u32 *colors, u32 depth, const u32 *reference_colors,
                                           u32 *reference_depth, u8 *reference_id,
                                           u32 polygon_id, const u8 *pixel_alpha,
                                           const u8 *masks, u32 pixels, bool depth_update,
                                           bool fog) {
  for (u32 k = 0; k < pixels; k++)
    merge_pixel(&colors[k], &reference_depth[k], &reference_id[k], depth, reference_colors[k],
                reference_depth[k], polygon_id, pixel_alpha[k], masks[k] != 0, depth_update, fog);
}

// Tile loads and writebacks ------------------------------------------------

template <typename scale>
static void load_depth(u32 *reference_depth, const u32 *tile, const span_line_struct *lines,
                       u32 height) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++, tile += scale::width) {
    memcpy(reference_depth + k, tile + lines[line].x, lines[line].count * 4);
    k += lines[line].count;
  }
}

void render_polygon_load_translucent_generic(render_working_set_struct *working,
                                             const u32 *depth_tile, const u32 *color_tile,
                                             const u8 *id_tile, u32 row_width,
                                             const span_line_struct *lines, u32 height) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    u32 offset = line * row_width + lines[line].x, count = lines[line].count;
    memcpy(working->reference_depth + k, depth_tile + offset, count * 4);
    memcpy(working->reference_colors + k, color_tile + offset, count * 4);
    memcpy(working->reference_id + k, id_tile + offset, count);
    k += count;
  }
}

void render_polygon_writeback_translucent_generic(u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                                  u32 row_width, const span_line_struct *lines,
                                                  u32 height, const u32 *colors,
                                                  const u32 *depth_words, const u8 *ids) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    u32 offset = line * row_width + lines[line].x, count = lines[line].count;
    memcpy(color_tile + offset, colors + k, count * 4);
    memcpy(depth_tile + offset, depth_words + k, count * 4);
    memcpy(id_tile + offset, ids + k, count);
    k += count;
  }
}

template <typename scale>
static void writeback_depth(u32 *depth_tile, const span_line_struct *lines, u32 height,
                            const u32 *reference_depth) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    memcpy(depth_tile + line * scale::width + lines[line].x, reference_depth + k,
           lines[line].count * 4);
    k += lines[line].count;
  }
}

// Shadow stencil ------------------------------------------------------------

static u32 stencil_row_mask(u32 scanline, u32 height) {
  u32 rows = height >= 32 ? 0xFFFFFFFFu : ((1u << height) - 1);
  return rows << scanline;
}

template <typename scale>
static void render_polygon_stencil_clear(video_3d_render_target_struct *render_target,
                                         u32 scanline, u32 height) {
  u32 mask = stencil_row_mask(scanline, height);
  u32 before = render_target->stencilling;
  if ((before & mask) == mask) return;
  render_target->stencilling = before | mask;
  for (u32 i = 0; i < height; i++) {
    if (before & (1u << (scanline + i))) continue;
    u32 *row = render_target->depth_buffer_tile + (scanline + i) * scale::width;
    for (u32 x = 0; x < scale::width; x++) row[x] &= 0x7FFFFFFF;
  }
}

// The flush of one batch ---------------------------------------------------

// Colour, texture and alpha stages of a batch whose depth test kept `pass`
// pixels, and its writeback; `interpolated`: the texel coordinates and
// (unless the batch has one colour) the colour planes were formed with the
// perspective steps.
// Inlined into the flush (no second call with nine arguments a batch);
// `batch` is the record the other arguments come from.
template <typename scale, u32 flags>
__attribute__((always_inline)) static inline void render_polygon_flush_colors(
    const render_batch_struct *batch, video_3d_render_target_struct *render_target,
                                        const span_line_struct *lines,
                                        geometry_polygon_struct *polygon, u32 scanline,
                                        u32 height, render_working_set_struct *working,
                                        u32 pixels, u32 pass, bool interpolated) {
  constexpr bool alpha = flags & POLYGON_RENDER_FLAG_ALPHA;
  constexpr bool textured = flags & POLYGON_RENDER_FLAG_TEXTURE;
  constexpr bool color_constant = flags & POLYGON_RENDER_FLAG_COLOR_CONSTANT;
  const video_3d_frame_state_struct *frame = &render_target->video->video_3d.frame;
  u32 attribute = polygon->attribute;
  u32 polygon_id = (attribute >> 24) & 63;
  // Wireframe outlines are drawn solid.
  u32 polygon_alpha = (attribute >> 16) & 31;
  if (polygon_alpha == 0) polygon_alpha = 31;
  u32 *color_tile = render_target->color_buffer_tile + scanline * scale::width;
  u32 *depth_tile = render_target->depth_buffer_tile + scanline * scale::width;
  u8 *masks = working->occlusion_masks;

  const texture_cache_element_struct *element = polygon->texture_cache_element;
  u32 shading = (attribute >> 4) & 3;
  // Modulation (shadow polygons modulate too) of a paletted texture
  // repeating both ways: the usual batch, textured in one pass (one colour
  // without colour planes).
  bool usual_texture = textured && (shading == 0 || shading == 3) && element->paletted &&
                       ((polygon->texture_image_param >> 16) & 0xF) == 3;
  u32 r = lines[0].r >> 3, g = lines[0].g >> 3, b = lines[0].b >> 3;
  if (color_constant) {
    if (!usual_texture) video_3d_kernels.fill_rgb(working->rgb, r, g, b, pixels);
  } else if (!interpolated) {
    video_3d_kernels.interpolate_rgb(working->rgb, lines, height, working->perspective_steps);
  }

  u32 *colors = working->colors;
  if (!textured) {
    if (polygon_alpha <= render_target->alpha_test_reference) return;
    render_polygon_shade_untextured(render_target->display_3d_control, frame->toon_cache,
                                    attribute, colors, working->rgb, polygon_alpha, pixels);
  } else {
    if (!interpolated)
      video_3d_kernels.interpolate_uv(working->uv, lines, height, working->perspective_steps);
    if (usual_texture) {
      if (color_constant)
        video_3d_kernels.texture_modulate_paletted_constant(colors, working->uv, masks, r, g, b,
                                                            element, polygon_alpha, pixels);
      else
        video_3d_kernels.texture_modulate_paletted(colors, working->uv, masks, working->rgb,
                                                   element, polygon_alpha, pixels);
    } else {
      render_polygon_generate_texture_addresses(polygon, working->texel_indexes, working->uv,
                                                pixels, masks, element->width, element->height);
      if (element->paletted)
        render_polygon_load_texels_paletted(colors, working->texel_indexes,
                                            (const u8 *)element->data, element->palette, pixels);
      else
        render_polygon_load_texels(colors, working->texel_indexes, (const u32 *)element->data,
                                   pixels);
      render_polygon_shade(render_target->display_3d_control, frame->toon_cache, attribute,
                           colors, colors, working->rgb, polygon_alpha, pixels);
    }
    // The test can only reject where the lowest alpha the texture and the
    // shading mode give is at or below the reference (alpha test off: 0,
    // which transparent texels reach).
    u32 reference = render_target->alpha_test_reference;
    if (render_polygon_lowest_alpha(attribute, polygon_alpha, element->alpha_floor) <=
        reference) {
      pass = video_3d_kernels.alpha_test(masks, colors, reference, pixels);
      if (pass == 0) return;
    }
  }

  bool fog = attribute & (1u << 15);
  if (fog) render_target->fog_active = 1;
  if (!alpha) {
    video_3d_kernels.writeback_opaque_batch(batch, scale::width,
                                            render_target->display_3d_control & (1u << 5));
    return;
  }

  if (render_target->display_3d_control & (1u << 3))
    video_3d_kernels.alpha_blend(colors, working->reference_colors, pixels, working->pixel_alpha);
  else
    render_polygon_alpha_pass(colors, working->reference_colors, pixels, working->pixel_alpha);
  video_3d_kernels.alpha_merge(colors, working->depth_values, working->reference_colors,
                               working->reference_depth, working->reference_id, polygon_id,
                               working->pixel_alpha, masks, pixels, attribute & (1u << 11), fog);
  u8 *id_tile = render_target->polygon_alpha_id_tile + scanline * scale::width;
  video_3d_kernels.writeback_translucent(color_tile, depth_tile, id_tile, scale::width, lines,
                                         height, colors, working->depth_values,
                                         working->reference_id);
}

static void perspective_steps(s16 *steps, const span_line_struct *lines, u32 height,
                              u32 render_flags) {
  if (render_flags & POLYGON_RENDER_FLAG_W_CONSTANT)
    video_3d_kernels.perspective_steps_w_constant(steps, lines, height);
  else
    video_3d_kernels.perspective_steps(steps, lines, height);
}

// The usual translucent batch (constant depth and w, one colour, a paletted
// texture repeating both ways, modulation; no shadow, equal test or
// wireframe) in one pass; false for any other, which takes the stages.
template <typename scale, u32 flags>
static inline bool render_polygon_flush_translucent_usual(
    video_3d_render_target_struct *render_target, const span_line_struct *lines,
    geometry_polygon_struct *polygon, u32 scanline, u32 height,
    render_working_set_struct *working, u32 pixels, u32 render_flags,
    geometry_vertex_struct *top_vertex) {
  u32 attribute = polygon->attribute;
  const texture_cache_element_struct *element = polygon->texture_cache_element;
  // Modulation (mode 0), not the equal test (bit 14), not wireframe (alpha 0).
  if ((attribute & 0x30) != 0 || (attribute & (1u << 14)) || !(attribute & (31u << 16)) ||
      !(render_flags & POLYGON_RENDER_FLAG_W_CONSTANT) || !element->paletted ||
      ((polygon->texture_image_param >> 16) & 0xF) != 3)
    return false;
  translucent_batch_struct batch;
  batch.element = element;
  batch.depth = limit_depth((flags & POLYGON_RENDER_FLAG_W_BUFFER) ? top_vertex->w
                                                                   : (u32)top_vertex->z << 9);
  batch.color = (lines[0].r >> 3) | (lines[0].g >> 3) << 8 | (lines[0].b >> 3) << 16;
  batch.alpha = (attribute >> 16) & 31;
  batch.alpha_reference = render_target->alpha_test_reference;
  batch.polygon_id = (attribute >> 24) & 63;
  batch.blend = render_target->display_3d_control & (1u << 3);
  batch.fog = attribute & (1u << 15);
  batch.depth_update = attribute & (1u << 11);
  u32 offset = scanline * scale::width;
  u32 kept = video_3d_kernels.translucent_paletted_constant(
      working, render_target->color_buffer_tile + offset, render_target->depth_buffer_tile + offset,
      render_target->polygon_alpha_id_tile + offset, scale::width, lines, height, pixels, &batch);
  if (kept && batch.fog) render_target->fog_active = 1;
  return true;
}

// Every batch but the usual opaque one (see render_polygon_flush), apart so
// that the usual batch's call saves and sets up only what it uses.
template <typename scale, u32 flags>
__attribute__((noinline)) static void render_polygon_flush_general(
    const render_batch_struct *batch) {
  video_3d_render_target_struct *render_target = batch->render_target;
  const span_line_struct *lines = batch->lines;
  geometry_polygon_struct *polygon = batch->polygon;
  render_working_set_struct *working = batch->working;
  u32 scanline = batch->scanline, height = batch->height, pixels = batch->pixels;
  u32 render_flags = batch->render_flags;
  geometry_vertex_struct *top_vertex = batch->top_vertex;
  constexpr bool alpha = flags & POLYGON_RENDER_FLAG_ALPHA;
  constexpr bool w_buffer = flags & POLYGON_RENDER_FLAG_W_BUFFER;
  constexpr bool depth_constant = flags & POLYGON_RENDER_FLAG_DEPTH_CONSTANT;
  u32 attribute = polygon->attribute;
  u32 polygon_id = (attribute >> 24) & 63;
  u32 *color_tile = render_target->color_buffer_tile + scanline * scale::width;
  u32 *depth_tile = render_target->depth_buffer_tile + scanline * scale::width;
  u8 *id_tile = render_target->polygon_alpha_id_tile + scanline * scale::width;
  u8 *masks = working->occlusion_masks;

  if constexpr (alpha && depth_constant && (flags & POLYGON_RENDER_FLAG_TEXTURE) &&
                (flags & POLYGON_RENDER_FLAG_COLOR_CONSTANT)) {
    if (render_polygon_flush_translucent_usual<scale, flags>(render_target, lines, polygon,
                                                             scanline, height, working, pixels,
                                                             render_flags, top_vertex))
      return;
  }

  // An opaque polygon of constant w (the usual one with perspective-correct
  // attributes is render_polygon_flush's): depth by z tested straight
  // against the tile, the steps only for a batch that kept pixels.
  bool shadow = ((attribute >> 4) & 3) == 3;
  bool depth_equal = attribute & (1u << 14);
  bool wireframe = ((attribute >> 16) & 31) == 0;
  if (!alpha && !w_buffer && !depth_constant && !shadow && !depth_equal && !wireframe) {
    u32 pass = video_3d_kernels.depth_test_z(working->depth_values, masks, depth_tile,
                                             scale::width, lines, height);
    if (pass == 0) return;
    perspective_steps(working->perspective_steps, lines, height, render_flags);
    render_polygon_flush_colors<scale, flags>(batch, render_target, lines, polygon,
                                              scanline, height, working, pixels, pass, false);
    return;
  }
  perspective_steps(working->perspective_steps, lines, height, render_flags);

  u32 constant_depth = 0;
  if (depth_constant) {
    constant_depth = limit_depth(w_buffer ? top_vertex->w : (u32)top_vertex->z << 9);
    render_polygon_set_buffer32(working->depth_values, constant_depth, pixels);
  } else if (w_buffer) {
    render_polygon_interpolate_w(working->depth_values, lines, height,
                                 working->perspective_steps);
  } else {
    video_3d_kernels.interpolate_z(working->depth_values, lines, height);
  }

  if (alpha)
    video_3d_kernels.load_translucent(working, depth_tile, color_tile, id_tile, scale::width, lines,
                                      height);
  else
    load_depth<scale>(working->reference_depth, depth_tile, lines, height);

  u32 pass;
  if (depth_equal)
    pass = depth_constant ? render_polygon_depth_compare_equal_constant(
                                masks, working->reference_depth, constant_depth, pixels)
                          : render_polygon_depth_compare_equal(masks, working->reference_depth,
                                                               working->depth_values, pixels);
  else
    pass = video_3d_kernels.depth_compare_less_than(masks, working->reference_depth,
                                                    working->depth_values, pixels);

  if (shadow) {
    if (polygon_id == 0) {
      render_polygon_stencil_clear<scale>(render_target, scanline, height);
      for (u32 k = 0; k < pixels; k++)
        if (masks[k] == 0) working->reference_depth[k] |= 0x80000000;
      writeback_depth<scale>(depth_tile, lines, height, working->reference_depth);
      return;
    }
    render_target->stencilling &= ~stencil_row_mask(scanline, height);
    for (u32 k = 0; k < pixels; k++) {
      u32 reference = working->reference_depth[k];
      if (!(reference & 0x80000000) || ((reference >> 24) & 63) == polygon_id) masks[k] = 0;
    }
    pass = count_pass(masks, pixels);
  }
  if (wireframe && pass != 0) pass = render_polygon_wireframe_mask(masks, lines, height);
  if (pass == 0) return;
  render_polygon_flush_colors<scale, flags>(batch, render_target, lines, polygon,
                                            scanline, height, working, pixels, pass, false);
}

// The usual opaque batch (depth by z, perspective-correct attributes, no
// shadow, equal test or wireframe): its depth test forms the attributes of
// the lines that kept a pixel in the same pass; the rest go to the general
// flush.
template <typename scale, u32 flags>
static void render_polygon_flush(const render_batch_struct *batch) {
  constexpr bool usual = !(flags & (POLYGON_RENDER_FLAG_ALPHA | POLYGON_RENDER_FLAG_W_BUFFER |
                                    POLYGON_RENDER_FLAG_DEPTH_CONSTANT));
  if constexpr (usual) {
    video_3d_render_target_struct *render_target = batch->render_target;
    const span_line_struct *lines = batch->lines;
    geometry_polygon_struct *polygon = batch->polygon;
    render_working_set_struct *working = batch->working;
    u32 scanline = batch->scanline, height = batch->height, pixels = batch->pixels;
    u32 attribute = polygon->attribute;
    // Not shadow (mode 3), not the equal test (bit 14), not wireframe
    // (alpha 0), and w not constant.
    if ((attribute & 0x30) != 0x30 && !(attribute & (1u << 14)) && (attribute & (31u << 16)) &&
        !(batch->render_flags & POLYGON_RENDER_FLAG_W_CONSTANT)) {
      // A batch of one colour gets its colour at texturing (or fills its
      // planes then).
      u32 pass = video_3d_kernels.depth_test_attributes_batch(batch, scale::width);
      if (pass == 0) return;
      render_polygon_flush_colors<scale, flags>(batch, render_target, lines, polygon,
                                                scanline, height, working, pixels, pass, true);
      return;
    }
  }
  render_polygon_flush_general<scale, flags>(batch);
}

template <typename scale, u32... flags>
static constexpr render_flush_table_struct make_flush_table(std::integer_sequence<u32, flags...>) {
  return {{render_polygon_flush<scale, flags>...}};
}

template <typename scale>
const render_flush_table_struct render_flush_functions<scale>::table =
    make_flush_table<scale>(std::make_integer_sequence<u32, 32>{});
template struct render_flush_functions<video_3d_scale_1x>;
template struct render_flush_functions<video_3d_scale_4x>;

// A copy of the record goes to the flush, so that the record stays as it
// came (the anti-aliased path draws it twice).
template <typename scale>
void render_polygon_setup(render_batch_struct *batch) {
  render_flush_function_type flush =
      render_flush_functions<scale>::table.f[batch->render_flags & 0x1F];
  const span_line_struct *const lines = batch->lines;
  const span_line_struct *line = lines, *const end = lines + batch->height;
  render_batch_struct part = *batch;
  auto flush_part = [&](const span_line_struct *first, const span_line_struct *last,
                        u32 pixels) {
    part.lines = first;
    part.scanline = batch->scanline + (u32)(first - lines);
    part.height = (u32)(last - first);
    part.pixels = pixels;
    flush(&part);
  };
  for (;;) {
    while (line != end && line->count == 0) line++;
    if (line == end) return;
    const span_line_struct *first = line;
    u32 pixels = 0;
    do {
      u32 count = line->count;
      if (count == 0) break;
      if (pixels + count > scale::batch_limit) {
        flush_part(first, line, pixels);
        first = line;
        pixels = 0;
      }
      pixels += count;
      line++;
    } while (line != end);
    flush_part(first, line, pixels);
  }
}

template void render_polygon_setup<video_3d_scale_1x>(render_batch_struct *);
template void render_polygon_setup<video_3d_scale_4x>(render_batch_struct *);
