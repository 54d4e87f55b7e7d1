// 2D engine life cycle, the deferred-write queue and its replay, and the
// engine's save-state section.
#include "video.h"

#include "platform.h"
#include "system.h"

#include "mem_file.h"

video_2d_line_observer_type video_2d_line_observer = nullptr;

void initialize_video_2d(video_2d_struct *video_2d, u32 engine_number, video_struct *video) {
  video_2d->video = video;
  video_2d->engine_number = engine_number;
  video_2d->palette = video->palette_ram[engine_number];
  video_2d->oam = video->oam_ram[engine_number];
  video_2d->extended_bg_palettes = video->extended_palette_bg_slots[engine_number];
  video_2d->vram_map = video->memory->vram_2d_remap_buffer;
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers) {
    layer.vram_map = video_2d->vram_map;
    layer.video_2d = video_2d;
  }
  video_2d->map_base = engine_number << 21;
  video_2d->tile_base = engine_number << 21;
}

static void reset_video_2d_layer(video_2d_struct *video_2d, video_2d_bg_layer_struct *layer) {
  layer->palette = video_2d->palette;
  layer->extended_palette = nullptr;
  layer->bg_control = 0;
  layer->map_base_offset = 0;
  layer->tile_base_offset = 0;
  layer->map_base = video_2d->map_base;
  layer->tile_base = video_2d->tile_base;
  layer->horizontal_offset = 0;
  layer->vertical_offset = 0;
  layer->affine_dx = 0;
  layer->affine_dy = 0;
  layer->affine_dmx = 0;
  layer->affine_dmy = 0;
  layer->affine_reference_x = 0;
  layer->affine_reference_y = 0;
  layer->affine_wrap_mask = 15;
  layer->affine_map_pitch_shift = 4;
  layer->bitmap_wrap_mask_x = 127;
  layer->bitmap_wrap_mask_y = 127;
  layer->bitmap_pitch_shift = 7;
  layer->affine_settings_dirty = 1;
  layer->direct_bank_ptr = nullptr;
  layer->direct_bank_hires_ptr = nullptr;
  memset(layer->shown_mask, 0xFF, sizeof(layer->shown_mask));
}

void reset_video_2d(video_2d_struct *video_2d) {
  video_struct *video = video_2d->video;
  video_2d->windows_x_dirty = 3;
  video_2d->windows_y_active = 0;
  video_2d->window_cache_key = 0;
  video_2d->line_effects_key[0] = 0;
  video_2d->line_effects_key[1] = 0;
  video_2d->render_batch = 0;
  video_2d->bg_line_pointers = nullptr;
  video_2d->oam_dirty = 0;
  video_2d->extended_obj_palette = video->extended_palette_obj_slots[video_2d->engine_number];
  video_2d->display_control = 0;
  video_2d->window_layer_enables = 0;
  video_2d->blend_control = 0;
  video_2d->blend_alpha = 0;
  video_2d->blend_y = 0;
  video_2d->master_brightness = 0;
  video_2d->mosaic = 0;
  // Lines drawn before the first frame starts (tests) are drawn powered.
  video_2d->powered = 1;
  video_2d->powered_3d = 1;
  // Lines drawn before the first frame starts (tests) take the format too.
  video_2d->screen_bytes_per_pixel = get_screen_bytes_per_pixel();
  video_2d->window_horizontal_endpoints[0] = video_2d->window_horizontal_endpoints[1] = 0;
  video_2d->window_vertical_endpoints[0] = video_2d->window_vertical_endpoints[1] = 0;
  video_2d_empty_event_list(video_2d);
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers) reset_video_2d_layer(video_2d, &layer);
  video_2d_reorder_layers(video_2d);
  video_2d_update_bg_mode(video_2d);
}

// POWCNT1: bit 0 powers both LCDs, bit 1 engine A, bit 9 engine B, bit 2
// the 3D rendering engine (engine A's 3D layer).
void video_2d_set_power(video_2d_struct *video_2d, u32 power_control) {
  u32 engine_bit = video_2d->engine_number == 0 ? 0x0002 : 0x0200;
  video_2d->powered = (power_control & 0x0001) && (power_control & engine_bit);
  video_2d->powered_3d = (power_control & 0x0004) != 0;
}

void video_2d_empty_event_list(video_2d_struct *video_2d) {
  video_2d->event_list.events_processed = 0;
  video_2d->event_list.current_index = 0;
  video_2d->event_list.overflow_reported = 0;
}

