// The real-time clock: its time base, reset and save-state section; the
// serial protocol is in rtc_bus.cpp.
#include "rtc.h"

#include "mem_file.h"
#include "system.h"

void initialize_rtc(rtc_struct *rtc, system_struct *system) { rtc->system = system; }

void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time) {
  rtc->status1 = 2;
  rtc->status2 = 0;
  rtc->state = RTC_STATE_IDLE;
  rtc->last_output_bit = 0;
  rtc->shift_register = 0;
  rtc->shift_register_position = 0;
  rtc->parameter_buffer_position = 0;
  rtc->last_clock = 0;
  if (use_custom_time) {
    time_t custom = (time_t)(s32)custom_time;
    printf("Using custom RTC time: %s", ctime(&custom));
    rtc->base_time = (s32)custom_time;
  } else {
    rtc->base_time = (s32)time(nullptr);
  }
}

time_t rtc_current_time(rtc_struct *rtc) {
  system_struct *system = rtc->system;
  if (system->config.rtc_system_time) return time(nullptr);
  return (time_t)rtc->base_time + (time_t)(system->frame_number / 60);
}

u32 hex_to_bcd(u32 value) { return (value / 10) * 16 + value % 10; }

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
  if (rtc->state > RTC_STATE_WRITING) rtc->state = RTC_STATE_IDLE;
  if (version >= 9) {
    mem_file_read(savestate_file, &rtc->base_time, 4);
  } else {
    rtc->base_time = (s32)(time(nullptr) - (time_t)(rtc->system->frame_number / 60));
  }
  time_t loaded = rtc->base_time;
  printf("RTC: Loaded savestate time %s", ctime(&loaded));
}
