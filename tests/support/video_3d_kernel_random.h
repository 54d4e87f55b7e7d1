// Random inputs shared by the comparisons of the 3D kernels with their
// plain twins.
#ifndef VIDEO_3D_KERNEL_RANDOM_H
#define VIDEO_3D_KERNEL_RANDOM_H

#include <random>

#include "common.h"

// A w for the kernel comparisons: zero, any value, a 24-bit one or the
// usual range of a scene's vertices.
inline u32 random_kernel_w(std::mt19937 &random) {
  switch (random() % 5) {
    case 0: return 0;
    case 1: return random();
    case 2: return random() & 0xFFFFFF;
    default: return 0x200 + random() % 0x4000;
  }
}

#endif
