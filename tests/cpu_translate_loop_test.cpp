// Loops on a block's own entry translated with their body two and four
// times: every run is compared with the plain translation (one body, a
// budget test on every pass): registers, flags, memory and the cycles
// charged must agree exactly, for every pass count up to nine (leaving
// from each copy), an interrupt taken inside each copy, a budget that runs
// out in each copy, stores that take the routine (I/O) and stores into the
// loop's own code; and for a loop with a conditional exit out of the block
// before its load (whose copies defer their charges), loading from main
// RAM, its mirrors, I/O (running timers read in each copy), unmapped areas
// and the GBA slot, left through either branch from each copy, into a
// block that reads the flags or one that sets them first.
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
    {"1 pass", 1, 0, buffer, 100000},
    {"2 passes", 2, 0, buffer, 100000},
    {"3 passes", 3, 0, buffer, 100000},
    {"4 passes", 4, 0, buffer, 100000},
    {"5 passes", 5, 0, buffer, 100000},
    {"6 passes", 6, 0, buffer, 100000},
    {"7 passes", 7, 0, buffer, 100000},
    {"8 passes", 8, 0, buffer, 100000},
    {"9 passes", 9, 0, buffer, 100000},
    {"interrupt in the first copy", 9, 1, buffer, 100000},
    {"interrupt in the second copy", 9, 2, buffer, 100000},
    {"interrupt in the third copy", 9, 3, buffer, 100000},
    {"interrupt in the fourth copy", 9, 4, buffer, 100000},
    {"interrupt in the second copy, second round", 8, 6, buffer, 100000},
    {"interrupt on the last pass", 7, 7, buffer, 100000},
    {"budget runs out on the way", 41, 0, buffer, 23},
    {"budget runs out in other copies", 41, 0, buffer, 17},
    {"budget runs out in yet other copies", 41, 0, buffer, 29},
    {"budget and interrupt", 40, 17, buffer, 30},
    {"budget and interrupt in the third copy", 40, 15, buffer, 19},
    {"I/O stores", 4, 0, 0x04000290, 100000},
    {"stores into the loop's own code", 3, 0, 0, 100000},
};

u32 low_view_tests(u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 words = cpu_block_metadata_of_entry(entry)->translated_length / 4u, tests = 0;
  for (u32 i = 0; i < words; i++)
    // TST address, #0xFC000000 (a load's or a store's), or TST page,
    // #0xFF000000 (the store form that keeps guest registers across its
    // call).
    if ((code[i] & 0xFFF0FFFF) == 0xE310033F || (code[i] & 0xFFF0FFFF) == 0xE31004FF) tests++;
  return tests;
}

// Runs from entry in slices of budget until the code leaves for exit_pc
// (at most max_slices after the first); the cycles charged.
s64 run_slices(cpu_struct *arm9, u8 *entry, test_guest_state_struct *state, s32 budget, u32 max_slices,
               u32 *slices) {
  // The ARM7 owes more than any slice: a slice that runs out ends at the
  // hand-over to it, which returns here.
  test_cpu(0)->cycles_remaining = -100000;
  arm9->pc = 0;
  arm9->block_resume_ptr = nullptr;
  test_run_block(arm9, entry, state, budget);
  s64 charged = budget - arm9->cycles_remaining;
  while (arm9->pc != exit_pc && *slices < max_slices) {
    (*slices)++;
    // Ran out (a resume point), or left the block (a store into its code)
    // at the pc to go on from.
    u8 *resume = arm9->block_resume_ptr;
    if (!resume && arm9->pc) resume = cpu_block_lookup_base(arm9, arm9->pc);
    if (!resume) break;
    test_cpu(0)->cycles_remaining = -100000;
    arm9->block_resume_ptr = nullptr;
    test_run_block(arm9, resume, state, budget);
    charged += budget - arm9->cycles_remaining;
  }
  return charged;
}

