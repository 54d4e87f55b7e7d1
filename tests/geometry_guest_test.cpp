// The geometry engine end to end: our guest program geometry_3d.nds, booted
// with our BIOS and run through the recompiler, issues 3D commands through
// the command ports, GXFIFO and geometry-FIFO DMA and checks the result
// registers itself; this test then reads the page it finished.
#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

u32 result_word(u32 index) {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + 4 * index);
}

TEST(GeometryGuest, CommandsFromTheArm9ReachThePage) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/geometry_3d.nds"), 0);
  headless_reset(1);
  headless_run_frames(6);

  ASSERT_EQ(result_word(0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_word(2), (u32)KELVASH_PROGRAM_GEOMETRY_3D);
  std::string values;
  for (u32 i = 0; i < result_word(7) && i < KELVASH_RESULT_VALUES; i++)
    values += " " + std::to_string(result_word(8 + i));
  EXPECT_EQ(result_word(1), (u32)KELVASH_RESULT_PASS)
      << result_word(5) << " checks failed, first " << result_word(6) << "; values" << values;
  EXPECT_EQ(result_word(4), 11u);

  // The page the renderer draws: the triangle, then the quad clipped to
  // x = ±w, exactly on the screen's edges.
  geometry_struct *geometry = &nds_system.video.geometry;
  u32 page = geometry->buffer_page ^ 1;
  const geometry_vertex_list_struct &vertexes = geometry->vertex_list[page];
  ASSERT_EQ(geometry->polygon_list[page].offset, 2u);
  ASSERT_EQ(vertexes.offset, 7u);
  const u16 expected[7][2] = {{64, 144}, {192, 144}, {128, 48}, {0, 120}, {256, 120}, {256, 72}, {0, 72}};
  for (u32 i = 0; i < 7; i++) {
    EXPECT_EQ(vertexes.vertexes[i].x, expected[i][0]) << i << " y " << vertexes.vertexes[i].y;
    EXPECT_EQ(vertexes.vertexes[i].y, expected[i][1]) << i;
    EXPECT_EQ(vertexes.vertexes[i].w, 0x1000u) << i;
  }
  // The low byte is the geometry engine's; binning adds its bits above.
  EXPECT_EQ(geometry->polygon_list[page].polygons[1].flags & 0xFF, 4u);
  EXPECT_EQ(geometry->polygon_list[page].polygons[1].vertex_base, 3u);
}

std::string result_values() {
  std::string values;
  for (u32 i = 0; i < result_word(7) && i < KELVASH_RESULT_VALUES; i++)
    values += " " + std::to_string(result_word(8 + i));
  return values;
}

// geometry_status.nds checks the stack levels and errors, the FIFO mode
// bits, the list overflow flag, VEC_TEST and POS_TEST itself; its last page
// holds three triangles whose vertexes show how normals and POS_TEST
// were taken.
TEST(GeometryGuest, StatusBitsTestResultsAndPendingNormals) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/geometry_status.nds"), 0);
  headless_reset(1);
  headless_run_frames(8);

  ASSERT_EQ(result_word(0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_word(2), (u32)KELVASH_PROGRAM_GEOMETRY_STATUS);
  EXPECT_EQ(result_word(1), (u32)KELVASH_RESULT_PASS)
      << result_word(5) << " checks failed, first " << result_word(6) << "; values"
      << result_values();

  geometry_struct *geometry = &nds_system.video.geometry;
  u32 page = geometry->buffer_page ^ 1;
  const geometry_vertex_list_struct &vertexes = geometry->vertex_list[page];
  ASSERT_EQ(geometry->polygon_list[page].offset, 3u);
  ASSERT_EQ(vertexes.offset, 9u);
  // The normal given before BEGIN_VTXS is lit with the light that was on.
  u16 lit = vertexes.vertexes[0].color;
  EXPECT_NE(lit, 0u);
  for (u32 i = 1; i < 6; i++) EXPECT_EQ(vertexes.vertexes[i].color, lit) << i;
  // VTX_DIFF of 0 after POS_TEST (0.25, -0.25): screen (160, 120).
  EXPECT_EQ(vertexes.vertexes[8].x, 160u);
  EXPECT_EQ(vertexes.vertexes[8].y, 120u);
  EXPECT_EQ(vertexes.vertexes[8].color, 0x001Fu);
}

// line_culling.nds draws polygons of no area in a table of vertex orders
// and face bits and checks through RAM_COUNT which of them the list keeps.
TEST(GeometryGuest, PolygonsOfNoAreaAndTheFaceBits) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/line_culling.nds"), 0);
  headless_reset(1);
  for (u32 frames = 0; frames < 60 && result_word(1) != (u32)KELVASH_RESULT_PASS &&
                       result_word(1) != (u32)KELVASH_RESULT_FAIL;
       frames++)
    headless_run_frames(1);

  ASSERT_EQ(result_word(0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_word(2), (u32)KELVASH_PROGRAM_LINE_CULLING);
  EXPECT_EQ(result_word(1), (u32)KELVASH_RESULT_PASS)
      << result_word(5) << " checks failed, first " << result_word(6) << "; kept"
      << result_values();
  EXPECT_EQ(result_word(4), 22u);
}

}  // namespace
