// The sound mixer's kernels: clearing the render buffer, mixing a run of
// frames of one channel, and converting accumulators into saturated s16
// values. Each NEON kernel has a plain C++ twin that gives identical results
// (spu_mixer_kernels.cpp); the tests hold one against the other.
#ifndef SPU_ARM_NEON_H
#define SPU_ARM_NEON_H

#include "common.h"

#pragma GCC visibility push(hidden)
// Mixes frames of one channel into `render_buffer` (left, right s32 pairs),
// starting at *sample_offset (32.32) and advancing it by `frequency_step` per
// frame. The sample of a frame is entry (position & index_mask) of
// `samples`; 8-bit entries count 256 times their value. Stops after `count`
// frames, or after the frame whose advance takes the integer position to
// `limit` or beyond; returns the frames mixed (at least one when count > 0).
typedef u32 (*spu_mix_kernel_type)(s32 *render_buffer, const void *samples, u64 *sample_offset,
                                   u64 frequency_step, u32 limit, u32 index_mask,
                                   s32 volume_left, s32 volume_right, u32 count);

struct spu_mix_kernels_struct {
  // Zeroes whole blocks of 4 frames, at least one.
  void (*clear)(s32 *render_buffer, u32 frame_count);
  spu_mix_kernel_type mix_s8;
  spu_mix_kernel_type mix_s16;
  // Converts whole blocks of 8 frames (16 values), at least one: each value
  // is the accumulator shifted right arithmetically by 12 and saturated.
  void (*clamp)(s16 *output, const s32 *render_buffer, u32 value_count);
};

extern const spu_mix_kernels_struct spu_mix_kernels_neon;
extern const spu_mix_kernels_struct spu_mix_kernels_c;

struct spu_struct;
// The mixer with a chosen kernel set (spu_render_samples uses the NEON one).
void spu_render_samples_with(spu_struct *spu, s32 *render_buffer, u32 frame_count,
                             const spu_mix_kernels_struct *kernels);

#pragma GCC visibility pop
#endif
