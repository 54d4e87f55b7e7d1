/* The clock as the older homebrew libraries keep it on the ARM7: command
 * constants 0x6N sent most significant bit first, the clock reset when
 * status 1 shows a power loss, status 2 = 0x41 (INT1 as selected frequency,
 * INT2 alarm), INT1 = 1 Hz, an alarm 2 time, then one date/time read
 * turned into seconds since 1970 and kept in main RAM, counted on by the
 * 1 Hz interrupt through RCNT's SI line (RCNT = 0x8100, IF bit 7), the way
 * those libraries keep their time() word. After 240 frames (4 emulated
 * seconds) the word must still be the clock's time.
 * values: the seconds word, the seconds read at the start, the 1 Hz
 * interrupts counted, year, month, day, hours, minutes, seconds (from the
 * word at the end); PASS once written. */
#include "kelvash_guest.h"
#include "kelvash_guest_rtc.h"

#define READ_STATUS_REG1 0x61
#define WRITE_STATUS_REG1 0x60
#define READ_STATUS_REG2 0x63
#define WRITE_STATUS_REG2 0x62
#define READ_TIME_AND_DATE 0x65
#define WRITE_INT_REG1 0x68
#define WRITE_INT_REG2 0x6A
#define STATUS_POC 0x80
#define STATUS_BLD 0x40
#define STATUS_RESET 0x01
#define STATUS_24HRS 0x02
#define FRAMES 240

/* The time word in main RAM, as the library's transfer region holds it. */
#define UNIX_TIME REG32(0x02300000)

static volatile u32 vblanks;
static volatile u32 ticks;

/* Command constant most significant bit first, parameters least first. */
static void library_transaction(const u8 *command, u32 command_length, u8 *result,
                                u32 result_length) {
  rtc_select();
  rtc_send_byte(command[0], 1);
  for (u32 i = 1; i < command_length; i++)
    rtc_send_byte(command[i], 0);
  for (u32 i = 0; i < result_length; i++)
    result[i] = (u8)rtc_receive_byte();
  rtc_deselect();
}

static void __attribute__((target("arm"))) library_irq_handler(void) {
  u32 flags = REG_IF & REG_IE;
  REG_IF = flags;
  KELVASH_IRQ_FLAGS |= flags;
  if (flags & IRQ_RTC) {
    UNIX_TIME = UNIX_TIME + 1;
    ticks++;
  }
  if (flags & IRQ_VBLANK)
    vblanks++;
}

static u32 days_from_civil(u32 year, u32 month, u32 day) {
  static const u16 before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  u32 days = (year - 1970) * 365 + (year - 1969) / 4;
  days += before[month - 1] + day - 1;
  if (month > 2 && year % 4 == 0)
    days++;
  return days;
}

static void civil_from_seconds(u32 seconds, u32 *fields) {
  u32 days = seconds / 86400;
  u32 year = 1970;
  while (days >= (year % 4 == 0 ? 366u : 365u)) {
    days -= year % 4 == 0 ? 366 : 365;
    year++;
  }
  u32 month = 1;
  while (month < 12 && days_from_civil(year, month + 1, 1) - days_from_civil(year, 1, 1) <= days)
    month++;
  fields[0] = year;
  fields[1] = month;
  fields[2] = days - (days_from_civil(year, month, 1) - days_from_civil(year, 1, 1)) + 1;
  fields[3] = seconds % 86400 / 3600;
  fields[4] = seconds % 3600 / 60;
  fields[5] = seconds % 60;
}

static void library_init_clock(void) {
  REG_RCNT = 0x8100;
  u8 command[4];
  u8 status;
  command[0] = READ_STATUS_REG1;
  library_transaction(command, 1, &status, 1);
  if (status & (STATUS_POC | STATUS_BLD)) {
    command[0] = WRITE_STATUS_REG1;
    command[1] = status | STATUS_RESET;
    library_transaction(command, 2, 0, 0);
  }
  command[0] = READ_STATUS_REG2;
  library_transaction(command, 1, &command[1], 1);
  command[0] = WRITE_STATUS_REG2;
  command[1] = 0x41;
  library_transaction(command, 2, 0, 0);
  command[0] = WRITE_INT_REG1;
  command[1] = 0x01;
  library_transaction(command, 2, 0, 0);
  command[0] = WRITE_INT_REG2;
  command[1] = 0x00;
  command[2] = 0x21;
  command[3] = 0x35;
  library_transaction(command, 4, 0, 0);
}

static u32 library_read_clock(void) {
  u8 time[7];
  u8 command = READ_TIME_AND_DATE;
  u8 status;
  library_transaction(&command, 1, time, 7);
  command = READ_STATUS_REG1;
  library_transaction(&command, 1, &status, 1);
  if (status & STATUS_24HRS)
    time[4] &= 0x3F;
  u32 days = days_from_civil(2000 + rtc_bcd(time[0]), rtc_bcd(time[1]), rtc_bcd(time[2]));
  return days * 86400 + rtc_bcd(time[4]) * 3600 + rtc_bcd(time[5]) * 60 + rtc_bcd(time[6]);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_HOMEBREW_CLOCK);
  irq_start(library_irq_handler, IRQ_VBLANK);
  library_init_clock();
  /* The library reads the clock once and lets the 1 Hz interrupt count;
   * the read and the enable sit inside one interrupt-free stretch, so that
   * no tick falls between them. */
  REG_IME = 0;
  u32 start = library_read_clock();
  UNIX_TIME = start;
  REG_IE |= IRQ_RTC;
  REG_IME = 1;
  while (vblanks < FRAMES) {
    bios_halt();
    result_progress(vblanks);
  }
  REG_IME = 0;
  u32 now = UNIX_TIME;
  result_value(now);
  result_value(start);
  result_value(ticks);
  u32 fields[6];
  civil_from_seconds(now, fields);
  for (u32 i = 0; i < 6; i++)
    result_value(fields[i]);
  result_end();
  return 0;
}
