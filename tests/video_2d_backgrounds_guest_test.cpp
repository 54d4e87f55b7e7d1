// Our backgrounds program, run through the recompiler, sets up every kind
// of background on both 2D engines (guest/include/kelvash_guest_backgrounds.h).
// The layer lines the engines draw are taken as they are drawn and compared
// with lines computed here, pixel by pixel, from the program's register
// values and the VRAM banks and palettes it filled.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "video.h"
#include "video_2d_bg.h"
#include "../guest/include/kelvash_guest_backgrounds.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
const u32 sampled_lines[] = {0, 1, 19, 20, 37, 100, 147, 148, 150, 191};

struct sampled_line {
  u16 buffers[4][256];
  u32 visibility[4][8];
  u16 *direct[4];
  u8 order[4];
  u8 count;
  bool taken;
};

// Per engine and sampled line; engine B's lines come from the render thread,
// which is done before the frame ends.
sampled_line samples[2][192];

void observe(video_2d_struct *video_2d, u16 *bg_buffers, u32 *bg_visibility, u32 line) {
  sampled_line &sample = samples[video_2d->engine_number][line];
  for (u32 n = 0; n < 4; n++) {
    memcpy(sample.buffers[n], bg_buffers + n * BG_LINE_BUFFER_SIZE, 512);
    memcpy(sample.visibility[n], bg_visibility + n * 8, 32);
    sample.direct[n] = video_2d->bg_layers[n].direct_bank_ptr;
  }
  memcpy(sample.order, video_2d->bg_layer_order, 4);
  sample.count = video_2d->active_bg_layers;
  sample.taken = true;
}

// What the program filled, read from the banks themselves.
struct engine_memory {
  const u8 *vram;           // bank A or C: the engine's 128 KB of backgrounds
  const u16 *palette;       // 256 entries
  const u8 *extended_bank;  // bank E or H: slots of 8 KB
  u16 vram16(u32 offset) const { return (u16)(vram[offset % 0x20000] | vram[(offset + 1) % 0x20000] << 8); }
  u8 vram8(u32 offset) const { return vram[offset % 0x20000]; }
  u16 extended(u32 slot, u32 index) const {
    const u8 *entry = extended_bank + slot * 0x2000 + index * 2;
    return (u16)(entry[0] | entry[1] << 8);
  }
};

struct expected_pixel {
  bool visible;
  u16 color;
};

expected_pixel text_pixel(const engine_memory &m, const kelvash_bg_setup_struct &s, u32 n, u32 x,
                          u32 line) {
  u32 control = s.bg_control[n];
  u32 mosaic_h = s.mosaic & 0xF, mosaic_v = (s.mosaic >> 4) & 0xF;
  if (control & 0x40) {
    x -= x % (mosaic_h + 1);
    line -= line % (mosaic_v + 1);
  }
  u32 size = control >> 14;
  u32 width = (size & 1) ? 512 : 256, height = (size & 2) ? 512 : 256;
  u32 px = (s.horizontal_offset[n] + x) % width, py = (s.vertical_offset[n] + line) % height;
  u32 map = ((control >> 8) & 0x1F) * 0x800, tiles = ((control >> 2) & 0xF) * 0x4000;
  u32 block = (px >> 8) + (py >> 8) * (width >> 8);
  u16 entry = m.vram16(map + block * 0x800 + ((py >> 3) & 31) * 64 + ((px >> 3) & 31) * 2);
  u32 tx = px & 7, ty = py & 7;
  if (entry & 0x400) tx = 7 - tx;
  if (entry & 0x800) ty = 7 - ty;
  u32 tile = entry & 0x3FF, bank = entry >> 12;
  if (control & 0x80) {
    u32 value = m.vram8(tiles + tile * 64 + ty * 8 + tx);
    if (s.display_control & 0x40000000u) {
      u32 slot = n == 0 ? ((control & 0x2000) ? 2 : 0) : ((control & 0x2000) ? 3 : 1);
      return {value != 0, m.extended(slot, bank * 256 + value)};
    }
    return {value != 0, m.palette[value]};
  }
  u32 value = (m.vram8(tiles + tile * 32 + ty * 4 + tx / 2) >> (4 * (tx & 1))) & 0xF;
  return {value != 0, m.palette[bank * 16 + value]};
}

