// Anti-aliasing (DISP3DCNT bit 4): the edge pixels of opaque polygons are
// blended with what lies behind them by their coverage (see
// src/video_3d_antialias.cpp for the rule). Small scenes built straight
// into a geometry page, checked as exact pixel words against the rule
// worked out by hand; the NEON blend against its plain twin on random
// rows. The screens go to build/screens; the anti-aliased triangle must
// equal tests/data/video_3d_antialias.png (KELVASH_UPDATE_REFERENCE=1
// writes the screen over it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "screen_picture.h"
#include "video_3d_internal.h"
#include "video_3d_edge_place.h"
#include "video_3d_page_scene.h"

namespace {

const u32 opaque = video_3d_page_opaque;
const u32 white = 0x1F3F3F3F;
const u32 background = 0x1F300A00;  // red 0, green 10, blue 48
const u32 antialiasing = 1u << 4, edge_marking = 1u << 5;

// The triangle (20, 10), (100, 10), (60, 90): its left edge goes down and
// right by half a pixel a line, its right edge down and left.
const u32 triangle_top = 10, triangle_bottom = 90;

struct antialias_fixture : public ::testing::Test {
  static video_3d_page_scene &scene() {
    static video_3d_page_scene shared;
    return shared;
  }
  void SetUp() override {
    scene().reset();
    scene().video_3d().clear_color = background;
  }
  video_3d_struct &video_3d() { return scene().video_3d(); }
  config_struct &config() { return scene().config; }
  void polygon(std::initializer_list<std::pair<u32, u32>> corners, u32 attribute = opaque,
               u32 z = 0x4000, u32 scale = 1) {
    scene().polygon(corners, attribute, z, scale);
  }
  void triangle(u32 attribute = opaque, u32 scale = 1) {
    polygon({{20, triangle_top}, {100, triangle_top}, {60, triangle_bottom}}, attribute, 0x4000,
            scale);
  }
  std::vector<u32> render(u32 control, const std::string &name) {
    return scene().render(control, name);
  }
};

// The blend of the resolve, worked out per channel: (p c + b (32 - c)) >> 5.
u32 blend(u32 p, u32 b, u32 c) {
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8)
    out |= ((((p >> shift) & 0xFF) * c + ((b >> shift) & 0xFF) * (32 - c)) >> 5) << shift;
  return out;
}

// Each channel of `pixel` lies strictly between those of a and b where
// they differ, and equals them where they agree.
bool strictly_between(u32 pixel, u32 a, u32 b) {
  bool any = false;
  for (u32 shift = 0; shift < 32; shift += 8) {
    u32 p = (pixel >> shift) & 0xFF, x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    if (x == y) {
      if (p != x) return false;
      continue;
    }
    if (p <= std::min(x, y) || p >= std::max(x, y)) return false;
    any = true;
  }
  return any;
}

// Line t of the triangle (t = y - 10), as the rasteriser covers it at full
// size: the left end floor(20 + t / 2), the last pixel floor(100 - t / 2)
// (the slanted right end widened by one). At the top of the line, where
// the spans are placed, the left edge lies at 20 + t / 2 and the right
// edge at 100 - t / 2: on odd lines both pass through the middle of their
// end pixel, which each side covers by 1/2; on even lines they lie on a
// pixel boundary, so the left end is covered whole and the widened last
// pixel not at all (it shows the background).
u32 triangle_coverage(u32 t, u32 x) {
  u32 left = 20 + t / 2, last = 100 - (t + 1) / 2;
  if (x < left || x > last) return 0;
  if (x == left) return (t & 1) ? 16 : 32;
  if (x == last) return (t & 1) ? 16 : 0;
  return 32;
}

