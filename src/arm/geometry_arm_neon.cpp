// NEON forms of the geometry engine's kernels: the 4x4 and 4x3 matrix
// multiplies, the block transform of up to 64 vertexes with their clip
// codes, the lighting of a block of normals, the perspective reciprocals
// and screen values, and the submitted vertexes' stores. Each computes
// exactly what its `_generic` twin computes: 32 × 32 → 64-bit products
// accumulated in 64 bits, then a truncating narrowing shift; the reciprocal
// estimate is the instruction the twin models.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include "geometry_polygon.h"

namespace {

// Row i of b × a for a 4-column a held in eight 2-lane halves: the terms of
// columns 0-1 and 2-3 accumulate in two 64-bit pairs each.
inline int32x4_t geometry_neon_row(const int32x2_t *a_low, const int32x2_t *a_high,
                                   const s32 *b_row, u32 terms) {
  int64x2_t low = vmull_n_s32(a_low[0], b_row[0]);
  int64x2_t high = vmull_n_s32(a_high[0], b_row[0]);
  for (u32 k = 1; k < terms; k++) {
    low = vmlal_n_s32(low, a_low[k], b_row[k]);
    high = vmlal_n_s32(high, a_high[k], b_row[k]);
  }
  return vcombine_s32(vshrn_n_s64(low, 12), vshrn_n_s64(high, 12));
}

void geometry_neon_load_matrix(const s32 *a, int32x2_t *a_low, int32x2_t *a_high) {
  for (u32 k = 0; k < 4; k++) {
    int32x4_t row = vld1q_s32(a + k * 4);
    a_low[k] = vget_low_s32(row);
    a_high[k] = vget_high_s32(row);
  }
}

}  // namespace

void geometry_matrix_multiply_4x4_by_4x4(s32 *dest, const s32 *a, const s32 *b) {
  int32x2_t a_low[4], a_high[4];
  geometry_neon_load_matrix(a, a_low, a_high);
  s32 b_copy[16];
  memcpy(b_copy, b, sizeof(b_copy));
  int32x4_t rows[4];
  for (u32 i = 0; i < 4; i++) rows[i] = geometry_neon_row(a_low, a_high, b_copy + i * 4, 4);
  for (u32 i = 0; i < 4; i++) vst1q_s32(dest + i * 4, rows[i]);
}

void geometry_matrix_multiply_4x4_by_4x3(s32 *dest, const s32 *a, const s32 *b) {
  int32x2_t a_low[4], a_high[4];
  geometry_neon_load_matrix(a, a_low, a_high);
  s32 b_copy[12];
  memcpy(b_copy, b, sizeof(b_copy));
  int32x4_t translation = vcombine_s32(a_low[3], a_high[3]);
  int32x4_t rows[4];
  for (u32 i = 0; i < 4; i++) rows[i] = geometry_neon_row(a_low, a_high, b_copy + i * 3, 3);
  rows[3] = vaddq_s32(rows[3], translation);
  for (u32 i = 0; i < 4; i++) vst1q_s32(dest + i * 4, rows[i]);
}

namespace {

// Output coordinate j of four vertexes (two in each half): the translation
// (pre-shifted by 12) plus x, y and z times column j of the matrix's rows,
// held as lanes.
template <u32 j>
[[gnu::always_inline]] inline int32x2x2_t geometry_neon_transform_column(
    int64x2_t translation, int32x4_t x, int32x4_t y, int32x4_t z, int32x4_t row_x,
    int32x4_t row_y, int32x4_t row_z) {
  int32x2_t mx = j < 2 ? vget_low_s32(row_x) : vget_high_s32(row_x);
  int32x2_t my = j < 2 ? vget_low_s32(row_y) : vget_high_s32(row_y);
  int32x2_t mz = j < 2 ? vget_low_s32(row_z) : vget_high_s32(row_z);
  int64x2_t low = vmlal_lane_s32(translation, vget_low_s32(x), mx, j & 1);
  int64x2_t high = vmlal_lane_s32(translation, vget_high_s32(x), mx, j & 1);
  low = vmlal_lane_s32(low, vget_low_s32(y), my, j & 1);
  high = vmlal_lane_s32(high, vget_high_s32(y), my, j & 1);
  low = vmlal_lane_s32(low, vget_low_s32(z), mz, j & 1);
  high = vmlal_lane_s32(high, vget_high_s32(z), mz, j & 1);
  return {vshrn_n_s64(low, 12), vshrn_n_s64(high, 12)};
}

}  // namespace

