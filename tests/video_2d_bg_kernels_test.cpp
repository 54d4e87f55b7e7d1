// The background line kernels in their NEON form against their plain C++
// twins, on random inputs from fixed seeds: every kernel must write exactly
// what its twin writes over the elements its contract defines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bg_line_set.h"
#include "video_2d_bg.h"

namespace {

std::mt19937 &random_source(u32 seed) {
  static std::mt19937 generator;
  generator.seed(seed);
  return generator;
}

u32 next(std::mt19937 &generator, u32 limit) { return generator() % limit; }

// A value that is 0 about a quarter of the time, so visibility varies.
u8 sparse_byte(std::mt19937 &generator) { return next(generator, 4) == 0 ? 0 : (u8)generator(); }

TEST(Video2dBgKernels, PaletteLookupMatchesTwin) {
  std::mt19937 &generator = random_source(11);
  std::vector<u16> palette(4096);
  for (u16 &entry : palette) entry = (u16)generator();
  for (u32 round = 0; round < 3000; round++) {
    alignas(16) u16 source[272];
    alignas(16) u16 neon[272];
    alignas(16) u16 plain[272];
    for (u16 &value : source) value = (u16)generator();
    u32 width = next(generator, 256);
    u32 offset = next(generator, 8);
    memcpy(neon, source, sizeof(source));
    memcpy(plain, source, sizeof(source));
    // In place, destination below the source as the text renderer runs it.
    render_scanline_palette_lookup_8bpp(neon, neon + offset, palette.data(), width);
    render_scanline_palette_lookup_8bpp_generic(plain, plain + offset, palette.data(), width);
    u32 count = 8 * (width / 8 + 1);
    ASSERT_EQ(memcmp(neon, plain, count * 2), 0) << "round " << round;
    for (u32 i = 0; i < count; i++)
      ASSERT_EQ(plain[i], palette[source[i + offset] & 0xFFF]) << "round " << round << " " << i;
  }
}

TEST(Video2dBgKernels, VisibilityPackersMatchTwins) {
  std::mt19937 &generator = random_source(12);
  for (u32 round = 0; round < 4000; round++) {
    alignas(16) u8 bytes[264];
    alignas(16) u16 halves[264];
    for (u32 i = 0; i < 264; i++) {
      bytes[i] = sparse_byte(generator);
      halves[i] = (u16)generator();
    }
    u32 left = next(generator, 256);
    u32 right = left + next(generator, 256 - left);
    // Every block of the line now and then (the packers' whole-line form).
    if (round % 4 == 0) {
      left = next(generator, 8);
      right = 248 + next(generator, 8);
    }
    u32 seed_word = generator();
    alignas(16) u32 neon[8], plain[8];
    for (u32 w = 0; w < 8; w++) neon[w] = plain[w] = seed_word * (w + 1);
    render_scanline_set_visibility_8bpp(bytes, neon, left, right);
    render_scanline_set_visibility_8bpp_generic(bytes, plain, left, right);
    ASSERT_EQ(memcmp(neon, plain, sizeof(neon)), 0) << "8bpp round " << round;
    render_scanline_set_visibility_16bpp(halves, neon, left, right);
    render_scanline_set_visibility_16bpp_generic(halves, plain, left, right);
    ASSERT_EQ(memcmp(neon, plain, sizeof(neon)), 0) << "16bpp round " << round;
    render_scanline_set_visibility_full_16bpp(halves, neon);
    render_scanline_set_visibility_full_16bpp_generic(halves, plain);
    ASSERT_EQ(memcmp(neon, plain, sizeof(neon)), 0) << "full round " << round;
    for (u32 i = 0; i < 256; i++)
      ASSERT_EQ((plain[i >> 5] >> (i & 31)) & 1, (u32)(halves[i] >> 15)) << i;
  }
}

s32 random_step(std::mt19937 &generator) {
  // Mostly small steps, sometimes up to the span limit.
  s32 magnitude = next(generator, 2) ? (s32)next(generator, 600) : (s32)next(generator, 2048);
  return next(generator, 2) ? magnitude : -magnitude;
}

s32 random_coordinate(std::mt19937 &generator) {
  return ((s32)(generator() << 4)) >> 4;  // 28-bit signed, as BGnX/BGnY
}

u32 reciprocal(s32 d) { return d == 0 ? 0 : (u32)ceil_div((s64)1 << 31, std::abs(d)); }

TEST(Video2dBgKernels, TileWidthsMatchTwinAndStayInsideTheRun) {
  std::mt19937 &generator = random_source(13);
  for (u32 round = 0; round < 6000; round++) {
    s32 d = random_step(generator);
    s32 s = random_coordinate(generator);
    u32 width = next(generator, 256);
    alignas(16) u8 neon[AFFINE_TILE_WIDTHS_SIZE], plain[AFFINE_TILE_WIDTHS_SIZE];
    u32 count = render_scanline_affine_setup_tile_widths(d, s, width, neon, reciprocal(d));
    ASSERT_EQ(count, render_scanline_affine_setup_tile_widths_generic(d, s, width, plain,
                                                                      reciprocal(d)));
    ASSERT_EQ(memcmp(neon, plain, count), 0) << "round " << round;
    ASSERT_LE(count, width);
    // Each position is the first pixel inside a new tile.
    for (u32 k = 0; k < count; k++) {
      u32 p = plain[k];
      ASSERT_GE(p, 1u);
      ASSERT_LE(p, width);
      if (k > 0) {
        ASSERT_GT(p, (u32)plain[k - 1]);
      }
      s32 before = (s32)((u32)s + (u32)d * (p - 1)) >> 11;
      s32 at = (s32)((u32)s + (u32)d * p) >> 11;
      ASSERT_NE(before, at) << "round " << round << " d " << d << " s " << s << " k " << k;
    }
  }
}

// Random increasing positions in 1..width.
u32 random_positions(std::mt19937 &generator, u8 *positions, u32 width) {
  u32 count = 0;
  for (u32 p = 1; p <= width; p++)
    if (next(generator, 5) == 0) positions[count++] = (u8)p;
  return count;
}

TEST(Video2dBgKernels, MapIndexesAndDiffMatchTwins) {
  std::mt19937 &generator = random_source(14);
  for (u32 round = 0; round < 3000; round++) {
    u32 width = next(generator, 256);
    alignas(16) u8 positions[AFFINE_MERGED_WIDTHS_SIZE] = {};
    u32 count = random_positions(generator, positions, width);
    s32 x = random_coordinate(generator), y = random_coordinate(generator);
    s32 dx = random_step(generator), dy = random_step(generator);
    u32 size = next(generator, 4);
    u32 wrap_mask = (16u << size) - 1, pitch = 4 + size;

    alignas(16) u16 neon[AFFINE_MAP_INDEXES_SIZE], plain[AFFINE_MAP_INDEXES_SIZE];
    render_scanline_affine_setup_map_indexes_extended(positions, neon, count, x, y, dx, dy,
                                                      wrap_mask, pitch);
    render_scanline_affine_setup_map_indexes_extended_generic(positions, plain, count, x, y, dx,
                                                              dy, wrap_mask, pitch);
    ASSERT_EQ(memcmp(neon, plain, (count + 1) * 2), 0) << "extended round " << round;
    render_scanline_affine_setup_map_indexes_b_extended(neon, x, y, dx, dy, wrap_mask, pitch);
    render_scanline_affine_setup_map_indexes_b_extended_generic(plain, x, y, dx, dy, wrap_mask,
                                                                pitch);
    ASSERT_EQ(memcmp(neon, plain, 512), 0) << "b extended round " << round;

    alignas(16) u8 diff_neon[AFFINE_MERGED_WIDTHS_SIZE], diff_plain[AFFINE_MERGED_WIDTHS_SIZE];
    memcpy(diff_neon, positions, sizeof(positions));
    memcpy(diff_plain, positions, sizeof(positions));
    render_scanline_affine_diff_tile_widths(diff_neon, count, width);
    render_scanline_affine_diff_tile_widths_generic(diff_plain, count, width);
    ASSERT_EQ(memcmp(diff_neon, diff_plain, count + 2), 0) << "diff round " << round;
    ASSERT_EQ(diff_plain[count + 1], 0);

  }
}

TEST(Video2dBgKernels, PixelLoopsMatchTwins) {
  std::mt19937 &generator = random_source(15);
  std::vector<u8> map(0x8000 + 64), tiles(0x10000 + 64);
  std::vector<u16> palette(4096);
  for (u8 &byte : map) byte = (u8)generator();
  for (u8 &byte : tiles) byte = sparse_byte(generator);
  for (u16 &entry : palette) entry = (u16)generator();
  affine_render_pixels_function neon_loops[2] = {
      render_scanline_affine_render_pixels_extended_normal,
      render_scanline_affine_render_pixels_extended_extended};
  affine_render_pixels_function plain_loops[2] = {
      render_scanline_affine_render_pixels_extended_normal_generic,
      render_scanline_affine_render_pixels_extended_extended_generic};
  for (u32 round = 0; round < 3000; round++) {
    // Whole lines now and then: the first width is then 0 (256 pixels).
    u32 width = next(generator, 4) == 0 ? 255 : next(generator, 256);
    alignas(16) u8 widths[AFFINE_MERGED_WIDTHS_SIZE] = {};
    u32 count = random_positions(generator, widths, width);
    // One span per pixel now and then, as lines with large steps draw.
    if (next(generator, 8) == 0) {
      count = 0;
      memset(widths, 1, width + 1);
      widths[width + 1] = 0;
    } else {
      render_scanline_affine_diff_tile_widths_generic(widths, count, width);
    }
    alignas(16) u16 indexes[AFFINE_MAP_INDEXES_SIZE];
    for (u16 &index : indexes) index = (u16)(next(generator, 0x4000) * 2);
    u32 kind = next(generator, 2);
    affine_pixel_run_struct run = {widths,
                                   indexes,
                                   map.data(),
                                   tiles.data(),
                                   palette.data(),
                                   random_coordinate(generator),
                                   random_coordinate(generator),
                                   random_step(generator),
                                   random_step(generator)};
    alignas(16) u16 line_neon[BG_LINE_BUFFER_SIZE], line_plain[BG_LINE_BUFFER_SIZE];
    alignas(16) u8 pixels_neon[AFFINE_PIXEL_BUFFER_SIZE], pixels_plain[AFFINE_PIXEL_BUFFER_SIZE];
    u32 start = next(generator, 8);
    neon_loops[kind](&run, line_neon + 8, pixels_neon + start);
    plain_loops[kind](&run, line_plain + 8, pixels_plain + start);
    ASSERT_EQ(memcmp(line_neon + 8, line_plain + 8, (width + 1) * 2), 0) << "round " << round;
    ASSERT_EQ(memcmp(pixels_neon + start, pixels_plain + start, width + 1), 0)
        << "round " << round;
  }
}

// The direct loop's inputs: a map and tiles with about a quarter of their
// texels 0, a palette followed by more entries as in palette RAM.
struct direct_fixture {
  std::vector<u8> map = std::vector<u8>(0x4000);
  std::vector<u8> tiles = std::vector<u8>(0x4000 + 64);
  std::vector<u16> palette = std::vector<u16>(512);

