// Messages printed once and then as a count (log_repeat.h).
#include "log_repeat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

u64 log_repeat_monotonic_us() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (u64)now.tv_sec * 1000000 + (u64)now.tv_nsec / 1000;
}

u64 (*log_repeat_clock_us)() = log_repeat_monotonic_us;

// Starts at 1 so that a zeroed record has never printed.
static u32 log_repeat_generation = 1;

void log_repeat_forget_all() { log_repeat_generation++; }

void log_repeat_printf(log_repeat_struct *repeat, const char *format, ...) {
  u64 now = log_repeat_clock_us();
  bool fresh = repeat->generation != log_repeat_generation;
  if (!fresh) {
    repeat->unprinted++;
    if (now - repeat->printed_at_us < LOG_REPEAT_INTERVAL_US) return;
  }
  char message[LOG_MESSAGE_MAX + 1];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // One line each: a message's own line end is dropped, a cut one says so.
  if ((size_t)length > LOG_MESSAGE_MAX) memcpy(message + LOG_MESSAGE_MAX - 3, "...", 3);
  size_t end = strlen(message);
  if (end > 0 && message[end - 1] == '\n') message[--end] = '\0';
  if (fresh)
    printf("%s\n", message);
  else
    printf("%s (repeated %u times)\n", message, repeat->unprinted);
  repeat->generation = log_repeat_generation;
  repeat->unprinted = 0;
  repeat->printed_at_us = now;
}
