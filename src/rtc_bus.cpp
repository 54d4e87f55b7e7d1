// The real-time clock's serial protocol. Only falling clock edges move it:
// the game shifts in a command byte, then parameter bytes in or out, least
// significant bit first.
#include "rtc.h"

#include "system.h"

static const u8 rtc_parameter_counts[8] = {1, 1, 7, 1, 1, 3, 3, 1};

static u8 rtc_hours(rtc_struct *rtc, u32 hour) {
  u32 afternoon = hour >= 12 ? 0x40 : 0;
  if (afternoon && !(rtc->status1 & 0x02)) hour -= 12;
  return (u8)(hex_to_bcd(hour) | afternoon);
}

// Index 0 is sent last.
static void rtc_fill_read_buffer(rtc_struct *rtc) {
  time_t now = rtc_current_time(rtc);
  struct tm local;
  u8 *buffer = rtc->parameter_buffer;

  switch (rtc->command) {
    case RTC_COMMAND_STATUS1: buffer[0] = rtc->status1; return;
    case RTC_COMMAND_STATUS2: buffer[0] = rtc->status2; return;
    case RTC_COMMAND_FULL_TIME:
    case RTC_COMMAND_TIME_OF_DAY:
      localtime_r(&now, &local);
      buffer[0] = (u8)hex_to_bcd(local.tm_sec);
      buffer[1] = (u8)hex_to_bcd(local.tm_min);
      buffer[2] = rtc_hours(rtc, local.tm_hour);
      if (rtc->command == RTC_COMMAND_FULL_TIME) {
        buffer[3] = (u8)local.tm_wday;
        buffer[4] = (u8)hex_to_bcd(local.tm_mday);
        buffer[5] = (u8)hex_to_bcd(local.tm_mon + 1);
        buffer[6] = (u8)hex_to_bcd((u32)(local.tm_year + 1900 - 2000) % 100);
      }
      return;
    default: printf("Unsupported RTC command read: %x\n", rtc->command); return;
  }
}

static void rtc_receive_byte(rtc_struct *rtc, u8 byte) {
  if (rtc->state == RTC_STATE_WRITING) {
    // Parameter bytes are accepted and dropped; the last one ends the command.
    if (rtc->parameter_buffer_position > 0) {
      rtc->parameter_buffer_position--;
      rtc->parameter_buffer[rtc->parameter_buffer_position] = byte;
    }
    if (rtc->parameter_buffer_position == 0) {
      printf("Unsupported RTC command write: %x\n", rtc->command);
      rtc->state = RTC_STATE_IDLE;
    }
    return;
  }
  rtc->command = (byte >> 4) & 7;
  u8 count = rtc_parameter_counts[rtc->command];
  if (!(byte & 0x80)) {
    rtc->state = RTC_STATE_WRITING;
    rtc->parameter_buffer_position = count;
    return;
  }
  rtc->state = RTC_STATE_READING;
  rtc_fill_read_buffer(rtc);
  rtc->parameter_buffer_position = count - 1;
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

u32 rtc_write(rtc_struct *rtc, u32 value) {
  bool falling_edge = rtc->last_clock && !(value & 0x02);
  rtc->last_clock = (value >> 1) & 1;
  if (falling_edge) {
    if (value & 0x10) {
      rtc->shift_register = (u8)(((value & 1) << 7) | (rtc->shift_register >> 1));
      rtc->shift_register_position = (rtc->shift_register_position + 1) & 7;
      if (rtc->shift_register_position == 0) rtc_receive_byte(rtc, rtc->shift_register);
    } else if (rtc->state == RTC_STATE_READING) {
      rtc_send_bit(rtc);
    } else {
      rtc->last_output_bit = 0;
    }
  }
  return (value & ~1u) | rtc->last_output_bit;
}
