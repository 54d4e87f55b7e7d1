// Line output: the per-line bookkeeping every drawn line needs, the line's
// content by display mode (off, graphics, VRAM, main memory), master
// brightness and the conversion into the host screen; and the display
// capture of engine A's lines.
#include "video.h"
#include "video_2d_bg.h"

#include <array>

#include "dma.h"
#include "memory.h"
#include "platform.h"
#include "system.h"
#include "video_2d_capture.h"
#include "video_2d_composite.h"
#include "video_2d_kernels.h"
#include "video_2d_window.h"

#define IO_DISP_MMEM_FIFO 0x068
#define HIRES_ROW_BYTES 1536

// Scratch of one output line: four split lines for display, four for a
// line composed only for the capture.
struct alignas(16) render_scanline_scratch_struct {
  u8 display[4 * SPLIT_LINE_BYTES];
  u8 capture[4 * SPLIT_LINE_BYTES];
  u16 main_memory_buffer[256];
};

static void capture_write(capture_settings_struct *capture, u16 *dest, const u16 *source_b,
                          const u8 *composed, const u32 *layer_3d) {
  render_scanline_capture(capture, dest, source_b, composed, layer_3d);
}

static u16 *capture_line_dest(capture_settings_struct *capture, u32 line, u32 *offset) {
  *offset = (capture->dest_offset + line * capture->width) & 0xFFFF;
  return capture->dest_bank_ptr + *offset;
}

// A capture reads source A, source B or both.
static u32 capture_armed(const capture_settings_struct *capture) {
  return capture != nullptr && (capture->mode_a | capture->mode_b) != 0;
}

static u32 capture_wanted(capture_settings_struct *capture, u32 line) {
  return capture_armed(capture) && line < capture->height && capture->dest_bank_ptr != nullptr;
}

// Source B's row of this line in its VRAM block (16-bit units): the read
// offset moves it, and it wraps inside the 128 KB block.
static u32 capture_source_offset(const capture_settings_struct *capture, u32 line) {
  return (capture->read_offset + line * 256) & 0xFFFF;
}

void render_scanline_capture_line(video_2d_struct *video_2d, capture_settings_struct *capture,
                                  u32 line, const u8 *composed, const u32 *layer_3d) {
  if (!capture_wanted(capture, line)) return;
  u32 offset;
  u16 *dest = capture_line_dest(capture, line, &offset);
  capture_write(capture, dest, capture->source_ptr, composed, layer_3d);
}

void render_scanline_capture_line_hires(video_2d_struct *video_2d, capture_settings_struct *capture,
                                        u32 line, const u8 *composed,
                                        const u32 *const *sub_lines_3d) {
  if (!capture_wanted(capture, line)) return;
  u32 offset;
  u16 *dest = capture_line_dest(capture, line, &offset);
  u16 *hires = capture->dest_bank_hires_ptr;
  u32 index = capture_hires_index(offset);
  // The three rows must fit in the copy.
  if (hires != nullptr && index + 512 + capture->width <= CAPTURE_HIRES_PIXELS) {
    u32 bank = capture->source_bank;
    u16 *source_hires = capture->hires_bank_ptrs[bank];
    u32 source_offset = capture_source_offset(capture, line);
    u32 valid = source_hires != nullptr && capture->mode_b == 3 &&
                (capture->hires_valid[bank] & (1u << (source_offset >> 13)));
    for (u32 sub_line = 1; sub_line < 4; sub_line++) {
      const u16 *source_b = capture->source_ptr;
      if (valid) source_b = source_hires + capture_hires_index(source_offset) + (sub_line - 1) * 256;
      capture_write(capture, hires + index + (sub_line - 1) * 256, source_b,
                    composed + sub_line * SPLIT_LINE_BYTES, sub_lines_3d[sub_line]);
    }
  }
  capture_write(capture, dest, capture->source_ptr, composed, sub_lines_3d[0]);
}

