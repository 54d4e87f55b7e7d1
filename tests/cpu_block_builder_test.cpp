// The block builder over small guest programs: where blocks end, the branch
// records they leave, BL fusing, the conditional-branch shadow, loop-head
// truncation, idle loops, liveness, the short runs a block takes in after
// its last B and the moves folded into the loads after them. Guest words were produced by the GNU
// assembler (-march=armv5te) and are listed with their source lines.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_block.h"
#include "system.h"

namespace {

// Guest memory: a buffer at a base address; outside it reads zero. Only
// main RAM has code tracking.
struct guest_memory {
  // Lowest address the buffer covers; put32 and put16 subtract it, so a test that moves it must do
  // so before it writes any code.
  u32 base = 0x02000000;
  std::vector<u8> bytes;
  // The one word coarse_word hands out for all of main RAM. Its address matters more here than its
  // value: a non-null pointer tells the builder the region is tracked.
  u32 code_bitmap_word = 0;

  // The address must not lie below base, since the u32 subtraction would wrap to a huge offset.
  // The buffer only grows, and resize fills a gap with zeros, so skipped words read the same as
  // words outside it.
  void put32(u32 address, u32 value) {
    size_t offset = address - base;
    if (bytes.size() < offset + 4) bytes.resize(offset + 4);
    memcpy(&bytes[offset], &value, 4);
  }
  void put16(u32 address, u16 value) {
    size_t offset = address - base;
    if (bytes.size() < offset + 2) bytes.resize(offset + 2);
    memcpy(&bytes[offset], &value, 2);
  }
  void put_words(u32 address, std::initializer_list<u32> words) {
    for (u32 word : words) put32(address, word), address += 4;
  }
  void put_halfwords(u32 address, std::initializer_list<u16> halfwords) {
    for (u16 halfword : halfwords) put16(address, halfword), address += 2;
  }
};

// The test against base comes first because the subtraction would wrap for a lower address. With 8
// bytes at 0x02000000, address 0x02000004 gives 4 + 4 <= 8 and is read, while 0x02000008 gives 12
// and returns zero.
u32 read32(void *context, u32 address) {
  guest_memory *memory = static_cast<guest_memory *>(context);
  u32 value = 0;
  if (address >= memory->base && address - memory->base + 4 <= memory->bytes.size())
    memcpy(&value, &memory->bytes[address - memory->base], 4);
  return value;
}

u16 read16(void *context, u32 address) {
  guest_memory *memory = static_cast<guest_memory *>(context);
  u16 value = 0;
  if (address >= memory->base && address - memory->base + 2 <= memory->bytes.size())
    memcpy(&value, &memory->bytes[address - memory->base], 2);
  return value;
}

// Selects main RAM by the top address byte: 0x02000100 gets the word, 0x05000000 gets null, which
// NoBackingMemoryBuildsNothing depends on.
u32 *coarse_word(void *context, u32 address) {
  guest_memory *memory = static_cast<guest_memory *>(context);
  return (address >> 24) == 2 ? &memory->code_bitmap_word : nullptr;
}

// Fixture with one guest memory and one block per test, but a translation cache that belongs to
// the global nds_system and so outlives the test. A test that builds more than once must free the
// block's instructions and reset the cache before each further build.
class BuilderTest : public ::testing::Test {
 protected:
  guest_memory memory;
  cpu_block_guest_reader_struct reader = {&memory, read32, read16, coarse_word};
  translation_cache_struct *cache = &nds_system.translation_cache;
  cpu_block_struct block = {};

  void SetUp() override {
    reset_translation_cache(cache);
    // The hot counters sit in the shared cache, so a count set by one test, such as the 9 in
    // HotItcmWordStartsItsOwnBlock, would otherwise end blocks in a later one.
    memset(cache->itcm_hot_modifications, 0, sizeof(cache->itcm_hot_modifications));
  }
  void TearDown() override { cpu_block_free_instructions(&block); }

