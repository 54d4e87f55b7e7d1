// The runtime core with translated code: the budget test at a block entry,
// the slice hand-over between the CPUs through the loop head, interrupt
// entry and exception return keeping the guest V and Q flags, idle loops ending
// their slice, whole guest programs on both CPUs running over many slices,
// and the ARM7 charged twice its own cycles in the shared time base.
#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "arm_runtime.h"
#include "coprocessor.h"
#include "cpu_translate.h"
#include "cpu_translate_conventions.h"
#include "event.h"
#include "system.h"
#include "translate_harness.h"

namespace {

// tests/data/codegen/sieve_arm9.s, assembled for ARMv5TE.
const u32 sieve_arm9[] = {
    0xE3A0C096, 0xE3A0B000, 0xE3E00003, 0xE3A08002, 0xE0090898, 0xE3590020, 0x2A000008, 0xE3A0A001,
    0xE110081A, 0x0A000003, 0xE1C0091A, 0xE0899008, 0xE3590020, 0x3AFFFFFB, 0xE2888001, 0xEAFFFFF3,
    0xE02BBC70, 0xE08BB00C, 0xE16F7F1B, 0xE08BB007, 0xE25CC001, 0x1AFFFFEB, 0xE1A01000, 0xEAFFFFFE};
// tests/data/codegen/checksum_arm7.s, assembled for ARMv4T.
const u32 checksum_arm7[] = {
    0xE3A00000, 0xE3A01C12, 0xE3811034, 0xE3A04441, 0xE38448C6, 0xE3844C4E, 0xE384406D,
    0xE3A05A03, 0xE3855039, 0xE3A02B03, 0xE0030491, 0xE0831005, 0xE02003A1, 0xE08006E1,
    0xE0876491, 0xE0200007, 0xE0908006, 0xE2A00000, 0xE2522001, 0x1AFFFFF5, 0xEAFFFFFE};

constexpr u32 arm9_program_pc = 0x02000000;
constexpr u32 arm7_program_pc = 0x02100000;

void write_guest_code(u32 pc, const u32 *words, u32 count) { test_write_guest_code(pc, words, count); }

// The same programs in plain C++.
void sieve_reference(u32 *primes, u32 *checksum) {
  u32 sum = 0, candidates = 0;
  for (u32 repetition = 150; repetition > 0; repetition--) {
    candidates = ~3u;
    for (u32 p = 2; p * p < 32; p++) {
      if (!(candidates & (1u << p))) continue;
      for (u32 multiple = p * p; multiple < 32; multiple += p) candidates &= ~(1u << multiple);
    }
    u32 amount = repetition & 31;
    sum ^= amount ? (candidates >> amount) | (candidates << (32 - amount)) : candidates;
    sum += repetition;
    sum += static_cast<u32>(sum ? __builtin_clz(sum) : 32);
  }
  *primes = candidates;
  *checksum = sum;
}

u32 checksum_reference() {
  u32 sum = 0, value = 0x1234;
  for (u32 count = 3072; count > 0; count--) {
    value = value * 0x41C64E6D + 0x3039;
    sum ^= value >> 7;
    sum += (value >> 13) | (value << 19);
    u64 product = static_cast<u64>(value) * 0x41C64E6D;
    sum ^= static_cast<u32>(product >> 32);
    u64 wide = static_cast<u64>(sum) + static_cast<u32>(product);
    sum += static_cast<u32>(wide >> 32);
  }
  return sum;
}

class cpu_translate_runtime_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every block these tests build must be cleaned before it runs.
    cpu_translate_clean_check = 1;
    ASSERT_EQ(test_translate_setup(), 0);
    memset(nds_system.translation_cache.block_lookup_hash_main, 0,
           sizeof(nds_system.translation_cache.block_lookup_hash_main));
    // The ARM7 owes more than any slice: a hand-over to it ends at its
    // next action, which returns to the test.
    test_cpu(0)->cycles_remaining = -100000;
  }
};

TEST_F(cpu_translate_runtime_test, negative_budget_calls_next_action_before_any_instruction) {
  cpu_struct *arm9 = test_cpu(1);
  const u32 add_one = 0xE2822001;  // add r2, r2, #1
  u8 *entry = test_translate_opcodes(arm9, 0x02003000, &add_one, 1);
  test_exit_at(arm9, 0x02003004);
  test_guest_state_struct state = {};
  state.reg[2] = 41;
  state.flags = 0x10000000;

  test_run_block(arm9, entry, &state, -5);
  EXPECT_EQ(arm9->block_resume_ptr, entry + 8);
  EXPECT_EQ(arm9->reg[2], 41u);
  EXPECT_EQ(arm9->cycles_remaining, -5);
  EXPECT_EQ(arm9->save_space[CPU_SAVE_SPACE_GUEST_V] & 0x10000000, 0x10000000u);

  // Continuing the CPU resumes past the test and runs the instruction.
  state.reg[2] = 41;
  test_run_block(arm9, arm9->block_resume_ptr, &state, -5);
  EXPECT_EQ(state.reg[2], 42u);
  EXPECT_EQ(arm9->pc, 0x02003004u);
  EXPECT_EQ(state.flags & 0x10000000, 0x10000000u);
}

// Runs `program` (ARM9, at 0x02004000) in supervisor mode with IRQs masked
// and one pending; the program's MSR unmasks it and the IRQ vector's block
// is `handler` (at 0x02005000), which returns with SUBS pc, lr, #4.
void run_with_pending_interrupt(const u32 *program, u32 program_words, const u32 *handler,
                                u32 handler_words, test_guest_state_struct *state) {
  write_guest_code(0x02004000, program, program_words);
  write_guest_code(0x02005000, handler, handler_words);
  cpu_struct *arm9 = test_cpu(1);
  arm9->irq_block_ptr = cpu_block_lookup_base(arm9, 0x02005000);
  ASSERT_NE(arm9->irq_block_ptr, nullptr);
  u8 *entry = cpu_block_lookup_base(arm9, 0x02004000);
  ASSERT_NE(entry, nullptr);
  arm9->cpsr = 0x93;
  arm9->active_interrupts = 1;
  state->reg[14] = 0x1234;
  test_run_block(arm9, entry, state, 1000);
}

TEST_F(cpu_translate_runtime_test, v_flag_survives_an_interrupt_and_its_return) {
  // cmp r0, r1 (sets V); msr cpsr_c, #0x13 (unmasks a pending interrupt);
  // movvs r4, #1; movvc r4, #2; b .
  const u32 program[] = {0xE1500001, 0xE321F013, 0x63A04001, 0x73A04002, 0xEAFFFFFE};
  // mrs r6, spsr; orr r6, r6, #0x80; msr spsr_c, r6; adds r6, r6, #0 (clears
  // V); subs pc, lr, #4
  const u32 handler[] = {0xE14F6000, 0xE3866080, 0xE161F006, 0xE2966000, 0xE25EF004};
  test_guest_state_struct state = {};
  state.reg[0] = 0x7FFFFFFF;
  state.reg[1] = 0xFFFFFFFF;
  ASSERT_NO_FATAL_FAILURE(run_with_pending_interrupt(program, 5, handler, 5, &state));
  cpu_struct *arm9 = test_cpu(1);
  EXPECT_EQ(arm9->reg[4], 1u);
  EXPECT_EQ(arm9->mode, static_cast<u32>(ARM_CPU_MODE_SUPERVISOR));
  EXPECT_EQ(arm9->cpsr & 0xFF, 0x93u);
}