TEST_F(antialias_fixture, EdgePixelsAreBlendedByTheirCoverageAndInnerPixelsKept) {
  triangle();
  std::vector<u32> plain = render(0, "video_3d_antialias_off");
  SetUp();
  triangle();
  std::vector<u32> blended = render(antialiasing, "video_3d_antialias_on");

  // Bit 4 off: the polygon's pixels and the background, nothing between.
  for (u32 word : plain) ASSERT_TRUE(word == white || word == background) << std::hex << word;

  for (u32 y = 0; y < 192; y++) {
    for (u32 x = 0; x < 256; x++) {
      u32 p = blended[y * 256 + x];
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      if (y < triangle_top || y > triangle_bottom) {
        ASSERT_EQ(p, background);
        continue;
      }
      if (y == triangle_bottom) {
        // The full-size dot of the pointed bottom lies past where the
        // edges cross: not covered, it shows the background.
        ASSERT_EQ(p, background);
        continue;
      }
      u32 expected = blend(white, background, triangle_coverage(y - triangle_top, x));
      ASSERT_EQ(p, expected) << std::hex << p << " " << expected;
      // Where the two images differ, the blend lies strictly between.
      if (p != plain[y * 256 + x] && p != background && p != white) {
        ASSERT_TRUE(strictly_between(p, white, background));
      }
    }
  }
  // A few by value: line 11's ends covered by 1/2, line 12's left end
  // whole and its last pixel not at all.
  EXPECT_EQ(blended[11 * 256 + 20], 0x1F37241Fu);
  EXPECT_EQ(blended[11 * 256 + 99], 0x1F37241Fu);
  EXPECT_EQ(blended[12 * 256 + 21], white);
  EXPECT_EQ(blended[12 * 256 + 99], background);
  EXPECT_EQ(blended[12 * 256 + 40], white);

  std::string reference = std::string(KELVASH_SOURCE_DIR) + "/tests/data/video_3d_antialias.png";
  const char *update = getenv("KELVASH_UPDATE_REFERENCE");
  if (update != nullptr && update[0] == '1') {
    ASSERT_EQ(png_image_write(reference, scene().picture), 0);
  } else {
    picture_image expected;
    ASSERT_EQ(png_image_read(reference, &expected), 0) << reference;
    EXPECT_EQ(picture_differences(scene().picture, expected), 0u)
        << "the screen is build/screens/video_3d_antialias_on.png";
  }
}

TEST_F(antialias_fixture, EdgesOverATransparentRearPlaneBecomeTranslucent) {
  video_3d().clear_color = background & 0x00FFFFFF;
  triangle();
  std::vector<u32> image = render(antialiasing, "video_3d_antialias_transparent");
  // Line 11: the left end, covered by 1/2, has alpha 31 * 16 / 32.
  EXPECT_EQ(image[11 * 256 + 20] >> 24, (31u * 16) >> 5);
  EXPECT_EQ(image[11 * 256 + 21] >> 24, 31u);
}

TEST_F(antialias_fixture, TranslucentPolygonsAreNotBlended) {
  // Alpha 16 over the background with alpha blending: every pixel is the
  // background or the one translucent colour, none lies between.
  triangle(16u << 16 | 9u << 24);
  std::vector<u32> image = render(1u << 3 | antialiasing, "video_3d_antialias_translucent");
  u32 translucent = image[40 * 256 + 60];
  EXPECT_NE(translucent, background);
  for (u32 word : image)
    ASSERT_TRUE(word == background || word == translucent) << std::hex << word;
}

TEST_F(antialias_fixture, EdgeMarkedOutlinesAreNotBlended) {
  // Edge marking paints the outline with the edge colour whatever the
  // coverage (over the opaque rear plane the alpha stays 31); the cut
  // pixels it does not paint are blended as without it.
  const u32 edge_red = 0x1F00003F;
  triangle();
  std::vector<u32> marked = render(edge_marking, "video_3d_antialias_marked_only");
  SetUp();
  triangle();
  std::vector<u32> blended = render(antialiasing, "video_3d_antialias_on");
  SetUp();
  triangle();
  std::vector<u32> both = render(edge_marking | antialiasing, "video_3d_antialias_marked");
  u32 outline = 0;
  for (u32 i = 0; i < both.size(); i++) {
    bool painted = marked[i] == edge_red;
    outline += painted;
    ASSERT_EQ(both[i], painted ? edge_red : blended[i]) << "pixel " << i % 256 << "," << i / 256;
  }
  EXPECT_GT(outline, 150u);
  // Line 11's left end, covered by 1/2, is on the outline.
  EXPECT_EQ(both[11 * 256 + 20], edge_red);
}

