// A word or byte store below its base ([rn, #-imm]) after an in-place load
// of the same block that tested rn alone, rn unwritten in between, is the
// host store with no test: where it faults, the fault handler sends it to
// its stub; where the load's test fails, the load's slow path goes on
// through a copy of the code in between to that stub, never to the host
// store. A base written in between counts as unwritten when the same
// operations recompute it from unchanged inputs, or a known constant away
// from them. A load in between at or below the tested base is the host
// load alone: the failed test's way goes through a tested copy of it.
// Every program runs with those forms, without them (the base tested
// again) and with the page-table test of every store (protection off);
// registers, V and memory must agree exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm/signal_handlers.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "memory.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 program_pc = 0x02003000;
constexpr u32 wfi = 0xEE070F90;
constexpr u32 cmp_r4_r3 = 0xE1540003, movvs_r5_1 = 0x63A05001, movvc_r5_2 = 0x73A05002;
constexpr u32 mov_r3_r2 = 0xE1A03002, add_r0_10 = 0xE280000A, nop = 0xE1A00000;

class LoadTestedStoreTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
  void SetUp() override { ASSERT_TRUE(nds_system.memory.low_view_code_protection); }
  void TearDown() override {
    cpu_translate_tested_base_stores = 1;
    cpu_translate_tested_base_loads = 1;
    set_protection(1);
  }
  static void set_protection(u32 on) {
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    nds_system.memory.low_view_code_protection = static_cast<u8>(on);
  }
};

// What forms the base (r2 holds it when nothing does), the load, what runs
// between it and the store, the store; whether the store goes untested,
// how many loads in between do. Guest registers loaded between have homes
// (r4, r14): one without (r7-r11) keeps the store's test.
struct program_struct {
  const char *name;
  u32 before[2];
  u32 load;
  u32 between[4];
  u32 store;
  u32 offset;  // the store's
  u32 byte;    // the store's size
  u32 untested;
  u32 untested_loads;
};

// add r2, r12, #0x20 (adc for adc_r2_a); add r2, r2, r0, lsl #2: r12 is set
// so that r2 ends as the target's base (the carry is clear).
constexpr u32 form_r2_a = 0xE28C2020, adc_r2_a = 0xE2AC2020, form_r2_b = 0xE0822100;
constexpr u32 add_r1_r6 = 0xE0811006, add_r1_r4 = 0xE0811004, ldr_r6_r2_4 = 0xE5926004, str_r1_r2_m40 = 0xE5021040;

