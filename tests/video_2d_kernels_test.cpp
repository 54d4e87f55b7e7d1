// The vector line kernels against their plain twins on random lines, masks
// and coefficients inside each kernel's input range.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video.h"
#include "video_2d_kernels.h"

namespace {

struct KernelInputs {
  std::mt19937 random{12345};

  void fill_mask(u32 *mask) {
    // Empty, full and mixed words so that every block path runs.
    for (u32 i = 0; i < 8; i++) {
      u32 kind = random() % 4;
      mask[i] = kind == 0 ? 0 : kind == 1 ? 0xFFFFFFFFu : random();
    }
  }
  void fill16(u16 *pixels, u32 count) {
    for (u32 i = 0; i < count; i++) pixels[i] = random();
  }
  void fill6(u8 *bytes, u32 count) {
    for (u32 i = 0; i < count; i++) bytes[i] = random() % 64;
  }
  void fill_coefficients(u8 *bytes) {
    for (u32 i = 0; i < 256; i++) bytes[i] = random() % 33;
  }
};

constexpr u32 kRounds = 50;

TEST(Video2dKernels, GatheringEqualsTwin) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    alignas(16) u16 source[256], other[256], vector_out[256], plain_out[256];
    alignas(16) u32 mask[8];
    in.fill16(source, 256);
    in.fill16(other, 256);
    in.fill_mask(mask);
    render_scanline_select_pixels_binary(vector_out, source, other, mask);
    render_scanline_select_pixels_binary_generic(plain_out, source, other, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, sizeof(plain_out))) << "binary, round " << round;

    u16 value = in.random();
    render_scanline_select_pixels_binary_scalar(vector_out, source, value, mask);
    render_scanline_select_pixels_binary_scalar_generic(plain_out, source, value, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, sizeof(plain_out))) << "scalar, round " << round;

    // In place, as the gathering runs it.
    memcpy(vector_out, source, sizeof(source));
    memcpy(plain_out, source, sizeof(source));
    render_scanline_select_pixels_binary(vector_out, vector_out, other, mask);
    render_scanline_select_pixels_binary_generic(plain_out, plain_out, other, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, sizeof(plain_out))) << "in place, round " << round;

    alignas(16) u8 vector_split[768], plain_split[768];
    render_scanline_expand_6bit_split(vector_split, source);
    render_scanline_expand_6bit_split_generic(plain_split, source);
    ASSERT_EQ(0, memcmp(vector_split, plain_split, sizeof(plain_split))) << "expand, round " << round;

    // The 3D layer into a split line, with and without its alpha.
    alignas(16) u32 layer_3d[256];
    alignas(16) u8 vector_alpha[256], plain_alpha[256];
    for (u32 &word : layer_3d) word = in.random();
    in.fill6(vector_alpha, 256);
    memcpy(plain_alpha, vector_alpha, 256);
    memcpy(vector_split, plain_split, sizeof(plain_split));
    render_scanline_select_pixels_binary32(vector_split, vector_alpha, layer_3d, mask);
    render_scanline_select_pixels_binary32_generic(plain_split, plain_alpha, layer_3d, mask);
    ASSERT_EQ(0, memcmp(vector_split, plain_split, sizeof(plain_split))) << "3D, round " << round;
    ASSERT_EQ(0, memcmp(vector_alpha, plain_alpha, sizeof(plain_alpha))) << "3D, round " << round;
    render_scanline_select_pixels_binary32(vector_split, nullptr, layer_3d, mask);
    render_scanline_select_pixels_binary32_generic(plain_split, nullptr, layer_3d, mask);
    ASSERT_EQ(0, memcmp(vector_split, plain_split, sizeof(plain_split))) << "3D, round " << round;
  }
}

TEST(Video2dKernels, ColourEffectsEqualTwin) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    alignas(16) u8 buffers[1536], a[256], b[256], offsets[256];
    alignas(16) u8 vector_out[768], plain_out[768];
    alignas(16) u32 mask[8];
    in.fill6(buffers, sizeof(buffers));
    in.fill_coefficients(a);
    in.fill_coefficients(b);
    in.fill_coefficients(offsets);
    in.fill_mask(mask);
    render_scanline_color_effects_apply(vector_out, buffers, a, b);
    render_scanline_color_effects_apply_generic(plain_out, buffers, a, b);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 768)) << "apply, round " << round;
    render_scanline_color_effects_apply_offset(vector_out, buffers, a, b, offsets);
    render_scanline_color_effects_apply_offset_generic(plain_out, buffers, a, b, offsets);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 768)) << "offset, round " << round;
    u32 evy = in.random() % 32;
    u32 darken = round & 1;
    render_scanline_shade(vector_out, buffers, darken, evy, mask);
    render_scanline_shade_generic(plain_out, buffers, darken, evy, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 768)) << "shade, round " << round;
  }
}

TEST(Video2dKernels, ConvertersAndCaptureEqualTwin) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    alignas(16) u8 line_a[768], line_b[768];
    alignas(16) u32 vector_out[512], plain_out[512];
    in.fill6(line_a, 768);
    in.fill6(line_b, 768);
    render_scanline_color_convert_direct_32_1x(line_a, vector_out);
    render_scanline_color_convert_direct_32_1x_generic(line_a, plain_out);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "direct 1x, round " << round;
    render_scanline_color_convert_direct_32_2x(line_a, line_b, vector_out);
    render_scanline_color_convert_direct_32_2x_generic(line_a, line_b, plain_out);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 2048)) << "direct 2x, round " << round;

    // Master brightness: up and down for every factor below 16.
    u32 factor = in.random() % 16;
    u32 up = round & 1;
    u32 coefficient = 32 - 2 * factor, offset = up ? 126 * factor + 16 : 16;
    render_scanline_color_convert_shade_32_1x(line_a, vector_out, coefficient, offset);
    render_scanline_color_convert_shade_32_1x_generic(line_a, plain_out, coefficient, offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "shade 1x, round " << round;
    render_scanline_color_convert_shade_32_2x(line_a, line_b, vector_out, coefficient, offset);
    render_scanline_color_convert_shade_32_2x_generic(line_a, line_b, plain_out, coefficient, offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 2048)) << "shade 2x, round " << round;

    capture_settings_struct settings = {};
    settings.width = (round & 2) ? 128 : 256;
    settings.blend_a = in.random() % 17;
    settings.blend_b = round % 5 == 0 ? 0 : in.random() % 17;
    alignas(16) u16 source_b[256], vector_capture[256], plain_capture[256];
    in.fill16(source_b, 256);
    memset(vector_capture, 0xAA, sizeof(vector_capture));
    memset(plain_capture, 0xAA, sizeof(plain_capture));
    render_scanline_capture_direct(&settings, vector_capture, line_a);
    render_scanline_capture_direct_generic(&settings, plain_capture, line_a);
    ASSERT_EQ(0, memcmp(vector_capture, plain_capture, 512)) << "capture, round " << round;
    const u16 *b = (round & 4) ? nullptr : source_b;
    render_scanline_capture_blended(&settings, vector_capture, b, line_a);
    render_scanline_capture_blended_generic(&settings, plain_capture, b, line_a);
    ASSERT_EQ(0, memcmp(vector_capture, plain_capture, 512)) << "blended, round " << round;
  }
}

}  // namespace
