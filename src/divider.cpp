// Hardware divider and square root of the ARM9.
#include "divider.h"

#include <climits>

#include "io_access.h"
#include "memory.h"

#define DIVCNT_DIVIDE_BY_ZERO 0x4000

namespace {

// One division as the unit does it, in 64 bits: a zero denominator gives
// the numerator as remainder and +1 or -1, opposite in sign to the
// numerator, as quotient; the most negative numerator by -1 gives itself
// with remainder 0. Neither reaches a host division.
void divide_signed64(s64 numerator, s64 denominator, u64 *quotient, u64 *remainder) {
  if (denominator == 0) {
    *quotient = numerator < 0 ? 1 : ~(u64)0;
    *remainder = (u64)numerator;
    return;
  }
  if (numerator == INT64_MIN && denominator == -1) {
    *quotient = (u64)INT64_MIN;
    *remainder = 0;
    return;
  }
  *quotient = (u64)(numerator / denominator);
  *remainder = (u64)(numerator % denominator);
}

// The 32-bit mode: results sign-extended to 64 bits, except that on an
// overflow (zero denominator, or -2^31 / -1) the unit inverts the upper
// half of the extended quotient.
void divide_signed32(s32 numerator, s32 denominator, u64 *quotient, u64 *remainder) {
  u64 wide_quotient;
  u64 wide_remainder;
  divide_signed64(numerator, denominator, &wide_quotient, &wide_remainder);
  u32 low = (u32)wide_quotient;
  u64 extended = (u64)(s64)(s32)low;
  bool overflow = denominator == 0 || (numerator == INT32_MIN && denominator == -1);
  *quotient = overflow ? extended ^ 0xFFFFFFFF00000000ULL : extended;
  *remainder = (u64)(s64)(s32)(u32)wide_remainder;
}

}  // namespace

void divider_update_status(u8 *io_registers) {
  u32 control = io_read16(io_registers, IO_DIVCNT) & ~DIVCNT_DIVIDE_BY_ZERO;
  if (io_read64(io_registers, IO_DIV_DENOM) == 0) control |= DIVCNT_DIVIDE_BY_ZERO;
  io_write16(io_registers, IO_DIVCNT, (u16)control);
}

void divider_compute(u8 *io_registers) {
  u32 mode = io_read16(io_registers, IO_DIVCNT) & 3;
  u64 numerator = io_read64(io_registers, IO_DIV_NUMER);
  u64 denominator = io_read64(io_registers, IO_DIV_DENOM);
  u64 quotient;
  u64 remainder;

  if (mode == 0) {
    divide_signed32((s32)(u32)numerator, (s32)(u32)denominator, &quotient, &remainder);
  } else {
    // Mode 3 is the 64 / 32 mode again.
    s64 wide_denominator = (mode == 2) ? (s64)denominator : (s64)(s32)(u32)denominator;
    divide_signed64((s64)numerator, wide_denominator, &quotient, &remainder);
  }

  io_write64(io_registers, IO_DIV_RESULT, quotient);
  io_write64(io_registers, IO_DIVREM_RESULT, remainder);
}

u32 memory_sqrt64(u32 low, u32 high) {
  u64 value = ((u64)high << 32) | low;
  u64 root = 0;
  u64 bit = 1ULL << 62;

  while (bit > value)
    bit >>= 2;

  while (bit != 0) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return (u32)root;
}

u32 memory_sqrt32(u32 value) {
  return memory_sqrt64(value, 0);
}

void sqrt_compute(u8 *io_registers) {
  u32 low = io_read32(io_registers, IO_SQRT_PARAM);
  u32 high = io_read32(io_registers, IO_SQRT_PARAM + 4);
  u32 result;

  if (io_read16(io_registers, IO_SQRTCNT) & 1)
    result = memory_sqrt64(low, high);
  else
    result = memory_sqrt32(low);
  io_write32(io_registers, IO_SQRT_RESULT, result);
}

void memory_divide(memory_struct *memory, u32 offset) {
  if (memory->divide_result_available)
    return;
  divider_compute(memory->arm9_io_registers);
  memory->divide_result_available = 1;
}

void memory_sqrt(memory_struct *memory) {
  if (memory->sqrt_result_available)
    return;
  sqrt_compute(memory->arm9_io_registers);
  memory->sqrt_result_available = 1;
}
