// Loops that poll memory or an I/O register through an address they load
// from a literal pool (DMA control, VCOUNT, KEYINPUT, IPCSYNC, a RAM word),
// with their exit tests before the branch back: the translation charges
// the passes the budget has room for at once instead of running them. The
// same loops run with that off must leave with the same budget, registers
// and pc, for every budget: emulated time does not move.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

// Thumb code (GNU as, -march=armv5te); each loop at the offset its table
// row gives:
//   dma (0x00):     1: ldr r0, =0x040000B8; ldr r1, [r0]; cmp r1, #0; bge 3f; b 1b; 3: bx lr
//   vcount (0x20):  1: ldr r0, =0x04000000; ldrh r1, [r0, #6]; cmp r1, r2; beq 3f; b 1b
//   timer (0x40):   1: ldr r0, =0x04000100; ldrh r1, [r0]; cmp r1, r2; beq 3f; b 1b
//   ram (0x90):     1: ldr r0, =0x02100000; ldr r1, [r0]; movs r3, #1; tst r1, r3; bne 3f;
//                      ldrb r1, [r0, #5]; cmp r1, #7; beq 3f; b 1b
//   keys (0xF0):    1: ldr r0, =0x04000100; ldrh r1, [r0, #0x30]; cmp r1, r2; bne 3f;
//                      ldr r0, =0x04000180; ldrh r1, [r0]; cmp r1, r4; bne 3f; b 1b
const std::vector<u32> thumb_loops = {
    0x68014802, 0xDA032900, 0x46C0E7FA, 0x040000B8, 0x46C04770, 0x46C046C0,
    0x46C046C0, 0x46C046C0, 0x88C14802, 0xD0034291, 0x46C0E7FA, 0x04000000,
    0x46C04770, 0x46C046C0, 0x46C046C0, 0x46C046C0, 0x88014802, 0xD0034291,
    0x46C0E7FA, 0x04000100, 0x46C04770, 0x46C046C0, 0x46C046C0, 0x46C046C0,
    0x29006801, 0xE7FBD100, 0x46C04770, 0x46C046C0, 0x68014802, 0x29006041,
    0xE7F9D102, 0x02100000, 0x46C04770, 0x46C046C0, 0x46C046C0, 0x46C046C0,
    0x68014804, 0x42192301, 0x7941D106, 0xD0032907, 0x46C0E7F6, 0x02100000,
    0x46C04770, 0x46C046C0, 0x68014803, 0xD0002900, 0x29053101, 0xE7F7D002,
    0x02100000, 0x46C04770, 0x46C046C0, 0x46C046C0, 0x68014802, 0xD1032900,
    0x46C0E7FA, 0x04100000, 0x46C04770, 0x46C046C0, 0x46C046C0, 0x46C046C0,
    0x8E014804, 0xD1094291, 0x88014803, 0xD10542A1, 0x46C0E7F6, 0x04000100,
    0x04000180, 0x46C04770,
};

constexpr u32 arm9_code = 0x02007800, arm7_code = 0x03808800;
constexpr u32 ram_word = 0x02100000;

void far_event(system_struct *, void *) {}

struct run_result_struct {
  s32 remaining;
  u32 pc;
  test_guest_state_struct state;
};

class PollingLoopTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
  static void TearDownTestSuite() { cpu_block_polling_loops = 1; }

  static void write_words(u32 arm9, u32 address, const std::vector<u32> &words) {
    cpu_struct *cpu = test_cpu(arm9);
    for (u32 i = 0; i < words.size(); i++) store_memory32(&cpu->memory_interface, address + 4 * i, words[i]);
  }
  static void set_io16(u32 arm9, u32 offset, u16 value) { memcpy(test_cpu(arm9)->io_region + offset, &value, 2); }

  // Runs the loop at pc (Thumb) from state with the budget, its
  // translation made anew with polling loops charged at once or not. The
  // other CPU owes more than any slice, so that the hand-over at the end of
  // the slice comes back to the test; a loop that exits returns to
  // exit_pc.
  static run_result_struct run(u32 arm9, u32 pc, test_guest_state_struct state, s32 budget, u32 polling) {
    cpu_struct *cpu = test_cpu(arm9);
    cpu_block_polling_loops = polling;
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    cpu_block_flush(test_cpu(0), 0xFFFFFFFF);
    system_struct *system = &nds_system;
    reset_event_list(&system->event_list);
    initialize_event(&system->event_list, EVENT_TYPE_GAMECARD_IRQ, far_event, nullptr);
    schedule_event(&system->event_list, 100000000, EVENT_TYPE_GAMECARD_IRQ);
    system->cycles_to_next_event = 0;
    test_cpu(!arm9)->state = ARM_CPU_STATE_ACTIVE;
    test_cpu(!arm9)->cycles_remaining = -1000000000;
    cpu->state = ARM_CPU_STATE_ACTIVE;
    const u32 exit_pc = (arm9 ? arm9_code : arm7_code) + 0x400;
    test_exit_at(cpu, exit_pc);
    state.reg[14] = exit_pc;
    u8 *entry = cpu_block_lookup_base(cpu, pc | 1);
    EXPECT_NE(entry, nullptr);
    run_result_struct result = {};
    result.state = state;
    if (!entry) return result;
    test_run_block(cpu, entry, &result.state, budget);
    result.remaining = cpu->cycles_remaining;
    result.pc = cpu->pc;
    return result;
  }
};

