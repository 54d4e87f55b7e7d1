// A translated ARM9 store that keeps storing beside code in main RAM is
// patched onto a range test of its own: stores into the code-free stretch
// around it go to main RAM's writable mapping, everything else to the
// page-table test. Guest programs built by the block builder run through
// the recompiler with exact values: stores just below, into and just above
// the code, across the 2 KB piece and the host page, into VRAM (the ARM9's
// byte rule); new code translated into the stretch after the patch (the
// site must find a store into it), and a DTCM window moved over the
// stretch (the store must reach the DTCM).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arm/low_view_store_sites.h"
#include "arm/signal_handlers.h"
#include "cpu_block.h"
#include "memory.h"
#include "memory_support.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

// Mid-page, so that the same 2 KB piece holds bytes below the code.
constexpr u32 program_pc = 0x02003400;
constexpr u32 str_r1_r2 = 0xE5821000, strh_r1_r2 = 0xE1C210B0, strb_r1_r2 = 0xE5C21000;
constexpr u32 add_r3_1 = 0xE2833001, add_r3_10 = 0xE283300A, add_r3_100 = 0xE2833064;
constexpr u32 wfi = 0xEE070F90;  // wait for interrupt

struct store_kind_struct {
  const char *name;
  u32 opcode;
  u32 width;
  u32 into_code;  // r1 that makes add r3, r3, #10 into add r3, r3, #100
};
const store_kind_struct store_kinds[] = {{"byte", strb_r1_r2, 1, 0x64},
                                        {"halfword", strh_r1_r2, 2, 0x3064},
                                        {"word", str_r1_r2, 4, add_r3_100}};

class LowViewStoreRangeTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
  void SetUp() override {
    ASSERT_TRUE(nds_system.memory.low_view_code_protection);
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  }
  void TearDown() override { cpu_block_flush(test_cpu(1), 0xFFFFFFFF); }

  static void write_code(u32 pc, const std::vector<u32> &words) {
    test_write_guest_code(pc, words.data(), static_cast<u32>(words.size()));
  }
  static test_guest_state_struct start_state() {
    test_guest_state_struct state = {};
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01010101u * i;
    state.reg[3] = 0;
    state.flags = 0x60000000;
    return state;
  }
  static u32 main_ram_value(u32 address, u32 width) {
    u32 value = 0;
    memcpy(&value, nds_system.memory.main_ram + (address & 0x3FFFFF), width);
    return value;
  }
  static u32 mask_of(u32 width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

  // The store program (store; add r3, r3, #1; add r3, r3, #10; wfi), run
  // beside its code until the site is on its range test.
  static void patch_onto_range(const store_kind_struct &kind, test_guest_state_struct *state) {
    write_code(program_pc, {kind.opcode, add_r3_1, add_r3_10, wfi});
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    for (u32 i = 0; i < SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS; i++) {
      state->reg[1] = 0x11 + i;
      state->reg[2] = program_pc + 0x100 + 4 * i;
      EXPECT_EQ(test_run_until_halted(1, program_pc, state), program_pc + 16);
    }
    EXPECT_EQ(signal_low_view_statistics.patched_to_range - before.patched_to_range, 1u);
    EXPECT_EQ(signal_low_view_statistics.patched_to_test, before.patched_to_test);
    EXPECT_EQ(low_view_store_sites_count(), 1u);
  }
  // One store through the patched site (which adds 11 to r3).
  static void store(test_guest_state_struct *state, u32 address, u32 value) {
    state->reg[1] = value;
    state->reg[2] = address;
    EXPECT_EQ(test_run_until_halted(1, program_pc, state), program_pc + 16);
  }
};

