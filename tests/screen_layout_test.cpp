// The presenter's layout arithmetic as plain functions: the view, touch and
// menu rectangles for every orientation and scale on a 1920x1080 and an
// 800x480 display, and the mouse-to-touchscreen mapping at its edges.
#include <gtest/gtest.h>

#include "gles_layout.h"
#include "gles_screen.h"

namespace {

// One row of the layout table: the display size and request, then the rectangles expected back.
// Rows are filled by position, so a field added or moved here shifts the meaning of every row
// below.
struct layout_case {
  // Scale 0 asks for the fitted size; 1 to 4 ask for that multiple of 256x192 per screen and fall
  // back to the fit when it is too large. Vertical scale 3 on 1080 lines needs 384 * 3 = 1152,
  // more than 1026, so it expects the same row as scale 0.
  u32 width, height, orientation, scale;
  s32 view_x, view_y;
  u32 view_w, view_h;
  // The touch rectangle is the lower half of a vertical view, the right half of a horizontal one
  // and the whole of a single one. For the vertical fit on 1920x1080 it starts at 27 + 1026 / 2 =
  // 540.
  s32 touch_x, touch_y;
  u32 touch_w, touch_h;
  const float *vertices;
};

// Short names keep the table rows on one line. They point at the presenter's own tables, since the
// test compares addresses and not contents.
const float *V = screen_vertex_data_vertical;
const float *H = screen_vertex_data_horizontal;
const float *S = screen_vertex_data_single_screen;

// Expected values worked out by hand from the layout rules: H95 = H*95/100,
// W95 = W*95/100; vertical fits 384s into H95, horizontal 512s into W95,
// single 192s into H95; otherwise the fitted size.
const layout_case layout_cases[] = {
    // 1920x1080: H95 = 1026, W95 = 1824.
    {1920, 1080, 0, 0, 618, 27, 684, 1026, 618, 540, 684, 513, V},
    {1920, 1080, 0, 1, 832, 348, 256, 384, 832, 540, 256, 192, V},
    {1920, 1080, 0, 2, 704, 156, 512, 768, 704, 540, 512, 384, V},
    {1920, 1080, 0, 3, 618, 27, 684, 1026, 618, 540, 684, 513, V},
    {1920, 1080, 0, 4, 618, 27, 684, 1026, 618, 540, 684, 513, V},
    {1920, 1080, 1, 0, 48, 198, 1824, 684, 960, 198, 912, 684, H},
    {1920, 1080, 1, 1, 704, 444, 512, 192, 960, 444, 256, 192, H},
    {1920, 1080, 1, 2, 448, 348, 1024, 384, 960, 348, 512, 384, H},
    {1920, 1080, 1, 3, 192, 252, 1536, 576, 960, 252, 768, 576, H},
    {1920, 1080, 1, 4, 48, 198, 1824, 684, 960, 198, 912, 684, H},
    {1920, 1080, 2, 0, 276, 27, 1368, 1026, 276, 27, 1368, 1026, S},
    {1920, 1080, 2, 1, 832, 444, 256, 192, 832, 444, 256, 192, S},
    {1920, 1080, 2, 2, 704, 348, 512, 384, 704, 348, 512, 384, S},
    {1920, 1080, 2, 3, 576, 252, 768, 576, 576, 252, 768, 576, S},
    {1920, 1080, 2, 4, 448, 156, 1024, 768, 448, 156, 1024, 768, S},
    {1920, 1080, 3, 0, 276, 27, 1368, 1026, 276, 27, 1368, 1026, S},
    {1920, 1080, 3, 2, 704, 348, 512, 384, 704, 348, 512, 384, S},
    {1920, 1080, 3, 4, 448, 156, 1024, 768, 448, 156, 1024, 768, S},
    // An unknown orientation lays out like the vertical one.
    {1920, 1080, 7, 0, 618, 27, 684, 1026, 618, 540, 684, 513, V},
    // 800x480: H95 = 456, W95 = 760.
    {800, 480, 0, 0, 248, 12, 304, 456, 248, 240, 304, 228, V},
    {800, 480, 0, 1, 272, 48, 256, 384, 272, 240, 256, 192, V},
    {800, 480, 0, 2, 248, 12, 304, 456, 248, 240, 304, 228, V},
    {800, 480, 0, 3, 248, 12, 304, 456, 248, 240, 304, 228, V},
    {800, 480, 0, 4, 248, 12, 304, 456, 248, 240, 304, 228, V},
    {800, 480, 1, 0, 20, 97, 760, 285, 400, 97, 380, 285, H},
    {800, 480, 1, 1, 144, 144, 512, 192, 400, 144, 256, 192, H},
    {800, 480, 1, 2, 20, 97, 760, 285, 400, 97, 380, 285, H},
    {800, 480, 1, 3, 20, 97, 760, 285, 400, 97, 380, 285, H},
    {800, 480, 1, 4, 20, 97, 760, 285, 400, 97, 380, 285, H},
    {800, 480, 2, 0, 96, 12, 608, 456, 96, 12, 608, 456, S},
    {800, 480, 2, 1, 272, 144, 256, 192, 272, 144, 256, 192, S},
    {800, 480, 2, 2, 144, 48, 512, 384, 144, 48, 512, 384, S},
    {800, 480, 2, 3, 96, 12, 608, 456, 96, 12, 608, 456, S},
    {800, 480, 2, 4, 96, 12, 608, 456, 96, 12, 608, 456, S},
    {800, 480, 3, 0, 96, 12, 608, 456, 96, 12, 608, 456, S},
    {800, 480, 3, 1, 272, 144, 256, 192, 272, 144, 256, 192, S},
    {800, 480, 3, 2, 144, 48, 512, 384, 144, 48, 512, 384, S},
    {800, 480, 3, 3, 96, 12, 608, 456, 96, 12, 608, 456, S},
    {800, 480, 3, 4, 96, 12, 608, 456, 96, 12, 608, 456, S},
};

// Divisions round down: the horizontal fit on 800x480 is 760 * 192 / 512 = 285 high, and its top
// is (480 - 285) / 2 = 97, not 97.5.
TEST(ScreenLayout, EveryOrientationAndScaleGivesItsViewAndTouchRectangle) {
  for (const layout_case &c : layout_cases) {
    screen_layout_struct layout;
    screen_compute_layout(c.width, c.height, c.orientation, c.scale, &layout);
    // The checks below don't say which row they belong to, so the trace adds it to each failure
    // message.
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " orientation "
                                    << c.orientation << " scale " << c.scale);
    EXPECT_EQ(layout.view_x, c.view_x);
    EXPECT_EQ(layout.view_y, c.view_y);
    EXPECT_EQ(layout.view_w, c.view_w);
    EXPECT_EQ(layout.view_h, c.view_h);
    EXPECT_EQ(layout.touchscreen_x, c.touch_x);
    EXPECT_EQ(layout.touchscreen_y, c.touch_y);
    EXPECT_EQ(layout.touchscreen_w, c.touch_w);
    EXPECT_EQ(layout.touchscreen_h, c.touch_h);
    // Passes only for the very same table; the numbers inside the tables are checked by the next
    // test.
    EXPECT_EQ(layout.vertex_data, c.vertices);
  }
}

