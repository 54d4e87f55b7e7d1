// The block log over the real translation cache: blocks built through the
// lookup (the code generator is still a stand-in that lays blocks out
// without code) are listed from the main hash, then the alternate hash, per
// bucket first entry, second entry and its chain; ITCM blocks are left out;
// guest code is read back through each CPU's bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "block_test_machine.h"
#include "coprocessor.h"
#include "cpu.h"
#include "cpu_block.h"
#include "cpu_block_log.h"
#include "memory.h"
#include "system.h"
#include "temporary_directory.h"

namespace {

alignas(4096) u8 main_ram[4 * 1024 * 1024];
alignas(4096) u8 itcm[32 * 1024];

std::string read_text(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines_starting_with(const std::string &text, const std::string &start) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    if (line.compare(0, start.size(), start) == 0) lines.push_back(line);
  return lines;
}

class BlockLogCacheTest : public ::testing::Test {
 protected:
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  cpu_struct *arm7 = &nds_system.cpu_arm7;
  memory_struct *memory = &nds_system.memory;
  translation_cache_struct *cache = &nds_system.translation_cache;
  coprocessor_struct cp15 = {};
  std::string root;

  void SetUp() override {
    memset(memory->arm7_wram, 0, sizeof(memory->arm7_wram));
    block_test_machine_setup(main_ram, sizeof(main_ram), itcm, sizeof(itcm), &cp15);

    root = make_temporary_directory("kelvash_block_log_cache");
    ASSERT_EQ(mkdir((root + "/profiles").c_str(), 0755), 0);
  }

  void TearDown() override {
    ASSERT_TRUE(remove_tree(root));
  }

  u8 *guest_bytes(u32 address) {
    if (address < 0x02000000) return itcm + (address & 0x7FFF);
    if (address >= 0x03800000) return memory->arm7_wram + (address & 0xFFFF);
    return main_ram + (address & 0x3FFFFF);
  }
  void put32(u32 address, u32 value) { memcpy(guest_bytes(address), &value, 4); }
  void put16(u32 address, u16 value) { memcpy(guest_bytes(address), &value, 2); }
  // add r0, r0, #1; bx lr
  void put_function(u32 address) {
    put32(address, 0xE2800001);
    put32(address + 4, 0xE12FFF1E);
  }