// The sticky Q flag lives only in the host, like V: the interrupt entry
// puts it into SPSR_irq, and the return brings it back even though the
// handler cleared its own.
TEST_F(cpu_translate_runtime_test, q_flag_survives_an_interrupt_and_its_return) {
  // qadd r5, r0, r1 (saturates: sets Q); msr cpsr_c, #0x13 (unmasks a
  // pending interrupt); mrs r4, cpsr; b .
  const u32 program[] = {0xE1015050, 0xE321F013, 0xE10F4000, 0xEAFFFFFE};
  // mrs r7, spsr; orr r6, r7, #0x80; msr spsr_c, r6; msr cpsr_f, #0 (clears
  // Q); subs pc, lr, #4
  const u32 handler[] = {0xE14F7000, 0xE3876080, 0xE161F006, 0xE328F000, 0xE25EF004};
  test_guest_state_struct state = {};
  state.reg[0] = 0x7FFFFFFF;
  state.reg[1] = 1;
  ASSERT_NO_FATAL_FAILURE(run_with_pending_interrupt(program, 4, handler, 5, &state));
  cpu_struct *arm9 = test_cpu(1);
  EXPECT_EQ(arm9->reg[5], 0x7FFFFFFFu);
  EXPECT_EQ(arm9->reg[7] & 0x08000000, 0x08000000u) << "SPSR_irq without Q";
  EXPECT_EQ(arm9->reg[4] & 0x08000000, 0x08000000u) << "Q lost at the return";
  EXPECT_EQ(state.flags & 0x08000000, 0x08000000u);
  EXPECT_EQ(arm9->cpsr & 0xFF, 0x93u);
}

// At 0x02008F00, a loop calling the function at 0x02009000 (slot 0 of the
// mini hash) through BLX until it has counted r4 to 100.
void write_calling_program() {
  // mov r4, #0; mov r5, #0x02000000; orr r5, r5, #0x9000;
  // loop: blx r5; cmp r4, #100; bne loop; b .
  const u32 program[] = {0xE3A04000, 0xE3A05402, 0xE3855A09, 0xE12FFF35,
                         0xE3540064, 0x1AFFFFFC, 0xEAFFFFFE};
  const u32 function[] = {0xE2844001, 0xE12FFF1E};  // add r4, r4, #1; bx lr
  write_guest_code(0x02008F00, program, 7);
  write_guest_code(0x02009000, function, 2);
}

// Indirect branches find their blocks in the mini hash: pc words in slots
// 0-1023, block words 1024 above. A function at a 4 KB boundary uses slot 0,
// where a mix-up of the two halves would jump to a pc as if it were code.
TEST_F(cpu_translate_runtime_test, indirect_branches_hit_the_mini_hash_in_every_slot) {
  write_calling_program();
  cpu_struct *arm9 = test_cpu(1);
  cpu_block_clear_mini_hash(arm9);
  u8 *entry = cpu_block_lookup_base(arm9, 0x02008F00);
  ASSERT_NE(entry, nullptr);
  test_guest_state_struct state = {};
  test_run_block(arm9, entry, &state, 20000);
  EXPECT_EQ(arm9->reg[4], 100u);
  EXPECT_EQ(arm9->block_lookup_mini_hash[0], 0x02009000u);
  EXPECT_EQ(arm9->block_lookup_mini_hash[1024],
            static_cast<u32>(reinterpret_cast<uintptr_t>(cpu_block_lookup_base(arm9, 0x02009000))));
  EXPECT_EQ(arm9->block_lookup_mini_hash[(0x02008F10 >> 2) & 0x3FF], 0x02008F10u);
}

// The runtime jumps to the block word of any slot whose pc word matches,
// without testing it: an emptied slot must send such a branch (a branch to
// pc 0 meets the pc word 0 of every empty slot) to the lookup. Here slot 0
// keeps the empty block word under a matching pc word.
TEST_F(cpu_translate_runtime_test, an_empty_mini_hash_slot_that_matches_takes_the_lookup) {
  write_calling_program();
  cpu_struct *arm9 = test_cpu(1);
  cpu_block_clear_mini_hash(arm9);
  const u32 lookup = static_cast<u32>(reinterpret_cast<uintptr_t>(&block_indirect_lookup));
  for (u32 slot = 0; slot < 1024; slot++) {
    ASSERT_EQ(arm9->block_lookup_mini_hash[slot], 0u) << slot;
    ASSERT_EQ(arm9->block_lookup_mini_hash[1024 + slot], lookup) << slot;
  }
  u8 *entry = cpu_block_lookup_base(arm9, 0x02008F00);
  ASSERT_NE(entry, nullptr);
  arm9->block_lookup_mini_hash[0] = 0x02009000;
  test_guest_state_struct state = {};
  test_run_block(arm9, entry, &state, 20000);
  EXPECT_EQ(arm9->reg[4], 100u);
  EXPECT_EQ(arm9->block_lookup_mini_hash[1024],
            static_cast<u32>(reinterpret_cast<uintptr_t>(cpu_block_lookup_base(arm9, 0x02009000))));
  // Emptying one slot empties its block word too.
  cpu_block_clear_mini_hash_slot(arm9, 0x02009000);
  EXPECT_EQ(arm9->block_lookup_mini_hash[0], 0u);
  EXPECT_EQ(arm9->block_lookup_mini_hash[1024], lookup);
}

