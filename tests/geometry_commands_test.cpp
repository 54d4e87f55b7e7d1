// The command interpreter: matrix stacks and modes, vertex encodings, the
// colour, normal, texture and batch records (and the vertex colours they
// give), material state that does not change, the viewport and the box,
// position and vector tests.
#include "geometry_engine.h"
#include "geometry_fixture.h"
#include "system.h"

namespace {

using Commands = GeometryFixture;

// Feeds commands to the interpreter with the fixture's command() and checks what they leave in the
// engine: matrices, the primitive queue's counts and records, the viewport and the result
// registers. Matrix values are fixed point with 0x1000 for 1.0, as in the identity built here. The
// tests call process_geometry before they read engine fields directly, while geometry_load_gxstat
// is called without it. Vertexes wait as input in the queue, become transformed ones when a block
// is flushed, and are read from the finished page's vertex list after a buffer swap.
std::vector<u32> identity_words() {
  std::vector<u32> words(16, 0);
  words[0] = words[5] = words[10] = words[15] = 0x1000;
  return words;
}

TEST_F(Commands, PositionStackWrapsAfter32Pushes) {
  identity_matrices();
  // Translations add up, so entry i holds the sum of 0 to i: entry 31 gets 496, the value restored
  // below.
  for (u32 i = 0; i < 32; i++) {
    command(GEOMETRY_COMMAND_MTX_TRANS, {i, 0, 0});
    command(GEOMETRY_COMMAND_MTX_PUSH);
  }
  EXPECT_EQ((geometry_load_gxstat(geometry()) >> 8) & 0x1F, 0u);
  command(GEOMETRY_COMMAND_MTX_IDENTITY);
  command(GEOMETRY_COMMAND_MTX_PUSH);  // the 33rd overwrites entry 0
  command(GEOMETRY_COMMAND_MTX_RESTORE, {0});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->position_matrix[12], 0);
  command(GEOMETRY_COMMAND_MTX_RESTORE, {31});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->position_matrix[12], (s32)(0 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 +
                                                  12 + 13 + 14 + 15 + 16 + 17 + 18 + 19 + 20 + 21 +
                                                  22 + 23 + 24 + 25 + 26 + 27 + 28 + 29 + 30 + 31));
  // POP with -1 in six bits raises the pointer.
  command(GEOMETRY_COMMAND_MTX_POP, {0x3F});
  // 33 pushes left the level at 1 and RESTORE does not move it; taking away -1 gives 2.
  EXPECT_EQ((geometry_load_gxstat(geometry()) >> 8) & 0x1F, 2u);
}

TEST_F(Commands, ProjectionStackHasOneEntry) {
  identity_matrices();
  command(GEOMETRY_COMMAND_MTX_MODE, {GEOMETRY_MATRIX_PROJECTION});
  command(GEOMETRY_COMMAND_MTX_PUSH);
  EXPECT_EQ((geometry_load_gxstat(geometry()) >> 13) & 1, 1u);
  // Changes the current matrix after the push, so a pop that restores nothing would leave 0x2000.
  command(GEOMETRY_COMMAND_MTX_SCALE, {0x2000, 0x2000, 0x2000});
  for (u32 i = 0; i < 3; i++) command(GEOMETRY_COMMAND_MTX_POP, {1});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->projection_matrix[0], 0x1000);
}

TEST_F(Commands, DirectionModeScalesPositionOnlyAndTranslatesBoth) {
  identity_matrices();
  command(GEOMETRY_COMMAND_MTX_MODE, {GEOMETRY_MATRIX_DIRECTION});
  command(GEOMETRY_COMMAND_MTX_SCALE, {0x2000, 0x3000, 0x4000});
  command(GEOMETRY_COMMAND_MTX_TRANS, {0x1000, 0, 0});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->position_matrix[0], 0x2000);
  EXPECT_EQ(geometry()->direction_matrix[0], 0x1000);
  // The translation passes through the scale already in the position matrix: 1.0 * 2.0 = 0x2000.
  // The direction matrix was not scaled and takes 0x1000.
  EXPECT_EQ(geometry()->position_matrix[12], 0x2000);
  EXPECT_EQ(geometry()->direction_matrix[12], 0x1000);
}

