// Background layers of the 2D engines: the dispatcher that draws every
// enabled layer of a line, mosaic, and the line kernels the text, affine and
// bitmap renderers are built from. Every kernel has a plain C++ form (the
// `_generic` name), which is the build where NEON is absent and the oracle
// the NEON form is tested against; the plain name is the form the program
// uses.
#ifndef VIDEO_2D_BG_H
#define VIDEO_2D_BG_H

#include <cstring>

#include "video_2d.h"

#pragma GCC visibility push(hidden)
// A layer's line buffer: pixel 0 at element 8, 8-element guards on each side.
#define BG_LINE_BUFFER_SIZE 272
#define BG_LINE_BUFFER_MARGIN 8

// Scratch sizes of the affine span method: up to 256 positions per axis and
// twice that merged (the merge never runs past its array even when both
// lists are full),
// plus the slack the kernels' 16- and 32-byte block writes need.
#define AFFINE_SCRATCH_SLACK 32
#define AFFINE_TILE_WIDTHS_SIZE (256 + AFFINE_SCRATCH_SLACK)
#define AFFINE_MERGED_WIDTHS_SIZE (512 + 2 + AFFINE_SCRATCH_SLACK)
#define AFFINE_MAP_INDEXES_SIZE (512 + 1 + AFFINE_SCRATCH_SLACK)
#define AFFINE_PIXEL_BUFFER_SIZE (256 + 8 + AFFINE_SCRATCH_SLACK)
// Steps beyond this many 1/256 pixels cross more than one tile edge per
// pixel; such lines are drawn one span per pixel.
#define AFFINE_SPAN_STEP_LIMIT 2047

extern const u32 mosaic_masks[16];

// Draws every active background layer of one engine for one line: layer n
// into the line buffer at bg_buffers + n * BG_LINE_BUFFER_SIZE (bg_buffers
// points at element 8 of buffer 0; the buffers follow each other) and its
// 256-bit visibility mask at bg_visibility + n * 8. In assembly on ARM
// (src/arm/video_2d_bg_text.S, which draws the 4 bpp text layers itself
// and takes the layers' sort kept by video_2d_sort_bg_layers);
// render_scanline_bg_generic is its plain form, which sorts them afresh.
extern "C" void render_scanline_bg(video_2d_struct *video_2d, u16 *bg_buffers,
                                   u32 *bg_visibility, u32 line);
void render_scanline_bg_generic(video_2d_struct *video_2d, u16 *bg_buffers, u32 *bg_visibility,
                                u32 line);
// Line 0 reloads the reference points of BG2 and BG3 from their registers
// and marks their derived affine values for recomputation; every further
// drawn line advances them by PB and PD. Called by the line output.
void video_2d_step_affine_references(video_2d_struct *video_2d, u32 line);

void render_scanline_apply_mosaic_visibility(u32 *visibility, u32 h_mosaic);
void render_scanline_apply_mosaic(u16 *render_buffer, u32 h_mosaic);

// Test seam: when set, called at the end of render_scanline_bg with the
// engine's layer buffers and masks (as render_scanline_bg got them) and the
// line. Null in the program.
typedef void (*video_2d_bg_line_observer_type)(video_2d_struct *video_2d, u16 *bg_buffers,
                                               u32 *bg_visibility, u32 line);
extern video_2d_bg_line_observer_type video_2d_bg_line_observer;

// Text background, plain form, and the map-row staging both forms share:
// the 64 entries of the line's two screen blocks, in display order, read
// from the map offsets *first and *second.
inline void render_scanline_tiled_row_blocks(const video_2d_bg_layer_struct *bg_layer, u32 y,
                                             u32 *first, u32 *second) {
  u32 control = bg_layer->bg_control;
  u32 wide = (control >> 14) & 1;
  u32 row_offset = bg_layer->map_base + ((y >> 3) & 31) * 64;
  // The lower half of a tall map: 2 KB in, 4 KB when the map is also wide.
  if ((y & 0x100) && (control & 0x8000)) row_offset += wide ? 0x1000 : 0x800;
  *first = row_offset;
  *second = row_offset + (wide ? 0x800 : 0);
  if (wide && (bg_layer->horizontal_offset & 0x100)) {
    *first = *second;
    *second = row_offset;
  }
}

void render_scanline_tiled_stage_row(const video_2d_bg_layer_struct *bg_layer, u32 y, u16 *row);

// Zeroed memory for the layer caches, kept out of the program's static
// data: megabytes there would move the translation cache, which is static
// data too, out of branch range of the recompiler's runtime. Pages cost
// nothing until touched; null when the system has none to give.
void *video_2d_cache_memory(size_t bytes);
// Whether `bytes` bytes (a multiple of 32) at a and b are the same. The
// layer caches compare their copies with VRAM and the palette with it once
// a frame; the NEON form reads 32 bytes a step and tests once at the end,
// about a third of the library comparison's instructions. The plain twin
// is memcmp.
bool video_2d_bytes_equal(const void *a, const void *b, u32 bytes);
bool video_2d_bytes_equal_generic(const void *a, const void *b, u32 bytes);

