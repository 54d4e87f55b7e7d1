// Translated ARM9 stores into main RAM go straight to the low view, and the
// low view's pages that hold translated code are read-only: the fault
// handler completes a store beside code, sends a store into code to the
// checked path, and patches a site that keeps storing beside code onto the
// checked path. Guest programs built by the block builder from main RAM
// run with that protection and, for comparison, with the page-table test of
// every store (protection off); both must agree exactly, and with the
// values the programs compute.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm/signal_handlers.h"
#include "coprocessor.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "headless_runner.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 program_pc = 0x02003000;
constexpr u32 str_r1_r2 = 0xE5821000, strh_r1_r2 = 0xE1C210B0, strb_r1_r2 = 0xE5C21000;
constexpr u32 add_r3_1 = 0xE2833001, add_r3_10 = 0xE283300A, add_r3_100 = 0xE2833064;
// Wait for interrupt (ARM9); HALTCNT = 0x80 (ARM7, clobbers r0 and r6).
constexpr u32 wfi = 0xEE070F90;
const std::vector<u32> arm7_halt = {0xE3A00301, 0xE3A06080, 0xE5C06301};

u32 *low_view(u32 address) { return reinterpret_cast<u32 *>(static_cast<uintptr_t>(address)); }

class LowViewStoreTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(start_translating_test_machine());
  }
  void SetUp() override {
    ASSERT_TRUE(nds_system.memory.low_view_code_protection);
    set_protection(1);
  }
  void TearDown() override { set_protection(1); }

  // Dropping every translation makes the low view writable again; the flag
  // then chooses the store form of the next translations.
  static void set_protection(u32 on) {
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    nds_system.memory.low_view_code_protection = static_cast<u8>(on);
  }
  static void write_code(u32 pc, const std::vector<u32> &words) {
    test_write_guest_code(pc, words.data(), static_cast<u32>(words.size()));
  }
  // Runs from pc until the CPU halts; returns the pc it halted at (after
  // the halting instruction).
  static u32 run(u32 arm9, u32 pc, test_guest_state_struct *state) {
    return test_run_until_halted(arm9, pc, state);
  }
  static test_guest_state_struct start_state() {
    test_guest_state_struct state = {};
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01010101u * i;
    state.reg[3] = 0;
    state.flags = 0x60000000;
    return state;
  }
};

// A program that stores r1 at r2 and adds to r3; the store replaces (part
// of) one of its instructions.
struct code_store_case_struct {
  const char *name;
  std::vector<u32> program;
  u32 store_offset;  // r2: program_pc + this (0x400000 more: a mirror)
  u32 value;         // r1
  u32 first_sum;     // r3 after the first run (the store changes the code)
  u32 changed_word;  // offset of the word the store changes
};

const code_store_case_struct code_store_cases[] = {
    {"next block", {str_r1_r2, add_r3_1, 0xEA000000, 0xE1A00000, add_r3_10, wfi}, 16, add_r3_100, 101, 16},
    {"current block", {str_r1_r2, add_r3_1, add_r3_10, wfi}, 8, add_r3_100, 101, 8},
    {"through a mirror", {str_r1_r2, add_r3_1, add_r3_10, wfi}, 0x400008, add_r3_100, 101, 8},
    {"halfword", {strh_r1_r2, add_r3_1, add_r3_10, wfi}, 8, 0x3064, 101, 8},
    {"byte", {strb_r1_r2, add_r3_1, add_r3_10, wfi}, 8, 0x64, 101, 8},
    {"byte through the last mirror", {strb_r1_r2, add_r3_1, add_r3_10, wfi}, 0xC00008, 0x64, 101, 8},
};

// Runs the case twice (the second run stores what is already there) and
// returns both states.
std::vector<test_guest_state_struct> run_code_store(const code_store_case_struct &c) {
  LowViewStoreTest::write_code(program_pc, c.program);
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  std::vector<test_guest_state_struct> states;
  test_guest_state_struct state = LowViewStoreTest::start_state();
  state.reg[1] = c.value;
  state.reg[2] = program_pc + c.store_offset;
  for (u32 pass = 0; pass < 2; pass++) {
    EXPECT_EQ(LowViewStoreTest::run(1, program_pc, &state), program_pc + 4 * c.program.size());
    states.push_back(state);
  }
  return states;
}

