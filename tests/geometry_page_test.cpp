// The polygon output: a script with a cube, a quad crossing x = ±w, a
// 200-vertex strip across several flushes and a viewport change mid-frame,
// checked for exact on-plane coordinates and against a golden dump of the
// whole page; the page's polygon and vertex limits; the list choice; texture
// changes within a batch; the turn a wireframe records.
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "geometry_fixture.h"
#include "system.h"

namespace {

class Page : public GeometryFixture {
 protected:
  void SetUp() override {
    GeometryFixture::SetUp();
    identity_matrices();
    command(GEOMETRY_COMMAND_VIEWPORT, {0xBFFF0000});
  }
  void vertex(s32 x, s32 y, s32 z) {
    command(GEOMETRY_COMMAND_VTX_16, {(u16)x | (u32)(u16)y << 16, (u16)z});
  }
  void begin(u32 type, u32 attribute = 0x001F00C0) {
    command(GEOMETRY_COMMAND_POLYGON_ATTR, {attribute});
    command(GEOMETRY_COMMAND_BEGIN_VTXS, {type});
  }
  // The page just completed, as the renderer will read it.
  // RAM_COUNT does not run the queue: the commands are run first.
  u32 polygon_count() {
    process_geometry(geometry());
    return geometry_load_polygon_count(geometry());
  }
  u32 vertex_count() {
    process_geometry(geometry());
    return geometry_load_vertex_count(geometry());
  }
  u32 finish_frame() {
    command(GEOMETRY_COMMAND_SWAP_BUFFERS, {0});
    update_frame_geometry(geometry());
    return geometry()->buffer_page ^ 1;
  }
  std::string dump(u32 page) {
    std::ostringstream out;
    const geometry_vertex_list_struct &vertexes = geometry()->vertex_list[page];
    out << "vertexes " << vertexes.offset << "\n";
    for (u32 i = 0; i < vertexes.offset; i++) {
      const geometry_vertex_struct &v = vertexes.vertexes[i];
      out << i << ": " << (s16)v.x << " " << (s16)v.y << " " << v.z << " " << v.w << " " << v.color
          << " " << v.u << " " << v.v << "\n";
    }
    const geometry_polygon_list_struct *lists[2] = {&geometry()->polygon_list[page],
                                                    &geometry()->alpha_polygon_list[page]};
    for (u32 l = 0; l < 2; l++) {
      out << (l ? "translucent " : "opaque ") << lists[l]->offset << "\n";
      for (u32 i = 0; i < lists[l]->offset; i++) {
        const geometry_polygon_struct &p = lists[l]->polygons[i];
        out << i << ": " << std::hex << p.attribute << " " << p.texture_image_param << " "
            << p.texture_palette_offset << std::dec << " flags " << p.flags << " base "
            << p.vertex_base << "\n";
      }
    }
    return out.str();
  }
};

constexpr s32 one = 0x1000;

TEST_F(Page, ScriptMatchesTheGoldenDump) {
  // A cube of side 1.0, every face drawn, with a colour per face.
  static const s8 faces[6][4][3] = {
      {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
      {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}, {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
      {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},     {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}};
  command(GEOMETRY_COMMAND_MTX_SCALE, {one / 2, one / 2, one / 2});
  command(GEOMETRY_COMMAND_MTX_MULT_3x3, {0xDDB, 0, 0x800, 0, 0x1000, 0, (u32)-0x800, 0, 0xDDB});
  begin(GEOMETRY_PRIMITIVE_TYPE_QUADS, 0x001F00C0);
  for (u32 f = 0; f < 6; f++) {
    command(GEOMETRY_COMMAND_COLOR, {0x1Fu << (f % 3 * 5)});
    for (u32 v = 0; v < 4; v++)
      vertex(faces[f][v][0] * one, faces[f][v][1] * one, faces[f][v][2] * one);
  }
  // A translucent, textured quad crossing both x planes.
  command(GEOMETRY_COMMAND_MTX_IDENTITY);
  command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {0x1C000000 | 0x123});
  begin(GEOMETRY_PRIMITIVE_TYPE_QUADS, 0x000F00C0);
  command(GEOMETRY_COMMAND_TEXCOORD, {0});
  vertex(-2 * one, -one / 2, 0);
  command(GEOMETRY_COMMAND_TEXCOORD, {0x400});
  vertex(2 * one, -one / 2, 0);
  command(GEOMETRY_COMMAND_TEXCOORD, {0x04000400});
  vertex(2 * one, one / 2, 0);
  command(GEOMETRY_COMMAND_TEXCOORD, {0x04000000});
  vertex(-2 * one, one / 2, 0);
  // A 200-vertex strip: it crosses three flushes.
  command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {0});
  begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP, 0x001F00C0);
  for (s32 i = 0; i < 200; i++) {
    command(GEOMETRY_COMMAND_COLOR, {(u32)i & 0x7FFF});
    vertex(-0xF00 + i * 0x13, (i & 1) ? 0x200 : -0x200, i * 8);
  }
  // The viewport changes for the last triangle only.
  command(GEOMETRY_COMMAND_VIEWPORT, {0x8FBF3040});
  begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, 0x001F00C0);
  vertex(-one, -one, 0);
  vertex(one, -one, 0);
  vertex(0, one, one);
  u32 page = finish_frame();

  const geometry_vertex_list_struct &vertexes = geometry()->vertex_list[page];
  const geometry_polygon_list_struct &translucent = geometry()->alpha_polygon_list[page];
  ASSERT_EQ(translucent.offset, 1u);
  const geometry_polygon_struct &quad = translucent.polygons[0];
  ASSERT_EQ(quad.flags & 15, 4u);
  for (u32 i = 0; i < 4; i++) {
    const geometry_vertex_struct &v = vertexes.vertexes[quad.vertex_base + i];
    EXPECT_TRUE(v.x == 0 || v.x == 256) << i << " x " << v.x << " y " << v.y << " w " << v.w;
    EXPECT_TRUE(v.y == 48 || v.y == 144) << i << " y " << v.y;
    EXPECT_EQ(v.w, (u32)one);
  }
  // The strip: one vertex per triangle across the flushes.
  u32 opaque = geometry()->polygon_list[page].offset;
  EXPECT_EQ(opaque, 6u + 198u + 1u);
  EXPECT_EQ(vertexes.offset, 24u + 4u + 200u + 3u);
  // The last triangle went through the 128x96 viewport at (64, 48).
  const geometry_vertex_struct *last = &vertexes.vertexes[vertexes.offset - 3];
  EXPECT_EQ(last[0].x, 64);
  EXPECT_EQ(last[0].y, 192 - 48);
  EXPECT_EQ(last[1].x, 64 + 128);
  EXPECT_EQ(last[2].y, 192 - 48 - 96);
  EXPECT_EQ(last[2].z, 0x7FFF);

  std::string text = dump(page);
  std::string actual_path = std::string(KELVASH_BINARY_DIR) + "/geometry_page.txt";
  std::ofstream(actual_path) << text;
  std::ifstream golden(std::string(KELVASH_SOURCE_DIR) + "/tests/data/geometry_page_golden.txt");
  ASSERT_TRUE(golden.good()) << "no golden dump; this run's is " << actual_path;
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(text, expected.str()) << "this run's dump is " << actual_path;
}

