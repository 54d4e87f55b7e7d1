// Geometry matrix arithmetic on 20.12 fixed point: row vectors times
// matrices in row order, every product 32 × 32 → 64 bits, sums in 64 bits,
// an arithmetic shift right by 12 and the low 32 bits kept.
#include "geometry_engine.h"

// Sums of products wrap modulo 2^64, as the 64-bit accumulators do.
void geometry_matrix_multiply_4x4_by_4x4_generic(s32 *dest, const s32 *a, const s32 *b) {
  // Built in a local array because the multiply commands pass one matrix as both dest and a;
  // writing straight to dest would overwrite elements later rows still read.
  s32 result[16];
  for (u32 i = 0; i < 4; i++) {
    for (u32 j = 0; j < 4; j++) {
      u64 sum = 0;
      // Row i of b meets column j of a, so the result is b times a: a row vector goes through b
      // first, then a.
      for (u32 k = 0; k < 4; k++) sum += geometry_product(b[i * 4 + k], a[k * 4 + j]);
      result[i * 4 + j] = geometry_fixed_result(sum);
    }
  }
  memcpy(dest, result, sizeof(result));
}

// Row 3 keeps the old translation, added after the shift.
void geometry_matrix_multiply_4x4_by_4x3_generic(s32 *dest, const s32 *a, const s32 *b) {
  s32 result[16];
  for (u32 i = 0; i < 4; i++) {
    for (u32 j = 0; j < 4; j++) {
      u64 sum = 0;
      // b is packed three words to a row; its absent fourth column counts as 0, 0, 0, 1.0.
      for (u32 k = 0; k < 3; k++) sum += geometry_product(b[i * 3 + k], a[k * 4 + j]);
      s32 value = geometry_fixed_result(sum);
      // Added as unsigned so that overflow wraps instead of being undefined.
      if (i == 3) value = (s32)((u32)value + (u32)a[12 + j]);
      result[i * 4 + j] = value;
    }
  }
  memcpy(dest, result, sizeof(result));
}

void matrix_multiply_4x4_by_3x3(s32 *dest, const s32 *a, const s32 *b) {
  s32 result[16];
  for (u32 i = 0; i < 3; i++) {
    for (u32 j = 0; j < 4; j++) {
      u64 sum = 0;
      for (u32 k = 0; k < 3; k++) sum += geometry_product(b[i * 3 + k], a[k * 4 + j]);
      result[i * 4 + j] = geometry_fixed_result(sum);
    }
  }
  // The loop fills rows 0 to 2 only, so row 3 must come from a before the whole array is copied
  // out.
  memcpy(result + 12, a + 12, 4 * sizeof(s32));
  memcpy(dest, result, sizeof(result));
}

#ifndef __ARM_NEON
void geometry_matrix_multiply_4x4_by_4x4(s32 *dest, const s32 *a, const s32 *b) {
  geometry_matrix_multiply_4x4_by_4x4_generic(dest, a, b);
}

void geometry_matrix_multiply_4x4_by_4x3(s32 *dest, const s32 *a, const s32 *b) {
  geometry_matrix_multiply_4x4_by_4x3_generic(dest, a, b);
}
#endif

// Scales rows 0 to 2 in place and leaves row 3 alone. Element 0x1800 (1.5) with factor 0x2000
// (2.0) gives 0x3000000, shifted to 0x3000 (3.0).
void matrix_scale_4x4(s32 *matrix, s32 x, s32 y, s32 z) {
  const s32 factors[3] = {x, y, z};
  for (u32 i = 0; i < 3; i++) {
    for (u32 j = 0; j < 4; j++)
      matrix[i * 4 + j] = geometry_fixed_result(geometry_product(matrix[i * 4 + j], factors[i]));
  }
}

void matrix_translate_4x4(s32 *matrix, s32 x, s32 y, s32 z) {
  for (u32 j = 0; j < 4; j++) {
    // Summed before the single shift: three products of 0x800 make 0x1800 and yield 1, where
    // shifting each would yield 0.
    u64 sum = geometry_product(x, matrix[j]) + geometry_product(y, matrix[4 + j]) +
              geometry_product(z, matrix[8 + j]);
    matrix[12 + j] = (s32)((u32)matrix[12 + j] + (u32)geometry_fixed_result(sum));
  }
}

void matrix_multiply_3x1_by_4x4(s32 *out, s32 x, s32 y, s32 z, const s32 *matrix) {
  for (u32 j = 0; j < 4; j++) {
    // The translation has 12 fraction bits and the products 24, hence the shift by 12; widening
    // through s64 keeps its sign.
    u64 sum = geometry_product(x, matrix[j]) + geometry_product(y, matrix[4 + j]) +
              geometry_product(z, matrix[8 + j]) + ((u64)(s64)matrix[12 + j] << 12);
    out[j] = geometry_fixed_result(sum);
  }
}

// Position is the left factor, so vertexes pass through it before the projection.
void geometry_rebuild_clip_matrix(geometry_struct *geometry) {
  geometry_matrix_multiply_4x4_by_4x4(geometry->clip_matrix, geometry->projection_matrix,
                                      geometry->position_matrix);
  geometry->clip_matrix_dirty = 0;
}

// Comparisons are strict, so a coordinate equal to w or -w is inside. A negative w can set both
// bits of an axis: x = 0, w = -1 gives EAST and WEST.
u32 geometry_vertex_generate_clip_codes(s32 x, s32 y, s32 z, s32 w) {
  // -w modulo 2^32, as the block kernel forms it.
  s32 negative_w = (s32)(0u - (u32)w);
  return (x > w ? GEOMETRY_CLIP_EAST : 0) | (x < negative_w ? GEOMETRY_CLIP_WEST : 0) |
         (y > w ? GEOMETRY_CLIP_NORTH : 0) | (y < negative_w ? GEOMETRY_CLIP_SOUTH : 0) |
         (z > w ? GEOMETRY_CLIP_NEAR : 0) | (z < negative_w ? GEOMETRY_CLIP_FAR : 0);
}
