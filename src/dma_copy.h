// The general DMA copy: `count` units moved between two guest addresses
// through a CPU's region table, each side stepping up, down or not at all.
#ifndef DMA_COPY_H
#define DMA_COPY_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct memory_struct;
struct memory_region_struct;

struct dma_copy_request_struct {
  memory_struct *memory;
  memory_region_struct *memory_regions;
  u32 source_address;  // in: first unit; out: after the last unit
  u32 dest_address;
  s32 source_step;  // +unit, -unit or 0
  s32 dest_step;
  u32 count;
  // The address bits each side's counter has: stepping past either end of
  // its range wraps to the other end.
  u32 source_mask;
  u32 dest_mask;
};

// Each returns nonzero when a destination range may have held translated
// code. The result equals moving unit by unit in transfer order, also for
// overlapping ranges.
u32 dma_copy_units16(dma_copy_request_struct *request);
u32 dma_copy_units32(dma_copy_request_struct *request);

#pragma GCC visibility pop
#endif