// The ARM9 main-memory display DMA of this line, if one runs.
static u16 *render_scanline_display_dma(u32 line) {
  dma_struct *dma = &nds_system.memory.dma_arm9;
  u16 *result = nullptr;
  for (u32 pending = dma->display_channels; pending != 0; pending &= pending - 1) {
    u32 channel = __builtin_ctz(pending);
    dma_channel_struct *record = &dma->channels[channel];
    if (!(record->control & DMA_CONTROL_ENABLE)) continue;
    result = dma_transfer_display(dma, channel, line);
    if (line == 191) {
      record->control &= ~DMA_CONTROL_ENABLE;
      if (record->io_region != nullptr) record->io_region[2] &= ~DMA_CONTROL_ENABLE;
    }
  }
  return result;
}

static void render_scanline_fill_fifo(u16 *buffer) {
  u16 value;
  memcpy(&value, nds_system.memory.arm9_io_registers + IO_DISP_MMEM_FIFO, 2);
  for (u32 x = 0; x < 256; x++) buffer[x] = value;
}

// The line's bookkeeping: affine reference points, window state.
static void render_scanline_line_start(video_2d_struct *video_2d, u32 line) {
  video_2d_step_affine_references(video_2d, line);
  if (line == 0) render_scanline_window_line_zero(video_2d);
}

// Output of the split line(s) with master brightness into rows `row_pitch`
// bytes apart.
static void render_scanline_output_rows(video_2d_struct *video_2d, u8 *_dest, const u8 *lines,
                                        u32 hires, u32 bytes_per_pixel, u32 row_pitch) {
  u32 brightness = video_2d->master_brightness;
  u32 factor = brightness & 0x1F;
  u32 mode = (brightness >> 14) & 3;
  u32 rows = hires ? 2 : 1;
  u32 row_bytes = (hires ? 512 : 256) * bytes_per_pixel;
  if ((mode == 1 || mode == 2) && factor >= 16) {
    for (u32 row = 0; row < rows; row++) memset(_dest + row * row_pitch, mode == 1 ? 0xFF : 0, row_bytes);
    return;
  }
  u32 shade = (mode == 1 || mode == 2) && factor != 0;
  u32 coefficient = 32 - 2 * factor;
  u32 offset = mode == 1 ? 126 * factor + 16 : 16;
  for (u32 row = 0; row < rows; row++) {
    u8 *dest = _dest + row * row_pitch;
    const u8 *a = lines + row * 2 * SPLIT_LINE_BYTES;
    const u8 *b = a + SPLIT_LINE_BYTES;
    if (bytes_per_pixel == 2) {
      u16 *pixels = reinterpret_cast<u16 *>(dest);
      if (!hires && shade) render_scanline_color_convert_shade_16_1x(a, pixels, coefficient, offset);
      else if (!hires) render_scanline_color_convert_direct_16_1x(a, pixels);
      else if (shade) render_scanline_color_convert_shade_16_2x(a, b, pixels, coefficient, offset);
      else render_scanline_color_convert_direct_16_2x(a, b, pixels);
      continue;
    }
    u32 *pixels = reinterpret_cast<u32 *>(dest);
    if (!hires && shade) render_scanline_color_convert_shade_32_1x(a, pixels, coefficient, offset);
    else if (!hires) render_scanline_color_convert_direct_32_1x(a, pixels);
    else if (shade) render_scanline_color_convert_shade_32_2x(a, b, pixels, coefficient, offset);
    else render_scanline_color_convert_direct_32_2x(a, b, pixels);
  }
}

// The master brightness as the shading converter's coefficient and offset
// (32 and 0 when off, which converts as the plain converter does); 0 when
// it turns the whole line white or black.
static constexpr u32 master_shading(u32 brightness, u32 *coefficient, u32 *offset) {
  u32 factor = brightness & 0x1F;
  u32 mode = (brightness >> 14) & 3;
  *coefficient = 32;
  *offset = 0;
  if ((mode == 1 || mode == 2) && factor >= 16) return 0;
  if ((mode == 1 || mode == 2) && factor != 0) {
    *coefficient = 32 - 2 * factor;
    *offset = mode == 1 ? 126 * factor + 16 : 16;
  }
  return 1;
}

u32 render_scanline_master_shading_generic(u32 master_brightness, u32 *coefficient, u32 *offset) {
  return master_shading(master_brightness, coefficient, offset);
}

