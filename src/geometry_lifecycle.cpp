// Binding the geometry engine at start-up and its power-on state at every
// reset.
#include "geometry.h"
#include "geometry_engine.h"
#include "geometry_machine.h"

// Runs before the first reset: reset_geometry clears contents but does not set the matrix pointers
// or the links to the system and texture cache.
void initialize_geometry(geometry_struct *geometry, system_struct *system,
                         texture_cache_struct *texture_cache) {
  // Position and direction matrices are the two halves of one array, 16 words each, so code can
  // treat them as a pair or reach either one through its pointer.
  geometry->position_matrix = geometry->position_direction_matrix;
  geometry->direction_matrix = geometry->position_direction_matrix + 16;
  geometry->system = system;
  geometry->texture_cache = texture_cache;
  geometry->fog_diff_table[31] = 0;
  geometry->primitive_queue.input_normal_ptr = geometry->primitive_queue.input_normals;
  geometry->primitive_queue.input_color_ptr = geometry->primitive_queue.input_colors;
  geometry->primitive_queue.input_normal_color_tag_ptr =
      geometry->primitive_queue.input_normal_color_tags;
  // Store pointer and advance pointer both at the array's start: nothing is queued yet.
  geometry->command_store_ptr = geometry->commands;
  geometry->command_store_ptr_advance = geometry->commands;
  geometry->parameter_store_ptr = geometry->parameters;
  geometry->parameter_store_ptr_advance = geometry->parameters;
  // Must follow the assignment of the system pointer, which the binding goes through.
  geometry_machine_bind(geometry);
}

static void geometry_reset_primitive_queue(geometry_primitive_queue_struct *queue) {
  // The three pointers walk parallel arrays and have to be rewound together, or normals, colours
  // and tags would no longer match.
  queue->input_normal_ptr = queue->input_normals;
  queue->input_color_ptr = queue->input_colors;
  queue->input_normal_color_tag_ptr = queue->input_normal_color_tags;
  queue->input_normal_color_tag = 0xFF;
  queue->texture_data_count = 0;
  queue->texture_image_param = 0;
  queue->texture_palette_offset = 0;
  queue->vertex_color = 0;
}

// The matrices are zeroed, not set to identity; the texture stack's entry
// and the lights' vectors and colours keep their values.
void reset_geometry(geometry_struct *geometry) {
  geometry_reset_primitive_queue(&geometry->primitive_queue);
  memset(geometry->position_direction_matrix_stack, 0,
         sizeof(geometry->position_direction_matrix_stack));
  memset(geometry->projection_matrix_stack, 0, sizeof(geometry->projection_matrix_stack));
  // Clears the position and the direction matrix at once, as both pointers lead into this array.
  memset(geometry->position_direction_matrix, 0, sizeof(geometry->position_direction_matrix));
  memset(geometry->projection_matrix, 0, sizeof(geometry->projection_matrix));
  memset(geometry->texture_matrix, 0, sizeof(geometry->texture_matrix));
  memset(geometry->clip_matrix, 0, sizeof(geometry->clip_matrix));
  memset(geometry->shininess_table, 0, sizeof(geometry->shininess_table));
  geometry->position_direction_matrix_stack_pointer = 0;
  geometry->projection_matrix_stack_pointer = 0;
  geometry->texture_matrix_stack_pointer = 0;
  geometry->matrix_stack_error = 0;
  geometry->matrix_mode = GEOMETRY_MATRIX_PROJECTION;

  // Drops whatever was queued. The count of parameters still expected goes to zero with it, so the
  // next word written is not taken as the rest of an old command.
  geometry->command_store_ptr = geometry->commands;
  geometry->command_store_ptr_advance = geometry->commands;
  geometry->parameter_store_ptr = geometry->parameters;
  geometry->parameter_store_ptr_advance = geometry->parameters;
  geometry->incoming_parameters_remaining = 0;

  geometry->specular_emission = 0;
  geometry->diffuse_ambient = 0;
  geometry->diffuse_color = 0;
  geometry->ambient_color = 0;
  geometry->specular_color = 0;
  geometry->emission_color = 0;
  // Zero is what a rebuild would give here: each cached product has a material colour as a factor,
  // and those were just cleared, so the light colours that survive the reset make no difference.
  memset(geometry->diffuse_light_cache, 0, sizeof(geometry->diffuse_light_cache));
  memset(geometry->specular_light_cache, 0, sizeof(geometry->specular_light_cache));
  memset(geometry->base_color_cache, 0, sizeof(geometry->base_color_cache));
  // One bit for each of the four lights. The kept vectors could equal the next ones written, and
  // the light vector command would then return early; a set bit makes it compute the coordinates
  // again.
  geometry->light_vectors_dirty = 0xF;

  // Both pages are emptied, not just the one to be filled, so nothing from before the reset stays
  // listed in the other.
  for (u32 page = 0; page < 2; page++) {
    geometry->vertex_list[page].offset = 0;
    geometry->polygon_list[page].offset = 0;
    geometry->alpha_polygon_list[page].offset = 0;
  }
  geometry->buffer_page = 0;

  // Tables and their 6-bit caches are cleared in pairs; a zero component widens to zero, so the
  // two agree without a rebuild.
  memset(geometry->edge_colors, 0, sizeof(geometry->edge_colors));
  memset(geometry->edge_cache, 0, sizeof(geometry->edge_cache));
  memset(geometry->toon_table, 0, sizeof(geometry->toon_table));
  memset(geometry->toon_cache, 0, sizeof(geometry->toon_cache));
  memset(geometry->fog_table, 0, sizeof(geometry->fog_table));
  memset(geometry->fog_diff_table, 0, sizeof(geometry->fog_diff_table));

  geometry->display_3d_control = 0;
  geometry->clear_color = 0;
  geometry->fog_color = 0;
  geometry->polygon_attribute = 0;
  geometry->texture_image_param = 0;
  geometry->clear_image_offset = 0;
  geometry->fog_offset = 0;
  geometry->display_dot_depth = 0;
  geometry->polygon_count = 0;
  geometry->base_texture_u = geometry->base_texture_v = 0;
  geometry->current_texture_u = geometry->current_texture_v = 0;
  geometry->texture_palette_offset = 0;
  geometry->last_x = geometry->last_y = geometry->last_z = 0;
  geometry->viewport_x = geometry->viewport_y = 0;
  geometry->viewport_width = geometry->viewport_height = 0;
  geometry->box_result = 0;
  geometry->alpha_test_reference = 0;
  geometry->active_lights = 0;
  geometry->texture_coordinate_transform_type = 0;
  // A swap still pending would otherwise turn the pages at the next frame step, and a set stall
  // flag would queue the held command from before the reset.
  geometry->waiting_for_swap = 0;
  geometry->swap_stalled_cpu = 0;
  geometry->swap_in_queue = 0;
  geometry->last_render_settings = 0;
  geometry->render_settings = 0;
  geometry->use_shininess_table = 0;
  geometry->update_framebuffer = 0;
  // The farthest depth, not zero: the frame step latches 0x7FFF as 0xFFFFFF, where the plain shift
  // by 9 would give 0xFFFE00.
  geometry->clear_depth = 0x7FFF;
  // Makes the first user rebuild the clip matrix from the position and projection matrices then in
  // force.
  geometry->clip_matrix_dirty = 1;
}