// A block exit that hands over only some of the flags stores the APSR
// word (MRS, STR) when the host holds every other live flag too, instead
// of building the word flag by flag: here ADC loads C (clean in the host)
// and MOVS sets N and Z before the conditional branch out, which stores
// them on its way out only.
TEST_F(cpu_translate_runtime_test, partial_flag_stores_from_the_host_are_the_apsr_word) {
  const u32 pc = 0x0200A000;
  // adc r6, r6, #0; movs r4, r5; bne target; adc r4, r4, #0x10; b .
  const u32 program[] = {0xE2A66000, 0xE1B04005, 0x1A00000C, 0xE2A44010, 0xEAFFFFFE};
  // target (pc + 0x40): adc r4, r4, #0x20; b .
  const u32 target[] = {0xE2A44020, 0xEAFFFFFE};
  write_guest_code(pc, program, 5);
  write_guest_code(pc + 0x40, target, 2);
  cpu_struct *arm9 = test_cpu(1);
  u8 *entry = cpu_block_lookup_base(arm9, pc);
  ASSERT_NE(entry, nullptr);
  // The code from the flag load for the ADC (MSR APSR_nzcvq) up to the
  // conditional branch out stores nothing: the store is on the way taken,
  // in the stub the branch goes to, up to its branch to the target.
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 mrs = 0, flag_merges = 0, i = 0;
  auto count_stores = [&](const u32 *words, u32 &at) {
    for (; at < 32 && (words[at] & 0x0F000000) != 0x0A000000; at++) {
      if ((words[at] & 0x0FFF0FFF) == 0x010F0000) mrs++;
      // bic/orr rX, rX, #(a flag bit): the word built flag by flag
      if ((words[at] & 0x0DE00000) == 0x01C00000 || (words[at] & 0x0DE00000) == 0x01800000) flag_merges++;
    }
  };
  while (i < 32 && (code[i] & 0x0FFFFFF0) != 0x0128F000) i++;
  count_stores(code, i);
  ASSERT_LT(i, 32u);
  EXPECT_EQ(code[i] >> 28, 1u) << "the BNE itself";
  EXPECT_EQ(mrs, 0u) << "no flag store on the way on";
  const u32 *stub = code + i + 2 + (static_cast<s32>(code[i] << 8) >> 8);
  u32 j = 0;
  count_stores(stub, j);
  ASSERT_LT(j, 32u);
  EXPECT_EQ(stub[j] >> 28, 0xEu) << "the stub's branch to the target";
  EXPECT_EQ(mrs, 1u);
  EXPECT_EQ(flag_merges, 0u);
  for (u32 r5 : {0u, 3u}) {
    test_guest_state_struct state = {};
    state.reg[5] = r5;
    state.flags = 0x20000000;
    test_run_block(arm9, entry, &state, 40);
    EXPECT_EQ(arm9->reg[4], r5 ? 0x24u : 0x11u) << r5;
    EXPECT_EQ(arm9->reg[6], 1u) << r5;
  }
}

// A loop's back edge stores the flags only when the loop's own entry reads
// them before it sets them; either way the loop counts right.
TEST_F(cpu_translate_runtime_test, loop_back_edges_hand_over_the_flags_the_entry_reads) {
  struct loop_case_struct {
    const char *name;
    u32 body[3];
    u32 expected_r4;
  } cases[] = {
      // loop: addne r4, r4, #1; subs r5, r5, #1; bne loop. The first pass
      // sees Z set by the caller and skips the add.
      {"entry reads Z", {0x12844001, 0xE2555001, 0x1AFFFFFC}, 9},
      // loop: subs r5, r5, #1; add r4, r4, r5; bne loop
      {"entry sets the flags first", {0xE2555001, 0xE0844005, 0x1AFFFFFC}, 45},
  };
  u32 pc = 0x02009800;
  for (const loop_case_struct &c : cases) {
    // mov r4, #0; mov r5, #10; body; b .
    const u32 program[] = {0xE3A04000, 0xE3A0500A, c.body[0], c.body[1], c.body[2], 0xEAFFFFFE};
    write_guest_code(pc, program, 6);
    cpu_struct *arm9 = test_cpu(1);
    u8 *entry = cpu_block_lookup_base(arm9, pc);
    ASSERT_NE(entry, nullptr);
    test_guest_state_struct state = {};
    state.flags = 0x40000000;
    test_run_block(arm9, entry, &state, 2000);
    EXPECT_EQ(arm9->reg[4], c.expected_r4) << c.name;
    EXPECT_EQ(arm9->reg[5], 0u) << c.name;

    // A budget that runs out inside the loop: the slice ends at the loop
    // block's entry test, and resuming there finishes the count.
    state = {};
    state.flags = 0x40000000;
    test_run_block(arm9, entry, &state, 12);
    u8 *loop_entry = cpu_block_lookup_base(arm9, pc + 8);
    EXPECT_EQ(arm9->block_resume_ptr, loop_entry + 8) << c.name;
    EXPECT_LT(arm9->cycles_remaining, 0) << c.name;
    EXPECT_GT(arm9->reg[5], 0u) << c.name;
    EXPECT_LT(arm9->reg[5], 10u) << c.name;
    test_run_block(arm9, arm9->block_resume_ptr, &state, 2000);
    EXPECT_EQ(arm9->reg[4], c.expected_r4) << c.name;
    EXPECT_EQ(arm9->reg[5], 0u) << c.name;
    pc += 0x100;
  }
}

// A branch back to a block that is still being built (its own link
// resolution built the branch's block) stores the flags the code there
// may read: here C, which that block's MOVS keeps and its ADC reads after
// its BNE falls through (nothing there reads a flag it did not set first
// until the BNE ends the scan). r4 = 0x10 + C, with C from the SUBS.
TEST_F(cpu_translate_runtime_test, branches_to_a_block_being_built_hand_over_the_flags_it_may_read) {
  const u32 pc = 0x0200B000;
  // pc: movs r6, r5; bne pc + 16; adc r4, r4, #0x10; b .
  // pc + 16: subs r5, r5, #1; b pc
  const u32 program[] = {0xE1B06005, 0x1A000001, 0xE2A44010, 0xEAFFFFFE, 0xE2555001, 0xEAFFFFF9};
  write_guest_code(pc, program, 6);
  cpu_struct *arm9 = test_cpu(1);
  u8 *entry = cpu_block_lookup_base(arm9, pc);
  ASSERT_NE(entry, nullptr);
  for (u32 passes : {1u, 3u}) {
    test_guest_state_struct state = {};
    state.reg[5] = passes;
    state.flags = 0;
    test_run_block(arm9, entry, &state, 400);
    EXPECT_EQ(arm9->reg[5], 0u) << passes;
    EXPECT_EQ(arm9->reg[4], 0x11u) << passes;
  }
}

// A conditional branch whose target and fall-through both set the flags
// before reading them stores none: its own condition is tested on the host
// flags. Both ways still go where the SUBS says.
TEST_F(cpu_translate_runtime_test, a_conditional_branch_stores_no_flags_it_only_tests) {
  const u32 pc = 0x0200C000;
  // subs r4, r4, #1; bne pc + 20; mov r5, #1; cmp r5, r5; b .
  // pc + 20: mov r5, #2; cmp r5, r5; b .
  const u32 program[] = {0xE2544001, 0x1A000002, 0xE3A05001, 0xE1550005,
                         0xEAFFFFFE, 0xE3A05002, 0xE1550005, 0xEAFFFFFE};
  write_guest_code(pc, program, 8);
  cpu_struct *arm9 = test_cpu(1);
  u8 *entry = cpu_block_lookup_base(arm9, pc);
  ASSERT_NE(entry, nullptr);
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 i = 2, mrs = 0;
  for (; i < 32 && (code[i] & 0x0F000000) != 0x0A000000; i++)
    if ((code[i] & 0x0FFF0FFF) == 0x010F0000) mrs++;
  ASSERT_LT(i, 32u);
  EXPECT_EQ(code[i] >> 28, 1u) << "the BNE itself";
  EXPECT_EQ(mrs, 0u);
  for (u32 r4 : {1u, 5u}) {
    test_guest_state_struct state = {};
    state.reg[4] = r4;
    test_run_block(arm9, entry, &state, 100);
    EXPECT_EQ(arm9->reg[5], r4 == 1 ? 1u : 2u) << r4;
    EXPECT_EQ(arm9->reg[4], r4 - 1) << r4;
  }
}