// The sample point of pixel x on a line of an affine or bitmap layer, in
// 1/256 pixel: the reference point moved by PB, PD per line.
void affine_point(const kelvash_bg_setup_struct &s, u32 n, u32 x, u32 line, s32 *px, s32 *py) {
  const int16_t *p = s.affine[n - 2];
  *px = (s32)((u32)s.reference[n - 2][0] + (u32)(s32)p[1] * line + (u32)(s32)p[0] * x);
  *py = (s32)((u32)s.reference[n - 2][1] + (u32)(s32)p[3] * line + (u32)(s32)p[2] * x);
}

expected_pixel affine_pixel(const engine_memory &m, const kelvash_bg_setup_struct &s, u32 n,
                            u32 x, u32 line, bool extended) {
  u32 control = s.bg_control[n];
  s32 size = 128 << (control >> 14);
  s32 ax, ay;
  affine_point(s, n, x, line, &ax, &ay);
  ax >>= 8;
  ay >>= 8;
  if (!(control & 0x2000) && (ax < 0 || ay < 0 || ax >= size || ay >= size)) return {false, 0};
  u32 px = (u32)ax & (size - 1), py = (u32)ay & (size - 1);
  u32 map = ((control >> 8) & 0x1F) * 0x800, tiles = ((control >> 2) & 0xF) * 0x4000;
  u32 index = (px >> 3) + (py >> 3) * (size / 8);
  u32 tx = px & 7, ty = py & 7, tile, bank = 0;
  if (extended) {
    u16 entry = m.vram16(map + index * 2);
    tile = entry & 0x3FF;
    bank = entry >> 12;
    if (entry & 0x400) tx = 7 - tx;
    if (entry & 0x800) ty = 7 - ty;
  } else {
    tile = m.vram8(map + index);
  }
  u32 value = m.vram8(tiles + tile * 64 + ty * 8 + tx);
  if (extended && (s.display_control & 0x40000000u)) return {value != 0, m.extended(n, bank * 256 + value)};
  return {value != 0, m.palette[value]};
}

expected_pixel bitmap_pixel(const engine_memory &m, const kelvash_bg_setup_struct &s, u32 n, u32 x,
                            u32 line) {
  u32 control = s.bg_control[n];
  static const u32 widths[4] = {128, 256, 512, 512}, heights[4] = {128, 256, 256, 512};
  s32 width = widths[control >> 14], height = heights[control >> 14];
  s32 ax, ay;
  affine_point(s, n, x, line, &ax, &ay);
  ax >>= 8;
  ay >>= 8;
  if (!(control & 0x2000) && (ax < 0 || ay < 0 || ax >= width || ay >= height)) return {false, 0};
  u32 index = ((u32)ay & (height - 1)) * width + ((u32)ax & (width - 1));
  u32 base = ((control >> 8) & 0x1F) * 0x4000;
  if (control & 0x04) {
    u16 value = m.vram16(base + index * 2);
    return {(value & 0x8000) != 0, value};
  }
  u8 value = m.vram8(base + index);
  return {value != 0, m.palette[value]};
}

expected_pixel layer_pixel(const engine_memory &m, const kelvash_bg_setup_struct &s, u32 n, u32 x,
                           u32 line) {
  u32 mode = s.display_control & 7;
  bool affine_layer = (n == 3 && mode >= 1) || (n == 2 && mode >= 2 && mode != 3);
  if (!affine_layer) return text_pixel(m, s, n, x, line);
  if (mode <= 2 || (n == 2 && mode == 4)) return affine_pixel(m, s, n, x, line, false);
  if (!(s.bg_control[n] & 0x80)) return affine_pixel(m, s, n, x, line, true);
  return bitmap_pixel(m, s, n, x, line);
}

