// Stand-ins for the fields of neighbouring records that the system core reads
// and writes while those records are being written in other branches. Each
// accessor maps a record to a stand-in whose fields carry the real names, so
// that swapping in the real record turns `interim_cpu(cpu)->state` into
// `cpu->state` and removes this header. The definitions live in
// interim_services.cpp.
#ifndef INTERIM_SERVICES_H
#define INTERIM_SERVICES_H

#include "common.h"

struct system_struct;
struct cpu_struct;
struct memory_struct;
struct dma_struct;
struct video_struct;
struct gamecard_struct;
struct config_struct;
struct benchmark_struct;
struct translation_cache_struct;

// cpu
typedef void (*cpu_next_action_callback_type)(system_struct *system);

#define ARM_CPU_TYPE_v4 0
#define ARM_CPU_TYPE_v5 1

#define ARM_CPU_STATE_ACTIVE 0
#define ARM_CPU_STATE_HALTED 1
#define ARM_CPU_STATE_SLEEP 2
#define ARM_CPU_STATE_GEOMETRY_STALL 4

#define ARM_CPU_IRQ_VBLANK 0x1
#define ARM_CPU_IRQ_HBLANK 0x2
#define ARM_CPU_IRQ_VCOUNT 0x4
#define ARM_CPU_IRQ_DMA0 0x100
#define ARM_CPU_IRQ_GAME_CARD_TRANSFER_COMPLETE 0x80000

struct interim_cpu_struct {
  u32 pc;
  u32 cpsr;
  u8 state;
  u32 active_interrupts;
  u32 alert_flags;
  s32 cycles_remaining;
  cpu_next_action_callback_type next_action_callback;
  void *block_resume_ptr;
  u8 *io_region;
  system_struct *system;
  cpu_struct *alternate_cpu;
  void *swi_block_ptr;
  void *irq_block_ptr;
};
interim_cpu_struct *interim_cpu(cpu_struct *cpu);
// coprocessor: the ARM9's exception vector base (0 or 0xFFFF0000)
u32 interim_exception_vector_offset(cpu_struct *cpu);

// translation cache: block lookup statistics
struct interim_translation_cache_statistics_struct {
  u64 mini_hash_accesses;
  u64 mini_hash_misses;
  u64 hash_accesses;
  u64 hash_hops[4];
};
interim_translation_cache_statistics_struct *interim_translation_cache_statistics(
    translation_cache_struct *translation_cache);

// memory (I/O arrays and the DMA controllers)
#define DMA_START_TYPE_ARM9_IMMEDIATE 0
#define DMA_START_TYPE_ARM9_VBLANK 1
#define DMA_START_TYPE_ARM9_HBLANK 2
#define DMA_START_TYPE_ARM9_DISPLAY_START 3
#define DMA_START_TYPE_ARM7_VBLANK 1

struct interim_dma_channel_struct {
  cpu_struct *cpu;
  u32 *io_region;
  u32 dest_address;
  u32 control;
  u8 start_type;
  u8 channel_number;
  u8 event_scheduled;
};
#define CUSTOM_BIOS_LOADED_ARM7 1
#define CUSTOM_BIOS_LOADED_ARM9 2

struct interim_memory_struct {
  u32 memory_map_offset;
  u8 *arm9_io_registers;
  u8 *arm7_io_registers;
  dma_struct *dma_arm9;
  dma_struct *dma_arm7;
  u8 *arm9_bios;
  u8 *arm7_bios;
  u8 custom_bios_loaded;
};
interim_memory_struct *interim_memory(memory_struct *memory);
interim_dma_channel_struct *interim_dma_channel(dma_struct *dma, u32 channel_number);

// video: 2D engine A's display control word
u32 *interim_video_display_control_a(video_struct *video);

// gamecard
struct cheat_directory_struct;
struct backup_struct;
struct gba_gamepak_struct;
struct interim_gamecard_struct {
  u8 irq_scheduled;
  cheat_directory_struct *cheat_directory;
  backup_struct *backup;
  gba_gamepak_struct *gba_gamepak;
  u8 *backup_data;
};
interim_gamecard_struct *interim_gamecard(gamecard_struct *gamecard);

// config

#endif