TEST_F(antialias_fixture, APolygonDrawnOverAnEdgeVoidsItsBlend) {
  triangle();
  // A nearer square over the left edge of lines 20-39.
  polygon({{10, 20}, {50, 20}, {50, 40}, {10, 40}}, opaque | 3u << 24, 0x2000);
  std::vector<u32> image = render(antialiasing, "video_3d_antialias_covered");
  for (u32 y = 20; y < 40; y++)
    for (u32 x = 10; x < 50; x++) ASSERT_EQ(image[y * 256 + x], white) << x << "," << y;
  // Below the square (drawn at full size, its line 40 included) the left
  // edge is blended again: line 41's left end, covered by 1/2.
  EXPECT_EQ(image[40 * 256 + 35], white);
  EXPECT_EQ(image[41 * 256 + 35], blend(white, background, 16));
}

TEST_F(antialias_fixture, OpaqueDotsVanish) {
  polygon({{30, 30}, {30, 30}, {30, 30}});
  std::vector<u32> plain = render(0, "video_3d_antialias_dot_off");
  EXPECT_EQ(plain[30 * 256 + 30], white);
  SetUp();
  polygon({{30, 30}, {30, 30}, {30, 30}});
  std::vector<u32> blended = render(antialiasing, "video_3d_antialias_dot_on");
  EXPECT_EQ(blended[30 * 256 + 30], background);
}

// The last pixel of a shallow edge's run on a line, which the edge crosses
// only on the line's last rows, as the console draws it (its captured
// scene of this edge): the edge from (0, 97) to (128, 119) reaches 0.36
// into (40, 103) and 0.45 into (69, 108) at 15/16 of the line, both drawn,
// and 0.27 into (75, 109), left out (one thirty-second is nothing in five
// bits).
TEST_F(antialias_fixture, ShallowRunEndsTakeTheRowsAThirtySecondLow) {
  polygon({{0, 97}, {128, 119}, {0, 119}});
  std::vector<u32> image = render(antialiasing, "video_3d_antialias_shallow_run_end");
  const struct {
    u32 x, y, coverage;
  } cases[] = {{40, 103, 2}, {69, 108, 2}, {75, 109, 1}, {46, 104, 1}, {41, 103, 0}};
  for (const auto &pixel : cases)
    EXPECT_EQ(image[pixel.y * 256 + pixel.x], blend(white, background, pixel.coverage))
        << pixel.x << ", " << pixel.y;
}

// High resolution: the same triangle at twice the size; every pixel that
// anti-aliasing changes lies strictly between the polygon and the
// background, and the inside is kept.
TEST_F(antialias_fixture, HighResolutionEdgesAreBlendedToo) {
  config().hires_3d = 1;
  triangle(opaque, 2);
  std::vector<u32> plain = render(0, "video_3d_antialias_off_2x");
  SetUp();
  config().hires_3d = 1;
  triangle(opaque, 2);
  std::vector<u32> blended = render(antialiasing, "video_3d_antialias_on_2x");
  config().hires_3d = 0;
  u32 changed = 0;
  for (u32 i = 0; i < plain.size(); i++) {
    if (plain[i] == blended[i]) continue;
    changed++;
    // The full-size polygon's added pixels are whole, the cut ones blended.
    if (blended[i] != background && blended[i] != white) {
      ASSERT_TRUE(strictly_between(blended[i], white, background)) << i;
    }
  }
  // One cut pixel a side on every other of the 160 lines.
  EXPECT_GT(changed, 150u);
  EXPECT_EQ(blended[100 * 512 + 120], white);
}

