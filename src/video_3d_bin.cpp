// Polygon binning: every polygon of the page is analysed once (extent, top
// vertex, constant attributes, texture), its flags word completed for the
// rasteriser, and its index appended to each of the 12 bins its lines touch,
// in drawing order. Also the bin clears that start a render target's tiles.
#include "video_3d_internal.h"

// Outline walks: row r, start s lists the vertex indexes from s, one per
// nibble. Rows 3-8 are plain cycles; row 9 is the quad-strip quad 0, 1, 3, 2.
static constexpr u32 vertex_order_entry(u32 row, u32 start) {
  if (row < 3 || row > 9) return 0;
  if (row == 9) {
    constexpr u32 flipped[4] = {0x2310, 0x0231, 0x3102, 0x1023};
    return start < 4 ? flipped[start] : 0;
  }
  if (start >= row) return 0;
  u32 entry = 0;
  for (u32 k = 0; k < row; k++) entry |= ((start + k) % row) << (4 * k);
  return entry;
}

static constexpr auto make_vertex_orders() {
  struct table { u32 v[80]; } t{};
  for (u32 i = 0; i < 80; i++) t.v[i] = vertex_order_entry(i / 8, i % 8);
  return t;
}
static constexpr auto vertex_orders_table = make_vertex_orders();
const u32 vertex_orders[80] = {
#define VO(i) vertex_orders_table.v[i]
  VO(0), VO(1), VO(2), VO(3), VO(4), VO(5), VO(6), VO(7), VO(8), VO(9), VO(10), VO(11), VO(12),
  VO(13), VO(14), VO(15), VO(16), VO(17), VO(18), VO(19), VO(20), VO(21), VO(22), VO(23), VO(24),
  VO(25), VO(26), VO(27), VO(28), VO(29), VO(30), VO(31), VO(32), VO(33), VO(34), VO(35), VO(36),
  VO(37), VO(38), VO(39), VO(40), VO(41), VO(42), VO(43), VO(44), VO(45), VO(46), VO(47), VO(48),
  VO(49), VO(50), VO(51), VO(52), VO(53), VO(54), VO(55), VO(56), VO(57), VO(58), VO(59), VO(60),
  VO(61), VO(62), VO(63), VO(64), VO(65), VO(66), VO(67), VO(68), VO(69), VO(70), VO(71), VO(72),
  VO(73), VO(74), VO(75), VO(76), VO(77), VO(78), VO(79)
#undef VO
};
static_assert(vertex_orders_table.v[3 * 8 + 1] == 0x021);

bool video_3d_sprite_path_enabled = true;
bool video_3d_triangle_path_enabled = true;

// The sort's keys: drawing-order index in bits 0-10, top line from bit 11,
// bottom line from bit 21; a full page each, sorted from one into the other.
template <typename scale>
struct polygon_sort_store {
  static u32 keys[2048];
  static u32 by_top[2048];
};
template <typename scale> u32 polygon_sort_store<scale>::keys[2048];
template <typename scale> u32 polygon_sort_store<scale>::by_top[2048];
static_assert(video_3d_scale_4x::height < 1024, "a line number fits the key's 10 bits");

// The last texture looked up; a palette offset no polygon has (they are 16
// bits) until the first look-up.
struct bin_lookup_memory {
  u32 texture_image_param = 0;
  u32 palette_offset = 0xFFFFFFFF;
  texture_cache_element_struct *element = nullptr;
};

// A textured polygon's cache element (looked up again only when the texture
// differs from the last one); POLYGON_RENDER_FLAG_TEXTURE when it has one.
static inline u32 bin_texture(video_3d_struct *video_3d, geometry_polygon_struct *polygon,
                              bin_lookup_memory *memory) {
  if (memory->texture_image_param != polygon->texture_image_param ||
      memory->palette_offset != polygon->texture_palette_offset) {
    memory->element = texture_cache_lookup(&video_3d->render_targets[0].video->texture_cache,
                                           polygon->texture_image_param,
                                           polygon->texture_palette_offset);
    memory->texture_image_param = polygon->texture_image_param;
    memory->palette_offset = polygon->texture_palette_offset;
  }
  polygon->texture_cache_element = memory->element;
  // A texture the cache could not hold (no host memory left) is drawn
  // untextured rather than read through a null element.
  return memory->element ? POLYGON_RENDER_FLAG_TEXTURE : 0;
}