TEST_F(LowViewStoreTest, StoresIntoCodeRunTheNewInstruction) {
  for (const code_store_case_struct &c : code_store_cases) {
    SCOPED_TRACE(c.name);
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    std::vector<test_guest_state_struct> protected_states = run_code_store(c);
    EXPECT_EQ(*low_view(program_pc + c.changed_word), add_r3_100);
    EXPECT_EQ(protected_states[0].reg[3], c.first_sum);
    EXPECT_EQ(protected_states[1].reg[3], 2 * c.first_sum);
    // The first store went through the fault into the checked path. The
    // word it rewrote then starts a block that compares it on entry and
    // does not mark it as code: the second store is completed beside code.
    EXPECT_EQ(signal_low_view_statistics.checked - before.checked, 1u);
    EXPECT_EQ(signal_low_view_statistics.beside_code - before.beside_code, 1u);
    set_protection(0);
    std::vector<test_guest_state_struct> checked_states = run_code_store(c);
    for (u32 pass = 0; pass < 2; pass++)
      for (u32 i = 0; i < 16; i++) EXPECT_EQ(protected_states[pass].reg[i], checked_states[pass].reg[i]) << i;
    set_protection(1);
  }
}

// The second pass of a store into code stores what is there: nothing is
// translated again.
TEST_F(LowViewStoreTest, StoringTheValueAlreadyInCodeKeepsTheTranslation) {
  write_code(program_pc, {str_r1_r2, add_r3_1, add_r3_10, wfi});
  test_guest_state_struct state = start_state();
  state.reg[1] = add_r3_10;
  state.reg[2] = program_pc + 8;
  EXPECT_EQ(run(1, program_pc, &state), program_pc + 16);
  u8 *code_ptr = nds_system.translation_cache.translation_ptr_main;
  EXPECT_EQ(run(1, program_pc, &state), program_pc + 16);
  EXPECT_EQ(state.reg[3], 22u);
  EXPECT_EQ(nds_system.translation_cache.translation_ptr_main, code_ptr);
}

// Writers other than the ARM9's translated stores: DMA started by the
// ARM9's own I/O stores, and the ARM7's stores; and the ARM9 storing into
// the ARM7's code. The code that runs next is the new one.
TEST_F(LowViewStoreTest, DmaAndTheOtherCpuDropTheCode) {
  // mov r0, #0x04000000; orr r0, r0, #0xB0; DMA0 source, destination and
  // control (one word, immediate); add r3, r3, #1; target; wfi.
  write_code(program_pc, {0xE3A00301, 0xE38000B0, 0xE5804000, 0xE5802004, 0xE5805008, add_r3_1, add_r3_10,
                          wfi});
  write_code(program_pc + 0x800, {add_r3_100});
  test_guest_state_struct state = start_state();
  state.reg[4] = program_pc + 0x800;
  state.reg[2] = program_pc + 24;
  state.reg[5] = 0x84000001;
  EXPECT_EQ(run(1, program_pc, &state), program_pc + 32);
  EXPECT_EQ(*low_view(program_pc + 24), add_r3_100);
  EXPECT_EQ(state.reg[3], 101u);

  // The ARM7 stores into the ARM9's code, which the ARM9 translated first.
  constexpr u32 arm7_pc = 0x02005000;
  std::vector<u32> arm7_store = {str_r1_r2};
  arm7_store.insert(arm7_store.end(), arm7_halt.begin(), arm7_halt.end());
  write_code(program_pc, {add_r3_1, add_r3_10, wfi});
  write_code(arm7_pc, arm7_store);
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  state = start_state();
  EXPECT_EQ(run(1, program_pc, &state), program_pc + 12);
  EXPECT_EQ(state.reg[3], 11u);
  state.reg[1] = add_r3_100;
  state.reg[2] = program_pc + 4;
  EXPECT_EQ(run(0, arm7_pc, &state), arm7_pc + 16);
  EXPECT_EQ(run(1, program_pc, &state), program_pc + 12);
  EXPECT_EQ(state.reg[3], 112u);

  // The ARM9 stores into the ARM7's code through a mirror.
  std::vector<u32> arm7_adds = {add_r3_1, add_r3_10};
  arm7_adds.insert(arm7_adds.end(), arm7_halt.begin(), arm7_halt.end());
  write_code(arm7_pc, arm7_adds);
  write_code(program_pc, {str_r1_r2, wfi});
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  state = start_state();
  EXPECT_EQ(run(0, arm7_pc, &state), arm7_pc + 20);
  EXPECT_EQ(state.reg[3], 11u);
  state.reg[1] = add_r3_100;
  state.reg[2] = arm7_pc + 4 + 0x800000;
  EXPECT_EQ(run(1, program_pc, &state), program_pc + 8);
  EXPECT_EQ(run(0, arm7_pc, &state), arm7_pc + 20);
  EXPECT_EQ(state.reg[3], 112u);
}

