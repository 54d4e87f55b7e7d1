// The affine layers' decoded textures: frames of a wrapping layer of 8-bit
// map entries drawn through the layer's renderer, which reads the texture,
// line by line against the line read straight from VRAM (the uncached
// twin), with one thing changed between frames or within one: a map entry,
// a tile's texel, a palette entry (stored between frames, or replayed as a
// palette write during the frame), the map or tile base, the map size.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bg_line_set.h"
#include "video_2d_bg.h"

namespace {

struct texture_frames {
  std::unique_ptr<video_2d_struct> engine = std::make_unique<video_2d_struct>();
  std::vector<u8> vram = std::vector<u8>(0x40000);
  // The BG palette with the OBJ palette after it, as in palette RAM.
  std::vector<u16> palette = std::vector<u16>(512);
  std::mt19937 generator{21};

  explicit texture_frames(u32 engine_number, u32 size) {
    memset(engine.get(), 0, sizeof(video_2d_struct));
    engine->engine_number = (u8)engine_number;
    engine->palette = palette.data();
    // A map of few distinct tiles, as maps are; about a quarter of the
    // texels 0.
    for (u32 i = 0; i < 0x1000; i++) vram[0x1000 + i] = (u8)(generator() % 12);
    for (u32 i = 0x10000; i < vram.size(); i++)
      vram[i] = generator() % 4 == 0 ? 0 : (u8)generator();
    for (u16 &entry : palette) entry = (u16)generator();
    video_2d_bg_layer_struct &layer = engine->bg_layers[3];
    layer.video_2d = engine.get();
    layer.vram_map = vram.data();
    layer.palette = palette.data();
    layer.map_base = 0x1000;
    layer.tile_base = 0x10000;
    set_size(size);
    layer.render_function = render_scanline_affine_normal;
    // Turned and scaled, so that each line crosses the map's edge.
    layer.affine_dx = 181;
    layer.affine_dy = -181;
    layer.affine_dmx = 181;
    layer.affine_dmy = 181;
    layer.affine_reference_x = 3000;
    layer.affine_reference_y = -7000;
    // The dispatcher draws BG3 alone.
    engine->bg_layer_order[0] = 3;
    engine->active_bg_layers = 1;
    video_2d_sort_bg_layers(engine.get());
  }

  video_2d_bg_layer_struct &layer() { return engine->bg_layers[3]; }

  void set_size(u32 size) {
    layer().bg_control = (u16)(0x2000 | size << 14);
    layer().affine_map_pitch_shift = (u8)(4 + size);
    layer().affine_wrap_mask = (u8)((16u << size) - 1);
    layer().affine_settings_dirty = 1;
  }

  // One frame as video_2d_render_scanlines draws it: a new call number,
  // the reference point from its register, `between_lines` before each
  // line after the first; every line against the twin, drawn through the
  // layer's renderer or, with `dispatched`, through the dispatcher.
  bool dispatched = false;
  template <typename change_function>
  void frame(const std::string &what, change_function between_lines) {
    engine->render_batch = ++engine->render_batches;
    layer().affine_current_x = layer().affine_reference_x;
    layer().affine_current_y = layer().affine_reference_y;
    for (u32 line = 0; line < 192; line++) {
      if (line != 0) between_lines(line);
      alignas(16) u16 drawn[BG_LINE_BUFFER_SIZE], twin[BG_LINE_BUFFER_SIZE];
      u32 drawn_mask[8], twin_mask[8];
      if (dispatched) {
        bg_line_set lines;
        render_scanline_bg(engine.get(), lines.first_pixel(), lines.masks[0], line);
        memcpy(drawn, lines.buffers[3], sizeof(drawn));
        memcpy(drawn_mask, lines.masks[3], sizeof(drawn_mask));
      } else {
        layer().render_function(&layer(), drawn + 8, drawn_mask, line);
      }
      render_scanline_affine_direct_8bpp_layer_visible_generic(&layer(), twin + 8, twin_mask);
      ASSERT_EQ(memcmp(drawn + 8, twin + 8, 512), 0) << what << " line " << line;
      ASSERT_EQ(memcmp(drawn_mask, twin_mask, sizeof(twin_mask)), 0) << what << " line " << line;
      layer().affine_current_x += layer().affine_dmx;
      layer().affine_current_y += layer().affine_dmy;
    }
    engine->render_batch = 0;
  }

