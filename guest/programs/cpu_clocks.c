/* The same counting loop on either CPU, timed with that CPU's timer 0 at the
 * bus clock (F/1, 33 MHz). The ARM9 runs at twice the bus clock and the
 * ARM7 at the bus clock, so the same loop takes the ARM7 twice as many
 * timer ticks. Both halves run at the same time.
 *
 * In our recompiler the loop (SUBS and BNE back to it) is a block of its
 * own ending with the return, so each pass is charged 2 for the block's
 * branch + 1 + 1: 4 cycles of the CPU's own, that is 4 bus ticks x
 * LOOP_PASSES on the ARM7 and 2 x LOOP_PASSES on the ARM9.
 *
 * values[0..2]: ticks of three timed runs of LOOP_PASSES passes. */
#include "kelvash_guest.h"

#define LOOP_PASSES 10000
#define RUNS 3

/* Returns the ticks between a timer read before the loop and one after. */
static __attribute__((noinline)) u32 timed_loop(u32 passes) {
  u32 start, end;
  __asm__ volatile(
      "ldr r2, =0x04000100\n\t"
      "ldrh %0, [r2]\n"
      "1:\n\t"
      "subs %2, %2, #1\n\t"
      "bne 1b\n\t"
      "ldrh %1, [r2]\n\t"
      : "=&r"(start), "=&r"(end), "+r"(passes)
      :
      : "r2", "cc", "memory");
  return (end - start) & 0xFFFF;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_CPU_CLOCKS);
  REG_IME = 0;
  REG_TM0CNT_L = 0;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_PRESCALER_1;
  for (u32 run = 0; run < RUNS; run++)
    result_value(timed_loop(LOOP_PASSES));
  result_progress(RUNS);
  result_end();
  for (;;)
    bios_halt();
}
