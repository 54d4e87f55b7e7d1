// The vertex commands a scene sends most (NORMAL, TEXCOORD, VTX_16) and
// the steps they share with the other vertex commands, inline: the command
// loop runs these three without a call through its table.
#ifndef GEOMETRY_VERTEX_INPUT_H
#define GEOMETRY_VERTEX_INPUT_H

#include "geometry_commands.h"
#include "geometry_engine.h"

#pragma GCC visibility push(hidden)
// Turns vertex command parameters into entries of the geometry engine's primitive queue. A normal
// or colour is queued as a record tagged with the index the next vertex will get, so it must come
// before the vertex it applies to. Texture coordinates pass through the geometry state instead:
// TEXCOORD sets the base pair, the transform type decides which command refreshes the current
// pair, and a vertex stores the current pair beside its position.
inline s32 geometry_signed_10(u32 value, u32 shift) { return (s32)(value << (22 - shift)) >> 22; }

// s16 × s32 sums in 64 bits, shifted, kept to 16 bits.
inline s16 geometry_texture_sum(s64 sum, u32 shift) { return (s16)(u16)(u64)(sum >> shift); }

inline void geometry_add_vertex(geometry_struct *geometry, s16 x, s16 y, s16 z) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  geometry->last_x = x;
  geometry->last_y = y;
  geometry->last_z = z;
  geometry_update_clip_matrix(geometry);
  if (geometry->texture_coordinate_transform_type == GEOMETRY_TEXTURE_TRANSFORM_VERTEX) {
    const s32 *t = geometry->texture_matrix;
    // Only the low 16 bits are kept, so results wrap. With x = 0x1000, t[0] = 0x10000 and y = z =
    // 0 the sum is 2^28, which adds 16 to the base u.
    geometry->current_texture_u = (s16)(geometry->base_texture_u +
                                        geometry_texture_sum((s64)x * t[0] + (s64)y * t[4] +
                                                                 (s64)z * t[8], 24));
    geometry->current_texture_v = (s16)(geometry->base_texture_v +
                                        geometry_texture_sum((s64)x * t[1] + (s64)y * t[5] +
                                                                 (s64)z * t[9], 24));
  }
  // The count is read only after a full queue has been transformed, so the vertex goes to the slot
  // that is next then.
  if (queue->input_vertexes >= 64) geometry_transform_vertexes(geometry);
  u32 n = queue->input_vertexes;
  queue->input_x[n] = x;
  queue->input_y[n] = y;
  queue->input_z[n] = z;
  // The u16 casts keep a negative u from sign-extending over v: u = -1, v = 2 packs to 0x0002FFFF.
  queue->input_uv[n] = (u16)geometry->current_texture_u | ((u32)(u16)geometry->current_texture_v << 16);
  queue->vertex_tag++;
  queue->input_vertexes = n + 1;
}

// At most one record, the last one given, applies to each vertex index:
// a record with no vertex since the previous one replaces it.
inline void geometry_submit_record(geometry_struct *geometry, u32 is_color, u32 value) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 last_tag = queue->input_normal_color_tag;
  // A tag holds the vertex index in its low 7 bits (64 still fits) and the colour mark in bit 7. A
  // normal and then a colour before vertex 5 write tag 0x05, step the tag and normal pointers
  // back, and write 0x85 instead. The pointer tests keep a leftover tag from stepping below an
  // array's start.
  if ((last_tag & 0x7F) == queue->input_vertexes &&
      queue->input_normal_color_tag_ptr > queue->input_normal_color_tags) {
    queue->input_normal_color_tag_ptr--;
    if (last_tag & 0x80) {
      if (queue->input_color_ptr > queue->input_colors) queue->input_color_ptr--;
    } else if (queue->input_normal_ptr > queue->input_normals) {
      queue->input_normal_ptr--;
    }
  }
  if (is_color)
    *queue->input_color_ptr++ = (u16)value;
  else
    *queue->input_normal_ptr++ = (s32)value;
  u32 tag = queue->input_vertexes | (is_color ? 0x80 : 0);
  *queue->input_normal_color_tag_ptr++ = (u8)tag;
  queue->input_normal_color_tag = tag;
}

inline void geometry_normal_inline(geometry_struct *geometry, const s32 *parameters) {
  u32 normal = (u32)parameters[0];
  if (geometry->texture_coordinate_transform_type == GEOMETRY_TEXTURE_TRANSFORM_NORMAL) {
    const s32 *t = geometry->texture_matrix;
    s64 nx = geometry_signed_10(normal, 0);
    s64 ny = geometry_signed_10(normal, 10);
    s64 nz = geometry_signed_10(normal, 20);
    geometry->current_texture_u = (s16)(geometry->base_texture_u +
                                        geometry_texture_sum(nx * t[0] + ny * t[4] + nz * t[8], 21));
    geometry->current_texture_v = (s16)(geometry->base_texture_v +
                                        geometry_texture_sum(nx * t[1] + ny * t[5] + nz * t[9], 21));
  }
  geometry_submit_record(geometry, 0, normal);
}

inline void geometry_texcoord_inline(geometry_struct *geometry, const s32 *parameters) {
  s16 u = (s16)(parameters[0] & 0xFFFF);
  s16 v = (s16)((u32)parameters[0] >> 16);
  geometry->base_texture_u = u;
  geometry->base_texture_v = v;
  switch (geometry->texture_coordinate_transform_type) {
    case GEOMETRY_TEXTURE_TRANSFORM_NONE:
      geometry->current_texture_u = u;
      geometry->current_texture_v = v;
      break;
    case GEOMETRY_TEXTURE_TRANSFORM_TEXCOORD:
      geometry_texture_transform_texcoord(geometry, u, v);
      break;
    // The other transforms add the new base at the next normal or vertex; until then the current
    // pair keeps its old value.
    default:
      break;
  }
}

// x is the low half of the first word and y the high half; z is the low half of the second word,
// whose upper half is ignored.
inline void geometry_vtx_16_inline(geometry_struct *geometry, const s32 *parameters) {
  geometry_add_vertex(geometry, (s16)parameters[0], (s16)((u32)parameters[0] >> 16),
                      (s16)parameters[1]);
}

#pragma GCC visibility pop
#endif
