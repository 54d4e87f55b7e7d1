/* Reads the keys once a frame, after each VBlankIntrWait, and logs every
 * change: progress = frames waited; each value is (frame << 16) | keys for
 * a frame whose keys differ from the frame before, the first frame
 * included. The ARM9 logs KEYINPUT; the ARM7 logs KEYINPUT with EXTKEYIN's
 * X and Y bits as bits 10 and 11. Runs until the log is full, then PASS. */
#include "kelvash_guest.h"

#define REG_EXTKEYIN REG16(0x04000136)

static u32 keys_now(void) {
#ifdef KELVASH_ARM7
  return (REG_KEYINPUT & 0x3FF) | (REG_EXTKEYIN & 0x3) << 10;
#else
  return REG_KEYINPUT & 0x3FF;
#endif
}

int main(void) {
  result_begin(KELVASH_PROGRAM_KEY_INPUT);
  vblank_irq_start();
  u32 frames = 0;
  u32 last = ~0u;
  for (;;) {
    bios_vblank_intr_wait();
    frames++;
    u32 keys = keys_now();
    if (keys != last && KELVASH_RESULT->value_count < KELVASH_RESULT_VALUES) {
      result_value(frames << 16 | keys);
      last = keys;
      if (KELVASH_RESULT->value_count == KELVASH_RESULT_VALUES) result_end();
    }
    result_progress(frames);
  }
}
