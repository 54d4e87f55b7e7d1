// The two 2D display engines: the decoded copy of each engine's display
// registers, the per-layer values derived from them, the renderer chosen for
// each background, the composition order and the queue of CPU writes made
// during the visible lines, replayed as those lines are drawn.
#ifndef VIDEO_2D_H
#define VIDEO_2D_H

#include <type_traits>

#include "common.h"

#pragma GCC visibility push(hidden)
struct video_struct;
struct video_2d_struct;
struct video_2d_bg_layer_struct;
struct capture_settings_struct;
struct mem_file_struct;

typedef u8 *vram_map_type;

// A background renderer: the layer, element 8 of the layer's 272-entry line
// buffer, the layer's 256-bit visibility mask and the screen line.
typedef void (*bg_render_function)(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                   u32 *render_visibility, u32 line);

// Event addresses below the palette base are register offsets (engine B's
// registers sit 0x1000 above engine A's; only bits 0-11 are decoded).
#define VIDEO_2D_EVENT_PALETTE_BASE 0x100000u
#define VIDEO_2D_EVENT_OAM_BASE 0x200000u
// The high byte of POWCNT1, queued to both engines when bit 15 changes.
#define VIDEO_2D_EVENT_POWER_CONTROL_HIGH 0x305u
#define VIDEO_2D_EVENT_QUEUE_SIZE 32768u

struct video_2d_event_struct {
  u32 address;
  u32 value;
  u8 scanline_number;
  u8 byte_width;
};

struct video_2d_event_list_struct {
  video_2d_event_struct events[VIDEO_2D_EVENT_QUEUE_SIZE];
  u32 events_processed;
  u32 current_index;
  // The frame's "full" message has been printed.
  u8 overflow_reported;
};

struct video_2d_bg_layer_struct {
  video_2d_struct *video_2d;
  vram_map_type vram_map;
  u16 *palette;
  u16 *extended_palette;
  u16 *direct_bank_ptr;
  u16 *direct_bank_hires_ptr;
  bg_render_function render_function;
  u32 map_base;
  u32 tile_base;
  u32 bitmap_base;
  u32 map_base_offset;
  u32 tile_base_offset;
  u32 inv_dxp;
  u32 inv_dyp;
  s64 affine_edge_current_x;
  s64 affine_edge_width_x;
  s64 affine_edge_step_x;
  s64 affine_edge_current_y;
  s64 affine_edge_width_y;
  s64 affine_edge_step_y;
  s32 affine_reference_x;
  s32 affine_reference_y;
  s32 affine_current_x;
  s32 affine_current_y;
  u16 bg_control;
  u16 horizontal_offset;
  u16 vertical_offset;
  s16 affine_dx;
  s16 affine_dy;
  s16 affine_dmx;
  s16 affine_dmy;
  u16 bitmap_wrap_mask_x;
  u16 bitmap_wrap_mask_y;
  u8 bitmap_pitch_shift;
  u8 affine_wrap_mask;
  u8 affine_map_pitch_shift;
  u8 use_extended_palette;
  u8 affine_settings_dirty;
  // The pixels of the line being drawn where this layer can show: not
  // hidden by a window, nor behind an opaque sprite that no colour effect
  // sees through (all ones for a mosaic layer). The compositor sets it
  // before the line's backgrounds are drawn while something reads it
  // (video_2d_bg_shown_masks_wanted, a line observer); a renderer may leave
  // the other pixels undrawn, with their visibility bits 0. All ones after
  // a reset.
  alignas(16) u32 shown_mask[8];
};

#define OBJ_MODE_4BPP 0
#define OBJ_MODE_8BPP 1
#define OBJ_MODE_16BPP 2
#define OBJ_MODE_HFLIP 4
#define OBJ_MODE_AFFINE 8
// The sprite's mosaic bit is set: drawn through the mosaic path.
#define OBJ_MODE_MOSAIC 16
#define OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT 1
#define OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT_ALPHA 2

