// Host platform start-up and shut-down, the microsecond clock and sleeps.
// The board's display stack is not brought up yet: the screens live in
// memory (gles_screen.cpp) and nothing is shown.
#include "platform.h"

#include "arm/signal_handlers.h"

#include <sys/time.h>
#include <unistd.h>

void get_ticks_us(u64 *ticks) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  *ticks = (u64)now.tv_sec * 1000000 + now.tv_usec;
}

void delay_us(u32 delay) {
  if (delay == 0) return;
  usleep(delay);
}

void platform_initialize(system_struct *system) {
  setenv("SDL_VIDEO_CENTERED", "1", 1);
  initialize_signal_handlers(system);
}

void platform_quit() {
}
