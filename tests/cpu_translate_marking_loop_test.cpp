// The marking loops of a sieve translated with their body two and four
// times, compared with the plain translation (one body): a Thumb loop that
// names neither r12 nor r13 borrows their homes for its stores' code-free
// stretch, and storing across the stretch's ends into code above and below
// it finds the code; one that names r12 or sp borrows nothing. Its head
// tests a round's first and last address at once and runs copies with
// untested stores when they pass: the loop counting its passes runs every
// step (0, 2^k and over, steps that wrap within a round, down) and the
// stretch taken away, after a first run has given it its stretch. The ARM
// form, bounded by the loop's compare, makes its later copies' stores with
// no test where the first copy's holds.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu_block.h"
#include "cpu_translate.h"
#include "io_access.h"
#include "loop_translate_support.h"
#include "low_view_store_sites.h"
#include "signal_handlers.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

// A sieve's marking loop in Thumb code, storing r4 (counted up) at r2 + r3
// with r3 stepping by r6 until it reaches r5; two forms that name r12 or
// sp, which must not borrow them. Two ARM fences of code (bx lr) bound the
// stretch its stores go to: [fence_below + 4, fence_above).
// loop: strb r4, [r2, r3]; adds r4, #1; (add r12, r4 | add sp, #4);
// adds r3, r3, r6; cmp r3, r5; bne loop; bx lr
constexpr u32 marking_loop_pc = 0x02008000;
constexpr u32 fence_below = 0x02008100, fence_above = 0x02008200, marking_halt_pc = 0x02008800;
constexpr u32 marking_bytes = 0x500;

struct marking_program_struct {
  const char *name;
  std::vector<u32> code;
  u32 borrows;
  u32 arm = 0;  // ARM code (the loop's entry without the Thumb bit)
};

const marking_program_struct marking_programs[] = {
    {"marking", {0x340154D4, 0x42AB199B, 0x4770D1FA}, 1},
    {"marking with r12", {0x340154D4, 0x199B44A4, 0xD1F942AB, 0x00004770}, 0},
    {"marking with sp", {0x340154D4, 0x199BB001, 0xD1F942AB, 0x00004770}, 0},
};

struct marking_case_struct {
  const char *name;
  u32 first;  // r3 at the start
  u32 step;   // r6
  u32 end;    // r5
};

const marking_case_struct marking_cases[] = {
    {"up into the code above the stretch", 0x1F0, 1, 0x208},
    {"down into the code below the stretch", 0x110, 0xFFFFFFFF, 0xF8},
    {"up to the first byte of the code above", 0x1F0, 1, 0x201},
    {"down to the last byte of the code below", 0x110, 0xFFFFFFFF, 0x102},
    {"inside the stretch to its last byte", 0x1C0, 1, 0x200},
    {"inside the stretch down to its first byte", 0x140, 0xFFFFFFFF, 0x103},
};

struct marking_outcome_struct {
  test_guest_state_struct state;
  s64 charged;
  std::vector<u8> bytes;  // from 0x020080F0, marking_bytes of them
  u32 fences_are_code;    // bit 0 below, bit 1 above
  u32 borrowing;
  u32 enabled;
  u32 folded;  // SUB r9, r9, rb in the translation
  u32 plain;  // untested register-offset byte stores (STRB rd, [rn, rm]) in the translation
  u32 untested_faults;  // such stores that faulted during the run
  u32 untested;  // STRB rd, [rn, r12]: a round-tested loop's untested stores
  u32 warm_prologue;  // the warm-up gave the loop its stretch
};

// How a run goes besides its case: a first run of the same translation
// that gives the loop its stretch (warm_up: r3 from, r5 to, by 1), the
// stretch taken away before the case runs, the case entered at the
// borrowing copy's prologue (as the block's resume point does with a
// stretch), and the case's slices of budget, the stretch taken away
// between them.
struct marking_run_struct {
  u32 warm_up_first = 0;
  u32 warm_up_end = 0;
  u32 take_away = 0;
  u32 at_prologue = 0;
  s32 budget = 100000;
  u32 take_away_between_slices = 0;
};

// The borrowing copy's prologue, where the block's resume point branches
// while the loop has its stretch (null: it has none).
u8 *borrowing_prologue(u8 *entry) {
  const u32 *resume = reinterpret_cast<const u32 *>(entry + ARM_BLOCK_RESUME_OFFSET);
  if ((*resume >> 24) != 0xEA) return nullptr;
  s32 offset = static_cast<s32>(*resume << 8) >> 6;
  return reinterpret_cast<u8 *>(const_cast<u32 *>(resume)) + 8 + offset;
}