void video_2d_queue_event(video_2d_struct *video_2d, u32 address, u32 value, u32 byte_width,
                          u32 scanline_number) {
  video_2d_event_list_struct *event_list = &video_2d->event_list;
  if (event_list->current_index >= VIDEO_2D_EVENT_QUEUE_SIZE) {
    // The write is lost; one line a frame says so without flooding.
    if (!event_list->overflow_reported) puts("VIDEO EVENT BUFFER FULL");
    event_list->overflow_reported = 1;
    return;
  }
  video_2d_event_struct *event = &event_list->events[event_list->current_index++];
  event->address = address;
  event->value = value;
  event->scanline_number = scanline_number;
  event->byte_width = byte_width;
}

// Stores the low byte_width bytes of value at a byte offset of palette RAM or
// OAM; every width is naturally aligned.
static void video_2d_store_memory(u16 *base, u32 offset, u32 value, u32 byte_width) {
  u8 *destination = reinterpret_cast<u8 *>(base) + offset;
  memcpy(destination, &value, byte_width);
}

// Weak, like remap_vram: the I/O map tests record the calls the store
// handlers make with definitions of their own.
__attribute__((weak)) void video_2d_process_event(video_2d_struct *video_2d,
                                                  video_2d_event_struct *event) {
  u32 address = event->address;
  if (address >= VIDEO_2D_EVENT_OAM_BASE) {
    video_2d->oam_dirty = 1;
    video_2d_store_memory(video_2d->oam, address & 0x3FF, event->value, event->byte_width);
  } else if (address >= VIDEO_2D_EVENT_PALETTE_BASE) {
    video_2d->palette_writes++;
    video_2d_store_memory(video_2d->palette, address & 0x3FF, event->value, event->byte_width);
  } else {
    video_2d_process_register_write(video_2d, address & 0xFFF, event->value, event->byte_width);
  }
}

// Applies, in order, every queued write made during a line up to line;
// true when there was one.
static bool video_2d_replay_events(video_2d_struct *video_2d, u32 line) {
  video_2d_event_list_struct *event_list = &video_2d->event_list;
  u32 index = event_list->events_processed;
  u32 start = index, end = event_list->current_index;
  while (index < end && event_list->events[index].scanline_number <= line) {
    video_2d_process_event(video_2d, &event_list->events[index]);
    index++;
  }
  event_list->events_processed = index;
  return index != start;
}

void video_2d_apply_events(video_2d_struct *video_2d, u32 line) {
  video_2d_replay_events(video_2d, line);
}

// The lines drawn into one screen, from `first_line` on, reported to the
// screen's row tracking in one call rather than one a line.
struct video_2d_row_run_struct {
  u8 *screen_ptr;
  u32 screen_pitch;
  u32 first_line;
};

static void video_2d_start_row_run(video_2d_row_run_struct *run, const video_2d_struct *video_2d,
                                   u32 first_line) {
  run->screen_ptr = video_2d->screen_ptr;
  run->screen_pitch = video_2d->screen_pitch;
  run->first_line = first_line;
}

// Reports lines first_line to last_line of the run; tags are by line.
static void video_2d_end_row_run(const video_2d_row_run_struct *run, const u32 *tags,
                                 u32 last_line) {
  if (run->screen_ptr == nullptr || last_line < run->first_line) return;
  screen_rows_written(run->screen_ptr + run->first_line * run->screen_pitch, run->screen_pitch,
                      tags + run->first_line, last_line - run->first_line + 1);
}

void video_2d_render_scanlines(video_2d_struct *video_2d, u32 scanline, u32 end_scanline,
                               capture_settings_struct *capture_settings) {
  // The 192 lines of a screen are all there is to draw.
  if (end_scanline > 191) end_scanline = 191;
  if (scanline > end_scanline) return;
  // Writes made during the line before, after it was drawn early at its
  // hblank, count from this line on: the same as when the whole frame is
  // drawn at once.
  if (scanline > 0) video_2d_replay_events(video_2d, scanline - 1);
  // What each line's row holds, reported a run at a time. The screen
  // changes mid-frame only through a replayed POWCNT1 write, and a run
  // ends there.
  u32 tags[192];
  video_2d_row_run_struct run;
  video_2d_start_row_run(&run, video_2d, scanline);
  video_2d_line_observer_type observer = video_2d_line_observer;
  if (++video_2d->render_batches == 0) video_2d->render_batches = 1;
  video_2d->render_batch = video_2d->render_batches;
  for (u32 line = scanline; line <= end_scanline; line++) {
    if (video_2d->screen_ptr != nullptr) {
      tags[line] = render_scanline(video_2d, video_2d->screen_ptr + line * video_2d->screen_pitch,
                                   line, capture_settings);
      if (observer != nullptr) observer(video_2d, line);
    }
    if (video_2d_replay_events(video_2d, line) && (video_2d->screen_ptr != run.screen_ptr ||
                                                   video_2d->screen_pitch != run.screen_pitch)) {
      video_2d_end_row_run(&run, tags, line);
      video_2d_start_row_run(&run, video_2d, line + 1);
    }
  }
  video_2d_end_row_run(&run, tags, end_scanline);
  video_2d->render_batch = 0;
}

