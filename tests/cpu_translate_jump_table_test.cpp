// A switch dispatch through a table of case addresses (CMP rm, #N, then
// LDRLS pc, [pc, rm, LSL #2], or BHI default before an unconditional LDR)
// in guest programs built by the block builder: every case and the default
// are reached with the compare's flags and every other register as the
// guest left them, a Thumb case switches state, a guest store into the
// table is seen at once, and a slice that ends at a case's block resumes
// there with the same result.
#include <gtest/gtest.h>

#include <cstring>

#include "arm/signal_handlers.h"
#include "coprocessor.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "headless_runner.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"

namespace {

constexpr u32 program_pc = 0x0200A000;
// Case 0 lies before the dispatch (a backward case), the others after it.
constexpr u32 code_base = program_pc - 16;
constexpr u32 cases = 4;
constexpr u32 scratch = 0x0200C000;

u32 branch(u32 from, u32 to, u32 condition = 0xE) {
  return (condition << 28) | 0x0A000000 | (((to - from - 8) >> 2) & 0xFFFFFF);
}

struct layout_struct {
  u32 words[64];  // from code_base
  u32 table;      // address of the first case word
  u32 case_pc[cases];
  u32 default_pc;
  u32 tail_pc;
};

// An ARM case: mrs r6, cpsr; mov r4, #value; b tail.
void emit_arm_case(u32 *w, u32 &n, u32 value, u32 tail_pc) {
  w[n++] = 0xE10F6000;
  w[n++] = 0xE3A04000 | value;
  w[n] = branch(code_base + 4 * n, tail_pc);
  n++;
}

// Case 0 at code_base; at program_pc: str r8, [r9]; cmp r1, #3; the
// dispatch; the table; the default (r4 = 0xFF); cases 1 and 2 (ARM); case 3
// (Thumb: movs r4, #3; bx r7, with r7 = tail); the tail, b . (the budget
// ends the run).
layout_struct make_program(u32 branch_form) {
  layout_struct layout = {};
  u32 *w = layout.words;
  auto at = [](u32 index) { return code_base + 4 * index; };
  u32 n = (program_pc - code_base) / 4;
  u32 tail = 40;
  layout.tail_pc = at(tail);
  u32 first_case = 0;
  layout.case_pc[0] = at(first_case);
  u32 c0 = first_case;
  emit_arm_case(w, c0, 0, layout.tail_pc);
  w[n++] = 0xE5898000;  // str r8, [r9]
  w[n++] = 0xE3510003;  // cmp r1, #3
  u32 to_default;
  if (branch_form) {
    to_default = n++;     // bhi default
    w[n++] = 0xE79FF101;  // ldr pc, [pc, r1, lsl #2]
    w[n++] = 0xE1A00000;  // the word the load's pc reads past
  } else {
    w[n++] = 0x979FF101;  // ldrls pc, [pc, r1, lsl #2]
    to_default = n++;     // b default
  }
  u32 table = n;
  layout.table = at(table);
  n += cases;
  layout.default_pc = at(n);
  w[to_default] = branch(at(to_default), layout.default_pc, branch_form ? 0x8 : 0xE);
  emit_arm_case(w, n, 0xFF, layout.tail_pc);
  for (u32 k = 1; k < 3; k++) {
    layout.case_pc[k] = at(n);
    emit_arm_case(w, n, k, layout.tail_pc);
  }
  layout.case_pc[3] = at(n) | 1;
  w[n++] = 0x47382403;  // movs r4, #3; bx r7
  EXPECT_LE(n, tail);
  w[tail] = 0xEAFFFFFE;  // b .
  for (u32 k = 0; k < cases; k++) w[table + k] = layout.case_pc[k];
  return layout;
}

// N, Z, C, V of CMP value, #3.
u32 compare_flags(u32 value) {
  u32 result = value - 3;
  u32 flags = result & 0x80000000;
  if (result == 0) flags |= 0x40000000;
  if (value >= 3) flags |= 0x20000000;
  if (((value ^ 3) & (value ^ result)) >> 31) flags |= 0x10000000;
  return flags;
}

class JumpTableTest : public ::testing::Test {
 protected:
  // A whole machine: guest memory at its guest addresses (the translated
  // loads and stores reach it directly) and the fault handler.
  static void SetUpTestSuite() {
    std::string root = make_test_root({});
    ASSERT_TRUE(headless_prepare_bios_directory(root));
    testing::internal::CaptureStdout();
    ASSERT_EQ(start_test_machine(root), 0);
    testing::internal::GetCapturedStdout();
    coprocessor_struct *coprocessor = nds_system.cpu_arm9.coprocessor;
    ASSERT_EQ(test_translate_setup(), 0);
    nds_system.cpu_arm9.coprocessor = coprocessor;
    reset_cpu_block(&nds_system.cpu_arm9);
    initialize_signal_handlers(&nds_system);
  }

  void SetUp() override {
    cpu_translate_clean_check = 1;
    // The ARM7 owes more than any slice: a hand-over to it returns to the
    // test.
    test_cpu(0)->cycles_remaining = -100000;
  }

  void load(const layout_struct &layout) {
    test_write_guest_code(code_base, layout.words, 64);
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  }

  test_guest_state_struct start(const layout_struct &layout, u32 index) {
    test_guest_state_struct state = {};
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01010101u * (i + 1);
    state.reg[1] = index;
    state.reg[7] = layout.tail_pc;
    state.reg[8] = 0x5A5A5A5A;
    state.reg[9] = scratch;
    // Every flag set: the compare must be what the cases see.
    state.flags = 0xF0000000;
    return state;
  }

