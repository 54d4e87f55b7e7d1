// A DS screen pattern of flat 16x16 blocks, each of its own colour, so that
// a block's centre survives linear filtering and scaling unchanged; and the
// check that a laid-out region of the display shows it.
#ifndef SCREEN_PATTERN_H
#define SCREEN_PATTERN_H

#include <string>

#include "common.h"
#include "xvfb_display.h"

// 0xRRGGBB of the block holding DS pixel (x, y), varied by `seed`.
u32 screen_pattern_color(u32 x, u32 y, u32 seed);
// Fills a 256x192 DS screen buffer (4 bytes a pixel, `pitch` bytes a line).
void screen_pattern_fill(void *buffer, u32 pitch, u32 seed);
// Fills a 256x192 DS screen buffer with one colour.
void screen_pattern_fill_solid(void *buffer, u32 pitch, u32 color);
// Compares the centres of all blocks shown in the display region whose top
// left is (x, y) at `scale` display pixels per DS pixel; "" when they match,
// else a description of the first difference. `transform` maps the expected
// colour (identity when null).
std::string screen_pattern_check(const xvfb_image &image, s32 x, s32 y, u32 scale, u32 seed,
                                 u32 (*transform)(u32) = nullptr);

#endif
