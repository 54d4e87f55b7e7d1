// Loop-head truncation and liveness over small guest programs. Guest words
// were produced by the GNU assembler (-march=armv5te).
#include <gtest/gtest.h>

#include <vector>

#include "cpu_block.h"
#include "system.h"

namespace {

struct flat_memory {
  u32 base;
  std::vector<u8> bytes;
};

u32 read32(void *context, u32 address) {
  flat_memory *memory = static_cast<flat_memory *>(context);
  u32 value = 0;
  if (address >= memory->base && address - memory->base + 4 <= memory->bytes.size())
    memcpy(&value, &memory->bytes[address - memory->base], 4);
  return value;
}

u16 read16(void *context, u32 address) {
  flat_memory *memory = static_cast<flat_memory *>(context);
  u16 value = 0;
  if (address >= memory->base && address - memory->base + 2 <= memory->bytes.size())
    memcpy(&value, &memory->bytes[address - memory->base], 2);
  return value;
}

u32 coarse_word_storage;
u32 *coarse_word(void *, u32) { return &coarse_word_storage; }

class AnalysisTest : public ::testing::Test {
 protected:
  flat_memory memory = {0x02000000, {}};
  cpu_block_guest_reader_struct reader = {&memory, read32, read16, coarse_word};
  translation_cache_struct *cache = &nds_system.translation_cache;
  cpu_block_struct block = {};

  void SetUp() override { reset_translation_cache(cache); }
  void TearDown() override { cpu_block_free_instructions(&block); }

  void load_arm(std::initializer_list<u32> words) {
    memory.bytes.resize(words.size() * 4);
    memcpy(memory.bytes.data(), words.begin(), memory.bytes.size());
  }
  void load_thumb(std::initializer_list<u16> halfwords) {
    memory.bytes.resize(halfwords.size() * 2);
    memcpy(memory.bytes.data(), halfwords.begin(), memory.bytes.size());
  }
  void build(u32 thumb_mode) {
    ASSERT_EQ(cpu_block_build(&block, cache, &reader, 1, memory.base, thumb_mode),
              CPU_BLOCK_BUILD_OK);
  }
};

TEST_F(AnalysisTest, BackwardBranchCutsBeforeTheLoopHead) {
  load_arm({
      0xE3A00000,  // 0x00: mov r0, #0
      0x0A000003,  // 0x04: beq 0x18 (forward, before the cut: kept)
      0xE3A01000,  // 0x08: mov r1, #0
      0xE2800001,  // 0x0c: loop: add r0, r0, #1
      0xE350000A,  // 0x10: cmp r0, #10
      0x1AFFFFFC,  // 0x14: bne loop
      0xE12FFF1E,  // 0x18: bx lr
  });
  build(0);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_REVERSE_BRANCH_ENTRY);
  EXPECT_EQ(block.instruction_length, 3);
  EXPECT_EQ(block.halfword_length, 6);
  ASSERT_EQ(block.num_branch_targets, 2);
  EXPECT_EQ(block.branch_targets[0].target_pc, 0x02000018u);
  cpu_branch_target_struct &link = block.branch_targets[1];
  EXPECT_EQ(link.target_pc, 0x0200000Cu);
  EXPECT_EQ(link.source_pc, 0x0200000Cu);
  EXPECT_EQ(link.block_internal_offset, 2);
  EXPECT_EQ(link.flags, (u32)CPU_BRANCH_FLAG_SKIP_PROLOGUE);
  EXPECT_EQ(cache->translation_stack_pointer, (u8 *)(block.branch_targets + 2));
}

