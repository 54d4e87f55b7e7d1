// The layer compositor, windows, line output with master brightness and
// display capture, on a machine with real guest memory and video state.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform.h"
#include "screen.h"
#include "dma.h"
#include "io_access.h"
#include "mem_file.h"
#include "memory.h"
#include "savestate.h"
#include "video.h"
#include "video_2d_capture.h"
#include "video_2d_composite.h"
#include "video_2d_kernels.h"
#include "video_2d_window.h"
#include "video_machine.h"

namespace {

video_2d_struct &engine(u32 number) { return nds_system.video.video_2d_engine[number]; }

class Compose : public ::testing::Test {
 protected:
  void SetUp() override { video_machine_reset(); }
  static void poke(u32 number, u32 address, u32 value, u32 width) {
    video_machine_write_2d(number, address, value, width, 200);
  }
  // One output line of engine A into a screen row of our own.
  static std::vector<u32> output_line(u32 line) {
    std::vector<u32> row(1024);
    engine(0).screen_pitch = 4096;
    render_scanline(&engine(0), reinterpret_cast<u8 *>(row.data()), line, nullptr);
    row.resize(256);
    return row;
  }
  // An 8x8 4-bit sprite of colour index 1 from tile 0 (OBJ VRAM on bank B).
  static void sprite_setup(u16 color) {
    video_machine_store_vramcnt(1, 0x82);
    memset(video_machine_arm9_vram(0x06400000), 0x11, 32);
    video_remap_video_2d_vram(&nds_system.video);
    engine(0).palette[256 + 1] = color;
  }
  static void put_sprite(u32 index, u16 attribute_0, u16 attribute_1, u16 attribute_2) {
    u16 *entry = engine(0).oam + index * 4;
    entry[0] = attribute_0;
    entry[1] = attribute_1;
    entry[2] = attribute_2;
    engine(0).oam_dirty = 1;
  }
  static u32 rgb(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16 | 0xFF000000u; }
};

TEST_F(Compose, NoLayerShowsTheBackdrop) {
  poke(0, 0x000, 0x10000, 4);
  engine(0).palette[0] = 0x7C1F;  // red 31, blue 31
  for (u32 pixel : output_line(10)) ASSERT_EQ(pixel, rgb(248, 0, 248));
}

// Brighten with EVY 16-31 turns every colour white; EVY 0 changes nothing.
TEST_F(Compose, BrightenFromSixteenUpIsWhite) {
  poke(0, 0x000, 0x10000, 4);
  poke(0, 0x050, 0x00A0, 2);  // backdrop first target, brighten
  const u16 colors[] = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x1234, 0x7FFF};
  for (u32 evy = 16; evy < 32; evy++) {
    poke(0, 0x054, evy, 2);
    for (u16 color : colors) {
      engine(0).palette[0] = color;
      for (u32 pixel : output_line(3)) ASSERT_EQ(pixel, rgb(252, 252, 252)) << evy << " " << color;
    }
  }
  poke(0, 0x054, 0, 2);
  engine(0).palette[0] = 0x0010;
  for (u32 pixel : output_line(3)) ASSERT_EQ(pixel, rgb(128, 0, 0));
  // EVY 8 brightens half way: (32 - 16) x c + 63 x 16 for c = 0.
  poke(0, 0x054, 8, 2);
  engine(0).palette[0] = 0;
  for (u32 pixel : output_line(3)) ASSERT_EQ(pixel, rgb(128, 128, 128));
}

// EVA = EVB = 16 of a white sprite over a white backdrop: the sum clamps.
TEST_F(Compose, FullBlendOfWhiteClamps) {
  sprite_setup(0x7FFF);
  poke(0, 0x000, 0x11010, 4);  // graphics, OBJ, 1D tiles
  engine(0).palette[0] = 0x7FFF;
  put_sprite(0, 16, 8, 0);     // 8x8 at (8, 16)
  poke(0, 0x050, 0x2050, 2);   // OBJ first, blend, backdrop second
  poke(0, 0x052, 0x1010, 2);
  std::vector<u32> row = output_line(20);
  for (u32 x = 0; x < 256; x++) {
    u32 expected = (x >= 8 && x < 16) ? 252 : 248;
    ASSERT_EQ(row[x], rgb(expected, expected, expected)) << x;
  }
}

// A semi-transparent sprite blends over a second target with effect 0; with
// no second target it is drawn opaque; a plain sprite that is a first
// target is not blended by effect 0.
TEST_F(Compose, SemiTransparentSpriteBlendsOnlyOverASecondTarget) {
  sprite_setup(0x001F);
  poke(0, 0x000, 0x11010, 4);
  engine(0).palette[0] = 0x7C00;
  put_sprite(0, 0x0400 | 16, 8, 0);  // mode 1
  poke(0, 0x052, 0x0808, 2);         // EVA 8, EVB 8
  poke(0, 0x050, 0x2000, 2);         // backdrop second, effect 0
  std::vector<u32> row = output_line(20);
  // (62 x 16 + 16) >> 5 = 31 for each of red and blue.
  EXPECT_EQ(row[10], rgb(124, 0, 124));
  EXPECT_EQ(row[20], rgb(0, 0, 248));
  poke(0, 0x050, 0x0000, 2);
  row = output_line(20);
  EXPECT_EQ(row[10], rgb(248, 0, 0));
  // With OBJ among the first targets, effect 0 still blends only the
  // semi-transparent sprite, not a plain one.
  put_sprite(1, 16, 40, 0);   // mode 0, 8x8 at (40, 16)
  poke(0, 0x050, 0x2010, 2);  // OBJ first, backdrop second, effect 0
  row = output_line(20);
  EXPECT_EQ(row[10], rgb(124, 0, 124));
  EXPECT_EQ(row[44], rgb(248, 0, 0));
}

