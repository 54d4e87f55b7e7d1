// Matrix mode, the matrix stacks and the matrix operations. Every change of
// the projection, position or direction matrix first transforms the vertexes
// recorded under the old one, then marks the clip matrix and the light
// directions stale; texture matrix changes need neither.
#include "geometry_commands.h"
#include "geometry_engine.h"

namespace {

constexpr u32 geometry_stack_entry_words = 32;

u32 geometry_mode_changes_vertexes(const geometry_struct *geometry) {
  return geometry->matrix_mode != GEOMETRY_MATRIX_TEXTURE;
}

void geometry_matrix_change_begin(geometry_struct *geometry) {
  if (geometry_mode_changes_vertexes(geometry)) geometry_transform_vertexes(geometry);
}

void geometry_matrix_change_end(geometry_struct *geometry) {
  if (!geometry_mode_changes_vertexes(geometry)) return;
  geometry->clip_matrix_dirty = 1;
  geometry->light_vectors_dirty = 0xF;
}

// The matrices the current mode's operation changes; SCALE in direction mode
// changes the position matrix only.
u32 geometry_matrix_targets(geometry_struct *geometry, s32 **targets, u32 scale) {
  switch (geometry->matrix_mode) {
    case GEOMETRY_MATRIX_PROJECTION:
      targets[0] = geometry->projection_matrix;
      return 1;
    case GEOMETRY_MATRIX_POSITION:
      targets[0] = geometry->position_matrix;
      return 1;
    case GEOMETRY_MATRIX_DIRECTION:
      targets[0] = geometry->position_matrix;
      targets[1] = geometry->direction_matrix;
      return scale ? 1 : 2;
    default:
      targets[0] = geometry->texture_matrix;
      return 1;
  }
}

template <typename operation_type>
void geometry_matrix_apply(geometry_struct *geometry, u32 scale, operation_type operation) {
  s32 *targets[2];
  u32 count = geometry_matrix_targets(geometry, targets, scale);
  geometry_matrix_change_begin(geometry);
  for (u32 i = 0; i < count; i++) operation(targets[i]);
  geometry_matrix_change_end(geometry);
}

u32 geometry_position_stack_mode(const geometry_struct *geometry) {
  return geometry->matrix_mode == GEOMETRY_MATRIX_POSITION ||
         geometry->matrix_mode == GEOMETRY_MATRIX_DIRECTION;
}

s32 *geometry_position_stack_entry(geometry_struct *geometry, u32 index) {
  return geometry->position_direction_matrix_stack + (index & 31) * geometry_stack_entry_words;
}

// Stores the current matrices of the mode into its stack (entry `index` of
// the position/direction stack; the one entry of the others).
void geometry_stack_store(geometry_struct *geometry, u32 index) {
  if (geometry_position_stack_mode(geometry))
    memcpy(geometry_position_stack_entry(geometry, index), geometry->position_direction_matrix,
           sizeof(geometry->position_direction_matrix));
  else if (geometry->matrix_mode == GEOMETRY_MATRIX_PROJECTION)
    memcpy(geometry->projection_matrix_stack, geometry->projection_matrix, 64);
  else
    memcpy(geometry->texture_matrix_stack, geometry->texture_matrix, 64);
}

void geometry_stack_restore(geometry_struct *geometry, u32 index) {
  geometry_matrix_change_begin(geometry);
  if (geometry_position_stack_mode(geometry))
    memcpy(geometry->position_direction_matrix, geometry_position_stack_entry(geometry, index),
           sizeof(geometry->position_direction_matrix));
  else if (geometry->matrix_mode == GEOMETRY_MATRIX_PROJECTION)
    memcpy(geometry->projection_matrix, geometry->projection_matrix_stack, 64);
  else
    memcpy(geometry->texture_matrix, geometry->texture_matrix_stack, 64);
  geometry_matrix_change_end(geometry);
}

}  // namespace

void geometry_command_mtx_mode(geometry_struct *geometry, const s32 *parameters) {
  geometry->matrix_mode = (u8)(parameters[0] & 3);
}

