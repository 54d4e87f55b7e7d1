// Builders of the 3D colour word from a DS RGB555 colour: red in bits 0-5,
// green in 8-13, blue in 16-21, alpha 0-31 in bits 24-28. Each 5-bit
// component c widens to 6 bits as 2c + (c != 0), so 0 stays 0 and 31
// becomes 63. Pure functions, safe from any thread; inline because the
// texture decoders and the rasteriser call them per texel.
#ifndef TEXTURE_CACHE_PIXEL_H
#define TEXTURE_CACHE_PIXEL_H

#include "common.h"

#pragma GCC visibility push(hidden)
inline u32 texture_cache_expand_component(u32 component) {
  return (component << 1) + (component != 0 ? 1 : 0);
}

// RGB555 into one 5-bit component per byte (red byte 0, green 1, blue 2).
inline u32 texture_cache_expand_pixel(u32 pixel) {
  return (pixel & 0x1F) | ((pixel & 0x3E0) << 3) | ((pixel & 0x7C00) << 6);
}

// Widens the three 5-bit bytes of an expanded pixel to 6 bits at once: a
// byte gains its low bit exactly when it is not zero.
inline u32 texture_cache_double_pixel(u32 pixel) {
  return (pixel << 1) + (((pixel + 0x1F1F1F) >> 5) & 0x010101);
}

inline u32 texture_cache_build_pixel(u32 pixel) {
  return texture_cache_double_pixel(texture_cache_expand_pixel(pixel));
}

// The alpha is not masked: callers pass 0-31.
inline u32 texture_cache_build_pixel_custom_alpha(u32 pixel, u32 alpha) {
  return texture_cache_build_pixel(pixel) | (alpha << 24);
}

// A 16-bit A1RGB555 pixel: alpha 31 when bit 15 is set, else 0.
inline u32 texture_cache_build_pixel_embedded_alpha(u32 pixel) {
  return texture_cache_build_pixel(pixel) | ((((pixel >> 15) & 1) * 31) << 24);
}

inline u32 texture_cache_build_pixel_paletted_alpha(u32 pixel, u32 alpha_enable) {
  return texture_cache_build_pixel(pixel) | (alpha_enable != 0 ? 31u << 24 : 0);
}

#pragma GCC visibility pop
#endif
