/* VBlank interrupt counting shared by the programs that wait for frames
 * through the BIOS. */
#include "kelvash_guest.h"

volatile u32 vblank_count;

/* Called by the BIOS in IRQ mode, ARM state. Acknowledges what it took and
 * tells VBlankIntrWait through the BIOS flags word. */
static void vblank_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK)
    vblank_count++;
}

void vblank_irq_start(void) {
  KELVASH_IRQ_HANDLER = (u32)vblank_irq_handler;
  REG_IME = 0;
  REG_IE = IRQ_VBLANK;
  REG_IF = ~0u;
  REG_DISPSTAT |= DISPSTAT_VBLANK_IRQ;
  REG_IME = 1;
  irq_enable_cpsr();
}