// The tiles a decoded layer cache uses, one bit a tile in `used`: a tile
// not yet marked is marked and copied; the marked ones compared with VRAM.
inline void video_2d_copy_used_tile(u32 *used, u8 *copies, const u8 *tiles, u32 tile,
                                    u32 tile_bytes) {
  if (used[tile >> 5] & (1u << (tile & 31))) return;
  used[tile >> 5] |= 1u << (tile & 31);
  memcpy(copies + tile * tile_bytes, tiles + tile * tile_bytes, tile_bytes);
}

inline bool video_2d_used_tiles_unchanged(const u32 *used, u32 words, const u8 *copies,
                                          const u8 *tiles, u32 tile_bytes) {
  for (u32 word = 0; word < words; word++) {
    for (u32 bits = used[word]; bits != 0; bits &= bits - 1) {
      u32 offset = (word * 32 + (u32)__builtin_ctz(bits)) * tile_bytes;
      if (!video_2d_bytes_equal(copies + offset, tiles + offset, tile_bytes)) return false;
    }
  }
  return true;
}

// The 4 bpp text layers of one line drawn in one call: line `line` of layer
// n for every bit n of `mask`, the layer at layers + n, its colours to
// buffers + n * BG_LINE_BUFFER_SIZE and its visibility to visibility + n * 8,
// as render_scanline_tiled draws a 4 bpp layer without mosaic. The NEON
// form (src/arm/video_2d_bg_text.S) reads the fields at offsets pinned in
// src/arm/video_2d_bg_neon.cpp.
struct text_lines_4bpp_struct {
  video_2d_bg_layer_struct *layers;
  u16 *buffers;
  u32 *visibility;
  u32 line;
  u32 mask;
};
extern "C" void render_scanline_tiled_lines_4bpp(const text_lines_4bpp_struct *lines);
// The 4 bpp text layers of `mask` (bit n for layer n of the engine, none
// with mosaic) drawn from their decoded rows (video_2d_text_rows.cpp) into
// the buffers of `lines` as render_scanline_tiled_lines_4bpp draws them
// (pixels -(scroll & 7) to 263 - (scroll & 7) and the visibility; the
// other guard elements may be written too); returns the layers of `mask`
// left for the text renderer. Called by the dispatcher. While the engine's
// bg_line_pointers is set, a layer's colours are not copied: its pointer
// there is set to the row, read in place (element 8 its pixel 0).
extern "C" u32 render_scanline_text_rows(const video_2d_struct *video_2d,
                                         const text_lines_4bpp_struct *lines, u32 mask);
// The same, the common case written in NEON assembly (the NEON
// dispatcher's), the others through render_scanline_text_rows.
extern "C" u32 render_scanline_text_rows_fast(const video_2d_struct *video_2d,
                                              const text_lines_4bpp_struct *lines, u32 mask);
// A line from a decoded row: BG_LINE_BUFFER_SIZE colours from `colors` to
// `line` (any halfword alignment), and 8 visibility words, word k being
// bits 32k + shift to 32k + shift + 31 of the row's bits (bits[k] and
// bits[k + 1]; shift 0 to 31).
void render_scanline_text_row_line(const u16 *colors, const u32 *bits, u32 shift, u16 *line,
                                   u32 *visibility);
void render_scanline_text_row_line_generic(const u16 *colors, const u32 *bits, u32 shift,
                                           u16 *line, u32 *visibility);
// Only the 8 visibility words of such a line (the colours left in the row,
// read in place).
extern "C" void render_scanline_text_row_visibility(const u32 *bits, u32 shift, u32 *visibility);
void render_scanline_text_row_visibility_generic(const u32 *bits, u32 shift, u32 *visibility);
// Draws layer `number`, one that is not a 4 bpp text layer without mosaic,
// into its buffers of `lines`; called by the dispatcher for each such layer.
extern "C" void render_scanline_bg_layer(video_2d_struct *video_2d, u32 number,
                                         const text_lines_4bpp_struct *lines);
// The NEON dispatcher's form of render_scanline_bg_layer
// (src/arm/video_2d_affine_layer.S): an affine layer drawn from its
// current decoded texture without the calls in between, every other
// layer through render_scanline_bg_layer.
extern "C" void render_scanline_bg_layer_fast(video_2d_struct *video_2d, u32 number,
                                              const text_lines_4bpp_struct *lines);
void render_scanline_tiled_lines_4bpp_generic(const text_lines_4bpp_struct *lines);
void render_scanline_tiled_generic(video_2d_bg_layer_struct *bg_layer, u16 *render_buffer,
                                   u32 *render_visibility, u32 line);

