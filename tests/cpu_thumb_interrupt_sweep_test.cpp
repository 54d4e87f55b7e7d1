// Interrupts taken anywhere in translated Thumb code leave every register,
// every flag (the sticky Q too), the Thumb state and memory as they were. Random Thumb
// sequences (tests/support/thumb_sequence.h) run through the recompiler
// once without interrupts; then again with the slice ended and an
// interrupt taken at every block entry, after every possible number of
// cycles (one interrupt, at each point the budget can run out), and at
// periods of 1 to 40 cycles. The interrupt is taken as the loop head takes
// it: the pc from the block the slice stopped at, the flags merged into
// the CPSR, the IRQ entry (banked lr, SPSR with the T bit), then the
// handler's SUBS pc, lr, #4 through the runtime's SPSR restore, with the
// flags the handler left behind in the host state (Q the other way round). An interrupt inside a
// block (an I/O store, a halt) returns to a pc no block starts at: each
// sequence is also stopped at every instruction it surely runs (a BX r7
// written there) and continued from there into freshly built blocks.
// KELVASH_THUMB_SWEEP_SEQUENCES widens the sweep by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "arm/signal_handlers.h"
#include "cpu.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "system.h"
#include "thumb_sequence.h"
#include "translate_harness.h"
#include "translating_machine.h"

extern "C" u8 *arm_runtime_spsr_restore(cpu_struct *cpu, u32 pc);

