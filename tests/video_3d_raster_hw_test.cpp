// Our build of raster_hw.nds (guest/programs/raster_hw: 77 small 3D scenes
// and the pictures a console drew for them, MIT-licensed test material) run
// through the recompiler, the geometry engine and the renderer. The program
// captures each 3D picture and counts, per scene, the console's pixels we
// leave out (missing), the pixels we draw that it did not (extra) and the
// drawn pixels whose colour differs (wrong). Every scene is pinned at its
// counts: a pin of zeros is a scene that must match the console exactly.
// Every differing pixel is written to build/screens/raster_hw.txt, and each
// scene that differs as a picture (white both, red missing, blue extra,
// yellow wrong colour, on black) to build/screens/raster_hw_<scene>.png.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "headless_runner.h"
#include "png_image.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

struct scene_counts {
  u32 missing, extra, wrong;
};

// Where each scene stands against the console's picture. The scenes that
// do not match yet (missing, extra, wrong) and why, as far as known:
// - 37 (0, 0, 62), 38 (0, 0, 62), 42 (0, 0, 31): two edge-marked polygons
//   of one id; the later one, farther by 15 depth steps, takes pixels of
//   the earlier one's. Not the depth test on equal depths, and not "the
//   later polygon wins a shared pixel": in 41 the later one's pixels on a
//   45-degree right edge (there only because edge marking draws the polygon
//   at full size) lose the same kind of shared pixels, and in 42 the later
//   one's pixels inside it lose to the earlier one's last line while its
//   top edge's run on that line wins. What fits all of 37-43: a pixel on an
//   edge the later polygon also draws at normal size replaces a pixel the
//   earlier one flagged as an edge, whatever their depths; otherwise the
//   depth test decides. Not modelled: the depth test would need each
//   outline pixel's normal-size placement, which span set-up does not give.
//   Built three ways (a second pass over the failed pixels; flagged depth
//   entries raised while a batch draws; the depth-test loops keeping lanes
//   in per-line ranges), it matches these three scenes, but the cheapest
//   form still costs the edge-marked bench scene about 1.3 million
//   instructions a frame, a fifth of its work and far over its budget.
// - 55 (0, 7, 0): anti-aliased, self-crossing and cut by the screen's left
//   side. Rows 90-96 (7 extra at x 0): on those crossed lines both chains
//   are vertical (one the screen's side), and the console leaves the pixel
//   at x 0 out, as if a vertical edge's pixel took the turned coverage of
//   a slanted one there (nothing), which scenes 53 and 54 show it does
//   not do for a vertical edge inside the screen (53's crossed lines keep
//   x 128 of a vertical left edge). Not a clipped vertex off the plane:
//   screen x is whole pixels, and both clipped vertexes come out of the
//   interpolation at x = -w exactly (screen x 0) before they are set onto
//   the plane; x 1 would take an error of 32 in the 964 or 4498 of the
//   fraction's divisor, and x 1 at (0, 90) loses (4, 88), at (0, 97) loses (5, 97),
//   both drawn by the console, while either gives x 0 on rows 91-96 a
//   turned coverage of 1/7 to 6/7, drawn. Not modelled. (Its rows 103,
//   108 and 114, the last pixel of a rising shallow right edge's run, now
//   match: they fixed where the coverage rows lie, in
//   src/video_3d_antialias.cpp.)
const scene_counts pinned[] = {
#include "data/raster_hw_pins.inc"
};
constexpr u32 scene_count = 77;
static_assert(sizeof pinned / sizeof pinned[0] == scene_count);

// The results area of the program (`R` in pr.c).
constexpr u32 results_magic = 0x44334857u;
constexpr u32 header_bytes = 8 * 4;
constexpr u32 record_bytes = 28;
constexpr u32 record_slots = 128;
constexpr u32 log_offset = header_bytes + record_slots * record_bytes;

struct scene_record {
  u32 missing, extra, wrong, present, log_start, log_count;
};

u32 load(u32 address) { return headless_load32(&nds_system.cpu_arm9, address); }

