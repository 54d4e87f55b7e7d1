// Host platform start-up and shut-down, the microsecond clock and sleeps.
#include "platform.h"

#include "arm/signal_handlers.h"
#include "bcm_host.h"
#include "gles_screen.h"
#include "linux/quit_watchdog.h"
#include "SDL_window_close.h"

#include <SDL/SDL.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>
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

// Set once start-up has its window: from then on the run loop and the menu
// read SDL's events.
static volatile sig_atomic_t platform_started;

// SIGTERM and SIGINT. SDL turns them into its quit event, but until start-up
// is done nothing reads events (the window may never come), so the program
// ends at once then; nothing has been loaded that could be lost. After
// start-up the signal is SDL's quit event, which saves and ends the program;
// the watchdog ends it anyway when the emulation thread does not get there
// in time.
static void platform_quit_signal(int signal_number) {
  if (platform_started && SDL_WasInit(SDL_INIT_VIDEO)) {
    quit_watchdog_arm();
    SDL_Event event = {};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
    return;
  }
  static const char message[] = "Stopped by a signal during start-up.\n";
  ssize_t written = write(STDOUT_FILENO, message, sizeof(message) - 1);
  (void)written;
  _exit(128 + signal_number);
}

// Installed before SDL starts: SDL then keeps it instead of its own.
static void platform_install_quit_signals() {
  struct sigaction action = {};
  action.sa_handler = platform_quit_signal;
  action.sa_flags = SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  quit_watchdog_start();
}

void platform_initialize(system_struct *system) {
  setenv("SDL_VIDEO_CENTERED", "1", 1);
  if (!screen_headless) {
    platform_window_close_prepare();
    platform_install_quit_signals();
  }
  bcm_host_init();
  screen_init(system);
  if (!screen_headless) platform_window_close_watch();
  platform_started = 1;
  initialize_signal_handlers(system);
}

void platform_quit() {
  screen_quit();
  bcm_host_deinit();
}