// The index of MASTER_BRIGHT's mode (bits 14-15) and factor (bits 0-4),
// the only bits it uses.
static constexpr u32 master_shading_index(u32 brightness) {
  return ((brightness >> 9) & 0x60) | (brightness & 0x1F);
}

// Each mode and factor's coefficient (bits 0-7, never 0) and offset (from
// bit 8); 0 for a white or black line. Worked out once instead of on every
// line.
static constexpr auto master_shading_table = [] {
  std::array<u32, 128> table{};
  for (u32 index = 0; index < 128; index++) {
    u32 coefficient = 0, offset = 0;
    if (master_shading((index & 0x60) << 9 | (index & 0x1F), &coefficient, &offset))
      table[index] = coefficient | offset << 8;
  }
  return table;
}();
static_assert(master_shading_index(0xC01F) == 127 && master_shading_table[32 + 16] == 0 &&
              master_shading_table[0] == 32);

// Inlined into render_scanline, which reads it on every line.
__attribute__((always_inline)) static inline u32 master_shading_lookup(u32 brightness,
                                                                       u32 *coefficient,
                                                                       u32 *offset) {
  u32 entry = master_shading_table[master_shading_index(brightness)];
  *coefficient = entry & 0xFF;
  *offset = entry >> 8;
  return entry != 0;
}

u32 render_scanline_master_shading(u32 master_brightness, u32 *coefficient, u32 *offset) {
  return master_shading_lookup(master_brightness, coefficient, offset);
}

static void render_scanline_output(video_2d_struct *video_2d, u8 *dest, const u8 *lines, u32 hires,
                                   u32 bytes_per_pixel) {
  render_scanline_output_rows(video_2d, dest, lines, hires, bytes_per_pixel,
                              video_2d->screen_pitch / 2);
}

// A line of one colour (the display off, or only the backdrop) is converted
// once; its host rows are copied while the colour, the master brightness
// and the screen format stay the same. One cache per engine: each engine's
// lines are drawn by one thread at a time. Each conversion gets a new tag
// for the screen's row tracking: a row that still holds the rows of this
// tag is not copied again (and its screen is not presented anew for it).
struct uniform_line_cache_struct {
  const video_2d_struct *video_2d;
  u32 tag;
  u32 color;
  u32 master_brightness;
  u32 hires;
  u32 bytes_per_pixel;
  alignas(16) u8 rows[2][512 * 4];
};

static uniform_line_cache_struct uniform_line_caches[2];

// `color` holds the 6-bit red, green and blue at bits 0, 8 and 16. Returns
// the row's tag, or SCREEN_ROW_UNCHANGED when the row already held it.
static u32 render_scanline_output_uniform(video_2d_struct *video_2d, u8 *dest, u32 color,
                                           u32 hires, u32 bytes_per_pixel) {
  uniform_line_cache_struct *cache = &uniform_line_caches[video_2d->engine_number & 1];
  if (cache->video_2d != video_2d || cache->color != color ||
      cache->master_brightness != video_2d->master_brightness || cache->hires != hires ||
      cache->bytes_per_pixel != bytes_per_pixel) {
    alignas(16) u8 lines[4 * SPLIT_LINE_BYTES];
    for (u32 split_line = 0; split_line < 4; split_line++)
      for (u32 plane = 0; plane < 3; plane++)
        memset(lines + split_line * SPLIT_LINE_BYTES + plane * 256, (color >> (8 * plane)) & 0xFF,
               256);
    render_scanline_output_rows(video_2d, cache->rows[0], lines, hires, bytes_per_pixel,
                                sizeof(cache->rows[0]));
    cache->video_2d = video_2d;
    cache->color = color;
    cache->master_brightness = video_2d->master_brightness;
    cache->hires = hires;
    cache->bytes_per_pixel = bytes_per_pixel;
    cache->tag = screen_new_row_tag();
  }
  if (screen_row_holds(dest, cache->tag)) return SCREEN_ROW_UNCHANGED;
  u32 rows = hires ? 2 : 1;
  u32 row_bytes = (hires ? 512 : 256) * bytes_per_pixel;
  for (u32 row = 0; row < rows; row++)
    memcpy(dest + row * (video_2d->screen_pitch / 2), cache->rows[row], row_bytes);
  return cache->tag;
}

