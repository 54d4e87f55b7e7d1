// Running translated code from a test: a CPU record wired to the machine's
// translation cache, entry into a block with chosen guest registers and
// flags, and a way back out to the test when the block leaves.
#ifndef TEST_TRANSLATE_HARNESS_H
#define TEST_TRANSLATE_HARNESS_H

#include "common.h"
#include "cpu.h"
#include "cpu_block.h"

struct test_guest_state_struct {
  u32 reg[16];
  u32 flags;  // N Z C V Q in bits 31-27
};

// Prepares nds_system's translation cache (regions executable, in branch
// reach of the runtime) and both CPU records; -1 when out of reach.
s32 test_translate_setup();
cpu_struct *test_cpu(u32 arm9);
// Guest code into main RAM (0x02000000-0x023FFFFF); the ARM9's CP15 record.
void test_write_guest_code(u32 pc, const u32 *words, u32 count);
struct coprocessor_struct;
coprocessor_struct *test_cp15();

// Translates a block of the given opcodes (ARM, at pc) as the builder's
// decoder sees them, everything live after the last one, and returns its
// entry. The block falls out to pc + 4 * count.
u8 *test_translate_opcodes(cpu_struct *cpu, u32 pc, const u32 *opcodes, u32 count);

// Makes block_indirect_branch to pc leave translated code for the test.
void test_exit_at(cpu_struct *cpu, u32 pc);

// Runs translated code from entry with the guest state and budget; returns
// when the code branches to an exit pc (test_exit_at) or a CPU's next
// action is test_next_action_exit. The state comes back in *state; the pc
// left at is in cpu->pc.
void test_run_block(cpu_struct *cpu, u8 *entry, test_guest_state_struct *state, s32 budget);

// Runs the CPU from pc until it halts and returns the pc it halted at
// (after the halting instruction); reports through gtest when pc has no
// block or the CPU does not halt within the budget.
u32 test_run_until_halted(u32 arm9, u32 pc, test_guest_state_struct *state);

extern "C" void test_next_action_exit();

#endif
