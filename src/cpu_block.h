// Translation cache, block lookup and invalidation.
#ifndef CPU_BLOCK_H
#define CPU_BLOCK_H

#include "common.h"

struct system_struct;

struct translation_cache_struct {
  u32 unused;
};

struct cpu_struct;
void initialize_translation_cache(translation_cache_struct *translation_cache);
void reset_translation_cache(translation_cache_struct *translation_cache);
void reset_cpu_block(cpu_struct *cpu);

u8 *cpu_block_lookup_base(cpu_struct *cpu, u32 pc);
// Drops translations chosen by a guest address (0xFFFFFFFF: all).
u32 cpu_block_flush(cpu_struct *cpu, u32 target_pc);
// Sets the CPU's pc from its resume point in translated code.
void cpu_block_load_pc(cpu_struct *cpu);
// The recompiler's loop head and next-action entry points.
void recompiler_entry(system_struct *system);
void recompiler_cpu_next_action_arm9_to_arm7(system_struct *system);
void recompiler_cpu_next_action_arm7_to_event_update(system_struct *system);
void cpu_block_log_all(system_struct *system, const char *file_name);

#endif
