// NEON form of video_3d_antialias_list_cut_line (its plain twin is in
// video_3d_kernels.cpp) for the lines the assembly form
// (video_3d_antialias_cut_line.S) passes on: two shallow edges, or two
// steep ones. The rows stay in vectors from placement to
// coverage: moving them to core registers and back cost more than the
// arithmetic they save. Only the rows' extremes, which pick the pixels to
// list, and each pixel's coverage byte reach core registers.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "video_3d_internal.h"

#ifdef __ARM_NEON
#include <arm_neon.h>

namespace {

// The parts of a pixel on the eight rows (low: rows 0-3, high: 4-7),
// summed, in thirty-seconds of the eight rows' whole (2^21): byte 2 of the
// sum.
inline u32 pixel_sum(uint32x4_t low, uint32x4_t high) {
  uint32x4_t sum = vaddq_u32(low, high);
  uint32x2_t pair = vpadd_u32(vget_low_u32(sum), vget_high_u32(sum));
  return vget_lane_u8(vreinterpret_u8_u32(vpadd_u32(pair, pair)), 2);
}

// A pixel's coverage: its part between the edges on each row, summed. The
// right rows are at least 0 and from at least 0, so the part of a row is
// an unsigned saturating difference.
inline u32 pixel_coverage(int32x4_t from, int32x4_t one, int32x4_t left_low,
                          int32x4_t left_high, int32x4_t right_low, int32x4_t right_high) {
  int32x4_t to = vaddq_s32(from, one);
  uint32x4_t low = vqsubq_u32(vreinterpretq_u32_s32(vminq_s32(to, right_low)),
                              vreinterpretq_u32_s32(vmaxq_s32(from, left_low)));
  uint32x4_t high = vqsubq_u32(vreinterpretq_u32_s32(vminq_s32(to, right_high)),
                               vreinterpretq_u32_s32(vmaxq_s32(from, left_high)));
  return pixel_sum(low, high);
}

// The position, the coverage byte (with the entry's bit 5) and the padding
// after them are stored as one word: tag holds the position and bit 5 of
// the coverage byte.
inline video_3d_antialias_pixel_struct *list_pixel(video_3d_antialias_pixel_struct *out,
                                                   const u32 *color, const u32 *depth, u32 tag,
                                                   u32 coverage) {
  static_assert(offsetof(video_3d_antialias_pixel_struct, coverage) ==
                    offsetof(video_3d_antialias_pixel_struct, position) + 2 &&
                sizeof(video_3d_antialias_pixel_struct) ==
                    offsetof(video_3d_antialias_pixel_struct, position) + 4);
  // One store-multiple for the three words: GCC writes three stores and
  // an add.
  register u32 color_word asm("r4") = *color;
  register u32 depth_word asm("r5") = *depth;
  register u32 tag_word asm("r6") = tag | coverage << 16;
  asm("stmia %0!, {%2, %3, %4}"
      : "+r"(out), "=m"(*out)
      : "r"(color_word), "r"(depth_word), "r"(tag_word));
  return out;
}

// One edge's eight rows, from the edge's lane of x, step and its run
// (from, to): x plus step * (4k + 3) / 32 rounded towards zero (bias: 31
// where the step is negative), kept within the run.
template <int lane>
inline void place_rows(int32x4_t *low, int32x4_t *high, int32x2_t x, int32x2_t step,
                       int32x2_t bias, int32x2_t from, int32x2_t to) {
  static const s32 multiples[8] = {3, 7, 11, 15, 19, 23, 27, 31};
  int32x4_t k_low = vld1q_s32(multiples), k_high = vld1q_s32(multiples + 4);
  int32x4_t rows_low = vsraq_n_s32(vdupq_lane_s32(x, lane),
                                   vmlaq_lane_s32(vdupq_lane_s32(bias, lane), k_low, step, lane), 5);
  int32x4_t rows_high = vsraq_n_s32(
      vdupq_lane_s32(x, lane), vmlaq_lane_s32(vdupq_lane_s32(bias, lane), k_high, step, lane), 5);
  *low = vminq_s32(vmaxq_s32(rows_low, vdupq_lane_s32(from, lane)), vdupq_lane_s32(to, lane));
  *high = vminq_s32(vmaxq_s32(rows_high, vdupq_lane_s32(from, lane)), vdupq_lane_s32(to, lane));
}

// The cut pixels of a line of count pixels from position on: those left
// of left_end from the first on, then those from right_begin on from the
// last back, each with coverage(its left side, one pixel on).
template <typename coverage_function>
inline video_3d_antialias_pixel_struct *list_pixels(video_3d_antialias_pixel_struct *out,
                                                    const u32 *colors, const u32 *depths,
                                                    u32 position, u32 count, u32 left_end,
                                                    u32 right_begin,
                                                    coverage_function coverage) {
  const int32x4_t one = vdupq_n_s32(1 << 18);
  int32x4_t pixel = vdupq_n_s32(0);
  const u32 *color = colors + position, *depth = depths + position;
  u32 tag = position | 0x20 << 16;
  for (video_3d_antialias_pixel_struct *end = out + left_end; out != end;
       pixel = vaddq_s32(pixel, one))
    out = list_pixel(out, color++, depth++, tag++, coverage(pixel, one));
  // Half the lines cut nothing at the right end: their set-up is skipped.
  if (right_begin == count) return out;
  pixel = vdupq_n_s32((s32)(count - 1) << 18);
  color = colors + position + count - 1, depth = depths + position + count - 1;
  tag = (position + count - 1) | 0x20 << 16;
  for (video_3d_antialias_pixel_struct *end = out + (count - right_begin); out != end;
       pixel = vsubq_s32(pixel, one))
    out = list_pixel(out, color--, depth--, tag--, coverage(pixel, one));
  return out;
}

// The pixels the edges cut, from the rows' extremes: left, the left edge's
// greater extreme, right, the right edge's lesser one. Pixels [0,
// left_end) and [right_begin, count) are cut.
inline void cut_pixels(s32 left, s32 right, u32 count, u32 *left_end, u32 *right_begin) {
  s32 whole_from = (left + (1 << 18) - 1) >> 18, whole_to = right >> 18;
  *left_end = count, *right_begin = count;
  if (whole_from < whole_to && whole_to > 0) {
    *left_end = (u32)std::min(std::max(whole_from, 0), (s32)count);
    *right_begin = std::min((u32)std::max(whole_to, (s32)*left_end + 1), count);
  }
}

}  // namespace

