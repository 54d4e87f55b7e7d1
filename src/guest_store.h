// Stores into guest memory from outside the guest (cheat codes and script
// writes), with the translations of any CPU whose code they change dropped.
#ifndef GUEST_STORE_H
#define GUEST_STORE_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct cpu_struct;

// Which translated code a store changed (bits of guest_store_memory's answer).
#define GUEST_STORE_CODE_MAIN 1u       // main RAM or the ARM9's ITCM
#define GUEST_STORE_CODE_ALTERNATE 2u  // shared or ARM7 WRAM, VRAM, slot 2

// Stores the low `width` bytes (1, 2 or 4) of value at address, aligned down
// to the width, through the CPU's page table (I/O registers through the
// CPU's own store routines, as the guest's stores). A store of the value
// plain memory already holds does nothing; a store to I/O always takes
// effect. Called between the CPUs' slices: what
// the store asked of a CPU (a halt, a flush after a DMA) is done before it
// returns. Returns the GUEST_STORE_CODE_* bits of the translated code (of
// either CPU) that the store changed.
u32 guest_store_memory(cpu_struct *cpu, u32 address, u32 value, u32 width);

// Drops the translations the bits name, for both CPUs, and moves each
// CPU's resume point to the start of the block now at its pc.
void guest_store_drop_code(cpu_struct *cpu, u32 code_bits);

#pragma GCC visibility pop
#endif