// Four vertexes per step: each output coordinate of two vertexes is one
// 64-bit pair; the translation enters the sum pre-shifted by 12. The
// matrix stays in registers (its rows' lanes are the factors): the stores
// could alias it in memory. Groups are whole, so up to three slots past the
// count are written, but the inputs read stay inside the 64-entry input
// arrays.
void geometry_transform_vertex_block(geometry_struct *geometry, u32 slot, u32 count) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  const s32 *m = geometry->clip_matrix;
  const int32x4_t row_x = vld1q_s32(m), row_y = vld1q_s32(m + 4), row_z = vld1q_s32(m + 8);
  const int32x4_t row_t = vld1q_s32(m + 12);
  const int64x2_t translation_low = vshlq_n_s64(vmovl_s32(vget_low_s32(row_t)), 12);
  const int64x2_t translation_high = vshlq_n_s64(vmovl_s32(vget_high_s32(row_t)), 12);
  const int64x2_t t0 = vdupq_lane_s64(vget_low_s64(translation_low), 0);
  const int64x2_t t1 = vdupq_lane_s64(vget_high_s64(translation_low), 0);
  const int64x2_t t2 = vdupq_lane_s64(vget_low_s64(translation_high), 0);
  const int64x2_t t3 = vdupq_lane_s64(vget_high_s64(translation_high), 0);
  s32 *out_coordinates = queue->transformed_coordinates + slot * 4;
  u8 *out_codes = queue->clip_codes + slot;
  for (u32 i = 0; i < count; i += 4) {
    int32x4_t x = vld1q_s32(queue->input_x + i);
    int32x4_t y = vld1q_s32(queue->input_y + i);
    int32x4_t z = vld1q_s32(queue->input_z + i);
    int32x2x2_t c0 = geometry_neon_transform_column<0>(t0, x, y, z, row_x, row_y, row_z);
    int32x2x2_t c1 = geometry_neon_transform_column<1>(t1, x, y, z, row_x, row_y, row_z);
    int32x2x2_t c2 = geometry_neon_transform_column<2>(t2, x, y, z, row_x, row_y, row_z);
    int32x2x2_t c3 = geometry_neon_transform_column<3>(t3, x, y, z, row_x, row_y, row_z);
    // Two vertexes a store from each half.
    // (Named first: clang's vst4_s32 is a macro, which a braced list would split.)
    const int32x2x4_t low = {{c0.val[0], c1.val[0], c2.val[0], c3.val[0]}};
    const int32x2x4_t high = {{c0.val[1], c1.val[1], c2.val[1], c3.val[1]}};
    vst4_s32(out_coordinates + i * 4, low);
    vst4_s32(out_coordinates + i * 4 + 8, high);
    int32x4x4_t out;
    out.val[0] = vcombine_s32(c0.val[0], c0.val[1]);
    out.val[1] = vcombine_s32(c1.val[0], c1.val[1]);
    out.val[2] = vcombine_s32(c2.val[0], c2.val[1]);
    int32x4_t w = vcombine_s32(c3.val[0], c3.val[1]);
    int32x4_t negative_w = vnegq_s32(w);
    uint32x4_t codes = vandq_u32(vcgtq_s32(out.val[0], w), vdupq_n_u32(GEOMETRY_CLIP_EAST));
    codes = vorrq_u32(codes, vandq_u32(vcltq_s32(out.val[0], negative_w),
                                       vdupq_n_u32(GEOMETRY_CLIP_WEST)));
    codes = vorrq_u32(codes, vandq_u32(vcgtq_s32(out.val[1], w), vdupq_n_u32(GEOMETRY_CLIP_NORTH)));
    codes = vorrq_u32(codes, vandq_u32(vcltq_s32(out.val[1], negative_w),
                                       vdupq_n_u32(GEOMETRY_CLIP_SOUTH)));
    codes = vorrq_u32(codes, vandq_u32(vcgtq_s32(out.val[2], w), vdupq_n_u32(GEOMETRY_CLIP_NEAR)));
    codes = vorrq_u32(codes, vandq_u32(vcltq_s32(out.val[2], negative_w),
                                       vdupq_n_u32(GEOMETRY_CLIP_FAR)));
    uint8x8_t bytes = vmovn_u16(vcombine_u16(vmovn_u32(codes), vdup_n_u16(0)));
    u32 packed = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
    memcpy(out_codes + i, &packed, sizeof(packed));
  }
}

