// 2D engine register decoding, the layer order, the renderer choice, the
// deferred-write queue with its replay and the engine's save-state section,
// on a machine with real guest memory and video state.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mem_file.h"
#include "gles_screen.h"
#include "platform.h"
#include "savestate.h"
#include "video.h"
#include "video_machine.h"

namespace {

video_2d_struct &engine(u32 number) { return nds_system.video.video_2d_engine[number]; }

class Video2d : public ::testing::Test {
 protected:
  void SetUp() override { video_machine_reset(); }
  void TearDown() override { video_2d_line_observer = nullptr; }
  // A write on a vertical-blank line: decoded at once.
  static void poke(u32 number, u32 address, u32 value, u32 width) {
    video_machine_write_2d(number, address, value, width, 200);
  }
};

TEST_F(Video2d, DisplayControlWidthsAndEngineBMask) {
  poke(1, 0x1000, 0xFFFFFFFF, 4);
  EXPECT_EQ(engine(1).display_control, 0xC0B1FFF7u);
  poke(0, 0x000, 0xFFFFFFFF, 4);
  EXPECT_EQ(engine(0).display_control, 0xFFFFFFFFu);

  poke(0, 0x000, 0x00000000, 4);
  poke(0, 0x001, 0xAB, 1);
  EXPECT_EQ(engine(0).display_control, 0x0000AB00u);
  poke(0, 0x002, 0x1234, 2);
  EXPECT_EQ(engine(0).display_control, 0x1234AB00u);
  // Engine A's bases follow DISPCNT: character base 2, screen base 5.
  poke(0, 0x000, (5u << 27) | (2u << 24), 4);
  EXPECT_EQ(engine(0).map_base, 5u << 16);
  EXPECT_EQ(engine(0).tile_base, 2u << 16);
  EXPECT_EQ(engine(0).bg_layers[3].map_base, 5u << 16);
}

TEST_F(Video2d, BackgroundControlAndPairs) {
  poke(0, 0x008, 0x0027, 2);  // priority 3, character base 9... masked to 4 bits
  poke(0, 0x009, 0xC1, 1);    // high byte only
  video_2d_bg_layer_struct &bg0 = engine(0).bg_layers[0];
  EXPECT_EQ(bg0.bg_control, 0xC127);
  EXPECT_EQ(bg0.tile_base_offset, 9u << 14);
  EXPECT_EQ(bg0.map_base_offset, 1u << 11);

  poke(0, 0x008, 0x12345678, 4);
  EXPECT_EQ(engine(0).bg_layers[0].bg_control, 0x5678);
  EXPECT_EQ(engine(0).bg_layers[1].bg_control, 0x1234);

  poke(0, 0x010, 0xFFFFFFFF, 4);
  EXPECT_EQ(engine(0).bg_layers[0].horizontal_offset, 0x1FF);
  EXPECT_EQ(engine(0).bg_layers[0].vertical_offset, 0x1FF);
  poke(0, 0x01E, 0x0345, 2);
  EXPECT_EQ(engine(0).bg_layers[3].vertical_offset, 0x145);

  // Engine B stays inside its 128 KB: character base 8 is base 0.
  poke(1, 0x1008, 8 << 2, 2);
  EXPECT_EQ(engine(1).bg_layers[0].tile_base, 0x200000u);
  poke(1, 0x1008, 0, 2);
  EXPECT_EQ(engine(1).bg_layers[0].tile_base, 0x200000u);
}

TEST_F(Video2d, WindowsBlendingMosaicBrightness) {
  poke(0, 0x048, 0xFFFF, 2);
  EXPECT_EQ(engine(0).window_layer_enables, 0x3F3Fu);
  poke(0, 0x04A, 0xFFFF, 2);
  EXPECT_EQ(engine(0).window_layer_enables, 0x3F3F3F3Fu);
  poke(0, 0x054, 0xFF, 1);
  EXPECT_EQ(engine(0).blend_y, 31);
  poke(0, 0x050, 0x11223344, 4);
  EXPECT_EQ(engine(0).blend_control, 0x3344);
  EXPECT_EQ(engine(0).blend_alpha, 0x1122);
  engine(0).windows_x_dirty = 0;
  poke(0, 0x040, 0xAABBCCDD, 4);
  EXPECT_EQ(engine(0).window_horizontal_endpoints[0], 0xCCDD);
  EXPECT_EQ(engine(0).window_horizontal_endpoints[1], 0xAABB);
  EXPECT_EQ(engine(0).windows_x_dirty, 3);
  poke(0, 0x046, 0x1234, 2);
  EXPECT_EQ(engine(0).window_vertical_endpoints[1], 0x1234);
  poke(0, 0x04C, 0x4321, 2);
  EXPECT_EQ(engine(0).mosaic, 0x4321);
  poke(0, 0x06C, 0x8010, 2);
  EXPECT_EQ(engine(0).master_brightness, 0x8010);
  // Offsets that are not engine state change nothing.
  video_2d_struct before = engine(0);
  for (u32 offset : {0x004u, 0x006u, 0x04Du, 0x055u, 0x06Du, 0x060u})
    poke(0, offset, 0xFF, 1);
  EXPECT_EQ(memcmp(&before, &engine(0), offsetof(video_2d_struct, event_list)), 0);
}

struct affine_case {
  u32 offset;
  u32 value;
  u32 width;
  s32 expected;
};

TEST_F(Video2d, AffineReferenceIsSignExtendedFromBit27) {
  const affine_case cases[] = {
      {0x028, 0x0FFFFFFF, 4, -1},
      {0x028, 0x08000000, 4, -0x8000000},
      {0x028, 0x07FFFFFF, 4, 0x7FFFFFF},
      {0x028, 0xF0000010, 4, 0x10},
      {0x03C, 0x0FFFFF00, 4, -0x100},
  };
  for (const affine_case &c : cases) {
    video_2d_bg_layer_struct &layer = engine(0).bg_layers[c.offset >= 0x30 ? 3 : 2];
    layer.affine_settings_dirty = 0;
    poke(0, c.offset, c.value, c.width);
    s32 reference = c.offset & 4 ? layer.affine_reference_y : layer.affine_reference_x;
    s32 current = c.offset & 4 ? layer.affine_current_y : layer.affine_current_x;
    EXPECT_EQ(reference, c.expected) << std::hex << c.value;
    EXPECT_EQ(current, c.expected) << std::hex << c.value;
    EXPECT_EQ(layer.affine_settings_dirty, 1);
  }
  // A halfword into the upper half merges into the lanes and stays signed.
  poke(0, 0x028, 0x00000010, 4);
  poke(0, 0x02A, 0x0800, 2);
  EXPECT_EQ(engine(0).bg_layers[2].affine_reference_x, (s32)0xF8000010);
  poke(0, 0x020, 0xFF00FF80, 4);
  EXPECT_EQ(engine(0).bg_layers[2].affine_dx, -128);
  EXPECT_EQ(engine(0).bg_layers[2].affine_dmx, -256);
  poke(0, 0x036, 0x0100, 2);
  EXPECT_EQ(engine(0).bg_layers[3].affine_dmy, 256);
}

struct order_case {
  u32 display_control;
  u16 priorities[4];
  std::vector<u8> layer_order;
  std::vector<u8> bg_layer_order;
};

TEST_F(Video2d, LayerOrderTable) {
  const order_case cases[] = {
      {0x1000, {0, 0, 0, 0}, {4, 5, 6, 7}, {}},
      {0x0108, {0, 0, 0, 0}, {0}, {}},
      {0x0100, {0, 0, 0, 0}, {0}, {0}},
      {0x1300, {1, 1, 0, 0}, {4, 5, 0, 1, 6, 7}, {0, 1}},
      {0x0F00, {3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}},
      {0x1F08, {2, 0, 2, 3}, {4, 1, 5, 6, 0, 2, 7, 3}, {1, 2, 3}},
      {0x0000, {0, 0, 0, 0}, {}, {}},
  };
  for (const order_case &c : cases) {
    for (u32 layer = 0; layer < 4; layer++) poke(0, 0x008 + 2 * layer, c.priorities[layer], 2);
    poke(0, 0x000, c.display_control, 4);
    video_2d_struct &e = engine(0);
    std::vector<u8> layers(e.layer_order, e.layer_order + e.active_layers);
    std::vector<u8> bg_layers(e.bg_layer_order, e.bg_layer_order + e.active_bg_layers);
    EXPECT_EQ(layers, c.layer_order) << std::hex << c.display_control;
    EXPECT_EQ(bg_layers, c.bg_layer_order) << std::hex << c.display_control;
  }
}

struct mode_case {
  u32 mode;
  u16 bg_control;  // BG2 and BG3
  bg_render_function bg1, bg2, bg3;
};

TEST_F(Video2d, RendererChoiceByMode) {
  const bg_render_function tiled = render_scanline_tiled, null = render_scanline_null,
                           affine = render_scanline_affine_normal,
                           extended = render_scanline_affine_extended,
                           bitmap8 = render_scanline_bitmap_8bpp,
                           bitmap16 = render_scanline_bitmap_16bpp;
  const mode_case cases[] = {
      {0, 0x0000, tiled, tiled, tiled},       {1, 0x0000, tiled, tiled, affine},
      {2, 0x0000, tiled, affine, affine},     {3, 0x0000, tiled, tiled, extended},
      {3, 0x0080, tiled, tiled, bitmap8},     {4, 0x0084, tiled, affine, bitmap16},
      {5, 0x0084, tiled, bitmap16, bitmap16}, {5, 0x0004, tiled, extended, extended},
      {6, 0x0084, null, bitmap8, null},       {7, 0x0000, tiled, bitmap8, null},
  };
  for (const mode_case &c : cases) {
    poke(0, 0x00C, c.bg_control | (c.bg_control << 16), 4);
    poke(0, 0x000, c.mode, 4);
    video_2d_bg_layer_struct *layers = engine(0).bg_layers;
    EXPECT_EQ(layers[0].render_function, tiled) << c.mode;
    EXPECT_EQ(layers[1].render_function, c.bg1) << c.mode;
    EXPECT_EQ(layers[2].render_function, c.bg2) << c.mode << " " << c.bg_control;
    EXPECT_EQ(layers[3].render_function, c.bg3) << c.mode << " " << c.bg_control;
  }
}

TEST_F(Video2d, BitmapGeometryAndModeSix) {
  video_2d_bg_layer_struct &bg2 = engine(0).bg_layers[2];
  const struct {
    u32 size;
    u16 mask_x, mask_y;
    u8 shift, affine_mask, affine_shift;
  } sizes[] = {{0, 127, 127, 7, 15, 4}, {1, 255, 255, 8, 31, 5},
               {2, 511, 255, 9, 63, 6}, {3, 511, 511, 9, 127, 7}};
  for (const auto &s : sizes) {
    poke(0, 0x00C, (s.size << 14) | (3 << 8), 2);
    EXPECT_EQ(bg2.bitmap_wrap_mask_x, s.mask_x) << s.size;
    EXPECT_EQ(bg2.bitmap_wrap_mask_y, s.mask_y) << s.size;
    EXPECT_EQ(bg2.bitmap_pitch_shift, s.shift) << s.size;
    EXPECT_EQ(bg2.affine_wrap_mask, s.affine_mask) << s.size;
    EXPECT_EQ(bg2.affine_map_pitch_shift, s.affine_shift) << s.size;
    EXPECT_EQ(bg2.bitmap_base, 3u << 14);
  }
  // Mode 6: size 0 is 512 x 1024, size 1 is 1024 x 512.
  poke(0, 0x00C, 0x0000, 2);
  poke(0, 0x000, 6, 4);
  EXPECT_EQ(bg2.bitmap_wrap_mask_x, 511);
  EXPECT_EQ(bg2.bitmap_wrap_mask_y, 1023);
  EXPECT_EQ(bg2.bitmap_pitch_shift, 9);
  poke(0, 0x00C, 0x4000, 2);
  EXPECT_EQ(bg2.bitmap_wrap_mask_x, 1023);
  EXPECT_EQ(bg2.bitmap_wrap_mask_y, 511);
  EXPECT_EQ(bg2.bitmap_pitch_shift, 10);
  // Leaving mode 6 decodes BG2 again from its stored control.
  poke(0, 0x000, 0, 4);
  EXPECT_EQ(bg2.bitmap_wrap_mask_x, 255);
  EXPECT_EQ(bg2.bitmap_pitch_shift, 8);
}

TEST_F(Video2d, ScreenAssignmentFollowsPowerControl) {
  u8 *top = static_cast<u8 *>(get_screen_ptr(0));
  u8 *bottom = static_cast<u8 *>(get_screen_ptr(1));
  const struct {
    u8 power_high;
    u32 fix;
    u8 *engine_a;
  } cases[] = {{0x80, 0, top}, {0x00, 0, bottom}, {0x00, 1, top}, {0x80, 1, top}};
  for (const auto &c : cases) {
    nds_system.config.fix_main_2d_screen = c.fix;
    video_2d_reload_screen_ptr(&engine(0), c.power_high);
    video_2d_reload_screen_ptr(&engine(1), c.power_high);
    EXPECT_EQ(engine(0).screen_ptr, c.engine_a);
    EXPECT_EQ(engine(1).screen_ptr, c.engine_a == top ? bottom : top);
  }
  nds_system.skip_current_frame = 1;
  video_2d_reload_screen_ptr(&engine(0), 0x80);
  EXPECT_EQ(engine(0).screen_ptr, nullptr);
}

// The scroll each engine's line renderer saw, per line.
std::vector<int> seen_scroll[2];
void record_scroll(video_2d_struct *video_2d, u32 line) {
  seen_scroll[video_2d->engine_number][line] = video_2d->bg_layers[0].horizontal_offset;
}

// A write during the visible part of line 100 reaches line 101, whether the
// frame is drawn at each hblank or all at once at the start of vblank (with
// engine B on the render thread).
TEST_F(Video2d, ScrollWrittenOnLine100ShowsFromLine101) {
  video_2d_line_observer = record_scroll;
  for (bool line_by_line : {true, false}) {
    seen_scroll[0].assign(192, -1);
    seen_scroll[1].assign(192, -1);
    start_frame(&nds_system.video);
    for (u32 line = 0; line < 192; line++) {
      if (line == 100) {
        video_machine_write_2d(0, 0x010, 77, 2, line);
        video_machine_write_2d(1, 0x1010, 88, 2, line);
      }
      if (line_by_line) video_render_scanlines(&nds_system.video, line);
    }
    update_frame(&nds_system.video);
    for (u32 number = 0; number < 2; number++) {
      int expected = number == 0 ? 77 : 88;
      EXPECT_EQ(seen_scroll[number][0], 0) << line_by_line;
      EXPECT_EQ(seen_scroll[number][100], 0) << line_by_line;
      EXPECT_EQ(seen_scroll[number][101], expected) << line_by_line;
      EXPECT_EQ(seen_scroll[number][191], expected) << line_by_line;
    }
    EXPECT_EQ(nds_system.video.scanlines_rendered, 192);
    video_machine_write_2d(0, 0x010, 0, 2, 200);
    video_machine_write_2d(1, 0x1010, 0, 2, 200);
  }
}

// Writes made in the hblank of a line that was already drawn early take
// effect from the next line, as with whole-frame drawing, and those of line
// 191 are not lost with the queue.
TEST_F(Video2d, WriteAfterAnEarlyDrawCountsFromTheNextLine) {
  video_2d_line_observer = record_scroll;
  seen_scroll[0].assign(192, -1);
  start_frame(&nds_system.video);
  for (u32 line = 0; line < 192; line++) {
    video_render_scanlines(&nds_system.video, line);
    if (line == 100) video_machine_write_2d(0, 0x010, 33, 2, line);
    if (line == 191) video_machine_write_2d(0, 0x012, 5, 2, line);
  }
  update_frame(&nds_system.video);
  EXPECT_EQ(seen_scroll[0][100], 0);
  EXPECT_EQ(seen_scroll[0][101], 33);
  EXPECT_EQ(engine(0).bg_layers[0].vertical_offset, 5);
}

// After line 101 of engine A is drawn, its sprite tiles turn to colour 2.
void repaint_sprite_tiles(video_2d_struct *video_2d, u32 line) {
  if (video_2d != &engine(0) || line != 101) return;
  memset(video_machine_arm9_vram(0x06400000), 0x22, 4 * 32);
}

// Sprites see OAM written between lines from the next line on, and VRAM
// written between lines at once: a 16x16 sprite (drawn with the runs of
// direct rows) moved on line 97, its tiles repainted after line 101.
TEST_F(Video2d, SpriteOamAndVramWrittenBetweenLinesShowOnTheNextLine) {
  video_machine_store_vramcnt(1, 0x82);  // bank B: engine A's sprites
  video_remap_video_2d_vram(&nds_system.video);
  memset(video_machine_arm9_vram(0x06400000), 0x11, 4 * 32);
  engine(0).palette[256 + 1] = 0x001F;  // red
  engine(0).palette[256 + 2] = 0x03E0;  // green
  poke(0, 0x000, 0x11010, 4);  // graphics, OBJ, 1D tiles
  for (u32 i = 0; i < 128; i++) poke(0, VIDEO_2D_EVENT_OAM_BASE | (i * 8), 0x0200, 2);
  poke(0, VIDEO_2D_EVENT_OAM_BASE | 0, 90, 2);               // y 90
  poke(0, VIDEO_2D_EVENT_OAM_BASE | 2, 20 | 1 << 14, 2);     // x 20, 16x16
  poke(0, VIDEO_2D_EVENT_OAM_BASE | 4, 0, 2);                // tile 0
  video_2d_line_observer = repaint_sprite_tiles;
  start_frame(&nds_system.video);
  for (u32 line = 0; line < 192; line++) {
    if (line == 97) video_machine_write_2d(0, VIDEO_2D_EVENT_OAM_BASE | 2, 100 | 1 << 14, 2, line);
    video_render_scanlines(&nds_system.video, line);
  }
  update_frame(&nds_system.video);
  u8 *screen = engine(0).screen_ptr;
  u32 pitch = engine(0).screen_pitch;
  auto red = [&](u32 line, u32 x) { return screen[line * pitch + x * 4]; };
  auto green = [&](u32 line, u32 x) { return screen[line * pitch + x * 4 + 1]; };
  EXPECT_EQ(red(97, 20), 248);
  EXPECT_EQ(red(97, 100), 0);
  EXPECT_EQ(red(98, 20), 0);
  EXPECT_EQ(red(98, 100), 248);
  EXPECT_EQ(red(101, 115), 248);
  EXPECT_EQ(green(102, 100), 248);
  EXPECT_EQ(red(102, 100), 0);
  EXPECT_EQ(green(105, 115), 248);
  EXPECT_EQ(green(106, 100), 0);
}

// Engine A's screen rows of a frame that starts with DISPCNT `first` and
// has `later` written during line 47, drawn at each hblank or all at once.
std::vector<u8> sprite_frame(u32 first, u32 later, bool line_by_line) {
  video_machine_write_2d(0, 0x000, first, 4, 200);
  start_frame(&nds_system.video);
  for (u32 line = 0; line < 192; line++) {
    if (line == 47) video_machine_write_2d(0, 0x000, later, 4, line);
    if (line_by_line) video_render_scanlines(&nds_system.video, line);
  }
  update_frame(&nds_system.video);
  u32 row_bytes = 256 * engine(0).screen_bytes_per_pixel;
  std::vector<u8> rows(192 * row_bytes);
  for (u32 line = 0; line < 192; line++)
    memcpy(&rows[line * row_bytes], engine(0).screen_ptr + line * engine(0).screen_pitch, row_bytes);
  return rows;
}

// The sprite settings of DISPCNT (tile mapping and boundary, bitmap mapping,
// width and boundary, extended palettes) written during line 47 reach the
// sprites from line 48: the lines before equal those of a frame drawn
// with the old value throughout, the lines after those of a frame drawn
// with the new one. A bitmap, a 16-colour and a 256-colour 16x16 sprite
// cover lines 40-55, with different data at every VRAM and palette byte.
TEST_F(Video2d, SpriteSettingsWrittenMidFrameReachTheNextLine) {
  video_machine_store_vramcnt(1, 0x82);  // bank B: engine A's sprites
  video_machine_store_vramcnt(5, 0x80);  // bank F to the CPU for its palettes
  video_remap_video_2d_vram(&nds_system.video);
  u8 *vram = video_machine_arm9_vram(0x06400000);
  // Odd bytes keep bit 7: every bitmap texel is opaque.
  for (u32 i = 0; i < 0x10000; i++) vram[i] = (u8)(i * 37 + (i >> 8) * 11) | ((i & 1) ? 0x80 : 0);
  u16 *extended = reinterpret_cast<u16 *>(video_machine_arm9_vram(0x06890000));
  for (u32 i = 0; i < 16 * 256; i++) extended[i] = (u16)(i * 7 + 3) & 0x7FFF;
  video_machine_store_vramcnt(5, 0x85);  // F: engine A's extended OBJ palettes
  video_remap_video_2d_vram(&nds_system.video);
  for (u32 i = 0; i < 256; i++) engine(0).palette[256 + i] = (u16)(i * 131 + 5) & 0x7FFF;
  for (u32 i = 0; i < 128; i++) poke(0, VIDEO_2D_EVENT_OAM_BASE | (i * 8), 0x0200, 2);
  const u16 sprites[3][3] = {{40 | 3 << 10, 20 | 1 << 14, 8 | 15 << 12},  // bitmap, alpha 15
                             {40, 60 | 1 << 14, 8 | 3 << 12},             // 16 colours
                             {40 | 1 << 13, 100 | 1 << 14, 8 | 2 << 12}}; // 256 colours
  for (u32 n = 0; n < 3; n++)
    for (u32 a = 0; a < 3; a++) poke(0, VIDEO_2D_EVENT_OAM_BASE | (n * 8 + a * 2), sprites[n][a], 2);
  const u32 cases[][2] = {
      {0x00011010, 0x00011050},  // bitmaps 2D 128 dots wide, then 1D
      {0x00011050, 0x00411050},  // 1D bitmaps of 128 bytes, then 256
      {0x00011010, 0x00011030},  // 2D bitmaps 128 dots wide, then 256
      {0x00011000, 0x00011010},  // tiles 2D, then 1D
      {0x00011010, 0x00311010},  // 1D tiles of 32 bytes, then 256
      {0x00011010, 0x80011010},  // extended OBJ palettes on
  };
  for (const auto &c : cases) {
    for (bool line_by_line : {true, false}) {
      std::vector<u8> before = sprite_frame(c[0], c[0], line_by_line);
      std::vector<u8> after = sprite_frame(c[1], c[1], line_by_line);
      std::vector<u8> changed = sprite_frame(c[0], c[1], line_by_line);
      u32 row_bytes = before.size() / 192;
      auto row = [&](const std::vector<u8> &rows, u32 line) {
        return std::vector<u8>(rows.begin() + line * row_bytes, rows.begin() + (line + 1) * row_bytes);
      };
      EXPECT_NE(row(before, 50), row(after, 50)) << std::hex << c[1];
      for (u32 line = 40; line < 56; line++)
        EXPECT_TRUE(row(changed, line) == row(line <= 47 ? before : after, line))
            << std::hex << c[0] << " to " << c[1] << std::dec << ", line " << line << ", "
            << (line_by_line ? "drawn line by line" : "drawn at once");
    }
  }
}

// Palette writes queue like registers; a line with no layer shows the
// backdrop.
TEST_F(Video2d, PaletteWriteReachesTheNextDrawnLine) {
  poke(0, 0x000, 0x10000, 4);  // display mode 1: graphics
  start_frame(&nds_system.video);
  video_machine_write_2d(0, VIDEO_2D_EVENT_PALETTE_BASE | 0, 0x001F, 2, 5);
  update_frame(&nds_system.video);
  u8 *screen = engine(0).screen_ptr;
  u32 pitch = engine(0).screen_pitch;
  EXPECT_EQ(screen[5 * pitch], 0);
  // Red 31 is 62 in six bits, shown as 62 x 4.
  EXPECT_EQ(screen[6 * pitch], 248);
  EXPECT_EQ(screen[6 * pitch + 1], 0);
  EXPECT_EQ(nds_system.video.palette_ram[0][0], 0x001F);
  // OAM writes mark the sprite lists stale.
  video_machine_write_2d(1, VIDEO_2D_EVENT_OAM_BASE | 0x406, 0xBEEF, 2, 200);
  EXPECT_EQ(nds_system.video.oam_ram[1][3], 0xBEEF);
  EXPECT_EQ(engine(1).oam_dirty, 1);
}

// Whether either screen was reported written since the last look.
u32 take_screens_written() {
  u32 top = screen_take_slot_changed(&screen_state, 0, 0);
  u32 bottom = screen_take_slot_changed(&screen_state, 0, 1);
  return top | bottom;
}

void draw_frame() {
  start_frame(&nds_system.video);
  update_frame(&nds_system.video);
}

// Lines of one colour (engine A shows only its backdrop, engine B is off)
// that a row already holds are not copied again and leave nothing to
// present: a pixel changed behind the tracking stays. A frame that changes
// after several identical ones rewrites every row of the change and is
// presented.
TEST_F(Video2d, UnchangedLinesAreNeitherCopiedNorPresentedAgain) {
  // No presenter takes the marks away: the frame ends without a display.
  u32 headless = screen_headless;
  screen_headless = 1;
  poke(0, 0x000, 0x10000, 4);  // display mode 1: graphics, no layer
  poke(0, VIDEO_2D_EVENT_PALETTE_BASE | 0, 0x001F, 2);
  draw_frame();
  u8 *screen = engine(0).screen_ptr;
  u32 pitch = engine(0).screen_pitch;
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen[10 * pitch], 248);
  EXPECT_EQ(take_screens_written(), 1u);
  for (u32 frame = 0; frame < 3; frame++) {
    screen[10 * pitch + 4] = 0x12;
    draw_frame();
    EXPECT_EQ(screen[10 * pitch + 4], 0x12) << frame;
    EXPECT_EQ(take_screens_written(), 0u) << frame;
  }
  poke(0, VIDEO_2D_EVENT_PALETTE_BASE | 0, 0x03E0, 2);
  draw_frame();
  EXPECT_EQ(take_screens_written(), 1u);
  for (u32 line : {0u, 10u, 191u}) {
    EXPECT_EQ(screen[line * pitch], 0) << line;
    EXPECT_EQ(screen[line * pitch + 1], 248) << line;
    EXPECT_EQ(screen[line * pitch + 4], 0) << line;
  }
  // The display switched off: white rows.
  poke(0, 0x000, 0x00000, 4);
  draw_frame();
  EXPECT_EQ(take_screens_written(), 1u);
  EXPECT_EQ(screen[50 * pitch + 2], 252);
  // An untracked writer voids what the rows held.
  screen[50 * pitch + 2] = 0x34;
  get_screen_ptr(0);
  draw_frame();
  EXPECT_EQ(screen[50 * pitch + 2], 252);
  screen_headless = headless;
}

