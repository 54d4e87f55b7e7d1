// The rasteriser's fragment stages: the shading, blend, depth and alpha
// tables, and the NEON kernels of texturing, interpolation, perspective
// steps, the alpha test, fills and colour planes against their plain twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "video_3d_internal.h"
#include "video_3d_kernel_random.h"

namespace {

TEST(RenderStages, ShadingTables) {
  alignas(16) static u8 rgb[3][WORKING_SET_ENTRIES];
  alignas(16) u32 colors[16], texels[16];
  auto planes = [&](u32 r, u32 g, u32 b) {
    for (u32 k = 0; k < 16; k++) rgb[0][k] = r, rgb[1][k] = g, rgb[2][k] = b;
  };
  u8 toon[96];
  for (u32 i = 0; i < 32; i++) toon[i] = i, toon[32 + i] = 2 * i, toon[64 + i] = 40;
  struct shade_case {
    const char *name;
    u32 control, mode, vr, vg, vb, texel, alpha, expected;
  } cases[] = {
    {"modulate white", 0, 0, 63, 63, 63, 0x1F3F3F3F, 31, 0x1F3F3F3F},
    {"modulate alpha 0", 0, 0, 63, 63, 63, 0x1F3F3F3F, 0, 0x003F3F3F},
    {"modulate half", 0, 0, 31, 63, 0, 0x1F3F3F3F, 31, 0x1F003F1F},
    {"decal opaque texel", 0, 1, 10, 20, 30, 0x1F010203, 7, 0x07010203},
    {"decal clear texel", 0, 1, 10, 20, 30, 0x00010203, 7, 0x071E140A},
    {"decal alpha 16", 0, 1, 10, 20, 30, 0x10202020, 31, 0x1F1E1914},
    {"toon", 0, 2, 20, 0, 0, 0x1F3F3F3F, 31, 0x1F28140A},
    {"highlight clamps", 2, 2, 63, 0, 0, 0x1F3F3F3F, 31, 0x1F3F3F3F},
  };
  for (const shade_case &c : cases) {
    planes(c.vr, c.vg, c.vb);
    for (u32 k = 0; k < 16; k++) texels[k] = c.texel;
    render_polygon_shade(c.control, toon, c.mode << 4, colors, texels, rgb, c.alpha, 16);
    EXPECT_EQ(colors[0], c.expected) << c.name;
    EXPECT_EQ(colors[15], c.expected) << c.name;
  }
  // Untextured: toon entry with the polygon alpha; highlight adds the entry
  // to the vertex red in every component (green and blue take no part).
  planes(20, 5, 6);
  render_polygon_shade_untextured(0, toon, 2 << 4, colors, rgb, 9, 16);
  EXPECT_EQ(colors[3], 0x09281408u + 0x00000002u);
  render_polygon_shade_untextured(2, toon, 2 << 4, colors, rgb, 9, 16);
  EXPECT_EQ(colors[3], 0x093C281Eu);
  render_polygon_shade_untextured(0, toon, 0, colors, rgb, 9, 16);
  EXPECT_EQ(colors[3], 0x09060514u);
}

TEST(RenderStages, BlendDepthAndAlphaTables) {
  alignas(16) u32 colors[16], reference[16];
  alignas(16) u8 alpha[16], masks[16];
  // Blend over alpha 0 keeps the source; over an opaque pixel mixes.
  colors[0] = 0x10102030;
  reference[0] = 0x00010101;
  colors[1] = 0x10202020;
  reference[1] = 0x1F000000;
  render_polygon_alpha_blend(colors, reference, 2, alpha);
  EXPECT_EQ(colors[0], 0x10102030u);
  EXPECT_EQ(alpha[0], 16);
  EXPECT_EQ(colors[1], 0x1F111111u);
  // Depth tests: less-than fails on equal; equal passes within 0x200.
  u32 ref_depth[4] = {0x3F000100u, 0x00000100u, 0x40000100u, 0x80000100u};
  u32 depths[4] = {0x100, 0xFF, 0x1FF, 0x200};
  EXPECT_EQ(render_polygon_depth_compare_less_than(masks, ref_depth, depths, 4), 1u);
  EXPECT_EQ(masks[1], 0xFF);
  EXPECT_EQ(masks[0], 0);
  EXPECT_EQ(render_polygon_depth_compare_equal_constant(masks, ref_depth, 0x300, 4), 4u);
  EXPECT_EQ(render_polygon_depth_compare_equal_constant(masks, ref_depth, 0x301, 4), 0u);
  EXPECT_EQ(render_polygon_depth_compare_equal_constant(masks, ref_depth, 0, 4), 4u);
  // Alpha-id test: same id fails unless the source is solid.
  u8 ids[3] = {5, 5, 6};
  u8 source_alpha[3] = {10, 31, 10};
  memset(masks, 0xFF, 3);
  render_polygon_alpha_id_test(masks, ids, source_alpha, 3, 5);
  EXPECT_EQ(masks[0], 0);
  EXPECT_EQ(masks[1], 0xFF);
  EXPECT_EQ(masks[2], 0xFF);
  // Texture addresses: 8 wide, repeat + mirror in u.
  geometry_polygon_struct polygon = {};
  polygon.texture_image_param = 0x5u << 16;
  s16 uv[8] = {8, 0, 15, 0, 16, 0, -1, 0};
  u32 indexes[4];
  u8 all[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  render_polygon_generate_texture_addresses(&polygon, indexes, uv, 4, all, 8, 8);
  EXPECT_EQ(indexes[0], 7u);
  EXPECT_EQ(indexes[1], 0u);
  EXPECT_EQ(indexes[2], 0u);
  EXPECT_EQ(indexes[3], 0u);
  polygon.texture_image_param = 0x1u << 16;
  render_polygon_generate_texture_addresses(&polygon, indexes, uv, 4, all, 8, 8);
  EXPECT_EQ(indexes[3], 7u);
  polygon.texture_image_param = 0x4u << 16;  // mirror without repeat: clamp
  s16 uv2[4] = {-1, 0, 9, 0};
  render_polygon_generate_texture_addresses(&polygon, indexes, uv2, 2, all, 8, 8);
  EXPECT_EQ(indexes[0], 0u);
  EXPECT_EQ(indexes[1], 7u);
}

// The one-pass texturing of a paletted texture repeating both ways against
// its twin (the three plain stages): every texture size, counts around the
// step of eight, masks none, some and all kept, coordinates of any sign,
// palette words and colour planes over their whole range; and its form for
// a batch of one colour against filled planes and the plain stages.
TEST(RenderKernels, TextureModulatePalettedEqualsPlainStages) {
  std::mt19937 random(5150);
  alignas(16) static u8 rgb[3][WORKING_SET_ENTRIES];
  std::vector<u32> palette(256);
  std::vector<u8> data(1024 * 1024);
  for (u8 &index : data) index = (u8)random();
  u32 round = 0;
  for (u32 pixels : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 64u, 255u, 256u, 511u, 1536u}) {
    for (u32 size = 0; size < 64; size++, round++) {
      texture_cache_element_struct element{};
      element.width = (u16)(8u << (size % 8));
      element.height = (u16)(8u << (size / 8));
      element.data = data.data();
      element.palette = palette.data();
      element.paletted = 1;
      for (u32 &word : palette) word = random();
      std::vector<s16> uv(2 * pixels + 16);
      for (s16 &c : uv) c = (s16)random();
      std::vector<u8> masks(pixels + 16);
      u32 kept = round % 4;
      for (u8 &m : masks) m = kept == 0 ? 0 : kept == 1 ? 0xFF : (random() & 1) ? 0xFF : 0;
      for (u32 c = 0; c < 3; c++)
        for (u32 k = 0; k < pixels + 16; k++) rgb[c][k] = random() & 63;
      u32 alpha = random() & 31;
      std::vector<u32> a(pixels + 16, 0xDEADBEEF), b(pixels + 16, 0xDEADBEEF);
      render_polygon_texture_modulate_paletted(a.data(), uv.data(), masks.data(), rgb, &element,
                                               alpha, pixels);
      render_polygon_texture_modulate_paletted_generic(b.data(), uv.data(), masks.data(), rgb,
                                                       &element, alpha, pixels);
      // Up to 7 colours past the end may change, nothing beyond.
      ASSERT_TRUE(std::equal(b.begin(), b.begin() + pixels, a.begin())) << round;
      ASSERT_TRUE(std::equal(b.begin() + pixels + 7, b.end(), a.begin() + pixels + 7)) << round;

      // One colour: components 0, 63 and any between.
      const u32 ends[3] = {0, 63, (u32)random() & 63};
      u32 r = ends[round % 3], g = ends[(round / 3) % 3], bl = random() & 63;
      std::vector<u32> c(pixels + 16, 0xDEADBEEF), d(pixels + 16, 0xDEADBEEF);
      render_polygon_texture_modulate_paletted_constant(c.data(), uv.data(), masks.data(), r, g,
                                                        bl, &element, alpha, pixels);
      render_polygon_texture_modulate_paletted_constant_generic(d.data(), uv.data(), masks.data(),
                                                                r, g, bl, &element, alpha, pixels);
      ASSERT_TRUE(std::equal(d.begin(), d.begin() + pixels, c.begin())) << round;
      ASSERT_TRUE(std::equal(d.begin() + pixels + 7, d.end(), c.begin() + pixels + 7)) << round;
    }
  }
}

TEST(RenderKernels, NeonEqualsPlainOnManyInputs) {
  std::mt19937 random(2024);
  alignas(16) static u8 rgb[3][WORKING_SET_ENTRIES];
  for (u32 round = 0; round < 30; round++) {
    u32 pixels = 1 + random() % 600;
    std::vector<u32> texels(pixels + 16), reference(pixels + 16), depths(pixels + 16);
    for (u32 k = 0; k < pixels; k++) {
      texels[k] = (random() & 0x1F3F3F3F);
      reference[k] = random() & 0xFF3F3F3F;
      depths[k] = random() & 0xFFFFFF;
      for (u32 c = 0; c < 3; c++) rgb[c][k] = random() & 63;
    }
    std::vector<u32> a(pixels + 16, 7), b(pixels + 16, 7);
    u32 alpha = random() & 31;
    render_polygon_modulate(a.data(), texels.data(), rgb, alpha, pixels);
    render_polygon_modulate_generic(b.data(), texels.data(), rgb, alpha, pixels);
    // The NEON form may write up to 7 pixels past the end, nothing beyond.
    ASSERT_TRUE(std::equal(b.begin(), b.begin() + pixels, a.begin())) << round;
    ASSERT_TRUE(std::equal(b.begin() + pixels + 7, b.end(), a.begin() + pixels + 7)) << round;
    std::vector<u8> pa(pixels + 16), pb(pixels + 16);
    a = texels;
    b = texels;
    render_polygon_alpha_blend(a.data(), reference.data(), pixels, pa.data());
    render_polygon_alpha_blend_generic(b.data(), reference.data(), pixels, pb.data());
    // The NEON form may write up to 7 pixels past the end, nothing beyond.
    ASSERT_TRUE(std::equal(b.begin(), b.begin() + pixels, a.begin())) << round;
    ASSERT_TRUE(std::equal(b.begin() + pixels + 7, b.end(), a.begin() + pixels + 7)) << round;
    ASSERT_TRUE(std::equal(pb.begin(), pb.begin() + pixels, pa.begin())) << round;
    ASSERT_TRUE(std::equal(pb.begin() + pixels + 7, pb.end(), pa.begin() + pixels + 7)) << round;
    std::vector<u8> ma(pixels + 16, 1), mb(pixels + 16, 1);
    ASSERT_EQ(render_polygon_depth_compare_less_than(ma.data(), reference.data(), depths.data(),
                                                     pixels),
              render_polygon_depth_compare_less_than_generic(mb.data(), reference.data(),
                                                             depths.data(), pixels));
    ASSERT_EQ(ma, mb) << round;

    // Colour and texture coordinates over a few lines of random spans.
    span_line_struct lines[4];
    u32 total = 0;
    for (span_line_struct &line : lines) {
      line = {};
      line.count = 1 + random() % 100;
      line.r = random() % 512, line.g = random() % 512, line.b = random() % 512;
      line.r_delta = (s16)random(), line.g_delta = (s16)random(), line.b_delta = (s16)random();
      line.u = (s16)random(), line.v = (s16)random();
      line.u_delta = (s16)random(), line.v_delta = (s16)random();
      total += line.count;
    }
    std::vector<s16> steps(total + 16);
    for (auto &step : steps) step = random() & 0x7FFF;
    // The NEON forms finish every line with a whole vector: up to 7 pixels
    // past the batch's end may change, nothing beyond.
    alignas(16) static u8 rgb_plain[3][WORKING_SET_ENTRIES];
    for (u32 c = 0; c < 3; c++) memset(rgb[c], 0xA5, total + 16);
    render_polygon_interpolate_rgb(rgb, lines, 4, steps.data());
    render_polygon_interpolate_rgb_generic(rgb_plain, lines, 4, steps.data());
    for (u32 c = 0; c < 3; c++) {
      ASSERT_EQ(memcmp(rgb[c], rgb_plain[c], total), 0) << round << " plane " << c;
      for (u32 k = total + 7; k < total + 16; k++) ASSERT_EQ(rgb[c][k], 0xA5) << round;
    }
    std::vector<s16> uv_neon(2 * total + 32, 0x5A5A), uv_plain(2 * total + 32, 0x5A5A);
    render_polygon_interpolate_uv(uv_neon.data(), lines, 4, steps.data());
    render_polygon_interpolate_uv_generic(uv_plain.data(), lines, 4, steps.data());
    ASSERT_TRUE(std::equal(uv_plain.begin(), uv_plain.begin() + 2 * total, uv_neon.begin()))
        << round;
    ASSERT_TRUE(std::equal(uv_plain.begin() + 2 * (total + 7), uv_plain.end(),
                           uv_neon.begin() + 2 * (total + 7)))
        << round;

    // Depth by z: random depths and slopes (negative and beyond 24 bits
    // too); the NEON form may write up to 3 values past the end.
    {
      // The table initialize_video_3d builds, for a run of this test alone.
      initialize_reciprocal_tables();
      span_line_struct depth_lines[4];
      for (u32 i = 0; i < 4; i++) {
        depth_lines[i] = lines[i];
        depth_lines[i].z = (random() & 1) ? random() & 0xFFFFFF : random();
        depth_lines[i].z_delta = (s32)random() >> (random() % 16);
      }
      std::vector<u32> za(total + 16, 3), zb(total + 16, 3);
      render_polygon_interpolate_z(za.data(), depth_lines, 4);
      render_polygon_interpolate_z_generic(zb.data(), depth_lines, 4);
      ASSERT_TRUE(std::equal(zb.begin(), zb.begin() + total, za.begin())) << round;
      ASSERT_TRUE(std::equal(zb.begin() + total + 3, zb.end(), za.begin() + total + 3)) << round;
    }

    // Texel indexes, both coordinates repeating, every texture size.
    {
      u32 texture_width = 8u << (random() % 8), texture_height = 8u << (random() % 8);
      std::vector<s16> coordinates(2 * total + 16);
      for (auto &c : coordinates) c = (s16)random();
      std::vector<u8> masks(total + 16);
      for (auto &m : masks) m = (random() & 3) ? 0xFF : 0;
      std::vector<u32> ia(total + 16, 9), ib(total + 16, 9);
      render_polygon_texture_addresses_wrap_wrap(ia.data(), coordinates.data(), total,
                                                 masks.data(), texture_width, texture_height);
      render_polygon_generate_texture_addresses_wrap_wrap_generic(
          ib.data(), coordinates.data(), total, masks.data(), texture_width, texture_height);
      // The NEON form may write up to 7 indexes past the end, nothing beyond.
      ASSERT_TRUE(std::equal(ib.begin(), ib.begin() + total, ia.begin())) << round;
      ASSERT_TRUE(std::equal(ib.begin() + total + 7, ib.end(), ia.begin() + total + 7)) << round;
    }

    for (u32 width : {256u, 512u}) {
      std::vector<u32> rows(width * 3), fogged(width * 3);
      for (auto &word : rows) {
        word = random();
        // Few distinct depths and ids, so edges and ties occur.
        word = (word & 0xC0000000) | ((word >> 8) & 0x3) << 27 | (word & 0x3);
      }
      for (auto &word : fogged) word = (random() & 0x9F3F3F3F);
      std::vector<u8> ea(width), eb(width), weights(width);
      u32 clear = random() & 0x3F000003;
      const u32 *above = (round & 1) ? rows.data() : nullptr;
      const u32 *below = (round & 2) ? rows.data() + 2 * width : nullptr;
      video_3d_edge_identify_row(ea.data(), above, rows.data() + width, below, clear, width);
      video_3d_edge_identify_row_generic(eb.data(), above, rows.data() + width, below, clear,
                                         width);
      ASSERT_EQ(ea, eb) << round << " " << width;
      if (width == 256) {
        // Edge marking of a native row: ids 0-8 (8: no edge), random colours.
        u8 edge_cache[24];
        for (u8 &entry : edge_cache) entry = random();
        std::vector<u8> ids(256);
        for (u8 &id : ids) id = random() % 9;
        std::vector<u32> row_colors(256), ma(256), mb(256);
        for (u32 &word : row_colors) word = random() ^ (u32)random() << 16;
        video_3d_edge_mark_row_1x(ma.data(), row_colors.data(), ids.data(), edge_cache);
        video_3d_edge_mark_row_1x_generic(mb.data(), row_colors.data(), ids.data(), edge_cache);
        ASSERT_EQ(ma, mb) << round;
      }
      // Fog weights of a row of random depths, with random tables and
      // every shift.
      std::vector<u32> depth_row(width);
      for (auto &word : depth_row) word = random();
      u8 fog_table[64];
      for (u8 &entry : fog_table) entry = random();
      u32 parameter = (random() % 16) | (random() & 0x7FFF) << 16;
      std::vector<u8> wa(width), wb(width);
      video_3d_fog_calculate_weights(depth_row.data(), wa.data(), fog_table, parameter, width - 3);
      video_3d_fog_calculate_weights_generic(depth_row.data(), wb.data(), fog_table, parameter,
                                             width - 3);
      ASSERT_EQ(wa, wb) << round << " " << width;
      for (auto &w : weights) w = random() % 128;
      u32 fog_color = random() & 0x1F3F3F3F;
      for (u32 mode = 0; mode < (width == 512 ? 4u : 2u); mode++) {
        std::vector<u32> fa(width, 1), fb(width, 1);
        video_3d_fog_modulate_row(fa.data(), fogged.data(), weights.data(), fog_color, width,
                                  mode & 1, mode & 2);
        video_3d_fog_modulate_row_generic(fb.data(), fogged.data(), weights.data(), fog_color,
                                          width, mode & 1, mode & 2);
        ASSERT_EQ(fa, fb) << round << " " << mode;
      }
      std::vector<u32> ca(width, 3), cb(width, 3);
      if (width == 256) {
        video_3d_resolve_row_copy_1x(ca.data(), fogged.data());
        video_3d_resolve_row_copy_1x_generic(cb.data(), fogged.data());
      } else {
        video_3d_resolve_row_copy_4x(ca.data(), fogged.data());
        video_3d_resolve_row_copy_4x_generic(cb.data(), fogged.data());
      }
      ASSERT_EQ(ca, cb);
    }
  }
}

// The alpha test is skipped where render_polygon_lowest_alpha lies above
// its reference, so that figure must be the lowest alpha the shading stage
// gives texels of at least the texture's floor: for every shading mode
// (toon and highlight too), polygon alpha and floor, texels of every alpha
// from the floor up, shaded by render_polygon_shade, reach it exactly.
TEST(RenderKernels, LowestAlphaIsTheLowestTheShadingGives) {
  alignas(16) u8 rgb[3][WORKING_SET_ENTRIES];
  alignas(16) u32 texels[48], colors[48];
  u8 toon[96];
  for (u32 i = 0; i < 96; i++) toon[i] = (u8)(i * 7 % 64);
  for (u32 c = 0; c < 3; c++)
    for (u32 k = 0; k < 48; k++) rgb[c][k] = (u8)((k * 5 + c * 11) % 64);
  for (u32 control : {0u, 2u})
    for (u32 mode = 0; mode < 4; mode++)
      for (u32 alpha = 1; alpha <= 31; alpha++)
        for (u32 floor = 0; floor <= 31; floor++) {
          u32 count = 32 - floor;
          for (u32 k = 0; k < count; k++) texels[k] = (floor + k) << 24 | (k * 0x030507u);
          u8 shaded_rgb[3][WORKING_SET_ENTRIES];
          memcpy(shaded_rgb, rgb, sizeof(rgb));
          render_polygon_shade(control, toon, mode << 4, colors, texels, shaded_rgb, alpha,
                               count);
          u32 lowest = 31;
          for (u32 k = 0; k < count; k++) lowest = std::min(lowest, colors[k] >> 24);
          ASSERT_EQ(render_polygon_lowest_alpha(mode << 4, alpha, floor), lowest)
              << control << " " << mode << " " << alpha << " " << floor;
        }
}

// Perspective steps and the alpha test against their plain twins: spans of
// every length with w of every size (0, equal ends, ends far apart), and
// random colours and masks. The steps may be written up to 3 past the
// batch's end, nothing beyond.
TEST(RenderKernels, PerspectiveStepsAndAlphaTestEqualPlainTwins) {
  std::mt19937 random(303);
  auto random_w = [&]() { return random_kernel_w(random); };
  for (u32 round = 0; round < 3000; round++) {
    span_line_struct lines[6];
    u32 total = 0;
    for (span_line_struct &line : lines) {
      line = {};
      line.count = 1 + random() % (round % 4 == 0 ? 256 : 12);
      if (total + line.count > 1536) line.count = 1;
      line.w = random_w();
      line.w_delta = (s32)(random_w() - line.w);
      if (random() % 6 == 0) line.w_delta = 0;
      total += line.count;
    }
    std::vector<s16> neon(total + 16, 0x5A5A), plain(total + 16, 0x5A5A);
    render_polygon_setup_perspective_steps(neon.data(), lines, 6);
    render_polygon_setup_perspective_steps_generic(plain.data(), lines, 6);
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + total, neon.begin())) << round;
    ASSERT_TRUE(std::equal(plain.begin() + total + 3, plain.end(), neon.begin() + total + 3))
        << round;

