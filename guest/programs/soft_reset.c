/* SoftReset on this CPU: the first run leaves marks in the BIOS words at
 * the top of DTCM / ARM7 WRAM and a run counter in main RAM, then calls
 * SoftReset, which must clear those words and start the program again from
 * the header's entry address. values: runs seen, handler word and flags
 * word after the reset. */
#include "kelvash_guest.h"

/* Survives the reset and the .bss clearing: main RAM past the program. */
#ifdef KELVASH_ARM9
#define RUN_COUNTER REG32(0x02300000)
#else
#define RUN_COUNTER REG32(0x02300004)
#endif
#define RUN_MARK 0x52554E00u /* "\0NUR" plus the run number */

int main(void) {
  u32 runs = (RUN_COUNTER & 0xFFFFFF00u) == RUN_MARK ? RUN_COUNTER & 0xFF : 0;
  RUN_COUNTER = RUN_MARK | (runs + 1);
  if (runs == 0) {
    result_begin(KELVASH_PROGRAM_SOFT_RESET);
    KELVASH_IRQ_HANDLER = 0x12345678u;
    KELVASH_IRQ_FLAGS = 0xFFFFu;
    bios_soft_reset();
    result_check(0);  /* SoftReset returned */
    result_end();
    for (;;)
      bios_halt();
  }
  result_begin(KELVASH_PROGRAM_SOFT_RESET);
  result_value(runs + 1);
  result_value(KELVASH_IRQ_HANDLER);
  result_value(KELVASH_IRQ_FLAGS);
  result_check(runs == 1);
  result_check(KELVASH_IRQ_HANDLER == 0 && KELVASH_IRQ_FLAGS == 0);
  result_end();
  for (;;)
    bios_halt();
}
