// The first save-state layout of the geometry engine, read and converted:
// full legacy vertex and polygon buffers per page, translucent polygons
// kept from the top of each page's buffer downward, and the strip in
// progress given as a submit state.
#include "geometry.h"
#include "geometry_engine.h"
#include "mem_file.h"

namespace {

// With 32-byte vertexes and 31-byte polygons, one page takes 6160 * 32 + 2048 * 31 = 260608 bytes,
// and the two pages together 521216.
constexpr u32 geometry_v1_vertexes = 6160;
constexpr u32 geometry_v1_polygons = 2048;
constexpr u32 geometry_v1_vertex_size = 32;
// Size of a record in the file. The structure below is padded to a larger size in memory, so
// records are stepped through by this constant and not by sizeof.
constexpr u32 geometry_v1_polygon_size = 31;

struct geometry_v1_vertex_struct {
  s32 coordinates[4];
  s32 z;
  u32 color;
  s16 u;
  s16 v;
  u16 x;
  u8 y;
  u8 clip_codes;
};

struct geometry_v1_polygon_struct {
  u32 attribute;
  // The conversion looks at the first four indexes only.
  s16 vertex_indexes[9];
  u32 texture_image_param;
  u16 texture_palette_offset;
  u8 vertex_count;
};

// {vertex count, split-restore vertexes, flip winding, primitive type}
struct geometry_v1_submit_state_struct {
  // Vertexes the state takes from the end of the page's buffer, before the missing ones are
  // subtracted.
  u8 vertex_count;
  // Vertexes taken from the separate resume block, which has room for two.
  u8 restore_vertexes;
  u8 flip_winding;
  u8 primitive_type;
};

// Indexed by the state byte of the tail. Entry 6, for example, takes two resume vertexes and up to
// one from the page, for primitive type 2 with flipped winding.
const geometry_v1_submit_state_struct submit_state_info[10] = {
    {3, 0, 0, 0}, {4, 0, 0, 1}, {3, 0, 0, 2}, {4, 0, 0, 3}, {1, 0, 1, 6},
    {1, 0, 0, 6}, {1, 2, 1, 2}, {1, 2, 0, 2}, {2, 0, 1, 7}, {2, 2, 1, 3}};

// The counts and small fields of the layout's tail, in file order.
struct geometry_v1_tail_struct {
  u32 strip_attribute;
  u16 vertex_color;
  // The translucent position is the next free index counting down, so 2047 means that the page has
  // none.
  u16 counts[2][3];  // [other, this page][opaque count, translucent position, vertexes]
  u8 submit_state;
  u8 missing_vertexes;
  u8 pending_bytes;
  u8 pending_received;
  u8 pending_expected;
};

// Copies field by field because the records lie in a plain byte buffer, where a structure pointer
// could be misaligned.
geometry_v1_vertex_struct geometry_load_savestate_v1_vertex(const u8 *data) {
  geometry_v1_vertex_struct vertex;
  memcpy(vertex.coordinates, data, 16);
  memcpy(&vertex.z, data + 16, 4);
  memcpy(&vertex.color, data + 20, 4);
  memcpy(&vertex.u, data + 24, 2);
  memcpy(&vertex.v, data + 26, 2);
  memcpy(&vertex.x, data + 28, 2);
  vertex.y = data[30];
  vertex.clip_codes = data[31];
  return vertex;
}

// The old record lists each vertex index, the new one only a base and a count. Vertexes must
// therefore be consecutive, and the two strip orders tested below are expressed with the flip
// flag.
geometry_polygon_struct geometry_load_savestate_v1_convert_polygon(const u8 *data) {
  geometry_v1_polygon_struct legacy;
  memcpy(&legacy.attribute, data, 4);
  memcpy(legacy.vertex_indexes, data + 4, 18);
  memcpy(&legacy.texture_image_param, data + 22, 4);
  memcpy(&legacy.texture_palette_offset, data + 26, 2);
  legacy.vertex_count = data[28];
  // Clearing everything first also leaves the texture cache pointer null.
  geometry_polygon_struct polygon = {};
  polygon.attribute = legacy.attribute;
  polygon.texture_image_param = legacy.texture_image_param;
  polygon.texture_palette_offset = legacy.texture_palette_offset;
  // The default for an order not recognised below: vertexes run upward from the first index.
  polygon.vertex_base = (u16)legacy.vertex_indexes[0];
  polygon.flags = legacy.vertex_count & 0xFF;
  const s16 *index = legacy.vertex_indexes;
  if (legacy.vertex_count == 3 && index[0] == index[1] + 1 && index[2] == index[1] + 2) {
    // Indexes 11, 10, 12 become base 10 with the flip flag, since the lowest index is the second
    // one.
    polygon.vertex_base = (u16)index[1];
    polygon.flags = 3 | GEOMETRY_POLYGON_FLAGS_FLIP_VERTEXES;
  } else if (legacy.vertex_count == 4 && index[1] == index[0] + 1 && index[2] == index[0] + 3 &&
             index[3] == index[0] + 2) {
    // Indexes 20, 21, 23, 22 keep base 20 and get the flip flag for the swapped last pair.
    polygon.flags = 4 | GEOMETRY_POLYGON_FLAGS_FLIP_VERTEXES;
  }
  return polygon;
}

void geometry_load_savestate_v1_preload_vertex(geometry_primitive_queue_struct *queue, u32 slot,
                                               const geometry_v1_vertex_struct &vertex) {
  memcpy(queue->transformed_coordinates + slot * 4, vertex.coordinates, 16);
  queue->color[slot] = (u16)vertex.color;
  // U goes in the low half and V in the high half. The casts to u16 stop a negative U from
  // spreading into V: U 1 and V -1 give 0xFFFF0001.
  queue->uv[slot] = (u16)vertex.u | (u32)(u16)vertex.v << 16;
  queue->clip_codes[slot] = vertex.clip_codes;
}

// One page's lists from its legacy buffers; 0 when the counts do not fit.
u32 geometry_v1_convert_page(geometry_struct *geometry, u32 page, const u8 *vertex_buffer,
                             const u8 *polygon_buffer, const u16 *counts) {
  u32 opaque = counts[0], vertexes = counts[2];
  // A position of 2044 means three polygons, in records 2047, 2046 and 2045. The value is signed
  // so that a position above 2047 turns negative and is refused.
  s32 translucent = 2047 - (s32)counts[1];
  // Opaque and translucent polygons grow toward each other in one buffer, so their sum is tested
  // as well. Nothing has been written to the lists at this point.
  if (vertexes > GEOMETRY_VERTEX_LIST_SIZE || opaque > geometry_v1_polygons || translucent < 0 ||
      opaque + (u32)translucent > geometry_v1_polygons)
    return 0;
  geometry_vertex_list_struct *list = &geometry->vertex_list[page];
  list->offset = vertexes;
  for (u32 i = 0; i < vertexes; i++) {
    geometry_v1_vertex_struct legacy =
        geometry_load_savestate_v1_vertex(vertex_buffer + i * geometry_v1_vertex_size);
    geometry_vertex_struct *vertex = &list->vertexes[i];
    vertex->w = (u32)legacy.coordinates[3];
    vertex->x = legacy.x;
    vertex->y = legacy.y;
    // Rescales depth so that 0x1000000 becomes 0x7FFF: shifted right by 8 it is 0x10000, and times
    // 0x7FFF, shifted by 16, gives 0x7FFF. The product can exceed 32 bits, hence s64.
    vertex->z = (u16)(((s64)(legacy.z >> 8) * 0x7FFF) >> 16);
    vertex->color = (u16)legacy.color;
    vertex->u = legacy.u;
    vertex->v = legacy.v;
  }
  geometry->polygon_list[page].offset = opaque;
  for (u32 i = 0; i < opaque; i++)
    geometry->polygon_list[page].polygons[i] =
        geometry_load_savestate_v1_convert_polygon(polygon_buffer + i * geometry_v1_polygon_size);
  geometry->alpha_polygon_list[page].offset = (u32)translucent;
  // Reads from the top record downward, which puts the polygon at 2047 first in the new list.
  for (u32 i = 0; i < (u32)translucent; i++)
    geometry->alpha_polygon_list[page].polygons[i] = geometry_load_savestate_v1_convert_polygon(
        polygon_buffer + (2047 - i) * geometry_v1_polygon_size);
  return 1;
}

}  // namespace

