// Ends the process a fixed time after a quit request when the orderly exit
// has not done so: the emulation thread may be held inside one long C call
// (a script's, the file system's) and never come back to see the request.
#ifndef QUIT_WATCHDOG_H
#define QUIT_WATCHDOG_H

#include "common.h"

#pragma GCC visibility push(hidden)
// From the request to the forced end; the process is gone within about
// three seconds of the request. The orderly exit writes the settings and
// the pending save first: on a loaded board (or a slow SD card) that can
// take more than a second, and cutting it short would lose them.
#define QUIT_WATCHDOG_GRACE_US 3000000

// Starts the watchdog thread (once; later calls do nothing). It waits,
// using nothing, until armed.
void quit_watchdog_start();
// Starts the grace time; safe in a signal handler. A second request does
// not restart it. Does nothing before quit_watchdog_start.
void quit_watchdog_arm();
// The orderly exit has written everything it writes: past the grace time
// the watchdog then ends the process with `status`, as the exit would.
void quit_watchdog_saved(int status);
// Starts a detached thread of `stack_size` bytes that never takes SIGTERM
// or SIGINT: their handler pushes an event into SDL's queue, which belongs
// to the emulation thread. False when the thread could not start.
bool quit_signal_free_thread_start(void *(*function)(void *), u32 stack_size);

#pragma GCC visibility pop
#endif