// Data beside code in one page: every store lands and nothing is
// translated again; the site faults SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS
// times and is then patched onto a range test (low_view_store_range_test
// has more) with the page-table test behind it, which stores straight to a
// page without code and still finds a store into code.
TEST_F(LowViewStoreTest, StoresBesideCodeAreCompletedThenPatched) {
  struct case_struct {
    u32 opcode;
    u32 step;  // bytes between the stores
    u32 into_code;  // r1 that makes add r3, r3, #10 into add r3, r3, #100
  } cases[] = {{strb_r1_r2, 1, 0x64}, {strh_r1_r2, 2, 0x3064}, {str_r1_r2, 4, add_r3_100}};
  for (const case_struct &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode);
    write_code(program_pc, {c.opcode, add_r3_1, add_r3_10, wfi});
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    test_guest_state_struct state = start_state();
    state.reg[2] = program_pc + 0x100;
    EXPECT_EQ(run(1, program_pc, &state), program_pc + 16);  // translated (store beside code)
    u8 *code_ptr = nds_system.translation_cache.translation_ptr_main;
    for (u32 i = 0; i < 20; i++) {
      u32 address = program_pc + 0x200 + c.step * i;
      // Beside the code, then (patched) in a page without code.
      for (u32 where : {address, address + 0x10000}) {
        state.reg[1] = 0x40 + i;
        state.reg[2] = where;
        EXPECT_EQ(run(1, program_pc, &state), program_pc + 16);
        EXPECT_EQ(*reinterpret_cast<u8 *>(low_view(where)), 0x40 + i);
      }
    }
    EXPECT_EQ(state.reg[3], 41u * 11u);
    EXPECT_EQ(nds_system.translation_cache.translation_ptr_main, code_ptr);
    EXPECT_EQ(signal_low_view_statistics.beside_code - before.beside_code, SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS);
    EXPECT_EQ(signal_low_view_statistics.patched - before.patched, 1u);
    // Onto the range test of the code-free stretch above the code.
    EXPECT_EQ(signal_low_view_statistics.patched_to_range - before.patched_to_range, 1u);
    EXPECT_EQ(signal_low_view_statistics.patched_to_test, before.patched_to_test);
    EXPECT_EQ(signal_low_view_statistics.checked, before.checked);
    state.reg[1] = c.into_code;
    state.reg[2] = program_pc + 8;
    EXPECT_EQ(run(1, program_pc, &state), program_pc + 16);
    EXPECT_EQ(state.reg[3], 41u * 11u + 101u);
  }
}

// Stores that reach the store routine for a page with translated code (the
// page-table test of every store, or a site patched onto it): one into 64
// bytes without code is made by the routine at once, one into the 64 bytes
// that hold code but beside it by the full check, and one into code drops
// it. Every store lands (through a mirror too), nothing is translated again
// but for the store into code, and the guest's V comes through.
TEST_F(LowViewStoreTest, StoresIntoAPageWithCodeCheckTheCodeBitmap) {
  struct case_struct {
    u32 opcode;
    u32 value;      // a store beside the code
    u32 into_code;  // r1 that makes add r3, r3, #10 into add r3, r3, #100
    u32 width;
  } cases[] = {{strb_r1_r2, 0x5A, 0x64, 1}, {strh_r1_r2, 0xA55A, 0x3064, 2}, {str_r1_r2, 0x1234A55A, add_r3_100, 4}};
  const u32 targets[] = {0x30, 0x400, 0x400 + 0x400000, 0x7FC, 0x7FC + 0xC00000};
  for (u32 on = 0; on < 2; on++) {
    for (const case_struct &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.opcode << " protection " << on);
      set_protection(on);
      // cmp r7, r8 (sets V); the store; movvs r5, #1; movvc r5, #2;
      // add r3, r3, #1; add r3, r3, #10; wfi
      write_code(program_pc, {0xE1570008, c.opcode, 0x63A05001, 0x73A05002, add_r3_1, add_r3_10, wfi});
      test_guest_state_struct state = start_state();
      state.reg[7] = 0x7FFFFFFF;
      state.reg[8] = 0xFFFFFFFF;
      state.reg[2] = program_pc + 0x200;
      EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
      u8 *code_ptr = nds_system.translation_cache.translation_ptr_main;
      u32 sum = 11;
      for (u32 target : targets) {
        for (u32 pass = 0; pass < 6; pass++) {
          SCOPED_TRACE(testing::Message() << "target " << std::hex << target << " pass " << pass);
          u32 value = c.value + pass;
          state.reg[1] = value;
          state.reg[2] = program_pc + target;
          state.reg[5] = 0;
          EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
          sum += 11;
          EXPECT_EQ(state.reg[3], sum);
          EXPECT_EQ(state.reg[5], 1u);
          u32 stored = 0;
          memcpy(&stored, nds_system.memory.main_ram + ((program_pc + target) & 0x3FFFFF), c.width);
          EXPECT_EQ(stored, value & (c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1));
        }
      }
      EXPECT_EQ(nds_system.translation_cache.translation_ptr_main, code_ptr);
      state.reg[1] = c.into_code;
      state.reg[2] = program_pc + 20;
      EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
      EXPECT_EQ(state.reg[3], sum + 101);
      EXPECT_EQ(state.reg[5], 1u);
      EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
      EXPECT_EQ(state.reg[3], sum + 202);
    }
  }
}

