// Serial real-time clock.
#ifndef RTC_H
#define RTC_H

#include "common.h"

struct system_struct;

struct rtc_struct {
  u32 unused;
};

#endif
