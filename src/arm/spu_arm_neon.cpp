// NEON kernels of the sound mixer. The two volume multipliers form one
// two-lane vector: each frame is one sample load, one two-lane
// multiply-accumulate into the frame's accumulators and a 64-bit position
// add. Clearing stores blocks of 4 frames, conversion narrows blocks of 8
// frames with a saturating shift.
#include "arm/spu_arm_neon.h"

#include <arm_neon.h>

static void spu_clear_samples_neon(s32 *render_buffer, u32 frame_count) {
  u32 blocks = frame_count ? (frame_count + 3) / 4 : 1;
  int32x4_t zero = vdupq_n_s32(0);
  for (u32 i = 0; i < blocks; i++, render_buffer += 8) {
    vst1q_s32(render_buffer, zero);
    vst1q_s32(render_buffer + 4, zero);
  }
}

template <typename sample_type>
static u32 spu_mix_neon(s32 *render_buffer, const void *samples, u64 *sample_offset,
                        u64 frequency_step, u32 limit, u32 index_mask, s32 volume_left,
                        s32 volume_right, u32 count) {
  const sample_type *source = static_cast<const sample_type *>(samples);
  const s32 scale = sizeof(sample_type) == 1 ? 256 : 1;
  int32x2_t volumes = vset_lane_s32(volume_right, vdup_n_s32(volume_left), 1);
  volumes = vmul_n_s32(volumes, scale);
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