scene_record read_record(u32 results, u32 scene) {
  u32 base = results + header_bytes + scene * record_bytes;
  return {load(base), load(base + 4), load(base + 8), load(base + 12), load(base + 20),
          load(base + 24)};
}

bool finished() {
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  return load(block) == KELVASH_RESULT_MAGIC && load(block + 4) != KELVASH_RESULT_RUNNING;
}

// The scene's differing pixels: red missing, blue extra, yellow wrong colour.
void write_scene_picture(const std::string &path, u32 results, const scene_record &record) {
  picture_image image;
  image.width = 256;
  image.height = 192;
  image.rgb.assign(256 * 192 * 3, 0);
  for (u32 entry = 0; entry < record.log_count; entry++) {
    u32 word = load(results + log_offset + (record.log_start + entry) * 8);
    u32 x = (word >> 8) & 0xFF, y = (word >> 16) & 0xFF, kind = word & 0xFF;
    u8 *rgb = &image.rgb[(y * 256 + x) * 3];
    rgb[0] = kind == 2 ? 0 : 255;
    rgb[1] = kind == 3 ? 255 : 0;
    rgb[2] = kind == 2 ? 255 : 0;
  }
  png_image_write(path, image);
}

TEST(RasterHardware, EveryScenePinnedAgainstTheConsolePicture) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/raster_hw.nds"), 0);
  headless_reset(1);
  // Each scene takes three to four frames; the limit only ends a program
  // that stopped.
  for (u32 frames = 0; frames < 2000 && !finished(); frames += 10) headless_run_frames(10);
  ASSERT_TRUE(finished());
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  ASSERT_GE(load(block + 28), 1u);
  u32 results = load(block + 32);
  ASSERT_EQ(load(results), results_magic);
  ASSERT_EQ(load(results + 4), scene_count);
  ASSERT_EQ(load(results + 8), scene_count);  // every scene ran
  ASSERT_EQ(load(results + 20), 0u);          // no pixel left out of the log
  // Every scene read its whole part of the capture stream: what is left is
  // the stream's padding, at most one byte.
  u32 stream_bits = load(results + 24) * 8, bits_used = load(results + 28);
  EXPECT_LE(bits_used, stream_bits);
  EXPECT_GE(bits_used + 8, stream_bits);

  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  FILE *log = fopen((screens + "/raster_hw.txt").c_str(), "w");
  ASSERT_NE(log, nullptr);
  u32 matching = 0, pinned_matching = 0;
  for (u32 scene = 0; scene < scene_count; scene++) {
    scene_record record = read_record(results, scene);
    fprintf(log, "scene %u: missing %u extra %u wrong %u of %u\n", scene, record.missing,
            record.extra, record.wrong, record.present);
    for (u32 entry = 0; entry < record.log_count; entry++) {
      u32 word = load(results + log_offset + (record.log_start + entry) * 8);
      u32 colours = load(results + log_offset + (record.log_start + entry) * 8 + 4);
      fprintf(log, "  %u %u %s %04x %04x\n", (word >> 8) & 0xFF, (word >> 16) & 0xFF,
              (word & 0xFF) == 1 ? "missing" : (word & 0xFF) == 2 ? "extra" : "wrong",
              colours & 0xFFFF, colours >> 16);
    }
    bool match = !record.missing && !record.extra && !record.wrong;
    matching += match;
    const scene_counts &pin = pinned[scene];
    pinned_matching += !pin.missing && !pin.extra && !pin.wrong;
    EXPECT_EQ(record.missing, pin.missing) << "scene " << scene;
    EXPECT_EQ(record.extra, pin.extra) << "scene " << scene;
    EXPECT_EQ(record.wrong, pin.wrong) << "scene " << scene;
    if (!match)
      write_scene_picture(screens + "/raster_hw_" + std::to_string(scene) + ".png", results,
                          record);
  }
  fclose(log);
  EXPECT_EQ(matching, pinned_matching);
}

}  // namespace