// The position stack's pointer has 6 bits over 32 entries (the upper half
// mirrors the lower); entries 31 to 63 are outside the valid area, and any
// access there sets the error flag (the access itself still goes to the
// mirrored entry). The projection and texture stacks have one entry and a
// 1-bit pointer whose value 1 is the invalid mirror of entry 0.
namespace {

constexpr u32 geometry_position_stack_valid_entries = 31;

void geometry_stack_check(geometry_struct *geometry, u32 valid) {
  if (!valid) geometry->matrix_stack_error = 1;
}

u8 *geometry_single_stack_pointer(geometry_struct *geometry) {
  return geometry->matrix_mode == GEOMETRY_MATRIX_PROJECTION ? &geometry->projection_matrix_stack_pointer
                                                             : &geometry->texture_matrix_stack_pointer;
}

}  // namespace

void geometry_command_mtx_push(geometry_struct *geometry, const s32 *parameters) {
  if (geometry_position_stack_mode(geometry)) {
    u32 pointer = geometry->position_direction_matrix_stack_pointer & 63;
    geometry_stack_check(geometry, pointer < geometry_position_stack_valid_entries);
    geometry_stack_store(geometry, pointer);
    geometry->position_direction_matrix_stack_pointer = (u8)((pointer + 1) & 63);
    return;
  }
  u8 *pointer = geometry_single_stack_pointer(geometry);
  geometry_stack_check(geometry, (*pointer & 1) == 0);
  geometry_stack_store(geometry, 0);
  *pointer = (u8)((*pointer + 1) & 1);
}

// The offset is a signed 6-bit value; the one-entry stacks always pop one.
void geometry_command_mtx_pop(geometry_struct *geometry, const s32 *parameters) {
  if (geometry_position_stack_mode(geometry)) {
    s32 offset = (s32)((u32)parameters[0] << 26) >> 26;
    u32 pointer = (geometry->position_direction_matrix_stack_pointer - (u32)offset) & 63;
    geometry->position_direction_matrix_stack_pointer = (u8)pointer;
    geometry_stack_check(geometry, pointer < geometry_position_stack_valid_entries);
    geometry_stack_restore(geometry, pointer);
    return;
  }
  u8 *pointer = geometry_single_stack_pointer(geometry);
  *pointer = (u8)((*pointer - 1) & 1);
  geometry_stack_check(geometry, *pointer == 0);
  geometry_stack_restore(geometry, 0);
}

void geometry_command_mtx_store(geometry_struct *geometry, const s32 *parameters) {
  u32 index = (u32)parameters[0] & 31;
  if (geometry_position_stack_mode(geometry))
    geometry_stack_check(geometry, index < geometry_position_stack_valid_entries);
  geometry_stack_store(geometry, index);
}

void geometry_command_mtx_restore(geometry_struct *geometry, const s32 *parameters) {
  u32 index = (u32)parameters[0] & 31;
  if (geometry_position_stack_mode(geometry))
    geometry_stack_check(geometry, index < geometry_position_stack_valid_entries);
  geometry_stack_restore(geometry, index);
}

void geometry_command_mtx_identity(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 0, [](s32 *matrix) {
    memset(matrix, 0, 64);
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 0x1000;
  });
}

void geometry_command_mtx_load_4x4(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 0, [parameters](s32 *matrix) { memcpy(matrix, parameters, 64); });
}

void geometry_command_mtx_load_4x3(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 0, [parameters](s32 *matrix) {
    for (u32 row = 0; row < 4; row++) {
      memcpy(matrix + row * 4, parameters + row * 3, 12);
      matrix[row * 4 + 3] = row == 3 ? 0x1000 : 0;
    }
  });
}

void geometry_command_mtx_mult_4x4(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 0, [parameters](s32 *matrix) {
    geometry_matrix_multiply_4x4_by_4x4(matrix, matrix, parameters);
  });
}

void geometry_command_mtx_mult_4x3(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 0, [parameters](s32 *matrix) {
    geometry_matrix_multiply_4x4_by_4x3(matrix, matrix, parameters);
  });
}

void geometry_command_mtx_mult_3x3(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 0, [parameters](s32 *matrix) {
    matrix_multiply_4x4_by_3x3(matrix, matrix, parameters);
  });
}

void geometry_command_mtx_scale(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 1, [parameters](s32 *matrix) {
    matrix_scale_4x4(matrix, parameters[0], parameters[1], parameters[2]);
  });
}

void geometry_command_mtx_trans(geometry_struct *geometry, const s32 *parameters) {
  geometry_matrix_apply(geometry, 0, [parameters](s32 *matrix) {
    matrix_translate_4x4(matrix, parameters[0], parameters[1], parameters[2]);
  });
}
