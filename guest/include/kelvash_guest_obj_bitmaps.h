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
 * copies on engine B (bank D), which is then the upper screen.
 * Phases 7-11 show the other drawing forms (kelvash_obj_bitmaps_forms,
 * their data written with word stores) under 1D 128 bytes, 1D 256, 2D 128
 * dots and 2D 256 on engine A, then 1D 128 on engine B as the upper screen.
 * Phase 12 is phase 0 again on engine A with DISPCNT written twice a frame:
 * the 2D 128-dot mapping in the VBlank, then phase 0's 1D mapping during
 * line 2 (a VCOUNT interrupt). The sprites start at line 16, so every line
 * they touch is drawn under the 1D mapping: the picture is phase 0's. */
#define KELVASH_OBJ_BITMAPS_PHASES 13
#define KELVASH_OBJ_BITMAPS_SPRITES 5
#define KELVASH_OBJ_BITMAPS_BACKDROP 0x2108u
#define KELVASH_OBJ_BITMAPS_FIRST_FORMS_PHASE 7
#define KELVASH_OBJ_BITMAPS_FORMS_PHASES 5
#define KELVASH_OBJ_BITMAPS_MIDFRAME_PHASE 12
#define KELVASH_OBJ_BITMAPS_MIDFRAME_LINE 2
#define KELVASH_OBJ_BITMAPS_VBLANK_DISPCNT 0x00211010u

/* DISPCNT of each phase: graphics, OBJ on, 1D tiles of 128 bytes, plus
 * 1D bitmaps of 128 bytes, 1D of 256 bytes, 2D 128 dots wide, 2D 256 wide. */
static const uint32_t kelvash_obj_bitmaps_dispcnt[KELVASH_OBJ_BITMAPS_PHASES] = {
    0x00211050u, 0x00611050u, 0x00211010u, 0x00211030u, 0x00211050u, 0x00211050u,
    0x00211050u, 0x00211050u, 0x00611050u, 0x00211010u, 0x00211030u, 0x00211050u,
    0x00211050u};

/* The phase's mapping: 0 1D 128 bytes, 1 1D 256 bytes, 2 2D 128 dots wide,
 * 3 2D 256 dots wide. */
static inline uint32_t kelvash_obj_bitmaps_mapping(uint32_t phase) {
  if (phase < 4) return phase;
  if (phase >= KELVASH_OBJ_BITMAPS_FIRST_FORMS_PHASE && phase < KELVASH_OBJ_BITMAPS_FIRST_FORMS_PHASE + 4)
    return phase - KELVASH_OBJ_BITMAPS_FIRST_FORMS_PHASE;
  return 0;
}

/* Whether the phase draws on engine B. */
static inline uint32_t kelvash_obj_bitmaps_engine_b(uint32_t phase) {
  return phase == 6 || phase == KELVASH_OBJ_BITMAPS_FIRST_FORMS_PHASE + 4;
}

static inline uint32_t kelvash_obj_bitmaps_forms_phase(uint32_t phase) {
  return phase >= KELVASH_OBJ_BITMAPS_FIRST_FORMS_PHASE &&
         phase < KELVASH_OBJ_BITMAPS_FIRST_FORMS_PHASE + KELVASH_OBJ_BITMAPS_FORMS_PHASES;
}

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

/* Tile number of a sprite's data placed at `unit` (1D) or at the 8x8 block
 * (column, row) of the source bitmap (2D), and the byte offset of its texel
 * (x, y) in OBJ VRAM, as GBATEK gives the addressing ("Bitmap OBJ
 * Mapping"): in 1D the rows follow each other at the sprite's own width, in
 * 2D at the source bitmap's. */
static inline uint32_t kelvash_obj_bitmaps_mapped_tile(uint32_t mapping, uint32_t unit, uint32_t column,
                                                       uint32_t row) {
  if (mapping < 2) return unit;
  return column + row * (mapping == 2 ? 16 : 32);
}

static inline uint32_t kelvash_obj_bitmaps_mapped_offset(uint32_t mapping, uint32_t tile, uint32_t w,
                                                         uint32_t x, uint32_t y) {
  if (mapping < 2) return tile * (mapping == 0 ? 128 : 256) + (y * w + x) * 2;
  uint32_t mask_x = mapping == 2 ? 0xF : 0x1F, pitch = mapping == 2 ? 256 : 512;
  return (tile & mask_x) * 0x10 + (tile & ~mask_x) * 0x80 + y * pitch + x * 2;
}

static inline uint32_t kelvash_obj_bitmaps_tile(uint32_t phase, uint32_t n) {
  const kelvash_obj_bitmaps_sprite_struct *s = &kelvash_obj_bitmaps_sprites[n];
  return kelvash_obj_bitmaps_mapped_tile(kelvash_obj_bitmaps_mapping(phase), s->unit, s->column, s->row);
}

static inline uint32_t kelvash_obj_bitmaps_offset(uint32_t phase, uint32_t n, uint32_t x, uint32_t y) {
  const kelvash_obj_bitmaps_sprite_struct *s = &kelvash_obj_bitmaps_sprites[n];
  uint32_t w = kelvash_obj_bitmaps_sizes[s->shape][s->size][0];
  return kelvash_obj_bitmaps_mapped_offset(kelvash_obj_bitmaps_mapping(phase), kelvash_obj_bitmaps_tile(phase, n),
                                           w, x, y);
}