// A loop's conditional exit to code that reads the flags stores them on the
// way out only: the loop's own way on keeps them in the host (its ADDCC
// reads C there) and stores nothing. The exit block is translated already
// (the loop built first) or still being built (the exit block built first,
// linking to the loop, whose exit then goes through a patched stub); both
// ways MRS sees the CMP's flags, N, Z, C and V of 6 - 6.
//   exit: mrs r7, cpsr; add r5, r5, #3; subs r8, r8, #1; bne loop; b .
//   loop: add r4, r4, #1; cmp r4, r5; beq exit; addcc r6, r6, #2; b loop
TEST_F(cpu_translate_runtime_test, a_conditional_exit_stores_the_flags_on_its_own_way_only) {
  const u32 exit_pc = 0x0200E000, loop_pc = exit_pc + 0x14;
  const u32 program[] = {0xE10F7000, 0xE2855003, 0xE2588001, 0x1A000000, 0xEAFFFFFE,
                         0xE2844001, 0xE1540005, 0x0AFFFFF7, 0x32866002, 0xEAFFFFFA};
  cpu_struct *arm9 = test_cpu(1);
  for (u32 exit_first : {0u, 1u}) {
    SCOPED_TRACE(exit_first ? "exit block built first" : "loop block built first");
    write_guest_code(exit_pc, program, 10);
    cpu_block_flush(arm9, 0xFFFFFFFF);
    u8 *loop_entry = cpu_block_lookup_base(arm9, exit_first ? exit_pc : loop_pc);
    if (exit_first) loop_entry = translation_cache_hash_lookup(&nds_system.translation_cache, loop_pc, 1);
    ASSERT_NE(loop_entry, nullptr);
    const u32 *code = reinterpret_cast<const u32 *>(loop_entry);
    u32 i = 2, mrs = 0;
    for (; i < 32 && (code[i] & 0x0F000000) != 0x0A000000; i++)
      if ((code[i] & 0x0FFF0FFF) == 0x010F0000) mrs++;
    ASSERT_LT(i, 32u);
    EXPECT_EQ(code[i] >> 28, 0u) << "the BEQ itself";
    EXPECT_EQ(mrs, 0u) << "no flag store on the loop's way on";

    test_guest_state_struct state = {};
    state.reg[5] = 3;
    state.reg[8] = 3;
    state.flags = 0x80000000;
    u8 *entry = cpu_block_lookup_base(arm9, exit_pc);
    ASSERT_NE(entry, nullptr);
    test_run_block(arm9, entry, &state, 2000);
    EXPECT_EQ(arm9->reg[4], 9u);
    EXPECT_EQ(arm9->reg[5], 12u);
    EXPECT_EQ(arm9->reg[6], 14u);
    EXPECT_EQ(arm9->reg[7] & 0xF0000000, 0x60000000u);
    EXPECT_EQ(arm9->reg[8], 0u);
  }
}

// A conditional exit whose way taken has a stub (the flag store for an exit
// block that reads them) charges the cycles there: the loop's way on makes
// no charge before the BEQ and charges them with the rest at its back edge.
// The cycles charged are those of the in-line charge before it, whichever
// pass leaves.
//   loop: add r4, r4, #1; cmp r4, r5; beq exit; addcc r6, r6, #2; b loop
//   exit: mrs r7, cpsr; bx lr
TEST_F(cpu_translate_runtime_test, a_conditional_exit_charges_on_its_own_way) {
  const u32 pc = 0x0200E400, exit_pc = 0x02000100;
  const u32 program[] = {0xE2844001, 0xE1540005, 0x0A000001, 0x32866002,
                         0xEAFFFFFA, 0xE10F7000, 0xE12FFF1E};
  cpu_struct *arm9 = test_cpu(1);
  struct case_struct {
    u32 passes;
    s32 charged;
  } cases[] = {{1, 9}, {2, 16}, {5, 37}};
  for (const case_struct &c : cases) {
    SCOPED_TRACE(c.passes);
    write_guest_code(pc, program, 7);
    cpu_block_flush(arm9, 0xFFFFFFFF);
    u8 *entry = cpu_block_lookup_base(arm9, pc);
    ASSERT_NE(entry, nullptr);
    const u32 *code = reinterpret_cast<const u32 *>(entry);
    u32 i = 2, charges = 0;
    for (; i < 32 && (code[i] & 0x0F000000) != 0x0A000000; i++)
      if ((code[i] & 0xFFFFF000) == 0xE24AA000) charges++;
    ASSERT_LT(i, 32u);
    EXPECT_EQ(code[i] >> 28, 0u) << "the BEQ itself";
    EXPECT_EQ(charges, 0u) << "no charge on the way on before the BEQ";

    test_exit_at(arm9, exit_pc);
    test_guest_state_struct state = {};
    state.reg[5] = c.passes;
    state.reg[14] = exit_pc;
    test_run_block(arm9, entry, &state, 1000);
    EXPECT_EQ(arm9->pc, exit_pc);
    EXPECT_EQ(arm9->reg[4], c.passes);
    EXPECT_EQ(arm9->reg[6], 2 * (c.passes - 1));
    EXPECT_EQ(arm9->reg[7] & 0xF0000000, 0x60000000u);
    EXPECT_EQ(1000 - arm9->cycles_remaining, c.charged);
  }
}

// A block cut before a loop's head falls into the loop through a link that
// hands over what the loop block reads (Z here, which the CMP before the
// cut sets and the loop's first ADDEQ reads); the guest's flags on the way
// in say the opposite.
//   cmp r4, r5; loop: addeq r6, r6, #1; subs r5, r5, #1; bne loop; b .
TEST_F(cpu_translate_runtime_test, the_way_on_into_a_loop_hands_over_what_the_loop_reads) {
  const u32 pc = 0x0200E800;
  const u32 program[] = {0xE1540005, 0x02866001, 0xE2555001, 0x1AFFFFFC, 0xEAFFFFFE};
  cpu_struct *arm9 = test_cpu(1);
  for (u32 r4 : {3u, 2u}) {
    write_guest_code(pc, program, 5);
    cpu_block_flush(arm9, 0xFFFFFFFF);
    u8 *entry = cpu_block_lookup_base(arm9, pc);
    ASSERT_NE(entry, nullptr);
    test_guest_state_struct state = {};
    state.reg[4] = r4;
    state.reg[5] = 3;
    state.flags = r4 == 3 ? 0 : 0x40000000;
    test_run_block(arm9, entry, &state, 400);
    EXPECT_EQ(arm9->reg[6], r4 == 3 ? 1u : 0u) << r4;
    EXPECT_EQ(arm9->reg[5], 0u) << r4;
  }
}

