// The 3D rasteriser on small scenes built straight into a geometry page:
// the fill rule and bin membership as exact masks, textures, the sprite
// path against the general path, the rear plane, fog and edge-marking
// examples, threaded frames, high-resolution lines, shadow volumes,
// degenerate and self-crossing polygons. Scene images are written to
// build/screens for a person to look at.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "video_3d_render_fixture.h"

namespace {

using namespace video_3d_render_support;

TEST_F(render_fixture, FillRuleTopLeftInclusiveBottomRightExclusive) {
  // A right triangle with a vertical left edge and a slope of -1: as in the
  // console's pictures, the falling 45-degree right edge leaves its own
  // pixels out, and where it meets the left edge the left edge's pixel
  // stays.
  u32 v = scene.vertex(2, 1);
  scene.vertex(6, 1);
  scene.vertex(2, 5);
  scene.polygon(v, 3, opaque_white);
  // A quad from (9, 1) to (12, 3): 3 columns, 2 lines.
  v = scene.vertex(9, 1);
  scene.vertex(12, 1);
  scene.vertex(12, 3);
  scene.vertex(9, 3);
  scene.polygon(v, 4, opaque_white);
  u32 *image = render();
  std::vector<std::string> expected = {
    "..............",
    "..###....###..",
    "..##.....###..",
    "..#...........",
    "..#...........",
    "..............",
  };
  EXPECT_EQ(mask(image, 0, 0, 14, 6), expected);
  EXPECT_EQ(image[1 * 256 + 2], 0x1F3F3F3Fu);
}

TEST_F(render_fixture, EdgeMarkingDrawsFullSizeAndPaintsTheOutline) {
  geometry().display_3d_control = texture_mapping | 1u << 5;
  // Edge colour 1 (polygon ids 8-15) is pure red.
  geometry().edge_cache[1] = 63;
  u32 v = scene.vertex(2, 1);
  scene.vertex(6, 1);
  scene.vertex(2, 5);
  scene.polygon(v, 3, opaque_white | 9u << 24);
  u32 *image = render();
  // Full size: the falling 45-degree right edge keeps the pixel it starts
  // in on each line (a small polygon leaves it out); the line of the lowest
  // vertex stays out.
  std::vector<std::string> expected = {
    "........",
    "..####..",
    "..###...",
    "..##....",
    "..#.....",
    "........",
  };
  EXPECT_EQ(mask(image, 0, 0, 8, 6), expected);
  // Outline pixels in front of the clear plane (farther, other id) turn
  // edge colour 1; the inside stays white.
  EXPECT_EQ(image[1 * 256 + 2], 0x1F00003Fu);
  EXPECT_EQ(image[1 * 256 + 5], 0x1F00003Fu);
  EXPECT_EQ(image[3 * 256 + 3], 0x1F00003Fu);
  // The last line is outline all along.
  EXPECT_EQ(image[4 * 256 + 2], 0x1F00003Fu);
  EXPECT_EQ(image[2 * 256 + 3], 0x1F3F3F3Fu);
  // With the setting that disables edge marking the colours stay.
  config.disable_edge_marking = 1;
  image = render();
  EXPECT_EQ(image[1 * 256 + 2], 0x1F3F3F3Fu);
}

TEST_F(render_fixture, BinMembershipAndDrawingOrder) {
  auto tri = [&](s32 top, s32 bottom, s32 x = 10) {
    u32 v = scene.vertex(x, top);
    scene.vertex(x + 20, top);
    scene.vertex(x, bottom);
    scene.polygon(v, 3, opaque_white);
  };
  // Native bins are 32 rows high.
  tri(20, 64);  // 0: bins 0 and 1
  tri(20, 32);  // 1: bin 0
  tri(32, 34);  // 2: bin 1
  tri(192, 200);  // 3: none
  tri(10, 32);  // 4: bin 0, drawn before 1 (higher top, same bottom)
  tri(20, 32);  // 5: bin 0, after 1 (same lines, later in the list)
  tri(0, 24);   // 6: bin 0, first (bottom 24)
  video_3d_bin_polygons_y_sort<video_3d_scale_1x>(
      &video_3d(), &geometry(), video_3d().polygon_bins, &geometry().polygon_list[1],
      geometry().vertex_list[1].vertexes, 0);
  auto bin = [&](u32 i) {
    std::vector<u32> list;
    for (u32 k = 0; k < video_3d().polygon_bins[i].offset; k++)
      list.push_back(video_3d().polygon_bins[i].indexes[k]);
    return list;
  };
  EXPECT_EQ(bin(0), (std::vector<u32>{6, 4, 1, 5, 0}));
  EXPECT_EQ(bin(1), (std::vector<u32>{2, 0}));
  for (u32 i = 2; i < 12; i++) EXPECT_TRUE(bin(i).empty()) << i;
  // Flags: bottom line, vertex-order row and top vertex.
  EXPECT_EQ(geometry().polygon_list[1].polygons[0].flags >> 23, 64u);
  EXPECT_EQ((geometry().polygon_list[1].polygons[0].flags >> 19) & 15, 3u);

  // Manual translucent order keeps the submission order.
  scene.clear();
  geometry().last_render_settings = 1;
  for (s32 top : {40, 0, 20}) {
    u32 v = scene.vertex(10, top);
    scene.vertex(30, top);
    scene.vertex(10, top + 5);
    scene.polygon(v, 3, 16u << 16, 0, 0, true);
  }
  video_3d_bin_polygons<video_3d_scale_1x>(&video_3d(), &geometry(),
                                           video_3d().alpha_polygon_bins,
                                           &geometry().alpha_polygon_list[1],
                                           geometry().vertex_list[1].vertexes, 1);
  // Tops 40, 0 and 20: bin 0 holds 1 then 2, bin 1 holds 0.
  EXPECT_EQ(video_3d().alpha_polygon_bins[0].offset, 2u);
  EXPECT_EQ(video_3d().alpha_polygon_bins[0].indexes[0], 1u);
  EXPECT_EQ(video_3d().alpha_polygon_bins[0].indexes[1], 2u);
  EXPECT_EQ(video_3d().alpha_polygon_bins[1].offset, 1u);
  EXPECT_EQ(video_3d().alpha_polygon_bins[1].indexes[0], 0u);
}

TEST_F(render_fixture, QuadStripQuadStartsAtVertexThreeWhenTwoAndThreeShareTheTop) {
  // Stored order 0, 1, 3, 2 round the outline; vertices 2 and 3 on top.
  u32 v = scene.vertex(10, 20);
  scene.vertex(20, 20);
  scene.vertex(10, 10);
  scene.vertex(20, 10);
  geometry_polygon_struct &polygon = scene.polygon(v, 4, opaque_white, 0, 0, false, 64);
  video_3d_bin_polygons_y_sort<video_3d_scale_1x>(
      &video_3d(), &geometry(), video_3d().polygon_bins, &geometry().polygon_list[1],
      geometry().vertex_list[1].vertexes, 0);
  EXPECT_EQ((polygon.flags >> 16) & 7, 3u);
  EXPECT_EQ((polygon.flags >> 19) & 15, 9u);
  u32 *image = render();
  for (u32 y = 9; y < 21; y++)
    for (u32 x = 9; x < 21; x++)
      EXPECT_EQ((image[y * 256 + x] >> 24) != 0, y >= 10 && y < 20 && x >= 10 && x < 20)
          << x << "," << y;
}

// A direct-colour 16x16 texture at texture offset 0.
void make_direct_texture() {
  u16 *texels = (u16 *)texture_memory[0];
  for (u32 i = 0; i < 256; i++) texels[i] = (u16)(0x8000 | (i * 37 % 0x7FFF));
  texels[5] = 0;  // one transparent texel
}
const u32 direct_16x16 = 1u << 20 | 1u << 23 | 7u << 26;

TEST_F(render_fixture, TexturedQuadShowsItsTexelsOneToOne) {
  make_direct_texture();
  u32 v = scene.vertex(40, 30, 0x4000, 0x1000, 0x7FFF, 0, 0);
  scene.vertex(56, 30, 0x4000, 0x1000, 0x7FFF, 256, 0);
  scene.vertex(56, 46, 0x4000, 0x1000, 0x7FFF, 256, 256);
  scene.vertex(40, 46, 0x4000, 0x1000, 0x7FFF, 0, 256);
  scene.polygon(v, 4, opaque_white, direct_16x16);
  u32 *image = render();
  write_screen("video_3d_textured_quad", image, 256, 192, false);
  EXPECT_NE(geometry().polygon_list[1].polygons[0].flags & (POLYGON_RENDER_FLAG_SPRITE << 8), 0u);
  const u16 *texels = (const u16 *)texture_memory[0];
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      u32 texel = texels[y * 16 + x];
      u32 expected = (texel & 0x8000) ? texture_cache_build_pixel_embedded_alpha(texel) : 0;
      ASSERT_EQ(image[(30 + y) * 256 + 40 + x], expected) << x << "," << y;
    }
}