namespace {

// Sum over i of (s32)(a[i] × n[i]) >> 9, four normals at once; a's three
// values are lanes 0-2 of `a`.
inline int32x4_t geometry_neon_dot3(int32x4_t a, const int32x4_t *n) {
  int32x4_t sum = vshrq_n_s32(vmulq_lane_s32(n[0], vget_low_s32(a), 0), 9);
  sum = vaddq_s32(sum, vshrq_n_s32(vmulq_lane_s32(n[1], vget_low_s32(a), 1), 9));
  return vaddq_s32(sum, vshrq_n_s32(vmulq_lane_s32(n[2], vget_high_s32(a), 0), 9));
}

// Four shininess table entries, doubled.
inline uint32x4_t geometry_neon_shininess(const u8 *table, uint32x4_t index) {
  u32 e0 = table[vgetq_lane_u32(index, 0)], e1 = table[vgetq_lane_u32(index, 1)];
  u32 e2 = table[vgetq_lane_u32(index, 2)], e3 = table[vgetq_lane_u32(index, 3)];
  uint32x2_t low = vset_lane_u32(e1, vmov_n_u32(e0), 1);
  uint32x2_t high = vset_lane_u32(e3, vmov_n_u32(e2), 1);
  return vshlq_n_u32(vcombine_u32(low, high), 1);
}

// The specular factor of four half-vector products.
inline uint32x4_t geometry_neon_specular(const u8 *shininess_table, int32x4_t half) {
  uint32x4_t negative = vcltq_s32(half, vdupq_n_s32(0));
  uint32x4_t square = vmulq_u32(vreinterpretq_u32_s32(half), vreinterpretq_u32_s32(half));
  if (!shininess_table) return vbicq_u32(vshrq_n_u32(square, 9), negative);
  uint32x4_t index = vminq_u32(vshrq_n_u32(square, 11), vdupq_n_u32(127));
  return geometry_neon_shininess(shininess_table, vbicq_u32(index, negative));
}

// Component j of the normals under the direction matrix (rows as lanes):
// 64-bit sums of 32 × 32-bit products, shifted right by 12, the low 32 bits
// kept.
template <u32 j>
[[gnu::always_inline]] inline int32x4_t geometry_neon_direction_row(const int32x4_t *n,
                                                                    const int32x4_t *rows) {
  int32x2_t m0 = j < 2 ? vget_low_s32(rows[0]) : vget_high_s32(rows[0]);
  int32x2_t m1 = j < 2 ? vget_low_s32(rows[1]) : vget_high_s32(rows[1]);
  int32x2_t m2 = j < 2 ? vget_low_s32(rows[2]) : vget_high_s32(rows[2]);
  int64x2_t low = vmull_lane_s32(vget_low_s32(n[0]), m0, j & 1);
  int64x2_t high = vmull_lane_s32(vget_high_s32(n[0]), m0, j & 1);
  low = vmlal_lane_s32(low, vget_low_s32(n[1]), m1, j & 1);
  high = vmlal_lane_s32(high, vget_high_s32(n[1]), m1, j & 1);
  low = vmlal_lane_s32(low, vget_low_s32(n[2]), m2, j & 1);
  high = vmlal_lane_s32(high, vget_high_s32(n[2]), m2, j & 1);
  return vcombine_s32(vshrn_n_s64(low, 12), vshrn_n_s64(high, 12));
}

// One active light's values, each set of three in lanes 0-2.
struct geometry_neon_light_struct {
  int32x4_t direction, half;
  uint32x4_t diffuse, specular;
};

inline int32x4_t geometry_neon_three(const s32 *values) {
  s32 lanes[4] = {values[0], values[1], values[2], 0};
  return vld1q_s32(lanes);
}

inline uint32x4_t geometry_neon_three(const u16 *values) {
  u32 lanes[4] = {values[0], values[1], values[2], 0};
  return vld1q_u32(lanes);
}

// The active lights in order; returns their number.
u32 geometry_neon_active_lights(const geometry_struct *geometry,
                                geometry_neon_light_struct *lights) {
  u32 active = 0;
  for (u32 light = 0; light < 4; light++) {
    if (!(geometry->active_lights & (1u << light))) continue;
    lights[active].direction = geometry_neon_three(geometry->light_coordinates[light]);
    lights[active].half = geometry_neon_three(geometry->light_half_coordinates[light]);
    lights[active].diffuse = geometry_neon_three(geometry->diffuse_light_cache[light]);
    lights[active].specular = geometry_neon_three(geometry->specular_light_cache[light]);
    active++;
  }
  return active;
}

}  // namespace

