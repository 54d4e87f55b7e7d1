// Serial real-time clock behind the ARM7's RTC register: a three-wire
// protocol over the clock's registers (status, date and time, two alarms,
// clock adjustment, free register) and its /INT line, which reaches the
// ARM7 through the serial port's SI input.
#ifndef RTC_H
#define RTC_H

#include <ctime>

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct mem_file_struct;

enum rtc_state_enum : u8 {
  RTC_STATE_IDLE = 0,
  RTC_STATE_READING = 1,
  RTC_STATE_WRITING = 2,
  // A command byte without the fixed code: the chip ignores the rest of the
  // transfer until chip select drops.
  RTC_STATE_IGNORING = 3,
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
#define ARM7_IO_RCNT 0x134
// IF bit of the serial port, whose SI input is the clock's /INT line.
#define RTC_INTERRUPT_BIT 0x80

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
  // From here on kept from state version 15.
  u8 last_select;
  // Day of week, hour, minute; alarm 1's minute is also INT1's frequency
  // register.
  u8 alarm1[3];
  u8 alarm2[3];
  u8 clock_adjust;
  u8 free_register;
  // Added to the weekday the date gives: the register is a free-running
  // counter the program may set to any day.
  u8 day_of_week_offset;
  // /INT is low (1) as last worked out (at the clock's last edge or at the
  // last register access).
  u8 interrupt_low;
  // Seconds a date/time write moved the clock from its time base.
  s32 time_offset;
  // The minute (seconds / 60 of the clock) /INT was last worked out in.
  u32 last_minute;
};

void initialize_rtc(rtc_struct *rtc, system_struct *system);
void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time);
u32 rtc_write(rtc_struct *rtc, u32 value);
// The clock counts its own 32,768 Hz oscillator, here in emulated time:
// ticks since reset at an ARM9 cycle count, and the first cycle of a tick.
#define RTC_TICKS_PER_SECOND 32768u
#define RTC_ARM9_CYCLES_PER_SECOND 67027964ull
u64 rtc_ticks_at(u64 cycles);
u64 rtc_first_cycle_of_tick(u64 tick);
// The time base: host time or the reset time advanced by emulated time.
time_t rtc_current_time(rtc_struct *rtc);
// The clock's own time, as local broken-down fields counted in seconds
// (timegm of the local time, plus what date/time writes moved it).
s64 rtc_clock_seconds(rtc_struct *rtc);
// The same at a tick of the emulated clock, whatever the host-time setting.
s64 rtc_clock_seconds_at_tick(rtc_struct *rtc, u64 tick);
u32 hex_to_bcd(u32 value);
// The hour register's value for an hour 0-23, in the mode status 1 sets.
u32 rtc_hour_register(rtc_struct *rtc, u32 hour);
u32 bcd_to_hex(u32 value);
// The /INT line (rtc_interrupt.cpp). It changes only at the clock's own
// edges, each one a scheduled event; a falling edge raises the ARM7's
// serial interrupt when RCNT lets it through.
void rtc_interrupt_event_function(system_struct *system, void *data);
// After a register access that may move /INT (settings, flags read, time
// written), from a store of the running ARM7.
void rtc_interrupt_settings_changed(rtc_struct *rtc);
// After a state is loaded (or the machine reset): /INT as the settings and
// the time give it, without an edge, and its next edge scheduled.
void rtc_interrupt_restart(rtc_struct *rtc);
void rtc_store_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version);
void rtc_load_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version);


#pragma GCC visibility pop
#endif