// Save-state section, field by field, raw and little-endian.
#define VIDEO_2D_SAVESTATE_MOSAIC_VERSION 10

static void video_2d_transfer_layer(video_2d_bg_layer_struct *layer, mem_file_struct *file,
                                    void (*transfer)(mem_file_struct *, void *, u32)) {
  transfer(file, &layer->bg_control, 2);
  transfer(file, &layer->bitmap_base, 4);
  transfer(file, &layer->map_base_offset, 4);
  transfer(file, &layer->tile_base_offset, 4);
  transfer(file, &layer->affine_reference_x, 4);
  transfer(file, &layer->affine_reference_y, 4);
  transfer(file, &layer->affine_current_x, 4);
  transfer(file, &layer->affine_current_y, 4);
  transfer(file, &layer->horizontal_offset, 2);
  transfer(file, &layer->vertical_offset, 2);
  transfer(file, &layer->affine_dx, 2);
  transfer(file, &layer->affine_dy, 2);
  transfer(file, &layer->affine_dmx, 2);
  transfer(file, &layer->affine_dmy, 2);
  transfer(file, &layer->bitmap_wrap_mask_x, 2);
  transfer(file, &layer->bitmap_wrap_mask_y, 2);
  transfer(file, &layer->bitmap_pitch_shift, 1);
  transfer(file, &layer->affine_wrap_mask, 1);
  transfer(file, &layer->affine_map_pitch_shift, 1);
  transfer(file, &layer->use_extended_palette, 1);
}

static void video_2d_transfer(video_2d_struct *video_2d, mem_file_struct *file, u32 version,
                              void (*transfer)(mem_file_struct *, void *, u32)) {
  transfer(file, &video_2d->display_control, 4);
  transfer(file, &video_2d->window_layer_enables, 4);
  transfer(file, &video_2d->blend_control, 2);
  transfer(file, &video_2d->blend_alpha, 2);
  transfer(file, &video_2d->blend_y, 2);
  transfer(file, &video_2d->master_brightness, 2);
  if (version >= VIDEO_2D_SAVESTATE_MOSAIC_VERSION) transfer(file, &video_2d->mosaic, 2);
  transfer(file, &video_2d->window_horizontal_endpoints[0], 2);
  transfer(file, &video_2d->window_horizontal_endpoints[1], 2);
  transfer(file, &video_2d->window_vertical_endpoints[0], 2);
  transfer(file, &video_2d->window_vertical_endpoints[1], 2);
  transfer(file, &video_2d->windows_y_active, 1);
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers)
    video_2d_transfer_layer(&layer, file, transfer);
}

static void video_2d_write_field(mem_file_struct *file, void *field, u32 size) {
  mem_file_write(file, field, size);
}

static void video_2d_read_field(mem_file_struct *file, void *field, u32 size) {
  mem_file_read(file, field, size);
}

void video_2d_store_savestate(video_2d_struct *video_2d, mem_file_struct *savestate_file,
                              u32 version) {
  video_2d_transfer(video_2d, savestate_file, version, video_2d_write_field);
}

void video_2d_load_savestate(video_2d_struct *video_2d, mem_file_struct *savestate_file,
                             u32 version) {
  video_2d_transfer(video_2d, savestate_file, version, video_2d_read_field);
  video_2d->windows_x_dirty = 3;
  video_2d->window_cache_key = 0;
  video_2d_update_layer_bases(video_2d);
  for (video_2d_bg_layer_struct &layer : video_2d->bg_layers) {
    layer.use_extended_palette = (video_2d->display_control >> 30) & 1;
    layer.affine_settings_dirty = 1;
  }
  video_2d_update_bg_mode(video_2d);
  video_2d_reorder_layers(video_2d);
  video_2d_reorder_obj(video_2d);
}
