// The text layers' decoded rows: frames of an engine's 4 bpp text layers
// drawn through the dispatcher, which reads the rows, line by line against
// the plain text renderer reading VRAM (the uncached twin), for every map
// size, with the scroll moving between lines and one thing changed between
// frames or within one: a map entry, a texel of a used tile, a palette
// entry (stored between frames, or replayed as a palette write during the
// frame), the map or tile base, the map size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bg_line_set.h"
#include "video_2d_bg.h"

namespace {

struct text_frames {
  video_2d_struct *engine = static_cast<video_2d_struct *>(calloc(1, sizeof(video_2d_struct)));
  std::vector<u8> vram = std::vector<u8>(0x40000);
  // The BG palette with the OBJ palette after it, as in palette RAM.
  std::vector<u16> palette = std::vector<u16>(512);
  std::mt19937 generator{31};

  text_frames(u32 engine_number, u32 size) {
    engine->engine_number = (u8)engine_number;
    engine->palette = palette.data();
    // Maps of few distinct tiles, any flips and banks; about half of the
    // texels 0.
    for (u32 i = 0; i < 0x8000; i += 2) {
      u32 entry = (generator() % 40) | (generator() & 0xFC00);
      vram[i] = (u8)entry;
      vram[i + 1] = (u8)(entry >> 8);
    }
    for (u32 i = 0x10000; i < vram.size(); i++)
      vram[i] = (u8)((generator() % 2 ? generator() & 0x0F : 0) |
                     (generator() % 2 ? generator() & 0xF0 : 0));
    for (u16 &entry : palette) entry = (u16)generator();
    for (u32 n = 0; n < 3; n++) {
      video_2d_bg_layer_struct &l = engine->bg_layers[n];
      l.video_2d = engine;
      l.vram_map = vram.data();
      l.palette = palette.data();
      l.render_function = render_scanline_tiled;
      l.bg_control = (u16)(n | size << 14);
      l.map_base = n * 0x2000;
      l.tile_base = 0x10000 + n * 0x8000;
      engine->bg_layer_order[n] = (u8)n;
    }
    engine->active_bg_layers = 3;
    video_2d_sort_bg_layers(engine);
  }
  ~text_frames() { free(engine); }

  video_2d_bg_layer_struct &layer(u32 n) { return engine->bg_layers[n]; }

  // The line drawn both ways the compositor asks for it: copied into the
  // layers' buffers, and with the colours read in place through the line
  // pointers (which then point into the rows, not at the buffers). With
  // in_place_first, read in place first, so that what changed before the
  // line is found by that path's checks; the colours it points to are
  // copied at once (the other path may draw the rows again).
  bool in_place_first = false;
  void check_line(const std::string &what, u32 line) {
    bg_line_set drawn, pointed;
    u16 *pointers[4];
    for (u32 n = 0; n < 4; n++) pointers[n] = pointed.buffers[n];
    auto in_place = [&] {
      engine->bg_line_pointers = pointers;
      render_scanline_bg(engine, pointed.first_pixel(), pointed.masks[0], line);
      engine->bg_line_pointers = nullptr;
      if (!in_place_first) return;
      for (u32 n = 0; n < 3; n++) {
        if (pointers[n] != pointed.buffers[n])
          memcpy(pointed.buffers[n], pointers[n], sizeof(pointed.buffers[n]));
        pointers[n] = pointed.buffers[n];
      }
    };
    if (in_place_first) in_place();
    render_scanline_bg(engine, drawn.first_pixel(), drawn.masks[0], line);
    if (!in_place_first) in_place();
    for (u32 n = 0; n < 3; n++) {
      alignas(16) u16 twin[BG_LINE_BUFFER_SIZE];
      u32 twin_mask[8];
      render_scanline_tiled_generic(&layer(n), twin + 8, twin_mask, line);
      ASSERT_EQ(memcmp(drawn.buffers[n] + 8, twin + 8, 512), 0)
          << what << " line " << line << " layer " << n;
      ASSERT_EQ(memcmp(drawn.masks[n], twin_mask, sizeof(twin_mask)), 0)
          << what << " line " << line << " layer " << n;
      ASSERT_EQ(memcmp(pointers[n] + 8, twin + 8, 512), 0)
          << what << " line " << line << " layer " << n << " in place";
      ASSERT_EQ(memcmp(pointed.masks[n], twin_mask, sizeof(twin_mask)), 0)
          << what << " line " << line << " layer " << n << " in place";
    }
  }

  // One frame as video_2d_render_scanlines draws it: a new call number,
  // the scroll of each layer moved before every line, `between_lines`
  // before each line after the first.
  template <typename change_function>
  void frame(const std::string &what, change_function between_lines) {
    engine->render_batch = ++engine->render_batches;
    for (u32 line = 0; line < 192; line++) {
      if (line != 0) between_lines(line);
      for (u32 n = 0; n < 3; n++) {
        layer(n).horizontal_offset = (u16)(layer(n).horizontal_offset + 3 + 61 * n);
        if (line % 16 == 0) layer(n).vertical_offset = (u16)(layer(n).vertical_offset + 37 * n + 5);
      }
      check_line(what, line);
      if (testing::Test::HasFatalFailure()) return;
    }
    engine->render_batch = 0;
  }