struct loop_case_struct {
  const char *name;
  u32 offset;
  u32 r2, r4;  // compared values: equal to what is polled keeps the loop going
  bool exits;  // the first pass leaves
};

// Every loop on both CPUs and every budget: the polled values keep it
// going (or make it leave at once), and the budget, registers and pc it
// leaves with are those of the loop run pass by pass.
TEST_F(PollingLoopTest, BudgetLeftIsThatOfEveryPassRun) {
  const loop_case_struct cases[] = {
      {"DMA0CNT busy", 0x00, 0, 0, false},
      {"VCOUNT not yet 5", 0x20, 5, 0, false},
      {"VCOUNT 0 reached", 0x20, 0, 0, true},
      {"timer (not a polling loop)", 0x40, 0x1234, 0, false},
      {"RAM word and byte", 0x90, 0, 0, false},
      {"KEYINPUT and IPCSYNC unchanged", 0xF0, 0x3FF, 0x0000, false},
      {"KEYINPUT pressed", 0xF0, 0x3FE, 0x0000, true},
  };
  const s32 budgets[] = {0, 1, 2, 7, 8, 9, 10, 11, 100, 1001, 65537, 300007};
  for (u32 arm9 = 0; arm9 < 2; arm9++) {
    const u32 code = arm9 ? arm9_code : arm7_code;
    write_words(arm9, code, thumb_loops);
    store_memory32(&test_cpu(1)->memory_interface, ram_word, 0);
    store_memory32(&test_cpu(1)->memory_interface, ram_word + 4, 0x0000FF00);
    set_io16(arm9, 0xB8, 0);
    set_io16(arm9, 0xBA, 0x8400);
    set_io16(arm9, 0x06, 0);
    set_io16(arm9, 0x100, 0);
    set_io16(arm9, 0x130, 0x3FF);
    set_io16(arm9, 0x180, 0);
    for (const loop_case_struct &c : cases) {
      for (s32 budget : budgets) {
        std::string where = std::string(c.name) + (arm9 ? " on the ARM9" : " on the ARM7") +
                            ", budget " + std::to_string(budget);
        test_guest_state_struct state = {};
        state.reg[2] = c.r2;
        state.reg[4] = c.r4;
        state.reg[5] = 0x5555;
        run_result_struct charged = run(arm9, code + c.offset, state, budget, 1);
        run_result_struct passes = run(arm9, code + c.offset, state, budget, 0);
        EXPECT_EQ(charged.remaining, passes.remaining) << where;
        for (u32 r = 0; r < 15; r++) EXPECT_EQ(charged.state.reg[r], passes.state.reg[r]) << where << ", r" << r;
        if (c.exits) {
          // With room for the way out, both leave through it.
          if (budget >= 100) {
            EXPECT_EQ(charged.pc, code + 0x400) << where;
            EXPECT_EQ(passes.pc, code + 0x400) << where;
            EXPECT_GT(charged.remaining, 0) << where;
          }
          EXPECT_EQ(charged.state.flags, passes.state.flags) << where;
        } else {
          // The slice ended at the loop's entry, where no flag is live
          // (each pass makes its own): what the record holds of them then
          // is not the guest's.
          EXPECT_LT(charged.remaining, 0) << where;
          EXPECT_GE(charged.remaining, -32) << where;
        }
      }
    }
  }
}

}  // namespace
