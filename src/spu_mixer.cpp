// The channel mixer: adds every active channel into the render buffer,
// applies each format's loop and end rules, keeps the ADPCM ring filled, and
// converts the sums into saturated 16-bit output. The per-frame work runs in
// the kernels of arm/spu_arm_neon.h in runs that end at the next position
// where a rule applies.
#include "spu.h"

#include "arm/spu_arm_neon.h"

#include <cstring>

#define SPU_CNT_LOOP 0x08
#define SPU_CNT_START 0x80

#define SPU_CNT_HOLD 0x80

// The last sample of the data, as the mixer reads it.
static s16 spu_last_sample(const spu_channel_struct *channel) {
  u32 last = channel->sample_length - 1;
  switch (channel->format) {
    case SPU_CHANNEL_FORMAT_PCM8:
      return (s16)(((s8)channel->samples[last]) * 256);
    case SPU_CHANNEL_FORMAT_PCM16: {
      s16 sample;
      memcpy(&sample, channel->samples + 2 * last, sizeof(sample));
      return sample;
    }
    default:
      return channel->adpcm_sample_cache[last & 63];
  }
}

// The busy bit clears at the end; with the hold bit set the last sample
// keeps sounding (the channel stays active as a held one, and the run goes
// on: returns 1 then).
static u32 spu_channel_stop(spu_channel_struct *channel) {
  channel->io_region[3] &= ~SPU_CNT_START;
  if ((channel->io_region[1] & SPU_CNT_HOLD) && channel->sample_length > 0 &&
      channel->format <= SPU_CHANNEL_FORMAT_ADPCM) {
    channel->adpcm_sample = spu_last_sample(channel);
    channel->format = SPU_CHANNEL_FORMAT_HELD;
    channel->samples = (u8 *)&channel->adpcm_sample;
    channel->sample_offset = 0;
    channel->sample_length = 1;
    channel->loop_wrap = 0;
    return 1;
  }
  channel->active = 0;
  return 0;
}

// The position back by one loop. When the step is longer than the loop the
// position is taken modulo the loop, so that the next read stays inside the
// data; a loop of no length (or longer than the data) ends the channel.
static u32 spu_loop_position(spu_channel_struct *channel, u32 *position) {
  u32 length = channel->sample_length;
  u32 wrap = channel->loop_wrap;
  if (wrap == 0 || wrap > length) return 0;
  if (*position - wrap < length)
    *position -= wrap;
  else
    *position = length - wrap + (*position - length) % wrap;
  return 1;
}

static u32 spu_end_adpcm(spu_channel_struct *channel, u32 *position) {
  // First arrival at the loop start: its decoder state becomes the loop's.
  if (!channel->adpcm_looped) {
    channel->sample_length += channel->loop_wrap;
    channel->adpcm_loop_sample = channel->adpcm_sample;
    channel->adpcm_loop_index = channel->adpcm_current_index;
    channel->adpcm_looped = 1;
    if (*position < channel->sample_length) return 1;
  }
  u32 wrap = channel->loop_wrap;
  u32 before = *position;
  if (!spu_loop_position(channel, position)) return spu_channel_stop(channel);
  u32 loop_start = channel->sample_length - wrap;
  u32 frontier = channel->adpcm_cache_block_offset;
  if (before - *position == wrap && frontier >= wrap)
    channel->adpcm_cache_block_offset = frontier - wrap;
  else
    channel->adpcm_cache_block_offset = loop_start;
  channel->adpcm_sample = channel->adpcm_loop_sample;
  channel->adpcm_current_index = channel->adpcm_loop_index;
  return 1;
}

// The end rule, once the position has reached sample_length; returns 0 when
// the channel has ended.
static u32 spu_channel_end(spu_channel_struct *channel) {
  u32 position = (u32)(channel->sample_offset >> 32);
  u32 loop = channel->io_region[3] & SPU_CNT_LOOP;
  u32 result = 1;

  switch (channel->format) {
    case SPU_CHANNEL_FORMAT_PSG:
    case SPU_CHANNEL_FORMAT_NOISE:
      position = channel->loop_wrap ? position % channel->loop_wrap : 0;
      break;
    case SPU_CHANNEL_FORMAT_ADPCM:
      if (!loop) return spu_channel_stop(channel);
      result = spu_end_adpcm(channel, &position);
      if (channel->format == SPU_CHANNEL_FORMAT_HELD) return 1;
      break;
    default:
      if (!loop || !spu_loop_position(channel, &position)) return spu_channel_stop(channel);
      break;
  }
  channel->sample_offset = ((u64)position << 32) | (u32)channel->sample_offset;
  return result;
}

// Decodes ADPCM blocks up to the position, and further ahead while the ring
// still holds every position from the current block on and the blocks stay
// inside the channel's length. Decoding ahead gives the same samples and,
// at the end, the same frontier and decoder state as decoding on demand,
// provided no step can jump over a whole block (step below 8) and the
// length is a whole number of blocks; otherwise it decodes on demand only.
static void spu_adpcm_fill(spu_channel_struct *channel) {
  u32 position = (u32)(channel->sample_offset >> 32);
  while (position >= channel->adpcm_cache_block_offset) spu_adpcm_decode_block(channel);
  if ((channel->frequency_step >> 32) >= 8 || (channel->sample_length & 7)) return;
  u32 window_end = (position & ~7u) + 64;
  while (channel->adpcm_cache_block_offset + 8 <= window_end &&
         channel->adpcm_cache_block_offset < channel->sample_length)
    spu_adpcm_decode_block(channel);
}