static inline void video_3d_bin_polygon(video_3d_polygon_bin_struct *bin, u32 index) {
  bin->indexes[bin->offset++] = index;
}

static void bin_into_mask(video_3d_polygon_bin_struct *bins, u32 index, u32 first, u32 last) {
  if (first >= VIDEO_3D_BINS) return;
  if (last >= VIDEO_3D_BINS) last = VIDEO_3D_BINS - 1;
  for (u32 bin = first; bin <= last; bin++) video_3d_bin_polygon(&bins[bin], index);
}

enum polygon_shape { polygon_shape_area, polygon_shape_line, polygon_shape_dot, polygon_shape_none };

// Two of the vertexes on one screen point.
static bool polygon_repeats_vertex(const geometry_vertex_struct *vertexes, u32 count) {
  for (u32 a = 0; a + 1 < count; a++)
    for (u32 b = a + 1; b < count; b++)
      if (vertexes[a].x == vertexes[b].x && vertexes[a].y == vertexes[b].y) return true;
  return false;
}

// What a polygon covers on screen: an area, or (all its vertexes on one
// line, or on one point) a line or a dot, which the rasteriser draws one
// pixel wide. A slanted line is drawn only in the form of a line segment,
// with a vertex repeated; its vertexes apart on the line leave it a
// polygon of no area, of which the console draws nothing. A level line is
// always drawn.
static polygon_shape polygon_outline_shape(const geometry_vertex_struct *vertexes, u32 count) {
  s32 x0 = vertexes[0].x, y0 = vertexes[0].y;
  u32 k = 1;
  while (k < count && vertexes[k].x == x0 && vertexes[k].y == y0) k++;
  if (k == count) return polygon_shape_dot;
  s32 dx = (s32)vertexes[k].x - x0, dy = (s32)vertexes[k].y - y0;
  for (k++; k < count; k++)
    if ((s64)dx * ((s32)vertexes[k].y - y0) != (s64)dy * ((s32)vertexes[k].x - x0))
      return polygon_shape_area;
  if (dy != 0 && !polygon_repeats_vertex(vertexes, count)) return polygon_shape_none;
  return polygon_shape_line;
}

// The flags of what stays constant over a polygon: its colour (the high
// halves of the vertexes' packed z and colour words agree), and its depth
// and w. With the w-buffer the depth is w, so both follow w.
static inline u32 constant_flags(u32 zc_differ, bool w_constant, bool w_buffer) {
  u32 flags = (zc_differ >> 16) == 0 ? POLYGON_RENDER_FLAG_COLOR_CONSTANT : 0;
  if (w_buffer) {
    if (w_constant) flags |= POLYGON_RENDER_FLAG_DEPTH_CONSTANT | POLYGON_RENDER_FLAG_W_CONSTANT;
  } else {
    if ((zc_differ & 0xFFFF) == 0) flags |= POLYGON_RENDER_FLAG_DEPTH_CONSTANT;
    if (w_constant) flags |= POLYGON_RENDER_FLAG_W_CONSTANT;
  }
  return flags;
}

// Every vertex's w beyond the boundary.
static bool all_w_beyond(const geometry_vertex_struct *vertexes, u32 count, u32 boundary) {
  for (u32 k = 0; k < count; k++)
    if (vertexes[k].w <= boundary) return false;
  return true;
}

