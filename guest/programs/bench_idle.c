/* Idle-game benchmark workload, the same on both CPUs: each waits for every
 * vertical blank through the BIOS (VBlankIntrWait), taking the VBlank
 * interrupt through the BIOS IRQ dispatcher, and does nothing else.
 * progress = frames waited; values[0] = VBlank interrupts counted. */
#include "kelvash_guest.h"

static volatile u32 vblank_count;

/* Called by the BIOS in IRQ mode, ARM state. */
static void irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK)
    vblank_count++;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_IDLE);
  KELVASH_IRQ_HANDLER = (u32)irq_handler;
  REG_IME = 0;
  REG_IE = IRQ_VBLANK;
  REG_IF = ~0u;
  REG_DISPSTAT |= DISPSTAT_VBLANK_IRQ;
  REG_IME = 1;
  irq_enable_cpsr();
  result_value(0);
  result_end();
  for (u32 frames = 1;; frames++) {
    bios_vblank_intr_wait();
    result_progress(frames);
    KELVASH_RESULT->values[0] = vblank_count;
  }
}
