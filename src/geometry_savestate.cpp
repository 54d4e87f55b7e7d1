// The geometry engine's save-state section. States are written at vertical
// blank, after the frame step: the command queue then holds at most one
// group waiting for parameters, at the array starts, and the primitive queue
// at most the three vertexes of a strip in progress. Everything derived is
// rebuilt after loading.
#include "geometry.h"
#include "geometry_engine.h"
#include "mem_file.h"

namespace {

// Slots transferred for a strip in progress; the load also rejects a transformed_vertexes count
// above this, since only these slots are filled from the state.
constexpr u32 geometry_saved_vertexes = 3;
// Room shared by the four polygon lists together. The store pads up to it with an unsigned
// subtraction, so the sum of the four list offsets must not exceed it.
constexpr u32 geometry_saved_polygons = 4096;
// Both record layouts add up to this size: 4+4+2+2+2 from version 11 on, and 2+4+2+2+4 before. The
// polygon block therefore has one length for every version.
constexpr u32 geometry_polygon_record_size = 14;

// One transfer direction: the same field order serves the store and the load.
struct geometry_stream_struct {
  mem_file_struct *file;
  // Nonzero copies from the file into the fields, zero copies from the fields into the file.
  u32 loading;

  // The size in the file is the size of the member itself, and an array passed by reference goes
  // over whole. Changing a member's type or length in the headers therefore changes the state
  // layout.
  template <typename type> void field(type &value) { bytes(&value, sizeof(value)); }
  void bytes(void *data, u32 size) {
    if (loading)
      mem_file_read(file, data, size);
    else
      mem_file_write(file, data, size);
  }
};

// All three slots are transferred however many are in use, which keeps the section at a fixed
// size. The count that follows tells which of them hold real vertexes.
void geometry_transfer_pending_vertexes(geometry_struct *geometry, geometry_stream_struct *stream) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  for (u32 i = 0; i < geometry_saved_vertexes; i++) {
    // Four coordinates of 4 bytes each, so slot 2 starts at element 8.
    stream->bytes(queue->transformed_coordinates + i * 4, 16);
    stream->field(queue->clip_codes[i]);
    stream->field(queue->color[i]);
    stream->field(queue->uv[i]);
  }
  stream->field(queue->transformed_vertexes);
  stream->field(queue->vertex_color);
  // Only batch 0 is kept, because the strip in progress belongs to it. Its vertex_base is not in
  // the file and is set to 0 after loading.
  stream->field(queue->polygon_batches[0].attribute);
  stream->field(queue->polygon_batches[0].primitive_type);
  stream->field(queue->polygon_batches[0].flip_winding);
}

