// The translation cache's storage: regions filled from both ends, the hash
// tables with their chains, the ITCM tables, the room rule that flushes a
// full region, branch reach and executability of the regions.
#include <gtest/gtest.h>

#include "cpu_block.h"
#include "system.h"

namespace {

// Drives the translation cache inside the global nds_system, so these tests work on the same
// buffers and tables the emulator uses. SetUp puts the regions back to empty and zeroes both hash
// tables before each test. add_block then reserves space in the region its pc belongs to and fills
// in the metadata record. A block made this way cannot be looked up until the test inserts it in a
// hash table, which is a separate step. Other cache state that a test changes has to be put back
// by that test.
class CacheTest : public ::testing::Test {
 protected:
  translation_cache_struct *cache = &nds_system.translation_cache;
  void SetUp() override {
    initialize_translation_cache(cache);
    reset_translation_cache(cache);
    // The tables are zeroed here as well as the regions reset: an entry left by an earlier test
    // would lead to space that new blocks now overwrite.
    memset(cache->block_lookup_hash_main, 0, sizeof(cache->block_lookup_hash_main));
    memset(cache->block_lookup_hash_alternate, 0, sizeof(cache->block_lookup_hash_alternate));
  }

  // A block as the code generator leaves it: head, entry marker, metadata.
  // An ARM9 block unless arm9 is 0.
  u8 *add_block(u32 pc, u32 pc_metadata_words = 0, u32 arm9 = 1) {
    cpu_block_metadata_struct *record;
    // Bit 0 of a pc marks Thumb code. It is masked off here because the region depends on the
    // address alone, while the record below keeps the full pc.
    cpu_branch_region_enum region = cpu_block_region_of_pc(arm9, pc & ~1u);
    u8 *entry = translation_cache_allocate_block(cache, region, pc_metadata_words, &record);
    record->pc = pc;
    // The owner flag sits in the upper part of the 16-bit field, hence the shift. The length part
    // stays 0, since no instructions are translated here.
    record->length_and_flags = (u16)((arm9 ? CPU_BLOCK_FLAG_ARM9 : 0) << CPU_BLOCK_FLAGS_SHIFT);
    return entry;
  }
};

TEST_F(CacheTest, ResetPointsEachRegionAtItsEnds) {
  struct {
    cpu_branch_region_enum region;
    u8 *start;
    u32 size;
  } regions[] = {
      {CPU_BRANCH_REGION_MAIN_RAM, cache->translation_buffer_main, TRANSLATION_BUFFER_MAIN_SIZE},
      {CPU_BRANCH_REGION_ITCM, cache->translation_buffer_itcm, TRANSLATION_BUFFER_ITCM_SIZE},
      {CPU_BRANCH_REGION_OTHER, cache->translation_buffer_alternate,
       TRANSLATION_BUFFER_ALTERNATE_SIZE},
  };
  // Empty means the code pointer is at the start and the metadata pointer at the end, so the gap
  // between them is the whole region.
  for (auto &r : regions) {
    EXPECT_EQ(*translation_cache_code_ptr(cache, r.region), r.start);
    EXPECT_EQ(*translation_cache_secondary_ptr(cache, r.region), r.start + r.size);
    EXPECT_EQ(translation_cache_region_free_bytes(cache, r.region), r.size);
  }
  EXPECT_EQ(cache->translation_log, nullptr);
  EXPECT_EQ(cache->translation_log_raw, nullptr);
  // Memory protection applies to whole pages, so the buffer has to begin on a 4096-byte boundary.
  EXPECT_EQ((uintptr_t)cache->translation_buffer_main % 4096, 0u);
}

TEST_F(CacheTest, CodeGrowsUpAndMetadataGrowsDown) {
  u8 *start = cache->translation_buffer_main;
  u8 *end = start + TRANSLATION_BUFFER_MAIN_SIZE;

  u8 *first = add_block(0x02000000, 2);
  cpu_block_metadata_struct *first_record = cpu_block_metadata_of_entry(first);
  // The head takes the first 4 bytes and the entry marker the next 4. The entry therefore lies at
  // start + 4 and generated code begins at start + 8.
  EXPECT_EQ(first, start + 4);
  EXPECT_EQ(*(u32 *)first, CPU_BLOCK_ENTRY_MARKER);
  EXPECT_EQ((u8 *)first_record, end - sizeof(cpu_block_metadata_struct));
  EXPECT_EQ(first_record->block_entry, first);
  // Two PC-metadata words take 8 bytes directly below the record, and the downward pointer comes
  // to rest at the lower of the two.
  EXPECT_EQ((u8 *)first_record->pc_metadata, (u8 *)first_record - 8);
  EXPECT_EQ(cache->translation_ptr_main, start + 8);
  EXPECT_EQ(cache->translation_ptr_main_b, (u8 *)first_record->pc_metadata);

  // The generator writes its code; the next block starts after it.
  cache->translation_ptr_main += 64;
  u8 *second = add_block(0x02000100);
  cpu_block_metadata_struct *second_record = cpu_block_metadata_of_entry(second);
  // The first block ends at 8 + 64 = 72. The second head fills 72 to 75, which puts the entry at
  // start + 76.
  EXPECT_EQ(second, start + 8 + 64 + 4);
  EXPECT_EQ((u8 *)second_record, (u8 *)first_record->pc_metadata - sizeof(cpu_block_metadata_struct));
  // No PC-metadata words: the record points at itself.
  EXPECT_EQ((u8 *)second_record->pc_metadata, (u8 *)second_record);
  // Free space is just the distance between the two pointers, so code and metadata draw on the
  // same bytes and either can use up the region.
  EXPECT_EQ(translation_cache_region_free_bytes(cache, CPU_BRANCH_REGION_MAIN_RAM),
            (u32)(cache->translation_ptr_main_b - cache->translation_ptr_main));
  // Other regions untouched.
  EXPECT_EQ(cache->translation_ptr_itcm, cache->translation_buffer_itcm);
}

TEST_F(CacheTest, HashKeepsArmAndThumbApartAndChainsTheThird) {
  u8 *arm = add_block(0x02000100);
  u8 *thumb = add_block(0x02000101);
  u8 *thumb_next = add_block(0x02000103);  // shares the bucket of 0x02000101
  u8 *fourth = add_block(0x02020100);      // same index in the 32768 buckets

  EXPECT_EQ(translation_cache_hash_bucket(cache, 0x02000101),
            translation_cache_hash_bucket(cache, 0x02000103));
  // The two pcs are 0x20000 apart, which is 32768 words of 4 bytes, so the index wraps round to
  // the same bucket.
  EXPECT_EQ(translation_cache_hash_bucket(cache, 0x02000100),
            translation_cache_hash_bucket(cache, 0x02020100));
  for (u8 *entry : {arm, thumb, thumb_next, fourth})
    translation_cache_hash_insert(cache, cpu_block_metadata_of_entry(entry)->pc, entry);

  // A bucket is four u32 words with the pcs of its two slots in words 0 and 2. The ARM and Thumb
  // blocks take the slots in order of insertion.
  u32 *bucket = translation_cache_hash_bucket(cache, 0x02000100);
  EXPECT_EQ(bucket[0], 0x02000100u);
  EXPECT_EQ(bucket[2], 0x02000101u);
  // With both slots taken, later blocks hang off the record of the second slot's block, each new
  // one behind the last: thumb, thumb_next, fourth.
  EXPECT_EQ(cpu_block_metadata_of_entry(thumb)->next, cpu_block_metadata_of_entry(thumb_next));
  EXPECT_EQ(cpu_block_metadata_of_entry(thumb_next)->next, cpu_block_metadata_of_entry(fourth));

  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000100, 1), arm);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000101, 1), thumb);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000103, 1), thumb_next);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02020100, 1), fourth);
  // This pc shares the bucket too, being 0x40000 away, but was not inserted. The lookup has to run
  // through slots and chain and still report a miss.
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02040100, 1), nullptr);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000102, 1), nullptr);

  // Emptying the table and the region drops the bucket and its chain.
  memset(cache->block_lookup_hash_main, 0, sizeof(cache->block_lookup_hash_main));
  // The chain links are kept in the metadata records, not in the table, so with the bucket zeroed
  // nothing leads to thumb_next.
  translation_cache_flush_main(cache);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000103, 1), nullptr);
}

