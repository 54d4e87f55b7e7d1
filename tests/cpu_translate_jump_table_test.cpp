// A switch dispatch through a table of case addresses (CMP rm, #N, then
// LDRLS pc, [pc, rm, LSL #2], or BHI default before an unconditional LDR;
// in Thumb code CMP, BHI, LSLS, LDR from a table register and MOV pc) in
// guest programs built by the block builder: every case and the default
// are reached with the guest's flags and every other register as the guest
// left them, a Thumb case switches state, a guest store into the table is
// seen at once, another table in the Thumb form's table register is read,
// a slice that ends on the way resumes with the same result, and one that
// ends at a Thumb case's entry finds the loaded word in its register.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm/signal_handlers.h"
#include "coprocessor.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "headless_runner.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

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
    ASSERT_NO_FATAL_FAILURE(start_translating_test_machine());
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

  // The host code of the dispatch's block holds LDR<cond> pc, [pc, rX, LSL #2].
  bool dispatch_is_a_host_jump(u32 condition) {
    u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, program_pc, 1);
    if (!entry) return false;
    const cpu_block_metadata_struct *metadata = cpu_block_metadata_of_entry(entry);
    const u32 *code = reinterpret_cast<const u32 *>(entry);
    for (u32 i = 0; i < metadata->translated_length / 4u; i++)
      if ((code[i] & 0xFFFFFFF0) == ((condition << 28) | 0x079FF100)) return true;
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
      for (u32 i = 0; i < 15; i++) {
        if (i != 4 && (i != 6 || index == 3)) {
          EXPECT_EQ(after.reg[i], before.reg[i]) << "r" << i;
        }
      }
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

// Cases that set the flags before they read them: the jump into them
// stores no flags, while the default (on the way on when the index is out
// of range) still finds the compare's flags. A case that reaches code
// reading the flags only past an unconditional branch gets them stored; so
// does every case once a guest store turns a case's flag-setting compare
// into a no-op (the scanned case code is marked as translated).
constexpr u32 flagless_pc = 0x02010000;

struct flagless_layout_struct {
  u32 words[48];
  u32 case_pc[cases];
  u32 join_pc;
};

// At flagless_pc: str r8, [r9]; cmp r1, #3; ldrls pc, [pc, r1, lsl #2];
// b default; the table; the default: mrs r6, cpsr; mov r4, #0xFF; b tail.
// Case k: cmp r0, r0; mov r4, #k; mrs r6, cpsr; b tail, except case 1:
// mov r4, #1; b join, where join is cmp r0, r0 (or, with join_reads, a
// no-op); mrs r6, cpsr; b tail. The tail: b . (the budget ends the run).
flagless_layout_struct make_flagless_program(bool join_reads) {
  flagless_layout_struct layout = {};
  u32 *w = layout.words;
  auto at = [](u32 index) { return flagless_pc + 4 * index; };
  u32 tail = 40;
  u32 n = 0;
  w[n++] = 0xE5898000;  // str r8, [r9]
  w[n++] = 0xE3510003;  // cmp r1, #3
  w[n++] = 0x979FF101;  // ldrls pc, [pc, r1, lsl #2]
  u32 to_default = n++;
  u32 table = n;
  n += cases;
  w[to_default] = branch(at(to_default), at(n));
  w[n++] = 0xE10F6000;  // mrs r6, cpsr
  w[n++] = 0xE3A040FF;  // mov r4, #0xFF
  w[n] = branch(at(n), at(tail));
  n++;
  u32 join = 32;
  layout.join_pc = at(join);
  for (u32 k = 0; k < cases; k++) {
    layout.case_pc[k] = at(n);
    if (k == 1) {
      w[n++] = 0xE3A04001;
      w[n] = branch(at(n), layout.join_pc);
      n++;
      continue;
    }
    w[n++] = 0xE1500000;  // cmp r0, r0
    w[n++] = 0xE3A04000 | k;
    w[n++] = 0xE10F6000;
    w[n] = branch(at(n), at(tail));
    n++;
  }
  EXPECT_LE(n, join);
  w[join] = join_reads ? 0xE1A00000 : 0xE1500000;
  w[join + 1] = 0xE10F6000;
  w[join + 2] = branch(at(join + 2), at(tail));
  w[tail] = 0xEAFFFFFE;
  for (u32 k = 0; k < cases; k++) w[table + k] = layout.case_pc[k];
  return layout;
}

class JumpTableFlagTest : public JumpTableTest {
 protected:
  void load_flagless(const flagless_layout_struct &layout) {
    test_write_guest_code(flagless_pc, layout.words, 48);
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  }

  test_guest_state_struct run_flagless(test_guest_state_struct state) {
    cpu_struct *arm9 = test_cpu(1);
    u8 *entry = cpu_block_lookup_base(arm9, flagless_pc);
    EXPECT_NE(entry, nullptr);
    test_run_block(arm9, entry, &state, 2000);
    return state;
  }

  // Whether the dispatch's block stores the flags (an MRS) before its jump.
  bool dispatch_stores_flags() {
    u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, flagless_pc, 1);
    if (!entry) return true;
    const cpu_block_metadata_struct *metadata = cpu_block_metadata_of_entry(entry);
    const u32 *code = reinterpret_cast<const u32 *>(entry);
    for (u32 i = 0; i < metadata->translated_length / 4u; i++) {
      if ((code[i] & 0x0FFF0FFF) == 0x010F0000) return true;
      if ((code[i] & 0x0FFFFFF0) == 0x079FF100) return false;
    }
    return true;
  }
};

