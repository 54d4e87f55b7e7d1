/* The sprite mosaic program's sprites and phases, shared with the host
 * test. Engine A shows only sprites over its backdrop (OBJ palette entry 0
 * of the backgrounds: kelvash_obj_mosaic_color(0)); the sprites' tiles
 * (1D, 32-byte steps, bank B) hold kelvash_obj_mosaic_texel at texel
 * (x, y), index 0 transparent; OBJ palette entry n is
 * kelvash_obj_mosaic_color(n + 256). Each phase writes another MOSAIC value
 * (its BG half as well, which the sprites must not follow). */
#ifndef KELVASH_GUEST_OBJ_MOSAIC_H
#define KELVASH_GUEST_OBJ_MOSAIC_H

#include <stdint.h>

enum {
  KELVASH_OBJ_AFFINE = 1,
  KELVASH_OBJ_DOUBLE = 2,
  KELVASH_OBJ_HFLIP = 4,
  KELVASH_OBJ_VFLIP = 8,
  KELVASH_OBJ_256 = 16,
  KELVASH_OBJ_MOSAIC = 32
};

typedef struct kelvash_obj_mosaic_sprite_struct {
  int16_t x;       /* -256 to 255 */
  uint8_t y;       /* 0-255: lines wrap at 256 */
  uint8_t shape, size, flags, palette, group;
} kelvash_obj_mosaic_sprite_struct;

static const kelvash_obj_mosaic_sprite_struct kelvash_obj_mosaic_sprites[] = {
    {10, 5, 0, 1, KELVASH_OBJ_MOSAIC, 1, 0},                                     /* 16x16 */
    {40, 3, 0, 2, KELVASH_OBJ_MOSAIC | KELVASH_OBJ_HFLIP | KELVASH_OBJ_VFLIP, 2, 0}, /* 32x32 */
    {90, 10, 1, 2, KELVASH_OBJ_MOSAIC | KELVASH_OBJ_256, 0, 0},                  /* 32x16 */
    {140, 2, 0, 3, KELVASH_OBJ_MOSAIC, 3, 0},                                    /* 64x64 */
    {220, 7, 0, 1, 0, 4, 0},                                                     /* no mosaic */
    {13, 80, 0, 2, KELVASH_OBJ_MOSAIC | KELVASH_OBJ_AFFINE, 5, 0},               /* rotated */
    {60, 77, 0, 2, KELVASH_OBJ_MOSAIC | KELVASH_OBJ_AFFINE | KELVASH_OBJ_DOUBLE | KELVASH_OBJ_256, 0, 1},
    {140, 90, 2, 1, KELVASH_OBJ_MOSAIC | KELVASH_OBJ_AFFINE, 6, 1},              /* 8x32 */
    {250, 150, 0, 1, KELVASH_OBJ_MOSAIC, 7, 0},                                  /* right edge */
    {-5, 140, 0, 1, KELVASH_OBJ_MOSAIC | KELVASH_OBJ_VFLIP, 8, 0},               /* left edge */
    {100, 250, 1, 2, KELVASH_OBJ_MOSAIC, 9, 0},                                  /* 32x16 from above */
    {180, 130, 0, 2, KELVASH_OBJ_AFFINE | KELVASH_OBJ_DOUBLE, 10, 0},            /* affine, no mosaic */
};
#define KELVASH_OBJ_MOSAIC_SPRITES 12

/* PA, PB, PC, PD of affine groups 0 and 1. */
static const int16_t kelvash_obj_mosaic_groups[2][4] = {{222, -128, 128, 222}, {180, 90, -60, 300}};

/* MOSAIC: OBJ H-size bits 8-11, V-size 12-15; BG bits that differ. */
static const uint16_t kelvash_obj_mosaic_phases[] = {0x0035, 0x3321, 0x2700, 0x51F3,
                                                     0xFF00, 0x0412, 0x1E44};
#define KELVASH_OBJ_MOSAIC_PHASES 7

static const uint8_t kelvash_obj_mosaic_sizes[3][4][2] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}}};

/* First tile (32-byte units) of sprite n: the sprites' data one after the
 * other. */
static inline uint32_t kelvash_obj_mosaic_tile(uint32_t n) {
  uint32_t tile = 0;
  for (uint32_t i = 0; i < n; i++) {
    const kelvash_obj_mosaic_sprite_struct *s = &kelvash_obj_mosaic_sprites[i];
    uint32_t pixels = kelvash_obj_mosaic_sizes[s->shape][s->size][0] *
                      kelvash_obj_mosaic_sizes[s->shape][s->size][1];
    tile += (s->flags & KELVASH_OBJ_256) ? pixels / 32 : pixels / 64;
  }
  return tile;
}

static inline uint32_t kelvash_obj_mosaic_texel(uint32_t n, uint32_t x, uint32_t y) {
  if (kelvash_obj_mosaic_sprites[n].flags & KELVASH_OBJ_256) return (x * 7 + y * 13 + n * 29) & 0xFF;
  return (x * 3 + y * 5 + n + (x >> 2) * (y >> 1)) & 0xF;
}

static inline uint16_t kelvash_obj_mosaic_color(uint32_t n) {
  return (uint16_t)((n * 7) % 32 | ((n * 13 + 5) % 32) << 5 | ((n * 3 + n / 32) % 32) << 10);
}

#endif
