// The four hardware timers of each CPU. Counts are computed when read from
// the time of the last reload; only overflows cost an event.
#ifndef TIMER_H
#define TIMER_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct timer_struct;

#define IO_TIMER_BASE 0x100

// Event callback of slots 3-10, bound with the timer as its data.
void event_timer_overflow_function(system_struct *system, timer_struct *timer);
// The count as TMxCNT_L reads now.
u16 memory_timer_count(timer_struct *timer);

// TMxCNT_L and TMxCNT_H stores (the array is written here too).
void timer_store_reload(timer_struct *timer, u32 value);
void timer_store_control(timer_struct *timer, u32 value);

// The timer's event slot.
u32 timer_event_type(timer_struct *timer);

#pragma GCC visibility pop
#endif