  // The header line the log writes for the block at pc, from its record.
  std::string header_of(u32 pc) {
    // Each pc here has a block of one CPU only.
    u8 *entry = translation_cache_hash_lookup(cache, pc, 1);
    if (!entry) entry = translation_cache_hash_lookup(cache, pc, 0);
    EXPECT_NE(entry, nullptr) << std::hex << pc;
    if (!entry) return "";
    const cpu_block_metadata_struct *metadata = cpu_block_metadata_of_entry(entry);
    u32 flags = cpu_block_metadata_flags(metadata);
    char line[160];
    snprintf(line, sizeof line, "%s block (%s) at %x: %d instructions, %d bytes translated",
             (flags & CPU_BLOCK_FLAG_THUMB_MODE) ? "Thumb" : "ARM",
             (flags & CPU_BLOCK_FLAG_ARM9) ? "ARM9" : "ARM7", pc,
             cpu_block_metadata_instruction_count(metadata), metadata->translated_length);
    return line;
  }
};

// Addresses 0x20000 apart share a main-hash bucket: the first block takes
// entry 0, the second entry 1 and the third chains behind it.
TEST_F(BlockLogCacheTest, ListsMainThenAlternateBucketByBucketWithoutItcm) {
  put_function(0x02000100);
  put16(0x02020100, 0x1888);  // add r0, r1, r2
  put16(0x02020102, 0x4770);  // bx lr
  put_function(0x02040100);
  put_function(0x02000000);
  put_function(0x03800000);
  put_function(0x00000100);
  const u32 lookups[][2] = {{0, 0x02000100}, {0, 0x02020101}, {1, 0x02040100},
                            {0, 0x02000000}, {1, 0x03800000}, {0, 0x00000100}};
  for (const auto &lookup : lookups)
    ASSERT_NE(cpu_block_lookup_base(lookup[0] ? arm7 : arm9, lookup[1]), nullptr)
        << std::hex << lookup[1];
  ASSERT_NE(*translation_cache_itcm_slot(cache, 0x00000100), nullptr);

  cpu_block_sort_list_struct main_list = {};
  cpu_block_log_from_hash(cache->block_lookup_hash_main, BLOCK_LOOKUP_HASH_MAIN_WORDS / 4,
                          &main_list);
  EXPECT_EQ(main_list.count, 4u);
  cpu_block_log_free(&main_list);

  std::string file_name = root + "/profiles/demo_translation_post.txt";
  testing::internal::CaptureStdout();
  cpu_block_log_all(&nds_system, file_name.c_str());
  std::string output = testing::internal::GetCapturedStdout();
  char scan[96];
  snprintf(scan, sizeof scan, "Scan found 5 blocks consisting of %d bytes.\n",
           static_cast<int>(cache->translation_ptr_main - cache->translation_buffer_main));
  EXPECT_EQ(output, scan);

  std::string text = read_text(file_name);
  std::vector<std::string> expected_headers = {header_of(0x02000000), header_of(0x02000100),
                                               header_of(0x02020101), header_of(0x02040100),
                                               header_of(0x03800000)};
  std::vector<std::string> headers;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    if (line.find(" block (ARM") != std::string::npos) headers.push_back(line);
  EXPECT_EQ(headers, expected_headers);
  EXPECT_EQ(lines_starting_with(text, "Block "),
            (std::vector<std::string>{"Block 0:", "Block 1:", "Block 2:", "Block 3:", "Block 4:"}));

  // Guest code read back through each CPU's bus.
  EXPECT_NE(text.find("  02020100: 1888 add r0, r1, r2\n  02020102: 4770 bx lr\n"),
            std::string::npos);
  EXPECT_NE(text.find("  03800000: e2800001 add r0, r0, #0x1\n  03800004: e12fff1e bx lr\n"),
            std::string::npos);
  EXPECT_EQ(text.find("at 100:"), std::string::npos);  // the ITCM block

  // The main region's secondary area, one line a word, ends the file.
  const std::string stubs = "\nSecondary translation instructions (stubs):\n";
  size_t at = text.find(stubs);
  ASSERT_NE(at, std::string::npos);
  std::string tail = text.substr(at + stubs.size());
  size_t words = (cache->translation_buffer_main + TRANSLATION_BUFFER_MAIN_SIZE -
                  cache->translation_ptr_main_b) / 4;
  EXPECT_EQ(static_cast<size_t>(std::count(tail.begin(), tail.end(), '\n')), words);
  char first_stub[32];
  snprintf(first_stub, sizeof first_stub, "  %p: ",
           static_cast<void *>(cache->translation_ptr_main_b));
  EXPECT_EQ(tail.compare(0, strlen(first_stub), first_stub), 0) << tail.substr(0, 80);
}

// An empty cache, and one whose fill pointers were never set, list nothing
// but an empty secondary area; a file that cannot be opened gets nothing.
TEST_F(BlockLogCacheTest, EmptyAndUnsetCachesAndUnopenableFile) {
  std::string file_name = root + "/profiles/empty_translation_post.txt";
  testing::internal::CaptureStdout();
  cpu_block_log_all(&nds_system, file_name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Scan found 0 blocks consisting of 0 bytes.\n");
  EXPECT_EQ(read_text(file_name), "\nSecondary translation instructions (stubs):\n");

  cache->translation_ptr_main = nullptr;
  cache->translation_ptr_main_b = nullptr;
  testing::internal::CaptureStdout();
  cpu_block_log_all(&nds_system, file_name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Scan found 0 blocks consisting of 0 bytes.\n");
  EXPECT_EQ(read_text(file_name), "\nSecondary translation instructions (stubs):\n");

  testing::internal::CaptureStdout();
  cpu_block_log_all(&nds_system, (root + "/missing/x_translation_post.txt").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BlockLogOrder, LargerProductFirstAndTiesKeepTheirOrder) {
  cpu_block_execution_struct a = {}, b = {};
  a.execution_count_product = 10;
  b.execution_count_product = 30;
  EXPECT_GT(cpu_block_execution_compare_function(&a, &b), 0);
  EXPECT_LT(cpu_block_execution_compare_function(&b, &a), 0);
  EXPECT_EQ(cpu_block_execution_compare_function(&a, &a), 0);
}

}  // namespace
