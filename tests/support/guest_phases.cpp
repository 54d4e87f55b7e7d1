#include "guest_phases.h"

#include <sys/stat.h>

#include <cstddef>

#include "headless_runner.h"
#include "system.h"
#include "../guest/include/kelvash_guest_result.h"

static u32 guest_progress() {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + offsetof(kelvash_result_struct, progress));
}

bool guest_run_to_phase(u32 phase) {
  for (u32 frame = 0; frame < 600 && guest_progress() < phase + 1; frame++) headless_run_frames(1);
  if (guest_progress() != phase + 1) return false;
  headless_run_frames(1);
  return true;
}

u32 guest_result_status() {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + offsetof(kelvash_result_struct, status));
}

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