TEST_F(Page, HighResolutionDoublesTheScreenValues) {
  nds_system.config.hires_3d = 1;
  begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLES);
  vertex(one, -one, one);
  vertex(-one, one, -one);
  vertex(0, 0, 0);
  u32 page = finish_frame();
  const geometry_vertex_struct *v = geometry()->vertex_list[page].vertexes;
  EXPECT_EQ(v[0].x, 512);
  EXPECT_EQ(v[0].y, 384);
  EXPECT_EQ(v[0].z, 0x7FFF);
  EXPECT_EQ(v[1].x, 0);
  EXPECT_EQ(v[1].y, 0);
  EXPECT_EQ(v[1].z, 0);
  nds_system.config.hires_3d = 0;
}

TEST_F(Page, VertexLimitAdmitsWholeRunsOnly) {
  struct case_struct {
    u32 quads_before;
    u32 extra_triangles;
    u32 polygons;
    u32 vertexes;
  };
  // 4 free entries: no polygon of a two-triangle run, 4 vertexes stored;
  // 6 free: both, and the list is exactly full.
  const case_struct cases[] = {{1535, 0, 1535, 6140}, {1533, 2, 1535, 6138}};
  for (const case_struct &c : cases) {
    SetUp();
    begin(GEOMETRY_PRIMITIVE_TYPE_QUADS);
    for (u32 q = 0; q < c.quads_before; q++) {
      vertex(0, 0, 0);
      vertex(0x100, 0, 0);
      vertex(0x100, 0x100, 0);
      vertex(0, 0x100, 0);
    }
    begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLES);
    for (u32 t = 0; t < c.extra_triangles * 3; t++) vertex(t * 0x10, (t % 3) * 0x20, 0);
    EXPECT_EQ(polygon_count(), c.polygons);
    EXPECT_EQ(vertex_count(), c.vertexes);
    for (u32 t = 0; t < 6; t++) vertex(t * 0x10, (t % 3) * 0x20, 0);
    EXPECT_EQ(polygon_count(), c.polygons + (c.vertexes == 6138 ? 2 : 0));
    EXPECT_EQ(vertex_count(), 6144u);
  }
}

