// Unconditional single stores of both CPUs are translated in place: the
// ARM7's make the page-table test inline and store to the host page, or go
// on to the store routine (I/O, pages with translated code, no host page);
// a store between the instruction that sets the flags and a conditional one
// loads the flags back from the word it stored. Guest programs run through
// the recompiler on each path: flags and registers before and after, the
// stored values as the bus reads them, stores into the running code, and an
// interrupt that the store itself unmasks.
#include <gtest/gtest.h>

#include <vector>

#include "cpu.h"
#include "cpu_block.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 main_pc = 0x02006000;
constexpr u32 wram7_pc = 0x03808000;
// mov r0, #0x04000000; mov r6, #0x80; strb r6, [r0, #0x301]: HALTCNT (ARM7).
const std::vector<u32> arm7_halt = {0xE3A00301, 0xE3A06080, 0xE5C06301};
constexpr u32 arm9_halt = 0xEE070F90;  // wait for interrupt

class StoreInPlaceTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }

  static std::vector<u32> with_halt(u32 arm9, std::vector<u32> program) {
    if (arm9) program.push_back(arm9_halt);
    else program.insert(program.end(), arm7_halt.begin(), arm7_halt.end());
    return program;
  }
  // Writes the program through the CPU's bus (main RAM or the ARM7's WRAM)
  // and drops every translation.
  static void write_program(u32 arm9, u32 pc, const std::vector<u32> &program) {
    cpu_struct *cpu = test_cpu(arm9);
    for (u32 i = 0; i < program.size(); i++) store_memory32(&cpu->memory_interface, pc + 4 * i, program[i]);
    cpu_block_flush(test_cpu(0), 0xFFFFFFFF);
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  }
  // Runs from pc until the CPU halts; returns the pc after the halt.
  static u32 run(u32 arm9, u32 pc, test_guest_state_struct *state) {
    return test_run_until_halted(arm9, pc, state);
  }
  static test_guest_state_struct start_state() {
    test_guest_state_struct state = {};
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01010101u * i;
    state.flags = 0x60000000;
    return state;
  }
};

struct address_case_struct {
  const char *name;
  u32 arm9;
  u32 address;
};

const address_case_struct address_cases[] = {
    {"ARM7 main RAM", 0, 0x02100008},
    {"ARM7 WRAM", 0, 0x0380A008},
    {"ARM7 unaligned", 0, 0x0380A00E},
    {"ARM7 I/O (DMA0SAD)", 0, 0x040000B0},
    {"ARM7 no host page", 0, 0x08000010},
    {"ARM9 main RAM", 1, 0x02100008},
    {"ARM9 unaligned", 1, 0x0210000E},
    {"ARM9 I/O (DIV_NUMER)", 1, 0x04000290},
};

struct store_form_struct {
  const char *name;
  u32 opcode;  // stores r8 or r10 at [r1]
  u32 size;
};

const store_form_struct store_forms[] = {
    {"str r8", 0xE5818000, 4},   {"str r10", 0xE581A000, 4}, {"strh r8", 0xE1C180B0, 2},
    {"strb r8", 0xE5C18000, 1},  {"strh r10", 0xE1C1A0B0, 2},
};

// What the bus reads at the store's aligned address after the store,
// and what was there before (put back).
u32 bus_after_store(cpu_struct *cpu, u32 address, u32 size, u32 value) {
  memory_interface_struct *bus = &cpu->memory_interface;
  u32 aligned = address & ~(size - 1);
  u32 before = size == 4 ? load_memory32(bus, aligned) : size == 2 ? load_memory16(bus, aligned) : load_memory8(bus, aligned);
  if (size == 4) store_memory32(bus, aligned, value);
  else if (size == 2) store_memory16(bus, aligned, value);
  else store_memory8(bus, aligned, value);
  u32 after = size == 4 ? load_memory32(bus, aligned) : size == 2 ? load_memory16(bus, aligned) : load_memory8(bus, aligned);
  if (size == 4) store_memory32(bus, aligned, before);
  else if (size == 2) store_memory16(bus, aligned, before);
  else store_memory8(bus, aligned, before);
  return after;
}

