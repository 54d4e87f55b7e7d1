// Binning's triangle path against the analysis of any outline: the same
// bins (entries and order), flags words, texture elements and limited
// vertexes for varied pages at both scales, in depth-sorted and manual
// translucent order, with and without w-buffering, edge marking and
// anti-aliasing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "config.h"
#include "video_3d_internal.h"

namespace {

// Builds random pages in page 1 of the geometry lists, bins each page twice, first with the
// triangle path switched on and then off, and compares what the two passes leave behind. The video
// object, its lists and the path switch are globals shared by both passes, so bin_page puts the
// vertexes back and clears the texture elements before it bins, and copies its results out before
// the next pass overwrites them.
video_struct *video;
config_struct config;
alignas(16) u8 texture_memory[4][0x20000];
alignas(16) u16 palette_memory[6][0x2000];

geometry_struct &geometry() { return video->geometry; }
video_3d_struct &video_3d() { return video->video_3d; }

// What binning leaves behind for one page.
struct binning_result {
  // The count in front keeps bins apart: index 5 in the first of two bins reads 1, 5, 0, in the
  // second 0, 1, 5.
  std::vector<u32> entries;  // per bin: count, then the indexes; opaque, then translucent
  std::vector<u32> flags;
  std::vector<const void *> elements;
  std::vector<u16> vertex_ys;
  bool operator==(const binning_result &) const = default;
};

struct bin_fixture : public ::testing::Test {
  static void SetUpTestSuite() {
    video = new video_struct();
    video->config = &config;
    for (u32 i = 0; i < 4; i++) video->texture_slots[i] = texture_memory[i];
    for (u32 i = 0; i < 6; i++) video->texture_palette_slots[i] = palette_memory[i];
    initialize_texture_cache(&video->texture_cache, video);
    geometry().texture_cache = &video->texture_cache;
    initialize_reciprocal_tables();
    // Binning looks textures up through the first render target.
    video_3d().render_targets[0].video = video;
  }
  // The switch is a global that outlives this suite, so it is left on for other tests.
  static void TearDownTestSuite() { video_3d_triangle_path_enabled = true; }

  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 random{3};
  u32 vertex_count = 0;

  void clear() {
    geometry().vertex_list[1].offset = 0;
    geometry().polygon_list[1].offset = 0;
    geometry().alpha_polygon_list[1].offset = 0;
    vertex_count = 0;
  }
  u32 vertex(u32 x, u32 y, u32 w, u32 z, u32 color) {
    geometry_vertex_struct &vertex = geometry().vertex_list[1].vertexes[vertex_count];
    vertex = {};
    vertex.x = (u16)x, vertex.y = (u16)y, vertex.w = w, vertex.z = (u16)z;
    vertex.color = (u16)color;
    geometry().vertex_list[1].offset = ++vertex_count;
    return vertex_count - 1;
  }
  // A polygon names its vertexes only by base and count, so the caller must have added them one
  // after another from first.
  void polygon(u32 first, u32 count, u32 attribute, bool translucent) {
    geometry_polygon_list_struct &list =
        translucent ? geometry().alpha_polygon_list[1] : geometry().polygon_list[1];
    geometry_polygon_struct &polygon = list.polygons[list.offset++];
    polygon = {};
    polygon.vertex_base = (u16)first;
    // The low bits hold the vertex count. The flip flag is masked out of the random bits, so it
    // comes only from the one-in-four draw.
    polygon.flags = count | (random() % 4 == 0 ? GEOMETRY_POLYGON_FLAGS_FLIP_VERTEXES : 0) |
                    (random() & 0xF0 & ~GEOMETRY_POLYGON_FLAGS_FLIP_VERTEXES);
    polygon.attribute = attribute;
    u32 format = random() % 8;
    // The size fields stay within 0-3, so sides are 8 to 64 texels, and the small address keeps
    // every texture near the start of slot 0.
    polygon.texture_image_param = format << 26 | (random() % 4) << 20 | (random() % 4) << 23 |
                                  (random() & 0x3FF);
    polygon.texture_palette_offset = (u16)(random() % 3);
  }