TEST_F(CacheTest, AlternateTableServesEverythingOutsideMainRam) {
  u8 *wram = add_block(0x03800000);
  // Built for the ARM7, because a low pc belongs to the ITCM region on the ARM9 and to the
  // alternate region on the ARM7.
  u8 *bios = add_block(0x00000008, 0, 0);
  translation_cache_hash_insert(cache, 0x03800000, wram);
  translation_cache_hash_insert(cache, 0x00000008, bios);
  EXPECT_EQ(translation_cache_hash_bucket(cache, 0x03800000),
            &cache->block_lookup_hash_alternate[0]);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x03800000, 1), wram);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x00000008, 0), bios);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x02000008, 1), nullptr);
  // A block at pc 0 is found although its key is zero.
  u8 *reset = add_block(0x00000000, 0, 0);
  // A zeroed slot also holds key 0, so a key of zero cannot by itself be taken to mean that the
  // slot is empty.
  translation_cache_hash_insert(cache, 0x00000000, reset);
  EXPECT_EQ(translation_cache_hash_lookup(cache, 0x00000000, 0), reset);
}

// Both CPUs run code from main RAM and shared WRAM: each finds its own
// block at a pc where the other has one too, whichever came first and
// wherever in the bucket (first slot, second slot, chain) it lies.
TEST_F(CacheTest, EachCpuFindsItsOwnBlockAtTheSamePc) {
  // The last pc lies in the same word as the first, so its pass starts with a bucket the first
  // pass has already filled.
  for (u32 pc : {0x02000200u, 0x03000200u, 0x02000201u}) {
    SCOPED_TRACE(::testing::Message() << std::hex << pc);
    u8 *arm7 = add_block(pc, 0, 0);
    u8 *arm9 = add_block(pc, 0, 1);
    EXPECT_EQ(translation_cache_hash_lookup(cache, pc, 1), nullptr);
    // The insert call is not told which CPU the block is for. The two blocks differ only by the
    // ARM9 flag add_block put in their records.
    translation_cache_hash_insert(cache, pc, arm7);
    // An ARM7 block alone at this pc must be a miss for the ARM9, not a match on pc.
    EXPECT_EQ(translation_cache_hash_lookup(cache, pc, 1), nullptr);
    EXPECT_EQ(translation_cache_hash_lookup(cache, pc, 0), arm7);
    translation_cache_hash_insert(cache, pc, arm9);
    EXPECT_EQ(translation_cache_hash_lookup(cache, pc, 1), arm9);
    EXPECT_EQ(translation_cache_hash_lookup(cache, pc, 0), arm7);
    // Behind two other blocks of the bucket, both lie in its chain.
    memset(translation_cache_hash_bucket(cache, pc), 0, 4 * sizeof(u32));
    // Offsets of 0x40000 and 0x80000 are multiples of 0x20000, so in the main table these blocks
    // land in the same bucket and occupy both slots.
    for (u32 other : {pc + 0x40000, pc + 0x80000})
      translation_cache_hash_insert(cache, other, add_block(other, 0, 1));
    // Zeroing the bucket left the blocks and their records in the region, so the same entries can
    // be inserted again without being rebuilt.
    translation_cache_hash_insert(cache, pc, arm7);
    translation_cache_hash_insert(cache, pc, arm9);
    EXPECT_EQ(translation_cache_hash_lookup(cache, pc, 1), arm9);
    EXPECT_EQ(translation_cache_hash_lookup(cache, pc, 0), arm7);
  }
}