// The order of these calls is the file format. A new field needs a version test around it, or
// every later field of an older state is read from the wrong place. When a test skips a field on
// load, the field keeps the value it had before.
void geometry_transfer_state(geometry_struct *geometry, geometry_stream_struct *stream, u32 version) {
  stream->field(geometry->position_direction_matrix_stack);
  stream->field(geometry->projection_matrix_stack);
  if (version >= 3) stream->field(geometry->texture_matrix_stack);
  stream->field(geometry->light_vectors);
  stream->field(geometry->light_colors);
  stream->field(geometry->light_coordinates);
  stream->field(geometry->light_half_coordinates);
  stream->field(geometry->position_direction_matrix);
  stream->field(geometry->projection_matrix);
  stream->field(geometry->clip_matrix);
  stream->field(geometry->texture_matrix);
  stream->field(geometry->shininess_table);
  stream->field(geometry->specular_emission);
  stream->field(geometry->diffuse_ambient);
  stream->field(geometry->edge_colors);
  stream->field(geometry->toon_table);
  stream->field(geometry->fog_table);
  stream->field(geometry->display_3d_control);
  stream->field(geometry->clear_color);
  stream->field(geometry->polygon_attribute);
  stream->field(geometry->texture_image_param);
  stream->field(geometry->current_texture_u);
  stream->field(geometry->current_texture_v);
  stream->field(geometry->fog_color);
  stream->field(geometry->base_texture_u);
  stream->field(geometry->base_texture_v);
  stream->field(geometry->clear_depth);
  stream->field(geometry->clear_image_offset);
  stream->field(geometry->fog_offset);
  stream->field(geometry->display_dot_depth);
  stream->field(geometry->texture_palette_offset);
  stream->field(geometry->last_x);
  stream->field(geometry->last_y);
  stream->field(geometry->last_z);
  stream->field(geometry->viewport_width);
  stream->field(geometry->box_result);
  stream->field(geometry->alpha_test_reference);
  if (version >= 13) {
    stream->field(geometry->viewport_height);
    stream->field(geometry->viewport_x);
    stream->field(geometry->viewport_y);
  } else {
    // Older states kept these as bytes; viewport_y was then 0-191.
    u8 narrow[3] = {(u8)geometry->viewport_height, (u8)geometry->viewport_x,
                    (u8)geometry->viewport_y};
    // On load the file's three bytes replace the initial contents of the array, and the lines
    // below widen them into the fields.
    stream->bytes(narrow, 3);
    geometry->viewport_height = narrow[0];
    geometry->viewport_x = narrow[1];
    geometry->viewport_y = narrow[2];
  }
  stream->field(geometry->buffer_page);
  // The load works out from this count how many parameters of the pending group have already
  // arrived.
  stream->field(geometry->incoming_parameters_remaining);
  stream->field(geometry->matrix_mode);
  stream->field(geometry->active_lights);
  stream->field(geometry->texture_coordinate_transform_type);
  stream->field(geometry->position_direction_matrix_stack_pointer);
  if (version >= 3) stream->field(geometry->texture_matrix_stack_pointer);
  // For states before version 14, geometry_load_savestate sets these two to 0 itself.
  if (version >= 14) {
    stream->field(geometry->projection_matrix_stack_pointer);
    stream->field(geometry->matrix_stack_error);
  }
  stream->field(geometry->waiting_for_swap);
  stream->field(geometry->update_render_settings);
  stream->field(geometry->last_render_settings);
  stream->field(geometry->render_settings);
}

// Packs the fields one by one with memcpy, so neither structure padding nor the texture cache
// pointer gets into the file.
void geometry_store_polygon_record(mem_file_struct *file, const geometry_polygon_struct *polygon,
                                   u32 version) {
  u8 record[geometry_polygon_record_size];
  if (version >= 11) {
    // Flags shrink to 16 bits here to make room for the full 32-bit attribute within the same 14
    // bytes.
    u16 flags = (u16)polygon->flags;
    memcpy(record, &polygon->attribute, 4);
    memcpy(record + 4, &polygon->texture_image_param, 4);
    memcpy(record + 8, &polygon->texture_palette_offset, 2);
    memcpy(record + 10, &polygon->vertex_base, 2);
    memcpy(record + 12, &flags, 2);
  } else {
    // The older layout has room for the low half of the attribute only; the upper 16 bits are not
    // stored.
    u16 attribute = (u16)polygon->attribute;
    memcpy(record, &attribute, 2);
    memcpy(record + 2, &polygon->texture_image_param, 4);
    memcpy(record + 6, &polygon->texture_palette_offset, 2);
    memcpy(record + 8, &polygon->vertex_base, 2);
    memcpy(record + 10, &polygon->flags, 4);
  }
  mem_file_write(file, record, sizeof(record));
}

