// The 3D geometry engine: the ARM9's 3D commands arrive through the command
// ports, GXFIFO and geometry-FIFO DMA, wait in a queue and run in batches;
// the vertexes they give are transformed, lit, culled, clipped and projected
// into the page of vertex and polygon lists that the 3D renderer draws after
// the next buffer swap.
#ifndef GEOMETRY_H
#define GEOMETRY_H

#include <type_traits>

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct texture_cache_struct;
struct texture_cache_element_struct;
struct mem_file_struct;

enum geometry_command_enum {
  GEOMETRY_COMMAND_MTX_MODE = 0x10,
  GEOMETRY_COMMAND_MTX_PUSH = 0x11,
  GEOMETRY_COMMAND_MTX_POP = 0x12,
  GEOMETRY_COMMAND_MTX_STORE = 0x13,
  GEOMETRY_COMMAND_MTX_RESTORE = 0x14,
  GEOMETRY_COMMAND_MTX_IDENTITY = 0x15,
  GEOMETRY_COMMAND_MTX_LOAD_4x4 = 0x16,
  GEOMETRY_COMMAND_MTX_LOAD_4x3 = 0x17,
  GEOMETRY_COMMAND_MTX_MULT_4x4 = 0x18,
  GEOMETRY_COMMAND_MTX_MULT_4x3 = 0x19,
  GEOMETRY_COMMAND_MTX_MULT_3x3 = 0x1A,
  GEOMETRY_COMMAND_MTX_SCALE = 0x1B,
  GEOMETRY_COMMAND_MTX_TRANS = 0x1C,
  GEOMETRY_COMMAND_COLOR = 0x20,
  GEOMETRY_COMMAND_NORMAL = 0x21,
  GEOMETRY_COMMAND_TEXCOORD = 0x22,
  GEOMETRY_COMMAND_VTX_16 = 0x23,
  GEOMETRY_COMMAND_VTX_10 = 0x24,
  GEOMETRY_COMMAND_VTX_XY = 0x25,
  GEOMETRY_COMMAND_VTX_XZ = 0x26,
  GEOMETRY_COMMAND_VTX_YZ = 0x27,
  GEOMETRY_COMMAND_VTX_DIFF = 0x28,
  GEOMETRY_COMMAND_POLYGON_ATTR = 0x29,
  GEOMETRY_COMMAND_TEXIMAGE_PARAM = 0x2A,
  GEOMETRY_COMMAND_PLTT_BASE = 0x2B,
  GEOMETRY_COMMAND_DIF_AMB = 0x30,
  GEOMETRY_COMMAND_SPE_EMI = 0x31,
  GEOMETRY_COMMAND_LIGHT_VECTOR = 0x32,
  GEOMETRY_COMMAND_LIGHT_COLOR = 0x33,
  GEOMETRY_COMMAND_SHININESS = 0x34,
  GEOMETRY_COMMAND_BEGIN_VTXS = 0x40,
  GEOMETRY_COMMAND_END_VTXS = 0x41,
  GEOMETRY_COMMAND_SWAP_BUFFERS = 0x50,
  GEOMETRY_COMMAND_VIEWPORT = 0x60,
  GEOMETRY_COMMAND_BOX_TEST = 0x70,
  GEOMETRY_COMMAND_POS_TEST = 0x71,
  GEOMETRY_COMMAND_VEC_TEST = 0x72
};

enum geometry_matrix_mode_enum {
  GEOMETRY_MATRIX_PROJECTION = 0,
  GEOMETRY_MATRIX_POSITION = 1,
  GEOMETRY_MATRIX_DIRECTION = 2,
  GEOMETRY_MATRIX_TEXTURE = 3
};

enum geometry_texture_transform_enum {
  GEOMETRY_TEXTURE_TRANSFORM_NONE = 0,
  GEOMETRY_TEXTURE_TRANSFORM_TEXCOORD = 1,
  GEOMETRY_TEXTURE_TRANSFORM_NORMAL = 2,
  GEOMETRY_TEXTURE_TRANSFORM_VERTEX = 3
};

enum geometry_primitive_type_enum {
  GEOMETRY_PRIMITIVE_TYPE_TRIANGLES = 0,
  GEOMETRY_PRIMITIVE_TYPE_QUADS = 1,
  GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP = 2,
  GEOMETRY_PRIMITIVE_TYPE_QUAD_STRIP = 3,
  GEOMETRY_PRIMITIVE_TYPE_CLIP_TRIANGLE = 4,
  GEOMETRY_PRIMITIVE_TYPE_CLIP_QUAD = 5,
  GEOMETRY_PRIMITIVE_TYPE_PARTIAL_TRIANGLE_STRIP = 6,
  GEOMETRY_PRIMITIVE_TYPE_PARTIAL_QUAD_STRIP = 7
};