// N, Z, C, V of CMP r0, r0.
constexpr u32 equal_flags = 0x60000000;

TEST_F(JumpTableFlagTest, CasesThatSetTheFlagsFirstGetNoFlagStore) {
  flagless_layout_struct layout = make_flagless_program(false);
  load_flagless(layout);
  for (u32 index : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    test_guest_state_struct before = start(make_program(0), index);
    before.reg[9] = scratch;
    test_guest_state_struct after = run_flagless(before);
    EXPECT_EQ(after.reg[4], expected_r4(index));
    EXPECT_EQ(after.reg[6] & 0xF0000000, index < cases ? equal_flags : compare_flags(index));
    for (u32 i = 0; i < 15; i++) {
      if (i != 4 && i != 6) {
        EXPECT_EQ(after.reg[i], before.reg[i]) << "r" << i;
      }
    }
  }
  EXPECT_FALSE(dispatch_stores_flags());
}

TEST_F(JumpTableFlagTest, FlagsReadPastABranchAreStored) {
  flagless_layout_struct layout = make_flagless_program(true);
  load_flagless(layout);
  for (u32 index : {0u, 1u, 4u}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    test_guest_state_struct before = start(make_program(0), index);
    before.reg[9] = scratch;
    test_guest_state_struct after = run_flagless(before);
    EXPECT_EQ(after.reg[4], expected_r4(index));
    EXPECT_EQ(after.reg[6] & 0xF0000000, index == 0 ? equal_flags : compare_flags(index));
  }
  EXPECT_TRUE(dispatch_stores_flags());
}

TEST_F(JumpTableFlagTest, StoreThatMakesACaseReadTheFlagsDropsTheDispatch) {
  flagless_layout_struct layout = make_flagless_program(false);
  load_flagless(layout);
  test_guest_state_struct state = start(make_program(0), 2);
  state.reg[9] = scratch;
  EXPECT_EQ(run_flagless(state).reg[6] & 0xF0000000, equal_flags);
  ASSERT_FALSE(dispatch_stores_flags());
  // The store turns case 2's compare into a no-op: from then on case 2
  // reads the dispatch's compare flags.
  state.reg[8] = 0xE1A00000;
  state.reg[9] = layout.case_pc[2];
  EXPECT_EQ(run_flagless(state).reg[6] & 0xF0000000, compare_flags(2));
  state.reg[9] = scratch;
  EXPECT_EQ(run_flagless(state).reg[6] & 0xF0000000, compare_flags(2));
  EXPECT_TRUE(dispatch_stores_flags());
  // Slices that end on the way resume with the same flags.
  for (u32 budget : {0u, 3u, 6u}) {
    test_guest_state_struct sliced = state;
    cpu_struct *arm9 = test_cpu(1);
    u8 *entry = cpu_block_lookup_base(arm9, flagless_pc);
    test_run_block(arm9, entry, &sliced, static_cast<s32>(budget));
    if (arm9->cycles_remaining < 0 && arm9->block_resume_ptr)
      test_run_block(arm9, arm9->block_resume_ptr, &sliced, 2000);
    EXPECT_EQ(sliced.reg[4], 2u) << budget;
    EXPECT_EQ(sliced.reg[6] & 0xF0000000, compare_flags(2)) << budget;
  }
}

// The Thumb form: CMP r2, #3; BHI default; LSLS r2, r2, #2; LDR r2, [r5, r2];
// MOV pc, r2, with the table's address in r5. Case k: mov r8, r2; add r4,
// pc, #4 * k; b tail. The default: mov r8, r2; add r4, pc, #1020; b tail.
// The tail: b . (the budget ends the run).
constexpr u32 thumb_pc = 0x0200E000;
constexpr u32 thumb_tables = 0x0200E100;  // two tables of four words

struct thumb_layout_struct {
  u16 code[64];
  u32 case_pc[cases];
  u32 default_pc;
  u32 table[2][cases];
};

u16 thumb_branch(u32 from, u32 to) { return static_cast<u16>(0xE000 | (((to - from - 4) >> 1) & 0x7FF)); }