// The ARM7's stores into its WRAM pages that hold translated code take the
// same bitmap tests in the store routine: into 64 bytes without code, into
// the 64 bytes with code but beside it (through a mirror too), and into
// code, which drops the translation. Every store lands, the block stays
// until the store into code, and the guest's V comes through.
TEST_F(LowViewStoreTest, Arm7StoresIntoItsWramPagesWithCodeCheckTheCodeBitmap) {
  constexpr u32 arm7_pc = 0x0380C000;
  struct case_struct {
    u32 opcode;
    u32 value;
    u32 into_code;  // r1 that makes add r3, r3, #10 into add r3, r3, #100
    u32 width;
  } cases[] = {{strb_r1_r2, 0x5A, 0x64, 1}, {strh_r1_r2, 0xA55A, 0x3064, 2}, {str_r1_r2, 0x1234A55A, add_r3_100, 4}};
  const u32 targets[] = {0x30, 0x3C, 0x400, 0x400 + 0x10000, 0x7FC, 0x28 + 0x30000};
  for (const case_struct &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.opcode);
    cpu_block_flush(test_cpu(0), 0xFFFFFFFF);
    // cmp r7, r8 (sets V); the store; movvs r5, #1; movvc r5, #2;
    // add r3, r3, #1; add r3, r3, #10; halt; b . (the block's end: 40
    // bytes of code)
    std::vector<u32> program = {0xE1570008, c.opcode, 0x63A05001, 0x73A05002, add_r3_1, add_r3_10};
    program.insert(program.end(), arm7_halt.begin(), arm7_halt.end());
    program.push_back(0xEAFFFFFE);
    memcpy(nds_system.memory.arm7_wram + (arm7_pc & 0xFFFF), program.data(), 4 * program.size());
    test_guest_state_struct state = start_state();
    state.reg[7] = 0x7FFFFFFF;
    state.reg[8] = 0xFFFFFFFF;
    state.reg[2] = arm7_pc + 0x200;
    EXPECT_EQ(run(0, arm7_pc, &state), arm7_pc + 36);
    // Site patches may add code beside the block; the block itself stays.
    u8 *entry = cpu_block_lookup_base(test_cpu(0), arm7_pc);
    u32 sum = 11;
    for (u32 target : targets) {
      for (u32 pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(testing::Message() << "target " << std::hex << target << " pass " << pass);
        u32 value = c.value + pass;
        state.reg[1] = value;
        state.reg[2] = arm7_pc + target;
        state.reg[5] = 0;
        EXPECT_EQ(run(0, arm7_pc, &state), arm7_pc + 36);
        sum += 11;
        EXPECT_EQ(state.reg[3], sum);
        EXPECT_EQ(state.reg[5], 1u);
        u32 stored = 0;
        memcpy(&stored, nds_system.memory.arm7_wram + ((arm7_pc + target) & 0xFFFF), c.width);
        EXPECT_EQ(stored, value & (c.width == 4 ? 0xFFFFFFFFu : (1u << (8 * c.width)) - 1));
        EXPECT_EQ(cpu_block_lookup_base(test_cpu(0), arm7_pc), entry);
      }
    }
    state.reg[1] = c.into_code;
    state.reg[2] = arm7_pc + 20;
    EXPECT_EQ(run(0, arm7_pc, &state), arm7_pc + 36);
    EXPECT_EQ(state.reg[3], sum + 101);
    EXPECT_EQ(state.reg[5], 1u);
    EXPECT_EQ(run(0, arm7_pc, &state), arm7_pc + 36);
    EXPECT_EQ(state.reg[3], sum + 202);
  }
}

