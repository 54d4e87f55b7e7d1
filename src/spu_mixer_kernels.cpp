// Plain C++ twins of the mixer's NEON kernels: the integer computation that
// the vector forms must reproduce exactly.
#include "arm/spu_arm_neon.h"

static void spu_clear_samples_c(s32 *render_buffer, u32 frame_count) {
  // Rounds up to whole blocks of 4 frames, at least one: 5 frames clear 8 and 0 clear 4, so the
  // buffer needs that room.
  u32 blocks = frame_count ? (frame_count + 3) / 4 : 1;
  for (u32 i = 0; i < blocks * 8; i++) render_buffer[i] = 0;
}

template <typename sample_type>
static u32 spu_mix_c(s32 *render_buffer, const void *samples, u64 *sample_offset,
                     u64 frequency_step, u32 limit, u32 index_mask, s32 volume_left,
                     s32 volume_right, u32 count) {
  const sample_type *source = static_cast<const sample_type *>(samples);
  s32 scale = sizeof(sample_type) == 1 ? 256 : 1;
  u64 offset = *sample_offset;
  u32 done = 0;

  while (done < count) {
    // With mask 63 the position wraps in the ADPCM ring: 70 reads entry 6.
    s32 sample = source[(u32)(offset >> 32) & index_mask] * scale;
    render_buffer[done * 2] += sample * volume_left;
    render_buffer[done * 2 + 1] += sample * volume_right;
    done++;
    offset += frequency_step;
    // Tested only after mixing a frame, so the position must start below the limit; it may end
    // past it, for the caller's end rule.
    if ((u32)(offset >> 32) >= limit) break;
  }
  *sample_offset = offset;
  return done;
}

static void spu_clamp_block_c(s16 *output, const s32 *render_buffer, u32 value_count) {
  // Works in blocks of 16, at least one: 20 values touch 32 in both buffers.
  u32 blocks = value_count ? (value_count + 15) / 16 : 1;
  for (u32 i = 0; i < blocks * 16; i++) {
    // Multiplier 4096 is unity, hence the 12.
    s32 value = render_buffer[i] >> 12;
    output[i] = (s16)(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
  }
}

const spu_mix_kernels_struct spu_mix_kernels_c = {spu_clear_samples_c, spu_mix_c<s8>,
                                                  spu_mix_c<s16>, spu_clamp_block_c};