// Four normals per step, lane for lane the twin's arithmetic. The matrix,
// the material and the active lights are read once, into registers (the
// colour stores could alias them in memory), and their values taken as
// lanes.
void geometry_light_normals(const geometry_struct *geometry, const s32 *normals, u32 count,
                            u16 *colors) {
  const s32 *m = geometry->direction_matrix;
  const int32x4_t rows[3] = {vld1q_s32(m), vld1q_s32(m + 4), vld1q_s32(m + 8)};
  const uint32x4_t limit = vdupq_n_u32(31);
  geometry_neon_light_struct lights[4];
  const u32 active = geometry_neon_active_lights(geometry, lights);
  const u8 *shininess_table = geometry->use_shininess_table ? geometry->shininess_table : nullptr;
  const uint32x4_t base[3] = {vdupq_n_u32(geometry->base_color_cache[0]),
                              vdupq_n_u32(geometry->base_color_cache[1]),
                              vdupq_n_u32(geometry->base_color_cache[2])};
  for (u32 i = 0; i < count; i += 4) {
    int32x4_t packed = vld1q_s32(normals + i);
    int32x4_t input[3] = {vshrq_n_s32(vshlq_n_s32(packed, 22), 22),
                          vshrq_n_s32(vshlq_n_s32(packed, 12), 22),
                          vshrq_n_s32(vshlq_n_s32(packed, 2), 22)};
    int32x4_t n[3] = {geometry_neon_direction_row<0>(input, rows),
                      geometry_neon_direction_row<1>(input, rows),
                      geometry_neon_direction_row<2>(input, rows)};
    uint32x4_t sum[3] = {base[0], base[1], base[2]};
    for (u32 k = 0; k < active; k++) {
      const geometry_neon_light_struct &light = lights[k];
      uint32x4_t diffuse = vreinterpretq_u32_s32(
          vmaxq_s32(geometry_neon_dot3(light.direction, n), vdupq_n_s32(0)));
      uint32x4_t specular =
          geometry_neon_specular(shininess_table, geometry_neon_dot3(light.half, n));
      sum[0] = vmlaq_lane_u32(sum[0], diffuse, vget_low_u32(light.diffuse), 0);
      sum[1] = vmlaq_lane_u32(sum[1], diffuse, vget_low_u32(light.diffuse), 1);
      sum[2] = vmlaq_lane_u32(sum[2], diffuse, vget_high_u32(light.diffuse), 0);
      sum[0] = vmlaq_lane_u32(sum[0], specular, vget_low_u32(light.specular), 0);
      sum[1] = vmlaq_lane_u32(sum[1], specular, vget_low_u32(light.specular), 1);
      sum[2] = vmlaq_lane_u32(sum[2], specular, vget_high_u32(light.specular), 0);
    }
    uint32x4_t color = vminq_u32(vshrq_n_u32(sum[0], 14), limit);
    color = vorrq_u32(color, vshlq_n_u32(vminq_u32(vshrq_n_u32(sum[1], 14), limit), 5));
    color = vorrq_u32(color, vshlq_n_u32(vminq_u32(vshrq_n_u32(sum[2], 14), limit), 10));
    vst1_u16(colors + i, vmovn_u32(color));
  }
}

