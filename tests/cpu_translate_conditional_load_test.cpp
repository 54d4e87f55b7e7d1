// The ARM9's conditional loads translated in place (skipped by one branch
// on the host flags, the allocation and the cached flags kept) and ARM
// literal loads folded into rd's host register, against the general
// translation that stores the flags and loads them back: guest programs
// whose loads are taken and skipped, from main RAM, an unaligned address
// (slow path), I/O (slow path) and a page the host has not mapped (fault
// handler), with registers and flags compared.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu_block.h"
#include "cpu_translate.h"
#include "memory.h"
#include "system.h"
#include "translate_harness.h"
#include "translating_machine.h"

namespace {

constexpr u32 block_pc = 0x02001800;
constexpr u32 data_address = 0x02100400;
constexpr u32 literal = 0x89ABCDEF;

class ConditionalLoadTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
};

struct program_struct {
  const char *name;
  u32 opcodes[8];
  u32 count;
};

const program_struct programs[] = {
    // cmp r2, r3; ldrne r4, [r1]; ldreq r10, [r1, #4]; ldrbne r5, [r1, r0];
    // addeq r7, r7, #1; ldrne r6, [pc, #4]; mrs r9, cpsr; (the literal two
    // words on)
    {"word, byte and literal loads, flags read after",
     {0xE1520003, 0x15914000, 0x0591A004, 0x17D15000, 0x02877001, 0x159F6004, 0xE10F9000}, 7},
    // cmp r2, r3; ldrhne r4, [r1, #2]; ldrsbeq r5, [r1, #1]; adds r7, r4, r5;
    // mrs r9, cpsr (flags written again after the loads)
    {"halfword and signed byte loads, flags set after",
     {0xE1520003, 0x11D140B2, 0x01D150D1, 0xE0947005, 0xE10F9000}, 5},
};

// LDR rX, [r11, #native_flags]: the general translation's reload of the
// stored flags.
u32 flag_reloads(const u8 *entry) {
  u32 word = 0, *p = &word;
  arm_emit_ldr(p, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 count = 0;
  for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++)
    if ((code[i] & 0xFFFF0FFF) == (word & 0xFFFF0FFF)) count++;
  return count;
}

// MOVWNE r8 (guest r6's home), #0xCDEF: the literal folded under its
// condition.
u32 folded_literal_moves(const u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 count = 0;
  for (u32 i = 0; i < cpu_block_metadata_of_entry(entry)->translated_length / 4u; i++)
    if (code[i] == 0x130C8DEF) count++;
  return count;
}

struct outcome_struct {
  test_guest_state_struct state;
  u32 reloads;
  u32 literal_moves;
};

outcome_struct run(const program_struct &program, u32 in_place, u32 address, u32 left, u32 right) {
  cpu_struct *cpu = test_cpu(1);
  cpu_translate_conditional_loads_in_place = in_place;
  u32 words[10] = {};
  memcpy(words, program.opcodes, sizeof(program.opcodes));
  words[program.count] = 0xE1A00000;  // mov r0, r0
  words[program.count + 1] = literal;
  test_write_guest_code(block_pc, words, program.count + 2);
  cpu_block_flush(cpu, 0xFFFFFFFF);
  memory_interface_struct *bus = &cpu->memory_interface;
  for (u32 i = 0; i < 16; i++) store_memory32(bus, data_address + 4 * i, 0x8040C0F1u + 0x01020304u * i);
  outcome_struct outcome = {};
  u8 *entry = test_translate_opcodes(cpu, block_pc, program.opcodes, program.count);
  EXPECT_NE(entry, nullptr);
  if (entry) {
    outcome.reloads = flag_reloads(entry);
    outcome.literal_moves = folded_literal_moves(entry);
    test_guest_state_struct &state = outcome.state;
    for (u32 i = 0; i < 15; i++) state.reg[i] = 0x11111111u * i;
    state.reg[0] = 3;
    state.reg[1] = address;
    state.reg[2] = left;
    state.reg[3] = right;
    state.flags = 0x50000000;
    test_exit_at(cpu, block_pc + 4 * program.count);
    test_run_block(cpu, entry, &state, 1000);
    EXPECT_EQ(cpu->pc, block_pc + 4 * program.count);
  }
  cpu_translate_conditional_loads_in_place = 1;
  return outcome;
}

TEST_F(ConditionalLoadTest, LoadsInPlaceAgreeWithTheGeneralTranslation) {
  // Main RAM, unaligned (slow path), I/O (slow path), no host page (the
  // fault handler completes the load).
  const u32 addresses[] = {data_address, data_address + 1, 0x04000000, 0x00000100};
  // cmp: equal (Z C), N0 Z0 C1 V1, and N1 Z0 C0 V0.
  const u32 operands[][2] = {{5, 5}, {0x80000000, 1}, {1, 2}};
  for (const program_struct &program : programs) {
    for (u32 address : addresses) {
      for (const auto &pair : operands) {
        SCOPED_TRACE(testing::Message() << program.name << " at " << std::hex << address << " cmp "
                                        << pair[0] << ", " << pair[1]);
        outcome_struct plain = run(program, 0, address, pair[0], pair[1]);
        outcome_struct in_place = run(program, 1, address, pair[0], pair[1]);
        for (u32 i = 0; i < 15; i++) EXPECT_EQ(in_place.state.reg[i], plain.state.reg[i]) << "r" << i;
        EXPECT_EQ(in_place.state.flags & 0xF8000000, plain.state.flags & 0xF8000000);
        EXPECT_EQ(in_place.reloads, 0u);
        EXPECT_GT(plain.reloads, 0u);
        u32 has_literal = program.count == 7;
        EXPECT_EQ(in_place.literal_moves, has_literal);
        EXPECT_EQ(plain.literal_moves, 0u);
        if (has_literal) {
          EXPECT_EQ(in_place.state.reg[6], pair[0] != pair[1] ? literal : 0x66666666u);
        }
      }
    }
  }
}

}  // namespace
