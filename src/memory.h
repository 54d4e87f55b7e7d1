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
struct memory_interface_struct;
s32 initialize_memory(memory_struct *memory, system_struct *system);
void reset_memory(memory_struct *memory);
void uninitialize_memory(memory_struct *memory);
u32 load_memory8(cpu_struct *cpu, u32 address);
u32 load_memory16(cpu_struct *cpu, u32 address);
u32 load_memory32(cpu_struct *cpu, u32 address);

// Re-pointing part of the 2D window at the VRAM object, dropping guest
// ranges from a CPU page table, and the palette/OAM handler sets.
s32 remap_address_region_vram(memory_struct *memory, u8 *host_address, u32 size,
                              u32 object_offset);
void unmap_memory_page_region_direct(memory_interface_struct *memory_interface, u32 guest,
                                     u32 size);
void unmap_memory_page_region(memory_interface_struct *memory_interface, u32 guest, u32 size);
void remap_palette_oam_deferred(memory_struct *memory);
void remap_palette_oam_direct(memory_struct *memory);

#endif
