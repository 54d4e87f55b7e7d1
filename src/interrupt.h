// The interrupt controller registers IME, IE and IF of either CPU, and the
// current time of a CPU inside its slice.
#ifndef INTERRUPT_H
#define INTERRUPT_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct cpu_struct;

#define IO_IME 0x208
#define IO_IE 0x210
#define IO_IF 0x214

// The one request bit that a write to IF never clears: the geometry FIFO
// request follows the FIFO level, not an acknowledge.
#define INTERRUPT_IF_STICKY_BITS 0x200000

// global_cycles + cycles_to_next_event - the CPU's cycles_remaining.
u64 cpu_current_cycles(cpu_struct *cpu);
// Cycles from the running slice's start to now: where an event scheduled now
// with delay 0 lands in the list.
s64 cpu_slice_position(cpu_struct *cpu);

// Stores of `size` bytes (1, 2 or 4) at `offset` into the register, with
// offset 0-3 inside the 32-bit register.
void interrupt_store_ime(cpu_struct *cpu, u32 value);
void interrupt_store_ie(cpu_struct *cpu, u32 offset, u32 value, u32 size);
void interrupt_store_if(cpu_struct *cpu, u32 offset, u32 value, u32 size);

#pragma GCC visibility pop
#endif
