// Guest programs that show one set-up ("phase") after another: each is set
// in a vertical blank with `progress` = phase + 1 and held for two frames.
// The host runs to a phase's first frame and takes the screens, compares
// them with the pictures it computes itself, and writes them as PNG under
// build/screens for a person to look at.
#ifndef GUEST_PHASES_H
#define GUEST_PHASES_H

#include <string>

#include "common.h"
#include "png_image.h"

// Starts the machine (once per process) in a fresh directory with our
// BIOS, loads build/guest/<name>.nds and resets with the recompiler.
// Returns false when a step fails.
bool guest_start_program(const std::string &name);
// Runs frames until the program has set `phase`, then the frame that shows
// it. Returns false when the program skipped it or did not reach it.
bool guest_run_to_phase(u32 phase);
// The ARM9 result block's status (KELVASH_RESULT_*).
u32 guest_result_status();
// A picture of 256 x 192 pixels from 15-bit colours (6-bit channels shown
// as the screens show them: value x 4 of the 5-bit value x 2).
picture_image guest_picture_from_colors(const u16 *colors);
// Screen pixel as 0xRRGGBB, and the colour a 15-bit value shows as.
u32 guest_picture_pixel(const picture_image &image, u32 x, u32 y);
u32 guest_screen_rgb(u16 color);
// Writes build/screens/<name>.png.
void guest_write_screen_png(const std::string &name, const picture_image &image);
// Compares the upper screen with the picture of `expected` (256 x 192
// colours), writes both as <name>.png and <name>_expected.png, and returns
// the pixels that differ; *first describes the first of them.
u32 guest_compare_upper_screen(const std::string &name, const u16 *expected, std::string *first);

#endif