// Stores outside main RAM take the call to the routine and reach what
// serves the address; DTCM, shown over main RAM in the low view, is stored
// to directly. Each store is compared with the same program run with the
// page-table test of every store.
TEST_F(LowViewStoreTest, StoresElsewhereReachWhatServesTheAddress) {
  memory_struct *memory = &nds_system.memory;
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  constexpr u32 any_value = 0xFFFFFFFF;  // the two runs agree, whatever it is
  store_memory8(bus, 0x04000240, 0x80);  // VRAM bank A at 0x06800000 (LCDC)
  store_memory8(bus, 0x04000247, 3);     // shared WRAM to the ARM7
  store_memory16(bus, 0x04000304, 0x0203);  // both 2D engines: palettes take stores
  struct case_struct {
    u32 opcode;
    u32 address;
    u32 value;
    u32 width;     // bytes read back
    u32 expected;  // read back by the ARM9's bus
  } cases[] = {
      {str_r1_r2, 0x04000290, 0x12345678, 4, 0x12345678},  // DIV numerator (I/O)
      {strh_r1_r2, 0x05000002, 0xBEEF, 2, 0xBEEF},         // palette
      {strh_r1_r2, 0x06800004, 0xCAFE, 2, 0xCAFE},         // VRAM
      {strb_r1_r2, 0x06800006, 0x77, 1, 0x00},             // VRAM ignores byte stores
      {str_r1_r2, 0x03000010, 0x55AA55AA, 4, any_value},   // WRAM the ARM9 does not have
      {str_r1_r2, 0x01FF8010, 0x0BADF00D, 4, 0x0BADF00D},  // ITCM
      {str_r1_r2, 0x027E0010, 0x600DF00D, 4, 0x600DF00D},  // DTCM over main RAM
      {strh_r1_r2, 0x02C10012, 0x4321, 2, 0x4321},         // main RAM, last mirror
  };
  write_code(program_pc, {0, wfi});
  for (const case_struct &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    u32 reads[2];
    for (u32 on = 0; on < 2; on++) {
      set_protection(on);
      store_memory32(bus, c.address & ~3u, 0);
      u32 wram_before = *reinterpret_cast<u32 *>(memory->wram + 0x10);
      u32 main_ram_before = *reinterpret_cast<u32 *>(memory->main_ram + 0x3E0010);
      write_code(program_pc, {c.opcode});
      test_guest_state_struct state = start_state();
      state.reg[1] = c.value;
      state.reg[2] = c.address;
      EXPECT_EQ(run(1, program_pc, &state), program_pc + 8);
      u32 read = load_memory32(bus, c.address);
      if (c.width == 1) read = load_memory8(bus, c.address);
      if (c.width == 2) read = load_memory16(bus, c.address);
      reads[on] = read;
      if (c.expected != any_value) {
        EXPECT_EQ(read, c.expected) << "protection " << on;
      }
      EXPECT_EQ(*reinterpret_cast<u32 *>(memory->wram + 0x10), wram_before);
      EXPECT_EQ(*reinterpret_cast<u32 *>(memory->main_ram + 0x3E0010), main_ram_before);
    }
    EXPECT_EQ(reads[0], reads[1]);
  }
  EXPECT_EQ(*reinterpret_cast<u16 *>(memory->main_ram + 0x10012), 0x4321u);
}

// The low view is writable only over main RAM and DTCM: a store into the
// ITCM or shared WRAM windows faults into the checked path and reaches what
// serves the address; a site that keeps storing there is patched onto the
// page-table test after SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS faults and goes
// on without faulting.
TEST_F(LowViewStoreTest, StoresIntoItcmAndWramFaultThenArePatched) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  store_memory8(bus, 0x04000247, 0);  // shared WRAM to the ARM9
  for (u32 address : {0x01FF8100u, 0x03000100u}) {
    SCOPED_TRACE(testing::Message() << std::hex << address);
    write_code(program_pc, {str_r1_r2, wfi});
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    test_guest_state_struct state = start_state();
    for (u32 i = 0; i < 10; i++) {
      state.reg[1] = 0x5A000000u + i;
      state.reg[2] = address + 4 * i;
      EXPECT_EQ(run(1, program_pc, &state), program_pc + 8);
      EXPECT_EQ(load_memory32(bus, address + 4 * i), 0x5A000000u + i) << i;
    }
    EXPECT_EQ(signal_low_view_statistics.checked - before.checked, SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS);
    EXPECT_EQ(signal_low_view_statistics.patched_to_test - before.patched_to_test, 1u);
    EXPECT_EQ(signal_low_view_statistics.beside_code, before.beside_code);
  }
  store_memory8(bus, 0x04000247, 3);
}

