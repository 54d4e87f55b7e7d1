// What the loop translation tests share: the fixture on the translating
// test machine, the comparison of a copied run with the plain one, counts
// of the borrowing loops' host instructions in a translation, and the
// r12 and sp the loops start with.
#ifndef LOOP_TRANSLATE_SUPPORT_H
#define LOOP_TRANSLATE_SUPPORT_H

#include <gtest/gtest.h>

#include <vector>

#include "cpu_block.h"
#include "translate_harness.h"
#include "translating_machine.h"

// r12 looks like an address beside the borrowing loop's code: left in its
// home where the stretch's first address belongs, it would pass the
// stores' test.
inline constexpr u32 initial_r12 = 0x02007100, initial_sp = 0x02FF3C00;

// The words of a block's translation that are `value` under `mask`.
inline u32 translated_words_matching(const u8 *entry, u32 mask, u32 value) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 words = cpu_block_metadata_of_entry(entry)->translated_length / 4u, count = 0;
  for (u32 i = 0; i < words; i++)
    if ((code[i] & mask) == value) count++;
  return count;
}

// SUB r9, r9, rb: the borrowing prologue and each pad folding a store base
// into r9.
inline u32 folded_base_loads(u8 *entry) { return translated_words_matching(entry, 0xFFFFFFF0, 0xE0499000); }

// SUB page, address, r9 followed by MOVS page, page, LSR #k.
inline u32 borrowing_tests(u8 *entry) {
  const u32 *code = reinterpret_cast<const u32 *>(entry);
  u32 words = cpu_block_metadata_of_entry(entry)->translated_length / 4u, tests = 0;
  for (u32 i = 0; i + 1 < words; i++)
    if ((code[i] & 0xFFF00FFF) == 0xE0400009 && (code[i + 1] & 0xFFFF0070) == 0xE1B00020) tests++;
  return tests;
}

class LoopTranslateTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(start_translating_test_machine()); }
};
// Registers, flags, the cycles charged and memory agree.
inline void expect_same_run(const test_guest_state_struct &copied, const test_guest_state_struct &plain,
                            s64 copied_charged, s64 plain_charged, const std::vector<u8> &copied_bytes,
                            const std::vector<u8> &plain_bytes) {
  for (u32 i = 0; i < 15; i++) EXPECT_EQ(copied.reg[i], plain.reg[i]) << "r" << i;
  EXPECT_EQ(copied.flags & 0xF0000000, plain.flags & 0xF0000000);
  EXPECT_EQ(copied_charged, plain_charged);
  EXPECT_EQ(copied_bytes, plain_bytes);
}

#endif
