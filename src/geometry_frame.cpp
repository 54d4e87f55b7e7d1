// The geometry engine's register reads, table stores, the vertical-blank
// frame step that publishes a finished page, and the dormant command log.
#include <unistd.h>

#include "geometry.h"
#include "geometry_engine.h"
#include "geometry_machine.h"

#define GEOMETRY_IO_DISP3DCNT 0x060

u32 geometry_load_gxstat(geometry_struct *geometry) {
  process_geometry(geometry);
  // Bits 25 and 26: the queue is empty and less than half full after a run.
  return (u32)(geometry->box_result & 1) << 1 |
         (u32)(geometry->position_direction_matrix_stack_pointer & 31) << 8 |
         (u32)(geometry->projection_matrix_stack_pointer & 1) << 13 |
         (u32)(geometry->matrix_stack_error & 1) << 15 | 1u << 25 | 1u << 26 |
         (u32)(geometry->waiting_for_swap & 1) << 27;
}

// Writing 1 to GXSTAT bit 15 clears the stack error and the one-entry
// stacks' pointers.
void geometry_acknowledge_matrix_stack_error(geometry_struct *geometry) {
  process_geometry(geometry);
  geometry->matrix_stack_error = 0;
  geometry->projection_matrix_stack_pointer = 0;
  geometry->texture_matrix_stack_pointer = 0;
}

// DISP3DCNT bits 12 and 13 are flags the hardware sets; writing 1 clears one.
// The register array holds the value too: narrow reads take it from there.
void geometry_store_display_3d_control(geometry_struct *geometry, u32 value) {
  u32 flags = geometry->display_3d_control & GEOMETRY_DISPLAY_3D_FLAGS & ~value;
  geometry->display_3d_control = (value & ~GEOMETRY_DISPLAY_3D_FLAGS) | flags;
}

void geometry_note_list_overflow(geometry_struct *geometry) {
  geometry->display_3d_control |= GEOMETRY_DISPLAY_3D_OVERFLOW;
  u8 *control_high = geometry_machine_arm9_io(geometry) + GEOMETRY_IO_DISP3DCNT + 1;
  *control_high |= GEOMETRY_DISPLAY_3D_OVERFLOW >> 8;
}

// The counts of the page being filled, brought up to date without running
// the queue.
static void geometry_bring_page_up_to_date(geometry_struct *geometry) {
  geometry_transform_vertexes(geometry);
  geometry_flush_polygons(geometry);
}

u32 geometry_load_polygon_count(geometry_struct *geometry) {
  geometry_bring_page_up_to_date(geometry);
  u32 page = geometry->buffer_page & 1;
  return geometry->polygon_list[page].offset + geometry->alpha_polygon_list[page].offset;
}

u32 geometry_load_vertex_count(geometry_struct *geometry) {
  geometry_bring_page_up_to_date(geometry);
  return geometry->vertex_list[geometry->buffer_page & 1].offset;
}

s32 geometry_load_clip_matrix_element(geometry_struct *geometry, u32 index) {
  geometry_update_clip_matrix(geometry);
  return geometry->clip_matrix[index & 15];
}

s32 geometry_load_direction_matrix_element(geometry_struct *geometry, u32 index) {
  index %= 9;
  return geometry->direction_matrix[(index / 3) * 4 + index % 3];
}

static u8 geometry_widen_component(u32 component) { return (u8)((component << 1) | (component != 0)); }

// The 6-bit caches: red values, then green, then blue.
static void geometry_widen_entry(u8 *cache, u32 entries, u32 index, u32 value) {
  for (u32 c = 0; c < 3; c++)
    cache[c * entries + index] = geometry_widen_component((value >> (5 * c)) & 0x1F);
}

void geometry_store_edge_color_entry(geometry_struct *geometry, u32 index, u32 value) {
  index &= 7;
  geometry->edge_colors[index] = (u16)value;
  geometry_widen_entry(geometry->edge_cache, 8, index, value);
}

u32 geometry_load_edge_color_entry(geometry_struct *geometry, u32 index) {
  return geometry->edge_colors[index & 7];
}

void geometry_store_toon_table_entry(geometry_struct *geometry, u32 index, u32 value) {
  index &= 31;
  geometry->toon_table[index] = (u16)value;
  geometry_widen_entry(geometry->toon_cache, 32, index, value);
}

u32 geometry_load_toon_table_entry(geometry_struct *geometry, u32 index) {
  return geometry->toon_table[index & 31];
}

void geometry_store_fog_table_entry(geometry_struct *geometry, u32 index, u32 value) {
  geometry->fog_table[index & 31] = value & 0x7F;
}

void geometry_rebuild_table_caches(geometry_struct *geometry) {
  for (u32 i = 0; i < 8; i++) geometry_widen_entry(geometry->edge_cache, 8, i, geometry->edge_colors[i]);
  for (u32 i = 0; i < 32; i++) geometry_widen_entry(geometry->toon_cache, 32, i, geometry->toon_table[i]);
}

