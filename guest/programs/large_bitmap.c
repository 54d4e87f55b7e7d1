/* Engine A's mode 6 large bitmap in both sizes, unscaled and transformed,
 * clipped and wrapping (include/kelvash_guest_large_bitmap.h): each phase
 * is set in a vertical blank and shown for two frames. progress = the
 * phase shown + 1; PASS after the last phase. The host test compares the
 * screen of each phase with the picture it computes. */
#include "kelvash_guest.h"
#include "kelvash_guest_large_bitmap.h"
#include "kelvash_guest_phases.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))

static void set_phase(u32 phase) {
  const kelvash_large_bitmap_phase_struct *p = &kelvash_large_bitmap_phases[phase];
  REG_DISPCNT = 0x00010406u; /* graphics, mode 6, BG2 */
  REG16(0x0400000C) = p->bg_control;
  for (u32 i = 0; i < 4; i++) REG16(0x04000020 + 2 * i) = (u16)p->affine[i];
  REG32(0x04000028) = (u32)p->reference[0];
  REG32(0x0400002C) = (u32)p->reference[1];
}

int main(void) {
  result_begin(KELVASH_PROGRAM_LARGE_BITMAP);
  REG_POWCNT1 = 0x8203; /* LCDs, both 2D engines, engine A on top */
  /* Banks A-D at engine A's background addresses 0, 128, 256, 384 KB. */
  for (u32 bank = 0; bank < 4; bank++) REG_VRAMCNT(bank) = (u8)(0x81 | bank << 3);
  volatile u16 *vram = (volatile u16 *)0x06000000;
  for (u32 i = 0; i < 0x80000; i += 2)
    vram[i / 2] = (u16)(kelvash_large_bitmap_byte(i) | kelvash_large_bitmap_byte(i + 1) << 8);
  volatile u16 *palette = (volatile u16 *)0x05000000;
  for (u32 i = 0; i < 256; i++) palette[i] = kelvash_large_bitmap_color(i);
  show_phases(KELVASH_LARGE_BITMAP_PHASES, set_phase);
}
