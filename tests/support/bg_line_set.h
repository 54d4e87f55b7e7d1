// The line buffers and visibility masks of an engine's four background
// layers, as the dispatcher and the text routine take them, filled with
// markers so that elements left alone show in a comparison.
#ifndef BG_LINE_SET_H
#define BG_LINE_SET_H

#include <cstring>

#include "video_2d_bg.h"

struct bg_line_set {
  alignas(16) u16 buffers[4][BG_LINE_BUFFER_SIZE];
  alignas(16) u32 masks[4][8];

  bg_line_set() {
    memset(buffers, 0xEE, sizeof(buffers));
    memset(masks, 0x5A, sizeof(masks));
  }
  // Pixel 0 of layer 0's buffer, as the renderers get it.
  u16 *first_pixel() { return buffers[0] + BG_LINE_BUFFER_MARGIN; }
};

#endif
