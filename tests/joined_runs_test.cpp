// Blocks that take in the short runs their last B goes to (see the block
// builder), run with those runs and with each run a block of its own:
// registers and memory agree exactly and take the values worked out by
// hand. The block's first run lies before it and stores (to main RAM, to
// VRAM through the store's routine, or into code the block links to, which
// drops every translation while the block runs and goes on at the
// instruction after the store, whose PC-metadata is then a negative
// distance from the block's pc); its second run lies after it and loads
// (from main RAM, or timer 0's count, whose routine must see the budget as
// after the run's B); a move before the second run's B is folded into the
// byte load that starts it. Random blocks and runs of data processing
// (flag-setting and conditional ones too), loads, stores and such moves,
// within a run and across its B, agree with the translation that neither
// joins nor folds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "arm/signal_handlers.h"
#include "cpu_block.h"
#include "cpu_translate.h"
#include "memory.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 block_pc = 0x02005000;
constexpr u32 store_run = block_pc - 0x100, load_run = block_pc + 0x200, patched = block_pc + 0x300;
constexpr u32 data = 0x02010000, bytes = 0x02010100;
constexpr u32 add_r0_0x10 = 0xE2800010, add_r0_0x20 = 0xE2800020;

u32 b_to(u32 from, u32 to) { return 0xEA000000 | (((to - from - 8) >> 2) & 0xFFFFFF); }

void write_program() {
  const u32 block[] = {
      0xE3A00000,                      // mov r0, #0
      0xE2811001,                      // add r1, r1, #1
      b_to(block_pc + 8, store_run),  // b store_run
  };
  const u32 stores[] = {
      0xE5865000,                          // str r5, [r6]
      0xE2800003,                          // add r0, r0, #3
      0xE1A02009,                          // mov r2, r9
      b_to(store_run + 12, load_run),  // b load_run
  };
  const u32 loads[] = {
      0xE7D22000,                        // ldrb r2, [r2, r0]
      0xE5987000,                        // ldr r7, [r8]
      0xE2800004,                        // add r0, r0, #4
      b_to(load_run + 12, patched),  // b patched
  };
  const u32 end[] = {add_r0_0x10, 0xEE070F90};  // add r0, r0, #0x10; wfi
  test_write_guest_code(block_pc, block, 3);
  test_write_guest_code(store_run, stores, 4);
  test_write_guest_code(load_run, loads, 4);
  test_write_guest_code(patched, end, 2);
}

struct row_struct {
  const char *name;
  u32 store_to;  // r6
  u32 load_from;  // r8
};

const row_struct rows[] = {
    {"main RAM", data, data + 4},
    {"VRAM through the routine", 0x06800040, data + 4},
    {"into linked code", patched, data + 4},
    {"timer 0's count", data, 0x04000100},
};

struct outcome_struct {
  test_guest_state_struct state;
  u32 stored;
  u32 runs_apart;  // the runs have blocks of their own
};

outcome_struct run_row(const row_struct &row, u32 joined) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  cpu_block_join_tails = joined;
  write_program();
  store_memory32(bus, data, 0);
  store_memory32(bus, data + 4, 0x11223344);
  for (u32 i = 0; i < 8; i++) store_memory8(bus, bytes + i, static_cast<u8>(0xA0 + i));
  store_memory32(bus, 0x06800040, 0);
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  // Timer 0 counting from 0 at the system clock, from the same point of
  // the system's time in every run.
  nds_system.global_cycles = 0;
  store_memory16(bus, 0x04000102, 0);
  store_memory16(bus, 0x04000100, 0);
  store_memory16(bus, 0x04000102, 0x80);
  outcome_struct outcome = {};
  test_guest_state_struct &state = outcome.state;
  for (u32 i = 0; i < 15; i++) state.reg[i] = 0x01010101u * i;
  state.reg[5] = row.store_to == patched ? add_r0_0x20 : 0x5A5A1234;
  state.reg[6] = row.store_to;
  state.reg[8] = row.load_from;
  state.reg[9] = bytes;
  state.flags = 0x60000000;
  EXPECT_EQ(test_run_until_halted(1, block_pc, &state), patched + 8);
  store_memory16(bus, 0x04000102, 0);
  outcome.stored = load_memory32(bus, row.store_to);
  translation_cache_struct *cache = &nds_system.translation_cache;
  outcome.runs_apart = translation_cache_hash_lookup(cache, store_run, 1) != nullptr &&
                       translation_cache_hash_lookup(cache, load_run, 1) != nullptr;
  cpu_block_join_tails = 1;
  return outcome;
}

class JoinedRunsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
  void TearDown() override {
    cpu_block_join_tails = 1;
    cpu_block_fold_moves = 1;
  }
};

}  // namespace

TEST_F(JoinedRunsTest, BlocksWithTheirRunsAgreeWithTheRunsApart) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  store_memory8(bus, 0x04000240, 0x80);  // VRAM bank A at 0x06800000 (LCDC)
  for (const row_struct &row : rows) {
    SCOPED_TRACE(row.name);
    outcome_struct apart = run_row(row, 0);
    outcome_struct joined = run_row(row, 1);
    // (The store into code drops the runs' blocks with the others.)
    if (row.store_to != patched) {
      EXPECT_TRUE(apart.runs_apart);
      EXPECT_FALSE(joined.runs_apart);
    }
    for (u32 i = 0; i < 15; i++) EXPECT_EQ(apart.state.reg[i], joined.state.reg[i]) << "r" << i;
    EXPECT_EQ(apart.stored, joined.stored);
    // 3 + 4, then the last block's ADD as it stands when it runs.
    EXPECT_EQ(joined.state.reg[0], row.store_to == patched ? 0x27u : 0x17u);
    EXPECT_EQ(joined.state.reg[1], 0x01010102u);
    EXPECT_EQ(joined.state.reg[2], 0xA3u);  // the byte at r9 + 3
    EXPECT_EQ(joined.stored, joined.state.reg[5]);
    if (row.load_from == 0x04000100) {
      // TM0CNT_H (started) above a count the two runs read alike.
      EXPECT_EQ(joined.state.reg[7] >> 16, 0x80u);
      EXPECT_NE(joined.state.reg[7] & 0xFFFF, 0u);
    } else {
      EXPECT_EQ(joined.state.reg[7], 0x11223344u);
    }
  }
}

