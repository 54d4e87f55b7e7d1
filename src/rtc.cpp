// The real-time clock: its time base, reset, /INT line and save-state
// section; the serial protocol and the registers are in rtc_bus.cpp.
#include "rtc.h"

#include "cpu.h"
#include "mem_file.h"
#include "system.h"

void initialize_rtc(rtc_struct *rtc, system_struct *system) { rtc->system = system; }

// The registers a game writes, the clock's offset and the /INT line, as at
// power-on; also what a state older than version 15 leaves them at.
static void rtc_reset_registers(rtc_struct *rtc) {
  rtc->last_select = 0;
  memset(rtc->alarm1, 0, sizeof(rtc->alarm1));
  memset(rtc->alarm2, 0, sizeof(rtc->alarm2));
  rtc->clock_adjust = 0;
  rtc->free_register = 0;
  rtc->day_of_week_offset = 0;
  rtc->interrupt_low = 0;
  rtc->time_offset = 0;
}

void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time) {
  rtc->status1 = 2;
  rtc->status2 = 0;
  rtc->state = RTC_STATE_IDLE;
  rtc->last_output_bit = 0;
  rtc->shift_register = 0;
  rtc->shift_register_position = 0;
  rtc->parameter_buffer_position = 0;
  rtc->last_clock = 0;
  // A new start of the program goes back to the host clock: what a date or
  // time write set lives only as long as this run (and its save states).
  rtc_reset_registers(rtc);
  if (use_custom_time) {
    time_t custom = (time_t)(s32)custom_time;
    printf("Using custom RTC time: %s", ctime(&custom));
    rtc->base_time = (s32)custom_time;
  } else {
    rtc->base_time = (s32)time(nullptr);
  }
  rtc->last_minute = (u32)(rtc_clock_seconds(rtc) / 60);
}

time_t rtc_current_time(rtc_struct *rtc) {
  system_struct *system = rtc->system;
  if (system->config.rtc_system_time) return time(nullptr);
  return (time_t)rtc->base_time + (time_t)(system->frame_number / 60);
}

s64 rtc_clock_seconds(rtc_struct *rtc) {
  time_t now = rtc_current_time(rtc);
  struct tm local;
  localtime_r(&now, &local);
  return (s64)timegm(&local) + rtc->time_offset;
}

u32 hex_to_bcd(u32 value) { return (value / 10) * 16 + value % 10; }

u32 bcd_to_hex(u32 value) { return (value >> 4) * 10 + (value & 0xF); }

u32 rtc_hour_register(rtc_struct *rtc, u32 hour) {
  u32 afternoon = hour >= 12 ? 0x40 : 0;
  if (!(rtc->status1 & 0x02)) hour %= 12;  // 12-hour mode: 12 o'clock is 00h
  return hex_to_bcd(hour) | afternoon;
}

// Alarm registers: day of week, hour, minute, each compared only when its
// bit 7 asks for it. Hours compare as the hour register would read.
static bool rtc_alarm_matches(const u8 *alarm, const struct tm *clock, u32 hour_register) {
  if ((alarm[0] & 0x80) && (u32)(alarm[0] & 7) != (u32)clock->tm_wday) return false;
  if ((alarm[1] & 0x80) && (alarm[1] & 0x7F) != (hour_register & 0x7F)) return false;
  if ((alarm[2] & 0x80) && (alarm[2] & 0x7F) != hex_to_bcd((u32)clock->tm_min)) return false;
  return true;
}

// INT1 as status register 2 bits 0-3 select it; true while /INT is low.
static bool rtc_int1_low(rtc_struct *rtc, const struct tm *clock, bool new_minute) {
  u32 mode = rtc->status2 & 0x0F;
  if (mode & 0x08) return false;  // 32 kHz output: far above the frame step
  if ((mode & 0x0B) == 0x01) {
    // Selected frequencies, each low for the first half of its period, so
    // that the 1 Hz signal falls as a second begins.
    u64 frame = rtc->system->frame_number;
    for (u32 bit = 0; bit < 5; bit++) {
      if ((rtc->alarm1[2] >> bit) & 1 && !(((frame * 2 * (1u << bit)) / 60) & 1)) return true;
    }
    return false;
  }
  if ((mode & 0x0B) == 0x02 || mode == 0x07) return new_minute;
  if (mode == 0x03) return clock->tm_sec < 30;
  // An alarm pulls /INT low as its minute begins.
  if (mode == 0x04)
    return new_minute &&
           rtc_alarm_matches(rtc->alarm1, clock, rtc_hour_register(rtc, (u32)clock->tm_hour));
  return false;
}

