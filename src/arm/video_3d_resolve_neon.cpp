// The resolve of a row with edge marking by the NEON steps of
// video_3d_resolve_marked.S (sixteen pixels a step; the plain twins,
// video_3d_resolve_row_marked_1x_generic / _4x_generic in
// video_3d_kernels.cpp, are the oracle). This side lays out the constants
// the steps load and stands a row of the clear plane in for a missing row
// above or below.
#include <cstddef>

#include "video_3d_internal.h"

#ifdef __ARM_NEON
#include <arm_neon.h>

namespace {

// The layout video_3d_resolve_marked.S reads (offsets pinned below).
struct alignas(16) marked_row_constants {
  u8 density[32];
  u8 step[32];
  u16 start[8];
  s16 shift[8];  // the fog shift plus 1
  u8 fog_127[16];
  u8 fog_128[16];
  u8 fog[4][8];  // red, green, blue, alpha doubled
  u8 edge[3][8]; // red, green, blue (the ids' colours)
  u8 unused[8];
  u32 clear[4];
  const u32 *above;
  const u32 *below;
  u32 fog_flags; // the alpha bytes' fog flags with fog, 0 without
};
static_assert(offsetof(marked_row_constants, step) == 32);
static_assert(offsetof(marked_row_constants, start) == 64);
static_assert(offsetof(marked_row_constants, shift) == 80);
static_assert(offsetof(marked_row_constants, fog_127) == 96);
static_assert(offsetof(marked_row_constants, fog) == 128);
static_assert(offsetof(marked_row_constants, edge) == 160);
static_assert(offsetof(marked_row_constants, clear) == 192);
static_assert(offsetof(marked_row_constants, above) == 208);
static_assert(offsetof(marked_row_constants, below) == 212);
static_assert(offsetof(marked_row_constants, fog_flags) == 216);

}  // namespace

extern "C" {
void video_3d_resolve_marked_steps_1x(u32 *dest, const u32 *colors, const u32 *row,
                                      const marked_row_constants *k);
void video_3d_resolve_marked_steps_4x(u32 *dest, const u32 *colors, const u32 *row,
                                      const marked_row_constants *k);
void video_3d_resolve_marked_steps_1x_alpha(u32 *dest, const u32 *colors, const u32 *row,
                                            const marked_row_constants *k);
void video_3d_resolve_marked_steps_4x_alpha(u32 *dest, const u32 *colors, const u32 *row,
                                            const marked_row_constants *k);
}

namespace {

void fill_constants(marked_row_constants &k, const video_3d_row_resolve_struct *resolve) {
  // The densities and the steps, as the frame's table holds them.
  for (u32 i = 0; i < 32; i += 16) {
    vst1q_u8(k.density + i, vld1q_u8(resolve->fog_table + i));
    vst1q_u8(k.step + i, vld1q_u8(resolve->fog_table + 32 + i));
  }
  const u32 parameter = resolve->fog_parameter, fog_color = resolve->fog_color;
  vst1q_u16(k.start, vdupq_n_u16((u16)(parameter >> 16)));
  vst1q_s16(k.shift, vdupq_n_s16((s16)((parameter & 0xFFFF) + 1)));
  vst1q_u8(k.fog_127, vdupq_n_u8(127));
  vst1q_u8(k.fog_128, vdupq_n_u8(128));
  // Each of the fog colour's bytes spread over eight (the alpha doubled).
  const u32 alpha_doubled = ((fog_color >> 24) & 0x7F) << 1;
  uint8x8_t fog_bytes = vcreate_u8((u64)((fog_color & 0xFFFFFF) | alpha_doubled << 24));
  vst1_u8(k.fog[0], vdup_lane_u8(fog_bytes, 0));
  vst1_u8(k.fog[1], vdup_lane_u8(fog_bytes, 1));
  vst1_u8(k.fog[2], vdup_lane_u8(fog_bytes, 2));
  vst1_u8(k.fog[3], vdup_lane_u8(fog_bytes, 3));
  for (u32 c = 0; c < 3; c++) vst1_u8(k.edge[c], vld1_u8(resolve->edge_cache + c * 8));
  vst1q_u32(k.clear, vdupq_n_u32(resolve->clear_depth_id));
  k.fog_flags = resolve->fog ? 0x80808080 : 0;
}

// A missing row above or below is a row of the clear plane.
template <u32 width>
void resolve_marked_row(u32 *dest, const u32 *colors, const u32 *above, const u32 *row,
                        const u32 *below, const video_3d_row_resolve_struct *resolve) {
  marked_row_constants k;
  fill_constants(k, resolve);
  alignas(16) u32 clear_row[width];
  if (!above || !below) {
    const uint32x4_t clear = vdupq_n_u32(resolve->clear_depth_id);
    for (u32 x = 0; x < width; x += 4) vst1q_u32(clear_row + x, clear);
  }
  k.above = above ? above : clear_row;
  k.below = below ? below : clear_row;
  if (width == 256)
    (resolve->alpha_only ? video_3d_resolve_marked_steps_1x_alpha
                         : video_3d_resolve_marked_steps_1x)(dest, colors, row, &k);
  else
    (resolve->alpha_only ? video_3d_resolve_marked_steps_4x_alpha
                         : video_3d_resolve_marked_steps_4x)(dest, colors, row, &k);
}

}  // namespace

void video_3d_resolve_row_marked_1x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve) {
  resolve_marked_row<256>(dest, colors, above, row, below, resolve);
}

void video_3d_resolve_row_marked_4x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve) {
  resolve_marked_row<512>(dest, colors, above, row, below, resolve);
}

#endif

#ifdef __ARM_NEON
// NEON form of video_3d_antialias_line_coverage (its plain twin is in
// video_3d_kernels.cpp): a pixel's eight rows in two vectors, summed
// across and stored from the vector, without a move to a core register.
void video_3d_antialias_line_coverage(u8 *coverage, const video_3d_antialias_rows_struct *rows,
                                      u32 left_count, u32 right_begin, u32 right_end) {
  const int32x4_t left_low = vld1q_s32(rows->left), left_high = vld1q_s32(rows->left + 4);
  const int32x4_t right_low = vld1q_s32(rows->right), right_high = vld1q_s32(rows->right + 4);
  const int32x4_t zero = vdupq_n_s32(0);
  auto pixel = [&](u32 c) {
    int32x4_t from = vdupq_n_s32((s32)c << 18), to = vdupq_n_s32(((s32)c + 1) << 18);
    int32x4_t low = vmaxq_s32(vsubq_s32(vminq_s32(to, right_low), vmaxq_s32(from, left_low)), zero);
    int32x4_t high =
        vmaxq_s32(vsubq_s32(vminq_s32(to, right_high), vmaxq_s32(from, left_high)), zero);
    int32x4_t sum = vaddq_s32(low, high);
    int32x2_t pair = vpadd_s32(vget_low_s32(sum), vget_high_s32(sum));
    // Thirty-seconds of 2^21 are 2^16 apart: byte 2 of the sum.
    uint32x2_t total = vreinterpret_u32_s32(vpadd_s32(pair, pair));
    vst1_lane_u8(coverage++, vreinterpret_u8_u32(vshr_n_u32(total, 16)), 0);
  };
  for (u32 c = 0; c < left_count; c++) pixel(c);
  for (u32 c = right_end; c > right_begin;) pixel(--c);
}
#endif