// A window whose colour special effect bit is off turns a semi-transparent
// sprite's blending off too (it is a colour effect like any other): inside
// WIN0 (x 0-15, effects off) the sprite is drawn opaque, outside (effects
// on) it blends; with WIN0's bit on it blends on both sides.
TEST_F(Compose, WindowWithEffectsOffDrawsSemiTransparentSpritesOpaque) {
  sprite_setup(0x001F);
  engine(0).palette[0] = 0x7C00;
  put_sprite(0, 0x0400, 8, 0);           // mode 1, 8x8 at (8, 0)
  put_sprite(1, 0x0400, 24, 0);          // mode 1, 8x8 at (24, 0)
  poke(0, 0x052, 0x0808, 2);             // EVA 8, EVB 8
  poke(0, 0x050, 0x2000, 2);             // backdrop second, effect 0
  poke(0, 0x040, 0x0010, 2);             // WIN0 x 0-15
  poke(0, 0x044, 0x00C0, 2);             // WIN0 all lines
  poke(0, 0x000, 0x13010, 4);            // graphics, OBJ, 1D tiles, WIN0
  const struct {
    u16 winin, winout;
    u32 inside, outside;
  } cases[] = {
      {0x0010, 0x0030, rgb(248, 0, 0), rgb(124, 0, 124)},    // effects off in WIN0
      {0x0030, 0x0030, rgb(124, 0, 124), rgb(124, 0, 124)},  // on on both sides
      {0x0030, 0x0010, rgb(124, 0, 124), rgb(248, 0, 0)},    // off outside
  };
  for (const auto &c : cases) {
    poke(0, 0x048, c.winin, 2);
    poke(0, 0x04A, c.winout, 2);
    std::vector<u32> row = output_line(0);  // WIN0 starts on line 0
    EXPECT_EQ(row[10], c.inside) << c.winin << " " << c.winout;
    EXPECT_EQ(row[28], c.outside) << c.winin << " " << c.winout;
    EXPECT_EQ(row[20], rgb(0, 0, 248));
  }
}

// The 3D layer's own alpha over a second target: A = alpha + 1, B = 31 -
// alpha; opaque 3D pixels keep their colour; brighten ignores the alpha.
TEST_F(Compose, ThreeDAlphaBlendsWithItsOwnAlpha) {
  poke(0, 0x000, 0x10108, 4);  // graphics, BG0 as 3D, BG0 on
  poke(0, 0x050, 0x2000, 2);   // backdrop second target
  engine(0).palette[0] = 0x03E0;  // green 31: 62
  alignas(16) u32 layer_3d[256] = {};
  for (u32 x = 0; x < 64; x++) layer_3d[x] = 16u << 24 | 40;          // alpha 16, red 40
  for (u32 x = 64; x < 128; x++) layer_3d[x] = 31u << 24 | 20 << 16;  // opaque, blue 20
  render_scanline_2d_scratch_struct s = {};
  u32 flags = render_scanline_set_3d_visibility(s.layer_visibility[0], layer_3d);
  EXPECT_EQ(flags, (u32)LAYER_COLOR_EFFECTS_FORCE_ALPHA);
  u16 *pointers[5];
  for (u32 i = 0; i < 5; i++) pointers[i] = s.layer_buffers[i];
  alignas(16) u8 line[768];
  render_scanline_2d_composite(&engine(0), line, &s, pointers, layer_3d, s.pixel_alpha_area + 16, 1,
                               engine(0).blend_control, flags, 0);
  // Red (40 x 17 + 0 x 15 + 16) >> 5, green (0 x 17 + 62 x 15 + 16) >> 5.
  EXPECT_EQ(line[0], (40 * 17 + 16) >> 5);
  EXPECT_EQ(line[256], (62 * 15 + 16) >> 5);
  EXPECT_EQ(line[512], 0);
  EXPECT_EQ(line[64], 0);
  EXPECT_EQ(line[256 + 64], 0);
  EXPECT_EQ(line[512 + 64], 20);
  EXPECT_EQ(line[200], 0);
  EXPECT_EQ(line[256 + 200], 62);

  // All opaque: no per-pixel alpha, no blending even as a first target.
  for (u32 x = 0; x < 64; x++) layer_3d[x] = 31u << 24 | 40;
  render_scanline_2d_scratch_struct opaque = {};
  EXPECT_EQ(render_scanline_set_3d_visibility(opaque.layer_visibility[0], layer_3d),
            (u32)LAYER_COLOR_EFFECTS_FORCE_DISABLE_3D);
}

// A line with the 3D layer's alpha and the alpha blend of a background
// elsewhere gathers the second colours of both: where no 3D pixel is, BG1
// (first target) blends with the backdrop as on a line without 3D.
TEST_F(Compose, ThreeDAlphaAndBlendOnOneLine) {
  poke(0, 0x000, 0x10308, 4);  // graphics, BG0 as 3D, BG0 and BG1 on
  poke(0, 0x050, 0x2042, 2);   // BG1 first, blend, backdrop second
  poke(0, 0x052, 0x0808, 2);
  engine(0).palette[0] = 0x03E0;
  alignas(16) u32 layer_3d[256] = {};
  for (u32 x = 0; x < 64; x++) layer_3d[x] = 16u << 24 | 40;  // alpha 16, red 40
  alignas(16) u8 lines[2][768];
  for (u32 with_3d = 0; with_3d < 2; with_3d++) {
    render_scanline_2d_scratch_struct s = {};
    u32 flags = LAYER_COLOR_EFFECTS_BLEND;
    if (with_3d) flags |= render_scanline_set_3d_visibility(s.layer_visibility[0], layer_3d);
    for (u32 x = 128; x < 192; x++) {
      s.layer_buffers[1][8 + x] = 0x001F;
      render_mask_set(s.layer_visibility[1], x);
    }
    u16 *pointers[5];
    for (u32 i = 0; i < 5; i++) pointers[i] = s.layer_buffers[i];
    render_scanline_2d_composite(&engine(0), lines[with_3d], &s, pointers,
                                 with_3d ? layer_3d : nullptr, s.pixel_alpha_area + 16,
                                 with_3d ? 3 : 2, engine(0).blend_control, flags, 0);
  }
  EXPECT_EQ(lines[1][0], (40 * 17 + 16) >> 5);
  EXPECT_EQ(lines[1][256], (62 * 15 + 16) >> 5);
  EXPECT_NE(lines[0][128], 62);  // blended
  for (u32 plane = 0; plane < 3; plane++)
    for (u32 x = 64; x < 256; x++)
      ASSERT_EQ(lines[1][plane * 256 + x], lines[0][plane * 256 + x]) << plane << " " << x;
}

