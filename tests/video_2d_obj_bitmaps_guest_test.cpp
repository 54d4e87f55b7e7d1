// Our bitmap sprite program, run through the recompiler, shows the same
// direct-colour sprites (several sizes, one flipped both ways) under each
// bitmap OBJ mapping: 1D with 128- and 256-byte units, 2D 128 and 256 dots
// wide, and with the data copied and filled by DMA; then affine (turned,
// scaled, mirrored, identity in a double-size box), mosaic, alpha 0 and
// edge-crossing bitmap sprites under each mapping on engine A and 1D on
// engine B; then the 1D mapping written during line 2 of every frame whose
// VBlank set the 2D one. Each phase's screen must equal, pixel for pixel,
// the picture made here from GBATEK's addressing: in 1D the sprite's rows
// follow each other at its own width, in 2D at the source bitmap's width;
// an affine sprite's texel is the box's centre plus PA/PB/PC/PD times the
// pixel's distance from it; a mosaic block shows its first pixel. The
// screens are written to build/screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_phases.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_obj_bitmaps.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

u16 expected_sprites_color(u32 phase, s32 x, s32 line) {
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

// Whether form n's display box covers screen pixel (x, line) (lines wrap
// at 256); its row and column in the box.
bool form_in_box(u32 n, s32 x, s32 line, s32 *row, s32 *column) {
  const kelvash_obj_bitmaps_form_struct &s = kelvash_obj_bitmaps_forms[n];
  s32 scale = (s.flags & KELVASH_OBJ_BITMAPS_DOUBLE) ? 2 : 1;
  s32 box_w = kelvash_obj_bitmaps_sizes[s.shape][s.size][0] * scale;
  s32 box_h = kelvash_obj_bitmaps_sizes[s.shape][s.size][1] * scale;
  *row = (line - s.y) & 0xFF;
  *column = x - s.x;
  return *row < box_h && *column >= 0 && *column < box_w;
}

// Form n's colour at screen pixel (x, line) without mosaic, or -1 where it
// shows nothing (outside the box or the texture, or alpha 0).
s32 form_pixel(u32 n, s32 x, s32 line) {
  const kelvash_obj_bitmaps_form_struct &s = kelvash_obj_bitmaps_forms[n];
  s32 w = kelvash_obj_bitmaps_sizes[s.shape][s.size][0];
  s32 h = kelvash_obj_bitmaps_sizes[s.shape][s.size][1];
  s32 scale = (s.flags & KELVASH_OBJ_BITMAPS_DOUBLE) ? 2 : 1;
  s32 row, column;
  if (s.alpha == 0 || !form_in_box(n, x, line, &row, &column)) return -1;
  s32 tx, ty;
  if (s.flags & KELVASH_OBJ_BITMAPS_AFFINE) {
    const int16_t *p = kelvash_obj_bitmaps_groups[s.group];
    s32 dx = column - w * scale / 2, dy = row - h * scale / 2;
    tx = (w / 2 * 256 + p[0] * dx + p[1] * dy) >> 8;
    ty = (h / 2 * 256 + p[2] * dx + p[3] * dy) >> 8;
    if (tx < 0 || ty < 0 || tx >= w || ty >= h) return -1;
  } else {
    tx = (s.flags & KELVASH_OBJ_BITMAPS_HFLIP) ? w - 1 - column : column;
    ty = (s.flags & KELVASH_OBJ_BITMAPS_VFLIP) ? h - 1 - row : row;
  }
  return kelvash_obj_bitmaps_texel(KELVASH_OBJ_BITMAPS_SPRITES + n, tx, ty) & 0x7FFF;
}

u16 expected_forms_color(s32 x, s32 line) {
  u32 mosaic = KELVASH_OBJ_BITMAPS_MOSAIC_VALUE;
  s32 block_w = ((mosaic >> 8) & 0xF) + 1, block_h = ((mosaic >> 12) & 0xF) + 1;
  for (u32 n = 0; n < KELVASH_OBJ_BITMAPS_FORMS; n++) {
    s32 row, column;
    if (!form_in_box(n, x, line, &row, &column)) continue;
    u32 on = kelvash_obj_bitmaps_forms[n].flags & KELVASH_OBJ_BITMAPS_MOSAIC;
    s32 value = on ? form_pixel(n, x - x % block_w, line - line % block_h) : form_pixel(n, x, line);
    if (value >= 0) return (u16)value;
  }
  return KELVASH_OBJ_BITMAPS_BACKDROP;
}

u16 expected_color(u32 phase, s32 x, s32 line) {
  if (kelvash_obj_bitmaps_forms_phase(phase)) return expected_forms_color(x, line);
  return expected_sprites_color(phase, x, line);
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
