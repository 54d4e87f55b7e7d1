// NEON kernels of the sound mixer. The two volume multipliers form one
// two-lane vector (twice over for blocks of 4 frames): each frame is one
// sample load, its share of a multiply-accumulate into the frames'
// accumulators and a 64-bit position add. Clearing stores blocks of 4
// frames, conversion narrows blocks of 8 frames with a saturating shift.
#include "arm/spu_arm_neon.h"

#include <arm_neon.h>

#include <cstring>

static void spu_clear_samples_neon(s32 *render_buffer, u32 frame_count) {
  u32 blocks = frame_count ? (frame_count + 3) / 4 : 1;
  int32x4_t zero = vdupq_n_s32(0);
  for (u32 i = 0; i < blocks; i++, render_buffer += 8) {
    vst1q_s32(render_buffer, zero);
    vst1q_s32(render_buffer + 4, zero);
  }
}

// One frame at a time, as the plain twin: the frame whose advance reaches
// the limit is the last.
template <typename sample_type>
static u32 spu_mix_frames_neon(s32 *render_buffer, const sample_type *source, u64 *sample_offset,
                               u64 frequency_step, u32 limit, u32 index_mask,
                               int32x2_t volumes, u32 count) {
  u64 offset = *sample_offset;
  u32 done = 0;
  while (done < count) {
    s32 sample = source[(u32)(offset >> 32) & index_mask];
    s32 *frame = render_buffer + done * 2;
    vst1_s32(frame, vmla_n_s32(vld1_s32(frame), volumes, sample));
    done++;
    offset += frequency_step;
    if ((u32)(offset >> 32) >= limit) break;
  }
  *sample_offset = offset;
  return done;
}

// The sample at a position. A masked index is formed as a byte offset
// (position and mask scaled together), which the host does in one AND with
// a shifted operand.
template <bool masked, typename sample_type>
static inline s32 spu_mix_sample(const sample_type *source, u64 offset, u32 index_mask) {
  u32 position = (u32)(offset >> 32);
  if (!masked) return source[position];
  u32 byte_offset = (position * sizeof(sample_type)) & (index_mask * sizeof(sample_type));
  sample_type sample;
  memcpy(&sample, reinterpret_cast<const u8 *>(source) + byte_offset, sizeof(sample));
  return sample;
}

// Blocks of 4 frames while the position after a block's third advance is
// still below the limit (so that no frame of the block but the last can end
// the run and every read stays below the limit): four scalar sample loads,
// each duplicated into its frame's two lanes, and two four-lane
// multiply-accumulates into the block's 8 accumulators. The rest, and a
// block that would cross the limit early, go frame by frame.
template <typename sample_type, bool masked>
static u32 spu_mix_blocks_neon(s32 *render_buffer, const sample_type *source, u64 *sample_offset,
                               u64 frequency_step, u32 limit, u32 index_mask,
                               int32x2_t volumes, u32 count) {
  int32x4_t volumes4 = vcombine_s32(volumes, volumes);
  u64 offset = *sample_offset;
  u32 done = 0;
  while (count - done >= 4) {
    u64 offset1 = offset + frequency_step;
    u64 offset2 = offset1 + frequency_step;
    u64 offset3 = offset2 + frequency_step;
    if ((u32)(offset3 >> 32) >= limit) break;
    s32 sample0 = spu_mix_sample<masked>(source, offset, index_mask);
    s32 sample1 = spu_mix_sample<masked>(source, offset1, index_mask);
    s32 sample2 = spu_mix_sample<masked>(source, offset2, index_mask);
    s32 sample3 = spu_mix_sample<masked>(source, offset3, index_mask);
    s32 *frames = render_buffer + done * 2;
    int32x4_t first = vcombine_s32(vdup_n_s32(sample0), vdup_n_s32(sample1));
    int32x4_t second = vcombine_s32(vdup_n_s32(sample2), vdup_n_s32(sample3));
    vst1q_s32(frames, vmlaq_s32(vld1q_s32(frames), first, volumes4));
    vst1q_s32(frames + 4, vmlaq_s32(vld1q_s32(frames + 4), second, volumes4));
    offset = offset3 + frequency_step;
    done += 4;
    if ((u32)(offset >> 32) >= limit) {
      *sample_offset = offset;
      return done;
    }
  }
  *sample_offset = offset;
  return done + spu_mix_frames_neon(render_buffer + done * 2, source, sample_offset,
                                    frequency_step, limit, index_mask, volumes, count - done);
}

template <typename sample_type>
static u32 spu_mix_neon(s32 *render_buffer, const void *samples, u64 *sample_offset,
                        u64 frequency_step, u32 limit, u32 index_mask, s32 volume_left,
                        s32 volume_right, u32 count) {
  const sample_type *source = static_cast<const sample_type *>(samples);
  const s32 scale = sizeof(sample_type) == 1 ? 256 : 1;
  int32x2_t volumes = vset_lane_s32(volume_right, vdup_n_s32(volume_left), 1);
  volumes = vmul_n_s32(volumes, scale);
  if (index_mask == ~0u)
    return spu_mix_blocks_neon<sample_type, false>(render_buffer, source, sample_offset,
                                                   frequency_step, limit, index_mask, volumes,
                                                   count);
  return spu_mix_blocks_neon<sample_type, true>(render_buffer, source, sample_offset,
                                                frequency_step, limit, index_mask, volumes, count);
}

static void spu_clamp_block_neon(s16 *output, const s32 *render_buffer, u32 value_count) {
  u32 blocks = value_count ? (value_count + 15) / 16 : 1;
  for (u32 i = 0; i < blocks; i++, render_buffer += 16, output += 16) {
    int32x4x4_t values = {{vld1q_s32(render_buffer), vld1q_s32(render_buffer + 4),
                           vld1q_s32(render_buffer + 8), vld1q_s32(render_buffer + 12)}};
    vst1q_s16(output, vcombine_s16(vqshrn_n_s32(values.val[0], 12), vqshrn_n_s32(values.val[1], 12)));
    vst1q_s16(output + 8,
              vcombine_s16(vqshrn_n_s32(values.val[2], 12), vqshrn_n_s32(values.val[3], 12)));
  }
}

const spu_mix_kernels_struct spu_mix_kernels_neon = {spu_clear_samples_neon, spu_mix_neon<s8>,
                                                     spu_mix_neon<s16>, spu_clamp_block_neon};
