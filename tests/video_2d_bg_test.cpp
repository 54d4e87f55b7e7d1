// Background renderers on small VRAM fixtures: text, affine and bitmap
// layers against a per-pixel reference written from the hardware's
// description (one sample per pixel, no spans), mosaic through the
// dispatcher, the reference-point step, and the direct-mapped layers on a
// machine with real VRAM banks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bg_line_set.h"
#include "video.h"
#include "video_2d_bg.h"
#include "video_machine.h"

namespace {

// A quarter of the draws give 0 outright. Value 0 is the transparent pixel in tiles and 8 bpp
// bitmaps, and uniform bytes would give it about once in 256, too rarely to exercise visibility.
u8 sparse_byte(std::mt19937 &generator) { return generator() % 4 == 0 ? 0 : (u8)generator(); }

// One layer over host memory standing in for the 2D VRAM view.
struct layer_fixture {
  // The references index this vector without bounds checks, so the bases a test picks must keep
  // maps, tiles and bitmaps below 0x100000.
  std::vector<u8> vram = std::vector<u8>(0x100000);
  // The BG palette with the OBJ palette after it, as in palette RAM.
  std::vector<u16> palette = std::vector<u16>(512);
  // Sixteen banks of 256 colours, indexed as bank * 256 + value with the bank taken from bits
  // 12-15 of a map entry.
  std::vector<u16> extended = std::vector<u16>(4096);
  video_2d_bg_layer_struct layer = {};

