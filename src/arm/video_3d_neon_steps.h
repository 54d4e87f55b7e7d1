// What the NEON attribute kernels share: the perspective step of four
// pixels and the positions of a line's first four pixels
// (video_3d_arm_neon.cpp and video_3d_depth_attributes_neon.cpp).
#pragma once

#include <arm_neon.h>

#include "neon_divide.h"

#pragma GCC visibility push(hidden)
// Perspective steps of four pixels at positions fi of a line (see
// render_polygon_setup_perspective_steps) before they are held to
// 0-32767: the quotient times 2^15 truncated by one fixed-point conversion
// (scaling by a power of two is exact; NaN gives 0 as before).
inline int32x4_t neon_perspective_fraction(float32x4_t fi, float32x4_t wa, float32x4_t cwb,
                                           float32x4_t dw) {
  float32x4_t q = neon_divide_lanes(vmulq_f32(fi, wa), vfmsq_f32(cwb, fi, dw));
  return vcvtq_n_s32_f32(q, 15);
}

// Positions of a line's first four pixels, as floats.
const float lane_positions[4] = {0.0f, 1.0f, 2.0f, 3.0f};
#pragma GCC visibility pop