void geometry_load_polygon_record(mem_file_struct *file, geometry_polygon_struct *polygon,
                                  u32 version) {
  u8 record[geometry_polygon_record_size];
  mem_file_read(file, record, sizeof(record));
  if (version >= 11) {
    u16 flags;
    memcpy(&polygon->attribute, record, 4);
    memcpy(&polygon->texture_image_param, record + 4, 4);
    memcpy(&polygon->texture_palette_offset, record + 8, 2);
    memcpy(&polygon->vertex_base, record + 10, 2);
    memcpy(&flags, record + 12, 2);
    // Only the low eight flag bits are taken from a state, in both layouts.
    polygon->flags = flags & 0xFF;
  } else {
    // The low 16 attribute bits only; such polygons were opaque.
    u16 attribute;
    u32 flags;
    memcpy(&attribute, record, 2);
    memcpy(&polygon->texture_image_param, record + 2, 4);
    memcpy(&polygon->texture_palette_offset, record + 6, 2);
    memcpy(&polygon->vertex_base, record + 8, 2);
    memcpy(&flags, record + 10, 4);
    // The 16-bit value cannot carry into the added bits, so this sets bits 16 to 20, the alpha
    // field, to 31. An attribute of 0x00C0 becomes 0x1F00C0.
    polygon->attribute = attribute + 0x1F0000u;
    polygon->flags = flags & 0xFF;
  }
  // The pointer is not part of the record, and one left from before the load would belong to a
  // different polygon.
  polygon->texture_cache_element = nullptr;
}

// Order of the lists in the file: opaque page 0, opaque page 1, alpha page 0, alpha page 1. The
// low bit of the index is thus the page, which the load uses for its per-page totals.
geometry_polygon_list_struct *geometry_saved_list(geometry_struct *geometry, u32 index) {
  return index < 2 ? &geometry->polygon_list[index] : &geometry->alpha_polygon_list[index - 2];
}

void geometry_store_lists(geometry_struct *geometry, mem_file_struct *file, u32 version) {
  for (u32 page = 0; page < 2; page++) {
    geometry_vertex_list_struct *list = &geometry->vertex_list[page];
    mem_file_write(file, &list->offset, 4);
    // The whole array is written, used or not, so that what follows sits at a fixed distance.
    mem_file_write(file, list->vertexes, sizeof(list->vertexes));
  }
  u32 total = 0;
  for (u32 index = 0; index < 4; index++) {
    geometry_polygon_list_struct *list = geometry_saved_list(geometry, index);
    mem_file_write(file, &list->offset, 4);
    for (u32 i = 0; i < list->offset; i++) geometry_store_polygon_record(file, &list->polygons[i], version);
    total += list->offset;
  }
  // Fills the block as if all 4096 records were present. With 100 polygons in total this is 3996 *
  // 14 = 55944 bytes.
  u32 padding = (geometry_saved_polygons - total) * geometry_polygon_record_size;
  // The zeros go straight into the file's memory buffer, so the pointer has to be advanced by hand
  // afterwards.
  memset(file->buffer_ptr, 0, padding);
  file->buffer_ptr += padding;
}