void rtc_update_interrupt(rtc_struct *rtc) {
  if (!(rtc->status2 & 0x4F)) {
    rtc->interrupt_low = 0;
    return;
  }
  s64 seconds = rtc_clock_seconds(rtc);
  time_t clock_time = (time_t)seconds;
  struct tm clock;
  gmtime_r(&clock_time, &clock);
  clock.tm_wday = (clock.tm_wday + rtc->day_of_week_offset) % 7;
  u32 minute = (u32)(seconds / 60);
  bool new_minute = minute != rtc->last_minute;
  rtc->last_minute = minute;

  bool int1 = rtc_int1_low(rtc, &clock, new_minute);
  bool int2 = (rtc->status2 & 0x40) && new_minute &&
              rtc_alarm_matches(rtc->alarm2, &clock, rtc_hour_register(rtc, (u32)clock.tm_hour));
  u8 low = (int1 || int2) ? 1 : 0;
  if (low && !rtc->interrupt_low) {
    rtc->status1 |= (int1 ? 0x10 : 0) | (int2 ? 0x20 : 0);
    cpu_struct *arm7 = &rtc->system->cpu_arm7;
    u16 rcnt;
    memcpy(&rcnt, arm7->io_region + ARM7_IO_RCNT, 2);
    // General-purpose mode with the SI interrupt enabled.
    if ((rcnt & 0xC100) == 0x8100) cpu_raise_interrupt(arm7, RTC_INTERRUPT_BIT);
  }
  rtc->interrupt_low = low;
}

struct rtc_savestate_field_struct {
  void *data;
  u32 size;
};

#define RTC_SAVESTATE_FIELDS_15 9

// The section's fields from version 15 on, in their order.
static void rtc_savestate_fields_15(rtc_struct *rtc, rtc_savestate_field_struct *fields) {
  const rtc_savestate_field_struct list[RTC_SAVESTATE_FIELDS_15] = {
      {&rtc->last_select, 1},   {rtc->alarm1, 3},       {rtc->alarm2, 3},
      {&rtc->clock_adjust, 1},  {&rtc->free_register, 1}, {&rtc->day_of_week_offset, 1},
      {&rtc->interrupt_low, 1}, {&rtc->time_offset, 4},   {&rtc->last_minute, 4}};
  for (u32 i = 0; i < RTC_SAVESTATE_FIELDS_15; i++) fields[i] = list[i];
}

void rtc_store_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version) {
  mem_file_write(savestate_file, rtc->parameter_buffer, 8);
  mem_file_write(savestate_file, &rtc->state, 1);
  mem_file_write(savestate_file, &rtc->command, 1);
  mem_file_write(savestate_file, &rtc->status1, 1);
  mem_file_write(savestate_file, &rtc->status2, 1);
  mem_file_write(savestate_file, &rtc->last_output_bit, 1);
  mem_file_write(savestate_file, &rtc->last_clock, 1);
  mem_file_write(savestate_file, &rtc->shift_register, 1);
  mem_file_write(savestate_file, &rtc->shift_register_position, 1);
  mem_file_write(savestate_file, &rtc->parameter_buffer_position, 1);
  if (version >= 9) mem_file_write(savestate_file, &rtc->base_time, 4);
  if (version >= 15) {
    rtc_savestate_field_struct fields[RTC_SAVESTATE_FIELDS_15];
    rtc_savestate_fields_15(rtc, fields);
    for (const auto &field : fields) mem_file_write(savestate_file, field.data, field.size);
  }
}

void rtc_load_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version) {
  mem_file_read(savestate_file, rtc->parameter_buffer, 8);
  mem_file_read(savestate_file, &rtc->state, 1);
  mem_file_read(savestate_file, &rtc->command, 1);
  mem_file_read(savestate_file, &rtc->status1, 1);
  mem_file_read(savestate_file, &rtc->status2, 1);
  mem_file_read(savestate_file, &rtc->last_output_bit, 1);
  mem_file_read(savestate_file, &rtc->last_clock, 1);
  mem_file_read(savestate_file, &rtc->shift_register, 1);
  mem_file_read(savestate_file, &rtc->shift_register_position, 1);
  mem_file_read(savestate_file, &rtc->parameter_buffer_position, 1);
  // A corrupt state must not index past the parameter buffer.
  rtc->command &= 7;
  rtc->shift_register_position &= 7;
  if (rtc->parameter_buffer_position > 7) rtc->parameter_buffer_position = 7;
  if (rtc->state > RTC_STATE_IGNORING) rtc->state = RTC_STATE_IDLE;
  if (version >= 9) {
    mem_file_read(savestate_file, &rtc->base_time, 4);
  } else {
    rtc->base_time = (s32)(time(nullptr) - (time_t)(rtc->system->frame_number / 60));
  }
  if (version >= 15) {
    rtc_savestate_field_struct fields[RTC_SAVESTATE_FIELDS_15];
    rtc_savestate_fields_15(rtc, fields);
    for (const auto &field : fields) mem_file_read(savestate_file, field.data, field.size);
    rtc->last_select &= 1;
    rtc->day_of_week_offset %= 7;
    rtc->interrupt_low &= 1;
  } else {
    rtc_reset_registers(rtc);
    rtc->last_minute = (u32)(rtc_clock_seconds(rtc) / 60);
  }
  time_t loaded = rtc->base_time;
  printf("RTC: Loaded savestate time %s", ctime(&loaded));
}