namespace {

constexpr s32 unlimited = 1 << 24;

struct outcome_struct {
  test_guest_state_struct state;
  u32 pc;  // where the sequence left: its BX r7
  std::vector<u8> memory;  // buffer, then the stack words
  u32 interrupts;
  u32 cycles;
};

// Guest memory as the translated code sees it: the low view, where the
// guest address is the host address (main RAM, or the DTCM over it).
u8 *guest_bytes(u32 address) { return reinterpret_cast<u8 *>(static_cast<uintptr_t>(address)); }

bool in_dtcm(u32 address) {
  return address >= nds_system.memory.dtcm_base && address < nds_system.memory.dtcm_end;
}

// Main RAM is written through main_ram (its low view pages that hold
// translated code are read-only), the TCMs directly.
void write_guest(u32 address, const void *data, u32 size) {
  if (address < nds_system.memory.itcm_end) memcpy(nds_system.memory.itcm + (address & 0x7FFF), data, size);
  else if (in_dtcm(address)) memcpy(guest_bytes(address), data, size);
  else memcpy(nds_system.memory.main_ram + (address & 0x3FFFFF), data, size);
}

// Where the sequences, their buffer (and exit pc) and stack lie: the code
// crosses a 4 KB page of main RAM, with the data in a page of its own, in
// the page the code ends in (its stores fault and complete beside the
// code) or in the DTCM; or the code is in the ITCM.
const thumb_sequence_layout_struct layouts[] = {
    {0x02300F80, 0x02310C00, 0x02311100},
    {0x02300F80, 0x02301C00, 0x02301F00},
    {0x02300F80, 0x027E1C00, 0x027E2100},
    {0x01FF8F80, 0x02310C00, 0x02311100},
};
constexpr u32 layout_count = sizeof(layouts) / sizeof(layouts[0]);

class ThumbInterruptSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }

  void SetUp() override {
    cpu_translate_clean_check = 1;
    cpu = test_cpu(1);
    // System mode: the IRQ mode's sp and lr are a bank of their own.
    cpu->cpsr = 0x1F;
    execute_arm_set_cpu_mode_from_cpsr(cpu);
    cpu->active_interrupts = 0;
  }

  void load(const std::vector<u16> &code) {
    cpu_block_flush(cpu, 0xFFFFFFFF);
    write_guest(layout.code, code.data(), static_cast<u32>(2 * code.size()));
    write_guest(handler_pc, handler_code, sizeof(handler_code));
    cpu_block_flush(cpu, 0xFFFFFFFF);
  }

  test_guest_state_struct initial_state(u32 seed) {
    std::vector<u8> memory(memory_bytes());
    u32 x = seed * 0x9E3779B9u + 1;
    for (u8 &byte : memory) {
      x = x * 1664525u + 1013904223u;
      byte = static_cast<u8>(x >> 24);
    }
    write_guest(layout.buffer, memory.data(), THUMB_SEQUENCE_BUFFER_BYTES);
    write_guest(stack_start(), memory.data() + THUMB_SEQUENCE_BUFFER_BYTES, stack_bytes());
    test_guest_state_struct state = {};
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01010101u * (i + 1) + seed * 0x1234567u;
    state.reg[7] = layout.buffer;
    state.reg[13] = layout.stack;
    state.reg[14] = 0x02345678u + 2 * seed;
    // Q (bit 27) set for seeds 16-31.
    state.flags = ((seed & 0xF) << 28) | ((seed & 0x10) << 23);
    return state;
  }

  u32 stack_start() const { return layout.stack - 4 * THUMB_SEQUENCE_STACK_BELOW_WORDS; }
  u32 stack_bytes() const {
    return 4 * (THUMB_SEQUENCE_STACK_BELOW_WORDS + THUMB_SEQUENCE_STACK_ABOVE_WORDS);
  }
  u32 memory_bytes() const { return THUMB_SEQUENCE_BUFFER_BYTES + stack_bytes(); }

  std::vector<u8> read_memory() const {
    std::vector<u8> memory(memory_bytes());
    memcpy(memory.data(), guest_bytes(layout.buffer), THUMB_SEQUENCE_BUFFER_BYTES);
    memcpy(memory.data() + THUMB_SEQUENCE_BUFFER_BYTES, guest_bytes(stack_start()), stack_bytes());
    return memory;
  }

  // One slice: back with the CPU's state in *state; true when the
  // sequence reached its end.
  bool run_slice(u8 *entry, test_guest_state_struct *state, s32 budget) {
    test_cpu(0)->cycles_remaining = -100000;
    cpu->pc = 0;
    cpu->block_resume_ptr = nullptr;
    test_exit_at(cpu, layout.buffer);
    test_run_block(cpu, entry, state, budget);
    return cpu->pc == layout.buffer;
  }

  // The interrupt at the block entry the slice stopped at, the handler's
  // return, and the block to go on with.
  u8 *take_interrupt(test_guest_state_struct *state, u32 seed) {
    u8 *resume = cpu->block_resume_ptr;
    EXPECT_NE(resume, nullptr);
    if (!resume) return nullptr;
    u32 pc = cpu_block_metadata_of_entry(resume - 8)->pc;
    cpu->pc = pc;
    cpu->cpsr = (cpu->cpsr & 0x07FFFFFF) | (cpu->native_flags & 0xE0000000) |
                (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & 0x18000000);
    execute_arm_raise_interrupt(cpu);
    EXPECT_EQ(cpu->spsr[ARM_CPU_MODE_IRQ] & ARM_CPSR_T_BIT, (pc & 1) ? ARM_CPSR_T_BIT : 0u);
    EXPECT_EQ(cpu->reg[14], (pc & ~1u) + 4);
    // The handler leaves flags of its own in the host state.
    cpu->native_flags = seed * 0x5BD1E995u;
    cpu->save_space[CPU_SAVE_SPACE_GUEST_V] = ((seed << 28) & 0x10000000) | (~cpu->cpsr & 0x08000000);
    u8 *entry = arm_runtime_spsr_restore(cpu, cpu->reg[14] - 4);
    memcpy(state->reg, cpu->reg, sizeof(state->reg));
    state->flags = (cpu->native_flags & 0xE0000000) | (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & 0x18000000);
    return entry;
  }

  // The interrupt into the translated handler at handler_pc (IRQ mode, its
  // own stack), which returns into the sequence itself.
  u8 *enter_handler(test_guest_state_struct *state) {
    u8 *resume = cpu->block_resume_ptr;
    EXPECT_NE(resume, nullptr);
    if (!resume) return nullptr;
    cpu->pc = cpu_block_metadata_of_entry(resume - 8)->pc;
    cpu->cpsr = (cpu->cpsr & 0x07FFFFFF) | (cpu->native_flags & 0xE0000000) |
                (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & 0x18000000);
    execute_arm_raise_interrupt(cpu);
    cpu->reg[13] = irq_stack;
    memcpy(state->reg, cpu->reg, sizeof(state->reg));
    return cpu_block_lookup_base(cpu, handler_pc);
  }

  // Runs from pc with the first slice first_budget cycles long and every
  // later one period cycles long; the interrupts go through the translated
  // handler or are taken and returned from by the runtime's routines alone.
  outcome_struct run(u32 pc, test_guest_state_struct state, s32 first_budget, s32 period,
                     bool translated_handler = false) {
    outcome_struct outcome = {};
    u8 *entry = cpu_block_lookup_base(cpu, pc);
    s32 budget = first_budget;
    u32 cycles = 0;
    for (u32 slice = 0; entry && slice < 100000; slice++) {
      bool done = run_slice(entry, &state, budget);
      cycles += static_cast<u32>(budget - cpu->cycles_remaining);
      if (done) {
        outcome.state = state;
        outcome.pc = cpu->pc;
        outcome.memory = read_memory();
        outcome.cycles = cycles;
        return outcome;
      }
      budget = period;
      if ((cpu->cpsr & 0x1F) == 0x12) {
        // The slice ended inside the handler, with interrupts masked.
        entry = cpu->block_resume_ptr;
        continue;
      }
      entry = translated_handler ? enter_handler(&state) : take_interrupt(&state, slice);
      outcome.interrupts++;
      // The handler's own cycles come on top: the code interrupted goes
      // on before the next interrupt.
      if (translated_handler) budget = period + handler_cycles;
    }
    ADD_FAILURE() << "the sequence never reached its end";
    return outcome;
  }

  static std::string describe(const outcome_struct &outcome) {
    char text[64];
    std::string s;
    for (u32 i = 0; i < 15; i++) {
      snprintf(text, sizeof(text), "r%u=%08x ", i, outcome.state.reg[i]);
      s += text;
    }
    snprintf(text, sizeof(text), "nzcvq=%02x pc=%08x", outcome.state.flags >> 27, outcome.pc);
    return s + text;
  }

  // Registers, N Z C V Q, the pc left at (ARM state, at the buffer) and memory.
  static bool same(const outcome_struct &a, const outcome_struct &b) {
    return memcmp(a.state.reg, b.state.reg, 15 * 4) == 0 &&
           (a.state.flags & 0xF8000000) == (b.state.flags & 0xF8000000) && a.pc == b.pc &&
           a.memory == b.memory;
  }

  void expect_same(const outcome_struct &reference, const outcome_struct &outcome,
                   const std::string &what) {
    EXPECT_TRUE(same(reference, outcome)) << what << "\n without: " << describe(reference)
                                          << "\n with:    " << describe(outcome);
  }

  static u32 sequences(u32 in_ci) {
    const char *wide = getenv("KELVASH_THUMB_SWEEP_SEQUENCES");
    return wide ? static_cast<u32>(strtoul(wide, nullptr, 0)) : in_ci;
  }

  cpu_struct *cpu = nullptr;
  thumb_sequence_layout_struct layout = layouts[0];
  static constexpr u32 handler_pc = 0x02320000;
  static constexpr u32 irq_stack = 0x02321000;
  static constexpr s32 handler_cycles = 48;
  // Saves what it uses, sets N and V and (saturating) Q (ARM code), then N
  // with C clear (in Thumb code, entered with BLX), restores and returns
  // with SUBS pc, lr.
  static constexpr u32 handler_code[] = {
      0xE92D500F,  // stmdb sp!, {r0-r3, r12, lr}
      0xE3E00102,  // mvn r0, #0x80000000
      0xE2900001,  // adds r0, r0, #1
      0xE1003050,  // qadd r3, r0, r0
      0xE3B03000,  // movs r3, #0
      0xE50D0004,  // str r0, [sp, #-4]
      0xE28F1009,  // add r1, pc, #9: the Thumb code, bit 0 set
      0xE12FFF31,  // blx r1
      0xE8BD500F,  // ldmia sp!, {r0-r3, r12, lr}
      0xE25EF004,  // subs pc, lr, #4
      0x28012000,  // movs r0, #0; cmp r0, #1
      0x46C04770,  // bx lr; nop
  };
};