// A mesh's inner edges are not blended with the rear plane: a triangle
// strip and a fan of slanted edges, each triangle of its own colour
// without blue, at depths that alternate (so that at a shared edge the
// later triangle is sometimes nearer, sometimes hidden). Where one polygon
// of the mesh's outline shows its inside whole, no pixel of the mesh takes
// anything of the blue rear plane; along the outline the mesh is blended
// with it as that polygon is.
struct mesh_triangle {
  std::pair<u32, u32> a, b, c;
};

TEST_F(antialias_fixture, InnerEdgesOfAMeshShowNoRearPlane) {
  // Strip vertexes v0 ... v5 zigzag between a top and a bottom arc.
  const std::pair<u32, u32> strip[6] = {{40, 20}, {36, 60}, {80, 14}, {86, 70}, {120, 21},
                                        {125, 58}};
  const std::pair<u32, u32> centre = {190, 61};
  const std::pair<u32, u32> rim[6] = {{191, 20}, {226, 36}, {231, 75},
                                      {201, 101}, {161, 89}, {150, 44}};
  std::vector<mesh_triangle> mesh;
  for (u32 k = 0; k < 4; k++) mesh.push_back({strip[k], strip[k + 1], strip[k + 2]});
  for (u32 k = 0; k < 6; k++) mesh.push_back({centre, rim[k], rim[(k + 1) % 6]});
  const u16 colors[3] = {0x001F, 0x03E0, 0x03FF};  // red, green, yellow

  for (u32 scale = 1; scale <= 2; scale++) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    std::string suffix = scale == 2 ? "_2x" : "";
    // The outline as one polygon of each part.
    SetUp();
    config().hires_3d = scale - 1;
    polygon({strip[0], strip[2], strip[4], strip[5], strip[3], strip[1]}, opaque, 0x4000, scale);
    polygon({rim[0], rim[1], rim[2], rim[3], rim[4], rim[5]}, opaque, 0x4000, scale);
    std::vector<u32> outline = render(antialiasing, "video_3d_antialias_mesh_outline" + suffix);
    SetUp();
    config().hires_3d = scale - 1;
    for (u32 k = 0; k < mesh.size(); k++) {
      polygon({mesh[k].a, mesh[k].b, mesh[k].c}, opaque, 0x4000 + (k % 2) * 0x800 - k * 0x40,
              scale);
      geometry_vertex_list_struct &list = scene().geometry().vertex_list[1];
      for (u32 v = list.offset - 3; v < list.offset; v++) list.vertexes[v].color = colors[k % 3];
    }
    std::vector<u32> image = render(antialiasing, "video_3d_antialias_mesh" + suffix);
    config().hires_3d = 0;

    u32 inside = 0, blended = 0, outline_blended = 0;
    for (u32 i = 0; i < image.size(); i++) {
      u32 blue = (image[i] >> 16) & 0xFF;
      if (outline[i] == white) {
        inside++;
        ASSERT_EQ(blue, 0u) << "pixel " << i % (256 * scale) << "," << i / (256 * scale) << " "
                            << std::hex << image[i];
      } else if (outline[i] != background) {
        outline_blended++;
        // Partly the rear plane, as the outline polygon is.
        if (blue != 0 && blue != 0x30) blended++;
      }
    }
    EXPECT_GT(inside, 6000u * scale);
    EXPECT_GT(outline_blended, 150u);
    EXPECT_GE(blended * 10, outline_blended * 9) << blended << " of " << outline_blended;
  }
}

