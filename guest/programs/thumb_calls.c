/* Interrupts taken inside Thumb code entered from ARM code change none of
 * its results. The program writes random Thumb bodies
 * (thumb_calls_generate.c: PUSH {lr} ... POP {pc} back to the ARM caller,
 * BL to subroutines returning by BX lr and MOV pc, lr, LDMIA/STMIA r7!,
 * high registers, every flag-setting ALU form) into main RAM, runs each
 * once with interrupts off from an ARM caller that sets the flags with MSR
 * and enters by BLX (thumb_calls_run.S), then round after round while
 * timer 0 interrupts every THUMB_CALLS_TIMER_PERIOD ticks (VBlank
 * interrupts too): every run must leave the hash it left without them.
 * The ARM handler is reached through the BIOS as a C program's is.
 *
 * values[0] runs whose hash differed, [1] the first such body (~0 when
 * none), [2] its hash without interrupts, [3] with, [4] rounds, [5]
 * interrupts that came inside the bodies, [6] interrupts in all, [7] the
 * hash of all bodies' hashes without interrupts (the host test computes
 * it by running the same bodies natively). */
#include "kelvash_guest.h"
#include "thumb_calls_generate.h"

#define BODIES 32
#define ROUNDS 48
#define THUMB_CALLS_TIMER_PERIOD 557
#define CODE_ADDRESS 0x02300000u
#define code ((u16(*)[THUMB_CALLS_HALFWORDS])CODE_ADDRESS)
#define CODE_BYTES (BODIES * THUMB_CALLS_HALFWORDS * 2)
/* The IRQ dispatcher keeps the interrupted pc + 4 as the sixth word below
 * the top of the IRQ stack (0x027E3F80). */
#define IRQ_SAVED_LR REG32(0x027E3F7C)

static u32 buffer[THUMB_CALLS_BUFFER_WORDS];
static u32 reference_hash[BODIES];
static volatile u32 interrupts, interrupts_inside;

static u32 run_body(u32 n) {
  u32 state[THUMB_CALLS_STATE_WORDS];
  thumb_calls_prepare(n, state, buffer);
  state[14] = (u32)code[n] | 1;
  thumb_calls_run(state);
  return thumb_calls_hash(state, buffer);
}

__attribute__((target("arm"), noinline)) static void irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  interrupts++;
  u32 pc = IRQ_SAVED_LR - 4;
  if (pc >= CODE_ADDRESS && pc < CODE_ADDRESS + CODE_BYTES) interrupts_inside++;
}

static u32 hash_all(void) {
  u32 hash = 0x811C9DC5u;
  for (u32 n = 0; n < BODIES; n++) {
    hash ^= reference_hash[n];
    hash *= 0x01000193u;
  }
  return hash;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_THUMB_CALLS);
  for (u32 n = 0; n < BODIES; n++) thumb_calls_generate(n, code[n]);
  for (u32 n = 0; n < BODIES; n++) reference_hash[n] = run_body(n);

  REG_TM0CNT_H = 0;
  REG_TM0CNT_L = 0x10000 - THUMB_CALLS_TIMER_PERIOD;
  irq_start(irq_handler, IRQ_VBLANK | IRQ_TIMER0);
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_1;

  u32 wrong = 0, first = ~0u, first_off = 0, first_on = 0;
  for (u32 round = 0; round < ROUNDS; round++) {
    for (u32 n = 0; n < BODIES; n++) {
      u32 hash = run_body(n);
      if (hash == reference_hash[n]) continue;
      if (!wrong) {
        first = n;
        first_off = reference_hash[n];
        first_on = hash;
      }
      wrong++;
    }
    result_progress(round + 1);
  }
  REG_TM0CNT_H = 0;

  result_value(wrong);
  result_value(first);
  result_value(first_off);
  result_value(first_on);
  result_value(ROUNDS);
  result_value(interrupts_inside);
  result_value(interrupts);
  result_value(hash_all());
  result_check(wrong == 0);
  result_check(interrupts_inside > 100);
  result_end();
  for (;;)
    bios_vblank_intr_wait();
}