// (set_flags: each case, the default too, starts with cmp r0, r0, which
// sets every flag before any is read; overwrite_even: the even cases start
// with movs r2, #0x40 + k, so that they never read the loaded word.)
thumb_layout_struct make_thumb_program(bool set_flags = false, bool overwrite_even = false) {
  thumb_layout_struct layout = {};
  u16 *h = layout.code;
  auto at = [](u32 index) { return thumb_pc + 2 * index; };
  u32 tail = 40;
  h[0] = 0x2A03;  // cmp r2, #3
  h[2] = 0x0092;  // lsls r2, r2, #2
  h[3] = 0x58AA;  // ldr r2, [r5, r2]
  h[4] = 0x4697;  // mov pc, r2
  h[5] = 0x46C0;  // nop
  u32 n = 6;
  for (u32 k = 0; k <= cases; k++) {
    u32 here = n;
    if (set_flags) h[n++] = 0x4280;  // cmp r0, r0
    if (overwrite_even && k < cases && !(k & 1)) h[n++] = static_cast<u16>(0x2240 + k);  // movs r2, #0x40 + k
    h[n++] = 0x4690;  // mov r8, r2
    h[n++] = static_cast<u16>(0xA400 | (k == cases ? 0xFF : k));  // add r4, pc, #imm * 4
    h[n] = thumb_branch(at(n), at(tail));
    n++;
    if (k < cases) layout.case_pc[k] = at(here);
    else layout.default_pc = at(here);
  }
  h[1] = static_cast<u16>(0xD800 | (((layout.default_pc - at(1) - 4) >> 1) & 0xFF));  // bhi default
  h[tail] = 0xE7FE;  // b .
  for (u32 k = 0; k < cases; k++) {
    // Bit 0 of a word is left as it is in rd and ignored by the MOV to pc.
    layout.table[0][k] = layout.case_pc[k] | (k & 1);
    layout.table[1][k] = layout.case_pc[cases - 1 - k] | 1;
  }
  return layout;
}

// r4 as case k's ADD from pc leaves it.
u32 thumb_marker(const thumb_layout_struct &layout, u32 k, bool set_flags = false) {
  u32 add_pc = (k < cases ? layout.case_pc[k] : layout.default_pc) + (set_flags ? 4 : 2);
  return ((add_pc + 4) & ~3u) + 4 * (k < cases ? k : 0xFF);
}

// ADD pc, pc, rX, LSL #2 (the index shifted first) or LSL #4.
bool is_case_jump(u32 word) {
  return (word & 0xFFFFFFF0) == 0xE08FF100 || (word & 0xFFFFFFF0) == 0xE08FF200;
}

class ThumbJumpTableTest : public JumpTableTest {
 protected:
  void load_thumb(const thumb_layout_struct &layout) {
    u32 words[sizeof(layout.code) / 4];
    memcpy(words, layout.code, sizeof(layout.code));
    test_write_guest_code(thumb_pc, words, sizeof(layout.code) / 4);
    test_write_guest_code(thumb_tables, &layout.table[0][0], 2 * cases);
    // The translated loads read the guest window, the builder the bus.
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(thumb_pc)), layout.code, sizeof(layout.code));
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(thumb_tables)), layout.table, sizeof(layout.table));
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  }

  // The block is translated with r5 as the runtime would have stored it.
  test_guest_state_struct run_thumb(s32 budget, u32 index, u32 table, u32 translated_with,
                                    u32 pc = thumb_pc) {
    cpu_struct *arm9 = test_cpu(1);
    arm9->reg[5] = translated_with;
    u8 *entry = cpu_block_lookup_base(arm9, pc | 1);
    EXPECT_NE(entry, nullptr);
    test_guest_state_struct state = {};
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x02020202u * (i + 1);
    state.reg[2] = index;
    state.reg[5] = table;
    state.flags = 0xF0000000;
    test_run_block(arm9, entry, &state, budget);
    return state;
  }

  bool thumb_dispatch_is_a_host_jump(u32 pc = thumb_pc) {
    u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, pc | 1, 1);
    if (!entry) return false;
    const u32 *code = reinterpret_cast<const u32 *>(entry);
    for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++)
      if (is_case_jump(code[i])) return true;
    return false;
  }
};

// N, Z, C of LSLS index, #2 (V as the CMP left it: clear for these).
u32 shift_flags(u32 index) {
  u32 result = index << 2;
  return (result & 0x80000000) | (result ? 0 : 0x40000000) | ((index >> 30) & 1 ? 0x20000000 : 0);
}

TEST_F(ThumbJumpTableTest, EveryCaseSetsTheLoadedWordAndKeepsTheFlags) {
  thumb_layout_struct layout = make_thumb_program();
  load_thumb(layout);
  for (u32 index : {0u, 1u, 2u, 3u, 4u, 0x80000000u}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    test_guest_state_struct after = run_thumb(2000, index, thumb_tables, thumb_tables);
    u32 k = index < cases ? index : cases;
    EXPECT_EQ(after.reg[4], thumb_marker(layout, k));
    EXPECT_EQ(after.reg[8], index < cases ? layout.table[0][index] : index);
    EXPECT_EQ(after.reg[2], index < cases ? layout.table[0][index] : index);
    EXPECT_EQ(after.flags & 0xF0000000, index < cases ? shift_flags(index) : compare_flags(index));
    for (u32 i : {0u, 1u, 3u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u})
      EXPECT_EQ(after.reg[i], 0x02020202u * (i + 1)) << "r" << i;
    // A slice that ends on the way resumes to the same end.
    test_guest_state_struct cut = run_thumb(0, index, thumb_tables, thumb_tables);
    cpu_struct *arm9 = test_cpu(1);
    ASSERT_NE(arm9->block_resume_ptr, nullptr);
    test_run_block(arm9, arm9->block_resume_ptr, &cut, 2000);
    EXPECT_EQ(cut.reg[4], after.reg[4]);
    EXPECT_EQ(cut.reg[8], after.reg[8]);
    EXPECT_EQ(cut.flags & 0xF0000000, after.flags & 0xF0000000);
  }
  EXPECT_TRUE(thumb_dispatch_is_a_host_jump());
}