TEST_F(Compose, ThreeDOffsetShiftsTheLayer) {
  alignas(16) u32 layer_3d[256], shifted[256];
  for (u32 x = 0; x < 256; x++) layer_3d[x] = x | 31u << 24;
  render_scanline_horizontal_shift_3d(shifted, layer_3d, 10);
  EXPECT_EQ(shifted[0], layer_3d[10]);
  EXPECT_EQ(shifted[245], layer_3d[255]);
  EXPECT_EQ(shifted[246], 0u);
  render_scanline_horizontal_shift_3d(shifted, layer_3d, -256);
  for (u32 x = 0; x < 256; x++) ASSERT_EQ(shifted[x], 0u);
}

// Sprites win over backgrounds of equal priority; backgrounds of equal
// priority go by number; the backdrop takes what nothing covers.
TEST_F(Compose, PriorityTiesBetweenBackgroundsAndSprites) {
  poke(0, 0x000, 0x11F00 & ~0x800, 4);  // BG0, BG1, BG2, OBJ
  poke(0, 0x008, 0x0001, 2);            // BG0 priority 1
  poke(0, 0x00A, 0x0000, 2);            // BG1 priority 0
  poke(0, 0x00C, 0x0000, 2);            // BG2 priority 0
  u32 visibility[9][8] = {};
  for (u32 i = 0; i < 4; i++) {
    visibility[0][i] = 0xFFFFFFFF;  // BG0: pixels 0-127
    visibility[5][i] = 0x0000FFFF;  // OBJ priority 1: 0-15 of each word
  }
  visibility[1][0] = 0x00FF0000;  // BG1: pixels 16-23
  visibility[2][0] = 0xFFFF0000;  // BG2: pixels 16-31
  u32 first[6][8], second[6][8];
  render_scanline_priority_encode_double(&engine(0), visibility[0], first[0], second[0], 0x17);
  EXPECT_EQ(first[1][0], 0x00FF0000u);              // BG1 before BG2
  EXPECT_EQ(first[2][0], 0xFF000000u);
  EXPECT_EQ(second[2][0], 0x00FF0000u);             // BG2 second under BG1
  EXPECT_EQ(first[SELECT_SET_OBJ][0], 0x0000FFFFu);  // OBJ before BG0
  EXPECT_EQ(second[0][0], 0xFF00FFFFu);  // under OBJ, and under BG2 alone
  EXPECT_EQ(first[0][1], 0xFFFF0000u);
  EXPECT_EQ(first[SELECT_SET_BACKDROP][4], 0xFFFFFFFFu);
  EXPECT_EQ(second[SELECT_SET_BACKDROP][1], 0xFFFF0000u);
}

TEST_F(Compose, WindowHorizontalMasks) {
  struct Case {
    u16 end_points;
    u32 first, last;  // inside range, or first > last for none; wraps when first > last + 1
    bool wraps;
  };
  const Case cases[] = {{16 << 8 | 32, 16, 31, false},  {200 << 8 | 40, 200, 39, true},
                        {50 << 8 | 0, 50, 255, false},   {0, 1, 0, false},
                        {100 << 8 | 100, 1, 0, false}};
  for (const Case &c : cases) {
    u32 mask[8];
    render_scanline_update_window_mask(mask, c.end_points);
    for (u32 x = 0; x < 256; x++) {
      bool inside = c.wraps ? (x >= c.first || x <= c.last) : (x >= c.first && x <= c.last);
      ASSERT_EQ(render_mask_bit(mask, x), inside ? 1u : 0u) << std::hex << c.end_points << " x " << x;
    }
  }
}

// The window masks of a line pixel by pixel: the first region that holds
// the pixel (WIN0, WIN1, the OBJ window, outside) decides.
static void window_masks_by_pixel(u32 masks[5][8], u32 effects[8], const u32 *obj_window,
                                  u32 active) {
  const video_2d_struct &video_2d = engine(0);
  u32 enabled = (video_2d.display_control >> 13) & 7;
  u32 regions = enabled & (video_2d.windows_y_active | 4);
  u32 enables = video_2d.window_layer_enables;
  memset(masks, 0, 5 * 32);
  memset(effects, 0, 32);
  for (u32 x = 0; x < 256; x++) {
    u32 allowed = enables >> 16;
    if ((regions & 1) && render_mask_bit(video_2d.window_masks[0], x)) allowed = enables;
    else if ((regions & 2) && render_mask_bit(video_2d.window_masks[1], x)) allowed = enables >> 8;
    else if ((regions & 4) && render_mask_bit(obj_window, x)) allowed = enables >> 24;
    for (u32 layer = 0; layer < 5; layer++)
      if ((active & ~allowed) & (1u << layer)) render_mask_set(masks[layer], x);
    if (!(allowed & 0x20)) render_mask_set(effects, x);
  }
}