// Renders the scene with the sprite path on and off; both images must match.
void expect_sprite_equals_general(render_fixture *fixture, const char *name) {
  u32 *image = fixture->render();
  std::vector<u32> sprite(image, image + 256 * 192);
  video_3d_sprite_path_enabled = false;
  image = fixture->render();
  std::vector<u32> general(image, image + 256 * 192);
  video_3d_sprite_path_enabled = true;
  u32 differences = 0;
  for (u32 i = 0; i < sprite.size(); i++) differences += sprite[i] != general[i];
  EXPECT_EQ(differences, 0u) << name;
  if (differences) {
    write_screen(std::string("video_3d_sprite_") + name, sprite.data(), 256, 192, false);
    write_screen(std::string("video_3d_general_") + name, general.data(), 256, 192, false);
  }
}

TEST_F(render_fixture, SpritePathDrawsWhatTheGeneralPathDraws) {
  make_direct_texture();
  std::mt19937 random(7);
  for (u32 round = 0; round < 24; round++) {
    scene.clear();
    reset_texture_cache(&video->texture_cache);
    geometry().display_3d_control = texture_mapping | ((round & 1) ? 8 : 0);  // alpha blending
    geometry().alpha_test_reference = 12;
    if (round & 2) geometry().display_3d_control |= 4;    // alpha test
    for (u32 n = 0; n < 6; n++) {
      s32 w = 1 + random() % 16, h = 1 + random() % 16;
      s32 x = (s32)(random() % 270) - 8, y = (s32)(random() % 200) - 4;
      if (x < 0) x = 0;
      if (y < 0) y = 0;
      s16 u0 = random() % (17 - w), v0 = random() % (17 - h);
      s16 short_u = (random() & 1);  // a u span one sixteenth short also qualifies
      u32 color = (round & 4) ? 0x7FFF : (random() & 0x7FFF);
      u32 z = 0x1000 + random() % 0x4000;
      u32 v = scene.vertex(x, y, z, 0x1000, color, u0 * 16, v0 * 16);
      scene.vertex(x + w, y, z, 0x1000, color, (u0 + w) * 16 - short_u, v0 * 16);
      scene.vertex(x + w, y + h, z, 0x1000, color, (u0 + w) * 16 - short_u, (v0 + h) * 16);
      scene.vertex(x, y + h, z, 0x1000, color, u0 * 16, (v0 + h) * 16);
      u32 alpha = (n & 1) ? (random() % 32) : 31;
      bool translucent = alpha > 0 && alpha < 31;
      u32 fog = random() & 1, depth_update = random() & 1, repeat_flip = random() & 0xF;
      u32 attribute = alpha << 16 | (n + 1) << 24 | fog << 15 | depth_update << 11;
      scene.polygon(v, 4, attribute, direct_16x16 | repeat_flip << 16, 0, translucent);
    }
    expect_sprite_equals_general(this, std::to_string(round).c_str());
  }
}