s32 geometry_load_savestate_v1(geometry_struct *geometry, mem_file_struct *savestate_file) {
  const u32 vertex_bytes = geometry_v1_vertexes * geometry_v1_vertex_size;
  const u32 polygon_bytes = geometry_v1_polygons * geometry_v1_polygon_size;
  // The page buffers come first in the file but their counts only near its end. They are stepped
  // over here and converted in place later, so the file's memory must stay valid until then.
  const u8 *buffers = savestate_file->buffer_ptr;
  savestate_file->buffer_ptr += 2 * (vertex_bytes + polygon_bytes);
  u8 pending_codes[4];
  s32 pending_parameters[128];
  mem_file_read(savestate_file, pending_codes, 4);
  mem_file_read(savestate_file, pending_parameters, 512);
  // 4096 bytes are 32 entries of 128, the size of the current matrix pair read below, which agrees
  // with the pointer mask of 31.
  mem_file_read(savestate_file, geometry->position_direction_matrix_stack, 4096);
  mem_file_read(savestate_file, geometry->projection_matrix_stack, 64);
  mem_file_read(savestate_file, geometry->position_direction_matrix, 128);
  mem_file_read(savestate_file, geometry->projection_matrix, 64);
  mem_file_read(savestate_file, geometry->texture_matrix, 64);
  mem_file_read(savestate_file, geometry->clip_matrix, 64);
  u8 resume_vertexes[64];
  // Two 32-byte vertexes in the same format as the page buffers, used only by states with
  // restore_vertexes set.
  mem_file_read(savestate_file, resume_vertexes, 64);
  mem_file_read(savestate_file, geometry->shininess_table, 128);
  mem_file_read(savestate_file, geometry->light_coordinates, 48);
  mem_file_read(savestate_file, geometry->light_half_coordinates, 48);
  mem_file_read(savestate_file, geometry->light_colors, 16);
  mem_file_read(savestate_file, &geometry->diffuse_color, 4);
  mem_file_read(savestate_file, &geometry->ambient_color, 4);
  mem_file_read(savestate_file, &geometry->specular_color, 4);
  mem_file_read(savestate_file, &geometry->emission_color, 4);
  mem_file_read(savestate_file, geometry->edge_colors, 16);
  mem_file_read(savestate_file, geometry->toon_table, 64);
  mem_file_read(savestate_file, geometry->fog_table, 32);
  geometry_v1_tail_struct tail;
  mem_file_read(savestate_file, &geometry->display_3d_control, 4);
  mem_file_read(savestate_file, &geometry->clear_color, 4);
  mem_file_read(savestate_file, &geometry->fog_color, 4);
  mem_file_read(savestate_file, &tail.strip_attribute, 4);
  mem_file_read(savestate_file, &geometry->polygon_attribute, 4);
  mem_file_read(savestate_file, &geometry->texture_image_param, 4);
  mem_file_read(savestate_file, &geometry->clear_depth, 2);
  mem_file_read(savestate_file, &geometry->clear_image_offset, 2);
  mem_file_read(savestate_file, &geometry->fog_offset, 2);
  mem_file_read(savestate_file, &geometry->display_dot_depth, 2);
  mem_file_read(savestate_file, &geometry->base_texture_u, 2);
  mem_file_read(savestate_file, &geometry->base_texture_v, 2);
  mem_file_read(savestate_file, &geometry->current_texture_u, 2);
  mem_file_read(savestate_file, &geometry->current_texture_v, 2);
  mem_file_read(savestate_file, &tail.vertex_color, 2);
  mem_file_read(savestate_file, &geometry->texture_palette_offset, 2);
  mem_file_read(savestate_file, tail.counts, sizeof(tail.counts));
  mem_file_read(savestate_file, &geometry->last_x, 2);
  mem_file_read(savestate_file, &geometry->last_y, 2);
  mem_file_read(savestate_file, &geometry->last_z, 2);
  mem_file_read(savestate_file, &geometry->viewport_width, 2);
  u8 bytes[19];
  // The indexes below are file positions. Positions 10 and 14 are passed over and must remain
  // counted, or the later fields shift.
  mem_file_read(savestate_file, bytes, sizeof(bytes));
  geometry->alpha_test_reference = bytes[0];
  tail.submit_state = bytes[1];
  tail.missing_vertexes = bytes[2];
  geometry->viewport_height = bytes[3];
  geometry->viewport_x = bytes[4];
  geometry->viewport_y = bytes[5];
  // Masked before use because it selects the counts, the lists and the legacy buffers below.
  geometry->buffer_page = bytes[6] & 1;
  tail.pending_bytes = bytes[7];
  tail.pending_received = bytes[8];
  tail.pending_expected = bytes[9];
  geometry->matrix_mode = bytes[11] & 3;
  geometry->texture_coordinate_transform_type = bytes[12] & 3;
  geometry->position_direction_matrix_stack_pointer = bytes[13] & 31;
  geometry->projection_matrix_stack_pointer = 0;
  geometry->matrix_stack_error = 0;
  geometry->waiting_for_swap = bytes[15];
  geometry->last_render_settings = bytes[16];
  geometry->render_settings = bytes[17];
  geometry->use_shininess_table = bytes[18];
  // Has to come before the primitive queue takes its copy of the offset.
  geometry->texture_palette_offset &= 0x1FFF;

  // Lists: page buffer_page from "this page", the other from "other".
  u32 valid = 1;
  for (u32 page = 0; page < 2; page++) {
    const u16 *counts = tail.counts[page == geometry->buffer_page ? 1 : 0];
    // Each page is stored as its vertexes followed directly by its polygons.
    const u8 *vertex_buffer = buffers + page * (vertex_bytes + polygon_bytes);
    if (!geometry_v1_convert_page(geometry, page, vertex_buffer, vertex_buffer + vertex_bytes,
                                  counts)) {
      // The conversion writes nothing when it refuses a page, so the offsets from before the load
      // must be cleared here.
      geometry->vertex_list[page].offset = 0;
      geometry->polygon_list[page].offset = 0;
      geometry->alpha_polygon_list[page].offset = 0;
      valid = 0;
    }
  }

  // The pending command group.
  if (tail.pending_bytes > 4 || tail.pending_received > 128 ||
      tail.pending_received + tail.pending_expected > 128)
    valid = 0;
  // A failure in the lists above drops the pending group too, not just a bad group.
  u32 pending_bytes = valid ? tail.pending_bytes : 0;
  u32 received = valid ? tail.pending_received : 0;
  memcpy(geometry->commands, pending_codes, 4);
  // Copies only the parameters that arrived; the check above keeps them within the 128 of the
  // local array.
  memcpy(geometry->parameters, pending_parameters, received * 4);
  geometry->command_store_ptr = geometry->commands;
  geometry->parameter_store_ptr = geometry->parameters;
  geometry->command_store_ptr_advance = geometry->commands + pending_bytes;
  geometry->parameter_store_ptr_advance = geometry->parameters + received;
  // This layout stores the parameters still to come directly. With 6 received and 10 expected, the
  // write position is parameters + 6 and 10 remain.
  geometry->incoming_parameters_remaining = valid ? tail.pending_expected : 0;

  // The primitive queue and the strip in progress.
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  queue->texture_image_param = geometry->texture_image_param;
  queue->texture_palette_offset = geometry->texture_palette_offset;
  queue->vertex_color = tail.vertex_color;
  queue->polygon_batch_count = 1;
  queue->input_vertexes = 0;
  queue->texture_data_offset = 0;
  queue->texture_data_count = 0;
  queue->input_normal_color_tag = 0xFF;
  queue->texture_data_vertex_tag = 0xFF;
  queue->input_normal_ptr = queue->input_normals;
  queue->input_color_ptr = queue->input_colors;
  queue->input_normal_color_tag_ptr = queue->input_normal_color_tags;
  u32 carried = 0;
  // The table has ten entries, so the byte is tested before it is used as an index.
  if (tail.submit_state <= 9) {
    const geometry_v1_submit_state_struct &state = submit_state_info[tail.submit_state];
    queue->polygon_batches[0] = {tail.strip_attribute, state.primitive_type, 0, 0, state.flip_winding};
    // A state that takes three vertexes with two missing has one already in the page.
    s32 kept = (s32)state.vertex_count - tail.missing_vertexes;
    // Taken from the converted list, so it is 0 for a refused page, and any kept vertex is then
    // refused as well.
    u32 this_vertexes = geometry->vertex_list[geometry->buffer_page].offset;
    // The last `kept` vertexes of the page are the strip's own.
    if (kept < 0 || (u32)kept > this_vertexes) {
      kept = 0;
      valid = 0;
    }
    // Resume vertexes fill the first slots and the page's follow, as the strip needs its older
    // vertexes first.
    for (u32 i = 0; i < state.restore_vertexes; i++)
      geometry_load_savestate_v1_preload_vertex(
          queue, carried++, geometry_load_savestate_v1_vertex(resume_vertexes + i * 32));
    // Goes back to the legacy buffer because the converted list no longer has the full coordinates
    // or the clip codes.
    const u8 *page_vertexes = buffers + geometry->buffer_page * (vertex_bytes + polygon_bytes);
    // With 100 vertexes in the page and two kept, this loads records 98 and 99, in that order.
    for (s32 i = 0; i < kept; i++)
      geometry_load_savestate_v1_preload_vertex(
          queue, carried++,
          geometry_load_savestate_v1_vertex(page_vertexes +
                                            (this_vertexes - kept + i) * geometry_v1_vertex_size));
  } else {
    // An unknown state falls back to separate triangles with no carried vertexes, so the queue is
    // still usable.
    queue->polygon_batches[0] = {tail.strip_attribute, GEOMETRY_PRIMITIVE_TYPE_TRIANGLES, 0, 0, 0};
    valid = 0;
  }
  queue->transformed_vertexes = carried;
  queue->vertex_tag = carried;

  u32 page = geometry->buffer_page;
  geometry->polygon_count =
      (u16)(geometry->polygon_list[page].offset + geometry->alpha_polygon_list[page].offset);
  // The light and base color caches depend on the colors read above, so they are rebuilt only
  // after all reads are done.
  for (u32 light = 0; light < 4; light++) geometry_update_light_caches(geometry, light);
  geometry_update_base_color_cache(geometry);
  // The masking must precede the rebuild, which builds its caches from these entries.
  for (u8 &entry : geometry->fog_table) entry &= 0x7F;
  geometry_rebuild_table_caches(geometry);
  geometry->update_framebuffer = 1;
  geometry->clip_matrix_dirty = 1;
  // One bit for each of the four lights.
  geometry->light_vectors_dirty = 0xF;
  if (!valid) printf("ERROR: Invalid geometry state in save state.\n");
  // On -1 the geometry has still been overwritten, with the refused parts emptied.
  return valid ? 0 : -1;
}
