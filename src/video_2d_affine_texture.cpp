// Decoded textures of the affine layers of 8-bit map entries: the map's
// texels, each with its colour and visibility, laid out as one bitmap, so
// that a line costs one load a pixel instead of a map entry, a texel and a
// colour. A texture is made from the map, the tiles the map uses and the
// palette, and keeps copies of them: it is used only while they hold the
// same bytes. VRAM is compared once in each call of
// video_2d_render_scanlines (the CPUs do not run while lines are drawn),
// and on every line drawn outside such a call; the palette is compared
// again after a replayed palette write; the layer's bases, map size, VRAM
// view and palette are compared on every line.
#include "video_2d_bg.h"

#include <cstddef>
#include <cstring>

// Maps of 16 and 32 tiles a side: textures of 128 and 256 texels.
#define AFFINE_TEXTURE_PITCH_MIN 4
#define AFFINE_TEXTURE_PITCH_MAX 5
#define AFFINE_TEXTURE_MAX_SIDE (8u << AFFINE_TEXTURE_PITCH_MAX)
#define AFFINE_TEXTURE_MAX_ENTRIES (1u << (2 * AFFINE_TEXTURE_PITCH_MAX))

struct affine_texture_struct {
  const video_2d_bg_layer_struct *layer;
  const u8 *map;
  const u8 *tiles;
  const u16 *palette;
  u32 pitch_shift;
  // The call of video_2d_render_scanlines in which VRAM was last found
  // unchanged (0: none), and the palette write count then.
  u32 render_batch;
  u32 palette_writes;
  // The tiles the map uses, one bit each.
  u32 tiles_used[8];
  u8 map_copy[AFFINE_TEXTURE_MAX_ENTRIES];
  u16 palette_copy[256];
  u8 tiles_copy[256 * 64];
  alignas(16) u32 texels[AFFINE_TEXTURE_MAX_SIDE * AFFINE_TEXTURE_MAX_SIDE];
};

// One table of two layers (BG2, BG3) per engine, made on the engine's
// first line: each engine's lines are drawn by one thread at a time, so
// the pointer needs no guard (a function-local static would take a
// barrier a line).
// The NEON dispatcher's layer call (src/arm/video_2d_affine_layer.S)
// reads the tables, the textures' fields and the layer's at these offsets.
extern "C" affine_texture_struct *video_2d_affine_texture_tables[2];
affine_texture_struct *video_2d_affine_texture_tables[2];
static_assert(offsetof(affine_texture_struct, layer) == 0 &&
              offsetof(affine_texture_struct, map) == 4 &&
              offsetof(affine_texture_struct, tiles) == 8 &&
              offsetof(affine_texture_struct, palette) == 12 &&
              offsetof(affine_texture_struct, pitch_shift) == 16 &&
              offsetof(affine_texture_struct, render_batch) == 20 &&
              offsetof(affine_texture_struct, palette_writes) == 24 &&
              offsetof(affine_texture_struct, texels) == 17984 &&
              sizeof(affine_texture_struct) == 280128);
static_assert(offsetof(video_2d_bg_layer_struct, video_2d) == 0 &&
              offsetof(video_2d_bg_layer_struct, vram_map) == 4 &&
              offsetof(video_2d_bg_layer_struct, palette) == 8 &&
              offsetof(video_2d_bg_layer_struct, render_function) == 24 &&
              offsetof(video_2d_bg_layer_struct, map_base) == 28 &&
              offsetof(video_2d_bg_layer_struct, tile_base) == 32 &&
              offsetof(video_2d_bg_layer_struct, affine_current_x) == 112 &&
              offsetof(video_2d_bg_layer_struct, affine_current_y) == 116 &&
              offsetof(video_2d_bg_layer_struct, bg_control) == 120 &&
              offsetof(video_2d_bg_layer_struct, affine_dx) == 126 &&
              offsetof(video_2d_bg_layer_struct, affine_dy) == 128 &&
              offsetof(video_2d_bg_layer_struct, affine_map_pitch_shift) == 140 &&
              offsetof(video_2d_bg_layer_struct, affine_settings_dirty) == 142 &&
              sizeof(video_2d_bg_layer_struct) == 176);

