// Decoded rows of the 4 bpp text layers: each row of a layer's map, the
// whole map wide, drawn once by the text renderer into colours and
// visibility bits and kept; a line is then the row at its vertical scroll
// read from its horizontal scroll, wrapping around the map's width. The
// rows are made from the map, the tiles the map uses and the palette; the
// layer keeps copies of them and its rows are drawn again once any of
// them holds other bytes. VRAM is compared once in each call of
// video_2d_render_scanlines (the CPUs do not run while lines are drawn),
// and on every line drawn outside such a call; the palette is compared
// again after a replayed palette write; the layer's bases, size and
// palette pointer are compared on every line. A row is drawn the first
// time a line shows it after the rows were made stale. A layer whose
// sources changed in two calls in a row is left to the text renderer
// until a call finds them unchanged. The rows of a 256-pixel-wide map
// take about half a megabyte.
#include "video_2d_bg.h"
#include "video_2d_kernels.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstring>

#define TEXT_ROWS_SIDE 512

struct text_rows_struct {
  const video_2d_struct *video_2d;
  const u8 *map;
  const u8 *tiles;
  const u16 *palette;
  u32 size;
  // The map's width and height less one, in pixels (from size).
  u32 column_mask;
  u32 row_mask;
  // The call of video_2d_render_scanlines in which VRAM was last found
  // unchanged (0: none), and the palette write count then.
  u32 render_batch;
  u32 palette_writes;
  // Calls in a row that found the sources changed: from the second on,
  // the layer is left to the text renderer for the call (a map rewritten
  // every frame would have each of its rows drawn and then copied).
  u32 changed_calls;
  // Rows drawn with another generation than the layer's are stale.
  u32 generation;
  u32 row_generations[TEXT_ROWS_SIDE];
  // The tiles the map uses, one bit each.
  u32 tiles_used[32];
  u8 map_copy[0x2000];
  u16 palette_copy[256];
  u8 tiles_copy[1024 * 32];
  // Each row twice over, and the start of a third time: a line's 272
  // elements and 9 visibility words are read in one piece from any scroll.
  alignas(16) u16 colors[TEXT_ROWS_SIDE][2 * TEXT_ROWS_SIDE + BG_LINE_BUFFER_SIZE - 256];
  u32 visibility[TEXT_ROWS_SIDE][2 * TEXT_ROWS_SIDE / 32 + 1];
};