// Counts a state gives are checked before they index anything; a state
// whose lists do not fit fails. The block is read whole either way.
u32 geometry_load_lists(geometry_struct *geometry, mem_file_struct *file, u32 version) {
  u32 valid = 1;
  for (u32 page = 0; page < 2; page++) {
    geometry_vertex_list_struct *list = &geometry->vertex_list[page];
    mem_file_read(file, &list->offset, 4);
    mem_file_read(file, list->vertexes, sizeof(list->vertexes));
    // The vertexes are read before this test, since their size does not depend on the count. A
    // count that is too large is cleared at once so nothing can index with it.
    if (list->offset > GEOMETRY_VERTEX_LIST_SIZE) {
      list->offset = 0;
      valid = 0;
    }
  }
  // The end is four 4-byte counts plus 4096 records, 57360 bytes ahead. It must be taken here,
  // before the reads below move buffer_ptr.
  u8 *block_end = file->buffer_ptr + 16 + geometry_saved_polygons * geometry_polygon_record_size;
  u32 page_totals[2] = {0, 0};
  for (u32 index = 0; index < 4 && valid; index++) {
    geometry_polygon_list_struct *list = geometry_saved_list(geometry, index);
    u32 count;
    mem_file_read(file, &count, 4);
    page_totals[index & 1] += count;
    // The opaque and alpha lists of a page share one limit. The count is also tested alone because
    // the 32-bit sum can wrap: 10 followed by 0xFFFFFFFF adds up to 9.
    if (count > GEOMETRY_POLYGON_LIST_SIZE || page_totals[index & 1] > GEOMETRY_POLYGON_LIST_SIZE) {
      valid = 0;
      break;
    }
    // Set only after the check, so a list does not get an offset larger than its array.
    list->offset = count;
    for (u32 i = 0; i < count; i++) geometry_load_polygon_record(file, &list->polygons[i], version);
  }
  // Skips the padding, or whatever an early stop left unread, so the pending command fields are
  // found in either case.
  file->buffer_ptr = block_end;
  if (!valid) {
    // Lists accepted before the bad count are emptied too, so a rejected state leaves no partial
    // set of polygons.
    for (u32 index = 0; index < 4; index++) geometry_saved_list(geometry, index)->offset = 0;
  }
  return valid;
}

// Everything derived from the saved fields.
void geometry_savestate_extra_load_body(geometry_struct *geometry, u32 pending_bytes) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 expected = 0;
  for (u32 i = 0; i < pending_bytes; i++)
    expected += geometry_command_parameters[geometry->commands[i] & 0x7F];
  // If the group's commands take 16 parameters and 10 are still to come, 6 have arrived, and the
  // parameter write position becomes parameters + 6.
  u32 received = expected - geometry->incoming_parameters_remaining;
  geometry->command_store_ptr = geometry->commands;
  geometry->parameter_store_ptr = geometry->parameters;
  geometry->command_store_ptr_advance = geometry->commands + pending_bytes;
  geometry->parameter_store_ptr_advance = geometry->parameters + (pending_bytes ? received : 0);

  queue->texture_image_param = geometry->texture_image_param;
  queue->texture_palette_offset = geometry->texture_palette_offset;
  queue->polygon_batch_count = 1;
  // The carried vertexes were loaded from slot 0 on, so the batch starts there.
  queue->polygon_batches[0].vertex_base = 0;
  queue->input_vertexes = 0;
  queue->texture_data_offset = 0;
  queue->texture_data_count = 0;
  queue->input_normal_color_tag = 0xFF;
  queue->texture_data_vertex_tag = 0xFF;
  queue->input_normal_ptr = queue->input_normals;
  queue->input_color_ptr = queue->input_colors;
  queue->input_normal_color_tag_ptr = queue->input_normal_color_tags;
  queue->vertex_tag = queue->transformed_vertexes;

  // The packed value holds specular in bits 0 to 14, the table switch in bit 15 and emission in
  // bits 16 to 30. 0x7FFF8000 gives table on, specular 0 and emission 0x7FFF.
  geometry->use_shininess_table = (geometry->specular_emission >> 15) & 1;
  geometry->specular_color = geometry->specular_emission & 0x7FFF;
  geometry->emission_color = (geometry->specular_emission >> 16) & 0x7FFF;
  geometry->diffuse_color = geometry->diffuse_ambient & 0x7FFF;
  geometry->ambient_color = (geometry->diffuse_ambient >> 16) & 0x7FFF;
  u32 page = geometry->buffer_page & 1;
  geometry->polygon_count =
      (u16)(geometry->polygon_list[page].offset + geometry->alpha_polygon_list[page].offset);
  geometry_rebuild_color_caches(geometry);
  // Entries are cut to seven bits before the table caches are rebuilt from them, so the two steps
  // must stay in this order.
  for (u8 &entry : geometry->fog_table) entry &= 0x7F;
  geometry_rebuild_table_caches(geometry);
  geometry->update_framebuffer = 1;
  // The clip matrix came with the state but is still marked as out of date against the matrices
  // just loaded.
  geometry->clip_matrix_dirty = 1;
}