// Each table holds two quads of two triangles, 2 * 6 corners with x and y, which makes 24 floats.
// Coordinates run from -1 to 1 with y pointing up, so the vertical table's first quad, y from 1 to
// 0, is the upper half.
TEST(ScreenLayout, VertexTablesPlaceTheSlots) {
  // Quad corners: top-left, bottom-left, bottom-right, top-left,
  // bottom-right, top-right.
  const float vertical[24] = {-1, 1, -1, 0, 1, 0, -1, 1, 1, 0, 1, 1,
                              -1, 0, -1, -1, 1, -1, -1, 0, 1, -1, 1, 0};
  const float horizontal[24] = {-1, 1, -1, -1, 0, -1, -1, 1, 0, -1, 0, 1,
                                0, 1, 0, -1, 1, -1, 0, 1, 1, -1, 1, 1};
  // The second quad has all its corners at one point, so it has no area and covers no pixels.
  const float single[24] = {-1, 1, -1, -1, 1, -1, -1, 1, 1, -1, 1, 1,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 24; i++) {
    EXPECT_EQ(screen_vertex_data_vertical[i], vertical[i]) << i;
    EXPECT_EQ(screen_vertex_data_horizontal[i], horizontal[i]) << i;
    EXPECT_EQ(screen_vertex_data_single_screen[i], single[i]) << i;
  }
}

