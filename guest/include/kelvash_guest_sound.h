/* The ARM7 sound registers and small helpers shared by the sound test
 * programs: constant levels played by looping PCM16 channels, which every
 * output and capture rate sees as the same value. */
#ifndef KELVASH_GUEST_SOUND_H
#define KELVASH_GUEST_SOUND_H

#include "kelvash_guest.h"

#define SOUND_CHANNEL(c) (0x04000400 + 16 * (c))
#define REG_SOUNDxCNT(c) REG32(SOUND_CHANNEL(c))
#define REG_SOUNDxSAD(c) REG32(SOUND_CHANNEL(c) + 4)
#define REG_SOUNDxTMR(c) REG16(SOUND_CHANNEL(c) + 8)
#define REG_SOUNDxPNT(c) REG16(SOUND_CHANNEL(c) + 10)
#define REG_SOUNDxLEN(c) REG32(SOUND_CHANNEL(c) + 12)
#define REG_SOUNDCNT REG32(0x04000500)
#define REG_SNDCAPCNT(u) REG8(0x04000508 + (u))
#define REG_SNDCAPDAD(u) REG32(0x04000510 + 8 * (u))
#define REG_SNDCAPLEN(u) REG16(0x04000514 + 8 * (u))

#define SOUND_START (1u << 31)
#define SOUND_LOOP (1u << 27)
#define SOUND_ONE_SHOT (2u << 27)
#define SOUND_HOLD (1u << 15)
#define SOUND_FORMAT(f) ((u32)(f) << 29)
#define SOUND_PAN(p) ((u32)(p) << 16)
#define SOUND_FORMAT_PCM16 (1u << 29)
#define SOUND_FORMAT_TONE (3u << 29)
#define SOUND_DUTY(d) ((u32)(d) << 24)
#define SOUND_DIVIDER(d) ((u32)(d) << 8)

#define SOUNDCNT_ENABLE 0x8000u
#define SOUNDCNT_LEFT(s) ((u32)(s) << 8)
#define SOUNDCNT_RIGHT(s) ((u32)(s) << 10)
#define SOUNDCNT_CH1_APART (1u << 12)
#define SOUNDCNT_CH3_APART (1u << 13)

#define SNDCAP_ADD 0x01
#define SNDCAP_CHANNEL 0x02
#define SNDCAP_ONE_SHOT 0x04
#define SNDCAP_PCM8 0x08
#define SNDCAP_BUSY 0x80

/* 16,756,991 Hz / 512: 32,728 Hz, below the host rate, so a capture at this
 * rate writes every position. */
#define SOUND_LEVEL_TIMER (0x10000 - 512)

/* Channel c plays `value` for ever at volume 127. */
static inline void sound_play_level(u32 c, s32 value, u32 pan) {
  static short sound_levels[16][8] __attribute__((aligned(4)));
  for (u32 i = 0; i < 8; i++) sound_levels[c][i] = (short)value;
  REG_SOUNDxCNT(c) = 0;
  REG_SOUNDxSAD(c) = (u32)sound_levels[c];
  REG_SOUNDxTMR(c) = SOUND_LEVEL_TIMER;
  REG_SOUNDxPNT(c) = 0;
  REG_SOUNDxLEN(c) = 4;
  REG_SOUNDxCNT(c) = SOUND_START | SOUND_LOOP | SOUND_FORMAT_PCM16 | SOUND_PAN(pan) | 127;
}

static inline void sound_stop_all(void) {
  for (u32 c = 0; c < 16; c++) REG_SOUNDxCNT(c) = 0;
  REG_SNDCAPCNT(0) = 0;
  REG_SNDCAPCNT(1) = 0;
}

#endif
