// NEON form of the depth test with the attribute pass: per line the depth
// test against the tile, then, for a line that kept a pixel, its
// perspective steps, colour planes and texel coordinates, in one pass over
// a batch's lines (hand-written line loops). Its `_generic` twin in
// video_3d_kernels.cpp is the oracle (and clang's form, see there).
#if defined(__ARM_NEON) && !defined(__clang__)
#include <arm_neon.h>

#include "video_3d_internal.h"
#include "video_3d_neon_steps.h"

namespace {

// A colour plane of eight pixels from the doubling high halves of delta
// times step (see neon_component in video_3d_arm_neon.cpp); the narrowing
// shift saturates below 0 and above 255, the minimum holds to 63.
__attribute__((always_inline)) inline uint8x8_t neon_component_narrow(int16x8_t left,
                                                                       int16x8_t product) {
  return vmin_u8(vqshrun_n_s16(vqaddq_s16(left, product), 3), vdup_n_u8(63));
}

template <bool colored, bool textured, bool short_line>
void neon_line_colors_texels(s16 *steps, u8 *red, s16 *uv, const span_line_struct *l, u32 c);

// One kept line's perspective steps, then its colour planes (when colored)
// and texel coordinates (when textured) from the stored steps, eight pixels
// a step, all set up from three vector loads of the line record (two loops
// leave registers for every constant: one loop spilled them every step).
template <bool colored, bool textured>
__attribute__((always_inline)) inline void neon_kept_line_attributes(
    s16 *steps, u8 *red, s16 *uv, const span_line_struct *l, u32 c,
    float32x4_t first_positions) {
  // (x, count, w, w_delta): the floats count, w and w + w_delta in the
  // lanes; w_delta as a signed float.
  uint32x4_t head = vld1q_u32(&l->x);
  uint32x2_t w_pair = vget_high_u32(head);
  float32x4_t f = vcvtq_f32_u32(vcombine_u32(vext_u32(vget_low_u32(head), w_pair, 1),
                                             vpadd_u32(w_pair, w_pair)));
  const float32x4_t wa = vdupq_lane_f32(vget_low_f32(f), 1);
  const float32x4_t cwb = vmulq_lane_f32(vdupq_lane_f32(vget_high_f32(f), 0),
                                         vget_low_f32(f), 0);
  const float32x4_t dw =
      vcvtq_f32_s32(vreinterpretq_s32_u32(vdupq_lane_u32(w_pair, 1)));
  float32x4_t fi = first_positions;
  // Two lines in three have at most four pixels: their steps are one
  // vector of four, and their colours and texel coordinates one pass.
  if (c <= 4) {
    int16x4_t step4 = vreinterpret_s16_u16(vmin_u16(
        vqmovun_s32(neon_perspective_fraction(fi, wa, cwb, dw)), vdup_n_u16(32767)));
    vst1_s16(steps, step4);
    neon_line_colors_texels<colored, textured, true>(steps, red, uv, l, c);
    return;
  }
  for (u32 j = 0; j < c; j += 8) {
    int32x4_t low = neon_perspective_fraction(fi, wa, cwb, dw);
    int32x4_t high = neon_perspective_fraction(vaddq_f32(fi, vdupq_n_f32(4.0f)), wa, cwb, dw);
    fi = vaddq_f32(fi, vdupq_n_f32(8.0f));
    // Held to 0-32767: negative lanes saturate to 0 in the narrowing.
    int16x8_t step = vreinterpretq_s16_u16(
        vminq_u16(vcombine_u16(vqmovun_s32(low), vqmovun_s32(high)), vdupq_n_u16(32767)));
    vst1q_s16(steps + j, step);
  }
  neon_line_colors_texels<colored, textured, false>(steps, red, uv, l, c);
}

// A kept line's colour planes (when colored) and texel coordinates (when
// textured) from its stored steps, eight pixels a step; a short line (at
// most four pixels) forms the texel coordinates of four.
template <bool colored, bool textured, bool short_line>
__attribute__((always_inline)) inline void neon_line_colors_texels(s16 *steps, u8 *red, s16 *uv,
                                                                   const span_line_struct *l,
                                                                   u32 c) {
  if (!colored && !textured) return;
  // (r, g, b, r_delta, g_delta, b_delta, mark_left, mark_right): the
  // deltas are used as scalar lanes.
  int16x8_t color = vld1q_s16(reinterpret_cast<const s16 *>(&l->r));
  int16x8_t left_r, left_g, left_b;
  if (colored) {
    left_r = vdupq_lane_s16(vget_low_s16(color), 0);
    left_g = vdupq_lane_s16(vget_low_s16(color), 1);
    left_b = vdupq_lane_s16(vget_low_s16(color), 2);
  }
  // (u, v, u_delta, v_delta): bases (left << 15) + 0x400 for a rising
  // coordinate; the deltas are used as scalar lanes.
  int16x4_t texel = vld1_s16(&l->u);
  int32x4_t base_u, base_v;
  if (textured) {
    int32x4_t wide = vmovl_s16(texel);
    int32x2_t bias = vreinterpret_s32_u32(
        vand_u32(vcgt_s32(vget_high_s32(wide), vdup_n_s32(0)), vdup_n_u32(0x400)));
    int32x2_t bases = vadd_s32(vshl_n_s32(vget_low_s32(wide), 15), bias);
    base_u = vdupq_lane_s32(bases, 0);
    base_v = vdupq_lane_s32(bases, 1);
  }
  if (short_line) {
    int16x4_t step4 = vld1_s16(steps);
    if (colored) {
      int16x8_t step = vcombine_s16(step4, step4);
      int16x4_t deltas = vget_low_s16(color), more = vget_high_s16(color);
      vst1_u8(red, neon_component_narrow(left_r, vqdmulhq_lane_s16(step, deltas, 3)));
      vst1_u8(red + WORKING_SET_ENTRIES,
              neon_component_narrow(left_g, vqdmulhq_lane_s16(step, more, 0)));
      vst1_u8(red + 2 * WORKING_SET_ENTRIES,
              neon_component_narrow(left_b, vqdmulhq_lane_s16(step, more, 1)));
    }
    if (textured) {
      int16x4x2_t out;
      out.val[0] = vshr_n_s16(vaddhn_s32(base_u, vmull_lane_s16(step4, texel, 2)), 3);
      out.val[1] = vshr_n_s16(vaddhn_s32(base_v, vmull_lane_s16(step4, texel, 3)), 3);
      vst2_s16(uv, out);
    }
    return;
  }
  for (u32 j = 0; j < c; j += 8) {
    int16x8_t step = vld1q_s16(steps + j);
    if (colored) {
      int16x4_t deltas = vget_low_s16(color), more = vget_high_s16(color);
      vst1_u8(red + j, neon_component_narrow(left_r, vqdmulhq_lane_s16(step, deltas, 3)));
      vst1_u8(red + WORKING_SET_ENTRIES + j,
              neon_component_narrow(left_g, vqdmulhq_lane_s16(step, more, 0)));
      vst1_u8(red + 2 * WORKING_SET_ENTRIES + j,
              neon_component_narrow(left_b, vqdmulhq_lane_s16(step, more, 1)));
    }
    if (textured) {
      int16x8x2_t out;
      // The high halves of base + delta * step (the sums stay within 31
      // bits: both terms are below 2^30 in size).
      out.val[0] = vcombine_s16(vaddhn_s32(base_u, vmull_lane_s16(vget_low_s16(step), texel, 2)),
                                vaddhn_s32(base_u, vmull_lane_s16(vget_high_s16(step), texel, 2)));
      out.val[1] = vcombine_s16(vaddhn_s32(base_v, vmull_lane_s16(vget_low_s16(step), texel, 3)),
                                vaddhn_s32(base_v, vmull_lane_s16(vget_high_s16(step), texel, 3)));
      out.val[0] = vshrq_n_s16(out.val[0], 3);
      out.val[1] = vshrq_n_s16(out.val[1], 3);
      vst2q_s16(uv + 2 * j, out);
    }
  }
}

// One line's depth values and masks (see render_polygon_depth_test_z),
// four pixels a step, written by hand: the compiler's form reloaded its
// constants and formed each loop's end anew for every line, which lines
// of four to eight pixels cannot afford. The 64-bit positions
// (z << 30) + i * increment of pixels 0-3 and the step of four: the
// increment is z_delta times the line's reciprocal, plus 2^30 - 1 when
// negative (the sign of the product is z_delta's, and its sign shifted
// right by 34 is that bias). Per step, the value is the smaller of the
// position's low word and its saturated narrowing (0 below 0, all ones
// above 2^32 - 1), held to 0xFFFFFF. Masks are stored as eight bytes, the
// last four overwritten by the next step or line (or in the slack).
// Returns nonzero when some lane passed (lanes past the line's end
// included).
__attribute__((always_inline)) inline u32 neon_line_depth_test(const span_line_struct *l, u32 c,
                                                                const u32 *row, u32 *values,
                                                                u8 *line_masks,
                                                                const u32 *reciprocal) {
  const s32 *z = reinterpret_cast<const s32 *>(&l->z);
  u32 any;
  asm volatile(
      "vld1.32     {d16[]}, [%[z]]!\n\t"
      "vld1.32     {d18[]}, [%[z]]\n\t"
      "vld1.32     {d19[]}, [%[reciprocal]]\n\t"
      "vmull.s32   q10, d18, d19\n\t"
      "vshr.s64    q11, q10, #63\n\t"
      "vsra.u64    q10, q11, #34\n\t"
      "vshll.u32   q8, d16, #30\n\t"
      "vmov.i32    q11, #0\n\t"
      "vext.8      q11, q11, q10, #8\n\t"
      "vadd.i64    q8, q8, q11\n\t"
      "vshl.i64    q11, q10, #1\n\t"
      "vadd.i64    q9, q8, q11\n\t"
      "vshl.i64    q10, q10, #2\n\t"
      "vmov.i32    q11, #0\n\t"
      "vmov.i32    q14, #0xFFFFFF\n\t"
      "cmp         %[c], #0\n\t"
      "beq         3f\n"
      "2:\n\t"
      "vshrn.i64   d24, q8, #30\n\t"
      "vshrn.i64   d25, q9, #30\n\t"
      "vqshrun.s64 d26, q8, #30\n\t"
      "vqshrun.s64 d27, q9, #30\n\t"
      "vmin.u32    q13, q13, q14\n\t"
      "vmin.u32    q12, q12, q13\n\t"
      "vld1.32     {d26-d27}, [%[row]]!\n\t"
      "vadd.i64    q8, q8, q10\n\t"
      "vadd.i64    q9, q9, q10\n\t"
      "vst1.32     {d24-d25}, [%[values]]!\n\t"
      "vbic.i32    q13, #0xFF000000\n\t"
      "vcgt.u32    q13, q13, q12\n\t"
      "vorr        q11, q11, q13\n\t"
      "vmovn.i32   d26, q13\n\t"
      "vmovn.i16   d26, q13\n\t"
      "vst1.8      {d26}, [%[masks]]\n\t"
      "add         %[masks], %[masks], #4\n\t"
      "subs        %[c], %[c], #4\n\t"
      "bgt         2b\n"
      "3:\n\t"
      "vorr        d22, d22, d23\n\t"
      "vpmax.u32   d22, d22, d22\n\t"
      "vmov.32     %[any], d22[0]"
      : [any] "=r"(any), [c] "+r"(c), [z] "+r"(z), [row] "+r"(row), [values] "+r"(values),
        [masks] "+r"(line_masks)
      : [reciprocal] "r"(reciprocal)
      : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
        "d28", "d29", "cc", "memory");
  return any;
}

// The masks of a batch's `pixels` entries that are set, sixteen a step:
// masks are 0 or 0xFF, so subtracting them counts the set ones. The last
// vector counts only the lanes before the end (it may read into the
// working set's slack): 16 - left lanes of ones then zeros, loaded at
// left. A pointer walk and a pairwise sum of the halves, which the
// compiler forms in fewer instructions than an index and 64-bit lanes.
inline u32 neon_count_masks(const u8 *masks, u32 pixels) {
  alignas(16) static const u8 end_lanes[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // At most 1536 entries: 96 steps, each byte lane's count stays below 256.
  uint8x16_t kept = vdupq_n_u8(0);
  const u8 *const whole_end = masks + (pixels & ~15u);
  for (; masks != whole_end; masks += 16) kept = vsubq_u8(kept, vld1q_u8(masks));
  if (u32 left = pixels & 15)
    kept = vsubq_u8(kept, vandq_u8(vld1q_u8(masks), vld1q_u8(end_lanes + 16 - left)));
  uint32x4_t sums = vpaddlq_u16(vpaddlq_u8(kept));
  uint32x2_t halves = vadd_u32(vget_low_u32(sums), vget_high_u32(sums));
  return vget_lane_u32(vpadd_u32(halves, halves), 0);
}

// One step of four depths and their test against the tile, up to the
// passing lanes narrowed once (16-bit lanes in d18); `advance` moves the
// positions on by four pixels (a line's first step leaves that to the
// loop's entry: two lines in three end after it).
#define LINE_LOOP_DEPTH_STEP(advance)                                                          \
  "vshrn.i64   d16, q10, #30\n\t"                                                              \
  "vshrn.i64   d17, q11, #30\n\t"                                                              \
  "vqshrun.s64 d18, q10, #30\n\t"                                                              \
  "vqshrun.s64 d19, q11, #30\n\t"                                                              \
  "vmin.u32    q9, q9, q14\n\t"                                                                \
  "vmin.u32    q8, q8, q9\n\t"                                                                 \
  "vld1.32     {d18-d19}, [%Q[ct]]!\n\t"                                                       \
  advance                                                                                      \
  "vst1.32     {d16-d17}, [%[values]]!\n\t"                                                    \
  "vbic.i32    q9, #0xFF000000\n\t"                                                            \
  "vcgt.u32    q9, q9, q8\n\t"                                                                 \
  "vmovn.i32   d18, q9\n\t"
#define LINE_LOOP_ADVANCE                                                                      \
  "vadd.i64    q10, q10, q12\n\t"                                                              \
  "vadd.i64    q11, q11, q12\n\t"

// The depth test of render_polygon_depth_test_z and, for a line whose
// test passed in some lane, its attributes as
// render_polygon_interpolate_attributes forms them (without the colour
// planes unless `colored`, the texel coordinates unless `textured`), in
// one pass over the lines. Lanes past a line's end count as passes for
// that choice only (a line is then interpolated for nothing, which is
// harmless); the count of kept pixels is taken from the masks at the end.
// The line loop of a batch with colour planes or texel coordinates, as
// one block of hand-written code: the compiler's form spilled its
// pointers, formed its constants anew for every line and passed the
// short lines' steps and texel coordinates through memory. Per line: the
// depth test of neon_line_depth_test, then, when some lane passed, the
// attributes of a line of at most eight pixels (nearly every line); the
// block returns at a kept longer line (record in `l`, depth values and
// masks done) for neon_kept_line_attributes, and at the batch's end.
// A line is not tested for pixels: the first step of four runs on every
// line, so an empty line only writes four depth values and masks that
// the next line's first step writes again (and, when a lane passed,
// attributes the next kept line writes again). Only a last empty line
// would leave a fourth value past the batch's end: the flush's batches
// hold only lines with pixels, and the entry without a record drops
// trailing empty lines.
// Registers: the record's first 32 bytes in d4-d7 ((x, count), (w,
// w_delta), (z, z_delta), (u, v, u_delta, v_delta): the texel deltas in
// reach of a 16-bit scalar operand); the 64-bit depth positions of lanes
// 0-1 and 2-3 in q10 and q11, their step of four in q12; 0xFFFFFF in q14,
// 32767 in d30, 0x400 in d31, 63 in every byte of q6 (two planes held to
// 63 by one vmin); the passing lanes gathered in d3 (free until the
// attributes); q4-q5 hold the steps' temporaries.
#define LINE_LOOP_START                                                                        \
  "vmov.i32    q14, #0xFFFFFF\n\t"                                                             \
  "vmvn.i16    d30, #0x8000\n\t"                                                               \
  "vmov.i32    d31, #0x400\n\t"                                                                \
  "vmov.i8     q6, #63\n\t"                                                                    \
  "cmp         %[l], %[end]\n\t"                                                               \
  "beq         9f\n"                                                                           \
  "1:\n\t"                                                                                     \
  "ldrd        %Q[ct], %R[ct], [%[l]]\n\t"                                                     \
  "add         %[t2], %[table], %R[ct], lsl #2\n\t"                                            \
  "vld1.32     {d4-d7}, [%[l]]!\n\t"                                                           \
  "add         %Q[ct], %[row], %Q[ct], lsl #2\n\t"                                             \
  "vld1.32     {d21[]}, [%[t2]]\n\t"                                                           \
  /* The increment z_delta * reciprocal, plus 2^30 - 1 when negative;   */                    \
  /* positions (z << 30) + i * increment.                               */                    \
  "vmull.s32   q12, d21, d6[1]\n\t"                                                            \
  "vdup.32     d22, d6[0]\n\t"                                                                 \
  "vshr.s64    q13, q12, #63\n\t"                                                              \
  "vshll.u32   q10, d22, #30\n\t"                                                              \
  "vsra.u64    q12, q13, #34\n\t"                                                              \
  "vadd.i64    d21, d21, d24\n\t"                                                              \
  "vshl.i64    q13, q12, #1\n\t"                                                               \
  "vadd.i64    q11, q10, q13\n\t"                                                              \
  /* The first step sets the passing lanes (d3), later ones add to them. */                    \
  LINE_LOOP_DEPTH_STEP()                                                                       \
  "vmovn.i16   d3, q9\n\t"                                                                     \
  "vst1.32     {d3[0]}, [%[masks]]!\n\t"                                                       \
  "subs        %[t2], %R[ct], #4\n\t"                                                          \
  "ble         4f\n\t"                                                                         \
  "vshl.i64    q12, q12, #2\n\t"                                                               \
  LINE_LOOP_ADVANCE                                                                            \
  "2:\n\t"                                                                                     \
  LINE_LOOP_DEPTH_STEP(LINE_LOOP_ADVANCE)                                                      \
  "vmovn.i16   d18, q9\n\t"                                                                    \
  "vorr        d3, d3, d18\n\t"                                                                \
  "vst1.32     {d18[0]}, [%[masks]]!\n\t"                                                      \
  "subs        %[t2], %[t2], #4\n\t"                                                           \
  "bgt         2b\n\t"                                                                         \
  /* A line of more than four pixels: no count test for its kind.      */                     \
  LINE_LOOP_LINE_END                                                                           \
  "b           6f\n"                                                                           \
  "4:\n\t"                                                                                     \
  LINE_LOOP_LINE_END
// Back from the whole vectors to the line's end (t2 is -3 to 0), and on
// to the next line when no lane passed. Written out for each way out of
// the step loop, each of which knows whether the line has more than four
// pixels.
#define LINE_LOOP_LINE_END                                                                     \
  "add         %[values], %[values], %[t2], lsl #2\n\t"                                        \
  "add         %[masks], %[masks], %[t2]\n\t"                                                  \
  "vmov.32     %[t2], d3[0]\n\t"                                                               \
  "cmp         %[t2], #0\n\t"                                                                  \
  "beq         8f\n\t"
// The steps of four pixels (see neon_kept_line_attributes): numerator
// fi * w, divisor (w + w_delta) * count - fi * w_delta (fused), each lane
// divided by the VFP (s0-s7 are q0-q1).
#define LINE_LOOP_STEPS                                                                        \
  "vext.32     d8, d4, d5, #1\n\t"                                                             \
  "vpadd.i32   d9, d5, d5\n\t"                                                                 \
  "vcvt.f32.u32 q4, q4\n\t"                                                                    \
  "vcvt.f32.s32 d10, d5\n\t"                                                                   \
  "vmul.f32    d2, d9, d8[0]\n\t"                                                              \
  "vmov        d3, d2\n\t"                                                                     \
  "vdup.32     q5, d10[1]\n\t"                                                                 \
  "vmul.f32    q0, %q[first], d8[1]\n\t"                                                       \
  "vfms.f32    q1, %q[first], q5\n\t"                                                          \
  "vdiv.f32    s0, s0, s4\n\t"                                                                 \
  "vdiv.f32    s1, s1, s5\n\t"                                                                 \
  "vdiv.f32    s2, s2, s6\n\t"                                                                 \
  "vdiv.f32    s3, s3, s7\n\t"                                                                 \
  "vcvt.s32.f32 q0, q0, #15\n\t"                                                               \
  "vqmovun.s32 d0, q0\n\t"                                                                     \
  "vmin.u16    d0, d0, d30\n\t"                                                                \
  "vst1.16     {d0}, [%[steps]]\n\t"
// Texel coordinates of four pixels from the steps in d0: bases
// (left << 15) + 0x400 for a rising coordinate (a delta shifted left by 15
// keeps its sign), the high halves of
// base + delta * step, shifted right by 3, stored as (u, v) pairs. Scalar
// operands of the 16-bit multiplies must sit in d0-d7.
#define LINE_LOOP_TEXELS                                                                       \
  "vshll.s16   q12, d7, #15\n\t"                                                               \
  "vcgt.s32    d25, d25, #0\n\t"                                                               \
  "vmull.s16   q13, d0, d7[2]\n\t"                                                             \
  "vand        d25, d25, d31\n\t"                                                              \
  "vmull.s16   q10, d0, d7[3]\n\t"                                                             \
  "vadd.i32    d24, d24, d25\n\t"                                                              \
  "vdup.32     q11, d24[0]\n\t"                                                                \
  "vaddhn.i32  d26, q11, q13\n\t"                                                              \
  "vdup.32     q11, d24[1]\n\t"                                                                \
  "vaddhn.i32  d27, q11, q10\n\t"                                                              \
  "vshr.s16    q13, q13, #3\n\t"                                                               \
  "vst2.16     {d26, d27}, [%[uv]]\n\t"
// Colour planes of four pixels (see neon_component_narrow) from the
// record's (r, g, b, r_delta), (g_delta, b_delta, ...) at l + 32: red and
// green share one vector, blue takes the next; four bytes a plane. The
// record's load and the red store move the record and red pointers on to
// the next line; green and blue are reached from one pointer moved by the
// plane stride.
#define LINE_LOOP_COLORS                                                                       \
  "vld1.16     {d2-d3}, [%[l]]!\n\t"                                                           \
  "vdup.16     d4, d2[0]\n\t"                                                                  \
  "vdup.16     d5, d2[1]\n\t"                                                                  \
  "vqdmulh.s16 d6, d0, d2[3]\n\t"                                                              \
  "vqdmulh.s16 d7, d0, d3[0]\n\t"                                                              \
  "vqadd.s16   q2, q2, q3\n\t"                                                                 \
  "vdup.16     d6, d2[2]\n\t"                                                                  \
  "vqdmulh.s16 d7, d0, d3[1]\n\t"                                                              \
  "vqadd.s16   d6, d6, d7\n\t"                                                                 \
  "vqshrun.s16 d4, q2, #3\n\t"                                                                 \
  "vqshrun.s16 d5, q3, #3\n\t"                                                                 \
  "vmin.u8     q2, q2, q6\n\t"                                                                 \
  "add         %Q[ct], %[red], #" STRINGIFY(WORKING_SET_ENTRIES) "\n\t"                        \
  "vst1.32     {d4[0]}, [%[red]], %R[ct]\n\t"                                                  \
  "vst1.32     {d4[1]}, [%Q[ct]], %[plane]\n\t"                                                \
  "vst1.32     {d5[0]}, [%Q[ct]]\n\t"
// Lines of five to eight pixels (nearly every longer line) as one vector
// of eight: the steps of lanes 0-3 and 4-7 (two divisions, the positions
// fi and fi + 4 against the same divisor terms, kept in q8-q9 with the
// floats (count, w, ...) in q4), then texel coordinates and colour planes
// of eight pixels as above.
#define LINE_LOOP_EIGHT_STEPS                                                                  \
  "6:\n\t"                                                                                     \
  "cmp         %R[ct], #8\n\t"                                                                 \
  "bhi         7f\n\t"                                                                         \
  "vext.32     d8, d4, d5, #1\n\t"                                                             \
  "vpadd.i32   d9, d5, d5\n\t"                                                                 \
  "vcvt.f32.s32 d10, d5\n\t"                                                                   \
  "vcvt.f32.u32 q4, q4\n\t"                                                                    \
  "vmul.f32    d16, d9, d8[0]\n\t"                                                             \
  "vmov        d17, d16\n\t"                                                                   \
  "vdup.32     q9, d10[1]\n\t"                                                                 \
  "vmov.f32    q12, #4.0\n\t"                                                                  \
  "vorr        q1, q8, q8\n\t"                                                                 \
  "vmul.f32    q0, %q[first], d8[1]\n\t"                                                       \
  "vfms.f32    q1, %q[first], q9\n\t"                                                          \
  "vdiv.f32    s0, s0, s4\n\t"                                                                 \
  "vdiv.f32    s1, s1, s5\n\t"                                                                 \
  "vdiv.f32    s2, s2, s6\n\t"                                                                 \
  "vdiv.f32    s3, s3, s7\n\t"                                                                 \
  "vcvt.s32.f32 q0, q0, #15\n\t"                                                               \
  "vqmovun.s32 d20, q0\n\t"                                                                    \
  "vadd.f32    q12, %q[first], q12\n\t"                                                        \
  "vorr        q1, q8, q8\n\t"                                                                 \
  "vmul.f32    q0, q12, d8[1]\n\t"                                                             \
  "vfms.f32    q1, q12, q9\n\t"                                                                \
  "vdiv.f32    s0, s0, s4\n\t"                                                                 \
  "vdiv.f32    s1, s1, s5\n\t"                                                                 \
  "vdiv.f32    s2, s2, s6\n\t"                                                                 \
  "vdiv.f32    s3, s3, s7\n\t"                                                                 \
  "vcvt.s32.f32 q0, q0, #15\n\t"                                                               \
  "vqmovun.s32 d1, q0\n\t"                                                                     \
  "vmin.u16    d0, d20, d30\n\t"                                                               \
  "vmin.u16    d1, d1, d30\n\t"                                                                \
  "vst1.16     {d0-d1}, [%[steps]]\n\t"
#define LINE_LOOP_EIGHT_TEXELS                                                                 \
  "vshll.s16   q11, d7, #15\n\t"                                                               \
  "vcgt.s32    d23, d23, #0\n\t"                                                               \
  "vand        d23, d23, d31\n\t"                                                              \
  "vadd.i32    d22, d22, d23\n\t"                                                              \
  "vdup.32     q10, d22[0]\n\t"                                                                \
  "vmull.s16   q8, d0, d7[2]\n\t"                                                              \
  "vmull.s16   q9, d1, d7[2]\n\t"                                                              \
  "vaddhn.i32  d24, q10, q8\n\t"                                                               \
  "vaddhn.i32  d25, q10, q9\n\t"                                                               \
  "vdup.32     q10, d22[1]\n\t"                                                                \
  "vmull.s16   q8, d0, d7[3]\n\t"                                                              \
  "vmull.s16   q9, d1, d7[3]\n\t"                                                              \
  "vaddhn.i32  d26, q10, q8\n\t"                                                               \
  "vaddhn.i32  d27, q10, q9\n\t"                                                               \
  "vshr.s16    q12, q12, #3\n\t"                                                               \
  "vshr.s16    q13, q13, #3\n\t"                                                               \
  "vst2.16     {d24-d27}, [%[uv]]\n\t"
#define LINE_LOOP_EIGHT_COLORS                                                                 \
  "vld1.16     {d2-d3}, [%[l]]!\n\t"                                                           \
  "vdup.16     q2, d2[0]\n\t"                                                                  \
  "vqdmulh.s16 q3, q0, d2[3]\n\t"                                                              \
  "vqadd.s16   q2, q2, q3\n\t"                                                                 \
  "vqshrun.s16 d4, q2, #3\n\t"                                                                 \
  "vdup.16     q3, d2[1]\n\t"                                                                  \
  "vqdmulh.s16 q8, q0, d3[0]\n\t"                                                              \
  "vqadd.s16   q3, q3, q8\n\t"                                                                 \
  "vqshrun.s16 d5, q3, #3\n\t"                                                                 \
  "vmin.u8     q2, q2, q6\n\t"                                                                 \
  "add         %Q[ct], %[red], #" STRINGIFY(WORKING_SET_ENTRIES) "\n\t"                        \
  "vst1.8      {d4}, [%[red]], %R[ct]\n\t"                                                     \
  "vst1.8      {d5}, [%Q[ct]], %[plane]\n\t"                                                   \
  "vdup.16     q3, d2[2]\n\t"                                                                  \
  "vqdmulh.s16 q8, q0, d3[1]\n\t"                                                              \
  "vqadd.s16   q3, q3, q8\n\t"                                                                 \
  "vqshrun.s16 d6, q3, #3\n\t"                                                                 \
  "vmin.u8     d6, d6, d13\n\t"                                                                \
  "vst1.8      {d6}, [%Q[ct]]\n\t"
// After a kept line of at most eight pixels, its own copy of the move on
// to the next line (no branch to the shared one); with colour planes the
// record and red pointers have moved on with their load and store.
#define LINE_LOOP_KEPT_NEXT(advance)                                                           \
  advance                                                                                      \
  "add         %[steps], %[steps], %R[ct], lsl #1\n\t"                                         \
  "add         %[row], %[row], %[stride]\n\t"                                                  \
  "cmp         %[l], %[end]\n\t"                                                               \
  "bne         1b\n\t"                                                                         \
  "b           9f\n\t"
// The next line: every per-pixel pointer moves on by the count.
#define LINE_LOOP_NEXT(advance)                                                                \
  "8:\n\t"                                                                                     \
  advance                                                                                      \
  "add         %[steps], %[steps], %R[ct], lsl #1\n\t"                                         \
  "add         %[l], %[l], #16\n\t"                                                            \
  "add         %[row], %[row], %[stride]\n\t"                                                  \
  "cmp         %[l], %[end]\n\t"                                                               \
  "bne         1b\n\t"                                                                         \
  "b           9f\n"                                                                           \
  "7:\n\t"                                                                                     \
  "sub         %[l], %[l], #32\n"                                                              \
  "9:"
#define LINE_LOOP_OUTPUTS                                                                      \
  [l] "+r"(l), [row] "+r"(row), [values] "+r"(values), [masks] "+r"(line_masks),             \
      [steps] "+r"(line_steps), [ct] "=&r"(ct), [t2] "=&r"(t2)
#define LINE_LOOP_INPUTS                                                                       \
  [end] "r"(end), [stride] "r"(stride), [table] "r"(reciprocal_table), [first] "w"(first)
#define LINE_LOOP_CLOBBERS                                                                     \
  "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13",     \
      "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",      \
      "d28", "d29", "d30", "d31", "cc", "memory"
#define STRINGIFY_(x) #x
#define STRINGIFY(x) STRINGIFY_(x)

// Inlined into both entries (arguments, batch record).
template <bool colored, bool textured>
__attribute__((always_inline)) inline u32 depth_test_attributes(
    u32 *depth_values, u8 *masks, s16 *steps, u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
    const u32 *depth_tile, u32 row_width, const span_line_struct *lines, u32 height) {
  const float32x4_t first = vld1q_f32(lane_positions);
  const span_line_struct *l = lines, *const end = lines + height;
  const u32 *row = depth_tile;
  const u32 stride = row_width * 4;
  u32 *values = depth_values;
  u8 *line_masks = masks, *red = rgb[0];
  s16 *line_steps = steps, *texels = uv;
  for (;;) {
    // A line's (x, count) in one pair: x becomes the tile row's pointer.
    u64 ct;
    u32 t2;
    if (colored && textured) {
      asm volatile(LINE_LOOP_START LINE_LOOP_STEPS LINE_LOOP_TEXELS LINE_LOOP_COLORS
                       LINE_LOOP_KEPT_NEXT("add         %[uv], %[uv], %R[ct], lsl #2\n\t")
                       LINE_LOOP_EIGHT_STEPS LINE_LOOP_EIGHT_TEXELS LINE_LOOP_EIGHT_COLORS
                       LINE_LOOP_KEPT_NEXT("add         %[uv], %[uv], %R[ct], lsl #2\n\t")
                       LINE_LOOP_NEXT("add         %[red], %[red], %R[ct]\n\t"
                                      "add         %[uv], %[uv], %R[ct], lsl #2\n\t")
                   : LINE_LOOP_OUTPUTS, [red] "+r"(red), [uv] "+r"(texels)
                   : LINE_LOOP_INPUTS, [plane] "r"(WORKING_SET_ENTRIES)
                   : LINE_LOOP_CLOBBERS);
    } else if (textured) {
      asm volatile(LINE_LOOP_START LINE_LOOP_STEPS LINE_LOOP_TEXELS
                       LINE_LOOP_KEPT_NEXT("add         %[uv], %[uv], %R[ct], lsl #2\n\t"
                                           "add         %[l], %[l], #16\n\t")
                       LINE_LOOP_EIGHT_STEPS LINE_LOOP_EIGHT_TEXELS
                       LINE_LOOP_NEXT("add         %[uv], %[uv], %R[ct], lsl #2\n\t")
                   : LINE_LOOP_OUTPUTS, [uv] "+r"(texels)
                   : LINE_LOOP_INPUTS
                   : LINE_LOOP_CLOBBERS);
    } else {
      asm volatile(LINE_LOOP_START LINE_LOOP_STEPS LINE_LOOP_COLORS LINE_LOOP_KEPT_NEXT("")
                       LINE_LOOP_EIGHT_STEPS LINE_LOOP_EIGHT_COLORS LINE_LOOP_KEPT_NEXT("")
                       LINE_LOOP_NEXT("add         %[red], %[red], %R[ct]\n\t")
                   : LINE_LOOP_OUTPUTS, [red] "+r"(red)
                   : LINE_LOOP_INPUTS, [plane] "r"(WORKING_SET_ENTRIES)
                   : LINE_LOOP_CLOBBERS);
    }
    if (l == end) break;
    // A kept line of more than eight pixels.
    const u32 c = l->count;
    neon_kept_line_attributes<colored, textured>(line_steps, red, texels, l, c, first);
    line_steps += c;
    red += c;
    texels += 2 * c;
    row += row_width;
    l++;
  }
  return neon_count_masks(masks, line_masks - masks);
}

// Without colour planes or texel coordinates only the steps are formed.
template <>
__attribute__((always_inline)) inline u32 depth_test_attributes<false, false>(
    u32 *depth_values, u8 *masks, s16 *steps, u8 (*)[WORKING_SET_ENTRIES], s16 *,
    const u32 *depth_tile, u32 row_width, const span_line_struct *lines, u32 height) {
  const float32x4_t first_positions = vld1q_f32(lane_positions);
  const u32 *table = reciprocal_table;
  u32 k = 0;
  const u32 *row_start = depth_tile;
  for (const span_line_struct *l = lines, *end = lines + height; l != end; l++) {
    // A local count: the stores below could alias the line record.
    const u32 c = l->count;
    const u32 *row = row_start + l->x;
    row_start += row_width;
    if (neon_line_depth_test(l, c, row, depth_values + k, masks + k, table + c))
      neon_kept_line_attributes<false, false>(steps + k, nullptr, nullptr, l, c,
                                              first_positions);
    k += c;
  }
  return neon_count_masks(masks, k);
}
#undef LINE_LOOP_DEPTH_STEP
#undef LINE_LOOP_START
#undef LINE_LOOP_STEPS
#undef LINE_LOOP_TEXELS
#undef LINE_LOOP_COLORS
#undef LINE_LOOP_EIGHT_STEPS
#undef LINE_LOOP_EIGHT_TEXELS
#undef LINE_LOOP_EIGHT_COLORS
#undef LINE_LOOP_KEPT_NEXT
#undef LINE_LOOP_LINE_END
#undef LINE_LOOP_NEXT
#undef LINE_LOOP_OUTPUTS
#undef LINE_LOOP_INPUTS
#undef LINE_LOOP_CLOBBERS
#undef STRINGIFY
#undef STRINGIFY_

}  // namespace

u32 render_polygon_depth_test_attributes(u32 *depth_values, u8 *masks, s16 *steps,
                                         u8 (*rgb)[WORKING_SET_ENTRIES], s16 *uv,
                                         const u32 *depth_tile, u32 row_width,
                                         const span_line_struct *lines, u32 height,
                                         bool textured, bool colored) {
  while (height != 0 && lines[height - 1].count == 0) height--;
  if (colored) {
    if (textured)
      return depth_test_attributes<true, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                               row_width, lines, height);
    return depth_test_attributes<true, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  }
  if (textured)
    return depth_test_attributes<false, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  return depth_test_attributes<false, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                             row_width, lines, height);
}

u32 render_polygon_depth_test_attributes_batch(const render_batch_struct *batch, u32 row_width) {
  render_working_set_struct *working = batch->working;
  const u32 *depth_tile = batch->render_target->depth_buffer_tile + batch->scanline * row_width;
  const span_line_struct *lines = batch->lines;
  u32 height = batch->height, flags = batch->render_flags;
  u32 *depth_values = working->depth_values;
  u8 *masks = working->occlusion_masks;
  s16 *steps = working->perspective_steps, *uv = working->uv;
  u8(*rgb)[WORKING_SET_ENTRIES] = working->rgb;
  if (!(flags & POLYGON_RENDER_FLAG_COLOR_CONSTANT)) {
    if (flags & POLYGON_RENDER_FLAG_TEXTURE)
      return depth_test_attributes<true, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                               row_width, lines, height);
    return depth_test_attributes<true, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  }
  if (flags & POLYGON_RENDER_FLAG_TEXTURE)
    return depth_test_attributes<false, true>(depth_values, masks, steps, rgb, uv, depth_tile,
                                              row_width, lines, height);
  return depth_test_attributes<false, false>(depth_values, masks, steps, rgb, uv, depth_tile,
                                             row_width, lines, height);
}

#endif
