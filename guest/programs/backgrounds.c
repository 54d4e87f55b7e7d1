/* Shows each background set-up of kelvash_guest_backgrounds.h on both 2D
 * engines for four frames: text, extended palettes, mosaic, affine (plain
 * and extended maps, wrapping and clipped), bitmaps (8 and 16 bpp, unscaled
 * and transformed) and a direct-mapped bitmap. values[0] = the phase on
 * show, written at the vertical blank in which its registers were set;
 * progress = phases shown; PASS after the last. */
#include "kelvash_guest.h"
#include "kelvash_guest_backgrounds.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank) + ((bank) >= 7 ? 1 : 0))
#define FRAMES_PER_PHASE 4

static void fill(u32 address, u32 bytes, u32 seed) {
  volatile u32 *words = (volatile u32 *)address;
  for (u32 i = 0; i < bytes / 4; i++) words[i] = kelvash_bg_fill_word(seed, i);
}

static void apply(u32 engine, const kelvash_bg_setup_struct *setup) {
  u32 base = 0x04000000 + engine * 0x1000;
  REG32(base) = setup->display_control;
  for (u32 layer = 0; layer < 4; layer++) {
    REG16(base + 0x08 + 2 * layer) = setup->bg_control[layer];
    REG16(base + 0x10 + 4 * layer) = setup->horizontal_offset[layer];
    REG16(base + 0x12 + 4 * layer) = setup->vertical_offset[layer];
  }
  for (u32 layer = 0; layer < 2; layer++) {
    u32 affine = base + 0x20 + 0x10 * layer;
    for (u32 k = 0; k < 4; k++) REG16(affine + 2 * k) = (u16)setup->affine[layer][k];
    REG32(affine + 8) = (u32)setup->reference[layer][0];
    REG32(affine + 12) = (u32)setup->reference[layer][1];
  }
  REG16(base + 0x4C) = setup->mosaic;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BACKGROUNDS);
  /* No phase yet while VRAM is filled. */
  KELVASH_RESULT->values[0] = ~0u;
  KELVASH_RESULT->value_count = 1;
  REG_POWCNT1 = 0x8203; /* LCDs, both 2D engines, engine A on top */
  REG_VRAMCNT(0) = 0x81; /* A: engine A backgrounds */
  REG_VRAMCNT(2) = 0x84; /* C: engine B backgrounds */
  REG_VRAMCNT(4) = 0x80; /* E and H in the LCDC area while they are filled */
  REG_VRAMCNT(7) = 0x80;
  fill(0x06000000, 0x20000, KELVASH_BG_SEED_BANK_A);
  fill(0x06200000, 0x20000, KELVASH_BG_SEED_BANK_C);
  fill(0x06880000, 0x10000, KELVASH_BG_SEED_BANK_E);
  fill(0x06898000, 0x8000, KELVASH_BG_SEED_BANK_H);
  REG_VRAMCNT(4) = 0x84; /* E: engine A extended background palettes */
  REG_VRAMCNT(7) = 0x82; /* H: engine B extended background palettes */
  fill(0x05000000, 0x200, KELVASH_BG_SEED_PALETTE_A);
  fill(0x05000400, 0x200, KELVASH_BG_SEED_PALETTE_B);
  vblank_irq_start();

  for (u32 phase = 0; phase < KELVASH_BG_PHASES; phase++) {
    bios_vblank_intr_wait();
    for (u32 engine = 0; engine < 2; engine++) {
      kelvash_bg_setup_struct setup = kelvash_bg_phase(phase, engine);
      apply(engine, &setup);
    }
    KELVASH_RESULT->values[0] = phase;
    result_progress(phase + 1);
    for (u32 frame = 1; frame < FRAMES_PER_PHASE; frame++) bios_vblank_intr_wait();
  }
  bios_vblank_intr_wait();
  KELVASH_RESULT->values[0] = KELVASH_BG_PHASES;
  result_check(1);
  result_end();
  for (;;) bios_vblank_intr_wait();
}
