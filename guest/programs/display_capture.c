/* Display capture of every source (include/kelvash_guest_capture.h): A
 * (engine A's picture), B from a VRAM block at each read offset, B from
 * the main-memory FIFO, and A and B blended with weights that leave out
 * one of them, with source B pixels whose bit 15 is clear or set. One
 * capture a frame, armed in the vertical blank before it. progress =
 * captures armed; PASS once the last one is done. The host test reads the
 * banks. */
#include "kelvash_guest.h"
#include "kelvash_guest_capture.h"

#define REG_POWCNT1 REG16(0x04000304)
#define REG_VRAMCNT(bank) REG8(0x04000240 + (bank))
#define REG_DISPCAPCNT REG32(0x04000064)
#define REG_DISP_MMEM_FIFO REG32(0x04000068)

int main(void) {
  result_begin(KELVASH_PROGRAM_DISPLAY_CAPTURE);
  REG_POWCNT1 = 0x8203; /* LCDs, both 2D engines, engine A on top */
  for (u32 bank = 0; bank < 4; bank++) REG_VRAMCNT(bank) = 0x80; /* A-D: LCDC */
  REG_VRAMCNT(4) = 0x81; /* E: engine A backgrounds */
  volatile u16 *bitmap = (volatile u16 *)0x06000000;
  for (u32 y = 0; y < 256; y++)
    for (u32 x = 0; x < 256; x += 2)
      bitmap[(y * 256 + x) / 2] =
          (u16)(kelvash_capture_a_byte(x, y) | kelvash_capture_a_byte(x + 1, y) << 8);
  volatile u16 *palette = (volatile u16 *)0x05000000;
  for (u32 i = 0; i < 256; i++) palette[i] = kelvash_capture_a_color(i);
  volatile u16 *lcdc = (volatile u16 *)0x06800000;
  for (u32 i = 0; i < 0x10000; i++) lcdc[i] = kelvash_capture_b_pixel(i);
  for (u32 i = 0x10000; i < 0x40000; i++) lcdc[i] = KELVASH_CAPTURE_MARK;

  /* Mode 3, BG3 a 256 x 256 8 bpp bitmap, unscaled; VRAM block A. */
  REG_DISPCNT = 0x00010803u;
  REG16(0x0400000E) = 0x4080;
  REG16(0x04000030) = 256;
  REG16(0x04000032) = 0;
  REG16(0x04000034) = 0;
  REG16(0x04000036) = 256;
  REG32(0x04000038) = 0;
  REG32(0x0400003C) = 0;
  vblank_irq_start();
  for (u32 i = 0; i < KELVASH_CAPTURE_CASES; i++) {
    bios_vblank_intr_wait();
    /* The capture before this one is over: its enable bit is clear. */
    result_check(!(REG_DISPCAPCNT & 0x80000000u));
    REG_DISP_MMEM_FIFO = kelvash_capture_cases[i].fifo;
    REG_DISPCAPCNT = kelvash_capture_cases[i].control | 0x80000000u;
    result_progress(i + 1);
  }
  bios_vblank_intr_wait();
  result_check(!(REG_DISPCAPCNT & 0x80000000u));
  result_end();
  for (;;) bios_vblank_intr_wait();
}