// dest[i] = palette[src[i] & 0xFFF] for i in 0..width, in groups of eight:
// converts 8 * (width / 8 + 1) entries. dest may equal src or lie below it.
void render_scanline_palette_lookup_8bpp(u16 *dest, const u16 *src, const u16 *palette,
                                         u32 width);
void render_scanline_palette_lookup_8bpp_generic(u16 *dest, const u16 *src, const u16 *palette,
                                                 u32 width);

// Affine span kernels ("width" is the index of the run's last pixel).
u32 render_scanline_affine_setup_tile_widths(s32 d, s32 s, u32 width, u8 *tile_widths,
                                             u32 dp_inv);
u32 render_scanline_affine_setup_tile_widths_generic(s32 d, s32 s, u32 width, u8 *tile_widths,
                                                     u32 dp_inv);
u32 render_scanline_affine_merge_tile_widths(const u8 *tile_widths_x, const u8 *tile_widths_y,
                                             u8 *tile_widths, u32 tiles_x, u32 tiles_y);
void render_scanline_affine_setup_map_indexes_extended(const u8 *tile_widths, u16 *map_indexes,
                                                       u32 tiles, s32 source_x, s32 source_y,
                                                       s32 dx, s32 dy, u32 wrap_mask,
                                                       u32 map_pitch_shift);
void render_scanline_affine_setup_map_indexes_extended_generic(const u8 *tile_widths,
                                                               u16 *map_indexes, u32 tiles,
                                                               s32 source_x, s32 source_y, s32 dx,
                                                               s32 dy, u32 wrap_mask,
                                                               u32 map_pitch_shift);
void render_scanline_affine_diff_tile_widths(u8 *tile_widths, u32 tiles, u32 width);
void render_scanline_affine_diff_tile_widths_generic(u8 *tile_widths, u32 tiles, u32 width);
void render_scanline_affine_setup_map_indexes_b_extended(u16 *map_indexes, s32 source_x,
                                                         s32 source_y, s32 dx, s32 dy,
                                                         u32 wrap_mask, u32 map_pitch_shift);
void render_scanline_affine_setup_map_indexes_b_extended_generic(u16 *map_indexes, s32 source_x,
                                                                 s32 source_y, s32 dx, s32 dy,
                                                                 u32 wrap_mask,
                                                                 u32 map_pitch_shift);

// Layers of 8-bit map entries read every pixel's map entry on its own: no
// spans. Pixel i of the run lies at texture position (source_x + i * dx,
// source_y + i * dy), its map entry at ((x >> 11) & wrap_mask) +
// (((y >> 11) & wrap_mask) << map_pitch_shift) (map_pitch_shift 4 to 7
// and wrap_mask (1 << map_pitch_shift) - 1, as the layer sizes give them;
// the NEON form takes the wrap from the pitch alone).
struct affine_direct_run_struct {
  const u8 *map_base_ptr;
  const u8 *tile_base_ptr;
  const u16 *palette;
  s32 source_x;
  s32 source_y;
  s32 dx;
  s32 dy;
  u32 wrap_mask;
  u32 map_pitch_shift;
  // The index of the run's last pixel.
  u32 width;
};
// Colours to render_buffer and the tiles' values to pixel_values for pixels
// 0 to width; the NEON form writes whole blocks of eight, up to 7 elements
// past the run, and reads the palette's halfword after entry 255.
void render_scanline_affine_direct_8bpp(const affine_direct_run_struct *run, u16 *render_buffer,
                                        u8 *pixel_values);
void render_scanline_affine_direct_8bpp_generic(const affine_direct_run_struct *run,
                                                u16 *render_buffer, u8 *pixel_values);
// A whole line (width 255): colours and, in place of the values, the
// line's visibility (bit i of word k for pixel 32k + i not 0).
void render_scanline_affine_direct_8bpp_visible(const affine_direct_run_struct *run,
                                                u16 *render_buffer, u32 *visibility);
void render_scanline_affine_direct_8bpp_visible_generic(const affine_direct_run_struct *run,
                                                        u16 *render_buffer, u32 *visibility);
// The same whole line of a layer of 8-bit map entries, its run read from
// the layer's record (bases, palette, current reference point, PA, PC, map
// size).
void render_scanline_affine_direct_8bpp_layer_visible(const video_2d_bg_layer_struct *bg_layer,
                                                      u16 *render_buffer, u32 *visibility);
void render_scanline_affine_direct_8bpp_layer_visible_generic(
    const video_2d_bg_layer_struct *bg_layer, u16 *render_buffer, u32 *visibility);