// Completes one polygon's flags; false when it is not drawn. Sets *min_y,
// *max_y (limited). Reached through analyse_any, which takes the binning
// context instead of nine arguments.
template <typename scale>
[[gnu::always_inline]] static inline bool
analyse_polygon(video_3d_struct *video_3d, geometry_struct *geometry,
                geometry_polygon_struct *polygon, geometry_vertex_struct *base_vertexes,
                u32 polygon_alpha, bool limit_y, bin_lookup_memory *memory, u32 *min_y_out,
                u32 *max_y_out) {
  const u32 H = scale::height;
  u32 count = polygon->flags & GEOMETRY_POLYGON_FLAGS_VERTEX_COUNT;
  if (count < 2 || count > POLYGON_VERTEXES_MAX) return false;
  if ((u32)polygon->vertex_base + count > GEOMETRY_VERTEX_LIST_SIZE) return false;
  geometry_vertex_struct *vertexes = base_vertexes + polygon->vertex_base;
  u32 min_y = 0xFFFFFFFF, max_y = 0, top = 0;
  // z and colour are compared as one word (z low, colour high): a half is
  // constant when its bits agree in the AND and the OR of all vertexes.
  u32 w_and = 0xFFFFFFFF, w_or = 0, zc_and = 0xFFFFFFFF, zc_or = 0;
  for (u32 i = 0; i < count; i++) {
    geometry_vertex_struct *vertex = &vertexes[i];
    u32 y = vertex->y;
    if (y > H) {
      y = H;
      // The manual-order path keeps the vertices as they are; the
      // rasteriser limits y when it reads them, so the extent is measured
      // the same way.
      if (limit_y) vertex->y = H;
    }
    if (y < min_y) {
      min_y = y;
      top = i;
    }
    if (y > max_y) max_y = y;
    u32 w = vertex->w, zc = (u32)vertex->z | (u32)vertex->color << 16;
    w_and &= w;
    w_or |= w;
    zc_and &= zc;
    zc_or |= zc;
  }
  u32 render_flags = polygon_alpha ? POLYGON_RENDER_FLAG_ALPHA : 0;
  switch (polygon_outline_shape(vertexes, count)) {
    case polygon_shape_dot:
      // A polygon of one pixel is hidden beyond DISP_1DOT_DEPTH (by w,
      // whatever the depth buffer holds) unless its attribute says always.
      if (!(polygon->attribute & (1u << 13)) &&
          all_w_beyond(vertexes, count, (u32)(geometry->display_dot_depth & 0x7FFF) << 9))
        return false;
      [[fallthrough]];
    case polygon_shape_line:
      render_flags |= POLYGON_RENDER_FLAG_LINE;
      // Lines and dots are at least one line high.
      if (max_y == min_y) max_y = min_y + 1;
      break;
    case polygon_shape_area:
      break;
    case polygon_shape_none:
      return false;
  }

  bool w_buffer = geometry->last_render_settings & 2;
  if (w_buffer) render_flags |= POLYGON_RENDER_FLAG_W_BUFFER;
  render_flags |= constant_flags(zc_and ^ zc_or, w_and == w_or, w_buffer);
  // DISP3DCNT bit 0 off draws every polygon untextured.
  if ((video_3d->display_3d_control & 1) && ((polygon->texture_image_param >> 26) & 7) != 0 &&
      ((polygon->attribute >> 4) & 3) != 3)
    render_flags |= bin_texture(video_3d, polygon, memory);

  // The renderer owns bits 8-31; clear what an earlier binning of the same
  // page wrote so the word is rebuilt from the same vertices.
  u32 flags = polygon->flags & 0xFF;
  if (max_y > H) max_y = H;
  // The line of the lowest vertexes is never drawn, at full size neither
  // (the console's pictures of flat-bottomed translucent, edge-marked and
  // wireframe quads end a line above it); lines and dots cover theirs.
  flags |= max_y << 23 | render_flags << 8;
  if (count > 8) {
    flags |= (POLYGON_ORDER_PLAIN + top) << 16;
  } else if (count != 4) {
    flags |= count << 19 | top << 16;
  } else if (polygon->flags & GEOMETRY_POLYGON_FLAGS_FLIP_VERTEXES) {
    u32 y3 = vertexes[3].y > H ? H : vertexes[3].y;
    if (top == 2 && y3 == min_y) top = 3;
    flags |= 9u << 19 | top << 16;
  } else {
    flags |= 4u << 19 | top << 16;
  }
  polygon->flags = flags;
  if (count == 4 && video_3d_sprite_path_enabled && !(render_flags & POLYGON_RENDER_FLAG_LINE))
    render_sprite_check(polygon, vertexes);
  *min_y_out = min_y;
  *max_y_out = max_y;
  return true;
}