// The table's address is a guess taken at translation: with another
// address in r5 the dispatch reads that table.
TEST_F(ThumbJumpTableTest, AnotherTableInTheBaseRegisterIsRead) {
  thumb_layout_struct layout = make_thumb_program();
  load_thumb(layout);
  for (u32 index = 0; index < cases; index++) {
    test_guest_state_struct after = run_thumb(2000, index, thumb_tables + 16, thumb_tables);
    EXPECT_EQ(after.reg[8], layout.table[1][index]) << index;
    EXPECT_EQ(after.reg[4], thumb_marker(layout, cases - 1 - index)) << index;
    EXPECT_EQ(after.flags & 0xF0000000, shift_flags(index)) << index;
  }
  EXPECT_TRUE(thumb_dispatch_is_a_host_jump());
}

// The table's guessed address is tested with SUB of 0x02000000 and TEQ of
// the rest where it splits so (else it is loaded whole): a table with the
// same low part elsewhere (0x0210E100), and one whose address does not
// split (0x0203E104) beside another, are read as they are.
TEST_F(ThumbJumpTableTest, TheGuessedTableIsComparedExactly) {
  thumb_layout_struct layout = make_thumb_program();
  struct placement_struct {
    u32 guessed, other;
    bool split;
  } placements[] = {{thumb_tables, 0x0210E100, true}, {0x0203E104, 0x0203E114, false}};
  for (const placement_struct &at : placements) {
    load_thumb(layout);
    test_write_guest_code(at.guessed, layout.table[0], cases);
    test_write_guest_code(at.other, layout.table[1], cases);
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(at.guessed)), layout.table[0], sizeof(layout.table[0]));
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(at.other)), layout.table[1], sizeof(layout.table[1]));
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    for (u32 index = 0; index < cases; index++) {
      SCOPED_TRACE(testing::Message() << std::hex << at.guessed << " index " << index);
      EXPECT_EQ(run_thumb(2000, index, at.guessed, at.guessed).reg[8], layout.table[0][index]);
      EXPECT_EQ(run_thumb(2000, index, at.other, at.guessed).reg[8], layout.table[1][index]);
    }
    ASSERT_TRUE(thumb_dispatch_is_a_host_jump());
    u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, thumb_pc | 1, 1);
    const u32 *code = reinterpret_cast<const u32 *>(entry);
    u32 split_tests = 0;
    for (u32 i = 0; i + 1 < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++)
      if ((code[i] & 0xFFF00FFF) == 0xE2400402 && (code[i + 1] & 0xFFF0FFFF) == 0xE3300CE1) split_tests++;
    EXPECT_EQ(split_tests, at.split ? 1u : 0u) << std::hex << at.guessed;
  }
}

// Cases that set every flag before reading one get none stored on the way
// in (the dispatch keeps the host flags in a temporary for the way on with
// another table): each case's result and flags are those it makes, and
// another table still sees the flags of the shift.
TEST_F(ThumbJumpTableTest, CasesThatSetTheFlagsGetNoneStored) {
  thumb_layout_struct layout = make_thumb_program(true);
  load_thumb(layout);
  for (u32 index : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    u32 k = index < cases ? index : cases;
    test_guest_state_struct after = run_thumb(2000, index, thumb_tables, thumb_tables);
    EXPECT_EQ(after.reg[4], thumb_marker(layout, k, true));
    EXPECT_EQ(after.reg[8], index < cases ? layout.table[0][index] : index);
    EXPECT_EQ(after.flags & 0xF0000000, 0x60000000u);  // cmp r0, r0: Z and C
  }
  ASSERT_TRUE(thumb_dispatch_is_a_host_jump());
  u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, thumb_pc | 1, 1);
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  // Up to the jump into the cases (the way on with another table stores
  // them for its indirect jump).
  u32 flag_stores = 0, jump = 0;
  for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u && !jump; i++) {
    if ((code[i] & 0xFFFF0FFF) == 0xE50B0080) flag_stores++;  // str rX, [r11, #-128]
    jump = is_case_jump(code[i]);
  }
  EXPECT_TRUE(jump);
  EXPECT_EQ(flag_stores, 0u);
  // Another table: the ordinary load and jump, with the flags of the shift
  // still in the host.
  for (u32 index = 0; index < cases; index++) {
    test_guest_state_struct after = run_thumb(2000, index, thumb_tables + 16, thumb_tables);
    EXPECT_EQ(after.reg[8], layout.table[1][index]) << index;
    EXPECT_EQ(after.reg[4], thumb_marker(layout, cases - 1 - index, true)) << index;
  }
}