    std::vector<u32> colors(total + 16);
    for (u32 &color : colors) color = random();
    std::vector<u8> masks_neon(total + 16), masks_plain;
    for (u8 &mask : masks_neon) mask = (random() & 3) ? 0xFF : 0;
    masks_plain = masks_neon;
    u32 reference = random() % 3 == 0 ? random() : random() % 40;
    ASSERT_EQ(render_polygon_alpha_test(masks_neon.data(), colors.data(), reference, total),
              render_polygon_alpha_test_generic(masks_plain.data(), colors.data(), reference,
                                                total))
        << round;
    // Up to 7 masks past the end may change, nothing beyond.
    ASSERT_TRUE(std::equal(masks_plain.begin(), masks_plain.begin() + total, masks_neon.begin()))
        << round;
    ASSERT_TRUE(std::equal(masks_plain.begin() + total + 7, masks_plain.end(),
                           masks_neon.begin() + total + 7))
        << round;
  }
}

// Batches of constant w (steps from the pixel counts alone, every count
// of a line up to 512), word fills, and batches of one colour (the three
// planes): the NEON forms write up to 7 steps and 15 plane entries past
// the end and no word past a fill's count, nothing beyond.
TEST(RenderKernels, ConstantWStepsFillsAndColourPlanesEqualPlainTwins) {
  std::mt19937 random(404);
  for (u32 i = 1; i <= 512; i++) reciprocal_table_u[i] = (u32)(((1ull << 31) + i - 1) / i);
  for (u32 round = 0; round < 3000; round++) {
    span_line_struct lines[6];
    u32 height = 1 + random() % 6, total = 0;
    for (u32 i = 0; i < height; i++) {
      lines[i] = {};
      lines[i].count = round < 512 && i == 0 ? round + 1
                                             : 1 + random() % (round % 4 == 0 ? 512 : 12);
      if (total + lines[i].count > 1536) lines[i].count = 1;
      total += lines[i].count;
    }
    std::vector<s16> neon(total + 24, 0x5A5A), plain(total + 24, 0x5A5A);
    render_polygon_setup_perspective_steps_w_constant(neon.data(), lines, height);
    render_polygon_setup_perspective_steps_w_constant_generic(plain.data(), lines, height);
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + total, neon.begin())) << round;
    ASSERT_TRUE(std::equal(plain.begin() + total + 7, plain.end(), neon.begin() + total + 7))
        << round;

    // Word fills of every length up to a high-resolution bin's, at any
    // word offset: exactly the count.
    u32 words = round < 600 ? round : random() % (512 * 32 + 1);
    u32 offset = random() % 4, value = random();
    std::vector<u32> fill_neon(words + 24, 0x5A5A5A5A), fill_plain(words + 24, 0x5A5A5A5A);
    render_polygon_set_buffer32(fill_neon.data() + offset, value, words);
    render_polygon_set_buffer32_generic(fill_plain.data() + offset, value, words);
    ASSERT_EQ(fill_neon, fill_plain) << round;

    static u8 planes_neon[3][WORKING_SET_ENTRIES], planes_plain[3][WORKING_SET_ENTRIES];
    memset(planes_neon, 0xA5, sizeof(planes_neon));
    memset(planes_plain, 0xA5, sizeof(planes_plain));
    u32 pixels = round < 1536 ? round + 1 : 1 + random() % 1536;
    u32 r = random() % 64, g = random() % 64, b = random() % 64;
    render_polygon_fill_rgb(planes_neon, r, g, b, pixels);
    render_polygon_fill_rgb_generic(planes_plain, r, g, b, pixels);
    for (u32 plane = 0; plane < 3; plane++) {
      ASSERT_TRUE(std::equal(planes_plain[plane], planes_plain[plane] + pixels,
                             planes_neon[plane]))
          << round;
      u32 beyond = std::min<u32>(pixels + 15, WORKING_SET_ENTRIES);
      ASSERT_TRUE(std::equal(planes_plain[plane] + beyond, planes_plain[plane] + WORKING_SET_ENTRIES,
                             planes_neon[plane] + beyond))
          << round;
    }
  }
}