static u32 spu_mix_run(spu_channel_struct *channel, s32 *render_buffer, u32 count,
                       const spu_mix_kernels_struct *kernels) {
  s32 left = channel->volume_multiplier_left;
  s32 right = channel->volume_multiplier_right;
  u64 step = channel->frequency_step;

  switch (channel->format) {
    case SPU_CHANNEL_FORMAT_PCM8:
      return kernels->mix_s8(render_buffer, channel->samples, &channel->sample_offset, step,
                             channel->sample_length, ~0u, left, right, count);
    case SPU_CHANNEL_FORMAT_PSG:
      // A row of 8 repeating for ever: reading entry position & 7 without
      // a limit and wrapping once at the end gives what wrapping at every
      // pass over the row gives.
      if (channel->sample_length == 8 && channel->loop_wrap == 8) {
        u32 done = kernels->mix_s16(render_buffer, channel->samples, &channel->sample_offset,
                                    step, ~0u, 7, left, right, count);
        channel->sample_offset &= (7ull << 32) | 0xFFFFFFFFull;
        return done;
      }
      [[fallthrough]];
    case SPU_CHANNEL_FORMAT_PCM16:
    case SPU_CHANNEL_FORMAT_NOISE:
      return kernels->mix_s16(render_buffer, channel->samples, &channel->sample_offset, step,
                              channel->sample_length, ~0u, left, right, count);
    case SPU_CHANNEL_FORMAT_HELD:
      return kernels->mix_s16(render_buffer, channel->samples, &channel->sample_offset, 0, ~0u, 0,
                              left, right, count);
    default: {
      // Decode, then mix until the decoded frontier.
      spu_adpcm_fill(channel);
      u32 limit = channel->sample_length < channel->adpcm_cache_block_offset
                    ? channel->sample_length
                    : channel->adpcm_cache_block_offset;
      return kernels->mix_s16(render_buffer, channel->adpcm_sample_cache, &channel->sample_offset,
                              step, limit, 63, left, right, count);
    }
  }
}

static void spu_render_channel(spu_struct *spu, spu_channel_struct *channel, s32 *render_buffer,
                               u32 frame_count, const spu_mix_kernels_struct *kernels) {
  if (!channel->active) return;
  if (channel->dirty_bits) spu_update_channel_settings(spu, channel);
  // The settings end a held sample whose hold bit was cleared.
  if (!channel->active || channel->format == SPU_CHANNEL_FORMAT_INVALID || channel->format > SPU_CHANNEL_FORMAT_HELD ||
      channel->samples == nullptr)
    return;
  // A position already at the end (a loaded state) gets its rule first.
  if ((u32)(channel->sample_offset >> 32) >= channel->sample_length && !spu_channel_end(channel))
    return;

  u32 done = 0;
  while (done < frame_count) {
    done += spu_mix_run(channel, render_buffer + done * 2, frame_count - done, kernels);
    if ((u32)(channel->sample_offset >> 32) >= channel->sample_length && !spu_channel_end(channel))
      return;
  }
}

void spu_render_samples_with(spu_struct *spu, s32 *render_buffer, u32 frame_count,
                             const spu_mix_kernels_struct *kernels) {
  if (frame_count == 0) return;
  for (spu_channel_struct &channel : spu->channels)
    spu_render_channel(spu, &channel, render_buffer, frame_count, kernels);
}

void spu_render_samples(spu_struct *spu, s32 *render_buffer, u32 frame_count) {
  spu_render_samples_with(spu, render_buffer, frame_count, &spu_mix_kernels_neon);
}

void spu_render_channel_range(spu_struct *spu, s32 *render_buffer, u32 frame_count, u32 first,
                              u32 last) {
  if (frame_count == 0) return;
  for (u32 c = first; c <= last && c < 16; c++)
    spu_render_channel(spu, &spu->channels[c], render_buffer, frame_count, &spu_mix_kernels_neon);
}

// The channel's volume and divider with the pan left out, in the scale of
// the panned multipliers (4096 at full volume): both lanes get it.
void spu_render_channel_unpanned(spu_struct *spu, u32 channel_number, s32 *render_buffer,
                                 u32 frame_count) {
  static const u8 divider_shift[4] = {4, 3, 2, 0};
  spu_channel_struct *channel = &spu->channels[channel_number & 15];
  if (!channel->active || frame_count == 0) return;
  if (channel->dirty_bits) spu_update_channel_settings(spu, channel);
  u32 volume = channel->io_region[0] & 0x7F;
  if (volume == 127) volume = 128;
  s16 unpanned = (s16)((volume << divider_shift[channel->io_region[1] & 3]) << 1);
  s16 left = channel->volume_multiplier_left, right = channel->volume_multiplier_right;
  channel->volume_multiplier_left = channel->volume_multiplier_right = unpanned;
  spu_render_channel(spu, channel, render_buffer, frame_count, &spu_mix_kernels_neon);
  channel->volume_multiplier_left = left;
  channel->volume_multiplier_right = right;
}

void spu_clear_samples(s32 *render_buffer, u32 frame_count) {
  spu_mix_kernels_neon.clear(render_buffer, frame_count);
}

void spu_clamp_block(s16 *output, const s32 *render_buffer, u32 value_count) {
  spu_mix_kernels_neon.clamp(output, render_buffer, value_count);
}
