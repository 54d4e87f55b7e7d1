// The real-time clock's serial protocol. Chip select (bit 2) going high
// starts a transfer and going low ends it; while selected, falling clock
// edges move bits, least significant first in the order they travel: a
// command byte (fixed code 0110, command, read flag), then parameter bytes
// in or out.
#include "rtc.h"

#include "system.h"

#define RTC_SELECT 0x04
#define RTC_CLOCK 0x02
#define RTC_DATA_OUT 0x10

// INT1 is one byte (frequency) or three (alarm 1) as status 2 bit 2 says.
static u32 rtc_parameter_count(rtc_struct *rtc, u32 command) {
  static const u8 counts[8] = {1, 1, 7, 1, 1, 3, 3, 1};
  if (command == RTC_COMMAND_ALARM_TIME1 && (rtc->status2 & 0x04)) return 3;
  return counts[command];
}

// The hour a written register means: the PM flag counts only in 12-hour
// mode (in 24-hour mode it is read-only).
static u32 rtc_hour_of_register(rtc_struct *rtc, u32 value) {
  u32 hour = bcd_to_hex(value & 0x3F);
  if (rtc->status1 & 0x02) return hour;
  return hour % 12 + ((value & 0x40) ? 12 : 0);
}

static void rtc_clock_fields(rtc_struct *rtc, struct tm *clock) {
  time_t seconds = (time_t)rtc_clock_seconds(rtc);
  gmtime_r(&seconds, clock);
}

// Transfer order: year, month, day, day of week, hours, minutes, seconds.
static void rtc_date_time_bytes(rtc_struct *rtc, u8 *bytes) {
  struct tm clock;
  rtc_clock_fields(rtc, &clock);
  bytes[0] = (u8)hex_to_bcd((u32)(clock.tm_year + 1900 - 2000) % 100);
  bytes[1] = (u8)hex_to_bcd((u32)clock.tm_mon + 1);
  bytes[2] = (u8)hex_to_bcd((u32)clock.tm_mday);
  bytes[3] = (u8)((clock.tm_wday + rtc->day_of_week_offset) % 7);
  bytes[4] = (u8)rtc_hour_register(rtc, (u32)clock.tm_hour);
  bytes[5] = (u8)hex_to_bcd((u32)clock.tm_min);
  bytes[6] = (u8)hex_to_bcd((u32)clock.tm_sec);
}

// Moves the clock to the date and time given (transfer order as above); the
// clock runs on from there.
static void rtc_set_date_time(rtc_struct *rtc, const u8 *bytes) {
  struct tm when = {};
  when.tm_year = (int)bcd_to_hex(bytes[0]) + 100;
  when.tm_mon = (int)bcd_to_hex(bytes[1] & 0x1F) - 1;
  when.tm_mday = (int)bcd_to_hex(bytes[2] & 0x3F);
  when.tm_hour = (int)rtc_hour_of_register(rtc, bytes[4]);
  when.tm_min = (int)bcd_to_hex(bytes[5] & 0x7F);
  when.tm_sec = (int)bcd_to_hex(bytes[6] & 0x7F);
  s64 target = (s64)timegm(&when);
  rtc->time_offset = (s32)(target - (rtc_clock_seconds(rtc) - rtc->time_offset));
  struct tm set;
  time_t target_time = (time_t)target;
  gmtime_r(&target_time, &set);
  rtc->day_of_week_offset = (u8)(((bytes[3] & 7) + 7 - set.tm_wday % 7) % 7);
}

// Status 1 bit 0: every register back to its reset value and the clock to
// 2000-01-01 00:00:00; the written mode bits stay.
static void rtc_software_reset(rtc_struct *rtc, u32 written) {
  static const u8 start[7] = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
  rtc->status1 = (u8)(written & 0x0E);
  rtc->status2 = 0;
  memset(rtc->alarm1, 0, sizeof(rtc->alarm1));
  memset(rtc->alarm2, 0, sizeof(rtc->alarm2));
  rtc->clock_adjust = 0;
  rtc->free_register = 0;
  rtc_set_date_time(rtc, start);
  // The time is set in the new mode: in 12-hour mode 00h is midnight too.
}

// Register bytes of a read command, in transfer order.
static void rtc_read_register(rtc_struct *rtc, u8 *bytes) {
  switch (rtc->command) {
    case RTC_COMMAND_STATUS1:
      bytes[0] = rtc->status1;
      rtc->status1 &= 0x0F;  // the flags clear when read
      return;
    case RTC_COMMAND_STATUS2: bytes[0] = rtc->status2; return;
    case RTC_COMMAND_FULL_TIME: rtc_date_time_bytes(rtc, bytes); return;
    case RTC_COMMAND_TIME_OF_DAY: {
      u8 all[7];
      rtc_date_time_bytes(rtc, all);
      memcpy(bytes, all + 4, 3);
      return;
    }
    case RTC_COMMAND_ALARM_TIME1:
      if (rtc->status2 & 0x04)
        memcpy(bytes, rtc->alarm1, 3);
      else
        bytes[0] = rtc->alarm1[2];
      return;
    case RTC_COMMAND_ALARM_TIME2: memcpy(bytes, rtc->alarm2, 3); return;
    case RTC_COMMAND_CLOCK_ADJUST: bytes[0] = rtc->clock_adjust; return;
    default: bytes[0] = rtc->free_register; return;
  }
}