// Lines reuse the last line's window masks while their regions, the layer
// enables and the active layers stay the same (a line whose OBJ window is
// empty counts as one without it): over four frames of register writes
// between lines (enables, both windows' edges, which windows are on, the
// active layers), each line's masks, kept or made afresh, equal those
// made pixel by pixel, with the OBJ window coming, going and empty; the
// hidden layers returned, kept or not, are the same and cover every layer
// with a pixel in its inhibit mask.
TEST_F(Compose, KeptWindowMasksFollowTheirRegisters) {
  std::mt19937 random(29);
  u32 obj_window[8];
  u32 reused = 0, active = 0x1F;
  for (u32 frame = 0; frame < 4; frame++) {
    for (u32 line = 0; line < 192; line++) {
      u32 empty = random() % 3 == 0;
      for (u32 &word : obj_window) word = empty ? 0 : random();
      if (random() % 8 == 0) obj_window[random() % 8] = 1u << (random() % 32);
      switch (random() % 10) {
        case 0: poke(0, 0x048, random() & 0x3F3F, 2); break;
        case 1: poke(0, 0x04A, random() & 0x3F3F, 2); break;
        case 2: poke(0, 0x040 + (random() & 2), random() & 0xFFFF, 2); break;
        case 3:
          poke(0, 0x044 + (random() & 2), (line + random() % 8) << 8 | (line + 20 + random() % 40), 2);
          break;
        case 4: {
          u32 windows = (random() & 0x6000) | (random() % 4 == 0 ? 0x8000 : 0);
          poke(0, 0x000, 0x10000 | windows | 0x1F00, 4);
          break;
        }
        case 5: active = random() % 2 ? random() & 0x1F : 0x1F; break;
        default: break;
      }
      u32 before_key = engine(0).window_cache_key;
      alignas(16) u32 kept[5][8], kept_effects[8], fresh[5][8], fresh_effects[8];
      u32 kept_hidden = render_scanline_generate_window_masks(&engine(0), kept[0], kept_effects,
                                                              obj_window, active, line);
      if (before_key != 0 && engine(0).window_cache_key == before_key) reused++;
      engine(0).window_cache_key = 0;
      u32 fresh_hidden = render_scanline_generate_window_masks(&engine(0), fresh[0], fresh_effects,
                                                               obj_window, active, line);
      ASSERT_EQ(kept_hidden, fresh_hidden) << "frame " << frame << " line " << line;
      ASSERT_EQ(memcmp(kept_effects, fresh_effects, 32), 0) << "frame " << frame << " line " << line;
      if ((engine(0).display_control & 0xE000) == 0) continue;
      ASSERT_EQ(memcmp(kept, fresh, sizeof(kept)), 0) << "frame " << frame << " line " << line;
      alignas(16) u32 by_pixel[5][8], by_pixel_effects[8];
      window_masks_by_pixel(by_pixel, by_pixel_effects, obj_window, active);
      ASSERT_EQ(memcmp(kept_effects, by_pixel_effects, 32), 0) << "frame " << frame << " line " << line;
      ASSERT_EQ(memcmp(kept, by_pixel, sizeof(kept)), 0) << "frame " << frame << " line " << line;
      for (u32 layer = 0; layer < 5; layer++)
        if (!render_mask_empty(by_pixel[layer]))
          ASSERT_TRUE(kept_hidden & (1u << layer)) << "frame " << frame << " line " << line;
    }
  }
  EXPECT_GT(reused, 100u);
}

// Register writes between lines (window edges and enables, the windows
// and layers on, blending, brightness, a sprite that draws the OBJ window
// on some lines) take effect on the next line: two passes over the same
// lines and writes, one keeping the state lines carry over, one dropping
// it before every line, draw the same rows.
TEST_F(Compose, WritesBetweenLinesDrawAsFreshLines) {
  sprite_setup(0x03FF);
  engine(0).palette[0] = 0x1084;
  engine(0).palette[256 + 17] = 0x7C00;
  for (u32 i = 0; i < 8; i++) put_sprite(i, (i * 23) & 0xFF, (i * 37) & 0x1FF, 0);
  std::vector<std::vector<u32>> rows[2];
  for (u32 pass = 0; pass < 2; pass++) {
    video_machine_reset();
    sprite_setup(0x03FF);
    engine(0).palette[0] = 0x1084;
    engine(0).palette[256 + 17] = 0x7C00;
    poke(0, 0x000, 0x1F1010, 4);
    std::mt19937 random(53);
    for (u32 frame = 0; frame < 2; frame++) {
      for (u32 line = 0; line < 192; line++) {
        for (u32 write = random() % 3; write > 0; write--) {
          switch (random() % 9) {
            case 0: poke(0, 0x040 + (random() & 2), random() & 0xFFFF, 2); break;
            case 1: {
              u32 top = line + random() % 8, bottom = line + 10 + random() % 40;
              poke(0, 0x044 + (random() & 2), top << 8 | (bottom & 0xFF), 2);
              break;
            }
            case 2: poke(0, 0x048, random() & 0x3F3F, 2); break;
            case 3: poke(0, 0x04A, random() & 0x3F3F, 2); break;
            case 4: poke(0, 0x000, 0x11010 | (random() & 0xEF00), 4); break;
            case 5: poke(0, 0x050, random() & 0x3FFF, 2); break;
            case 6: poke(0, 0x052, random() & 0x1F1F, 2); break;
            case 7: poke(0, 0x054, random() & 0x1F, 2); break;
            default: {
              // A sprite that draws the OBJ window (mode 2), or a plain one.
              u32 index = random() % 8;
              u32 mode = random() % 3;
              u32 y = (line + random() % 4) & 0xFF;
              put_sprite(index, y | mode << 10, random() & 0x1FF, random() & 0x0C00);
              break;
            }
          }
        }
        if (pass == 1) engine(0).window_cache_key = 0;
        rows[pass].push_back(output_line(line));
      }
    }
  }
  for (u32 i = 0; i < rows[0].size(); i++) ASSERT_EQ(rows[0][i], rows[1][i]) << "line " << i;
}