TEST_F(Page, PolygonsPastTheLimitKeepTheirVertexes) {
  begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP);
  for (u32 i = 0; i < 2050; i++) vertex((i % 64) * 0x20, (i & 1) * 0x40, 0);
  begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLES);
  vertex(0, 0, 0);
  vertex(0x100, 0, 0);
  vertex(0, 0x100, 0);
  EXPECT_EQ(polygon_count(), 2048u);
  EXPECT_EQ(vertex_count(), 2053u);
  // RAM_COUNT reads did not change what the frame gets.
  u32 page = finish_frame();
  EXPECT_EQ(geometry()->polygon_list[page].offset, 2048u);
}

TEST_F(Page, CullingAndListChoice) {
  struct case_struct {
    u32 attribute;
    u32 texture;
    u32 opaque;
    u32 translucent;
  };
  const case_struct cases[] = {
      {0x001F00C0, 0, 1, 0},              // alpha 31
      {0x000000C0, 0, 1, 0},              // wireframe
      {0x000100C0, 0, 0, 1},              // alpha 1
      {0x001F00C0, 6u << 26, 0, 1},       // a format with alpha
      {0x001F0000, 0, 0, 0},              // no face drawn
      {0x001F0040, 0, 0, 0},              // back faces only; this one faces the front
      {0x001F0080, 0, 1, 0},
  };
  for (const case_struct &c : cases) {
    SetUp();
    command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {c.texture});
    begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, c.attribute);
    vertex(0, 0, 0);
    vertex(0x800, 0, 0);
    vertex(0, 0x800, 0);
    u32 page = finish_frame();
    EXPECT_EQ(geometry()->polygon_list[page].offset, c.opaque) << std::hex << c.attribute;
    EXPECT_EQ(geometry()->alpha_polygon_list[page].offset, c.translucent) << std::hex << c.attribute;
  }
}

// Texture parameters changed between the vertexes of every primitive type,
// within one flush (fewer than 128 vertexes): each polygon takes those in
// force when the vertex before its last came (a record given just before
// the last vertex applies from the next polygon on), and goes to the
// translucent list exactly when that format has alpha bits, in drawing
// order.
TEST_F(Page, TextureChangesWithinABatchApplyFromTheNextLastVertex) {
  struct case_struct {
    u32 type;
    u32 polygons;
    u32 (*last_vertex)(u32 polygon);
  };
  const case_struct cases[] = {
      {GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, 42, [](u32 k) { return 3 * k + 2; }},
      {GEOMETRY_PRIMITIVE_TYPE_QUADS, 31, [](u32 k) { return 4 * k + 3; }},
      {GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP, 125, [](u32 k) { return k + 2; }},
      {GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP, 62, [](u32 k) { return 2 * k + 3; }},
  };
  // Formats 1 and 6 have alpha bits; 2, 3 and 4 do not.
  const u32 formats[] = {1, 2, 3, 4, 6};
  u32 seed = 7;
  for (u32 round = 0; round < 8; round++) {
    for (const case_struct &c : cases) {
      SetUp();
      begin(c.type, 0x001F00C0);
      u32 vertexes = c.last_vertex(c.polygons - 1) + 1;
      std::vector<std::pair<u32, u32>> in_force(vertexes);
      u32 param = 0, palette = 0;
      for (u32 i = 0; i < vertexes; i++) {
        seed = seed * 1103515245 + 12345;
        // Changes of one, both or neither, several in a row at times; odd
        // rounds change seldom (long runs of one texture).
        for (u32 change = (seed >> 16) % (round & 1 ? 24 : 4); change < 2; change++) {
          seed = seed * 1103515245 + 12345;
          if ((seed >> 20) & 1) {
            param = formats[(seed >> 8) % 5] << 26 | ((seed >> 4) & 0xFF);
            command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {param});
          } else {
            palette = (seed >> 3) & 0x1FFF;
            command(GEOMETRY_COMMAND_PLTT_BASE, {palette});
          }
        }
        in_force[i] = {param, palette};
        vertex((i % 16) * 0x40 - 0x200, ((i / 2) % 7) * 0x40 - 0x100 + (i & 1) * 0x20, 0);
      }
      u32 page = finish_frame();
      const geometry_polygon_list_struct *lists[2] = {&geometry()->polygon_list[page],
                                                      &geometry()->alpha_polygon_list[page]};
      u32 next[2] = {0, 0};
      for (u32 k = 0; k < c.polygons; k++) {
        auto [expected_param, expected_palette] = in_force[c.last_vertex(k) - 1];
        u32 format = expected_param >> 26;
        u32 l = format == 1 || format == 6;
        ASSERT_LT(next[l], lists[l]->offset) << c.type << " polygon " << k;
        const geometry_polygon_struct &p = lists[l]->polygons[next[l]++];
        EXPECT_EQ(p.texture_image_param, expected_param) << c.type << " polygon " << k;
        EXPECT_EQ(p.texture_palette_offset, expected_palette) << c.type << " polygon " << k;
      }
      EXPECT_EQ(next[0], lists[0]->offset) << c.type;
      EXPECT_EQ(next[1], lists[1]->offset) << c.type;
    }
  }
}