TEST_F(render_fixture, RearPlaneImageScrollsAndWraps) {
  geometry().display_3d_control = texture_mapping | 1u << 14;
  geometry().clear_image_offset = 0x0110;
  u16 *color = (u16 *)texture_memory[2];
  u16 *depth = (u16 *)texture_memory[3];
  for (u32 i = 0; i < 0x10000; i++) {
    color[i] = (u16)(0x8000 | i);
    depth[i] = (u16)(i & 0x7FFF);
  }
  u32 *image = render();
  for (u32 y : {0u, 5u, 191u})
    for (u32 x : {0u, 100u, 250u}) {
      u32 pixel = color[((y + 1) & 255) * 256 + ((x + 0x10) & 255)];
      EXPECT_EQ(image[y * 256 + x], texture_cache_build_pixel_embedded_alpha(pixel)) << x << "," << y;
    }
  // Unmapped colour slot: transparent black everywhere.
  video->texture_slots[2] = nullptr;
  image = render();
  EXPECT_EQ(image[50 * 256 + 50], 0u);
  video->texture_slots[2] = texture_memory[2];
}

TEST_F(render_fixture, FogWeightsFollowTheTable) {
  u8 table[64] = {};
  for (u32 i = 0; i < 32; i++) table[i] = i * 4;
  for (u32 i = 0; i < 31; i++) table[32 + i] = table[i + 1] - table[i];
  u32 depths[4] = {0x400u << 9, 0x800u << 9, 0x600u << 9, 0x100u << 9};
  u8 weights[4];
  video_3d_fog_calculate_weights(depths, weights, table, 0 | 0x400 << 16, 4);
  EXPECT_EQ(weights[0], 0);  // at or before the start: entry 0
  EXPECT_EQ(weights[1], 4);  // t = 0x400: entry 1
  EXPECT_EQ(weights[2], 2);  // midpoint of entries 0 and 1
  EXPECT_EQ(weights[3], 0);
  // Shift 10: one entry per depth step past the start, no interpolation.
  u32 steps[3] = {(0x101u + 1) << 9, (0x101u + 3) << 9, (0x101u + 40) << 9};
  video_3d_fog_calculate_weights(steps, weights, table, 10 | 0x101 << 16, 3);
  EXPECT_EQ(weights[0], table[1]);
  EXPECT_EQ(weights[1], table[3]);
  EXPECT_EQ(weights[2], table[31]);
}