// A store that faults inside a block keeps cached flags and guest values
// held only in host temporaries exactly: beside code (completed by the
// handler, the block goes on) and into code (the block is left through the
// checked path and the rest runs in a new translation).
TEST_F(LowViewStoreTest, FaultingStoreKeepsFlagsAndRegisters) {
  // mov r8, r1; cmp r2, r3; str r8, [r4]; mrs r6, cpsr; add r7, r8, #1;
  // add r3, r3, r0; wfi
  const std::vector<u32> program = {0xE1A08001, 0xE1520003, 0xE5848000, 0xE10F6000,
                                    0xE2887001, 0xE0833000, wfi};
  for (u32 into_code = 0; into_code < 2; into_code++) {
    write_code(program_pc, program);
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    test_guest_state_struct state = start_state();
    state.reg[0] = 5;
    state.reg[1] = into_code ? 0xE2833064 : 0x13572468;  // add r3, r3, #100
    state.reg[2] = 0x80000000;  // cmp 0x80000000, 1: N0 Z0 C1 V1
    state.reg[3] = 1;
    state.reg[4] = into_code ? program_pc + 20 : program_pc + 0x300;
    state.flags = 0xC0000000;
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
    SCOPED_TRACE(into_code ? "into code" : "beside code");
    EXPECT_EQ(signal_low_view_statistics.checked - before.checked, into_code);
    EXPECT_EQ(signal_low_view_statistics.beside_code - before.beside_code, 1 - into_code);
    EXPECT_EQ(state.reg[6] >> 28, 0x3u);
    EXPECT_EQ(state.reg[8], state.reg[1]);
    EXPECT_EQ(state.reg[7], state.reg[1] + 1);
    EXPECT_EQ(state.reg[3], into_code ? 101u : 6u);
    EXPECT_EQ(state.flags >> 28, 0x3u);
    EXPECT_EQ(*low_view(state.reg[4]), state.reg[1]);
  }
}

// An interrupt unmasked right after a store completed by the fault handler
// (data beside code) is taken at once, and the guest's V flag and the
// stored word come through the fault and the interrupt.
TEST_F(LowViewStoreTest, InterruptRightAfterAFaultingStore) {
  // cmp r2, r3 (sets V); str r8, [r4]; msr cpsr_c, #0x13; movvs r5, #1;
  // movvc r5, #2; add r7, r8, #1; wfi
  write_code(program_pc, {0xE1520003, 0xE5848000, 0xE321F013, 0x63A05001, 0x73A05002, 0xE2887001, wfi});
  // add r9, r9, #1; mrs r6, spsr; orr r6, r6, #0x80; msr spsr_c, r6;
  // subs pc, lr, #4
  constexpr u32 handler_pc = 0x02005000;
  write_code(handler_pc, {0xE2899001, 0xE14F6000, 0xE3866080, 0xE161F006, 0xE25EF004});
  cpu_struct *arm9 = test_cpu(1);
  u32 saved_cpsr = arm9->cpsr, saved_mode = arm9->mode;
  for (u32 pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass ? "translated again" : "first translation");
    if (pass) cpu_block_flush(arm9, 0xFFFFFFFF);
    // Translate the program first, so that its page is protected, then
    // run it with an interrupt pending.
    arm9->irq_block_ptr = cpu_block_lookup_base(arm9, handler_pc);
    ASSERT_NE(cpu_block_lookup_base(arm9, program_pc), nullptr);
    arm9->cpsr = 0x93;
    arm9->mode = ARM_CPU_MODE_SUPERVISOR;
    arm9->active_interrupts = 1;
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    test_guest_state_struct state = start_state();
    state.reg[2] = 0x7FFFFFFF;
    state.reg[3] = 0xFFFFFFFF;
    state.reg[4] = program_pc + 0x400;
    state.reg[8] = 0xA5A5A5A5 + pass;
    state.reg[9] = 0;
    EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
    EXPECT_EQ(signal_low_view_statistics.beside_code - before.beside_code, 1u);
    EXPECT_EQ(*low_view(program_pc + 0x400), 0xA5A5A5A5 + pass);
    EXPECT_EQ(state.reg[9], 1u);  // the handler ran once
    EXPECT_EQ(state.reg[5], 1u);  // V survived
    EXPECT_EQ(state.reg[7], 0xA5A5A5A6 + pass);
    arm9->active_interrupts = 0;
  }
  arm9->cpsr = saved_cpsr;
  arm9->mode = saved_mode;
}

}  // namespace

