// Block lookup and invalidation over the real CPU records and bus: building
// and finding blocks, code marks, store checks, flushes with their vector
// re-translation, the full-region rule and resume points. The code
// generator is still a stand-in that lays blocks out without code.
#include <gtest/gtest.h>

#if __has_include("memory_bus.h")

#include "block_test_machine.h"
#include "coprocessor.h"
#include "cpu.h"
#include "cpu_block.h"
#include "memory.h"
#include "system.h"

namespace {

alignas(4096) u8 main_ram[4 * 1024 * 1024];
alignas(4096) u8 itcm[32 * 1024];

class LookupTest : public ::testing::Test {
 protected:
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  cpu_struct *arm7 = &nds_system.cpu_arm7;
  memory_struct *memory = &nds_system.memory;
  translation_cache_struct *cache = &nds_system.translation_cache;
  coprocessor_struct cp15 = {};

  void SetUp() override {
    block_test_machine_setup(main_ram, sizeof(main_ram), itcm, sizeof(itcm), &cp15);
  }

  void put32(u32 address, u32 value) {
    u8 *base = address < 0x02000000 ? itcm + (address & 0x7FFF) : main_ram + (address & 0x3FFFFF);
    memcpy(base, &value, 4);
  }
  // A small function: add r0, r0, #1; bx lr.
  void put_function(u32 address) {
    put32(address, 0xE2800001);
    put32(address + 4, 0xE12FFF1E);
  }
};

TEST_F(LookupTest, BuildsOnceThenFinds) {
  put_function(0x02000100);
  u8 *entry = cpu_block_lookup_base(arm9, 0x02000100);
  ASSERT_NE(entry, nullptr);
  u8 *code_after = cache->translation_ptr_main;
  EXPECT_EQ(cpu_block_metadata_of_entry(entry)->pc, 0x02000100u);
  EXPECT_EQ(cpu_block_lookup_base(arm9, 0x02000100), entry);
  EXPECT_EQ(cache->translation_ptr_main, code_after);
  EXPECT_EQ(arm9->block_lookup_mini_hash[(0x02000100 >> 2) & 0x3FF], 0x02000100u);
  EXPECT_EQ(arm9->block_lookup_mini_hash[1024 + ((0x02000100 >> 2) & 0x3FF)],
            (u32)(uintptr_t)entry);
  // The ARM7 gets a block of its own at the same pc.
  EXPECT_NE(cpu_block_lookup_base(arm7, 0x02000100), entry);

  // A Thumb block at the same address is another block.
  u8 *thumb = cpu_block_lookup_base(arm9, 0x02000101);
  ASSERT_NE(thumb, nullptr);
  EXPECT_NE(thumb, entry);
}

TEST_F(LookupTest, MarksCodeAndChecksStores) {
  put_function(0x02000100);
  ASSERT_NE(cpu_block_lookup_base(arm9, 0x02000100), nullptr);
  u32 page_word = arm9->memory_interface.page_table[0x02000100 >> 11];
  EXPECT_EQ(page_word & (PAGE_TABLE_FLAG_CODE | PAGE_TABLE_FLAG_SLOW_STORE),
            PAGE_TABLE_FLAG_CODE | PAGE_TABLE_FLAG_SLOW_STORE);
  EXPECT_EQ(cpu_block_check_allocation32(arm9, 0x02000104), 1u);
  EXPECT_EQ(cache->main_ram_modified_regions[(0x100 >> 7)], 1u << ((0x104 >> 2) & 31));
  EXPECT_EQ(cpu_block_check_allocation8(arm9, 0x02000107), 1u);
  EXPECT_EQ(cpu_block_check_allocation32(arm9, 0x02000108), 0u);
  EXPECT_EQ(cpu_block_check_allocation16(arm7, 0x020000FE), 0u);
  EXPECT_EQ(cpu_block_check_allocation_block4(arm9, 0x020000F8), 1u);
  EXPECT_EQ(cpu_block_check_allocation_block2(arm9, 0x020000F8), 0u);
}

TEST_F(LookupTest, DirectBranchBuildsItsTarget) {
  put32(0x02000000, 0xEA00003E);  // b 0x02000100
  put_function(0x02000100);
  ASSERT_NE(cpu_block_lookup_base(arm9, 0x02000000), nullptr);
  EXPECT_NE(translation_cache_hash_lookup(cache, 0x02000100, 1), nullptr);
}

TEST_F(LookupTest, MainFlushEmptiesMainAndKeepsVectors) {
  put_function(0x02000100);
  ASSERT_NE(cpu_block_lookup_base(arm9, 0x02000100), nullptr);
  EXPECT_EQ(cpu_block_flush(arm9, 0x02000104), 1u);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000100, 1), nullptr);
  EXPECT_EQ(cache->translation_ptr_main, cache->translation_buffer_main);
  EXPECT_EQ(arm9->memory_interface.page_table[0x02000100 >> 11] & PAGE_TABLE_FLAG_CODE, 0u);
  EXPECT_EQ(cpu_block_check_allocation32(arm9, 0x02000104), 0u);
  EXPECT_EQ(memory->main_ram_code_bitmap_coarse[0], 0u);
  EXPECT_NE(arm9->irq_block_ptr, nullptr);
  EXPECT_NE(arm7->swi_block_ptr, nullptr);
  EXPECT_EQ(cpu_block_metadata_of_entry(arm7->irq_block_ptr)->pc, 0x18u);
  EXPECT_EQ(cpu_block_metadata_of_entry(arm9->swi_block_ptr)->pc, 0xFFFF0008u);
}

