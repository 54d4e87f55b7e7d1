// Our sprite mosaic program, run through the recompiler, shows plain,
// flipped, 256-colour, affine and double-size sprites of several sizes,
// at the screen's edges and wrapping from line 255, under several MOSAIC
// values. Each phase's screen must equal, pixel for pixel, the picture
// computed here as GBATEK gives OBJ mosaic: for a sprite with its mosaic
// bit, blocks of (OBJ H-size + 1) x (OBJ V-size + 1) screen pixels start at
// the screen's top left, and each pixel of a block shows the sprite's pixel
// at the block's first pixel (nothing when the sprite's box does not cover
// it). The screens are written to build/screens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_phases.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_obj_mosaic.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

// Whether sprite n's display box covers screen pixel (x, line); its row
// and column in the box.
bool in_box(u32 n, s32 x, s32 line, s32 *row, s32 *column) {
  const kelvash_obj_mosaic_sprite_struct &s = kelvash_obj_mosaic_sprites[n];
  s32 scale = (s.flags & KELVASH_OBJ_DOUBLE) ? 2 : 1;
  s32 box_w = kelvash_obj_mosaic_sizes[s.shape][s.size][0] * scale;
  s32 box_h = kelvash_obj_mosaic_sizes[s.shape][s.size][1] * scale;
  *row = (line - s.y) & 0xFF;
  *column = x - s.x;
  return *row < box_h && *column >= 0 && *column < box_w;
}

// Sprite n's colour at screen pixel (x, line) without mosaic, or -1.
s32 sprite_pixel(u32 n, s32 x, s32 line) {
  const kelvash_obj_mosaic_sprite_struct &s = kelvash_obj_mosaic_sprites[n];
  s32 w = kelvash_obj_mosaic_sizes[s.shape][s.size][0];
  s32 h = kelvash_obj_mosaic_sizes[s.shape][s.size][1];
  s32 scale = (s.flags & KELVASH_OBJ_DOUBLE) ? 2 : 1;
  s32 box_w = w * scale, box_h = h * scale;
  s32 row, column;
  if (!in_box(n, x, line, &row, &column)) return -1;
  s32 tx, ty;
  if (s.flags & KELVASH_OBJ_AFFINE) {
    const int16_t *p = kelvash_obj_mosaic_groups[s.group];
    s32 dx = column - box_w / 2, dy = row - box_h / 2;
    tx = (w / 2 * 256 + p[0] * dx + p[1] * dy) >> 8;
    ty = (h / 2 * 256 + p[2] * dx + p[3] * dy) >> 8;
    if (tx < 0 || ty < 0 || tx >= w || ty >= h) return -1;
  } else {
    tx = (s.flags & KELVASH_OBJ_HFLIP) ? w - 1 - column : column;
    ty = (s.flags & KELVASH_OBJ_VFLIP) ? h - 1 - row : row;
  }
  u32 index = kelvash_obj_mosaic_texel(n, tx, ty);
  if (index == 0) return -1;
  if (!(s.flags & KELVASH_OBJ_256)) index += s.palette * 16;
  return kelvash_obj_mosaic_color(256 + index);
}

u16 expected_color(u32 mosaic, s32 x, s32 line) {
  s32 block_w = ((mosaic >> 8) & 0xF) + 1, block_h = ((mosaic >> 12) & 0xF) + 1;
  for (u32 n = 0; n < KELVASH_OBJ_MOSAIC_SPRITES; n++) {
    // The sprite shows only inside its own box.
    s32 row, column;
    if (!in_box(n, x, line, &row, &column)) continue;
    u32 on = kelvash_obj_mosaic_sprites[n].flags & KELVASH_OBJ_MOSAIC;
    s32 value = on ? sprite_pixel(n, x - x % block_w, line - line % block_h)
                   : sprite_pixel(n, x, line);
    if (value >= 0) return (u16)value;
  }
  return kelvash_obj_mosaic_color(0);
}

TEST(ObjMosaic, SpritesWithTheMosaicBitShowBlocksOfTheirFirstPixel) {
  ASSERT_TRUE(guest_start_program("obj_mosaic"));
  for (u32 phase = 0; phase < KELVASH_OBJ_MOSAIC_PHASES; phase++) {
    ASSERT_TRUE(guest_run_to_phase(phase)) << "phase " << phase;
    u32 mosaic = kelvash_obj_mosaic_phases[phase];
    std::vector<u16> colors(256 * 192);
    for (s32 line = 0; line < 192; line++)
      for (s32 x = 0; x < 256; x++) colors[line * 256 + x] = expected_color(mosaic, x, line);
    std::string first;
    EXPECT_EQ(guest_compare_upper_screen("obj_mosaic_" + std::to_string(phase), colors.data(), &first), 0u)
        << "phase " << phase << " (MOSAIC " << std::hex << mosaic << "), first at " << first;
  }
  headless_run_frames(4);
  EXPECT_EQ(guest_result_status(), (u32)KELVASH_RESULT_PASS);
}

}  // namespace
