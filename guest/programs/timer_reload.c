/* Timers on either CPU, with interrupts masked (IME 0) and IF polled:
 * - a reload value written to a running timer takes effect at its next
 *   overflow; reads of the running count stay on the old period until then;
 * - a count-up timer overflows like any other: it raises its interrupt,
 *   reloads (with a reload written while it runs) and counts up the next
 *   count-up timer of the chain.
 * Timer 1 at F/64 (or timer 3) measures periods in ticks of 128 ARM9 cycles.
 * values[0] = checks; a failure adds its check number and the value read. */
#include "kelvash_guest.h"

#define TMCNT_L(n) REG16(0x04000100 + 4 * (n))
#define TMCNT_H(n) REG16(0x04000102 + 4 * (n))
#define TIMER_COUNT_UP (1 << 2)
#define TIMER_PRESCALER_64 1
#define IRQ_TIMER(n) (1u << (3 + (n)))
#define IRQ_TIMERS 0x78u

static void expect(int ok, u32 value) {
  if (!result_check(ok)) {
    result_value(KELVASH_RESULT->checks_run - 1);
    result_value(value);
  }
}

static void expect_range(u32 value, u32 low, u32 high) {
  expect(value >= low && value <= high, value);
}

static void stop_timers(void) {
  for (u32 n = 0; n < 4; n++)
    TMCNT_H(n) = 0;
  REG_IF = IRQ_TIMERS;
}

/* IF's bits of `wanted` once one is set (0 when none comes), acknowledged. */
static u32 wait_for(u32 wanted) {
  for (u32 polls = 0; polls < 4000000; polls++) {
    u32 flags = REG_IF & wanted;
    if (flags) {
      REG_IF = flags;
      return flags;
    }
  }
  return 0;
}

static void reload_of_running_timer(void) {
  stop_timers();
  TMCNT_L(3) = 0;
  TMCNT_H(3) = TIMER_ENABLE | TIMER_PRESCALER_64;
  TMCNT_L(0) = 0xFF00;
  TMCNT_H(0) = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_64;
  u32 before = TMCNT_L(0);
  TMCNT_L(0) = 0xFFF0;
  u32 after = TMCNT_L(0);
  /* Still the first period, counting from 0xFF00. */
  expect_range(before, 0xFF00, 0xFF08);
  expect_range(after, before, before + 2);

  expect(wait_for(IRQ_TIMER(0)) != 0, 0);
  u32 first = TMCNT_L(3);
  expect_range(TMCNT_L(0), 0xFFF0, 0xFFF3);
  expect_range(first, 0x100, 0x104);
  /* Then periods of 16 ticks. */
  for (u32 i = 0; i < 2; i++) {
    expect(wait_for(IRQ_TIMER(0)) != 0, i);
    u32 now = TMCNT_L(3);
    expect_range((now - first) & 0xFFFF, 15, 17);
    first = now;
  }
  stop_timers();
}

static void count_up_overflow(void) {
  stop_timers();
  TMCNT_L(2) = 0;
  TMCNT_H(2) = TIMER_ENABLE | TIMER_COUNT_UP;
  TMCNT_L(1) = 0xFFFC;
  TMCNT_H(1) = TIMER_ENABLE | TIMER_IRQ | TIMER_COUNT_UP;
  TMCNT_L(0) = 0xFF00;
  TMCNT_H(0) = TIMER_ENABLE | TIMER_IRQ | TIMER_PRESCALER_64;

  /* Timer 1 overflows at timer 0's 4th overflow (0xFFFC..0xFFFF), then at
   * the 8th; a reload of 0xFFFE written after the first takes effect at the
   * second, so the third comes at the 10th. */
  static const u32 expected_overflow[3] = {4, 8, 10};
  static const u32 expected_count[3] = {0xFFFC, 0xFFFE, 0xFFFE};
  u32 overflows = 0, seen = 0;
  while (seen < 3 && overflows < 12) {
    u32 flags = wait_for(IRQ_TIMER(0) | IRQ_TIMER(1));
    if (!flags)
      break;
    if (flags & IRQ_TIMER(0))
      overflows++;
    if (!(flags & IRQ_TIMER(1)))
      continue;
    expect(overflows == expected_overflow[seen], overflows);
    expect(TMCNT_L(1) == expected_count[seen], TMCNT_L(1));
    expect(TMCNT_L(2) == seen + 1, TMCNT_L(2));
    if (seen == 0) {
      TMCNT_L(1) = 0xFFFE;
      /* The count goes on from where it was. */
      expect(TMCNT_L(1) == 0xFFFC, TMCNT_L(1));
    }
    seen++;
  }
  expect(seen == 3, seen);
  stop_timers();
}

int main(void) {
  result_begin(KELVASH_PROGRAM_TIMER_RELOAD);
  REG_IME = 0;
  reload_of_running_timer();
  count_up_overflow();
  result_progress(1);
  result_end();
  for (;;)
    bios_halt();
}