// A post-indexed byte store is the host's own post-indexed store under the
// low view's test: the base is written back on every path, by the host
// store, by the fault handler (beside code), by the stub before the routine
// (I/O, VRAM, into code) and by the page-table test a site is patched onto
// (beside code, ITCM). Each run is compared with the page-table form of
// every store, and the guest's V comes through.
TEST_F(LowViewStoreTest, PostIndexedByteStoresWriteTheBaseBackOnEveryPath) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  store_memory8(bus, 0x04000240, 0x80);  // VRAM bank A at 0x06800000 (LCDC)
  struct store_struct {
    u32 opcode;
    s32 step;
    u32 base_is_value;
  } stores[] = {
      {0xE4C21001, 1, 0},      // strb r1, [r2], #1
      {0xE4421003, -3, 0},     // strb r1, [r2], #-3
      {0xE4C21100, 0x100, 0},  // strb r1, [r2], #0x100
      {0xE4C22001, 1, 1},      // strb r2, [r2], #1
  };
  struct target_struct {
    const char *name;
    u32 address;
    u32 faults;    // the first runs fault (protection on)
    u32 ignored;   // VRAM drops byte stores
  } targets[] = {
      {"main RAM", program_pc + 0x10000, 0, 0}, {"beside code", program_pc + 0x100, 1, 0},
      {"into code", program_pc + 20, 1, 0},     {"I/O", 0x04000290, 0, 0},
      {"VRAM", 0x06800006, 0, 1},               {"ITCM", 0x01FF8100, 1, 0},
  };
  for (const store_struct &s : stores) {
    for (const target_struct &t : targets) {
      if (s.base_is_value && !strcmp(t.name, "into code")) continue;
      SCOPED_TRACE(testing::Message() << std::hex << s.opcode << " " << t.name);
      std::vector<test_guest_state_struct> results[2];
      for (u32 on = 0; on < 2; on++) {
        set_protection(on);
        // cmp r4, r6 (sets V); the store; movvs r5, #1; movvc r5, #2;
        // mov r3, r2; add r0, r0, #10; wfi. Only registers with a home in
        // the host (r7-r11 would be held in r0 or r1 across the call).
        write_code(program_pc, {0xE1540006, s.opcode, 0x63A05001, 0x73A05002, 0xE1A03002, 0xE280000A, wfi});
        signal_low_view_statistics_struct before = signal_low_view_statistics;
        test_guest_state_struct state = start_state();
        state.reg[0] = 0;
        for (u32 pass = 0; pass < 6; pass++) {
          SCOPED_TRACE(testing::Message() << "protection " << on << " pass " << pass);
          u32 into_code = t.address == program_pc + 20;
          if (!into_code) store_memory8(bus, t.address, 0);
          u32 value = into_code ? 0x64 : 0x40 + pass;
          state.reg[1] = value;
          state.reg[2] = t.address;
          state.reg[5] = 0;
          state.reg[4] = 0x7FFFFFFF;
          state.reg[6] = 0xFFFFFFFF;
          EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
          u32 stored = s.base_is_value ? t.address & 0xFF : value;
          EXPECT_EQ(state.reg[2], t.address + s.step);
          EXPECT_EQ(state.reg[3], t.address + s.step);
          EXPECT_EQ(state.reg[5], 1u);
          EXPECT_EQ(load_memory8(bus, t.address), t.ignored ? 0u : stored);
          results[on].push_back(state);
        }
        // The store into code turned add r0, r0, #10 into #100 from the
        // first run on.
        EXPECT_EQ(state.reg[0], t.address == program_pc + 20 ? 600u : 60u);
        u32 into_code = t.address == program_pc + 20;
        if (on && t.faults && !s.base_is_value) {
          u32 faults = (signal_low_view_statistics.beside_code - before.beside_code) +
                       (signal_low_view_statistics.checked - before.checked);
          EXPECT_GE(faults, 1u) << signal_low_view_statistics.patched - before.patched;
          if (!into_code) {
            EXPECT_LE(faults, SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS);
          }
        }
      }
      for (u32 pass = 0; pass < results[0].size(); pass++)
        EXPECT_EQ(memcmp(results[0][pass].reg, results[1][pass].reg, 15 * sizeof(u32)), 0) << pass;
    }
  }
}

namespace {

// Host stores below their base under the low view's test of the base
// itself (STR<size>EQ value, [base, #-imm] right after TST base), in the
// code a block's entry leads to.
u32 stores_below_their_base(const u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 count = 0;
  for (u32 i = 1; i < 64; i++) {
    u32 form = code[i] & 0xFFF00000;
    u32 test = code[i - 1] & 0xFFF0FFFF;
    if ((form == 0x05000000 || form == 0x05400000) && (code[i] & 0xFFF) &&
        (test == 0xE31003FF || test == 0xE310033F) && ((code[i - 1] ^ code[i]) & 0x000F0000) == 0)
      count++;
  }
  return count;
}

}  // namespace

