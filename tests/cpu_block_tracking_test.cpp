// Code tracking and link resolution: marking and testing the code bitmaps,
// clearing them and the page marks on a flush, the hot-ITCM decisions, and
// where each branch of a block is linked.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_block.h"
#include "system.h"

namespace {

// One coarse bit stands for a 2 KiB page and one fine bit for a halfword, so a fine word covers 64
// bytes. The range ends at 0xFFC + 0x808 - 1 = 0x1803, which touches pages 1, 2 and 3.
TEST(CodeBitmaps, MarkRangeAcrossWords) {
  std::vector<u32> coarse(4, 0), fine(128, 0);
  // 0x02000FFC..0x02001803: halfwords 0x7FE..0xC01 of the first 64 KiB.
  u32 address = 0x02000FFC;
  // The fine pointer must already be at the word of the start address, here 0xFFC >> 6 = 0x3F,
  // while the coarse pointer is the start of its bitmap.
  cpu_block_mark_code(&coarse[0], &fine[(address & 0xFFFF) >> 6], address, 0x808);
  EXPECT_EQ(coarse[0], 0xEu);  // 2 KiB pages 1..3
  EXPECT_EQ(coarse[1], 0u);
  EXPECT_EQ(fine[0x3E], 0u);
  // Halfwords 0x7FE and 0x7FF are bits 30 and 31 of word 0x3F; at the other end 0xC00 and 0xC01
  // are bits 0 and 1 of word 0x60. The words between are filled whole.
  EXPECT_EQ(fine[0x3F], 0xC0000000u);
  for (u32 w = 0x40; w < 0x60; w++) EXPECT_EQ(fine[w], 0xFFFFFFFFu) << w;
  EXPECT_EQ(fine[0x60], 0x3u);
  EXPECT_EQ(fine[0x61], 0u);
}

// The halfword bit is (address >> 1) & 31. A byte store at 0x02000009 tests bit 4, the same as one
// at 0x02000008, and a word store at 0x02000008 tests bits 4 and 5, so a mark on either half is a
// hit.
TEST(CodeBitmaps, StoreChecksByWidth) {
  struct {
    const char *text;
    u32 marked_first, marked_last;  // halfword bits set in the word
    u32 address, size;
    u32 hit;
  } cases[] = {
      {"byte on a marked halfword", 4, 4, 0x02000009, 1, 1},
      {"halfword beside it", 4, 4, 0x0200000A, 2, 0},
      {"word over the upper half", 5, 5, 0x02000008, 4, 1},
      {"word over the lower half", 4, 4, 0x02000008, 4, 1},
      {"word outside any block", 6, 9, 0x02000008, 4, 0},
  };
  for (auto &c : cases) {
    u32 word = 0;
    cpu_block_set_bit_range(&word, c.marked_first, c.marked_last);
    EXPECT_EQ(cpu_block_fine_hit(&word, c.address, c.size), c.hit) << c.text;
  }
  // A null fine word means no code is tracked there, so the store is not a hit.
  EXPECT_EQ(cpu_block_fine_hit(nullptr, 0x02000000, 4), 0u);
}

// The end address is inclusive. The second word starts at 0x02000040, so an end of 0x02000043
// takes in its bit 1, but 0x02000041 stops at bit 0 and misses. A null second word counts as
// holding no code.
TEST(CodeBitmaps, BlockStoreChecksOneOrTwoWords) {
  u32 first = 0, second = 0;
  cpu_block_set_bit_range(&second, 1, 1);  // halfword 0x02000042
  // 16 words from 0x02000004 end at 0x02000043: crosses into the second word.
  EXPECT_EQ(cpu_block_fine_range_hit(&first, &second, 0x02000004, 0x02000043), 1u);
  EXPECT_EQ(cpu_block_fine_range_hit(&first, &second, 0x02000004, 0x02000041), 0u);
  EXPECT_EQ(cpu_block_fine_range_hit(&first, nullptr, 0x02000004, 0x02000043), 0u);
  cpu_block_set_bit_range(&first, 3, 3);  // halfword 0x02000006
  // A range inside one 64-byte piece passes the same word twice. Bytes 0x08 to 0x0F are bits 4 to
  // 7 and miss bit 3; bytes 0x04 to 0x07 are bits 2 and 3 and hit it.
  EXPECT_EQ(cpu_block_fine_range_hit(&first, &first, 0x02000008, 0x0200000F), 0u);
  EXPECT_EQ(cpu_block_fine_range_hit(&first, &first, 0x02000004, 0x02000007), 1u);
}

// Only the fine words of pages with a coarse bit are cleared, 32 words a page. Coarse bit 35
// clears words 1120 to 1151, and the filler pattern elsewhere proves the rest is skipped. Fine
// marks set without their coarse bit would therefore survive a flush.
TEST(CodeBitmaps, ClearByCoarseWords) {
  std::vector<u32> coarse(2, 0), fine(2048, 0x5A5A5A5A);
  coarse[1] = 1u << 3;  // fine words (32 + 3) * 32 ...
  cpu_block_clear_code_bitmap(coarse.data(), 2, fine.data());
  for (u32 w = 0; w < 2048; w++) {
    u32 expected = (w >= 35 * 32 && w < 36 * 32) ? 0 : 0x5A5A5A5A;
    ASSERT_EQ(fine[w], expected) << w;
  }
  EXPECT_EQ(coarse[1], 0u);
}

// The allocation bitmaps lead the clearing to the page table words in use. Page 0x02000800 >> 11 =
// 0x4001 is bit 1 of fine word 512, which is bit 0 of coarse word 16. Both pages are recorded as
// allocated, yet only the one with the code mark may change.
TEST(CodeBitmaps, ClearCodePagesLeavesOtherMarks) {
  static u32 page_table[0x20000];
  static u32 allocation_fine[4096], allocation_coarse[128];
  // Page of 0x02000800: coarse word 16 bit 0, fine word 512 bit 1.
  u32 code_page = 0x02000800 >> 11, slow_page = 0x02001000 >> 11;
  allocation_coarse[16] = 1;
  allocation_fine[512] = (1u << 1) | (1u << 2);
  page_table[code_page] = 0x12345 | PAGE_TABLE_FLAG_CODE | PAGE_TABLE_FLAG_SLOW_STORE;
  page_table[slow_page] = 0x40000000;
  // A coarse word spans 32 * 32 pages of 2 KiB, 2 MiB in all, so word 16 begins at 0x02000000.
  cpu_block_clear_code_pages(page_table, allocation_coarse, allocation_fine, 16, 23);
  EXPECT_EQ(page_table[code_page], 0x12345u);
  EXPECT_EQ(page_table[slow_page], 0x40000000u);

  u32 word = 0x100;
  cpu_block_mark_code_page(&word);
  EXPECT_EQ(word, 0x100 | PAGE_TABLE_FLAG_CODE | PAGE_TABLE_FLAG_SLOW_STORE);
  word = 0x40000000;
  // Marking leaves this page word exactly as it was instead of adding the two flags.
  cpu_block_mark_code_page(&word);
  EXPECT_EQ(word, 0x40000000u);
}

TEST(CodeBitmaps, MainRamStoreIsRemembered) {
  translation_cache_struct *cache = &nds_system.translation_cache;
  memset(cache->main_ram_modified_regions, 0, sizeof(cache->main_ram_modified_regions));
  // Mirrors fold onto the 4 MiB of main RAM, leaving 0x84. Each entry has one bit a word for 128
  // bytes: 0x84 >> 7 = entry 1, and (0x84 >> 2) & 31 = bit 1.
  translation_cache_note_main_ram_store(cache, 0x02400084);  // mirror of 0x02000084
  EXPECT_EQ(cache->main_ram_modified_regions[1], 1u << 1);
}

TEST(HotItcm, NinthStoreThenAlternativesThenFlush) {
  // The cache is shared by the whole program, so the counters and the alternative count are reset
  // before use.
  translation_cache_struct *cache = &nds_system.translation_cache;
  memset(cache->itcm_hot_modifications, 0, sizeof(cache->itcm_hot_modifications));
  cache->itcm_hot_block_count = 0;
  itcm_hot_block_struct *alternative;
  const u32 address = 0x100;

  for (u32 i = 0; i < 9; i++)
    EXPECT_EQ(translation_cache_itcm_hot_store(cache, address, i, &alternative), ITCM_HOT_FLUSH);
  EXPECT_EQ(cache->itcm_hot_modifications[address >> 2], 9);
  EXPECT_TRUE(translation_cache_itcm_word_hot(cache, address));

  // The next block built there marks the word hot.
  cache->itcm_hot_modifications[address >> 2] |= 0x80;
  u8 fake_entry[4];
  for (u32 opcode = 0; opcode < ITCM_HOT_BLOCKS_MAX; opcode++) {
    ASSERT_EQ(translation_cache_itcm_hot_store(cache, address, opcode, &alternative), ITCM_HOT_NEW);
    // The caller fills in the translation of a new alternative; a later reuse copies this pointer
    // into the ITCM lookup table.
    alternative->translation_ptr = fake_entry;
  }
  // Opcode 3 already has an alternative, so it is found again even though the table is full.
  // Opcode 99 has none and no slot is left, which forces a flush. Only flushes raise the count,
  // hence 10 and not more.
  EXPECT_EQ(translation_cache_itcm_hot_store(cache, address, 3, &alternative), ITCM_HOT_REUSED);
  EXPECT_EQ(cache->block_lookup_itcm_arm[address >> 2], fake_entry);
  EXPECT_EQ(translation_cache_itcm_hot_store(cache, address, 99, &alternative), ITCM_HOT_FLUSH);
  EXPECT_EQ(cache->itcm_hot_modifications[address >> 2], 0x80 | 10);
}

// Link resolution over a block of four ARM instructions at 0x02000000 with
// hand-made branch records; the lookup hands out fake blocks.
class LinkTest : public ::testing::Test {
 protected:
  translation_cache_struct *cache = &nds_system.translation_cache;
  cpu_instruction_struct instructions[4] = {};
  cpu_branch_target_struct targets[4] = {};
  cpu_block_struct block = {};
  // Static because lookup is passed as a plain function pointer and has no fixture to reach.
  static inline u8 *known_entry;