// A loop on the block's own entry (bne start) in front of two loop heads:
// the cut comes at the last head before every backward branch to a head
// (inner, before bhi inner), so the first loop stays whole in the block
// instead of being split at head.
TEST_F(AnalysisTest, LoopOnTheEntryStaysWholeBeforeTheCut) {
  load_arm({
      0xE2822001,  // 0x00: start: add r2, r2, #1
      0xE1510002,  // 0x04: cmp r1, r2
      0x0A000008,  // 0x08: beq out
      0xE5F43001,  // 0x0c: head: ldrb r3, [r4, #1]!
      0xE3530000,  // 0x10: cmp r3, #0
      0x1AFFFFF9,  // 0x14: bne start
      0xE7CCE003,  // 0x18: inner: strb lr, [ip, r3]
      0xE0833002,  // 0x1c: add r3, r3, r2
      0xE1510003,  // 0x20: cmp r1, r3
      0x8AFFFFFB,  // 0x24: bhi inner
      0xE1510002,  // 0x28: cmp r1, r2
      0x1AFFFFF6,  // 0x2c: bne head
      0xE12FFF1E,  // 0x30: out: bx lr
  });
  build(0);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_REVERSE_BRANCH_ENTRY);
  EXPECT_EQ(block.instruction_length, 6);
  ASSERT_EQ(block.num_branch_targets, 3);
  EXPECT_EQ(block.branch_targets[0].target_pc, 0x02000030u);
  EXPECT_EQ(block.branch_targets[1].target_pc, 0x02000000u);
  EXPECT_EQ(block.branch_targets[1].block_internal_offset, 5);
  cpu_branch_target_struct &link = block.branch_targets[2];
  EXPECT_EQ(link.target_pc, 0x02000018u);
  EXPECT_EQ(link.block_internal_offset, 5);
  EXPECT_EQ(link.flags, (u32)CPU_BRANCH_FLAG_SKIP_PROLOGUE);
}

TEST_F(AnalysisTest, ThumbBackwardBranchCutKeepsTheThumbBit) {
  load_thumb({
      0x2000,  // movs r0, #0
      0x3001,  // loop: adds r0, #1
      0x280A,  // cmp r0, #10
      0xD1FC,  // bne loop
      0x4770,  // bx lr
  });
  build(1);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_REVERSE_BRANCH_ENTRY);
  EXPECT_EQ(block.instruction_length, 1);
  EXPECT_EQ(block.halfword_length, 1);
  ASSERT_EQ(block.num_branch_targets, 1);
  EXPECT_EQ(block.branch_targets[0].target_pc, 0x02000002u | 1);
  EXPECT_EQ(block.branch_targets[0].block_internal_offset, 0);
}

TEST_F(AnalysisTest, BranchToTheBlockStartDoesNotCut) {
  load_arm({
      0xE2800001,  // loop: add r0, r0, #1
      0xE350000A,  // cmp r0, #10
      0x1AFFFFFC,  // bne loop
      0xE12FFF1E,  // bx lr
  });
  build(0);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_BRANCH);
  EXPECT_EQ(block.instruction_length, 4);
}

struct liveness_expectation {
  u16 live_registers;
  u8 live_flags;
};

void expect_liveness(const cpu_block_struct &block,
                     const std::vector<liveness_expectation> &expected) {
  ASSERT_EQ(block.instruction_length, expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(block.instructions[i].live_registers, expected[i].live_registers) << "instruction " << i;
    EXPECT_EQ(block.instructions[i].live_flags, expected[i].live_flags) << "instruction " << i;
  }
}

TEST_F(AnalysisTest, ArmLiveness) {
  load_arm({
      0xE3A00001,  // mov   r0, #1
      0xE0801002,  // add   r1, r0, r2
      0xE3510000,  // cmp   r1, #0
      0x01A03001,  // moveq r3, r1
      0xEA00003E,  // b     .+0x100
  });
  build(0);
  cpu_block_liveness_analysis(&block);
  const u8 Z = ARM_CACHED_FLAGS_Z;
  expect_liveness(block, {
      {0x0005, 0},  // r0, r2 live after mov
      {0x0002, 0},  // r1
      {0x0002, Z},  // r1 and Z for moveq
      {0x0000, 0},
      {0x0000, 0},
  });
  EXPECT_EQ(block.base_live_registers, 0x0004);
  EXPECT_EQ(block.base_live_flags, 0);
}