// Runs the loop from entry with r3, r5 and r6 as given, in slices of
// budget; the cycles charged.
s64 run_marking_once(u8 *entry, test_guest_state_struct *state, u32 first, u32 step, u32 end,
                     const marking_run_struct &run) {
  cpu_struct *arm9 = test_cpu(1);
  state->reg[3] = first;
  state->reg[5] = end;
  state->reg[6] = step;
  arm9->state = ARM_CPU_STATE_ACTIVE;
  test_cpu(0)->cycles_remaining = -100000;
  arm9->pc = 0;
  arm9->block_resume_ptr = nullptr;
  test_run_block(arm9, entry, state, run.budget);
  s64 charged = run.budget - arm9->cycles_remaining;
  for (u32 slices = 0; arm9->state != ARM_CPU_STATE_HALTED && slices < 100000; slices++) {
    if (run.take_away_between_slices) low_view_store_sites_restore_all();
    u8 *resume = arm9->block_resume_ptr;
    if (!resume && arm9->pc) resume = cpu_block_lookup_base(arm9, arm9->pc);
    if (!resume) break;
    test_cpu(0)->cycles_remaining = -100000;
    arm9->block_resume_ptr = nullptr;
    test_run_block(arm9, resume, state, run.budget);
    charged += run.budget - arm9->cycles_remaining;
  }
  EXPECT_EQ(arm9->state, ARM_CPU_STATE_HALTED);
  EXPECT_EQ(arm9->pc, marking_halt_pc + 4);
  return charged;
}

marking_outcome_struct run_marking(const marking_program_struct &program, const marking_case_struct &c,
                                   u32 copies, const marking_run_struct &run = {}) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  cpu_translate_loop_copies = copies;
  marking_outcome_struct outcome = {};
  const u32 fence = 0xE12FFF1E;
  cpu_block_flush(arm9, 0xFFFFFFFF);
  test_write_guest_code(marking_loop_pc, program.code.data(), static_cast<u32>(program.code.size()));
  for (u32 i = 0; i < marking_bytes; i++) store_memory8(bus, 0x020080F0 + i, 0);
  test_write_guest_code(fence_below, &fence, 1);
  test_write_guest_code(fence_above, &fence, 1);
  EXPECT_NE(cpu_block_lookup_base(arm9, fence_below), nullptr);
  EXPECT_NE(cpu_block_lookup_base(arm9, fence_above), nullptr);
  EXPECT_TRUE(cpu_block_store_hits_code(arm9, fence_below, 4) && cpu_block_store_hits_code(arm9, fence_above, 4));
  u8 *entry = cpu_block_lookup_base(arm9, marking_loop_pc | (program.arm ? 0 : 1));
  EXPECT_NE(entry, nullptr);
  if (!entry) return outcome;
  outcome.borrowing = borrowing_tests(entry);
  outcome.folded = folded_base_loads(entry);
  outcome.plain = translated_words_matching(entry, 0xFFF00FF0, 0xE7C00000);
  outcome.untested = translated_words_matching(entry, 0xFFF00FFF, 0xE7C0000C);
  // A store into code flushes every block (the harness's exit with them):
  // the loop returns to guest code that halts the CPU instead.
  const u32 halt = 0xEE070F90;  // mcr p15, 0, r0, c7, c0, 4
  test_write_guest_code(marking_halt_pc, &halt, 1);
  arm9->cpsr = program.arm ? 0x93 : 0xB3;
  arm9->mode = ARM_CPU_MODE_SUPERVISOR;
  arm9->active_interrupts = 0;
  test_guest_state_struct &state = outcome.state;
  state.reg[2] = marking_loop_pc;
  state.reg[4] = 0x40;
  state.reg[12] = initial_r12;
  state.reg[13] = initial_sp;
  state.reg[14] = marking_halt_pc;
  state.flags = 0x10000000;
  u32 patched_to_loop = signal_low_view_statistics.patched_to_loop;
  u32 untested_stores = signal_low_view_statistics.untested_stores;
  if (run.warm_up_end) {
    run_marking_once(entry, &state, run.warm_up_first, 1, run.warm_up_end, {});
    outcome.warm_prologue = borrowing_prologue(entry) != nullptr;
    state.reg[4] = 0x40;
    state.reg[14] = marking_halt_pc;
  }
  u8 *start = entry;
  if (run.at_prologue && borrowing_prologue(entry)) start = borrowing_prologue(entry);
  if (run.take_away) low_view_store_sites_restore_all();
  outcome.charged = run_marking_once(start, &state, c.first, c.step, c.end, run);
  arm9->state = ARM_CPU_STATE_ACTIVE;
  outcome.enabled = signal_low_view_statistics.patched_to_loop - patched_to_loop;
  outcome.untested_faults = signal_low_view_statistics.untested_stores - untested_stores;
  for (u32 i = 0; i < marking_bytes; i++) outcome.bytes.push_back(static_cast<u8>(load_memory8(bus, 0x020080F0 + i)));
  outcome.fences_are_code = cpu_block_store_hits_code(arm9, fence_below, 4) |
                            (cpu_block_store_hits_code(arm9, fence_above, 4) << 1);
  cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
  return outcome;
}