TEST_F(LookupTest, FlushAllRebuildsTheOtherCpusResumePoint) {
  put_function(0x02000100);
  u8 *entry = cpu_block_lookup_base(arm7, 0x02000100);
  arm7->block_resume_ptr = entry + 8;
  arm7->pc = 0;
  cpu_block_flush(arm9, 0xFFFFFFFF);
  EXPECT_EQ(arm7->pc, 0x02000100u);
  ASSERT_NE(arm7->block_resume_ptr, nullptr);
  EXPECT_EQ(cpu_block_metadata_of_entry(arm7->block_resume_ptr - 8)->pc, 0x02000100u);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000100, 0), arm7->block_resume_ptr - 8);
}

// Both CPUs run code from main RAM: each gets a block of its own at one
// pc, whichever translated it first, and finds it again.
TEST_F(LookupTest, EachCpuHasItsOwnBlockAtOnePc) {
  put_function(0x02000300);
  u8 *arm7_entry = cpu_block_lookup_base(arm7, 0x02000300);
  u8 *arm9_entry = cpu_block_lookup_base(arm9, 0x02000300);
  ASSERT_NE(arm7_entry, nullptr);
  ASSERT_NE(arm9_entry, nullptr);
  EXPECT_NE(arm7_entry, arm9_entry);
  EXPECT_TRUE(cpu_block_metadata_flags(cpu_block_metadata_of_entry(arm9_entry)) & CPU_BLOCK_FLAG_ARM9);
  EXPECT_FALSE(cpu_block_metadata_flags(cpu_block_metadata_of_entry(arm7_entry)) & CPU_BLOCK_FLAG_ARM9);
  cpu_block_clear_mini_hash(arm9);
  cpu_block_clear_mini_hash(arm7);
  EXPECT_EQ(cpu_block_lookup_base(arm9, 0x02000300), arm9_entry);
  EXPECT_EQ(cpu_block_lookup_base(arm7, 0x02000300), arm7_entry);
}

