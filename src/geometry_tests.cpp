// The box, position and vector tests with their result registers.
#include "geometry_commands.h"
#include "geometry_engine.h"
#include "geometry_machine.h"

#define GEOMETRY_IO_POS_RESULT 0x620
#define GEOMETRY_IO_VEC_RESULT 0x630

namespace {

inline s32 geometry_signed_10(u32 value, u32 shift) { return (s32)(value << (22 - shift)) >> 22; }

}  // namespace

// The box is outside only when each of its six faces lies wholly beyond one
// plane; a box enclosing the whole view volume therefore tests 0 as well.
void geometry_command_box_test(geometry_struct *geometry, const s32 *parameters) {
  u32 p0 = (u32)parameters[0], p1 = (u32)parameters[1], p2 = (u32)parameters[2];
  s16 x = (s16)p0, y = (s16)(p0 >> 16), z = (s16)p1;
  s16 x2 = (s16)(x + (s16)(p1 >> 16));
  s16 y2 = (s16)(y + (s16)p2);
  s16 z2 = (s16)(z + (s16)(p2 >> 16));
  geometry_update_clip_matrix(geometry);
  u32 codes[8];
  for (u32 k = 0; k < 8; k++) {
    s32 c[4];
    matrix_multiply_3x1_by_4x4(c, k < 4 ? x : x2, (k & 2) ? y2 : y, (k & 1) ? z2 : z,
                               geometry->clip_matrix);
    codes[k] = geometry_vertex_generate_clip_codes(c[0], c[1], c[2], c[3]);
  }
  static const u8 faces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5},
                                 {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  u32 result = 0;
  for (const u8 *face : faces) {
    if ((codes[face[0]] & codes[face[1]] & codes[face[2]] & codes[face[3]]) == 0) result = 1;
  }
  geometry->box_result = (u8)result;
}

void geometry_command_pos_test(geometry_struct *geometry, const s32 *parameters) {
  u32 p0 = (u32)parameters[0], p1 = (u32)parameters[1];
  geometry_update_clip_matrix(geometry);
  s32 result[4];
  matrix_multiply_3x1_by_4x4(result, (s16)p0, (s16)(p0 >> 16), (s16)p1, geometry->clip_matrix);
  memcpy(geometry_machine_arm9_io(geometry) + GEOMETRY_IO_POS_RESULT, result, sizeof(result));
  // The test goes through the vertex registers: a following relative
  // vertex starts from these coordinates.
  geometry->last_x = (s16)p0;
  geometry->last_y = (s16)(p0 >> 16);
  geometry->last_z = (s16)p1;
}

// Each result has no integer part: bits 13-15 copy bit 12, so 1.0 (0x1000)
// overflows to -1.0 (0xF000).
void geometry_command_vec_test(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  s32 result[3];
  matrix_multiply_3x1_by_3x3(result, geometry_signed_10(p, 0) * 8, geometry_signed_10(p, 10) * 8,
                             geometry_signed_10(p, 20) * 8, geometry->direction_matrix);
  u8 *io = geometry_machine_arm9_io(geometry);
  for (u32 i = 0; i < 3; i++) {
    u16 value = (u16)((s16)((u32)result[i] << 3) >> 3);
    memcpy(io + GEOMETRY_IO_VEC_RESULT + i * 2, &value, 2);
  }
}