static affine_texture_struct *affine_texture_table(u32 engine) {
  affine_texture_struct *table = video_2d_affine_texture_tables[engine];
  if (__builtin_expect(table == nullptr, 0)) {
    table = static_cast<affine_texture_struct *>(
        video_2d_cache_memory(sizeof(affine_texture_struct) * 2));
    video_2d_affine_texture_tables[engine] = table;
  }
  return table;
}

static bool affine_texture_same_palette(const affine_texture_struct *texture) {
  return video_2d_bytes_equal(texture->palette_copy, texture->palette, sizeof(texture->palette_copy));
}

static bool affine_texture_same_vram(const affine_texture_struct *texture) {
  u32 entries = 1u << (2 * texture->pitch_shift);
  return video_2d_bytes_equal(texture->map_copy, texture->map, entries) &&
         video_2d_used_tiles_unchanged(texture->tiles_used, 8, texture->tiles_copy, texture->tiles,
                                       64);
}

// Copies what the texture is made from, then decodes it: texel (tx, ty)
// from map entry (tx >> 3, ty >> 3), its tile's row ty & 7, column tx & 7.
__attribute__((optimize("no-tree-slp-vectorize"))) static void affine_texture_make(
    affine_texture_struct *texture) {
  u32 pitch = texture->pitch_shift;
  u32 entries = 1u << (2 * pitch);
  memcpy(texture->map_copy, texture->map, entries);
  memcpy(texture->palette_copy, texture->palette, sizeof(texture->palette_copy));
  memset(texture->tiles_used, 0, sizeof(texture->tiles_used));
  for (u32 i = 0; i < entries; i++) {
    video_2d_copy_used_tile(texture->tiles_used, texture->tiles_copy, texture->tiles,
                            texture->map_copy[i], 64);
  }
  u32 words[256];
  for (u32 value = 0; value < 256; value++)
    words[value] = texture->palette_copy[value] | (value != 0 ? 0xFFFF0000u : 0);
  u32 side = 8u << pitch;
  // The table's address in a register of its own (GCC otherwise forms it
  // from sp for every texel).
  const u32 *table = words;
  asm("" : "+r"(table));
  for (u32 ty = 0; ty < side; ty++) {
    const u8 *map_row = texture->map_copy + ((ty >> 3) << pitch);
    u32 *out = texture->texels + (ty << (pitch + 3));
    for (u32 column = 0; column < (1u << pitch); column++) {
      // The tile row's eight values read as two words: a texel is then a
      // byte extract, a load and a store (GCC's loop over the bytes took
      // seven instructions a texel).
      const u8 *row = texture->tiles_copy + map_row[column] * 64 + (ty & 7) * 8;
      u32 low, high;
      memcpy(&low, row, 4);
      memcpy(&high, row + 4, 4);
      u32 *texels = out + column * 8;
#pragma GCC unroll 4
      for (u32 k = 0; k < 4; k++) {
        texels[k] = table[(low >> (8 * k)) & 0xFF];
        texels[4 + k] = table[(high >> (8 * k)) & 0xFF];
      }
    }
  }
}