// Without power (the LCDs' or the engine's) the screen shows nothing:
// black, whatever the master brightness. An engine left unpowered frame
// after frame finds its rows still black: they are neither cleared nor
// presented again.
struct unpowered_line_cache_struct {
  const video_2d_struct *video_2d;
  u32 tag;
  u32 hires;
  u32 bytes_per_pixel;
};

static unpowered_line_cache_struct unpowered_line_caches[2];

static u32 render_scanline_output_unpowered(video_2d_struct *video_2d, u8 *dest, u32 hires,
                                            u32 bytes_per_pixel) {
  unpowered_line_cache_struct *cache = &unpowered_line_caches[video_2d->engine_number & 1];
  if (cache->video_2d != video_2d || cache->tag == 0 || cache->hires != hires ||
      cache->bytes_per_pixel != bytes_per_pixel) {
    cache->video_2d = video_2d;
    cache->hires = hires;
    cache->bytes_per_pixel = bytes_per_pixel;
    cache->tag = screen_new_row_tag();
  }
  if (screen_row_holds(dest, cache->tag)) return SCREEN_ROW_UNCHANGED;
  u32 rows = hires ? 2 : 1;
  for (u32 row = 0; row < rows; row++)
    memset(dest + row * (video_2d->screen_pitch / 2), 0, (hires ? 512 : 256) * bytes_per_pixel);
  return cache->tag;
}

// The backdrop as a uniform colour.
static u32 render_scanline_backdrop_color(video_2d_struct *video_2d) {
  u32 color = video_2d->palette[0];
  return ((color & 0x1F) << 1) | (((color >> 5) & 0x1F) << 9) | (((color >> 10) & 0x1F) << 17);
}

// The 3D layer shown alone (engine A, 3D bypass).
static void render_scanline_bypass_3d(video_2d_struct *video_2d, u8 *_dest, u32 line, u32 hires) {
  const u32 *layer_3d = render_scanline_3d(video_2d->video, line);
  u32 *dest = reinterpret_cast<u32 *>(_dest);
  auto pixel = [](u32 color) {
    return ((color & 0x3F) << 2) | (((color >> 8) & 0x3F) << 10) | (((color >> 16) & 0x3F) << 18) |
           0xFF000000u;
  };
  if (!hires) {
    for (u32 x = 0; x < 256; x++) dest[x] = pixel(layer_3d[x]);
    return;
  }
  for (u32 row = 0; row < 2; row++) {
    u32 *out = dest + row * 512;
    const u32 *a = layer_3d + row * 512, *b = a + 256;
    for (u32 x = 0; x < 256; x++) {
      out[2 * x] = pixel(a[x]);
      out[2 * x + 1] = pixel(b[x]);
    }
  }
}

// Sub-lines 1-3 repeat sub-line 0 when a line has no high-resolution pixels;
// without high resolution only sub-line 0 is output.
static void render_scanline_repeat(u8 *lines, u32 hires) {
  if (!hires) return;
  for (u32 sub_line = 1; sub_line < 4; sub_line++)
    memcpy(lines + sub_line * SPLIT_LINE_BYTES, lines, SPLIT_LINE_BYTES);
}

// Display mode 2: a VRAM bank's row, and its high-resolution rows when a
// capture keeps them current.
static void render_scanline_vram(video_2d_struct *video_2d, u8 *lines, u32 line, u32 hires,
                                 u32 captures) {
  const u16 *row = reinterpret_cast<const u16 *>(video_2d->vram_block_ptr + line * 512);
  render_scanline_expand_6bit_split(lines, row);
  render_scanline_repeat(lines, hires);
  if (!hires || !captures) return;
  capture_settings_struct *capture = &video_2d->video->capture_settings;
  u32 bank = (video_2d->display_control >> 18) & 3;
  u16 *copy = capture->hires_bank_ptrs[bank];
  if (copy == nullptr || !(capture->hires_valid[bank] & (1u << (line >> 5)))) return;
  for (u32 sub_line = 1; sub_line < 4; sub_line++)
    render_scanline_expand_6bit_split(lines + sub_line * SPLIT_LINE_BYTES,
                                      copy + line * (HIRES_ROW_BYTES / 2) + (sub_line - 1) * 256);
}