  // Corners from a small grid (many share a point or a line), from the
  // screen, or from anywhere in 16 bits (below the screen's end too).
  u32 corner(u32 style, u32 scale) {
    u32 x, y;
    if (style == 0) {
      x = 40 + random() % 3, y = 40 + random() % 3;
    } else if (style == 1) {
      x = random() % (256 * scale), y = random() % (200 * scale);
    } else {
      x = random() & 0xFFFF, y = random() % 3 == 0 ? random() & 0xFFFF : random() % (200 * scale);
    }
    u32 w = random() % 4 == 0 ? random() % 0x400 : random();
    // Shared values make uniform polygons common enough to meet: all three corners of a triangle
    // draw this depth about once in 27.
    u32 z = random() % 3 == 0 ? 0x1234 : random();
    u32 color = random() % 3 == 0 ? 0x7FFF : random();
    return vertex(x, y, w, z, color);
  }

  void build_page(u32 scale) {
    clear();
    for (u32 n = 0; n < 300; n++) {
      u32 style = random() % 3;
      // Two thirds are plain triangles; the rest have 0 to 15 vertexes, so empty, one-point and
      // two-point outlines occur too. A count of 0 still uses up the one vertex added below.
      u32 count = random() % 3 == 0 ? random() % 16 : 3;
      u32 first = corner(style, scale);
      bool same_w = random() % 4 == 0;
      geometry_vertex_struct *vertexes = geometry().vertex_list[1].vertexes;
      for (u32 k = 1; k < count; k++) {
        u32 v = corner(style, scale);
        if (same_w) vertexes[v].w = vertexes[first].w;
      }
      u32 alpha = random() % 4 == 0 ? random() % 32 : 31;
      // Alpha sits in bits 16-20, the mode in bits 4-5, the polygon ID in bits 24-29. Bit 13
      // decides whether one-dot polygons beyond display_dot_depth are still shown.
      u32 attribute = alpha << 16 | (random() % 4) << 4 | (random() & 1) << 13 |
                      (random() % 64) << 24;
      // Alpha 1-30 goes to the translucent list; 0 and 31 both go to the opaque one.
      polygon(first, count, attribute, alpha >= 1 && alpha <= 30);
    }
    // A polygon whose vertexes run past the list's end.
    geometry_vertex_list_struct &list = geometry().vertex_list[1];
    // With this base the third index equals GEOMETRY_VERTEX_LIST_SIZE, one past the last vertex.
    u32 at = GEOMETRY_VERTEX_LIST_SIZE - 2;
    for (u32 k = 0; k < 2; k++) list.vertexes[at + k] = list.vertexes[k];
    polygon(at, 3, 31u << 16, false);
  }

  template <typename scale>
  binning_result bin_page(const std::vector<geometry_vertex_struct> &vertexes) {
    // Binning limits vertex y in place, so without this copy the second pass would start from the
    // first one's output. Elements are cleared below so that a pointer left by the first pass
    // cannot pass for one found by the second.
    std::copy(vertexes.begin(), vertexes.end(), geometry().vertex_list[1].vertexes);
    for (geometry_polygon_list_struct *list :
         {&geometry().polygon_list[1], &geometry().alpha_polygon_list[1]})
      for (u32 i = 0; i < list->offset; i++) list->polygons[i].texture_cache_element = nullptr;
    video_3d_bin_polygons_y_sort<scale>(&video_3d(), &geometry(), video_3d().polygon_bins,
                                        &geometry().polygon_list[1],
                                        geometry().vertex_list[1].vertexes, 0);
    video_3d_bin_polygons<scale>(&video_3d(), &geometry(), video_3d().alpha_polygon_bins,
                                 &geometry().alpha_polygon_list[1],
                                 geometry().vertex_list[1].vertexes, 1);
    binning_result result;
    for (video_3d_polygon_bin_struct *bins :
         {video_3d().polygon_bins, video_3d().alpha_polygon_bins})
      for (u32 bin = 0; bin < VIDEO_3D_BINS; bin++) {
        result.entries.push_back(bins[bin].offset);
        for (u32 k = 0; k < bins[bin].offset; k++) result.entries.push_back(bins[bin].indexes[k]);
      }
    for (geometry_polygon_list_struct *list :
         {&geometry().polygon_list[1], &geometry().alpha_polygon_list[1]})
      for (u32 i = 0; i < list->offset; i++) {
        result.flags.push_back(list->polygons[i].flags);
        result.elements.push_back(list->polygons[i].texture_cache_element);
      }
    // Covers the whole list, not just the page's vertexes, so a y changed in an unused slot shows
    // up as well.
    for (u32 i = 0; i < vertexes.size(); i++)
      result.vertex_ys.push_back(geometry().vertex_list[1].vertexes[i].y);
    return result;
  }