// The twin keeps every row within the span as well. That clamp is left
// out here: a row left of the span covers a pixel of it as the span's
// left end does, one right of it as the right end does, and the pixels
// chosen from the extremes are the same either way; only the right rows
// are kept at 0 or more, for the saturating difference. The lines with one
// steep edge and one shallow one are listed by the assembly form
// (video_3d_antialias_cut_line.S), which passes the others on to this one.
extern "C" video_3d_antialias_pixel_struct *video_3d_antialias_list_cut_line_neon(
    video_3d_antialias_pixel_struct *out, const video_3d_antialias_cut_line_struct *line) {
  const u32 *colors = line->colors, *depths = line->depths;
  // Lane 0 the left edge, lane 1 the right one.
  int32x4_t loaded = vld1q_s32(line->x);
  if (line->swap) loaded = vrev64q_s32(loaded);
  u32 position = line->position, count = line->count;
  int32x2_t x = vget_low_s32(loaded), step = vget_high_s32(loaded);
  // step * (4k + 3) / 32 rounded towards zero: 31 added to a negative
  // product before the shift (the step's sign, as every multiple is
  // positive).
  int32x2_t bias = vreinterpret_s32_u32(vshr_n_u32(vreinterpret_u32_s32(vshr_n_s32(step, 31)), 27));
  // The runs: x rounded where the edge enters the line and where it leaves
  // it. A steep edge's (step 0) is widened by 2^29 each way, so that its x
  // stays as it is on every row. Both ends at 0 or more: the left rows'
  // part is then the same, the right rows' as the coverage needs them.
  const int32x2_t zero = vdup_n_s32(0);
  int32x2_t half = vdup_n_s32(1 << 17), whole = vdup_n_s32(~((1 << 18) - 1));
  int32x2_t head = vand_s32(vadd_s32(x, half), whole);
  int32x2_t foot = vand_s32(vadd_s32(vadd_s32(x, step), half), whole);
  int32x2_t widen = vreinterpret_s32_u32(vshl_n_u32(vceq_s32(step, zero), 29));
  int32x2_t from = vmax_s32(vadd_s32(vmin_s32(head, foot), widen), zero);
  int32x2_t to = vmax_s32(vsub_s32(vmax_s32(head, foot), widen), zero);
  u32 left_end, right_begin;
  int32x4_t left_low, left_high, right_low, right_high;
  place_rows<0>(&left_low, &left_high, x, step, bias, from, to);
  s32 left = std::max(vgetq_lane_s32(left_low, 0), vgetq_lane_s32(left_high, 3));
  place_rows<1>(&right_low, &right_high, x, step, bias, from, to);
  cut_pixels(left, std::min(vgetq_lane_s32(right_low, 0), vgetq_lane_s32(right_high, 3)), count,
             &left_end, &right_begin);
  return list_pixels(out, colors, depths, position, count, left_end, right_begin,
                     [=](int32x4_t pixel, int32x4_t one) {
                       return pixel_coverage(pixel, one, left_low, left_high, right_low,
                                             right_high);
                     });
}
#endif