// The line's effect settings are kept while BLDCNT, BLDY, the active
// layers and the line's sprite flags stay the same: with writes between
// lines to the blend registers, the master brightness and the layers on,
// sprites turning semi-transparent or bitmap on some lines, and saved
// states loaded between lines, keeping them draws the same rows, with the
// same settings, as working them out afresh before every line.
TEST_F(Compose, KeptLineEffectsFollowTheirRegisters) {
  std::vector<std::vector<u32>> rows[2];
  u32 kept = 0;
  for (u32 pass = 0; pass < 2; pass++) {
    video_machine_reset();
    sprite_setup(0x03FF);
    engine(0).palette[0] = 0x1084;
    engine(0).palette[256 + 17] = 0x7C00;
    for (u32 i = 0; i < 8; i++) put_sprite(i, (i * 23) & 0xFF, (i * 37) & 0x1FF, 0);
    poke(0, 0x000, 0x11F10, 4);
    u8 state[2][512] = {};
    std::mt19937 random(71);
    for (u32 frame = 0; frame < 4; frame++) {
      for (u32 line = 0; line < 192; line++) {
        for (u32 write = random() % 3 / 2; write > 0; write--) {
          switch (random() % 9) {
            case 0: poke(0, 0x050, random() & 0x3FFF, 2); break;
            case 1: poke(0, 0x050, (random() & 0x3F3F) | (1 + random() % 3) << 6 | 0x30, 2); break;
            case 2: poke(0, 0x052, random() & 0x1F1F, 2); break;
            case 3: poke(0, 0x054, random() % 2 == 0 ? 0 : random() & 0x1F, 2); break;
            case 4: poke(0, 0x06C, random() & 0xC01F, 2); break;
            case 5: poke(0, 0x000, 0x10010 | (random() & 0x1F00), 4); break;
            case 6: {
              // Saved here, loaded a few lines later in both passes.
              mem_file_struct file = {};
              file.buffer = file.buffer_ptr = state[random() & 1];
              if (random() & 1)
                video_2d_store_savestate(&engine(0), &file, SAVESTATE_VERSION);
              else if (frame > 0 || line > 40)
                video_2d_load_savestate(&engine(0), &file, SAVESTATE_VERSION);
              break;
            }
            default: {
              // A plain, semi-transparent or bitmap sprite.
              u32 index = random() % 8;
              u32 mode = random() % 4 == 2 ? 3 : random() % 2;
              u32 y = (line + random() % 4) & 0xFF;
              put_sprite(index, y | mode << 10, random() & 0x1FF, random() & 0xFC00);
              break;
            }
          }
        }
        u32 key[2] = {engine(0).line_effects_key[0], engine(0).line_effects_key[1]};
        if (pass == 1) engine(0).line_effects_key[1] = 0;
        rows[pass].push_back(output_line(line));
        rows[pass].back().push_back(engine(0).line_effects_blend_control);
        rows[pass].back().push_back(engine(0).line_effects_flags);
        if (pass == 0 && key[1] != 0 && engine(0).line_effects_key[0] == key[0] &&
            engine(0).line_effects_key[1] == key[1])
          kept++;
      }
    }
  }
  for (u32 i = 0; i < rows[0].size(); i++) ASSERT_EQ(rows[0][i], rows[1][i]) << "line " << i;
  EXPECT_GT(kept, 100u);
}

// The master brightness table gives what the working gives, for every
// value of the register.
TEST_F(Compose, MasterShadingTableEqualsItsWorking) {
  for (u32 value = 0; value < 0x10000; value++) {
    u32 coefficient = 0, offset = 0, expected_coefficient = 0, expected_offset = 0;
    u32 shaded = render_scanline_master_shading(value, &coefficient, &offset);
    ASSERT_EQ(shaded, render_scanline_master_shading_generic(value, &expected_coefficient,
                                                             &expected_offset))
        << value;
    if (!shaded) continue;
    ASSERT_EQ(coefficient, expected_coefficient) << value;
    ASSERT_EQ(offset, expected_offset) << value;
  }
}

// Cutting the hidden layers by their inhibit masks and dropping the blank
// backgrounds in one pass equals doing each pixel by pixel: random masks,
// some layers empty, some with pixels in a single word.
TEST_F(Compose, CutLayersEqualsPixelByPixel) {
  std::mt19937 random(41);
  for (u32 round = 0; round < 2000; round++) {
    alignas(16) u32 visibility[9][8], inhibit[5][8], expected[9][8];
    for (u32 layer = 0; layer < 9; layer++) {
      u32 kind = random() % 4;
      for (u32 &word : visibility[layer]) word = kind == 0 ? 0 : random() & random();
      if (kind == 1) {
        memset(visibility[layer], 0, 32);
        visibility[layer][random() % 8] = 1u << (random() % 32);
      }
    }
    for (auto &mask : inhibit)
      for (u32 &word : mask) word = random() % 4 == 0 ? ~0u : random();
    u32 active = random() & 0x1F, hidden = random() & active;
    memcpy(expected, visibility, sizeof(expected));
    u32 expected_active = active;
    for (u32 entry = 0; entry < 8; entry++) {
      u32 layer = entry < 4 ? entry : 4;
      if (!(hidden & (1u << layer))) continue;
      for (u32 x = 0; x < 256; x++)
        if (render_mask_bit(inhibit[layer], x)) expected[entry][x >> 5] &= ~(1u << (x & 31));
    }
    for (u32 layer = 0; layer < 4; layer++) {
      u32 any = 0;
      for (u32 x = 0; x < 256; x++) any |= render_mask_bit(expected[layer], x);
      if (!any) expected_active &= ~(1u << layer);
    }
    u32 result = render_scanline_cut_layers(visibility[0], inhibit[0], hidden, active);
    ASSERT_EQ(result, expected_active) << "round " << round;
    ASSERT_EQ(memcmp(visibility, expected, sizeof(expected)), 0) << "round " << round;
  }
}