// Each store lands where the bus reads it, the fences it reaches are found
// (their blocks dropped: no longer code), and everything agrees with the
// plain translation; r12 and sp come back exactly.
TEST_F(LoopTranslateTest, BorrowedStretchEndsFindTheCodeAroundIt) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const marking_program_struct &program : marking_programs) {
    for (const marking_case_struct &c : marking_cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.name);
      marking_outcome_struct plain = run_marking(program, c, 1);
      EXPECT_EQ(plain.borrowing, 0u);
      for (u32 copies : {2u, 4u}) {
        SCOPED_TRACE("copies " + std::to_string(copies));
        marking_outcome_struct copied = run_marking(program, c, copies);
        EXPECT_EQ(copied.borrowing, program.borrows ? copies : 0u);
        // Its base r2 folded into the borrowed registers.
        EXPECT_EQ(copied.folded, program.borrows ? copies + 1 : 0u);
        // (A store into a fence flushes every block: the loop is translated
        // again and given its stretch again.)
        if (program.borrows) {
          EXPECT_GE(copied.enabled, 1u);
        } else {
          EXPECT_EQ(copied.enabled, 0u);
        }
        expect_same_run(copied.state, plain.state, copied.charged, plain.charged, copied.bytes, plain.bytes);
        EXPECT_EQ(copied.fences_are_code, plain.fences_are_code);
        // Exact values: the n-th store wrote 0x40 + n at r2 + r3.
        u32 passes = 0;
        for (u32 offset = c.first; offset != c.end; offset += c.step, passes++) {
          EXPECT_EQ(copied.bytes[offset - 0xF0], static_cast<u8>(0x40 + passes)) << std::hex << offset;
        }
        EXPECT_EQ(copied.state.reg[4], 0x40 + passes);
        // A store into either fence was found: its block (with every other)
        // is gone.
        u32 hits_a_fence = c.end < 0x103 || c.end > 0x200;
        EXPECT_EQ(copied.fences_are_code, hits_a_fence ? 0u : 3u);
        if (program.borrows) {
          EXPECT_EQ(copied.state.reg[12], initial_r12);
          EXPECT_EQ(copied.state.reg[13], initial_sp);
        }
      }
    }
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

// The sieve's marking loop in ARM code, its index bounded by the loop's
// compare: strb r4, [r2, r3]; add r4, r4, #1; add r12, r12, r4 (names r12:
// no borrowing); add r3, r3, r6; then cmp r5, r3; bhi loop or cmp r3, r5;
// bcc loop; bx lr. The later copies' stores go untested where the first
// copy found r2 + r5 below 0x04000000.
const marking_program_struct arm_marking_programs[] = {
    {"ARM marking, HI", {0xE7C24003, 0xE2844001, 0xE08CC004, 0xE0833006, 0xE1550003, 0x8AFFFFF9, 0xE12FFF1E}, 0, 1},
    {"ARM marking, CC", {0xE7C24003, 0xE2844001, 0xE08CC004, 0xE0833006, 0xE1530005, 0x3AFFFFF9, 0xE12FFF1E}, 0, 1},
};

const marking_case_struct arm_marking_cases[] = {
    {"up into the code above the stretch", 0x1F0, 1, 0x208},
    {"up to the first byte of the code above", 0x1F0, 1, 0x201},
    {"inside the stretch to its last byte", 0x1C0, 1, 0x200},
    {"inside the stretch by threes", 0x104, 3, 0x1FF},
    {"one pass", 0x150, 0x40, 0x151},
    // r2 + r5 past the low view: the first copy's test fails and the
    // passes go on in the checked copy, through shared WRAM and I/O (no
    // untested store is made, none faults).
    {"up through shared WRAM into I/O", 0x1F0, 0x01000000, 0x02800000},
};

