// The geometry engine's inner steps, shared by its units: matrix
// arithmetic, the material caches, the block kernels (each with a plain C++
// twin that is its test oracle) and the pieces of the polygon flush.
#ifndef GEOMETRY_ENGINE_H
#define GEOMETRY_ENGINE_H

#include "geometry.h"

#pragma GCC visibility push(hidden)
// dest = b × a, with b given as 16 words (4x4), 12 (4x3: four rows of three)
// or 9 (3x3); every product 32 × 32 → 64 bits, summed in 64 bits, shifted
// right by 12, the low 32 bits kept. Both operands are read before dest is
// written, so dest may be a.
void geometry_matrix_multiply_4x4_by_4x4(s32 *dest, const s32 *a, const s32 *b);
void geometry_matrix_multiply_4x4_by_4x3(s32 *dest, const s32 *a, const s32 *b);
void matrix_multiply_4x4_by_3x3(s32 *dest, const s32 *a, const s32 *b);
void geometry_matrix_multiply_4x4_by_4x4_generic(s32 *dest, const s32 *a, const s32 *b);
void geometry_matrix_multiply_4x4_by_4x3_generic(s32 *dest, const s32 *a, const s32 *b);
void matrix_scale_4x4(s32 *matrix, s32 x, s32 y, s32 z);
void matrix_translate_4x4(s32 *matrix, s32 x, s32 y, s32 z);
// A point (x, y, z, 1) times a 4x4 matrix, and a vector times its 3x3 part.
void matrix_multiply_3x1_by_4x4(s32 *out, s32 x, s32 y, s32 z, const s32 *matrix);
// Products wrap modulo 2^64 like the kernels' accumulators; results are
// 20.12 fixed point. Inline: lighting runs the vector product and two dot
// products for every normal.
inline u64 geometry_product(s32 a, s32 b) { return (u64)((s64)a * b); }
inline s32 geometry_fixed_result(u64 sum) { return (s32)(u32)(u64)((s64)sum >> 12); }
inline void matrix_multiply_3x1_by_3x3(s32 *out, s32 x, s32 y, s32 z, const s32 *matrix) {
  for (u32 j = 0; j < 3; j++) {
    u64 sum = geometry_product(x, matrix[j]) + geometry_product(y, matrix[4 + j]) +
              geometry_product(z, matrix[8 + j]);
    out[j] = geometry_fixed_result(sum);
  }
}
// The clip matrix (position × projection), rebuilt when stale. Inline: every
// vertex command asks, and the matrix is seldom stale.
void geometry_rebuild_clip_matrix(geometry_struct *geometry);
inline void geometry_update_clip_matrix(geometry_struct *geometry) {
  if (geometry->clip_matrix_dirty) geometry_rebuild_clip_matrix(geometry);
}

// (a0 × b0 >> 9) + (a1 × b1 >> 9) + (a2 × b2 >> 9), 32-bit products.
inline s32 lighting_dot3(const s32 *a, const s32 *b) {
  u32 sum = 0;
  for (u32 i = 0; i < 3; i++) sum += (u32)((s32)((u32)a[i] * (u32)b[i]) >> 9);
  return (s32)sum;
}

// The six strict plane comparisons of a clip-space point.
u32 geometry_vertex_generate_clip_codes(s32 x, s32 y, s32 z, s32 w);

// Material and light caches.
void geometry_update_base_color_cache(geometry_struct *geometry);
void geometry_update_light_caches(geometry_struct *geometry, u32 light);
void geometry_rebuild_color_caches(geometry_struct *geometry);
// The 6-bit caches of the toon table and edge colours.
void geometry_rebuild_table_caches(geometry_struct *geometry);

// The lit colours (RGB555) of `count` packed normals (NORMAL's parameter
// word) under the current direction matrix, lights and material. Works in
// groups of four: reads up to three normals and writes up to three colours
// past the count.
void geometry_light_normals(const geometry_struct *geometry, const s32 *normals, u32 count,
                            u16 *colors);
void geometry_light_normals_generic(const geometry_struct *geometry, const s32 *normals, u32 count,
                                    u16 *colors);

// Transforms `count` input vertexes (positions from input_x/y/z) by the clip
// matrix into transformed_coordinates and clip_codes from slot `slot`.
// Works in groups of four and writes up to three slots past the count.
void geometry_transform_vertex_block(geometry_struct *geometry, u32 slot, u32 count);
void geometry_transform_vertex_block_generic(geometry_struct *geometry, u32 slot, u32 count);

// The ARMv7 unsigned reciprocal estimate (VRECPE.U32) of a 32-bit value.
u32 geometry_reciprocal_estimate(u32 value);
// For each w: a normalised reciprocal of about 2^62 / (w << shift) and the
// shift (the leading zero count of w). Works sixteen at a time.
void geometry_perspective_reciprocals(u32 *reciprocals, u32 *shifts, const s32 *w, u32 count);
void geometry_perspective_reciprocals_generic(u32 *reciprocals, u32 *shifts, const s32 *w,
                                              u32 count);

#pragma GCC visibility pop
#endif