  void SetUp() override {
    reset_translation_cache(cache);
    cache->delayed_targets.position = 0;
    cache->delayed_targets.delayed_block_position = 0;
    block.delayed_targets = &cache->delayed_targets;
    block.instructions = instructions;
    block.branch_targets = targets;
    block.base_pc = 0x02000000;
    block.instruction_length = 4;
    block.halfword_length = 8;
    cpu_block_metadata_struct *record;
    // The block is allocated in the real cache because the resolver takes the live registers and
    // flags from the record belonging to the entry it is handed.
    known_entry = translation_cache_allocate_block(cache, CPU_BRANCH_REGION_MAIN_RAM, 0, &record);
    record->pc = 0x02000100;
    record->base_live_registers = 0x8003;
    record->base_live_flags = ARM_CACHED_FLAGS_Z;
  }
  void add_target(u32 index, u32 target_pc, u32 flags = 0) {
    cpu_branch_target_struct &t = targets[block.num_branch_targets++];
    t.target_pc = target_pc;
    // The source pc is the address after the branch: index 0 gives 0x02000004.
    t.source_pc = block.base_pc + 4 * (index + 1);
    t.block_internal_offset = (u16)index;
    t.flags = flags;
  }
  // Null for every other pc plays the part of a target that cannot be built.
  static u8 *lookup(cpu_struct *, u32 pc) { return pc == 0x02000100 ? known_entry : nullptr; }
};

TEST_F(LinkTest, EachKindOfTarget) {
  instructions[3].source_registers = 0x0010;
  add_target(0, 0x0200000C);                                           // forward, inside
  add_target(1, 0x02000100);                                           // existing block
  add_target(2, 0x02000200);                                           // being built
  // Listing the pc as under construction must win over the lookup, which would return null and
  // send the branch through the runtime instead.
  cache->delayed_targets.delayed_block_pc[cache->delayed_targets.delayed_block_position++] =
      0x02000200;
  add_target(2, 0x03000000, CPU_BRANCH_FLAG_CROSS_REGION_TARGET);      // through the runtime
  block.num_branch_targets = 4;
  cpu_block_resolve_links_with(nullptr, &block, 0, lookup);

  EXPECT_EQ(targets[0].internal_link_offset, 3);
  // The offset is an instruction index: (0x0200000C - 0x02000000) / 4 = 3. Instruction 3 reads r4,
  // so r4 is what must be live at the branch, and it becomes an entry point within the block.
  EXPECT_EQ(instructions[0].internal_link_offset, 3);
  EXPECT_TRUE(instructions[3].flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT);
  EXPECT_EQ(instructions[0].live_registers, 0x0010);

  EXPECT_EQ(targets[1].translated_block, known_entry);
  // The record says 0x8003, but bit 15, the pc, is dropped from the live set.
  EXPECT_EQ(instructions[1].live_registers, 0x0003);
  EXPECT_EQ(instructions[1].live_flags, ARM_CACHED_FLAGS_Z);

  ASSERT_NE(targets[2].delayed_target, nullptr);
  EXPECT_EQ(targets[2].delayed_target->pc, 0x02000200u);
  EXPECT_EQ(cache->delayed_targets.position, 1u);
  // A block still being built has no known needs yet, so every register has to be taken as live.
  EXPECT_EQ(instructions[2].live_registers, CPU_LIVE_REGISTERS_ALL);
  EXPECT_EQ(targets[3].translated_block, nullptr);
}

TEST_F(LinkTest, UnbuildableTargetGoesThroughTheRuntime) {
  add_target(3, 0x05000000);
  cpu_block_resolve_links_with(nullptr, &block, 0, lookup);
  // A null from the lookup turns the branch into one through the runtime; no delayed link is
  // queued, and all registers stay live.
  EXPECT_TRUE(targets[0].flags & CPU_BRANCH_FLAG_CROSS_REGION_TARGET);
  EXPECT_EQ(targets[0].delayed_target, nullptr);
  EXPECT_EQ(instructions[3].live_registers, CPU_LIVE_REGISTERS_ALL);
}

TEST_F(LinkTest, StateChangingBranchIsNotInternal) {
  // Bit 0 of the target asks for Thumb while the block is ARM, so being in the address range is
  // not enough. The internal offset stays 0, meaning no internal link.
  add_target(0, 0x0200000C | 1);  // blx into the block's range: Thumb code there
  cpu_block_resolve_links_with(nullptr, &block, 0, lookup);
  EXPECT_EQ(targets[0].internal_link_offset, 0);
  EXPECT_TRUE(targets[0].flags & CPU_BRANCH_FLAG_CROSS_REGION_TARGET);
}

}  // namespace
