// The frame driver: start of frame, early and end-of-frame drawing of the 2D
// lines (engine B on the 2D render thread when a whole frame is drawn at
// once), display capture arming and finishing, speed counters, and the life
// cycle and save-state section of the whole video state.
#include "video.h"

#include "system.h"

#include "mem_file.h"
#include "memory.h"
#include "platform.h"

#include <unistd.h>

#define IO_DISPCAPCNT 0x064
#define IO_POWCNT1 0x304
#define IO_VRAMCNT_A 0x240
#define HIRES_BANK_BYTES 0x60000u

// The process the render thread runs in, 0 when it could not be started. A
// forked child has no render thread: there, and without the thread, engine B
// is drawn on the calling thread.
static pid_t video_render_thread_process;

static u8 *video_arm9_io(video_struct *video) {
  return video->memory->arm9_io_registers;
}

static u32 video_io32(video_struct *video, u32 offset) {
  u32 value;
  memcpy(&value, video_arm9_io(video) + offset, sizeof(value));
  return value;
}

void initialize_video(video_struct *video, memory_struct *memory) {
  memory_struct *guest = memory;
  video->memory = memory;
  video->config = &nds_system.config;
  u8 *banks[VRAM_BANK_COUNT] = {guest->vram_a, guest->vram_b, guest->vram_c,
                                guest->vram_d, guest->vram_e, guest->vram_f,
                                guest->vram_g, guest->vram_h, guest->vram_i};
  for (u32 bank = 0; bank < VRAM_BANK_COUNT; bank++) {
    video->vram_bank_ptrs[bank] = banks[bank];
    // VRAMCNT_H and _I sit after WRAMCNT at 0x247.
    video->vram_control_ptrs[bank] =
        guest->arm9_io_registers + IO_VRAMCNT_A + bank + (bank >= 7 ? 1 : 0);
  }
  video->palette_ram[0] = guest->palette_ram;
  video->palette_ram[1] = guest->palette_ram + 512;
  video->oam_ram[0] = guest->oam_ram;
  video->oam_ram[1] = guest->oam_ram + 512;
  video->vram_abcd_dirty = 0;
  video->vram_efg_dirty = 0;

  pthread_mutex_init(&video->mutex_render_begin, nullptr);
  pthread_mutex_init(&video->mutex_render_done, nullptr);
  pthread_cond_init(&video->cv_render_begin, nullptr);
  pthread_cond_init(&video->cv_render_done, nullptr);
  video->var_render_begin = 0;
  video->var_render_done = 0;
  if (pthread_create(&video->render_thread, nullptr, video_render_thread, video) == 0)
    video_render_thread_process = getpid();
  else
    puts("WARNING: Could not start the 2D render thread; both 2D engines draw in turn.");

  initialize_video_2d(&video->video_2d_engine[0], 0, video);
  initialize_video_2d(&video->video_2d_engine[1], 1, video);
  initialize_geometry(&video->geometry, &nds_system, &video->texture_cache);
  initialize_texture_cache(&video->texture_cache, video);
  initialize_video_3d(video);
  for (u16 *&pointer : video->capture_settings.hires_bank_ptrs) pointer = nullptr;
}

void reset_video(video_struct *video) {
  // A threaded 3D frame still reads the texture cache and the pages.
  video_3d_wait_idle(&video->video_3d);
  video_reset_vram(video);
  video->scanlines_rendered = 0;
  capture_settings_struct *capture = &video->capture_settings;
  for (u32 bank = 0; bank < 4; bank++) {
    free(capture->hires_bank_ptrs[bank]);
    capture->hires_bank_ptrs[bank] = nullptr;
    capture->hires_valid[bank] = 0;
  }
  reset_video_2d(&video->video_2d_engine[0]);
  reset_video_2d(&video->video_2d_engine[1]);
  reset_texture_cache(&video->texture_cache);
  reset_geometry(&video->geometry);
  reset_video_3d(&video->video_3d);
}