// An engine without power shows black rows. Left unpowered frame after
// frame, it finds its rows still black: they are neither cleared nor
// presented again (a pixel changed behind the tracking stays), until
// another writer voids them or power comes back.
TEST_F(Video2d, UnpoweredEnginesDrawTheirBlackRowsOnce) {
  u32 headless = screen_headless;
  screen_headless = 1;
  poke(0, 0x000, 0x10000, 4);  // display mode 1: graphics, no layer
  poke(0, VIDEO_2D_EVENT_PALETTE_BASE | 0, 0x001F, 2);
  draw_frame();
  u8 *screen = engine(0).screen_ptr;
  u32 pitch = engine(0).screen_pitch;
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen[10 * pitch], 248);
  take_screens_written();
  u8 *io = video_machine_arm9_io();
  io[0x304] = 0x01;  // the LCDs alone: neither 2D engine powered
  draw_frame();
  EXPECT_EQ(take_screens_written(), 1u);
  for (u32 x = 0; x < 4; x++) EXPECT_EQ(screen[10 * pitch + x], 0) << x;
  for (u32 frame = 0; frame < 3; frame++) {
    screen[10 * pitch + 4] = 0x12;
    draw_frame();
    EXPECT_EQ(screen[10 * pitch + 4], 0x12) << frame;
    EXPECT_EQ(take_screens_written(), 0u) << frame;
  }
  // An untracked writer voids what the rows held.
  get_screen_ptr(0);
  draw_frame();
  EXPECT_EQ(screen[10 * pitch + 4], 0);
  EXPECT_EQ(take_screens_written(), 1u);
  io[0x304] = 0x0F;
  draw_frame();
  EXPECT_EQ(screen[10 * pitch], 248);
  EXPECT_EQ(take_screens_written(), 1u);
  screen_headless = headless;
}