TEST_F(render_fixture, FogFullTableGivesTheFogColourAndAlphaOnlyKeepsColour) {
  for (u32 alpha_only = 0; alpha_only < 2; alpha_only++) {
    scene.clear();
    geometry().display_3d_control = texture_mapping | 1u << 7 | alpha_only << 6;
    memset(geometry().fog_table, 127, 32);
    geometry().fog_color = 0x1000203F;
    u32 v = scene.vertex(0, 0);
    scene.vertex(100, 0);
    scene.vertex(100, 40);
    scene.vertex(0, 40);
    scene.polygon(v, 4, opaque_white | 1u << 15);
    v = scene.vertex(120, 0);
    scene.vertex(200, 0);
    scene.vertex(200, 40);
    scene.polygon(v, 3, opaque_white);  // no fog attribute
    u32 *image = render();
    EXPECT_EQ(image[10 * 256 + 10], alpha_only ? 0x103F3F3Fu : 0x1000203Fu);
    EXPECT_EQ(image[10 * 256 + 150], 0x1F3F3F3Fu);
    // Boundary rows (15, 16) are fogged by the bins too.
    EXPECT_EQ(image[15 * 256 + 10], image[10 * 256 + 10]);
    EXPECT_EQ(image[16 * 256 + 10], image[10 * 256 + 10]);
  }
}

// The rear plane is fogged wherever its fog flag is set, in every bin,
// whether or not a fog polygon was drawn there: the clear colour's flag
// and the rear-plane depth image's, with and without edge marking.
TEST_F(render_fixture, FoggedRearPlaneIsFoggedInEveryBin) {
  u16 *color = (u16 *)texture_memory[2];
  u16 *depth = (u16 *)texture_memory[3];
  for (u32 i = 0; i < 0x10000; i++) {
    color[i] = 0x8000 | 0x001F;
    // The image's fog flag on rows 0-99 only.
    depth[i] = (u16)((i >> 8) < 100 ? 0xFFFF : 0x7FFF);
  }
  for (u32 rear_image = 0; rear_image < 2; rear_image++)
    for (u32 edge_marking = 0; edge_marking < 2; edge_marking++) {
      SCOPED_TRACE(testing::Message() << "rear image " << rear_image << " edges " << edge_marking);
      scene.clear();
      geometry().display_3d_control = 1u << 7 | rear_image << 14 | edge_marking << 5;
      geometry().clear_image_offset = 0;
      memset(geometry().fog_table, 127, 32);
      geometry().fog_color = 0x1000203F;
      video_3d().clear_color = 0x9F00003F;  // red with the fog flag
      // A fog polygon in bin 0 only, an unfogged one across bins 2-4.
      u32 v = scene.vertex(200, 2);
      scene.vertex(220, 2);
      scene.vertex(220, 10);
      scene.polygon(v, 3, opaque_white | 1u << 15 | 2u << 24);
      v = scene.vertex(10, 40);
      scene.vertex(60, 40);
      scene.vertex(60, 70);
      scene.polygon(v, 3, opaque_white | 1u << 24);
      u32 *image = render();
      for (u32 y : {0u, 15u, 16u, 50u, 99u, 150u, 191u}) {
        bool fogged = !rear_image || y < 100;
        EXPECT_EQ(image[y * 256 + 120], fogged ? 0x1000203Fu : 0x1F00003Fu) << "row " << y;
      }
      EXPECT_EQ(image[50 * 256 + 40], 0x1F3F3F3Fu);
    }
}

