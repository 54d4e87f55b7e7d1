// Interim definitions of services whose modules are being written in other
// branches. Each block stands in for one module and goes away when the real
// module lands; they hold just enough state for start-up, reset and the
// events-only run loop to work.
#include "system.h"

#include "arm/cpu_translate.h"

#include "backup.h"
#include "dma.h"
#include "gamecard.h"
#include "geometry.h"
#include "rtc.h"
#include "interim_services.h"
#include "platform.h"
#include "input.h"
#include "lua_hook.h"
#include "mem_file.h"
#include "cpu_block.h"
#include "spi_peripherals.h"
#include "cpu.h"
#include "event.h"
#include "ipc.h"
#include "mem_file.h"
#include "memory.h"
#include "video.h"

// Translation cache statistics.
static interim_translation_cache_statistics_struct interim_statistics;

interim_translation_cache_statistics_struct *interim_translation_cache_statistics(
    translation_cache_struct *translation_cache) {
  return &interim_statistics;
}


// Geometry engine: the 3D registers and tables are kept; commands are dropped.
void initialize_geometry(geometry_struct *geometry, system_struct *system,
                         texture_cache_struct *texture_cache) {}

void reset_geometry(geometry_struct *geometry) {
  memset(geometry, 0, sizeof(*geometry));
  geometry->clear_depth = 0x7FFF;
}

void update_frame_geometry(geometry_struct *geometry) {}

void geometry_store_savestate(geometry_struct *geometry, mem_file_struct *savestate_file,
                              u32 version) {}

s32 geometry_load_savestate(geometry_struct *geometry, mem_file_struct *savestate_file,
                            u32 version) {
  return 0;
}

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
