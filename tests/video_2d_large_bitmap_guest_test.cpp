// Our large bitmap program, run through the recompiler, shows engine A's
// mode 6 bitmap in both sizes (size 0 is 512 x 1024, size 1 is 1024 x 512),
// unscaled and transformed, clipped and wrapping. Each phase's screen must
// equal, pixel for pixel, the picture computed here from the bitmap's
// bytes; the screens are written to build/screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_phases.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_large_bitmap.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

// The colour of screen pixel (x, line): the bitmap point the reference
// point and the parameters give, the backdrop outside a clipped bitmap.
u16 expected_color(const kelvash_large_bitmap_phase_struct &p, u32 x, u32 line) {
  u32 wide = ((p.bg_control >> 14) & 3) == 1;
  s32 width = wide ? 1024 : 512, height = wide ? 512 : 1024;
  s32 bx = (s32)((u32)p.reference[0] + (u32)(s32)p.affine[0] * x + (u32)(s32)p.affine[1] * line) >> 8;
  s32 by = (s32)((u32)p.reference[1] + (u32)(s32)p.affine[2] * x + (u32)(s32)p.affine[3] * line) >> 8;
  if (p.bg_control & 0x2000) {
    bx &= width - 1;
    by &= height - 1;
  } else if (bx < 0 || by < 0 || bx >= width || by >= height) {
    return kelvash_large_bitmap_color(0);
  }
  return kelvash_large_bitmap_color(kelvash_large_bitmap_byte((u32)(by * width + bx)));
}

TEST(LargeBitmap, BothSizesShowTheBitmapRowsWhereTheyLie) {
  ASSERT_TRUE(guest_start_program("large_bitmap"));
  for (u32 phase = 0; phase < KELVASH_LARGE_BITMAP_PHASES; phase++) {
    ASSERT_TRUE(guest_run_to_phase(phase)) << "phase " << phase;
    const kelvash_large_bitmap_phase_struct &p = kelvash_large_bitmap_phases[phase];
    std::vector<u16> colors(256 * 192);
    for (u32 line = 0; line < 192; line++)
      for (u32 x = 0; x < 256; x++) colors[line * 256 + x] = expected_color(p, x, line);
    std::string first;
    EXPECT_EQ(guest_compare_upper_screen("large_bitmap_" + std::to_string(phase), colors.data(), &first), 0u)
        << "phase " << phase << " (size " << (p.bg_control >> 14) << "), first at " << first;
  }
  headless_run_frames(4);
  EXPECT_EQ(guest_result_status(), (u32)KELVASH_RESULT_PASS);
}

}  // namespace
