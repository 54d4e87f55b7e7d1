/* Takes the VBlank interrupt every frame through the BIOS IRQ dispatcher and
 * waits for it with VBlankIntrWait. progress = frames waited, values[0] =
 * interrupts counted by the handler. PASS after 60 frames when both agree. */
#include "kelvash_guest.h"

#define FRAMES_TO_PASS 60

int main(void) {
  result_begin(KELVASH_PROGRAM_VBLANK_IRQ);
  vblank_irq_start();
  u32 frames = 0;
  int agreed = 1;
  for (;;) {
    bios_vblank_intr_wait();
    frames++;
    if (vblank_count != frames)
      agreed = 0;
    result_progress(frames);
    KELVASH_RESULT->values[0] = vblank_count;
    KELVASH_RESULT->value_count = 1;
    if (frames == FRAMES_TO_PASS) {
      result_check(agreed);
      result_end();
    }
  }
}