TEST_F(LoopTranslateTest, BoundedMarkingStoresMatchThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const marking_program_struct &program : arm_marking_programs) {
    for (const marking_case_struct &c : arm_marking_cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.name);
      marking_outcome_struct plain = run_marking(program, c, 1);
      EXPECT_EQ(plain.plain, 0u);
      for (u32 copies : {2u, 4u}) {
        SCOPED_TRACE("copies " + std::to_string(copies));
        marking_outcome_struct copied = run_marking(program, c, copies);
        EXPECT_EQ(copied.borrowing, 0u);
        // Stores into a fence flush the loop before it is looked at again.
        if (copied.fences_are_code == 3) {
          EXPECT_EQ(copied.plain, copies - 1);
        }
        if (c.end > 0x1000) {
          EXPECT_EQ(copied.untested_faults, 0u);
        }
        expect_same_run(copied.state, plain.state, copied.charged, plain.charged, copied.bytes, plain.bytes);
        EXPECT_EQ(copied.fences_are_code, plain.fences_are_code);
        u32 passes = 0;
        for (u32 offset = c.first; offset < c.end; offset += c.step, passes++) {
          if (offset - 0xF0 < 0x120) {
            EXPECT_EQ(copied.bytes[offset - 0xF0], static_cast<u8>(0x40 + passes)) << std::hex << offset;
          }
        }
        EXPECT_EQ(copied.state.reg[4], 0x40 + passes);
        EXPECT_EQ(copied.fences_are_code, c.end > 0x200 && c.end < 0x1000 ? 0u : 3u);
      }
    }
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

// The marking loop counting its passes instead (the sieve's store and
// step, r4 from 0x40 up to r5): strb r4, [r2, r3]; adds r3, r3, r6;
// adds r4, #1; cmp r4, r5; bne loop; bx lr. Its copies that borrow test a
// round's first and last address at the loop head and run untested copies
// (STRB r4, [r3, r12]) when both lie in the stretch and the step is below
// its size. Each case runs after a first run has given the loop the
// stretch [0x02008180, 0x02008200) (128 bytes below the fence above).
const marking_program_struct counting_program = {"marking by count", {0x199B54D4, 0x42AC3401, 0x4770D1FA}, 1};

struct counting_case_struct {
  marking_case_struct marking;  // end: r5, 0x40 + passes
  marking_run_struct run;
};

constexpr u32 warm_first = 0x1A0, warm_end = 0x80;

const counting_case_struct counting_cases[] = {
    {{"inside the stretch", 0x181, 1, 0x40 + 0x70}, {warm_first, warm_end}},
    {{"a step of 0", 0x190, 0, 0x40 + 22}, {warm_first, warm_end}},
    {{"a step of 2^k", 0x184, 0x80, 0x40 + 6}, {warm_first, warm_end}},
    {{"a step over 2^k", 0x1C0, 0x101, 0x40 + 5}, {warm_first, warm_end}},
    // Three steps come to 2 (mod 2^32): the round's last address lies
    // beside its first, the ones between far outside.
    {{"steps that wrap within a round", 0x190, 0x55555556, 0x40 + 9}, {warm_first, warm_end}},
    {{"down by one", 0x1F0, 0xFFFFFFFF, 0x40 + 0x50}, {warm_first, warm_end}},
    {{"into the stretch from below it", 0x150, 4, 0x40 + 0x18}, {warm_first, warm_end}},
    {{"the last rounds into the code above", 0x1E0, 4, 0x40 + 12}, {warm_first, warm_end}},
    // Its last round begins inside and goes on into the fence above.
    {{"the last round past the stretch's end", 0x1C1, 3, 0x40 + 0x16}, {warm_first, warm_end}},
    {{"the stretch taken away between slices", 0x1A0, 1, 0x40 + 0x58},
     {warm_first, warm_end, 0, 0, 37, 1}},
    // The borrowing copy entered with no stretch (as where the stretch is
    // taken away while it runs): every round must go to the tested copies,
    // whose stores fault beside the code until the stretch is given again.
    {{"entered with the stretch taken away", 0x1A0, 1, 0x40 + 0x40}, {warm_first, warm_end, 1, 1}},
};