TEST_F(Commands, MatrixProductsFollowTheRowVectorRules) {
  identity_matrices();
  // A product puts the new matrix in front of the old one, so this earlier translation stays
  // 0x3000; in the other order the scale by 2.0 would make it 0x6000.
  command(GEOMETRY_COMMAND_MTX_TRANS, {0x3000, (u32)-0x1000, 0x500});
  std::vector<u32> m43 = {0x2000, 0, 0, 0, 0x1000, 0, 0, 0, 0x800, 0, 0, 0};
  command(GEOMETRY_COMMAND_MTX_MULT_4x3, m43);
  process_geometry(geometry());
  const s32 *p = geometry()->position_matrix;
  EXPECT_EQ(p[0], 0x2000);
  EXPECT_EQ(p[10], 0x800);
  // A last row of (0, 0, 0) leaves row 3 exactly as it was.
  EXPECT_EQ(p[12], 0x3000);
  EXPECT_EQ(p[13], -0x1000);
  EXPECT_EQ(p[14], 0x500);
  EXPECT_EQ(p[15], 0x1000);
  command(GEOMETRY_COMMAND_MTX_LOAD_4x3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  process_geometry(geometry());
  const s32 expected[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0x1000};
  for (u32 i = 0; i < 16; i++) EXPECT_EQ(p[i], expected[i]) << i;
  // CLIPMTX reads the product of position and projection.
  EXPECT_EQ(geometry_load_clip_matrix_element(geometry(), 13), 11);
  // The direction matrix is read as three rows of three, so element 4 is the middle one, still
  // 1.0.
  EXPECT_EQ(geometry_load_direction_matrix_element(geometry(), 4), 0x1000);
}

TEST_F(Commands, VertexEncodings) {
  identity_matrices();
  command(GEOMETRY_COMMAND_BEGIN_VTXS, {0});
  // 0x200 is -512 in ten bits; times 64 it becomes -32768, or 0x8000.
  command(GEOMETRY_COMMAND_VTX_10, {0x200u | 0x200u << 10 | 0x200u << 20});
  process_geometry(geometry());
  EXPECT_EQ((u16)geometry()->last_x, 0x8000);
  EXPECT_EQ((u16)geometry()->last_y, 0x8000);
  EXPECT_EQ((u16)geometry()->last_z, 0x8000);
  command(GEOMETRY_COMMAND_VTX_16, {0x7FFF, 0x1234});
  // Adds 1 to x in 16 bits, so 0x7FFF wraps to -32768, while z keeps its value.
  command(GEOMETRY_COMMAND_VTX_DIFF, {1});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->last_x, -32768);
  EXPECT_EQ(geometry()->last_z, 0x1234);
  // Each of these three forms leaves one coordinate as it was: z ends as 7 from VTX_YZ, since
  // VTX_XY does not carry it.
  command(GEOMETRY_COMMAND_VTX_XZ, {0x00050006});
  command(GEOMETRY_COMMAND_VTX_YZ, {0x00070008});
  command(GEOMETRY_COMMAND_VTX_XY, {0x0009000A});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->last_x, 0xA);
  EXPECT_EQ(geometry()->last_y, 9);
  EXPECT_EQ(geometry()->last_z, 7);
  EXPECT_EQ(geometry()->primitive_queue.input_vertexes, 6u);
}

TEST_F(Commands, LastRecordBeforeAVertexWins) {
  identity_matrices();
  command(GEOMETRY_COMMAND_COLOR, {0x1F});
  command(GEOMETRY_COMMAND_NORMAL, {0});
  command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {0x1000});
  command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {0x2000});
  command(GEOMETRY_COMMAND_POLYGON_ATTR, {0x001F00C0});
  command(GEOMETRY_COMMAND_BEGIN_VTXS, {1});
  command(GEOMETRY_COMMAND_POLYGON_ATTR, {0x001F0080});
  command(GEOMETRY_COMMAND_BEGIN_VTXS, {2});
  process_geometry(geometry());
  const geometry_primitive_queue_struct &queue = geometry()->primitive_queue;
  // The normal takes the place of the colour sent before it: one tag, one normal and no colour
  // remain.
  EXPECT_EQ(queue.input_normal_color_tag_ptr - queue.input_normal_color_tags, 1);
  EXPECT_EQ(queue.input_normal_ptr - queue.input_normals, 1);
  EXPECT_EQ(queue.input_color_ptr - queue.input_colors, 0);
  EXPECT_EQ(queue.texture_data_count, 1u);
  EXPECT_EQ(queue.texture_data[0].image_param, 0x2000u);
  // No vertex came between the two BEGIN_VTXS, so the second rewrites the open batch instead of
  // adding one.
  EXPECT_EQ(queue.polygon_batch_count, 1u);
  EXPECT_EQ(queue.polygon_batches[0].attribute, 0x001F0080u);
  EXPECT_EQ(queue.polygon_batches[0].primitive_type, 2);
}

