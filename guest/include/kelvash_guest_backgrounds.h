/* The background set-ups the backgrounds program shows, one phase after the
 * other, on both 2D engines; the host test reads the same table to compute
 * the lines it expects. Engine B shows each phase with its scroll offsets
 * 17 pixels further right and its reference points 3 pixels further. VRAM:
 * bank A (engine A backgrounds), C (engine B backgrounds), E and H (their
 * extended background palettes) and both background palettes hold the
 * words of kelvash_bg_fill_word from the seeds below. */
#ifndef KELVASH_GUEST_BACKGROUNDS_H
#define KELVASH_GUEST_BACKGROUNDS_H

#include <stdint.h>

typedef struct kelvash_bg_setup_struct {
  uint32_t display_control;
  uint16_t bg_control[4];
  uint16_t horizontal_offset[4];
  uint16_t vertical_offset[4];
  int16_t affine[2][4]; /* BG2, BG3: PA, PB, PC, PD */
  int32_t reference[2][2]; /* BG2, BG3: X, Y */
  uint16_t mosaic;
} kelvash_bg_setup_struct;

enum {
  KELVASH_BG_SEED_BANK_A = 1,
  KELVASH_BG_SEED_BANK_C = 2,
  KELVASH_BG_SEED_BANK_E = 3,
  KELVASH_BG_SEED_BANK_H = 4,
  KELVASH_BG_SEED_PALETTE_A = 5,
  KELVASH_BG_SEED_PALETTE_B = 6
};

/* Word i of a filled area: a multiplicative hash, about one byte in five 0
 * so that transparent pixels occur. */
static inline uint32_t kelvash_bg_fill_word(uint32_t seed, uint32_t i) {
  uint32_t word = (i + seed * 0x10000u) * 2654435761u;
  word ^= word >> 15;
  word *= 0x2C1B3C6Du;
  word ^= word >> 12;
  if ((word & 0x7) == 0) word &= 0xFFFFFF00u;
  if ((word & 0x70) == 0) word &= 0x00FFFFFFu;
  return word;
}

#define KELVASH_BG_PHASES 5

static const kelvash_bg_setup_struct kelvash_bg_phases[KELVASH_BG_PHASES] = {
    /* Mode 0: four text layers, 4 and 8 bpp, every size, BG3 with mosaic. */
    {0x00010F00u,
     {0x0008, 0x4291, 0x840A, 0xC6D3},
     {7, 0x1F8, 100, 333},
     {3, 40, 300, 444},
     {{0, 0, 0, 0}, {0, 0, 0, 0}},
     {{0, 0}, {0, 0}},
     0x0032},
    /* Mode 0 with extended palettes: BG0 from slot 0, BG1 from slot 3. */
    {0x40010300u,
     {0x0090, 0x6291, 0, 0},
     {21, 300, 0, 0},
     {9, 200, 0, 0},
     {{0, 0, 0, 0}, {0, 0, 0, 0}},
     {{0, 0}, {0, 0}},
     0},
    /* Mode 2: BG2 rotated and wrapping on a 512x512 map, BG3 clipped
     * identity 10 pixels right and 20 lines down on a 128x128 map. */
    {0x00010C02u,
     {0, 0, 0xA810, 0x0A10},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {{222, -128, 128, 222}, {256, 0, 0, 256}},
     {{0x1234, -0x800}, {-10 * 256, -20 * 256}},
     0},
    /* Mode 5: BG2 extended affine map with extended palette, clipped and
     * rotated; BG3 an 8 bpp bitmap, transformed and wrapping. */
    {0x40010C05u,
     {0, 0, 0x4C10, 0x6280},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {{200, 90, -90, 200}, {300, 40, -40, 300}},
     {{0x4000, 0x2000}, {-0x800, 0x1000}},
     0},
    /* Mode 5: BG2 a direct-mapped 16 bpp bitmap, BG3 a 16 bpp bitmap,
     * transformed and clipped. */
    {0x00010C05u,
     {0, 0, 0x4084, 0x0484},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {{256, 0, 0, 256}, {180, 60, -60, 180}},
     {{0, 0}, {0x1000, -0x1000}},
     0},
};

/* Engine B's copy of a phase. */
static inline kelvash_bg_setup_struct kelvash_bg_phase(uint32_t phase, uint32_t engine) {
  kelvash_bg_setup_struct setup = kelvash_bg_phases[phase];
  if (engine == 1) {
    for (int layer = 0; layer < 4; layer++)
      setup.horizontal_offset[layer] = (uint16_t)((setup.horizontal_offset[layer] + 17) & 0x1FF);
    /* The direct-mapped layer stays untransformed. */
    for (int layer = 0; layer < 2; layer++)
      if (!(phase == 4 && layer == 0)) setup.reference[layer][0] += 3 * 256;
  }
  return setup;
}

#endif
