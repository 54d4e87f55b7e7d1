// Our program toon_mesh.nds, run through the recompiler, the geometry engine
// and the renderer: twelve lit, toon-shaded meshes of small triangles that
// share their vertexes (edges of every slope and length, four to eight
// triangles meeting at each inner vertex, depths that make the later of two
// neighbours sometimes nearer, sometimes hidden) over a near-black clear
// colour, plain, anti-aliased and edge-marked. The program captures each
// picture and counts the pixels inside the mesh that show anything of the
// clear colour; no triangle may leave a hole between itself and its
// neighbours, and anti-aliasing may not blend an inner edge with the clear
// colour. The last mesh's screen goes to build/screens.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "headless_runner.h"
#include "png_image.h"
#include "screen_picture.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

u32 load(u32 address) { return headless_load32(&nds_system.cpu_arm9, address); }

TEST(ToonMesh, TrianglesSharingVertexesLeaveNoHoles) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/toon_mesh.nds"), 0);
  headless_reset(1);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  auto status = [&] { return load(block + 4); };
  auto finished = [&] {
    return load(block) == KELVASH_RESULT_MAGIC && status() != (u32)KELVASH_RESULT_RUNNING;
  };
  // Each mesh takes three frames; the limit only ends a program that stopped.
  for (u32 frames = 0; frames < 600 && !finished(); frames += 2) headless_run_frames(2);
  ASSERT_EQ(load(block), (u32)KELVASH_RESULT_MAGIC);
  ASSERT_EQ(load(block + 8), (u32)KELVASH_PROGRAM_TOON_MESH);

  picture_image screen = headless_screen_picture(0, 1);
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  png_image_write(screens + "/toon_mesh.png", screen);

  u32 values = block + 32;
  u32 holes = load(values);
  EXPECT_EQ(holes, 0u) << "first hole: mesh " << load(values + 4) << " at (" << load(values + 8)
                       << ", " << load(values + 12) << ")";
  for (u32 mesh = 0; mesh < 12; mesh++)
    EXPECT_EQ(load(values + 16 + 4 * mesh), 0u) << "mesh " << mesh;
  EXPECT_EQ(status(), (u32)KELVASH_RESULT_PASS);
}

}  // namespace