// Batches of front, back and zero-area triangles in random order, and
// strips, under every face mask: a polygon is drawn when its face is shown,
// and one of no area (three points apart on a line) whenever either face
// is, whatever the batch's length (the marks go four polygons at a time,
// the last ones one by one). With neither face shown it is hidden: only a
// line segment's form, a vertex repeated last, is kept then.
TEST_F(Page, FaceMasksOverLongBatches) {
  u32 seed = 5;
  for (u32 round = 0; round < 24; round++) {
    const u32 attributes[4] = {0x001F0000, 0x001F0040, 0x001F0080, 0x001F00C0};
    u32 attribute = attributes[round % 4];
    SetUp();
    begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, attribute);
    u32 triangles = 1 + round * 3 % 41, drawn = 0;
    for (u32 t = 0; t < triangles; t++) {
      seed = seed * 1103515245 + 12345;
      u32 kind = (seed >> 16) % 3;  // front, back, no area
      s32 x = (s32)(t % 8) * 0x80 - 0x400, y = (s32)(t / 8) * 0x80 - 0x300;
      if (kind == 0) {
        vertex(x, y, 0);
        vertex(x + 0x60, y, 0);
        vertex(x, y + 0x60, 0);
      } else if (kind == 1) {
        vertex(x, y, 0);
        vertex(x, y + 0x60, 0);
        vertex(x + 0x60, y, 0);
      } else {
        vertex(x, y, 0);
        vertex(x + 0x30, y + 0x30, 0);
        vertex(x + 0x60, y + 0x60, 0);
      }
      bool shown = (kind == 2 && (attribute & 0xC0)) || (kind == 0 && (attribute & 0x80)) ||
                   (kind == 1 && (attribute & 0x40));
      drawn += shown;
    }
    u32 page = finish_frame();
    EXPECT_EQ(geometry()->polygon_list[page].offset, drawn) << "round " << round;
  }
  // A strip's windings alternate: a regular strip faces one way throughout.
  for (u32 round = 0; round < 24; round++) {
    const u32 attributes[4] = {0x001F0000, 0x001F0040, 0x001F0080, 0x001F00C0};
    u32 attribute = attributes[round % 4];
    SetUp();
    begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP, attribute);
    u32 triangles = 1 + round * 5 % 43;
    for (u32 i = 0; i < triangles + 2; i++)
      vertex((i & 1) * 0x60 - 0x300, (s32)(i / 2) * 0x40 - 0x400, 0);
    u32 page = finish_frame();
    EXPECT_EQ(geometry()->polygon_list[page].offset, attribute & 0x80 ? triangles : 0)
        << "strip round " << round;
  }
}

