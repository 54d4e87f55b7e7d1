// The 3D rasteriser on small scenes built straight into a geometry page:
// the fill rule and bin membership as exact masks, textures, the fragment
// stage tables, fog and edge-marking examples, the sprite path against the
// general path, and the same image for 1-4 render targets, synchronous and
// threaded frames, at both scales. Scene images are written to
// build/screens for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "png_image.h"
#include "video_3d_internal.h"
#include "video_3d_page_scene.h"

namespace {

video_struct *video;
config_struct config;
alignas(16) u8 texture_memory[4][0x20000];
alignas(16) u16 palette_memory[6][0x2000];

geometry_struct &geometry() { return video->geometry; }
video_3d_struct &video_3d() { return video->video_3d; }

void write_screen(const std::string &name, const u32 *buffer, u32 width, u32 height,
                  bool hires_layout) {
  picture_image image;
  image.width = width;
  image.height = height;
  for (u32 y = 0; y < height; y++)
    for (u32 x = 0; x < width; x++) {
      u32 word = hires_layout ? buffer[y * width + ((x & 1) ? 256 + x / 2 : x / 2)]
                              : buffer[y * width + x];
      for (u32 c = 0; c < 3; c++) image.rgb.push_back(((word >> (8 * c)) & 0x3F) << 2);
    }
  std::string directory = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(directory.c_str(), 0755);
  png_image_write(directory + "/" + name + ".png", image);
}

struct scene_builder {
  u32 page = 1;  // the renderer draws buffer_page ^ 1; buffer_page is 0

  void clear() {
    geometry().buffer_page = 0;
    geometry().vertex_list[page].offset = 0;
    geometry().polygon_list[page].offset = 0;
    geometry().alpha_polygon_list[page].offset = 0;
    geometry().last_render_settings = 0;
  }
  u32 vertex(s32 x, s32 y, u32 z = 0x4000, u32 w = 0x1000, u32 color = 0x7FFF, s16 u = 0,
             s16 v = 0) {
    geometry_vertex_list_struct &list = geometry().vertex_list[page];
    geometry_vertex_struct &vertex = list.vertexes[list.offset];
    vertex.x = (u16)x;
    vertex.y = (u16)y;
    vertex.z = (u16)z;
    vertex.w = w;
    vertex.color = (u16)color;
    vertex.u = u;
    vertex.v = v;
    return list.offset++;
  }
  geometry_polygon_struct &polygon(u32 first_vertex, u32 count, u32 attribute,
                                   u32 texture_image_param = 0, u32 palette = 0,
                                   bool translucent = false, u32 extra_flags = 0) {
    geometry_polygon_list_struct &list =
        translucent ? geometry().alpha_polygon_list[page] : geometry().polygon_list[page];
    geometry_polygon_struct &polygon = list.polygons[list.offset++];
    polygon = {};
    polygon.vertex_base = first_vertex;
    polygon.flags = count | extra_flags;
    polygon.attribute = attribute;
    polygon.texture_image_param = texture_image_param;
    polygon.texture_palette_offset = palette;
    return polygon;
  }
};

const u32 opaque_white = 31u << 16;  // polygon alpha 31, modulation
// DISP3DCNT bit 0: the scenes are drawn with their textures.
const u32 texture_mapping = 1;

struct render_fixture : public ::testing::Test {
  scene_builder scene;

  static void SetUpTestSuite() {
    video = new video_struct();
    video->config = &config;
    config.batch_threads_3d_count = 1;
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
    video_3d_sprite_path_enabled = true;
    reset_video_3d(&video_3d());
    reset_texture_cache(&video->texture_cache);
    scene.clear();
    geometry().display_3d_control = texture_mapping;
    // Binning called on its own reads the control latched by the last frame.
    video_3d().display_3d_control = texture_mapping;
    geometry().alpha_test_reference = 0;
    memset(geometry().fog_table, 0, 32);
    memset(geometry().edge_cache, 0, 24);
    memset(geometry().toon_cache, 0, 96);
    video_3d().clear_color = 0;
    video_3d().clear_depth_id = 0xFFFFFF;
  }

  u32 *render() {
    geometry().update_framebuffer = 1;
    update_frame_3d(video, 0);
    return video_3d().color_buffer_render;
  }