u32 render_scanline(video_2d_struct *video_2d, u8 *_dest, u32 line,
                    capture_settings_struct *capture_settings) {
  system_struct *system = &nds_system;
  u32 bytes_per_pixel = video_2d->screen_bytes_per_pixel;
  u32 hires = system->config.hires_3d & 1;
  if (!video_2d->powered)
    return render_scanline_output_unpowered(video_2d, _dest, hires, bytes_per_pixel);
  if (video_2d->engine_number == 0 && system->config.bypass_3d) {
    render_scanline_bypass_3d(video_2d, _dest, line, hires);
    return 0;
  }
  render_scanline_scratch_struct scratch;
  u32 captures = capture_armed(capture_settings);
  // The main-memory display is engine A's alone: engine B, drawn on the
  // render thread, must not complete the channel (nor raise its interrupt)
  // a second time for the line.
  u16 *display_dma = video_2d->engine_number == 0 ? render_scanline_display_dma(line) : nullptr;
  render_scanline_line_start(video_2d, line);

  capture_settings_struct *capture = captures ? capture_settings : nullptr;
  if (captures) {
    if (capture->mode_b == 3) {
      vram_bank_map_struct *map = &video_2d->video->vram_bank_maps[capture->source_bank];
      capture->source_ptr =
          map->address_space_type == VRAM_ADDRESS_SPACE_ARM9
              ? reinterpret_cast<u16 *>(video_2d->vram_block_ptr) + capture_source_offset(capture, line)
              : nullptr;
    } else if (capture->mode_b == 4) {
      capture->source_ptr = display_dma;
      if (display_dma == nullptr) {
        render_scanline_fill_fifo(scratch.main_memory_buffer);
        capture->source_ptr = scratch.main_memory_buffer;
      }
    } else {
      capture->source_ptr = nullptr;
    }
  }

  u8 *lines = scratch.display;
  switch ((video_2d->display_control >> 16) & 3) {
    case 0:
      if (captures) render_scanline_2d(video_2d, scratch.capture, line, capture, hires);
      return render_scanline_output_uniform(video_2d, _dest, 0x3F3F3F, hires, bytes_per_pixel);
    case 1: {
      // A 32-bit row that no capture reads takes a colour effect's last
      // pass and the conversion at once.
      render_scanline_2d_host_row_struct host;
      const render_scanline_2d_host_row_struct *direct = nullptr;
      if (bytes_per_pixel == 4 && !hires && capture == nullptr &&
          master_shading_lookup(video_2d->master_brightness, &host.coefficient, &host.offset)) {
        host.row = reinterpret_cast<u32 *>(_dest);
        direct = &host;
      }
      u32 composed = render_scanline_2d(video_2d, lines, line, capture, hires, direct);
      if (composed == RENDER_SCANLINE_2D_HOST_WRITTEN) return 0;
      if (composed == RENDER_SCANLINE_2D_BACKDROP)
        return render_scanline_output_uniform(
            video_2d, _dest, render_scanline_backdrop_color(video_2d), hires, bytes_per_pixel);
      if (!composed) render_scanline_repeat(lines, hires);
      break;
    }
    case 2:
      render_scanline_vram(video_2d, lines, line, hires, captures);
      if (captures) render_scanline_2d(video_2d, scratch.capture, line, capture, hires);
      break;
    default: {
      if (captures) render_scanline_2d(video_2d, scratch.capture, line, capture, hires);
      u16 *row = display_dma;
      if (row == nullptr) {
        render_scanline_fill_fifo(scratch.main_memory_buffer);
        row = scratch.main_memory_buffer;
      }
      render_scanline_expand_6bit_split(lines, row);
      render_scanline_repeat(lines, hires);
      break;
    }
  }
  render_scanline_output(video_2d, _dest, lines, hires, bytes_per_pixel);
  return 0;
}
