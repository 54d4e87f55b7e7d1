// Phase 2 of a polygon flush for runs that need no clipping: polygon
// records (within the page's polygon and vertex limits) and the clip-space
// vertexes they use.
#include "geometry_polygon.h"

u32 geometry_vertex_room(const geometry_submit_state_struct *state) {
  u32 offset = state->vertex_list->offset;
  u32 list_room = offset < GEOMETRY_VERTEX_LIST_SIZE ? GEOMETRY_VERTEX_LIST_SIZE - offset : 0;
  u32 submit_room = GEOMETRY_SUBMIT_SIZE - state->geometry->primitive_queue.submit_index;
  return list_room < submit_room ? list_room : submit_room;
}

void geometry_advance_texture_data(geometry_submit_state_struct *state, u32 slot) {
  geometry_primitive_queue_struct *queue = &state->geometry->primitive_queue;
  while (queue->texture_data_offset < queue->texture_data_count &&
         queue->texture_data[queue->texture_data_offset].vertex_tag < slot) {
    const geometry_texture_data_struct &record = queue->texture_data[queue->texture_data_offset];
    state->texture_image_param = record.image_param;
    state->texture_palette_offset = record.palette_offset;
    queue->texture_data_offset++;
  }
}

void geometry_submit_vertex_block_generic(geometry_primitive_queue_struct *queue,
                                          geometry_vertex_struct *records, u32 slot, u32 index,
                                          u32 count) {
  for (u32 j = 0; j < count; j++) {
    const s32 *c = queue->transformed_coordinates + (slot + j) * 4;
    // |w| as an unsigned value: the most negative w stays 2^31.
    u32 w = c[3] < 0 ? 0u - (u32)c[3] : (u32)c[3];
    queue->submit_x[index + j] = c[0];
    queue->submit_y[index + j] = c[1];
    queue->submit_z[index + j] = c[2];
    queue->submit_w[index + j] = (s32)w;
    geometry_vertex_struct *vertex = &records[j];
    vertex->w = (u32)c[3];
    u32 uv = queue->uv[slot + j];
    vertex->u = (s16)(u16)uv;
    vertex->v = (s16)(u16)(uv >> 16);
    vertex->color = queue->color[slot + j];
  }
}

#ifndef __ARM_NEON
void geometry_submit_vertex_block(geometry_primitive_queue_struct *queue,
                                  geometry_vertex_struct *records, u32 slot, u32 index,
                                  u32 count) {
  geometry_submit_vertex_block_generic(queue, records, slot, index, count);
}
#endif

namespace {

// Translucent: polygon alpha 1 to 30, or a texture format with alpha bits.
inline bool polygon_translucent(u32 attribute, u32 texture_image_param) {
  u32 alpha = (attribute >> 16) & 0x1F;
  u32 format = (texture_image_param >> 26) & 7;
  return (alpha >= 1 && alpha <= 30) || format == 1 || format == 6;
}

inline void fill_polygon(geometry_polygon_struct *polygon, u32 image_param, u16 palette_offset,
                         u32 attribute, u32 flags, u32 vertex_base) {
  polygon->texture_image_param = image_param;
  polygon->attribute = attribute;
  polygon->flags = flags;
  polygon->texture_palette_offset = palette_offset;
  polygon->vertex_base = (u16)vertex_base;
}

inline void geometry_store_polygon_inline(geometry_submit_state_struct *state, u32 attribute,
                                          u32 flags, u32 vertex_base) {
  geometry_struct *geometry = state->geometry;
  u32 page = geometry->buffer_page & 1;
  bool translucent = polygon_translucent(attribute, state->texture_image_param);
  geometry_polygon_list_struct *list =
      translucent ? &geometry->alpha_polygon_list[page] : &geometry->polygon_list[page];
  if (list->offset >= GEOMETRY_POLYGON_LIST_SIZE) {
    geometry_note_list_overflow(geometry);
    return;
  }
  fill_polygon(&list->polygons[list->offset++], state->texture_image_param,
               (u16)state->texture_palette_offset, attribute, flags, vertex_base);
  geometry->polygon_count++;
}

// The common case first: no texture record applies before this slot.
inline void geometry_advance_texture_data_inline(geometry_submit_state_struct *state, u32 slot) {
  const geometry_primitive_queue_struct *queue = &state->geometry->primitive_queue;
  if (queue->texture_data_offset < queue->texture_data_count &&
      queue->texture_data[queue->texture_data_offset].vertex_tag < slot)
    geometry_advance_texture_data(state, slot);
}

}  // namespace