  void frame(const std::string &what) {
    frame(what, [](u32) {});
  }

  // A texel of a tile the map uses: row 3 of the tile of map entry 5.
  u8 &used_texel() { return vram[layer().tile_base + vram[layer().map_base + 5] * 64 + 3 * 8 + 2]; }
};

TEST(Video2dAffineTexture, FramesFollowEveryChangeOfWhatTheTextureIsMadeOf) {
  for (u32 order = 0; order < 4; order++) {
    u32 engine_number = order & 1;
    for (u32 size = 0; size < 2; size++) {
      texture_frames f(engine_number, size);
      f.dispatched = order >= 2;
      std::string name = "engine " + std::to_string(engine_number) + " size " +
                         std::to_string(size) + (f.dispatched ? " dispatched" : "") + ": ";
      f.frame(name + "first frame");
      f.frame(name + "unchanged");
      f.vram[f.layer().map_base + 17] = (u8)(f.vram[f.layer().map_base + 17] + 1);
      f.frame(name + "a map entry");
      f.used_texel() ^= 0x5A;
      f.frame(name + "a texel of a used tile");
      f.used_texel() = 0;
      f.frame(name + "a texel turned transparent");
      f.palette[f.vram[f.layer().tile_base + f.vram[f.layer().map_base] * 64 + 1]] ^= 0x1234;
      f.frame(name + "a palette entry stored between frames");
      f.frame(name + "a palette write replayed at line 100", [&](u32 line) {
        if (line != 100) return;
        // The colours of several texels of a tile the map uses.
        for (u32 texel = 9; texel < 64; texel += 7) {
          u8 value = f.vram[f.layer().tile_base + f.vram[f.layer().map_base + 40] * 64 + texel];
          video_2d_event_struct event = {VIDEO_2D_EVENT_PALETTE_BASE + value * 2u, 0x7C1F, 100, 2};
          video_2d_process_event(f.engine.get(), &event);
        }
      });
      f.frame(name + "the palette's place moved at line 30", [&](u32 line) {
        if (line == 30) f.layer().palette = f.palette.data() + 256;
      });
      f.frame(name + "the palette's place back at line 1", [&](u32 line) {
        if (line == 1) f.layer().palette = f.palette.data();
      });
      f.frame(name + "the map base moved at line 50", [&](u32 line) {
        if (line == 50) f.layer().map_base = 0x1800;
      });
      f.frame(name + "the tile base moved at line 120", [&](u32 line) {
        if (line == 120) f.layer().tile_base = 0x14000;
      });
      f.frame(name + "the map size changed at line 70", [&](u32 line) {
        if (line == 70) f.set_size(1 - size);
      });
      f.set_size(size);
      f.frame(name + "the map size back");
    }
  }
}

// Lines drawn outside video_2d_render_scanlines (no call number) compare
// VRAM on every line: a texel changed between two lines shows at once.
TEST(Video2dAffineTexture, LinesOutsideAFrameCallSeeEveryVramChange) {
  texture_frames f(0, 0);
  f.layer().affine_current_x = f.layer().affine_reference_x;
  f.layer().affine_current_y = f.layer().affine_reference_y;
  for (u32 line = 0; line < 64; line++) {
    f.used_texel() = (u8)(line * 7 + 1);
    if (line % 8 == 0) f.vram[f.layer().map_base + line] ^= 3;
    alignas(16) u16 drawn[BG_LINE_BUFFER_SIZE], twin[BG_LINE_BUFFER_SIZE];
    u32 drawn_mask[8], twin_mask[8];
    f.layer().render_function(&f.layer(), drawn + 8, drawn_mask, line);
    render_scanline_affine_direct_8bpp_layer_visible_generic(&f.layer(), twin + 8, twin_mask);
    ASSERT_EQ(memcmp(drawn + 8, twin + 8, 512), 0) << "line " << line;
    ASSERT_EQ(memcmp(drawn_mask, twin_mask, sizeof(twin_mask)), 0) << "line " << line;
    f.layer().affine_current_x += f.layer().affine_dmx;
    f.layer().affine_current_y += f.layer().affine_dmy;
  }
}

}  // namespace
