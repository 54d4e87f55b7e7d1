/* The ARM9's divider through its registers, as GBATEK's DS Maths section
 * gives it: every mode (3 works as 1), a zero denominator (the numerator as
 * remainder, +1 or -1 opposite in sign to the numerator as quotient, the
 * 32-bit mode's inverted upper half), -MAX / -1, and DIVCNT bit 14 (the
 * whole 64-bit denominator zero, whatever the mode).
 * values[0] = cases; a failing case adds its index, then the quotient and
 * the remainder read (low and high words each) and DIVCNT. */
#include "kelvash_guest.h"

typedef unsigned long long u64;

#define REG_DIVCNT REG16(0x04000280)
#define REG_DIV_NUMER_LOW REG32(0x04000290)
#define REG_DIV_NUMER_HIGH REG32(0x04000294)
#define REG_DIV_DENOM_LOW REG32(0x04000298)
#define REG_DIV_DENOM_HIGH REG32(0x0400029C)
#define REG_DIV_RESULT_LOW REG32(0x040002A0)
#define REG_DIV_RESULT_HIGH REG32(0x040002A4)
#define REG_DIVREM_LOW REG32(0x040002A8)
#define REG_DIVREM_HIGH REG32(0x040002AC)

#define MIN64 0x8000000000000000ULL
#define MIN32 0xFFFFFFFF80000000ULL

typedef struct divide_case_struct {
  u32 mode;
  u64 numerator;
  u64 denominator;
  u64 quotient;
  u64 remainder;
  u32 divcnt;
} divide_case_struct;

static const divide_case_struct divide_cases[] = {
    /* Plain divisions. */
    {0, (u64)-7, 2, (u64)-3, (u64)-1, 0},
    {1, (u64)-10000000000LL, 3, (u64)-3333333333LL, (u64)-1, 1},
    {2, 0x7FFFFFFFFFFFFFFFULL, 0x100000000ULL, 0x7FFFFFFF, 0xFFFFFFFF, 2},
    {3, 10000000000ULL, 0x1FFFFFFFFULL, (u64)-10000000000LL, 0, 3},
    /* Zero denominators. */
    {0, 5, 0, 0x00000000FFFFFFFFULL, 5, 0x4000},
    {0, (u64)-5, 0, 0xFFFFFFFF00000001ULL, (u64)-5, 0x4000},
    {0, 0, 0, 0x00000000FFFFFFFFULL, 0, 0x4000},
    {0, 5, 0x100000000ULL, 0x00000000FFFFFFFFULL, 5, 0},
    {1, 5, 0, ~0ULL, 5, 0x4001},
    {1, (u64)-10000000000LL, 0, 1, (u64)-10000000000LL, 0x4001},
    {1, 10000000000ULL, 0x700000000ULL, ~0ULL, 10000000000ULL, 1},
    {2, 5, 0, ~0ULL, 5, 0x4002},
    {2, MIN64, 0, 1, MIN64, 0x4002},
    {3, (u64)-5, 0, 1, (u64)-5, 0x4003},
    {3, (u64)-5, 0x100000000ULL, 1, (u64)-5, 3},
    /* -MAX / -1. */
    {0, MIN32, (u64)-1, 0x0000000080000000ULL, 0, 0},
    {1, MIN64, (u64)-1, MIN64, 0, 1},
    {2, MIN64, (u64)-1, MIN64, 0, 2},
    {3, MIN64, (u64)-1, MIN64, 0, 3},
};

#define CASE_COUNT (sizeof(divide_cases) / sizeof(divide_cases[0]))

static void run_case(u32 index) {
  const divide_case_struct *c = &divide_cases[index];
  REG_DIVCNT = (u16)c->mode;
  REG_DIV_NUMER_LOW = (u32)c->numerator;
  REG_DIV_NUMER_HIGH = (u32)(c->numerator >> 32);
  REG_DIV_DENOM_LOW = (u32)c->denominator;
  REG_DIV_DENOM_HIGH = (u32)(c->denominator >> 32);
  while (REG_DIVCNT & 0x8000)
    ;
  u32 quotient_low = REG_DIV_RESULT_LOW, quotient_high = REG_DIV_RESULT_HIGH;
  u32 remainder_low = REG_DIVREM_LOW, remainder_high = REG_DIVREM_HIGH;
  u32 divcnt = REG_DIVCNT;
  int ok = quotient_low == (u32)c->quotient && quotient_high == (u32)(c->quotient >> 32) &&
           remainder_low == (u32)c->remainder && remainder_high == (u32)(c->remainder >> 32) &&
           divcnt == c->divcnt;
  if (!result_check(ok)) {
    result_value(index);
    result_value(quotient_low);
    result_value(quotient_high);
    result_value(remainder_low);
    result_value(remainder_high);
    result_value(divcnt);
  }
}

int main(void) {
  result_begin(KELVASH_PROGRAM_DIVIDER);
  result_value(CASE_COUNT);
  for (u32 i = 0; i < CASE_COUNT; i++) {
    run_case(i);
    result_progress(i + 1);
  }
  result_end();
  for (;;)
    bios_halt();
}
