// NEON block copy for DMA between plain memory. Word-aligned buffers move
// 128 bytes per load and store (sixteen doubleword registers, VLDM/VSTM);
// any alignment then moves 32 bytes per pair of quadword loads, and the
// tail goes by 16, 8, 4, 2 and 1 bytes. Every chunk is loaded whole before
// it is stored and chunks go up in memory, so a destination at or below the
// source gets what a byte-by-byte ascending copy gives.
#include "arm/dma_copy_neon.h"

#include <arm_neon.h>

#include <cstring>

// d16-d31: the registers the calling convention lets a function clobber.
static inline void dma_copy_128(u8 *&dest, const u8 *&source) {
  __asm__ volatile(
      "vldmia %[source]!, {d16-d31}\n\t"
      "vstmia %[dest]!, {d16-d31}"
      : [source] "+r"(source), [dest] "+r"(dest)
      :
      : "memory", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26",
        "d27", "d28", "d29", "d30", "d31");
}

template <u32 size>
static inline void dma_copy_small(u8 *&dest, const u8 *&source) {
  u8 bytes[size];
  memcpy(bytes, source, size);
  memcpy(dest, bytes, size);
  dest += size;
  source += size;
}

void dma_copy_ascending_neon(u8 *dest, const u8 *source, u32 length) {
  if ((((uintptr_t)dest | (uintptr_t)source) & 3) == 0) {
    for (; length >= 128; length -= 128)
      dma_copy_128(dest, source);
  }
  for (; length >= 32; length -= 32) {
    uint8x16_t low = vld1q_u8(source);
    uint8x16_t high = vld1q_u8(source + 16);
    vst1q_u8(dest, low);
    vst1q_u8(dest + 16, high);
    dest += 32;
    source += 32;
  }
  if (length & 16) {
    vst1q_u8(dest, vld1q_u8(source));
    dest += 16;
    source += 16;
  }
  if (length & 8) {
    vst1_u8(dest, vld1_u8(source));
    dest += 8;
    source += 8;
  }
  if (length & 4) dma_copy_small<4>(dest, source);
  if (length & 2) dma_copy_small<2>(dest, source);
  if (length & 1) *dest = *source;
}
