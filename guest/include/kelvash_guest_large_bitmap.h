/* The large bitmap program's phases and picture, shared with the host test:
 * engine A in mode 6 shows BG2, one 8 bpp bitmap over the whole 512 KB of
 * banks A-D (size 0: 512 x 1024 pixels, size 1: 1024 x 512). Byte i of the
 * bitmap is kelvash_large_bitmap_byte(i) (never 0); palette entry n is
 * kelvash_large_bitmap_color(n), entry 0 (the backdrop) included. */
#ifndef KELVASH_GUEST_LARGE_BITMAP_H
#define KELVASH_GUEST_LARGE_BITMAP_H

#include <stdint.h>

typedef struct kelvash_large_bitmap_phase_struct {
  uint16_t bg_control;   /* BG2CNT: size bits 14-15, wrap bit 13 */
  int16_t affine[4];     /* PA, PB, PC, PD */
  int32_t reference[2];  /* X, Y (8 fraction bits) */
} kelvash_large_bitmap_phase_struct;

/* Rows 600-791 exist only 512 pixels wide, columns 700-955 only 1024 wide;
 * the last two phases rotate and scale, clipped and wrapping. */
static const kelvash_large_bitmap_phase_struct kelvash_large_bitmap_phases[] = {
    {0x0000, {256, 0, 0, 256}, {100 * 256, 600 * 256}},
    {0x4000, {256, 0, 0, 256}, {700 * 256, 300 * 256}},
    {0x0000, {384, -64, 48, 300}, {300 * 256, 780 * 256}},
    {0x6000, {200, 90, -70, 230}, {900 * 256, 420 * 256}},
};
#define KELVASH_LARGE_BITMAP_PHASES 4

static inline uint8_t kelvash_large_bitmap_byte(uint32_t offset) {
  uint32_t value = ((offset >> 3) * 7 + (offset >> 9) * 13 + (offset >> 10) * 5 + offset) & 0xFF;
  return (uint8_t)(value == 0 ? 1 : value);
}

static inline uint16_t kelvash_large_bitmap_color(uint32_t index) {
  return (uint16_t)((index * 5) % 32 | ((index * 11) % 32) << 5 | ((index * 3 + 7) % 32) << 10);
}

#endif