// WIN0 from X 200 to 40 and Y 180 to 5: effects are off inside it, so the
// brightened backdrop shows white outside and its own colour inside; the
// window's last lines carry into the next frame.
TEST_F(Compose, WindowWrapsAcrossTheLineAndIntoTheNextFrame) {
  poke(0, 0x000, 0x12000, 4);      // graphics, WIN0
  poke(0, 0x040, 200 << 8 | 40, 2);
  poke(0, 0x044, 180 << 8 | 5, 2);
  poke(0, 0x048, 0x0000, 2);       // inside: nothing, effects off
  poke(0, 0x04A, 0x0020, 2);       // outside: effects on
  poke(0, 0x050, 0x00A0, 2);
  poke(0, 0x054, 16, 2);
  engine(0).palette[0] = 0;
  const u32 white = rgb(252, 252, 252), black = rgb(0, 0, 0);
  for (u32 frame = 0; frame < 2; frame++) {
    for (u32 line = 0; line < 192; line++) {
      std::vector<u32> row = output_line(line);
      bool vertical = line >= 180 || (frame == 1 && line < 5);
      for (u32 x = 0; x < 256; x++) {
        bool inside = vertical && (x >= 200 || x < 40);
        ASSERT_EQ(row[x], inside ? black : white) << "frame " << frame << " line " << line << " x " << x;
      }
    }
  }
}

TEST_F(Compose, MasterBrightnessAndDisplayModes) {
  poke(0, 0x000, 0x10000, 4);
  engine(0).palette[0] = 0;
  poke(0, 0x06C, 0x4008, 2);  // up, f = 8
  for (u32 pixel : output_line(0)) ASSERT_EQ(pixel, rgb(128, 128, 128));
  poke(0, 0x06C, 0x4010, 2);  // up, f = 16: white
  for (u32 pixel : output_line(0)) ASSERT_EQ(pixel, 0xFFFFFFFFu);
  engine(0).palette[0] = 0x7FFF;
  poke(0, 0x06C, 0x801F, 2);  // down, f = 31: black
  for (u32 pixel : output_line(0)) ASSERT_EQ(pixel, 0u);
  poke(0, 0x06C, 0x8004, 2);  // down, f = 4: (62 x 24 + 16) >> 3
  for (u32 pixel : output_line(0)) ASSERT_EQ(pixel, rgb(188, 188, 188));
  poke(0, 0x06C, 0, 2);
  // Display mode 0: a white line.
  poke(0, 0x000, 0x00000, 4);
  for (u32 pixel : output_line(0)) ASSERT_EQ(pixel, rgb(252, 252, 252));
  // Display mode 2: bank A's row.
  video_machine_store_vramcnt(0, 0x80);
  u16 *bank_a = reinterpret_cast<u16 *>(nds_system.video.vram_bank_ptrs[0]);
  bank_a[7 * 256 + 3] = 0x001F;
  poke(0, 0x000, 0x20000, 4);
  std::vector<u32> row = output_line(7);
  EXPECT_EQ(row[3], rgb(248, 0, 0));
  EXPECT_EQ(row[4], rgb(0, 0, 0));
}

// Display mode 3 shows the row of the channel latched with the main-memory
// display start and enabled; the other channels (another start type, or
// the display start left disabled) are passed over, and with none the
// FIFO's value fills the line.
TEST_F(Compose, MainMemoryDisplayReadsItsChannel) {
  dma_struct *dma = &nds_system.memory.dma_arm9;
  u8 *ram = nds_system.memory.main_ram;
  const u32 line = 9;
  for (u32 channel = 0; channel < 4; channel++) {
    u32 source = 0x02100000 + channel * 0x20000;
    io_write32(reinterpret_cast<u8 *>(dma->channels[channel].io_region), 0, source);
    u16 *row = reinterpret_cast<u16 *>(ram + (source & 0x3FFFFF) + line * 512);
    for (u32 x = 0; x < 256; x++) row[x] = 0;
    row[channel] = 0x001F;
  }
  memcpy(video_machine_arm9_io() + 0x068, "\xE0\x03", 2);  // DISP_MMEM_FIFO: green
  poke(0, 0x000, 0x30000, 4);
  std::vector<u32> row = output_line(line);
  for (u32 x = 0; x < 256; x++) ASSERT_EQ(row[x], rgb(0, 248, 0)) << x;
  // Channel 0 on HBlank, channel 1 on the display start, channel 2 on it
  // but stopped again: channel 1's row.
  dma_store_control(dma, 0, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (2u << 27) | 0x80);
  dma_store_control(dma, 1, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (4u << 27) | 0x80);
  dma_store_control(dma, 2, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (4u << 27) | 0x80);
  dma_store_control(dma, 2, 0);
  row = output_line(line);
  for (u32 x = 0; x < 256; x++) ASSERT_EQ(row[x], x == 1 ? rgb(248, 0, 0) : rgb(0, 0, 0)) << x;
  // Channel 3 too: the later channel's row is the line's.
  dma_store_control(dma, 3, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | (4u << 27) | 0x80);
  row = output_line(line);
  for (u32 x = 0; x < 256; x++) ASSERT_EQ(row[x], x == 3 ? rgb(248, 0, 0) : rgb(0, 0, 0)) << x;
  for (u32 channel = 0; channel < 4; channel++) dma_store_control(dma, channel, 0);
}

