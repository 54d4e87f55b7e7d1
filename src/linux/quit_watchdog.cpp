// The quit watchdog (quit_watchdog.h). It writes nothing and runs no exit
// handler: the saves go through a temporary file and a rename, so what the
// emulation thread was writing when the time ran out is a temporary file
// left beside an untouched save, never a torn one.
#include "quit_watchdog.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

sem_t quit_watchdog_request;
std::atomic<bool> quit_watchdog_started{false};
volatile sig_atomic_t quit_watchdog_armed;
std::atomic<bool> quit_watchdog_saves_written{false};
std::atomic<int> quit_watchdog_status{0};

void write_message(const char *text, size_t length) {
  ssize_t written = write(STDOUT_FILENO, text, length);
  (void)written;
}

void *quit_watchdog_thread(void *) {
  while (sem_wait(&quit_watchdog_request) != 0 && errno == EINTR) {
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += QUIT_WATCHDOG_GRACE_US / 1000000;
  deadline.tv_nsec += (long)(QUIT_WATCHDOG_GRACE_US % 1000000) * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  // Only the shut-down of the devices was left (a display or sound device
  // that does not answer): nothing is lost.
  if (quit_watchdog_saves_written) _exit(quit_watchdog_status);
  // Standard output is line-buffered and may hold part of a line the
  // emulation thread is writing: end it, then say why the program stops.
  static const char message[] =
      "\nQuit: the emulation thread did not finish within the grace time; "
      "ending without saving.\n";
  write_message(message, sizeof(message) - 1);
  _exit(1);
}

}  // namespace

bool quit_signal_free_thread_start(void *(*function)(void *), u32 stack_size) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  bool started = pthread_create(&thread, &attributes, function, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

void quit_watchdog_start() {
  if (quit_watchdog_started.exchange(true)) return;
  sem_init(&quit_watchdog_request, 0, 0);
  if (!quit_signal_free_thread_start(quit_watchdog_thread, 64 * 1024))
    quit_watchdog_started = false;
}

void quit_watchdog_arm() {
  if (!quit_watchdog_started || quit_watchdog_armed) return;
  quit_watchdog_armed = 1;
  sem_post(&quit_watchdog_request);
}

void quit_watchdog_saved(int status) {
  quit_watchdog_status = status;
  quit_watchdog_saves_written = true;
}
