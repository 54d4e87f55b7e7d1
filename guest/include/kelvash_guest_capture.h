/* The display capture program's captures, shared with the host test.
 * Engine A shows BG3, a 256 x 256 8 bpp bitmap in bank E whose pixel (x, y)
 * is kelvash_capture_a_byte(x, y) with palette entry n =
 * kelvash_capture_a_color(n) (entry 0, the backdrop, included): source A.
 * Bank A (LCDC, the VRAM block of DISPCNT bits 18-19) holds
 * kelvash_capture_b_pixel(i) at pixel i: source B from VRAM, half of its
 * pixels with bit 15 clear. Banks B, C and D (LCDC) start filled with
 * KELVASH_CAPTURE_MARK and take one capture a frame, in table order;
 * `fifo` is written to DISP_MMEM_FIFO before a capture from main memory. */
#ifndef KELVASH_GUEST_CAPTURE_H
#define KELVASH_GUEST_CAPTURE_H

#include <stdint.h>

#define KELVASH_CAPTURE_MARK 0x5A5Au

typedef struct kelvash_capture_case_struct {
  uint32_t control; /* DISPCAPCNT without the enable bit */
  uint16_t fifo;
} kelvash_capture_case_struct;

/* control = EVA | EVB << 8 | bank << 16 | write offset << 18 | size << 20 |
 * B from main memory << 25 | read offset << 26 | source << 29 */
#define KELVASH_CAPTURE(eva, evb, bank, write_offset, size, main_memory, read_offset, source) \
  ((uint32_t)(eva) | (uint32_t)(evb) << 8 | (uint32_t)(bank) << 16 |                       \
   (uint32_t)(write_offset) << 18 | (uint32_t)(size) << 20 | (uint32_t)(main_memory) << 25 | \
   (uint32_t)(read_offset) << 26 | (uint32_t)(source) << 29)

static const kelvash_capture_case_struct kelvash_capture_cases[] = {
    /* Source A alone, source B alone from VRAM (read offsets 0 and 2) and
     * from main memory. */
    {KELVASH_CAPTURE(0, 0, 1, 0, 1, 0, 0, 0), 0},
    {KELVASH_CAPTURE(0, 0, 1, 1, 1, 0, 0, 1), 0},
    {KELVASH_CAPTURE(0, 0, 1, 2, 1, 0, 2, 1), 0},
    {KELVASH_CAPTURE(0, 0, 1, 3, 1, 1, 0, 1), 0x8000 | 0x1234},
    /* Blends: both halves, saturation, A or B without weight. */
    {KELVASH_CAPTURE(8, 8, 2, 0, 1, 0, 1, 2), 0},
    {KELVASH_CAPTURE(16, 16, 2, 1, 1, 0, 3, 3), 0},
    {KELVASH_CAPTURE(0, 12, 2, 2, 1, 0, 2, 2), 0},
    {KELVASH_CAPTURE(10, 0, 2, 3, 1, 0, 0, 2), 0},
    /* Source B alone, 256 x 192 from read offset 3 into write offset 3:
     * both its rows read and its rows written wrap to the block's start
     * after 64 lines; then a 128 x 128 blend with main memory whose pixel
     * has bit 15 clear. */
    {KELVASH_CAPTURE(0, 0, 3, 3, 3, 0, 3, 1), 0},
    {KELVASH_CAPTURE(5, 9, 3, 2, 0, 1, 0, 2), 0x5ACE},
};
#define KELVASH_CAPTURE_CASES 10

static inline uint8_t kelvash_capture_a_byte(uint32_t x, uint32_t y) {
  return (uint8_t)(x * 3 + (y >> 2) * 17 + (x >> 4) * y);
}

static inline uint16_t kelvash_capture_a_color(uint32_t index) {
  return (uint16_t)(index % 32 | ((index * 7) % 32) << 5 | ((31 - index % 29) % 32) << 10);
}

static inline uint16_t kelvash_capture_b_pixel(uint32_t i) {
  uint32_t hash = (i * 2654435761u) >> 7;
  return (uint16_t)(((i >> 8) * 5 + (i & 0xFF) * 3) % 32 | ((hash >> 3) % 32) << 5 |
                    ((i >> 11) * 9 % 32) << 10 | (hash & 1) << 15);
}

#endif
