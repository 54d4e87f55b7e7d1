// What the block builder learns from each ARM instruction: registers and
// flags read and written, cost, and which instructions it refuses, for both
// CPUs. Opcodes were produced by the GNU assembler (-march=armv5te).
#include <gtest/gtest.h>

#include "cpu_block.h"

namespace {

// Checks the instruction decoder against tables of hand-picked opcodes. Each row of the first
// table pairs an opcode and a CPU with the complete expected result, and the parameterised test
// decodes it and compares field by field. A second table covers branch targets, where the decoder
// also needs the pc and the Thumb mode. The last test maps pcs to cache regions and uses no
// decoder. The tests share no state, so rows can be added or moved freely.
struct decode_case {
  const char *text;
  u32 opcode;
  // The same opcode can appear once per CPU: the ARM7 lacks the ARMv5 additions, so clz, for
  // example, is decoded for one and refused for the other.
  u32 arm9;
  // Bit n stands for register n, so 0x0006 means r1 and r2.
  u16 sources;
  // Same layout as the sources. Bit 15 marks a write to the pc, which is how branches show up, and
  // bl gives 0xC000 for lr and pc together.
  u16 dests;
  u8 source_flags;
  u8 dest_flags;
  u8 flags;
  u8 cycles;
  // Set when the builder refuses the opcode. Such rows expect no registers, no flags and a cost of
  // 1.
  u8 suspicious;
};

const u8 V = ARM_CACHED_FLAGS_V, C = ARM_CACHED_FLAGS_C, Z = ARM_CACHED_FLAGS_Z,
         N = ARM_CACHED_FLAGS_N;
const u8 HALTS = CPU_INSTRUCTION_FLAG_HALTS, NEEDS_PC = CPU_INSTRUCTION_FLAG_MAY_NEED_PC,
         LOADS = CPU_INSTRUCTION_FLAG_LOADS;

// Base writeback counts as a write: ldmia r0!, {r1, r2, pc} gives 0x8007, which is r0, r1, r2 and
// pc. The msr to cpsr_c may change the processor mode and swap banked registers, so r8 to r14
// (0x7F00) are both read and written. A logical operation with a register shift reads C because a
// shift by zero passes the old carry through.
const decode_case decode_cases[] = {
    {"ldc p1, c0, [r0]", 0xED900100, 1, 0, 0, 0, 0, 0, 1, 1},
    {"cdp p1 (ARM9)", 0xEE000100, 1, 0, 0, 0, 0, 0, 1, 1},
    {"mcr p15 c7,c0,4 wait for interrupt", 0xEE070F90, 1, 0x0001, 0x8000, 0, 0, HALTS | NEEDS_PC, 1, 0},
    {"mcr p15 on the ARM7", 0xEE070F90, 0, 0, 0, 0, 0, 0, 1, 1},
    {"mcr p14 (ARM9 ignores)", 0xEE000E10, 1, 0, 0, 0, 0, 0, 1, 0},
    {"mrc p15 c1", 0xEE110F10, 1, 0, 0x0001, 0, 0, 0, 1, 0},
    {"qadd r0, r1, r2", 0xE1020051, 1, 0x0006, 0x0001, 0, 0, 0, 1, 0},
    {"qadd on the ARM7", 0xE1020051, 0, 0, 0, 0, 0, 0, 1, 1},
    {"clz r0, r1", 0xE16F0F11, 1, 0x0002, 0x0001, 0, 0, 0, 1, 0},
    {"clz on the ARM7 is undefined", 0xE16F0F11, 0, 0, 0, 0, 0, 0, 1, 1},
    {"ldrd on the ARM7 is undefined", 0xE1C140D8, 0, 0, 0, 0, 0, 0, 1, 1},
    {"strd on the ARM7 is undefined", 0xE0C140F8, 0, 0, 0, 0, 0, 0, 1, 1},
    {"ldrh on the ARM7", 0xE1D100B8, 0, 0x0002, 0x0001, 0, 0, LOADS, 1, 0},
    {"blx label on the ARM7 never runs", 0xFA000010, 0, 0, 0, 0, 0, 0, 1, 0},
    {"pld on the ARM7 never runs", 0xF5D0F000, 0, 0, 0, 0, 0, 0, 1, 0},
    {"bkpt 0", 0xE1200070, 1, 0, 0x8000, 0, 0, 0, 1, 0},
    {"bkpt on the ARM7", 0xE1200070, 0, 0, 0, 0, 0, 0, 1, 1},
    {"bkpteq 0", 0x01200070, 1, 0, 0, 0, 0, 0, 1, 1},
    {"pld [r0]", 0xF5D0F000, 1, 0, 0, 0, 0, 0, 1, 0},
    {"smulbb r0, r1, r2", 0xE1600281, 1, 0x0006, 0x0001, 0, 0, 0, 1, 0},
    {"smlabb r0, r1, r2, r3", 0xE1003281, 1, 0x000E, 0x0001, 0, 0, 0, 1, 0},
    {"smulbb on the ARM7", 0xE1600281, 0, 0, 0, 0, 0, 0, 1, 1},
    {"blx r3", 0xE12FFF33, 1, 0x0008, 0xC000, 0, 0, 0, 1, 0},
    {"blx r3 on the ARM7", 0xE12FFF33, 0, 0, 0, 0, 0, 0, 1, 1},
    {"bx lr", 0xE12FFF1E, 0, 0x4000, 0x8000, 0, 0, 0, 1, 0},
    {"ldr r0, [r1, r2, lsl #2]!", 0xE7B10102, 1, 0x0006, 0x0003, 0, 0, LOADS, 1, 0},
    {"ldrd r4, [r1, #8]", 0xE1C140D8, 1, 0x0002, 0x0030, 0, 0, LOADS, 2, 0},
    {"strd r4, [r1], #8", 0xE0C140F8, 1, 0x0032, 0x0002, 0, 0, NEEDS_PC, 2, 0},
    {"ldmia r0!, {r1, r2, pc}", 0xE8B08006, 1, 0x0001, 0x8007, 0, 0, LOADS, 4, 0},
    {"stmdb sp!, {r4}", 0xE92D0010, 1, 0x2010, 0x2000, 0, 0, NEEDS_PC, 2, 0},
    {"ldmeqia r0, {r1, r2} costs 1", 0x08900006, 1, 0x0001, 0x0006, Z, 0, LOADS, 1, 0},
    {"swp r0, r1, [r2]", 0xE1020091, 1, 0x0006, 0x0001, 0, 0, NEEDS_PC, 2, 0},
    {"ldrh pc, [r0]", 0xE1D0F0B0, 1, 0x0001, 0x8000, 0, 0, LOADS, 3, 0},
    {"ldr pc, [r0]", 0xE590F000, 1, 0x0001, 0x8000, 0, 0, LOADS, 1, 0},
    {"adds r0, r1, r2, lsl r3", 0xE0910312, 1, 0x000E, 0x0001, C, N | Z | C | V, 0, 2, 0},
    {"ands r0, r1, r2, lsl r3", 0xE0110312, 1, 0x000E, 0x0001, C, N | Z | C, 0, 2, 0},
    {"add r0, r1, r2, lsl r3", 0xE0810312, 1, 0x000E, 0x0001, 0, 0, 0, 1, 0},
    {"ands r0, r1, r2", 0xE0110002, 1, 0x0006, 0x0001, 0, N | Z, 0, 1, 0},
    {"ands r0, r1, #0x80000000", 0xE2110102, 1, 0x0002, 0x0001, 0, N | Z | C, 0, 1, 0},
    {"lsrs r0, r1, #1", 0xE1B000A1, 1, 0x0002, 0x0001, 0, N | Z | C, 0, 1, 0},
    {"rrx r0, r1", 0xE1A00061, 1, 0x0002, 0x0001, C, 0, 0, 1, 0},
    {"adc r0, r1, r2", 0xE0A10002, 1, 0x0006, 0x0001, C, 0, 0, 1, 0},
    {"cmp r0, #10", 0xE350000A, 1, 0x0001, 0, 0, N | Z | C | V, 0, 1, 0},
    {"addgt r0, r0, pc", 0xC080000F, 1, 0x8001, 0x0001, N | Z | V, 0, 0, 1, 0},
    {"msr cpsr_c, r0 banks r8-r14", 0xE121F000, 1, 0x7F01, 0x7F00, 0, 0, NEEDS_PC, 1, 0},
    {"msr cpsr_f, #0xf0000000", 0xE328F20F, 1, 0, 0, 0, N | Z | C | V, 0, 1, 0},
    {"mrs r0, cpsr", 0xE10F0000, 1, 0, 0x0001, N | Z | C | V, 0, 0, 1, 0},
    {"umlal r0, r1, r2, r3", 0xE0A10392, 1, 0x000F, 0x0003, 0, 0, 0, 1, 0},
    {"mla r0, r1, r2, r3", 0xE0203291, 1, 0x000E, 0x0001, 0, 0, 0, 1, 0},
    {"muls r0, r1, r2", 0xE0100291, 1, 0x0006, 0x0001, 0, N | Z, 0, 1, 0},
    {"swi 0", 0xEF000000, 1, 0, 0x8000, 0, 0, 0, 1, 0},
    {"beq (reads Z)", 0x0AFFFFFC, 1, 0, 0x8000, Z, 0, 0, 1, 0},
    {"bl", 0xEB000010, 1, 0, 0xC000, 0, 0, 0, 1, 0},
    {"Thumb BL half in ARM state", 0xE6000010, 1, 0, 0, 0, 0, 0, 1, 1},
};

class DecodeTest : public ::testing::TestWithParam<decode_case> {};

TEST_P(DecodeTest, ReadsWritesAndCosts) {
  const decode_case &c = GetParam();
  // Left uninitialised, so the comparisons hold only if the decoder writes each checked field,
  // even for an opcode it refuses.
  cpu_instruction_decode_struct decode;
  // The fourth argument is what r15 reads as, 8 bytes past the instruction in ARM state.
  cpu_block_decode_instruction(&decode, c.opcode, 0x02000000, 0x02000008, c.arm9, 0);
  EXPECT_EQ(decode.suspicious, c.suspicious) << c.text;
  EXPECT_EQ(decode.source_registers, c.sources) << c.text;
  EXPECT_EQ(decode.dest_registers, c.dests) << c.text;
  // A condition counts as a flag read: beq needs Z, and addgt needs N, Z and V although the
  // addition itself uses none.
  EXPECT_EQ(decode.source_flags, c.source_flags) << c.text;
  // The operand form matters: ands with a plain register writes N and Z, while the rotated
  // constant 0x80000000 also sets C.
  EXPECT_EQ(decode.dest_flags, c.dest_flags) << c.text;
  // swp reads memory as well as writing it, yet is expected with the may-need-pc flag and without
  // the load flag.
  EXPECT_EQ(decode.flags, c.flags) << c.text;
  // Block transfers cost one more than their register count, 4 for three registers, but the
  // conditional ldmeqia is charged 1.
  EXPECT_EQ(decode.cycles, c.cycles) << c.text;
}

// Each row becomes a test of its own, named by its index, so the text printed on failure is what
// identifies the opcode.
INSTANTIATE_TEST_SUITE_P(Opcodes, DecodeTest, ::testing::ValuesIn(decode_cases));

struct target_case {
  const char *text;
  u32 opcode;
  u32 pc;
  // The opcode is in ARM encoding either way. This only changes the unit of the offset and the
  // distance to the next pc.
  u32 thumb_mode;
  // Bit 0 carries the state to continue in, so a Thumb target is its address | 1.
  u32 target;
};

// In the first row the offset field 0xFFFFFC is -4, so 0x02000008 + 8 - 16 = 0x02000000. The Thumb
// row has the same field in halfwords: 0x02000044 + 4 - 8 = 0x02000040. For blx, 0x02000000 + 8 +
// 2 = 0x0200000A.
const target_case target_cases[] = {
    // ARM: next value of r15 (pc + 8) + offset * 4.
    {"beq back to 0x02000000", 0x0AFFFFFC, 0x02000008, 0, 0x02000000},
    {"b forward", 0xEA00003E, 0x0200001C, 0, 0x0200011C},
    // BLX immediate switches to Thumb; the H bit adds a halfword.
    {"blx with H set", 0xFB000000, 0x02000000, 0, 0x0200000A | 1},
    // Converted Thumb branches carry halfwords: pc + 4 + offset * 2, Thumb.
    {"thumb beq back", 0x0AFFFFFC, 0x02000044, 1, 0x02000040 | 1},
};

TEST(Decode, BranchTargets) {
  for (const target_case &c : target_cases) {
    cpu_instruction_decode_struct decode;
    u32 next_pc = c.pc + (c.thumb_mode ? 4 : 8);
    // Decoded for the ARM9 throughout, because blx with an immediate does not run on the ARM7.
    cpu_block_decode_instruction(&decode, c.opcode, c.pc, next_pc, 1, c.thumb_mode);
    EXPECT_TRUE(decode.has_target) << c.text;
    EXPECT_EQ(decode.target_pc, c.target) << c.text;
  }
}

// The pairs sit on the borders: 0x01FFFFFE is the last ITCM halfword and 0x02FFFFFC the last word
// of main RAM. Pc 0 appears for both CPUs because the ARM7 has no ITCM, so its low addresses go to
// the region for everything else.
TEST(Decode, RegionOfPc) {
  struct {
    u32 arm9, pc;
    cpu_branch_region_enum region;
  } cases[] = {
      {1, 0x00000000, CPU_BRANCH_REGION_ITCM},     {1, 0x01FFFFFE, CPU_BRANCH_REGION_ITCM},
      {1, 0x02000000, CPU_BRANCH_REGION_MAIN_RAM}, {1, 0x02FFFFFC, CPU_BRANCH_REGION_MAIN_RAM},
      {1, 0x03000000, CPU_BRANCH_REGION_OTHER},    {1, 0xFFFF0000, CPU_BRANCH_REGION_OTHER},
      {0, 0x00000000, CPU_BRANCH_REGION_OTHER},    {0, 0x02400000, CPU_BRANCH_REGION_MAIN_RAM},
      {0, 0x03800000, CPU_BRANCH_REGION_OTHER},    {0, 0x06000000, CPU_BRANCH_REGION_OTHER},
  };
  for (auto &c : cases)
    EXPECT_EQ(cpu_block_region_of_pc(c.arm9, c.pc), c.region) << std::hex << c.pc << " " << c.arm9;
}

}  // namespace
