// Vertex transform and lighting: one input block of up to 64 recorded
// vertexes goes into the transformed part of the primitive queue with its
// clip-space position, clip code, colour and texture coordinates.
#include "geometry_engine.h"

namespace {

inline s32 geometry_signed_10(u32 value, u32 shift) { return (s32)(value << (22 - shift)) >> 22; }

inline u32 geometry_saturate_component(u32 sum) {
  u32 value = sum >> 14;
  return value > 31 ? 31 : value;
}

}  // namespace

// The lit colour of one normal: the base colour plus, per active light, the
// diffuse and specular terms (32-bit arithmetic; components saturate at 31).
static u16 geometry_light_normal(const geometry_struct *geometry, u32 normal) {
  s32 n[3];
  matrix_multiply_3x1_by_3x3(n, geometry_signed_10(normal, 0), geometry_signed_10(normal, 10),
                             geometry_signed_10(normal, 20), geometry->direction_matrix);
  u32 sum[3] = {geometry->base_color_cache[0], geometry->base_color_cache[1],
                geometry->base_color_cache[2]};
  for (u32 light = 0; light < 4; light++) {
    if (!(geometry->active_lights & (1u << light))) continue;
    const s32 *l = geometry->light_coordinates[light];
    const s32 *h = geometry->light_half_coordinates[light];
    s32 diffuse = lighting_dot3(l, n);
    if (diffuse < 0) diffuse = 0;
    s32 half = lighting_dot3(h, n);
    u32 specular;
    if (geometry->use_shininess_table) {
      u32 index = 0;
      if (half >= 0) {
        u32 square = (u32)((u32)half * (u32)half) >> 11;
        index = square > 127 ? 127 : square;
      }
      specular = 2u * geometry->shininess_table[index];
    } else {
      specular = half < 0 ? 0 : (u32)((u32)half * (u32)half) >> 9;
    }
    for (u32 c = 0; c < 3; c++)
      sum[c] += (u32)diffuse * geometry->diffuse_light_cache[light][c] +
                specular * geometry->specular_light_cache[light][c];
  }
  return (u16)(geometry_saturate_component(sum[0]) | geometry_saturate_component(sum[1]) << 5 |
               geometry_saturate_component(sum[2]) << 10);
}

void geometry_light_normals_generic(const geometry_struct *geometry, const s32 *normals, u32 count,
                                    u16 *colors) {
  for (u32 i = 0; i < count; i++) colors[i] = geometry_light_normal(geometry, (u32)normals[i]);
}

#ifndef __ARM_NEON
void geometry_light_normals(const geometry_struct *geometry, const s32 *normals, u32 count,
                            u16 *colors) {
  geometry_light_normals_generic(geometry, normals, count, colors);
}
#endif

namespace {

void geometry_transform_normals(geometry_struct *geometry, u16 *normal_colors) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 count = (u32)(queue->input_normal_ptr - queue->input_normals);
  if (count != 0) geometry_light_normals(geometry, queue->input_normals, count, normal_colors);
}

// How many of the first tags are t, t + 1, t + 2, ... (t the first tag),
// all normals for vertexes of the block: a lit model gives a normal before
// each vertex (t is 1 when the block's first vertex came with the normal
// that ended the block before).
u32 geometry_leading_normal_tags(const geometry_primitive_queue_struct *queue, u32 count) {
  const u8 *tags = queue->input_normal_color_tags;
  u32 available = (u32)(queue->input_normal_color_tag_ptr - tags);
  if (available == 0) return 0;
  u32 first = tags[0];
  u32 limit = first < count ? count - first : 0;
  if (available < limit) limit = available;
  u32 k = 0;
  while (k < limit && tags[k] == first + k) k++;
  return k;
}