outcome_struct run_case(const program_struct &program, const case_struct &c, u32 copies) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  cpu_translate_loop_copies = copies;
  // Four copies of the test loops' longer bodies too.
  cpu_translate_loop_copy_span = 64;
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
  u32 code_store = !c.address;
  // (After a store into its code the harness leaves at the next pc again
  // and again: a few slices are enough to compare the two translations.)
  outcome.charged = run_slices(arm9, entry, &state, c.budget, code_store ? 8u : 1000u, &outcome.slices);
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
  cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
  cpu_translate_loop_copy_span = 24;
  return outcome;
}

// A loop with a conditional exit out of the block before its load: it
// adds the bytes at r4 + r2 for r2 = 1, 2, ... to r6 until it loads r5
// (r7 = 2) or r2 reaches r1 (r7 = 1, through the other block, which sets
// every flag before it reads one: the exit is a charging link).
// loop: add r2, r2, #1; cmp r1, r2; beq out; ldrb r3, [r4, r2];
// add r6, r6, r3; cmp r3, r5; bne loop; mov r7, #2; bx lr
// out: mov r7, #1; cmp r7, #0; bx lr
const program_struct arm_load_program = {
    "ARM loads", 0x02007000, 0,
    {0xE2822001, 0xE1510002, 0x0A000005, 0xE7D43002, 0xE0866003, 0xE1530005, 0x1AFFFFF8, 0xE3A07002,
     0xE12FFF1E, 0xE3A07001, 0xE3570000, 0xE12FFF1E},
    {}, 0, 0};

// The same in Thumb code (adds, cmp, beq, ldrb, adds, cmp, bne, movs, bx;
// movs, cmp, bx).
const program_struct thumb_load_program = {
    "Thumb loads", 0x02007400, 1,
    {0x42913201, 0x5CA3D005, 0x42AB18F6, 0x2702D1F8, 0x27014770, 0x47702F00},
    {}, 0, 0};

// The same two with an exit block that reads the flags it is given (the
// exit stores them on its way).
const program_struct arm_load_program_flags = {
    "ARM loads, flags out", 0x02007800, 0,
    {0xE2822001, 0xE1510002, 0x0A000005, 0xE7D43002, 0xE0866003, 0xE1530005, 0x1AFFFFF8, 0xE3A07002,
     0xE12FFF1E, 0xE3A07001, 0xE12FFF1E},
    {}, 0, 0};

const program_struct thumb_load_program_flags = {
    "Thumb loads, flags out", 0x02007C00, 1,
    {0x42913201, 0x5CA3D005, 0x42AB18F6, 0x2702D1F8, 0x27014770, 0x00004770},
    {}, 0, 0};

constexpr u32 load_buffer = 0x02108000;
constexpr u32 stop_byte = 0x5A;

struct load_case_struct {
  const char *name;
  u32 base;     // r4
  u32 limit;    // r1
  u32 stop_at;  // the offset from base where the stop byte is written (0: none)
  s32 budget;
  u32 timers;   // the four timers run (what they read depends on the cycles charged)
};