  std::vector<std::string> mask(const u32 *buffer, u32 x0, u32 y0, u32 w, u32 h) {
    return video_3d_coverage_mask(buffer, x0, y0, w, h);
  }
};

TEST_F(render_fixture, FillRuleTopLeftInclusiveBottomRightExclusive) {
  // A right triangle with a vertical left edge and a slope of -1.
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
    "..####...###..",
    "..###....###..",
    "..##..........",
    "..#...........",
    "..............",
  };
  EXPECT_EQ(mask(image, 0, 0, 14, 6), expected);
  EXPECT_EQ(image[1 * 256 + 2], 0x1F3F3F3Fu);
}

TEST_F(render_fixture, EdgeMarkingWidensSlantedRightEdgesAndPaintsTheOutline) {
  geometry().display_3d_control = texture_mapping | 1u << 5;
  // Edge colour 1 (polygon ids 8-15) is pure red.
  geometry().edge_cache[1] = 63;
  u32 v = scene.vertex(2, 1);
  scene.vertex(6, 1);
  scene.vertex(2, 5);
  scene.polygon(v, 3, opaque_white | 9u << 24);
  u32 *image = render();
  std::vector<std::string> expected = {
    "........",
    "..#####.",
    "..####..",
    "..###...",
    "..##....",
    "..#.....",
  };
  EXPECT_EQ(mask(image, 0, 0, 8, 6), expected);
  // Outline pixels in front of the clear plane (farther, other id) turn
  // edge colour 1; the inside stays white.
  EXPECT_EQ(image[1 * 256 + 2], 0x1F00003Fu);
  EXPECT_EQ(image[1 * 256 + 6], 0x1F00003Fu);
  EXPECT_EQ(image[4 * 256 + 3], 0x1F00003Fu);
  // The pointed bottom, drawn at full size, is one dot of the outline.
  EXPECT_EQ(image[5 * 256 + 2], 0x1F00003Fu);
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
      u32 attribute = alpha << 16 | (n + 1) << 24 | (random() & 1) << 15 | (random() & 1) << 11;
      scene.polygon(v, 4, attribute, direct_16x16 | (random() & 0xF) << 16, 0, translucent);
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

// A w for the kernel comparisons: zero, any value, a 24-bit one or the
// usual range of a scene's vertices.
static u32 random_kernel_w(std::mt19937 &random) {
  switch (random() % 5) {
    case 0: return 0;
    case 1: return random();
    case 2: return random() & 0xFFFFFF;
    default: return 0x200 + random() % 0x4000;
  }
}

// The edge walker's segment kernel against its plain twin: random
// segments (w of every size, 0 and equal ends included; x, z, colour and
// texel coordinates of every value; first lines inside the segment), both
// with and without depth. The NEON form may write up to 3 slots past the
// segment, nothing beyond.
TEST(RenderKernels, EdgeSegmentWalkEqualsPlainTwin) {
  initialize_reciprocal_tables();
  std::mt19937 random(77);
  auto random_w = [&]() { return random_kernel_w(random); };
  for (u32 round = 0; round < 3000; round++) {
    geometry_vertex_struct a, b;
    for (geometry_vertex_struct *vertex : {&a, &b}) {
      vertex->w = random_w();
      vertex->x = (random() & 1) ? random() % 512 : random();
      vertex->z = random();
      vertex->color = random() & 0x7FFF;
      vertex->u = (s16)random();
      vertex->v = (s16)random();
    }
    if (round % 7 == 0) b.w = a.w;
    if (round % 11 == 0) b.x = a.x;
    u32 dy = 1 + random() % (round % 3 == 0 ? 512 : 40);
    u32 t0 = random() % dy;
    u32 count = 1 + random() % std::min<u32>(dy - t0, 34);
    u32 slot0 = random() % (35 - count);
    bool interpolate_z = random() & 1;
    span_table_side_struct neon, plain;
    memset(&neon, 0xA5, sizeof(neon));
    memset(&plain, 0xA5, sizeof(plain));
    render_polygon_walk_segment(&neon, &a, &b, dy, t0, slot0, count, interpolate_z);
    render_polygon_walk_segment_generic(&plain, &a, &b, dy, t0, slot0, count, interpolate_z);
    auto check = [&](const auto &mine, const auto &theirs, const char *name) {
      for (u32 slot = 0; slot < SPAN_TABLE_SLOTS; slot++) {
        if (slot >= slot0 + count && slot < slot0 + count + 3) continue;
        ASSERT_EQ(mine[slot], theirs[slot]) << name << " round " << round << " slot " << slot;
      }
    };
    check(neon.w, plain.w, "w");
    check(neon.z, plain.z, "z");
    check(neon.u, plain.u, "u");
    check(neon.v, plain.v, "v");
    check(neon.r, plain.r, "r");
    check(neon.g, plain.g, "g");
    check(neon.b, plain.b, "b");
    check(neon.x, plain.x, "x");
  }
}

// Whole chains against the plain twin: outlines of 3 to 10 vertexes from
// the top one (convex, and odd ones whose chains go up again), walked
// down both ways over walk lines cut by a bin, with and without depth.
// The result (slots covered one after another, or -1) must agree, and a
// chain covering its lines must have written the twin's values in them;
// the same for both chains walked by one call.
TEST(RenderKernels, EdgeChainWalkEqualsPlainTwin) {
  std::mt19937 random(505);
  for (u32 round = 0; round < 3000; round++) {
    geometry_vertex_struct vertexes[POLYGON_VERTEXES_MAX];
    edge_outline_struct outline;
    outline.count = 3 + random() % (POLYGON_VERTEXES_MAX - 2);
    bool odd = round % 5 == 0;
    u32 top = random() % 150;
    for (u32 k = 0; k < outline.count; k++) {
      geometry_vertex_struct &vertex = vertexes[k];
      vertex.w = random_kernel_w(random);
      vertex.x = (random() & 7) ? random() % 300 : random();
      vertex.y = (u16)(k == 0 ? top : top + (odd ? random() % 40 : 1 + random() % 40));
      vertex.z = random();
      vertex.color = random();
      vertex.u = random();
      vertex.v = random();
      outline.vertex[k] = &vertex;
      outline.y[k] = vertex.y > 192 ? 192 : vertex.y;
    }
    outline.vertex[outline.count] = outline.vertex[0];
    outline.y[outline.count] = outline.y[0];
    u32 first = top + random() % 20, lines = 1 + random() % 34;
    bool interpolate_z = random() & 1;
    auto check_side = [&](const span_table_side_struct &neon, const span_table_side_struct &plain,
                          const char *name) {
      for (u32 slot = 0; slot < lines; slot++) {
        SCOPED_TRACE(testing::Message() << name << " round " << round << " slot " << slot);
        ASSERT_EQ(neon.w[slot], plain.w[slot]);
        ASSERT_EQ(neon.z[slot], plain.z[slot]);
        ASSERT_EQ(neon.u[slot], plain.u[slot]);
        ASSERT_EQ(neon.v[slot], plain.v[slot]);
        ASSERT_EQ(neon.r[slot], plain.r[slot]);
        ASSERT_EQ(neon.g[slot], plain.g[slot]);
        ASSERT_EQ(neon.b[slot], plain.b[slot]);
        ASSERT_EQ(neon.x[slot], plain.x[slot]);
      }
    };
    for (s32 direction : {1, -1}) {
      span_table_side_struct neon, plain;
      memset(&neon, 0xA5, sizeof(neon));
      memset(&plain, 0xA5, sizeof(plain));
      s32 covered = render_polygon_walk_chain(&neon, outline, direction, first, first + lines,
                                              interpolate_z);
      ASSERT_EQ(covered, render_polygon_walk_chain_generic(&plain, outline, direction, first,
                                                           first + lines, interpolate_z))
          << "round " << round;
      if (covered == (s32)lines) check_side(neon, plain, "one chain");
    }
    // Both chains in one call: the same sides, and the same odd chains.
    span_table_struct neon, plain;
    memset(&neon, 0xA5, sizeof(neon));
    memset(&plain, 0xA5, sizeof(plain));
    u32 odd_chains =
        render_polygon_walk_chains(&neon, outline, first, first + lines, interpolate_z);
    ASSERT_EQ(odd_chains,
              render_polygon_walk_chains_generic(&plain, outline, first, first + lines,
                                                 interpolate_z))
        << "round " << round;
    if (!(odd_chains & 1)) check_side(neon.side[0], plain.side[0], "both chains, side 0");
    if (!(odd_chains & 2)) check_side(neon.side[1], plain.side[1], "both chains, side 1");
    if (HasFatalFailure()) return;
  }
}

// An outline without vertexes: no segment is walked and the chains cover
// no line, so both are odd unless there are no lines to cover.
TEST(RenderKernels, EdgeChainWalkWithoutVertexesEqualsPlainTwin) {
  geometry_vertex_struct vertex = {};
  edge_outline_struct outline = {};
  outline.count = 0;
  outline.vertex[0] = &vertex;
  outline.y[0] = 10;
  for (u32 lines : {0u, 1u, 5u}) {
    span_table_struct neon, plain;
    memset(&neon, 0xA5, sizeof(neon));
    memset(&plain, 0xA5, sizeof(plain));
    u32 odd = render_polygon_walk_chains(&neon, outline, 10, 10 + lines, true);
    EXPECT_EQ(odd, render_polygon_walk_chains_generic(&plain, outline, 10, 10 + lines, true));
    EXPECT_EQ(odd, lines ? 3u : 0u);
    EXPECT_EQ(memcmp(&neon, &plain, sizeof(neon)), 0);
    for (s32 direction : {1, -1})
      EXPECT_EQ(render_polygon_walk_chain(&neon.side[0], outline, direction, 10, 10 + lines, true),
                0);
  }
}

// Span set-up against its plain twin: random walked tables (ends of every
// value with and without the vertical flag, crossing and meeting ends, ends
// past the width, random w, depth, colour and texel coordinates), every
// height of a bin, cut above and below, with and without edge marking, at
// both scales. Records past the last drawn one may be written up to 3 past
// it, nothing beyond.
TEST(RenderKernels, SpanSetupEqualsPlainTwin) {
  std::mt19937 random(404);
  for (u32 round = 0; round < 4000; round++) {
    bool hires = round % 3 == 2;
    bool edge_marking = round % 4 != 0;
    u32 clips = random() % 4;
    u32 bin_rows = 32;  // both scales
    u32 height = 1 + random() % bin_rows;
    u32 first_slot = edge_marking && (clips & 1) ? 1 : 0;
    u32 walk_lines = height + first_slot + (edge_marking && (clips & 2) ? 1 : 0);
    span_table_struct table;
    memset(&table, 0xC3, sizeof(table));
    u32 width = hires ? 512 : 256;
    for (u32 side = 0; side < 2; side++) {
      span_table_side_struct &t = table.side[side];
      for (u32 i = 0; i < walk_lines; i++) {
        t.w[i] = random_kernel_w(random);
        t.z[i] = random() & 0xFFFFFF;
        t.u[i] = (s16)random();
        t.v[i] = (s16)random();
        t.r[i] = random() % 512;
        t.g[i] = random() % 512;
        t.b[i] = random() % 512;
        u32 x;
        switch (random() % 6) {
          case 0: x = random() & 0x7FFF; break;
          case 1: x = width - 2 + random() % 4; break;
          case 2: x = side == 1 ? table.side[0].x[i] & 0x7FFF : random() % width; break;
          default: x = random() % (width + 8);
        }
        t.x[i] = (u16)(x | ((random() % 3 == 0) ? 0x8000 : 0));
      }
    }
    u32 mode = clips | (edge_marking ? SPAN_SETUP_EDGE_MARKING : 0) |
               (hires ? SPAN_SETUP_HIRES : 0);
    span_table_struct neon_table = table, plain_table = table;
    span_line_struct neon[SPAN_TABLE_SLOTS], plain[SPAN_TABLE_SLOTS];
    memset(neon, 0x5A, sizeof(neon));
    memset(plain, 0x5A, sizeof(plain));
    render_polygon_setup_spans(neon, &neon_table, walk_lines, first_slot, height, mode);
    render_polygon_setup_spans_generic(plain, &plain_table, walk_lines, first_slot, height, mode);
    for (u32 i = 0; i < SPAN_TABLE_SLOTS; i++) {
      if (i >= height && i < height + 3) continue;
      ASSERT_EQ(memcmp(&neon[i], &plain[i], sizeof(span_line_struct)), 0)
          << "round " << round << " line " << i << " of " << height << ": x " << neon[i].x
          << "/" << plain[i].x << " count " << neon[i].count << "/" << plain[i].count
          << " marks " << neon[i].mark_left << "," << neon[i].mark_right << "/"
          << plain[i].mark_left << "," << plain[i].mark_right;
    }
    for (u32 side = 0; side < 2; side++)
      for (u32 i = 0; i < walk_lines; i++)
        ASSERT_EQ(neon_table.side[side].x[i], plain_table.side[side].x[i])
            << "round " << round << " side " << side << " slot " << i;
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
      u32 id = scene.vertex(x, y, random() & 0x7FFF, w, random() & 0x7FFF,
                            (s16)(random() % 512 - 64), (s16)(random() % 512 - 64));
      if (k == 0) v = id;
    }
    u32 alpha = random() % 4 == 0 ? 1 + random() % 30 : 31;
    u32 mode = random() % 4;
    u32 attribute = alpha << 16 | mode << 4 | (random() % 64) << 24 | (random() & 1) << 15 |
                    (random() & 1) << 11 | (random() % 8 == 0) << 14;
    u32 format = random() % 8;
    u32 texture = format << 26 | (random() % 4) << 20 | (random() % 4) << 23 |
                  (random() & 0x3FF) | (random() & 0xF) << 16 | (random() & 1) << 29;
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
          u32 id = scene.vertex(vx, vy, scene_random() & 0x7FFF, 0x200 + scene_random() % 0x4000,
                                scene_random() & 0x7FFF, (s16)(scene_random() % 512),
                                (s16)(scene_random() % 512));
          if (k == 0) v = id;
        }
        u32 alpha = scene_random() % 4 == 0 ? 1 + scene_random() % 30 : 31;
        u32 attribute = alpha << 16 | (scene_random() % 4) << 4 | (scene_random() % 64) << 24 |
                        (scene_random() & 1) << 15 | (scene_random() % 8 == 0) << 14 | 3u << 6;
        u32 texture = (scene_random() % 8) << 26 | 3u << 20 | 3u << 23 |
                      (scene_random() & 0x3FF) | (scene_random() & 0xF) << 16;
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
          u32 id = scene.vertex(x * (s32)scale, y * (s32)scale, 0x1000 + random() % 0x4000,
                                0x200 + random() % 0x4000, random() & 0x7FFF,
                                (s16)(random() % 256), (s16)(random() % 256));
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
    u32 attribute = alpha << 16 | (random() % 3) << 4 | (random() % 64) << 24 |
                    (random() & 1) << 15 | (random() & 1) << 11 | (random() % 6 == 0) << 14;
    u32 texture = (random() % 8) << 26 | 3u << 20 | 3u << 23 | (random() & 0x3FF) |
                  (random() & 0xF) << 16;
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
// kept theirs.)
TEST_F(render_fixture, PinnedScenesKeepTheirPixels) {
  static const u32 expected[12] = {3332981592u, 3704737660u, 2346899655u, 2833503811u,
                                   3793933604u, 2070058751u, 1778459703u, 3802014667u,
                                   392665424u, 2018782010u, 864241187u, 672053819u};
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
        u32 id = scene.vertex(random() & 0xFFFF, random() & 0xFFFF, random(), random() % 3 ? random() : 0,
                              random(), random(), random());
        if (k == 0) v = id;
      }
      scene.polygon(v, count, random(), random() & 0x3FFFFFFF, random() & 0x1FFF, random() & 1,
                    random() & 64);
    }
    u32 *image = render();
    for (u32 i = 0; i < 256 * 192; i++) ASSERT_EQ(image[i] & 0xE0C0C0C0, 0u) << i;
  }
}

// Outlines whose chains go down, up and down again (vertices in random
// order across the screen), with and without edge marking: every line
// takes the values of the last segment that crosses it. The images are
// pinned as the renderer drew them with the one-line-a-step edge walk.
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
        u32 id = scene.vertex(random() % 256, random() % 192, random() & 0x7FFF,
                              0x200 + random() % 0x4000, random() & 0x7FFF);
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
  EXPECT_EQ(hash, 0xb1aa9f3cu) << std::hex << hash;
}

}  // namespace
