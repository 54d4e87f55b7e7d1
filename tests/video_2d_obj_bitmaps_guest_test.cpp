// Our bitmap sprite program, run through the recompiler, shows the same
// direct-colour sprites (several sizes, one flipped both ways) under each
// bitmap OBJ mapping: 1D with 128- and 256-byte units, 2D 128 and 256 dots
// wide, and with the data copied and filled by DMA. Each phase's screen must equal, pixel for pixel, the picture made
// here from GBATEK's addressing: in 1D the sprite's rows follow each other
// at its own width, in 2D at the source bitmap's width. The screens are
// written to build/screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_phases.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_obj_bitmaps.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

u16 expected_color(u32 phase, s32 x, s32 line) {
  for (u32 n = 0; n < KELVASH_OBJ_BITMAPS_SPRITES; n++) {
    const kelvash_obj_bitmaps_sprite_struct &s = kelvash_obj_bitmaps_sprites[n];
    s32 w = kelvash_obj_bitmaps_sizes[s.shape][s.size][0];
    s32 h = kelvash_obj_bitmaps_sizes[s.shape][s.size][1];
    s32 column = x - s.x, row = line - s.y;
    if (column < 0 || column >= w || row < 0 || row >= h) continue;
    if (s.hflip) column = w - 1 - column;
    if (s.vflip) row = h - 1 - row;
    if (phase == 5) return kelvash_obj_bitmaps_fill(n) & 0x7FFF;
    return kelvash_obj_bitmaps_texel(n, column, row) & 0x7FFF;
  }
  return KELVASH_OBJ_BITMAPS_BACKDROP;
}

TEST(ObjBitmaps, EveryMappingShowsWholeSprites) {
  ASSERT_TRUE(guest_start_program("obj_bitmaps"));
  for (u32 phase = 0; phase < KELVASH_OBJ_BITMAPS_PHASES; phase++) {
    std::vector<u16> colors(256 * 192);
    for (s32 line = 0; line < 192; line++)
      for (s32 x = 0; x < 256; x++) colors[line * 256 + x] = expected_color(phase, x, line);
    ASSERT_TRUE(guest_run_to_phase(phase)) << "phase " << phase;
    std::string first;
    EXPECT_EQ(guest_compare_upper_screen("obj_bitmaps_" + std::to_string(phase), colors.data(), &first), 0u)
        << "phase " << phase << " (DISPCNT " << std::hex << kelvash_obj_bitmaps_dispcnt[phase]
        << "), first at " << first;
  }
  headless_run_frames(4);
  EXPECT_EQ(guest_result_status(), (u32)KELVASH_RESULT_PASS);
}

}  // namespace