  explicit direct_fixture(std::mt19937 &generator) {
    for (u8 &byte : map) byte = (u8)generator();
    for (u8 &byte : tiles) byte = sparse_byte(generator);
    for (u16 &entry : palette) entry = (u16)generator();
  }

  // Any map size, any step a layer can have (PA and PC are 16-bit), texture
  // positions anywhere (so the map wraps within a run).
  affine_direct_run_struct run(std::mt19937 &generator, u32 width) const {
    u32 size = next(generator, 4);
    s32 dx, dy;
    switch (next(generator, 4)) {
      case 0:  // any 16-bit step
        dx = (s16)generator(), dy = (s16)generator();
        break;
      case 1:  // no rotation: a straight row of the map
        dx = random_step(generator), dy = 0;
        break;
      default:
        dx = random_step(generator), dy = random_step(generator);
        break;
    }
    return {map.data(),
            tiles.data(),
            palette.data(),
            random_coordinate(generator),
            random_coordinate(generator),
            dx,
            dy,
            (16u << size) - 1,
            4 + size,
            width};
  }
};

// The direct loop of 8-bit map entries: runs of every length and start.
TEST(Video2dBgKernels, DirectLoopMatchesTwin) {
  std::mt19937 &generator = random_source(16);
  direct_fixture fixture(generator);
  for (u32 round = 0; round < 4000; round++) {
    u32 width = next(generator, 4) == 0 ? 255 : next(generator, 256);
    u32 left = next(generator, 256 - width);
    affine_direct_run_struct run = fixture.run(generator, width);
    alignas(16) u16 line_neon[BG_LINE_BUFFER_SIZE] = {}, line_plain[BG_LINE_BUFFER_SIZE] = {};
    alignas(16) u8 pixels_neon[AFFINE_PIXEL_BUFFER_SIZE] = {};
    alignas(16) u8 pixels_plain[AFFINE_PIXEL_BUFFER_SIZE] = {};
    u16 *neon = line_neon + BG_LINE_BUFFER_MARGIN + left;
    u16 *plain = line_plain + BG_LINE_BUFFER_MARGIN + left;
    render_scanline_affine_direct_8bpp(&run, neon, pixels_neon + (left & 7));
    render_scanline_affine_direct_8bpp_generic(&run, plain, pixels_plain + (left & 7));
    ASSERT_EQ(memcmp(neon, plain, (width + 1) * 2), 0) << "round " << round;
    ASSERT_EQ(memcmp(pixels_neon + (left & 7), pixels_plain + (left & 7), width + 1), 0)
        << "round " << round;
  }
}

// The whole-line form with the visibility in place of the values: colours
// as the direct loop's twin writes them, and bit i of the line set exactly
// where value i is not 0.
TEST(Video2dBgKernels, DirectLineWithVisibilityMatchesTwin) {
  std::mt19937 &generator = random_source(17);
  direct_fixture fixture(generator);
  for (u32 round = 0; round < 2000; round++) {
    affine_direct_run_struct run = fixture.run(generator, 255);
    alignas(16) u16 neon[256 + 8], plain[256 + 8], twin[256 + 8];
    alignas(16) u8 values[256 + 8];
    u32 visibility_neon[8] = {}, visibility_twin[8];
    memset(visibility_twin, 0x5A, sizeof(visibility_twin));
    render_scanline_affine_direct_8bpp_visible(&run, neon, visibility_neon);
    render_scanline_affine_direct_8bpp_visible_generic(&run, twin, visibility_twin);
    render_scanline_affine_direct_8bpp_generic(&run, plain, values);
    ASSERT_EQ(memcmp(neon, plain, sizeof(u16) * 256), 0) << "round " << round;
    ASSERT_EQ(memcmp(twin, plain, sizeof(u16) * 256), 0) << "round " << round;
    for (u32 pixel = 0; pixel < 256; pixel++) {
      u32 bit = (visibility_neon[pixel / 32] >> (pixel % 32)) & 1;
      ASSERT_EQ(bit, values[pixel] != 0 ? 1u : 0u) << "round " << round << " pixel " << pixel;
      ASSERT_EQ((visibility_twin[pixel / 32] >> (pixel % 32)) & 1, bit) << "round " << round;
    }
  }
}

// The whole line read straight from a layer's record: a layer over a VRAM
// view with its map and tiles at random bases, every map size, any
// reference point and step; its colours and visibility as the whole-line
// twin gives them for the run the record describes, for the NEON form and
// its plain twin.
TEST(Video2dBgKernels, DirectLayerLineMatchesTwin) {
  std::mt19937 &generator = random_source(18);
  direct_fixture fixture(generator);
  std::vector<u8> vram(0x30000);
  for (u32 round = 0; round < 1000; round++) {
    affine_direct_run_struct run = fixture.run(generator, 255);
    video_2d_bg_layer_struct layer = {};
    layer.vram_map = vram.data();
    layer.map_base = next(generator, 32) * 0x800;
    layer.tile_base = 0x10000 + next(generator, 8) * 0x4000;
    layer.palette = fixture.palette.data() + next(generator, 2) * 128;
    memcpy(vram.data() + layer.map_base, fixture.map.data(), 0x4000);
    memcpy(vram.data() + layer.tile_base, fixture.tiles.data(), 0x4000);
    layer.affine_current_x = run.source_x;
    layer.affine_current_y = run.source_y;
    layer.affine_dx = (s16)run.dx;
    layer.affine_dy = (s16)run.dy;
    layer.affine_wrap_mask = (u8)run.wrap_mask;
    layer.affine_map_pitch_shift = (u8)run.map_pitch_shift;
    // Fields around the read ones hold noise.
    layer.bg_control = (u16)generator();
    layer.horizontal_offset = (u16)generator();
    layer.vertical_offset = (u16)generator();
    layer.affine_dmx = (s16)generator();
    layer.affine_dmy = (s16)generator();
    layer.bitmap_pitch_shift = (u8)generator();
    layer.use_extended_palette = (u8)generator();
    run.map_base_ptr = vram.data() + layer.map_base;
    run.tile_base_ptr = vram.data() + layer.tile_base;
    run.palette = layer.palette;
    alignas(16) u16 neon[256 + 8], twin[256 + 8], plain[256 + 8];
    u32 visibility_neon[8], visibility_twin[8], visibility_plain[8];
    memset(visibility_neon, 0x5A, sizeof(visibility_neon));
    memset(visibility_twin, 0xA5, sizeof(visibility_twin));
    render_scanline_affine_direct_8bpp_layer_visible(&layer, neon, visibility_neon);
    render_scanline_affine_direct_8bpp_layer_visible_generic(&layer, twin, visibility_twin);
    render_scanline_affine_direct_8bpp_visible_generic(&run, plain, visibility_plain);
    ASSERT_EQ(memcmp(neon, plain, sizeof(u16) * 256), 0) << "round " << round;
    ASSERT_EQ(memcmp(twin, plain, sizeof(u16) * 256), 0) << "round " << round;
    ASSERT_EQ(memcmp(visibility_neon, visibility_plain, sizeof(visibility_plain)), 0)
        << "round " << round;
    ASSERT_EQ(memcmp(visibility_twin, visibility_plain, sizeof(visibility_plain)), 0)
        << "round " << round;
  }
}

// The decoded texture's line: texels with random colours, about a quarter
// of them invisible (high half 0), both texture sizes, any reference point
// and step (the texture wraps within a line); colours and visibility as
// the plain twin gives them, and the twin's pixels as the texel at each
// pixel's position.
TEST(Video2dBgKernels, TextureLineMatchesTwin) {
  std::mt19937 &generator = random_source(19);
  std::vector<u32> texels(256 * 256);
  for (u32 &texel : texels)
    texel = (u16)generator() | (next(generator, 4) == 0 ? 0u : 0xFFFF0000u);
  for (u32 round = 0; round < 2000; round++) {
    u32 pitch = 4 + next(generator, 2);
    s32 dx, dy;
    switch (next(generator, 4)) {
      case 0:  // any 16-bit step
        dx = (s16)generator(), dy = (s16)generator();
        break;
      case 1:  // no rotation
        dx = random_step(generator), dy = 0;
        break;
      default:
        dx = random_step(generator), dy = random_step(generator);
        break;
    }
    affine_texture_run_struct run = {texels.data(), random_coordinate(generator),
                                     random_coordinate(generator), dx, dy, pitch};
    alignas(16) u16 neon[256 + 8], plain[256 + 8];
    u32 visibility_neon[8], visibility_plain[8];
    memset(visibility_neon, 0x5A, sizeof(visibility_neon));
    memset(visibility_plain, 0xA5, sizeof(visibility_plain));
    render_scanline_affine_texture(&run, neon, visibility_neon);
    render_scanline_affine_texture_generic(&run, plain, visibility_plain);
    ASSERT_EQ(memcmp(neon, plain, sizeof(u16) * 256), 0) << "round " << round;
    ASSERT_EQ(memcmp(visibility_neon, visibility_plain, sizeof(visibility_plain)), 0)
        << "round " << round;
    u32 mask = (8u << pitch) - 1;
    for (u32 pixel = 0; pixel < 256; pixel += 37) {
      u32 x = ((u32)run.source_x + (u32)dx * pixel) >> 8;
      u32 y = ((u32)run.source_y + (u32)dy * pixel) >> 8;
      u32 texel = texels[((y & mask) << (pitch + 3)) + (x & mask)];
      ASSERT_EQ(plain[pixel], (u16)texel) << "round " << round << " pixel " << pixel;
      ASSERT_EQ((visibility_plain[pixel / 32] >> (pixel % 32)) & 1, texel >> 31)
          << "round " << round << " pixel " << pixel;
    }
  }
}

// The layer caches' comparison of their copies: every size they compare
// (tiles, palettes, maps), any alignment, the same bytes or one byte
// changed at the start, the end or anywhere, as the plain twin says.
TEST(Video2dBgKernels, BytesEqualMatchesTwin) {
  std::mt19937 &generator = random_source(23);
  std::vector<u8> a(8192 + 32), b(8192 + 32);
  for (u32 size : {32u, 64u, 256u, 512u, 1024u, 2048u, 4096u, 8192u}) {
    for (u32 round = 0; round < 64; round++) {
      u32 offset_a = next(generator, 16), offset_b = next(generator, 16);
      for (u32 i = 0; i < size; i++) a[offset_a + i] = b[offset_b + i] = (u8)generator();
      u32 kind = round % 4;
      u32 changed = kind == 1 ? 0 : kind == 2 ? size - 1 : next(generator, size);
      if (kind != 0) b[offset_b + changed] ^= (u8)(1u << next(generator, 8));
      bool equal = video_2d_bytes_equal(a.data() + offset_a, b.data() + offset_b, size);
      ASSERT_EQ(equal, video_2d_bytes_equal_generic(a.data() + offset_a, b.data() + offset_b, size))
          << "size " << size << " round " << round;
      ASSERT_EQ(equal, kind == 0) << "size " << size << " round " << round;
    }
  }
}

// A line from a decoded text row: every shift, colours read from and
// written to any halfword alignment, the output's neighbours untouched.
TEST(Video2dBgKernels, TextRowLineMatchesTwin) {
  std::mt19937 &generator = random_source(20);
  std::vector<u16> colors(1100);
  for (u16 &color : colors) color = (u16)generator();
  for (u32 round = 0; round < 2000; round++) {
    alignas(16) u32 bits[20];
    for (u32 &word : bits) word = generator();
    u32 shift = round < 64 ? round % 32 : next(generator, 32);
    u32 from = next(generator, 800), to = next(generator, 8), word = next(generator, 8);
    alignas(16) u16 neon[BG_LINE_BUFFER_SIZE + 16], plain[BG_LINE_BUFFER_SIZE + 16];
    memset(neon, 0xEE, sizeof(neon));
    memset(plain, 0xEE, sizeof(plain));
    u32 visibility_neon[10], visibility_plain[10];
    memset(visibility_neon, 0x5A, sizeof(visibility_neon));
    memset(visibility_plain, 0x5A, sizeof(visibility_plain));
    render_scanline_text_row_line(colors.data() + from, bits + word, shift, neon + to,
                                  visibility_neon + 1);
    render_scanline_text_row_line_generic(colors.data() + from, bits + word, shift, plain + to,
                                          visibility_plain + 1);
    ASSERT_EQ(memcmp(neon, plain, sizeof(neon)), 0) << "round " << round;
    ASSERT_EQ(memcmp(visibility_neon, visibility_plain, sizeof(visibility_neon)), 0)
        << "round " << round;
    ASSERT_EQ(memcmp(plain + to, colors.data() + from, BG_LINE_BUFFER_SIZE * 2), 0);
    for (u32 pixel = 0; pixel < 256; pixel += 7) {
      u32 bit = word * 32 + shift + pixel;
      ASSERT_EQ((visibility_plain[1 + pixel / 32] >> (pixel % 32)) & 1,
                (bits[bit / 32] >> (bit % 32)) & 1)
          << "round " << round << " pixel " << pixel;
    }
  }
}

// The visibility alone: every shift, the words around the output untouched.
TEST(Video2dBgKernels, TextRowVisibilityMatchesTwin) {
  std::mt19937 &generator = random_source(21);
  for (u32 round = 0; round < 1000; round++) {
    alignas(16) u32 bits[20];
    for (u32 &word : bits) word = generator();
    u32 shift = round < 64 ? round % 32 : next(generator, 32);
    u32 word = next(generator, 8);
    u32 visibility_neon[10], visibility_plain[10];
    memset(visibility_neon, 0x5A, sizeof(visibility_neon));
    memset(visibility_plain, 0x5A, sizeof(visibility_plain));
    render_scanline_text_row_visibility(bits + word, shift, visibility_neon + 1);
    render_scanline_text_row_visibility_generic(bits + word, shift, visibility_plain + 1);
    ASSERT_EQ(memcmp(visibility_neon, visibility_plain, sizeof(visibility_neon)), 0)
        << "round " << round;
    ASSERT_EQ(visibility_plain[0], 0x5A5A5A5Au);
    ASSERT_EQ(visibility_plain[9], 0x5A5A5A5Au);
    for (u32 pixel = 0; pixel < 256; pixel += 5) {
      u32 bit = word * 32 + shift + pixel;
      ASSERT_EQ((visibility_plain[1 + pixel / 32] >> (pixel % 32)) & 1,
                (bits[bit / 32] >> (bit % 32)) & 1)
          << "round " << round << " pixel " << pixel;
    }
  }
}

// A text layer over a host buffer standing in for the 2D VRAM view.
struct text_fixture {
  std::vector<u8> vram = std::vector<u8>(0x40000);
  std::vector<u16> palette = std::vector<u16>(256);
  std::vector<u16> extended = std::vector<u16>(4096);
  video_2d_bg_layer_struct layer = {};

