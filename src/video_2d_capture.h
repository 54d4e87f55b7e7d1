// Display capture of engine A's lines into a VRAM bank.
#ifndef VIDEO_2D_CAPTURE_H
#define VIDEO_2D_CAPTURE_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct video_2d_struct;
struct capture_settings_struct;

// Pixels of the high-resolution copy of a bank: three 256-pixel rows for
// every 256-pixel row of the bank.
#define CAPTURE_HIRES_PIXELS 0x30000u

// Position in the high-resolution copy of the rows that belong to bank
// pixel `offset` (16-bit units): every reader sees the bank as rows of 256
// pixels, so a 128-pixel line captured into the second half of a row sits
// in the second half of that row's three copies.
static inline u32 capture_hires_index(u32 offset) { return 3 * (offset & ~0xFFu) + (offset & 0xFF); }

// Captures a composed line (one split line) and its 3D line when a capture
// is armed and the line is inside the capture's height.
void render_scanline_capture_line(video_2d_struct *video_2d, capture_settings_struct *capture,
                                  u32 line, const u8 *composed, const u32 *layer_3d);
// The same for a line composed as four sub-lines (3D sub-lines unshifted).
void render_scanline_capture_line_hires(video_2d_struct *video_2d, capture_settings_struct *capture,
                                        u32 line, const u8 *composed, const u32 *const *sub_lines_3d);

#pragma GCC visibility pop
#endif