// The saved values that must be in range before anything indexes with them.
u32 geometry_saved_state_valid(geometry_struct *geometry, u32 pending_bytes) {
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  u32 expected = 0;
  // The state holds four command bytes, so the loop stops there even when the count is larger.
  // Such a count then fails the first test below.
  for (u32 i = 0; i < pending_bytes && i < 4; i++)
    expected += geometry_command_parameters[geometry->commands[i] & 0x7F];
  // Remaining parameters may not exceed what the commands take, or the received count would wrap
  // below zero. A pending group must also still wait for at least one parameter.
  return pending_bytes <= 4 && queue->transformed_vertexes <= geometry_saved_vertexes &&
         geometry->buffer_page <= 1 && queue->polygon_batches[0].primitive_type <= 7 &&
         geometry->incoming_parameters_remaining <= expected &&
         (pending_bytes == 0 || geometry->incoming_parameters_remaining != 0);
}

}  // namespace

void geometry_store_savestate(geometry_struct *geometry, mem_file_struct *savestate_file,
                              u32 version) {
  geometry_stream_struct stream = {savestate_file, 0};
  geometry_transfer_pending_vertexes(geometry, &stream);
  geometry_transfer_state(geometry, &stream, version);
  geometry_store_lists(geometry, savestate_file, version);
  // The pending group runs from the store pointer to its advance pointer. It may have at most four
  // bytes, as only four are written next.
  u8 pending_bytes = (u8)(geometry->command_store_ptr_advance - geometry->command_store_ptr);
  stream.field(pending_bytes);
  stream.bytes(geometry->commands, 4);
  stream.bytes(geometry->parameters, 512);
}

// Returns 0 on success and -1 for a rejected state. The geometry is overwritten either way, so a
// failed load does not bring back the earlier state.
s32 geometry_load_savestate(geometry_struct *geometry, mem_file_struct *savestate_file,
                            u32 version) {
  if (version < 2) return geometry_load_savestate_v1(geometry, savestate_file);
  geometry_stream_struct stream = {savestate_file, 1};
  // These calls must mirror the order in geometry_store_savestate, with the same version.
  geometry_transfer_pending_vertexes(geometry, &stream);
  geometry_transfer_state(geometry, &stream, version);
  u32 lists_valid = geometry_load_lists(geometry, savestate_file, version);
  u8 pending_bytes;
  stream.field(pending_bytes);
  stream.bytes(geometry->commands, 4);
  stream.bytes(geometry->parameters, 512);
  // Pointers that a state can put out of range are brought back into it.
  // Older states kept neither the one-entry stacks' pointers nor the error.
  if (version < 14) {
    geometry->projection_matrix_stack_pointer = 0;
    geometry->matrix_stack_error = 0;
  }
  geometry->position_direction_matrix_stack_pointer &= 63;
  geometry->projection_matrix_stack_pointer &= 1;
  geometry->texture_matrix_stack_pointer &= 1;
  geometry->matrix_stack_error &= 1;
  geometry->matrix_mode &= 3;
  geometry->texture_coordinate_transform_type &= 3;
  geometry->active_lights &= 0xF;
  u32 valid = lists_valid && geometry_saved_state_valid(geometry, pending_bytes);
  if (!valid) {
    printf("ERROR: Invalid geometry state in save state.\n");
    // A rejected state drops the strip and the pending group together, which makes the counts
    // agree with each other for the rebuild.
    geometry->primitive_queue.transformed_vertexes = 0;
    geometry->buffer_page &= 1;
    geometry->incoming_parameters_remaining = 0;
    pending_bytes = 0;
  }
  // Runs after a failure as well, because the queue pointers and caches must match the fields now
  // in place.
  geometry_savestate_extra_load_body(geometry, pending_bytes);
  return valid ? 0 : -1;
}
