// The usual opaque batch's kernels reached with a batch record: the NEON
// entries against their plain twins on batches anywhere in a tile, at both
// scales, for every choice the record makes (texturing, one colour, the
// polygon's id and fog flag, edge marking).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "video_3d_internal.h"

namespace {

struct record_case {
  u32 row_width, rows, render_flags;
};

// Both scales' rows; untextured, textured, one colour, textured of one
// colour (the flags word's other bits are not the kernels' to read).
const record_case record_cases[] = {
    {256, 32, 0},
    {256, 32, POLYGON_RENDER_FLAG_TEXTURE},
    {256, 32, POLYGON_RENDER_FLAG_COLOR_CONSTANT},
    {256, 32, POLYGON_RENDER_FLAG_TEXTURE | POLYGON_RENDER_FLAG_COLOR_CONSTANT},
    {512, 32, POLYGON_RENDER_FLAG_TEXTURE},
    {512, 32, POLYGON_RENDER_FLAG_COLOR_CONSTANT | POLYGON_RENDER_FLAG_W_CONSTANT},
};

// Two of everything the record names: one for the NEON entries, one for
// the twins.
struct record_side {
  video_3d_render_target_struct target;
  render_working_set_struct working;
  span_line_struct lines[8];
  render_batch_struct batch;
};
record_side sides[2];

u32 random_w(std::mt19937 &random) { return 0x100 + random() % 0xFFFF00; }

// A batch of 1-6 lines of a random polygon at a random place in the tile,
// the same on both sides; returns its pixel count.
u32 fill_sides(std::mt19937 &random, const record_case &c, u32 round) {
  record_side &side = sides[0];
  u32 height = 1 + random() % 6, total = 0;
  u32 scanline = random() % (c.rows - height + 1);
  for (u32 i = 0; i < height; i++) {
    span_line_struct &line = side.lines[i];
    line = {};
    line.count = 1 + random() % (round % 4 == 0 ? c.row_width : 12);
    if (total + line.count > 1536) line.count = 1;
    // Now and then a line without pixels.
    if (round % 9 == 4 && i == 0) line.count = 0;
    line.x = random() % 4 == 0 ? c.row_width - line.count
                               : random() % (c.row_width - line.count + 1);
    line.z = random() & 0xFFFFFF;
    line.z_delta = (s32)random() >> (random() % 16);
    line.w = random_w(random);
    line.w_delta = (s32)(random_w(random) - line.w);
    line.r = random() % 512, line.g = random() % 512, line.b = random() % 512;
    line.r_delta = (s16)random(), line.g_delta = (s16)random(), line.b_delta = (s16)random();
    line.u = (s16)random(), line.v = (s16)random();
    line.u_delta = (s16)random(), line.v_delta = (s16)random();
    line.mark_left = random() % (line.count + 2);
    line.mark_right = random() % (line.count + 2);
    total += line.count;
  }
  static geometry_polygon_struct polygon;
  polygon.attribute = random();
  u32 words = c.row_width * c.rows;
  for (u32 k = 0; k < words; k++) {
    side.target.depth_buffer_tile[k] = random();
    side.target.color_buffer_tile[k] = random();
  }
  // Lines kept whole, kept by none or at random.
  for (u32 i = 0; i < height; i++) {
    u32 kind = random() % 3;
    if (kind == 2) continue;
    u32 *row = side.target.depth_buffer_tile + (scanline + i) * c.row_width + side.lines[i].x;
    for (u32 k = 0; k < side.lines[i].count; k++)
      row[k] = (row[k] & 0xFF000000) | (kind == 0 ? 0xFFFFFF : 0);
  }
  render_working_set_struct &working = side.working;
  for (u32 k = 0; k < WORKING_SET_ENTRIES; k++) {
    working.colors[k] = random() & 0x1F3F3F3F;
    working.depth_values[k] = random() & 0xFFFFFF;
    working.occlusion_masks[k] = random() & 1 ? 0xFF : 0;
    working.perspective_steps[k] = (s16)random();
  }
  side.batch = {&side.target, side.lines, &polygon, &working, nullptr, scanline, height,
                c.render_flags, total};
  std::copy(side.target.depth_buffer_tile, side.target.depth_buffer_tile + words + 16,
            sides[1].target.depth_buffer_tile);
  std::copy(side.target.color_buffer_tile, side.target.color_buffer_tile + words + 16,
            sides[1].target.color_buffer_tile);
  sides[1].working = working;
  std::copy(side.lines, side.lines + 8, sides[1].lines);
  sides[1].batch = side.batch;
  sides[1].batch.render_target = &sides[1].target;
  sides[1].batch.lines = sides[1].lines;
  sides[1].batch.working = &sides[1].working;
  return total;
}

}  // namespace

