// The block log over hand-built blocks: file name, per-block header, guest
// code read back through the source, host code with runtime labels, the
// secondary area, and the unopenable-file path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arm_disasm.h"
#include "cpu_block_log.h"
#include "temporary_directory.h"

namespace {

// Stands in for the real cache. Blocks are visited in vector order, so a test fixes the order of
// the listing, and the two arrays hold the guest code that the listing reads back.
struct fake_cache_struct {
  std::vector<const cpu_block_metadata_struct *> blocks;
  u16 thumb_code[4];
  u32 arm_code[2];
};

// Passes list on to visit untouched; context is the first field of the source, so it must point to
// a fake_cache_struct.
void fake_for_each_block(void *context, cpu_block_log_visit_type visit, void *list) {
  for (const cpu_block_metadata_struct *metadata :
       static_cast<fake_cache_struct *>(context)->blocks)
    visit(list, metadata);
}

// The read width alone picks the array: 2 bytes means Thumb code based at 0x02000100, any other
// width ARM code based at 0x03800000. Address 0x02000102 gives (2) / 2 = index 1, the halfword
// 0x4770. Nothing checks the range, so a block's pc and length must stay within its array.
u32 fake_read_guest(void *context, u32 arm9, u32 address, u32 bytes) {
  fake_cache_struct *cache = static_cast<fake_cache_struct *>(context);
  if (bytes == 2) return cache->thumb_code[(address - 0x02000100) / 2];
  return cache->arm_code[(address - 0x03800000) / 4];
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a text
// mismatch.
std::string read_file(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Builds the expected line from the word's own address and value, because host addresses differ
// from run to run. It reads the word when called, so the code must already be emitted.
std::string host_line(const u32 *word, const char *text) {
  char line[256];
  snprintf(line, sizeof line, "  %p: %08x  %s\n", static_cast<const void *>(word), *word, text);
  return line;
}

// The BLMI of a block head reaches a hexadecimal address (no label there).
std::string next_action_text(const u32 *word) {
  char target[32];
  // An ARM branch counts words from its own address plus 8: an offset field of 0x10 reaches 0x40 +
  // 8 = 0x48 bytes past the word. The field is not sign-extended, so this holds only for forward
  // branches, as here, where the target lies behind both blocks. The cast keeps the low 32 bits of
  // a host address.
  snprintf(target, sizeof target, "blmi %x",
           static_cast<u32>(reinterpret_cast<uintptr_t>(word)) + 8 + ((*word & 0xFFFFFF) << 2));
  return target;
}

class CpuBlockLog : public ::testing::Test {
 protected:
  // The profiles directory has to exist before the log is written, since a path through a missing
  // directory makes the write fail.
  void SetUp() override {
    root = make_temporary_directory("kelvash_block_log");
    ASSERT_EQ(mkdir((root + "/profiles").c_str(), 0755), 0);
  }
  void TearDown() override {
    ASSERT_TRUE(remove_tree(root));
  }
  std::string root;
};

TEST_F(CpuBlockLog, FileNameUnderProfiles) {
  char name[1024];
  cpu_block_log_file_name(name, sizeof name, "/games", "demo");
  EXPECT_STREQ(name, "/games/profiles/demo_translation_post.txt");
}

TEST_F(CpuBlockLog, ListsEveryBlockWithGuestAndHostCode) {
  static u32 region[64];
  static u32 secondary[2];
  cpu_block_metadata_struct thumb_block = {}, arm_block = {};
  fake_cache_struct cache = {{&thumb_block, &arm_block}, {0x1888, 0x4770, 0, 0}, {0xE3A00001, 0xE12FFF1E}};
  // Registers a name for region + 40 only, so the branch there prints as a label while the BLMI to
  // region + 41 prints as a number. Both targets lie beyond the emitted code.
  disasm_set_label_address("block_indirect_branch", region + 40);

  // An ARM9 Thumb block of two instructions ending in a branch to the runtime.
  u32 *p = region;
  u32 *thumb_entry = arm_emit_block_head(p, &thumb_block, region + 41);
  arm_emit_b(p, region + 40);
  thumb_block.pc = 0x02000101;
  thumb_block.block_entry = reinterpret_cast<u8 *>(thumb_entry);
  thumb_block.base_live_registers = 0x4003;
  thumb_block.base_live_flags = 0xE;
  // The low 12 bits hold the length in halfwords and the flags start at bit 12. Two Thumb
  // instructions are 2 halfwords.
  thumb_block.length_and_flags = 2 | ((CPU_BLOCK_FLAG_THUMB_MODE | CPU_BLOCK_FLAG_ARM9) << 12);
  // Counted from the entry, not from where the head began: TST, BLMI and B make 3 words, 12 bytes.
  thumb_block.translated_length = static_cast<u16>((p - thumb_entry) * 4);

  // An ARM7 ARM block of two instructions.
  u32 *arm_entry = arm_emit_block_head(p, &arm_block, region + 41);
  arm_emit_mov(p, ARM_REG_R2, arm_imm(1));
  arm_block.pc = 0x03800000;
  arm_block.block_entry = reinterpret_cast<u8 *>(arm_entry);
  // Four halfwords are two ARM instructions; with no flag bits set the block lists as ARM code of
  // the ARM7.
  arm_block.length_and_flags = 4;
  arm_block.translated_length = static_cast<u16>((p - arm_entry) * 4);

  secondary[0] = 0xE12FFF1E;
  secondary[1] = 0xE1A00000;
  // The secondary area is given as a start and an end one past its last word, so exactly two stub
  // lines are expected.
  cpu_block_log_source_struct source = {&cache, fake_for_each_block, fake_read_guest, nullptr,
                                        static_cast<u32>((p - region) * 4),
                                        reinterpret_cast<u8 *>(secondary),
                                        reinterpret_cast<u8 *>(secondary + 2)};
  std::string file_name = root + "/profiles/demo_translation_post.txt";
  testing::internal::CaptureStdout();
  ASSERT_EQ(cpu_block_log_write(&source, file_name.c_str()), 0);
  std::string output = testing::internal::GetCapturedStdout();
  char scan[128];
  snprintf(scan, sizeof scan, "Scan found 2 blocks consisting of %d bytes.\n",
           static_cast<int>((p - region) * 4));
  EXPECT_EQ(output, scan);

  // The size total is the sum of both translated lengths, 12 + 12 = 24, so the running share goes
  // from 50% to 100%. The execution totals are zero, and 0/0 must print as 0.000000% instead of a
  // NaN.
  std::string expected =
      "Block 0:\n"
      " Block exec:       0/0, 0.000000% (0.000000% total)\n"
      " Block * ins exec: 0/0, 0.000000% (0.000000% total)\n"
      " Block size:       12/24, 50.000000% (50.000000% total)\n"
      "Thumb block (ARM9) at 2000101: 2 instructions, 12 bytes translated\n"
      "Live flags: e, live registers: 4003\n"
      "  02000100: 1888 add r0, r1, r2\n"
      "  02000102: 4770 bx lr\n"
      "\n" +
      host_line(thumb_entry, "tst r10, r10") +
      host_line(thumb_entry + 1, next_action_text(thumb_entry + 1).c_str()) +
      host_line(thumb_entry + 2, "b block_indirect_branch") +
      "\n"
      "Block 1:\n"
      " Block exec:       0/0, 0.000000% (0.000000% total)\n"
      " Block * ins exec: 0/0, 0.000000% (0.000000% total)\n"
      " Block size:       12/24, 50.000000% (100.000000% total)\n"
      "ARM block (ARM7) at 3800000: 2 instructions, 12 bytes translated\n"
      "Live flags: 0, live registers: 0000\n"
      "  03800000: e3a00001 mov r0, #0x1\n"
      "  03800004: e12fff1e bx lr\n"
      "\n" +
      host_line(arm_entry, "tst r10, r10") +
      host_line(arm_entry + 1, next_action_text(arm_entry + 1).c_str()) +
      host_line(arm_entry + 2, "mov r2, #0x1") +
      "\n"
      "\n"
      "Secondary translation instructions (stubs):\n" +
      host_line(secondary, "bx lr") + host_line(secondary + 1, "mov r0, r0");
  EXPECT_EQ(read_file(file_name), expected);
  // Labels outlive the test, so the name is taken back to keep it out of later disassembly.
  disasm_set_label_address("block_indirect_branch", nullptr);
}

TEST_F(CpuBlockLog, UnopenableFileWritesNothing) {
  fake_cache_struct cache = {};
  // The source is valid but empty, which leaves the missing directory as the only cause of the -1.
  // Not even the scan line may reach stdout then.
  cpu_block_log_source_struct source = {&cache, fake_for_each_block, fake_read_guest, nullptr, 0,
                                        nullptr, nullptr};
  std::string file_name = root + "/missing/demo_translation_post.txt";
  testing::internal::CaptureStdout();
  EXPECT_EQ(cpu_block_log_write(&source, file_name.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