// mov r8, #0x5A00; orr r8, r8, #0xC3; cmp r2, r3; STORE; then addcs r7,
// r8, #1; movvs r9, #7; moveq r11, #11 and MRS r12: a conditional
// instruction reads the flags at once (the flags come back from the stored
// word), or an MRS does (the flags stay in memory until read).
TEST_F(StoreInPlaceTest, StoresKeepFlagsAndRegistersOnEveryPath) {
  struct flags_case_struct {
    u32 r2, r3, nzcv;
  } flag_cases[] = {
      {0x80000000, 1, 0x3},  // N0 Z0 C1 V1
      {1, 0x80000000, 0x9},  // N1 Z0 C0 V1
      {5, 5, 0x6},           // N0 Z1 C1 V0
  };
  for (const address_case_struct &a : address_cases) {
    cpu_struct *cpu = test_cpu(a.arm9);
    for (const store_form_struct &form : store_forms) {
      for (u32 conditional_next = 0; conditional_next < 2; conditional_next++) {
        for (const flags_case_struct &f : flag_cases) {
          SCOPED_TRACE(testing::Message() << a.name << ", " << form.name << (conditional_next ? ", ADDCS next" : ", MRS next")
                                          << std::hex << ", cmp " << f.r2 << ", " << f.r3);
          std::vector<u32> program = {0xE3A08C5A, 0xE38880C3, 0xE1520003, form.opcode};
          if (conditional_next) program.insert(program.end(), {0x22887001, 0x63A09007, 0x03A0B00B, 0xE10FC000});
          else program.insert(program.end(), {0xE10FC000, 0x22887001, 0x63A09007, 0x03A0B00B});
          program = with_halt(a.arm9, program);
          u32 pc = a.arm9 ? main_pc : wram7_pc;
          write_program(a.arm9, pc, program);
          u32 expected = bus_after_store(cpu, a.address, form.size, 0x5AC3);
          test_guest_state_struct state = start_state();
          state.reg[1] = a.address;
          state.reg[2] = f.r2;
          state.reg[3] = f.r3;
          state.reg[10] = 0x5AC3;
          state.flags = 0xF0000000 ^ (f.nzcv << 28);
          u32 halt_pc = pc + 4 * static_cast<u32>(program.size());
          ASSERT_EQ(run(a.arm9, pc, &state), halt_pc);
          u32 aligned = a.address & ~(form.size - 1);
          memory_interface_struct *bus = &cpu->memory_interface;
          u32 stored = form.size == 4 ? load_memory32(bus, aligned)
                       : form.size == 2 ? load_memory16(bus, aligned) : load_memory8(bus, aligned);
          EXPECT_EQ(stored, expected);
          EXPECT_EQ(state.reg[12] >> 28, f.nzcv);
          EXPECT_EQ(state.flags >> 28, f.nzcv);
          EXPECT_EQ(state.reg[7], (f.nzcv & 2) ? 0x5AC4u : 0x07070707u);  // C
          EXPECT_EQ(state.reg[8], 0x5AC3u);
          EXPECT_EQ(state.reg[9], (f.nzcv & 1) ? 7u : 0x09090909u);   // V
          EXPECT_EQ(state.reg[11], (f.nzcv & 4) ? 11u : 0x0B0B0B0Bu);  // Z
          EXPECT_EQ(state.reg[10], 0x5AC3u);
          EXPECT_EQ(state.reg[1], a.address);
        }
      }
    }
  }
}

// Write-back forms update the base before the store on every path, with the
// flags set before read right after.
TEST_F(StoreInPlaceTest, WriteBackStoresUpdateTheBase) {
  struct case_struct {
    u32 opcode;
    s32 address_offset;  // of the stored address from the base
    s32 base_offset;     // of the base afterwards
  } cases[] = {
      {0xE5A18008, 8, 8},    // str r8, [r1, #8]!
      {0xE4018004, 0, -4},   // str r8, [r1], #-4
      {0xE1E180B2, 2, 2},    // strh r8, [r1, #2]!
      {0xE6C18002, 0, 2},    // strb r8, [r1], r2
  };
  const u32 bases[] = {0x0380A010, 0x02100010, 0x040000B0};
  for (u32 base : bases) {
    for (const case_struct &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.opcode << " from " << base);
      u32 size = (c.opcode & 0x0C000000) == 0 ? 2 : ((c.opcode >> 22) & 1) ? 1 : 4;
      u32 address = base + c.address_offset;
      u32 expected = bus_after_store(test_cpu(0), address, size, 0x5AC3);
      // mov r8, #0x5A00; orr r8, r8, #0xC3; cmp r3, r4; STORE; addcs r7, r8, #1
      std::vector<u32> program = with_halt(0, {0xE3A08C5A, 0xE38880C3, 0xE1530004, c.opcode, 0x22887001});
      write_program(0, wram7_pc, program);
      test_guest_state_struct state = start_state();
      state.reg[1] = base;
      state.reg[2] = 2;
      state.reg[3] = 0x80000000;  // cmp 0x80000000, 1: C1
      state.reg[4] = 1;
      ASSERT_EQ(run(0, wram7_pc, &state), wram7_pc + 4 * static_cast<u32>(program.size()));
      memory_interface_struct *bus = &test_cpu(0)->memory_interface;
      u32 aligned = address & ~(size - 1);
      u32 stored = size == 4 ? load_memory32(bus, aligned) : size == 2 ? load_memory16(bus, aligned) : load_memory8(bus, aligned);
      EXPECT_EQ(stored, expected);
      EXPECT_EQ(state.reg[1], base + c.base_offset);
      EXPECT_EQ(state.reg[7], 0x5AC4u);
    }
  }
}

