// Host platform start-up and shut-down, the microsecond clock and sleeps.
#include "platform.h"

#include "arm/signal_handlers.h"
#include "bcm_host.h"

#include <sys/time.h>
#include <time.h>

void get_ticks_us(u64 *ticks) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  *ticks = (u64)now.tv_sec * 1000000 + now.tv_usec;
}

void delay_us(u32 delay) {
  if (delay == 0) return;
  struct timespec wanted = {(time_t)(delay / 1000000), (long)(delay % 1000000) * 1000};
  while (nanosleep(&wanted, &wanted) != 0) {
  }
}

u32 get_cycle_counter() { return 0; }

void synchronize() {
  static u64 last_time;
  static u32 started;
  u64 now;
  get_ticks_us(&now);
  if (started && now < last_time + 14000) {
    delay_us((u32)(last_time + 14000 - now));
    get_ticks_us(&now);
  }
  started = 1;
  last_time = now;
}

void platform_initialize(system_struct *system) {
  setenv("SDL_VIDEO_CENTERED", "1", 1);
  bcm_host_init();
  screen_init(system);
  initialize_signal_handlers(system);
}

void platform_quit() {
  screen_quit();
  bcm_host_deinit();
}
