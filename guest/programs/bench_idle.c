/* Idle-game benchmark workload, the same on both CPUs: each waits for every
 * vertical blank through the BIOS (VBlankIntrWait), taking the VBlank
 * interrupt through the BIOS IRQ dispatcher, and does nothing else.
 * progress = frames waited; values[0] = VBlank interrupts counted. */
#include "kelvash_guest.h"

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_IDLE);
  vblank_irq_start();
  result_value(0);
  result_end();
  for (u32 frames = 1;; frames++) {
    bios_vblank_intr_wait();
    result_progress(frames);
    KELVASH_RESULT->values[0] = vblank_count;
  }
}