enum geometry_clip_enum {
  GEOMETRY_CLIP_EAST = 1,
  GEOMETRY_CLIP_WEST = 2,
  GEOMETRY_CLIP_NORTH = 4,
  GEOMETRY_CLIP_SOUTH = 8,
  GEOMETRY_CLIP_NEAR = 16,
  GEOMETRY_CLIP_FAR = 32
};

#define GEOMETRY_POLYGON_FLAGS_VERTEX_COUNT 15u
#define GEOMETRY_POLYGON_FLAGS_FLIP_VERTEXES 64u
// How a wireframe polygon's first three outline vertexes turn on the screen
// (their face, which the console's rasteriser takes for the whole outline
// when it picks the left and the right side); neither for a face of no
// area and for every other polygon.
#define GEOMETRY_POLYGON_FLAGS_ANTICLOCKWISE 32u
#define GEOMETRY_POLYGON_FLAGS_CLOCKWISE 128u

enum geometry_log_mode_enum {
  GEOMETRY_LOG_OFF = 0,
  GEOMETRY_LOG_NEXT_FRAME = 1,
  GEOMETRY_LOG_THIS_FRAME = 2
};

// Output page sizes.
#define GEOMETRY_VERTEX_LIST_SIZE 6144
#define GEOMETRY_POLYGON_LIST_SIZE 2048
// DISP3DCNT: colour buffer underflow (12) and polygon/vertex RAM overflow (13).
#define GEOMETRY_DISPLAY_3D_OVERFLOW (1u << 13)
#define GEOMETRY_DISPLAY_3D_FLAGS (3u << 12)
// The queue arrays.
#define GEOMETRY_COMMAND_QUEUE_SIZE 32768
#define GEOMETRY_PARAMETER_QUEUE_SIZE 131072
// The command bytes (or DMA command words) that wait before a run.
#define GEOMETRY_QUEUE_RUN_THRESHOLD 1024
// Transformed-vertex slots and clip-space submission entries of one flush.
#define GEOMETRY_TRANSFORMED_SLOTS 196
#define GEOMETRY_SUBMIT_SIZE 1568

// One screen-space vertex as the renderer reads it.
struct geometry_vertex_struct {
  u32 w;
  u16 x;
  u16 y;
  u16 z;
  u16 color;
  s16 u;
  s16 v;
};

// One polygon record; bits 8-31 of flags and texture_cache_element belong to
// the renderer's binning.
struct geometry_polygon_struct {
  u32 texture_image_param;
  u32 attribute;
  u32 flags;
  texture_cache_element_struct *texture_cache_element;
  u16 texture_palette_offset;
  u16 vertex_base;
};

struct geometry_vertex_list_struct {
  geometry_vertex_struct vertexes[GEOMETRY_VERTEX_LIST_SIZE];
  u32 offset;
};

struct geometry_polygon_list_struct {
  geometry_polygon_struct polygons[GEOMETRY_POLYGON_LIST_SIZE];
  u32 offset;
};

// One BEGIN_VTXS (or a piece of one after splitting).
struct geometry_polygon_batch_struct {
  u32 attribute;
  u8 primitive_type;
  u8 vertex_base;
  u8 polygon_count;
  u8 flip_winding;
};

// One TEXIMAGE_PARAM or PLTT_BASE change, tagged with the slot of the vertex
// it first applies to.
struct geometry_texture_data_struct {
  u32 image_param;
  u16 palette_offset;
  u8 vertex_tag;
};