// Every block entry, every single point the budget can run out at, and
// periodic interrupts: the same registers, flags, state and memory.
TEST_F(ThumbInterruptSweepTest, InterruptsAtEveryBlockEntryAndCycleLeaveThumbCodeAlone) {
  u32 count = sequences(48);
  u64 runs = 0, interrupts = 0;
  for (u32 seed = 1; seed <= count; seed++) {
    layout = layouts[seed % layout_count];
    SCOPED_TRACE(testing::Message() << "sequence " << seed << std::hex << ", buffer at " << layout.buffer);
    std::vector<u16> code = thumb_sequence_generate(seed, layout, {24, 0}, nullptr);
    load(code);
    test_guest_state_struct start = initial_state(seed);
    outcome_struct reference = run(layout.code | 1, start, unlimited, unlimited);
    ASSERT_EQ(reference.pc, layout.buffer);
    ASSERT_EQ(reference.interrupts, 0u);
    if (layout.code < 0x02000000) {
      EXPECT_NE(*translation_cache_itcm_slot(&nds_system.translation_cache, layout.code | 1), nullptr);
    }
    // The same run again: nothing depends on whether its blocks existed.
    initial_state(seed);
    expect_same(reference, run(layout.code | 1, start, unlimited, unlimited), "again");

    for (bool translated : {false, true}) {
      std::string how = translated ? " (translated handler)" : " (runtime return)";
      initial_state(seed);
      outcome_struct every = run(layout.code | 1, start, 0, 0, translated);
      expect_same(reference, every, "an interrupt at every block entry" + how);
      EXPECT_GT(every.interrupts, 0u);
      // The translated handler ran: its store (beside its own code, on
      // a write-protected page) is there.
      if (translated) {
        u32 stored;
        memcpy(&stored, guest_bytes(irq_stack - 28), 4);
        EXPECT_EQ(stored, 0x80000000u);
      }
      interrupts += every.interrupts;
      runs++;
      for (u32 budget = 0; budget <= reference.cycles; budget++) {
        initial_state(seed);
        outcome_struct one = run(layout.code | 1, start, static_cast<s32>(budget), unlimited, translated);
        expect_same(reference, one, "one interrupt after " + std::to_string(budget) + " cycles" + how);
        interrupts += one.interrupts;
        runs++;
        if (HasFailure()) return;
      }
      for (s32 period = 1; period <= 40; period++) {
        initial_state(seed);
        outcome_struct periodic = run(layout.code | 1, start, period, period, translated);
        expect_same(reference, periodic, "every " + std::to_string(period) + " cycles" + how);
        interrupts += periodic.interrupts;
        runs++;
        if (HasFailure()) return;
      }
    }
  }
  printf("%u sequences, %llu runs, %llu interrupts\n", count, static_cast<unsigned long long>(runs),
         static_cast<unsigned long long>(interrupts));
  // Stores beside the code took the fault path, and sites that kept
  // faulting were patched onto the page test.
  printf("low view stores beside code %u, patched %u\n", signal_low_view_statistics.beside_code,
         signal_low_view_statistics.patched);
  EXPECT_GT(signal_low_view_statistics.beside_code, 0u);
  EXPECT_GT(signal_low_view_statistics.patched, 0u);
}