const program_struct programs[] = {
    // ldr r6, [r2, #4]; add r1, r1, r6; str r1, [r2, #-0x40]
    {"word after add", {nop, nop}, ldr_r6_r2_4, {add_r1_r6, nop, nop, nop}, str_r1_r2_m40, 0x40, 0, 1, 0},
    // ldr r6, [r2, #-8]; mul r1, r6, r1; strb r1, [r2, #-3]
    {"byte after mul", {nop, nop}, 0xE5126008, {0xE0010196, nop, nop, nop}, 0xE5421003, 3, 1, 1, 0},
    // ldr r6, [r2]; nothing; str r1, [r2, #-0x3C]
    {"word right after", {nop, nop}, 0xE5926000, {nop, nop, nop, nop}, 0xE502103C, 0x3C, 0, 1, 0},
    // ldrb r6, [r2, #4]: its test leaves the word's alignment open
    {"byte load, word store", {nop, nop}, 0xE5D26004, {add_r1_r6, nop, nop, nop}, str_r1_r2_m40, 0x40, 0, 0, 0},
    // eor r2, r2, #0 writes the base between
    {"base written", {nop, nop}, ldr_r6_r2_4, {0xE2222000, nop, nop, nop}, str_r1_r2_m40, 0x40, 0, 0, 0},
    // add r2, r2, #0: written, the same number and constant
    {"base stepped by 0", {nop, nop}, ldr_r6_r2_4, {0xE2822000, nop, nop, nop}, str_r1_r2_m40, 0x40, 0, 1, 0},
    // the base formed again the same way, the value added in between
    {"base formed again", {form_r2_a, form_r2_b}, ldr_r6_r2_4, {form_r2_a, add_r1_r6, form_r2_b, nop},
     str_r1_r2_m40, 0x40, 0, 1, 0},
    // formed again with r0 * 8: the same value only while r0 is 0
    {"base formed otherwise", {form_r2_a, form_r2_b}, ldr_r6_r2_4, {form_r2_a, 0xE0822180, nop, nop},
     str_r1_r2_m40, 0x40, 0, 0, 0},
    // formed again after r12 changed and came back (eor r12, r12, #0x10 twice)
    {"input written", {form_r2_a, form_r2_b}, ldr_r6_r2_4, {0xE22CC010, 0xE22CC010, form_r2_a, form_r2_b},
     str_r1_r2_m40, 0x40, 0, 0, 0},
    // formed again after r12 moved and came back (add, sub r12, r12, #0x10):
    // the same number, the constant back at 0
    {"input stepped and back", {form_r2_a, form_r2_b}, ldr_r6_r2_4, {0xE28CC010, 0xE24CC010, form_r2_a, form_r2_b},
     str_r1_r2_m40, 0x40, 0, 1, 0},
    // add r2, sp, #0x50; add r2, r2, r3, lsl #2; ldr r12, [r2, #-0x44];
    // formed again; str r12, [r2, #-0x40] (a switch case's stack copy)
    {"stack slot formed again", {0xE28D2050, 0xE0822103}, 0xE512C044, {0xE28D2050, 0xE0822103, nop, nop},
     0xE502C040, 0x40, 0, 1, 0},
    // ldr r6, [r2] takes over add r2, r2, #4; ldr r6, [r2, #4] tests that
    // base; formed again, r2 is not the base tested
    {"base stepped by a load", {form_r2_a, form_r2_b}, 0xE5926000, {0xE2822004, ldr_r6_r2_4, form_r2_a, form_r2_b},
     str_r1_r2_m40, 0x40, 0, 0, 0},
    // formed again by ADC, whose value reads the carry
    {"carry read", {adc_r2_a, form_r2_b}, ldr_r6_r2_4, {adc_r2_a, form_r2_b, nop, nop}, str_r1_r2_m40, 0x40, 0, 0, 0},
    // ldr r4, [r2, #-0x10]; add r1, r1, r4: a load below the tested base
    {"load below", {nop, nop}, ldr_r6_r2_4, {0xE5124010, add_r1_r4, nop, nop}, str_r1_r2_m40, 0x40, 0, 1, 1},
    // sub r3, r2, #4; ldr r4, [r3, #-0x40]: a base a constant below
    {"load below another base", {nop, nop}, ldr_r6_r2_4, {0xE2423004, 0xE5134040, add_r1_r4, nop}, str_r1_r2_m40,
     0x40, 0, 1, 1},
    // sub lr, r0, #1; add r3, r12, lr, lsl #2; ldr r4, [r3, #0x10]: the
    // slot of the index less one (r2 = r12 + 0x20 + 4 * r0), as a binary
    // op's two operands
    {"slot of the index less one", {form_r2_a, form_r2_b}, ldr_r6_r2_4, {0xE240E001, 0xE08C310E, 0xE5934010, add_r1_r4},
     str_r1_r2_m40, 0x40, 0, 1, 1},
    // ldr r4, [r2, #-0x10]; ldr r3, [r2, #-0x14]: two loads below, the
    // failed test's way through both tested copies to the store's stub
    {"two loads below", {nop, nop}, ldr_r6_r2_4, {0xE5124010, 0xE5123014, add_r1_r4, 0xE0811003}, str_r1_r2_m40,
     0x40, 0, 1, 2},
    // ldr r4, [r2, #8]: above the tested base, tested
    {"load above", {nop, nop}, ldr_r6_r2_4, {0xE5924008, add_r1_r4, nop, nop}, str_r1_r2_m40, 0x40, 0, 1, 0},
    // ldr r4, [r12, #-0x10]: another base, tested
    {"load of another base", {nop, nop}, ldr_r6_r2_4, {0xE51C4010, add_r1_r4, nop, nop}, str_r1_r2_m40, 0x40, 0, 0,
     0},
    // ldrb r6, [r2, #4]; ldr r4, [r2, #-0x10]: the word's alignment open,
    // the word load tests r2 again (and the store takes that test)
    {"byte test, word load", {nop, nop}, 0xE5D26004, {0xE5124010, add_r1_r4, nop, nop}, 0xE5421003, 3, 1, 1, 0},
    // ldrb r6, [r2, #4]; ldrb r4, [r2, #-0x11]
    {"byte test, byte load", {nop, nop}, 0xE5D26004, {0xE5524011, add_r1_r4, nop, nop}, 0xE5421003, 3, 1, 1, 1},
    // ldr r4, [r2, #-0x10]; addmi r1, r1, r4: N (set by the first CMP) read
    // after the load, kept across the tested copy's TST and its call
    {"flags read after", {nop, nop}, ldr_r6_r2_4, {0xE5124010, 0x40811004, nop, nop}, str_r1_r2_m40, 0x40, 0, 1, 1},
};

struct target_struct {
  const char *name;
  u32 base;            // r2
  u32 slow;            // the load's test fails
  u32 keeps_faulting;  // the untested store faults each time
};

const target_struct targets[] = {
    {"main RAM", program_pc + 0x10040, 0, 0},
    {"beside code", program_pc + 0x140, 0, 1},
    {"bottom of main RAM", 0x02000000, 0, 1},
    {"wrapping", 0x20, 0, 1},
    {"I/O", 0x040002D0, 1, 0},
    {"guard page", 0x04000010, 1, 0},
    {"VRAM", 0x06800040, 1, 0},
    {"unaligned", program_pc + 0x10042, 1, 0},
};

