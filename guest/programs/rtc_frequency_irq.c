/* The real-time clock's selected-frequency steady interrupt (status 2 =
 * 01h), timed against the ARM7's timers 0 and 1 (F/1 and count-up: the
 * 33,513,982 Hz bus clock in 32 bits). GBATEK: each selected frequency is
 * a square wave; the signals are ANDed, so /INT is low while any of them
 * is low, and the SI interrupt comes on each fall of /INT.
 *
 * A 1 Hz fall marks the start of a clock second (the first interrupt after
 * the set-up may come from the set-up itself, so the second one is taken).
 * Then each INT1 setting of the table is written and the interrupts of the
 * next whole clock second are taken: their number must be the falls of the
 * ANDed signal (each frequency low for the first half of its period), and
 * each must come within RTC_IRQ_TOLERANCE bus cycles of its place in the
 * second (a fall in 1/32 s step j comes j * 33,513,982 / 32 cycles after
 * the second's start, which lies a whole number of seconds after the
 * reference fall).
 * values: per setting the interrupts counted in its second; then the
 * largest distance from its place of any interrupt (bus cycles); a failure
 * adds the setting and the value read. */
#include "kelvash_guest.h"
#include "kelvash_guest_rtc.h"

#define RTC_STATUS2 4
#define RTC_INT1 1

#define REG_TM1CNT_L REG16(0x04000104)
#define REG_TM1CNT_H REG16(0x04000106)
#define TIMER_COUNT_UP (1 << 2)

#define BUS_CYCLES_PER_SECOND 33513982u
#define RTC_IRQ_TOLERANCE 256u
#define LOG_SIZE 256u

static volatile u32 irq_times[LOG_SIZE];
static volatile u32 irq_count;

/* Timer 1 counts timer 0's overflows: read the pair until timer 1 holds
 * still across the read of timer 0. */
static u32 bus_time(void) {
  u32 high, low;
  do {
    high = REG_TM1CNT_L;
    low = REG_TM0CNT_L;
  } while (REG_TM1CNT_L != high);
  return (high << 16) | low;
}

static void __attribute__((target("arm"))) clock_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_RTC) {
    irq_times[irq_count % LOG_SIZE] = bus_time();
    irq_count++;
  }
}

static void wait_until(u32 time) {
  while ((s32)(bus_time() - time) < 0)
    bios_halt();
}

static void wait_for_interrupts(u32 count) {
  while (irq_count < count)
    bios_halt();
}

/* /INT in 1/32-second step j of a second, for the selected frequencies. */
static int signal_low(u32 selected, u32 step) {
  for (u32 bit = 0; bit < 5; bit++) {
    u32 period = 32u >> bit;
    if ((selected >> bit) & 1 && step % period < period / 2)
      return 1;
  }
  return 0;
}

static u32 step_offset(u32 step) { return step * BUS_CYCLES_PER_SECOND / 32; }

static u32 largest_distance;

/* Interrupts logged from `first` on whose time lies in the clock second
 * starting at `second`, matched one by one with the falls of the setting. */
static u32 count_second(u32 selected, u32 first, u32 second) {
  u32 counted = 0;
  u32 step = 0;
  for (u32 i = first; i < irq_count; i++) {
    u32 offset = irq_times[i % LOG_SIZE] - second + RTC_IRQ_TOLERANCE;
    if (offset >= BUS_CYCLES_PER_SECOND)
      continue;
    offset -= RTC_IRQ_TOLERANCE;
    counted++;
    /* The next fall of the signal in this second. */
    while (step < 32 && !(signal_low(selected, step) && !signal_low(selected, (step + 31) % 32)))
      step++;
    /* An interrupt past the falls counts as far off as it can be. */
    s32 difference = step < 32 ? (s32)(offset - step_offset(step)) : (s32)BUS_CYCLES_PER_SECOND;
    u32 distance = difference < 0 ? (u32)-difference : (u32)difference;
    if (distance > largest_distance)
      largest_distance = distance;
    step++;
  }
  return counted;
}

static u32 falls_per_second(u32 selected) {
  u32 falls = 0;
  for (u32 step = 0; step < 32; step++)
    falls += signal_low(selected, step) && !signal_low(selected, (step + 31) % 32);
  return falls;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_RTC_FREQUENCY_IRQ);
  REG_TM1CNT_H = 0;
  REG_TM0CNT_H = 0;
  REG_TM1CNT_L = 0;
  REG_TM0CNT_L = 0;
  REG_TM1CNT_H = TIMER_ENABLE | TIMER_COUNT_UP;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_PRESCALER_1;
  REG_RCNT = 0x8100;
  irq_start(clock_irq_handler, IRQ_RTC | IRQ_VBLANK);

  rtc_write_byte(RTC_STATUS2, 0x00);
  rtc_write_byte(RTC_INT1, 0x01);
  rtc_write_byte(RTC_STATUS2, 0x01);
  wait_for_interrupts(2);
  u32 reference = irq_times[1];

  static const u8 settings[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x18, 0x11};
  for (u32 i = 0; i < sizeof(settings); i++) {
    u32 selected = settings[i];
    rtc_write_byte(RTC_INT1, selected);
    u32 first = irq_count;
    /* The first whole second that starts an eighth of a second from now. */
    u32 seconds = (bus_time() + BUS_CYCLES_PER_SECOND / 8 - reference) / BUS_CYCLES_PER_SECOND + 1;
    u32 second = reference + seconds * BUS_CYCLES_PER_SECOND;
    KELVASH_RESULT->progress = i + 1;
    wait_until(second + BUS_CYCLES_PER_SECOND + BUS_CYCLES_PER_SECOND / 64);
    u32 counted = count_second(selected, first, second);
    result_value(counted);
    if (!result_check(counted == falls_per_second(selected))) {
      result_value(selected);
      result_value(counted);
    }
  }
  rtc_write_byte(RTC_STATUS2, 0x00);
  result_value(largest_distance);
  if (!result_check(largest_distance <= RTC_IRQ_TOLERANCE))
    result_value(largest_distance);
  result_end();
  return 0;
}
