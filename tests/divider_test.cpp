// The ARM9's divider and square root through their registers: every mode,
// signed edge cases, division by zero, the overflowing quotient, the busy
// bit, and results computed once per operand change.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "divider.h"
#include "io_machine.h"

namespace {

memory_struct *memory() {
  return &nds_system.memory;
}

void store64(u32 offset, u64 value) {
  store_io_register_arm9_32(memory(), offset, (u32)value);
  store_io_register_arm9_32(memory(), offset + 4, (u32)(value >> 32));
}

u64 load64(u32 offset) {
  u64 low = load_io_register_arm9_32(memory(), offset);
  return low | ((u64)load_io_register_arm9_32(memory(), offset + 4) << 32);
}

struct divide_case {
  u32 mode;
  s64 numerator;
  s64 denominator;
  u64 quotient;
  u64 remainder;
};

class Divider : public ::testing::Test {
 protected:
  void SetUp() override { io_machine_reset(); }

  void divide(u32 mode, s64 numerator, s64 denominator) {
    store_io_register_arm9_16(memory(), IO_DIVCNT, mode);
    store64(IO_DIV_NUMER, (u64)numerator);
    store64(IO_DIV_DENOM, (u64)denominator);
  }
};

TEST_F(Divider, ModesAndSignedEdgeCases) {
  const divide_case cases[] = {
      // 32/32: only the low words count; results sign-extended.
      {0, -7, 2, (u64)-3, (u64)-1},
      {0, 7, -2, (u64)-3, 1},
      {0, -7, -2, 3, (u64)-1},
      {0, 0x1234567800000007LL, 0x7FFFFFFF00000002LL, 3, 1},
      {0, INT32_MIN, 1, (u64)(s64)INT32_MIN, 0},
      // The one overflowing 32-bit quotient: -2^31 / -1 reads +2^31 in the
      // 64-bit register, as the unit delivers it.
      {0, INT32_MIN, -1, 0x80000000ULL, 0},
      // 64/32: the denominator's low word, sign-extended.
      {1, -10000000000LL, 3, (u64)-3333333333LL, (u64)-1},
      {1, 10000000000LL, 0x1FFFFFFFFLL, (u64)-10000000000LL, 0},
      {1, INT64_MIN, -1, (u64)INT64_MIN, 0},
      // 64/64 in mode 2.
      {2, INT64_MAX, 0x100000000LL, 0x7FFFFFFFULL, 0xFFFFFFFFULL},
      {2, INT64_MIN, -1, (u64)INT64_MIN, 0},
      {2, INT64_MIN, INT64_MIN, 1, 0},
      // Mode 3 is 64/32 again: the denominator's low word, sign-extended.
      {3, -100, 7, (u64)-14, (u64)-2},
      {3, 10000000000LL, 0x1FFFFFFFFLL, (u64)-10000000000LL, 0},
  };
  for (const divide_case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << c.mode << " " << c.numerator << " / " << c.denominator);
    divide(c.mode, c.numerator, c.denominator);
    EXPECT_EQ(load64(IO_DIV_RESULT), c.quotient);
    EXPECT_EQ(load64(IO_DIVREM_RESULT), c.remainder);
  }
}

// Differential run against the host's own signed division.
TEST_F(Divider, MatchesHostDivisionOnRandomOperands) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 3000; i++) {
    u32 mode = i % 3;
    s64 numerator = (s64)random() >> (random() % 60);
    s64 denominator = (s64)random() >> (random() % 63);
    if (mode == 0) {
      numerator = (s32)numerator;
      denominator = (s32)denominator;
    } else if (mode == 1) {
      denominator = (s32)denominator;
    }
    if (denominator == 0 || (numerator == INT64_MIN && denominator == -1) ||
        (mode == 0 && numerator == INT32_MIN && denominator == -1))
      continue;
    divide(mode, numerator, denominator);
    ASSERT_EQ(load64(IO_DIV_RESULT), (u64)(numerator / denominator)) << i;
    ASSERT_EQ(load64(IO_DIVREM_RESULT), (u64)(numerator % denominator)) << i;
  }
}

