// Debugger fields of a guest CPU. The command-line options and the debug
// hotkeys set them; no per-instruction hook acts on them yet.
#ifndef DEBUG_H
#define DEBUG_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct cpu_struct;

enum debug_mode_enum {
  DEBUG_STEP = 0,
  DEBUG_RUN = 1,
  DEBUG_STEP_RUN = 2,
  DEBUG_PC_BREAKPOINT = 3,
  DEBUG_COUNTDOWN_BREAKPOINT = 4,
  DEBUG_WRITE_BREAKPOINT = 5,
  DEBUG_FRAME_BREAKPOINT = 6,
  DEBUG_LOAD_STATE_BREAKPOINT = 7
};

struct debug_struct {
  cpu_struct *cpu;
  char repeat_command[256];
  u64 instruction_count;
  u64 breakpoint;
  u64 breakpoint_original;
  u32 current_pc;
  u32 last_pc;
  u32 repeat_count;
  u32 watch_address;
  u8 print_stack_lines;
  u8 mode;
  u8 previous_mode;
  u8 print_watch_address;
  u8 trace;
};

void initialize_debug(debug_struct *debug, cpu_struct *cpu);
void reset_debug(debug_struct *debug);
void set_debug_mode(debug_struct *debug, u32 debug_mode);
void step_debug(debug_struct *debug, u32 pc);
void step_debug_arm_metadata(void *metadata, cpu_struct *cpu);

#pragma GCC visibility pop
#endif
