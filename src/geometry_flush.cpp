// The polygon flush: turns the transformed vertexes and recorded batches of
// the primitive queue into polygon records and screen-space vertexes of the
// page being filled, then carries an unfinished primitive over.
#include "geometry_polygon.h"

namespace {

// Phase 4: the vertexes of the primitive still open move to the front of
// the queue with its batch.
void geometry_spillover_vertexes(geometry_struct *geometry) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  // With no batch recorded, no primitive is open, so the queue simply starts again at slot 0.
  if (queue->polygon_batch_count == 0) {
    queue->transformed_vertexes = 0;
    queue->vertex_tag = 0;
    return;
  }
  geometry_polygon_batch_struct last = queue->polygon_batches[queue->polygon_batch_count - 1];
  u32 total = queue->transformed_vertexes;
  // A base at or past the total counts as an empty batch; the unsigned subtraction would wrap
  // otherwise.
  u32 count = last.vertex_base < total ? total - last.vertex_base : 0;
  u32 keep = 0, type = last.primitive_type, flip = last.flip_winding;
  switch (last.primitive_type) {
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLES:
      // Only an incomplete triangle is carried: 7 vertexes make two triangles and leave one.
      keep = count % 3;
      flip = 0;
      break;
    case GEOMETRY_PRIMITIVE_TYPE_QUADS:
      keep = count % 4;
      flip = 0;
      break;
    case GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP:
    case GEOMETRY_PRIMITIVE_TYPE_PARTIAL_TRIANGLE_STRIP:
      // Too few vertexes for a first triangle: they all stay, with type and winding unchanged.
      if (count < 3 && last.primitive_type == GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP) {
        keep = count;
        break;
      }
      keep = 2;
      type = queue->batch_splits_strip ? GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP
                                       : GEOMETRY_PRIMITIVE_TYPE_PARTIAL_TRIANGLE_STRIP;
      // Winding alternates along a strip. Five vertexes made triangles 0 to 2, so the carried edge
      // starts triangle 3 and the odd count toggles the flip.
      flip = last.flip_winding ^ (count & 1);
      break;
    case GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP:
    case GEOMETRY_PRIMITIVE_TYPE_PARTIAL_QUAD_STRIP:
      flip = 1;
      if (count < 4 && last.primitive_type == GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP) {
        keep = count;
        break;
      }
      // A quad strip advances by pairs, so the last full pair stays, plus an odd vertex. Seven
      // vertexes made quads from 0-3 and 2-5; vertexes 4, 5 and 6 are kept.
      keep = 2 + (count & 1);
      type = queue->batch_splits_strip ? GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP
                                       : GEOMETRY_PRIMITIVE_TYPE_PARTIAL_QUAD_STRIP;
      break;
    default:
      type = GEOMETRY_PRIMITIVE_TYPE_TRIANGLES;
      flip = 0;
      break;
  }
  // A continued strip may hold fewer vertexes than its case asks for; without this limit, vertexes
  // of earlier batches would be carried too.
  if (keep > count) keep = count;
  u32 from = total - keep;
  // Source and target can overlap, as with total 4 and keep 3, where slots 1 to 3 move to 0 to 2;
  // hence memmove.
  memmove(queue->transformed_coordinates, queue->transformed_coordinates + from * 4,
          keep * 4 * sizeof(s32));
  memmove(queue->clip_codes, queue->clip_codes + from, keep);
  memmove(queue->color, queue->color + from, keep * sizeof(u16));
  memmove(queue->uv, queue->uv + from, keep * sizeof(u32));
  queue->polygon_batches[0] = {last.attribute, (u8)type, 0, 0, (u8)flip};
  queue->polygon_batch_count = 1;
  queue->transformed_vertexes = keep;
  queue->vertex_tag = keep;
}

// Phase 5: the texture parameter history folds into the values in force.
void geometry_settle_texture_data(geometry_struct *geometry) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  // Only the newest record matters from here on; an empty history leaves the values in force
  // alone.
  if (queue->texture_data_count != 0) {
    const geometry_texture_data_struct &last = queue->texture_data[queue->texture_data_count - 1];
    queue->texture_image_param = last.image_param;
    queue->texture_palette_offset = last.palette_offset;
  }
  queue->texture_data_count = 0;
  queue->texture_data_vertex_tag = 0xFF;
}

}  // namespace

// May run in the middle of a primitive, since the count register reads flush too; the spillover
// lets that primitive go on afterwards.
void geometry_flush_polygons(geometry_struct *geometry) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  // Slots past the transformed vertexes are never read as polygons.
  if (queue->transformed_vertexes > GEOMETRY_TRANSFORMED_SLOTS - 4)
    queue->transformed_vertexes = GEOMETRY_TRANSFORMED_SLOTS - 4;
  u32 total = queue->transformed_vertexes;
  u32 batches = queue->polygon_batch_count;
  if (batches > GEOMETRY_SPLIT_BATCHES_SIZE - 4) batches = GEOMETRY_SPLIT_BATCHES_SIZE - 4;
  queue->polygon_batch_count = batches;

  geometry_polygon_batch_struct split[GEOMETRY_SPLIT_BATCHES_SIZE];
  u32 split_count = 0;
  // An end mark past the last counted batch; the limit above keeps a free entry for it.
  if (batches != 0) queue->polygon_batches[batches].vertex_base = (u8)total;
  for (u32 i = 0; i < batches; i++) {
    geometry_polygon_batch_struct *batch = &queue->polygon_batches[i];
    u32 end = i + 1 < batches ? queue->polygon_batches[i + 1].vertex_base : total;
    if (end > total) end = total;
    // Signed, so that a base past the end gives a negative count instead of a huge one.
    s32 vertex_count = (s32)end - (s32)batch->vertex_base;
    // A batch has fewer polygons than vertexes: this keeps the split
    // batches inside their array whatever the recorded bases are.
    s32 room = (s32)(GEOMETRY_SPLIT_BATCHES_SIZE - split_count);
    if (vertex_count > room) vertex_count = room;
    split_count += geometry_split_polygon_batch(geometry, batch, vertex_count, split + split_count);
  }

  geometry_submit_state_struct state;
  state.geometry = geometry;
  state.vertex_list = &geometry->vertex_list[geometry->buffer_page & 1];
  state.texture_image_param = queue->texture_image_param;
  state.texture_palette_offset = queue->texture_palette_offset;
  // Taken before anything is submitted: where this flush's vertexes begin in the page's list.
  state.first_vertex = state.vertex_list->offset;
  u32 records = queue->texture_data_count < 196 ? queue->texture_data_count : 196;
  queue->texture_data_count = records;
  // An end mark after the last record; the limit of 196 bounds the index it is written to.
  queue->texture_data[records].vertex_tag = 0xFF;
  queue->texture_data_offset = 0;
  queue->submit_index = 0;
  for (u32 i = 0; i < split_count; i++) {
    if (split[i].primitive_type == GEOMETRY_PRIMITIVE_TYPE_CLIP_TRIANGLE ||
        split[i].primitive_type == GEOMETRY_PRIMITIVE_TYPE_CLIP_QUAD)
      geometry_clip_polygon(&state, &split[i]);
    else
      geometry_submit_batch(&state, &split[i]);
  }
  geometry_perspective_divide_vertexes(&state);
  // Moves vertexes over the front slots, so it must wait until each batch has been submitted.
  geometry_spillover_vertexes(geometry);
  // Comes last because submission starts from the old values, which apply to vertexes ahead of the
  // first record.
  geometry_settle_texture_data(geometry);
}