// After the patch, stores around the code land where the bus reads them
// and fault no more; a store into the code drops it and the new
// instruction runs; VRAM keeps the ARM9's byte rule. Nothing else is
// translated again.
TEST_F(LowViewStoreRangeTest, StoresAroundTheCodeLandAndFindTheCode) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  store_memory8(bus, 0x04000240, 0x80);  // VRAM bank A at 0x06800000 (LCDC)
  for (const store_kind_struct &kind : store_kinds) {
    SCOPED_TRACE(kind.name);
    test_guest_state_struct state = start_state();
    ASSERT_NO_FATAL_FAILURE(patch_onto_range(kind, &state));
    u8 *code_ptr = nds_system.translation_cache.translation_ptr_main;
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    u32 sum = state.reg[3];
    u32 w = kind.width;
    const u32 targets[] = {
        program_pc + 16,             // just above the code
        program_pc + 0x400 - w,      // the end of the code's 2 KB piece
        program_pc + 0x400,          // the next piece, same host page
        program_pc + 0xC00 - w,      // the end of the host page
        program_pc + 0xC00,          // the next host page
        program_pc + 0x8000,         // far up the stretch
        program_pc - w,              // just below the code, same piece
        program_pc - 0x800,          // the host page below
        program_pc + 0x400000 + 24,  // a mirror above the code
    };
    u32 value = 0x5A3C7E11;
    for (u32 target : targets) {
      SCOPED_TRACE(testing::Message() << std::hex << target);
      value = value * 0x9E3779B1u + 1;
      store(&state, target, value);
      sum += 11;
      EXPECT_EQ(state.reg[3], sum);
      EXPECT_EQ(main_ram_value(target, w), value & mask_of(w));
      EXPECT_EQ(load_memory32(bus, target & ~3u) >> (8 * (target & 3)) & mask_of(w), value & mask_of(w));
    }
    // VRAM: halfwords and words land, bytes are dropped.
    store_memory32(bus, 0x06800004, 0);
    store(&state, 0x06800004, 0xBEEF);
    EXPECT_EQ(load_memory16(bus, 0x06800004), w == 1 ? 0u : 0xBEEFu);
    sum += 11;
    EXPECT_EQ(nds_system.translation_cache.translation_ptr_main, code_ptr);
    EXPECT_EQ(signal_low_view_statistics.beside_code, before.beside_code);
    EXPECT_EQ(signal_low_view_statistics.checked, before.checked);
    EXPECT_EQ(low_view_store_sites_count(), 1u);

    // Into the code: the add after the store becomes add r3, r3, #100.
    store(&state, program_pc + 8, kind.into_code);
    EXPECT_EQ(state.reg[3], sum + 101);
    store(&state, program_pc + 8, kind.into_code);
    EXPECT_EQ(state.reg[3], sum + 202);
  }
  store_memory8(bus, 0x04000240, 0);
}

// New code translated into the stretch after the patch: the site gives up
// its range test, a store into the new code drops it (the next run adds
// 100, not 10), and the site is patched again around the new code after
// faulting beside it.
TEST_F(LowViewStoreRangeTest, NewCodeInTheStretchIsFound) {
  constexpr u32 other_pc = program_pc + 0x200;
  for (const store_kind_struct &kind : store_kinds) {
    SCOPED_TRACE(kind.name);
    test_guest_state_struct state = start_state();
    ASSERT_NO_FATAL_FAILURE(patch_onto_range(kind, &state));
    write_code(other_pc, {add_r3_10, wfi});
    state.reg[3] = 0;
    EXPECT_EQ(test_run_until_halted(1, other_pc, &state), other_pc + 8);
    EXPECT_EQ(state.reg[3], 10u);
    EXPECT_EQ(low_view_store_sites_count(), 0u);

    store(&state, other_pc, kind.into_code);
    EXPECT_EQ(state.reg[3], 21u);
    state.reg[3] = 0;
    EXPECT_EQ(test_run_until_halted(1, other_pc, &state), other_pc + 8);
    EXPECT_EQ(state.reg[3], 100u);

    // Beside both pieces of code: faults (the store into code dropped
    // translations, so the count starts again), then a range test again,
    // which still finds the code above it.
    signal_low_view_statistics_struct before = signal_low_view_statistics;
    for (u32 i = 0; i < SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS + 4; i++) {
      store(&state, program_pc + 0x100 + 4 * i, 0x70 + i);
      EXPECT_EQ(main_ram_value(program_pc + 0x100 + 4 * i, kind.width), 0x70 + i);
    }
    EXPECT_EQ(signal_low_view_statistics.beside_code - before.beside_code, SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS);
    EXPECT_EQ(signal_low_view_statistics.patched_to_range - before.patched_to_range, 1u);
    EXPECT_EQ(low_view_store_sites_count(), 1u);
    store(&state, other_pc, (kind.into_code & ~0xFFu) | 0x0A);  // back to add r3, r3, #10
    state.reg[3] = 0;
    EXPECT_EQ(test_run_until_halted(1, other_pc, &state), other_pc + 8);
    EXPECT_EQ(state.reg[3], 10u);
    write_code(other_pc, {add_r3_10, wfi});
    cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  }
}

