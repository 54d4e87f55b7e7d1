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
s32 initialize_memory(memory_struct *memory, system_struct *system);
void reset_memory(memory_struct *memory);
void uninitialize_memory(memory_struct *memory);
u32 load_memory8(cpu_struct *cpu, u32 address);
u32 load_memory16(cpu_struct *cpu, u32 address);
u32 load_memory32(cpu_struct *cpu, u32 address);

struct mem_file_struct;
void memory_store_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version);
void memory_load_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version);

#endif
