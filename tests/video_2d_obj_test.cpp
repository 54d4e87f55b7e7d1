// The sprite engine: OAM to per-line lists, wrapping, affine double size,
// bitmap sprites with alpha, the OBJ window, OAM order between priorities,
// the direct bitmap layer and sprites pointing past their VRAM.
#include <gtest/gtest.h>

#include <vector>

#include "video.h"
#include "video_2d_composite.h"
#include "video_2d_kernels.h"
#include "video_2d_obj.h"
#include "video_machine.h"

namespace {

video_2d_struct &engine(u32 number) { return nds_system.video.video_2d_engine[number]; }
video_2d_obj_set_struct &objs() { return engine(0).obj_set; }

class Sprites : public ::testing::Test {
 protected:
  void SetUp() override {
    video_machine_reset();
    // Bank B as engine A's OBJ VRAM; tile 0 colour 1, tile 1 colour 2, ...
    video_machine_store_vramcnt(1, 0x82);
    u8 *vram = video_machine_arm9_vram(0x06400000);
    for (u32 tile = 0; tile < 64; tile++) memset(vram + tile * 32, 0x11 * ((tile % 15) + 1), 32);
    video_remap_video_2d_vram(&nds_system.video);
    for (u32 i = 1; i < 16; i++) engine(0).palette[256 + i] = 0x8000 | i;
    engine(0).display_control = 0x11010;  // graphics, OBJ, 1D tiles
    memset(engine(0).oam, 0, 1024);
    // Every sprite hidden to start with.
    for (u32 i = 0; i < 128; i++) engine(0).oam[i * 4] = 0x0200;
  }
  static void put(u32 index, u16 a0, u16 a1, u16 a2) {
    u16 *entry = engine(0).oam + index * 4;
    entry[0] = a0;
    entry[1] = a1;
    entry[2] = a2;
  }
  static void affine(u32 group, s16 pa, s16 pb, s16 pc, s16 pd) {
    u16 *oam = engine(0).oam + group * 16;
    oam[3] = pa;
    oam[7] = pb;
    oam[11] = pc;
    oam[15] = pd;
  }
  static std::vector<u32> lines_of(u32 index) {
    std::vector<u32> lines;
    for (u32 line = 0; line < 192; line++)
      for (u32 list = 0; list < 5; list++)
        for (u32 i = 0; i < objs().scanline_priority_counts[list][line]; i++)
          if (objs().scanline_priority_list[list][line][i] == index) lines.push_back(line);
    return lines;
  }
  static std::vector<u32> range(u32 first, u32 last) {
    std::vector<u32> result;
    for (u32 i = first; i <= last; i++) result.push_back(i);
    return result;
  }
  struct Line {
    alignas(16) u16 pixels[272];
    u8 alpha[288];
    u32 masks[5][8];
    u32 force_blend[8], force_alpha[8];
    u32 result;
  };
  static Line draw(u32 line) {
    Line out = {};
    // The masks are the sprites' to clear: left over from another line.
    memset(out.masks, 0xA5, sizeof(out.masks));
    memset(out.force_blend, 0x5A, sizeof(out.force_blend));
    memset(out.force_alpha, 0x3C, sizeof(out.force_alpha));
    out.result = render_scanline_obj(&engine(0), out.pixels + 8, out.alpha + 16, out.masks[0],
                                     out.force_blend, out.force_alpha, line);
    return out;
  }
  // The line drawn with its direct rows equals the line drawn with every
  // row through the general path (decoded apart, then merged): pixels, the
  // line's margins, masks and alpha.
  static void expect_direct_rows_as_general(u32 line) {
    Line direct = draw(line);
    video_2d_obj_struct saved[128];
    memcpy(saved, objs().obj, sizeof(saved));
    for (video_2d_obj_struct &obj : objs().obj) obj.direct_row = 0;
    Line general = draw(line);
    memcpy(objs().obj, saved, sizeof(saved));
    ASSERT_EQ(0, memcmp(direct.pixels, general.pixels, sizeof(direct.pixels))) << line;
    ASSERT_EQ(0, memcmp(direct.alpha, general.alpha, sizeof(direct.alpha))) << line;
    ASSERT_EQ(0, memcmp(direct.masks, general.masks, sizeof(direct.masks))) << line;
    ASSERT_EQ(0, memcmp(direct.force_blend, general.force_blend, 32)) << line;
    ASSERT_EQ(0, memcmp(direct.force_alpha, general.force_alpha, 32)) << line;
    ASSERT_EQ(direct.result, general.result) << line;
  }
};

TEST_F(Sprites, ThirtyTwoHighAtLine240ShowsOnLinesZeroToFifteen) {
  put(5, 240, 10, 0 | 0x0000 | 0x0000);  // shape 0
  engine(0).oam[5 * 4 + 1] = 10 | 2 << 14;  // size 2: 32x32
  video_2d_reorder_obj(&engine(0));
  EXPECT_EQ(lines_of(5), range(0, 15));
  // Line 0 shows row 16: the third row of tiles, tile 4 x 2 in 1D order (colour 9).
  Line out = draw(0);
  EXPECT_EQ(out.result, 0x10u);
  EXPECT_EQ(out.pixels[8 + 10] & 0x7FFF, 9);
  EXPECT_EQ(render_mask_bit(out.masks[0], 10), 1u);
  EXPECT_EQ(render_mask_bit(out.masks[0], 42), 0u);
}

// The record's flips and palette, read back through the drawn pixels: the
// tiles are one colour each (tile t colour t + 1, an 8 bpp row of tile 0
// index 0x11).
TEST_F(Sprites, FlipsAndPalettesPickRowsColumnsAndColours) {
  alignas(16) static u16 extended[16 * 256];
  extended[2 * 256 + 0x11] = 0x8000 | 0x222;
  engine(0).palette[256 + 0x11] = 0x8000 | 0x111;
  struct Case {
    u16 a0, a1, a2;
    u32 extended_palette, line, x, colour;
  } cases[] = {
      {20 | 0x8000, 10, 0, 0, 20, 10, 1},                  // 8x16: top tile
      {20 | 0x8000, 10, 0, 0, 28, 10, 2},                  // bottom tile
      {20 | 0x8000, 10 | 1 << 13, 0, 0, 20, 10, 2},        // flipped vertically
      {20 | 0x8000, 10 | 1 << 13, 0, 0, 35, 10, 1},
      {20 | 0x4000, 10, 0, 0, 20, 10, 1},                  // 16x8: left tile
      {20 | 0x4000, 10 | 1 << 12, 0, 0, 20, 10, 2},        // flipped horizontally
      {20 | 0x4000, 10 | 1 << 12, 0, 0, 20, 18, 1},
      {20 | 0x2000, 10, 2 << 12, 0, 20, 10, 0x111},        // 8 bpp, plain palette
      {20 | 0x2000, 10, 2 << 12, 1, 20, 10, 0x222},        // extended palette 2
  };
  for (const Case &c : cases) {
    engine(0).display_control = 0x11010 | c.extended_palette << 31;
    engine(0).extended_obj_palette = extended;
    put(0, c.a0, c.a1, c.a2);
    video_2d_reorder_obj(&engine(0));
    Line out = draw(c.line);
    EXPECT_EQ(out.pixels[8 + c.x] & 0x7FFF, c.colour) << c.a0 << " " << c.a1 << " " << c.line;
    EXPECT_EQ(render_mask_bit(out.masks[0], c.x), 1u);
  }
  engine(0).extended_obj_palette = nullptr;
}

TEST_F(Sprites, AffineDoubleSizeWrapsAndIdentityIsUnscaled) {
  affine(0, 128, 0, 0, 128);  // twice the size
  put(0, 150 | 0x0300, 0 | 3 << 14, 0);  // 64x64, affine, double size
  video_2d_reorder_obj(&engine(0));
  std::vector<u32> expected = range(0, 21);
  for (u32 line = 150; line < 192; line++) expected.push_back(line);
  EXPECT_EQ(lines_of(0), expected);

  // Identity with double size: the 16x16 texture centred in its 32x32 box.
  affine(1, 256, 0, 0, 256);
  put(0, 0x0200, 0, 0);
  put(1, 40 | 0x0300, 100 | 1 << 9 | 1 << 14, 0);
  video_2d_reorder_obj(&engine(0));
  EXPECT_EQ(lines_of(1), range(48, 63));
  Line out = draw(48);
  for (u32 x = 100; x < 140; x++)
    EXPECT_EQ(render_mask_bit(out.masks[0], x), (x >= 108 && x < 124) ? 1u : 0u) << x;
}

TEST_F(Sprites, AffineScalesTheTexture) {
  // Half size: a 16x16 sprite drawn from every other texel, centred.
  affine(0, 512, 0, 0, 512);
  put(0, 20 | 0x0100, 30 | 1 << 14, 0);
  video_2d_reorder_obj(&engine(0));
  Line out = draw(20 + 8);  // centre line
  for (u32 x = 30; x < 46; x++)
    EXPECT_EQ(render_mask_bit(out.masks[0], x), (x >= 34 && x < 42) ? 1u : 0u) << x;
  // Centre line, box column 4: texel (0, 8): tile 2 (colour 3).
  EXPECT_EQ(out.pixels[8 + 34] & 0x7FFF, 3);
}

TEST_F(Sprites, BitmapSpritesCarryTheirAlpha) {
  engine(0).display_control = 0x11050;  // 1D bitmaps too, 128 bytes a unit
  u16 *bitmap = reinterpret_cast<u16 *>(video_machine_arm9_vram(0x06400000 + 0x1000));
  for (u32 i = 0; i < 64; i++) bitmap[i] = 0x8000 | 0x1F;
  put(0, 10 | 0x0C00, 20, 0x1000 >> 7 | 0 << 12);  // alpha 0
  put(1, 10 | 0x0C00, 40, 0x1000 >> 7 | 8 << 12);  // alpha 8
  video_2d_reorder_obj(&engine(0));
  EXPECT_TRUE(lines_of(0).empty());
  EXPECT_EQ(lines_of(1), range(10, 17));
  EXPECT_EQ(objs().scanline_flags[10], OBJ_SCANLINE_FLAG_CONTAINS_TRANSLUCENT_ALPHA);
  Line out = draw(10);
  for (u32 x = 40; x < 48; x++) {
    EXPECT_EQ(out.alpha[16 + x], 17) << x;
    EXPECT_EQ(out.pixels[8 + x], 0x801F) << x;
    EXPECT_EQ(render_mask_bit(out.force_alpha, x), 1u);
  }
  EXPECT_EQ(render_mask_bit(out.force_alpha, 48), 0u);
}

TEST_F(Sprites, ObjectWindowSpritesOnlyMakeTheWindowMask) {
  put(0, 10 | 0x0800, 50, 0);  // mode 2
  video_2d_reorder_obj(&engine(0));
  Line out = draw(12);
  EXPECT_EQ(render_mask_bit(out.masks[4], 50), 1u);
  EXPECT_EQ(render_mask_bit(out.masks[0], 50), 0u);
  // Through the line output: inside the OBJ window effects are on, outside
  // off, so only the sprite's shape is brightened.
  engine(0).display_control = 0x19010;  // OBJ window enabled
  engine(0).window_layer_enables = 0x20000000;
  engine(0).blend_control = 0x00A0;
  engine(0).blend_y = 16;
  engine(0).palette[0] = 0;
  std::vector<u32> row(256);
  engine(0).screen_pitch = 1024;
  render_scanline(&engine(0), reinterpret_cast<u8 *>(row.data()), 12, nullptr);
  for (u32 x = 40; x < 70; x++)
    EXPECT_EQ(row[x] & 0xFFFFFF, (x >= 50 && x < 58) ? 0xFCFCFCu : 0u) << x;
}

TEST_F(Sprites, LowerPriorityNumberAndLowerIndexWin) {
  put(3, 10, 20, 1 | 0 << 10);  // priority 0, tile 1 (colour 2): 20-27
  put(1, 10, 24, 2 | 1 << 10);  // priority 1, tile 2 (colour 3): 24-31
  put(2, 10, 28, 3 | 1 << 10);  // priority 1, tile 3 (colour 4): 28-35
  video_2d_reorder_obj(&engine(0));
  Line out = draw(10);
  EXPECT_EQ(out.pixels[8 + 24] & 0x7FFF, 2);
  EXPECT_EQ(out.pixels[8 + 29] & 0x7FFF, 3);
  EXPECT_EQ(out.pixels[8 + 33] & 0x7FFF, 4);
  EXPECT_EQ(render_mask_bit(out.masks[0], 24), 1u);
  EXPECT_EQ(render_mask_bit(out.masks[1], 29), 1u);
}

// Identical sprites parked at (0, 0) list once; otherwise every sprite of a
// line is drawn: a list holds all 128.
TEST_F(Sprites, ParkedCopiesListOnceAndNoLineLimit) {
  for (u32 i = 0; i < 100; i++) put(i, 0, 0, 5);
  video_2d_reorder_obj(&engine(0));
  EXPECT_EQ(objs().scanline_priority_counts[0][0], 1);
  for (u32 i = 0; i < 128; i++) put(i, 100, i * 2, i % 60);
  video_2d_reorder_obj(&engine(0));
  EXPECT_EQ(objs().scanline_priority_counts[0][100], 128);
  Line out = draw(100);
  for (u32 x = 0; x < 256; x++) ASSERT_EQ(render_mask_bit(out.masks[0], x), 1u) << x;
  // Pixel 254: sprites 124-127 cover it; the lowest index shows (tile 4).
  EXPECT_EQ(out.pixels[8 + 254] & 0x7FFF, 5);
}

// A sprite at X 500 (-12), 16 wide, shows its last 4 columns.
TEST_F(Sprites, LeftEdgeClipping) {
  put(0, 10, 500 | 1 << 14, 0);
  video_2d_reorder_obj(&engine(0));
  Line out = draw(10);
  for (u32 x = 0; x < 8; x++) EXPECT_EQ(render_mask_bit(out.masks[0], x), x < 4 ? 1u : 0u);
  EXPECT_EQ(out.pixels[8 + 0] & 0x7FFF, 2);  // tile 1
}

// Random OAM: each line drawn with the rows that go straight into the line
// equals the same line drawn with every row through the general path
// (decoded apart, then merged), pixels, masks and alpha.
TEST_F(Sprites, DirectRowsEqualTheGeneralPath) {
  u32 seed = 99;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (u32 tile = 0; tile < 64; tile++)
    for (u32 i = 0; i < 32; i++) video_machine_arm9_vram(0x06400000)[tile * 32 + i] = next();
  for (u32 round = 0; round < 4; round++) {
    for (u32 i = 0; i < 128; i++) {
      // Shapes 0-2, sizes 0-3, modes 0-3 (bitmap sprites' alpha under and
      // over direct rows), flips, x anywhere, some affine.
      u32 a0 = (next() % 200) | (next() % 4) << 10 | (next() % 3) << 14;
      if (next() % 8 == 0) a0 |= 1 << 8;
      put(i, a0, (next() & 0x1FF) | (next() & 3) << 12 | (next() & 3) << 14,
          (next() % 48) | (next() & 3) << 10 | (next() & 15) << 12);
    }
    video_2d_reorder_obj(&engine(0));
    for (u32 line = 0; line < 192; line += 3) {
      expect_direct_rows_as_general(line);
      if (HasFatalFailure()) return;
    }
  }
}

// Sixteen-pixel rows at x 241-255 are drawn by the walk too, cut at the
// right edge: at every such x, each kind (plain or flipped, opaque or
// semi-transparent) over a row behind it of another kind and a
// semi-transparent one in front, as the general path draws them; every
// one of them takes the walk's cut form (7 to 10).
TEST_F(Sprites, SixteenWideRowsPastTheRightEdgeEqualTheGeneralPath) {
  u32 seed = 5;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (u32 tile = 0; tile < 64; tile++)
    for (u32 i = 0; i < 32; i++) video_machine_arm9_vram(0x06400000)[tile * 32 + i] = next();
  struct Kind {
    u16 attr0, attr1;
    u8 direct_row;
  };
  const Kind kinds[] = {{0, 0, 7}, {0, 1 << 12, 8}, {1 << 10, 0, 9}, {1 << 10, 1 << 12, 10}};
  for (u32 x = 241; x <= 255; x++) {
    for (u32 k = 0; k < 4; k++) {
      const Kind &kind = kinds[k], &behind = kinds[(k + 1) % 4];
      const u16 size_16 = 1 << 14;
      put(0, 20 | 1 << 10, (x - 3) | size_16, 4 | 1 << 12);
      put(1, 20 | kind.attr0, x | kind.attr1 | 1 << 13 | size_16, 8 | 1 << 10 | 2 << 12);
      put(2, 24 | behind.attr0, (x + 2 * k - 6) | behind.attr1 | size_16, 12 | 2 << 10);
      video_2d_reorder_obj(&engine(0));
      SCOPED_TRACE(testing::Message() << "x " << x << " kind " << k);
      EXPECT_EQ(objs().obj[1].direct_row, kind.direct_row);
      for (u32 line = 20; line < 40; line++) {
        expect_direct_rows_as_general(line);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The rebuild's paths for plain 16-colour entries (the one the program
// runs, and the C twin of its runs of plain entries) leave the records,
// the lists and the line flags exactly as the general decoding does:
// random OAM (plain entries, affine ones under random matrices and the
// identity, every other kind, entries parked at (0, 0),
// boxes ending next to lines 191 and 255 and pixel 0) under 1D
// mappings of every boundary, 2D mapping and the extended palette, on
// both engines.
TEST_F(Sprites, PlainEntriesDecodeAsTheGeneralPath) {
  u32 seed = 7;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  static video_2d_obj_set_struct reference;
  const u32 controls[] = {0x11010, 0x101010, 0x201010, 0x80301010, 0x11000, 0x80011050};
  for (u32 number = 0; number < 2; number++) {
    video_2d_struct &video_2d = engine(number);
    for (u32 control : controls) {
      video_2d.display_control = control;
      for (u32 round = 0; round < 6; round++) {
        for (u32 i = 0; i < 128; i++) {
          u16 a0 = next(), a1 = next(), a2 = next();
          if (next() % 4 != 0) a0 &= ~0x3B00;  // mostly plain entries
          // Affine 16-colour entries, normal or semi-transparent, plain
          // or double size.
          if (next() % 8 == 0) a0 = (a0 & ~0x3800) | 0x100;
          if (next() % 8 == 0) a0 &= ~0xFF, a1 &= ~0x1FF;
          if (next() % 16 == 0) a0 = 0, a1 = 0, a2 = 0;
          // A box ending at or next to line 191, line 255 or pixel 0.
          const u8 *size = obj_size_table[(a0 >> 14) * 4 + (a1 >> 14)];
          u32 end = next() % 2 ? 192 : 256;
          if (next() % 8 == 0) a0 = (a0 & ~0xFF) | ((end - size[1] + next() % 3 - 1) & 0xFF);
          if (next() % 8 == 0) a1 = (a1 & ~0x1FF) | ((512 - size[0] + next() % 3 - 1) & 0x1FF);
          u16 *entry = video_2d.oam + i * 4;
          entry[0] = a0;
          entry[1] = a1;
          entry[2] = a2;
          entry[3] = next();
        }
        // Some groups' matrices the identity, or it with one value off.
        for (u32 group = 0; group < 32; group++) {
          if (next() % 4 != 0) continue;
          u16 *parameters = video_2d.oam + group * 16;
          parameters[3] = parameters[15] = 256;
          parameters[7] = parameters[11] = 0;
          if (next() % 2) parameters[3 + 4 * (next() % 4)] += 1;
        }
        memset(&video_2d.obj_set, 0x5A, sizeof(video_2d.obj_set));
        video_2d_reorder_obj_general(&video_2d);
        memcpy(&reference, &video_2d.obj_set, sizeof(reference));
        for (u32 path = 0; path < 2; path++) {
          memset(&video_2d.obj_set, 0x5A, sizeof(video_2d.obj_set));
          (path ? video_2d_reorder_obj_generic : video_2d_reorder_obj)(&video_2d);
          video_2d_obj_set_struct &built = video_2d.obj_set;
          SCOPED_TRACE(testing::Message() << number << " " << control << " " << round << " path "
                                          << path);
          ASSERT_EQ(0, memcmp(reference.obj, built.obj, sizeof(built.obj)));
          ASSERT_EQ(0, memcmp(reference.scanline_priority_counts, built.scanline_priority_counts,
                              sizeof(built.scanline_priority_counts)));
          ASSERT_EQ(0, memcmp(reference.scanline_flags, built.scanline_flags,
                              sizeof(built.scanline_flags)));
          for (u32 list = 0; list < 5; list++)
            for (u32 line = 0; line < 192; line++)
              ASSERT_EQ(0, memcmp(reference.scanline_priority_list[list][line],
                                  built.scanline_priority_list[list][line],
                                  built.scanline_priority_counts[list][line]))
                  << list << " " << line;
        }
      }
    }
  }
}

// Tile numbers past the engine's OBJ VRAM wrap inside it.
TEST_F(Sprites, TilesPastTheirVramReadInsideIt) {
  engine(1).display_control = 0x00311010;  // 1D, 256-byte tile steps
  memset(engine(1).oam, 0, 1024);
  u16 *entry = engine(1).oam;
  entry[0] = 10 | 0x2000 | 0 << 14;        // 256 colours
  entry[1] = 20 | 3 << 14;                 // 64x64
  entry[2] = 1023;
  for (u32 i = 1; i < 128; i++) engine(1).oam[i * 4] = 0x0200;
  video_2d_reorder_obj(&engine(1));
  u8 *base = engine(1).obj_set.obj[0].base_ptr;
  u8 *view = engine(1).vram_map;
  EXPECT_GE(base, view + 0x600000);
  EXPECT_LT(base, view + 0x620000);
  alignas(16) u16 pixels[272];
  u8 alpha[288];
  u32 masks[5][8], blend[8], force[8];
  for (u32 line = 10; line < 74; line++)
    render_scanline_obj(&engine(1), pixels + 8, alpha + 16, masks[0], blend, force, line);
}

// Twelve alpha-15 64x64 bitmap sprites tiling the screen over a bank mapped
// at the OBJ base make the direct layer and are not listed.
TEST_F(Sprites, FullScreenBitmapBecomesTheDirectLayer) {
  engine(0).display_control = 0x11020;  // 2D bitmaps 256 wide
  video_machine_store_vramcnt(0, 0x82);  // bank A at the OBJ base
  video_machine_store_vramcnt(1, 0x00);
  video_remap_video_2d_vram(&nds_system.video);
  for (u32 r = 0; r < 3; r++)
    for (u32 c = 0; c < 4; c++)
      put(r * 4 + c, (r * 64) | 0x0C00, (c * 64) | 0xC000, 0xF000 | (256 * r + 8 * c) | 2 << 10);
  video_2d_reorder_obj(&engine(0));
  EXPECT_EQ(objs().obj_layer_ptr, reinterpret_cast<u16 *>(engine(0).vram_map + 0x400000));
  EXPECT_EQ(objs().obj_layer_priority, 2);
  for (u32 i = 0; i < 12; i++) EXPECT_TRUE(lines_of(i).empty()) << i;
}

}  // namespace

TEST_F(Sprites, OneDimensionalBitmapRowsFollowTheWidth) {
  engine(0).display_control = 0x211050;  // 1D bitmaps of 128-byte units, 1D tiles of 128
  u16 *bitmap = reinterpret_cast<u16 *>(video_machine_arm9_vram(0x06400000 + 0x1000));
  for (u32 row = 0; row < 16; row++)
    for (u32 x = 0; x < 16; x++) bitmap[row * 16 + x] = 0x8000 | row << 5 | x;
  put(0, 10 | 0x0C00, 20 | 0x4000, 0x1000 >> 7 | 15 << 12);  // 16x16, alpha 15
  video_2d_reorder_obj(&engine(0));
  EXPECT_EQ(lines_of(0), range(10, 25));
  for (u32 row = 0; row < 16; row++) {
    Line out = draw(10 + row);
    for (u32 x = 0; x < 16; x++) EXPECT_EQ(out.pixels[8 + 20 + x], 0x8000 | row << 5 | x) << row << " " << x;
  }
}
