// Full-size polygons: with edge marking or anti-aliasing on, the console
// widens slanted right edges, but leaves the line of a polygon's lowest
// vertexes out as at normal size (its captured pictures of flat-bottomed
// quads end a line above it). Small scenes built straight into a geometry page, checked
// as exact masks and pixel words; the images go to build/screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video_3d_page_scene.h"

namespace {

const u32 white = 0x1F3F3F3F;
const u32 red = 0x1F00003F;  // edge colour 1 (ids 8-15)

struct edge_rows_fixture : public ::testing::Test {
  static video_3d_page_scene &scene() {
    static video_3d_page_scene shared;
    return shared;
  }
  void SetUp() override { scene().reset(); }
  void polygon(std::initializer_list<std::pair<u32, u32>> corners) { scene().polygon(corners); }

  static std::vector<std::string> mask(const std::vector<u32> &image, u32 x0, u32 y0, u32 w,
                                       u32 h) {
    return video_3d_coverage_mask(image.data(), x0, y0, w, h);
  }
};

struct bottom_row_case {
  const char *name;
  u32 display_3d_control;
  u32 top, bottom;  // the rectangle's vertex lines; columns 3 to 7
  std::vector<std::string> expected;  // columns 2-8 from line top - 1
};

TEST_F(edge_rows_fixture, FullSizeRectanglesLeaveTheLineOfTheirLowestVertexesOut) {
  const std::vector<std::string> three_lines = {".......", ".####..", ".####..", ".####..",
                                                "......."};
  const bottom_row_case cases[] = {
    {"edge_rows_small", 0, 2, 5, three_lines},
    // Full size: the vertical right edge is not widened, the bottom line
    // stays out.
    {"edge_rows_marked", 1u << 5, 2, 5, three_lines},
    {"edge_rows_antialiased", 1u << 4, 2, 5, three_lines},
    // A bottom on the first line of the next bin leaves that bin empty.
    {"edge_rows_bin_border", 1u << 5, 13, 16, three_lines},
  };
  for (const bottom_row_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    polygon({{3, c.top}, {7, c.top}, {7, c.bottom}, {3, c.bottom}});
    std::vector<u32> image = scene().render(c.display_3d_control, c.name);
    EXPECT_EQ(mask(image, 2, c.top - 1, 7, (u32)c.expected.size()), c.expected);
    if (c.display_3d_control & (1u << 5)) {
      // The last drawn line is outline over the clear plane: edge colour
      // across; the line above it is inside but for its left end.
      for (u32 x = 3; x < 7; x++) EXPECT_EQ(image[(c.bottom - 1) * 256 + x], red) << x;
      EXPECT_EQ(image[(c.bottom - 2) * 256 + 3], red);
      EXPECT_EQ(image[(c.bottom - 2) * 256 + 4], white);
    }
  }
}

// Translucent polygons: at full size when alpha blending (DISP3DCNT bit
// 3) is on, whatever edge marking says, and small when it is off (GBATEK,
// "Polygon Size"). A rectangle and a triangle with a slanted right edge,
// alpha 16: '#' where the pixel took the polygon's alpha.
TEST_F(edge_rows_fixture, TranslucentPolygonsAreFullSizeWithAlphaBlending) {
  struct translucent_case {
    const char *name;
    u32 display_3d_control;
    std::vector<std::string> expected;  // columns 2-12 from line 1
  };
  const translucent_case cases[] = {
      // The falling 45-degree right edge leaves its pixels out; where it
      // meets the left edge the left edge's pixel stays.
      {"edge_rows_translucent_small", 0,
       {"...........", ".####......", ".####.###..", ".####.##...", "......#....",
        "......#....", "..........."}},
      // Edge marking on, alpha blending off: translucent polygons stay
      // small (GBATEK "Polygon Size").
      {"edge_rows_translucent_marked", 1u << 5,
       {"...........", ".####......", ".####.###..", ".####.##...", "......#....",
        "......#....", "..........."}},
      // Full size keeps the right edge's pixels; neither draws the line of
      // the lowest vertexes.
      {"edge_rows_translucent_blended", 1u << 3,
       {"...........", ".####......", ".####.####.", ".####.###..", "......##...",
        "......#....", "..........."}},
  };
  const u32 translucent = 16u << 16 | 9u << 24;
  for (const translucent_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    scene().polygon({{3, 2}, {7, 2}, {7, 5}, {3, 5}}, translucent);
    scene().polygon({{8, 3}, {12, 3}, {8, 7}}, translucent);
    std::vector<u32> image = scene().render(c.display_3d_control, c.name);
    EXPECT_EQ(mask(image, 2, 1, 11, 7), c.expected);
  }
}

// Edge marking flags a polygon's outline all round: its top line too,
// which has nothing of the polygon above it. Red marks the painted edge
// colour, # the polygon's own colour; the top in a bin's first line and
// just above a bin border (the rest drawn in the next bin) alike.
TEST_F(edge_rows_fixture, EdgeMarkingPaintsTheTopEdgeWhole) {
  struct top_case {
    const char *name;
    u32 top;
  };
  const top_case cases[] = {{"edge_rows_top", 2}, {"edge_rows_top_bin_start", 16},
                            {"edge_rows_top_bin_border", 15}};
  const std::vector<std::string> expected = {
      ".......", ".RRRR..", ".R##R..", ".RRRR..", ".......", ".......",
  };
  for (const top_case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    polygon({{3, c.top}, {7, c.top}, {7, c.top + 3}, {3, c.top + 3}});
    // A triangle with a flat top: its whole first line is outline (its
    // shallow right edge starts left of x 30 already on that line).
    polygon({{20, c.top}, {30, c.top}, {20, c.top + 6}});
    std::vector<u32> image = scene().render(1u << 5, c.name);
    std::vector<std::string> painted;
    for (u32 y = c.top - 1; y < c.top + 5; y++) {
      std::string row;
      for (u32 x = 2; x < 9; x++) {
        u32 word = image[y * 256 + x];
        row += word == red ? 'R' : word == white ? '#' : '.';
      }
      painted.push_back(row);
    }
    EXPECT_EQ(painted, expected);
    for (u32 x = 20; x < 30; x++) EXPECT_EQ(image[c.top * 256 + x], red) << x;
  }
}

}  // namespace