// What the analysis of every polygon of one list shares.
struct bin_context {
  video_3d_struct *video_3d;
  geometry_struct *geometry;
  geometry_vertex_struct *base_vertexes;
  bin_lookup_memory memory;
  u32 polygon_alpha;
  u32 render_flags;     // the list's alpha flag, the w-buffer flag
  bool w_buffer;
  bool textures;        // DISP3DCNT bit 0
};

static bin_context make_bin_context(video_3d_struct *video_3d, geometry_struct *geometry,
                                    geometry_vertex_struct *base_vertexes, u32 polygon_alpha) {
  bin_context context{};
  context.video_3d = video_3d;
  context.geometry = geometry;
  context.base_vertexes = base_vertexes;
  context.polygon_alpha = polygon_alpha;
  u32 alpha_flag = polygon_alpha ? POLYGON_RENDER_FLAG_ALPHA : 0;
  context.w_buffer = (geometry->last_render_settings & 2) != 0;
  context.render_flags = alpha_flag | (context.w_buffer ? POLYGON_RENDER_FLAG_W_BUFFER : 0);
  context.textures = (video_3d->display_3d_control & 1) != 0;
  return context;
}

// A polygon's lines as min_y | max_y << 16, or this when it is not drawn.
constexpr u32 extent_not_drawn = 0xFFFFFFFF;

// Any outline, out of line: the binning loops keep their registers.
template <typename scale, bool limit_y>
[[gnu::noinline]] static u32 analyse_any(geometry_polygon_struct *polygon, bin_context *context) {
  u32 min_y, max_y;
  if (!analyse_polygon<scale>(context->video_3d, context->geometry, polygon,
                              context->base_vertexes, context->polygon_alpha, limit_y,
                              &context->memory, &min_y, &max_y))
    return extent_not_drawn;
  return min_y | max_y << 16;
}

// A polygon of three vertexes (most of a scene): the flags analyse_polygon
// gives, from word loads and without its loops. A triangle whose corners
// lie on one line (a line or a dot) goes to analyse_any.
template <typename scale, bool limit_y>
[[gnu::noinline]] static u32 analyse_triangle(geometry_polygon_struct *polygon,
                                              bin_context *context) {
  const u32 H = scale::height;
  if ((u32)polygon->vertex_base + 3 > GEOMETRY_VERTEX_LIST_SIZE) return extent_not_drawn;
  geometry_vertex_struct *v = context->base_vertexes + polygon->vertex_base;
  u32 xy[3], zc[3];
  memcpy(&xy[0], &v[0].x, 4);
  memcpy(&xy[1], &v[1].x, 4);
  memcpy(&xy[2], &v[2].x, 4);
  u32 y0 = xy[0] >> 16, y1 = xy[1] >> 16, y2 = xy[2] >> 16;
  // The y-sorted lists keep their vertexes limited, as the rasteriser reads
  // them; the outline test below sees the limited values there.
  if (y0 > H) {
    y0 = H;
    if (limit_y) v[0].y = H;
  }
  if (y1 > H) {
    y1 = H;
    if (limit_y) v[1].y = H;
  }
  if (y2 > H) {
    y2 = H;
    if (limit_y) v[2].y = H;
  }
  s32 x0 = xy[0] & 0xFFFF, oy0 = limit_y ? y0 : xy[0] >> 16;
  s32 oy1 = limit_y ? y1 : xy[1] >> 16, oy2 = limit_y ? y2 : xy[2] >> 16;
  s64 cross = (s64)((s32)(xy[1] & 0xFFFF) - x0) * (oy2 - oy0) -
              (s64)(oy1 - oy0) * ((s32)(xy[2] & 0xFFFF) - x0);
  if (cross == 0) return analyse_any<scale, limit_y>(polygon, context);
  // The first of the highest vertexes is the top.
  u32 min_y = y0, top = 0;
  if (y1 < min_y) min_y = y1, top = 1;
  if (y2 < min_y) min_y = y2, top = 2;
  u32 max_y = y0 > y1 ? y0 : y1;
  if (y2 > max_y) max_y = y2;
  memcpy(&zc[0], &v[0].z, 4);
  memcpy(&zc[1], &v[1].z, 4);
  memcpy(&zc[2], &v[2].z, 4);
  u32 w0 = v[0].w, w1 = v[1].w, w2 = v[2].w;
  bool w_constant = w0 == w1 && w0 == w2;
  u32 zc_differ = (zc[0] ^ zc[1]) | (zc[0] ^ zc[2]);
  u32 render_flags = context->render_flags | constant_flags(zc_differ, w_constant, context->w_buffer);
  u32 attribute = polygon->attribute;
  if (context->textures && ((polygon->texture_image_param >> 26) & 7) != 0 &&
      ((attribute >> 4) & 3) != 3)
    render_flags |= bin_texture(context->video_3d, polygon, &context->memory);
  polygon->flags = (polygon->flags & 0xFF) | max_y << 23 | render_flags << 8 | 3u << 19 |
                   top << 16;
  return min_y | max_y << 16;
}