// Cases that read no flag but V: the dispatch shifts the index only on the
// way on with another table, after its compare (a TEQ, which keeps V), and
// keeps no host flags. That way sees the flags of the shift (its cases,
// here the tail's B ., leave them as they are) and the shifted index.
TEST_F(ThumbJumpTableTest, ShiftOnTheWayOnWithAnotherTableAlone) {
  thumb_layout_struct layout = make_thumb_program(true);
  for (u32 k = 0; k < cases; k++) layout.table[1][k] = (thumb_pc + 80) | 1;  // the tail
  load_thumb(layout);
  for (u32 index = 0; index < cases; index++) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    test_guest_state_struct after = run_thumb(2000, index, thumb_tables, thumb_tables);
    EXPECT_EQ(after.reg[4], thumb_marker(layout, index, true));
    EXPECT_EQ(after.reg[8], layout.table[0][index]);
    test_guest_state_struct other = run_thumb(2000, index, thumb_tables + 16, thumb_tables);
    EXPECT_EQ(other.reg[2], (thumb_pc + 80) | 1);
    EXPECT_EQ(other.reg[4], 0x02020202u * 5);
    EXPECT_EQ(other.flags & 0xF0000000, shift_flags(index));
  }
  ASSERT_TRUE(thumb_dispatch_is_a_host_jump());
  u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, thumb_pc | 1, 1);
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 flag_reads = 0, jump = 0;
  for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u && !jump; i++) {
    if ((code[i] & 0xFFFF0FFF) == 0xE10F0000) flag_reads++;  // mrs rX, apsr
    jump = (code[i] & 0xFFFFFFF0) == 0xE08FF200;              // add pc, pc, rX, lsl #4
  }
  EXPECT_TRUE(jump);
  EXPECT_EQ(flag_reads, 0u);
}

// Cases that write rd before reading it get no MOVW and MOVT of the loaded
// word on the way in; the others still do, and every case computes what it
// computes from the right rd.
TEST_F(ThumbJumpTableTest, OnlyCasesThatReadTheLoadedWordGetIt) {
  thumb_layout_struct layout = make_thumb_program(false, true);
  load_thumb(layout);
  for (u32 index : {0u, 1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    bool overwrites = index < cases && !(index & 1);
    test_guest_state_struct after = run_thumb(2000, index, thumb_tables, thumb_tables);
    EXPECT_EQ(after.reg[4], thumb_marker(layout, index < cases ? index : cases, overwrites));
    u32 word = overwrites ? 0x40 + index : index < cases ? layout.table[0][index] : index;
    EXPECT_EQ(after.reg[8], word);
    EXPECT_EQ(after.reg[2], word);
    // Another table: the ordinary load and jump.
    if (index < cases) {
      test_guest_state_struct other = run_thumb(2000, index, thumb_tables + 16, thumb_tables);
      u32 k = cases - 1 - index;
      EXPECT_EQ(other.reg[8], !(k & 1) ? 0x40 + k : layout.table[1][index]);
    }
  }
  ASSERT_TRUE(thumb_dispatch_is_a_host_jump());
  u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, thumb_pc | 1, 1);
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 word_moves = 0;  // movw r4 (guest r2's home), #...
  for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++)
    if ((code[i] & 0xFFF0F000) == 0xE3004000) word_moves++;
  EXPECT_EQ(word_moves, 2u);
}

// A case before the dispatch is entered at its budget test (the others
// past theirs, once linked), so a slice can end right at its entry: the
// loaded word is in rd there, as the plain load and jump leave it, though
// the case writes rd before it reads it. Case k: movs r2, #0x40 + k; mov r8, r2; b tail,
// case 0 before the dispatch (CMP r2, #3; BHI default; LSLS ri, r2, #2;
// LDR r2, [r5, ri]; MOV pc, r2, with ri r2 or r3). At every budget the
// run agrees with the same table read at another address (the plain
// translation): where the slice ends and every register there.
constexpr u32 backward_pc = 0x0200E400;       // case 0, then the dispatch
constexpr u32 backward_dispatch = backward_pc + 8;
constexpr u32 backward_table = 0x0200E500;    // its copy lies 0x100 on
constexpr u32 backward_tail = backward_pc + 80;

struct backward_layout_struct {
  u16 code[48];
  u32 case_pc[cases];
  u32 table[cases];
};

backward_layout_struct make_backward_case_program(u32 ri) {
  backward_layout_struct layout = {};
  u16 *h = layout.code;
  auto at = [](u32 index) { return backward_pc + 2 * index; };
  u32 n = 0;
  auto emit_case = [&](u32 first) {
    if (first) h[n++] = static_cast<u16>(first);
    h[n++] = 0x4690;  // mov r8, r2
    h[n] = thumb_branch(at(n), backward_tail);
    n++;
  };
  layout.case_pc[0] = at(n);
  emit_case(0x2240);  // movs r2, #0x40
  n = (backward_dispatch - backward_pc) / 2;
  h[n++] = 0x2A03;  // cmp r2, #3
  u32 bhi = n++;
  h[n++] = static_cast<u16>(0x0090 | ri);               // lsls ri, r2, #2
  h[n++] = static_cast<u16>(0x582A | (ri << 6));        // ldr r2, [r5, ri]
  h[n++] = 0x4697;                                      // mov pc, r2
  h[n++] = 0x46C0;                                      // nop
  for (u32 k = 1; k < cases; k++) {
    layout.case_pc[k] = at(n);
    emit_case(0x2240 + k);  // movs r2, #0x40 + k
  }
  h[bhi] = static_cast<u16>(0xD800 | (((at(n) - at(bhi) - 4) >> 1) & 0xFF));
  emit_case(0);  // the default
  h[(backward_tail - backward_pc) / 2] = 0xE7FE;  // b .
  for (u32 k = 0; k < cases; k++) layout.table[k] = layout.case_pc[k] | 1;
  return layout;
}