void geometry_store_polygon(geometry_submit_state_struct *state, u32 attribute, u32 flags,
                            u32 vertex_base) {
  geometry_store_polygon_inline(state, attribute, flags, vertex_base);
}

namespace {

// The polygons of a batch from `slot` on (`count` at most) that share the
// texture parameters in force at `slot`: those up to the next texture
// record's vertex tag.
inline u32 geometry_texture_run(const geometry_primitive_queue_struct *queue, u32 slot,
                                u32 slot_step, u32 count) {
  if (queue->texture_data_offset >= queue->texture_data_count) return count;
  // The record applies from the first polygon whose last slot is past its
  // tag; the advance before this left its tag at or past `slot`.
  u32 tag = queue->texture_data[queue->texture_data_offset].vertex_tag;
  u32 run = (tag - slot) / slot_step + 1;
  return run < count ? run : count;
}

// geometry_store_polygon_inline for the `count` polygons of a batch. The
// polygons of one texture run go to the same list with the same parameters,
// so each run is stored by a loop that keeps its list offset and the
// parameters in registers (every store could alias them in memory).
inline void geometry_store_polygons(geometry_submit_state_struct *state, u32 attribute,
                                    u32 flags, u32 alternate, u32 slot, u32 slot_step,
                                    u32 index, u32 index_step, u32 count) {
  geometry_struct *geometry = state->geometry;
  const geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 page = geometry->buffer_page & 1;
  geometry_polygon_list_struct *opaque = &geometry->polygon_list[page];
  geometry_polygon_list_struct *alpha_list = &geometry->alpha_polygon_list[page];
  u32 opaque_offset = opaque->offset, alpha_offset = alpha_list->offset, stored = 0;
  while (count != 0) {
    geometry_advance_texture_data_inline(state, slot);
    u32 run = geometry_texture_run(queue, slot, slot_step, count);
    u32 image_param = state->texture_image_param;
    u16 palette_offset = (u16)state->texture_palette_offset;
    bool translucent = polygon_translucent(attribute, image_param);
    geometry_polygon_struct *polygons = (translucent ? alpha_list : opaque)->polygons;
    u32 offset = translucent ? alpha_offset : opaque_offset;
    u32 room = offset < GEOMETRY_POLYGON_LIST_SIZE ? GEOMETRY_POLYGON_LIST_SIZE - offset : 0;
    u32 fill = run < room ? run : room;
    for (u32 k = 0; k < fill; k++) {
      fill_polygon(&polygons[offset + k], image_param, palette_offset, attribute, flags, index);
      index += index_step;
      flags ^= alternate;
    }
    if (fill < run) {
      geometry_note_list_overflow(geometry);
      index += (run - fill) * index_step;
      if ((run - fill) & 1) flags ^= alternate;
    }
    if (translucent)
      alpha_offset = offset + fill;
    else
      opaque_offset = offset + fill;
    stored += fill;
    slot += run * slot_step;
    count -= run;
  }
  opaque->offset = opaque_offset;
  alpha_list->offset = alpha_offset;
  geometry->polygon_count = (u16)(geometry->polygon_count + stored);
}

// Wireframe polygons one at a time, each with the way its first three
// outline vertexes turn. slot is each polygon's last slot, as above, and
// last_offset its distance from the first; a quad strip's outline runs
// 0, 1, 3, 2 (its third vertex two slots after the second).
void geometry_store_wireframe_polygons(geometry_submit_state_struct *state, u32 attribute,
                                       u32 flags, u32 alternate, u32 slot, u32 slot_step,
                                       u32 last_offset, u32 index, u32 index_step, u32 count) {
  const s32 *coordinates = state->geometry->primitive_queue.transformed_coordinates;
  u32 third_offset = slot_step == 2 ? 32 : 16;
  for (u32 k = 0; k < count; k++) {
    u32 facing = geometry_facing_flags(coordinates + (slot - last_offset) * 4, third_offset);
    geometry_store_polygons(state, attribute, flags | facing, 0, slot, slot_step, index,
                            index_step, 1);
    slot += slot_step;
    index += index_step;
    flags ^= alternate;
  }
}

// Stores `count` transformed vertexes from `slot` (as many as fit).
void geometry_submit_vertexes(geometry_submit_state_struct *state, u32 slot, u32 count) {
  geometry_primitive_queue_struct *queue = &state->geometry->primitive_queue;
  u32 room = geometry_vertex_room(state);
  if (count > room) {
    count = room;
    geometry_note_list_overflow(state->geometry);
  }
  geometry_vertex_list_struct *list = state->vertex_list;
  geometry_submit_vertex_block(queue, list->vertexes + list->offset, slot, queue->submit_index,
                               count);
  queue->submit_index += count;
  list->offset += count;
}

// The polygons the limits admit: never past 2048 polygons; a run that does
// not fit in the vertex room stops one polygon short of filling it.
u32 geometry_admit_polygons(geometry_submit_state_struct *state, u32 type, u32 count,
                            u32 index_base) {
  u32 requested = count;
  u32 free_polygons = GEOMETRY_POLYGON_LIST_SIZE - state->geometry->polygon_count;
  if (state->geometry->polygon_count >= GEOMETRY_POLYGON_LIST_SIZE) free_polygons = 0;
  if (count > free_polygons) count = free_polygons;
  // Room counted from the run's first list index.
  s64 room = (s64)state->vertex_list->offset + geometry_vertex_room(state) - index_base;
  switch (type & 3) {
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLES:
      if (3 * (s64)count > room) count = room > 2 ? (u32)((room - 3) / 3) : 0;
      break;
    case GEOMETRY_PRIMITIVE_TYPE_QUADS:
      if (4 * (s64)count > room) count = room > 3 ? (u32)((room - 4) / 4) : 0;
      break;
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP:
      if ((s64)count + 2 > room) count = room < 3 ? 0 : (u32)(room - 3);
      break;
    default:
      if (2 * (s64)count + 2 > room) count = room < 4 ? 0 : (u32)((room - 4) / 2);
      break;
  }
  if (count < requested) geometry_note_list_overflow(state->geometry);
  return count;
}

}  // namespace