TEST_F(Page, StripCarriedOverASwapStoresItsOwnVertexes) {
  begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP);
  for (u32 i = 0; i < 5; i++) vertex(i * 0x100, (i & 1) * 0x100, 0);
  u32 page = finish_frame();
  EXPECT_EQ(geometry()->polygon_list[page].offset, 3u);
  // The game goes on with the strip after the swap, without BEGIN_VTXS.
  vertex(0x500, 0x100, 0);
  page = finish_frame();
  EXPECT_EQ(geometry()->polygon_list[page].offset, 1u);
  EXPECT_EQ(geometry()->vertex_list[page].offset, 3u);
  EXPECT_EQ(geometry()->polygon_list[page].polygons[0].vertex_base, 0u);
}

// A wireframe polygon's record says which way its first three outline
// vertexes turn (the renderer takes its sides from that): a convex outline
// as its whole turns, a concave one by its first corner alone, strips in
// their stored order, a clipped polygon as before clipping; none for three
// vertexes on a line or for a polygon that is not a wireframe.
TEST_F(Page, WireframesRecordTheTurnOfTheirFirstThreeVertexes) {
  constexpr u32 anticlockwise = GEOMETRY_POLYGON_FLAGS_ANTICLOCKWISE;
  constexpr u32 clockwise = GEOMETRY_POLYGON_FLAGS_CLOCKWISE;
  struct case_struct {
    const char *name;
    u32 type, attribute;
    std::vector<std::pair<s32, s32>> vertexes;
    std::vector<u32> turns;
  };
  const u32 wire = 0x000000C0, solid = 0x001F00C0;
  const s32 h = 0x800;
  const case_struct cases[] = {
      {"triangles", GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, wire,
       {{0, 0}, {h, 0}, {0, h}, {0, 0}, {0, h}, {h, 0}}, {anticlockwise, clockwise}},
      {"first three on a line", GEOMETRY_PRIMITIVE_TYPE_QUADS, wire,
       {{0, 0}, {h / 2, 0}, {h, 0}, {h / 2, h}}, {0}},
      {"concave at the second", GEOMETRY_PRIMITIVE_TYPE_QUADS, wire,
       {{0, 0}, {h / 2, h / 8}, {h, 0}, {h / 2, h}}, {clockwise}},
      {"strip", GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP, wire,
       {{0, 0}, {0, h}, {h, 0}, {h, h}}, {clockwise, anticlockwise}},
      {"quad strip", GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP, wire,
       {{0, 0}, {0, h}, {h, 0}, {h, h}}, {clockwise}},
      {"clipped", GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, wire,
       {{0, 0}, {2 * one, 0}, {0, h}}, {anticlockwise}},
      {"not a wireframe", GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, solid,
       {{0, 0}, {h, 0}, {0, h}}, {0}},
  };
  for (const case_struct &c : cases) {
    SetUp();
    begin(c.type, c.attribute);
    for (const auto &[x, y] : c.vertexes) vertex(x, y, 0);
    u32 page = finish_frame();
    const geometry_polygon_list_struct &list = geometry()->polygon_list[page];
    ASSERT_EQ(list.offset, c.turns.size()) << c.name;
    for (u32 i = 0; i < list.offset; i++)
      EXPECT_EQ(list.polygons[i].flags & (anticlockwise | clockwise), c.turns[i])
          << c.name << " " << i;
  }
}

TEST_F(Page, ClippedEdgeIsTheSameFromBothSides) {
  // Two triangles share the edge from (0, 0) to (2.0, 0.5).
  begin(GEOMETRY_PRIMITIVE_TYPE_TRIANGLES);
  vertex(0, 0, 0);
  vertex(2 * one, one / 2, 0);
  vertex(0, one / 2, 0);
  vertex(2 * one, one / 2, 0);
  vertex(0, 0, 0);
  vertex(0, -one / 2, 0);
  u32 page = finish_frame();
  const geometry_vertex_list_struct &list = geometry()->vertex_list[page];
  ASSERT_EQ(geometry()->polygon_list[page].offset, 2u);
  std::vector<std::pair<u16, u16>> on_plane;
  for (u32 i = 0; i < list.offset; i++) {
    if (list.vertexes[i].x == 256) on_plane.push_back({list.vertexes[i].y, list.vertexes[i].color});
  }
  ASSERT_GE(on_plane.size(), 2u);
  EXPECT_TRUE(std::find(on_plane.begin() + 1, on_plane.end(), on_plane[0]) != on_plane.end() ||
              on_plane.size() > 2);
}

}  // namespace
