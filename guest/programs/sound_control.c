/* SOUNDCNT heard at the output (ARM7), one set-up at a time; the host test
 * reads the ALSA output of each and then writes the next set-up's number
 * into the mailbox (main RAM 0x02320000). Constant levels
 * (kelvash_guest_sound.h) make each side's output one value:
 *  0: master enable clear: silence;
 *  1: enabled, master 127: channel 4 (0x2000) left, channel 5 (0x1000) right;
 *  2: master 64 written alone: both halved from the next sample on;
 *  3: channels 1 (0x0800), 3 (0x0400), 4 (0x2000) at pan 64; left from
 *     channel 1, right from channel 3;
 *  4: left from channels 1 + 3, right from the mixer with 1 and 3 kept out;
 *  5: both from the mixer with everything in;
 *  6: a square wave on channel 8, duty 3, left, timer 0x10000 - 2000
 *     (16,756,991 / 16,000 Hz).
 * progress = the set-up on show + 1; PASS after the last. */
#include "kelvash_guest_sound.h"

#define MAILBOX REG32(0x02320000u)
#define SETUPS 7

static void set_up(u32 setup) {
  switch (setup) {
    case 0:
      REG_SOUNDCNT = 127;
      sound_play_level(4, 0x2000, 0);
      sound_play_level(5, 0x1000, 127);
      break;
    case 1:
      REG_SOUNDCNT = SOUNDCNT_ENABLE | 127;
      break;
    case 2:
      REG_SOUNDCNT = SOUNDCNT_ENABLE | 64;
      break;
    case 3:
      sound_stop_all();
      sound_play_level(1, 0x0800, 64);
      sound_play_level(3, 0x0400, 64);
      sound_play_level(4, 0x2000, 64);
      REG_SOUNDCNT = SOUNDCNT_ENABLE | 127 | SOUNDCNT_LEFT(1) | SOUNDCNT_RIGHT(2);
      break;
    case 4:
      REG_SOUNDCNT = SOUNDCNT_ENABLE | 127 | SOUNDCNT_LEFT(3) | SOUNDCNT_RIGHT(0) |
                     SOUNDCNT_CH1_APART | SOUNDCNT_CH3_APART;
      break;
    case 5:
      REG_SOUNDCNT = SOUNDCNT_ENABLE | 127;
      break;
    default:
      sound_stop_all();
      REG_SOUNDxTMR(8) = (u16)(0x10000 - 2000);
      REG_SOUNDxCNT(8) = SOUND_START | SOUND_FORMAT_TONE | (3u << 24) | SOUND_PAN(0) | 127;
      break;
  }
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SOUND_CONTROL);
  vblank_irq_start();
  MAILBOX = 0;
  for (u32 setup = 0; setup < SETUPS; setup++) {
    set_up(setup);
    result_progress(setup + 1);
    while (MAILBOX != setup + 1) bios_halt();
  }
  sound_stop_all();
  result_check(1);
  result_end();
  for (;;) bios_halt();
}