namespace {

// (N × R) >> 31, kept to 32 bits, for four lanes.
inline uint32x4_t geometry_neon_scaled_product(uint32x4_t n, uint32x4_t r) {
  return vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(n), vget_low_u32(r)), 31),
                      vshrn_n_u64(vmull_u32(vget_high_u32(n), vget_high_u32(r)), 31));
}

// One Newton-Raphson step: R × (2^32 - ((N × R) >> 31)) >> 31.
inline uint32x4_t geometry_neon_reciprocal_step(uint32x4_t n, uint32x4_t r) {
  uint32x4_t correction = vsubq_u32(vdupq_n_u32(0), geometry_neon_scaled_product(n, r));
  return geometry_neon_scaled_product(r, correction);
}

}  // namespace

// Four at a time; the arrays hold whole groups of sixteen, so the lanes past
// the count stay inside them.
void geometry_perspective_reciprocals(u32 *reciprocals, u32 *shifts, const s32 *w, u32 count) {
  for (u32 i = 0; i < count; i += 4) {
    uint32x4_t value = vreinterpretq_u32_s32(vld1q_s32(w + i));
    uint32x4_t shift = vreinterpretq_u32_s32(vclzq_s32(vreinterpretq_s32_u32(value)));
    uint32x4_t n = vshlq_u32(value, vreinterpretq_s32_u32(shift));
    uint32x4_t r = vshrq_n_u32(vrecpeq_u32(n), 1);
    for (u32 step = 0; step < 3; step++) r = geometry_neon_reciprocal_step(n, r);
    uint32x4_t positive = vcgtq_s32(vreinterpretq_s32_u32(geometry_neon_scaled_product(n, r)),
                                    vdupq_n_s32(0));
    r = vsubq_u32(r, positive);
    vst1q_u32(reciprocals + i, r);
    vst1q_u32(shifts + i, shift);
  }
}

namespace {

// The low 32 bits of (a × r) >> (base - s) for four lanes; `shift` holds
// s - base per lane (a negative count shifts right).
inline uint32x4_t geometry_neon_scaled_shift(uint32x4_t a, uint32x4_t r, int32x4_t shift) {
  int64x2_t low_shift = vmovl_s32(vget_low_s32(shift));
  int64x2_t high_shift = vmovl_s32(vget_high_s32(shift));
  uint64x2_t low = vshlq_u64(vmull_u32(vget_low_u32(a), vget_low_u32(r)), low_shift);
  uint64x2_t high = vshlq_u64(vmull_u32(vget_high_u32(a), vget_high_u32(r)), high_shift);
  return vcombine_u32(vmovn_u64(low), vmovn_u64(high));
}

// depth = z × r, less (depth + 0x7FFF) >> 15, then >> (48 - s).
inline uint64x2_t geometry_neon_depth(uint32x2_t z, uint32x2_t r, int64x2_t shift) {
  uint64x2_t depth = vmull_u32(z, r);
  depth = vsubq_u64(depth, vshrq_n_u64(vaddq_u64(depth, vdupq_n_u64(0x7FFF)), 15));
  return vshlq_u64(depth, shift);
}

}  // namespace

