/* Takes the VBlank interrupt every frame through the BIOS IRQ dispatcher and
 * waits for it with VBlankIntrWait. progress = frames waited, values[0] =
 * interrupts counted by the handler. PASS after 60 frames when both agree. */
#include "kelvash_guest.h"

#define FRAMES_TO_PASS 60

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
  result_begin(KELVASH_PROGRAM_VBLANK_IRQ);
  KELVASH_IRQ_HANDLER = (u32)irq_handler;
  REG_IME = 0;
  REG_IE = IRQ_VBLANK;
  REG_IF = ~0u;
  REG_DISPSTAT |= DISPSTAT_VBLANK_IRQ;
  REG_IME = 1;
  irq_enable_cpsr();
  u32 frames = 0;
  int agreed = 1;
  for (;;) {
    bios_vblank_intr_wait();
    frames++;
    if (vblank_count != frames)
      agreed = 0;
    result_progress(frames);
    KELVASH_RESULT->values[0] = vblank_count;
    KELVASH_RESULT->value_count = 1;
    if (frames == FRAMES_TO_PASS) {
      result_check(agreed);
      result_end();
    }
  }
}