// Rows of every width the NEON form takes (multiples of 16), with
// entries sparse and arbitrary (any coverage byte, depth words mostly
// changed) and dense as the resolve meets them (bit 5 and a weight of
// 0-31, the depth word mostly the one drawn): the same colours as the
// plain twin, and nothing written past the row.
TEST(AntialiasKernels, NeonRowEqualsPlainTwin) {
  std::mt19937 random(43);
  for (u32 round = 0; round < 1200; round++) {
    u32 width = round < 800 ? (round & 1 ? 512 : 256) : 16 * (1 + round % 32);
    bool dense = round % 3 == 2;
    std::vector<u32> colors(width + 16), depths(width + 16), behind(width + 16),
        drawn(width + 16);
    std::vector<u8> coverage(width + 16);
    for (u32 x = 0; x < width + 16; x++) {
      colors[x] = random();
      depths[x] = random() % 4;
      drawn[x] = dense && random() % 4 != 0 ? depths[x] : random() % 4;
      behind[x] = random();
      if (dense)
        coverage[x] = random() % 4 != 0 ? (u8)(0x20 | random() % 32) : 0;
      else
        // Runs without entries, as most of a row is.
        coverage[x] = random() % 3 == 0 ? (u8)random() : 0;
    }
    std::vector<u32> neon = colors, plain = colors;
    video_3d_antialias_row(neon.data(), depths.data(), behind.data(), drawn.data(),
                           coverage.data(), width);
    video_3d_antialias_row_generic(plain.data(), depths.data(), behind.data(), drawn.data(),
                                   coverage.data(), width);
    ASSERT_EQ(neon, plain) << round;
  }
}

// Rows as list_edges makes them (within a span of up to 64 pixels, edges
// steep or shallow, crossing or not) and arbitrary ones: the NEON coverage
// equals its plain twin's, pixel for pixel and in the same order.
TEST(AntialiasKernels, NeonLineCoverageEqualsPlainTwin) {
  std::mt19937 random(47);
  for (u32 round = 0; round < 20000; round++) {
    u32 count = 1 + random() % 64;
    s32 span = (s32)count << 18;
    video_3d_antialias_rows_struct rows;
    for (s32 *side : {rows.left, rows.right}) {
      s32 x = (s32)(random() % (u32)(span + 1)), step = (s32)(random() % 2097153) - 1048576;
      bool steep = random() % 2, arbitrary = round % 7 == 0;
      for (u32 j = 0; j < 8; j++) {
        s32 row = steep ? x : x + step * (s32)(4 * j + 3) / 32;
        side[j] = arbitrary ? (s32)(random() % (u32)(span + 1)) : std::clamp(row, 0, span);
      }
    }
    u32 left_count = random() % (count + 1);
    u32 right_begin = left_count + random() % (count - left_count + 1);
    u8 neon[80], plain[80];
    video_3d_antialias_line_coverage(neon, &rows, left_count, right_begin, count);
    video_3d_antialias_line_coverage_generic(plain, &rows, left_count, right_begin, count);
    u32 listed = left_count + count - right_begin;
    ASSERT_EQ(std::vector<u8>(neon, neon + listed), std::vector<u8>(plain, plain + listed))
        << round;
  }
}

// Listed pixels as they are listed, for comparing two lists.
std::vector<std::vector<u32>> as_listed(const video_3d_antialias_pixel_struct *pixels, u32 count) {
  std::vector<std::vector<u32>> list;
  for (u32 k = 0; k < count; k++)
    list.push_back({pixels[k].position, pixels[k].coverage, pixels[k].color, pixels[k].depth});
  return list;
}