// POWCNT1 written on line 99 moves engine A to the bottom screen and B to
// the top from line 100 on, every frame. Each screen's rows are tracked as
// the rows of the engine that drew them: drawn again alike, no row is
// copied or presented anew, and a pixel changed behind the tracking stays.
TEST_F(Video2d, ScreensSwappedMidFrameTrackEachRowInItsOwnScreen) {
  u32 headless = screen_headless;
  screen_headless = 1;
  poke(0, 0x000, 0x10000, 4);  // display mode 1: graphics, no layer
  poke(1, 0x1000, 0x10000, 4);
  poke(0, VIDEO_2D_EVENT_PALETTE_BASE | 0, 0x001F, 2);      // A: red
  poke(1, VIDEO_2D_EVENT_PALETTE_BASE | 0x400, 0x03E0, 2);  // B: green
  u8 *top = static_cast<u8 *>(get_screen_ptr_tracked(0));
  u8 *bottom = static_cast<u8 *>(get_screen_ptr_tracked(1));
  u32 pitch = get_screen_pitch(0);
  for (u32 frame = 0; frame < 3; frame++) {
    SCOPED_TRACE(frame);
    start_frame(&nds_system.video);
    for (u32 number = 0; number < 2; number++)
      video_machine_write_2d(number, VIDEO_2D_EVENT_POWER_CONTROL_HIGH, 0x00, 1, 99);
    update_frame(&nds_system.video);
    EXPECT_EQ(take_screens_written(), frame == 0 ? 1u : 0u);
    // Red (A) above line 100 on the top screen and below it on the bottom.
    EXPECT_EQ(top[99 * pitch], frame == 0 ? 248 : 0x12);
    EXPECT_EQ(top[100 * pitch + 1], frame == 0 ? 248 : 0x34);
    EXPECT_EQ(bottom[99 * pitch + 1], frame == 0 ? 248 : 0x56);
    EXPECT_EQ(bottom[191 * pitch], frame == 0 ? 248 : 0x78);
    top[99 * pitch] = 0x12;
    top[100 * pitch + 1] = 0x34;
    bottom[99 * pitch + 1] = 0x56;
    bottom[191 * pitch] = 0x78;
  }
  screen_headless = headless;
}

