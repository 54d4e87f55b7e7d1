// Differential test of the data-processing, multiply, CLZ and saturating
// translators: each instruction runs natively in this process (the test
// process is an ARM CPU) and as a one-instruction translated block, from the
// same registers and NZCVQ; registers and flags must match.
#include <gtest/gtest.h>

#include <random>

#include "arm_runtime.h"
#include "code_page.h"
#include "cpu_translate.h"
#include "translate_harness.h"

namespace {

constexpr u32 block_pc = 0x02001000;

// Native bracket: loads r0-r14 and the flags from a state record, runs the
// instruction, stores them back. The stack pointer and the record's address
// wait in words of the page itself while every register holds guest values.
struct native_runner_struct {
  test_code_page_struct page;
  u32 *instruction;
};

u32 pc_relative(u32 *at, u32 *target, u32 opcode) {
  s32 offset = static_cast<s32>(reinterpret_cast<uintptr_t>(target) -
                                (reinterpret_cast<uintptr_t>(at) + 8));
  return offset >= 0 ? opcode | 0x00800000 | static_cast<u32>(offset)
                     : opcode | static_cast<u32>(-offset);
}

native_runner_struct native_runner_create() {
  return {test_code_page_create(4096), nullptr};
}

// Writes the bracket around the instructions.
void native_runner_write(native_runner_struct *runner, const u32 *opcodes, u32 count) {
  u32 *code = runner->page.base;
  u32 *data = code + 128;  // saved sp, record address, scratch r0
  u32 *p = code;
  *p++ = 0xE92D4FF0;  // push {r4-r11, lr}
  *p = pc_relative(p, data + 0, 0xE50FD000); p++;  // str sp, [pc, #x]
  *p = pc_relative(p, data + 1, 0xE50F0000); p++;  // str r0, [pc, #x]
  *p++ = 0xE5901040;  // ldr r1, [r0, #64]
  *p++ = 0xE128F001;  // msr APSR_nzcvq, r1
  *p++ = 0xE8907FFF;  // ldm r0, {r0-r14}
  runner->instruction = p;
  for (u32 i = 0; i < count; i++) *p++ = opcodes[i];
  *p = pc_relative(p, data + 2, 0xE50F0000); p++;  // str r0, [pc, #x]
  *p = pc_relative(p, data + 1, 0xE51F0000); p++;  // ldr r0, [pc, #x]
  *p++ = 0xE9807FFE;  // stmib r0, {r1-r14}
  *p++ = 0xE10F1000;  // mrs r1, APSR
  *p++ = 0xE5801040;  // str r1, [r0, #64]
  *p = pc_relative(p, data + 2, 0xE51F1000); p++;  // ldr r1, [pc, #x]
  *p++ = 0xE5801000;  // str r1, [r0]
  *p = pc_relative(p, data + 0, 0xE51FD000); p++;  // ldr sp, [pc, #x]
  *p++ = 0xE8BD8FF0;  // pop {r4-r11, pc}
  test_code_page_flush(code, p);
}

struct native_state_struct {
  u32 reg[16];
  u32 apsr;
};

void run_native(native_runner_struct *runner, const u32 *opcodes, u32 count,
                test_guest_state_struct *state) {
  native_runner_write(runner, opcodes, count);
  native_state_struct native;
  memcpy(native.reg, state->reg, sizeof(native.reg));
  native.apsr = state->flags & 0xF8000000;
  test_code_page_call(runner->page.base, static_cast<u32>(reinterpret_cast<uintptr_t>(&native)), 0);
  memcpy(state->reg, native.reg, 15 * sizeof(u32));
  state->flags = native.apsr & 0xF8000000;
}

void run_translated(const u32 *opcodes, u32 count, test_guest_state_struct *state) {
  cpu_struct *cpu = test_cpu(1);
  u8 *entry = test_translate_opcodes(cpu, block_pc, opcodes, count);
  ASSERT_NE(entry, nullptr);
  test_exit_at(cpu, block_pc + 4 * count);
  test_run_block(cpu, entry, state, 1000);
  EXPECT_EQ(cpu->pc, block_pc + 4 * count);
}

std::string describe(const u32 *opcodes, u32 count, const test_guest_state_struct &state) {
  char text[1024];
  int n = snprintf(text, sizeof(text), "opcodes");
  for (u32 i = 0; i < count; i++) n += snprintf(text + n, sizeof(text) - n, " %08X", opcodes[i]);
  n += snprintf(text + n, sizeof(text) - n, " flags %08X regs", state.flags);
  for (u32 i = 0; i < 15; i++) n += snprintf(text + n, sizeof(text) - n, " %08X", state.reg[i]);
  return text;
}

class cpu_translate_alu_test : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_EQ(test_translate_setup(), 0); }
  void SetUp() override { runner = native_runner_create(); }
  void TearDown() override { test_code_page_destroy(&runner.page); }

  // Returns true when both runs agree.
  bool check(u32 opcode, const test_guest_state_struct &start) { return check(&opcode, 1, start); }
  bool check(const u32 *opcode, u32 count, const test_guest_state_struct &start) {
    test_guest_state_struct native = start, translated = start;
    run_native(&runner, opcode, count, &native);
    run_translated(opcode, count, &translated);
    bool same = native.flags == translated.flags;
    for (u32 i = 0; i < 15; i++) same = same && native.reg[i] == translated.reg[i];
    if (!same) {
      ADD_FAILURE() << "start      " << describe(opcode, count, start) << "\nnative     "
                    << describe(opcode, count, native) << "\ntranslated "
                    << describe(opcode, count, translated);
    }
    return same;
  }

  native_runner_struct runner;
};