// The first code in a piece of main RAM puts every page of either CPU that
// shows it (mapped before, or mapped after) on the code check for stores.
TEST_F(LookupTest, CodeMarksEveryPageThatShowsItsMemory) {
  put_function(0x02000400);
  // Mapped before the code exists: the ARM9's mirror and the ARM7's page.
  load_memory32(&arm9->memory_interface, 0x02400400);
  load_memory32(&arm7->memory_interface, 0x02000400);
  u32 *arm9_table = arm9->memory_interface.page_table;
  u32 *arm7_table = arm7->memory_interface.page_table;
  EXPECT_EQ(arm9_table[0x02400400 >> 11] & PAGE_TABLE_FLAG_CODE, 0u);
  ASSERT_NE(cpu_block_lookup_base(arm9, 0x02000400), nullptr);
  EXPECT_NE(arm9_table[0x02400400 >> 11] & PAGE_TABLE_FLAG_CODE, 0u);
  EXPECT_NE(arm7_table[0x02000400 >> 11] & PAGE_TABLE_FLAG_CODE, 0u);
  // Mapped after: the word is filled with the mark.
  load_memory32(&arm7->memory_interface, 0x02C00400);
  EXPECT_NE(arm7_table[0x02C00400 >> 11] & PAGE_TABLE_FLAG_CODE, 0u);
  // Other pages stay plain.
  load_memory32(&arm9->memory_interface, 0x02400C00);
  EXPECT_EQ(arm9_table[0x02400C00 >> 11] & PAGE_TABLE_FLAG_SLOW_STORE, 0u);
}

TEST_F(LookupTest, LoadPcFromResumePoint) {
  put_function(0x02000200);
  u8 *entry = cpu_block_lookup_base(arm9, 0x02000201);
  arm9->pc = 0x1234;
  arm9->block_resume_ptr = nullptr;
  cpu_block_load_pc(arm9);
  EXPECT_EQ(arm9->pc, 0x1234u);
  arm9->block_resume_ptr = entry + 8;
  cpu_block_load_pc(arm9);
  EXPECT_EQ(arm9->pc, 0x02000201u);
}

TEST_F(LookupTest, FullRegionIsFlushedBeforeBuilding) {
  put_function(0x02000100);
  put_function(0x02000200);
  ASSERT_NE(cpu_block_lookup_base(arm9, 0x02000100), nullptr);
  cache->translation_ptr_main = cache->translation_ptr_main_b -
                                cpu_block_translation_bytes_needed(CPU_BLOCK_MAX_INSTRUCTIONS) + 4;
  u32 flushes = cache->flush_count;
  u8 *entry = cpu_block_lookup_base(arm9, 0x02000200);
  ASSERT_NE(entry, nullptr);
  EXPECT_GT(cache->flush_count, flushes);
  EXPECT_EQ(entry, cache->translation_buffer_main + 4);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000100, 1), nullptr);
}

TEST_F(LookupTest, ItcmStoresFlushUntilTheWordIsHot) {
  put_function(0x00000100);
  ASSERT_NE(cpu_block_lookup_base(arm9, 0x00000100), nullptr);
  // Nine stores into the translated word flush the ITCM region each time.
  for (u32 i = 0; i < 9; i++) {
    put32(0x100, 0xE2800001 + i);
    ASSERT_EQ(cpu_block_check_allocation32(arm9, 0x100), 1u) << i;
    cpu_block_flush(arm9, 0x100);
    ASSERT_NE(cpu_block_lookup_base(arm9, 0x00000100), nullptr);
  }
  // The tenth build marked the word hot: stores now keep alternatives.
  EXPECT_EQ(cache->itcm_hot_modifications[0x100 >> 2] & 0x80, 0x80);
  put32(0x100, 0xE2800005);
  EXPECT_EQ(cpu_block_check_allocation32(arm9, 0x100), 0u);
  EXPECT_EQ(cache->itcm_hot_block_count, 1u);
  u8 *first_alternative = cache->itcm_hot_blocks[0].translation_ptr;
  ASSERT_NE(first_alternative, nullptr);
  put32(0x100, 0xE2800006);
  EXPECT_EQ(cpu_block_check_allocation32(arm9, 0x100), 0u);
  put32(0x100, 0xE2800005);
  EXPECT_EQ(cpu_block_check_allocation32(arm9, 0x100), 0u);
  EXPECT_EQ(cache->block_lookup_itcm_arm[0x100 >> 2], first_alternative);
  EXPECT_EQ(cache->itcm_hot_block_count, 2u);
}

TEST_F(LookupTest, NoBackingMemoryGivesNull) {
  EXPECT_EQ(cpu_block_lookup_base(arm9, 0x05000000), nullptr);
  EXPECT_EQ(cache->translation_ptr_alternate, cache->translation_buffer_alternate);
}

}  // namespace

#endif