// The vertexes in flight between the vertex commands and the polygon output.
struct geometry_primitive_queue_struct {
  s32 input_x[64];
  s32 input_y[64];
  s32 input_z[64];
  u32 input_vertexes;
  u32 texture_data_vertex_tag;
  u32 texture_data_count;
  u32 texture_data_offset;
  u32 input_normal_color_tag;
  s32 *input_normal_ptr;
  u16 *input_color_ptr;
  u8 *input_normal_color_tag_ptr;
  u32 transformed_vertexes;
  u32 polygon_batch_count;
  u32 vertex_tag;
  s32 input_normals[68];
  u16 input_colors[72];
  u8 input_normal_color_tags[80];
  u32 input_uv[68];
  u32 texture_image_param;
  u32 texture_palette_offset;
  u32 vertex_color;
  u32 batch_splits_strip;
  u32 submit_index;
  alignas(16) s32 transformed_coordinates[GEOMETRY_TRANSFORMED_SLOTS * 4];
  alignas(16) u8 clip_codes[GEOMETRY_TRANSFORMED_SLOTS];
  alignas(16) u16 color[GEOMETRY_TRANSFORMED_SLOTS];
  alignas(16) u32 uv[GEOMETRY_TRANSFORMED_SLOTS];
  alignas(16) s32 submit_x[GEOMETRY_SUBMIT_SIZE];
  alignas(16) s32 submit_y[GEOMETRY_SUBMIT_SIZE];
  alignas(16) s32 submit_z[GEOMETRY_SUBMIT_SIZE];
  alignas(16) s32 submit_w[GEOMETRY_SUBMIT_SIZE];
  geometry_polygon_batch_struct polygon_batches[193];
  geometry_texture_data_struct texture_data[197];
};

// The dormant command log (a debugging aid).
struct geometry_log_struct {
  FILE *commands;
  FILE *parameters;
  FILE *vram;
  FILE *io;
  u8 mode;
};

struct geometry_struct {
  geometry_primitive_queue_struct primitive_queue;

  s32 position_direction_matrix_stack[1024];
  s32 projection_matrix_stack[16];
  s32 texture_matrix_stack[16];

  s32 light_vectors[4];
  u32 light_colors[4];
  s32 light_coordinates[4][3];
  s32 light_half_coordinates[4][3];
  u16 diffuse_light_cache[4][3];
  u16 specular_light_cache[4][3];
  u32 base_color_cache[3];

  alignas(16) s32 position_direction_matrix[32];
  alignas(16) s32 clip_matrix[16];
  alignas(16) s32 projection_matrix[16];
  alignas(16) s32 texture_matrix[16];

  u8 shininess_table[128];
  u16 edge_colors[8];
  u16 toon_table[32];
  u8 fog_table[32];
  u8 fog_diff_table[32];
  u8 edge_cache[24];
  u8 toon_cache[96];

  system_struct *system;
  texture_cache_struct *texture_cache;

  u32 specular_emission;
  u32 diffuse_ambient;
  u32 diffuse_color;
  u32 ambient_color;
  u32 specular_color;
  u32 emission_color;

  s32 *position_matrix;
  s32 *direction_matrix;

  u8 *command_store_ptr;
  s32 *parameter_store_ptr;
  u8 *command_store_ptr_advance;
  s32 *parameter_store_ptr_advance;

  u32 display_3d_control;
  u32 clear_color;
  u32 polygon_attribute;
  u32 texture_image_param;
  s16 current_texture_u;
  s16 current_texture_v;
  u32 fog_color;
  u16 polygon_count;
  s16 base_texture_u;
  s16 base_texture_v;
  u16 clear_depth;
  u16 clear_image_offset;
  u16 fog_offset;
  u16 display_dot_depth;
  u16 texture_palette_offset;
  s16 last_x;
  s16 last_y;
  s16 last_z;
  u16 viewport_width;
  u16 viewport_height;
  u16 viewport_x;
  u16 viewport_y;

  u8 box_result;
  u8 alpha_test_reference;
  u8 buffer_page;
  u8 incoming_parameters_remaining;
  u8 matrix_mode;
  u8 active_lights;
  u8 texture_coordinate_transform_type;
  u8 position_direction_matrix_stack_pointer;
  u8 projection_matrix_stack_pointer;
  u8 texture_matrix_stack_pointer;
  // GXSTAT bit 15: a stack access outside the valid entries; it stays set
  // until the program writes 1 to that bit.
  u8 matrix_stack_error;
  u8 waiting_for_swap;
  u8 swap_stalled_cpu;
  u8 swap_in_queue;
  u8 update_render_settings;
  u8 last_render_settings;
  u8 render_settings;
  u8 use_shininess_table;
  u8 update_framebuffer;
  u8 clip_matrix_dirty;
  u8 light_vectors_dirty;

  geometry_vertex_list_struct vertex_list[2];
  geometry_polygon_list_struct polygon_list[2];
  geometry_polygon_list_struct alpha_polygon_list[2];

  u8 commands[GEOMETRY_COMMAND_QUEUE_SIZE];
  s32 parameters[GEOMETRY_PARAMETER_QUEUE_SIZE];

