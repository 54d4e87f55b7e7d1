// Messages that can come again and again (a guest that keeps filling its
// FIFO, a driver that keeps asking for a sector the image lacks): the first
// is printed, later ones only counted, and the count is printed with the
// latest message at most once a second. Standard output is the only log and
// must not grow by megabytes because a game repeats itself.
#ifndef LOG_REPEAT_H
#define LOG_REPEAT_H

#include "common.h"

#pragma GCC visibility push(hidden)
// The longest line one message prints; longer text is cut and ends "...".
#define LOG_MESSAGE_MAX 512
// The shortest time between two lines of the same message.
#define LOG_REPEAT_INTERVAL_US 1000000

// One per message (static at the place that prints it).
struct log_repeat_struct {
  u32 generation;  // log_repeat_generation when it last printed (0: never)
  u32 unprinted;   // occurrences since its last line
  u64 printed_at_us;
};

// Prints the message (a printf format) as described above.
void log_repeat_printf(log_repeat_struct *repeat, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Every message is printed again the next time it comes: a new game, or a
// reset, starts a new log.
void log_repeat_forget_all();
// The clock the interval is measured with (monotonic, microseconds);
// tests install their own.
extern u64 (*log_repeat_clock_us)();
u64 log_repeat_monotonic_us();

#pragma GCC visibility pop
#endif