engine_memory engine_memory_of(u32 engine) {
  memory_struct &memory = nds_system.memory;
  return {engine ? memory.vram_c : memory.vram_a,
          memory.palette_ram + engine * 512,
          engine ? memory.vram_h : memory.vram_e};
}

class BackgroundsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
  void TearDown() override { video_2d_bg_line_observer = nullptr; }
};

u32 shown_phase() {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + 4 * 8);
}

// Compares every sampled line of both engines with the phase's references,
// counting the layer lines compared.
void check_phase(u32 phase, u32 &compared) {
  compared = 0;
  for (u32 engine = 0; engine < 2; engine++) {
    kelvash_bg_setup_struct setup = kelvash_bg_phase(phase, engine);
    engine_memory memory = engine_memory_of(engine);
    for (u32 line : sampled_lines) {
      const sampled_line &sample = samples[engine][line];
      EXPECT_TRUE(sample.taken) << "engine " << engine << " line " << line;
      if (!sample.taken) continue;
      EXPECT_EQ(sample.count, __builtin_popcount((setup.display_control >> 8) & 0xF));
      for (u32 i = 0; i < sample.count; i++) {
        u32 n = sample.order[i];
        std::string where = "phase " + std::to_string(phase) + " engine " +
                            std::to_string(engine) + " BG" + std::to_string(n) + " line " +
                            std::to_string(line);
        if (sample.direct[n] != nullptr) {
          // A direct-mapped layer: the compositor reads its bank row.
          EXPECT_EQ(memcmp(sample.direct[n] + line * 256, memory.vram + line * 512, 512), 0)
              << where;
          compared++;
          continue;
        }
        for (u32 x = 0; x < 256; x++) {
          expected_pixel expected = layer_pixel(memory, setup, n, x, line);
          bool visible = (sample.visibility[n][x >> 5] >> (x & 31)) & 1;
          ASSERT_EQ(visible, expected.visible) << where << " pixel " << x;
          if (visible) {
            ASSERT_EQ(sample.buffers[n][x], expected.color) << where << " pixel " << x;
          }
        }
        compared++;
      }
    }
  }
}

TEST_F(BackgroundsProgram, EveryBackgroundKindOnBothEngines) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/backgrounds.nds"), 0);
  headless_reset(1);
  memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(KELVASH_RESULT_ARM9_ADDRESS),
         0, sizeof(kelvash_result_struct));
  video_2d_bg_line_observer = observe;
  std::vector<bool> checked(KELVASH_BG_PHASES, false);
  u32 direct_layers = 0;
  for (u32 frame = 0; frame < 120 && shown_phase() != KELVASH_BG_PHASES; frame++) {
    memset(samples, 0, sizeof(samples));
    u32 phase_before = shown_phase();
    headless_run_frames(1);
    // The phase's registers were written in the vertical blank before the
    // frame: a frame that begins and ends in one phase shows only it.
    if (phase_before != shown_phase() || phase_before >= KELVASH_BG_PHASES) continue;
    if (checked[phase_before]) continue;
    checked[phase_before] = true;
    u32 compared = 0;
    check_phase(phase_before, compared);
    EXPECT_GT(compared, 0u) << "phase " << phase_before;
    if (phase_before == 4)
      for (u32 engine = 0; engine < 2; engine++)
        direct_layers += samples[engine][0].direct[2] != nullptr;
    if (HasFatalFailure()) return;
  }
  for (u32 phase = 0; phase < KELVASH_BG_PHASES; phase++)
    EXPECT_TRUE(checked[phase]) << "phase " << phase << " was never shown for a whole frame";
  // The untransformed 256x256 direct-colour bitmaps of the last phase are
  // read straight from their banks on both engines.
  EXPECT_EQ(direct_layers, 2u);
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + 4), 2u);
}

}  // namespace