  // Takes the pc without the Thumb bit; the mode is passed separately. The ASSERT returns only
  // from this helper, so the calling test carries on after a failed build. Tests that expect a
  // refusal call cpu_block_build directly.
  void build(u32 pc, u32 thumb_mode = 0, u32 arm9 = 1) {
    ASSERT_EQ(cpu_block_build(&block, cache, &reader, arm9, pc, thumb_mode), CPU_BLOCK_BUILD_OK);
  }
  // The index counts instructions, not halfwords or bytes, and runs on into any joined runs after
  // the block's own code.
  cpu_instruction_struct &at(u32 index) {
    EXPECT_LT(index, block.instruction_length);
    return block.instructions[index];
  }
};

// The first half carries no offset bits here and the second gives 0x7E * 2 = 0xFC, so the target
// is 0x02000000 + 4 + 0xFC = 0x02000100, with bit 0 set for Thumb. The first half becomes a no-op
// without registers, and the second carries the whole call and writes lr and pc (0xC000).
// source_pc is the address after the pair.
TEST_F(BuilderTest, ThumbBlPairFusesOnTheSecondHalf) {
  memory.put_halfwords(0x02000000, {
      0xF000, 0xF87E,  // bl .+0x100
      0x4770,          // bx lr
  });
  build(0x02000000, 1);
  ASSERT_EQ(block.instruction_length, 2);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_BRANCH);
  EXPECT_EQ(at(0).opcode, ARM_OPCODE_NOP);
  EXPECT_EQ(at(0).source_registers | at(0).dest_registers, 0);
  EXPECT_EQ(at(1).opcode >> 24, 0xEBu);
  EXPECT_EQ(at(1).dest_registers, 0xC000);
  ASSERT_EQ(block.num_branch_targets, 1);
  EXPECT_EQ(block.branch_targets[0].target_pc, 0x02000100u | 1);
  EXPECT_EQ(block.branch_targets[0].source_pc, 0x02000004u);
  EXPECT_EQ(block.branch_targets[0].block_internal_offset, 1);
}

// For the blx, 0x02000008 + 0x80 * 2 = 0x02000108, without bit 0 because the callee is ARM code.
// For the bl, the first half adds -2 << 12 to 0x0200000C and the second adds 0x7FE * 2, which
// gives 0x01FFE00C + 0xFFC = 0x01FFF008.
TEST_F(BuilderTest, ThumbBlxAndBackwardBlPairs) {
  struct {
    const char *text;
    u16 first, second;
    u32 target;
    u32 top_byte;
  } cases[] = {
      {"blx .+0x104 from 0x02000004", 0xF000, 0xE880, 0x02000108, 0xFA},
      {"bl .-0x1000 from 0x02000008", 0xF7FE, 0xFFFE, 0x01FFF008 | 1, 0xEB},
  };
  // The pairs are laid out 4 bytes apart, so this start and the step below must agree with the
  // addresses named in the case texts.
  u32 pc = 0x02000004;
  for (auto &c : cases) {
    memory.put_halfwords(pc, {c.first, c.second});
    cpu_block_free_instructions(&block);
    reset_translation_cache(cache);
    build(pc, 1);
    ASSERT_EQ(block.num_branch_targets, 1) << c.text;
    EXPECT_EQ(block.branch_targets[0].target_pc, c.target) << c.text;
    EXPECT_EQ(at(1).opcode >> 24, c.top_byte) << c.text;
    pc += 4;
  }
}

// Without its first half the target is lr plus 0xFC, unknown when the block is built, so there is
// no branch record and lr shows up as a source. Since the code reached is unknown as well, r0 to
// r13 all count as live after it.
TEST_F(BuilderTest, LoneThumbBlSecondHalfBranchesThroughLr) {
  memory.put_halfwords(0x02000000, {0xF87E});  // second half of a bl
  build(0x02000000, 1);
  ASSERT_EQ(block.instruction_length, 1);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_BRANCH);
  EXPECT_EQ(block.num_branch_targets, 0);
  EXPECT_EQ(at(0).source_registers, 0x4000);
  EXPECT_EQ(at(0).dest_registers, 0xC000);
  EXPECT_EQ(at(0).live_registers, 0x3FFF);
}

// Falling through the beq proves Z clear, so until something writes the flags an EQ instruction
// cannot run and an NE one must. The rewrite replaces the condition field: 0x12822001 becomes
// 0xE2822001. The beq goes to the block's own start, so it does not cut the block.
TEST_F(BuilderTest, ArmShadowRewritesConditionsUntilFlagsChange) {
  memory.put_words(0x02000000, {
      0xE2800001,  // add   r0, r0, #1
      0xE350000A,  // cmp   r0, #10
      0x0AFFFFFC,  // beq   0x02000000 (backward: EQ is false below)
      0x02811001,  // addeq r1, r1, #1   -> no-op
      0x12822001,  // addne r2, r2, #1   -> always
      0xE1B03003,  // movs  r3, r3       (writes flags: shadow ends)
      0x02844001,  // addeq r4, r4, #1   -> stays
      0xEA00003E,  // b     .+0x100
  });
  build(0x02000000);
  ASSERT_EQ(block.instruction_length, 8);
  EXPECT_EQ(at(3).opcode, ARM_OPCODE_NOP);
  EXPECT_EQ(at(3).source_registers | at(3).dest_registers | at(3).source_dest_flags, 0);
  EXPECT_EQ(at(4).opcode, 0xE2822001u);
  // Once it runs unconditionally the add no longer tests Z, so no flag may remain in the low four
  // bits; a leftover would keep the flag alive for no reader.
  EXPECT_EQ(at(4).source_dest_flags & 0xF, 0);
  EXPECT_EQ(at(6).opcode, 0x02844001u);
}

