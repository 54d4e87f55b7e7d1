// The geometry kernels against their plain C++ twins and an independent
// 64-bit reference: matrix products, the block transform with its clip
// codes, and the perspective reciprocals (whose estimate step the twin
// models). 100,000 random operations, with extreme values mixed in.
#include <gtest/gtest.h>

#include <random>

#include "geometry_engine.h"
#include "system.h"

namespace {

class Kernels : public ::testing::Test {
 protected:
  std::mt19937 random{0x3D3D};

  // Mostly moderate fixed-point values, sometimes the extremes.
  s32 value() {
    switch (random() % 8) {
      case 0: return (s32)random();
      case 1: return (random() & 1) ? INT32_MIN : INT32_MAX;
      case 2: return (s32)(random() % 3) - 1;
      default: return (s32)(random() % 0x20001) - 0x10000;
    }
  }
  void fill(s32 *values, u32 count) {
    for (u32 i = 0; i < count; i++) values[i] = value();
  }
};

// dest[i][j] = (sum over k of b[i][k] × a[k][j]) >> 12, b rows of `terms`.
void reference_product(s32 *dest, const s32 *a, const s32 *b, u32 rows, u32 terms) {
  for (u32 i = 0; i < rows; i++) {
    for (u32 j = 0; j < 4; j++) {
      // 64-bit accumulation wraps.
      u64 sum = 0;
      for (u32 k = 0; k < terms; k++) sum += (u64)((s64)b[i * terms + k] * (s64)a[k * 4 + j]);
      dest[i * 4 + j] = (s32)((s64)sum >> 12);
    }
  }
}

TEST_F(Kernels, RandomOperationsAgreeWithTheTwinsAndTheReference) {
  geometry_struct *geometry = &nds_system.video.geometry;
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  for (u32 iteration = 0; iteration < 100000; iteration++) {
    u32 operation = iteration % 4;
    if (operation == 0 || operation == 1) {
      alignas(16) s32 a[16], b[16], neon[16], twin[16], reference[16];
      fill(a, 16);
      fill(b, 16);
      if (operation == 0) {
        geometry_matrix_multiply_4x4_by_4x4(neon, a, b);
        geometry_matrix_multiply_4x4_by_4x4_generic(twin, a, b);
        reference_product(reference, a, b, 4, 4);
      } else {
        geometry_matrix_multiply_4x4_by_4x3(neon, a, b);
        geometry_matrix_multiply_4x4_by_4x3_generic(twin, a, b);
        reference_product(reference, a, b, 4, 3);
        for (u32 j = 0; j < 4; j++) reference[12 + j] = (s32)((u32)reference[12 + j] + (u32)a[12 + j]);
      }
      ASSERT_EQ(memcmp(neon, twin, sizeof(neon)), 0) << iteration;
      ASSERT_EQ(memcmp(twin, reference, sizeof(twin)), 0) << iteration;
      // In place, as the interpreter calls it.
      memcpy(neon, a, sizeof(a));
      if (operation == 0)
        geometry_matrix_multiply_4x4_by_4x4(neon, neon, b);
      else
        geometry_matrix_multiply_4x4_by_4x3(neon, neon, b);
      ASSERT_EQ(memcmp(neon, twin, sizeof(neon)), 0) << iteration;
    } else if (operation == 2) {
      fill(geometry->clip_matrix, 16);
      u32 count = 1 + random() % 64;
      u32 slot = random() % 128;
      for (u32 i = 0; i < 64; i++) {
        queue->input_x[i] = (s16)value();
        queue->input_y[i] = (s16)value();
        queue->input_z[i] = (s16)value();
      }
      geometry_transform_vertex_block(geometry, slot, count);
      std::vector<s32> neon(queue->transformed_coordinates + slot * 4,
                            queue->transformed_coordinates + (slot + count) * 4);
      std::vector<u8> neon_codes(queue->clip_codes + slot, queue->clip_codes + slot + count);
      geometry_transform_vertex_block_generic(geometry, slot, count);
      for (u32 i = 0; i < count; i++) {
        const s32 *m = geometry->clip_matrix;
        s32 reference[4];
        for (u32 j = 0; j < 4; j++)
          reference[j] = (s32)(((s64)queue->input_x[i] * m[j] + (s64)queue->input_y[i] * m[4 + j] +
                                (s64)queue->input_z[i] * m[8 + j] + (s64)m[12 + j] * 4096) >> 12);
        // (16-bit inputs: these sums cannot wrap.)
        s32 w = reference[3];
        s64 negative_w = (s32)(0u - (u32)w);
        u32 code = (reference[0] > w) | (reference[0] < negative_w) << 1 | (reference[1] > w) << 2 |
                   (reference[1] < negative_w) << 3 | (reference[2] > w) << 4 |
                   (reference[2] < negative_w) << 5;
        for (u32 j = 0; j < 4; j++) {
          ASSERT_EQ(queue->transformed_coordinates[(slot + i) * 4 + j], reference[j]) << iteration;
          ASSERT_EQ(neon[i * 4 + j], reference[j]) << iteration;
        }
        ASSERT_EQ(queue->clip_codes[slot + i], code) << iteration;
        ASSERT_EQ(neon_codes[i], code) << iteration;
      }
    } else {
      alignas(16) s32 w[16];
      alignas(16) u32 neon[16], neon_shifts[16], twin[16], twin_shifts[16];
      for (u32 i = 0; i < 16; i++) w[i] = (random() & 1) ? value() : (s32)(random() >> (random() % 32));
      geometry_perspective_reciprocals(neon, neon_shifts, w, 16);
      geometry_perspective_reciprocals_generic(twin, twin_shifts, w, 16);
      for (u32 i = 0; i < 16; i++) {
        ASSERT_EQ(neon[i], twin[i]) << iteration << " w " << std::hex << w[i];
        ASSERT_EQ(neon_shifts[i], twin_shifts[i]) << iteration;
        // R approximates 2^62 / N to within one unit.
        u32 n = twin_shifts[i] == 32 ? 0 : (u32)w[i] << twin_shifts[i];
        if (n == 0) {
          ASSERT_EQ(twin[i], 0u);
          continue;
        }
        u64 exact = (1ull << 62) / n;
        ASSERT_LE(twin[i] > exact ? twin[i] - exact : exact - twin[i], 1u) << std::hex << w[i];
      }
    }
  }
}

TEST_F(Kernels, ReciprocalEstimateMatchesTheInstruction) {
  // Corners of the estimate table and the exact reciprocal of 4096.
  EXPECT_EQ(geometry_reciprocal_estimate(0x80000000u), 0xFF800000u);
  EXPECT_EQ(geometry_reciprocal_estimate(0xFFFFFFFFu), 0x80000000u);
  EXPECT_EQ(geometry_reciprocal_estimate(0x7FFFFFFFu), 0xFFFFFFFFu);
  alignas(16) s32 w[16] = {4096};
  alignas(16) u32 r[16], s[16];
  geometry_perspective_reciprocals_generic(r, s, w, 16);
  EXPECT_EQ(r[0], 0x80000000u);
  EXPECT_EQ(s[0], 19u);
  geometry_perspective_reciprocals(r, s, w, 16);
  EXPECT_EQ(r[0], 0x80000000u);
}

}  // namespace
