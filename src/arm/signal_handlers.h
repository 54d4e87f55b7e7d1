// The SIGSEGV handler: completes inline guest loads in translated ARM9 code
// that fault on the host and translated stores into write-protected main
// RAM, and reports every other fault as a crash.
#ifndef SIGNAL_HANDLERS_H
#define SIGNAL_HANDLERS_H

#include <signal.h>

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;

// Installs the handler on its own alternate stack; 0 or the failing
// installation's result.
s32 initialize_signal_handlers(system_struct *system);
void signal_segv_handler(int signal_number, siginfo_t *info, void *context);

// The decision the handler makes for a fault: whether the host instruction
// at pc is a translated single load it may complete. Exposed for tests.
u32 signal_handler_completes_load(system_struct *system, u32 pc, u32 opcode);

// Faults of translated stores into write-protected main RAM (the low view's
// pages that hold translated code): completed beside code, sent to the
// checked path, and store sites patched onto the checked path after
// SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS faults beside code.
#define SIGNAL_LOW_VIEW_STORE_PATCH_FAULTS 4u
// Words of the page-table test placed right before a translated store's
// stub (the page test, the store, two branches and the return address by
// MOVW and MOVT; a byte store's test has two more for the VRAM rule).
#define LOW_VIEW_STORE_CHECKED_WORDS(byte) ((byte) ? 11u : 9u)
struct signal_low_view_statistics_struct {
  u32 beside_code;
  u32 checked;
  u32 patched;
  u32 patched_to_test;  // of those, onto the page-table test before the stub
  u32 patched_to_range;  // of those, onto a range test of their own before it
  u32 patched_to_loop;   // borrowing loops given their stretch
  u32 untested_stores;   // loop copies' untested stores sent to their stub
};
extern signal_low_view_statistics_struct signal_low_view_statistics;

#pragma GCC visibility pop
#endif
