/* The real-time clock's per-minute and alarm interrupts, timed against the
 * ARM7's timers 0 and 1 (F/1 and count-up: the 33,513,982 Hz bus clock in
 * 32 bits) and seen on RCNT's SI bit (bit 2, general-purpose mode with SI
 * as input: /INT's level). Each case sets the clock two seconds before a
 * minute carry, 13:mm:58 on 2031-07-15 (day of week 2), then waits for the
 * carry's interrupt:
 * - per-minute steady 2 (status 2 = 07h): /INT low for 0.0079 s, 256 ticks
 *   of the 32,768 Hz oscillator (261,828 bus cycles), from the carry;
 * - per-minute edge (02h): /INT falls at the carry and stays low, a second
 *   later too, until a read of status 1 (INT1 flag set) lets it go;
 * - per-minute steady 1 (03h): /INT falls at the carry and is still low a
 *   second later; set back to 29 s, it rises with the 30th second;
 * - alarm 1 (04h; day 2, 13h PM, the carry's minute) and alarm 2 (status 2
 *   bit 6; INT2 flag) as the edge interrupt.
 * Every case takes exactly one interrupt, at a carry: the clock then reads
 * the new minute and 00 seconds.
 * values: the pulse of steady 2 (bus cycles from the interrupt to the rise
 * seen on SI), then per case the interrupts taken; a failure adds its check
 * number and the value read. */
#include "kelvash_guest.h"
#include "kelvash_guest_rtc.h"

#define RTC_STATUS1 0
#define RTC_INT1 1
#define RTC_DATE_TIME 2
#define RTC_STATUS2 4
#define RTC_ALARM2 5
#define RTC_TIME 6

#define REG_TM1CNT_L REG16(0x04000104)
#define REG_TM1CNT_H REG16(0x04000106)
#define TIMER_COUNT_UP (1 << 2)

#define BUS_CYCLES_PER_SECOND 33513982u
/* 256 / 32768 s. */
#define STEADY2_PULSE 261828u
#define PULSE_TOLERANCE 1024u
#define RCNT_SI 0x04

static volatile u32 irq_time;
static volatile u32 irq_count;

static void expect(int ok, u32 value) {
  if (!result_check(ok)) {
    result_value(KELVASH_RESULT->checks_run - 1);
    result_value(value);
  }
}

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
    irq_time = bus_time();
    irq_count++;
  }
}

static u32 si_high(void) { return REG_RCNT & RCNT_SI; }

static void wait_until(u32 time) {
  while ((s32)(bus_time() - time) < 0)
    bios_halt();
}

/* Sets 13:mm:58, then status 2, and waits for the interrupt at the carry
 * (at most three seconds); checks the clock reads mm + 1 minutes, 00
 * seconds then. */
static void set_time_and_wait(u32 minute, u32 status2) {
  const u8 date[7] = {0x31, 0x07, 0x15, 0x02, 0x13, (u8)minute, 0x58};
  rtc_transfer(RTC_WRITE(RTC_DATE_TIME), date, 7, 0, 0);
  rtc_write_byte(RTC_STATUS2, status2);
  expect(si_high(), REG_RCNT);
  irq_count = 0;
  u32 limit = bus_time() + 3 * BUS_CYCLES_PER_SECOND;
  while (irq_count == 0 && (s32)(bus_time() - limit) < 0)
    bios_halt();
  expect(irq_count == 1, irq_count);
  u8 now[3];
  rtc_transfer(RTC_READ(RTC_TIME), 0, 0, now, 3);
  expect(now[1] == minute + 1 && now[2] == 0x00, (now[1] << 8) | now[2]);
}

/* The latched kinds: /INT low a second after the interrupt, with no other
 * interrupt; the read of status 1 shows the flag and lets /INT rise. */
