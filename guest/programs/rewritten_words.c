/* Words of code rewritten again and again with values seen before (ARM9).
 * Each pass:
 *  - ARM cells (as in bench_selfmod.c: a store into the cell two ahead,
 *    then the word stored there) run with "add r0, r0, #k", k taking five
 *    values in turn;
 *  - one word run after the cells takes "add r0, r0, #k" for k = 1..9 in
 *    turn (more values than a word keeps translations chained for);
 *  - Thumb code of "adds r0, #k" halfwords, rewritten by this C code
 *    before each call, k taking five values in turn;
 *  - one ARM word that this C code first rewrites itself and DMA 3 then
 *    rewrites, with k taking three values in turn.
 * Every call's result is checked against the words stored.
 *
 * progress = passes; values[0] = passes with a wrong result, values[1] =
 * the first pass's cell sum, values[2] = the first pass's Thumb sum;
 * PASS after the first pass. */
#include "kelvash_guest.h"

#define CELLS 64
#define CODE ((volatile u32 *)0x02210000)
#define THUMB ((volatile u16 *)0x02218000)
#define THUMB_ADDS 32
#define DMA_WORD ((volatile u32 *)0x0221C000)

#define MOV_R2_R0 0xE1A02000u
#define MOV_R0_0 0xE3A00000u
#define STR_R2_PC_12 0xE58F200Cu
#define NOP 0xE1A00000u
#define BX_LR 0xE12FFF1Eu
#define ADD_R0_R0(k) (0xE2800000u | (k))
#define THUMB_MOVS_R0_0 0x2000u
#define THUMB_ADDS_R0(k) (0x3000u | (k))
#define THUMB_BX_LR 0x4770u

static u32 many_word_index;

static void build(void) {
  u32 at = 0;
  CODE[at++] = MOV_R2_R0;
  CODE[at++] = MOV_R0_0;
  for (u32 cell = 0; cell < CELLS; cell++) {
    CODE[at++] = STR_R2_PC_12;
    CODE[at++] = NOP;
  }
  /* Then the word with nine values, a word the next-to-last cell stores
   * into and runs, BX LR, and the word the last cell stores into. */
  many_word_index = at;
  CODE[at++] = NOP;
  CODE[at++] = NOP;
  CODE[at++] = BX_LR;
  CODE[at++] = 0;
  u32 t = 0;
  THUMB[t++] = THUMB_MOVS_R0_0;
  for (u32 i = 0; i < THUMB_ADDS; i++) THUMB[t++] = THUMB_ADDS_R0(1);
  THUMB[t++] = THUMB_BX_LR;
  DMA_WORD[0] = MOV_R0_0;
  DMA_WORD[1] = BX_LR;
}

static u32 call_arm(volatile u32 *code, u32 argument) {
  u32 (*function)(u32) = (u32 (*)(u32))(u32)code;
  return function(argument);
}

static u32 call_thumb(void) {
  u32 (*function)(void) = (u32 (*)(void))((u32)THUMB | 1);
  return function();
}

static u32 dma_source;

static void dma_word(volatile u32 *to, u32 value) {
  dma_source = value;
  REG_DMA3SAD = (u32)&dma_source;
  REG_DMA3DAD = (u32)to;
  REG_DMA3CNT = 0x84000001u; /* enable, 32-bit, one word */
  while (REG_DMA3CNT & 0x80000000u) {
  }
}

static const u32 cell_steps[5] = {1, 3, 5, 7, 9};
static const u32 thumb_steps[5] = {2, 4, 6, 8, 10};

/* One pass; returns 1 when every result was right. Stores *cells and
 * *thumb sums for the report. */
static u32 run_pass(u32 pass, u32 *cells, u32 *thumb) {
  u32 ok = 1;
  u32 k = cell_steps[pass % 5];
  u32 many = 1 + pass % 9;
  CODE[many_word_index] = ADD_R0_R0(many);
  /* The first two cells' words are never stored into; every later one,
   * and the word after the nine-valued one, runs what this pass stored. */
  *cells = call_arm(CODE, ADD_R0_R0(k));
  if (*cells != (CELLS - 1) * k + many) ok = 0;

  u32 step = thumb_steps[pass % 5];
  for (u32 i = 0; i < THUMB_ADDS; i++) THUMB[1 + i] = THUMB_ADDS_R0(step);
  *thumb = call_thumb();
  if (*thumb != THUMB_ADDS * step) ok = 0;

  u32 d = 1 + pass % 3;
  DMA_WORD[0] = ADD_R0_R0(d + 20);
  if (call_arm(DMA_WORD, 100) != 120 + d) ok = 0;
  dma_word(DMA_WORD, ADD_R0_R0(d));
  if (call_arm(DMA_WORD, 100) != 100 + d) ok = 0;
  return ok;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_REWRITTEN_WORDS);
  build();
  u32 cells, thumb;
  u32 ok = run_pass(0, &cells, &thumb);
  result_check(ok);
  result_value(ok ? 0 : 1);
  result_value(cells);
  result_value(thumb);
  result_progress(1);
  result_end();
  u32 wrong = ok ? 0 : 1;
  for (u32 pass = 1;; pass++) {
    if (!run_pass(pass, &cells, &thumb)) KELVASH_RESULT->values[0] = ++wrong;
    result_progress(pass + 1);
  }
}
