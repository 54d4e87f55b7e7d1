// Guest address space, bus regions, I/O arrays, DMA, IPC and CP15 state.
#ifndef MEMORY_H
#define MEMORY_H

#include "common.h"

struct system_struct;

struct memory_struct {
  u8 arm9_io_registers[32768];
  u8 arm7_io_registers[32768];
};

#endif