TEST_F(render_fixture, ThreadedModeShowsTheImageOneFrameLaterAndSkipsKeepTheLastImage) {
  config.threaded_3d = 1;
  u32 v = scene.vertex(10, 10);
  scene.vertex(50, 10);
  scene.vertex(10, 50);
  scene.polygon(v, 3, opaque_white);
  geometry().update_framebuffer = 1;
  video_3d_finish_rendering(&video_3d());
  EXPECT_EQ(render_scanline_3d(video, 20)[20], 0u);
  video_3d_start_rendering(video, 0);
  EXPECT_EQ(render_scanline_3d(video, 20)[20], 0u);  // the scan buffer is not written
  video_3d_finish_rendering(&video_3d());
  EXPECT_EQ(render_scanline_3d(video, 20)[20], 0x1F3F3F3Fu);
  // Nothing changed: the image is copied into the other buffer.
  video_3d_start_rendering(video, 0);
  video_3d_finish_rendering(&video_3d());
  EXPECT_EQ(render_scanline_3d(video, 20)[20], 0x1F3F3F3Fu);
  // A skipped frame keeps update_framebuffer for the next one.
  scene.clear();
  geometry().update_framebuffer = 1;
  video_3d_start_rendering(video, 1);
  video_3d_finish_rendering(&video_3d());
  EXPECT_EQ(render_scanline_3d(video, 20)[20], 0x1F3F3F3Fu);
  EXPECT_EQ(geometry().update_framebuffer, 1);
  config.threaded_3d = 0;
}

TEST_F(render_fixture, HighResolutionLinesAndTheAveragedLine) {
  config.hires_3d = 1;
  u32 v = scene.vertex(20, 20);
  scene.vertex(21, 20);
  scene.vertex(21, 21);
  scene.vertex(20, 21);
  scene.polygon(v, 4, opaque_white);
  update_frame_3d(video, 0);  // nothing changed flag: render below
  geometry().update_framebuffer = 1;
  update_frame_3d(video, 0);
  // High-resolution pixel (20, 20) is native pixel (10, 10), sub-pixel 0.
  u32 *line = render_scanline_3d(video, 10);
  EXPECT_EQ(line[10], 0x1F3F3F3Fu);
  EXPECT_EQ(line[256 + 10], 0u);
  config.hires_3d = 2;
  line = render_scanline_3d(video, 10);
  EXPECT_EQ(line[10], (0x1F3F3F3Fu >> 2) & 0x1F3F3F3F);
}

TEST_F(render_fixture, ShadowVolumeDrawsOnlyWhereTheMaskFailedDepth) {
  // A floor at depth 0x4000, a shadow mask (id 0) in front of part of it,
  // and a shadow polygon (id 5) over everything.
  u32 v = scene.vertex(0, 0, 0x4000);
  scene.vertex(100, 0, 0x4000);
  scene.vertex(100, 40, 0x4000);
  scene.vertex(0, 40, 0x4000);
  scene.polygon(v, 4, opaque_white | 1u << 24);
  // The mask is behind the floor on the left half: its depth test fails
  // there, setting the stencil.
  v = scene.vertex(0, 0, 0x6000);
  scene.vertex(50, 0, 0x6000);
  scene.vertex(50, 40, 0x6000);
  scene.vertex(0, 40, 0x6000);
  scene.polygon(v, 4, 10u << 16 | 3u << 4, 0, 0, true);
  v = scene.vertex(0, 0, 0x1000, 0x1000, 0);
  scene.vertex(100, 0, 0x1000, 0x1000, 0);
  scene.vertex(100, 40, 0x1000, 0x1000, 0);
  scene.vertex(0, 40, 0x1000, 0x1000, 0);
  scene.polygon(v, 4, 31u << 16 | 3u << 4 | 5u << 24, 0, 0, true);
  u32 *image = render();
  EXPECT_EQ(image[20 * 256 + 10], 0x1F000000u);  // shadowed: black
  EXPECT_EQ(image[20 * 256 + 70], 0x1F3F3F3Fu);  // not under the mask
}