// The beq proves Z clear only on the straight path. The bmi at 0x02000044 reaches 0x02000050
// without passing the beq, so dropping the addeq there would rest on something that path has not
// shown.
TEST_F(BuilderTest, ShadowEndsWhereAnEarlierForwardBranchLands) {
  memory.put_words(0x02000040, {
      0xE3500000,  // cmp   r0, #0
      0x4A000001,  // bmi   0x02000050 (may arrive with Z set)
      0xE1A05005,  // mov   r5, r5
      0x0AFFFFFB,  // beq   0x02000040
      0x02811001,  // 0x02000050: addeq r1, r1, #1 -> must stay
      0xEA00003E,  // b     .+0x100
  });
  build(0x02000040);
  ASSERT_EQ(block.instruction_length, 6);
  EXPECT_EQ(at(4).opcode, 0x02811001u);
}

// After the beq falls through, NE must hold, so the bne gets condition 0xE and ends the block like
// a plain B. Both branches keep a record, the second with target 0x02000046 + 4 + 0x0E * 2 =
// 0x02000066.
TEST_F(BuilderTest, ThumbShadowMakesOppositeBranchUnconditional) {
  memory.put_halfwords(0x02000040, {
      0x3001,  // adds r0, #1
      0x280A,  // cmp  r0, #10
      0xD0FC,  // beq  0x02000040
      0xD10E,  // bne  0x02000066 -> always taken: the block ends here
      0x2001,  // movs r0, #1 (never scanned)
  });
  build(0x02000040, 1);
  ASSERT_EQ(block.instruction_length, 4);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_BRANCH);
  EXPECT_EQ(at(3).opcode >> 28, 0xEu);
  ASSERT_EQ(block.num_branch_targets, 2);
  EXPECT_EQ(block.branch_targets[1].target_pc, 0x02000066u | 1);
}

struct idle_case {
  const char *text;
  std::vector<u32> words;
  bool idle;
};

// A loop is idle when another pass would repeat the same reads and change nothing. An advancing
// pointer reads elsewhere next time, a store has an effect, and the last case leaves through a
// forward branch before its unconditional B back.
TEST_F(BuilderTest, IdleLoops) {
  const idle_case cases[] = {
      {"poll until nonzero",
       {0xE5910000,   // ldr r0, [r1]
        0xE3500000,   // cmp r0, #0
        0x0AFFFFFC,   // beq back
        0xE12FFF1E},  // bx lr
       true},
      {"pointer advances",
       {0xE5910000,   // ldr r0, [r1]
        0xE2811004,   // add r1, r1, #4
        0xE3500000,   // cmp r0, #0
        0x0AFFFFFB,   // beq back
        0xE12FFF1E},  // bx lr
       false},
      {"stores in the loop",
       {0xE5910000,   // ldr r0, [r1]
        0xE5820000,   // str r0, [r2]
        0xE3500000,   // cmp r0, #0
        0x0AFFFFFB,   // beq back
        0xE12FFF1E},  // bx lr
       false},
      {"branch elsewhere first",
       {0xE5910000,   // ldr r0, [r1]
        0xE3500000,   // cmp r0, #0
        0x1A000010,   // bne forward
        0xEAFFFFFB},  // b back
       false},
  };
  // Each case gets its own 0x40 bytes; the longest takes five words (0x14 bytes), so no case
  // overwrites another.
  u32 pc = 0x02000100;
  for (const idle_case &c : cases) {
    for (size_t i = 0; i < c.words.size(); i++) memory.put32(pc + 4 * i, c.words[i]);
    cpu_block_free_instructions(&block);
    reset_translation_cache(cache);
    build(pc);
    EXPECT_EQ((block.block_flags & CPU_BLOCK_FLAG_IDLE_LOOP) != 0, c.idle) << c.text;
    EXPECT_TRUE(block.block_flags & CPU_BLOCK_FLAG_ARM9) << c.text;
    pc += 0x40;
  }
}

