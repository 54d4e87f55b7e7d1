/* What the vram_banks program writes into the VRAM banks, shared with the
 * host test that looks at the banks after the run. Plain C. */
#ifndef KELVASH_GUEST_VRAM_H
#define KELVASH_GUEST_VRAM_H

#include <stdint.h>

/* The word at byte offset `offset` (a multiple of 4) of bank `bank` (0 = A
 * ... 8 = I): different in every bank and every word, never 0. */
static inline uint32_t kelvash_vram_pattern(uint32_t bank, uint32_t offset) {
  return ((bank + 1) * 0x01000193u) ^ (offset * 0x9E3779B1u) ^ 0x80000000u ^ offset;
}

/* Where the program leaves banks A and H when it ends, each holding its
 * pattern: A in engine A's BG area at 0x06040000 (VRAMCNT_A 0x91), H in
 * engine B's at 0x06200000 (VRAMCNT_H 0x81). */
#define KELVASH_VRAM_FINAL_BANK_A_SETTING 0x91u
#define KELVASH_VRAM_FINAL_BANK_A_ADDRESS 0x06040000u
#define KELVASH_VRAM_FINAL_BANK_H_SETTING 0x81u
#define KELVASH_VRAM_FINAL_BANK_H_ADDRESS 0x06200000u

/* Hand-shake word between the two CPUs, in main RAM after the result
 * blocks. */
#define KELVASH_VRAM_MAILBOX_ADDRESS 0x027FF200u
#define KELVASH_VRAM_STEP_ARM7_WINDOWS 0x56520001u /* ARM9: C and D are the ARM7's */
#define KELVASH_VRAM_STEP_ARM7_DONE 0x56520002u    /* ARM7: read and wrote them */
#define KELVASH_VRAM_STEP_ARM7_GONE 0x56520003u    /* ARM9: C and D are back in LCDC */
#define KELVASH_VRAM_STEP_FINISHED 0x56520004u     /* ARM7: saw them gone */

#endif
