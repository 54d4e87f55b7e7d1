// DMA controllers. Placeholder layout until the DMA engine lands; the field
// order is the one the save state and the memory record rely on.
#ifndef DMA_H
#define DMA_H

#include "common.h"

struct cpu_struct;
struct memory_struct;
struct memory_region_struct;
struct mem_file_struct;

struct dma_channel_struct {
  u64 completion_timestamp;
  cpu_struct *cpu;
  u32 *io_region;
  u32 source_address;
  u32 dest_address;
  u32 control;
  u8 start_type;
  u8 channel_number;
  u8 event_scheduled;
};

struct dma_struct {
  memory_struct *memory;
  memory_region_struct *memory_regions;
  dma_channel_struct channels[4];
};

void initialize_dma(dma_struct *dma, memory_struct *memory, memory_region_struct *memory_regions,
                    u8 *io_registers, cpu_struct *cpu);
void reset_dma(dma_struct *dma);
void dma_store_savestate(dma_struct *dma, mem_file_struct *savestate_file, u32 version);
void dma_load_savestate(dma_struct *dma, mem_file_struct *savestate_file, u32 version);
u32 dma_transfer(dma_struct *dma, u32 channel_number);

#endif