  void frame(const std::string &what) {
    frame(what, [](u32) {});
  }

  // A byte of a tile layer 1's map uses: the tile of its entry 70.
  u8 &used_tile_byte() {
    u32 entry = vram[layer(1).map_base + 140] | (vram[layer(1).map_base + 141] << 8);
    return vram[layer(1).tile_base + (entry & 0x3FF) * 32 + 13];
  }
};

TEST(Video2dTextRows, FramesFollowEveryChangeOfWhatTheRowsAreMadeOf) {
  for (u32 order = 0; order < 4; order++) {
    u32 engine_number = order & 1;
    for (u32 size = 0; size < 4; size++) {
      text_frames f(engine_number, size);
      f.in_place_first = order >= 2;
      std::string name = "engine " + std::to_string(engine_number) + " size " +
                         std::to_string(size) + (f.in_place_first ? " in place first" : "") + ": ";
      f.frame(name + "first frame");
      f.frame(name + "unchanged");
      // An unchanged frame after each change: a layer whose sources
      // change in two calls in a row is left to the text renderer.
      f.vram[f.layer(1).map_base + 300] ^= 0x07;
      f.frame(name + "a map entry");
      f.frame(name + "after a map entry");
      f.used_tile_byte() ^= 0x5A;
      f.frame(name + "a texel of a used tile");
      f.frame(name + "after a texel");
      for (u32 i = 0; i < 256; i += 17) f.palette[i] ^= 0x1234;
      f.frame(name + "palette entries stored between frames");
      // Sources changed in every call for a while, then still again.
      for (u32 i = 0; i < 4; i++) {
        f.vram[f.layer(2).map_base + 600 + 2 * i] ^= 0x01;
        f.frame(name + "a map rewritten every frame " + std::to_string(i));
      }
      f.frame(name + "a map still again");
      f.frame(name + "palette writes replayed at line 100", [&](u32 line) {
        if (line != 100) return;
        for (u32 i = 1; i < 256; i += 16) {
          video_2d_event_struct event = {VIDEO_2D_EVENT_PALETTE_BASE + i * 2, 0x7C1F, 100, 2};
          video_2d_process_event(f.engine, &event);
        }
      });
      f.frame(name + "the map base moved at line 50", [&](u32 line) {
        if (line == 50) f.layer(1).map_base += 0x800;
      });
      f.frame(name + "the tile base moved at line 120", [&](u32 line) {
        if (line == 120) f.layer(2).tile_base += 0x4000;
      });
      f.frame(name + "the map size changed at line 70", [&](u32 line) {
        if (line == 70) f.layer(0).bg_control ^= 0xC000;
      });
      f.frame(name + "the map size back", [&](u32 line) {
        if (line == 1) f.layer(0).bg_control ^= 0xC000;
      });
    }
  }
}

// Every line of a frame shows the same map rows, read in place first: a
// change between two lines (a replayed palette write, the map or tile
// base, the map size, the palette's place) is found by the checks of the
// path that reads rows already drawn.
TEST(Video2dTextRows, RowsReadInPlaceFollowChangesBetweenLines) {
  for (u32 size = 0; size < 4; size++) {
    text_frames f(size & 1, size);
    f.in_place_first = true;
    std::string name = "size " + std::to_string(size);
    for (u32 frame = 0; frame < 2; frame++) {
      f.engine->render_batch = ++f.engine->render_batches;
      for (u32 line = 0; line < 192; line++) {
        for (u32 n = 0; n < 3; n++) {
          f.layer(n).vertical_offset = (u16)(frame * 40 + n * 8 - line);
          f.layer(n).horizontal_offset = (u16)(line * (5 + 2 * n));
        }
        if (line == 20) {
          for (u32 i = 1; i < 256; i += 16) {
            video_2d_event_struct event = {VIDEO_2D_EVENT_PALETTE_BASE + i * 2, 0x7C1F ^ line, 20, 2};
            video_2d_process_event(f.engine, &event);
          }
        }
        if (line == 40) f.layer(1).map_base ^= 0x800;
        if (line == 60) f.layer(2).tile_base ^= 0x4000;
        if (line == 80) f.layer(0).bg_control ^= 0xC000;
        if (line == 100) f.layer(1).palette = f.palette.data() + 256;
        if (line == 120) f.layer(1).palette = f.palette.data();
        f.check_line(name + " frame " + std::to_string(frame), line);
        if (testing::Test::HasFatalFailure()) return;
      }
      f.engine->render_batch = 0;
    }
  }
}

// Lines drawn outside video_2d_render_scanlines (no call number) compare
// VRAM on every line: a texel or a map entry changed between two lines
// shows at once, though every line shows the same map rows.
TEST(Video2dTextRows, LinesOutsideAFrameCallSeeEveryVramChange) {
  text_frames f(1, 3);
  for (u32 line = 0; line < 64; line++) {
    for (u32 n = 0; n < 3; n++) f.layer(n).vertical_offset = (u16)(19 - line);
    f.used_tile_byte() = (u8)(line * 7 + 1);
    if (line % 8 == 0) f.vram[f.layer(1).map_base + 140] ^= 3;
    f.check_line("outside a frame call", line);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
