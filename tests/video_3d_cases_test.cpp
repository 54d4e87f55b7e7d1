// Our small 3D scene programs (guest/programs/scene_3d_cases.c), run
// through the recompiler with the geometry engine and the renderer: a
// fogged rear plane, polygons that clipping turns into 9 and 10 vertexes,
// and lines, dots, wireframes and far-plane crossings. Each upper screen
// is written to build/screens and must equal its reference picture in
// tests/data (KELVASH_UPDATE_REFERENCE=1 writes the screens over the
// references); a few pixels that show the behaviour are checked by value
// as well.
#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "headless_scene.h"
#include "platform.h"
#include "screen_picture.h"
#include "geometry.h"
#include "video.h"

namespace {

struct pixel {
  u8 r, g, b;
  bool operator==(const pixel &) const = default;
};

pixel at(const picture_image &image, u32 x, u32 y) {
  const u8 *p = &image.rgb[(y * image.width + x) * 3];
  return {p[0], p[1], p[2]};
}

void PrintTo(const pixel &p, std::ostream *os) {
  *os << "(" << (u32)p.r << ", " << (u32)p.g << ", " << (u32)p.b << ")";
}

class Scene3dCases : public headless_scene_test {};

picture_image run_program(const std::string &program, u32 hires) {
  headless_run_scene(program, hires, 0, 8);
  return headless_screen_picture(0, hires ? 2 : 1);
}

// The rear plane carries the fog flag: it is fogged alike in every bin,
// the rows next to the fog polygon and all others.
void check_fogged_rear_plane(const picture_image &screen, u32 scale) {
  pixel fogged = at(screen, 4 * scale, 4 * scale);
  for (u32 y : {20u, 50u, 100u, 150u, 190u})
    EXPECT_EQ(at(screen, 4 * scale, y * scale), fogged) << "row " << y;
  EXPECT_EQ(at(screen, 250 * scale, 180 * scale), fogged);
  // Half way from the clear colour (0, 10, 20) to white.
  EXPECT_GT(fogged.r, 100);
  // The near quad has no fog: pure red, in the bins where the rear plane
  // is fogged too.
  EXPECT_EQ(at(screen, 80 * scale, 100 * scale), (pixel{252, 68, 68}));
}

void check_large_polygons(const picture_image &screen, u32 scale) {
  // The page drawn holds the two polygons with 10 and 9 vertexes.
  geometry_struct *geometry = &nds_system.video.geometry;
  const geometry_polygon_list_struct &list = geometry->polygon_list[geometry->buffer_page ^ 1];
  ASSERT_EQ(list.offset, 2u);
  EXPECT_EQ(list.polygons[0].flags & GEOMETRY_POLYGON_FLAGS_VERTEX_COUNT, 10u);
  EXPECT_EQ(list.polygons[1].flags & GEOMETRY_POLYGON_FLAGS_VERTEX_COUNT, 9u);
  pixel clear = at(screen, 0, 0);
  // The centre of each viewport lies inside its polygon.
  EXPECT_NE(at(screen, 64 * scale, 96 * scale), clear);
  EXPECT_NE(at(screen, 192 * scale, 96 * scale), clear);
}

// Native screen only: lines are one pixel of the render scale wide. The
// program's rows lie a little above whole rows measured downwards (its
// 4.12 coordinates are truncated upwards); the console truncates the
// downward y, so a row that is not a multiple of 24 lands on the row above
// the one meant (10 on 9, 70 on 69, 110 on 109), and row 12 on itself.
void check_lines(const picture_image &screen, u32 scale) {
  if (scale != 1) return;
  pixel clear = at(screen, 0, 0), white = {252, 252, 252};
  // The horizontal line covers x 8-57 on its row (9).
  EXPECT_EQ(at(screen, 8 * scale, 9 * scale), white);
  EXPECT_EQ(at(screen, 57 * scale, 9 * scale), white);
  EXPECT_EQ(at(screen, 58 * scale, 9 * scale), clear);
  EXPECT_EQ(at(screen, 8 * scale, 8 * scale), clear);
  EXPECT_EQ(at(screen, 8 * scale, 10 * scale), clear);
  // The vertical line covers rows 12-59 in column 110.
  EXPECT_EQ(at(screen, 110 * scale, 12 * scale), white);
  EXPECT_EQ(at(screen, 110 * scale, 59 * scale), white);
  EXPECT_EQ(at(screen, 110 * scale, 60 * scale), clear);
  // The line with both faces hidden is drawn.
  EXPECT_EQ(at(screen, 8 * scale, 53 * scale), (pixel{252, 252, 0}));
  // Dots: within the boundary depth, beyond it, beyond it but always.
  pixel cyan = {0, 252, 252};
  EXPECT_EQ(at(screen, 130 * scale, 12 * scale), cyan);
  EXPECT_EQ(at(screen, 140 * scale, 12 * scale), clear);
  EXPECT_EQ(at(screen, 150 * scale, 12 * scale), cyan);
  // The wireframe quad (vertex rows 69 and 109, columns 10-59; drawn at
  // full size, the row of its lowest vertexes left out): its outline drawn,
  // its inside showing the clear plane and the opaque quad behind.
  pixel orange = {252, 132, 0};
  EXPECT_EQ(at(screen, 30 * scale, 68 * scale), clear);
  EXPECT_EQ(at(screen, 30 * scale, 69 * scale), orange);
  EXPECT_EQ(at(screen, 30 * scale, 70 * scale), clear);
  EXPECT_EQ(at(screen, 10 * scale, 90 * scale), orange);
  EXPECT_EQ(at(screen, 59 * scale, 90 * scale), orange);
  EXPECT_EQ(at(screen, 30 * scale, 108 * scale), orange);
  EXPECT_EQ(at(screen, 15 * scale, 75 * scale), clear);
  pixel blue = {52, 52, 164};
  EXPECT_EQ(at(screen, 40 * scale, 95 * scale), blue);
  EXPECT_EQ(at(screen, 30 * scale, 109 * scale), blue);
  // The far-plane crossing quads: hidden without bit 12, clipped with it.
  EXPECT_EQ(at(screen, 200 * scale, 50 * scale), clear);
  EXPECT_EQ(at(screen, 200 * scale, 130 * scale), (pixel{252, 0, 0}));
  EXPECT_EQ(at(screen, 245 * scale, 130 * scale), clear);
}

// Native and high-resolution screens of one program against their
// references and the program's checks.
void check_program(const std::string &program, void (*check)(const picture_image &, u32)) {
  for (u32 hires = 0; hires < 2; hires++) {
    std::string name = program + (hires ? "_2x" : "");
    SCOPED_TRACE(name);
    picture_image screen = run_program(program, hires);
    expect_reference_picture(screen, name);
    check(screen, hires ? 2 : 1);
  }
}

TEST_F(Scene3dCases, FoggedRearPlaneIsFoggedInEveryBin) {
  check_program("scene_3d_fog", check_fogged_rear_plane);
  check_program("scene_3d_fog_edges", check_fogged_rear_plane);
}

TEST_F(Scene3dCases, PolygonsClippedToNineAndTenVertexesAreDrawn) {
  check_program("scene_3d_large", check_large_polygons);
}

TEST_F(Scene3dCases, LinesDotsWireframesAndFarPlaneCrossings) {
  check_program("scene_3d_lines", check_lines);
}

}  // namespace
