/* Programs that show one set-up ("phase") after another for the host to
 * look at (tests/support/guest_phases.h): each phase is set in a vertical
 * blank with progress = phase + 1 and held for two frames; PASS after the
 * last one. Never returns. */
#ifndef KELVASH_GUEST_PHASES_H
#define KELVASH_GUEST_PHASES_H

#include "kelvash_guest.h"

static inline void show_phases(u32 count, void (*set_phase)(u32 phase)) {
  vblank_irq_start();
  for (u32 phase = 0; phase < count; phase++) {
    bios_vblank_intr_wait();
    set_phase(phase);
    result_progress(phase + 1);
    bios_vblank_intr_wait();
  }
  bios_vblank_intr_wait();
  result_check(1);
  result_end();
  for (;;) bios_vblank_intr_wait();
}

#endif
