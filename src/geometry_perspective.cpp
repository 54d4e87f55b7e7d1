// Phase 3 of a polygon flush: the division by w without a divide
// instruction (one normalised reciprocal per vertex, refined from the
// processor's reciprocal estimate) and the viewport, at normal or doubled
// resolution. All sums are unsigned 32-bit and all products 64-bit, so no
// w (0, the most negative value) overflows anything.
//
// The row is measured downwards from the viewport's upper edge, (w - y)
// H / 2w, and truncated: a y that falls between two rows goes to the upper
// one, as the console's captured pictures show (a vertex 128.65 rows above
// the lower edge of a 192-row viewport lands on row 63, not 64).
#include "geometry_polygon.h"
#include "geometry_machine.h"

namespace {

inline u32 geometry_leading_zeros(u32 value) { return value == 0 ? 32 : (u32)__builtin_clz(value); }

// One Newton-Raphson step of R towards 2^62 / N.
inline u32 geometry_reciprocal_step(u32 n, u32 r) {
  u32 product = (u32)(((u64)n * r) >> 31);
  return (u32)(((u64)r * (0u - product)) >> 31);
}

}  // namespace

geometry_viewport_struct geometry_viewport(const geometry_struct *geometry) {
  geometry_viewport_struct viewport;
  viewport.x = geometry->viewport_x;
  viewport.width = geometry->viewport_width;
  viewport.height = geometry->viewport_height;
  viewport.top = 192 - (s64)(s16)geometry->viewport_y - geometry->viewport_height;
  return viewport;
}

void geometry_perspective_apply_generic(geometry_struct *geometry, const u32 *reciprocals,
                                        const u32 *shifts, u32 scale) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  geometry_viewport_struct viewport = geometry_viewport(geometry);
  u32 height_64 = (viewport.height & 63) == 0;
  for (u32 i = 0; i < queue->submit_index; i++) {
    u32 s = shifts[i];
    u64 r = reciprocals[i];
    u32 w = (u32)queue->submit_w[i];
    u32 x_sum = (u32)queue->submit_x[i] + w;
    u32 y_sum = w - (u32)queue->submit_y[i];
    u32 z_sum = (u32)queue->submit_z[i] + w;
    u64 x = viewport.width == 256 ? (x_sum * r) >> (55 - s - scale)
                                  : ((u64)(u32)(x_sum * viewport.width) * r) >> (63 - s - scale);
    u64 y = height_64 ? ((u64)(u32)(y_sum * (viewport.height / 64)) * r) >> (57 - s - scale)
                      : ((u64)(u32)(y_sum * viewport.height) * r) >> (63 - s - scale);
    u64 depth = (u64)z_sum * r;
    depth -= (depth + 0x7FFF) >> 15;
    queue->submit_x[i] = (s32)(u32)(((u64)viewport.x << scale) + x);
    queue->submit_y[i] = (s32)(u32)(((u64)viewport.top << scale) + y);
    queue->submit_z[i] = (s32)(u32)(depth >> (48 - s));
  }
}

#ifndef __ARM_NEON
void geometry_perspective_apply(geometry_struct *geometry, const u32 *reciprocals,
                                const u32 *shifts, u32 scale) {
  geometry_perspective_apply_generic(geometry, reciprocals, shifts, scale);
}
#endif

u32 geometry_reciprocal_estimate(u32 value) {
  if (!(value & 0x80000000u)) return 0xFFFFFFFFu;
  u32 q = value >> 23;
  u32 estimate = (((1u << 19) / (2 * q + 1)) + 1) >> 1;
  return estimate << 23;
}

void geometry_perspective_reciprocals_generic(u32 *reciprocals, u32 *shifts, const s32 *w,
                                              u32 count) {
  for (u32 i = 0; i < count; i++) {
    u32 value = (u32)w[i];
    u32 s = geometry_leading_zeros(value);
    u32 n = s == 32 ? 0 : value << s;
    u32 r = geometry_reciprocal_estimate(n) >> 1;
    for (u32 step = 0; step < 3; step++) r = geometry_reciprocal_step(n, r);
    if ((s32)(u32)(((u64)n * r) >> 31) > 0) r++;
    reciprocals[i] = r;
    shifts[i] = s;
  }
}

void geometry_store_screen_vertexes_generic(geometry_vertex_struct *vertexes,
                                            const geometry_primitive_queue_struct *queue,
                                            u32 start, u32 count) {
  for (u32 i = start; i < count; i++) {
    vertexes[i].x = (u16)queue->submit_x[i];
    vertexes[i].y = (u16)queue->submit_y[i];
    vertexes[i].z = (u16)queue->submit_z[i];
    vertexes[i].w = (u32)queue->submit_w[i];
  }
}

#ifndef __ARM_NEON
void geometry_store_screen_vertexes(geometry_vertex_struct *vertexes,
                                    const geometry_primitive_queue_struct *queue, u32 start,
                                    u32 count) {
  geometry_store_screen_vertexes_generic(vertexes, queue, start, count);
}

void geometry_perspective_reciprocals(u32 *reciprocals, u32 *shifts, const s32 *w, u32 count) {
  geometry_perspective_reciprocals_generic(reciprocals, shifts, w, count);
}
#endif

void geometry_perspective_apply_normal(geometry_struct *geometry, const u32 *reciprocals,
                                       const u32 *shifts) {
  geometry_perspective_apply(geometry, reciprocals, shifts, 0);
}

void geometry_perspective_apply_hires(geometry_struct *geometry, const u32 *reciprocals,
                                      const u32 *shifts) {
  geometry_perspective_apply(geometry, reciprocals, shifts, 1);
}

void geometry_perspective_divide_vertexes(geometry_submit_state_struct *state) {
  geometry_struct *geometry = state->geometry;
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 count = queue->submit_index;
  if (count == 0) return;
  alignas(16) u32 reciprocals[GEOMETRY_SUBMIT_SIZE];
  alignas(16) u32 shifts[GEOMETRY_SUBMIT_SIZE];
  geometry_perspective_reciprocals(reciprocals, shifts, queue->submit_w, count);
  if (geometry_machine_hires(geometry))
    geometry_perspective_apply_hires(geometry, reciprocals, shifts);
  else
    geometry_perspective_apply_normal(geometry, reciprocals, shifts);
  geometry_store_screen_vertexes(state->vertex_list->vertexes + state->first_vertex, queue, 0,
                                 count);
}
