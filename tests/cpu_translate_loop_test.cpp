// Loops on a block's own entry translated with their body twice: every
// run is compared with the plain translation (one body, a budget test on
// every pass): registers, flags, memory and the cycles charged must agree
// exactly, for odd and even counts (leaving from the first or the second
// copy), an interrupt taken inside either copy, a budget that runs out on
// the way, stores that take the routine (I/O) and stores into the loop's
// own code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu_block.h"
#include "cpu_translate.h"
#include "io_access.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 loop_pc = 0x02006000;
constexpr u32 handler_pc = 0x02006400;
constexpr u32 exit_pc = 0x02006800;
constexpr u32 thumb_loop_pc = 0x02006C00;
constexpr u32 buffer = 0x02106000;
constexpr u32 interrupt_enable = 0x04000210;

// A loop and its interrupt handler, ARM or Thumb.
struct program_struct {
  const char *name;
  u32 pc;                        // the loop's first instruction
  u32 thumb;
  std::vector<u32> code;         // words at pc (Thumb halfwords in pairs)
  std::vector<u32> handler;      // ARM code at handler_pc
  u32 counted_reg;               // what the handler adds the pass to
  u32 stores_a_pass;             // low-view store tests in one copy
};

// loop: add r4, r4, #1; add r6, r6, r4; cmp r4, r3; msreq cpsr_c, #0x13
// (unmasks the pending interrupt on pass r3); strb r4, [r2], #1;
// cmp r4, r5; bne loop; bx lr
// handler: add r1, r1, r4 (the pass it came in); mrs r0, spsr;
// orr r0, r0, #0x80; msr spsr_c, r0 (masked again on return); subs pc, lr, #4
const program_struct arm_program = {
    "ARM", loop_pc, 0,
    {0xE2844001, 0xE0866004, 0xE1540003, 0x0321F013, 0xE4C24001, 0xE1540005, 0x1AFFFFF8, 0xE12FFF1E},
    {0xE0811004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 1, 1};

// The same loop in Thumb code, which has no MSR: the interrupt is
// requested and the master enable set beforehand, and pass r3 enables it
// in IE (r7) with a store that takes the routine (IE = r4 == r3, without a
// branch: r1 = ((r0 | -r0) >> 31) ^ 1 for r0 = r4 - r3).
// loop: adds r4, #1; adds r6, r6, r4; subs r0, r4, r3; negs r1, r0;
// orrs r1, r0; lsrs r1, r1, #31; movs r0, #1; eors r1, r0; strh r1, [r7];
// strb r4, [r2]; adds r2, #1; cmp r4, r5; bne loop; bx lr
// handler: add r12, r12, r4, then as above.
const program_struct thumb_program = {
    "Thumb", thumb_loop_pc, 1,
    {0x19363401, 0x42411AE0, 0x0FC94301, 0x40412001, 0x70148039, 0x42AC3201, 0x4770D1F2},
    {0xE08CC004, 0xE14F0000, 0xE3800080, 0xE161F000, 0xE25EF004}, 12, 2};

struct outcome_struct {
  test_guest_state_struct state;
  s64 charged;
  u32 slices;
  u32 mode;
  std::vector<u8> bytes;
  u32 copies;  // low-view store tests in the loop's translation
};

struct case_struct {
  const char *name;
  u32 passes;      // r5
  u32 interrupt;   // r3: the pass that unmasks the pending interrupt (0: none)
  u32 address;     // r2
  s32 budget;      // of each slice
};

// (address: 0 stores into the loop's own code, its second instruction.)
const case_struct cases[] = {
    {"even", 8, 0, buffer, 100000},
    {"odd", 9, 0, buffer, 100000},
    {"one pass", 1, 0, buffer, 100000},
    {"interrupt in the first copy", 9, 3, buffer, 100000},
    {"interrupt in the second copy", 8, 4, buffer, 100000},
    {"interrupt on the last pass", 7, 7, buffer, 100000},
    {"budget runs out on the way", 41, 0, buffer, 23},
    {"budget and interrupt", 40, 17, buffer, 30},
    {"I/O stores", 4, 0, 0x04000290, 100000},
    {"stores into the loop's own code", 3, 0, 0, 100000},
};


u32 low_view_tests(u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 words = cpu_block_metadata_of_entry(entry)->translated_length / 4u, tests = 0;
  for (u32 i = 0; i < words; i++)
    // TST address, #0xFC000000, or TST page, #0xFF000000 (the form that
    // keeps guest registers across its call).
    if ((code[i] & 0xFFF0FFFF) == 0xE310033F || (code[i] & 0xFFF0FFFF) == 0xE31004FF) tests++;
  return tests;
}

outcome_struct run_case(const program_struct &program, const case_struct &c, u32 doubled) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  cpu_translate_double_loops = doubled;
  u32 address = c.address ? c.address : program.pc + (program.thumb ? 2 : 4);
  test_write_guest_code(program.pc, program.code.data(), static_cast<u32>(program.code.size()));
  test_write_guest_code(handler_pc, program.handler.data(), static_cast<u32>(program.handler.size()));
  cpu_block_flush(arm9, 0xFFFFFFFF);
  for (u32 i = 0; i < 64; i++) store_memory8(bus, buffer + i, 0);
  store_memory32(bus, 0x04000290, 0);
  outcome_struct outcome = {};
  arm9->irq_block_ptr = cpu_block_lookup_base(arm9, handler_pc);
  EXPECT_NE(arm9->irq_block_ptr, nullptr);
  u8 *entry = cpu_block_lookup_base(arm9, program.pc | program.thumb);
  EXPECT_NE(entry, nullptr);
  if (!entry) return outcome;
  outcome.copies = low_view_tests(entry);
  test_exit_at(arm9, exit_pc);
  test_guest_state_struct &state = outcome.state;
  if (program.thumb) {
    // Requested and master-enabled, held back by IE alone until the loop
    // sets it.
    store_memory32(bus, interrupt_enable, 0);
    store_memory32(bus, 0x04000208, 1);
    io_write32(arm9->io_region, CPU_IO_IF, 1);
    arm9->active_interrupts = 0;
    arm9->cpsr = 0x33;
    state.reg[7] = interrupt_enable;
  } else {
    arm9->cpsr = 0x93;
    arm9->active_interrupts = c.interrupt ? 1 : 0;
  }
  arm9->mode = ARM_CPU_MODE_SUPERVISOR;

  state.reg[2] = address;
  state.reg[3] = c.interrupt;
  state.reg[5] = c.passes;
  state.reg[14] = exit_pc;
  state.flags = 0x30000000;
  // The ARM7 owes more than any slice: a slice that runs out ends at the
  // hand-over to it, which returns here.
  test_cpu(0)->cycles_remaining = -100000;
  arm9->pc = 0;
  arm9->block_resume_ptr = nullptr;
  test_run_block(arm9, entry, &state, c.budget);
  outcome.charged = c.budget - arm9->cycles_remaining;
  u32 code_store = !c.address;
  // (After a store into its code the harness leaves at the next pc again
  // and again: a few slices are enough to compare the two translations.)
  while (arm9->pc != exit_pc && outcome.slices < (code_store ? 8u : 1000u)) {
    outcome.slices++;
    // Ran out (a resume point), or left the block (a store into its code)
    // at the pc to go on from.
    u8 *resume = arm9->block_resume_ptr;
    if (!resume && arm9->pc) resume = cpu_block_lookup_base(arm9, arm9->pc);
    if (!resume) break;
    test_cpu(0)->cycles_remaining = -100000;
    arm9->block_resume_ptr = nullptr;
    test_run_block(arm9, resume, &state, c.budget);
    outcome.charged += c.budget - arm9->cycles_remaining;
  }
  if (!code_store) {
    EXPECT_EQ(arm9->pc, exit_pc);
  }
  outcome.mode = arm9->mode;
  for (u32 i = 0; i < 64; i++) outcome.bytes.push_back(static_cast<u8>(load_memory8(bus, buffer + i)));
  for (u32 i = 0; i < 4; i++) outcome.bytes.push_back(static_cast<u8>(load_memory8(bus, 0x04000290 + i)));
  for (u32 i = 0; i < program.code.size() * 4; i++)
    outcome.bytes.push_back(static_cast<u8>(load_memory8(bus, program.pc + i)));
  store_memory32(bus, interrupt_enable, 0);
  store_memory32(bus, 0x04000208, 0);
  io_write32(arm9->io_region, CPU_IO_IF, 0);
  arm9->active_interrupts = 0;
  cpu_translate_double_loops = 1;
  return outcome;
}

class LoopTranslateTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
};

TEST_F(LoopTranslateTest, DoubledBodyMatchesThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const program_struct *program : {&arm_program, &thumb_program}) {
    for (const case_struct &c : cases) {
      SCOPED_TRACE(std::string(program->name) + ": " + c.name);
      outcome_struct plain = run_case(*program, c, 0);
      outcome_struct doubled = run_case(*program, c, 1);
      EXPECT_EQ(plain.copies, program->stores_a_pass);
      // Stores into its own code drop the loop before it is looked at here.
      if (c.address) {
        EXPECT_EQ(doubled.copies, 2 * program->stores_a_pass);
      }
      for (u32 i = 0; i < 15; i++) EXPECT_EQ(doubled.state.reg[i], plain.state.reg[i]) << "r" << i;
      EXPECT_EQ(doubled.state.flags & 0xF0000000, plain.state.flags & 0xF0000000);
      EXPECT_EQ(doubled.charged, plain.charged);
      EXPECT_EQ(doubled.mode, plain.mode);
      EXPECT_EQ(doubled.bytes, plain.bytes);
      // What the loop computes, whichever translation.
      if (c.address) {
        EXPECT_EQ(plain.state.reg[4], c.passes);
        EXPECT_EQ(plain.state.reg[6], c.passes * (c.passes + 1) / 2);
        EXPECT_EQ(plain.state.reg[2], c.address + c.passes);
        EXPECT_EQ(plain.state.reg[program->counted_reg], c.interrupt);
      }
      if (c.budget < 100) {
        EXPECT_GT(plain.slices, 2u);
      }
    }
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

}  // namespace
