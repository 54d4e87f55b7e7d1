// Save states: files per game and slot, written by a thread of their own.
#ifndef SAVESTATE_H
#define SAVESTATE_H

#include "common.h"

struct system_struct;

s32 save_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom);
s32 load_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom, u32 snapshot_only);

#endif