// Engine B has no main-memory display: its lines leave the display
// channel as it is (still enabled after line 191, no interrupt), while
// engine A's line 191 completes and stops it.
TEST_F(Compose, OnlyEngineALinesRunTheDisplayChannel) {
  dma_struct *dma = &nds_system.memory.dma_arm9;
  u8 *io = video_machine_arm9_io();
  const u32 dma1_interrupt = 1u << 9;
  dma_store_control(dma, 1, DMA_CONTROL_ENABLE | DMA_CONTROL_REPEAT | DMA_CONTROL_IRQ | (4u << 27));
  memset(io + 0x214, 0, 4);
  std::vector<u32> row(1024);
  for (u32 line : {9u, 191u})
    render_scanline(&engine(1), reinterpret_cast<u8 *>(row.data()), line, nullptr);
  u32 requests;
  memcpy(&requests, io + 0x214, 4);
  EXPECT_EQ(requests & dma1_interrupt, 0u);
  EXPECT_NE(dma->channels[1].control & DMA_CONTROL_ENABLE, 0u);
  render_scanline(&engine(0), reinterpret_cast<u8 *>(row.data()), 191, nullptr);
  memcpy(&requests, io + 0x214, 4);
  EXPECT_EQ(requests & dma1_interrupt, dma1_interrupt);
  EXPECT_EQ(dma->channels[1].control & DMA_CONTROL_ENABLE, 0u);
  dma_store_control(dma, 1, 0);
  memset(io + 0x214, 0, 4);
}

// A 256x192 capture at offset 3 (0x18000 bytes) wraps to the bank's start
// after 64 lines; a 256x64 capture leaves lines 64-191 out.
TEST_F(Compose, CaptureWrapsInsideTheBank) {
  video_machine_store_vramcnt(0, 0x80);  // bank A as LCDC memory
  poke(0, 0x000, 0x10000, 4);
  u16 *bank_a = reinterpret_cast<u16 *>(nds_system.video.vram_bank_ptrs[0]);
  struct Case {
    u32 size, height;
  };
  for (Case c : {Case{3, 192}, Case{1, 64}}) {
    memset(bank_a, 0, 0x20000);
    u32 control = 0x80000000u | (3u << 18) | (c.size << 20);
    memcpy(video_machine_arm9_io() + 0x064, &control, 4);
    start_frame(&nds_system.video);
    capture_settings_struct *capture = &nds_system.video.capture_settings;
    ASSERT_EQ(capture->mode_a, 1);
    std::vector<u32> row(1024);
    engine(0).screen_pitch = 4096;
    for (u32 line = 0; line < 192; line++) {
      engine(0).palette[0] = line;  // red = line & 31, green = line >> 5
      render_scanline(&engine(0), reinterpret_cast<u8 *>(row.data()), line, capture);
    }
    for (u32 line = 0; line < 192; line++) {
      u32 offset = (0xC000 + line * 256) & 0xFFFF;
      u16 expected = line < c.height ? (line | 0x8000) : 0;
      if (line >= c.height && c.height == 64) continue;
      ASSERT_EQ(bank_a[offset], expected) << "line " << line;
      ASSERT_EQ(bank_a[offset + 255], expected) << "line " << line;
    }
    if (c.height == 64) {
      for (u32 i = 0; i < 0xC000; i++) ASSERT_EQ(bank_a[i], 0) << i;
    }
    nds_system.video.capture_settings.capturing = 0;
  }
}

// High-resolution copies: a 128-wide capture's odd lines land in the second
// half of the row the readers use, and the last line of a capture at
// offset 3 ends inside the copy.
TEST_F(Compose, HighResolutionCaptureStaysInsideItsCopy) {
  EXPECT_EQ(capture_hires_index(0xC000 + 127 * 128) + 512 + 128, 0x30000u);
  for (u32 offset = 0; offset < 4; offset++) {
    for (u32 line = 0; line < 192; line++) {
      u32 narrow = (offset * 0x4000 + line * 128) & 0xFFFF;
      u32 wide = (offset * 0x4000 + line * 256) & 0xFFFF;
      ASSERT_LE(capture_hires_index(narrow) + 512 + 128, 0x30000u);
      ASSERT_LE(capture_hires_index(wide) + 512 + 256, 0x30000u);
    }
  }
  // Line 1 of a 128-wide capture at offset 0: bank pixels 128-255 of row 0.
  EXPECT_EQ(capture_hires_index(128), 128u);
  EXPECT_EQ(capture_hires_index(256), 768u);
}