TEST_F(render_fixture, DegeneratePolygonsStayInsideTheirBuffers) {
  // w of 0, vertices far outside the screen, self-crossing outlines, huge
  // coordinates: nothing may crash and every pixel stays a colour word.
  std::mt19937 random(11);
  for (u32 round = 0; round < 20; round++) {
    scene.clear();
    geometry().display_3d_control = random() & 0xFFF;
    for (u32 n = 0; n < 40; n++) {
      u32 count = 2 + random() % 9;
      u32 v = 0;
      for (u32 k = 0; k < count; k++) {
        s32 x = random() & 0xFFFF, y = random() & 0xFFFF;
        u32 z = random(), w = random() % 3 ? random() : 0, color = random();
        s16 u = (s16)random(), v_coordinate = (s16)random();
        u32 id = scene.vertex(x, y, z, w, color, u, v_coordinate);
        if (k == 0) v = id;
      }
      u32 attribute = random(), texture = random() & 0x3FFFFFFF, palette = random() & 0x1FFF;
      bool translucent = random() & 1;
      scene.polygon(v, count, attribute, texture, palette, translucent, random() & 64);
    }
    u32 *image = render();
    for (u32 i = 0; i < 256 * 192; i++) ASSERT_EQ(image[i] & 0xE0C0C0C0, 0u) << i;
  }
}

// Outlines whose chains go down, up and down again (vertices in random
// order across the screen), with and without edge marking: every line
// takes the values of the last segment that crosses it. The images are
// pinned as the renderer drew them with the one-line-a-step edge walk
// (and again when edge-marked polygons took the edge placement of the
// others, and again when their lines where the chains have crossed kept
// both edges' pixels, and again when chains that meet on one pixel were
// taken as crossed too: a few pixels of the edge-marked rounds; and again
// when shallow edges stepped by the console's 18-bit reciprocal of their
// height: single pixels at the ends of shallow runs; and again when
// normal-size outlines took their sides from their first three vertexes'
// turn and the console's ends on lines where the chains have crossed:
// 1,269 to 1,910 pixels of each round without edge marking, ends and the
// colours across those lines).
TEST_F(render_fixture, SelfCrossingOutlinesDrawAsPinned) {
  std::mt19937 random(31);
  u32 hash = 2166136261u;
  for (u32 round = 0; round < 8; round++) {
    scene.clear();
    geometry().display_3d_control = texture_mapping | ((round & 1) ? 1u << 5 : 0);
    for (u32 i = 0; i < 24; i++) geometry().edge_cache[i] = i * 2 + 1;
    for (u32 n = 0; n < 30; n++) {
      u32 count = 4 + random() % 5;
      u32 v = 0;
      for (u32 k = 0; k < count; k++) {
        s32 x = random() % 256, y = random() % 192;
        u32 z = random() & 0x7FFF, w = 0x200 + random() % 0x4000, color = random() & 0x7FFF;
        u32 id = scene.vertex(x, y, z, w, color);
        if (k == 0) v = id;
      }
      scene.polygon(v, count, 31u << 16 | (n % 64) << 24, 0, 0, false);
    }
    u32 *image = render();
    u32 drawn = 0;
    for (u32 i = 0; i < 256 * 192; i++) {
      hash = (hash ^ image[i]) * 16777619u;
      drawn += image[i] != 0;
    }
    EXPECT_GT(drawn, 10000u) << round;
  }
  EXPECT_EQ(hash, 0xa7ee15edu) << std::hex << hash;
}

}  // namespace
