// 3D renderer: rasterises each frame's polygon page into a 256x192 (or, in
// high resolution, 512x384) image of 3D colour words that the 2D compositor
// merges line by line. The frame is cut into horizontal bins of 32 rows (6
// at native size, 12 at high resolution) which up to four render targets
// draw and resolve in parallel.
#ifndef VIDEO_3D_H
#define VIDEO_3D_H

#include <pthread.h>

#include "common.h"

#pragma GCC visibility push(hidden)
struct video_struct;
struct geometry_struct;
struct geometry_polygon_struct;
struct geometry_vertex_struct;

#define POLYGON_RENDER_FLAG_ALPHA 1u
#define POLYGON_RENDER_FLAG_TEXTURE 2u
#define POLYGON_RENDER_FLAG_COLOR_CONSTANT 4u
#define POLYGON_RENDER_FLAG_W_BUFFER 8u
#define POLYGON_RENDER_FLAG_DEPTH_CONSTANT 16u
#define POLYGON_RENDER_FLAG_W_CONSTANT 32u
#define POLYGON_RENDER_FLAG_SPRITE 64u
// The outline is a line or a dot (no area on screen).
#define POLYGON_RENDER_FLAG_LINE 128u

// The most bins a frame has (high resolution's).
#define VIDEO_3D_BINS 12
#define VIDEO_3D_RENDER_TARGETS 4

struct video_3d_polygon_bin_struct {
  u16 indexes[2048];
  u32 offset;
};

// One edge pixel of the polygon being drawn with anti-aliasing: where it
// lies in the tile, its coverage and what the tile held there before.
struct video_3d_antialias_pixel_struct {
  u32 color;
  u32 depth;
  u16 position;
  u8 coverage;
};

// The tiles the anti-aliasing passes work on, as pointers formed once a
// frame: each tile lies too far into the render target for one
// instruction to reach, and the passes run for every polygon drawn.
struct video_3d_antialias_tiles_struct {
  u32 *colors;
  u32 *depths;
  u32 *behind;
  u32 *behind_depths;
  u32 *drawn_depths;
  u8 *coverage;
  u32 *entry_bits;
  video_3d_antialias_pixel_struct *pixels;
  u16 *live;
  u32 *saved;  // pairs: the depth word, the colour
};

struct video_3d_render_target_struct {
  // Each tile has 16 entries of slack past its last row: the NEON stages
  // read and write back unchanged up to 3 entries past a line's end.
  alignas(16) u32 color_buffer_tile[16384 + 16];
  alignas(16) u32 depth_buffer_tile[16384 + 16];
  alignas(16) u8 polygon_alpha_id_tile[16384 + 16];
  // Anti-aliasing (DISP3DCNT bit 4), per pixel of an opaque polygon's edge:
  // the colour it was drawn over, the depth word it was drawn with (a later
  // polygon drawn over it changes the depth word, which voids the entry)
  // and its coverage (0: none; 0x20 | thirty-seconds covered, 0-31).
  alignas(16) u32 antialias_behind_tile[16384 + 16];
  alignas(16) u32 antialias_depth_tile[16384 + 16];
  alignas(16) u8 antialias_coverage_tile[16384 + 16];
  // The depth word of what lies behind the edge: a later polygon hidden
  // at the pixel but nearer than that becomes what lies behind.
  alignas(16) u32 antialias_behind_depth_tile[16384 + 16];
  // Bit p set while pixel p holds an entry (its coverage byte is not 0):
  // the passes that look for entries under a span, and the resolve, read
  // these words instead of every pixel's byte.
  alignas(16) u32 antialias_entry_bits[16384 / 32];
  video_3d_antialias_pixel_struct antialias_pixels[16384];
  // While a polygon is drawn over live entries: their positions, and the
  // depth words and colours the tile held there before drawing, side by
  // side (one store and one load each).
  u16 antialias_live[16384];
  u32 antialias_saved[2 * 16384];
  // Past the tiles, so that the colour tile stays at the record's start
  // (the draw reaches it without an offset); the passes form this
  // record's address once and load the pointers side by side.
  video_3d_antialias_tiles_struct antialias_tiles;
  video_struct *video;
  geometry_struct *geometry;
  u32 stencilling;
  u32 fog_active;
  // DISP3DCNT and the alpha-test reference (0 with the test off) latched
  // for the frame, copied when its bins are drawn: every batch's flush
  // reads them, a load away from the record it has at hand.
  u32 display_3d_control;
  u32 alpha_test_reference;
  pthread_t render_thread;
  pthread_mutex_t mutex_render_begin;
  pthread_mutex_t mutex_render_done;
  pthread_cond_t cv_render_begin;
  pthread_cond_t cv_render_done;
  u8 var_render_begin;
  u8 var_render_done;
  u8 bin_base;
  u8 bin_interleave;
  u8 disable_edge_marking;
  // DISP3DCNT's edge marking or anti-aliasing, read once a frame: polygons
  // are drawn at full size (with the line of their lowest vertexes).
  u8 full_size_polygons;
  // The same for translucent polygons: alpha blending on (DISP3DCNT bit 3).
  u8 full_size_translucent;
  u8 antialiasing;  // DISP3DCNT bit 4, read once a frame
};