// Display capture for this frame from DISPCAPCNT.
static void video_arm_capture(video_struct *video) {
  capture_settings_struct *capture = &video->capture_settings;
  u32 control = video_io32(video, IO_DISPCAPCNT);
  if (!(control & 0x80000000u)) {
    capture->capturing = 0;
    return;
  }
  capture->capturing = 1;
  u32 bank = (control >> 16) & 3;
  vram_bank_map_struct *map = &video->vram_bank_maps[bank];
  // Only a bank in the LCDC area can take a capture.
  if (map->address_space_type != VRAM_ADDRESS_SPACE_ARM9 || map->region_offset < 512) return;

  video->vram_abcd_dirty |= 0xFFu << (8 * bank);
  capture->dest_bank_ptr = reinterpret_cast<u16 *>(video->vram_bank_ptrs[bank]);
  capture->dest_offset = ((control >> 18) & 3) * 0x4000;
  capture->read_offset = ((control >> 26) & 3) * 0x4000;
  u32 source = (control >> 29) & 3;
  u8 mode_a = (control & (1u << 24)) ? 2 : 1;
  u8 mode_b = (control & (1u << 25)) ? 4 : 3;
  capture->blend = source >= 2;
  capture->mode_a = source == 1 ? 0 : mode_a;
  capture->mode_b = source == 0 ? 0 : mode_b;
  if (source >= 2) {
    u32 blend_a = control & 0x1F;
    u32 blend_b = (control >> 8) & 0x1F;
    capture->blend_a = blend_a > 16 ? 16 : blend_a;
    capture->blend_b = blend_b > 16 ? 16 : blend_b;
  }
  static const u16 widths[4] = {128, 256, 256, 256};
  static const u8 heights[4] = {128, 64, 128, 192};
  u32 size = (control >> 20) & 3;
  capture->width = widths[size];
  capture->height = heights[size];
  capture->dest_bank = bank;
  capture->source_bank = (video->video_2d_engine[0].display_control >> 18) & 3;
  capture->dest_bank_hires_ptr = nullptr;
  if (video->config->hires_3d & 1) {
    if (capture->hires_bank_ptrs[bank] == nullptr)
      capture->hires_bank_ptrs[bank] = static_cast<u16 *>(aligned_alloc(16, HIRES_BANK_BYTES));
    // Without the copy the capture still reaches the bank at normal size.
    capture->dest_bank_hires_ptr = capture->hires_bank_ptrs[bank];
  }
}

void start_frame(video_struct *video) {
  system_struct *system = &nds_system;
  remap_palette_oam_deferred(video->memory);
  u32 power_control_high = video_arm9_io(video)[IO_POWCNT1 + 1];
  u32 power_control = video_arm9_io(video)[IO_POWCNT1] | power_control_high << 8;
  u32 hires = video->config->hires_3d & 1;
  set_screen_hires_mode(0, hires);
  set_screen_hires_mode(1, hires);

  u32 drawn = !system->skip_current_frame &&
              !(system->benchmark.disable & BENCHMARK_PHASE_NO_VIDEO_2D);
  for (video_2d_struct &video_2d : video->video_2d_engine) {
    if (drawn) {
      video_2d_reorder_obj(&video_2d);
      video_2d_map_bg_direct_layers(&video_2d);
    }
    video_2d_reload_screen_ptr(&video_2d, power_control_high);
    video_2d_set_power(&video_2d, power_control);
    video_2d_empty_event_list(&video_2d);
  }
  video->scanlines_rendered = 0;
  video->capture_settings.mode_a = 0;
  video->capture_settings.mode_b = 0;
  video_arm_capture(video);
}

void *video_render_thread(void *thread_data) {
  video_struct *video = static_cast<video_struct *>(thread_data);
  // Named so that profilers and `top -H` tell the threads apart.
  pthread_setname_np(pthread_self(), "render-2d");
  for (;;) {
    pthread_mutex_lock(&video->mutex_render_begin);
    while (!video->var_render_begin)
      pthread_cond_wait(&video->cv_render_begin, &video->mutex_render_begin);
    video->var_render_begin = 0;
    pthread_mutex_unlock(&video->mutex_render_begin);

    video_2d_render_scanlines(&video->video_2d_engine[1], 0, 191, nullptr);

    pthread_mutex_lock(&video->mutex_render_done);
    video->var_render_done = 1;
    pthread_cond_signal(&video->cv_render_done);
    pthread_mutex_unlock(&video->mutex_render_done);
  }
  return nullptr;
}

void video_render_scanlines(video_struct *video, u32 scanline_end) {
  video_remap_video_2d_vram(video);
  u32 start = video->scanlines_rendered;
  if (start > scanline_end) return;

  if (scanline_end != 191 || start != 0 || getpid() != video_render_thread_process) {
    video_2d_render_scanlines(&video->video_2d_engine[0], start, scanline_end,
                              &video->capture_settings);
    video_2d_render_scanlines(&video->video_2d_engine[1], start, scanline_end, nullptr);
    video->scanlines_rendered = scanline_end + 1;
    return;
  }

  // The whole frame is undrawn: engine B on the render thread, A here.
  pthread_mutex_lock(&video->mutex_render_begin);
  video->var_render_begin = 1;
  pthread_cond_signal(&video->cv_render_begin);
  pthread_mutex_unlock(&video->mutex_render_begin);

  video_2d_render_scanlines(&video->video_2d_engine[0], 0, 191, &video->capture_settings);

  pthread_mutex_lock(&video->mutex_render_done);
  while (!video->var_render_done)
    pthread_cond_wait(&video->cv_render_done, &video->mutex_render_done);
  video->var_render_done = 0;
  pthread_mutex_unlock(&video->mutex_render_done);
  video->scanlines_rendered = 192;
}

