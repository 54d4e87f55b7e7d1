/* Keys two sound channels with 32-bit control stores and stays halted while
 * they play: channel 8 a square wave (duty 3, volume 127, pan 64, timer
 * 65536 - 4763, a period of 8 x 4763 timer ticks) and channel 0 a one-shot
 * PCM16 sample of 1024 values (volume 127, pan 0, timer 65536 - 381).
 * values[0] = the sample's address, values[1] = its length in values. */
#include "kelvash_guest_sound.h"

#define SAMPLE_VALUES 1024

static short sample[SAMPLE_VALUES] __attribute__((aligned(4)));

int main(void) {
  result_begin(KELVASH_PROGRAM_SOUND_CHANNELS);
  for (u32 i = 0; i < SAMPLE_VALUES; i++)
    sample[i] = (short)((i * 97u) % 2001u) - 1000;

  REG_SOUNDCNT = 0x807F;
  REG_SOUNDxTMR(8) = (u16)(65536 - 4763);
  REG_SOUNDxCNT(8) = SOUND_START | SOUND_FORMAT_TONE | SOUND_DUTY(3) | SOUND_PAN(64) | 127;

  REG_SOUNDxSAD(0) = (u32)sample;
  REG_SOUNDxTMR(0) = (u16)(65536 - 381);
  REG_SOUNDxPNT(0) = 0;
  REG_SOUNDxLEN(0) = SAMPLE_VALUES / 2;
  REG_SOUNDxCNT(0) = SOUND_START | SOUND_FORMAT_PCM16 | SOUND_ONE_SHOT | SOUND_PAN(0) | 127;

  result_value((u32)sample);
  result_value(SAMPLE_VALUES);
  result_check((REG_SOUNDxCNT(8) & SOUND_START) != 0);
  result_end();
  for (;;)
    bios_halt();
}
