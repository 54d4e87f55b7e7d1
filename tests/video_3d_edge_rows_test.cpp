// Full-size polygons: with edge marking or anti-aliasing on, the console
// draws the line of a polygon's lowest vertexes too (and widens slanted
// right edges). Small scenes built straight into a geometry page, checked
// as exact masks and pixel words; the images go to build/screens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "config.h"
#include "png_image.h"
#include "video_3d_internal.h"

namespace {

video_struct *video;
config_struct config;
alignas(16) u8 texture_memory[4][0x20000];
alignas(16) u16 palette_memory[6][0x2000];

geometry_struct &geometry() { return video->geometry; }
video_3d_struct &video_3d() { return video->video_3d; }

const u32 white_id_9 = 31u << 16 | 9u << 24;  // opaque, modulation, polygon id 9
const u32 white = 0x1F3F3F3F;
const u32 red = 0x1F00003F;  // edge colour 1 (ids 8-15)

struct edge_rows_fixture : public ::testing::Test {
  static void SetUpTestSuite() {
    video = new video_struct();
    video->config = &config;
    for (u32 i = 0; i < 4; i++) video->texture_slots[i] = texture_memory[i];
    for (u32 i = 0; i < 6; i++) video->texture_palette_slots[i] = palette_memory[i];
    initialize_texture_cache(&video->texture_cache, video);
    geometry().texture_cache = &video->texture_cache;
    initialize_video_3d(video);
  }

  void SetUp() override {
    config.threaded_3d = 0;
    config.hires_3d = 0;
    config.batch_threads_3d_count = 1;
    config.disable_edge_marking = 0;
    reset_video_3d(&video_3d());
    reset_texture_cache(&video->texture_cache);
    geometry().buffer_page = 0;  // the renderer draws page 1
    geometry().vertex_list[1].offset = 0;
    geometry().polygon_list[1].offset = 0;
    geometry().alpha_polygon_list[1].offset = 0;
    geometry().last_render_settings = 0;
    geometry().display_3d_control = 0;
    geometry().alpha_test_reference = 0;
    memset(geometry().fog_table, 0, 32);
    memset(geometry().edge_cache, 0, 24);
    geometry().edge_cache[1] = 63;
    memset(geometry().toon_cache, 0, 96);
    video_3d().clear_color = 0;
    video_3d().clear_depth_id = 0xFFFFFF;
  }

  // One opaque white polygon with the given corners, all at one depth.
  void polygon(std::initializer_list<std::pair<u32, u32>> corners) {
    geometry_vertex_list_struct &vertexes = geometry().vertex_list[1];
    u32 first = vertexes.offset;
    for (auto [x, y] : corners) {
      geometry_vertex_struct &vertex = vertexes.vertexes[vertexes.offset++];
      vertex = {};
      vertex.x = (u16)x;
      vertex.y = (u16)y;
      vertex.z = 0x4000;
      vertex.w = 0x1000;
      vertex.color = 0x7FFF;
    }
    geometry_polygon_list_struct &list = geometry().polygon_list[1];
    geometry_polygon_struct &polygon = list.polygons[list.offset++];
    polygon = {};
    polygon.vertex_base = first;
    polygon.flags = (u32)corners.size();
    polygon.attribute = white_id_9;
  }

  u32 *render(const std::string &name) {
    geometry().update_framebuffer = 1;
    update_frame_3d(video, 0);
    u32 *image = video_3d().color_buffer_render;
    picture_image picture;
    picture.width = 256;
    picture.height = 192;
    for (u32 i = 0; i < 256 * 192; i++)
      for (u32 c = 0; c < 3; c++) picture.rgb.push_back(((image[i] >> (8 * c)) & 0x3F) << 2);
    std::string directory = std::string(KELVASH_BINARY_DIR) + "/screens";
    mkdir(directory.c_str(), 0755);
    png_image_write(directory + "/" + name + ".png", picture);
    return image;
  }

  static std::vector<std::string> mask(const u32 *image, u32 x0, u32 y0, u32 w, u32 h) {
    std::vector<std::string> rows;
    for (u32 y = y0; y < y0 + h; y++) {
      std::string row;
      for (u32 x = x0; x < x0 + w; x++) row += (image[y * 256 + x] >> 24) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
};

struct bottom_row_case {
  const char *name;
  u32 display_3d_control;
  u32 top, bottom;  // the rectangle's vertex lines; columns 3 to 7
  std::vector<std::string> expected;  // columns 2-8 from line top - 1
};

TEST_F(edge_rows_fixture, FullSizeRectanglesDrawTheLineOfTheirLowestVertexes) {
  const bottom_row_case cases[] = {
    // Without edge marking or anti-aliasing the bottom line stays out.
    {"edge_rows_small", 0, 2, 5, {".......", ".####..", ".####..", ".####..", "......."}},
    // Full size: the bottom line too; the vertical right edge is not widened.
    {"edge_rows_marked", 1u << 5, 2, 5,
     {".......", ".####..", ".####..", ".####..", ".####..", "......."}},
    {"edge_rows_antialiased", 1u << 4, 2, 5,
     {".......", ".####..", ".####..", ".####..", ".####..", "......."}},
    // A bottom on the first line of the next bin is drawn there.
    {"edge_rows_bin_border", 1u << 5, 13, 16,
     {".......", ".####..", ".####..", ".####..", ".####..", "......."}},
  };
  for (const bottom_row_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    geometry().display_3d_control = c.display_3d_control;
    polygon({{3, c.top}, {7, c.top}, {7, c.bottom}, {3, c.bottom}});
    u32 *image = render(c.name);
    EXPECT_EQ(mask(image, 2, c.top - 1, 7, (u32)c.expected.size()), c.expected);
    if (c.display_3d_control & (1u << 5)) {
      // The bottom line is outline over the clear plane: edge colour across;
      // the line above it is inside but for its left end.
      for (u32 x = 3; x < 7; x++) EXPECT_EQ(image[c.bottom * 256 + x], red) << x;
      EXPECT_EQ(image[(c.bottom - 1) * 256 + 3], red);
      EXPECT_EQ(image[(c.bottom - 1) * 256 + 4], white);
    } else if (c.display_3d_control & (1u << 4)) {
      for (u32 x = 3; x < 7; x++) EXPECT_EQ(image[c.bottom * 256 + x], white) << x;
    }
  }
}

TEST_F(edge_rows_fixture, PointedBottomIsOneDotWithEdgeMarking) {
  // A vertical left edge and a slope of -1 meeting at (2, 5): the slanted
  // right ends are widened by one, and the bottom vertex is one dot.
  geometry().display_3d_control = 1u << 5;
  polygon({{2, 1}, {6, 1}, {2, 5}});
  u32 *image = render("edge_rows_pointed");
  std::vector<std::string> expected = {
    "........",
    "..#####.",
    "..####..",
    "..###...",
    "..##....",
    "..#.....",
    "........",
  };
  EXPECT_EQ(mask(image, 0, 0, 8, 7), expected);
  EXPECT_EQ(image[5 * 256 + 2], red);
  EXPECT_EQ(image[2 * 256 + 3], white);
}

}  // namespace