// The screen format is taken once a frame with the pointer and pitch: a
// frame started with the menu shown draws 16-bit pixels into the menu
// surface, the next one after the menu closes 32-bit pixels again.
TEST_F(Video2d, MenuOpenedBetweenFramesIsDrawnAtTwoBytesPerPixel) {
  u32 headless = screen_headless;
  screen_headless = 1;
  // Both engines show a red backdrop: both draw into the one menu surface.
  poke(0, 0x000, 0x10000, 4);  // display mode 1: graphics, no layer
  poke(1, 0x1000, 0x10000, 4);
  poke(0, VIDEO_2D_EVENT_PALETTE_BASE | 0, 0x001F, 2);
  poke(1, VIDEO_2D_EVENT_PALETTE_BASE | 0x400, 0x001F, 2);
  draw_frame();
  set_screen_menu_on();
  start_frame(&nds_system.video);
  u8 *menu = engine(0).screen_ptr;
  u32 pitch = engine(0).screen_pitch;
  ASSERT_EQ(menu, reinterpret_cast<u8 *>(screen_state.menu_ptr[0]));
  ASSERT_EQ(pitch, 1600u);
  memset(menu + 10 * pitch, 0xAA, pitch);
  update_frame(&nds_system.video);
  const u16 *row = reinterpret_cast<const u16 *>(menu + 10 * pitch);
  for (u32 x : {0u, 1u, 128u, 255u}) EXPECT_EQ(row[x], 0xF800) << x;
  EXPECT_EQ(menu[10 * pitch + 512], 0xAA);
  set_screen_menu_off();
  draw_frame();
  u8 *screen = engine(0).screen_ptr;
  pitch = engine(0).screen_pitch;
  EXPECT_EQ(screen[10 * pitch], 248);
  EXPECT_EQ(screen[10 * pitch + 3], 0xFF);
  EXPECT_EQ(screen[10 * pitch + 4], 248);
  screen_headless = headless;
}