// Lines of one colour (display off, or only the backdrop) are converted
// once and copied while nothing changes: each line of a sequence in which
// the colour, the master brightness, the display mode and the resolution
// change one at a time, or not at all, equals the plain conversion of a
// split line of that colour.
TEST_F(Compose, BackdropLinesEqualThePlainConversion) {
  std::mt19937 random(2912);
  struct Case {
    u32 display_mode;
    u16 backdrop;
    u16 brightness;
    u32 hires;
  };
  std::vector<Case> cases;
  Case c{1, 0x7C1F, 0, 0};
  for (u32 i = 0; i < 120; i++) {
    switch (random() % 5) {
      case 0: c.backdrop = random() & 0x7FFF; break;
      case 1: c.brightness = (random() % 4) << 14 | (random() % 32); break;
      case 2: c.display_mode = c.display_mode ? 0 : 1; break;
      case 3: c.hires ^= 1; break;
      default: break;  // the same line again
    }
    cases.push_back(c);
  }
  std::vector<u32> row(2048), expected(1024);
  engine(0).screen_pitch = 8192;
  for (const Case &test : cases) {
    nds_system.config.hires_3d = test.hires;
    poke(0, 0x000, test.display_mode << 16, 4);
    poke(0, 0x06C, test.brightness, 2);
    engine(0).palette[0] = test.backdrop;
    std::fill(row.begin(), row.end(), 0x12345678u);
    render_scanline(&engine(0), reinterpret_cast<u8 *>(row.data()), 5, nullptr);

    alignas(16) u8 split[SPLIT_LINE_BYTES];
    u32 r = 63, g = 63, b = 63;
    if (test.display_mode == 1)
      r = (test.backdrop & 0x1F) << 1, g = ((test.backdrop >> 5) & 0x1F) << 1,
      b = ((test.backdrop >> 10) & 0x1F) << 1;
    memset(split, r, 256);
    memset(split + 256, g, 256);
    memset(split + 512, b, 256);
    u32 factor = test.brightness & 0x1F, mode = test.brightness >> 14;
    u32 width = test.hires ? 512 : 256;
    if ((mode == 1 || mode == 2) && factor >= 16) {
      std::fill(expected.begin(), expected.end(), mode == 1 ? 0xFFFFFFFFu : 0u);
    } else if ((mode == 1 || mode == 2) && factor != 0) {
      u32 coefficient = 32 - 2 * factor, offset = mode == 1 ? 126 * factor + 16 : 16;
      if (test.hires)
        render_scanline_color_convert_shade_32_2x_generic(split, split, expected.data(),
                                                          coefficient, offset);
      else
        render_scanline_color_convert_shade_32_1x_generic(split, expected.data(), coefficient,
                                                          offset);
    } else if (test.hires) {
      render_scanline_color_convert_direct_32_2x_generic(split, split, expected.data());
    } else {
      render_scanline_color_convert_direct_32_1x_generic(split, expected.data());
    }
    for (u32 sub_row = 0; sub_row < (test.hires ? 2u : 1u); sub_row++)
      for (u32 x = 0; x < width; x++)
        ASSERT_EQ(row[sub_row * 1024 + x], expected[x])
            << "mode " << test.display_mode << " backdrop " << test.backdrop << " brightness "
            << test.brightness << " hires " << test.hires << " row " << sub_row << " x " << x;
    // Nothing past the line's pixels is written.
    ASSERT_EQ(row[width], 0x12345678u);
  }
  nds_system.config.hires_3d = 0;
}

// In high resolution each DS line fills two rows of 512 pixels; the
// save-state screenshot takes every second pixel of the first row.
TEST_F(Compose, HighResolutionLinesAndScreenshot) {
  nds_system.config.hires_3d = 1;
  poke(0, 0x000, 0x10000, 4);
  engine(0).palette[0] = 0x001F;
  start_frame(&nds_system.video);
  update_frame(&nds_system.video);
  const u8 *screen = static_cast<const u8 *>(get_screen_ptr(0));
  u32 pitch = get_screen_pitch(0);
  ASSERT_EQ(pitch, 4096u);
  for (u32 line : {0u, 100u, 191u})
    for (u32 x = 0; x < 512; x++)
      for (u32 row = 0; row < 2; row++)
        ASSERT_EQ(screen[line * pitch + row * pitch / 2 + x * 4], 248) << line << " " << x;
  std::vector<u16> copy(256 * 192);
  screen_copy16(copy.data(), 0);
  for (u16 value : copy) ASSERT_EQ(value, 0xF800);
  nds_system.config.hires_3d = 0;
  set_screen_hires_mode(0, 0);
  set_screen_hires_mode(1, 0);
}

// In high resolution a line without high-resolution pixels (graphics with
// no 3D or direct layer, a VRAM row without a high-resolution copy, main
// memory) shows its one line in both rows, each pixel twice.
TEST_F(Compose, HighResolutionRowsRepeatAPlainLine) {
  nds_system.config.hires_3d = 1;
  sprite_setup(0x03E0);  // green
  put_sprite(0, 0, 0, 0);
  video_machine_store_vramcnt(0, 0x80);
  u16 *bank_a = reinterpret_cast<u16 *>(nds_system.video.vram_bank_ptrs[0]);
  bank_a[3 * 256 + 2] = 0x001F;
  struct Case {
    u32 display_control;
    u32 x;
    u32 color;
  };
  const Case cases[] = {
      {0x11000, 5, 0xFF00F800u},  // the sprite's pixel
      {0x20000, 2, 0xFF0000F8u},  // bank A's pixel
      {0x30000, 9, 0xFF000000u},  // the FIFO's value (0)
  };
  std::vector<u32> row(2048);
  engine(0).screen_pitch = 8192;
  for (const Case &test : cases) {
    poke(0, 0x000, test.display_control, 4);
    std::fill(row.begin(), row.end(), 0x12345678u);
    render_scanline(&engine(0), reinterpret_cast<u8 *>(row.data()), 3, nullptr);
    for (u32 sub_row = 0; sub_row < 2; sub_row++)
      for (u32 x = 0; x < 512; x++)
        ASSERT_EQ(row[sub_row * 1024 + x], row[x / 2 * 2])
            << test.display_control << " row " << sub_row << " x " << x;
    EXPECT_EQ(row[test.x * 2] | 0xFF000000u, test.color | 0xFF000000u) << test.display_control;
  }
  nds_system.config.hires_3d = 0;
}

}  // namespace