  // The layer keeps raw pointers into the three vectors. Copies of the layer placed in an engine
  // still read this fixture's memory, so the fixture must outlive them and the vectors must not be
  // resized. The seed makes a failing round repeatable.
  explicit layer_fixture(u32 seed) {
    std::mt19937 generator(seed);
    for (u8 &byte : vram) byte = sparse_byte(generator);
    for (u32 i = 0; i < 256; i++) palette[i] = (u16)generator();
    for (u16 &entry : extended) entry = (u16)generator();
    layer.vram_map = vram.data();
    layer.palette = palette.data();
    layer.extended_palette = extended.data();
    layer.affine_settings_dirty = 1;
  }
  // Built from two bytes, low byte first, so the result does not depend on the host's byte order
  // or on the alignment of the offset.
  u16 read16(u32 offset) const { return (u16)(vram[offset] | (vram[offset + 1] << 8)); }
};

// Pixel 0 sits BG_LINE_BUFFER_MARGIN entries into the buffer, leaving guard room for renderers
// that write past the edge of the line. Visibility is one bit per pixel, lowest bit first: pixel
// 37 is bit 5 of word 1.
struct line_result {
  alignas(16) u16 buffer[BG_LINE_BUFFER_SIZE];
  alignas(16) u32 visibility[8];
  u16 color(u32 x) const { return buffer[BG_LINE_BUFFER_MARGIN + x]; }
  bool visible(u32 x) const { return (visibility[x >> 5] >> (x & 31)) & 1; }
};

// A reference pixel: visible or not, and its colour when visible.
struct reference_pixel {
  bool visible;
  u16 color;
};

// Colours are compared only where the reference is visible, because the buffer content under a
// transparent pixel is not part of the contract. A failed ASSERT returns from this helper alone;
// the calling test goes on to its next round.
void expect_line(const line_result &result, const std::vector<reference_pixel> &reference,
                 const std::string &what) {
  for (u32 x = 0; x < 256; x++) {
    ASSERT_EQ(result.visible(x), reference[x].visible) << what << " pixel " << x;
    if (reference[x].visible) {
      ASSERT_EQ(result.color(x), reference[x].color) << what << " pixel " << x;
    }
  }
}

line_result render(video_2d_bg_layer_struct *layer, bg_render_function renderer, u32 line) {
  line_result result;
  // The colours start as a pattern, so a pixel marked visible but not written shows up as a
  // mismatch. The mask has to be cleared after this fill: a renderer may return without touching
  // it, as the missing extended palette case shows, and that must read as transparent.
  memset(&result, 0xEE, sizeof(result));
  memset(result.visibility, 0, sizeof(result.visibility));
  renderer(layer, result.buffer + BG_LINE_BUFFER_MARGIN, result.visibility, line);
  return result;
}

// Text layers: the screen pixel (px, py) of a map of blocks of 32x32 entries.
reference_pixel text_reference(const layer_fixture &f, u32 x, u32 line) {
  const video_2d_bg_layer_struct &l = f.layer;
  u32 size = l.bg_control >> 14;
  // Bit 0 of the size doubles the width and bit 1 the height, so size 2 is 256 wide and 512 high.
  u32 width = (size & 1) ? 512 : 256, height = (size & 2) ? 512 : 256;
  // The map repeats in both directions: with offset 500 and x 20 on a 512 wide map, px is 520 %
  // 512 = 8.
  u32 px = (l.horizontal_offset + x) % width;
  u32 py = (l.vertical_offset + line) % height;
  // Blocks are numbered along the row first. At pixel (300, 300) a 512x512 map gives 1 + 1 * 2 =
  // 3, while a 256x512 map has one block per row and row 300 falls in block 1.
  u32 block = (px >> 8) + (py >> 8) * (width >> 8);
  // A block takes 32 * 32 * 2 = 0x800 bytes and a row of entries 64. The & 31 keeps the tile
  // position inside the block that was already chosen.
  u32 entry_offset = l.map_base + block * 0x800 + ((py >> 3) & 31) * 64 + ((px >> 3) & 31) * 2;
  u16 entry = f.read16(entry_offset);
  u32 tx = px & 7, ty = py & 7;
  // Flips mirror the position inside the 8x8 tile, so column 2 reads column 5. They are applied
  // before the tile data is addressed and so work alike for both depths.
  if (entry & 0x400) tx = 7 - tx;
  if (entry & 0x800) ty = 7 - ty;
  u32 tile = entry & 0x3FF, bank = entry >> 12;
  if (l.bg_control & 0x80) {
    // At 8 bpp a tile is 64 bytes, one per pixel. The entry's bank counts only with extended
    // palettes; otherwise the value indexes the 256 colours directly.
    u32 value = f.vram[l.tile_base + tile * 64 + ty * 8 + tx];
    if (l.use_extended_palette) return {value != 0, f.extended[bank * 256 + value]};
    return {value != 0, f.palette[value]};
  }
  // At 4 bpp a tile is 32 bytes and a byte holds two pixels, the left one in the low nibble. For
  // tx = 5 this reads byte 2 of the row and shifts by 4, giving the high nibble.
  u32 value = (f.vram[l.tile_base + tile * 32 + ty * 4 + tx / 2] >> (4 * (tx & 1))) & 0xF;
  return {value != 0, f.palette[bank * 16 + value]};
}

TEST(Video2dBg, TextLayersEverySizeDepthFlipAndPalette) {
  layer_fixture f(21);
  std::mt19937 generator(22);
  // The low four bits of the round select size, depth and extended palette, so the 16 combinations
  // come up 25 times each with fresh random positions.
  for (u32 round = 0; round < 400; round++) {
    u32 size = round & 3;
    u32 bpp8 = (round >> 2) & 1;
    f.layer.use_extended_palette = (round >> 3) & 1;
    f.layer.bg_control = (u16)((size << 14) | (bpp8 << 7));
    // The highest map starts at 0xB800 and, with four blocks, ends at 0xD800. It stays below the
    // tiles at 0x10000, so map entries and tile pixels are independent random data.
    f.layer.map_base = (generator() % 24) * 0x800;
    f.layer.tile_base = (generator() % 4) * 0x4000 + 0x10000;
    f.layer.horizontal_offset = (u16)(generator() % 512);
    f.layer.vertical_offset = (u16)(generator() % 512);
    u32 line = generator() % 192;
    line_result result = render(&f.layer, render_scanline_tiled, line);
    std::vector<reference_pixel> reference;
    for (u32 x = 0; x < 256; x++) reference.push_back(text_reference(f, x, line));
    expect_line(result, reference, "round " + std::to_string(round));
  }
}

TEST(Video2dBg, TextEdgeCases) {
  layer_fixture f(23);
  video_2d_bg_layer_struct &l = f.layer;
  // A 4 bpp pixel of value 0 is invisible though its colour (palette 5's
  // entry 0) exists.
  for (u32 i = 0; i < 0x800; i += 2) {
    // Stored low byte first, the two bytes form the entry 0x5000: tile 0, no flips, palette 5.
    // Tile 0 is cleared below, so every pixel of the layer has value 0.
    f.vram[i] = 0;
    f.vram[i + 1] = 0x50;
  }
  memset(f.vram.data() + 0x10000, 0, 32);
  f.palette[5 * 16] = 0x7FFF;
  l.bg_control = 0;
  l.map_base = 0;
  l.tile_base = 0x10000;
  line_result result = render(&l, render_scanline_tiled, 0);
  for (u32 w = 0; w < 8; w++) EXPECT_EQ(result.visibility[w], 0u);

  // An 8 bpp layer with extended palettes and no slot draws nothing.
  l.bg_control = 0x80;
  l.use_extended_palette = 1;
  l.extended_palette = nullptr;
  line_result untouched;
  memset(&untouched, 0xEE, sizeof(untouched));
  // A non-zero pattern tells "left untouched" from "cleared to zero". The renderer has to leave
  // both the mask and the colours, guard entries included, exactly as they were.
  memset(untouched.visibility, 0x5A, sizeof(untouched.visibility));
  render_scanline_tiled(&l, untouched.buffer + 8, untouched.visibility, 0);
  for (u32 w = 0; w < 8; w++) EXPECT_EQ(untouched.visibility[w], 0x5A5A5A5Au);
  for (u16 value : untouched.buffer) EXPECT_EQ(value, 0xEEEE);
}

// Mosaic through the dispatcher on an engine record of its own.
struct engine_fixture {
  // Zeroed memory gives unset fields a known value, so a test fills in only what it uses. The
  // fixture owns the record and must not be copied, or it would be freed twice.
  video_2d_struct *engine = static_cast<video_2d_struct *>(calloc(1, sizeof(video_2d_struct)));
  ~engine_fixture() { free(engine); }
};

TEST(Video2dBg, MosaicBlocksAndSavedValues) {
  layer_fixture f(24);
  engine_fixture e;
  video_2d_struct *engine = e.engine;
  engine->bg_layers[1] = f.layer;
  video_2d_bg_layer_struct &l = engine->bg_layers[1];
  l.render_function = render_scanline_tiled;
  l.bg_control = 0x40;  // mosaic on, 4 bpp, 256x256
  l.tile_base = 0x10000;
  l.horizontal_offset = 3;
  l.vertical_offset = 5;
  // With one active layer, only the first entry of the order is drawn, here layer 1.
  engine->active_bg_layers = 1;
  engine->bg_layer_order[0] = 1;
  // The dispatcher tests call this after changing controls, renderers or the active count and
  // before drawing. The mosaic register is different: it is written later without another sort, so
  // the dispatcher has to read it when it draws.
  video_2d_sort_bg_layers(engine);
  // text_reference reads its settings from the fixture's layer, not from the engine, so the
  // finished settings are copied back.
  f.layer = l;
  // The dispatcher receives pointers to layer 0 alone, yet layer 1's result is read from
  // buffers[1] and masks[1]. The four lines and masks must therefore be contiguous, with a stride
  // of BG_LINE_BUFFER_SIZE entries and 8 words.
  alignas(16) u16 buffers[4][BG_LINE_BUFFER_SIZE];
  alignas(16) u32 masks[4][8];

  for (u32 h : {0u, 2u, 3u, 15u}) {
    for (u32 v : {0u, 3u}) {
      // The low nibble is the horizontal size and the next one the vertical size, both stored as
      // the block size minus one.
      engine->mosaic = (u16)(h | (v << 4));
      u32 line = 6;
      render_scanline_bg(engine, buffers[0] + 8, masks[0], line);
      // Drawing an earlier source line must not leave the scroll offset changed, or the following
      // lines would be displaced.
      EXPECT_EQ(l.vertical_offset, 5);
      // The first line of the vertical block, the first pixel of each
      // horizontal block.
      u32 source_line = v ? line - line % (v + 1) : line;
      for (u32 x = 0; x < 256; x++) {
        // For h = 2 the blocks are 3 pixels wide, so pixel 7 takes both colour and visibility from
        // pixel 6.
        u32 start = x - x % (h + 1);
        reference_pixel expected = text_reference(f, start, source_line);
        bool visible = (masks[1][x >> 5] >> (x & 31)) & 1;
        ASSERT_EQ(visible, expected.visible) << "h " << h << " v " << v << " x " << x;
        if (visible) {
          ASSERT_EQ(buffers[1][8 + x], expected.color) << "h " << h << " x " << x;
        }
      }
    }
  }
  // Without the mosaic bit the register does nothing.
  l.bg_control = 0;
  video_2d_sort_bg_layers(engine);
  engine->mosaic = 0xFF;
  render_scanline_bg(engine, buffers[0] + 8, masks[0], 6);
  for (u32 x = 0; x < 256; x++) {
    // The fixture's layer still has the mosaic bit set, which does not matter here because
    // text_reference ignores it.
    reference_pixel expected = text_reference(f, x, 6);
    ASSERT_EQ((bool)((masks[1][x >> 5] >> (x & 31)) & 1), expected.visible) << x;
  }
}

// The dispatcher draws the 4 bpp text layers without mosaic in one call and
// every other layer through its renderer: the same buffers and masks as an
// engine whose text layers all go through the plain renderer, for random
// layer orders, depths, mosaic bits and sizes.
TEST(Video2dBg, DispatcherDrawsTextLayersAsThePlainRenderer) {
  layer_fixture f(25);
  engine_fixture fast, plain;
  std::mt19937 generator(26);
  for (u32 round = 0; round < 300; round++) {
    for (u32 n = 0; n < 4; n++) {
      video_2d_bg_layer_struct &l = fast.engine->bg_layers[n];
      l = f.layer;
      l.render_function = generator() % 5 == 0 ? render_scanline_null : render_scanline_tiled;
      // The mask 0xC0C0 keeps the size (bits 14-15), the depth (bit 7) and the mosaic bit (bit 6).
      // The drawing bases are set directly in the layer, so the control's base fields can stay 0.
      l.bg_control = (u16)(generator() & 0xC0C0);
      l.map_base = (generator() % 24) * 0x800;
      l.tile_base = (generator() % 4) * 0x4000 + 0x10000;
      l.horizontal_offset = (u16)(generator() % 512);
      l.vertical_offset = (u16)(generator() % 512);
      l.use_extended_palette = (u8)(generator() % 2);
      fast.engine->bg_layer_order[n] = (u8)n;
    }
    std::shuffle(fast.engine->bg_layer_order, fast.engine->bg_layer_order + 4, generator);
    // From 0 to 4 layers are drawn, taken from the front of the shuffled order.
    fast.engine->active_bg_layers = (u8)(generator() % 5);
    fast.engine->mosaic = (u16)(generator() & 0xFF);
    video_2d_sort_bg_layers(fast.engine);
    *plain.engine = *fast.engine;
    // The copied engine shares VRAM and palettes with the first and differs only in its text
    // renderer. Null layers stay null, so both engines skip the same work.
    for (video_2d_bg_layer_struct &l : plain.engine->bg_layers)
      if (l.render_function == render_scanline_tiled)
        l.render_function = render_scanline_tiled_generic;
    // Sorted again because the state copied from the other engine was prepared for the renderers
    // it had then.
    video_2d_sort_bg_layers(plain.engine);
    bg_line_set fast_lines, plain_lines;
    u32 line = generator() % 192;
    render_scanline_bg(fast.engine, fast_lines.first_pixel(), fast_lines.masks[0], line);
    render_scanline_bg(plain.engine, plain_lines.first_pixel(), plain_lines.masks[0], line);
    // Undrawn layers are compared as well, so this relies on two fresh line sets starting with
    // equal contents.
    ASSERT_EQ(memcmp(fast_lines.masks, plain_lines.masks, sizeof(fast_lines.masks)), 0)
        << "round " << round;
    // A drawn layer whose renderer draws nothing is transparent.
    for (u32 i = 0; i < fast.engine->active_bg_layers; i++) {
      u32 n = fast.engine->bg_layer_order[i];
      if (fast.engine->bg_layers[n].render_function != render_scanline_null) continue;
      for (u32 word : fast_lines.masks[n]) ASSERT_EQ(word, 0u) << "round " << round << " layer " << n;
    }
    for (u32 n = 0; n < 4; n++) {
      // Pixels 0-255: the renderers' forms differ in the guard elements.
      for (u32 x = 0; x < 256; x++)
        ASSERT_EQ(fast_lines.buffers[n][8 + x], plain_lines.buffers[n][8 + x])
            << "round " << round << " layer " << n << " x " << x;
    }
  }
}

// The dispatcher (in assembly on ARM) against its plain form: the same
// buffers and masks, direct-mapped layers left alone and the line observer
// called once with the same arguments, for random layer sets.
struct observed_line {
  video_2d_struct *engine;
  u16 *buffers;
  u32 *visibility;
  u32 line;
  u32 calls;
};
// The observer is a plain function pointer without a context argument, so its record has to be
// global. It must be reset before a dispatch for the call count to mean anything.
static observed_line observed;
static void observe_line(video_2d_struct *engine, u16 *buffers, u32 *visibility, u32 line) {
  observed = {engine, buffers, visibility, line, observed.calls + 1};
}

TEST(Video2dBg, DispatcherMatchesItsPlainForm) {
  layer_fixture f(27);
  engine_fixture e;
  video_2d_struct *engine = e.engine;
  std::mt19937 generator(28);
  u16 direct_bank[8] = {};
  for (u32 round = 0; round < 300; round++) {
    for (u32 n = 0; n < 4; n++) {
      video_2d_bg_layer_struct &l = engine->bg_layers[n];
      l = f.layer;
      // One layer in six is null, one in six is direct-mapped and the rest are ordinary text
      // layers.
      u32 kind = generator() % 6;
      l.render_function = kind == 0 ? render_scanline_null : render_scanline_tiled;
      // Only the pointer being non-null matters. The bank has 8 entries, far fewer than a line, so
      // the dispatcher must not read it as pixels.
      l.direct_bank_ptr = kind == 1 ? direct_bank : nullptr;
      l.bg_control = (u16)(generator() & 0xC0C0);
      l.map_base = (generator() % 24) * 0x800;
      l.tile_base = (generator() % 4) * 0x4000 + 0x10000;
      l.horizontal_offset = (u16)(generator() % 512);
      l.vertical_offset = (u16)(generator() % 512);
      engine->bg_layer_order[n] = (u8)n;
    }
    std::shuffle(engine->bg_layer_order, engine->bg_layer_order + 4, generator);
    engine->active_bg_layers = (u8)(generator() % 5);
    engine->mosaic = (u16)(generator() & 0xFF);
    video_2d_sort_bg_layers(engine);
    u32 line = generator() % 192;
    bool observing = round % 2 == 0;
    video_2d_bg_line_observer = observing ? observe_line : nullptr;
    bg_line_set plain_lines, fast_lines;
    observed = {};
    render_scanline_bg_generic(engine, plain_lines.first_pixel(), plain_lines.masks[0], line);
    // Saved before the reset below, so that both dispatchers are counted from zero and one call
    // from each is not mistaken for two from one.
    observed_line plain_observed = observed;
    observed = {};
    render_scanline_bg(engine, fast_lines.first_pixel(), fast_lines.masks[0], line);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would keep
    // the hook installed for later tests.
    video_2d_bg_line_observer = nullptr;
    ASSERT_EQ(observed.calls, observing ? 1u : 0u) << "round " << round;
    if (observing) {
      ASSERT_EQ(observed.engine, engine);
      // The observer gets the address of pixel 0 of layer 0, past the guard entries, just as the
      // dispatcher did.
      ASSERT_EQ(observed.buffers, fast_lines.first_pixel());
      ASSERT_EQ(observed.visibility, fast_lines.masks[0]);
      ASSERT_EQ(observed.line, line);
      ASSERT_EQ(plain_observed.calls, 1u);
    }
    ASSERT_EQ(memcmp(fast_lines.masks, plain_lines.masks, sizeof(fast_lines.masks)), 0)
        << "round " << round;
    for (u32 n = 0; n < 4; n++)
      for (u32 x = 0; x < 256; x++)
        ASSERT_EQ(fast_lines.buffers[n][8 + x], plain_lines.buffers[n][8 + x])
            << "round " << round << " layer " << n << " x " << x;
  }
}

// The input mask has bits only at block starts, and the function spreads each one over its block.
// Pixel 30 is a start because 30 is a multiple of 3, and its block crosses into the second word.
TEST(Video2dBg, MosaicVisibilityAcrossWords) {
  u32 mask[8] = {};
  mask[0] = 1u << 30;  // H = 2: the block from pixel 30 covers 30-32
  render_scanline_apply_mosaic_visibility(mask, 2);
  EXPECT_EQ(mask[0], 3u << 30);
  EXPECT_EQ(mask[1] & 1, 1u);
  EXPECT_EQ(mask[1] & 2, 0u);
  // Entry H has a bit at every multiple of H + 1: blocks of 4 give 0x11111111 and blocks of 8 give
  // 0x01010101.
  EXPECT_EQ(mosaic_masks[3], 0x11111111u);
  EXPECT_EQ(mosaic_masks[7], 0x01010101u);
}

// Affine layers: pixel i samples (x + PA i, y + PC i).
reference_pixel affine_reference(const layer_fixture &f, u32 i, bool extended) {
  const video_2d_bg_layer_struct &l = f.layer;
  // The position is computed from the start of the line for each pixel, in unsigned arithmetic, so
  // that an overflow wraps instead of being undefined. Coordinates are in 1/256 pixel.
  s32 x = (s32)((u32)l.affine_current_x + (u32)(s32)l.affine_dx * i);
  s32 y = (s32)((u32)l.affine_current_y + (u32)(s32)l.affine_dy * i);
  // The wrap mask counts tiles: 15 means 16 tiles, or 128 pixels.
  s32 size = (l.affine_wrap_mask + 1) * 8;
  if (!(l.bg_control & 0x2000)) {
    // The sign is tested before the shift, so a position of -1, a 256th of a pixel left of the
    // map, is already outside.
    if (x < 0 || y < 0 || (x >> 8) >= size || (y >> 8) >= size) return {false, 0};
  }
  // Masking works for negative positions too: pixel -1 on a 128 pixel map becomes 127. Clipped
  // layers arrive here already in range and are unchanged.
  u32 px = (u32)(x >> 8) & (size - 1), py = (u32)(y >> 8) & (size - 1);
  u32 entry_index = (px >> 3) + ((py >> 3) << l.affine_map_pitch_shift);
  u32 tx = px & 7, ty = py & 7, tile, bank = 0;
  if (extended) {
    u16 entry = f.read16(l.map_base + entry_index * 2);
    tile = entry & 0x3FF;
    bank = entry >> 12;
    if (entry & 0x400) tx = 7 - tx;
    if (entry & 0x800) ty = 7 - ty;
  } else {
    // Plain affine maps have one byte per entry, which leaves 256 tiles and no flips or bank.
    tile = f.vram[l.map_base + entry_index];
  }
  u32 value = f.vram[l.tile_base + tile * 64 + ty * 8 + tx];
  if (extended && l.use_extended_palette) return {value != 0, f.extended[bank * 256 + value]};
  return {value != 0, f.palette[value]};
}

// Both fields describe the same map and must agree: size 0 gives mask 15 and shift 4 for 16 tiles
// a row, size 3 gives mask 127 and shift 7 for 128. The size bits in bg_control are set separately
// by the callers.
void set_affine_size(video_2d_bg_layer_struct &l, u32 size) {
  l.affine_wrap_mask = (u8)((16u << size) - 1);
  l.affine_map_pitch_shift = (u8)(4 + size);
}

TEST(Video2dBg, AffineClippedIdentityShowsPixels10To137) {
  layer_fixture f(25);
  video_2d_bg_layer_struct &l = f.layer;
  // Every tile pixel opaque.
  for (u32 i = 0; i < 0x10000; i++) f.vram[0x10000 + i] |= 1;
  l.bg_control = 0x4000;  // 128x128, clipped
  set_affine_size(l, 0);
  l.map_base = 0;
  l.tile_base = 0x10000;
  l.affine_dx = 256;
  l.affine_dmy = 256;
  // Pixel 10 lands on x = 0 and pixel 137 on x = 127; pixel 138 would be column 128, the first one
  // outside.
  l.affine_current_x = -10 * 256;
  l.affine_current_y = 5 * 256;
  l.affine_settings_dirty = 1;
  line_result result = render(&l, render_scanline_affine_normal, 0);
  for (u32 x = 0; x < 256; x++) EXPECT_EQ(result.visible(x), x >= 10 && x <= 137) << x;
  std::vector<reference_pixel> reference;
  for (u32 x = 0; x < 256; x++) reference.push_back(affine_reference(f, x, false));
  expect_line(result, reference, "identity");
}

// Rotations and scales, wrap and clipped, plain and extended maps, for a
// whole frame of lines: the reference points step by PB and PD, and the
// clipped edges step with them.
TEST(Video2dBg, AffineRotationsWrapAndClippedOverAFrame) {
  layer_fixture f(26);
  std::mt19937 generator(27);
  engine_fixture e;
  video_2d_struct *engine = e.engine;
  // The first 16 rounds cover the combinations of map kind, wrap and size; the last 8 repeat sizes
  // 0 and 1 with new angles.
  for (u32 round = 0; round < 24; round++) {
    bool extended = round & 1;
    bool wrap = (round >> 1) & 1;
    u32 size = (round >> 2) & 3;
    double angle = (generator() % 3600) * M_PI / 1800.0;
    double scale = 0.25 + (generator() % 300) / 100.0;
    video_2d_bg_layer_struct &l = engine->bg_layers[2];
    l = f.layer;
    l.bg_control = (u16)((size << 14) | (wrap ? 0x2000 : 0));
    set_affine_size(l, size);
    l.map_base = (generator() % 8) * 0x800;
    // The largest extended map takes 0x8000 bytes and starts at 0x3800 at most, so the tiles from
    // 0x40000 never overlap it.
    l.tile_base = 0x40000 + (generator() % 4) * 0x4000;
    l.use_extended_palette = (u8)(generator() & 1);
    l.affine_dx = (s16)std::lround(256 * scale * std::cos(angle));
    l.affine_dmx = (s16)std::lround(-256 * scale * std::sin(angle));
    l.affine_dy = (s16)std::lround(256 * scale * std::sin(angle));
    l.affine_dmy = (s16)std::lround(256 * scale * std::cos(angle));
    l.affine_reference_x = (s32)(generator() % 0x20000) - 0x10000;
    l.affine_reference_y = (s32)(generator() % 0x20000) - 0x10000;
    bg_render_function renderer =
        extended ? render_scanline_affine_extended : render_scanline_affine_normal;
    for (u32 line = 0; line < 192; line++) {
      // Lines must be stepped in order from 0 and before they are drawn, as the current point of a
      // line is built on that of the line before.
      video_2d_step_affine_references(engine, line);
      f.layer = l;  // the reference reads the line's reference point
      line_result result = render(&l, renderer, line);
      std::vector<reference_pixel> reference;
      for (u32 x = 0; x < 256; x++) reference.push_back(affine_reference(f, x, extended));
      expect_line(result, reference,
                  "round " + std::to_string(round) + " line " + std::to_string(line));
    }
  }
}

// PA = 0: each line has one x for all its pixels, moving by PB per line.
// The line whose x is 0 shows the map's first column on every pixel, as
// does the one whose x is the last 1/256 of the map.
TEST(Video2dBg, AffineClippedColumnPerLine) {
  layer_fixture f(33);
  engine_fixture e;
  for (u32 i = 0; i < 0x10000; i++) f.vram[0x10000 + i] |= 1;
  video_2d_bg_layer_struct &l = e.engine->bg_layers[2];
  l = f.layer;
  l.bg_control = 0x4000;
  set_affine_size(l, 0);
  l.tile_base = 0x10000;
  // With PA left at 0 and PC at one pixel, pixel i shows map row i. That is why no more than the
  // first 128 pixels can be visible.
  l.affine_dy = 256;
  l.affine_dmx = 256;
  l.affine_reference_x = -256 * 3;
  l.affine_reference_y = 0;
  for (u32 line = 0; line < 192; line++) {
    video_2d_step_affine_references(e.engine, line);
    line_result result = render(&l, render_scanline_affine_normal, line);
    bool inside = line >= 3 && line <= 130;
    for (u32 x = 0; x < 256; x++)
      ASSERT_EQ(result.visible(x), inside && x < 128) << "line " << line << " pixel " << x;
  }
}

TEST(Video2dBg, AffineLargeStepsStayInsideTheLine) {
  layer_fixture f(28);
  std::mt19937 generator(29);
  for (u32 round = 0; round < 300; round++) {
    video_2d_bg_layer_struct &l = f.layer;
    l.bg_control = (u16)((round & 3) << 14 | ((round & 4) ? 0x2000 : 0));
    set_affine_size(l, round & 3);
    l.map_base = 0;
    l.tile_base = 0x40000;
    // A step can reach 128 map pixels per screen pixel, so a clipped layer may enter and leave the
    // map within very few pixels, or jump over it.
    l.affine_dx = (s16)generator();
    l.affine_dy = (s16)generator();
    l.affine_dmx = (s16)generator();
    l.affine_dmy = (s16)generator();
    l.affine_current_x = (s32)(generator() % 0x40000) - 0x20000;
    l.affine_current_y = (s32)(generator() % 0x40000) - 0x20000;
    l.affine_settings_dirty = 1;
    line_result result = render(&l, render_scanline_affine_normal, 0);
    std::vector<reference_pixel> reference;
    for (u32 x = 0; x < 256; x++) reference.push_back(affine_reference(f, x, false));
    expect_line(result, reference, "round " + std::to_string(round));
  }
}

// Bitmaps: column (x >> 8), row (y >> 8) of rows 2^pitch long.
reference_pixel bitmap_reference(const layer_fixture &f, u32 i, bool direct) {
  const video_2d_bg_layer_struct &l = f.layer;
  // The cast binds before the shift, so the shift is arithmetic and rounds down: -1 stays -1 and
  // is clipped instead of becoming column 0.
  s32 x = (s32)((u32)l.affine_current_x + (u32)(s32)l.affine_dx * i) >> 8;
  s32 y = (s32)((u32)l.affine_current_y + (u32)(s32)l.affine_dy * i) >> 8;
  if (!(l.bg_control & 0x2000)) {
    if (x < 0 || y < 0 || x > l.bitmap_wrap_mask_x || y > l.bitmap_wrap_mask_y) return {false, 0};
  }
  // This counts pixels, not bytes; the direct format doubles it for its two-byte colours.
  u32 index = (((u32)y & l.bitmap_wrap_mask_y) << l.bitmap_pitch_shift) + ((u32)x & l.bitmap_wrap_mask_x);
  if (direct) {
    u16 value = f.read16(l.bitmap_base + index * 2);
    // Bit 15 decides visibility in direct colour, so a black pixel can be opaque. The expected
    // colour keeps that bit.
    return {(value & 0x8000) != 0, value};
  }
  u8 value = f.vram[l.bitmap_base + index];
  return {value != 0, f.palette[value]};
}

TEST(Video2dBg, BitmapsUnscaledAndTransformed) {
  layer_fixture f(30);
  std::mt19937 generator(31);
  struct geometry {
    // The masks are the dimensions minus one and the pitch is log2 of the width, so {511, 255, 9}
    // is a 512x256 bitmap.
    u16 mask_x, mask_y;
    u8 pitch;
  };
  const geometry geometries[] = {{127, 127, 7}, {255, 255, 8}, {511, 255, 9}, {511, 511, 9},
                                 {1023, 511, 10}, {511, 1023, 9}};
  for (u32 round = 0; round < 480; round++) {
    video_2d_bg_layer_struct &l = f.layer;
    bool direct = round & 1;
    bool wrap = (round >> 1) & 1;
    bool unscaled = (round >> 2) & 1;
    const geometry &g = geometries[(round >> 3) % 6];
    // A 1024x512 bitmap of u16 would not fit the fixture; 8 bpp only there.
    if (direct && g.mask_x == 1023) continue;
    l.bg_control = wrap ? 0x2000 : 0;
    l.bitmap_wrap_mask_x = g.mask_x;
    l.bitmap_wrap_mask_y = g.mask_y;
    l.bitmap_pitch_shift = g.pitch;
    // The two largest shapes have 0x80000 pixels. In direct colour 512x1024 fills the fixture's
    // 0x100000 bytes exactly, so its base has to be 0.
    l.bitmap_base = g.mask_x == 1023 || g.mask_y == 1023 ? 0 : (generator() % 8) * 0x4000;
    if (unscaled) {
      l.affine_dx = 256;
      l.affine_dy = 0;
    } else {
      // Steps run from -2 to just under 2 pixels, covering mirrored, shrunk and enlarged bitmaps.
      l.affine_dx = (s16)((s32)(generator() % 1024) - 512);
      l.affine_dy = (s16)((s32)(generator() % 1024) - 512);
    }
    l.affine_dmx = (s16)((s32)(generator() % 512) - 256);
    l.affine_dmy = (s16)((s32)(generator() % 512) - 256);
    l.affine_current_x = (s32)(generator() % 0x30000) - 0x10000;
    l.affine_current_y = (s32)(generator() % 0x30000) - 0x10000;
    l.affine_settings_dirty = 1;
    line_result result =
        render(&l, direct ? render_scanline_bitmap_16bpp : render_scanline_bitmap_8bpp, 0);
    std::vector<reference_pixel> reference;
    for (u32 x = 0; x < 256; x++) reference.push_back(bitmap_reference(f, x, direct));
    expect_line(result, reference, "round " + std::to_string(round));
  }
}

TEST(Video2dBg, BitmapEdgeCases) {
  layer_fixture f(32);
  video_2d_bg_layer_struct &l = f.layer;
  l.bitmap_wrap_mask_x = l.bitmap_wrap_mask_y = 127;
  l.bitmap_pitch_shift = 7;
  l.bitmap_base = 0;
  // The bytes run from 1 to 127 and are never 0, so what is visible depends on clipping alone.
  for (u32 i = 0; i < 128 * 128; i++) f.vram[i] = (u8)(i % 127 + 1);
  l.affine_dx = 256;
  // Wrap, x = 0x7F00: column 127 first, then 0, 1, ...
  l.bg_control = 0x2000;
  l.affine_current_x = 0x7F00;
  l.affine_current_y = 0;
  line_result result = render(&l, render_scanline_bitmap_8bpp, 0);
  EXPECT_EQ(result.color(0), f.palette[f.vram[127]]);
  EXPECT_EQ(result.color(1), f.palette[f.vram[0]]);
  // Clipped, x = -8 * 256: pixels 0-7 transparent, 8-135 visible.
  l.bg_control = 0;
  l.affine_current_x = -8 * 256;
  result = render(&l, render_scanline_bitmap_8bpp, 0);
  for (u32 x = 0; x < 256; x++) EXPECT_EQ(result.visible(x), x >= 8 && x <= 135) << x;
  // Rows outside the bitmap: fully transparent.
  for (s32 y : {-256, 128 * 256}) {
    l.affine_current_y = y;
    result = render(&l, render_scanline_bitmap_8bpp, 0);
    for (u32 w = 0; w < 8; w++) EXPECT_EQ(result.visibility[w], 0u);
  }
}

TEST(Video2dBg, ReferencePointsReloadAtLineZeroAndStep) {
  engine_fixture e;
  video_2d_bg_layer_struct &l = e.engine->bg_layers[3];
  l.affine_reference_x = 1000;
  l.affine_reference_y = -2000;
  l.affine_dmx = -3;
  l.affine_dmy = 7;
  l.affine_current_x = 55;
  video_2d_step_affine_references(e.engine, 0);
  EXPECT_EQ(l.affine_current_x, 1000);
  EXPECT_EQ(l.affine_settings_dirty, 1);
  video_2d_step_affine_references(e.engine, 1);
  video_2d_step_affine_references(e.engine, 2);
  EXPECT_EQ(l.affine_current_x, 994);
  EXPECT_EQ(l.affine_current_y, -1986);
}

// Direct-mapped layers on the machine's own VRAM banks.
class Video2dDirect : public ::testing::Test {
 protected:
  // The machine is a global shared by the tests, so registers and bank mappings are reset before
  // each one.
  void SetUp() override { video_machine_reset(); }
  static void poke(u32 address, u32 value, u32 width) {
    video_machine_write_2d(0, address, value, width, 200);
  }
  static video_2d_struct &engine() { return nds_system.video.video_2d_engine[0]; }
};

TEST_F(Video2dDirect, IdentityDirectBitmapIsReadFromItsBank) {
  video_machine_store_vramcnt(0, 0x81);  // bank A at 0x06000000
  poke(0x000, 0x10405, 4);                // mode 5, BG2 on, graphics display
  poke(0x00C, 0x4084, 2);                 // 256x256 direct bitmap at 0
  // PA and PD at 0x100 are a scale of exactly 1, which direct mapping requires together with the
  // other conditions tried below.
  poke(0x020, 0x100, 2);
  poke(0x026, 0x100, 2);
  // The pointers are checked after an explicit call, so it is repeated whenever the registers have
  // changed.
  video_2d_map_bg_direct_layers(&engine());
  ASSERT_NE(engine().bg_layers[2].direct_bank_ptr, nullptr);
  EXPECT_EQ((u8 *)engine().bg_layers[2].direct_bank_ptr, video_machine_2d_view(0));
  EXPECT_EQ(engine().bg_layers[2].direct_bank_hires_ptr, nullptr);

  // Not direct: PD 0x101, mosaic, 512x256, another bank base, mode 3's BG2.
  poke(0x026, 0x101, 2);
  video_2d_map_bg_direct_layers(&engine());
  EXPECT_EQ(engine().bg_layers[2].direct_bank_ptr, nullptr);
  poke(0x026, 0x100, 2);
  // Compared with 0x4084, these set the mosaic bit, the next size, and base 8, which is 8 * 16 KB
  // = 0x20000 and so just past the 128 KB of bank A.
  for (u32 control : {0x40C4u, 0x8084u, 0x4884u}) {
    poke(0x00C, control, 2);
    video_2d_map_bg_direct_layers(&engine());
    EXPECT_EQ(engine().bg_layers[2].direct_bank_ptr, nullptr) << std::hex << control;
  }
  poke(0x00C, 0x4084, 2);
  // The same BG2 setup in mode 3, where BG2 is a text layer and its control value no longer
  // describes a bitmap.
  poke(0x000, 0x10403, 4);
  video_2d_map_bg_direct_layers(&engine());
  EXPECT_EQ(engine().bg_layers[2].direct_bank_ptr, nullptr);
  // Mode 3's BG3 can be.
  poke(0x00E, 0x4084, 2);
  // BG3 has its own PA and PD at 0x030 and 0x036; those written for BG2 do not apply to it.
  poke(0x030, 0x100, 2);
  poke(0x036, 0x100, 2);
  poke(0x000, 0x10803, 4);
  video_2d_map_bg_direct_layers(&engine());
  EXPECT_NE(engine().bg_layers[3].direct_bank_ptr, nullptr);
}

}  // namespace
