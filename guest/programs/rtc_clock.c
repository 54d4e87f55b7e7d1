/* The ARM7's real-time clock as GBATEK gives it, through bit-banged
 * transfers: every register written and read back (status 1 and 2, INT1 as
 * frequency register or as alarm 1 by status 2 bit 2, alarm 2, clock
 * adjustment, free register), date and time set and read in 24- and
 * 12-hour mode, commands whose fixed code is wrong ignored, transfers cut
 * short or run long by chip select without putting the next one out of
 * step, the software reset, RCNT's general-purpose bits, and the 1 Hz
 * interrupt through the SI line: IF bit 7 counted over 120 frames (2 +- 1)
 * with RCNT's SI interrupt on, none with it off.
 * values: the 1 Hz interrupts counted, then the checks run; a failure adds
 * its check number and the value read (in between). */
#include "kelvash_guest.h"
#include "kelvash_guest_rtc.h"

#define RTC_STATUS1 0
#define RTC_INT1 1
#define RTC_DATE_TIME 2
#define RTC_ADJUST 3
#define RTC_STATUS2 4
#define RTC_ALARM2 5
#define RTC_TIME 6
#define RTC_FREE 7

static volatile u32 rtc_interrupts;
static volatile u32 vblanks;

static void expect(int ok, u32 value) {
  if (!result_check(ok)) {
    result_value(KELVASH_RESULT->checks_run - 1);
    result_value(value);
  }
}

static void expect_bytes(const u8 *got, const u8 *wanted, u32 count) {
  for (u32 i = 0; i < count; i++)
    expect(got[i] == wanted[i], (i << 8) | got[i]);
}

static void __attribute__((target("arm"))) clock_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_RTC)
    rtc_interrupts++;
  if (flags & IRQ_VBLANK)
    vblanks++;
}

static void registers_round_trip(void) {
  expect(rtc_read_byte(RTC_STATUS1) == 0x02, rtc_read_byte(RTC_STATUS1));
  /* INT1 as alarm 1: three bytes (day of week, hour, minute). */
  rtc_write_byte(RTC_STATUS2, 0x04);
  expect(rtc_read_byte(RTC_STATUS2) == 0x04, rtc_read_byte(RTC_STATUS2));
  static const u8 alarm1[3] = {0x85, 0x92, 0xB0};
  u8 got[7];
  rtc_transfer(RTC_WRITE(RTC_INT1), alarm1, 3, 0, 0);
  rtc_transfer(RTC_READ(RTC_INT1), 0, 0, got, 3);
  expect_bytes(got, alarm1, 3);
  /* As frequency register: one byte, the same register as alarm 1's minute. */
  rtc_write_byte(RTC_STATUS2, 0x00);
  expect(rtc_read_byte(RTC_INT1) == 0xB0, rtc_read_byte(RTC_INT1));
  rtc_write_byte(RTC_INT1, 0x10);
  rtc_write_byte(RTC_STATUS2, 0x04);
  rtc_transfer(RTC_READ(RTC_INT1), 0, 0, got, 3);
  static const u8 alarm1_after[3] = {0x85, 0x92, 0x10};
  expect_bytes(got, alarm1_after, 3);
  rtc_write_byte(RTC_STATUS2, 0x00);

  static const u8 alarm2[3] = {0x83, 0xA1, 0x59};
  rtc_transfer(RTC_WRITE(RTC_ALARM2), alarm2, 3, 0, 0);
  rtc_transfer(RTC_READ(RTC_ALARM2), 0, 0, got, 3);
  expect_bytes(got, alarm2, 3);
  rtc_write_byte(RTC_ADJUST, 0x5A);
  expect(rtc_read_byte(RTC_ADJUST) == 0x5A, rtc_read_byte(RTC_ADJUST));
  rtc_write_byte(RTC_FREE, 0xC3);
  expect(rtc_read_byte(RTC_FREE) == 0xC3, rtc_read_byte(RTC_FREE));
  /* Status 1: 12-hour mode and the two general-purpose bits. */
  rtc_write_byte(RTC_STATUS1, 0x0C);
  expect(rtc_read_byte(RTC_STATUS1) == 0x0C, rtc_read_byte(RTC_STATUS1));
  rtc_write_byte(RTC_STATUS1, 0x02);
}

