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
#include "platform.h"
#include "screen_picture.h"
#include "../guest/include/kelvash_guest_large_bitmap.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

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
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/large_bitmap.nds"), 0);
  headless_reset(1);
  for (u32 phase = 0; phase < KELVASH_LARGE_BITMAP_PHASES; phase++) {
    ASSERT_TRUE(guest_run_to_phase(phase)) << "phase " << phase;
    const kelvash_large_bitmap_phase_struct &p = kelvash_large_bitmap_phases[phase];
    picture_image screen = headless_screen_picture(0, 1);
    std::vector<u16> colors(256 * 192);
    for (u32 line = 0; line < 192; line++)
      for (u32 x = 0; x < 256; x++) colors[line * 256 + x] = expected_color(p, x, line);
    picture_image expected = guest_picture_from_colors(colors.data());
    std::string name = "large_bitmap_" + std::to_string(phase);
    guest_write_screen_png(name, screen);
    guest_write_screen_png(name + "_expected", expected);
    u32 differences = 0;
    for (u32 line = 0; line < 192; line++) {
      for (u32 x = 0; x < 256; x++) {
        u32 actual = guest_picture_pixel(screen, x, line);
        u32 wanted = guest_picture_pixel(expected, x, line);
        if (actual != wanted && differences++ == 0)
          ADD_FAILURE() << "phase " << phase << ": first difference at (" << x << ", " << line
                        << "): " << std::hex << actual << ", expected " << wanted;
      }
    }
    EXPECT_EQ(differences, 0u) << "phase " << phase << " (size " << (p.bg_control >> 14) << ")";
  }
  headless_run_frames(4);
  EXPECT_EQ(guest_result_status(), (u32)KELVASH_RESULT_PASS);
}

}  // namespace
