/*
 * Runs a guest test program on the headless machine and checks what it shows. Start the program
 * first, then step it to a phase, which is followed through the result record the guest keeps in
 * memory, and then compare the upper screen with expected colors. Pictures are handled as 24-bit
 * RGB, so both sides of a comparison go through the same format.
 */
#include "guest_phases.h"

#include <sys/stat.h>

#include <cstddef>

#include <cstdio>

#include "headless_runner.h"
#include "screen_picture.h"
#include "system.h"
#include "../guest/include/kelvash_guest_result.h"

static u32 guest_progress() {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + offsetof(kelvash_result_struct, progress));
}

// False when the BIOS directory cannot be prepared or the program does not load; the machine is
// reset only after a successful load.
bool guest_start_program(const std::string &name) {
  std::string directory = headless_temporary_directory();
  if (!headless_prepare_bios_directory(directory)) return false;
  headless_initialize(directory);
  if (headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/" + name + ".nds") != 0)
    return false;
  headless_reset(1);
  return true;
}

// Phase n is reached when progress reads n + 1, so phase 0 waits for 1. Gives up after 600 frames,
// and also fails if progress has already moved past the phase. Phases must therefore be visited in
// rising order.
bool guest_run_to_phase(u32 phase) {
  for (u32 frame = 0; frame < 600 && guest_progress() < phase + 1; frame++) headless_run_frames(1);
  if (guest_progress() != phase + 1) return false;
  headless_run_frames(1);
  return true;
}

u32 guest_result_status() {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + offsetof(kelvash_result_struct, status));
}

// Widens 5-bit channels, red lowest, by a factor of 8: white 0x7FFF becomes F8F8F8, not FFFFFF.
u32 guest_screen_rgb(u16 color) {
  u32 red = (color & 0x1F) * 8, green = ((color >> 5) & 0x1F) * 8, blue = ((color >> 10) & 0x1F) * 8;
  return red << 16 | green << 8 | blue;
}

picture_image guest_picture_from_colors(const u16 *colors) {
  picture_image image;
  image.width = 256;
  image.height = 192;
  image.rgb.resize(256 * 192 * 3);
  for (u32 i = 0; i < 256 * 192; i++) {
    u32 rgb = guest_screen_rgb(colors[i]);
    image.rgb[i * 3] = (u8)(rgb >> 16);
    image.rgb[i * 3 + 1] = (u8)(rgb >> 8);
    image.rgb[i * 3 + 2] = (u8)rgb;
  }
  return image;
}

u32 guest_picture_pixel(const picture_image &image, u32 x, u32 y) {
  const u8 *p = &image.rgb[(y * image.width + x) * 3];
  return p[0] << 16 | p[1] << 8 | p[2];
}

void guest_write_screen_png(const std::string &name, const picture_image &image) {
  std::string directory = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(directory.c_str(), 0755);
  png_image_write(directory + "/" + name + ".png", image);
}

// Returns the number of differing pixels. Both pictures are written even when they match, and
// *first is left untouched then.
u32 guest_compare_upper_screen(const std::string &name, const u16 *expected, std::string *first) {
  picture_image screen = headless_screen_picture(0, 1);
  picture_image wanted = guest_picture_from_colors(expected);
  guest_write_screen_png(name, screen);
  guest_write_screen_png(name + "_expected", wanted);
  u32 differences = 0;
  for (u32 line = 0; line < 192; line++) {
    for (u32 x = 0; x < 256; x++) {
      u32 actual = guest_picture_pixel(screen, x, line);
      u32 color = guest_picture_pixel(wanted, x, line);
      // The counter moves only for a differing pixel, and only the first one gets past this line
      // to be described.
      if (actual == color || differences++ != 0) continue;
      char text[80];
      snprintf(text, sizeof(text), "(%u, %u): %06X, expected %06X", x, line, actual, color);
      *first = text;
    }
  }
  return differences;
}