TEST_F(LoopTranslateTest, RoundTestedStoresMatchThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const counting_case_struct &t : counting_cases) {
    const marking_case_struct &c = t.marking;
    SCOPED_TRACE(c.name);
    marking_outcome_struct plain = run_marking(counting_program, c, 1, t.run);
    EXPECT_EQ(plain.untested, 0u);
    for (u32 copies : {2u, 4u}) {
      SCOPED_TRACE("copies " + std::to_string(copies));
      marking_outcome_struct copied = run_marking(counting_program, c, copies, t.run);
      EXPECT_EQ(copied.borrowing, copies);
      EXPECT_EQ(copied.folded, copies + 1);
      EXPECT_TRUE(copied.warm_prologue);
      // (A store into a fence drops the block, which is made again.)
      if (copied.fences_are_code == 3) {
        EXPECT_EQ(copied.untested, copies);
      }
      // (In slices the cycles are left out: where a slice ends moves with
      // the copies' budget tests, and the halt after the loop ends its
      // slice; the four-copy translation differs there before the round
      // test too.)
      s64 plain_charged = t.run.budget < 100000 ? copied.charged : plain.charged;
      expect_same_run(copied.state, plain.state, copied.charged, plain_charged, copied.bytes, plain.bytes);
      EXPECT_EQ(copied.fences_are_code, plain.fences_are_code);
      // Exact values: pass n stored 0x40 + n at r2 + r3 (the last one to a
      // byte wins), after the first run's.
      std::vector<u8> expected(marking_bytes, 0);
      for (u32 n = 0; n < warm_end - 0x40; n++) expected[warm_first + n - 0xF0] = static_cast<u8>(0x40 + n);
      u32 offset = c.first;
      for (u32 n = 0; n < c.end - 0x40; n++, offset += c.step) {
        if (offset - 0xF0 < marking_bytes) expected[offset - 0xF0] = static_cast<u8>(0x40 + n);
      }
      for (u32 fence : {fence_below, fence_above}) {
        for (u32 i = 0; i < 4; i++) expected[fence - 0x020080F0 + i] = copied.bytes[fence - 0x020080F0 + i];
      }
      EXPECT_EQ(copied.bytes, expected);
      EXPECT_EQ(copied.state.reg[3], offset);
      EXPECT_EQ(copied.state.reg[4], c.end);
      EXPECT_EQ(copied.state.reg[12], initial_r12);
      EXPECT_EQ(copied.state.reg[13], initial_sp);
    }
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

// The marking loop storing words or halfwords at an odd r2 + r3: the
// console clears the address's low bits, so each pass's value lands at
// the aligned address below, in the copies as in the plain translation.
// str r4, [r2, r3] or strh r4, [r2, r3]; adds r4, #1; adds r3, r3, r6;
// cmp r3, r5; bne loop; bx lr
TEST_F(LoopTranslateTest, WideStoresAtOddAddressesAlignAsThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  const struct {
    marking_program_struct program;
    u32 size;
  } wide[] = {
      {{"word", {0x340150D4, 0x42AB199B, 0x4770D1FA}, 1}, 4},
      {{"halfword", {0x340152D4, 0x42AB199B, 0x4770D1FA}, 1}, 2},
  };
  for (const auto &w : wide) {
    for (u32 misalign = 1; misalign < w.size; misalign++) {
      const marking_case_struct c = {"odd", 0x140 + misalign, w.size, 0x1C0 + misalign};
      SCOPED_TRACE(std::string(w.program.name) + " misaligned by " + std::to_string(misalign));
      marking_outcome_struct plain = run_marking(w.program, c, 1);
      for (u32 copies : {2u, 4u}) {
        SCOPED_TRACE("copies " + std::to_string(copies));
        marking_outcome_struct copied = run_marking(w.program, c, copies);
        expect_same_run(copied.state, plain.state, copied.charged, plain.charged, copied.bytes, plain.bytes);
        for (u32 n = 0; n < 0x80 / w.size; n++) {
          u32 at = 0x140 + n * w.size - 0xF0;
          EXPECT_EQ(copied.bytes[at], static_cast<u8>(0x40 + n)) << std::hex << at;
          for (u32 i = 1; i < w.size; i++) EXPECT_EQ(copied.bytes[at + i], 0u) << std::hex << at + i;
        }
      }
    }
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

}  // namespace