static void expect_held_until_read(u32 flag) {
  wait_until(irq_time + BUS_CYCLES_PER_SECOND);
  expect(!si_high(), REG_RCNT);
  u32 status = rtc_read_byte(RTC_STATUS1);
  expect((status & 0x30) == flag, status);
  expect(si_high(), REG_RCNT);
  result_value(irq_count);
  expect(irq_count == 1, irq_count);
}

static void steady_pulse(void) {
  set_time_and_wait(0x45, 0x07);
  while (!si_high())
    ;
  u32 pulse = bus_time() - irq_time;
  result_value(pulse);
  expect(pulse + PULSE_TOLERANCE >= STEADY2_PULSE && pulse <= STEADY2_PULSE + PULSE_TOLERANCE,
         pulse);
  /* No second interrupt before the next minute. */
  wait_until(irq_time + BUS_CYCLES_PER_SECOND);
  result_value(irq_count);
  expect(irq_count == 1 && si_high(), irq_count);
  expect((rtc_read_byte(RTC_STATUS1) & 0x30) == 0x10, 0);
}

static void minute_edge(void) {
  set_time_and_wait(0x46, 0x02);
  expect_held_until_read(0x10);
}

static void steady_half_minute(void) {
  set_time_and_wait(0x47, 0x03);
  wait_until(irq_time + BUS_CYCLES_PER_SECOND);
  expect(!si_high(), REG_RCNT);
  /* 29 s: still low, until the 30th second begins. */
  static const u8 late[3] = {0x53, 0x48, 0x29};
  rtc_transfer(RTC_WRITE(RTC_TIME), late, 3, 0, 0);
  expect(!si_high(), REG_RCNT);
  wait_until(bus_time() + BUS_CYCLES_PER_SECOND + BUS_CYCLES_PER_SECOND / 16);
  expect(si_high(), REG_RCNT);
  result_value(irq_count);
  expect(irq_count == 1, irq_count);
  rtc_write_byte(RTC_STATUS2, 0x00);
  rtc_read_byte(RTC_STATUS1);
}

static void alarm1(void) {
  rtc_write_byte(RTC_STATUS2, 0x04);
  /* Day 2, 13h (PM flag set, as the hour register reads), minute 49. */
  static const u8 alarm[3] = {0x82, 0xD3, 0xC9};
  rtc_transfer(RTC_WRITE(RTC_INT1), alarm, 3, 0, 0);
  set_time_and_wait(0x48, 0x04);
  expect_held_until_read(0x10);
  rtc_write_byte(RTC_STATUS2, 0x00);
}

static void alarm2(void) {
  static const u8 alarm[3] = {0x82, 0xD3, 0xD1};
  rtc_transfer(RTC_WRITE(RTC_ALARM2), alarm, 3, 0, 0);
  set_time_and_wait(0x50, 0x40);
  expect_held_until_read(0x20);
  rtc_write_byte(RTC_STATUS2, 0x00);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_RTC_MINUTE_IRQ);
  REG_TM1CNT_H = 0;
  REG_TM0CNT_H = 0;
  REG_TM1CNT_L = 0;
  REG_TM0CNT_L = 0;
  REG_TM1CNT_H = TIMER_ENABLE | TIMER_COUNT_UP;
  REG_TM0CNT_H = TIMER_ENABLE | TIMER_PRESCALER_1;
  REG_RCNT = 0x8100;
  irq_start(clock_irq_handler, IRQ_RTC | IRQ_VBLANK);
  rtc_write_byte(RTC_STATUS2, 0x00);
  rtc_write_byte(RTC_STATUS1, 0x02);
  rtc_read_byte(RTC_STATUS1);

  KELVASH_RESULT->progress = 1;
  steady_pulse();
  rtc_write_byte(RTC_STATUS2, 0x00);
  KELVASH_RESULT->progress = 2;
  minute_edge();
  rtc_write_byte(RTC_STATUS2, 0x00);
  KELVASH_RESULT->progress = 3;
  steady_half_minute();
  KELVASH_RESULT->progress = 4;
  alarm1();
  KELVASH_RESULT->progress = 5;
  alarm2();
  result_end();
  return 0;
}