  // With `empty_rows`, half of all 4-byte groups (4 bpp tile rows) are 0.
  // With `shared_banks`, every halfword's top nibble (a map entry's
  // palette) is one bank but for about one in 40, so that runs of tiles
  // share a palette as in most maps, with a change here and there.
  void fill(std::mt19937 &generator, bool empty_rows, bool shared_banks) {
    for (u8 &byte : vram) byte = sparse_byte(generator);
    if (empty_rows)
      for (u32 i = 0; i < vram.size(); i += 4)
        if (next(generator, 2) == 0) memset(&vram[i], 0, 4);
    if (shared_banks) {
      u8 bank = (u8)(next(generator, 16) << 4);
      for (u32 i = 1; i < vram.size(); i += 2)
        if (next(generator, 40) != 0) vram[i] = (u8)((vram[i] & 0x0F) | bank);
    }
    for (u16 &entry : palette) entry = (u16)generator();
    for (u16 &entry : extended) entry = (u16)generator();
    layer.vram_map = vram.data();
    layer.palette = palette.data();
    layer.extended_palette = extended.data();
  }
};

TEST(Video2dBgKernels, TextRendererMatchesTwin) {
  std::mt19937 &generator = random_source(16);
  text_fixture fixture;
  for (u32 round = 0; round < 4000; round++) {
    if (round % 100 == 0) fixture.fill(generator, (round / 100) % 2 == 1, (round / 200) % 2 == 1);
    video_2d_bg_layer_struct &layer = fixture.layer;
    layer.bg_control = (u16)(generator() & 0xE0FF);
    layer.map_base = next(generator, 16) * 0x800;
    layer.tile_base = next(generator, 8) * 0x4000;
    layer.horizontal_offset = (u16)next(generator, 512);
    layer.vertical_offset = (u16)next(generator, 512);
    layer.use_extended_palette = (u8)next(generator, 2);
    u32 line = next(generator, 192);
    alignas(16) u16 neon[BG_LINE_BUFFER_SIZE], plain[BG_LINE_BUFFER_SIZE];
    alignas(16) u32 neon_mask[8] = {}, plain_mask[8] = {};
    render_scanline_tiled(&layer, neon + 8, neon_mask, line);
    render_scanline_tiled_generic(&layer, plain + 8, plain_mask, line);
    ASSERT_EQ(memcmp(neon + 8, plain + 8, 512), 0) << "round " << round;
    ASSERT_EQ(memcmp(neon_mask, plain_mask, sizeof(neon_mask)), 0) << "round " << round;
  }
}

// Up to four 4 bpp layers in one call, each with its own map, tiles,
// palette, size and scroll, against the plain renderer layer by layer:
// every buffer and mask compared whole (the lines' 264 written pixels and
// the layers left out untouched).
TEST(Video2dBgKernels, TextLinesMatchTwinForEveryLayerSet) {
  std::mt19937 &generator = random_source(17);
  text_fixture fixture;
  // Each layer its own 256 colours.
  std::vector<u16> palettes(1024);
  for (u16 &entry : palettes) entry = (u16)generator();
  for (u32 round = 0; round < 3000; round++) {
    if (round % 100 == 0) fixture.fill(generator, (round / 100) % 2 == 1, (round / 200) % 2 == 1);
    video_2d_bg_layer_struct layers[4];
    for (video_2d_bg_layer_struct &layer : layers) {
      layer = fixture.layer;
      // Mosaic and 8 bpp layers do not come here.
      layer.bg_control = (u16)(generator() & 0xE03F);
      layer.map_base = next(generator, 16) * 0x800;
      layer.tile_base = next(generator, 8) * 0x4000;
      layer.horizontal_offset = (u16)next(generator, 512);
      layer.vertical_offset = (u16)next(generator, 512);
      layer.palette = palettes.data() + next(generator, 4) * 256;
    }
    u32 line = next(generator, 192);
    u32 mask = next(generator, 16);
    bg_line_set neon, plain;
    const text_lines_4bpp_struct neon_lines = {layers, neon.first_pixel(), neon.masks[0], line,
                                               mask};
    const text_lines_4bpp_struct plain_lines = {layers, plain.first_pixel(), plain.masks[0], line,
                                                mask};
    render_scanline_tiled_lines_4bpp(&neon_lines);
    render_scanline_tiled_lines_4bpp_generic(&plain_lines);
    ASSERT_EQ(memcmp(neon.buffers, plain.buffers, sizeof(neon.buffers)), 0)
        << "round " << round << " mask " << mask;
    ASSERT_EQ(memcmp(neon.masks, plain.masks, sizeof(neon.masks)), 0) << "round " << round;
  }
}

}  // namespace
