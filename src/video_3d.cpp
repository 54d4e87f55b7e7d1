// The 3D renderer. Until the rasteriser exists every 3D frame is empty: the
// 3D layer is transparent on every line.
#include "video_3d.h"

// 1024 words cover a high-resolution line; alpha 0 is transparent.
alignas(16) static u32 video_3d_transparent_line[1024];

void initialize_video_3d(video_struct *video) {
}

void reset_video_3d(video_3d_struct *video_3d) {
  video_3d->frames_rendered = 0;
}

void update_frame_3d(video_struct *video, u32 skip_frame) {
}

void video_3d_start_rendering(video_struct *video, u32 skip_frame) {
}

void video_3d_finish_rendering(video_3d_struct *video_3d) {
}

u32 *render_scanline_3d(video_struct *video, u32 line) {
  return video_3d_transparent_line;
}