/* The drawing forms of phases 7-11. */
enum {
  KELVASH_OBJ_BITMAPS_AFFINE = 1,
  KELVASH_OBJ_BITMAPS_DOUBLE = 2,
  KELVASH_OBJ_BITMAPS_HFLIP = 4,
  KELVASH_OBJ_BITMAPS_VFLIP = 8,
  KELVASH_OBJ_BITMAPS_MOSAIC = 16
};

typedef struct {
  int16_t x;             /* -256 to 255 */
  uint8_t y;             /* 0-255: lines wrap at 256 */
  uint8_t shape, size, flags, group, alpha;
  uint16_t unit;         /* 1D mappings: apart by the data's size in 128-byte units */
  uint8_t column, row;   /* 2D mappings */
} kelvash_obj_bitmaps_form_struct;

#define KELVASH_OBJ_BITMAPS_FORMS 12
static const kelvash_obj_bitmaps_form_struct kelvash_obj_bitmaps_forms[KELVASH_OBJ_BITMAPS_FORMS] = {
    {16, 24, 0, 1, KELVASH_OBJ_BITMAPS_AFFINE, 0, 15, 0, 14, 2},                 /* 16x16 turned */
    {48, 24, 0, 1, KELVASH_OBJ_BITMAPS_AFFINE | KELVASH_OBJ_BITMAPS_DOUBLE, 1, 15, 4, 14, 4}, /* twice as large */
    {96, 24, 1, 2, KELVASH_OBJ_BITMAPS_AFFINE | KELVASH_OBJ_BITMAPS_DOUBLE, 2, 15, 8, 12, 0}, /* 32x16, identity */
    {176, 24, 2, 2, KELVASH_OBJ_BITMAPS_AFFINE, 3, 15, 16, 12, 2},               /* 16x32 mirrored */
    {210, 24, 0, 1, KELVASH_OBJ_BITMAPS_MOSAIC | KELVASH_OBJ_BITMAPS_HFLIP, 0, 15, 24, 8, 4},
    {16, 80, 0, 2, KELVASH_OBJ_BITMAPS_AFFINE | KELVASH_OBJ_BITMAPS_DOUBLE | KELVASH_OBJ_BITMAPS_MOSAIC, 4, 15, 28, 8, 0},
    {120, 248, 0, 1, KELVASH_OBJ_BITMAPS_VFLIP, 0, 15, 44, 10, 4},               /* from above the top */
    {-8, 160, 0, 1, 0, 0, 15, 48, 8, 6},                                         /* left edge */
    {96, 80, 0, 3, KELVASH_OBJ_BITMAPS_VFLIP | KELVASH_OBJ_BITMAPS_MOSAIC, 0, 15, 52, 0, 0}, /* 64x64 */
    {180, 100, 0, 1, 0, 0, 0, 116, 10, 6},                                       /* alpha 0: not shown */
    {200, 240, 0, 1, KELVASH_OBJ_BITMAPS_AFFINE | KELVASH_OBJ_BITMAPS_DOUBLE, 1, 15, 120, 12, 6}, /* wraps from line 255 */
    {200, 120, 2, 2, KELVASH_OBJ_BITMAPS_AFFINE, 5, 15, 124, 14, 6},              /* 16x32 rotated and scaled */
};

/* PA, PB, PC, PD of affine groups 0-5: a quarter turn, twice as large, the
 * identity, mirrored both ways, and two mixes of rotation and scaling. */
static const int16_t kelvash_obj_bitmaps_groups[6][4] = {
    {0, 256, -256, 0}, {128, 0, 0, 128}, {256, 0, 0, 256}, {-256, 0, 0, -256}, {222, -128, 128, 222},
    {180, 90, -60, 300}};

/* MOSAIC of the forms phases: OBJ blocks 2 wide and 3 high; the BG half
 * differs, which the sprites must not follow. */
#define KELVASH_OBJ_BITMAPS_MOSAIC_VALUE 0x2153u

static inline uint32_t kelvash_obj_bitmaps_form_tile(uint32_t mapping, uint32_t n) {
  const kelvash_obj_bitmaps_form_struct *s = &kelvash_obj_bitmaps_forms[n];
  return kelvash_obj_bitmaps_mapped_tile(mapping, s->unit, s->column, s->row);
}

/* Byte offset of form n's texel (x, y); its texels are those of sprite
 * KELVASH_OBJ_BITMAPS_SPRITES + n. */
static inline uint32_t kelvash_obj_bitmaps_form_offset(uint32_t mapping, uint32_t n, uint32_t x, uint32_t y) {
  const kelvash_obj_bitmaps_form_struct *s = &kelvash_obj_bitmaps_forms[n];
  uint32_t w = kelvash_obj_bitmaps_sizes[s->shape][s->size][0];
  return kelvash_obj_bitmaps_mapped_offset(mapping, kelvash_obj_bitmaps_form_tile(mapping, n), w, x, y);
}

#endif
