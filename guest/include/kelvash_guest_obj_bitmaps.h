/* Bitmap sprites under each of the four bitmap OBJ mappings (DISPCNT bits 5,
 * 6 and 22), shared by guest/programs/obj_bitmaps.c and its host test. Each
 * phase shows the same sprites (sizes, flips, positions) with their data
 * laid out as that phase's mapping reads it; the host computes the picture
 * from GBATEK's addressing and compares. */
#ifndef KELVASH_GUEST_OBJ_BITMAPS_H
#define KELVASH_GUEST_OBJ_BITMAPS_H

#include <stdint.h>

/* Phase 4 repeats phase 0 the way a library lays sprites out: DISPCNT
 * written once, the data copied from main RAM by halfword DMA, OAM by word
 * DMA. Phase 5 does the same on engine A's OBJ VRAM in bank A instead of B,
 * with each sprite filled with one colour by a DMA from DMA3FILL; phase 6
 * copies on engine B (bank D), which is then the upper screen. */
#define KELVASH_OBJ_BITMAPS_PHASES 7
#define KELVASH_OBJ_BITMAPS_SPRITES 5
#define KELVASH_OBJ_BITMAPS_BACKDROP 0x2108u

/* DISPCNT of each phase: graphics, OBJ on, 1D tiles of 128 bytes, plus
 * 1D bitmaps of 128 bytes, 1D of 256 bytes, 2D 128 dots wide, 2D 256 wide. */
static const uint32_t kelvash_obj_bitmaps_dispcnt[KELVASH_OBJ_BITMAPS_PHASES] = {
    0x00211050u, 0x00611050u, 0x00211010u, 0x00211030u, 0x00211050u, 0x00211050u,
    0x00211050u};

typedef struct {
  uint8_t shape, size;   /* attribute 0 bits 14-15, attribute 1 bits 14-15 */
  uint8_t x, y;          /* screen position */
  uint8_t hflip, vflip;
  uint16_t unit;         /* tile number in 1D mappings */
  uint8_t column, row;   /* 2D mappings: the tile's 8x8 block in the source bitmap */
} kelvash_obj_bitmaps_sprite_struct;

/* 16x16, 32x16, 16x32, 16x16 flipped both ways, 64x64. */
static const kelvash_obj_bitmaps_sprite_struct kelvash_obj_bitmaps_sprites[KELVASH_OBJ_BITMAPS_SPRITES] = {
    {0, 1, 16, 16, 0, 0, 8, 0, 0},
    {1, 2, 48, 16, 0, 0, 16, 2, 0},
    {2, 2, 96, 16, 0, 0, 32, 6, 0},
    {0, 1, 120, 16, 1, 1, 40, 8, 0},
    {0, 3, 16, 80, 0, 0, 64, 0, 4},
};

static const uint8_t kelvash_obj_bitmaps_sizes[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

/* Sprite n's texel (x, y) of its own w x h bitmap: opaque, and different in
 * every row and column. */
static inline uint16_t kelvash_obj_bitmaps_texel(uint32_t n, uint32_t x, uint32_t y) {
  return (uint16_t)(0x8000u | ((x + n * 3) & 31) | ((y & 31) << 5) | (((n * 7 + (y >> 5) * 11 + (x >> 5) * 5) & 31) << 10));
}

/* What phase 5 fills sprite n with. */
static inline uint16_t kelvash_obj_bitmaps_fill(uint32_t n) { return (uint16_t)(0x8000u | (0x1Fu << (n % 3) * 5) | n << 2); }

/* Tile number and the byte offset of texel (x, y) of sprite n in OBJ VRAM
 * under the phase's mapping (GBATEK "Bitmap OBJ Mapping"). */
static inline uint32_t kelvash_obj_bitmaps_tile(uint32_t phase, uint32_t n) {
  const kelvash_obj_bitmaps_sprite_struct *s = &kelvash_obj_bitmaps_sprites[n];
  if (phase < 2 || phase >= 4) return s->unit;
  uint32_t columns = phase == 2 ? 16 : 32;
  return s->column + s->row * columns;
}

static inline uint32_t kelvash_obj_bitmaps_offset(uint32_t phase, uint32_t n, uint32_t x, uint32_t y) {
  const kelvash_obj_bitmaps_sprite_struct *s = &kelvash_obj_bitmaps_sprites[n];
  uint32_t w = kelvash_obj_bitmaps_sizes[s->shape][s->size][0];
  uint32_t tile = kelvash_obj_bitmaps_tile(phase, n);
  if (phase == 0 || phase >= 4) return tile * 128 + (y * w + x) * 2;
  if (phase == 1) return tile * 256 + (y * w + x) * 2;
  uint32_t mask_x = phase == 2 ? 0xF : 0x1F, pitch = phase == 2 ? 256 : 512;
  return (tile & mask_x) * 0x10 + (tile & ~mask_x) * 0x80 + y * pitch + x * 2;
}

#endif