// Opaque polygons are drawn by bottom line, then top line, then list order:
// two stable counting passes over keys that carry all three, so neither
// pass reads a polygon again. A polygon with no line to cover (top and
// bottom at the screen's end) is left out.
template <typename scale>
void video_3d_bin_polygons_y_sort(video_3d_struct *video_3d, geometry_struct *geometry,
                                  video_3d_polygon_bin_struct *polygon_bins,
                                  geometry_polygon_list_struct *polygon_list,
                                  geometry_vertex_struct *base_vertexes, u32 polygon_alpha) {
  const u32 H = scale::height;
  u32 *keys = polygon_sort_store<scale>::keys;
  u32 *by_top = polygon_sort_store<scale>::by_top;
  u32 top_starts[H + 1] = {}, bottom_starts[H + 1] = {};
  for (u32 bin = 0; bin < VIDEO_3D_BINS; bin++) polygon_bins[bin].offset = 0;
  u32 polygons = polygon_list->offset > 2048 ? 2048 : polygon_list->offset;
  u32 count = 0;
  bin_context context = make_bin_context(video_3d, geometry, base_vertexes, polygon_alpha);
  const u32 triangle_count = video_3d_triangle_path_enabled ? 3 : 16;  // 16: no count matches
  for (u32 i = 0; i < polygons; i++) {
    geometry_polygon_struct *polygon = &polygon_list->polygons[i];
    u32 extent = (polygon->flags & GEOMETRY_POLYGON_FLAGS_VERTEX_COUNT) == triangle_count
                     ? analyse_triangle<scale, true>(polygon, &context)
                     : analyse_any<scale, true>(polygon, &context);
    u32 min_y = extent & 0xFFFF, max_y = extent >> 16;
    if (extent == extent_not_drawn || max_y <= min_y) continue;
    keys[count++] = i | min_y << 11 | max_y << 21;
    top_starts[min_y]++;
    bottom_starts[max_y]++;
  }
  u32 top_sum = 0, bottom_sum = 0;
  for (u32 y = 0; y <= H; y++) {
    u32 tops = top_starts[y], bottoms = bottom_starts[y];
    top_starts[y] = top_sum;
    bottom_starts[y] = bottom_sum;
    top_sum += tops;
    bottom_sum += bottoms;
  }
  for (u32 k = 0; k < count; k++) {
    u32 key = keys[k];
    by_top[top_starts[(key >> 11) & 0x3FF]++] = key;
  }
  for (u32 k = 0; k < count; k++) {
    u32 key = by_top[k];
    keys[bottom_starts[key >> 21]++] = key;
  }
  for (u32 k = 0; k < count; k++) {
    u32 key = keys[k];
    bin_into_mask(polygon_bins, key & 0x7FF, ((key >> 11) & 0x3FF) >> scale::bin_shift,
                  ((key >> 21) - 1) >> scale::bin_shift);
  }
}

