// A loop whose registers and flags are made anew in each iteration from
// loads, and whose stores are single unconditional ones, ends the time
// slice at its back edge once an iteration stored only what memory held
// already (every later iteration in the slice would do the same again).
// Guest loops run through the recompiler with a large budget: one that
// settles leaves with its budget at -1 after the iteration that changed
// nothing, with the registers and memory of that iteration; loops
// that change memory in every iteration, or read a flag the previous
// iteration set, run their whole budget.
#include <gtest/gtest.h>

#include <vector>

#include "cpu.h"
#include "cpu_block.h"
#include "event.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 arm7_code = 0x03808000, arm7_data = 0x0380A000;
constexpr u32 arm9_code = 0x02007000, arm9_data = 0x02108000;
constexpr u32 ldr_r3_r4 = 0xE5943000, ldr_r2_r5 = 0xE5952000, cmp_r3_r2 = 0xE1530002;
constexpr u32 b_back_4 = 0xEAFFFFFA;  // b to the first of five instructions

void far_event(system_struct *, void *) {}

class SilentLoopTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }

  static void write_words(u32 arm9, u32 address, const std::vector<u32> &words) {
    cpu_struct *cpu = test_cpu(arm9);
    for (u32 i = 0; i < words.size(); i++) store_memory32(&cpu->memory_interface, address + 4 * i, words[i]);
  }
  // Runs the loop at pc with the budget; returns the budget left. The other
  // CPU owes more than any slice, so that the hand-over to it at the end of
  // the slice comes back to the test.
  static s32 run(u32 arm9, u32 pc, test_guest_state_struct *state, s32 budget) {
    cpu_struct *cpu = test_cpu(arm9);
    // One event far away: the loop head between the slices has a list.
    system_struct *system = &nds_system;
    reset_event_list(&system->event_list);
    initialize_event(&system->event_list, EVENT_TYPE_GAMECARD_IRQ, far_event, nullptr);
    schedule_event(&system->event_list, 1000000, EVENT_TYPE_GAMECARD_IRQ);
    system->cycles_to_next_event = 0;
    test_cpu(!arm9)->state = ARM_CPU_STATE_ACTIVE;
    test_cpu(!arm9)->cycles_remaining = -10000000;
    cpu->state = ARM_CPU_STATE_ACTIVE;
    u8 *entry = cpu_block_lookup_base(cpu, pc);
    EXPECT_NE(entry, nullptr);
    test_run_block(cpu, entry, state, budget);
    return cpu->cycles_remaining;
  }
  static test_guest_state_struct start_state(u32 data) {
    test_guest_state_struct state = {};
    state.reg[4] = data;
    state.reg[5] = data + 0x10;
    state.reg[6] = data + 0x20;
    state.flags = 0;
    return state;
  }
  static u32 word(u32 arm9, u32 address) { return load_memory32(&test_cpu(arm9)->memory_interface, address); }
};

// The loop settles in its second iteration (the first one stores the new
// value): it leaves then, whatever budget it had (two budgets, so that a
// loop that ran its budget out cannot end at -1 both times by chance).
TEST_F(SilentLoopTest, LoopThatStoresWhatIsThereEndsTheSlice) {
  struct case_struct {
    const char *name;
    u32 store;       // of r3 at [r5]
    u32 loaded;      // at [r4], into r3
    u32 before;      // word at [r5] before the loop
    u32 after;       // word at [r5] after it
  } cases[] = {
      {"str", 0xE5853000, 7, 3, 7},
      // Only the stored halfword or byte counts: the rest of r3 differs.
      {"strh", 0xE1C530B0, 0x12340007, 0xAAAA0003, 0xAAAA0007},
      {"strb", 0xE5C53000, 0x12345607, 0xAAAAAA03, 0xAAAAAA07},
  };
  for (const case_struct &c : cases) {
    for (s32 budget : {100000, 100001}) {
      SCOPED_TRACE(testing::Message() << c.name << ", budget " << budget);
      // ldr r3, [r4]; ldr r2, [r5]; cmp r3, r2; STORE; b back
      write_words(0, arm7_code, {ldr_r3_r4, ldr_r2_r5, cmp_r3_r2, c.store, b_back_4});
      write_words(0, arm7_data, {c.loaded, 0, 0, 0, c.before});
      cpu_block_flush(test_cpu(0), 0xFFFFFFFF);
      test_guest_state_struct state = start_state(arm7_data);
      EXPECT_EQ(run(0, arm7_code, &state, budget), -1);
      EXPECT_EQ(word(0, arm7_data + 0x10), c.after);
      // The registers of the second iteration (its flags are dead: the
      // loop sets them before it reads them).
      EXPECT_EQ(state.reg[3], c.loaded);
      EXPECT_EQ(state.reg[2], c.after);
    }
  }
}

// Loops that must run their whole budget: memory changes in every
// iteration (ARM7 through the page test, ARM9 through its low view), or an
// iteration reads a flag set by the one before it.
TEST_F(SilentLoopTest, LoopsThatChangeSomethingRunTheirBudget) {
  // ldr r2, [r5]; add r3, r2, #1; str r3, [r5]; nop; b back
  const std::vector<u32> counter = {ldr_r2_r5, 0xE2823001, 0xE5853000, 0xE1A00000, b_back_4};
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    SCOPED_TRACE(arm9 ? "ARM9 counter" : "ARM7 counter");
    u32 code = arm9 ? arm9_code : arm7_code, data = arm9 ? arm9_data : arm7_data;
    write_words(arm9, code, counter);
    write_words(arm9, data, {0, 0, 0, 0, 0});
    cpu_block_flush(test_cpu(arm9), 0xFFFFFFFF);
    test_guest_state_struct state = start_state(data);
    EXPECT_LT(run(arm9, code, &state, 20000), 0);
    EXPECT_GT(word(arm9, data + 0x10), 500u);
    EXPECT_EQ(state.reg[3], word(arm9, data + 0x10));
  }
  // ldr r2, [r5]; adc r3, r2, #0; str r3, [r6]; cmp r2, #0; b back: the
  // first iteration (C clear) stores 5, which is there already; the second
  // (C set by the first one's compare) stores 6.
  write_words(0, arm7_code, {ldr_r2_r5, 0xE2A23000, 0xE5863000, 0xE3520000, 0xEAFFFFFA});
  write_words(0, arm7_data, {0, 0, 0, 0, 5, 0, 0, 0, 5});
  cpu_block_flush(test_cpu(0), 0xFFFFFFFF);
  test_guest_state_struct state = start_state(arm7_data);
  EXPECT_LT(run(0, arm7_code, &state, 20000), 0);
  EXPECT_EQ(word(0, arm7_data + 0x20), 6u);
  EXPECT_EQ(state.reg[3], 6u);
}

}  // namespace
