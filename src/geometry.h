// The 3D geometry engine as the rest of the machine sees it: the command
// ports and FIFOs fed by ARM9 stores and DMA, and the 3D registers the I/O
// map writes into its record.
#ifndef GEOMETRY_H
#define GEOMETRY_H

#include "common.h"

struct system_struct;
struct texture_cache_struct;
struct mem_file_struct;

struct geometry_struct {
  u32 display_3d_control;
  u32 clear_color;
  u16 clear_depth;
  u16 clear_image_offset;
  u32 fog_color;
  u16 fog_offset;
  u16 display_dot_depth;
  u8 alpha_test_reference;
  u16 edge_colors[8];
  u16 toon_table[32];
  u8 fog_table[32];
};

void queue_geometry_command(geometry_struct *geometry, u32 command, u32 parameter);
void queue_geometry_command_packed(geometry_struct *geometry, u32 command);
void queue_geometry_command_packed_multi(geometry_struct *geometry, u32 *packed_command_ptr,
                                         u32 packed_words);
u32 queue_geometry_command_packed_multi_cycles(geometry_struct *geometry, u32 *packed_command_ptr,
                                               u32 packed_words);
u32 geometry_load_gxstat(geometry_struct *geometry);
u32 geometry_load_polygon_count(geometry_struct *geometry);
u32 geometry_load_vertex_count(geometry_struct *geometry);
s32 geometry_load_clip_matrix_element(geometry_struct *geometry, u32 index);
s32 geometry_load_direction_matrix_element(geometry_struct *geometry, u32 index);
void geometry_store_edge_color_entry(geometry_struct *geometry, u32 index, u32 value);
u32 geometry_load_edge_color_entry(geometry_struct *geometry, u32 index);
void geometry_store_toon_table_entry(geometry_struct *geometry, u32 index, u32 value);
u32 geometry_load_toon_table_entry(geometry_struct *geometry, u32 index);
void geometry_store_fog_table_entry(geometry_struct *geometry, u32 index, u32 value);

#endif