TEST_F(CacheTest, ItcmTablesByWordAndHalfword) {
  // ARM slots go by word: 0x104 / 4 = 0x41. Address 0x8104 gives the same slot because the ITCM
  // repeats every 0x8000 bytes.
  EXPECT_EQ(translation_cache_itcm_slot(cache, 0x00000104), &cache->block_lookup_itcm_arm[0x41]);
  EXPECT_EQ(translation_cache_itcm_slot(cache, 0x00008104), &cache->block_lookup_itcm_arm[0x41]);
  // Bit 0 selects the Thumb table, which goes by halfword: 0x103 / 2 = 0x81 and 0x105 / 2 = 0x82,
  // rounded down.
  EXPECT_EQ(translation_cache_itcm_slot(cache, 0x00000103), &cache->block_lookup_itcm_thumb[0x81]);
  EXPECT_EQ(translation_cache_itcm_slot(cache, 0x00000105), &cache->block_lookup_itcm_thumb[0x82]);
  // The count is kept per word, with the same index as the ARM table. Eight modifications are
  // still tolerated and the ninth makes the word hot.
  cache->itcm_hot_modifications[0x41] = 8;
  EXPECT_FALSE(translation_cache_itcm_word_hot(cache, 0x104));
  cache->itcm_hot_modifications[0x41] = 9;
  EXPECT_TRUE(translation_cache_itcm_word_hot(cache, 0x104));
  // A value with just the top bit set is hot too, so it must not be compared as a negative number.
  cache->itcm_hot_modifications[0x41] = 0x80;
  EXPECT_TRUE(translation_cache_itcm_word_hot(cache, 0x104));
  // SetUp does not zero this array itself, so the word is put back to 0 for the tests that follow.
  cache->itcm_hot_modifications[0x41] = 0;
}

