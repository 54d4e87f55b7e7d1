// Vertex input in its six encodings, the colour and normal records that go
// with the vertexes, texture coordinates with their generation modes, the
// texture parameter records and the polygon batches of BEGIN_VTXS.
#include "geometry_vertex_input.h"

namespace {

// Appends the texture parameters in force as a record tagged with the current vertex.
// geometry_advance_texture_data later applies a record to polygons whose last vertex slot is past
// its tag: a record tagged 3 reaches a triangle ending at slot 5, not one ending at slot 2.
void geometry_submit_texture_data(geometry_struct *geometry) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 index;
  // A second change at the same vertex overwrites the record just made, so an image parameter and
  // a palette change before one vertex share one entry. The count test keeps an empty list from
  // indexing entry -1. A full list reuses its last entry.
  if ((queue->vertex_tag == queue->texture_data_vertex_tag && queue->texture_data_count != 0) ||
      queue->texture_data_count >= 196) {
    index = queue->texture_data_count - 1;
  } else {
    queue->texture_data_vertex_tag = queue->vertex_tag;
    index = queue->texture_data_count++;
  }
  geometry_texture_data_struct *record = &queue->texture_data[index];
  record->image_param = geometry->texture_image_param;
  record->palette_offset = geometry->texture_palette_offset;
  record->vertex_tag = (u8)queue->vertex_tag;
}

}  // namespace

// The vertex records hand the renderer RGB555 with bit 15 clear.
void geometry_submit_color(geometry_struct *geometry, u32 color) {
  geometry_submit_record(geometry, 1, color & 0x7FFF);
}

void geometry_command_color(geometry_struct *geometry, const s32 *parameters) {
  geometry_submit_color(geometry, (u32)parameters[0]);
}

void geometry_texture_transform_texcoord(geometry_struct *geometry, s32 u, s32 v) {
  const s32 *t = geometry->texture_matrix;
  // The third and fourth matrix rows are added unscaled, as if multiplied by a raw input of 1. The
  // 64-bit casts keep the products from overflowing 32 bits.
  geometry->current_texture_u =
      geometry_texture_sum((s64)u * t[0] + (s64)v * t[4] + (s64)t[8] + (s64)t[12], 12);
  geometry->current_texture_v =
      geometry_texture_sum((s64)u * t[1] + (s64)v * t[5] + (s64)t[9] + (s64)t[13], 12);
}

void geometry_command_normal(geometry_struct *geometry, const s32 *parameters) {
  geometry_normal_inline(geometry, parameters);
}

void geometry_command_texcoord(geometry_struct *geometry, const s32 *parameters) {
  geometry_texcoord_inline(geometry, parameters);
}

void geometry_command_vtx_16(geometry_struct *geometry, const s32 *parameters) {
  geometry_vtx_16_inline(geometry, parameters);
}

void geometry_command_vtx_10(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  // Each 10-bit field moves to the top of a 16-bit value, so its sign bit lands on bit 15 and the
  // value is scaled by 64: 0x040 becomes 0x1000, and 0x3FF (-1) becomes 0xFFC0 (-64).
  geometry_add_vertex(geometry, (s16)((p << 6) & 0xFFC0), (s16)((p >> 4) & 0xFFC0),
                      (s16)((p >> 14) & 0xFFC0));
}

void geometry_command_vtx_xy(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  geometry_add_vertex(geometry, (s16)p, (s16)(p >> 16), geometry->last_z);
}

void geometry_command_vtx_xz(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  geometry_add_vertex(geometry, (s16)p, geometry->last_y, (s16)(p >> 16));
}

void geometry_command_vtx_yz(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  geometry_add_vertex(geometry, geometry->last_x, (s16)p, (s16)(p >> 16));
}

void geometry_command_vtx_diff(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  // The signed offsets, -512 to 511, are added without scaling, unlike the fields of vtx_10; the
  // sums wrap to 16 bits.
  geometry_add_vertex(geometry, (s16)(geometry->last_x + geometry_signed_10(p, 0)),
                      (s16)(geometry->last_y + geometry_signed_10(p, 10)),
                      (s16)(geometry->last_z + geometry_signed_10(p, 20)));
}

void geometry_command_teximage_param(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  // Stored before the early return, because these two bits can change while the other thirty, the
  // only ones compared and recorded, stay the same.
  geometry->texture_coordinate_transform_type = (u8)(p >> 30);
  if ((p & 0x3FFFFFFF) == geometry->texture_image_param) return;
  geometry->texture_image_param = p & 0x3FFFFFFF;
  geometry_submit_texture_data(geometry);
}

void geometry_command_pltt_base(geometry_struct *geometry, const s32 *parameters) {
  u32 offset = (u32)parameters[0] & 0x1FFF;
  if (offset == geometry->texture_palette_offset) return;
  geometry->texture_palette_offset = (u16)offset;
  geometry_submit_texture_data(geometry);
}

void geometry_command_begin_vtxs(geometry_struct *geometry, const s32 *parameters) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 lights = geometry->polygon_attribute & 0xF;
  if (lights != geometry->active_lights) {
    // Pending normals must be lit with the old light set, so they are resolved before
    // active_lights changes. This can also flush the polygons, so the batch count is read only
    // afterwards.
    geometry_transform_vertexes(geometry);
    geometry->active_lights = (u8)lights;
    geometry_update_base_color_cache(geometry);
  }
  u32 index;
  if (queue->polygon_batch_count == 0) {
    index = 0;
    // A previous batch with the same vertex base received no vertexes and is replaced. The cast
    // matches the 8-bit width in which the base is stored.
    queue->polygon_batch_count = 1;
  } else if (queue->polygon_batches[queue->polygon_batch_count - 1].vertex_base ==
                 (u8)queue->vertex_tag ||
             queue->polygon_batch_count >= 192) {
    index = queue->polygon_batch_count - 1;
  } else {
    index = queue->polygon_batch_count++;
  }
  geometry_polygon_batch_struct *batch = &queue->polygon_batches[index];
  batch->attribute = geometry->polygon_attribute;
  // Only the four basic types can start here, so geometry_submit_batch does not take a new batch
  // for a continued strip.
  batch->primitive_type = (u8)(parameters[0] & 3);
  batch->vertex_base = (u8)queue->vertex_tag;
  batch->polygon_count = 0;
  batch->flip_winding = 0;
}