// A link to a translated block whose code reads no flag charges the cycles
// with SUBS and enters past the block's budget test while the budget lasts;
// a block whose code (or a block after it) reads V keeps the plain charge,
// since the SUBS would overwrite the guest V.
TEST_F(cpu_translate_runtime_test, links_to_flag_free_blocks_charge_with_subs) {
  const u32 pc = 0x0200D000;
  // pc: mov r4, #0; mov r5, #10; (falls into) pc + 8: add r4, r4, r5; b pc + 16
  // pc + 16: subs r5, r5, #1; bne pc + 8; b .
  const u32 loop[] = {0xE3A04000, 0xE3A0500A, 0xE0844005, 0xEAFFFFFF,
                      0xE2555001, 0x1AFFFFFB, 0xEAFFFFFE};
  write_guest_code(pc, loop, 7);
  cpu_struct *arm9 = test_cpu(1);
  u8 *entry = cpu_block_lookup_base(arm9, pc);
  ASSERT_NE(entry, nullptr);
  u8 *counter_entry = translation_cache_hash_lookup(&nds_system.translation_cache, pc + 16, 1);
  ASSERT_NE(counter_entry, nullptr);
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 subs = 0;
  for (u32 i = 2; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++)
    if ((code[i] & 0xFFFFFF00) == 0xE25AA000) subs++;
  EXPECT_EQ(subs, 1u);

  test_guest_state_struct state = {};
  test_run_block(arm9, entry, &state, 2000);
  EXPECT_EQ(arm9->reg[4], 55u);
  EXPECT_EQ(arm9->reg[5], 0u);
  // A budget that runs out on the way: the slice ends at the counter
  // block's test (the SUBS left the budget negative), and resuming there
  // finishes the count.
  state = {};
  test_run_block(arm9, entry, &state, 3);
  EXPECT_EQ(arm9->block_resume_ptr, counter_entry + 8);
  EXPECT_LT(arm9->cycles_remaining, 0);
  EXPECT_EQ(arm9->reg[4], 10u);
  test_run_block(arm9, arm9->block_resume_ptr, &state, 2000);
  EXPECT_EQ(arm9->reg[4], 55u);

  // cmp r0, r1 sets V; b; add r4, r4, #1; b; movvs r6, #1; movvc r6, #2; b .
  const u32 v_pc = 0x0200D100;
  const u32 keeps_v[] = {0xE1500001, 0xEAFFFFFF, 0xE2844001, 0xEAFFFFFF,
                         0x63A06001, 0x73A06002, 0xEAFFFFFE};
  write_guest_code(v_pc, keeps_v, 7);
  entry = cpu_block_lookup_base(arm9, v_pc);
  ASSERT_NE(entry, nullptr);
  state = {};
  state.reg[0] = 0x7FFFFFFF;
  state.reg[1] = 0xFFFFFFFF;
  test_run_block(arm9, entry, &state, 2000);
  EXPECT_EQ(arm9->reg[6], 1u);
  EXPECT_EQ(arm9->reg[4], 1u);
}

// A register that only a branch target reads is handed over on the branch:
// r8 lives in a host temporary when the branches leave.
TEST_F(cpu_translate_runtime_test, direct_branches_hand_over_registers_only_the_target_reads) {
  // mov r8, #5; cmp r4, #0; beq target; mov r8, #6; b . / target: add r5, r8, #1; b .
  const u32 conditional[] = {0xE3A08005, 0xE3540000, 0x0A000001, 0xE3A08006, 0xEAFFFFFE,
                             0xE2885001, 0xEAFFFFFE};
  // mov r8, #7; b target; (skipped) / target: add r5, r8, #1; b .
  const u32 unconditional[] = {0xE3A08007, 0xEA000000, 0xE1A00000, 0xE2885001, 0xEAFFFFFE};
  struct case_struct {
    const u32 *code;
    u32 count;
    u32 expected_r5;
  } cases[] = {{conditional, 7, 6}, {unconditional, 5, 8}};
  u32 pc = 0x0200A000;
  for (const case_struct &c : cases) {
    write_guest_code(pc, c.code, c.count);
    cpu_struct *arm9 = test_cpu(1);
    u8 *entry = cpu_block_lookup_base(arm9, pc);
    ASSERT_NE(entry, nullptr);
    test_guest_state_struct state = {};
    state.reg[8] = 0x100;
    test_run_block(arm9, entry, &state, 200);
    EXPECT_EQ(arm9->reg[5], c.expected_r5) << std::hex << pc;
    pc += 0x100;
  }
}

TEST_F(cpu_translate_runtime_test, swi_saves_flags_and_state_and_enters_the_vector) {
  // movs r0, #0; swi #5 / handler: mrs r5, spsr; mov r6, lr; mrs r7, cpsr; b .
  const u32 program[] = {0xE3B00000, 0xEF000005};
  const u32 handler[] = {0xE14F5000, 0xE1A0600E, 0xE10F7000, 0xEAFFFFFE};
  write_guest_code(0x02007000, program, 2);
  write_guest_code(0x02006008, handler, 4);
  test_cp15()->exception_vector_offset = 0x02006000;
  cpu_struct *arm9 = test_cpu(1);
  arm9->cpsr = 0x1F;
  arm9->mode = ARM_CPU_MODE_SYSTEM;
  u8 *entry = cpu_block_lookup_base(arm9, 0x02007000);
  ASSERT_NE(entry, nullptr);

  test_guest_state_struct state = {};
  state.reg[14] = 0x5555;
  state.flags = 0x30000000;
  test_run_block(arm9, entry, &state, 1000);
  test_cp15()->exception_vector_offset = 0xFFFF0000;
  EXPECT_EQ(arm9->reg[5], 0x7000001Fu);
  EXPECT_EQ(arm9->reg[6], 0x02007008u);
  EXPECT_EQ(arm9->reg[7], 0x70000093u);
  EXPECT_EQ(arm9->mode, static_cast<u32>(ARM_CPU_MODE_SUPERVISOR));
  EXPECT_EQ(arm9->banked_reg[ARM_CPU_MODE_SYSTEM][1], 0x5555u);
}

TEST_F(cpu_translate_runtime_test, code_linked_before_its_clean_stops_the_program) {
  static u32 code[4];
  cpu_translate_note_written(code, code + 4);
  EXPECT_DEATH(cpu_translate_check_cleaned(code + 1), "");  // the message goes to stdout
  cpu_translate_clean_range(code, code + 4);
  cpu_translate_check_cleaned(code + 1);
}

volatile uintptr_t handler_stack_address;
void record_handler_stack(int) {
  int local;
  handler_stack_address = reinterpret_cast<uintptr_t>(&local);
}

