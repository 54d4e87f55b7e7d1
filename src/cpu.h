// Guest CPU state, exceptions and interrupt entry.
#ifndef CPU_H
#define CPU_H

#include "common.h"

struct system_struct;
struct cpu_struct;

enum arm_cpu_state_enum {
  ARM_CPU_STATE_ACTIVE = 0,
  ARM_CPU_STATE_HALTED = 1,
  ARM_CPU_STATE_SLEEP = 2,
  ARM_CPU_STATE_GEOMETRY_STALL = 4
};

void initialize_cpu(cpu_struct *cpu, system_struct *system, u32 cpu_type, cpu_struct *alternate_cpu);
void reset_cpu(cpu_struct *cpu);
void execute_arm_trigger_interrupts(cpu_struct *cpu);
#define ARM_CPU_IRQ_KEYPAD 0x1000
#define ARM_CPU_IRQ_SCREEN_UNFOLD 0x400000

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

struct cpu_struct;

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

struct cpu_struct {
  u32 active_interrupts;
  u8 state;
  debug_struct debug;
};

void set_debug_mode(debug_struct *debug, u32 debug_mode);

struct mem_file_struct;
void cpu_store_savestate(cpu_struct *cpu, mem_file_struct *savestate_file);
void cpu_load_savestate(cpu_struct *cpu, mem_file_struct *savestate_file);

#endif