// One sprite as the line renderer draws it, rebuilt from OAM with the lists.
struct video_2d_obj_struct {
  u16 *palette;
  // Pixel data of row 0 (of the first tile, or the last one when flipped).
  u8 *base_ptr;
  // Affine: texture coordinates (8 fraction bits) of the box's first column
  // on the centre line.
  s32 source_x;
  s32 source_y;
  // Texture size in 1/256 pixels, minus one (affine).
  s32 max_x;
  s32 max_y;
  u16 row_pitch;
  s16 x;
  // Top line; the bottom line when flipped vertically; the centre line of
  // an affine sprite.
  s16 y;
  s16 dx;
  s16 dy;
  s16 dmx;
  s16 dmy;
  u8 mode;
  // 0 normal or OBJ window, 0x80 semi-transparent, 2a + 1 for a bitmap
  // sprite of alpha a.
  u8 alpha;
  u8 vflip;
  // Drawn width in pixels (of the display box for affine sprites).
  u8 width;
  // A 4 bpp row of at most 32 pixels inside the screen: drawn straight
  // into the line, 1 by render_scanline_obj_row_4bpp, 2 (affine) by
  // render_scanline_obj_affine_row_4bpp, 3 (16 wide, opaque or
  // semi-transparent: 3 + 1 when flipped horizontally + 2 when
  // semi-transparent, so that the walk picks the row's form by its test of
  // this field) within a run by
  // render_scanline_obj_rows_4bpp; 7 to 10 the same kinds (3 to 6, plus 4)
  // for a 16-wide row at x 241-255, whose pixels past 255 are cut off;
  // else 0.
  u8 direct_row;
  // Lines of the display box (the mosaic path finds the box's first line
  // from it and `y`).
  u8 height;
};

// The sprite engine's records and per-line lists.
struct video_2d_obj_set_struct {
  video_2d_obj_struct obj[128];
  u8 scanline_priority_list[5][192][128];
  u8 scanline_priority_counts[5][192];
  u8 scanline_flags[192];
  u16 *obj_layer_ptr;
  u16 *obj_layer_hires_ptr;
  u8 obj_layer_priority;
};

struct video_2d_struct {
  video_struct *video;
  vram_map_type vram_map;
  u8 *vram_block_ptr;
  u16 *palette;
  u16 **extended_bg_palettes;
  u16 *extended_obj_palette;
  u16 *oam;
  u8 *screen_ptr;
  u32 screen_pitch;
  // Of the screen format, read with the pitch once a frame: 2 while the
  // menu surface is shown, else 4. In the padding before window_masks.
  u32 screen_bytes_per_pixel;
  alignas(16) u32 window_masks[2][8];
  u8 layer_order[8];
  u8 bg_layer_order[4];
  u32 display_control;
  u32 map_base;
  u32 tile_base;
  u32 window_layer_enables;
  u16 blend_control;
  u16 blend_y;
  u16 blend_alpha;
  u16 master_brightness;
  u16 mosaic;
  u16 window_horizontal_endpoints[2];
  u16 window_vertical_endpoints[2];
  u8 active_bg_layers;
  u8 active_layers;
  u8 windows_y_active;
  u8 windows_x_dirty;
  u8 oam_dirty;
  u8 engine_number;
  // The active backgrounds sorted for render_scanline_bg (bit n for BGn):
  // the 4 bpp text layers without mosaic, drawn together, and the others;
  // a direct-mapped layer is in neither. Sorted again by
  // video_2d_sort_bg_layers whenever what it reads changes (the layer
  // order, a renderer, BGxCNT, the direct mapping), not on every line.
  u8 bg_text_layers;
  u8 bg_other_layers;
  video_2d_bg_layer_struct bg_layers[4];
  video_2d_obj_set_struct obj_set;
  video_2d_event_list_struct event_list;
  // The window masks of the last line drawn without the OBJ window (five
  // layers' inhibit masks, then the effects-off mask), reused while the
  // regions on the line, the layer enables and the active layers stay the
  // same (render_scanline_generate_window_masks). A key of 0 holds none;
  // bits 16-20 of the key are the layers the kept masks hide.
  alignas(16) u32 window_cache_masks[6][8];
  u32 window_cache_key;
  u32 window_cache_enables;
  // While video_2d_render_scanlines draws lines: the number of the call
  // (never 0), so that a cache checked against VRAM once in the call is
  // not checked again for each line; 0 otherwise. VRAM changes only
  // between calls: the CPUs do not run while lines are drawn.
  u32 render_batch;
  u32 render_batches;
  // Counts the replayed palette writes: palette RAM changes during a call
  // only through them.
  u32 palette_writes;
  // While render_scanline_2d draws a line's backgrounds: the compositor's
  // line pointers (element 8 of each is pixel 0). A layer drawn from its
  // decoded text row points into the row instead of having its colours
  // copied into its buffer. Null otherwise: every buffer is filled.
  u16 **bg_line_pointers;
  // The line's effect settings (render_scanline_2d), kept with what they
  // were made from: BLDCNT with BLDY, and the line's active layers with
  // its sprite flags (bit 31 set; a key of 0 holds none). The key is the
  // registers' values themselves: any write or state load that changes
  // one makes the next line work them out again.
  u32 line_effects_key[2];
  u32 line_effects_blend_control;
  u32 line_effects_flags;
  // POWCNT1 as the frame started (video_2d_set_power): whether the LCDs
  // and this engine have power, and (engine A) the 3D rendering engine.
  // An engine without power shows black; the 3D layer of an unpowered
  // rendering engine is transparent. Decided once a frame.
  u8 powered;
  u8 powered_3d;
};

