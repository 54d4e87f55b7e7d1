/* The other half of single-CPU programs: reports that it started, then stays
 * halted (no interrupts are enabled, so it never wakes). */
#include "kelvash_guest.h"

int main(void) {
  result_begin(KELVASH_PROGRAM_IDLE);
  result_end();
  for (;;)
    bios_halt();
}