template <typename scale>
void video_3d_bin_polygons(video_3d_struct *video_3d, geometry_struct *geometry,
                           video_3d_polygon_bin_struct *polygon_bins,
                           geometry_polygon_list_struct *polygon_list,
                           geometry_vertex_struct *base_vertexes, u32 polygon_alpha) {
  if (!(polygon_alpha && (geometry->last_render_settings & 1))) {
    video_3d_bin_polygons_y_sort<scale>(video_3d, geometry, polygon_bins, polygon_list,
                                        base_vertexes, polygon_alpha);
    return;
  }
  for (u32 bin = 0; bin < VIDEO_3D_BINS; bin++) polygon_bins[bin].offset = 0;
  u32 polygons = polygon_list->offset > 2048 ? 2048 : polygon_list->offset;
  bin_context context = make_bin_context(video_3d, geometry, base_vertexes, polygon_alpha);
  const u32 triangle_count = video_3d_triangle_path_enabled ? 3 : 16;  // 16: no count matches
  for (u32 i = 0; i < polygons; i++) {
    geometry_polygon_struct *polygon = &polygon_list->polygons[i];
    u32 extent = (polygon->flags & GEOMETRY_POLYGON_FLAGS_VERTEX_COUNT) == triangle_count
                     ? analyse_triangle<scale, false>(polygon, &context)
                     : analyse_any<scale, false>(polygon, &context);
    if (extent == extent_not_drawn) continue;
    u32 min_y = extent & 0xFFFF, max_y = extent >> 16;
    bin_into_mask(polygon_bins, i, min_y >> scale::bin_shift, (max_y - 1) >> scale::bin_shift);
  }
}

// Bin clears ----------------------------------------------------------------

// Returns non-zero when a cleared pixel carries the fog flag (the rear
// plane is fogged like any polygon pixel with the flag).
template <typename scale>
u32 video_3d_clear_scanlines(video_3d_render_target_struct *render_target, u32 y, u32 height) {
  video_3d_struct *video_3d = &render_target->video->video_3d;
  const video_3d_frame_state_struct *frame = &video_3d->frame;
  u32 *colors = render_target->color_buffer_tile;
  u32 *depths = render_target->depth_buffer_tile;
  const u32 W = scale::width;
  if (!(video_3d->display_3d_control & (1u << 14))) {
    render_polygon_set_buffer32(colors, video_3d->clear_color, W * height);
    render_polygon_set_buffer32(depths, video_3d->clear_depth_id, W * height);
    return video_3d->clear_color >> 31;
  }
  const u16 *color_image = frame->rear_plane_color;
  const u16 *depth_image = frame->rear_plane_depth;
  u32 offset_x = frame->clear_image_offset & 0xFF;
  u32 offset_y = frame->clear_image_offset >> 8;
  u32 id = video_3d->clear_depth_id & 0x3F000000;
  const u32 pixel_shift = scale::hires ? 1 : 0;
  u32 fog_flags = 0;
  for (u32 row = 0; row < height; row++) {
    u32 image_row = (((y + row) >> pixel_shift) + offset_y) & 0xFF;
    for (u32 x = 0; x < W; x++) {
      u32 image_column = ((x >> pixel_shift) + offset_x) & 0xFF;
      u32 cp = color_image ? color_image[image_row * 256 + image_column] : 0x0000;
      u32 dp = depth_image ? depth_image[image_row * 256 + image_column] : 0xFFFF;
      colors[row * W + x] = texture_cache_build_pixel_embedded_alpha(cp) | (dp >> 15) << 31;
      depths[row * W + x] = id | (dp & 0x7FFF) << 9;
      fog_flags |= dp;
    }
  }
  return fog_flags >> 15;
}

template <typename scale>
void video_3d_clear_scanlines_alpha_id(video_3d_render_target_struct *render_target, u32 y,
                                       u32 height) {
  render_polygon_set_buffer8(render_target->polygon_alpha_id_tile, 255, scale::width * height);
}

#define INSTANTIATE(scale)                                                                     \
  template void video_3d_bin_polygons_y_sort<scale>(                                           \
      video_3d_struct *, geometry_struct *, video_3d_polygon_bin_struct *,                    \
      geometry_polygon_list_struct *, geometry_vertex_struct *, u32);                          \
  template void video_3d_bin_polygons<scale>(video_3d_struct *, geometry_struct *,             \
                                             video_3d_polygon_bin_struct *,                   \
                                             geometry_polygon_list_struct *,                  \
                                             geometry_vertex_struct *, u32);                   \
  template u32 video_3d_clear_scanlines<scale>(video_3d_render_target_struct *, u32, u32);     \
  template void video_3d_clear_scanlines_alpha_id<scale>(video_3d_render_target_struct *, u32, \
                                                         u32);
INSTANTIATE(video_3d_scale_1x)
INSTANTIATE(video_3d_scale_4x)