static_assert(std::is_trivially_copyable_v<video_2d_struct>);

void initialize_video_2d(video_2d_struct *video_2d, u32 engine_number, video_struct *video);
void reset_video_2d(video_2d_struct *video_2d);
void video_2d_set_power(video_2d_struct *video_2d, u32 power_control);
void video_2d_queue_event(video_2d_struct *video_2d, u32 address, u32 value, u32 byte_width,
                          u32 scanline_number);
void video_2d_process_event(video_2d_struct *video_2d, video_2d_event_struct *event);
void video_2d_render_scanlines(video_2d_struct *video_2d, u32 scanline, u32 end_scanline,
                               capture_settings_struct *capture_settings);
void video_2d_empty_event_list(video_2d_struct *video_2d);
// Applies the queued writes made during a line up to `line` without drawing.
void video_2d_apply_events(video_2d_struct *video_2d, u32 line);

void video_2d_set_display_control(video_2d_struct *video_2d, u32 value);
void video_2d_set_bg_control(video_2d_struct *video_2d, u32 layer, u32 value);
void video_2d_update_bg_mode(video_2d_struct *video_2d);
void video_2d_reorder_layers(video_2d_struct *video_2d);
void video_2d_reload_screen_ptr(video_2d_struct *video_2d, u32 power_control_high);
void video_2d_update_layer_bases(video_2d_struct *video_2d);
// Sorts the active backgrounds into bg_text_layers and bg_other_layers;
// code (and tests) that change bg_layer_order, active_bg_layers, a
// layer's render_function, bg_control or direct_bank_ptr call it after.
void video_2d_sort_bg_layers(video_2d_struct *video_2d);
// One register write at offset (bits 0-11 of the event address).
void video_2d_process_register_write(video_2d_struct *video_2d, u32 offset, u32 value,
                                     u32 byte_width);

void video_2d_store_savestate(video_2d_struct *video_2d, mem_file_struct *savestate_file,
                              u32 version);
void video_2d_load_savestate(video_2d_struct *video_2d, mem_file_struct *savestate_file,
                             u32 version);

// Line output (video_2d_output.cpp), the sprite lists (video_2d_obj.cpp)
// and the background renderers (video_2d_bg.cpp, video_2d_affine.cpp,
// video_2d_bitmap.cpp; the kernels they are built from are declared in
// video_2d_bg.h).
// Draws a line into the host row at _dest and returns what the row now
// holds for the screen's row tracking: 0 (content without a tag), a tag,
// or SCREEN_ROW_UNCHANGED when the row was not written.
u32 render_scanline(video_2d_struct *video_2d, u8 *_dest, u32 line,
                    capture_settings_struct *capture_settings);
void video_2d_reorder_obj(video_2d_struct *video_2d);
// The same lists with every entry through the general decoding (tests).
void video_2d_reorder_obj_general(video_2d_struct *video_2d);
// The same lists with the runs of plain entries through their C form, the
// twin of the assembly one (tests).
void video_2d_reorder_obj_generic(video_2d_struct *video_2d);
void video_2d_map_bg_direct_layers(video_2d_struct *video_2d);
void render_scanline_tiled(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                           u32 *render_visibility, u32 line);
void render_scanline_null(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                          u32 *render_visibility, u32 line);
void render_scanline_affine_normal(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                   u32 *render_visibility, u32 line);
void render_scanline_affine_extended(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                     u32 *render_visibility, u32 line);
void render_scanline_bitmap_8bpp(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                 u32 *render_visibility, u32 line);
void render_scanline_bitmap_16bpp(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                  u32 *render_visibility, u32 line);

// Test seam: when set, called after each drawn line with the engine and the
// line, before the writes made during that line are applied. Null in the
// program.
typedef void (*video_2d_line_observer_type)(video_2d_struct *video_2d, u32 line);
extern video_2d_line_observer_type video_2d_line_observer;

#pragma GCC visibility pop
#endif