// The capture is over: the game sees DISPCAPCNT bit 31 clear, and the
// captured chunks of a high-resolution copy become valid.
static void video_finish_capture(video_struct *video) {
  capture_settings_struct *capture = &video->capture_settings;
  capture->capturing = 0;
  video_arm9_io(video)[IO_DISPCAPCNT + 3] &= 0x7F;
  if ((capture->mode_a == 0 && capture->mode_b == 0) || !(video->config->hires_3d & 1)) return;

  u32 chunks = (capture->width * capture->height) >> 13;
  u32 first = capture->dest_offset >> 13;
  u32 mask = ((1u << chunks) - 1) & 0xFF;
  mask = ((mask << (first & 7)) | (mask >> ((8 - (first & 7)) & 7))) & 0xFF;
  u32 bank = capture->dest_bank;
  vram_bank_map_struct *map = &video->vram_bank_maps[bank];
  if (capture->hires_valid[bank] == 0 && map->address_space_type == VRAM_ADDRESS_SPACE_ARM9) {
    // The next CPU store to the bank must go through the store getter,
    // which clears the chunk it hits.
    unmap_memory_page_region(video->memory->memory_interface_arm9,
                             0x06000000 + map->region_offset * VRAM_PAGE_SIZE,
                             map->region_size * 1024);
  }
  capture->hires_valid[bank] |= mask;
}

void update_frame(video_struct *video) {
  system_struct *system = &nds_system;
  video_render_scanlines(video, 191);
  // Writes made during line 191 after it was drawn early would otherwise be
  // dropped with the queue at the next frame start.
  video_2d_apply_events(&video->video_2d_engine[0], 191);
  video_2d_apply_events(&video->video_2d_engine[1], 191);
  if (video->capture_settings.capturing) video_finish_capture(video);
  remap_palette_oam_direct(video->memory);

  if (!(system->benchmark.disable & BENCHMARK_PHASE_NO_SCREEN_UPDATE)) {
    if (video->config->show_frame_counter) {
      u64 now;
      get_ticks_us(&now);
      video_update_speed_counters(video, now, system->skip_current_frame);
    }
    if (!system->skip_current_frame) update_screen();
  }
  if (video->config->threaded_3d && !(system->benchmark.disable & BENCHMARK_PHASE_NO_VIDEO_3D))
    video_3d_finish_rendering(&video->video_3d);
  update_frame_geometry(&video->geometry);
}

// Speed counters: a ring of 20 frame times; the speed is measured over the
// last 19 intervals. They live as long as the process.
static u32 count_frames = 20;
static u64 tick_history[20];
static u32 frames_total;
static u32 frames_rendered;

void video_reset_speed_counters() {
  count_frames = 20;
  memset(tick_history, 0, sizeof(tick_history));
  frames_total = 0;
  frames_rendered = 0;
}

void video_update_speed_counters(video_struct *video, u64 now_us, u32 skipped) {
  count_frames--;
  tick_history[count_frames] = now_us;
  frames_total++;
  if (!skipped) frames_rendered++;

  u32 delta = (u32)tick_history[count_frames] - (u32)tick_history[(count_frames + 19) % 20];
  // Frames that arrive within the same microsecond give no speed reading;
  // the previous one stands.
  if (delta != 0) video->realtime_speed_percentage = (float)(31666666.666666668 / delta);
  video->rendered_frames_percentage = (float)(frames_rendered * 100.0 / frames_total);

  if (count_frames == 0) {
    frames_total = 0;
    frames_rendered = 0;
    count_frames = 20;
  }
}

void video_store_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version) {
  video_2d_store_savestate(&video->video_2d_engine[0], savestate_file, version);
  video_2d_store_savestate(&video->video_2d_engine[1], savestate_file, version);
  geometry_store_savestate(&video->geometry, savestate_file, version);
  u16 unused = 0;
  mem_file_write(savestate_file, &unused, sizeof(unused));
}

s32 video_load_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version) {
  video_3d_wait_idle(&video->video_3d);
  video_2d_load_savestate(&video->video_2d_engine[0], savestate_file, version);
  video_2d_load_savestate(&video->video_2d_engine[1], savestate_file, version);
  s32 result = geometry_load_savestate(&video->geometry, savestate_file, version);
  u16 unused;
  mem_file_read(savestate_file, &unused, sizeof(unused));
  video_rebuild_vram(video);
  flush_texture_cache(&video->texture_cache);
  return result;
}
