/* The ARM7's sleep (BIOS Sleep, HALTCNT C0h) ends on a request from a
 * wake-up source enabled in IE, IME 0 or not, and not on one from a source
 * that stops while the console sleeps. The real-time clock's 1 Hz
 * interrupt (INT1 frequency steady interrupt) is the wake-up source;
 * VBlank and timer 0 (overflowing every 65536 cycles) are enabled in IE
 * too and must not end the sleep.
 *   1. IME 0: after the wake-up IF holds the clock's bit.
 *   2. IME 1 with a handler: the handler has taken the clock's interrupt
 *      once the sleep returns, and no VBlank interrupt came first.
 * Each sleep starts just after a clock interrupt, so that the next is a
 * whole second (60 frames) away, while VBlank and the timer come within a
 * frame.
 * values: a failing check adds its number and the value read. */
#include "kelvash_guest.h"
#include "kelvash_guest_rtc.h"

#define RTC_INT1 1
#define RTC_STATUS2 4
#define REG_HALTCNT REG8(0x04000301)

static volatile u32 rtc_interrupts;
static volatile u32 vblank_interrupts;
static volatile u32 rtc_first;  /* 1 when the clock's interrupt came before any VBlank */

static void expect(int ok, u32 value) {
  if (!result_check(ok)) {
    result_value(KELVASH_RESULT->checks_run - 1);
    result_value(value);
  }
}

static void __attribute__((target("arm"))) sleep_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if ((flags & IRQ_RTC) && rtc_interrupts++ == 0 && vblank_interrupts == 0)
    rtc_first = 1;
  if (flags & IRQ_VBLANK)
    vblank_interrupts++;
}

/* Polls IF with IME 0 until the clock's next interrupt, then clears IF. */
static void wait_for_clock_edge(void) {
  REG_IF = IRQ_RTC;
  while (!(REG_IF & IRQ_RTC))
    ;
  REG_IF = ~0u;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SLEEP_WAKE);
  REG_RCNT = 0x8100; /* general-purpose mode, SI interrupt on */
  rtc_write_byte(RTC_INT1, 0x01);
  rtc_write_byte(RTC_STATUS2, 0x01);
  REG_DISPSTAT |= DISPSTAT_VBLANK_IRQ;
  REG_TM0CNT_L = 0;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_1;
  KELVASH_IRQ_HANDLER = (u32)sleep_irq_handler;
  REG_IME = 0;
  REG_IE = IRQ_RTC | IRQ_VBLANK | IRQ_TIMER0;

  /* 1: IME 0. */
  wait_for_clock_edge();
  bios_sleep();
  u32 flags = REG_IF;
  expect((flags & IRQ_RTC) != 0, flags);
  result_progress(1);

  /* 2: IME 1, the handler takes what IE and IF hold on waking. */
  wait_for_clock_edge();
  irq_enable_cpsr();
  REG_IME = 1;
  vblank_interrupts = 0;
  REG_HALTCNT = 0xC0;
  REG_IME = 0;
  expect(rtc_interrupts == 1, rtc_interrupts);
  expect(rtc_first == 1, vblank_interrupts);
  result_progress(2);

  REG_TM0CNT_H = 0;
  rtc_write_byte(RTC_STATUS2, 0x00);
  result_end();
  return 0;
}