// --- Random instruction generator ------------------------------------------

struct generator_struct {
  std::mt19937 random;
  u32 next(u32 limit) { return static_cast<u32>(random() % limit); }
  u32 reg() { return next(15); }
  u32 value() {
    static const u32 edges[] = {0, 1, 2, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF8000, 0x7FFF};
    switch (next(4)) {
      case 0: return edges[next(sizeof(edges) / sizeof(edges[0]))];
      case 1: return next(64);
      default: return static_cast<u32>(random());
    }
  }
};

u32 random_data_processing(generator_struct *g, u32 condition) {
  u32 op = g->next(16), s = g->next(2);
  if (op >= 8 && op <= 11) s = 1;
  // Compares have Rd 0 and moves Rn 0: the other encodings are not ARMv7's.
  u32 rn = (op == 13 || op == 15) ? 0 : g->reg(), rd = (op >= 8 && op <= 11) ? 0 : g->reg();
  u32 opcode = (condition << 28) | (op << 21) | (s << 20) | (rn << 16) | (rd << 12);
  switch (g->next(3)) {
    case 0: return opcode | (1u << 25) | (g->next(16) << 8) | g->next(256);
    case 1: return opcode | (g->next(32) << 7) | (g->next(4) << 5) | g->reg();
    default: return opcode | (g->reg() << 8) | (g->next(4) << 5) | 0x10 | g->reg();
  }
}

u32 random_multiply(generator_struct *g, u32 condition) {
  u32 c = condition << 28, rd = g->reg(), rn = g->reg(), rs = g->reg(), rm = g->reg();
  u32 rdhi = g->reg(), rdlo = g->reg();
  while (rdlo == rdhi) rdlo = g->reg();
  u32 x = g->next(2), y = g->next(2), s = g->next(2);
  switch (g->next(12)) {
    case 0: return c | 0x00000090 | (s << 20) | (rd << 16) | (rs << 8) | rm;                  // MUL
    case 1: return c | 0x00200090 | (s << 20) | (rd << 16) | (rn << 12) | (rs << 8) | rm;     // MLA
    case 2: return c | (0x00800090 | (g->next(4) << 21)) | (s << 20) | (rdhi << 16) | (rdlo << 12) | (rs << 8) | rm;
    case 3: return c | 0x01000080 | (rd << 16) | (rn << 12) | (rs << 8) | (y << 6) | (x << 5) | rm;  // SMLAxy
    case 4: return c | 0x01200080 | (rd << 16) | (rn << 12) | (rs << 8) | (y << 6) | rm;        // SMLAWy
    case 5: return c | 0x012000A0 | (rd << 16) | (rs << 8) | (y << 6) | rm;                     // SMULWy
    case 6: return c | 0x01400080 | (rdhi << 16) | (rdlo << 12) | (rs << 8) | (y << 6) | (x << 5) | rm;
    case 7: return c | 0x01600080 | (rd << 16) | (rs << 8) | (y << 6) | (x << 5) | rm;         // SMULxy
    case 8: return c | 0x016F0F10 | (rd << 12) | rm;                                            // CLZ
    default: return c | 0x01000050 | (g->next(4) << 21) | (rn << 16) | (rd << 12) | rm;        // Q ops
  }
}

