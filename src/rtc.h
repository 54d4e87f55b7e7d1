// Serial real-time clock behind the ARM7's RTC register: a three-wire
// protocol answering status and BCD date/time reads.
#ifndef RTC_H
#define RTC_H

#include <ctime>

#include "common.h"

struct system_struct;
struct mem_file_struct;

enum rtc_state_enum : u8 {
  RTC_STATE_IDLE = 0,
  RTC_STATE_READING = 1,
  RTC_STATE_WRITING = 2,
};

enum rtc_command_enum : u8 {
  RTC_COMMAND_STATUS1 = 0,
  RTC_COMMAND_FREQUENCY_DUTY = 1,
  RTC_COMMAND_ALARM_TIME1 = 1,
  RTC_COMMAND_FULL_TIME = 2,
  RTC_COMMAND_CLOCK_ADJUST = 3,
  RTC_COMMAND_STATUS2 = 4,
  RTC_COMMAND_ALARM_TIME2 = 5,
  RTC_COMMAND_TIME_OF_DAY = 6,
  RTC_COMMAND_FREE_REGISTER = 7,
};

#define ARM7_IO_RTC_BUS 0x138

struct rtc_struct {
  system_struct *system;
  // 32-bit seconds, as the save-state section stores it.
  s32 base_time;
  u8 parameter_buffer[8];
  u8 state;
  u8 command;
  u8 status1;
  u8 status2;
  u8 last_output_bit;
  u8 last_clock;
  u8 shift_register;
  u8 shift_register_position;
  u8 parameter_buffer_position;
};

void initialize_rtc(rtc_struct *rtc, system_struct *system);
void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time);
u32 rtc_write(rtc_struct *rtc, u32 value);
time_t rtc_current_time(rtc_struct *rtc);
u32 hex_to_bcd(u32 value);
void rtc_store_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version);
void rtc_load_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version);


#endif
