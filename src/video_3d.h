// 3D renderer: rasterises each frame's polygon lists into the 3D layer.
#ifndef VIDEO_3D_H
#define VIDEO_3D_H

#include "common.h"

struct video_struct;

struct video_3d_struct {
  u32 frames_rendered;
};

void initialize_video_3d(video_struct *video);
void reset_video_3d(video_3d_struct *video_3d);
void update_frame_3d(video_struct *video, u32 skip_frame);
void video_3d_start_rendering(video_struct *video, u32 skip_frame);
void video_3d_finish_rendering(video_3d_struct *video_3d);
u32 *render_scanline_3d(video_struct *video, u32 line);

#endif