// An ARM7 store into its own block (in its WRAM and in main RAM) leaves the
// block; the new instruction runs at once, and again on the next pass.
TEST_F(StoreInPlaceTest, Arm7StoreIntoItsCodeRunsTheNewInstruction) {
  constexpr u32 add_r3_1 = 0xE2833001, add_r3_10 = 0xE283300A, add_r3_100 = 0xE2833064;
  const u32 pcs[] = {wram7_pc, main_pc};
  const store_form_struct forms[] = {{"str", 0xE5821000, 4}, {"strh", 0xE1C210B0, 2}, {"strb", 0xE5C21000, 1}};
  for (u32 pc : pcs) {
    for (const store_form_struct &form : forms) {
      SCOPED_TRACE(testing::Message() << form.name << " at " << std::hex << pc);
      // cmp r4, r5; STORE r1 at r2 (the add after the next); add r3, r3, #1;
      // add r3, r3, #10; addcs r3, r3, #1000
      std::vector<u32> program = with_halt(0, {0xE1540005, form.opcode, add_r3_1, add_r3_10, 0x22833FFA});
      write_program(0, pc, program);
      test_guest_state_struct state = start_state();
      state.reg[1] = form.size == 4 ? add_r3_100 : form.size == 2 ? (add_r3_100 & 0xFFFF) : (add_r3_100 & 0xFF);
      state.reg[2] = pc + 12;
      state.reg[3] = 0;
      state.reg[4] = 0x80000000;  // cmp 0x80000000, 1: C1
      state.reg[5] = 1;
      u32 halt_pc = pc + 4 * static_cast<u32>(program.size());
      ASSERT_EQ(run(0, pc, &state), halt_pc);
      EXPECT_EQ(load_memory32(&test_cpu(0)->memory_interface, pc + 12), add_r3_100);
      EXPECT_EQ(state.reg[3], 1101u);
      ASSERT_EQ(run(0, pc, &state), halt_pc);
      EXPECT_EQ(state.reg[3], 2202u);
    }
  }
}

// A store to IME that unmasks a pending interrupt is followed at once by
// the interrupt; the flags set before the store are read by the
// instructions after it once the handler has returned.
TEST_F(StoreInPlaceTest, InterruptUnmaskedByTheStoreIsTakenRightAfterIt) {
  constexpr u32 handler_pc = 0x0380C000;
  // mov r10, #0x04000000; mov r11, #1; str r11, [r10, #0x214] (IF);
  // add r9, r9, #1; subs pc, lr, #4
  write_program(0, handler_pc, {0xE3A0A301, 0xE3A0B001, 0xE58AB214, 0xE2899001, 0xE25EF004});
  // cmp r2, r3 (N0 Z0 C1 V1); str r8, [r4] (IME = 1); movvs r5, #1;
  // movvc r5, #2; addcs r7, r8, #1; addcc r7, r8, #2
  std::vector<u32> program = with_halt(0, {0xE1520003, 0xE5848000, 0x63A05001, 0x73A05002, 0x22887001, 0x32887002});
  cpu_struct *arm7 = test_cpu(0);
  u32 saved_cpsr = arm7->cpsr, saved_mode = arm7->mode;
  u8 *saved_irq_block = arm7->irq_block_ptr;
  u8 saved_io[0x20];
  memcpy(saved_io, arm7->io_region + 0x208, sizeof(saved_io));
  for (u32 pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass ? "translated again" : "first translation");
    write_program(0, wram7_pc, program);
    arm7->irq_block_ptr = cpu_block_lookup_base(arm7, handler_pc);
    ASSERT_NE(arm7->irq_block_ptr, nullptr);
    u32 zero = 0, one = 1;
    memcpy(arm7->io_region + 0x208, &zero, 4);  // IME off
    memcpy(arm7->io_region + 0x210, &one, 4);   // IE: VBlank
    cpu_raise_interrupt(arm7, 1);
    ASSERT_EQ(arm7->active_interrupts, 0u);
    arm7->cpsr = 0x13;
    arm7->mode = ARM_CPU_MODE_SUPERVISOR;
    test_guest_state_struct state = start_state();
    state.reg[2] = 0x80000000;
    state.reg[3] = 1;
    state.reg[4] = 0x04000208;
    state.reg[8] = 1;
    state.reg[9] = 0;
    state.flags = 0xC0000000;
    ASSERT_EQ(run(0, wram7_pc, &state), wram7_pc + 4 * static_cast<u32>(program.size()));
    EXPECT_EQ(state.reg[9], 1u);  // the handler ran once
    EXPECT_EQ(state.reg[5], 1u);  // V
    EXPECT_EQ(state.reg[7], 2u);  // C
    EXPECT_EQ(state.flags >> 28, 0x3u);
    u32 if_bits;
    memcpy(&if_bits, arm7->io_region + 0x214, 4);
    EXPECT_EQ(if_bits & 1, 0u);
  }
  memcpy(arm7->io_region + 0x208, saved_io, sizeof(saved_io));
  arm7->active_interrupts = 0;
  arm7->irq_block_ptr = saved_irq_block;
  arm7->cpsr = saved_cpsr;
  arm7->mode = saved_mode;
}

}  // namespace