void *video_2d_cache_memory(size_t bytes) {
  void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

// One table of four layers per engine, made on the engine's first line:
// each engine's lines are drawn by one thread at a time, so the pointer
// needs no guard (a function-local static would take a barrier a line).
// The NEON dispatcher's line (src/arm/video_2d_text_rows.S) reads the
// tables and the rows' fields at these offsets.
extern "C" text_rows_struct *video_2d_text_rows_tables[2];
text_rows_struct *video_2d_text_rows_tables[2];
static_assert(offsetof(text_rows_struct, video_2d) == 0 && offsetof(text_rows_struct, map) == 4 &&
              offsetof(text_rows_struct, tiles) == 8 && offsetof(text_rows_struct, palette) == 12 &&
              offsetof(text_rows_struct, size) == 16 &&
              offsetof(text_rows_struct, column_mask) == 20 &&
              offsetof(text_rows_struct, row_mask) == 24 &&
              offsetof(text_rows_struct, render_batch) == 28 &&
              offsetof(text_rows_struct, palette_writes) == 32 &&
              offsetof(text_rows_struct, changed_calls) == 36 &&
              offsetof(text_rows_struct, generation) == 40 &&
              offsetof(text_rows_struct, row_generations) == 44 &&
              offsetof(text_rows_struct, colors) == 43696 &&
              sizeof(text_rows_struct::colors[0]) == 2080 &&
              offsetof(text_rows_struct, visibility) == 1108656 &&
              sizeof(text_rows_struct::visibility[0]) == 132 &&
              sizeof(text_rows_struct) == 1176240);

static text_rows_struct *text_rows_table(u32 engine) {
  text_rows_struct *table = video_2d_text_rows_tables[engine];
  if (__builtin_expect(table == nullptr, 0)) {
    table = static_cast<text_rows_struct *>(video_2d_cache_memory(sizeof(text_rows_struct) * 4));
    video_2d_text_rows_tables[engine] = table;
  }
  return table;
}

// Map bytes: one 2 KB block, two for a wide or a tall map, four for both.
static u32 text_rows_map_bytes(u32 size) { return 0x800u << ((size & 1) + (size >> 1)); }

static bool text_rows_same_palette(const text_rows_struct *rows) {
  return video_2d_bytes_equal(rows->palette_copy, rows->palette, sizeof(rows->palette_copy));
}

static bool text_rows_same_vram(const text_rows_struct *rows) {
  return video_2d_bytes_equal(rows->map_copy, rows->map, text_rows_map_bytes(rows->size)) &&
         video_2d_used_tiles_unchanged(rows->tiles_used, 32, rows->tiles_copy, rows->tiles, 32);
}

// New copies of what the rows are made from; every row stale.
static void text_rows_restart(text_rows_struct *rows) {
  u32 map_bytes = text_rows_map_bytes(rows->size);
  memcpy(rows->map_copy, rows->map, map_bytes);
  memcpy(rows->palette_copy, rows->palette, sizeof(rows->palette_copy));
  memset(rows->tiles_used, 0, sizeof(rows->tiles_used));
  for (u32 i = 0; i < map_bytes; i += 2) {
    u32 tile = (rows->map_copy[i] | rows->map_copy[i + 1] << 8) & 0x3FF;
    video_2d_copy_used_tile(rows->tiles_used, rows->tiles_copy, rows->tiles, tile, 32);
  }
  if (++rows->generation == 0) {
    memset(rows->row_generations, 0, sizeof(rows->row_generations));
    rows->generation = 1;
  }
}

// The layer's rows, made stale unless what they are made from is
// unchanged; null when the text renderer is to draw the layer.
__attribute__((noinline)) static text_rows_struct *text_rows_check(
    text_rows_struct *rows, const video_2d_struct *video_2d,
    const video_2d_bg_layer_struct *layer) {
  const u8 *map = layer->vram_map + layer->map_base;
  const u8 *tiles = layer->vram_map + layer->tile_base;
  u32 size = layer->bg_control >> 14;
  u32 batch = video_2d->render_batch;
  if (rows->video_2d == video_2d && rows->map == map && rows->tiles == tiles &&
      rows->palette == layer->palette && rows->size == size) {
    if (batch != 0 && rows->render_batch == batch) {
      if (rows->changed_calls >= 2) return nullptr;
      if (rows->palette_writes == video_2d->palette_writes) return rows;
      rows->palette_writes = video_2d->palette_writes;
      if (text_rows_same_palette(rows)) return rows;
    } else if (text_rows_same_vram(rows) && text_rows_same_palette(rows)) {
      rows->render_batch = batch;
      rows->palette_writes = video_2d->palette_writes;
      rows->changed_calls = 0;
      return rows;
    }
  }
  if (batch != 0 && rows->render_batch != batch) rows->changed_calls++;
  rows->video_2d = video_2d;
  rows->map = map;
  rows->tiles = tiles;
  rows->palette = layer->palette;
  rows->size = size;
  rows->column_mask = (size & 1) ? 511 : 255;
  rows->row_mask = (size & 2) ? 511 : 255;
  text_rows_restart(rows);
  rows->render_batch = batch;
  rows->palette_writes = video_2d->palette_writes;
  return batch != 0 && rows->changed_calls >= 2 ? nullptr : rows;
}

// The common case of text_rows_check, inline: the same layer, sources and
// palette writes within the call of video_2d_render_scanlines in which
// they were found unchanged (each of these is one of text_rows_check's
// conditions for returning the rows as they are). `batch` is not 0.
static inline bool text_rows_current(const text_rows_struct *rows, const video_2d_struct *video_2d,
                                     const video_2d_bg_layer_struct *layer, u32 batch,
                                     u32 palette_writes) {
  const u8 *vram = layer->vram_map;
  return rows->render_batch == batch && rows->palette_writes == palette_writes &&
         rows->changed_calls < 2 && rows->video_2d == video_2d &&
         rows->map == vram + layer->map_base && rows->tiles == vram + layer->tile_base &&
         rows->palette == layer->palette && rows->size == (u32)(layer->bg_control >> 14);
}

// Row y drawn by the text renderer, 256 pixels at a time, straight into
// the row: the layer scrolled to the row and to each 256-pixel half. The
// renderer writes 264 colours from pixel 0 of the half (the fine scroll is
// 0); the 8 past a half are the next half's, drawn after, or the second
// copy's, written after. The copies go 32 bytes a step (the library's copy
// costs about three times as much for these sizes).
static void text_rows_draw(text_rows_struct *rows, const video_2d_bg_layer_struct *layer, u32 y) {
  // The record copied 32 bytes a step and its last 16 bytes (a library
  // call otherwise).
  static_assert(sizeof(video_2d_bg_layer_struct) == 5 * 32 + 16);
  alignas(16) video_2d_bg_layer_struct row_layer;
  render_masks_copy(reinterpret_cast<u32 *>(&row_layer), reinterpret_cast<const u32 *>(layer), 5);
  memcpy(reinterpret_cast<u8 *>(&row_layer) + 5 * 32, reinterpret_cast<const u8 *>(layer) + 5 * 32,
         16);
  u32 halves = (rows->size & 1) ? 2 : 1;
  u16 *colors = rows->colors[y];
  u32 *visibility = rows->visibility[y];
  for (u32 half = 0; half < halves; half++) {
    row_layer.horizontal_offset = (u16)(half * 256);
    row_layer.vertical_offset = (u16)y;
    text_lines_4bpp_struct lines = {&row_layer, colors + half * 256, visibility + half * 8, 0, 1};
    render_scanline_tiled_lines_4bpp(&lines);
  }
  // Each 256 colours are 16 masks' bytes, each 256 visibility bits one.
  static_assert(offsetof(text_rows_struct, colors) % 16 == 0 &&
                sizeof(text_rows_struct::colors[0]) % 16 == 0 &&
                (BG_LINE_BUFFER_SIZE - 256) * 2 == 32);
  u32 width = halves * 256;
  render_masks_copy(reinterpret_cast<u32 *>(colors + width), reinterpret_cast<const u32 *>(colors),
                    halves * 16);
  render_masks_copy(reinterpret_cast<u32 *>(colors + 2 * width),
                    reinterpret_cast<const u32 *>(colors), 1);
  render_masks_copy(visibility + width / 32, visibility, halves);
  visibility[2 * width / 32] = visibility[0];
  rows->row_generations[y] = rows->generation;
}

// Row y of current rows drawn for the NEON dispatcher's line
// (src/arm/video_2d_text_rows.S), which reads it right after.
extern "C" void text_rows_draw_row(text_rows_struct *rows, const video_2d_bg_layer_struct *layer,
                                   u32 y) {
  text_rows_draw(rows, layer, y);
}

// The line from its row: colours of pixels -8 to 263 (the text renderer
// draws 264 from -(scroll & 7); the guard elements hold no pixel), the
// visibility of pixels 0 to 255. With `in_place`, *in_place points at the
// colours in the row instead of their being copied to `buffer`.
static inline void text_rows_line(const text_rows_struct *rows, u32 y, u32 scroll, u16 *buffer,
                                  u32 *visibility, u16 **in_place) {
  u32 width_mask = rows->column_mask;
  scroll &= width_mask;
  // Element 0 of the row copy is pixel -8 of scroll 8.
  const u16 *colors = rows->colors[y] + ((scroll - BG_LINE_BUFFER_MARGIN) & width_mask);
  const u32 *bits = rows->visibility[y] + (scroll >> 5);
  if (in_place != nullptr) {
    // The compositor only reads its lines.
    *in_place = const_cast<u16 *>(colors);
    render_scanline_text_row_visibility(bits, scroll & 31, visibility);
    return;
  }
  render_scanline_text_row_line(colors, bits, scroll & 31, buffer - BG_LINE_BUFFER_MARGIN,
                                visibility);
}

void render_scanline_text_row_visibility_generic(const u32 *bits, u32 shift, u32 *visibility) {
  for (u32 k = 0; k < 8; k++)
    visibility[k] = (u32)((((u64)bits[k + 1] << 32) | bits[k]) >> shift);
}

void render_scanline_text_row_line_generic(const u16 *colors, const u32 *bits, u32 shift,
                                           u16 *line, u32 *visibility) {
  memcpy(line, colors, BG_LINE_BUFFER_SIZE * 2);
  render_scanline_text_row_visibility_generic(bits, shift, visibility);
}

#ifndef __ARM_NEON
void render_scanline_text_row_visibility(const u32 *bits, u32 shift, u32 *visibility) {
  render_scanline_text_row_visibility_generic(bits, shift, visibility);
}

void render_scanline_text_row_line(const u16 *colors, const u32 *bits, u32 shift, u16 *line,
                                   u32 *visibility) {
  render_scanline_text_row_line_generic(colors, bits, shift, line, visibility);
}
#endif

extern "C" u32 render_scanline_text_rows(const video_2d_struct *video_2d,
                                         const text_lines_4bpp_struct *lines,
                                         u32 mask) {
  text_rows_struct *table = text_rows_table(video_2d->engine_number & 1);
  if (table == nullptr) return mask;
  u32 batch = video_2d->render_batch;
  u32 palette_writes = video_2d->palette_writes;
  u16 **pointers = video_2d->bg_line_pointers;
  u32 unread = 0;
  for (u32 left = mask; left != 0; left &= left - 1) {
    u32 number = (u32)__builtin_ctz(left);
    const video_2d_bg_layer_struct *layer = &video_2d->bg_layers[number];
    text_rows_struct *rows = &table[number];
    if (__builtin_expect(batch == 0 || !text_rows_current(rows, video_2d, layer, batch,
                                                          palette_writes), 0)) {
      rows = text_rows_check(rows, video_2d, layer);
      if (rows == nullptr) {
        unread |= 1u << number;
        continue;
      }
    }
    u32 y = (layer->vertical_offset + lines->line) & rows->row_mask;
    if (rows->row_generations[y] != rows->generation) text_rows_draw(rows, layer, y);
    text_rows_line(rows, y, layer->horizontal_offset, lines->buffers + number * BG_LINE_BUFFER_SIZE,
                   lines->visibility + number * 8,
                   pointers != nullptr ? pointers + number : nullptr);
  }
  return unread;
}