  test_guest_state_struct run(u32 budget, test_guest_state_struct state) {
    cpu_struct *arm9 = test_cpu(1);
    u8 *entry = cpu_block_lookup_base(arm9, program_pc);
    EXPECT_NE(entry, nullptr);
    test_run_block(arm9, entry, &state, static_cast<s32>(budget));
    return state;
  }

  // The host code of the dispatch's block holds ADD<cond> pc, pc, rX, LSL #2.
  bool dispatch_is_a_host_jump(u32 condition) {
    u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, program_pc, 1);
    if (!entry) return false;
    const cpu_block_metadata_struct *metadata = cpu_block_metadata_of_entry(entry);
    const u32 *code = reinterpret_cast<const u32 *>(entry);
    for (u32 i = 0; i < metadata->translated_length / 4u; i++)
      if ((code[i] & 0xFFFFFFF0) == ((condition << 28) | 0x008FF100)) return true;
    return false;
  }
};

u32 expected_r4(u32 index) { return index < cases ? index : 0xFF; }

TEST_F(JumpTableTest, EveryCaseAndTheDefaultSeeTheComparesFlagsAndTheGuestRegisters) {
  for (u32 branch_form = 0; branch_form < 2; branch_form++) {
    layout_struct layout = make_program(branch_form);
    load(layout);
    for (u32 index : {0u, 1u, 2u, 3u, 4u, 0xFFu, 0x80000000u, 0xFFFFFFFFu}) {
      test_guest_state_struct before = start(layout, index);
      test_guest_state_struct after = run(2000, before);
      SCOPED_TRACE(testing::Message() << "form " << branch_form << " index " << index);
      EXPECT_EQ(after.reg[4], expected_r4(index));
      // The Thumb case's MOVS sets N and Z itself and reads no CPSR.
      u32 flags = index == 3 ? (compare_flags(index) & 0x30000000) : compare_flags(index);
      if (index != 3) {
        EXPECT_EQ(after.reg[6] & 0xF0000000, flags);
      } else {
        EXPECT_EQ(after.flags & 0x30000000, flags);
      }
      for (u32 i = 0; i < 15; i++)
        if (i != 4 && (i != 6 || index == 3)) EXPECT_EQ(after.reg[i], before.reg[i]) << "r" << i;
    }
    EXPECT_TRUE(dispatch_is_a_host_jump(branch_form ? 0xE : 0x9));
  }
}

// The table is read when the dispatch is translated: a guest store into it
// drops the translation, and the store's own pass already takes the new
// case (the rest of the block is translated again after the store).
TEST_F(JumpTableTest, StoreIntoTheTableTakesTheNewCase) {
  layout_struct layout = make_program(0);
  load(layout);
  test_guest_state_struct state = start(layout, 1);
  EXPECT_EQ(run(2000, state).reg[4], 1u);
  ASSERT_TRUE(dispatch_is_a_host_jump(0x9));

  state.reg[8] = layout.case_pc[2];
  state.reg[9] = layout.table + 4;
  EXPECT_EQ(run(2000, state).reg[4], 2u);
  // Later passes keep the new case.
  state.reg[9] = scratch;
  EXPECT_EQ(run(2000, state).reg[4], 2u);
  state.reg[1] = 0;
  EXPECT_EQ(run(2000, state).reg[4], 0u);
}

// A slice that runs out on the way into a case ends at a block entry with
// the guest state complete (flags stored before the jump); resuming there
// finishes the case with the compare's flags. Case 0 lies before the
// dispatch and is entered through its budget test; the later ones are
// entered past it, and the slice ends at the next test on their way.
TEST_F(JumpTableTest, SliceEndingAtACaseResumesWithTheFlags) {
  for (u32 branch_form = 0; branch_form < 2; branch_form++) {
    layout_struct layout = make_program(branch_form);
    load(layout);
    cpu_struct *arm9 = test_cpu(1);
    for (u32 index : {0u, 2u, 4u}) {
      SCOPED_TRACE(testing::Message() << "form " << branch_form << " index " << index);
      test_guest_state_struct state = run(2000, start(layout, index));
      ASSERT_EQ(state.reg[4], expected_r4(index));
      // Budget 0: the dispatch's block runs, its charge makes the budget
      // negative, and the next test of it ends the slice.
      state = run(0, start(layout, index));
      ASSERT_NE(arm9->block_resume_ptr, nullptr);
      EXPECT_LT(arm9->cycles_remaining, 0);
      if (index == 0) {
        u8 *case_entry = translation_cache_hash_lookup(&nds_system.translation_cache, code_base, 1);
        EXPECT_EQ(arm9->block_resume_ptr, case_entry + 8);
        EXPECT_EQ(state.reg[4], start(layout, index).reg[4]);
      }
      test_run_block(arm9, arm9->block_resume_ptr, &state, 2000);
      EXPECT_EQ(state.reg[4], expected_r4(index));
      EXPECT_EQ(state.reg[6] & 0xF0000000, compare_flags(index));
    }
  }
}

// Without a compare that bounds the index right before it, the load is an
// ordinary load of pc: the words after it are not taken as a table.
TEST_F(JumpTableTest, UnboundedTableLoadIsAnOrdinaryLoad) {
  layout_struct layout = make_program(0);
  layout.words[(program_pc - code_base) / 4 + 1] = 0xE1A00000;  // no compare
  load(layout);
  test_guest_state_struct state = start(layout, 2);
  state.flags = 0x20000000;  // C set, Z clear: LS fails, the default runs
  EXPECT_EQ(run(2000, state).reg[4], 0xFFu);
  state.flags = 0x40000000;  // Z set: LS holds
  EXPECT_EQ(run(2000, state).reg[4], 2u);
  EXPECT_FALSE(dispatch_is_a_host_jump(0x9));
}

}  // namespace
