// The DMA controllers of both CPUs: four channels each, transfers between any
// two bus regions, their cost and completion, and the card, display and
// geometry-FIFO transfers that other units start.
#ifndef DMA_H
#define DMA_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct memory_struct;
struct memory_region_struct;
struct cpu_struct;
struct gamecard_struct;
struct mem_file_struct;

enum dma_start_type_enum {
  DMA_START_TYPE_ARM9_IMMEDIATE = 0,
  DMA_START_TYPE_ARM9_VBLANK = 1,
  DMA_START_TYPE_ARM9_HBLANK = 2,
  DMA_START_TYPE_ARM9_DISPLAY_START = 3,
  DMA_START_TYPE_ARM9_MEMORY_DISPLAY = 4,
  DMA_START_TYPE_ARM9_DS_SLOT = 5,
  DMA_START_TYPE_ARM9_GBA_SLOT = 6,
  DMA_START_TYPE_ARM9_GEOMETRY_FIFO = 7,
  DMA_START_TYPE_ARM7_IMMEDIATE = 0,
  DMA_START_TYPE_ARM7_VBLANK = 1,
  DMA_START_TYPE_ARM7_DS_SLOT = 2,
  DMA_START_TYPE_ARM7_WIFI_GBA = 3
};

// DMAxCNT bits.
#define DMA_CONTROL_COUNT_MASK 0x1FFFFF
#define DMA_ARM7_COUNT_MASK 0x3FFF
#define DMA_ARM7_COUNT_MASK_CHANNEL3 0xFFFF
#define DMA_CONTROL_REPEAT (1u << 25)
#define DMA_CONTROL_WIDTH_32 (1u << 26)
#define DMA_CONTROL_IRQ (1u << 30)
#define DMA_CONTROL_ENABLE (1u << 31)

#define IO_DMA_BASE 0xB0
#define DMA_CHANNEL_SAVESTATE_SIZE 22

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
  // Bit n: channel n latched the main-memory display start. Kept on every
  // start-type change so the display needs no look at the four channels
  // on the lines of the many frames that run without one.
  u8 display_channels;
};

// Per-unit cycles by CPU type, unit width and region (address >> 24).
extern const u32 cycles_non_sequential[2][2][16];
extern const u32 cycles_sequential[2][2][16];

void initialize_dma(dma_struct *dma, memory_struct *memory, memory_region_struct *memory_regions,
                    u8 *io_registers, cpu_struct *cpu);
void reset_dma(dma_struct *dma);
void reset_dma_channel(dma_channel_struct *channel);
// Recomputes display_channels from the channels' start types.
void dma_update_display_channels(dma_struct *dma);

// The address bits a channel's source and destination counters keep.
u32 dma_source_mask(const dma_channel_struct *channel);
u32 dma_dest_mask(const dma_channel_struct *channel);

// The bits of DMAxCNT that hold the unit count: 21 on the ARM9; on the
// ARM7 14, or 16 on channel 3.
u32 dma_count_mask(u32 cpu_type, u32 channel_number);

// The ARM7's count field depends on the channel (see dma_unit_count).
u32 dma_calculate_cycles(u32 source_address, u32 dest_address, u32 control, u32 cpu_type,
                         u32 channel_number = 3);
// Channels are named by their number, 0-3.
u32 dma_transfer(dma_struct *dma, u32 channel_number);
// Card DMA: the card bus calls it for each enabled DS-slot channel of the
// card's holder when a transfer starts; it moves one word per word the card
// has ready, up to the channel's count, and leaves the rest on the card.
u32 dma_transfer_gamecard(dma_struct *dma, u32 channel_number, gamecard_struct *gamecard);
// A DS-slot channel just enabled takes the words of a transfer already
// running on the card, when its CPU holds the card.
void dma_gamecard_channel_enabled(dma_struct *dma, u32 channel_number);
u16 *dma_transfer_display(dma_struct *dma, u32 channel_number, u32 line);
void dma_transfer_gxfifo(dma_struct *dma, u32 channel_number);
// An ARM9 geometry-FIFO channel to GXFIFO that is armed and has not run yet:
// it was armed while the geometry engine waited for a swap, and runs when
// the engine starts again at vertical blank.
u32 dma_gxfifo_waiting(const dma_struct *dma, u32 channel_number);

// A DMAxCNT write of the I/O maps: latch, and start immediate or
// geometry-FIFO channels.
void dma_store_control(dma_struct *dma, u32 channel_number, u32 value);
// Ends a transfer now: enable bit unless repeating, interrupt when asked.
void dma_complete(dma_channel_struct *channel);

void dma_store_savestate(dma_struct *dma, mem_file_struct *savestate_file, u32 version);
void dma_load_savestate(dma_struct *dma, mem_file_struct *savestate_file, u32 version);
u32 dma_transfer(dma_struct *dma, u32 channel_number);

#pragma GCC visibility pop
#endif
