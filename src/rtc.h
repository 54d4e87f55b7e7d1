// Serial real-time clock.
#ifndef RTC_H
#define RTC_H

#include "common.h"

struct system_struct;

struct rtc_struct {
  u32 unused;
};

void initialize_rtc(rtc_struct *rtc, system_struct *system);
void reset_rtc(rtc_struct *rtc, u32 use_custom_time, u64 custom_time);
// One store to the RTC bus register; returns the value with the clock's
// output bit in bit 0.
u32 rtc_write(rtc_struct *rtc, u32 value);

struct mem_file_struct;
void rtc_store_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version);
void rtc_load_savestate(rtc_struct *rtc, mem_file_struct *savestate_file, u32 version);

#endif