// Lines with a shallow edge as the usual polygon's listing hands them on
// (x and x + step within (-2^28, 2^30) from the span's left end, steps
// below 2^26 in size, steep edges with step 0, edges crossing or outside
// the span now and then) over spans of up to 64 pixels at both tile
// widths: the NEON form lists what its plain twin lists, in the same
// order (on ARM the lines with one steep edge go through its assembly
// part, the others through the compiled part).
TEST(AntialiasKernels, NeonCutLineListingEqualsPlainTwin) {
  static video_3d_render_target_struct target;
  std::mt19937 random(67);
  for (u32 k = 0; k < 16384; k++) {
    target.color_buffer_tile[k] = random();
    target.depth_buffer_tile[k] = random();
  }
  const s32 step_sizes[] = {1 << 17, 1 << 19, 1 << 22, (1 << 26) - 1};
  u32 listed = 0;
  for (u32 round = 0; round < 40000; round++) {
    u32 count = 1 + random() % 64, x0 = random() % (1024 - count);
    s32 lo = (s32)x0 << 18, span = (s32)count << 18;
    s32 values[4];
    for (u32 side = 0; side < 2; side++) {
      s32 size = step_sizes[random() % 4];
      s32 step = random() % 3 == 0 ? 0 : (s32)(random() % (2 * (u32)size + 1)) - size;
      // Mostly within the span or near it, now and then anywhere the
      // outline may put it.
      s32 x = random() % 4 == 0 ? (s32)(random() % (1u << 30))
                                : lo + (s32)(random() % (u32)(span + (2 << 18))) - (1 << 18);
      x = std::clamp(x, 0, (1 << 30) - 1);
      if (x + step < 0 || x + step >= (1 << 30)) step = -step;
      values[side] = x - lo;
      values[2 + side] = step;
    }
    // Left and right in order mostly, crossed now and then.
    u32 swap = values[1] < values[0] ? 1 : 0;
    if (round % 5 == 0) swap ^= 1;
    video_3d_antialias_cut_line_struct line = {{values[0], values[1]},
                                               {values[2], values[3]},
                                               (random() % 8) * 1024 + x0,
                                               count,
                                               swap,
                                               target.color_buffer_tile,
                                               target.depth_buffer_tile};
    video_3d_antialias_pixel_struct neon[80], plain[80];
    u32 neon_count = (u32)(video_3d_antialias_list_cut_line(neon, &line) - neon);
    u32 plain_count = (u32)(video_3d_antialias_list_cut_line_generic(plain, &line) - plain);
    ASSERT_EQ(as_listed(neon, neon_count), as_listed(plain, plain_count))
        << "round " << round;
    listed += plain_count;
  }
  EXPECT_GT(listed, 40000u);
}

// Listed pixels in position order (the listings' orders differ), for
// comparing two listings.
std::vector<std::vector<u32>> sorted(const video_3d_antialias_pixel_struct *pixels, u32 count) {
  std::vector<std::vector<u32>> list;
  for (u32 k = 0; k < count; k++)
    list.push_back({pixels[k].position, pixels[k].coverage, pixels[k].color, pixels[k].depth});
  std::sort(list.begin(), list.end());
  return list;
}

