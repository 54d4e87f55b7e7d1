// Guest address space, bus regions, I/O arrays, DMA, IPC and CP15 state.
#ifndef MEMORY_H
#define MEMORY_H

#include "common.h"

struct system_struct;

struct memory_struct {
  u8 arm9_io_registers[32768];
  u8 arm7_io_registers[32768];
};

struct cpu_struct;
struct memory_region_struct;

// Which free replacement BIOS images are in use (`custom_bios_loaded`).
#define CUSTOM_BIOS_LOADED_ARM7 1
#define CUSTOM_BIOS_LOADED_ARM9 2

s32 initialize_memory(memory_struct *memory, system_struct *system);
void reset_memory(memory_struct *memory);
void uninitialize_memory(memory_struct *memory);
u32 load_memory8(cpu_struct *cpu, u32 address);
u32 load_memory16(cpu_struct *cpu, u32 address);
u32 load_memory32(cpu_struct *cpu, u32 address);
// Copies a block into guest memory through a CPU's region table; returns
// non-zero when it overwrote translated code.
u32 memory_region_block_memory_load(memory_region_struct *memory_regions, memory_struct *memory,
                                    u32 address, const u8 *source, u32 length);
s32 memory_setup_slot2_ram(memory_struct *memory);
void memory_setup_slot2_gba(memory_struct *memory, u8 *rom_data, u32 rom_size);

#endif