TEST_F(AnalysisTest, ThumbLiveness) {
  load_thumb({
      0x2001,  // movs r0, #1
      0x1881,  // adds r1, r0, r2
      0x414B,  // adcs r3, r1      (reads C)
      0xE000,  // b    .+4
  });
  build(1);
  cpu_block_liveness_analysis(&block);
  const u8 C = ARM_CACHED_FLAGS_C;
  expect_liveness(block, {
      {0x000D, 0},  // r0, r2, r3
      {0x000A, C},  // r1, r3 and the carry from adds
      {0x0000, 0},
      {0x0000, 0},
  });
  EXPECT_EQ(block.base_live_registers, 0x000C);
  EXPECT_EQ(block.base_live_flags, 0);
}

TEST_F(AnalysisTest, ThumbPcRelativeAddReadsAlignedPc) {
  memory.base = 0x02000002;
  load_thumb({0xA001});  // add r0, pc, #4
  build(1);
  EXPECT_EQ(block.instructions[0].next_pc, 0x02000004u);
}

TEST_F(AnalysisTest, InternalLinkKeepsWhatTheTargetReads) {
  load_arm({
      0xE3A00000,  // mov r0, #0
      0x0A000000,  // beq 0x0c (inside the block)
      0xE3A00005,  // mov r0, #5
      0xE2800001,  // 0x0c: add r0, r0, #1 (reads and writes r0)
      0xEA00003E,  // b .+0x100
  });
  build(0);
  // The link resolution records the internal branch; set it as it would.
  block.instructions[1].internal_link_offset = 3;
  block.branch_targets[0].internal_link_offset = 3;
  cpu_block_liveness_analysis(&block);
  EXPECT_TRUE(block.instructions[1].live_registers & 1) << "r0 is read at the branch target";
  EXPECT_TRUE(block.instructions[2].live_registers & 1);
  EXPECT_EQ(block.base_live_registers, 0);
}

// The flags code may read before writing them, for a branch to a block
// still being built. Words and halfwords from the GNU assembler.
struct flag_scan_case {
  const char *what;
  u32 thumb;
  std::vector<u32> code;  // ARM words, or Thumb halfwords
  u32 read;
  u32 scanned_bytes;
};

TEST_F(AnalysisTest, FlagScanFindsWhatTheTargetReadsFirst) {
  const u32 z = ARM_CACHED_FLAGS_Z, c = ARM_CACHED_FLAGS_C,
            v = ARM_CACHED_FLAGS_V, all = CPU_LIVE_FLAGS_ALL;
  const flag_scan_case cases[] = {
      {"adds writes all four", 0, {0xE0900001, 0xEAFFFFFE}, 0, 4},
      {"adc reads C first", 0, {0xE0A00001, 0xE0900001}, c, 8},
      {"movs, then the branch leaves C and V", 0, {0xE1B00001, 0xEAFFFFFE}, c | v, 8},
      {"addeq reads Z", 0, {0x00800001, 0xE1500001}, z, 8},
      {"cmpeq may leave the flags", 0, {0x01500001, 0xEAFFFFFE}, all, 8},
      {"mrs reads all four", 0, {0xE10F0000, 0xE1500001}, all, 8},
      {"an undefined word stops the scan", 0, {0xE7F000F0, 0xE1500001}, all, 4},
      {"bl stops the scan", 0, {0xEBFFFFFE, 0xE1500001}, all, 4},
      {"thumb cmp writes all four", 1, {0x4288, 0xD1FD}, 0, 2},
      {"thumb bne first", 1, {0xD1FD, 0x4288}, all, 2},
      {"thumb lsls #0 keeps C, adcs reads it", 1, {0x0008, 0x4148, 0x4288}, c, 4},
      {"thumb lsls #2 writes C, adcs then writes all", 1, {0x0088, 0x4148}, 0, 4},
      {"thumb movs, muls, then bx lr", 1, {0x2001, 0x4348, 0x4770}, c | v, 6},
      {"thumb mov high and adds", 1, {0x46C0, 0x1840}, 0, 4},
  };
  for (const flag_scan_case &test : cases) {
    if (test.thumb) {
      memory.bytes.assign(test.code.size() * 2 + 64, 0);
      for (size_t i = 0; i < test.code.size(); i++) memcpy(&memory.bytes[2 * i], &test.code[i], 2);
    } else {
      memory.bytes.assign(test.code.size() * 4 + 64, 0);
      memcpy(memory.bytes.data(), test.code.data(), test.code.size() * 4);
    }
    u32 scanned = 0;
    EXPECT_EQ(cpu_block_flags_read_at(&reader, 1, memory.base | test.thumb, &scanned), test.read)
        << test.what;
    EXPECT_EQ(scanned, test.scanned_bytes) << test.what;
  }
  // Sixteen instructions that write nothing: the scan stops, all count.
  load_arm({0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
            0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
            0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE0900001});
  u32 scanned = 0;
  EXPECT_EQ(cpu_block_flags_read_at(&reader, 1, memory.base, &scanned), all);
  EXPECT_EQ(scanned, 4u * CPU_BLOCK_FLAG_SCAN_INSTRUCTIONS);
}