// The layer's texture, made again unless what it was made from is
// unchanged. A layer without an engine (a test's) shares the first slot
// and is compared whole on every line.
__attribute__((noinline)) static const affine_texture_struct *affine_texture_check(
    affine_texture_struct *texture, const video_2d_bg_layer_struct *bg_layer, u32 batch,
    u32 palette_writes) {
  const u8 *map = bg_layer->vram_map + bg_layer->map_base;
  const u8 *tiles = bg_layer->vram_map + bg_layer->tile_base;
  u32 pitch = bg_layer->affine_map_pitch_shift;
  if (texture->layer == bg_layer && texture->map == map && texture->tiles == tiles &&
      texture->palette == bg_layer->palette && texture->pitch_shift == pitch) {
    if (batch != 0 && texture->render_batch == batch) {
      if (texture->palette_writes == palette_writes) return texture;
      texture->palette_writes = palette_writes;
      if (affine_texture_same_palette(texture)) return texture;
    } else if (affine_texture_same_vram(texture) && affine_texture_same_palette(texture)) {
      texture->render_batch = batch;
      texture->palette_writes = palette_writes;
      return texture;
    }
  }
  texture->layer = bg_layer;
  texture->map = map;
  texture->tiles = tiles;
  texture->palette = bg_layer->palette;
  texture->pitch_shift = pitch;
  affine_texture_make(texture);
  texture->render_batch = batch;
  texture->palette_writes = palette_writes;
  return texture;
}

// The common case of affine_texture_check, inline: the same layer,
// sources and palette writes within the call of video_2d_render_scanlines
// in which they were found unchanged.
static inline const affine_texture_struct *affine_texture_of(
    const video_2d_bg_layer_struct *bg_layer) {
  const video_2d_struct *video_2d = bg_layer->video_2d;
  u32 engine = 0, slot = 0, batch = 0, palette_writes = 0;
  if (video_2d != nullptr) {
    engine = video_2d->engine_number & 1;
    slot = bg_layer == &video_2d->bg_layers[3];
    batch = video_2d->render_batch;
    palette_writes = video_2d->palette_writes;
  }
  affine_texture_struct *table = affine_texture_table(engine);
  if (table == nullptr) return nullptr;
  affine_texture_struct *texture = &table[slot];
  if (__builtin_expect(batch != 0 && texture->render_batch == batch &&
                           texture->palette_writes == palette_writes &&
                           texture->layer == bg_layer &&
                           texture->map == bg_layer->vram_map + bg_layer->map_base &&
                           texture->tiles == bg_layer->vram_map + bg_layer->tile_base &&
                           texture->palette == bg_layer->palette &&
                           texture->pitch_shift == bg_layer->affine_map_pitch_shift, 1))
    return texture;
  return affine_texture_check(texture, bg_layer, batch, palette_writes);
}

bool render_scanline_affine_texture_layer(const video_2d_bg_layer_struct *bg_layer,
                                          u16 *render_buffer, u32 *visibility) {
  u32 pitch = bg_layer->affine_map_pitch_shift;
  if (pitch < AFFINE_TEXTURE_PITCH_MIN || pitch > AFFINE_TEXTURE_PITCH_MAX) return false;
  const affine_texture_struct *texture = affine_texture_of(bg_layer);
  if (texture == nullptr) return false;
  affine_texture_run_struct run = {texture->texels,    bg_layer->affine_current_x,
                                   bg_layer->affine_current_y, bg_layer->affine_dx,
                                   bg_layer->affine_dy, pitch};
  render_scanline_affine_texture(&run, render_buffer, visibility);
  return true;
}

void render_scanline_affine_texture_generic(const affine_texture_run_struct *run,
                                            u16 *render_buffer, u32 *visibility) {
  u32 pitch = run->map_pitch_shift;
  u32 mask = (8u << pitch) - 1;
  memset(visibility, 0, 8 * sizeof(u32));
  for (u32 i = 0; i < 256; i++) {
    u32 x = (u32)run->source_x + (u32)run->dx * i;
    u32 y = (u32)run->source_y + (u32)run->dy * i;
    u32 texel = run->texels[(((y >> 8) & mask) << (pitch + 3)) + ((x >> 8) & mask)];
    render_buffer[i] = (u16)texel;
    if (texel >> 16) visibility[i >> 5] |= 1u << (i & 31);
  }
}