// Thumb loops with their exit tests before the branch back (GNU as,
// -march=armv5te; literals after each loop): a loop whose every load
// reads an address it names itself (a literal, or a literal plus an
// immediate) in RAM or in a register that changes only between slices is a
// polling loop; timers, the FIFO's receive port, addresses from before the
// loop, stores and branches within the pass are not.
TEST_F(BuilderTest, PollingLoops) {
  // The halfwords hold code, padding and literals together, so their order fixes the literal
  // addresses. In the first case 0x4802 at 0x02000100 reads from 0x02000104 + 8 = 0x0200010C,
  // halfwords 6 and 7, which make 0x040000B8; the 0x46C0 only aligns that word.
  struct polling_case {
    const char *text;
    std::vector<u16> halfwords;
    bool polling;
  };
  // The decision needs the full address, not just the literal: 0x04000100 appears in two cases,
  // polling with ldrh at +0x30 and not polling at +0, where the timer counts. The receive port is
  // excluded because reading it takes a word away.
  const polling_case cases[] = {
      {"DMA0CNT: ldr r0, =0x040000B8; ldr r1, [r0]; cmp r1, #0; bge out; b back",
       {0x4802, 0x6801, 0x2900, 0xDA03, 0xE7FA, 0x46C0, 0x00B8, 0x0400}, true},
      {"VCOUNT: ldr r0, =0x04000000; ldrh r1, [r0, #6]; cmp r1, r2; beq out; b back",
       {0x4802, 0x88C1, 0x4291, 0xD003, 0xE7FA, 0x46C0, 0x0000, 0x0400}, true},
      {"GXSTAT: ldr r0, =0x04000600; ldr r1, [r0]; lsls r1, r1, #4; bpl out; b back",
       {0x4802, 0x6801, 0x0109, 0xD503, 0xE7FA, 0x46C0, 0x0600, 0x0400}, true},
      {"KEYINPUT and IPCSYNC: two literals, two exits",
       {0x4804, 0x8E01, 0x4291, 0xD109, 0x4803, 0x8801, 0x42A1, 0xD105, 0xE7F6, 0x46C0,
        0x0100, 0x0400, 0x0180, 0x0400}, true},
      {"RAM word and byte, a mask from an immediate",
       {0x4804, 0x6801, 0x2301, 0x4219, 0xD106, 0x7941, 0x2907, 0xD003, 0xE7F6, 0x46C0,
        0x0000, 0x0210}, true},
      {"TM0CNT_L counts between reads",
       {0x4802, 0x8801, 0x4291, 0xD003, 0xE7FA, 0x46C0, 0x0100, 0x0400}, false},
      {"the FIFO's receive port pops a word",
       {0x4802, 0x6801, 0x2900, 0xD103, 0xE7FA, 0x46C0, 0x0000, 0x0410}, false},
      {"address from before the loop: ldr r1, [r0]; cmp r1, #0; bne out; b back",
       {0x6801, 0x2900, 0xD100, 0xE7FB}, false},
      {"a store in the pass",
       {0x4802, 0x6801, 0x6041, 0x2900, 0xD102, 0xE7F9, 0x0000, 0x0210}, false},
      {"a branch within the pass",
       {0x4803, 0x6801, 0x2900, 0xD000, 0x3101, 0x2905, 0xD002, 0xE7F7, 0x0000, 0x0210}, false},
  };
  u32 pc = 0x02000100;
  for (const polling_case &c : cases) {
    for (size_t i = 0; i < c.halfwords.size(); i++) memory.put16(pc + 2 * i, c.halfwords[i]);
    // The exit branches land just behind the literals, so real code has to stand there. In the
    // first case 0xDA03 at 0x02000106 goes to 0x02000110, which is 8 halfwords from the start.
    memory.put16(pc + 2 * c.halfwords.size(), 0x4770);  // bx lr
    // Every case is built with the switch off and on; with it off, even a true polling loop must
    // stay unmarked.
    for (u32 enabled = 0; enabled < 2; enabled++) {
      cpu_block_polling_loops = enabled;
      cpu_block_free_instructions(&block);
      reset_translation_cache(cache);
      build(pc, 1);
      EXPECT_EQ((block.block_flags & CPU_BLOCK_FLAG_POLLING_LOOP) != 0, c.polling && enabled) << c.text;
      // None of these loops may get an idle flag, polling or not, so the polling mark stays
      // separate from the idle ones.
      EXPECT_FALSE(block.block_flags & (CPU_BLOCK_FLAG_IDLE_LOOP | CPU_BLOCK_FLAG_IDLE_IF_SILENT)) << c.text;
    }
    pc += 0x40;
  }
  // The switch is a global that outlives this test, so it is left on for the tests that follow.
  cpu_block_polling_loops = 1;
}

// No branch ends this block, so the analysis knows nothing of the code that follows and must keep
// every register and flag after the last instruction. Each ARM instruction counts as two
// halfwords.
TEST_F(BuilderTest, SizeLimitEndsBlockWithEverythingLive) {
  for (u32 i = 0; i < 3000; i++) memory.put32(0x02000000 + 4 * i, 0xE2800001);  // add r0, r0, #1
  build(0x02000000);
  EXPECT_EQ(block.instruction_length, CPU_BLOCK_MAX_INSTRUCTIONS);
  EXPECT_EQ(block.halfword_length, 2 * CPU_BLOCK_MAX_INSTRUCTIONS);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_INSTRUCTION_SIZE_LIMIT);
  EXPECT_EQ(at(CPU_BLOCK_MAX_INSTRUCTIONS - 1).live_registers, CPU_LIVE_REGISTERS_ALL);
  EXPECT_EQ(at(CPU_BLOCK_MAX_INSTRUCTIONS - 1).live_flags, CPU_LIVE_FLAGS_ALL);
}

