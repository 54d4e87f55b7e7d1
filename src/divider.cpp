// Hardware divider and square root of the ARM9.
#include "divider.h"

#include <climits>

#include "io_access.h"
#include "memory.h"

// Signed division that never traps. The one overflowing quotient, the most
// negative value by -1, wraps to itself as the unit delivers it; the
// remainder is then 0.
static void divide_signed64(s64 numerator, s64 denominator, u64 *quotient, u64 *remainder) {
  if (numerator == INT64_MIN && denominator == -1) {
    *quotient = (u64)INT64_MIN;
    *remainder = 0;
    return;
  }
  *quotient = (u64)(numerator / denominator);
  *remainder = (u64)(numerator % denominator);
}

void divider_compute(u8 *io_registers) {
  u32 control = io_read16(io_registers, IO_DIVCNT);
  u32 mode = control & 3;
  u64 numerator = io_read64(io_registers, IO_DIV_NUMER);
  u64 denominator = io_read64(io_registers, IO_DIV_DENOM);
  u64 quotient;
  u64 remainder;

  if (mode == 0) {
    s32 numerator32 = (s32)(u32)numerator;
    s32 denominator32 = (s32)(u32)denominator;
    if (denominator32 == 0) {
      io_write64(io_registers, IO_DIV_RESULT, (control & 0x4000) ? 0 : ~(u64)0);
      return;
    }
    if (numerator32 == INT32_MIN && denominator32 == -1) {
      // The 32-bit quotient wraps to 0x80000000; the unit inverts the upper
      // half of its sign extension, so the 64-bit register reads +2^31.
      quotient = 0x80000000ULL;
      remainder = 0;
    } else {
      quotient = (u64)(s64)(numerator32 / denominator32);
      remainder = (u64)(s64)(numerator32 % denominator32);
    }
  } else {
    s64 wide_denominator = (mode == 1) ? (s64)(s32)(u32)denominator : (s64)denominator;
    if (wide_denominator == 0) {
      io_write64(io_registers, IO_DIV_RESULT, (control & 0x4000) ? 0 : ~(u64)0);
      return;
    }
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
