// The whole machine in a save state: the order of the device sections and
// what is rebuilt after a load.
#ifndef SYSTEM_SAVESTATE_H
#define SYSTEM_SAVESTATE_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct mem_file_struct;

void system_store_savestate(system_struct *system, mem_file_struct *savestate_file, u32 version);
// Returns -1 when a section found data it cannot use; the machine is then
// partly loaded and the caller restores it from a state of its own.
s32 system_load_savestate(system_struct *system, mem_file_struct *savestate_file, u32 version);
// The bytes the machine's sections of `version` hold, measured by writing
// the machine into `scratch` (an image's room).
u32 system_savestate_size(system_struct *system, u32 version, u8 *scratch);
// Checks the values of a state's CPU sections (at `machine`, the start of
// the machine's sections) that no CPU can hold, before anything is loaded:
// 0, or -1 after a message.
s32 system_check_savestate_cpus(system_struct *system, const u8 *machine);

#pragma GCC visibility pop
#endif