// What a frame reads of the geometry engine's registers and tables and of
// texture memory while its bins are drawn, copied when the frame is
// prepared: ARM9 stores may change the originals while a threaded frame is
// being drawn, and the image must not depend on that timing.
struct video_3d_frame_state_struct {
  u8 toon_cache[96];
  u8 edge_cache[24];
  alignas(16) u8 fog_table[64];  // fog_table, then fog_diff_table
  u32 fog_color;
  u16 fog_offset;
  u16 clear_image_offset;
  u32 last_render_settings;
  u32 render_page;
  // The rear-plane colour and depth images (texture slots 2 and 3), when
  // DISP3DCNT bit 14 is on; null where the slot is unmapped.
  const u16 *rear_plane_color;
  const u16 *rear_plane_depth;
  u8 render;
  u8 disable_edge_marking;
  u8 hires;
};

struct video_3d_struct {
  alignas(16) u32 color_buffer_a[196608];
  alignas(16) u32 color_buffer_b[196608];
  video_3d_polygon_bin_struct polygon_bins[VIDEO_3D_BINS];
  video_3d_polygon_bin_struct alpha_polygon_bins[VIDEO_3D_BINS];
  video_3d_render_target_struct render_targets[VIDEO_3D_RENDER_TARGETS];
  alignas(16) u32 depth_buffer_spill[22528];
  alignas(16) u32 color_buffer_spill[11264];
  u32 display_3d_control;
  u32 alpha_test_reference;
  u32 clear_color;
  u32 clear_depth_id;
  u32 fog_table_constant;
  u32 *color_buffer_render;
  u32 *color_buffer_scan;
  u32 *color_buffer_last_rendered;
  pthread_mutex_t mutex_wait_for_render_begin;
  pthread_mutex_t mutex_wait_for_render_finish;
  pthread_cond_t cv_wait_for_render_begin;
  pthread_cond_t cv_wait_for_render_finish;
  u8 ready_to_render;
  u8 currently_rendering;
  // The frame thread is waiting for a request (guarded by the begin mutex).
  u8 threaded_3d_sleeping;
  u8 skip_frame;
  u8 render_targets_used;
  video_3d_frame_state_struct frame;
  alignas(16) u16 rear_plane_copy[2][0x10000];
};

// Test seam: false keeps binning from marking any quad for the sprite path,
// so that a test can draw the same scene through the general path.
extern bool video_3d_sprite_path_enabled;
// Test seam: false sends triangles through the binning analysis of any
// outline, so that a test can compare the two.
extern bool video_3d_triangle_path_enabled;

extern u32 reciprocal_table[1024];
extern u32 reciprocal_table_u[1024];
// Fills both tables for divisors 1 to 512 (done by initialize_video_3d).
void initialize_reciprocal_tables();
extern const u32 vertex_orders[80];

// Frame driver, threads and the compositor's line (video_3d.cpp).
void initialize_video_3d(video_struct *video);
void reset_video_3d(video_3d_struct *video_3d);
void update_frame_3d(video_struct *video, u32 skip_frame);
void update_frame_3d_1x(video_struct *video, u32 skip_frame);
void update_frame_3d_4x(video_struct *video, u32 skip_frame);
void video_3d_start_rendering(video_struct *video, u32 skip_frame);
void video_3d_finish_rendering(video_3d_struct *video_3d);
// Blocks until no threaded frame is outstanding (before a reset or a state
// load touches what the frame reads).
void video_3d_wait_idle(video_3d_struct *video_3d);
void video_3d_setup_state(video_3d_struct *video_3d, geometry_struct *geometry);
u32 *render_scanline_3d(video_struct *video, u32 line);
void video_3d_render_bins_1x(video_3d_render_target_struct *render_target);
void video_3d_render_bins_4x(video_3d_render_target_struct *render_target);
void *video_3d_run_thread(void *thread_data);
void *video_3d_render_thread(void *thread_data);

#pragma GCC visibility pop
#endif