// The usual polygon's listing (32-bit edges, one pass over the lines)
// lists the same pixels with the same coverage and tile words as the
// general 64-bit one, on random convex outlines (steep, shallow and
// level edges, vertexes off the screen's right side up to 4095) and
// self-crossing quads (whose crossed lines turn their coverage, and
// whose edges may meet where a line starts) and flat triangles over
// arbitrary spans, bins cut anywhere, at both resolutions: with its own
// walk of the chains and with the segment records the walk kernel leaves.
template <typename scale>
void check_listing_equals_general(u32 seed) {
  static video_3d_render_target_struct target;
  std::mt19937 random(seed);
  for (u32 k = 0; k < scale::width * scale::bin_rows; k++) {
    target.color_buffer_tile[k] = random();
    target.depth_buffer_tile[k] = random();
  }
  const u32 H = scale::height;
  u32 listed_any = 0, recorded = 0;
  for (u32 round = 0; round < 10000; round++) {
    // Corners on an ellipse in angle order: a convex outline.
    u32 n = 3 + random() % 2;
    // Now and then far right, where x nears 4096 (spans still on the screen).
    float cx = (float)(random() % (round % 7 == 0 ? 4096 : scale::width + 64));
    float cy = (float)(random() % H);
    float rx = 1.0f + (float)(random() % (round % 5 == 0 ? 600 : 80));
    float ry = 1.0f + (float)(random() % 60);
    std::vector<float> angles;
    for (u32 k = 0; k < n; k++) angles.push_back((float)(random() % 6283) / 1000.0f);
    std::sort(angles.begin(), angles.end());
    if (random() % 2) std::reverse(angles.begin(), angles.end());
    geometry_vertex_struct vertexes[4] = {};
    for (u32 k = 0; k < n; k++) {
      float x = cx + rx * std::cos(angles[k]), y = cy + ry * std::sin(angles[k]);
      vertexes[k].x = (u16)std::clamp((s32)x, 0, 4095);
      vertexes[k].y = (u16)std::clamp((s32)y, 0, (s32)H);
    }
    // A bowtie: the middle corners taken in the other order; or a Z whose
    // slanted edge crosses the vertical one where a line starts.
    if (n == 4 && round % 3 == 0) std::swap(vertexes[1], vertexes[2]);
    if (n == 4 && round % 6 == 3) {
      s32 d = 1 << (1 + random() % 6), side = random() % 2 ? 1 : -1;
      s32 x = (s32)(random() % scale::width), y = (s32)(random() % (H - 2 * (u32)d));
      s32 corners[4][2] = {{x - side * d, y}, {x, y}, {x, y + 2 * d}, {x + side * d, y + 2 * d}};
      for (u32 k = 0; k < 4; k++) {
        vertexes[k].x = (u16)std::max(corners[k][0], 0);
        vertexes[k].y = (u16)corners[k][1];
      }
    }
    // A flat triangle whose corners lie on one line: its two chains run
    // together, their edges meeting on every line.
    if (n == 3 && round % 5 == 2) {
      s32 dx = (s32)(random() % 41) - 20, dy = 1 + (s32)(random() % 30);
      s32 x = 40 + (s32)(random() % (scale::width - 80)), y = (s32)(random() % (H - 2 * dy));
      for (s32 k = 0; k < 3; k++) {
        vertexes[k].x = (u16)(x + k * dx);
        vertexes[k].y = (u16)(y + k * dy);
      }
      if (random() % 2) std::swap(vertexes[0], vertexes[2]);
    }
    u32 top = 0;
    for (u32 k = 1; k < n; k++)
      if (vertexes[k].y < vertexes[top].y) top = k;
    edge_outline_struct outline;
    outline.count = n;
    u32 bottom = 0;
    for (u32 k = 0; k <= n; k++) {
      outline.vertex[k] = &vertexes[(top + k) % n];
      outline.y[k] = outline.vertex[k]->y;
      bottom = std::max(bottom, outline.y[k]);
    }
    // A bin's lines of the polygon, the line of its lowest vertexes too.
    u32 first = outline.y[0] + random() % (bottom - outline.y[0] + 1);
    if (first >= H) continue;
    u32 height = 1 + random() % std::min(std::min(bottom + 1, H) - first, scale::bin_rows);
    span_line_struct lines[SPAN_TABLE_SLOTS] = {};
    for (u32 i = 0; i < height; i++) {
      lines[i].x = random() % (scale::width + 1);
      lines[i].count = random() % 4 == 0 ? 0 : random() % (scale::width - lines[i].x + 1);
      if (random() % 2) lines[i].count = std::min(lines[i].count, 1 + (u32)(random() % 8));
    }
    u32 scanline = random() % (scale::bin_rows - height + 1);
    u32 general_count = video_3d_antialias_list_edges_general<scale>(&target, outline, lines,
                                                                     first, height, scanline);
    std::vector<std::vector<u32>> general = sorted(target.antialias_pixels, general_count);
    // Without the walk's records, and with those of a walk as the
    // rasteriser's (from the line above a carried-on polygon, down to the
    // lowest vertexes or a line below the bin).
    antialias_walk_struct walk = {nullptr, 0, {0, 0}};
    u32 count = video_3d_antialias_list_edges<scale>(&target, outline, walk, lines, first, height,
                                                     scanline);
    ASSERT_EQ(sorted(target.antialias_pixels, count), general) << "round " << round;
    listed_any += count != 0;
    u32 above = first > outline.y[0] ? 1 : 0, walk_first = first - above;
    u32 chain_end = std::max(std::min(first + height + random() % 2, bottom), walk_first);
    s32 placed_left = edge_walk_placed_left_chain(outline, true, false, EDGE_PLACE_EXACT_SLOPES);
    static span_table_struct table;
    if (placed_left == 0 || chain_end == walk_first ||
        render_polygon_walk_chains(&table, outline, walk_first, chain_end, true, placed_left,
                                   true) != 0)
      continue;
    // The first and the last vertex on the lowest line.
    u32 first_lowest = n, last_lowest = 0;
    for (u32 k = 0; k < n; k++)
      if (outline.y[k] == bottom) first_lowest = std::min(first_lowest, k), last_lowest = k;
    walk = {table.edge_records, chain_end - walk_first, {(u8)first_lowest, (u8)last_lowest}};
    count = video_3d_antialias_list_edges<scale>(&target, outline, walk, lines, first, height,
                                                 scanline);
    ASSERT_EQ(sorted(target.antialias_pixels, count), general) << "recorded, round " << round;
    recorded++;
  }
  EXPECT_GT(listed_any, 5000u);
  EXPECT_GT(recorded, 5000u);
}

