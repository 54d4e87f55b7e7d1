/* Known-answer program: counts and sums the primes below 1000 with a sieve
 * and takes the CRC-32 of two buffers. Built three ways: ARM9 (ARM code in
 * main RAM), ARM7 (ARM code and data in ARM7 WRAM) and ARM9 Thumb.
 * values: prime count, prime sum, CRC-32 of "123456789", CRC-32 of the
 * 4096-byte pattern (i * 13 + 7) & 0xFF. */
#include "kelvash_guest.h"

#ifndef SIEVE_PROGRAM_ID
#error "SIEVE_PROGRAM_ID selects which program this build is"
#endif

#define SIEVE_LIMIT 1000

static u8 composite[SIEVE_LIMIT];
static u8 pattern[4096];
static u32 crc_table[256];

static void sieve(u32 *count, u32 *sum) {
  *count = 0;
  *sum = 0;
  for (u32 i = 2; i < SIEVE_LIMIT; i++) {
    if (composite[i])
      continue;
    *count += 1;
    *sum += i;
    for (u32 j = i * i; j < SIEVE_LIMIT; j += i)
      composite[j] = 1;
  }
}

static void crc32_init(void) {
  for (u32 i = 0; i < 256; i++) {
    u32 crc = i;
    for (int bit = 0; bit < 8; bit++)
      crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    crc_table[i] = crc;
  }
}

static u32 crc32(const u8 *data, u32 size) {
  u32 crc = ~0u;
  for (u32 i = 0; i < size; i++)
    crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

int main(void) {
  result_begin(SIEVE_PROGRAM_ID);
  u32 count, sum;
  sieve(&count, &sum);
  result_value(count);
  result_value(sum);
  result_check(count == 168);
  result_check(sum == 76127);
  crc32_init();
  u32 check = crc32((const u8 *)"123456789", 9);
  for (u32 i = 0; i < sizeof(pattern); i++)
    pattern[i] = (i * 13 + 7) & 0xFF;
  u32 pattern_crc = crc32(pattern, sizeof(pattern));
  result_value(check);
  result_value(pattern_crc);
  result_check(check == 0xCBF43926u);
  result_check(pattern_crc == 0xD5CE2A32u);
#ifdef SIEVE_THUMB_EXTRAS
  /* Thumb-specific paths: a SWI issued in Thumb state (number in the low
   * byte of the instruction) and library division, which is Thumb code. */
  register s32 numerator __asm__("r0") = -1234;
  register s32 denominator __asm__("r1") = 10;
  register u32 magnitude __asm__("r3");
  __asm__ volatile("swi 0x09" : "+r"(numerator), "+r"(denominator), "=r"(magnitude)
                   : : "r12", "memory");
  /* Register variables are tied to r0/r1/r3 only at the asm statement: the
   * call below may clobber them, so take copies first. */
  s32 quotient = numerator, remainder = denominator;
  u32 absolute_quotient = magnitude;
  result_value((u32)quotient);
  result_check(quotient == -123 && remainder == -4 && absolute_quotient == 123);
  volatile s32 a = 1000003, b = -37;
  result_check(a / b == -27027 && a % b == 4);
#endif
  result_end();
  for (;;)
    bios_halt();
}