// The two overflows in every mode: a zero denominator gives the numerator
// as remainder and +1 or -1, opposite in sign to the numerator, as quotient;
// the most negative numerator by -1 gives itself. The 32-bit mode inverts
// the upper half of the sign-extended quotient on both. DIVCNT bit 14 says
// that the whole 64-bit denominator is zero, whatever the mode.
TEST_F(Divider, OverflowsInEveryModeNeverTrap) {
  struct overflow_case {
    u32 mode;
    s64 numerator;
    s64 denominator;
    u64 quotient;
    u64 remainder;
    u32 zero_flag;
  };
  const overflow_case cases[] = {
      {0, 5, 0, 0x00000000FFFFFFFFULL, 5, 1},
      {0, -5, 0, 0xFFFFFFFF00000001ULL, (u64)-5, 1},
      {0, 0, 0, 0x00000000FFFFFFFFULL, 0, 1},
      // Only the low word divides, but the flag needs the whole of it zero.
      {0, 5, 0x100000000LL, 0x00000000FFFFFFFFULL, 5, 0},
      {0, 0x7FFFFFFF00000009LL, 0, 0x00000000FFFFFFFFULL, 9, 1},
      {0, INT32_MIN, -1, 0x0000000080000000ULL, 0, 0},
      {0, INT32_MIN, 0, 0xFFFFFFFF00000001ULL, (u64)(s64)INT32_MIN, 1},
      {1, 5, 0, ~0ULL, 5, 1},
      {1, -10000000000LL, 0, 1, (u64)-10000000000LL, 1},
      {1, 10000000000LL, 0x700000000LL, ~0ULL, 10000000000ULL, 0},
      {1, INT64_MIN, -1, (u64)INT64_MIN, 0, 0},
      {1, INT64_MIN, 0, 1, (u64)INT64_MIN, 1},
      {2, 5, 0, ~0ULL, 5, 1},
      {2, INT64_MIN, 0, 1, (u64)INT64_MIN, 1},
      {2, INT64_MAX, 0, ~0ULL, (u64)INT64_MAX, 1},
      {2, INT64_MIN, -1, (u64)INT64_MIN, 0, 0},
      {2, 7, 0x100000000LL, 0, 7, 0},
      {3, 5, 0, ~0ULL, 5, 1},
      {3, -5, 0x100000000LL, 1, (u64)-5, 0},
      {3, INT64_MIN, -1, (u64)INT64_MIN, 0, 0},
  };
  for (const overflow_case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << c.mode << " " << c.numerator << " / " << c.denominator);
    // A stale remainder must not show through.
    store64(IO_DIVREM_RESULT, 0x5555555555555555ULL);
    divide(c.mode, c.numerator, c.denominator);
    EXPECT_EQ(load64(IO_DIV_RESULT), c.quotient);
    EXPECT_EQ(load64(IO_DIVREM_RESULT), c.remainder);
    EXPECT_EQ(load_io_register_arm9_16(memory(), IO_DIVCNT), (c.zero_flag << 14) | c.mode);
  }
}

// Bit 14 follows DIV_DENOM byte by byte; a guest write cannot set it.
TEST_F(Divider, DivideByZeroFlagFollowsTheDenominator) {
  divide(1, 9, 0);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_DIVCNT), 0x4001);
  store_io_register_arm9_8(memory(), IO_DIV_DENOM + 7, 0x01);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_DIVCNT), 0x0001);
  store_io_register_arm9_16(memory(), IO_DIVCNT, 0x4002);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_DIVCNT), 0x0002);
  store_io_register_arm9_32(memory(), IO_DIV_DENOM + 4, 0);
  EXPECT_EQ(load_io_register_arm9_32(memory(), IO_DIVCNT), 0x4002u);
}

TEST_F(Divider, ComputesOncePerOperandChangeAndByteReadsSeeTheResult) {
  divide(0, 0x12345678, 0x10);
  // A byte read of DIV_RESULT + 1 computes the division first.
  EXPECT_EQ(load_io_register_arm9_8(memory(), IO_DIV_RESULT + 1), 0x45);
  EXPECT_EQ(memory()->divide_result_available, 1);

  // Stale results stay until the next result read after an operand byte.
  store_io_register_arm9_8(memory(), IO_DIV_DENOM, 0x20);
  EXPECT_EQ(memory()->divide_result_available, 0);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_DIV_RESULT), 0xA2B3);
}

TEST_F(Divider, BusyBitNeverReads) {
  // The denominator is still zero: bit 14 says so.
  store_io_register_arm9_16(memory(), IO_DIVCNT, 0x8002);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_DIVCNT), 0x4002);
  store_io_register_arm9_32(memory(), IO_SQRTCNT, 0x8001);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_SQRTCNT), 0x0001);
  // Straight after the operands the results are already there.
  divide(0, 100, 7);
  EXPECT_EQ(load_io_register_arm9_32(memory(), IO_DIV_RESULT), 14u);
  EXPECT_EQ(load_io_register_arm9_16(memory(), IO_DIVCNT) & 0x8000, 0);
}

TEST_F(Divider, SquareRootBothWidths) {
  struct {
    u32 control;
    u64 parameter;
    u32 result;
  } cases[] = {
      {1, ~0ULL, 0xFFFFFFFF},
      {0, ~0ULL, 0xFFFF},
      {1, 0, 0},
      {0, 0, 0},
      {1, 0x100000000ULL, 0x10000},
      {1, 0xFFFFFFFE00000001ULL, 0xFFFFFFFF},
      {1, 0xFFFFFFFE00000000ULL, 0xFFFFFFFE},
      {0, 99, 9},
      {0, 100, 10},
  };
  for (auto &c : cases) {
    store_io_register_arm9_16(memory(), IO_SQRTCNT, c.control);
    store64(IO_SQRT_PARAM, c.parameter);
    EXPECT_EQ(load_io_register_arm9_32(memory(), IO_SQRT_RESULT), c.result)
        << std::hex << c.parameter;
  }
}

// The floor property checked on random inputs.
TEST_F(Divider, SquareRootIsTheFloorOnRandomInputs) {
  std::mt19937_64 random(99);
  for (int i = 0; i < 5000; i++) {
    u64 value = random() >> (random() % 64);
    u64 root = memory_sqrt64((u32)value, (u32)(value >> 32));
    // (root + 1)^2 only fits 64 bits below the largest root; that one is
    // above every 64-bit value anyway.
    ASSERT_LE(root * root, value);
    if (root < 0xFFFFFFFF) {
      ASSERT_GT((root + 1) * (root + 1), value) << value;
    }
    u32 low = (u32)value;
    u64 root32 = memory_sqrt32(low);
    ASSERT_TRUE(root32 * root32 <= low && (root32 + 1) * (root32 + 1) > low) << low;
  }
}

}  // namespace
