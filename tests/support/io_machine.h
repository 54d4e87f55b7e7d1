// The machine for the I/O, timer, IPC and DMA tests: both CPUs and guest
// memory started for real (shared-memory objects, region tables, page
// getters, code bitmaps), the interim event list, and a log of the calls the
// I/O side makes into units that are not here yet.
#ifndef IO_MACHINE_H
#define IO_MACHINE_H

#include <string>
#include <vector>

#include "system.h"

// Calls into absent units, one line each ("remap_vram 2 0x81").
extern std::vector<std::string> io_machine_log;

// Starts the machine on first use, then brings it back to its power-on state.
void io_machine_reset();

// Marks a main-RAM range as holding translated code in the code bitmaps.
void io_machine_mark_code(u32 address, u32 length);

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