// The clear values the renderer draws the next page with; each change
// raises update_framebuffer.
static void geometry_latch_clear_values(geometry_struct *geometry) {
  u32 depth = geometry->clear_depth & 0x7FFF;
  u32 depth24 = depth == 0x7FFF ? 0xFFFFFF : depth << 9;
  u32 depth_id = depth24 | (geometry->clear_color & 0x3F000000);
  u32 *latched_depth = geometry_machine_latched_clear_depth(geometry);
  if (*latched_depth != depth_id) {
    *latched_depth = depth_id;
    geometry->update_framebuffer = 1;
  }
  u32 color = geometry_machine_build_pixel(geometry->clear_color & 0x7FFF,
                                           (geometry->clear_color >> 16) & 0x1F);
  if (geometry->clear_color & 0x8000) color |= 0x80000000u;
  u32 *latched_color = geometry_machine_latched_clear_color(geometry);
  if (*latched_color != color) {
    *latched_color = color;
    geometry->update_framebuffer = 1;
  }
}

static void geometry_swap_pages(geometry_struct *geometry) {
  geometry->update_framebuffer = 1;
  geometry->last_render_settings = geometry->render_settings;
  geometry->render_settings = geometry->update_render_settings;
  geometry->buffer_page ^= 1;
  u32 page = geometry->buffer_page & 1;
  geometry->vertex_list[page].offset = 0;
  geometry->polygon_list[page].offset = 0;
  geometry->alpha_polygon_list[page].offset = 0;
  geometry->waiting_for_swap = 0;
  geometry->polygon_count = 0;
  // A strip continued after the swap cannot reuse vertexes of the old page:
  // it goes on as a whole strip that stores its carried vertexes again.
  geometry_polygon_batch_struct *batch = &geometry->primitive_queue.polygon_batches[0];
  if (geometry->primitive_queue.polygon_batch_count != 0 &&
      batch->primitive_type >= GEOMETRY_PRIMITIVE_TYPE_PARTIAL_TRIANGLE_STRIP)
    batch->primitive_type &= 3;
}

void update_frame_geometry(geometry_struct *geometry) {
  geometry_latch_clear_values(geometry);
  process_geometry(geometry);
  geometry_transform_vertexes(geometry);
  geometry_flush_polygons(geometry);
  if (geometry->waiting_for_swap) geometry_swap_pages(geometry);
  // The engine runs again: what the FIFO DMAs hold goes into the new page,
  // ahead of the command that stalled the CPU, which came later.
  geometry_machine_release_fifo_dma(geometry);
  if (geometry->swap_stalled_cpu) {
    // The held command is queued normally now: the queue holds no complete
    // command and no swap.
    queue_geometry_command(geometry, geometry->swap_spillover_command,
                           geometry->swap_spillover_parameter);
    geometry->swap_stalled_cpu = 0;
    geometry_machine_release_arm9(geometry);
  }
}

static FILE *geometry_log_open(const char *name) {
  FILE *file = fopen(name, "wb");
  if (file == nullptr) printf("Could not open %s for the geometry log.\n", name);
  return file;
}

static void geometry_log_close(geometry_struct *geometry) {
  FILE **files[4] = {&geometry->log.commands, &geometry->log.parameters, &geometry->log.vram,
                     &geometry->log.io};
  for (FILE **file : files) {
    if (*file) fclose(*file);
    *file = nullptr;
  }
}

static void geometry_log_start(geometry_struct *geometry) {
  geometry->log.commands = geometry_log_open("geometry_log_commands.bin");
  geometry->log.parameters = geometry_log_open("geometry_log_parameters.bin");
  geometry->log.vram = geometry_log_open("geometry_log_vram.bin");
  geometry->log.io = geometry_log_open("geometry_log_video_io.bin");
  if (!geometry->log.commands || !geometry->log.parameters || !geometry->log.vram ||
      !geometry->log.io) {
    geometry_log_close(geometry);
    geometry->log.mode = GEOMETRY_LOG_OFF;
    return;
  }
  char directory[1024];
  if (getcwd(directory, sizeof(directory))) printf("Starting logging (%s).\n", directory);
  // The starting matrices, as commands.
  const s32 *matrices[4] = {geometry->projection_matrix, geometry->position_matrix,
                            geometry->direction_matrix, geometry->texture_matrix};
  for (u32 mode = 0; mode < 4; mode++) {
    u8 codes[2] = {GEOMETRY_COMMAND_MTX_MODE, GEOMETRY_COMMAND_MTX_LOAD_4x4};
    fwrite(codes, 1, 2, geometry->log.commands);
    fwrite(&mode, 4, 1, geometry->log.parameters);
    fwrite(matrices[mode], 4, 16, geometry->log.parameters);
  }
  u8 code = GEOMETRY_COMMAND_MTX_MODE;
  u32 mode = geometry->matrix_mode;
  fwrite(&code, 1, 1, geometry->log.commands);
  fwrite(&mode, 4, 1, geometry->log.parameters);
  geometry->log.mode = GEOMETRY_LOG_THIS_FRAME;
}

void geometry_log_step(geometry_struct *geometry) {
  if (geometry->log.mode == GEOMETRY_LOG_NEXT_FRAME) {
    geometry_log_start(geometry);
  } else if (geometry->log.mode == GEOMETRY_LOG_THIS_FRAME) {
    puts("frame done, logging VRAM and I/O");
    geometry_machine_log_vram(geometry, geometry->log.vram);
    fwrite(geometry_machine_arm9_io(geometry), 1, 32768, geometry->log.io);
    geometry_log_close(geometry);
    geometry->log.mode = GEOMETRY_LOG_OFF;
  }
}