// Height leads and width follows at 800:480: 1080 * 95 / 100 = 1026, 1026 * 800 / 480 = 1710, and
// (1920 - 1710) / 2 = 105 is left on each side.
TEST(ScreenLayout, MenuViewportKeeps800By480AtNinetyFivePercent) {
  screen_rectangle_struct big = screen_compute_menu_viewport(1920, 1080);
  EXPECT_EQ(big.x, 105);
  EXPECT_EQ(big.y, 27);
  EXPECT_EQ(big.w, 1710u);
  EXPECT_EQ(big.h, 1026u);
  screen_rectangle_struct small = screen_compute_menu_viewport(800, 480);
  EXPECT_EQ(small.x, 20);
  EXPECT_EQ(small.y, 12);
  EXPECT_EQ(small.w, 760u);
  EXPECT_EQ(small.h, 456u);
}

TEST(ScreenLayout, NarrowDisplaysCentreWithNegativeOffsets) {
  // A tall, narrow display: the fitted view is wider than the display.
  screen_layout_struct layout;
  // Only the height limits a single screen: 950 * 256 / 192 = 1266 is kept although the display is
  // 300 wide. The offset (300 - 1266) / 2 = -483 must be computed signed, or it would wrap to a
  // huge value.
  screen_compute_layout(300, 1000, SCREEN_ORIENTATION_SINGLE_A, 0, &layout);
  EXPECT_EQ(layout.view_w, 1266u);
  EXPECT_EQ(layout.view_x, -483);
  // Here 1024 * 95 / 100 = 972 gives a width of 1620, and (1024 - 1620) / 2 = -298.
  screen_rectangle_struct menu = screen_compute_menu_viewport(1024, 1024);
  EXPECT_EQ(menu.w, 1620u);
  EXPECT_EQ(menu.x, -298);
}

struct touch_case {
  u32 cx, cy;
  // The position is expected on a miss too, where it must be 0, 0.
  u32 inside, ds_x, ds_y;
};

// The far edges count as inside: x = 618 + 684 = 1302 still touches and gives 255, while 1303
// misses. The middle row matches 342 * 256 / 684 = 128 and 256 * 192 / 513 = 95.8, cut to 95.
TEST(ScreenLayout, TouchMapsEdgesTo255And191AndNothingOutside) {
  // 1920x1080 vertical fit: touch rectangle (618, 540, 684, 513).
  screen_rectangle_struct touch = {618, 540, 684, 513};
  const touch_case cases[] = {
      {618, 540, 1, 0, 0},         // top-left corner
      {618 + 684, 540 + 513, 1, 255, 191},  // far edges
      {618 + 684, 540, 1, 255, 0},
      {618, 540 + 513, 1, 0, 191},
      {618 + 342, 540 + 256, 1, 128, 95},  // middle
      {617, 600, 0, 0, 0},         // one pixel left
      {700, 539, 0, 0, 0},         // one pixel above
      {618 + 685, 600, 0, 0, 0},   // one pixel right
      {700, 540 + 514, 0, 0, 0},   // one pixel below
  };
  for (const touch_case &c : cases) {
    // 99 is an answer no case expects, so a call that left the outputs unwritten would fail, also
    // for points outside.
    u32 x = 99, y = 99;
    EXPECT_EQ(screen_map_touch(touch, c.cx, c.cy, &x, &y), c.inside) << c.cx << "," << c.cy;
    EXPECT_EQ(x, c.ds_x) << c.cx << "," << c.cy;
    EXPECT_EQ(y, c.ds_y) << c.cx << "," << c.cy;
  }
}

TEST(ScreenLayout, TouchOn800By480EdgesAndEmptyRectangle) {
  screen_layout_struct layout;
  screen_compute_layout(800, 480, SCREEN_ORIENTATION_HORIZONTAL, 0, &layout);
  // The rectangle comes from the layout itself, (400, 97, 380, 285), so this also checks that the
  // two functions agree. Its far corner is 780, 382, and 399 lies one pixel to the left.
  screen_rectangle_struct touch = {layout.touchscreen_x, layout.touchscreen_y,
                                   layout.touchscreen_w, layout.touchscreen_h};
  u32 x, y;
  EXPECT_EQ(screen_map_touch(touch, 780, 382, &x, &y), 1u);
  EXPECT_EQ(x, 255u);
  EXPECT_EQ(y, 191u);
  EXPECT_EQ(screen_map_touch(touch, 399, 200, &x, &y), 0u);
  // Before any layout the rectangle is empty: no touch, no division by 0.
  screen_rectangle_struct empty = {0, 0, 0, 0};
  // With inclusive edges the point 0, 0 would lie within an empty rectangle at 0, 0, so a zero
  // size has to be turned away before any scaling.
  EXPECT_EQ(screen_map_touch(empty, 0, 0, &x, &y), 0u);
}

}  // namespace
