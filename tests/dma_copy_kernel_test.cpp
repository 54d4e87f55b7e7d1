// The DMA's NEON block copy against its plain twin: every length path (the
// 128-byte word-aligned loop, 32-byte chunks, each tail size), buffers at
// every alignment, ranges apart and overlapping with the destination below
// the source. The whole buffer is compared, so a store past either end
// shows too.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm/dma_copy_neon.h"

namespace {

constexpr u32 kArea = 0x8000;
constexpr u32 kSource = 0x2800;

std::vector<u8> pattern() {
  std::vector<u8> bytes(kArea);
  for (u32 i = 0; i < kArea; i++) bytes[i] = (u8)(i * 13 + (i >> 8) + 1);
  return bytes;
}

// The placements the DMA hands the kernel: ranges apart, or the
// destination at or below the source.
bool admissible(u32 source, u32 dest, u32 length) {
  return dest + length <= source || source + length <= dest || dest <= source;
}

TEST(DmaCopyKernel, EqualsTwinForLengthsAlignmentsAndOverlaps) {
  const u32 lengths[] = {0,   1,   2,   4,   6,    8,    14,   16,   30,   31,   32,  34,
                         46,  62,  64,  126, 127,  128,  130,  158,  254,  256,  258, 382,
                         510, 512, 514, 1022, 1024, 1030, 2046, 4096, 4100, 8192};
  // Destination offsets from the source: apart on either side, touching,
  // overlapping below, and overlapping above (refused by admissible but for
  // lengths short enough to stay apart).
  const s32 placements[] = {0x2000, -0x2000, 8192, -8192, 0,    -2,   -4, -16,
                            -30,    -64,     -126, -128, -130, -1024, 4,  130};
  const std::vector<u8> start = pattern();

  u32 cases = 0;
  for (u32 length : lengths) {
    for (s32 placement : placements) {
      for (u32 source_align = 0; source_align < 8; source_align++) {
        for (u32 dest_align = 0; dest_align < 8; dest_align++) {
          u32 source = kSource + source_align;
          u32 dest = (u32)((s32)kSource + placement) + dest_align;
          if (!admissible(source, dest, length) || dest + length > kArea) continue;
          std::vector<u8> expected = start;
          std::vector<u8> actual = start;
          // The alignments above are relative to an 8-aligned buffer.
          ASSERT_EQ((uintptr_t)actual.data() & 7, 0u);
          dma_copy_ascending_c(expected.data() + dest, expected.data() + source, length);
          dma_copy_ascending_neon(actual.data() + dest, actual.data() + source, length);
          ASSERT_EQ(memcmp(expected.data(), actual.data(), kArea), 0)
              << "length " << length << " placement " << placement << " source alignment "
              << source_align << " destination alignment " << dest_align;
          cases++;
        }
      }
    }
  }
  EXPECT_GT(cases, 5000u);
}

// The twin itself against moving byte by byte from the lowest, for the
// overlapping placements the DMA hands it (destination below the source).
TEST(DmaCopyKernel, TwinEqualsAscendingByteMoves) {
  for (s32 distance : {1, 2, 3, 4, 31, 128, 129}) {
    std::vector<u8> expected = pattern();
    std::vector<u8> actual = pattern();
    const u32 source = kSource, length = 1000;
    for (u32 i = 0; i < length; i++) expected[source - distance + i] = expected[source + i];
    dma_copy_ascending_c(actual.data() + source - distance, actual.data() + source, length);
    ASSERT_EQ(memcmp(expected.data(), actual.data(), kArea), 0) << "distance " << distance;
  }
}

}  // namespace
