// VRAM bank mapping, the two 2D engines and the frame driver.
#ifndef VIDEO_H
#define VIDEO_H

#include "common.h"

struct system_struct;

struct video_struct {
  u32 unused;
};

struct memory_struct;
void initialize_video(video_struct *video, memory_struct *memory);
void reset_video(video_struct *video);
void video_render_scanlines(video_struct *video, u32 scanline_number);
void start_frame(video_struct *video);
void update_frame(video_struct *video);

struct mem_file_struct;
void video_store_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version);
void video_load_savestate(video_struct *video, mem_file_struct *savestate_file, u32 version);

#endif