void geometry_submit_batch(geometry_submit_state_struct *state,
                           const geometry_polygon_batch_struct *batch) {
  u32 type = batch->primitive_type;
  u32 base = batch->vertex_base;
  u32 count = batch->polygon_count;
  u32 offset = state->vertex_list->offset;
  // A continued strip reuses the last two entries of the list; when the
  // list has fewer (a swap or reset since), it is submitted whole.
  u32 partial = type >= GEOMETRY_PRIMITIVE_TYPE_PARTIAL_TRIANGLE_STRIP && offset >= 2;
  u32 index_base = partial ? offset - 2 : offset;
  u32 admitted = geometry_admit_polygons(state, type, count, index_base);
  // Polygon k: its last outline slot, its first list entry and its vertex
  // count with the winding flag; a triangle strip's winding alternates.
  u32 slot_step, last_offset, index_step, index_start, vertex_count;
  switch (type & 3) {
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLES:
      slot_step = 3, last_offset = 2, index_step = 3, index_start = offset, vertex_count = 3;
      break;
    case GEOMETRY_PRIMITIVE_TYPE_QUADS:
      slot_step = 4, last_offset = 3, index_step = 4, index_start = offset, vertex_count = 4;
      break;
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP:
      slot_step = 1, last_offset = 2, index_step = 1, index_start = index_base, vertex_count = 3;
      break;
    default:
      slot_step = 2, last_offset = 3, index_step = 2, index_start = index_base, vertex_count = 4;
      break;
  }
  u32 flags = vertex_count | (batch->flip_winding ? 64 : 0);
  u32 alternate = (type & 3) == GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP ? 64 : 0;
  u32 slot = base + last_offset, index = index_start;
  if (((batch->attribute >> 16) & 31) == 0)
    geometry_store_wireframe_polygons(state, batch->attribute, flags, alternate, slot, slot_step,
                                      last_offset, index, index_step, admitted);
  else
    geometry_store_polygons(state, batch->attribute, flags, alternate, slot, slot_step, index,
                            index_step, admitted);
  // Vertexes are stored for every polygon of the batch while there is room,
  // also for those the polygon limit refused.
  u32 vertexes;
  switch (type & 3) {
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLES: vertexes = 3 * count; break;
    case GEOMETRY_PRIMITIVE_TYPE_QUADS: vertexes = 4 * count; break;
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP: vertexes = count + 2; break;
    default: vertexes = 2 * (count + 1); break;
  }
  if (partial) {
    vertexes -= 2;
    base += 2;
  }
  geometry_submit_vertexes(state, base, vertexes);
}
