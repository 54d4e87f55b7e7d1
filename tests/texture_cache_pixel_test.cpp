// The 3D colour word builders, checked against a component-by-component
// reference and at the documented corner values.
#include <gtest/gtest.h>

#include "texture_cache_pixel.h"

namespace {

// Maps 5 bits to 6: 0 stays 0, 1 gives 3 and 31 gives 63.
u32 widen(u32 c) { return c == 0 ? 0 : c * 2 + 1; }

// Red, green and blue go to bits 0, 8 and 16; bit 15 is dropped, so 0x7FFF and 0xFFFF both give
// 0x003F3F3F.
u32 reference_pixel(u32 p) {
  return widen(p & 0x1F) | (widen((p >> 5) & 0x1F) << 8) | (widen((p >> 10) & 0x1F) << 16);
}

// Alpha sits from bit 24 up, 31 being 0x1F. In the last case 0x10 becomes 0x21 and 0x01 becomes
// 0x03, while the empty middle byte stays 0.
TEST(TextureCachePixel, CornerValues) {
  struct { u32 got, expected; } cases[] = {
    {texture_cache_build_pixel(0x7FFF), 0x003F3F3F},
    {texture_cache_build_pixel(0x0001), 0x00000003},
    {texture_cache_build_pixel(0x8000), 0x00000000},
    {texture_cache_build_pixel_embedded_alpha(0x8000), 0x1F000000},
    {texture_cache_build_pixel_embedded_alpha(0x7FFF), 0x003F3F3F},
    {texture_cache_build_pixel_custom_alpha(0x001F, 31), 0x1F00003F},
    {texture_cache_build_pixel_paletted_alpha(0x03E0, 1), 0x1F003F00},
    {texture_cache_build_pixel_paletted_alpha(0x03E0, 0), 0x00003F00},
    {texture_cache_expand_component(0), 0},
    {texture_cache_expand_component(1), 3},
    {texture_cache_expand_component(31), 63},
    {texture_cache_expand_pixel(0xFFFF), 0x001F1F1F},
    {texture_cache_double_pixel(0x00100001), 0x00210003},
  };
  for (auto &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(TextureCachePixel, EveryColourMatchesTheComponentRule) {
  // Covers all 16-bit values, so each colour is tried with bit 15 clear and set.
  for (u32 p = 0; p < 0x10000; p++) {
    u32 expected = reference_pixel(p);
    ASSERT_EQ(texture_cache_build_pixel(p), expected) << p;
    ASSERT_EQ(texture_cache_build_pixel_embedded_alpha(p),
              expected | ((p & 0x8000) ? 0x1F000000u : 0))
        << p;
    // The low five bits serve as both red and alpha: 0x8001 must give 0x01000003 here, but
    // 0x1F000003 with embedded alpha.
    ASSERT_EQ(texture_cache_build_pixel_custom_alpha(p, p & 31), expected | ((p & 31) << 24)) << p;
  }
}

}  // namespace
