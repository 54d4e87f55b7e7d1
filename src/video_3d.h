// 3D renderer: rasterises each frame's polygon lists into the 3D layer.
#ifndef VIDEO_3D_H
#define VIDEO_3D_H

#include "common.h"

struct video_struct;

struct video_3d_struct {
  u32 frames_rendered;
  // Latched by the geometry engine's vertical-blank step: the clear colour
  // as a 3D colour word (bit 31 the rear-plane fog flag) and the clear depth
  // word (depth in bits 0-23, polygon id in bits 24-29).
  u32 clear_color;
  u32 clear_depth_id;
};

void initialize_video_3d(video_struct *video);
void reset_video_3d(video_3d_struct *video_3d);
void update_frame_3d(video_struct *video, u32 skip_frame);
void video_3d_start_rendering(video_struct *video, u32 skip_frame);
void video_3d_finish_rendering(video_3d_struct *video_3d);
u32 *render_scanline_3d(video_struct *video, u32 line);

#endif