// The scan that follows unconditional ARM branches: it reads on at the
// target, reports each stretch it read, and still stops at anything else
// that changes the pc (and, in Thumb code, at every branch).
TEST_F(AnalysisTest, FlagScanAlongBranchesFollowsThem) {
  const u32 z = ARM_CACHED_FLAGS_Z, all = CPU_LIVE_FLAGS_ALL;
  cpu_block_scanned_range_struct ranges[CPU_BLOCK_FLAG_SCAN_RANGES];
  u32 count = 0;
  // mov; b +8 (to word 4); two words skipped; adds.
  load_arm({0xE1A00000, 0xEA000001, 0xE0A00001, 0xE0A00001, 0xE0900001});
  EXPECT_EQ(cpu_block_flags_read_along(&reader, 1, memory.base, ranges, &count), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ranges[0].start, memory.base);
  EXPECT_EQ(ranges[0].bytes, 8u);
  EXPECT_EQ(ranges[1].start, memory.base + 16);
  EXPECT_EQ(ranges[1].bytes, 4u);
  // The same branch to an ADDEQ: Z is read past it.
  load_arm({0xE1A00000, 0xEA000001, 0xE0900001, 0xE0900001, 0x00800001, 0xE1500001});
  EXPECT_EQ(cpu_block_flags_read_along(&reader, 1, memory.base, ranges, &count), z);
  // A branch back to itself: the stretches run out, every flag counts.
  load_arm({0xEAFFFFFE});
  EXPECT_EQ(cpu_block_flags_read_along(&reader, 1, memory.base, ranges, &count), all);
  EXPECT_EQ(count, static_cast<u32>(CPU_BLOCK_FLAG_SCAN_RANGES));
  // BL and a conditional B are not followed.
  load_arm({0xEB000001, 0xE0900001, 0xE0900001, 0xE0900001});
  EXPECT_EQ(cpu_block_flags_read_along(&reader, 1, memory.base, ranges, &count), all);
  EXPECT_EQ(count, 1u);
  load_arm({0x0A000001, 0xE0900001, 0xE0900001, 0xE0900001});
  EXPECT_EQ(cpu_block_flags_read_along(&reader, 1, memory.base, ranges, &count), all);
  EXPECT_EQ(count, 1u);
  // Thumb: b first ends the scan.
  load_thumb({0xE001, 0x4288, 0x4288, 0x4288});
  EXPECT_EQ(cpu_block_flags_read_along(&reader, 1, memory.base | 1, ranges, &count), all);
  EXPECT_EQ(count, 1u);
  // The plain scan stops at the branch.
  load_arm({0xE1A00000, 0xEA000001, 0xE0A00001, 0xE0A00001, 0xE0900001});
  u32 scanned = 0;
  EXPECT_EQ(cpu_block_flags_read_at(&reader, 1, memory.base, &scanned), all);
  EXPECT_EQ(scanned, 8u);
}

}  // namespace
