// A small machine for the I/O, timer, IPC and DMA tests: both CPUs, their I/O
// arrays, a region table with main RAM, a page-getter WRAM window, the I/O
// handlers and null space, the event list, and a log of every call the I/O
// side makes into other units.
#ifndef IO_MACHINE_H
#define IO_MACHINE_H

#include <string>
#include <vector>

#include "system.h"

// Calls into other units, one line each ("remap_vram 2 0x81").
extern std::vector<std::string> io_machine_log;

// Guest range whose stores count as overwriting translated code.
extern u32 io_machine_code_start;
extern u32 io_machine_code_end;

// Main RAM (4 MB) and the WRAM window (32 KB at 0x03000000, served by a
// page getter that maps guest half 0 to io_machine_wram + 0x4000 and half 1
// to io_machine_wram).
extern u8 *io_machine_main_ram;
extern u8 io_machine_wram[0x8000];

void io_machine_reset();

// Runs `cycles` ARM9 cycles of slices and events.
void io_machine_advance(u64 cycles);
// Puts both CPUs `elapsed` cycles into the running slice (for a store made
// mid-slice), and ends the slice there afterwards.
void io_machine_enter_slice(u32 elapsed);
void io_machine_leave_slice();

// Caps the slice length (the ARM7's forced task switch keeps slices short);
// the running slice restarts with the new cap.
void io_machine_set_slice_limit(u32 cycles);

// ARM9 time now, as a register handler sees it.
u64 io_machine_now();

#endif