// The dispatch built as if on the way of an outer lookup, which links the
// cases once it ends (none does here): every case is left to its stub and
// the lookup, which enters the case at its budget test, as where blocks
// built on the way are refused for want of room.
void translate_with_cases_unlinked(u32 pc) {
  translation_cache_struct *translation_cache = &nds_system.translation_cache;
  translation_cache->lookup_depth = 1;
  translation_cache->delayed_targets.position = 0;
  EXPECT_NE(cpu_block_lookup_base(test_cpu(1), pc), nullptr);
  translation_cache->lookup_depth = 0;
}

TEST_F(ThumbJumpTableTest, SliceEndingAtACaseEnteredAtItsBudgetTestLeavesTheLoadedWord) {
  cpu_struct *arm9 = test_cpu(1);
  for (u32 unlinked : {0u, 1u}) {
    for (u32 ri : {2u, 3u}) {
      backward_layout_struct layout = make_backward_case_program(ri);
      u32 words[sizeof(layout.code) / 4];
      memcpy(words, layout.code, sizeof(layout.code));
      // The builder reads the bus, the translated loads the guest window,
      // whose pages that held code translated from the last form stay
      // read-only until the flush.
      cpu_block_flush(arm9, 0xFFFFFFFF);
      test_write_guest_code(backward_pc, words, sizeof(layout.code) / 4);
      memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(backward_pc)), layout.code, sizeof(layout.code));
      for (u32 table : {backward_table, backward_table + 0x100}) {
        test_write_guest_code(table, layout.table, cases);
        memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(table)), layout.table, sizeof(layout.table));
      }
      arm9->reg[5] = backward_table;
      if (unlinked) translate_with_cases_unlinked(backward_dispatch | 1);
      // Linked, the cases after the dispatch are entered past their test.
      for (u32 index = 0; index < (unlinked ? cases : 1); index++) {
        u32 ended_at_case = 0;
        for (s32 budget = 0; budget <= 24; budget++) {
          SCOPED_TRACE(testing::Message() << "unlinked " << unlinked << " ri r" << ri << " index " << index
                                          << " budget " << budget);
          test_guest_state_struct plain =
              run_thumb(budget, index, backward_table + 0x100, backward_table, backward_dispatch);
          u8 *plain_end = arm9->block_resume_ptr;
          test_guest_state_struct state =
              run_thumb(budget, index, backward_table, backward_table, backward_dispatch);
          EXPECT_EQ(arm9->block_resume_ptr, plain_end);
          // r5 holds the table each run read.
          for (u32 i = 0; i < 15; i++) {
            if (i == 5) continue;
            EXPECT_EQ(state.reg[i], plain.reg[i]) << "r" << i;
          }
          EXPECT_EQ(state.flags & 0xF0000000, plain.flags & 0xF0000000);
          u8 *case_entry =
              translation_cache_hash_lookup(&nds_system.translation_cache, layout.case_pc[index] | 1, 1);
          if (case_entry && plain_end == case_entry + 8) {
            ended_at_case++;
            EXPECT_EQ(state.reg[2], layout.table[index]);
          }
        }
        EXPECT_GT(ended_at_case, 0u) << "unlinked " << unlinked << " ri r" << ri << " index " << index;
      }
      ASSERT_TRUE(thumb_dispatch_is_a_host_jump(backward_dispatch));
    }
  }
}

// The table the dispatch was translated with is marked as translated code,
// so that a store to it drops the translation (the store itself is the ARM
// form's test: both forms mark their table the same way); the other table
// is not.
TEST_F(ThumbJumpTableTest, TheTableIsMarkedAsTranslatedCode) {
  thumb_layout_struct layout = make_thumb_program();
  load_thumb(layout);
  EXPECT_EQ(run_thumb(2000, 1, thumb_tables, thumb_tables).reg[8], layout.table[0][1]);
  ASSERT_TRUE(thumb_dispatch_is_a_host_jump());
  cpu_struct *arm9 = test_cpu(1);
  for (u32 k = 0; k < cases; k++) {
    EXPECT_TRUE(cpu_block_store_hits_code(arm9, thumb_tables + 4 * k, 4)) << k;
    EXPECT_FALSE(cpu_block_store_hits_code(arm9, thumb_tables + 16 + 4 * k, 4)) << k;
  }
}

// An interpreter's loop, as the bytecode benchmark runs it: the dispatch's
// block (ADD, CMP, LDRLS pc, BX lr for the end) charges its cycles at its
// resume point, and the tail's link back to it (LDRB of the next op, B)
// takes that charge with its own. Run in slices of every budget from 1 to
// 40 cycles, with a case that reads timer 0's count, it agrees with the
// translation that charges before the jump: registers, flags, the timer
// reads, the cycles charged and the number of slices.
constexpr u32 interpreter_pc = 0x02012000;
constexpr u32 interpreter_ops = 0x02012800;
constexpr u32 interpreter_exit = 0x02012F00;

struct interpreter_outcome_struct {
  test_guest_state_struct state;
  s64 charged;
  u32 slices;
  u32 head_charge;
  u32 head_given_back;  // the tail's link: ADD r10, r10, #head on its way to the marker
  std::vector<u32> slice_ends;  // the guest pc of each slice's resume point
  u32 precharge;                // the tail's pre-charged copy's charge
  u32 precharge_given_back;     // the cases' links: ADD r10, r10, #precharge
  u32 tail_translated;          // a block of the tail's own exists
};

