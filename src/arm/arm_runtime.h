// Labels of the hand-written runtime (arm_runtime.S). Translated code
// reaches them with plain B and BL; they follow the register contract of
// cpu_translate_conventions.h, not the C calling convention, so C++ only
// takes their addresses (apart from recompiler_entry).
#ifndef ARM_RUNTIME_H
#define ARM_RUNTIME_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct cpu_struct;

extern "C" {
// Loop head, also declared (as the rest of the program calls it) in
// cpu_block.h; these names are the runtime's own.
void arm_runtime_recompiler_entry(system_struct *system) __asm__("recompiler_entry");
void arm_runtime_recompiler_entry_direct(system_struct *system) __asm__("recompiler_entry_direct");
void arm_runtime_next_action_arm9_to_arm7() __asm__("recompiler_cpu_next_action_arm9_to_arm7");
void arm_runtime_next_action_arm7_to_event_update()
    __asm__("recompiler_cpu_next_action_arm7_to_event_update");

void block_indirect_branch();
// The lookup half of block_indirect_branch: the block word of an empty
// mini hash slot.
void block_indirect_lookup();
void block_itcm_branch_arm();
void block_itcm_branch_thumb();
void block_guard_miss();
void arm_mrs_cpsr();
void arm_msr_cpsr_low();
void arm_msr_spsr();
void arm_spsr_restore();
void arm_set_cpu_mode();
void block_halt();
void handle_cpu_alerts();
void cpu_alerts_none();
void cpu_alerts_dma_modified_code();
void cpu_alerts_check_interrupts();
void cpu_alerts_dma_modified_code_and_check_interrupts();
extern void (*const cpu_alerts_jump_table[4])();

// Ordinary functions behind the routines, also used by the memory
// routines' support code: the block entry for pc (translating it; fatal
// when none can be made), and the alert handling of a guest store (a host
// address to continue at, or null to return to return_address).
u8 *arm_runtime_lookup(cpu_struct *cpu, u32 pc);
// Behind block_guard_miss: never null.
u8 *arm_runtime_guard_miss(cpu_struct *cpu, u32 pc, u32 failing_entry);
u8 *arm_runtime_handle_alerts(cpu_struct *cpu, u32 alert_flags, u32, u8 *return_address);

// First and last byte of the runtime's code and of the memory routines
// (arm_runtime_memory.S, placed wherever the linker puts it), for the reach
// check.
extern const u8 arm_runtime_start[];
extern const u8 arm_runtime_end[];
extern const u8 arm_runtime_memory_start[];
extern const u8 arm_runtime_memory_end[];
}

// Gives the calling (emulation) thread an alternate signal stack and adds
// SA_ONSTACK to every installed handler; recompiler_entry does this at every
// start, since translated code keeps guest lr in the host stack pointer.
void arm_runtime_prepare_signals();

struct translation_cache_struct;
// Whether every runtime label reaches both ends of every code region with a
// plain branch; prints a clear message and returns -1 otherwise.
s32 arm_runtime_check_reach(translation_cache_struct *translation_cache);

#pragma GCC visibility pop
#endif