struct end_case {
  const char *text;
  std::vector<u32> words;
  u32 arm9;
  u16 length;
  u8 end_type;
};

TEST_F(BuilderTest, BlockEnds) {
  // A suspicious word is left out unless it comes first, as a block cannot be empty. In the zero
  // case the fourth zero triggers the end and the block goes back to the add and the first zero,
  // length 2. The branch offsets wrap as u32 and are masked to 24 bits: -0x0100000C / 4 becomes
  // 0xBFFFFD.
  const end_case cases[] = {
      {"suspicious first instruction is kept alone", {0xED900100, 0xE2800001}, 1, 1,
       CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION},
      {"suspicious later instruction ends before it", {0xE2800001, 0xE2800001, 0xEE000100}, 1, 2,
       CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION},
      {"ARM7 coprocessor access", {0xE2800001, 0xEE110F10}, 0, 1,
       CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION},
      {"fourth zero word keeps the first zero", {0xE2800001, 0, 0, 0, 0, 0}, 1, 2,
       CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION},
      {"ARM7 branch to 0x01000000 ends before it",
       {0xE2800001, 0xEA000000 | (((0x01000000u - 0x02000004u - 8) >> 2) & 0xFFFFFF)}, 0, 1,
       CPU_BLOCK_END_TYPE_SUSPICIOUS_INSTRUCTION},
      {"ARM9 branch to 0x01000000 is a branch",
       {0xE2800001, 0xEA000000 | (((0x01000000u - 0x02000004u - 8) >> 2) & 0xFFFFFF)}, 1, 2,
       CPU_BLOCK_END_TYPE_BRANCH},
      {"conditional return goes on", {0x012FFF1E, 0xE12FFF1E}, 1, 2, CPU_BLOCK_END_TYPE_BRANCH},
      {"wait for interrupt ends the block", {0xEE070F90, 0xE2800001}, 1, 1,
       CPU_BLOCK_END_TYPE_BRANCH},
  };
  for (const end_case &c : cases) {
    for (size_t i = 0; i < c.words.size(); i++) memory.put32(0x02000000 + 4 * i, c.words[i]);
    cpu_block_free_instructions(&block);
    reset_translation_cache(cache);
    build(0x02000000, 0, c.arm9);
    EXPECT_EQ(block.instruction_length, c.length) << c.text;
    EXPECT_EQ(block.end_type, c.end_type) << c.text;
    // Zeroing the buffer at its full size keeps a longer case's words from following the code of a
    // shorter one.
    memory.bytes.assign(memory.bytes.size(), 0);
  }
}

// A refused build must leave no trace: no instruction array for TearDown to free, and nothing
// taken from the translation stack.
TEST_F(BuilderTest, NoBackingMemoryBuildsNothing) {
  EXPECT_EQ(cpu_block_build(&block, cache, &reader, 1, 0x05000000, 0), CPU_BLOCK_BUILD_NO_BACKING);
  EXPECT_EQ(block.instructions, nullptr);
  EXPECT_EQ(cache->translation_stack_pointer, cache->translation_stack);
}