// Untested host stores below their base (STR<size> value, [base, #-imm],
// always) in the code a block's entry leads to.
u32 untested_stores(const u8 *entry, u32 offset) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 count = 0;
  for (u32 i = 0; i < 64; i++)
    if ((code[i] & 0xFFB00000) == 0xE5000000 && (code[i] & 0xFFF) == offset) count++;
  return count;
}

// Host loads of guest memory (LDR or LDRB [rn, #imm], rn not r11) with no
// address test right before them (TST, BNE) in that code.
u32 untested_loads(const u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 count = 0;
  for (u32 i = 2; i < 64; i++) {
    u32 word = code[i];
    if ((word & 0xFF100000) != 0xE5100000 || ((word >> 16) & 0xF) == 11) continue;
    if ((code[i - 1] & 0xFF000000) != 0x1A000000 || (code[i - 2] & 0xFFF00000) != 0xE3100000) count++;
  }
  return count;
}

struct outcome_struct {
  std::vector<test_guest_state_struct> states;
  u32 read_back;
};

outcome_struct run_form(const program_struct &p, const target_struct &t, u32 form) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  cpu_translate_tested_base_stores = form == 0;
  cpu_translate_tested_base_loads = form == 0;
  LoadTestedStoreTest::set_protection(form != 2);
  std::vector<u32> code = {cmp_r4_r3, p.before[0], p.before[1], p.load};
  code.insert(code.end(), p.between, p.between + 4);
  code.insert(code.end(), {p.store, movvs_r5_1, movvc_r5_2, mov_r3_r2, add_r0_10, wfi});
  test_write_guest_code(program_pc, code.data(), static_cast<u32>(code.size()));
  u32 address = t.base - p.offset;
  u32 wraps = t.base < p.offset;
  u32 aligned = p.byte ? address : address & ~3u;
  signal_low_view_statistics_struct before = signal_low_view_statistics;
  outcome_struct outcome;
  test_guest_state_struct state = {};
  for (u32 pass = 0; pass < 6; pass++) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    if (!wraps) store_memory32(bus, aligned & ~3u, 0);
    store_memory32(bus, (t.base + 4) & ~3u, 0x00010003u + pass);
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01010101u * i;
    state.flags = 0x60000000;
    state.reg[0] = 10 * pass;
    state.reg[1] = 0x5A5A0040 + pass;
    state.reg[2] = t.base;
    state.reg[12] = t.base - 0x20 - 4 * state.reg[0];
    state.reg[4] = 0x7FFFFFFF;
    state.reg[3] = 0xFFFFFFFF;
    state.reg[13] = t.base - 0x50 - 4 * state.reg[3];
    EXPECT_EQ(test_run_until_halted(1, program_pc, &state), program_pc + 4 * static_cast<u32>(code.size()));
    EXPECT_EQ(state.reg[5], 1u);
    EXPECT_EQ(state.reg[0], 10 * pass + 10);
    outcome.states.push_back(state);
    if (pass == 0 && form == 0) {
      const u8 *entry = cpu_block_lookup_base(test_cpu(1), program_pc);
      EXPECT_EQ(untested_stores(entry, p.offset), p.untested);
      EXPECT_EQ(untested_loads(entry), p.untested_loads);
    }
  }
  outcome.read_back = wraps ? 0 : p.byte ? load_memory8(bus, aligned) : load_memory32(bus, aligned);
  if (form == 0 && p.untested) {
    // A failed load test never reaches the host store; one that keeps
    // faulting goes to its stub until its site calls the stub.
    u32 sent = signal_low_view_statistics.untested_stores - before.untested_stores;
    if (t.keeps_faulting) {
      EXPECT_EQ(sent, SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS);
      EXPECT_EQ(signal_low_view_statistics.patched - before.patched, 1u);
    } else {
      EXPECT_EQ(sent, 0u);
    }
  }
  return outcome;
}

}  // namespace

TEST_F(LoadTestedStoreTest, StoresBelowALoadsTestedBaseAgreeWithThePlainTranslation) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  store_memory8(bus, 0x04000240, 0x80);  // VRAM bank A at 0x06800000 (LCDC)
  constexpr u32 forms = 3;               // the form on; off; protection off
  for (const program_struct &p : programs) {
    for (const target_struct &t : targets) {
      SCOPED_TRACE(testing::Message() << p.name << ", " << t.name);
      outcome_struct outcomes[forms];
      for (u32 form = 0; form < forms; form++) {
        SCOPED_TRACE(testing::Message() << "form " << form);
        outcomes[form] = run_form(p, t, form);
      }
      for (u32 form = 1; form < forms; form++) {
        EXPECT_EQ(outcomes[form].read_back, outcomes[0].read_back) << form;
        for (u32 pass = 0; pass < outcomes[0].states.size(); pass++)
          EXPECT_EQ(memcmp(outcomes[0].states[pass].reg, outcomes[form].states[pass].reg, 15 * sizeof(u32)), 0)
              << form << " " << pass;
      }
    }
  }
}