// One seed: a run of random instructions in every condition.
u32 run_seed(cpu_translate_alu_test *test, u32 seed, u32 count) {
  generator_struct g{std::mt19937(seed)};
  u32 failures = 0;
  for (u32 i = 0; i < count; i++) {
    u32 condition = g.next(15);
    u32 opcode = g.next(2) ? random_data_processing(&g, condition) : random_multiply(&g, condition);
    test_guest_state_struct state;
    for (u32 r = 0; r < 16; r++) state.reg[r] = g.value();
    state.reg[15] = 0;
    state.flags = static_cast<u32>(g.random()) & 0xF8000000;
    if (!test->check(opcode, state)) {
      printf("seed %u, instruction %u fails\n", seed, i);
      if (++failures > 5) break;
    }
  }
  return failures;
}

// Blocks of several instructions: the flag cache, conditional skips and the
// register allocator across instructions, with liveness from the analysis.
u32 run_sequence_seed(cpu_translate_alu_test *test, u32 seed, u32 count) {
  generator_struct g{std::mt19937(seed)};
  u32 failures = 0;
  for (u32 i = 0; i < count; i++) {
    u32 length = 2 + g.next(7);
    u32 opcodes[8];
    for (u32 k = 0; k < length; k++) {
      u32 condition = g.next(3) ? 14 : g.next(15);
      opcodes[k] = g.next(3) ? random_data_processing(&g, condition) : random_multiply(&g, condition);
    }
    test_guest_state_struct state;
    for (u32 r = 0; r < 16; r++) state.reg[r] = g.value();
    state.reg[15] = 0;
    state.flags = static_cast<u32>(g.random()) & 0xF8000000;
    if (!test->check(opcodes, length, state)) {
      printf("sequence seed %u, block %u fails\n", seed, i);
      if (++failures > 5) break;
    }
  }
  return failures;
}

// An exit block in the cache at pc: entered like any block, it leaves for
// the test with r0 = pc.
void make_exit_block(u32 pc) {
  translation_cache_struct *translation_cache = test_cpu(1)->translation_cache;
  cpu_block_metadata_struct *metadata;
  u8 *entry = translation_cache_allocate_block(translation_cache, CPU_BRANCH_REGION_MAIN_RAM, 0,
                                               &metadata);
  u32 *code = reinterpret_cast<u32 *>(entry + 4);
  arm_emit_movw(code, ARM_REG_R0, pc & 0xFFFF);
  arm_emit_movt(code, ARM_REG_R0, pc >> 16);
  test_exit_at(test_cpu(1), pc);
  arm_emit_b(code, reinterpret_cast<const void *>(&block_indirect_branch));
  metadata->pc = pc;
  metadata->length_and_flags = (u16)(CPU_BLOCK_FLAG_ARM9 << CPU_BLOCK_FLAGS_SHIFT);
  // The test reads every register and flag after it.
  metadata->base_live_registers = CPU_LIVE_REGISTERS_ALL;
  metadata->base_live_flags = CPU_LIVE_FLAGS_ALL;
  *translation_cache_code_ptr(translation_cache, CPU_BRANCH_REGION_MAIN_RAM) = reinterpret_cast<u8 *>(code);
  cpu_translate_clean_range(entry - 4, code);
  translation_cache_hash_insert(translation_cache, pc, entry);
}

// Runs a program through the block builder: the words at a fresh pc in main
// RAM, ending with B to the exit block.
u32 program_pc = 0x02300000;
void run_built(const u32 *opcodes, u32 count, test_guest_state_struct *state) {
  cpu_struct *cpu = test_cpu(1);
  program_pc += 0x100;
  // Reusing guest addresses or running low on room: drop every translation.
  if (program_pc >= 0x023F0000 ||
      translation_cache_region_free_bytes(cpu->translation_cache, CPU_BRANCH_REGION_MAIN_RAM) < 65536) {
    cpu_block_flush(cpu, 0xFFFFFFFF);
    program_pc = 0x02300100;
  }
  test_write_guest_code(program_pc, opcodes, count);
  make_exit_block(program_pc + 4 * count + 4);
  u8 *entry = cpu_block_lookup_base(cpu, program_pc);
  ASSERT_NE(entry, nullptr);
  test_run_block(cpu, entry, state, 1000);
  EXPECT_EQ(cpu->pc, program_pc + 4 * count + 4);
}