// The tail reads timer 0 (LDR r7, [r8]; ADD r6, r6, r7) before the next
// op when timer_in_tail is set.
// The cases take the tail in only with joined set (see JoinedTails below):
// the other tests pin the links into a tail translated on its own.
interpreter_outcome_struct run_interpreter(u32 head_charges, s32 budget, u32 precharged_copies = 1,
                                           u32 timer_in_tail = 0, u32 joined = 0) {
  cpu_translate_head_charges = head_charges;
  cpu_translate_precharged_copies = precharged_copies;
  cpu_block_join_tails = joined;
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  auto at = [](u32 index) { return interpreter_pc + 4 * index; };
  u32 w[32] = {};
  w[0] = 0xE2800001;  // dispatch: add r0, r0, #1
  w[1] = 0xE3520003;  // cmp r2, #3
  w[2] = 0x979FF102;  // ldrls pc, [pc, r2, lsl #2]
  w[3] = 0xE12FFF1E;  // bx lr
  for (u32 k = 0; k < 4; k++) w[4 + k] = at(8 + 2 * k);
  w[8] = 0xE2855001;   // case 0: add r5, r5, #1
  w[10] = 0xE0855005;  // case 1: add r5, r5, r5
  w[12] = 0xE0255000;  // case 2: eor r5, r5, r0
  w[14] = 0xE1D870B0;  // case 3: ldrh r7, [r8]
  w[15] = 0xE0866007;  //   add r6, r6, r7
  for (u32 k = 0; k < 3; k++) w[9 + 2 * k] = branch(at(9 + 2 * k), at(20));
  w[16] = branch(at(16), at(20));
  u32 last = 20;
  if (timer_in_tail) {
    w[last++] = 0xE5987000;  // tail: ldr r7, [r8]
    w[last++] = 0xE0866007;  //   add r6, r6, r7
  }
  w[last] = 0xE7D42000;  // tail: ldrb r2, [r4, r0]
  w[last + 1] = branch(at(last + 1), at(0));
  test_write_guest_code(interpreter_pc, w, 32);
  const u8 ops[] = {0, 1, 3, 2, 1, 3, 0, 0, 2, 3, 1, 2, 3, 3, 0, 1, 2, 9};
  for (u32 i = 0; i < sizeof(ops); i++) store_memory8(bus, interpreter_ops + i, ops[i]);
  cpu_block_flush(arm9, 0xFFFFFFFF);
  // Timer 0 running from 0 at the system clock, started at the same point
  // of the slice for every run.
  arm9->cycles_remaining = budget;
  store_memory16(bus, 0x04000102, 0);
  store_memory16(bus, 0x04000100, 0);
  store_memory16(bus, 0x04000102, 0x80);
  interpreter_outcome_struct outcome = {};
  test_guest_state_struct &state = outcome.state;
  state.reg[0] = 0;
  state.reg[2] = ops[0];
  state.reg[4] = interpreter_ops;
  state.reg[5] = 7;
  state.reg[8] = 0x04000100;
  state.reg[14] = interpreter_exit;
  state.flags = 0x30000000;
  test_exit_at(arm9, interpreter_exit);
  arm9->pc = 0;
  arm9->block_resume_ptr = nullptr;
  u8 *resume = cpu_block_lookup_base(arm9, interpreter_pc);
  while (resume && outcome.slices < 400) {
    test_cpu(0)->cycles_remaining = -100000;
    arm9->block_resume_ptr = nullptr;
    test_run_block(arm9, resume, &state, budget);
    outcome.charged += budget - arm9->cycles_remaining;
    nds_system.global_cycles += static_cast<u64>(budget - arm9->cycles_remaining);
    if (arm9->pc == interpreter_exit) break;
    outcome.slices++;
    resume = arm9->block_resume_ptr;
    if (resume) outcome.slice_ends.push_back(cpu_block_metadata_of_entry(resume - ARM_BLOCK_RESUME_OFFSET)->pc);
  }
  EXPECT_EQ(arm9->pc, interpreter_exit);
  store_memory16(bus, 0x04000102, 0);
  u8 *dispatch = translation_cache_hash_lookup(&nds_system.translation_cache, interpreter_pc, 1);
  u8 *tail = translation_cache_hash_lookup(&nds_system.translation_cache, at(20), 1);
  if (dispatch) outcome.head_charge = cpu_block_metadata_of_entry(dispatch)->head_charge;
  if (tail && outcome.head_charge) {
    const u32 *code = reinterpret_cast<const u32 *>(tail);
    for (u32 i = 0; i < cpu_block_metadata_of_entry(tail)->translated_length / 4u; i++)
      if (code[i] == (0xE28AA000u | outcome.head_charge)) outcome.head_given_back++;
  }
  if (tail) outcome.precharge = cpu_block_metadata_of_entry(tail)->precharge;
  for (u32 k = 0; k < 4 && outcome.precharge; k++) {
    u8 *entry = translation_cache_hash_lookup(&nds_system.translation_cache, at(8 + 2 * k), 1);
    if (!entry) continue;
    const u32 *code = reinterpret_cast<const u32 *>(entry);
    for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++)
      if (code[i] == (0xE28AA000u | outcome.precharge)) outcome.precharge_given_back++;
  }
  outcome.tail_translated = tail != nullptr;
  arm9->cycles_remaining = budget;
  cpu_translate_head_charges = 1;
  cpu_translate_precharged_copies = 1;
  cpu_block_join_tails = 1;
  return outcome;
}

