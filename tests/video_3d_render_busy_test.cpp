// The 3D rasteriser on busy random scenes built straight into a geometry
// page: the same image for 1-4 render targets, synchronous and threaded
// frames, at both scales; the same picture wherever bins cut it; the NEON
// kernels against the plain twins; and scenes pinned by a hash of their
// pixels. Scene images are written to build/screens.
#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <random>
#include <vector>

#include "video_3d_render_fixture.h"

namespace {

using namespace video_3d_render_support;

// A busy scene: opaque and translucent, textured, fogged, shadowed,
// overlapping polygons of every shape, some degenerate.
void build_random_scene(scene_builder &scene, u32 seed, u32 scale) {
  std::mt19937 random(seed);
  scene.clear();
  geometry().last_render_settings = random() & 3;
  for (u32 n = 0; n < 80; n++) {
    u32 count = 3 + random() % 6;
    s32 cx = random() % (256 * scale), cy = random() % (192 * scale);
    u32 v = 0;
    for (u32 k = 0; k < count; k++) {
      double angle = 6.2831853 * k / count;
      s32 radius = (5 + random() % 60) * scale;
      s32 x = cx + (s32)(radius * __builtin_cos(angle)), y = cy + (s32)(radius * __builtin_sin(angle));
      if (x < 0) x = 0;
      if (y < -20) y = -20;
      u32 w = (n % 17 == 0) ? 0 : 0x200 + random() % 0x4000;
      u32 z = random() & 0x7FFF, color = random() & 0x7FFF;
      s16 u = (s16)(random() % 512 - 64), v_coordinate = (s16)(random() % 512 - 64);
      u32 id = scene.vertex(x, y, z, w, color, u, v_coordinate);
      if (k == 0) v = id;
    }
    u32 alpha = random() % 4 == 0 ? 1 + random() % 30 : 31;
    u32 mode = random() % 4;
    u32 polygon_id = random() % 64, fog = random() & 1, depth_update = random() & 1;
    u32 depth_equal = random() % 8 == 0;
    u32 attribute = alpha << 16 | mode << 4 | polygon_id << 24 | fog << 15 | depth_update << 11 |
                    depth_equal << 14;
    u32 format = random() % 8;
    u32 width = random() % 4, height = random() % 4, offset = random() & 0x3FF;
    u32 repeat_flip = random() & 0xF, transparent = random() & 1;
    u32 texture = format << 26 | width << 20 | height << 23 | offset | repeat_flip << 16 |
                  transparent << 29;
    scene.polygon(v, count, attribute, texture, random() & 0xFF, alpha < 31);
  }
}

std::vector<u32> render_scene(u32 targets, bool threaded, u32 scale) {
  config.batch_threads_3d_count = targets;
  config.hires_3d = scale == 2 ? 1 : 0;
  config.threaded_3d = threaded;
  geometry().update_framebuffer = 1;
  if (threaded) {
    video_3d_start_rendering(video, 0);
    video_3d_finish_rendering(&video_3d());
  } else {
    update_frame_3d(video, 0);
  }
  u32 *buffer = threaded ? video_3d().color_buffer_scan : video_3d().color_buffer_render;
  std::vector<u32> image(buffer, buffer + 256 * 192 * scale * scale);
  config.threaded_3d = 0;
  return image;
}

TEST_F(render_fixture, SameImageForEveryTargetCountSyncOrThreadedAtBothScales) {
  std::mt19937 random(5);
  for (u32 i = 0; i < 0x20000; i++) texture_memory[0][i] = random(), texture_memory[1][i] = random();
  for (u32 i = 0; i < 0x2000; i++) palette_memory[0][i] = random();
  for (u32 scale = 1; scale <= 2; scale++) {
    for (u32 seed = 0; seed < 3; seed++) {
      build_random_scene(scene, seed, scale);
      // Seed 1 with anti-aliasing too.
      geometry().display_3d_control = texture_mapping | (seed == 0 ? 0 : 1u << 5 | 1u << 7 | 1u << 3) |
                                      (seed == 2 ? 1u << 6 | 2u << 8 : 0) | (seed == 1 ? 1u << 4 : 0);
      memset(geometry().fog_table, 0, 32);
      for (u32 i = 0; i < 32; i++) geometry().fog_table[i] = i * 4;
      for (u32 i = 0; i < 24; i++) geometry().edge_cache[i] = i * 2;
      for (u32 i = 0; i < 96; i++) geometry().toon_cache[i] = i % 64;
      geometry().fog_color = 0x1F102030;
      std::vector<u32> reference = render_scene(1, false, scale);
      write_screen("video_3d_scene_" + std::to_string(scale) + "x_" + std::to_string(seed),
                   reference.data(), 256 * scale, 192 * scale, scale == 2);
      u32 drawn = 0;
      for (u32 word : reference) drawn += (word >> 24) != 0;
      EXPECT_GT(drawn, 1000u);
      for (u32 targets = 1; targets <= 4; targets++)
        for (u32 threaded = 0; threaded < 2; threaded++) {
          std::vector<u32> image = render_scene(targets, threaded, scale);
          ASSERT_TRUE(image == reference) << "targets " << targets << " threaded " << threaded
                                          << " scale " << scale << " seed " << seed;
        }
    }
  }
}

// Triangles and convex quads are drawn in whole bins, whatever rows a bin
// cuts them at: a scene of random triangles and trapezoids (translucent,
// shadow, depth-equal ones too, with edge marking, anti-aliasing, fog and
// blending in turn) moved down by a few rows is the same picture moved
// down, at both scales.
TEST_F(render_fixture, TrianglesLookAlikeWhereverBinsCutThem) {
  std::mt19937 random(31);
  for (u32 i = 0; i < 0x20000; i++) texture_memory[0][i] = random(), texture_memory[1][i] = random();
  for (u32 i = 0; i < 0x2000; i++) palette_memory[0][i] = random();
  for (u32 round = 0; round < 8; round++) {
    u32 scale = round % 4 == 3 ? 2 : 1;
    u32 control = texture_mapping | (random() & 0xFFE);
    u32 seed = random();
    for (u32 i = 0; i < 32; i++) geometry().fog_table[i] = random() & 0x7F;
    for (u32 i = 0; i < 24; i++) geometry().edge_cache[i] = random() & 63;
    geometry().fog_color = random() & 0x1F3F3F3F;
    auto draw = [&](s32 shift) {
      std::mt19937 scene_random(seed);
      scene.clear();
      geometry().last_render_settings = scene_random() & 3;
      geometry().display_3d_control = control;
      for (u32 n = 0; n < 120; n++) {
        s32 x = scene_random() % (200 * scale), y = 40 * scale + scene_random() % (100 * scale);
        u32 v = 0, count = n % 3 == 0 ? 4 : 3;
        // Quads: a top and a bottom edge level, each left end left of its
        // right end.
        s32 top = y + shift, bottom = top + 1 + (s32)(scene_random() % (40 * scale));
        s32 ends[4];
        for (s32 &end : ends) end = x + (s32)(scene_random() % (30 * scale));
        ends[1] += 1 + 30 * scale, ends[2] += 1 + 30 * scale;
        for (u32 k = 0; k < count; k++) {
          s32 vx = count == 4 ? ends[k] : x + (s32)(scene_random() % (56 * scale)) - 8;
          s32 vy = count == 4 ? (k < 2 ? top : bottom)
                              : y + (s32)(scene_random() % (40 * scale)) - 20 * (s32)scale + shift;
          u32 z = scene_random() & 0x7FFF, w = 0x200 + scene_random() % 0x4000;
          u32 color = scene_random() & 0x7FFF;
          s16 u = (s16)(scene_random() % 512), v_coordinate = (s16)(scene_random() % 512);
          u32 id = scene.vertex(vx, vy, z, w, color, u, v_coordinate);
          if (k == 0) v = id;
        }
        u32 alpha = scene_random() % 4 == 0 ? 1 + scene_random() % 30 : 31;
        u32 mode = scene_random() % 4, polygon_id = scene_random() % 64;
        u32 fog = scene_random() & 1, depth_equal = scene_random() % 8 == 0;
        u32 attribute = alpha << 16 | mode << 4 | polygon_id << 24 | fog << 15 |
                        depth_equal << 14 | 3u << 6;
        u32 format = scene_random() % 8, offset = scene_random() & 0x3FF;
        u32 repeat_flip = scene_random() & 0xF;
        u32 texture = format << 26 | 3u << 20 | 3u << 23 | offset | repeat_flip << 16;
        scene.polygon(v, count, attribute, texture, scene_random() & 0xFF, alpha < 31);
      }
      return render_scene(1, false, scale);
    };
    std::vector<u32> reference = draw(0);
    u32 width = 256 * scale;
    for (s32 shift : {1, 5, 16, 21}) {
      s32 rows = shift * (s32)scale;
      std::vector<u32> image = draw(rows);
      u32 drawn = 0;
      for (u32 y = 0; y + rows < 192 * scale; y++)
        for (u32 x = 0; x < width; x++) {
          drawn += (reference[y * width + x] >> 24) != 0;
          ASSERT_EQ(image[(y + rows) * width + x], reference[y * width + x])
              << "round " << round << " shift " << shift << " at " << x << "," << y;
        }
      EXPECT_GT(drawn, 4000u);
    }
  }
}

TEST_F(render_fixture, NeonKernelsDrawTheSameScenesAsThePlainTwins) {
  std::mt19937 random(9);
  for (u32 i = 0; i < 0x20000; i++) texture_memory[0][i] = random(), texture_memory[1][i] = random();
  for (u32 i = 0; i < 0x2000; i++) palette_memory[0][i] = random();
  for (u32 seed = 0; seed < 24; seed++) {
    u32 scale = seed % 6 == 5 ? 2 : 1;
    build_random_scene(scene, 100 + seed, scale);
    // Anti-aliasing (bit 4) in about half of the scenes.
    geometry().display_3d_control = texture_mapping | (random() & 0xFFE);
    for (u32 i = 0; i < 32; i++) geometry().fog_table[i] = random() & 0x7F;
    for (u32 i = 0; i < 24; i++) geometry().edge_cache[i] = random() & 63;
    geometry().fog_color = random() & 0x1F3F3F3F;
    geometry().fog_offset = random() & 0x7FFF;
    std::vector<u32> neon = render_scene(1 + seed % 4, false, scale);
    video_3d_use_generic_kernels(true);
    std::vector<u32> plain = render_scene(1, false, scale);
    video_3d_use_generic_kernels(false);
    ASSERT_TRUE(neon == plain) << "scene " << seed;
  }
}

// The opaque writeback and the depth test with attributes take every line
// of their batch to have pixels: the batches the flush is given hold only
// such lines. Checked on busy scenes (slivers, degenerate and clipped
// polygons) at both scales with 1-4 render targets, every batch each
// kernel gets.
struct batch_line_check {
  std::atomic<u32> batches, empty_lines;
  void count(const render_batch_struct *batch) {
    batches++;
    for (u32 i = 0; i < batch->height; i++)
      if (batch->lines[i].count == 0) empty_lines++;
  }
};
batch_line_check writeback_check, depth_test_check;
decltype(video_3d_kernels.writeback_opaque_batch) unchecked_writeback;
decltype(video_3d_kernels.depth_test_attributes_batch) unchecked_depth_test;

void writeback_opaque_checked(const render_batch_struct *batch, u32 row_width,
                              bool edge_marking) {
  writeback_check.count(batch);
  unchecked_writeback(batch, row_width, edge_marking);
}

u32 depth_test_attributes_checked(const render_batch_struct *batch, u32 row_width) {
  depth_test_check.count(batch);
  return unchecked_depth_test(batch, row_width);
}

TEST_F(render_fixture, OpaqueBatchKernelsGetOnlyLinesWithPixels) {
  std::mt19937 random(77);
  for (u32 i = 0; i < 0x20000; i++) texture_memory[0][i] = random(), texture_memory[1][i] = random();
  for (u32 i = 0; i < 0x2000; i++) palette_memory[0][i] = random();
  unchecked_writeback = video_3d_kernels.writeback_opaque_batch;
  unchecked_depth_test = video_3d_kernels.depth_test_attributes_batch;
  video_3d_kernels.writeback_opaque_batch = writeback_opaque_checked;
  video_3d_kernels.depth_test_attributes_batch = depth_test_attributes_checked;
  for (batch_line_check *check : {&writeback_check, &depth_test_check})
    check->batches = 0, check->empty_lines = 0;
  for (u32 seed = 0; seed < 8; seed++) {
    u32 scale = seed % 2 ? 2 : 1;
    build_random_scene(scene, 300 + seed, scale);
    geometry().display_3d_control = texture_mapping | (random() & 0xFFE);
    render_scene(1 + seed % 4, false, scale);
  }
  video_3d_kernels.writeback_opaque_batch = unchecked_writeback;
  video_3d_kernels.depth_test_attributes_batch = unchecked_depth_test;
  for (batch_line_check *check : {&writeback_check, &depth_test_check}) {
    EXPECT_GT(check->batches.load(), 1000u);
    EXPECT_EQ(check->empty_lines.load(), 0u);
  }
}

// The edge walker's and span set-up's hard cases, drawn with the NEON
// kernels and with the plain twins, with and without edge marking, at both
// scales: slivers one pixel wide and tall, vertical and nearly vertical
// edges, edges crossing whole pixels per line (ends exactly on pixel
// centres), ends meeting, outlines crossing bin boundaries and reaching
// past the right and top edges, and polygons of one line.
TEST_F(render_fixture, EdgeCasesOfSpanSetUpDrawTheSameWithNeonAndPlainKernels) {
  std::mt19937 random(41);
  for (u32 scale = 1; scale <= 2; scale++) {
    for (u32 marking = 0; marking < 2; marking++) {
      scene.clear();
      u32 n = 0;
      auto polygon = [&](std::initializer_list<std::pair<s32, s32>> points) {
        u32 first = 0, k = 0;
        for (auto [x, y] : points) {
          u32 z = 0x1000 + random() % 0x4000, w = 0x200 + random() % 0x4000;
          u32 color = random() & 0x7FFF;
          s16 u = (s16)(random() % 256), v = (s16)(random() % 256);
          u32 id = scene.vertex(x * (s32)scale, y * (s32)scale, z, w, color, u, v);
          if (k++ == 0) first = id;
        }
        scene.polygon(first, (u32)points.size(), opaque_white | (n++ % 60) << 24);
      };
      for (s32 b = 0; b < 12; b++) {
        s32 y = b * 16, x = 4 + b * 20;
        polygon({{x, y + 15}, {x + 1, y + 15}, {x + 1, y + 17}});        // sliver over a bin edge
        polygon({{x + 3, y + 2}, {x + 3, y + 30}, {x + 4, y + 30}});     // vertical, two bins
        polygon({{x + 6, y}, {x + 16, y + 10}, {x + 6, y + 20}});        // one pixel per line
        polygon({{x + 8, y + 12}, {x + 12, y + 16}, {x + 8, y + 20}, {x + 4, y + 16}});
        polygon({{x + 10, y + 5}, {x + 11, y + 5}, {x + 11, y + 6}, {x + 10, y + 6}});
        polygon({{x, y + 8}, {x + 18, y + 9}, {x + 1, y + 10}});         // nearly flat
      }
      polygon({{240, 20}, {300, 40}, {240, 60}});                        // past the right edge
      polygon({{100, -10}, {140, 30}, {90, 33}});                        // above the top
      polygon({{30, 150}, {60, 150}, {45, 151}});                        // one line
      polygon({{0, 170}, {255, 170}, {255, 191}, {0, 191}});             // full width
      geometry().display_3d_control = texture_mapping | (marking ? 1u << 5 : 0);
      for (u32 i = 0; i < 24; i++) geometry().edge_cache[i] = i * 2 + 1;
      std::vector<u32> neon = render_scene(1, false, scale);
      video_3d_use_generic_kernels(true);
      std::vector<u32> plain = render_scene(1, false, scale);
      video_3d_use_generic_kernels(false);
      u32 drawn = 0;
      for (u32 word : plain) drawn += (word >> 24) != 0;
      EXPECT_GT(drawn, 4000u * scale * scale);
      ASSERT_TRUE(neon == plain) << "scale " << scale << " edge marking " << marking;
      write_screen("video_3d_edge_cases_" + std::to_string(scale) + "x_" +
                       std::to_string(marking),
                   neon.data(), 256 * scale, 192 * scale, scale == 2);
    }
  }
}

// Flat polygons (one depth, w and colour at every vertex, so the constant
// depth, colour and w paths draw them), many of them rectangles, some
// translucent and some of alpha 0.
void add_flat_polygons(scene_builder &scene, u32 seed, u32 scale) {
  std::mt19937 random(seed);
  for (u32 n = 0; n < 24; n++) {
    s32 x0 = random() % (240 * scale), y0 = random() % (180 * scale);
    s32 x1 = x0 + (2 + random() % 50) * scale, y1 = y0 + (2 + random() % 50) * scale;
    u32 z = random() & 0x7FFF, w = 0x200 + random() % 0x4000, color = random() & 0x7FFF;
    bool slanted = n % 3 == 0;
    s16 u0 = (s16)(random() % 256), v0 = (s16)(random() % 256);
    u32 v = scene.vertex(x0, y0, z, w, color, u0, v0);
    scene.vertex(slanted ? x0 + 7 : x0, y1, z, w, color, u0, (s16)(v0 + 64));
    scene.vertex(x1, y1, z, w, color, (s16)(u0 + 64), (s16)(v0 + 64));
    scene.vertex(x1, y0, z, w, color, (s16)(u0 + 64), v0);
    u32 alpha = n % 4 == 0 ? 0 : n % 4 == 1 ? 1 + random() % 30 : 31;
    u32 mode = random() % 3, polygon_id = random() % 64, fog = random() & 1;
    u32 depth_update = random() & 1, depth_equal = random() % 6 == 0;
    u32 attribute = alpha << 16 | mode << 4 | polygon_id << 24 | fog << 15 | depth_update << 11 |
                    depth_equal << 14;
    u32 format = random() % 8, offset = random() & 0x3FF, repeat_flip = random() & 0xF;
    u32 texture = format << 26 | 3u << 20 | 3u << 23 | offset | repeat_flip << 16;
    scene.polygon(v, 4, attribute, texture, random() & 0xFF, alpha >= 1 && alpha <= 30);
  }
}

// Busy scenes drawn before the fragment stages were merged into fewer
// passes, pinned by a hash of their pixels: opaque, translucent, shadowed,
// depth-equal, flat and alpha-0 polygons, fog, edge marking, alpha
// blending and toon shading, at both scales and with 1-3 render targets.
// (Pinned again when alpha-0 polygons began to draw their outline and
// polygons of no area their line: without those two the old hashes held;
// and again for highlight shading and the depth-equal margin; and again
// when full-size polygons (edge marking, wireframes) got the line of their
// lowest vertexes; and again when edge marking flagged the top edge,
// translucent polygons with alpha blending became full size and
// anti-aliased edges took their coverage from the span ends, blended with
// the nearest surface behind; scenes 7 and 11, without edge marking,
// kept theirs; and again when screen rows between two rows went to the
// upper one, the line of the lowest vertexes was left out at full size
// too, and edges were placed on each line as the console's pictures
// place them; and again when edge-marked polygons took that placement too
// and full-size lines where the chains have crossed kept both edges'
// pixels: scenes 3, 7 and 11, without edge marking, kept theirs; and again
// when full-size chains that meet on one pixel were taken as crossed, a
// few pixels where edge-marked outlines cross: 3, 7 and 11 kept theirs;
// and again when shallow edges stepped by the console's 18-bit reciprocal
// of their height: single pixels at the ends of shallow edges' runs, 25 in
// scene 0, 39 in 1, 4 in 2; scene 4, anti-aliased, kept its; and again
// when the last line of a flat-bottomed polygon at normal size kept its
// shallow edges' runs: 3 more pixels in scene 0, 1 in 1; 2, 4, 6, 8 and
// 10 kept theirs; and again when normal-size polygons took their sides
// from their first three vertexes' turn, with the console's ends on lines
// where the chains have crossed, and their right chains' falling steep
// edges stepped short: edge pixels, and the colours across the lines
// whose ends moved, 40 to 775 pixels a scene; 8 and 10 kept theirs.)
TEST_F(render_fixture, PinnedScenesKeepTheirPixels) {
  static const u32 expected[12] = {1803002942u, 3101880890u, 2637630785u, 1511458396u,
                                   2686579472u, 893743519u,  2101023723u, 2683052180u,
                                   888205928u,  2634032609u, 4203712081u, 449985678u};
  std::mt19937 random(77);
  for (u32 i = 0; i < 0x20000; i++) texture_memory[0][i] = random(), texture_memory[1][i] = random();
  for (u32 i = 0; i < 0x2000; i++) palette_memory[0][i] = random();
  for (u32 seed = 0; seed < 12; seed++) {
    u32 scale = seed % 3 == 2 ? 2 : 1;
    build_random_scene(scene, 500 + seed, scale);
    add_flat_polygons(scene, 900 + seed, scale);
    geometry().display_3d_control = texture_mapping | (random() & 0xF0E) | (seed % 4 != 3 ? 1u << 5 : 0) |
                                    (seed % 2 == 0 ? 1u << 7 : 0);
    geometry().alpha_test_reference = seed % 4 == 1 ? random() % 31 : 0;
    for (u32 i = 0; i < 32; i++) geometry().fog_table[i] = random() & 0x7F;
    for (u32 i = 0; i < 24; i++) geometry().edge_cache[i] = random() & 63;
    for (u32 i = 0; i < 96; i++) geometry().toon_cache[i] = random() & 63;
    geometry().fog_color = random() & 0x1F3F3F3F;
    geometry().fog_offset = random() & 0x7FFF;
    std::vector<u32> image = render_scene(1 + seed % 3, false, scale);
    u32 hash = 2166136261u;
    for (u32 word : image) hash = (hash ^ word) * 16777619u;
    EXPECT_EQ(hash, expected[seed]) << "scene " << seed;
    if (seed < 3)
      write_screen("video_3d_pinned_" + std::to_string(seed), image.data(), 256 * scale,
                   192 * scale, scale == 2);
  }
}

}  // namespace