// Paletted texel loads of every batch length up to 21 (whole groups of
// four and every remainder): each texel is its palette entry, and nothing
// past the batch is written (the indexes past it may be stale).
TEST(RenderKernels, PalettedTexelLoadsEqualOneByOne) {
  std::mt19937 random(909);
  std::vector<u8> data(4096);
  std::vector<u32> palette(256);
  for (u8 &texel : data) texel = (u8)random();
  for (u32 &entry : palette) entry = random();
  for (u32 pixels = 0; pixels <= 21; pixels++) {
    std::vector<u32> indexes(pixels + 8), texels(pixels + 8, 0x5A5A5A5A);
    for (u32 &index : indexes) index = random() % data.size();
    render_polygon_load_texels_paletted(texels.data(), indexes.data(), data.data(),
                                        palette.data(), pixels);
    for (u32 k = 0; k < pixels; k++) ASSERT_EQ(texels[k], palette[data[indexes[k]]]) << pixels;
    for (u32 k = pixels; k < pixels + 8; k++) ASSERT_EQ(texels[k], 0x5A5A5A5Au) << pixels;
  }
}

// Steps, colour planes and texel coordinates in one pass against the three
// plain stages, on lines of every length with w of every kind.
TEST(RenderKernels, AttributePassEqualsPlainStages) {
  std::mt19937 random(606);
  alignas(16) static u8 rgb_neon[3][WORKING_SET_ENTRIES], rgb_plain[3][WORKING_SET_ENTRIES];
  for (u32 round = 0; round < 2000; round++) {
    span_line_struct lines[6];
    u32 total = 0;
    for (span_line_struct &line : lines) {
      line = {};
      line.count = 1 + random() % (round % 4 == 0 ? 256 : 12);
      if (total + line.count > 1536) line.count = 1;
      line.w = random_kernel_w(random);
      line.w_delta = (s32)(random_kernel_w(random) - line.w);
      if (random() % 6 == 0) line.w_delta = 0;
      line.r = random() % 512, line.g = random() % 512, line.b = random() % 512;
      line.r_delta = (s16)random(), line.g_delta = (s16)random(), line.b_delta = (s16)random();
      line.u = (s16)random(), line.v = (s16)random();
      line.u_delta = (s16)random(), line.v_delta = (s16)random();
      total += line.count;
    }
    bool textured = round % 5 != 0;
    std::vector<s16> steps_neon(total + 16, 0x5A5A), steps_plain(total + 16, 0x5A5A);
    std::vector<s16> uv_neon(2 * total + 32, 0x5A5A), uv_plain(2 * total + 32, 0x5A5A);
    for (u32 c = 0; c < 3; c++) {
      memset(rgb_neon[c], 0xA5, total + 16);
      memset(rgb_plain[c], 0xA5, total + 16);
    }
    render_polygon_interpolate_attributes(steps_neon.data(), rgb_neon, uv_neon.data(), lines, 6,
                                          textured);
    render_polygon_interpolate_attributes_generic(steps_plain.data(), rgb_plain, uv_plain.data(),
                                                  lines, 6, textured);
    // Up to 7 entries past the end may change, nothing beyond.
    ASSERT_TRUE(std::equal(steps_plain.begin(), steps_plain.begin() + total, steps_neon.begin()))
        << round;
    ASSERT_TRUE(std::equal(steps_plain.begin() + total + 7, steps_plain.end(),
                           steps_neon.begin() + total + 7))
        << round;
    for (u32 c = 0; c < 3; c++) {
      ASSERT_EQ(memcmp(rgb_neon[c], rgb_plain[c], total), 0) << round << " plane " << c;
      for (u32 k = total + 7; k < total + 16; k++) ASSERT_EQ(rgb_neon[c][k], 0xA5) << round;
    }
    ASSERT_TRUE(std::equal(uv_plain.begin(), uv_plain.begin() + 2 * total, uv_neon.begin()))
        << round;
    ASSERT_TRUE(std::equal(uv_plain.begin() + 2 * (total + 7), uv_plain.end(),
                           uv_neon.begin() + 2 * (total + 7)))
        << round;
  }
}

}  // namespace
