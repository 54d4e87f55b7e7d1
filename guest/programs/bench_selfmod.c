/* Self-modifying code workload (ARM9): code in main RAM that writes the
 * instructions it is about to run, as a program does that has run into
 * memory a runaway copy filled with garbage. The code area at 0x02200000
 * holds CELLS cells of two words: a store of r2 into the second word of the
 * cell two cells ahead (past the prefetch), then that second word. Each
 * pass hands the cells a new instruction to store (add r0, r0, #1 and
 * add r0, r0, #2 by turns), so every cell but the first two runs the word
 * its predecessor just wrote, and every word runs once a pass. The loop
 * does not wait for VBlank.
 *
 * progress = passes; values[0] = r0 after the first pass ((CELLS - 2) * 1),
 * values[1] = CELLS, values[2] = passes whose r0 was wrong; PASS after the
 * first pass. */
#include "kelvash_guest.h"

#define CELLS 4096
#define CODE ((volatile u32 *)0x02200000)

#define MOV_R2_R0 0xE1A02000u
#define MOV_R0_0 0xE3A00000u
#define STR_R2_PC_12 0xE58F200Cu /* str r2, [pc, #12]: the word 20 bytes on */
#define NOP 0xE1A00000u          /* mov r0, r0 */
#define BX_LR 0xE12FFF1Eu
#define ADD_R0_R0(k) (0xE2800000u | (k))

static void build_cells(void) {
  u32 at = 0;
  CODE[at++] = MOV_R2_R0;
  CODE[at++] = MOV_R0_0;
  for (u32 cell = 0; cell < CELLS; cell++) {
    CODE[at++] = STR_R2_PC_12;
    CODE[at++] = NOP;
  }
  CODE[at++] = BX_LR;
  /* The last two cells store here. */
  for (u32 i = 0; i < 4; i++) CODE[at++] = 0;
}

static u32 run_cells(u32 instruction) {
  u32 (*cells)(u32) = (u32 (*)(u32))0x02200000;
  return cells(instruction);
}

static u32 step_of(u32 pass) { return (pass & 1) ? 1 : 2; }

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_SELFMOD);
  build_cells();
  u32 first = run_cells(ADD_R0_R0(step_of(1)));
  result_check(first == (CELLS - 2) * step_of(1));
  result_value(first);
  result_value(CELLS);
  result_value(0);
  result_progress(1);
  result_end();
  u32 wrong = 0;
  for (u32 pass = 2;; pass++) {
    u32 k = step_of(pass);
    if (run_cells(ADD_R0_R0(k)) != (CELLS - 2) * k) KELVASH_RESULT->values[2] = ++wrong;
    result_progress(pass);
  }
}