TEST_F(BuilderTest, FullTranslationStackRefusesTheBlock) {
  memory.put_words(0x02000000, {0xE12FFF1E});  // bx lr
  // Only 64 bytes are left, too few even for a block of a single bx lr.
  cache->translation_stack_pointer = cache->translation_stack + TRANSLATION_STACK_SIZE - 64;
  testing::internal::CaptureStdout();
  s32 result = cpu_block_build(&block, cache, &reader, 1, 0x02000000, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Translation stack overflow!\n");
  EXPECT_EQ(result, CPU_BLOCK_BUILD_NO_ROOM);
}

// The counters are indexed by word, so 0x108 is entry 0x42. The block keeps 0x100 and 0x104 and
// stops before the hot word, which can then be translated on its own.
TEST_F(BuilderTest, HotItcmWordStartsItsOwnBlock) {
  memory.base = 0x00000000;
  memory.put_words(0x00000100, {0xE2800001, 0xE2800001, 0xE2800001});
  cache->itcm_hot_modifications[(0x108 >> 2)] = 9;
  build(0x00000100);
  EXPECT_EQ(block.instruction_length, 2);
  EXPECT_EQ(block.end_type, CPU_BLOCK_END_TYPE_HOT_ITCM);
}

struct flag_case {
  const char *text;
  u32 arm9;
  u32 pc;
  u32 target;
  u32 flags;
  u8 hot;
};

// Where a branch leads, and on which CPU, decides how it may be linked. The two ITCM cases pin the
// threshold from both sides: a count of 9 sends the branch through the table, 8 still links
// directly.
TEST_F(BuilderTest, BranchRegionFlags) {
  const flag_case cases[] = {
      {"main to main links directly", 1, 0x02000000, 0x02100000, 0, 0},
      {"ITCM to main links directly", 1, 0x00001000, 0x02000000, 0, 0},
      {"main to ITCM goes through the ITCM table", 1, 0x02000000, 0x00001000,
       CPU_BRANCH_FLAG_ITCM_TARGET, 0},
      {"ITCM to a hot ITCM word", 1, 0x00001000, 0x00002000, CPU_BRANCH_FLAG_ITCM_TARGET, 9},
      {"ITCM to plain ITCM", 1, 0x00001000, 0x00002000, 0, 8},
      {"main to WRAM crosses regions", 1, 0x02000000, 0x03000000,
       CPU_BRANCH_FLAG_CROSS_REGION_TARGET, 0},
      {"ARM7 WRAM to main crosses regions", 0, 0x03800000, 0x02000000,
       CPU_BRANCH_FLAG_CROSS_REGION_TARGET, 0},
      {"ARM7 WRAM to WRAM links directly", 0, 0x03800000, 0x03800100, 0, 0},
  };
  for (const flag_case &c : cases) {
    // Based at the case's pc, so the single branch sits at offset 0 wherever the block starts.
    guest_memory local;
    local.base = c.pc;
    u32 offset = ((c.target - (c.pc + 8)) >> 2) & 0xFFFFFF;
    local.put32(c.pc, 0xEA000000 | offset);  // b target
    // Every address gets a tracking word here, unlike in the fixture's coarse_word, because some
    // blocks start outside main RAM and must still be built.
    cpu_block_guest_reader_struct any_backing = {&local, read32, read16,
                                                 [](void *context, u32) -> u32 * {
                                                   return &static_cast<guest_memory *>(context)
                                                               ->code_bitmap_word;
                                                 }};
    reset_translation_cache(cache);
    // The mask 0x1FFF wraps the word index into the table for targets outside ITCM too. The entry
    // is cleared at the end of each pass, as only SetUp clears the whole table.
    cache->itcm_hot_modifications[(c.target >> 2) & 0x1FFF] = c.hot;
    cpu_block_free_instructions(&block);
    ASSERT_EQ(cpu_block_build(&block, cache, &any_backing, c.arm9, c.pc, 0), CPU_BLOCK_BUILD_OK);
    ASSERT_EQ(block.num_branch_targets, 1) << c.text;
    EXPECT_EQ(block.branch_targets[0].target_pc, c.target) << c.text;
    EXPECT_EQ(block.branch_targets[0].flags, c.flags) << c.text;
    cache->itcm_hot_modifications[(c.target >> 2) & 0x1FFF] = 0;
  }
}

// A block at join_base ending in a B to run_1, run_1 ending in a B to
// run_2, run_2 in a B to run_3 (each B appended here), run_3 in a B out of
// main RAM's code: how many runs the block takes in.
constexpr u32 join_base = 0x02000400, run_1 = 0x02000100, run_2 = 0x02000700, run_3 = 0x02000900;
// Lies far past the end of the buffer, so it reads as zero words and holds no B.
constexpr u32 join_out = 0x02100000;

// The offset counts words from the B's address plus 8; the u32 subtraction may wrap because only
// 24 bits are kept. From 0x02000404 to 0x02000100 the difference is -0x30C, or -0xC3 words, which
// gives 0xEAFFFF3D.
u32 b_to(u32 from, u32 to, u32 condition = 0xE) {
  return (condition << 28) | 0x0A000000 | (((to - from - 8) >> 2) & 0xFFFFFF);
}

struct join_case {
  const char *text;
  std::vector<u32> block, first, second, third;
  // How many runs should be joined, starting from the first; the target of the B after them stays
  // a link.
  u32 runs;
  u32 arm9 = 1;
};

// With no words it writes just the B, which is how the table makes a run of a B alone.
void put_with_b(guest_memory &memory, u32 at, const std::vector<u32> &words, u32 to) {
  for (u32 word : words) memory.put32(at, word), at += 4;
  memory.put32(at, b_to(at, to));
}

TEST_F(BuilderTest, ShortRunsAfterTheLastBAreTakenIn) {
  const u32 add_r0_1 = 0xE2800001, ldrb_r2_r2_r0 = 0xE7D22000, and_r3_ip_15 = 0xE20C300F;
  const u32 str_r2_r3_m64 = 0xE5032040, add_r0_3 = 0xE2800003;
  const std::vector<u32> bl = {0xEBFFFFFE};  // a run that is never taken in
  // The limits show up in pairs of cases: seven instructions and a B are taken in but eight are
  // not, and after two runs the third stays a link. A block with a second branch, and ARM7 code,
  // take in nothing.
  const join_case cases[] = {
      {"data processing and a load", {add_r0_1}, {ldrb_r2_r2_r0, and_r3_ip_15}, bl, {}, 1},
      {"a store, then another run", {add_r0_1}, {str_r2_r3_m64, add_r0_3}, {ldrb_r2_r2_r0}, bl, 2},
      {"a third run stays a link", {add_r0_1}, {add_r0_3}, {add_r0_3}, {add_r0_3}, 2},
      {"a B alone", {add_r0_1}, {}, bl, {}, 1},
      {"seven instructions and the B", {add_r0_1}, std::vector<u32>(7, add_r0_3), bl, {}, 1},
      {"eight instructions and the B", {add_r0_1}, std::vector<u32>(8, add_r0_3), {}, {}, 0},
      {"a BL", {add_r0_1}, bl, {}, {}, 0},
      {"a read of the pc", {add_r0_1}, {0xE28F0004}, {}, {}, 0},
      {"a halfword load", {add_r0_1}, {0xE1D220B0}, {}, {}, 0},
      {"a load multiple", {add_r0_1}, {0xE8900006}, {}, {}, 0},
      {"a conditional move", {add_r0_1}, {0x01A02001}, bl, {}, 1},
      {"a block with another branch", {0x0A000000, add_r0_1}, {add_r0_3}, {}, {}, 0},
      {"the ARM7", {add_r0_1}, {add_r0_3}, {}, {}, 0, 0},
  };
  for (const join_case &c : cases) {
    SCOPED_TRACE(c.text);
    memory.bytes.assign(memory.bytes.size(), 0);
    put_with_b(memory, join_base, c.block, run_1);
    put_with_b(memory, run_1, c.first, run_2);
    put_with_b(memory, run_2, c.second, run_3);
    put_with_b(memory, run_3, c.third, join_out);
    u32 block_length = static_cast<u32>(c.block.size()) + 1;
    cpu_block_free_instructions(&block);
    reset_translation_cache(cache);
    build(join_base, 0, c.arm9);
    const std::vector<u32> *runs[] = {&c.first, &c.second, &c.third};
    // One entry longer than the runs, so that run_pcs[c.runs] is the target of the last B left in
    // the block, whether that is a run not taken in or join_out.
    const u32 run_pcs[] = {run_1, run_2, run_3, join_out};
    u32 length = block_length;
    std::vector<u32> pcs;
    for (u32 i = 0; i < block_length; i++) pcs.push_back(join_base + 4 * i);
    for (u32 run = 0; run < c.runs; run++) {
      // In the store case the block has 2 instructions and the first run 3 with its B, so the runs
      // start at 2 and 5 and the total is 7.
      EXPECT_EQ(block.joined_at[run], length) << run;
      EXPECT_EQ(block.joined_pc[run], run_pcs[run]) << run;
      // The B before the run is a no-op with the B's cost.
      EXPECT_EQ(at(length - 1).opcode, ARM_OPCODE_NOP) << run;
      EXPECT_EQ(at(length - 1).cycles, at(0).cycles + 2) << run;
      // The bound is inclusive because the run's own B is taken in with it.
      for (u32 i = 0; i <= runs[run]->size(); i++) pcs.push_back(run_pcs[run] + 4 * i);
      length += static_cast<u32>(runs[run]->size()) + 1;
    }
    if (c.runs < CPU_BLOCK_MAX_JOINED_RUNS) {
      // Zero marks an unused slot; it cannot be a real start, since index 0 is the block's own
      // first instruction.
      EXPECT_EQ(block.joined_at[c.runs], 0u);
    }
    ASSERT_EQ(block.instruction_length, length);
    // Only the block's own contiguous code counts here, so instruction_length and halfword_length
    // no longer match once a run is joined.
    EXPECT_EQ(block.halfword_length, 2 * block_length);
    // Past a join the pc is no longer the block's start plus 4 * i, so it has to be looked up from
    // the run that holds the index.
    for (u32 i = 0; i < length; i++) EXPECT_EQ(cpu_block_instruction_pc(&block, i, 0), pcs[i]) << i;
    // A joined B leaves no branch record. What remains is the final B, plus the beq in the one
    // case whose block has two words.
    ASSERT_EQ(block.num_branch_targets, c.block.size() > 1 ? 2 : 1);
    const cpu_branch_target_struct &last = block.branch_targets[block.num_branch_targets - 1];
    EXPECT_EQ(last.target_pc, run_pcs[c.runs]);
    EXPECT_EQ(last.block_internal_offset, length - 1);
  }
}

TEST_F(BuilderTest, RunsInOrComingBackIntoTheBlockAreNotTakenIn) {
  // b +4 (into the block itself); a run whose B goes back to the block.
  memory.put_words(join_base, {0xE2800001, b_to(join_base + 4, join_base + 8), 0xE2800003,
                               b_to(join_base + 12, join_out)});
  build(join_base);
  EXPECT_EQ(block.joined_at[0], 0u);
  EXPECT_EQ(block.instruction_length, 2);
  cpu_block_free_instructions(&block);
  reset_translation_cache(cache);
  memory.put_words(join_base, {0xE2800001, b_to(join_base + 4, run_1)});
  memory.put_words(run_1, {0xE2800003, b_to(run_1 + 4, join_base)});
  build(join_base);
  EXPECT_EQ(block.joined_at[0], 0u);
  cpu_block_free_instructions(&block);
  reset_translation_cache(cache);
  // The run now ends in a B out of the block, a shape the table above accepts, so only the switch
  // keeps it out. It is a global and is set back on afterwards.
  cpu_block_join_tails = 0;
  memory.put_words(run_1, {0xE2800003, b_to(run_1 + 4, join_out)});
  build(join_base);
  EXPECT_EQ(block.joined_at[0], 0u);
  cpu_block_join_tails = 1;
}

// MOV rd, rm and a load into rd that reads rd, with only no-ops (a joined
// B) between: the load reads rm, the move is a no-op of the same cost.
struct fold_case {
  const char *text;
  std::vector<u32> block;  // then b run_1
  std::vector<u32> run;    // then b join_out
  // Index in the finished block, so a joined B before the load counts: mov, B, ldrb puts the load
  // at 2.
  u32 load_index;
  u32 folded_load;         // 0: nothing folded
};

// The fold is right only if nothing can see the moved value after the load, which holds when the
// load overwrites that register. A write-back, another destination, a condition on the move or a
// branch straight to the load breaks this. For the base case the field at bits 16 to 19 changes
// from 2 to 1: 0xE7D22000 becomes 0xE7D12000.
TEST_F(BuilderTest, MovesAreFoldedIntoTheLoadsAfterThem) {
  const u32 mov_r2_r1 = 0xE1A02001, ldrb_r2_r2_r0 = 0xE7D22000;
  const fold_case cases[] = {
      {"base", {mov_r2_r1, ldrb_r2_r2_r0}, {}, 1, 0xE7D12000},
      {"offset", {mov_r2_r1, 0xE7902002}, {}, 1, 0xE7902001},
      {"across a joined B", {mov_r2_r1}, {ldrb_r2_r2_r0}, 2, 0xE7D12000},
      {"immediate offset", {mov_r2_r1, 0xE5922004}, {}, 1, 0xE5912004},
      {"write-back", {mov_r2_r1, 0xE5B22004}, {}, 1, 0},
      {"load into another register", {mov_r2_r1, 0xE5923000}, {}, 1, 0},
      {"conditional move", {0x01A02001, ldrb_r2_r2_r0}, {}, 1, 0},
      {"an instruction between", {mov_r2_r1, 0xE2800001, ldrb_r2_r2_r0}, {}, 2, 0},
      {"a branch lands on the load", {0x0A000000, mov_r2_r1, ldrb_r2_r2_r0}, {}, 2, 0},
  };
  for (const fold_case &c : cases) {
    SCOPED_TRACE(c.text);
    memory.bytes.assign(memory.bytes.size(), 0);
    put_with_b(memory, join_base, c.block, run_1);
    put_with_b(memory, run_1, c.run, join_out);
    cpu_block_free_instructions(&block);
    reset_translation_cache(cache);
    build(join_base);
    // The case that starts with a beq has its move one place later; that beq at 0x02000400 lands
    // on 0x02000408, the load.
    u32 move_index = c.block[0] == 0x0A000000 ? 1 : 0;
    // An index past the block's own words means the load is the first word of the joined run.
    u32 original = c.load_index < c.block.size() ? c.block[c.load_index] : c.run[0];
    EXPECT_EQ(at(c.load_index).opcode, c.folded_load ? c.folded_load : original);
    EXPECT_EQ(at(move_index).opcode, c.folded_load ? ARM_OPCODE_NOP : c.block[move_index]);
    EXPECT_EQ(at(move_index).cycles, 1);
    if (c.folded_load) {
      // Of r1 and r2 only r1 may still be a source; if r2 stayed in the mask, liveness would keep
      // a register the load no longer reads.
      EXPECT_EQ(at(c.load_index).source_registers & 0x6, 0x2);
    }
  }
}

}  // namespace
