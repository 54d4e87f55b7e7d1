// The DS screens a headless machine drew, as pictures to compare with
// reference images and to write as PNG for a person to look at.
#ifndef SCREEN_PICTURE_H
#define SCREEN_PICTURE_H

#include "common.h"
#include "png_image.h"

// Screen screen_number (0 or 1) at scale 1 (256 x 192) or 2 (the
// high-resolution 512 x 384, read by host row).
picture_image headless_screen_picture(u32 screen_number, u32 scale);
// Pixels that differ; every pixel of a when the sizes differ.
u32 picture_differences(const picture_image &a, const picture_image &b);
// Distinct colours in a picture, to see that a scene is not one flat fill.
u32 picture_colour_count(const picture_image &image);

#endif
