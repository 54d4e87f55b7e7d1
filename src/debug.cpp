// The debugger's state only: options and hotkeys choose a mode, and the
// per-instruction hooks stay empty so translated code pays nothing for them.
#include "debug.h"

void initialize_debug(debug_struct *debug, cpu_struct *cpu) {
  debug->cpu = cpu;
  debug->print_stack_lines = 2;
  debug->print_watch_address = 0;
  debug->mode = DEBUG_RUN;
  debug->previous_mode = DEBUG_RUN;
}

void reset_debug(debug_struct *debug) {
  debug->repeat_count = 0;
  debug->current_pc = 0;
  debug->instruction_count = 0;
}

void set_debug_mode(debug_struct *debug, u32 debug_mode) {
  debug->mode = debug_mode;
  debug->previous_mode = debug_mode;
}

void step_debug(debug_struct *debug, u32 pc) {
  (void)debug;
  (void)pc;
}

void step_debug_arm_metadata(void *metadata, cpu_struct *cpu) {
  (void)metadata;
  (void)cpu;
}
