// The DMA's block copy between two host buffers (both sides plain memory,
// both counters stepping the same way). The NEON kernel has a plain C++ twin
// that gives identical results (dma_copy.cpp); the tests hold one against
// the other.
#ifndef DMA_COPY_NEON_H
#define DMA_COPY_NEON_H

#include "common.h"

#pragma GCC visibility push(hidden)
// Copies `length` bytes from `source` to `dest` in ascending order: the
// result of moving them one by one from the lowest, which for overlapping
// ranges holds only while `dest` lies at or below `source`.
void dma_copy_ascending_neon(u8 *dest, const u8 *source, u32 length);
void dma_copy_ascending_c(u8 *dest, const u8 *source, u32 length);

#pragma GCC visibility pop
#endif