TEST_F(cpu_translate_runtime_test, handlers_run_on_an_alternate_stack_after_entry_preparation) {
  struct sigaction action = {};
  action.sa_handler = record_handler_stack;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  arm_runtime_prepare_signals();
  struct sigaction installed;
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &installed), 0);
  EXPECT_TRUE(installed.sa_flags & SA_ONSTACK);
  stack_t stack;
  ASSERT_EQ(sigaltstack(nullptr, &stack), 0);
  ASSERT_FALSE(stack.ss_flags & SS_DISABLE);
  raise(SIGUSR1);
  uintptr_t base = reinterpret_cast<uintptr_t>(stack.ss_sp);
  EXPECT_GE(handler_stack_address, base);
  EXPECT_LT(handler_stack_address, base + stack.ss_size);
  signal(SIGUSR1, SIG_DFL);
}

// Small programs for the edge cases of the branch, pc and status-register
// translators; each ends in an idle loop that ends the slice.
struct program_row_struct {
  const char *name;
  u32 arm9;
  u32 words[8];
  u32 count;
  u32 lr;          // initial guest lr, relative to the program when bit 31 is set
  u32 check_reg;
  u32 expected;    // relative to the program when bit 31 is set
  u32 mask;
};

constexpr u32 relative = 0x80000000;
const program_row_struct program_rows[] = {
    {"register_shift_reads_pc_plus_12", 1, {0xE3A02000, 0xE081021F, 0xEAFFFFFE}, 3, 0, 0,
     relative | 0x10, 0xFFFFFFFF},
    {"immediate_shift_reads_pc_plus_8", 1, {0xE081000F, 0xEAFFFFFE}, 2, 0, 0, relative | 0x8,
     0xFFFFFFFF},
    {"mov_pc_lr_clears_bits_0_and_1", 1,
     {0xE1A0F00E, 0xE3A00006, 0xEAFFFFFE, 0xE3A00007, 0xEAFFFFFE}, 5, relative | 0xF, 0, 7,
     0xFFFFFFFF},
    {"failing_conditional_bl_keeps_lr", 1,
     {0xE1500000, 0x1B000001, 0xE1A0100E, 0xEAFFFFFE, 0xE3A01009, 0xEAFFFFFE}, 6, 0x4444, 1,
     0x4444, 0xFFFFFFFF},
    {"msrne_flags_with_z_set_changes_nothing", 1,
     {0xE3B00000, 0xE3A0120F, 0x1128F001, 0xE10F2000, 0xEAFFFFFE}, 5, 0, 2, 0x40000000,
     0xF0000000},
    {"thumb_call_and_return", 1,
     {0xE28F0001, 0xE12FFF10, 0x00892105, 0xF802F000, 0xE7FE467B, 0x47703101}, 6, 0, 1, 21,
     0xFFFFFFFF},
    {"thumb_pc_read_is_address_plus_4", 1,
     {0xE28F0001, 0xE12FFF10, 0x00892105, 0xF802F000, 0xE7FE467B, 0x47703101}, 6, 0, 3,
     relative | 0x14, 0xFFFFFFFF},
    {"blx_register_into_thumb_and_back", 1,
     {0xE28F0009, 0xE12FFF30, 0xE3A02003, 0xEAFFFFFE, 0x47702104}, 5, 0, 1, 4, 0xFFFFFFFF},
    // ARMv4T reads condition 15 as "never": BLX label does not branch.
    {"arm7_blx_label_never_runs", 0, {0xE3A00005, 0xFA000000, 0xE12FFF1E, 0xE3A00009, 0xE12FFF1E},
     5, 0x02FF0000, 0, 5, 0xFFFFFFFF},
};

TEST_F(cpu_translate_runtime_test, edge_case_programs) {
  u32 pc = 0x02010000;
  for (const program_row_struct &row : program_rows) {
    pc += 0x100;
    write_guest_code(pc, row.words, row.count);
    cpu_struct *cpu = test_cpu(row.arm9);
    // ARM7 rows leave through a return to an exit pc: an ARM7 slice end
    // goes on to the loop head.
    if (!row.arm9) test_exit_at(cpu, row.lr);
    u8 *entry = cpu_block_lookup_base(cpu, pc);
    ASSERT_NE(entry, nullptr) << row.name;
    test_guest_state_struct state = {};
    state.reg[14] = (row.lr & relative) ? pc + (row.lr & ~relative) : row.lr;
    state.reg[1] = row.arm9 ? 0 : 0x80;
    test_run_block(cpu, entry, &state, 1000);
    u32 expected = (row.expected & relative) ? pc + (row.expected & ~relative) : row.expected;
    EXPECT_EQ(cpu->reg[row.check_reg] & row.mask, expected & row.mask) << row.name;
  }
}

TEST_F(cpu_translate_runtime_test, block_cut_by_the_size_limit_is_charged_for_its_instructions) {
  constexpr u32 pc = 0x02040000, count = CPU_BLOCK_MAX_INSTRUCTIONS + 16;
  static u32 words[count + 1];
  for (u32 i = 0; i < count; i++) words[i] = 0xE2822001;  // add r2, r2, #1
  words[count] = 0xEAFFFFFE;                             // b .
  write_guest_code(pc, words, count + 1);
  cpu_struct *arm9 = test_cpu(1);
  u8 *entry = cpu_block_lookup_base(arm9, pc);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(cpu_block_metadata_of_entry(entry)->length_and_flags & 0xFFF,
            (2 * CPU_BLOCK_MAX_INSTRUCTIONS) & 0xFFF);

  test_guest_state_struct state = {};
  test_run_block(arm9, entry, &state, 1000);
  // The whole first block ran, was charged, and the slice ended at the
  // entry of the next one.
  EXPECT_EQ(arm9->reg[2], static_cast<u32>(CPU_BLOCK_MAX_INSTRUCTIONS));
  EXPECT_EQ(arm9->cycles_remaining, 1000 - CPU_BLOCK_MAX_INSTRUCTIONS);
}

TEST_F(cpu_translate_runtime_test, chains_deeper_than_the_build_cap_go_through_the_lookup) {
  constexpr u32 pc = 0x02060000, links = 40;
  u32 words[2 * links + 1];
  for (u32 i = 0; i < links; i++) {
    words[2 * i] = 0xE2822001;      // add r2, r2, #1
    words[2 * i + 1] = 0xEAFFFFFF;  // b to the next word
  }
  words[2 * links] = 0xEAFFFFFE;
  write_guest_code(pc, words, 2 * links + 1);
  cpu_struct *arm9 = test_cpu(1);
  u8 *entry = cpu_block_lookup_base(arm9, pc);
  ASSERT_NE(entry, nullptr);
  test_guest_state_struct state = {};
  test_run_block(arm9, entry, &state, 100000);
  EXPECT_EQ(arm9->reg[2], links);
}