// A DTCM window over main RAM bounds the stretch when the site is patched,
// and a window moved over the stretch later takes the range test away:
// either way a store there reaches the DTCM, not main RAM under it.
TEST_F(LowViewStoreRangeTest, DtcmOverTheStretchIsStoredTo) {
  memory_struct *memory = &nds_system.memory;
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  u32 old_base = memory->dtcm_base, old_size = memory->dtcm_end - memory->dtcm_base;
  constexpr u32 dtcm_address = 0x02008000;
  for (u32 moved_first = 0; moved_first < 2; moved_first++) {
    SCOPED_TRACE(moved_first ? "window moved before the patch" : "window moved after the patch");
    if (moved_first) remap_dtcm(memory, dtcm_address, 0x4000);
    test_guest_state_struct state = start_state();
    ASSERT_NO_FATAL_FAILURE(patch_onto_range(store_kinds[2], &state));
    if (!moved_first) {
      remap_dtcm(memory, dtcm_address, 0x4000);
      EXPECT_EQ(low_view_store_sites_count(), 0u);
    }
    u32 under = main_ram_value(dtcm_address + 0x10, 4);
    store(&state, dtcm_address + 0x10, 0xD7C3D7C3 + moved_first);
    EXPECT_EQ(load_memory32(bus, dtcm_address + 0x10), 0xD7C3D7C3 + moved_first);
    EXPECT_EQ(main_ram_value(dtcm_address + 0x10, 4), under);
    // Below the window, main RAM still.
    store(&state, dtcm_address - 4, 0x12345678 + moved_first);
    EXPECT_EQ(main_ram_value(dtcm_address - 4, 4), 0x12345678 + moved_first);
    remap_dtcm(memory, old_base, old_size);
  }
}

}  // namespace

namespace {

// Store programs side by side, each storing into a word its B jumps over
// (a stretch of one word between instructions): far more of them than
// stretches over 64 bytes may take range tests at once.
constexpr u32 gap_programs = 100;
constexpr u32 gap_base = 0x02010000;
constexpr u32 b_over_next = 0xEA000000;  // B to pc + 8: over the next word

u32 gap_program_pc(u32 k) { return gap_base + 32 * k; }
u32 gap_of(u32 k) { return gap_program_pc(k) + 8; }

}  // namespace

// Every program's site gets its range test after faulting beside code and
// then stores into its word without a fault; code translated over one
// word takes back that site alone, whose next store then drops the new
// code and the new word runs.
TEST_F(LowViewStoreRangeTest, ManySitesStoringBetweenInstructions) {
  std::vector<u32> words(8 * gap_programs, 0);
  for (u32 k = 0; k < gap_programs; k++) {
    u32 *program = &words[8 * k];
    program[0] = str_r1_r2;
    program[1] = b_over_next;
    program[2] = 0;
    program[3] = add_r3_1;
    program[4] = wfi;
  }
  write_code(gap_base, words);
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  signal_low_view_statistics_struct before = signal_low_view_statistics;
  test_guest_state_struct state = start_state();
  for (u32 k = 0; k < gap_programs; k++) {
    for (u32 round = 0; round < SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS + 2; round++) {
      state.reg[1] = 0x1000 * round + k;
      state.reg[2] = gap_of(k);
      ASSERT_EQ(test_run_until_halted(1, gap_program_pc(k), &state), gap_program_pc(k) + 20);
      EXPECT_EQ(main_ram_value(gap_of(k), 4), 0x1000 * round + k);
    }
  }
  EXPECT_EQ(state.reg[3], (SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS + 2) * gap_programs);
  EXPECT_EQ(signal_low_view_statistics.beside_code - before.beside_code,
            SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS * gap_programs);
  EXPECT_EQ(signal_low_view_statistics.patched_to_range - before.patched_to_range, gap_programs);
  EXPECT_EQ(low_view_store_sites_count(), gap_programs);

  // Program 7's word becomes code: add r3, r3, #10, then its add and wfi.
  constexpr u32 k = 7;
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  store_memory32(bus, gap_of(k), add_r3_10);
  state.reg[3] = 0;
  EXPECT_EQ(test_run_until_halted(1, gap_of(k), &state), gap_of(k) + 12);
  EXPECT_EQ(state.reg[3], 11u);
  EXPECT_EQ(low_view_store_sites_count(), gap_programs - 1);
  state.reg[1] = add_r3_100;
  state.reg[2] = gap_of(k);
  EXPECT_EQ(test_run_until_halted(1, gap_program_pc(k), &state), gap_program_pc(k) + 20);
  state.reg[3] = 0;
  EXPECT_EQ(test_run_until_halted(1, gap_of(k), &state), gap_of(k) + 12);
  EXPECT_EQ(state.reg[3], 101u);
}