const load_case_struct load_cases[] = {
    {"stop after 1 pass", load_buffer, 100, 1, 100000, 0},
    {"stop after 2 passes", load_buffer, 100, 2, 100000, 0},
    {"stop after 3 passes", load_buffer, 100, 3, 100000, 0},
    {"stop after 4 passes", load_buffer, 100, 4, 100000, 0},
    {"stop after 5 passes", load_buffer, 100, 5, 100000, 0},
    {"stop after 6 passes", load_buffer, 100, 6, 100000, 0},
    {"stop after 7 passes", load_buffer, 100, 7, 100000, 0},
    {"stop after 8 passes", load_buffer, 100, 8, 100000, 0},
    {"stop after 9 passes", load_buffer, 100, 9, 100000, 0},
    {"limit on pass 1", load_buffer, 1, 0, 100000, 0},
    {"limit on pass 2", load_buffer, 2, 0, 100000, 0},
    {"limit on pass 3", load_buffer, 3, 0, 100000, 0},
    {"limit on pass 4", load_buffer, 4, 0, 100000, 0},
    {"limit on pass 5", load_buffer, 5, 0, 100000, 0},
    {"limit on pass 6", load_buffer, 6, 0, 100000, 0},
    {"limit on pass 7", load_buffer, 7, 0, 100000, 0},
    {"limit on pass 8", load_buffer, 8, 0, 100000, 0},
    {"limit on pass 9", load_buffer, 9, 0, 100000, 0},
    {"budget runs out on the way", load_buffer, 61, 0, 13, 0},
    {"budget runs out in other copies", load_buffer, 61, 0, 23, 0},
    {"budget runs out before the stop", load_buffer, 100, 47, 17, 0},
    {"main RAM mirror", load_buffer + 0x00400000, 100, 6, 100000, 0},
    {"I/O", 0x0400028F, 100, 8, 100000, 0},
    {"I/O, budget runs out", 0x0400028F, 100, 8, 5, 0},
    {"up to and into I/O", 0x03FFFFF8, 14, 0, 100000, 0},
    {"unmapped below I/O", 0x00010000, 10, 0, 100000, 0},
    {"unmapped above I/O", 0x10000000, 10, 0, 100000, 0},
    {"GBA slot", 0x08000000, 10, 0, 100000, 0},
    // A count's low byte every fourth pass: read in the first copy, the
    // second, the third and the fourth.
    {"running timers, counts in the first copy", 0x040000FF, 17, 0, 100000, 1},
    {"running timers, counts in the second copy", 0x040000FE, 18, 0, 100000, 1},
    {"running timers, counts in the third copy", 0x040000FD, 19, 0, 100000, 1},
    {"running timers, counts in the fourth copy", 0x040000FC, 20, 0, 100000, 1},
};

struct load_outcome_struct {
  test_guest_state_struct state;
  s64 charged;
  u32 slices;
  u32 copies;  // load address tests in the loop's translation
};

load_outcome_struct run_load_case(const program_struct &program, const load_case_struct &c, u32 copies) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  cpu_translate_loop_copies = copies;
  // Four copies of the test loops' longer bodies too.
  cpu_translate_loop_copy_span = 64;
  test_write_guest_code(program.pc, program.code.data(), static_cast<u32>(program.code.size()));
  cpu_block_flush(arm9, 0xFFFFFFFF);
  for (u32 i = 0; i < 128; i++) store_memory8(bus, load_buffer + i, i == c.stop_at ? stop_byte : i * 3);
  store_memory32(bus, 0x04000290, 0x04030201);
  store_memory32(bus, 0x04000294, 0x5A070605);
  // Started from 0 at prescaler 1, as the slice begins: a load of a count
  // reads the cycles charged since.
  arm9->cycles_remaining = c.budget;
  for (u32 timer = 0; timer < 4; timer++) {
    store_memory16(bus, 0x04000102 + 4 * timer, 0);
    store_memory16(bus, 0x04000100 + 4 * timer, 0);
    if (c.timers) store_memory16(bus, 0x04000102 + 4 * timer, 0x80);
  }
  load_outcome_struct outcome = {};
  u8 *entry = cpu_block_lookup_base(arm9, program.pc | program.thumb);
  EXPECT_NE(entry, nullptr);
  if (!entry) return outcome;
  outcome.copies = low_view_tests(entry);
  test_exit_at(arm9, exit_pc);
  arm9->cpsr = 0x93 | (program.thumb ? 0x20 : 0);
  arm9->mode = ARM_CPU_MODE_SUPERVISOR;
  arm9->active_interrupts = 0;
  test_guest_state_struct &state = outcome.state;
  state.reg[1] = c.limit;
  state.reg[4] = c.base;
  state.reg[5] = stop_byte;
  state.reg[6] = 0x1000;
  state.reg[14] = exit_pc;
  state.flags = 0x30000000;
  outcome.charged = run_slices(arm9, entry, &state, c.budget, 1000, &outcome.slices);
  EXPECT_EQ(arm9->pc, exit_pc);
  for (u32 timer = 0; timer < 4; timer++) store_memory16(bus, 0x04000102 + 4 * timer, 0);
  cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
  cpu_translate_loop_copy_span = 24;
  return outcome;
}

class LoopTranslateTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
};

TEST_F(LoopTranslateTest, CopiedBodyMatchesThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const program_struct *program : {&arm_program, &thumb_program}) {
    for (const case_struct &c : cases) {
      outcome_struct plain = run_case(*program, c, 1);
      EXPECT_EQ(plain.copies, program->stores_a_pass);
      for (u32 copies : {2u, 4u}) {
        SCOPED_TRACE(std::string(program->name) + ": " + c.name + ", copies " + std::to_string(copies));
        outcome_struct copied = run_case(*program, c, copies);
        // Stores into its own code drop the loop before it is looked at here.
        if (c.address) {
          EXPECT_EQ(copied.copies, copies * program->stores_a_pass);
        }
        for (u32 i = 0; i < 15; i++) EXPECT_EQ(copied.state.reg[i], plain.state.reg[i]) << "r" << i;
        EXPECT_EQ(copied.state.flags & 0xF0000000, plain.state.flags & 0xF0000000);
        EXPECT_EQ(copied.charged, plain.charged);
        EXPECT_EQ(copied.mode, plain.mode);
        EXPECT_EQ(copied.bytes, plain.bytes);
      }
      SCOPED_TRACE(std::string(program->name) + ": " + c.name);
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

TEST_F(LoopTranslateTest, CopiedBodyWithAnExitAndLoadsMatchesThePlainTranslation) {
  cpu_struct *arm9 = test_cpu(1);
  memory_interface_struct *bus = &arm9->memory_interface;
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (const program_struct *program :
       {&arm_load_program, &thumb_load_program, &arm_load_program_flags, &thumb_load_program_flags}) {
    for (const load_case_struct &c : load_cases) {
      load_outcome_struct plain = run_load_case(*program, c, 1);
      EXPECT_EQ(plain.copies, 1u);
      for (u32 copies : {2u, 4u}) {
        SCOPED_TRACE(std::string(program->name) + ": " + c.name + ", copies " + std::to_string(copies));
        load_outcome_struct copied = run_load_case(*program, c, copies);
        EXPECT_EQ(copied.copies, copies);
        for (u32 i = 0; i < 15; i++) EXPECT_EQ(copied.state.reg[i], plain.state.reg[i]) << "r" << i;
        EXPECT_EQ(copied.state.flags & 0xF0000000, plain.state.flags & 0xF0000000);
        EXPECT_EQ(copied.charged, plain.charged);
      }
      SCOPED_TRACE(std::string(program->name) + ": " + c.name);
      if (c.timers) {
        // Counts that went on between the loads, not the registers' reload
        // values.
        EXPECT_NE(plain.state.reg[6], 0x1000u);
        EXPECT_EQ(plain.state.reg[2], c.limit);
        continue;
      }
      // The bytes the bus reads, added up to the stop byte or the limit.
      u32 sum = 0x1000, passes = 0, stopped = 0;
      while (passes + 1 < c.limit) {
        passes++;
        u32 value = load_memory8(bus, c.base + passes);
        sum += value;
        if (value == stop_byte) {
          stopped = 1;
          break;
        }
      }
      if (!stopped) passes = c.limit;
      EXPECT_EQ(plain.state.reg[2], passes);
      EXPECT_EQ(plain.state.reg[6], sum);
      EXPECT_EQ(plain.state.reg[7], stopped ? 2u : 1u);
      if (c.budget < 100) {
        EXPECT_GT(plain.slices, 2u);
      }
    }
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

}  // namespace