  u32 swap_spillover_command;
  u32 swap_spillover_parameter;

  geometry_log_struct log;
};

// The renderer reads the records by these layouts, and the block kernels
// work on whole 16-byte groups of the transformed arrays.
static_assert(std::is_trivially_copyable_v<geometry_struct>);
static_assert(sizeof(geometry_vertex_struct) == 16);
static_assert(offsetof(geometry_vertex_struct, x) == 4);
static_assert(offsetof(geometry_vertex_struct, z) == 8);
static_assert(offsetof(geometry_vertex_struct, u) == 12);
static_assert(offsetof(geometry_polygon_struct, flags) == 8);
static_assert(offsetof(geometry_vertex_list_struct, offset) ==
              GEOMETRY_VERTEX_LIST_SIZE * sizeof(geometry_vertex_struct));
static_assert(offsetof(geometry_primitive_queue_struct, transformed_coordinates) % 16 == 0);
static_assert(offsetof(geometry_primitive_queue_struct, submit_w) % 16 == 0);
static_assert(offsetof(geometry_struct, position_direction_matrix) % 16 == 0);
static_assert(offsetof(geometry_struct, clip_matrix) % 16 == 0);
static_assert(sizeof(geometry_polygon_batch_struct) == 8);
static_assert(sizeof(geometry_texture_data_struct) == 8);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(geometry_polygon_struct, texture_cache_element) == 12);
static_assert(sizeof(geometry_polygon_struct) == 20);
#endif

// The command table, indexed by the 7-bit code.
extern const u8 geometry_command_parameters[128];
extern const u16 geometry_command_cycles[128];

// Command entry (ARM9 I/O stores, the recompiler's store path and DMA).
void queue_geometry_command(geometry_struct *geometry, u32 command, u32 parameter);
void queue_geometry_command_packed(geometry_struct *geometry, u32 command);
void queue_geometry_command_packed_multi(geometry_struct *geometry, u32 *packed_command_ptr,
                                         u32 packed_words);
u32 queue_geometry_command_packed_multi_cycles(geometry_struct *geometry, u32 *packed_command_ptr,
                                               u32 packed_words);
void process_geometry(geometry_struct *geometry);
// Whether the engine is halted until vertical blank by a SWAP_BUFFERS it
// has run (the queue is run first, so a swap still queued counts).
u32 geometry_halted_for_swap(geometry_struct *geometry);

// Register reads and table stores of the ARM9 I/O map.
u32 geometry_load_gxstat(geometry_struct *geometry);
void geometry_acknowledge_matrix_stack_error(geometry_struct *geometry);
void geometry_store_display_3d_control(geometry_struct *geometry, u32 value);
u32 geometry_load_polygon_count(geometry_struct *geometry);
u32 geometry_load_vertex_count(geometry_struct *geometry);
s32 geometry_load_clip_matrix_element(geometry_struct *geometry, u32 index);
s32 geometry_load_direction_matrix_element(geometry_struct *geometry, u32 index);
void geometry_store_edge_color_entry(geometry_struct *geometry, u32 index, u32 value);
u32 geometry_load_edge_color_entry(geometry_struct *geometry, u32 index);
void geometry_store_toon_table_entry(geometry_struct *geometry, u32 index, u32 value);
u32 geometry_load_toon_table_entry(geometry_struct *geometry, u32 index);
void geometry_store_fog_table_entry(geometry_struct *geometry, u32 index, u32 value);

// Start-up, reset, the frame step, the log step and the save-state section.
void initialize_geometry(geometry_struct *geometry, system_struct *system,
                         texture_cache_struct *texture_cache);
void reset_geometry(geometry_struct *geometry);
void update_frame_geometry(geometry_struct *geometry);
void geometry_log_step(geometry_struct *geometry);
void geometry_store_savestate(geometry_struct *geometry, mem_file_struct *savestate_file,
                              u32 version);
s32 geometry_load_savestate(geometry_struct *geometry, mem_file_struct *savestate_file,
                            u32 version);
s32 geometry_load_savestate_v1(geometry_struct *geometry, mem_file_struct *savestate_file);

// The batch steps: run the queued commands, transform the recorded
// vertexes, write the complete polygons into the page being filled.
void process_geometry_commands(geometry_struct *geometry, u32 commands);
void geometry_transform_vertexes(geometry_struct *geometry);
void geometry_flush_polygons(geometry_struct *geometry);

#pragma GCC visibility pop
#endif