// A whole line of a layer of 8-bit map entries read from its decoded
// texture (video_2d_affine_texture.cpp): one word a texel, its colour in
// the low half and, in the high half, 0xFFFF where the texel's value is
// not 0, at index (ty << (map_pitch_shift + 3)) + tx, for maps of 16 and
// 32 tiles a side (map_pitch_shift 4 or 5). Pixel i's texel is the one at
// (source_x + i * dx, source_y + i * dy), in 1/256 texels, wrapping
// around the map. Colours of pixels 0-255 to render_buffer, their
// visibility to visibility.
struct affine_texture_run_struct {
  const u32 *texels;
  s32 source_x;
  s32 source_y;
  s32 dx;
  s32 dy;
  u32 map_pitch_shift;
};
void render_scanline_affine_texture(const affine_texture_run_struct *run, u16 *render_buffer,
                                    u32 *visibility);
void render_scanline_affine_texture_generic(const affine_texture_run_struct *run,
                                            u16 *render_buffer, u32 *visibility);
// The whole line of a wrapping (or wholly inside) layer of 8-bit map
// entries from its decoded texture, made or checked first; false, with
// nothing drawn, for map sizes the textures do not cover.
bool render_scanline_affine_texture_layer(const video_2d_bg_layer_struct *bg_layer,
                                          u16 *render_buffer, u32 *visibility);

// Layers of 16-bit map entries (flips, palette banks): one map fetch per span (tile_widths, 0-terminated; a
// first width of 0 is 256 pixels; one map index per span), then every pixel
// of the run through its tile and the palette.
struct affine_pixel_run_struct {
  const u8 *tile_widths;
  const u16 *map_indexes;
  const u8 *map_base_ptr;
  const u8 *tile_base_ptr;
  const u16 *palette;
  // Texture position of the run's first pixel and the step per pixel.
  s32 source_x;
  s32 source_y;
  s32 dx;
  s32 dy;
};
// Writes colours to render_buffer and palette indexes (the tile's values) to
// pixel_values for every pixel of the run; the NEON forms write whole
// blocks of eight, up to 7 elements past the run.
typedef void (*affine_render_pixels_function)(const affine_pixel_run_struct *run,
                                              u16 *render_buffer, u8 *pixel_values);
#define AFFINE_RENDER_PIXELS_DECLARE(name)                                                \
  void name(const affine_pixel_run_struct *run, u16 *render_buffer, u8 *pixel_values);    \
  void name##_generic(const affine_pixel_run_struct *run, u16 *render_buffer, u8 *pixel_values)
AFFINE_RENDER_PIXELS_DECLARE(render_scanline_affine_render_pixels_extended_normal);
AFFINE_RENDER_PIXELS_DECLARE(render_scanline_affine_render_pixels_extended_extended);

// Edge state of one axis in pixels with 32 fraction bits.
s64 ceil_div(s64 a, s64 b);
void video_2d_bg_layer_affine_setup_edges(s32 source, s32 d, s32 max, s32 dm, s64 *edge_base,
                                          s64 *edge_step, s64 *edge_width);
void render_scanline_update_affine_variables(video_2d_bg_layer_struct *bg_layer);
void render_scanline_update_affine_variables_wrap(video_2d_bg_layer_struct *bg_layer);
void render_scanline_update_affine_variables_bitmap(video_2d_bg_layer_struct *bg_layer);
// The pixels left..right of the line that lie inside a layer that does not
// wrap, from its edge state, which steps to the next line. False when none.
bool affine_clip_line(video_2d_bg_layer_struct *bg_layer, s32 *left_out, s32 *right_out);

// Visibility packers: bytes left_edge >> 3 to right_edge >> 3 of the mask,
// the pixel buffer read from its start for the first of those blocks.
void render_scanline_set_visibility_8bpp(const u8 *pixel_visibility_buffer, u32 *visibility_buffer,
                                         u32 left_edge, u32 right_edge);
void render_scanline_set_visibility_8bpp_generic(const u8 *pixel_visibility_buffer,
                                                 u32 *visibility_buffer, u32 left_edge,
                                                 u32 right_edge);
void render_scanline_set_visibility_16bpp(const u16 *pixel_visibility_buffer,
                                          u32 *visibility_buffer, u32 left_edge, u32 right_edge);
void render_scanline_set_visibility_16bpp_generic(const u16 *pixel_visibility_buffer,
                                                  u32 *visibility_buffer, u32 left_edge,
                                                  u32 right_edge);
// The 256-bit mask of a row of 256 u16 pixels: bit i = bit 15 of pixel i.
void render_scanline_set_visibility_full_16bpp(const u16 *pixels, u32 *visibility);
void render_scanline_set_visibility_full_16bpp_generic(const u16 *pixels, u32 *visibility);

void video_2d_map_bg_direct_layer(video_2d_struct *video_2d, u32 layer_number);

#pragma GCC visibility pop
#endif