TEST_F(Video2d, SkippedFrameStillReplaysTheQueue) {
  nds_system.skip_current_frame = 1;
  start_frame(&nds_system.video);
  EXPECT_EQ(engine(0).screen_ptr, nullptr);
  video_machine_write_2d(0, 0x012, 0x55, 2, 30);
  update_frame(&nds_system.video);
  EXPECT_EQ(engine(0).bg_layers[0].vertical_offset, 0x55);
  EXPECT_EQ(engine(0).event_list.events_processed, 1u);
}

TEST_F(Video2d, FullQueueRefusesWritesWithOneMessagePerFrame) {
  start_frame(&nds_system.video);
  video_2d_struct &e = engine(0);
  for (u32 i = 0; i < VIDEO_2D_EVENT_QUEUE_SIZE; i++)
    video_machine_write_2d(0, 0x010, i & 0xFF, 2, i * 192 / VIDEO_2D_EVENT_QUEUE_SIZE);
  ASSERT_EQ(e.event_list.current_index, VIDEO_2D_EVENT_QUEUE_SIZE);
  video_2d_event_list_struct before = e.event_list;

  testing::internal::CaptureStdout();
  video_machine_write_2d(0, 0x012, 0x1AB, 2, 191);
  video_machine_write_2d(0, 0x012, 0x1CD, 2, 191);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "VIDEO EVENT BUFFER FULL\n");
  EXPECT_EQ(memcmp(&before.events, &e.event_list.events, sizeof(before.events)), 0);
  EXPECT_EQ(e.event_list.current_index, VIDEO_2D_EVENT_QUEUE_SIZE);
  EXPECT_EQ(e.event_list.events_processed, 0u);

  update_frame(&nds_system.video);
  EXPECT_EQ(e.bg_layers[0].horizontal_offset, 0xFF);
  EXPECT_EQ(e.bg_layers[0].vertical_offset, 0);

  // The next frame starts empty and may report again.
  start_frame(&nds_system.video);
  EXPECT_EQ(e.event_list.current_index, 0u);
  for (u32 i = 0; i < VIDEO_2D_EVENT_QUEUE_SIZE; i++)
    video_2d_queue_event(&e, 0x010, 1, 2, 0);
  testing::internal::CaptureStdout();
  video_2d_queue_event(&e, 0x010, 1, 2, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "VIDEO EVENT BUFFER FULL\n");
  update_frame(&nds_system.video);
}