// A hand-made block that calls a runtime routine with r0 = argument, the
// call's return address mapped to guest pc block_pc + 8, then adds 1 to
// guest r0 (host r2) and leaves for the exit pc.
u8 *hand_made_call_block(cpu_struct *cpu, u32 block_pc, const void *routine, u32 argument,
                         u32 exit_pc) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  cpu_block_metadata_struct *metadata;
  u8 *entry = translation_cache_allocate_block(translation_cache, CPU_BRANCH_REGION_MAIN_RAM, 1,
                                               &metadata);
  u32 *code = reinterpret_cast<u32 *>(entry + 4);
  arm_emit_bl(code, reinterpret_cast<const void *>(&arm_runtime_next_action_arm9_to_arm7), ARM_COND_MI);
  arm_emit_movw(code, ARM_REG_R0, argument & 0xFFFF);
  arm_emit_movt(code, ARM_REG_R0, argument >> 16);
  arm_emit_bl(code, routine);
  metadata->pc = block_pc;
  metadata->pc_metadata[0] = cpu_pc_metadata_word(static_cast<u32>(code - reinterpret_cast<u32 *>(entry)), 8);
  arm_emit_add(code, ARM_REG_R2, ARM_REG_R2, arm_imm(1));
  arm_emit_movw(code, ARM_REG_R0, exit_pc & 0xFFFF);
  arm_emit_movt(code, ARM_REG_R0, exit_pc >> 16);
  arm_emit_b(code, reinterpret_cast<const void *>(&block_indirect_branch));
  *translation_cache_code_ptr(translation_cache, CPU_BRANCH_REGION_MAIN_RAM) = reinterpret_cast<u8 *>(code);
  cpu_translate_clean_range(entry - 4, code);
  return entry;
}

TEST_F(cpu_translate_runtime_test, block_halt_ends_the_slice_with_no_resume_point) {
  cpu_struct *arm9 = test_cpu(1);
  u8 *entry = hand_made_call_block(arm9, 0x02070000, reinterpret_cast<const void *>(&block_halt),
                                   0x02070010, 0x02070100);
  arm9->block_resume_ptr = entry;
  test_guest_state_struct state = {};
  state.flags = 0xD0000000;
  test_run_block(arm9, entry, &state, 500);
  EXPECT_EQ(arm9->pc, 0x02070010u);
  EXPECT_EQ(arm9->block_resume_ptr, nullptr);
  EXPECT_EQ(arm9->cycles_remaining, -1);
  EXPECT_EQ(arm9->cpsr & 0xF0000000, 0xD0000000u);
  EXPECT_EQ(arm9->reg[0], 0u);  // the instruction after the halt never ran
}

struct alert_row_struct {
  const char *name;
  u32 alert_flags;
  u32 interrupts;
  u32 cpsr;
  u32 returns;        // 1: back into the block after the call
  u32 takes_interrupt;
};

const alert_row_struct alert_rows[] = {
    {"none", 0, 1, 0x13, 1, 0},
    {"check_interrupts_masked", CPU_ALERT_CHECK_INTERRUPTS, 1, 0x93, 1, 0},
    {"check_interrupts_nothing_pending", CPU_ALERT_CHECK_INTERRUPTS, 0, 0x13, 1, 0},
    {"check_interrupts_taken", CPU_ALERT_CHECK_INTERRUPTS, 1, 0x13, 0, 1},
    {"interrupted_bit_alone", CPU_ALERT_INTERRUPTED, 1, 0x13, 1, 0},
};

TEST_F(cpu_translate_runtime_test, alerts_return_or_enter_the_interrupt) {
  cpu_struct *arm9 = test_cpu(1);
  u32 pc = 0x02080000;
  for (const alert_row_struct &row : alert_rows) {
    pc += 0x100;
    u8 *entry = hand_made_call_block(arm9, pc, reinterpret_cast<const void *>(&handle_cpu_alerts),
                                     row.alert_flags, pc + 0x40);
    test_exit_at(arm9, pc + 0x40);
    // The interrupt vector block: straight to an exit pc.
    arm9->irq_block_ptr = reinterpret_cast<u8 *>(&test_next_action_exit);
    arm9->cpsr = row.cpsr;
    arm9->mode = ARM_CPU_MODE_SUPERVISOR;
    arm9->active_interrupts = row.interrupts;
    arm9->alert_flags = row.alert_flags;
    test_guest_state_struct state = {};
    state.flags = 0x10000000;
    test_run_block(arm9, entry, &state, 500);
    EXPECT_EQ(arm9->alert_flags, 0u) << row.name;
    EXPECT_EQ(arm9->reg[0], row.returns) << row.name;
    if (row.takes_interrupt) {
      EXPECT_EQ(arm9->mode, static_cast<u32>(ARM_CPU_MODE_IRQ)) << row.name;
      EXPECT_EQ(arm9->reg[14], pc + 8 + 4) << row.name;
      EXPECT_EQ(arm9->spsr[ARM_CPU_MODE_IRQ], 0x10000013u) << row.name;
    } else {
      EXPECT_EQ(arm9->mode, static_cast<u32>(ARM_CPU_MODE_SUPERVISOR)) << row.name;
    }
  }
}

// An idle loop (it only polls a value it never changes) ends the slice on
// its back edge instead of spinning through the budget; a loop that counts
// spins until the budget runs out; the idle loop's way out is unaffected.
struct idle_row_struct {
  const char *name;
  u32 words[5];
  u32 count;
  u32 r1;
  u32 idle;
  s32 remaining;
  u32 passes;  // r2 afterwards
};

const idle_row_struct idle_rows[] = {
    // loop: tst r1, #1; beq loop; mov r3, #5; bx lr
    {"idle_loop_ends_the_slice", {0xE3110001, 0x0AFFFFFD, 0xE3A03005, 0xE12FFF1E}, 4, 0, 1, -1, 0},
    {"idle_loop_left_through_its_exit", {0xE3110001, 0x0AFFFFFD, 0xE3A03005, 0xE12FFF1E}, 4, 1, 1,
     1000 - 4 - 2, 0},
    // loop: add r2, r2, #1; tst r1, #1; beq loop; mov r3, #5; bx lr
    {"counting_loop_spends_the_budget",
     {0xE2822001, 0xE3110001, 0x0AFFFFFC, 0xE3A03005, 0xE12FFF1E}, 5, 0, 0, 1000 - 5 * 201, 201},
};

TEST_F(cpu_translate_runtime_test, idle_loop_ends_its_slice_early) {
  u32 pc = 0x020A0000;
  cpu_struct *arm9 = test_cpu(1);
  for (const idle_row_struct &row : idle_rows) {
    pc += 0x100;
    write_guest_code(pc, row.words, row.count);
    const u32 exit_pc = pc + 0x80;
    test_exit_at(arm9, exit_pc);
    u8 *entry = cpu_block_lookup_base(arm9, pc);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ((cpu_block_metadata_flags(cpu_block_metadata_of_entry(entry)) &
               CPU_BLOCK_FLAG_IDLE_LOOP) != 0,
              row.idle != 0)
        << row.name;
    test_guest_state_struct state = {};
    state.reg[1] = row.r1;
    state.reg[14] = exit_pc;
    test_run_block(arm9, entry, &state, 1000);
    EXPECT_EQ(arm9->cycles_remaining, row.remaining) << row.name;
    EXPECT_EQ(state.reg[2], row.passes) << row.name;
    EXPECT_EQ(state.reg[3], row.r1 ? 5u : 0u) << row.name;
  }
}

