// The Action Replay code interpreter over a machine given as three calls,
// so that it runs against the ARM7's view of memory in the program and
// against a small memory of its own in the host build's fuzz target.
#ifndef CHEAT_ENGINE_H
#define CHEAT_ENGINE_H

#include "cheat.h"

#pragma GCC visibility push(hidden)
struct cheat_machine_struct {
  void *context;
  // A byte, halfword or word (width 1, 2 or 4) at an address aligned to it.
  u32 (*load)(void *context, u32 address, u32 width);
  // Stores the value's low `width` bytes; returns bits that tell which
  // translated code the store changed (0 for none).
  u32 (*store)(void *context, u32 address, u32 value, u32 width);
  // Called after a cheat whose stores changed translated code, with the
  // bits its stores returned.
  void (*modified_code)(void *context, u32 code_bits);
};

// What all cheats may still do in this frame.
struct cheat_budget_struct {
  u32 steps;
  u32 bytes;
};

// A budget for one frame: CHEAT_MAX_STEPS code pairs and CHEAT_MAX_BYTES
// bytes stored, for all cheats together.
cheat_budget_struct cheat_frame_budget();
// Runs one cheat within the budget. Returns false when the budget ran out
// during it: the cheat is then reported and marked stopped.
bool cheat_engine_run(const cheat_machine_struct *machine, cheat_struct *cheat, u32 frame_count,
                      cheat_budget_struct *budget);
// Runs the active cheats of a frame, all within one budget (a frame's, or a
// smaller one where many frames must run quickly: the fuzz target); stopped
// cheats are skipped, and a folder of CHEAT_FOLDER_TYPE_ONE_ACTIVE runs only
// the first of each run of its cheats.
void cheat_engine_run_active(const cheat_machine_struct *machine,
                             cheat_directory_struct *cheat_directory, u32 frame_count,
                             cheat_budget_struct budget);

#pragma GCC visibility pop
#endif
