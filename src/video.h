// VRAM bank mapping, the two 2D engines and the frame driver.
#ifndef VIDEO_H
#define VIDEO_H

#include "common.h"

struct system_struct;

struct video_struct {
  u32 unused;
};

#endif