// A word or byte store below its base ([rn, #-imm]) tests the base and
// stores in place; the stub forms the address. Every path is compared with
// the same store formed and aligned apart (protection on, the form off) and
// with the page-table test of every store (protection off): a plain store,
// beside code (completed by the fault handler, then patched), into code,
// I/O, VRAM, ITCM (faults, then patched), an unaligned base (the word is
// stored aligned) and a base below the offset (the address wraps to the
// top of the space, which the ARM9's bus ignores). The guest's V comes
// through, and the registers and memory agree.
TEST_F(LowViewStoreTest, StoresBelowTheirBaseAgreeWithTheAddressFormedApart) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  store_memory8(bus, 0x04000240, 0x80);  // VRAM bank A at 0x06800000 (LCDC)
  struct store_struct {
    u32 opcode;
    u32 offset;
    u32 byte;
  } stores[] = {
      {0xE5021040, 0x40, 0},    // str r1, [r2, #-0x40]
      {0xE5021FFC, 0xFFC, 0},   // str r1, [r2, #-0xFFC]
      {0xE5421003, 3, 1},       // strb r1, [r2, #-3]
      {0xE5421101, 0x101, 1},   // strb r1, [r2, #-0x101]
  };
  struct target_struct {
    const char *name;
    u32 address;  // the store's, before alignment
  } targets[] = {
      {"main RAM", program_pc + 0x10000}, {"beside code", program_pc + 0x100}, {"into code", program_pc + 20},
      {"I/O", 0x04000290},                {"VRAM", 0x06800004},                {"ITCM", 0x01FF8100},
      {"unaligned", program_pc + 0x10006}, {"wrapping", 0xFFFFFFE0},
  };
  constexpr u32 forms = 3;  // the form on; off; protection off
  for (const store_struct &s : stores) {
    for (const target_struct &t : targets) {
      SCOPED_TRACE(testing::Message() << std::hex << s.opcode << " " << t.name);
      u32 into_code = t.address == program_pc + 20;
      u32 wraps = t.address >= 0xFFFF0000;
      std::vector<test_guest_state_struct> results[forms];
      u32 read_back[forms];
      for (u32 form = 0; form < forms; form++) {
        SCOPED_TRACE(testing::Message() << "form " << form);
        cpu_translate_offset_stores = form == 0;
        set_protection(form != 2);
        // cmp r4, r6 (sets V); the store; movvs r5, #1; movvc r5, #2;
        // mov r3, r2; add r0, r0, #10; wfi
        write_code(program_pc, {0xE1540006, s.opcode, 0x63A05001, 0x73A05002, 0xE1A03002, 0xE280000A, wfi});
        signal_low_view_statistics_struct before = signal_low_view_statistics;
        test_guest_state_struct state = start_state();
        state.reg[0] = 0;
        u32 aligned = s.byte ? t.address : t.address & ~3u;
        for (u32 pass = 0; pass < 6; pass++) {
          SCOPED_TRACE(testing::Message() << "pass " << pass);
          if (!into_code && !wraps) store_memory32(bus, aligned & ~3u, 0);
          u32 value = into_code ? (s.byte ? 0x64 : 0xE2800064) : 0x5A5A0040 + pass;  // add r0, r0, #100
          state.reg[1] = value;
          state.reg[2] = t.address + s.offset;
          state.reg[5] = 0;
          state.reg[4] = 0x7FFFFFFF;
          state.reg[6] = 0xFFFFFFFF;
          EXPECT_EQ(run(1, program_pc, &state), program_pc + 28);
          EXPECT_EQ(state.reg[5], 1u);
          EXPECT_EQ(state.reg[3], t.address + s.offset);
          results[form].push_back(state);
          if (pass == 0 && form == 0 && !wraps) {
            EXPECT_EQ(stores_below_their_base(cpu_block_lookup_base(test_cpu(1), program_pc)), 1u);
          }
        }
        EXPECT_EQ(state.reg[0], into_code ? 600u : 60u);
        // A site that keeps faulting (beside code, ITCM, a base below the
        // offset) is patched onto its stub once and faults no more.
        u32 keeps_faulting = !strcmp(t.name, "beside code") || !strcmp(t.name, "ITCM") ||
                             (wraps && t.address + s.offset < s.offset);
        if (form == 0 && keeps_faulting) {
          u32 faults = (signal_low_view_statistics.beside_code - before.beside_code) +
                       (signal_low_view_statistics.checked - before.checked);
          EXPECT_EQ(faults, SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS);
          EXPECT_EQ(signal_low_view_statistics.patched - before.patched, 1u);
        }
        read_back[form] = s.byte ? load_memory8(bus, aligned) : load_memory32(bus, aligned);
      }
      for (u32 form = 1; form < forms; form++) {
        EXPECT_EQ(read_back[form], read_back[0]) << form;
        for (u32 pass = 0; pass < results[0].size(); pass++)
          EXPECT_EQ(memcmp(results[0][pass].reg, results[form][pass].reg, 15 * sizeof(u32)), 0) << form << " " << pass;
      }
      if (!into_code && !wraps && strcmp(t.name, "VRAM")) {
        EXPECT_EQ(read_back[0], s.byte ? 0x45u : 0x5A5A0045u);
      }
    }
  }
  cpu_translate_offset_stores = 1;
}
