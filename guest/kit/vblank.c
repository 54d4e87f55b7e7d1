/* Interrupt set-up shared by the guest programs, and the VBlank counter of
 * the programs that wait for frames through the BIOS. */
#include "kelvash_guest.h"

volatile u32 vblank_count;

/* Called by the BIOS in IRQ mode, ARM state. Acknowledges what it took and
 * tells VBlankIntrWait through the BIOS flags word. */
static void __attribute__((target("arm"))) vblank_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK)
    vblank_count++;
}

void irq_start(void (*handler)(void), u32 enabled) {
  KELVASH_IRQ_HANDLER = (u32)handler;
  REG_IME = 0;
  REG_IE = enabled;
  REG_IF = ~0u;
  if (enabled & IRQ_VBLANK)
    REG_DISPSTAT |= DISPSTAT_VBLANK_IRQ;
  REG_IME = 1;
  irq_enable_cpsr();
}

void vblank_irq_start(void) { irq_start(vblank_irq_handler, IRQ_VBLANK); }