static void rtc_write_register(rtc_struct *rtc, const u8 *bytes) {
  switch (rtc->command) {
    case RTC_COMMAND_STATUS1:
      if (bytes[0] & 0x01)
        rtc_software_reset(rtc, bytes[0]);
      else
        rtc->status1 = (u8)((rtc->status1 & 0xF0) | (bytes[0] & 0x0E));
      return;
    case RTC_COMMAND_STATUS2: rtc->status2 = bytes[0]; return;
    case RTC_COMMAND_FULL_TIME: rtc_set_date_time(rtc, bytes); return;
    case RTC_COMMAND_TIME_OF_DAY: {
      u8 all[7];
      rtc_date_time_bytes(rtc, all);
      memcpy(all + 4, bytes, 3);
      rtc_set_date_time(rtc, all);
      return;
    }
    case RTC_COMMAND_ALARM_TIME1:
      if (rtc->status2 & 0x04) {
        rtc->alarm1[0] = bytes[0] & 0x87;
        rtc->alarm1[1] = bytes[1];
        rtc->alarm1[2] = bytes[2];
      } else {
        rtc->alarm1[2] = bytes[0];
      }
      return;
    case RTC_COMMAND_ALARM_TIME2:
      rtc->alarm2[0] = bytes[0] & 0x87;
      rtc->alarm2[1] = bytes[1];
      rtc->alarm2[2] = bytes[2];
      return;
    case RTC_COMMAND_CLOCK_ADJUST: rtc->clock_adjust = bytes[0]; return;
    default: rtc->free_register = bytes[0]; return;
  }
}

// The parameter buffer holds the bytes last first: index 0 travels last.
static void rtc_receive_byte(rtc_struct *rtc, u8 byte) {
  if (rtc->state == RTC_STATE_IGNORING) return;
  if (rtc->state == RTC_STATE_WRITING) {
    if (rtc->parameter_buffer_position > 0) {
      rtc->parameter_buffer_position--;
      rtc->parameter_buffer[rtc->parameter_buffer_position] = byte;
    }
    if (rtc->parameter_buffer_position == 0) {
      u32 count = rtc_parameter_count(rtc, rtc->command);
      u8 bytes[8];
      for (u32 i = 0; i < count; i++) bytes[i] = rtc->parameter_buffer[count - 1 - i];
      rtc_write_register(rtc, bytes);
      rtc->state = RTC_STATE_IDLE;
      rtc_interrupt_settings_changed(rtc);
    }
    return;
  }
  if ((byte & 0x0F) != 0x06) {
    rtc->state = RTC_STATE_IGNORING;
    return;
  }
  rtc->command = (byte >> 4) & 7;
  u32 count = rtc_parameter_count(rtc, rtc->command);
  if (!(byte & 0x80)) {
    rtc->state = RTC_STATE_WRITING;
    rtc->parameter_buffer_position = (u8)count;
    return;
  }
  u8 bytes[8] = {};
  rtc_read_register(rtc, bytes);
  // Reading status 1 clears the flags that hold /INT low.
  if (rtc->command == RTC_COMMAND_STATUS1) rtc_interrupt_settings_changed(rtc);
  for (u32 i = 0; i < count; i++) rtc->parameter_buffer[count - 1 - i] = bytes[i];
  rtc->state = RTC_STATE_READING;
  rtc->parameter_buffer_position = (u8)(count - 1);
  rtc->shift_register = rtc->parameter_buffer[count - 1];
}

static void rtc_send_bit(rtc_struct *rtc) {
  rtc->last_output_bit = rtc->shift_register & 1;
  rtc->shift_register >>= 1;
  rtc->shift_register_position = (rtc->shift_register_position + 1) & 7;
  if (rtc->shift_register_position != 0) return;
  if (rtc->parameter_buffer_position > 0) {
    rtc->parameter_buffer_position--;
    rtc->shift_register = rtc->parameter_buffer[rtc->parameter_buffer_position];
  } else {
    rtc->state = RTC_STATE_IDLE;
  }
}

static void rtc_start_transfer(rtc_struct *rtc) {
  rtc->state = RTC_STATE_IDLE;
  rtc->shift_register = 0;
  rtc->shift_register_position = 0;
  rtc->parameter_buffer_position = 0;
}

static void rtc_clock_edge(rtc_struct *rtc, u32 value) {
  if (value & RTC_DATA_OUT) {
    rtc->shift_register = (u8)(((value & 1) << 7) | (rtc->shift_register >> 1));
    rtc->shift_register_position = (rtc->shift_register_position + 1) & 7;
    if (rtc->shift_register_position == 0) rtc_receive_byte(rtc, rtc->shift_register);
  } else if (rtc->state == RTC_STATE_READING) {
    rtc_send_bit(rtc);
  } else {
    rtc->last_output_bit = 0;
  }
}

u32 rtc_write(rtc_struct *rtc, u32 value) {
  u32 select = (value & RTC_SELECT) ? 1 : 0;
  bool falling_edge = rtc->last_clock && !(value & RTC_CLOCK);
  // Any edge of chip select ends the transfer in progress, so a program
  // that sends more or fewer bytes than a command takes starts the next
  // command in step.
  if (select != rtc->last_select) rtc_start_transfer(rtc);
  rtc->last_select = (u8)select;
  rtc->last_clock = (value >> 1) & 1;
  if (select && falling_edge) rtc_clock_edge(rtc, value);
  if (value & RTC_DATA_OUT) return value;
  return (value & ~1u) | rtc->last_output_bit;
}