// Four vertexes per step, lane for lane the twin's arithmetic: every sum and
// product of 32-bit values wraps, every product with the reciprocal is
// 64-bit, and only the low 32 bits of each shifted result are kept (so the
// origin is added after the narrowing).
void geometry_perspective_apply(geometry_struct *geometry, const u32 *reciprocals,
                                const u32 *shifts, u32 scale) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  geometry_viewport_struct viewport = geometry_viewport(geometry);
  u32 x_factor = viewport.width == 256 ? 1 : viewport.width;
  s32 x_base = (viewport.width == 256 ? 55 : 63) - (s32)scale;
  u32 height_64 = (viewport.height & 63) == 0;
  u32 y_factor = height_64 ? viewport.height / 64 : viewport.height;
  s32 y_base = (height_64 ? 57 : 63) - (s32)scale;
  uint32x4_t x_origin = vdupq_n_u32((u32)((u64)viewport.x << scale));
  uint32x4_t y_origin = vdupq_n_u32((u32)((u64)viewport.top << scale));
  u32 count = queue->submit_index;
  for (u32 i = 0; i < count; i += 4) {
    int32x4_t s = vreinterpretq_s32_u32(vld1q_u32(shifts + i));
    uint32x4_t r = vld1q_u32(reciprocals + i);
    uint32x4_t w = vreinterpretq_u32_s32(vld1q_s32(queue->submit_w + i));
    uint32x4_t x_sum = vaddq_u32(vreinterpretq_u32_s32(vld1q_s32(queue->submit_x + i)), w);
    uint32x4_t y_sum = vsubq_u32(w, vreinterpretq_u32_s32(vld1q_s32(queue->submit_y + i)));
    uint32x4_t z_sum = vaddq_u32(vreinterpretq_u32_s32(vld1q_s32(queue->submit_z + i)), w);
    uint32x4_t x = geometry_neon_scaled_shift(vmulq_n_u32(x_sum, x_factor), r,
                                              vsubq_s32(s, vdupq_n_s32(x_base)));
    uint32x4_t y = geometry_neon_scaled_shift(vmulq_n_u32(y_sum, y_factor), r,
                                              vsubq_s32(s, vdupq_n_s32(y_base)));
    int32x4_t depth_shift = vsubq_s32(s, vdupq_n_s32(48));
    uint64x2_t depth_low = geometry_neon_depth(vget_low_u32(z_sum), vget_low_u32(r),
                                               vmovl_s32(vget_low_s32(depth_shift)));
    uint64x2_t depth_high = geometry_neon_depth(vget_high_u32(z_sum), vget_high_u32(r),
                                                vmovl_s32(vget_high_s32(depth_shift)));
    vst1q_s32(queue->submit_x + i, vreinterpretq_s32_u32(vaddq_u32(x, x_origin)));
    vst1q_s32(queue->submit_y + i, vreinterpretq_s32_u32(vaddq_u32(y_origin, y)));
    vst1q_s32(queue->submit_z + i, vreinterpretq_s32_u32(vcombine_u32(vmovn_u64(depth_low),
                                                                       vmovn_u64(depth_high))));
  }
}

// Four vertexes a step: coordinates de-interleaved into the submission
// arrays (VABS leaves the most negative w as 2^31, as the twin does), and
// the records' words w, colour (high half of the third word) and texture
// coordinates (the fourth) replaced in place.
void geometry_submit_vertex_block(geometry_primitive_queue_struct *queue,
                                  geometry_vertex_struct *records, u32 slot, u32 index,
                                  u32 count) {
  static_assert(offsetof(geometry_vertex_struct, color) == 10 &&
                    offsetof(geometry_vertex_struct, u) == 12 &&
                    offsetof(geometry_vertex_struct, v) == 14,
                "the record's word layout");
  u32 *words = reinterpret_cast<u32 *>(records);
  const uint32x4_t high_half = vdupq_n_u32(0xFFFF0000);
  u32 j = 0;
  for (; j + 4 <= count; j += 4) {
    int32x4x4_t c = vld4q_s32(queue->transformed_coordinates + (slot + j) * 4);
    vst1q_s32(queue->submit_x + index + j, c.val[0]);
    vst1q_s32(queue->submit_y + index + j, c.val[1]);
    vst1q_s32(queue->submit_z + index + j, c.val[2]);
    vst1q_s32(queue->submit_w + index + j, vabsq_s32(c.val[3]));
    uint32x4x4_t record = vld4q_u32(words + j * 4);
    record.val[0] = vreinterpretq_u32_s32(c.val[3]);
    uint32x4_t color = vshll_n_u16(vld1_u16(queue->color + slot + j), 16);
    record.val[2] = vbslq_u32(high_half, color, record.val[2]);
    record.val[3] = vld1q_u32(queue->uv + slot + j);
    vst4q_u32(words + j * 4, record);
  }
  geometry_submit_vertex_block_generic(queue, records + j, slot + j, index + j, count - j);
}