TEST(AntialiasListing, UsualPolygonEqualsGeneralListing) {
  initialize_reciprocal_tables();
  check_listing_equals_general<video_3d_scale_1x>(53);
  check_listing_equals_general<video_3d_scale_4x>(59);
}

// Thin slanted quads whose spans start in the pixel the left edge enters
// each line in and are one to three pixels long: steep lines with both end
// pixels cut and no whole pixel between them, one pixel cut by both edges,
// and the usual lines, listed as the general listing lists them.
TEST(AntialiasListing, NarrowSteepSpansEqualGeneralListing) {
  initialize_reciprocal_tables();
  using scale = video_3d_scale_1x;
  static video_3d_render_target_struct target;
  std::mt19937 random(61);
  for (u32 k = 0; k < scale::width * scale::bin_rows; k++) {
    target.color_buffer_tile[k] = random();
    target.depth_buffer_tile[k] = random();
  }
  struct quad_case {
    u16 top_x, bottom_x, gap, height;
  };
  const quad_case cases[] = {{10, 13, 1, 40}, {40, 31, 1, 29}, {100, 107, 2, 31},
                             {200, 190, 2, 17}, {60, 61, 1, 25}, {5, 25, 1, 20}};
  for (const quad_case &c : cases) {
    geometry_vertex_struct vertexes[4] = {};
    vertexes[0].x = c.top_x;
    vertexes[1].x = c.top_x + c.gap;
    vertexes[2].x = c.bottom_x + c.gap;
    vertexes[2].y = c.height;
    vertexes[3].x = c.bottom_x;
    vertexes[3].y = c.height;
    edge_outline_struct outline;
    outline.count = 4;
    for (u32 k = 0; k <= 4; k++) {
      outline.vertex[k] = &vertexes[k % 4];
      outline.y[k] = vertexes[k % 4].y;
    }
    for (u32 shift = 0; shift < 3; shift++) {
      u32 height = std::min<u32>(c.height, scale::bin_rows);
      span_line_struct lines[SPAN_TABLE_SLOTS] = {};
      for (u32 i = 0; i < height; i++) {
        s32 along = (s32)(c.bottom_x - c.top_x) * (s32)i;
        lines[i].x = c.top_x + (along >= 0 ? along / c.height : -((-along + c.height - 1) / c.height));
        lines[i].count = 1 + (i + shift) % 3;
      }
      u32 general_count =
          video_3d_antialias_list_edges_general<scale>(&target, outline, lines, 0, height, 0);
      std::vector<std::vector<u32>> general = sorted(target.antialias_pixels, general_count);
      antialias_walk_struct walk = {nullptr, 0, {0, 0}};
      u32 count = video_3d_antialias_list_edges<scale>(&target, outline, walk, lines, 0, height, 0);
      EXPECT_GT(count, height / 2) << c.top_x << " " << shift;
      EXPECT_EQ(sorted(target.antialias_pixels, count), general) << c.top_x << " " << shift;
    }
  }
}

}  // namespace