namespace {

// LDR or LDRB r6, [r6, #k].
u32 load_through_r6(std::mt19937 &random) {
  return random() % 2 ? 0xE5966000 | 4 * (random() % 64) : 0xE5D66000 | (random() % 256);
}

// A random instruction of a run: data processing on r0-r7 (any operation,
// S or not, sometimes conditional), a word or byte load or store at r8 +
// an offset below 256, or a move of r8 into r6 and a load through r6.
void random_instructions(std::mt19937 &random, std::vector<u32> &words, u32 count) {
  for (u32 i = 0; i < count; i++) {
    u32 kind = random() % 8;
    u32 rd = random() % 8, rn = random() % 8, rm = random() % 8;
    u32 condition = random() % 4 ? 0xE : random() % 14;
    if (kind < 4) {
      u32 operation = random() % 16, set = random() % 2;
      // TST, TEQ, CMP and CMN exist only with S.
      if (operation >= 8 && operation <= 11) set = 1;
      u32 operand = random() % 2 ? (1u << 25) | (random() % 4096) : ((random() % 32) << 7) | ((random() % 3) << 5) | rm;
      u32 word = (condition << 28) | (operation << 21) | (set << 20) | (rn << 16) | (rd << 12) | operand;
      // (A zero word ends a scan: never a run's.)
      words.push_back(word ? word : 0xE2800001);
    } else if (kind < 7) {
      u32 load = kind != 6, byte = random() % 2;
      u32 offset = byte ? random() % 256 : 4 * (random() % 64);
      words.push_back(0xE5880000 | (byte << 22) | (load << 20) | (rd << 12) | offset);
    } else {
      words.push_back(0xE1A06008);  // mov r6, r8
      if (random() % 2 && i + 1 < count) words.push_back(load_through_r6(random)), i++;
    }
  }
}

test_guest_state_struct run_random(const std::vector<u32> (&parts)[3], u32 seed, u32 joined,
                                   std::vector<u32> &memory_after) {
  memory_interface_struct *bus = &nds_system.cpu_arm9.memory_interface;
  cpu_block_join_tails = joined;
  cpu_block_fold_moves = joined;
  const u32 at[] = {block_pc, store_run, load_run, patched};
  for (u32 k = 0; k < 3; k++) {
    std::vector<u32> words = parts[k];
    words.push_back(b_to(at[k] + 4 * static_cast<u32>(words.size()), at[k + 1]));
    test_write_guest_code(at[k], words.data(), static_cast<u32>(words.size()));
  }
  const u32 end[] = {0xEE070F90};
  test_write_guest_code(patched, end, 1);
  std::mt19937 random(seed);
  for (u32 i = 0; i < 64; i++) store_memory32(bus, data + 4 * i, static_cast<u32>(random()));
  cpu_block_flush(test_cpu(1), 0xFFFFFFFF);
  test_guest_state_struct state = {};
  for (u32 i = 0; i < 8; i++) state.reg[i] = static_cast<u32>(random());
  state.reg[8] = data;
  state.flags = (static_cast<u32>(random()) & 0xF) << 28;
  EXPECT_EQ(test_run_until_halted(1, block_pc, &state), patched + 4);
  for (u32 i = 0; i < 64; i++) memory_after.push_back(load_memory32(bus, data + 4 * i));
  // Every run qualifies: taken in, none gets a block of its own.
  translation_cache_struct *cache = &nds_system.translation_cache;
  EXPECT_EQ(translation_cache_hash_lookup(cache, store_run, 1) == nullptr, joined != 0);
  EXPECT_EQ(translation_cache_hash_lookup(cache, load_run, 1) == nullptr, joined != 0);
  cpu_block_join_tails = 1;
  cpu_block_fold_moves = 1;
  return state;
}

}  // namespace

// Joined and folded against neither.
TEST_F(JoinedRunsTest, RandomRunsAgreeWithTheRunsApart) {
  std::mt19937 random(67);
  for (u32 program = 0; program < 300; program++) {
    SCOPED_TRACE(testing::Message() << "program " << program);
    std::vector<u32> parts[3];
    for (u32 k = 0; k < 3; k++) {
      // Now and then a move at a part's end and the load through it at the
      // next part's start, across the B.
      u32 across = k > 0 && !parts[k - 1].empty() && parts[k - 1].back() == 0xE1A06008 && random() % 2;
      if (across) parts[k].push_back(load_through_r6(random));
      // At most 7 with the B: every run qualifies.
      random_instructions(random, parts[k], 1 + random() % 5);
      if (k < 2 && random() % 3 == 0) parts[k].push_back(0xE1A06008);
    }
    u32 seed = static_cast<u32>(random());
    std::vector<u32> apart_data, joined_data;
    test_guest_state_struct apart = run_random(parts, seed, 0, apart_data);
    test_guest_state_struct joined = run_random(parts, seed, 1, joined_data);
    for (u32 i = 0; i < 9; i++) EXPECT_EQ(apart.reg[i], joined.reg[i]) << "r" << i;
    EXPECT_EQ(apart.flags & 0xF0000000, joined.flags & 0xF0000000);
    EXPECT_EQ(apart_data, joined_data);
  }
}