// Vertex colours over several transform blocks and a flush: before each
// vertex nothing, a colour, a normal or several of them in any order; each
// vertex takes the last one given before it (a normal lit with the light in
// force). Runs of one normal per vertex, as a lit model sends them, alternate
// with mixed stretches.
TEST_F(Commands, VertexColoursFollowTheirRecords) {
  identity_matrices();
  command(GEOMETRY_COMMAND_LIGHT_VECTOR, {0x1FF | 0x100u << 10 | 0x300u << 20});
  command(GEOMETRY_COMMAND_LIGHT_COLOR, {0x7FFF});
  command(GEOMETRY_COMMAND_DIF_AMB, {0x3DEF | 0x0842u << 16});
  // Bit 0 turns on light 0. The attribute takes effect at BEGIN_VTXS, so it has to come before it.
  command(GEOMETRY_COMMAND_POLYGON_ATTR, {0x001F00C1});
  command(GEOMETRY_COMMAND_BEGIN_VTXS, {GEOMETRY_PRIMITIVE_TYPE_TRIANGLES});
  u32 seed = 11;
  auto next = [&seed](u32 range) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % range;
  };
  constexpr u32 vertexes = 231;
  std::vector<std::pair<u32, u32>> last(vertexes);  // (is a colour, value)
  std::pair<u32, u32> current = {1, 0};
  for (u32 v = 0; v < vertexes; v++) {
    bool plain = (v / 40) % 2 == 0;
    // Plain stretches of 40 vertexes have one normal each, mixed ones up to three records. Vertex
    // 0 gets at least one, so it does not depend on state from before the test.
    u32 records = v == 0 ? 1 + next(2) : plain ? 1 : next(4);
    for (u32 r = 0; r < records; r++) {
      u32 value = (u32)(seed = seed * 1103515245 + 12345);
      if (!plain && next(2)) {
        command(GEOMETRY_COMMAND_COLOR, {value});
        current = {1, value & 0x7FFF};
      } else {
        command(GEOMETRY_COMMAND_NORMAL, {value & 0x3FFFFFFF});
        current = {0, value & 0x3FFFFFFF};
      }
    }
    last[v] = current;
    // x stays below 0x400 and y below 0x200, well inside 1.0, so no clipping adds or removes
    // vertexes and list entry v is the one sent as number v.
    command(GEOMETRY_COMMAND_VTX_16, {(v % 32) * 0x20 | (v % 7) * 0x40u << 16, 0});
  }
  command(GEOMETRY_COMMAND_SWAP_BUFFERS, {0});
  update_frame_geometry(geometry());
  const geometry_vertex_list_struct &list = geometry()->vertex_list[geometry()->buffer_page ^ 1];
  ASSERT_EQ(list.offset, vertexes);
  for (u32 v = 0; v < vertexes; v++) {
    u16 expected = (u16)last[v].second;
    if (!last[v].first) {
      s32 normal = (s32)last[v].second;
      // Lighting the normal afterwards is valid because the light and material set at the top stay
      // the same.
      geometry_light_normals_generic(geometry(), &normal, 1, &expected);
    }
    EXPECT_EQ(list.vertexes[v].color, expected) << "vertex " << v;
  }
}

TEST_F(Commands, UnchangedMaterialKeepsVertexesPending) {
  identity_matrices();
  command(GEOMETRY_COMMAND_SPE_EMI, {0x12345678});
  command(GEOMETRY_COMMAND_BEGIN_VTXS, {0});
  command(GEOMETRY_COMMAND_VTX_16, {0, 0});
  command(GEOMETRY_COMMAND_SPE_EMI, {0x12345678});
  command(GEOMETRY_COMMAND_LIGHT_COLOR, {0});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->primitive_queue.input_vertexes, 1u);
  // One different bit is a new material, so the waiting vertex has to be transformed first, with
  // the old one.
  command(GEOMETRY_COMMAND_SPE_EMI, {0x12345679});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->primitive_queue.input_vertexes, 0u);
  EXPECT_EQ(geometry()->primitive_queue.transformed_vertexes, 1u);
}

TEST_F(Commands, Viewport) {
  struct case_struct {
    u32 parameter;
    s16 y;
    u16 x, width, height;
  };
  // The bytes from low to high are x1, y1, x2, y2, both ends included. In the second case y1 =
  // 0xC0 counts as -64, so the height is 191 + 64 + 1 = 256 and the width 255 - 192 + 1 = 64.
  const case_struct cases[] = {
      {0xBFFF0000, 0, 0, 256, 192},
      {0xBFFFC0C0, -64, 192, 64, 256},
      {0x3F3F0000, 0, 0, 64, 64},
  };
  for (const case_struct &c : cases) {
    command(GEOMETRY_COMMAND_VIEWPORT, {c.parameter});
    process_geometry(geometry());
    EXPECT_EQ((s16)geometry()->viewport_y, c.y) << std::hex << c.parameter;
    EXPECT_EQ(geometry()->viewport_x, c.x) << std::hex << c.parameter;
    EXPECT_EQ(geometry()->viewport_width, c.width) << std::hex << c.parameter;
    EXPECT_EQ(geometry()->viewport_height, c.height) << std::hex << c.parameter;
  }
}

