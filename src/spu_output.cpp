// The sound unit's output stage, after the channel mixer: channels 1 and 3
// kept out of the mixer or added into channels 0 and 2 (a capture unit's
// bit 0), each side's source (the mixer, channel 1, channel 3 or both),
// then the master volume and the master enable. The mixer's sums stay
// before the master volume: that is what the capture units record.
//
// The host hears signed 16-bit values: the console's 10-bit PWM stage and
// SOUNDBIAS (a DC level the speakers' coupling takes away) are not
// reproduced; a full-range channel still reaches +-0x7FFF as the capture
// units see it, and the 16-bit clip stands for the 10-bit one at the
// usual bias of 0x200.
#include "spu.h"

#include <cstring>

#define SOUNDCNT_CHANNEL1_APART 0x1000
#define SOUNDCNT_CHANNEL3_APART 0x2000
#define SOUNDCNT_ROUTING 0x3F00
#define SOUNDCNT_MASTER_ENABLE 0x8000
// A capture unit's control bits that involve its two channels: addition
// into channel 0 or 2 (bit 0) and a channel as its source (bit 1).
#define SNDCAP_ADD 0x01
#define SNDCAP_CHANNEL_SOURCE 0x02
#define SNDCAP_BUSY 0x80

static u32 spu_soundcnt(const spu_struct *spu) {
  return spu->io_region[ARM7_IO_SOUNDCNT] | (spu->io_region[ARM7_IO_SOUNDCNT + 1] << 8);
}

// Channel 1 goes into channel 0 (3 into 2) only while the unit runs with
// bit 0 set.
static bool spu_capture_adds(const spu_struct *spu, u32 unit) {
  u8 control = spu->capture[unit].control;
  return (control & (SNDCAP_BUSY | SNDCAP_ADD)) == (SNDCAP_BUSY | SNDCAP_ADD);
}

bool spu_channels_apart(const spu_struct *spu) {
  if (spu_soundcnt(spu) & SOUNDCNT_ROUTING) return true;
  for (const spu_capture_struct &capture : spu->capture)
    if ((capture.control & SNDCAP_BUSY) && (capture.control & (SNDCAP_ADD | SNDCAP_CHANNEL_SOURCE)))
      return true;
  return false;
}

// A channel's pan share of one side, 0 to 128 (register 127 counts 128).
static s32 spu_pan_share(const spu_struct *spu, u32 channel, u32 side) {
  u32 pan = spu->channels[channel].io_region[2] & 0x7F;
  s32 right = pan == 127 ? 128 : (s32)pan;
  return side ? right : 128 - right;
}

static inline s32 spu_panned(s32 value, s32 share) { return (s32)(((s64)value * share) >> 7); }

// Channel 1 (pair 0) or 3 (pair 1) on one side as the routing takes it:
// silent while its unit adds it into channel 0 or 2.
static s32 spu_routed_channel(const spu_struct *spu, const s32 *const *channels, u32 pair,
                              u32 frame, u32 side) {
  if (spu_capture_adds(spu, pair)) return 0;
  return spu_panned(channels[2 * pair + 1][frame * 2], spu_pan_share(spu, 2 * pair + 1, side));
}

void spu_mix_apart(spu_struct *spu, s32 *mix, const s32 *const *channels, const bool *active,
                   u32 frames) {
  u32 soundcnt = spu_soundcnt(spu);
  for (u32 pair = 0; pair < 2; pair++) {
    u32 a = 2 * pair, b = a + 1;
    bool b_to_mixer = !(soundcnt & (pair ? SOUNDCNT_CHANNEL3_APART : SOUNDCNT_CHANNEL1_APART));
    bool adds = spu_capture_adds(spu, pair);
    s32 share_a[2] = {spu_pan_share(spu, a, 0), spu_pan_share(spu, a, 1)};
    s32 share_b[2] = {spu_pan_share(spu, b, 0), spu_pan_share(spu, b, 1)};
    for (u32 f = 0; f < frames; f++) {
      s32 value_a = channels[a][f * 2], value_b = b_to_mixer ? channels[b][f * 2] : 0;
      // Added, channel b sounds through channel a's pan, and not at all
      // while channel a is off.
      if (adds) value_a = active[a] ? value_a + value_b : 0;
      for (u32 side = 0; side < 2; side++) {
        s32 sum = spu_panned(value_a, share_a[side]);
        if (!adds) sum += spu_panned(value_b, share_b[side]);
        mix[f * 2 + side] += sum;
      }
    }
  }
}

// The source of one side: 0 the mixer, 1 channel 1, 2 channel 3, 3 both.
static s32 spu_side_source(const spu_struct *spu, const s32 *mix, const s32 *const *channels,
                           u32 source, u32 frame, u32 side) {
  if (source == 0 || channels == nullptr) return mix[frame * 2 + side];
  s32 value = 0;
  if (source & 1) value += spu_routed_channel(spu, channels, 0, frame, side);
  if (source & 2) value += spu_routed_channel(spu, channels, 1, frame, side);
  return value;
}

static inline s16 spu_output_value(s32 value, s32 master) {
  s64 scaled = ((s64)value * master) >> 19;
  return (s16)(scaled < -32768 ? -32768 : scaled > 32767 ? 32767 : scaled);
}

void spu_output_stage(spu_struct *spu, s16 *output, const s32 *mix, const s32 *const *channels,
                      u32 frames) {
  u32 soundcnt = spu_soundcnt(spu);
  if (!(soundcnt & SOUNDCNT_MASTER_ENABLE)) {
    memset(output, 0, frames * 2 * sizeof(s16));
    return;
  }
  s32 master = soundcnt & 0x7F;
  if (master == 127) master = 128;
  u32 routing = (soundcnt >> 8) & 0xF;
  // Full master volume from the mixer: the accumulators as they are.
  if (routing == 0 && master == 128) {
    spu_clamp_block(output, mix, frames * 2);
    return;
  }
  for (u32 f = 0; f < frames; f++) {
    for (u32 side = 0; side < 2; side++) {
      u32 source = side ? routing >> 2 : routing & 3;
      s32 value = spu_side_source(spu, mix, channels, source, f, side);
      output[f * 2 + side] = spu_output_value(value, master);
    }
  }
}
