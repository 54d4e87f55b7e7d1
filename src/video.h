// VRAM bank mapping, the two 2D engines and the frame driver.
#ifndef VIDEO_H
#define VIDEO_H

#include "common.h"

struct system_struct;

// One deferred write to a 2D engine.
struct video_2d_event_struct {
  u32 address;
  u32 value;
  u8 scanline_number;
  u8 byte_width;
};

// Placeholder members: only what the memory bus reads until the video
// records land.
struct video_2d_struct {
  u32 queued_writes;
  u32 last_address;
  u32 last_value;
  u32 last_width;
  u32 last_line;
};

struct capture_settings_struct {
  u8 hires_valid[4];
};

struct video_struct {
  u8 *vram_map[1024];
  u8 *arm7_vram_slots[2];
  u8 vram_map_dirty_bit_numbers[1024];
  u32 vram_abcd_dirty;
  u32 vram_efg_dirty;
  capture_settings_struct capture_settings;
  video_2d_struct video_2d_engine[2];
};

void video_2d_queue_event(video_2d_struct *video_2d, u32 address, u32 value, u32 byte_width,
                          u32 scanline_number);
struct memory_struct;
void initialize_video(video_struct *video, memory_struct *memory);
void reset_video(video_struct *video);
void video_render_scanlines(video_struct *video, u32 scanline_number);
void start_frame(video_struct *video);
void update_frame(video_struct *video);
void video_2d_process_event(video_2d_struct *video_2d, video_2d_event_struct *event);
void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region, u32 vram_map_setting);

struct mem_file_struct;
void video_store_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version);
void video_load_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version);

#endif