// Blocks with forward branches inside them: internal links, their entry
// points and the state every path brings there.
TEST_F(cpu_translate_alu_test, random_blocks_with_forward_branches_match_native_execution) {
  generator_struct g{std::mt19937(77)};
  for (u32 i = 0; i < 600; i++) {
    u32 length = 3 + g.next(8);
    u32 opcodes[12];
    for (u32 k = 0; k < length; k++) {
      u32 condition = g.next(3) ? 14 : g.next(15);
      if (g.next(4) == 0) {
        u32 target = k + 1 + g.next(length - k);  // up to the final branch
        opcodes[k] = (g.next(14) << 28) | 0x0A000000 | ((target - k - 2) & 0xFFFFFF);
      } else {
        opcodes[k] = g.next(3) ? random_data_processing(&g, condition) : random_multiply(&g, condition);
      }
    }
    opcodes[length] = 0xEA000000;  // b to the word after the next: the exit
    test_guest_state_struct state;
    for (u32 r = 0; r < 16; r++) state.reg[r] = g.value();
    state.reg[15] = 0;
    state.flags = static_cast<u32>(g.random()) & 0xF8000000;
    test_guest_state_struct native = state, translated = state;
    u32 native_opcodes[13];
    memcpy(native_opcodes, opcodes, sizeof(u32) * (length + 1));
    native_opcodes[length + 1] = 0xE1A00000;  // the word the final branch skips
    run_native(&runner, native_opcodes, length + 2, &native);
    run_built(opcodes, length + 1, &translated);
    bool same = native.flags == translated.flags;
    for (u32 r = 0; r < 15; r++) same = same && native.reg[r] == translated.reg[r];
    if (!same) {
      ADD_FAILURE() << "block " << i << "\nstart      " << describe(opcodes, length + 1, state)
                    << "\nnative     " << describe(opcodes, length + 1, native)
                    << "\ntranslated " << describe(opcodes, length + 1, translated);
      break;
    }
  }
}

TEST_F(cpu_translate_alu_test, random_blocks_match_native_execution) {
  for (u32 seed = 100; seed < 108; seed++)
    EXPECT_EQ(run_sequence_seed(this, seed, 150), 0u) << "seed " << seed;
}

TEST_F(cpu_translate_alu_test, random_seeds_match_native_execution) {
  for (u32 seed = 1; seed <= 12; seed++) EXPECT_EQ(run_seed(this, seed, 400), 0u) << "seed " << seed;
}

// Fixed cases: edge cases that matter and seeds that once failed.
struct regression_row_struct {
  const char *name;
  u32 opcode;
  u32 flags;
  u32 r0, r1, r2, r7, r8, r9;
};

const regression_row_struct regression_rows[] = {
    {"adds_overflow_sets_v", 0xE0900001, 0, 0x7FFFFFFF, 1, 0, 0, 0, 0},
    {"adcs_reads_carry", 0xE0B00001, 0x20000000, 5, 6, 0, 0, 0, 0},
    {"movs_rrx_shifts_in_carry", 0xE1B00061, 0x20000000, 0, 3, 0, 0, 0, 0},
    {"movs_lsl_register_zero_keeps_carry", 0xE1B00211, 0x20000000, 0, 0x80000001, 0, 0, 0, 0},
    {"ands_immediate_rotated_sets_carry", 0xE21004FF, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0},
    {"registers_in_memory_r7_r8_r9", 0xE0879008, 0, 0, 0, 0, 11, 22, 33},
    {"conditional_failing_keeps_memory_register", 0x00879008, 0, 0, 0, 0, 11, 22, 33},
    {"conditional_flag_write_skipped", 0x00900001, 0xA0000000, 1, 2, 0, 0, 0, 0},
    {"mov_nop_emits_nothing", 0xE1A00000, 0x50000000, 7, 0, 0, 0, 0, 0},
    {"qadd_saturates_sets_q", 0xE1000051, 0, 0x7FFFFFFF, 5, 0, 0, 0, 0},
    {"smlabb_accumulate_overflow_sets_q", 0xE1002180, 0, 0x7FFF, 0x7FFF, 0x7FFFFFFF, 0, 0, 0},
    {"umlals_rdlo_rdhi_in_memory", 0xE0F87990, 0, 3, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 7},
    {"clz_of_zero", 0xE16F7F10, 0, 0, 0, 0, 0, 0, 0},
    {"register_shift_by_sp", 0xE0807D18, 0x60000000, 0, 0, 0, 0xF0, 0x10, 0},
};

TEST_F(cpu_translate_alu_test, regression_rows_match_native_execution) {
  for (const regression_row_struct &row : regression_rows) {
    test_guest_state_struct state = {};
    state.reg[0] = row.r0; state.reg[1] = row.r1; state.reg[2] = row.r2;
    state.reg[7] = row.r7; state.reg[8] = row.r8; state.reg[9] = row.r9;
    state.reg[13] = 4; state.reg[14] = 0x12345678;
    state.flags = row.flags;
    EXPECT_TRUE(check(row.opcode, state)) << row.name;
  }
}

}  // namespace
