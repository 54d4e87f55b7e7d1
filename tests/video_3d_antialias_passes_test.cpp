// The anti-aliasing passes around a polygon's draw (assembly) against
// their plain twins on random tiles, entries, spans and listed pixels:
// every tile and list they write is compared.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video_3d_antialias_passes.h"

namespace {

constexpr u32 tile_size = 16384;

// A tile's worth of every array the passes use. The entry bits have a
// few words of slack: the assembly reads up to three bytes past a span's
// last word.
struct tiles_case {
  std::vector<u32> colors, depths, behind, behind_depths, drawn_depths, entry_bits;
  std::vector<u8> coverage;
  std::vector<video_3d_antialias_pixel_struct> pixels;
  std::vector<u16> live;
  std::vector<u32> saved;

  video_3d_antialias_tiles_struct tiles() {
    return {colors.data(),       depths.data(),       behind.data(), behind_depths.data(),
            drawn_depths.data(), coverage.data(),     entry_bits.data(), pixels.data(),
            live.data(),         saved.data()};
  }
};

// Every array a pass may write (the listed pixels are only read).
bool same(const tiles_case &a, const tiles_case &b) {
  return a.colors == b.colors && a.depths == b.depths && a.behind == b.behind &&
         a.behind_depths == b.behind_depths && a.drawn_depths == b.drawn_depths &&
         a.entry_bits == b.entry_bits && a.coverage == b.coverage && a.live == b.live &&
         a.saved == b.saved;
}

// Depth words from a few values, so that the passes' compares often
// match; entries on about a third of the pixels, most of them live.
tiles_case make_tiles(std::mt19937 &random) {
  tiles_case c;
  auto depth = [&] { return (random() % 4) << 30 | (random() % 8) << 20 | (random() % 3); };
  c.colors.resize(tile_size + 16);
  c.depths.resize(tile_size + 16);
  c.behind.resize(tile_size + 16);
  c.behind_depths.resize(tile_size + 16);
  c.drawn_depths.resize(tile_size + 16);
  c.coverage.resize(tile_size + 16);
  c.entry_bits.resize(tile_size / 32 + 4);
  c.pixels.resize(256);
  c.live.resize(tile_size);
  c.saved.resize(2 * tile_size);
  for (u32 k = 0; k < tile_size + 16; k++) {
    c.colors[k] = random() % 4;
    c.depths[k] = depth();
    c.behind[k] = random();
    c.behind_depths[k] = random() % 4 ? depth() : c.depths[k];
    c.drawn_depths[k] = random() % 4 ? c.depths[k] : depth();
    u32 kind = random() % 8;
    c.coverage[k] = (u8)(kind == 0 ? 0 : kind == 1 ? random() % 32 : 0x20 | random() % 32);
  }
  for (u32 &word : c.entry_bits) word = random() & random();
  for (u32 k = 0; k < tile_size; k++)
    c.live[k] = (u16)random(), c.saved[2 * k] = random(), c.saved[2 * k + 1] = random();
  return c;
}

// Up to 24 lines of spans on the tile's rows: most a few pixels wide,
// some long, some empty, some at the row's right end.
std::vector<span_line_struct> make_lines(std::mt19937 &random, u32 width, u32 height) {
  std::vector<span_line_struct> lines(height);
  for (span_line_struct &line : lines) {
    line = {};
    u32 kind = random() % 8;
    line.x = kind == 0 ? width : random() % width;
    u32 room = width - line.x;
    line.count = kind == 1 ? 0 : kind == 2 ? random() % (room + 1) : std::min(room, random() % 34);
  }
  return lines;
}

// `count` listed pixels: not drawn (the tile as listed), drawn, or with
// only the colour or only the depth word changed.
void list_pixels(std::mt19937 &random, tiles_case *c, u32 count) {
  for (u32 k = 0; k < count; k++) {
    video_3d_antialias_pixel_struct &pixel = c->pixels[k];
    pixel = {};
    u32 position = random() % tile_size, kind = random() % 4;
    pixel.position = (u16)position;
    pixel.coverage = (u8)(0x20 | random() % 32);
    pixel.color = kind & 1 ? (u32)random() : c->colors[position];
    pixel.depth = kind & 2 ? (u32)random() : c->depths[position];
  }
}

TEST(AntialiasPasses, OpenAndCloseBehindEqualPlainTwins) {
  std::mt19937 random(83);
  for (u32 round = 0; round < 300; round++) {
    u32 width = round & 1 ? 512 : 256;
    tiles_case start = make_tiles(random);
    u32 height = 1 + random() % 24, rows = tile_size / width;
    u32 scanline = random() % (rows - height + 1);
    std::vector<span_line_struct> lines = make_lines(random, width, height);
    const span_line_struct *end = lines.data() + height;
    tiles_case kernel = start, twin = start;
    video_3d_antialias_tiles_struct kernel_tiles = kernel.tiles(), twin_tiles = twin.tiles();
    u32 kernel_live =
        width == 256
            ? video_3d_antialias_open_behind_1x(&kernel_tiles, lines.data(), end, scanline * width)
            : video_3d_antialias_open_behind_4x(&kernel_tiles, lines.data(), end, scanline * width);
    u32 twin_live = video_3d_antialias_open_behind_generic(&twin_tiles, lines.data(), end,
                                                           scanline * width, width);
    ASSERT_EQ(kernel_live, twin_live) << round;
    ASSERT_TRUE(same(kernel, twin)) << round;
    if (twin_live == 0) continue;
    // A draw: some live pixels left alone, some drawn nearer than the
    // edge or behind it, with a new colour.
    for (u32 k = 0; k < twin_live; k++) {
      u32 position = twin.live[k], kind = random() % 3;
      if (kind == 0) continue;
      u32 depth = random();
      if (kind == 1) depth = (depth & 0xFF000000) | ((twin.saved[2 * k] & 0xFFFFFF) >> 1);
      twin.depths[position] = depth;
      twin.colors[position] = random();
    }
    // Closing, and keeping the polygon's listed pixels in the same call.
    u32 listed = random() % 4 ? random() % 256 : 0;
    list_pixels(random, &twin, listed);
    kernel = twin;
    kernel_tiles = kernel.tiles(), twin_tiles = twin.tiles();
    video_3d_antialias_close_behind_pass(&kernel_tiles, twin_live, listed);
    video_3d_antialias_close_behind_generic(&twin_tiles, twin_live);
    if (listed) video_3d_antialias_keep_drawn_generic(&twin_tiles, listed);
    ASSERT_TRUE(same(kernel, twin)) << round;
  }
}

TEST(AntialiasPasses, KeepDrawnEqualsPlainTwin) {
  std::mt19937 random(89);
  for (u32 round = 0; round < 300; round++) {
    tiles_case start = make_tiles(random);
    u32 count = 1 + random() % 256;
    list_pixels(random, &start, count);
    tiles_case kernel = start, twin = start;
    video_3d_antialias_tiles_struct kernel_tiles = kernel.tiles(), twin_tiles = twin.tiles();
    video_3d_antialias_keep_drawn_pass(&kernel_tiles, count);
    video_3d_antialias_keep_drawn_generic(&twin_tiles, count);
    ASSERT_TRUE(same(kernel, twin)) << round;
  }
}

}  // namespace
