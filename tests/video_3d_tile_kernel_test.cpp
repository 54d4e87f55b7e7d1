// The rasteriser's NEON kernels working on a tile against their plain
// twins: translucent loads and writebacks, the depth test (alone and with
// the attribute pass), the opaque writeback, the translucent merge and the
// resolve of rows with edge marking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "video_3d_internal.h"
#include "video_3d_kernel_random.h"

namespace {

// A batch of up to six lines anywhere in a tile of 256- or 512-word rows,
// the tile's last row too, at most 1,536 pixels: each line's place, count
// and depth; the tests add the rest of each line.
struct tile_batch {
  u32 width, rows, height, first_row, total;
  span_line_struct lines[6];
};

static tile_batch random_tile_batch(std::mt19937 &random, u32 round) {
  tile_batch batch{};
  batch.width = round % 2 ? 512 : 256;
  batch.rows = round % 2 ? 32 : 16;
  batch.height = 1 + random() % 6;
  batch.first_row = random() % 3 == 0 ? batch.rows - batch.height
                                      : random() % (batch.rows - batch.height + 1);
  for (u32 i = 0; i < batch.height; i++) {
    span_line_struct &line = batch.lines[i];
    line.count = 1 + random() % (round % 4 == 0 ? batch.width : 12);
    if (batch.total + line.count > 1536) line.count = 1;
    line.x = random() % 4 == 0 ? batch.width - line.count
                               : random() % (batch.width - line.count + 1);
    line.z = (random() & 1) ? random() & 0xFFFFFF : random();
    line.z_delta = (s32)random() >> (random() % 16);
    batch.total += line.count;
  }
  return batch;
}

// Translucent batches anywhere in a tile, its last row too: the loads
// equal the plain copies on every pixel (and leave the working set alone
// past the allowed 3 words and 15 ids), the writebacks leave the same
// tiles.
TEST(RenderKernels, TranslucentTileLoadsAndWritebacksEqualPlainTwins) {
  std::mt19937 random(505);
  static render_working_set_struct neon_set, plain_set;
  for (u32 round = 0; round < 2000; round++) {
    tile_batch batch = random_tile_batch(random, round);
    u32 words = batch.width * batch.rows + 16;
    std::vector<u32> depth_tile(words), color_tile(words);
    std::vector<u8> id_tile(words);
    for (u32 &word : depth_tile) word = random();
    for (u32 &word : color_tile) word = random();
    for (u8 &id : id_tile) id = random();
    u32 offset = batch.first_row * batch.width;
    memset(&neon_set, 0x5A, sizeof(neon_set));
    memset(&plain_set, 0x5A, sizeof(plain_set));
    render_polygon_load_translucent(&neon_set, depth_tile.data() + offset,
                                    color_tile.data() + offset, id_tile.data() + offset,
                                    batch.width, batch.lines, batch.height);
    render_polygon_load_translucent_generic(&plain_set, depth_tile.data() + offset,
                                            color_tile.data() + offset, id_tile.data() + offset,
                                            batch.width, batch.lines, batch.height);
    u32 total = batch.total;
    auto same = [&](const auto *neon, const auto *plain, u32 past) {
      return std::equal(plain, plain + total, neon) &&
             std::equal(plain + total + past, plain + WORKING_SET_ENTRIES,
                        neon + total + past);
    };
    ASSERT_TRUE(same(neon_set.reference_depth, plain_set.reference_depth, 3)) << round;
    ASSERT_TRUE(same(neon_set.reference_colors, plain_set.reference_colors, 3)) << round;
    ASSERT_TRUE(same(neon_set.reference_id, plain_set.reference_id, 15)) << round;

    std::vector<u32> colors(total), depth_words(total);
    std::vector<u8> ids(total);
    for (u32 &word : colors) word = random();
    for (u32 &word : depth_words) word = random();
    for (u8 &id : ids) id = random();
    std::vector<u32> neon_colors = color_tile, neon_depths = depth_tile;
    std::vector<u8> neon_ids = id_tile;
    render_polygon_writeback_translucent(neon_colors.data() + offset, neon_depths.data() + offset,
                                         neon_ids.data() + offset, batch.width, batch.lines,
                                         batch.height, colors.data(), depth_words.data(),
                                         ids.data());
    render_polygon_writeback_translucent_generic(
        color_tile.data() + offset, depth_tile.data() + offset, id_tile.data() + offset,
        batch.width, batch.lines, batch.height, colors.data(), depth_words.data(), ids.data());
    ASSERT_EQ(neon_colors, color_tile) << round;
    ASSERT_EQ(neon_depths, depth_tile) << round;
    ASSERT_EQ(neon_ids, id_tile) << round;
  }
}

// Batches of up to six lines anywhere in a tile of 256- or 512-word rows,
// the tile's last row too (the NEON forms' words past a line's end then
// fall in the tile's slack): depth by z against the tile, and the opaque
// writeback with random masks, fog and edge flags.
TEST(RenderKernels, TileDepthTestAndOpaqueWritebackEqualPlainTwins) {
  initialize_reciprocal_tables();
  std::mt19937 random(404);
  const u32 slack = 16;
  for (u32 round = 0; round < 2000; round++) {
    tile_batch batch = random_tile_batch(random, round);
    const u32 width = batch.width, rows = batch.rows, height = batch.height;
    const u32 first_row = batch.first_row, total = batch.total;
    span_line_struct *lines = batch.lines;
    for (u32 i = 0; i < height; i++) {
      span_line_struct &line = lines[i];
      // Marks up to one past the count, now and then far past it (the
      // edge-marking counts are not held to the line's).
      line.mark_left = random() % 8 == 0 ? random() % 600 : random() % (line.count + 2);
      line.mark_right = random() % 8 == 0 ? random() % 600 : random() % (line.count + 2);
    }
    std::vector<u32> depth_tile(rows * width + slack), color_tile(rows * width + slack);
    for (u32 &word : depth_tile) word = random();
    for (u32 &word : color_tile) word = random();
    const u32 *tile_rows = depth_tile.data() + first_row * width;
    // A quarter of the pixels hold exactly the polygon's depth there (kept
    // only when nearer, so these must fail).
    {
      std::vector<u32> z(total + 16);
      render_polygon_interpolate_z_generic(z.data(), lines, height);
      for (u32 line = 0, k = 0; line < height; line++)
        for (u32 i = 0; i < lines[line].count; i++, k++)
          if (random() % 4 == 0)
            depth_tile[(first_row + line) * width + lines[line].x + i] =
                (random() & 0xFF000000) | z[k];
    }

    std::vector<u32> depth_neon(total + 16, 3), depth_plain(total + 16, 3);
    std::vector<u8> masks_neon(total + 16, 5), masks_plain(total + 16, 5);
    u32 pass_neon = render_polygon_depth_test_z(depth_neon.data(), masks_neon.data(), tile_rows,
                                                width, lines, height);
    u32 pass_plain = render_polygon_depth_test_z_generic(depth_plain.data(), masks_plain.data(),
                                                         tile_rows, width, lines, height);
    ASSERT_EQ(pass_neon, pass_plain) << round;
    ASSERT_TRUE(std::equal(depth_plain.begin(), depth_plain.begin() + total, depth_neon.begin()))
        << round;
    ASSERT_TRUE(std::equal(depth_plain.begin() + total + 3, depth_plain.end(),
                           depth_neon.begin() + total + 3))
        << round;
    ASSERT_TRUE(std::equal(masks_plain.begin(), masks_plain.begin() + total, masks_neon.begin()))
        << round;
    ASSERT_TRUE(std::equal(masks_plain.begin() + total + 7, masks_plain.end(),
                           masks_neon.begin() + total + 7))
        << round;

    std::vector<u32> colors(total + 16), depths(total + 16);
    std::vector<u8> masks(total + 16);
    bool all_kept = random() % 4 == 0;
    for (u32 k = 0; k < total + 16; k++) {
      colors[k] = random() & 0x1F3F3F3F;
      depths[k] = random() & 0xFFFFFF;
      masks[k] = all_kept || (random() & 1) ? 0xFF : 0;
    }
    u32 depth_bits = (random() % 64) << 24, color_bits = random() & 1 ? 0x80000000 : 0;
    bool edge_marking = random() & 1;
    std::vector<u32> colors_neon = color_tile, depths_neon = depth_tile;
    std::vector<u32> colors_plain = color_tile, depths_plain = depth_tile;
    render_polygon_writeback_opaque(colors_neon.data() + first_row * width,
                                    depths_neon.data() + first_row * width, width, lines, height,
                                    colors.data(), depths.data(), masks.data(), depth_bits,
                                    color_bits, edge_marking);
    render_polygon_writeback_opaque_generic(colors_plain.data() + first_row * width,
                                            depths_plain.data() + first_row * width, width, lines,
                                            height, colors.data(), depths.data(), masks.data(),
                                            depth_bits, color_bits, edge_marking);
    ASSERT_EQ(colors_neon, colors_plain) << round;
    ASSERT_EQ(depths_neon, depths_plain) << round;
  }
}

// The translucent merge on random batches: ids from a few values so that
// a polygon meets its own translucent pixels, solid and translucent alpha,
// with and without depth update and fog.
TEST(RenderKernels, TranslucentMergeEqualsPlainTwin) {
  std::mt19937 random(505);
  for (u32 round = 0; round < 1000; round++) {
    u32 pixels = 1 + random() % (round % 3 == 0 ? 600 : 20);
    u32 polygon_id = random() % 4;
    // Room past the end: the NEON form ends with a whole step of eight.
    u32 size = pixels + 16;
    std::vector<u32> colors(size), depths(size), reference_colors(size), reference_depth(size);
    std::vector<u8> ids(size), alpha(size), masks(size);
    for (u32 k = 0; k < size; k++) {
      colors[k] = random();
      depths[k] = random() % 3 == 0 ? random() : random() & 0xFFFFFF;
      reference_colors[k] = random();
      reference_depth[k] = random();
      ids[k] = random() % 3 == 0 ? 255 : random() % 4;
      alpha[k] = random() & 1 ? 31 : random() % 32;
      masks[k] = random() % 3 == 0 ? 0 : 0xFF;
    }
    bool depth_update = random() & 1, fog = random() & 1;
    std::vector<u32> colors_plain = colors, depths_plain = depths;
    std::vector<u8> ids_plain = ids, masks_plain = masks;
    render_polygon_alpha_merge(colors.data(), depths.data(), reference_colors.data(),
                               reference_depth.data(), ids.data(), polygon_id, alpha.data(),
                               masks.data(), pixels, depth_update, fog);
    render_polygon_alpha_merge_generic(colors_plain.data(), depths_plain.data(),
                                       reference_colors.data(), reference_depth.data(),
                                       ids_plain.data(), polygon_id, alpha.data(),
                                       masks_plain.data(), pixels, depth_update, fog);
    // Equal over the pixels, and untouched from 7 past the end on.
    auto same = [&](const auto &neon, const auto &plain) {
      return std::equal(plain.begin(), plain.begin() + pixels, neon.begin()) &&
             std::equal(plain.begin() + pixels + 7, plain.end(), neon.begin() + pixels + 7);
    };
    ASSERT_TRUE(same(colors, colors_plain)) << round;
    ASSERT_TRUE(same(depths, depths_plain)) << round;
    ASSERT_TRUE(same(ids, ids_plain)) << round;
    ASSERT_TRUE(same(masks, masks_plain)) << round;
  }
}

// The depth test with the attribute pass against the plain depth test and
// attribute stages: batches whose lines keep all, some or none of their
// pixels (the tile nearer or farther than the whole line), with and
// without colour planes and texel coordinates; the attributes must equal
// the plain ones on every line that kept a pixel.
TEST(RenderKernels, DepthTestWithAttributesEqualsPlainStages) {
  initialize_reciprocal_tables();
  std::mt19937 random(808);
  alignas(16) static u8 rgb_neon[3][WORKING_SET_ENTRIES], rgb_plain[3][WORKING_SET_ENTRIES];
  const u32 slack = 16;
  for (u32 round = 0; round < 2000; round++) {
    tile_batch batch = random_tile_batch(random, round);
    // Now and then a line without pixels (a span clipped to nothing).
    if (round % 9 == 4) {
      span_line_struct &empty = batch.lines[random() % batch.height];
      batch.total -= empty.count;
      empty.count = 0;
    }
    const u32 width = batch.width, rows = batch.rows, height = batch.height;
    const u32 first_row = batch.first_row, total = batch.total;
    span_line_struct *lines = batch.lines;
    for (u32 i = 0; i < height; i++) {
      span_line_struct &line = lines[i];
      line.w = random_kernel_w(random);
      line.w_delta = (s32)(random_kernel_w(random) - line.w);
      if (random() % 6 == 0) line.w_delta = 0;
      line.r = random() % 512, line.g = random() % 512, line.b = random() % 512;
      line.r_delta = (s16)random(), line.g_delta = (s16)random(), line.b_delta = (s16)random();
      line.u = (s16)random(), line.v = (s16)random();
      line.u_delta = (s16)random(), line.v_delta = (s16)random();
    }
    std::vector<u32> depth_tile(rows * width + slack);
    for (u32 &word : depth_tile) word = random();
    // Per line: the tile at the farthest depth (all kept), at 0 (none
    // kept) or random.
    for (u32 line = 0; line < height; line++) {
      u32 kind = random() % 3;
      if (kind == 2) continue;
      u32 *row = depth_tile.data() + (first_row + line) * width + lines[line].x;
      for (u32 i = 0; i < lines[line].count; i++)
        row[i] = (row[i] & 0xFF000000) | (kind == 0 ? 0xFFFFFF : 0);
    }
    const u32 *tile_rows = depth_tile.data() + first_row * width;
    bool textured = round % 5 != 0, colored = round % 7 != 3;
    std::vector<u32> depth_neon(total + 16, 3), depth_plain(total + 16, 3);
    std::vector<u8> masks_neon(total + 16, 5), masks_plain(total + 16, 5);
    std::vector<s16> steps_neon(total + 16, 0x5A5A), steps_plain(total + 16, 0x5A5A);
    std::vector<s16> uv_neon(2 * total + 32, 0x5A5A), uv_plain(2 * total + 32, 0x5A5A);
    for (u32 c = 0; c < 3; c++) {
      memset(rgb_neon[c], 0xA5, total + 16);
      memset(rgb_plain[c], 0xA5, total + 16);
    }
    u32 pass_neon = render_polygon_depth_test_attributes(
        depth_neon.data(), masks_neon.data(), steps_neon.data(), rgb_neon, uv_neon.data(),
        tile_rows, width, lines, height, textured, colored);
    u32 pass_plain = render_polygon_depth_test_attributes_generic(
        depth_plain.data(), masks_plain.data(), steps_plain.data(), rgb_plain, uv_plain.data(),
        tile_rows, width, lines, height, textured, colored);
    ASSERT_EQ(pass_neon, pass_plain) << round;
    ASSERT_TRUE(std::equal(depth_plain.begin(), depth_plain.begin() + total, depth_neon.begin()))
        << round;
    ASSERT_TRUE(std::equal(masks_plain.begin(), masks_plain.begin() + total, masks_neon.begin()))
        << round;
    // Up to 7 entries past the end may change, nothing beyond.
    ASSERT_TRUE(std::equal(depth_plain.begin() + total + 3, depth_plain.end(),
                           depth_neon.begin() + total + 3))
        << round;
    ASSERT_TRUE(std::equal(masks_plain.begin() + total + 7, masks_plain.end(),
                           masks_neon.begin() + total + 7))
        << round;
    ASSERT_TRUE(std::equal(steps_plain.begin() + total + 7, steps_plain.end(),
                           steps_neon.begin() + total + 7))
        << round;
    ASSERT_TRUE(std::equal(uv_plain.begin() + 2 * (total + 7), uv_plain.end(),
                           uv_neon.begin() + 2 * (total + 7)))
        << round;
    for (u32 line = 0, k = 0; line < height; k += lines[line].count, line++) {
      u32 c = lines[line].count;
      bool kept = false;
      for (u32 i = 0; i < c; i++) kept |= masks_plain[k + i] != 0;
      if (!kept) continue;
      for (u32 i = k; i < k + c; i++) {
        ASSERT_EQ(steps_neon[i], steps_plain[i]) << round << " line " << line;
        for (u32 p = 0; p < 3; p++) ASSERT_EQ(rgb_neon[p][i], rgb_plain[p][i]) << round;
        // Without colour the planes stay as they were.
        if (!colored) {
          ASSERT_EQ(rgb_neon[0][i], 0xA5) << round;
        }
        if (textured) {
          ASSERT_EQ(uv_neon[2 * i], uv_plain[2 * i]) << round << " line " << line;
          ASSERT_EQ(uv_neon[2 * i + 1], uv_plain[2 * i + 1]) << round << " line " << line;
        }
      }
    }
    for (u32 p = 0; p < 3; p++)
      for (u32 k = total + 7; k < total + 16; k++) ASSERT_EQ(rgb_neon[p][k], 0xA5) << round;
  }
}

// Native rows resolved with edge marking in one pass against the plain
// fog, edge identification and edge colour stages: few distinct depths and
// ids so that edges and ties occur, every fog shift, with and without fog,
// alpha-only fog, and the clear plane above or below.
TEST(RenderKernels, MarkedRowResolveEqualsPlainStages) {
  // Native rows, then high-resolution rows (written in the resolve layout).
  for (u32 width : {256u, 512u}) {
    std::mt19937 random(707);
    for (u32 round = 0; round < 600; round++) {
      std::vector<u32> depth_rows(3 * width), colors(width);
      // Every other round the edge and fog flags are rare, so that whole
      // groups of eight have neither, or only one pixel with one of them.
      bool sparse = round % 2 == 1;
      // From round 400 on, the three rows share one polygon id but for a
      // few words anywhere (a centre, a neighbour left or right across a
      // step's ends, above or below), so that most steps have one id.
      bool one_id = round >= 400;
      u32 id = (random() & 0x3F) << 24;
      for (u32 &word : depth_rows) {
        word = random();
        word = (word & 0xC0000000) | ((word >> 8) & 0x3) << 27 | (word & 0x3) << 22 |
               (random() & 0x3FFFFF);
        if (sparse && random() % 24 != 0) word &= ~0x40000000u;
        // Some rounds give each depth byte two to four values, so that
        // neighbours tie on the top byte, or the top two, or all three.
        if (round % 6 == 2)
          word = (word & 0xFFC00000) | ((word >> 4) & 1) << 16 | ((word >> 5) & 1) << 8 |
                 ((word >> 6) & 1);
        if (one_id) {
          word = (word & ~0x3F000000u) | id;
          if (random() % 97 == 0) word ^= (1u << (24 + random() % 6));
        }
      }
      for (u32 &word : colors) {
        // Sparse rounds also set bits 29 and 30, which every path clears.
        word = random() & (sparse ? 0xFF3F3F3F : 0x9F3F3F3F);
        if (sparse && random() % 24 != 0) word &= 0x7FFFFFFF;
      }
      u8 fog_table[64], edge_cache[24];
      // Densities of 7 bits and the steps between them, as the frame's
      // tables hold them (a weight never passes 127).
      for (u32 i = 0; i < 32; i++) fog_table[i] = random() & 0x7F;
      for (u32 i = 0; i < 31; i++) fog_table[32 + i] = (u8)(fog_table[i + 1] - fog_table[i]);
      fog_table[63] = 0;
      // Some rounds give the last density a step of its own (staying within
      // 7 bits), which depths past the table's end read with a fraction of
      // 0x3FF.
      if (round % 8 == 5) fog_table[63] = (u8)(random() % (128 - fog_table[31]));
      for (u8 &entry : edge_cache) entry = random() & 63;
      video_3d_row_resolve_struct resolve = {fog_table,
                                             edge_cache,
                                             (u32)((random() % 16) | (random() & 0x7FFF) << 16),
                                             (u32)random() & 0x1F3F3F3F,
                                             ((u32)random() & 0x7F000003) | (u32)random() << 22,
                                             round % 3 != 0,
                                             round % 4 == 1};
      // Half of those rounds give the clear plane the rows' id too.
      if (one_id && round % 2 == 0)
        resolve.clear_depth_id = (resolve.clear_depth_id & ~0x3F000000u) | id;
      const u32 *above = round % 5 == 0 ? nullptr : depth_rows.data();
      const u32 *below = round % 7 == 0 ? nullptr : depth_rows.data() + 2 * width;
      const u32 *row = depth_rows.data() + width;
      std::vector<u32> neon(width, 1), plain(width, 2);
      if (width == 256) {
        video_3d_resolve_row_marked_1x(neon.data(), colors.data(), above, row, below, &resolve);
        video_3d_resolve_row_marked_1x_generic(plain.data(), colors.data(), above, row, below,
                                               &resolve);
      } else {
        video_3d_resolve_row_marked_4x(neon.data(), colors.data(), above, row, below, &resolve);
        video_3d_resolve_row_marked_4x_generic(plain.data(), colors.data(), above, row, below,
                                               &resolve);
      }
      ASSERT_EQ(neon, plain) << width << " " << round;
    }
  }
}

}  // namespace