TEST_F(JumpTableTest, InterpreterLoopWithTheDispatchsChargeInItsLinkAgrees) {
  u32 timer_sums = 0;
  for (s32 budget = 1; budget <= 40; budget++) {
    SCOPED_TRACE(testing::Message() << "budget " << budget);
    u64 start_cycles = nds_system.global_cycles;
    interpreter_outcome_struct plain = run_interpreter(0, budget);
    // The timer counts from its start: the other run starts at the same
    // point of the system's time.
    nds_system.global_cycles = start_cycles;
    interpreter_outcome_struct folded = run_interpreter(1, budget);
    EXPECT_EQ(plain.head_charge, 0u);
    EXPECT_NE(folded.head_charge, 0u);
    EXPECT_EQ(folded.head_given_back, 1u);
    for (u32 i = 0; i < 16; i++) {
      EXPECT_EQ(plain.state.reg[i], folded.state.reg[i]) << "r" << i;
    }
    EXPECT_EQ(plain.state.flags, folded.state.flags);
    EXPECT_EQ(plain.charged, folded.charged);
    EXPECT_EQ(plain.slices, folded.slices);
    EXPECT_EQ(folded.state.reg[0], 18u);
    if (folded.state.reg[6] != 0) timer_sums++;
  }
  EXPECT_GT(timer_sums, 0u);
}

// The same loop with the tail translated twice: the cases' links charge
// the tail and the dispatch's head with their own and go into the tail's
// pre-charged copy, which jumps past the head with no test. Every budget
// from 1 to 60 cycles, with the tail's own timer read (whose slow path
// gives the charge back and goes on in the plain tail) or without: the
// same registers, flags, timer reads, cycles charged and slice ends as
// without the copy.
TEST_F(JumpTableTest, InterpreterLoopThroughTheTailsPrechargedCopyAgrees) {
  for (u32 timer_in_tail = 0; timer_in_tail < 2; timer_in_tail++) {
    for (s32 budget = 1; budget <= 60; budget++) {
      SCOPED_TRACE(testing::Message() << "timer in tail " << timer_in_tail << " budget " << budget);
      u64 start_cycles = nds_system.global_cycles;
      interpreter_outcome_struct plain = run_interpreter(1, budget, 0, timer_in_tail);
      nds_system.global_cycles = start_cycles;
      interpreter_outcome_struct copied = run_interpreter(1, budget, 1, timer_in_tail);
      EXPECT_EQ(plain.precharge, 0u);
      ASSERT_NE(copied.precharge, 0u);
      EXPECT_EQ(copied.precharge_given_back, 4u);
      for (u32 i = 0; i < 16; i++) {
        EXPECT_EQ(plain.state.reg[i], copied.state.reg[i]) << "r" << i;
      }
      EXPECT_EQ(plain.state.flags, copied.state.flags);
      EXPECT_EQ(plain.charged, copied.charged);
      EXPECT_EQ(plain.slices, copied.slices);
      EXPECT_EQ(plain.slice_ends, copied.slice_ends);
      EXPECT_EQ(copied.state.reg[0], 18u);
      if (timer_in_tail) {
        EXPECT_NE(copied.state.reg[6], 0u);
      }
    }
  }
}

// The same loop with each case taking the tail in after its B (one block
// of case and tail, whose one link is the tail's B back to the dispatch):
// every budget from 1 to 60 cycles, with the tail's own timer read (whose
// routine sees the budget with the case's cycles taken, as after the
// case's B) or without: the same registers, flags, timer reads and cycles
// charged as with the tail on its own, which is never translated now.
TEST_F(JumpTableTest, InterpreterLoopWithTheTailJoinedIntoEachCaseAgrees) {
  for (u32 timer_in_tail = 0; timer_in_tail < 2; timer_in_tail++) {
    for (s32 budget = 1; budget <= 60; budget++) {
      SCOPED_TRACE(testing::Message() << "timer in tail " << timer_in_tail << " budget " << budget);
      u64 start_cycles = nds_system.global_cycles;
      interpreter_outcome_struct apart = run_interpreter(1, budget, 1, timer_in_tail, 0);
      nds_system.global_cycles = start_cycles;
      interpreter_outcome_struct joined = run_interpreter(1, budget, 1, timer_in_tail, 1);
      EXPECT_TRUE(apart.tail_translated);
      EXPECT_FALSE(joined.tail_translated);
      for (u32 i = 0; i < 16; i++) {
        EXPECT_EQ(apart.state.reg[i], joined.state.reg[i]) << "r" << i;
      }
      EXPECT_EQ(apart.state.flags, joined.state.flags);
      EXPECT_EQ(apart.charged, joined.charged);
      EXPECT_EQ(joined.state.reg[0], 18u);
      if (timer_in_tail) {
        EXPECT_NE(joined.state.reg[6], 0u);
      }
    }
  }
}

}  // namespace