TEST_F(Commands, BoxPositionAndVectorTests) {
  identity_matrices();
  struct box_struct {
    s16 x, y, z, width, height, depth;
    u32 result;
  };
  // With identity matrices the view volume runs from -0x1000 to 0x1000 on each axis. The box at
  // 0x0F00 reaches 0x1100 and has one side within; a coordinate equal to w counts as inside.
  const box_struct boxes[] = {
      {0x2000, 0, 0, 0x100, 0x100, 0x100, 0},     // wholly beyond x = w
      {0x0F00, 0, 0, 0x200, 0x100, 0x100, 1},     // one side inside
      {-0x2000, -0x2000, -0x2000, 0x4000, 0x4000, 0x4000, 0},  // encloses the view volume
      {0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 1},     // a corner on the planes
  };
  for (const box_struct &b : boxes) {
    command(GEOMETRY_COMMAND_BOX_TEST,
            {(u16)b.x | (u32)(u16)b.y << 16, (u16)b.z | (u32)(u16)b.width << 16,
             (u16)b.height | (u32)(u16)b.depth << 16});
    EXPECT_EQ((geometry_load_gxstat(geometry()) >> 1) & 1, b.result) << b.x << " " << b.width;
  }
  command(GEOMETRY_COMMAND_MTX_TRANS, {0x1000, 0, 0});
  command(GEOMETRY_COMMAND_POS_TEST, {0x00020001, 0x0003});
  process_geometry(geometry());
  const u8 *io = nds_system.memory.arm9_io_registers;
  s32 result[4];
  memcpy(result, io + 0x620, 16);
  EXPECT_EQ(result[0], 0x1001);
  EXPECT_EQ(result[1], 2);
  EXPECT_EQ(result[2], 3);
  EXPECT_EQ(result[3], 0x1000);
  command(GEOMETRY_COMMAND_VEC_TEST, {0x1FF | 0x3FFu << 20});
  process_geometry(geometry());
  u16 vector[3];
  memcpy(vector, io + 0x630, 6);
  // Nine fraction bits become twelve: 0x1FF << 3 = 0xFF8.
  EXPECT_EQ(vector[0], 0x0FF8);
  EXPECT_EQ(vector[2], 0xFFF8);  // -1/512 with the sign copied into bits 12-14
  std::vector<u32> doubled(16, 0);
  doubled[0] = doubled[5] = doubled[10] = doubled[15] = 0x2000;
  command(GEOMETRY_COMMAND_MTX_MODE, {GEOMETRY_MATRIX_DIRECTION});
  command(GEOMETRY_COMMAND_MTX_LOAD_4x4, doubled);
  command(GEOMETRY_COMMAND_VEC_TEST, {0x100u << 10});
  process_geometry(geometry());
  memcpy(vector, io + 0x630, 6);
  EXPECT_EQ(vector[1], 0xF000);  // exactly 1.0 overflows to -1.0
}

TEST_F(Commands, TextureCoordinateModes) {
  identity_matrices();
  command(GEOMETRY_COMMAND_MTX_MODE, {GEOMETRY_MATRIX_TEXTURE});
  command(GEOMETRY_COMMAND_MTX_LOAD_4x4, identity_words());
  command(GEOMETRY_COMMAND_MTX_TRANS, {0x3000, 0x20, 0});
  command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {1u << 30});
  // u = 0x10 gives (0x10 * 0x1000 + 0x3000) >> 12 = 0x13; the 0x20 added to v is lost in the
  // shift.
  command(GEOMETRY_COMMAND_TEXCOORD, {0x00200010});
  process_geometry(geometry());
  // TEXCOORD mode: rows 2 and 3 are added unscaled.
  EXPECT_EQ(geometry()->current_texture_u, 0x13);
  EXPECT_EQ(geometry()->current_texture_v, 0x20);
  EXPECT_EQ(geometry()->base_texture_v, 0x20);
  // Mode 0 passes the coordinates through untouched, though the texture matrix still holds the
  // translation.
  command(GEOMETRY_COMMAND_TEXIMAGE_PARAM, {0});
  command(GEOMETRY_COMMAND_TEXCOORD, {0x00200010});
  process_geometry(geometry());
  EXPECT_EQ(geometry()->current_texture_u, 0x10);
  EXPECT_EQ(geometry()->current_texture_v, 0x20);
}

}  // namespace