// A stop at each instruction the sequence surely runs (BX r7 written
// there), then the rest from that pc in blocks that start there, with an
// interrupt at every block entry on the way.
TEST_F(ThumbInterruptSweepTest, ReturnsIntoTheMiddleOfABlockGoOnAsBefore) {
  u32 count = sequences(6);
  u64 stops = 0;
  for (u32 seed = 1000; seed < 1000 + count; seed++) {
    layout = layouts[seed % layout_count];
    SCOPED_TRACE(testing::Message() << "sequence " << seed << std::hex << ", buffer at " << layout.buffer);
    std::vector<u32> starts;
    std::vector<u16> code = thumb_sequence_generate(seed, layout, {20, 0}, &starts);
    load(code);
    test_guest_state_struct start = initial_state(seed);
    outcome_struct reference = run(layout.code | 1, start, unlimited, unlimited);
    ASSERT_EQ(reference.pc, layout.buffer);
    for (u32 k : starts) {
      SCOPED_TRACE(testing::Message() << "stopped at halfword " << k);
      std::vector<u16> stopped = code;
      stopped[k] = 0x4738;  // BX r7
      load(stopped);
      initial_state(seed);
      outcome_struct prefix = run(layout.code | 1, start, unlimited, unlimited);
      ASSERT_EQ(prefix.pc, layout.buffer);
      load(code);
      // The memory as the prefix left it.
      write_guest(layout.buffer, prefix.memory.data(), THUMB_SEQUENCE_BUFFER_BYTES);
      write_guest(stack_start(), prefix.memory.data() + THUMB_SEQUENCE_BUFFER_BYTES, stack_bytes());
      for (bool translated : {false, true}) {
        if (translated) {
          write_guest(layout.buffer, prefix.memory.data(), THUMB_SEQUENCE_BUFFER_BYTES);
          write_guest(stack_start(), prefix.memory.data() + THUMB_SEQUENCE_BUFFER_BYTES, stack_bytes());
        }
        outcome_struct rest = run((layout.code + 2 * k) | 1, prefix.state, 0, 0, translated);
        expect_same(reference, rest, "continued at halfword " + std::to_string(k));
      }
      stops++;
      if (HasFailure()) return;
    }
  }
  printf("%u sequences, %llu stops\n", count, static_cast<unsigned long long>(stops));
}