// The backgrounds' sort kept for the line dispatcher follows everything it
// is made from: over random writes to DISPCNT (mode, 3D, layers on) and
// BGxCNT (priority, mosaic, colours, the bits that pick a bitmap), frame
// starts and the direct bitmaps mapped (bank A is engine A's backgrounds)
// and saved states loaded, the kept sort equals one made afresh.
TEST_F(Video2d, KeptBackgroundSortFollowsItsRegisters) {
  video_machine_store_vramcnt(0, 0x81);
  poke(0, 0x030, 0x100, 2);  // BG3 PA and PD 1: a direct bitmap when BG3CNT asks
  poke(0, 0x036, 0x100, 2);
  std::mt19937 random(47);
  u8 state[512] = {};
  bool saved = false;
  u32 checked_direct = 0;
  for (u32 step = 0; step < 2000; step++) {
    switch (random() % 6) {
      case 0:
      case 1: poke(0, 0x000, 0x10000 | (random() & 0x0F0F), 4); break;
      case 2: poke(0, 0x008 + 2 * (random() % 4), random() & 0xFFFF, 2); break;
      case 3: poke(0, 0x00E, 0x4084 | (random() & 0x0703), 2); break;
      case 4:
        if (random() % 2)
          update_frame(&nds_system.video);
        else
          video_2d_map_bg_direct_layers(&engine(0));
        break;
      default: {
        mem_file_struct file = {};
        file.buffer = file.buffer_ptr = state;
        if (saved && random() % 2) {
          video_2d_load_savestate(&engine(0), &file, SAVESTATE_VERSION);
        } else {
          video_2d_store_savestate(&engine(0), &file, SAVESTATE_VERSION);
          saved = true;
        }
        break;
      }
    }
    u32 text = engine(0).bg_text_layers, other = engine(0).bg_other_layers;
    video_2d_sort_bg_layers(&engine(0));
    ASSERT_EQ(text, engine(0).bg_text_layers) << "step " << step;
    ASSERT_EQ(other, engine(0).bg_other_layers) << "step " << step;
    if (engine(0).bg_layers[3].direct_bank_ptr != nullptr) checked_direct++;
  }
  EXPECT_GT(checked_direct, 20u);
}