static void date_and_time(void) {
  /* 2031-07-15, day 2, 13:45:30 in 24-hour mode: the PM flag reads set. */
  static const u8 date[7] = {0x31, 0x07, 0x15, 0x02, 0x13, 0x45, 0x30};
  u8 got[7];
  rtc_transfer(RTC_WRITE(RTC_DATE_TIME), date, 7, 0, 0);
  rtc_transfer(RTC_READ(RTC_DATE_TIME), 0, 0, got, 7);
  static const u8 wanted[6] = {0x31, 0x07, 0x15, 0x02, 0x53, 0x45};
  expect_bytes(got, wanted, 6);
  expect(got[6] == 0x30 || got[6] == 0x31, got[6]);
  /* 12-hour mode: 1 PM. */
  rtc_write_byte(RTC_STATUS1, 0x00);
  rtc_transfer(RTC_READ(RTC_TIME), 0, 0, got, 3);
  expect(got[0] == 0x41, got[0]);
  /* 11 PM written in 12-hour mode reads 23 (with PM) in 24-hour mode; 12
   * o'clock is 00h with the PM flag. */
  static const u8 late[3] = {0x51, 0x59, 0x00};
  rtc_transfer(RTC_WRITE(RTC_TIME), late, 3, 0, 0);
  rtc_write_byte(RTC_STATUS1, 0x02);
  rtc_transfer(RTC_READ(RTC_DATE_TIME), 0, 0, got, 7);
  static const u8 wanted_late[6] = {0x31, 0x07, 0x15, 0x02, 0x63, 0x59};
  expect_bytes(got, wanted_late, 6);
  rtc_write_byte(RTC_STATUS1, 0x00);
  static const u8 noon[3] = {0x40, 0x00, 0x00};
  rtc_transfer(RTC_WRITE(RTC_TIME), noon, 3, 0, 0);
  rtc_write_byte(RTC_STATUS1, 0x02);
  rtc_transfer(RTC_READ(RTC_TIME), 0, 0, got, 3);
  expect(got[0] == 0x52, got[0]);
  /* The day of week is a counter of its own: written 5 with the same date. */
  static const u8 friday[7] = {0x31, 0x07, 0x15, 0x05, 0x08, 0x00, 0x00};
  rtc_transfer(RTC_WRITE(RTC_DATE_TIME), friday, 7, 0, 0);
  rtc_transfer(RTC_READ(RTC_DATE_TIME), 0, 0, got, 7);
  expect(got[3] == 0x05 && got[4] == 0x08, (got[3] << 8) | got[4]);
}

static void transfers_in_step(void) {
  u8 got[7];
  /* A command without the fixed code 0110 is ignored: the read gives 0. */
  rtc_transfer(0x80 | (RTC_DATE_TIME << 4), 0, 0, got, 1);
  expect(got[0] == 0x00, got[0]);
  /* Cut short after four bits, then run past its last byte: the next
   * transfers still start with their command. */
  rtc_select();
  rtc_send_byte(RTC_READ(RTC_FREE), 0);
  for (u32 bit = 0; bit < 4; bit++)
    rtc_receive_bit();
  rtc_deselect();
  expect(rtc_read_byte(RTC_FREE) == 0xC3, rtc_read_byte(RTC_FREE));
  rtc_transfer(RTC_READ(RTC_ADJUST), 0, 0, got, 3);
  expect(got[0] == 0x5A, got[0]);
  expect(rtc_read_byte(RTC_FREE) == 0xC3, rtc_read_byte(RTC_FREE));
  /* A write cut after its command byte changes nothing. */
  rtc_select();
  rtc_send_byte(RTC_WRITE(RTC_FREE), 0);
  rtc_deselect();
  expect(rtc_read_byte(RTC_FREE) == 0xC3, rtc_read_byte(RTC_FREE));
  /* The command byte sent most significant bit first, as 0x6F. */
  rtc_select();
  rtc_send_byte(0x6F, 1);
  u32 free = rtc_receive_byte();
  rtc_deselect();
  expect(free == 0xC3, free);
}

static void software_reset(void) {
  rtc_write_byte(RTC_STATUS1, 0x03);
  u8 got[7];
  rtc_transfer(RTC_READ(RTC_DATE_TIME), 0, 0, got, 7);
  static const u8 start[6] = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  expect_bytes(got, start, 6);
  expect(rtc_read_byte(RTC_FREE) == 0x00, rtc_read_byte(RTC_FREE));
  expect(rtc_read_byte(RTC_ADJUST) == 0x00, rtc_read_byte(RTC_ADJUST));
  expect(rtc_read_byte(RTC_STATUS1) == 0x02, rtc_read_byte(RTC_STATUS1));
}

static u32 count_interrupts(u32 frames) {
  u32 start = vblanks;
  rtc_interrupts = 0;
  while (vblanks - start < frames)
    bios_halt();
  return rtc_interrupts;
}

static void one_hertz_interrupt(void) {
  /* General-purpose mode: bits 9-13 do not exist; SI as input reads /INT,
   * high while no interrupt is selected. */
  REG_RCNT = 0xBEBB;
  expect(REG_RCNT == 0x80BF, REG_RCNT);
  REG_RCNT = 0x8100;
  irq_start(clock_irq_handler, IRQ_RTC | IRQ_VBLANK);
  rtc_write_byte(RTC_INT1, 0x01);
  rtc_write_byte(RTC_STATUS2, 0x01);
  u32 count = count_interrupts(120);
  result_value(count);
  expect(count >= 1 && count <= 3, count);
  /* Flagged in status 1 (and cleared by the read). */
  expect((rtc_read_byte(RTC_STATUS1) & 0x10) != 0, 0);
  REG_RCNT = 0x8000;
  count = count_interrupts(60);
  expect(count == 0, count);
  rtc_write_byte(RTC_STATUS2, 0x00);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_RTC_CLOCK);
  registers_round_trip();
  date_and_time();
  transfers_in_step();
  software_reset();
  one_hertz_interrupt();
  result_value(KELVASH_RESULT->checks_run);
  result_end();
  return 0;
}