// Straight code longer than the largest block (2048 instructions), with a
// BL pair whose halves the size limit puts into two blocks: the slice ends
// and the interrupt comes between them, with lr half made.
TEST_F(ThumbInterruptSweepTest, SequencesLongerThanTheLargestBlock) {
  for (u32 seed = 7; seed < 9; seed++) {
    SCOPED_TRACE(testing::Message() << "sequence " << seed);
    std::vector<u16> code = thumb_sequence_generate(seed, layout, {2300, 1}, nullptr);
    ASSERT_GT(code.size(), 2100u);
    code[2047] = 0xF000;  // BL to the halfword after the pair
    code[2048] = 0xF800;
    load(code);
    test_guest_state_struct start = initial_state(seed);
    outcome_struct reference = run(layout.code | 1, start, unlimited, unlimited);
    ASSERT_EQ(reference.pc, layout.buffer);
    for (s32 budget : {0, 1, 2, 100, 2040, 2047, 2048, 2049, 2050, 2100}) {
      for (bool translated : {false, true}) {
        initial_state(seed);
        expect_same(reference, run(layout.code | 1, start, budget, unlimited, translated),
                    "one interrupt after " + std::to_string(budget) + " cycles");
      }
    }
    for (bool translated : {false, true}) {
      initial_state(seed);
      outcome_struct every = run(layout.code | 1, start, 0, 0, translated);
      expect_same(reference, every, "at every block entry");
      EXPECT_GE(every.interrupts, 1u);
    }
  }
}

}  // namespace
