// Material and light registers with their derived caches. Each change that
// alters lighting first transforms the recorded vertexes, so they are lit
// with the old values; repeated identical state returns early.
#include "geometry_commands.h"
#include "geometry_engine.h"

namespace {

// Component 0 is the low five bits. Bits from 15 up never get through, so colours may be stored
// with a stray top bit.
inline u32 geometry_component(u32 color, u32 component) { return (color >> (component * 5)) & 0x1F; }

// Moves the field's sign bit to bit 31, then shifts back arithmetically: 0x1FF gives 511 and 0x200
// gives -512.
inline s32 geometry_signed_10(u32 value, u32 shift) { return (s32)(value << (22 - shift)) >> 22; }

}  // namespace

void geometry_update_base_color_cache(geometry_struct *geometry) {
  for (u32 c = 0; c < 3; c++) {
    // Emission and the ambient products share one scale: 31 << 14 is 507904 and 31 × 31 << 9 is
    // 492032. Even with four lights the sum stays far below 32 bits.
    u32 base = geometry_component(geometry->emission_color, c) << 14;
    u32 ambient = geometry_component(geometry->ambient_color, c) << 9;
    for (u32 light = 0; light < 4; light++) {
      if (geometry->active_lights & (1u << light))
        base += ambient * geometry_component(geometry->light_colors[light], c);
    }
    geometry->base_color_cache[c] = base;
  }
}

void geometry_update_light_caches(geometry_struct *geometry, u32 light) {
  u32 light_color = geometry->light_colors[light];
  for (u32 c = 0; c < 3; c++) {
    u32 component = geometry_component(light_color, c);
    // At most 31 × 31 = 961, so 16 bits are enough.
    geometry->diffuse_light_cache[light][c] =
        (u16)(geometry_component(geometry->diffuse_color, c) * component);
    geometry->specular_light_cache[light][c] =
        (u16)(geometry_component(geometry->specular_color, c) * component);
  }
}

void geometry_rebuild_color_caches(geometry_struct *geometry) {
  for (u32 light = 0; light < 4; light++) geometry_update_light_caches(geometry, light);
  geometry_update_base_color_cache(geometry);
}

void geometry_command_dif_amb(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  // Done ahead of the comparison: a repeated command must still set the vertex colour.
  if (p & 0x8000) geometry_submit_color(geometry, p & 0x7FFF);
  // Bit 15 is a request, not material state, and is left out so that it alone does not count as a
  // change.
  u32 value = p & ~0x8000u;
  if (value != geometry->diffuse_ambient) {
    geometry_transform_vertexes(geometry);
    geometry->diffuse_ambient = value;
  }
  // Keeps bit 31 of the parameter as bit 15, which the component extraction ignores.
  geometry->ambient_color = p >> 16;
  geometry->diffuse_color = p & 0x7FFF;
  geometry_rebuild_color_caches(geometry);
}

void geometry_command_spe_emi(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  if (p == geometry->specular_emission) return;
  // Has to come before the first field changes, as the recorded vertexes are lit from these fields
  // and caches.
  geometry_transform_vertexes(geometry);
  geometry->specular_emission = p;
  geometry->use_shininess_table = (p >> 15) & 1;
  u32 specular = p & 0x7FFF;
  if (specular != geometry->specular_color) {
    geometry->specular_color = specular;
    for (u32 light = 0; light < 4; light++) geometry_update_light_caches(geometry, light);
  }
  u32 emission = (p >> 16) & 0x7FFF;
  if (emission != geometry->emission_color) {
    // Swaps the emission share without summing the lights again. Going from 10 to 4 adds -6 << 14,
    // and unsigned wrapping makes that 98304 less. The old emission must still be in place here.
    for (u32 c = 0; c < 3; c++)
      geometry->base_color_cache[c] += (geometry_component(emission, c) << 14) -
                                       (geometry_component(geometry->emission_color, c) << 14);
    geometry->emission_color = emission;
  }
}

// The light direction is transformed by the direction matrix in force when
// the vector is given; the half vector adds the viewer's (0, 0, 1.0).
void geometry_command_light_vector(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  u32 light = p >> 30;
  s32 vector = (s32)(p & 0x3FFFFFFF);
  // An equal vector is skipped only while its coordinates are current; a set dirty bit forces the
  // transform.
  if (vector == geometry->light_vectors[light] && !(geometry->light_vectors_dirty & (1u << light)))
    return;
  geometry_transform_vertexes(geometry);
  geometry->light_vectors[light] = vector;
  s32 x = geometry_signed_10(p, 0), y = geometry_signed_10(p, 10), z = geometry_signed_10(p, 20);
  s32 *coordinates = geometry->light_coordinates[light];
  // Negated, so the stored vector points towards the light instead of along its rays.
  matrix_multiply_3x1_by_3x3(coordinates, -x, -y, -z, geometry->direction_matrix);
  s32 *half = geometry->light_half_coordinates[light];
  // Division rounds towards zero, where a shift would round down: -3 becomes -1, not -2.
  half[0] = coordinates[0] / 2;
  half[1] = coordinates[1] / 2;
  // Summed in 64 bits because a large coordinate plus 512 could overflow 32. A coordinate of 512
  // gives (512 + 512) / 2 = 512.
  half[2] = (s32)(((s64)coordinates[2] + 512) / 2);
  geometry->light_vectors_dirty &= (u8)~(1u << light);
}

void geometry_command_light_color(geometry_struct *geometry, const s32 *parameters) {
  u32 p = (u32)parameters[0];
  u32 light = p >> 30;
  u32 color = p & 0x7FFF;
  u32 old_color = geometry->light_colors[light];
  if (color == old_color) return;
  geometry_transform_vertexes(geometry);
  geometry->light_colors[light] = color;
  // Reads the light's colour from the structure, so the new one must already be stored.
  geometry_update_light_caches(geometry, light);
  if (geometry->active_lights & (1u << light)) {
    // Adds only the change. With ambient 10, a component falling from 31 to 15 adds 5120 × -16,
    // the same result as a full rebuild.
    for (u32 c = 0; c < 3; c++)
      geometry->base_color_cache[c] +=
          (geometry_component(geometry->ambient_color, c) << 9) *
          (geometry_component(color, c) - geometry_component(old_color, c));
  }
}

void geometry_command_shininess(geometry_struct *geometry, const s32 *parameters) {
  // While the table is unused, recorded vertexes do not depend on it and can wait.
  if (geometry->use_shininess_table) geometry_transform_vertexes(geometry);
  // 32 words as 128 bytes, the low byte of each word first.
  for (u32 i = 0; i < 32; i++) {
    u32 word = (u32)parameters[i];
    for (u32 b = 0; b < 4; b++) geometry->shininess_table[i * 4 + b] = (u8)(word >> (8 * b));
  }
}
