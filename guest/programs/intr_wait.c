/* IntrWait (SWI 04h) with a wanted flag already set in the BIOS flags word
 * (GBATEK "IntrWait"): with r0 = 0 the ARM7 returns at once, while the
 * ARM9's BIOS first waits for one more interrupt of any kind, selected or
 * not; with r0 = 1 both discard the old flag and wait for a new one.
 * Each case starts just after a VBlank, with the VBlank flag set by hand:
 * 1. r0 = 0, waiting for VBlank: ARM9 returns after the next VBlank (one
 *    more VBlank counted), ARM7 at once (none);
 * 2. r0 = 0, waiting for VBlank, a timer 0 interrupt due a few lines later:
 *    ARM9 returns after the timer's interrupt (one timer interrupt, no
 *    VBlank), ARM7 at once (neither);
 * 3. r0 = 1, waiting for VBlank: both return after the next VBlank.
 * After each the VBlank flag is clear. values: a failure adds the case,
 * the check (1 VBlanks, 2 timer interrupts, 3 flag), the value and the
 * value expected. */
#include "kelvash_guest.h"

#define TIMER_TICKS 0x4000

static volatile u32 vblanks;
static volatile u32 timer_interrupts;
static u32 case_number;

static void __attribute__((target("arm"))) irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_VBLANK) vblanks++;
  if (flags & IRQ_TIMER0) timer_interrupts++;
}

static void expect(u32 check, u32 value, u32 expected) {
  if (!result_check(value == expected)) {
    result_value(case_number);
    result_value(check);
    result_value(value);
    result_value(expected);
  }
}

static void run_case(u32 discard_old, u32 with_timer, u32 vblank_step, u32 timer_step) {
  bios_vblank_intr_wait();
  u32 vblank_start = vblanks, timer_start = timer_interrupts;
  if (with_timer) {
    REG_TM0CNT_H = 0;
    REG_TM0CNT_L = (u16)(0x10000 - TIMER_TICKS);
    REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_1;
  }
  KELVASH_IRQ_FLAGS |= IRQ_VBLANK;
  bios_intr_wait(discard_old, IRQ_VBLANK);
  u32 vblank_count = vblanks - vblank_start, timer_count = timer_interrupts - timer_start;
  u32 flag = KELVASH_IRQ_FLAGS & IRQ_VBLANK;
  REG_TM0CNT_H = 0;
  expect(1, vblank_count, vblank_step);
  expect(2, timer_count, timer_step);
  expect(3, flag, 0);
  case_number++;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_INTR_WAIT);
  irq_start(irq_handler, IRQ_VBLANK | IRQ_TIMER0);
#ifdef KELVASH_ARM9
  run_case(0, 0, 1, 0);
  run_case(0, 1, 0, 1);
#else
  run_case(0, 0, 0, 0);
  run_case(0, 1, 0, 0);
#endif
  run_case(1, 0, 1, 0);
  result_end();
  return 0;
}