jmp_buf programs_done;
u32 slices;

void test_slice_event(system_struct *system, void *) {
  slices++;
  auto at_finish = [](cpu_struct *cpu, u32 finish_pc) {
    return cpu->block_resume_ptr &&
           cpu_block_metadata_of_entry(cpu->block_resume_ptr - 8)->pc == finish_pc;
  };
  if ((at_finish(&system->cpu_arm9, arm9_program_pc + 0x5C) &&
       at_finish(&system->cpu_arm7, arm7_program_pc + 0x50)) ||
      slices > 200000)
    longjmp(programs_done, 1);
  schedule_event(&system->event_list, 200 + (slices % 7) * 31, EVENT_TYPE_GAMECARD_IRQ);
}

TEST_F(cpu_translate_runtime_test, programs_on_both_cpus_run_end_to_end_over_many_slices) {
  write_guest_code(arm9_program_pc, sieve_arm9, sizeof(sieve_arm9) / 4);
  write_guest_code(arm7_program_pc, checksum_arm7, sizeof(checksum_arm7) / 4);
  system_struct *system = &nds_system;
  reset_event_list(&system->event_list);
  initialize_event(&system->event_list, EVENT_TYPE_GAMECARD_IRQ, test_slice_event, nullptr);
  schedule_event(&system->event_list, 200, EVENT_TYPE_GAMECARD_IRQ);
  system->cycles_to_next_event = 0;
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    cpu_struct *cpu = test_cpu(arm9);
    cpu->cycles_remaining = 0;
    cpu->block_resume_ptr = cpu_block_lookup_base(cpu, arm9 ? arm9_program_pc : arm7_program_pc) + 8;
    cpu->next_action_callback = arm9
        ? reinterpret_cast<cpu_next_action_callback_type>(&arm_runtime_next_action_arm9_to_arm7)
        : reinterpret_cast<cpu_next_action_callback_type>(&arm_runtime_next_action_arm7_to_event_update);
  }
  slices = 0;
  if (setjmp(programs_done) == 0) arm_runtime_recompiler_entry(system);

  u32 primes, checksum;
  sieve_reference(&primes, &checksum);
  EXPECT_EQ(test_cpu(1)->reg[1], primes);
  EXPECT_EQ(test_cpu(1)->reg[11], checksum);
  EXPECT_EQ(test_cpu(0)->reg[0], checksum_reference());
  EXPECT_GT(slices, 50u);
  EXPECT_LT(slices, 200000u);
}

// The same counting loop on both CPUs, over many slices of the shared time
// base (ARM9 cycles). From the builder's cost table one pass costs
// 2 (the block's closing branch) + add 1 + two flag-setting operations with
// a shift by a register 2 each + b 1 = 8 cycles of the CPU's own; the
// ARM9 is charged that, the ARM7, at half the clock, twice it.
constexpr u32 counting_loop_cost = 8;
// loop: add r0, r0, #1; adds r3, r3, r1, lsl r4; rors r5, r5, r6; b loop
const u32 counting_loop[] = {0xE2800001, 0xE0933411, 0xE1B05675, 0xEAFFFFFB};
u64 counting_time_limit;

void counting_slice_event(system_struct *system, void *) {
  slices++;
  if (system->global_cycles >= counting_time_limit) longjmp(programs_done, 1);
  schedule_event(&system->event_list, 200 + (slices % 7) * 31, EVENT_TYPE_GAMECARD_IRQ);
}

TEST_F(cpu_translate_runtime_test, arm7_is_charged_two_cycles_per_cycle_of_its_own) {
  write_guest_code(arm9_program_pc, counting_loop, 4);
  write_guest_code(arm7_program_pc, counting_loop, 4);
  system_struct *system = &nds_system;
  reset_event_list(&system->event_list);
  initialize_event(&system->event_list, EVENT_TYPE_GAMECARD_IRQ, counting_slice_event, nullptr);
  schedule_event(&system->event_list, 200, EVENT_TYPE_GAMECARD_IRQ);
  system->cycles_to_next_event = 0;
  system->global_cycles = 0;
  counting_time_limit = 300000;
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    cpu_struct *cpu = test_cpu(arm9);
    cpu->cycles_remaining = 0;
    cpu->reg[1] = 3;
    cpu->reg[4] = 2;
    cpu->reg[5] = 0x80000001;
    cpu->reg[6] = 1;
    cpu->block_resume_ptr = cpu_block_lookup_base(cpu, arm9 ? arm9_program_pc : arm7_program_pc) + 8;
    // A busy loop: nothing ends its slices early.
    ASSERT_EQ(cpu_block_metadata_flags(cpu_block_metadata_of_entry(cpu->block_resume_ptr - 8)) &
                  CPU_BLOCK_FLAG_IDLE_LOOP, 0u);
    cpu->next_action_callback = arm9
        ? reinterpret_cast<cpu_next_action_callback_type>(&arm_runtime_next_action_arm9_to_arm7)
        : reinterpret_cast<cpu_next_action_callback_type>(&arm_runtime_next_action_arm7_to_event_update);
  }
  slices = 0;
  if (setjmp(programs_done) == 0) arm_runtime_recompiler_entry(system);

  // Every slice both CPUs were given was spent on passes: what each was
  // charged is the time elapsed less what it still has (its overshoot,
  // less than one pass, is a negative remainder).
  const s64 elapsed = static_cast<s64>(system->global_cycles);
  ASSERT_GE(elapsed, static_cast<s64>(counting_time_limit));
  cpu_struct *arm9 = test_cpu(1), *arm7 = test_cpu(0);
  const s64 arm9_passes = arm9->reg[0], arm7_passes = arm7->reg[0];
  EXPECT_EQ(arm9_passes * counting_loop_cost, elapsed - arm9->cycles_remaining);
  EXPECT_EQ(arm7_passes * 2 * counting_loop_cost, elapsed - arm7->cycles_remaining);
  EXPECT_LT(arm9->cycles_remaining, 0);
  EXPECT_GE(arm9->cycles_remaining, -static_cast<s32>(counting_loop_cost));
  EXPECT_LT(arm7->cycles_remaining, 0);
  EXPECT_GE(arm7->cycles_remaining, -static_cast<s32>(2 * counting_loop_cost));
  // In the same time the ARM7 got through half the passes, and every pass
  // did its work.
  EXPECT_LE(std::abs(2 * arm7_passes - arm9_passes), 1);
  for (cpu_struct *cpu : {arm9, arm7}) {
    u32 passes = cpu->reg[0];
    EXPECT_EQ(cpu->reg[3], passes * 12);
    EXPECT_EQ(cpu->reg[5], (0x80000001u >> (passes & 31)) | (0x80000001u << ((32 - passes) & 31)));
  }
  EXPECT_GT(slices, 500u);
}

}  // namespace
