/* Code that runs once (ARM9): what a program meets that has jumped into
 * memory a copy filled with data, or a game that loads code, runs it once
 * and moves on. 2 MB of main RAM from 0x02100000 hold CHUNKS chunks of
 * plain ARM code (data processing with immediates and shifted registers,
 * word loads and stores to a small scratch area), each a function of
 * CHUNK_WORDS words. Every frame runs the next chunk once after a VBlank
 * wait, then writes the chunk after it; no chunk runs twice while the
 * benchmark measures, so every guest instruction the frame runs in the
 * chunk is translated for that one run.
 *
 * The program works out each chunk's result itself while writing it (a
 * plain interpreter of the few forms it writes) and checks the chunk's
 * return value against it.
 *
 * Built with BENCH_ONCE_ZEROS=1 the body is all zero words instead (ANDEQ
 * r0, r0, r0, which changes nothing), as main RAM is after a clear: what a
 * CPU runs through when it has lost its way.
 *
 * progress = chunks run; values[0] = the first chunk's result, values[1] =
 * CHUNK_WORDS, values[2] = chunks whose result was wrong; PASS after the
 * first chunk. */
#include "kelvash_guest.h"

#define CODE_BASE 0x02100000u
#define CHUNK_WORDS 16384u
#define CHUNKS 32u
#define SCRATCH_WORDS 64u

/* Chunk frame: push {r4-r8, lr}; mov r8, r0; mov r0-r7, #0 ... body ...;
 * pop {r4-r8, pc}. */
#define PUSH_R4_R8_LR 0xE92D41F0u
#define MOV_R8_R0 0xE1A08000u
#define MOV_RD_0(d) (0xE3A00000u | ((d) << 12))
#define POP_R4_R8_PC 0xE8BD81F0u
#define PROLOGUE_WORDS 10u
#define BODY_WORDS (CHUNK_WORDS - PROLOGUE_WORDS - 1u)

static u32 scratch[SCRATCH_WORDS];
static u32 expected[CHUNKS];
static u32 seed = 12345;

static u32 next_random(void) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

static u32 ror(u32 value, u32 amount) {
  amount &= 31;
  return amount ? (value >> amount) | (value << (32 - amount)) : value;
}

#ifndef BENCH_ONCE_ZEROS
#define BENCH_ONCE_ZEROS 0
#endif

/* One body instruction, done on regs/mem as the CPU would. Registers r0-r7
 * only; r8 holds the scratch area. */
static u32 make_instruction(u32 *regs, u32 *mem) {
  if (BENCH_ONCE_ZEROS) return 0;
  u32 r = next_random();
  u32 d = r & 7, n = (r >> 3) & 7, m = (r >> 6) & 7, k = (r >> 9) & 31;
  u32 imm = (r >> 14) & 0xFF;
  switch ((r >> 22) % 7) {
    case 0: /* add rd, rn, #imm */
      regs[d] = regs[n] + imm;
      return 0xE2800000u | (n << 16) | (d << 12) | imm;
    case 1: /* eor rd, rn, rm */
      regs[d] = regs[n] ^ regs[m];
      return 0xE0200000u | (n << 16) | (d << 12) | m;
    case 2: /* sub rd, rn, rm, lsl #k */
      regs[d] = regs[n] - (regs[m] << k);
      return 0xE0400000u | (n << 16) | (d << 12) | (k << 7) | m;
    case 3: /* orr rd, rn, rm, ror #k (k = 0 would be RRX: use 1) */
      if (!k) k = 1;
      regs[d] = regs[n] | ror(regs[m], k);
      return 0xE1800060u | (n << 16) | (d << 12) | (k << 7) | m;
    case 4: /* str rd, [r8, #4 * slot] */
      mem[imm & (SCRATCH_WORDS - 1)] = regs[d];
      return 0xE5880000u | (d << 12) | ((imm & (SCRATCH_WORDS - 1)) << 2);
    case 5: /* ldr rd, [r8, #4 * slot] */
      regs[d] = mem[imm & (SCRATCH_WORDS - 1)];
      return 0xE5980000u | (d << 12) | ((imm & (SCRATCH_WORDS - 1)) << 2);
    default: /* add rd, rn, rm, lsr #k (k = 0 would be lsr #32: use 1) */
      if (!k) k = 1;
      regs[d] = regs[n] + (regs[m] >> k);
      return 0xE0800020u | (n << 16) | (d << 12) | (k << 7) | m;
  }
}

/* Writes chunk c and works out what it returns (r0). */
static void write_chunk(u32 c) {
  volatile u32 *code = (volatile u32 *)(CODE_BASE + c * CHUNK_WORDS * 4);
  u32 regs[8] = {0};
  u32 mem[SCRATCH_WORDS] = {0};
  u32 at = 0;
  code[at++] = PUSH_R4_R8_LR;
  code[at++] = MOV_R8_R0;
  for (u32 d = 0; d < 8; d++) code[at++] = MOV_RD_0(d);
  for (u32 i = 0; i < BODY_WORDS; i++) code[at++] = make_instruction(regs, mem);
  code[at++] = POP_R4_R8_PC;
  expected[c] = regs[0];
}

static u32 run_chunk(u32 c) {
  for (u32 i = 0; i < SCRATCH_WORDS; i++) scratch[i] = 0;
  u32 (*chunk)(u32 *) = (u32 (*)(u32 *))(CODE_BASE + c * CHUNK_WORDS * 4);
  return chunk(scratch);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_ONCE);
  vblank_irq_start();
  write_chunk(0);
  bios_vblank_intr_wait();
  u32 first = run_chunk(0);
  result_check(first == expected[0]);
  result_value(first);
  result_value(CHUNK_WORDS);
  result_value(0);
  result_progress(1);
  result_end();
  write_chunk(1);
  u32 wrong = 0;
  for (u32 run = 1;; run++) {
    u32 c = run % CHUNKS;
    bios_vblank_intr_wait();
    if (run_chunk(c) != expected[c]) KELVASH_RESULT->values[2] = ++wrong;
    result_progress(run + 1);
    /* Past the last chunk the code stays as written: chunks run again. */
    if (run + 1 < CHUNKS) write_chunk(run + 1);
  }
}