  template <typename scale>
  void expect_paths_agree(u32 round) {
    const geometry_vertex_struct *first = geometry().vertex_list[1].vertexes;
    // Taken before either pass and at full list size, so it includes the two vertexes build_page
    // puts at the end.
    std::vector<geometry_vertex_struct> vertexes(first, first + GEOMETRY_VERTEX_LIST_SIZE);
    video_3d_triangle_path_enabled = true;
    binning_result triangle = bin_page<scale>(vertexes);
    video_3d_triangle_path_enabled = false;
    binning_result general = bin_page<scale>(vertexes);
    video_3d_triangle_path_enabled = true;
    // Two empty results would also agree, so this asks for a minimum of work. The bins still hold
    // the general pass here; only opaque entries are summed, and a polygon counts once for each
    // bin it is in.
    u32 entries = 0;
    for (u32 bin = 0; bin < VIDEO_3D_BINS; bin++) entries += video_3d().polygon_bins[bin].offset;
    EXPECT_GT(entries, 100u) << "round " << round;
    EXPECT_TRUE(triangle.entries == general.entries) << "round " << round;
    EXPECT_TRUE(triangle.flags == general.flags) << "round " << round;
    EXPECT_TRUE(triangle.elements == general.elements) << "round " << round;
    EXPECT_TRUE(triangle.vertex_ys == general.vertex_ys) << "round " << round;
  }
};

TEST_F(bin_fixture, TrianglePathBinsWhatTheGeneralAnalysisBins) {
  // Slot 1 is filled too because 4x4 compressed textures in slot 0 take their palette data from
  // there.
  for (u32 i = 0; i < 0x20000; i++)
    texture_memory[0][i] = (u8)random(), texture_memory[1][i] = (u8)random();
  for (u32 i = 0; i < 0x2000; i++) palette_memory[0][i] = (u16)random();
  // The arrays were written directly, behind the cache's back, so it is reset before the first
  // lookup.
  reset_texture_cache(&video->texture_cache);
  // Texturing and the two settings bits repeat every 8 rounds and the scale every 3, so 24 rounds
  // meet each of the 8 combinations three times: twice at 1x and once at 4x.
  for (u32 round = 0; round < 24; round++) {
    // Texturing, edge marking (full size), anti-aliasing, alpha blending
    // in turn; w-buffering and manual translucent order in turn.
    video_3d().display_3d_control = (round & 1) | (random() & 0xFFE);
    // Bit 0 is manual translucent order, bit 1 w-buffering: rounds 0-1 give 0, 2-3 give 1, 4-5
    // give 2, 6-7 give 3.
    geometry().last_render_settings = (round >> 1) & 3;
    geometry().display_dot_depth = random() & 0x7FFF;
    // This is the factor per side, so 2 goes with video_3d_scale_4x, which has four times the
    // pixels.
    u32 scale = round % 3 == 2 ? 2 : 1;
    build_page(scale);
    if (scale == 1)
      expect_paths_agree<video_3d_scale_1x>(round);
    else
      expect_paths_agree<video_3d_scale_4x>(round);
  }
}

}  // namespace
