// Background layers of a 2D engine, drawn per line for the compositor.
#ifndef VIDEO_2D_BG_H
#define VIDEO_2D_BG_H

#include "common.h"

struct video_2d_struct;

// Draws every enabled background of the line: layer n into the 272-pixel
// line buffer n (bg_buffers points at element 8 of buffer 0) and its
// 256-bit visibility mask n.
void render_scanline_bg(video_2d_struct *video_2d, u16 *bg_buffers, u32 *bg_visibility, u32 line);

#endif