TEST_F(Video2d, SaveStateSectionSizesAndRebuild) {
  poke(0, 0x000, 0x40000000 | (3u << 27) | (1u << 24) | 0x1F03, 4);
  poke(0, 0x00C, 0x4284, 2);
  poke(0, 0x04C, 0x1234, 2);
  poke(0, 0x028, 0x0FFFFFF0, 4);
  poke(1, 0x1008, 0x0F04, 2);
  static u8 buffer[1024];
  for (u32 version : {9u, 13u}) {
    mem_file_struct file = {};
    file.buffer = file.buffer_ptr = buffer;
    video_2d_store_savestate(&engine(0), &file, version);
    EXPECT_EQ(file.buffer_ptr - buffer, version > 9 ? 227 : 225);
  }

  mem_file_struct file = {};
  file.buffer = file.buffer_ptr = buffer;
  video_2d_store_savestate(&engine(0), &file, 13);
  video_2d_store_savestate(&engine(1), &file, 13);
  u32 length = file.buffer_ptr - buffer;
  video_2d_struct saved_a = engine(0);
  video_2d_struct saved_b = engine(1);

  video_machine_reset();
  file.buffer_ptr = buffer;
  video_2d_load_savestate(&engine(0), &file, 13);
  video_2d_load_savestate(&engine(1), &file, 13);
  EXPECT_EQ(u32(file.buffer_ptr - buffer), length);
  EXPECT_EQ(engine(0).display_control, saved_a.display_control);
  EXPECT_EQ(engine(0).mosaic, 0x1234);
  EXPECT_EQ(engine(0).map_base, saved_a.map_base);
  EXPECT_EQ(engine(0).tile_base, saved_a.tile_base);
  for (u32 layer = 0; layer < 4; layer++) {
    EXPECT_EQ(engine(0).bg_layers[layer].map_base, saved_a.bg_layers[layer].map_base);
    EXPECT_EQ(engine(0).bg_layers[layer].use_extended_palette, 1);
    EXPECT_EQ(engine(1).bg_layers[layer].tile_base, saved_b.bg_layers[layer].tile_base);
  }
  EXPECT_EQ(engine(0).bg_layers[2].render_function, render_scanline_tiled);
  EXPECT_EQ(engine(0).bg_layers[3].render_function, render_scanline_affine_extended);
  EXPECT_EQ(engine(0).bg_layers[2].affine_reference_x, -16);
  EXPECT_EQ(memcmp(engine(0).layer_order, saved_a.layer_order, 8), 0);
  EXPECT_EQ(engine(0).active_layers, saved_a.active_layers);
  EXPECT_EQ(engine(0).windows_x_dirty, 3);

  // A version-9 state leaves mosaic as it was.
  engine(0).mosaic = 0x0777;
  file.buffer_ptr = buffer;
  video_2d_store_savestate(&engine(0), &file, 9);
  file.buffer_ptr = buffer;
  engine(0).mosaic = 0x0555;
  video_2d_load_savestate(&engine(0), &file, 9);
  EXPECT_EQ(engine(0).mosaic, 0x0555);
}

}  // namespace