// A record's words are w, x | y << 16, z | colour << 16 and the texture
// coordinates: four records are loaded as words, their first two words and
// the low half of the third replaced, and stored back.
void geometry_store_screen_vertexes(geometry_vertex_struct *vertexes,
                                    const geometry_primitive_queue_struct *queue, u32 start,
                                    u32 count) {
  static_assert(sizeof(geometry_vertex_struct) == 16 && offsetof(geometry_vertex_struct, x) == 4 &&
                    offsetof(geometry_vertex_struct, y) == 6 &&
                    offsetof(geometry_vertex_struct, z) == 8,
                "the record's word layout");
  u32 *words = reinterpret_cast<u32 *>(vertexes);
  const uint32x4_t low_half = vdupq_n_u32(0xFFFF);
  u32 i = start;
  for (; i + 4 <= count; i += 4) {
    uint32x4x4_t record = vld4q_u32(words + i * 4);
    uint32x4_t x = vreinterpretq_u32_s32(vld1q_s32(queue->submit_x + i));
    uint32x4_t y = vreinterpretq_u32_s32(vld1q_s32(queue->submit_y + i));
    uint32x4_t z = vreinterpretq_u32_s32(vld1q_s32(queue->submit_z + i));
    record.val[0] = vreinterpretq_u32_s32(vld1q_s32(queue->submit_w + i));
    record.val[1] = vsliq_n_u32(x, y, 16);
    record.val[2] = vbslq_u32(low_half, z, record.val[2]);
    vst4q_u32(words + i * 4, record);
  }
  geometry_store_screen_vertexes_generic(vertexes, queue, i, count);
}

namespace {

struct geometry_neon_points_struct {
  int32x4_t x, y, w;
};

// x, y and w of four vertexes, one polygon's in each lane.
inline geometry_neon_points_struct geometry_neon_load_points(const u8 *first, u32 stride) {
  int32x4x2_t low = vtrnq_s32(vld1q_s32(reinterpret_cast<const s32 *>(first)),
                              vld1q_s32(reinterpret_cast<const s32 *>(first + stride)));
  int32x4x2_t high = vtrnq_s32(vld1q_s32(reinterpret_cast<const s32 *>(first + 2 * stride)),
                               vld1q_s32(reinterpret_cast<const s32 *>(first + 3 * stride)));
  return {vcombine_s32(vget_low_s32(low.val[0]), vget_low_s32(high.val[0])),
          vcombine_s32(vget_low_s32(low.val[1]), vget_low_s32(high.val[1])),
          vcombine_s32(vget_high_s32(low.val[1]), vget_high_s32(high.val[1]))};
}

inline uint32x4_t geometry_neon_magnitude(int32x4_t value) {
  return vreinterpretq_u32_s32(veorq_s32(value, vshrq_n_s32(value, 31)));
}

inline int32x4_t geometry_neon_cross(const geometry_neon_points_struct &a,
                                     const geometry_neon_points_struct &b) {
  return vmlsq_s32(vmulq_s32(a.x, b.y), a.y, b.x);
}

}  // namespace

