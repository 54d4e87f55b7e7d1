// Division of four float lanes for the NEON kernels.
#pragma once

#include <arm_neon.h>

#pragma GCC visibility push(hidden)
// n / d lane by lane with the VFP's correctly rounded division (NEON has
// none); q0 and q1 are the registers whose lanes are s0-s7.
inline float32x4_t neon_divide_lanes(float32x4_t n, float32x4_t d) {
  register float32x4_t quotient asm("q0") = n;
  register float32x4_t divisor asm("q1") = d;
  asm("vdiv.f32 s0, s0, s4\n\tvdiv.f32 s1, s1, s5\n\t"
      "vdiv.f32 s2, s2, s6\n\tvdiv.f32 s3, s3, s7"
      : "+w"(quotient)
      : "w"(divisor));
  return quotient;
}
#pragma GCC visibility pop