// The depth test with attributes: pass counts, depth values and masks of
// every pixel, and the attributes the record's flags ask for on every line
// that kept a pixel.
TEST(RenderBatchRecord, DepthTestWithAttributesEqualsTwin) {
  initialize_reciprocal_tables();
  std::mt19937 random(1212);
  for (const record_case &c : record_cases) {
    for (u32 round = 0; round < 300; round++) {
      u32 total = fill_sides(random, c, round);
      u32 pass_neon = render_polygon_depth_test_attributes_batch(&sides[0].batch, c.row_width);
      u32 pass_plain =
          render_polygon_depth_test_attributes_batch_generic(&sides[1].batch, c.row_width);
      ASSERT_EQ(pass_neon, pass_plain) << c.render_flags << " round " << round;
      const render_working_set_struct &neon = sides[0].working, &plain = sides[1].working;
      ASSERT_TRUE(std::equal(plain.depth_values, plain.depth_values + total, neon.depth_values))
          << c.render_flags << " round " << round;
      ASSERT_TRUE(std::equal(plain.occlusion_masks, plain.occlusion_masks + total,
                             neon.occlusion_masks))
          << c.render_flags << " round " << round;
      bool textured = c.render_flags & POLYGON_RENDER_FLAG_TEXTURE;
      bool colored = !(c.render_flags & POLYGON_RENDER_FLAG_COLOR_CONSTANT);
      const span_line_struct *lines = sides[0].lines;
      for (u32 line = 0, k = 0; line < sides[0].batch.height; k += lines[line].count, line++) {
        u32 count = lines[line].count;
        if (std::none_of(plain.occlusion_masks + k, plain.occlusion_masks + k + count,
                         [](u8 mask) { return mask != 0; }))
          continue;
        for (u32 i = k; i < k + count; i++) {
          ASSERT_EQ(neon.perspective_steps[i], plain.perspective_steps[i])
              << c.render_flags << " round " << round << " line " << line;
          for (u32 p = 0; p < 3 && colored; p++)
            ASSERT_EQ(neon.rgb[p][i], plain.rgb[p][i]) << c.render_flags << " round " << round;
          if (textured) {
            ASSERT_EQ(neon.uv[2 * i], plain.uv[2 * i]) << c.render_flags << " round " << round;
            ASSERT_EQ(neon.uv[2 * i + 1], plain.uv[2 * i + 1])
                << c.render_flags << " round " << round;
          }
        }
      }
      // Planes the record does not ask for stay as they were.
      if (!colored) {
        ASSERT_TRUE(std::equal(plain.rgb[0], plain.rgb[0] + total, neon.rgb[0]))
            << c.render_flags << " round " << round;
      }
    }
  }
}

// The opaque writeback: both tiles whole, with and without edge marking.
TEST(RenderBatchRecord, OpaqueWritebackEqualsTwin) {
  std::mt19937 random(1313);
  for (const record_case &c : record_cases) {
    for (u32 round = 0; round < 300; round++) {
      fill_sides(random, c, round);
      bool edge_marking = round & 1;
      render_polygon_writeback_opaque_batch(&sides[0].batch, c.row_width, edge_marking);
      render_polygon_writeback_opaque_batch_generic(&sides[1].batch, c.row_width, edge_marking);
      u32 words = c.row_width * c.rows + 16;
      const video_3d_render_target_struct &neon = sides[0].target, &plain = sides[1].target;
      ASSERT_TRUE(std::equal(plain.color_buffer_tile, plain.color_buffer_tile + words,
                             neon.color_buffer_tile))
          << c.render_flags << " round " << round;
      ASSERT_TRUE(std::equal(plain.depth_buffer_tile, plain.depth_buffer_tile + words,
                             neon.depth_buffer_tile))
          << c.render_flags << " round " << round;
    }
  }
}