// Four polygons per step where all twelve vertexes keep x and y in
// [-2^15, 2^15) and w in [-2^30, 2^30): the scalar form's 32-bit cross
// products and 64-bit sum, lane for lane. A group outside those limits, and
// the last polygons, go to the scalar form.
void geometry_backface_test(const s32 *coordinates, u32 count, u32 stride, u32 third_offset,
                            u8 *face_codes) {
  const u8 *base = reinterpret_cast<const u8 *>(coordinates);
  u32 p = 0;
  for (; p + 4 <= count; p += 4) {
    const u8 *first = base + p * stride;
    geometry_neon_points_struct v0 = geometry_neon_load_points(first, stride);
    geometry_neon_points_struct v1 = geometry_neon_load_points(first + 16, stride);
    geometry_neon_points_struct v2 = geometry_neon_load_points(first + 16 + third_offset, stride);
    uint32x4_t xy = vorrq_u32(vorrq_u32(geometry_neon_magnitude(v0.x), geometry_neon_magnitude(v0.y)),
                              vorrq_u32(geometry_neon_magnitude(v1.x), geometry_neon_magnitude(v1.y)));
    xy = vorrq_u32(xy, vorrq_u32(geometry_neon_magnitude(v2.x), geometry_neon_magnitude(v2.y)));
    uint32x4_t w = vorrq_u32(vorrq_u32(geometry_neon_magnitude(v0.w), geometry_neon_magnitude(v1.w)),
                             geometry_neon_magnitude(v2.w));
    uint32x4_t outside = vorrq_u32(vshrq_n_u32(xy, 15), vshrq_n_u32(w, 30));
    uint32x2_t folded = vorr_u32(vget_low_u32(outside), vget_high_u32(outside));
    if ((vget_lane_u32(folded, 0) | vget_lane_u32(folded, 1)) != 0) {
      geometry_backface_test_scalar(reinterpret_cast<const s32 *>(first), 4, stride, third_offset,
                                    face_codes + p);
      continue;
    }
    int32x4_t c01 = geometry_neon_cross(v0, v1);
    int32x4_t c12 = geometry_neon_cross(v1, v2);
    int32x4_t c02 = geometry_neon_cross(v0, v2);
    int64x2_t low = vmull_s32(vget_low_s32(c01), vget_low_s32(v2.w));
    int64x2_t high = vmull_s32(vget_high_s32(c01), vget_high_s32(v2.w));
    low = vmlal_s32(low, vget_low_s32(c12), vget_low_s32(v0.w));
    high = vmlal_s32(high, vget_high_s32(c12), vget_high_s32(v0.w));
    low = vmlsl_s32(low, vget_low_s32(c02), vget_low_s32(v1.w));
    high = vmlsl_s32(high, vget_high_s32(c02), vget_high_s32(v1.w));
    // 1 for a negative sum, 0xFF for zero, 2 otherwise.
    int32x4_t upper = vcombine_s32(vshrn_n_s64(low, 32), vshrn_n_s64(high, 32));
    uint32x4_t lower = vcombine_u32(vmovn_u64(vreinterpretq_u64_s64(low)),
                                    vmovn_u64(vreinterpretq_u64_s64(high)));
    uint32x4_t negative = vcltq_s32(upper, vdupq_n_s32(0));
    uint32x4_t zero = vceqq_u32(vorrq_u32(vreinterpretq_u32_s32(upper), lower), vdupq_n_u32(0));
    uint32x4_t codes = vbslq_u32(negative, vdupq_n_u32(1),
                                 vbslq_u32(zero, vdupq_n_u32(0xFF), vdupq_n_u32(2)));
    uint8x8_t bytes = vmovn_u16(vcombine_u16(vmovn_u32(codes), vdup_n_u16(0)));
    u32 packed = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
    memcpy(face_codes + p, &packed, sizeof(packed));
  }
  if (p < count)
    geometry_backface_test_scalar(reinterpret_cast<const s32 *>(base + p * stride), count - p,
                                  stride, third_offset, face_codes + p);
}

#endif