// Each tag says from which vertex of the block its colour applies; the
// vertexes before it keep the colour in force.
void geometry_splat_vertex_colors(geometry_struct *geometry, const u16 *normal_colors, u32 slot,
                                  u32 count) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u16 *colors = queue->color + slot;
  u32 current = queue->vertex_color;
  u32 vertex = 0;
  const u16 *next_color = queue->input_colors;
  const u16 *next_normal_color = normal_colors;
  const u8 *tag = queue->input_normal_color_tags;
  // Leading tags t to t + k - 1, all normals: vertexes before t keep the
  // colour in force, t to t + k - 2 take the first normals' colours and the
  // k-th colour is in force, as the loop below would leave them.
  u32 leading = geometry_leading_normal_tags(queue, count);
  if (leading != 0) {
    u32 first = *tag;
    for (; vertex < first; vertex++) colors[vertex] = (u16)current;
    for (u32 k = 0; k + 1 < leading; k++) colors[first + k] = normal_colors[k];
    vertex = first + leading - 1;
    current = normal_colors[leading - 1];
    next_normal_color += leading;
    tag += leading;
  }
  for (; tag < queue->input_normal_color_tag_ptr; tag++) {
    u32 index = *tag & 0x7F;
    if (index > count) index = count;
    for (; vertex < index; vertex++) colors[vertex] = (u16)current;
    current = (*tag & 0x80) ? *next_color++ : *next_normal_color++;
  }
  for (; vertex < count; vertex++) colors[vertex] = (u16)current;
  queue->vertex_color = current;
}

}  // namespace

void geometry_transform_vertex_block_generic(geometry_struct *geometry, u32 slot, u32 count) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  const s32 *m = geometry->clip_matrix;
  for (u32 i = 0; i < count; i++) {
    s64 x = queue->input_x[i], y = queue->input_y[i], z = queue->input_z[i];
    s32 *out = queue->transformed_coordinates + (slot + i) * 4;
    for (u32 j = 0; j < 4; j++) {
      // Wraps modulo 2^64 like the kernel's accumulators.
      u64 sum = (u64)(x * m[j]) + (u64)(y * m[4 + j]) + (u64)(z * m[8 + j]) +
                (u64)((s64)m[12 + j] * 4096);
      out[j] = (s32)(u32)(u64)((s64)sum >> 12);
    }
    queue->clip_codes[slot + i] = (u8)geometry_vertex_generate_clip_codes(out[0], out[1], out[2], out[3]);
  }
}

#ifndef __ARM_NEON
void geometry_transform_vertex_block(geometry_struct *geometry, u32 slot, u32 count) {
  geometry_transform_vertex_block_generic(geometry, slot, count);
}
#endif

namespace {

// Lights the recorded normals, gives the `count` vertexes from `slot` their
// colours and empties the record lists.
void geometry_resolve_records(geometry_struct *geometry, u32 slot, u32 count) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u16 normal_colors[68];
  geometry_transform_normals(geometry, normal_colors);
  geometry_splat_vertex_colors(geometry, normal_colors, slot, count);
  queue->input_normal_color_tag = 0xFF;
  queue->input_normal_ptr = queue->input_normals;
  queue->input_color_ptr = queue->input_colors;
  queue->input_normal_color_tag_ptr = queue->input_normal_color_tags;
}

}  // namespace

void geometry_transform_vertexes(geometry_struct *geometry) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 count = queue->input_vertexes;
  if (count == 0) {
    // A colour or normal given before the next vertex is lit with the state
    // in force now, which the caller is about to change.
    if (queue->input_normal_color_tag_ptr != queue->input_normal_color_tags)
      geometry_resolve_records(geometry, queue->transformed_vertexes, 0);
    return;
  }
  u32 slot = queue->transformed_vertexes;
  geometry_update_clip_matrix(geometry);
  geometry_transform_vertex_block(geometry, slot, count);
  memcpy(queue->uv + slot, queue->input_uv, count * sizeof(u32));
  geometry_resolve_records(geometry, slot, count);
  queue->transformed_vertexes = slot + count;
  queue->input_vertexes = 0;
  if (queue->transformed_vertexes > 127) geometry_flush_polygons(geometry);
}
