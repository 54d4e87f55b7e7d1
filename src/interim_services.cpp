// Stand-ins for services of modules that are still being built; each block
// goes when its module lands.
#include "geometry.h"
#include "spu.h"
#include "system.h"
#include "texture_cache.h"

// Sound unit.
void update_spu(system_struct *system) {}

void spu_key_on(spu_struct *spu, u32 channel_number) { spu->channels[channel_number & 15].active = 1; }

void spu_capture_control(spu_struct *spu, u32 capture_number, u32 value) {}

// Geometry engine: the 3D registers and tables are kept; commands are dropped.
void queue_geometry_command(geometry_struct *geometry, u32 command, u32 parameter) {}

void queue_geometry_command_packed(geometry_struct *geometry, u32 command) {}

void queue_geometry_command_packed_multi(geometry_struct *geometry, u32 *packed_command_ptr,
                                         u32 packed_words) {}

u32 queue_geometry_command_packed_multi_cycles(geometry_struct *geometry, u32 *packed_command_ptr,
                                               u32 packed_words) {
  return 0;
}

u32 geometry_load_gxstat(geometry_struct *geometry) { return (1u << 25) | (1u << 26); }

u32 geometry_load_polygon_count(geometry_struct *geometry) { return 0; }

u32 geometry_load_vertex_count(geometry_struct *geometry) { return 0; }

s32 geometry_load_clip_matrix_element(geometry_struct *geometry, u32 index) { return 0; }

s32 geometry_load_direction_matrix_element(geometry_struct *geometry, u32 index) { return 0; }

void geometry_store_edge_color_entry(geometry_struct *geometry, u32 index, u32 value) {
  geometry->edge_colors[index & 7] = (u16)value;
}

u32 geometry_load_edge_color_entry(geometry_struct *geometry, u32 index) {
  return geometry->edge_colors[index & 7];
}

void geometry_store_toon_table_entry(geometry_struct *geometry, u32 index, u32 value) {
  geometry->toon_table[index & 31] = (u16)value;
}

u32 geometry_load_toon_table_entry(geometry_struct *geometry, u32 index) {
  return geometry->toon_table[index & 31];
}

void geometry_store_fog_table_entry(geometry_struct *geometry, u32 index, u32 value) {
  geometry->fog_table[index & 31] = value & 0x7F;
}

// 3D renderer's texture cache.
u32 texture_cache_build_pixel_custom_alpha(u32 pixel, u32 alpha) {
  u32 red = pixel & 0x1F;
  u32 green = (pixel >> 5) & 0x1F;
  u32 blue = (pixel >> 10) & 0x1F;
  red = (red << 1) | (red != 0);
  green = (green << 1) | (green != 0);
  blue = (blue << 1) | (blue != 0);
  return red | (green << 8) | (blue << 16) | ((alpha & 0x1F) << 24);
}