TEST_F(CacheTest, FullRegionIsFlushedAndTranslationGoesOn) {
  const u32 worst = cpu_block_translation_bytes_needed(CPU_BLOCK_MAX_INSTRUCTIONS);
  struct {
    cpu_branch_region_enum region;
  } cases[] = {{CPU_BRANCH_REGION_MAIN_RAM}, {CPU_BRANCH_REGION_ITCM}, {CPU_BRANCH_REGION_OTHER}};
  for (auto &c : cases) {
    // These point at the cache's own pointers, so assigning through them moves the region's fill
    // level without building any blocks.
    u8 **code = translation_cache_code_ptr(cache, c.region);
    u8 **secondary = translation_cache_secondary_ptr(cache, c.region);
    EXPECT_FALSE(translation_cache_region_needs_flush(cache, c.region));
    // Fill until one worst-case block no longer fits.
    *code = *secondary - worst;
    // An exact fit is enough: with worst bytes free no flush is needed, and 4 bytes fewer calls
    // for one.
    EXPECT_FALSE(translation_cache_region_needs_flush(cache, c.region));
    *code += 4;
    EXPECT_TRUE(translation_cache_region_needs_flush(cache, c.region));
    EXPECT_TRUE(translation_cache_region_has_room(cache, c.region, 1));

    // A block being built elsewhere holds a reservation that others respect.
    cache->reserved_bytes[c.region] = worst - 4 - cpu_block_translation_bytes_needed(1) + 4;
    // Free space is worst - 4. Taking off the reservation leaves the need of a one-instruction
    // block minus 4, so even the smallest block is 4 bytes short.
    EXPECT_FALSE(translation_cache_region_has_room(cache, c.region, 1));

    if (c.region == CPU_BRANCH_REGION_MAIN_RAM) translation_cache_flush_main(cache);
    if (c.region == CPU_BRANCH_REGION_ITCM) translation_cache_flush_itcm(cache);
    if (c.region == CPU_BRANCH_REGION_OTHER) translation_cache_flush_alternate(cache);
    EXPECT_FALSE(translation_cache_region_needs_flush(cache, c.region));
    // The flush has to drop the reservation as well, or the emptied region would go on counting
    // space for a block that is gone.
    EXPECT_EQ(cache->reserved_bytes[c.region], 0u);
    EXPECT_EQ(*code, translation_cache_region_start(cache, c.region));
    // Translation goes on in the emptied region.
    u8 *entry = add_block(c.region == CPU_BRANCH_REGION_MAIN_RAM ? 0x02000000
                          : c.region == CPU_BRANCH_REGION_ITCM ? 0x00000000
                                                                : 0x03000000);
    EXPECT_EQ(entry, translation_cache_region_start(cache, c.region) + 4);
  }
}

TEST_F(CacheTest, BranchReachFromTheRuntime) {
  // The program's own code stands in for the runtime routines.
  EXPECT_EQ(translation_cache_check_branch_reach(cache, (const void *)&reset_translation_cache), 0);

  // An ARM branch reaches about 32 MB either way, so 40 MB is too far. The address is only
  // measured against and not read.
  const u8 *far_away = cache->translation_buffer_main + 40 * 1024 * 1024;
  // Capture has to start before the call, because the message is printed while the check runs.
  testing::internal::CaptureStdout();
  EXPECT_EQ(translation_cache_check_branch_reach(cache, far_away), -1);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("FATAL: the main translation region"), std::string::npos) << output;
  EXPECT_EQ(output.find("ITCM"), std::string::npos) << output;
}

TEST_F(CacheTest, RegionsRunCodeAfterProtect) {
  // A failure has to end the test here, since calling into memory that is not executable would
  // crash the whole test program.
  ASSERT_EQ(translation_cache_protect(cache), 0);
  const u32 code[] = {
      0xE3A0002A,  // mov r0, #42
      0xE12FFF1E,  // bx lr
  };
  for (cpu_branch_region_enum region :
       {CPU_BRANCH_REGION_MAIN_RAM, CPU_BRANCH_REGION_ITCM, CPU_BRANCH_REGION_OTHER}) {
    // The code goes into the last 8 bytes, so a protected range that stopped short of the region's
    // end would show up. Writing it after the protect call also requires the region to stay
    // writable.
    u8 *at = translation_cache_region_end(cache, region) - sizeof(code);
    memcpy(at, code, sizeof(code));
    // ARM instruction fetches do not see fresh data writes by themselves. Without this the CPU
    // could run whatever the cache held for these addresses.
    __builtin___clear_cache((char *)at, (char *)at + sizeof(code));
    int (*function)() = (int (*)())(void *)at;
    EXPECT_EQ(function(), 42);
  }
}

}  // namespace
