// The result block layout that guest programs write and the headless runner
// reads: both sides compile the same header, and the offsets are pinned
// because stored expectations and other tools read the words by position.
#include <gtest/gtest.h>

#include <cstddef>

extern "C" {
#include "../guest/include/kelvash_guest_result.h"
}

namespace {

static_assert(sizeof(kelvash_result_struct) == 256, "one block per 256 bytes");
static_assert(offsetof(kelvash_result_struct, magic) == 0x00);
static_assert(offsetof(kelvash_result_struct, status) == 0x04);
static_assert(offsetof(kelvash_result_struct, program_id) == 0x08);
static_assert(offsetof(kelvash_result_struct, progress) == 0x0C);
static_assert(offsetof(kelvash_result_struct, checks_run) == 0x10);
static_assert(offsetof(kelvash_result_struct, checks_failed) == 0x14);
static_assert(offsetof(kelvash_result_struct, first_failed_check) == 0x18);
static_assert(offsetof(kelvash_result_struct, value_count) == 0x1C);
static_assert(offsetof(kelvash_result_struct, values) == 0x20);

TEST(GuestResult, BlocksSitInMainRamWithoutOverlap) {
  EXPECT_EQ(KELVASH_RESULT_MAIN_RAM_OFFSET(KELVASH_RESULT_ARM9_ADDRESS), 0x3FF000u);
  EXPECT_EQ(KELVASH_RESULT_MAIN_RAM_OFFSET(KELVASH_RESULT_ARM7_ADDRESS), 0x3FF100u);
  EXPECT_GE(KELVASH_RESULT_ARM7_ADDRESS - KELVASH_RESULT_ARM9_ADDRESS,
            sizeof(kelvash_result_struct));
  // Below the boot values at 0x027FF800 (chip ID, header copy, user settings).
  EXPECT_LE(KELVASH_RESULT_ARM7_ADDRESS + sizeof(kelvash_result_struct), 0x027FF800u);
}

TEST(GuestResult, MagicReadsAsTextInMemory) {
  uint32_t magic = KELVASH_RESULT_MAGIC;
  char bytes[5] = {};
  memcpy(bytes, &magic, 4);
  EXPECT_STREQ(bytes, "TRVK");
}

}  // namespace
