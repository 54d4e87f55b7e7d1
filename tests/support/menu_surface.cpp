/*
 * Converts the menu's 16-bit surface to 24-bit pictures and compares them with reference files.
 * Widening a pixel loses nothing, so menu_surface_pixel gets back the exact 16-bit value. The
 * comparison writes its picture out first, so there is one to look at even when the reference
 * cannot be read.
 */
#include "menu_surface.h"

#include <sys/stat.h>

#include <cstdlib>

picture_image menu_surface_image(const u16 *surface, bool swapped) {
  picture_image image;
  image.width = 800;
  image.height = 480;
  image.rgb.resize(800 * 480 * 3);
  for (u32 i = 0; i < 800 * 480; i++) {
    u16 p = surface[i];
    // Green stays in place while the outer five-bit fields trade ends: 0xF800 becomes 0x001F.
    if (swapped) p = (u16)((p & 0x07E0) | (p >> 11) | (p << 11));
    u32 r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    // Repeating the top bits at the bottom stretches the range fully: 31 becomes 255, and 16
    // becomes 132, not 128.
    image.rgb[i * 3] = (u8)((r << 3) | (r >> 2));
    image.rgb[i * 3 + 1] = (u8)((g << 2) | (g >> 4));
    image.rgb[i * 3 + 2] = (u8)((b << 3) | (b >> 2));
  }
  return image;
}

u16 menu_surface_pixel(const picture_image &image, u32 x, u32 y) {
  const u8 *p = &image.rgb[(y * image.width + x) * 3];
  return (u16)(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
}

u32 menu_surface_compare_reference(const picture_image &image, const std::string &name) {
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  png_image_write(screens + "/" + name + ".png", image);
  std::string reference_path = std::string(KELVASH_SOURCE_DIR) + "/tests/data/" + name + ".png";
  const char *update = getenv("KELVASH_UPDATE_REFERENCE");
  if (update != nullptr && update[0] == '1') {
    png_image_write(reference_path, image);
    return 0;
  }
  picture_image reference;
  if (png_image_read(reference_path, &reference) != 0 || reference.width != image.width ||
      reference.height != image.height)
    return image.width * image.height;
  u32 differences = 0;
  for (size_t i = 0; i < image.rgb.size(); i += 3) {
    if (image.rgb[i] != reference.rgb[i] || image.rgb[i + 1] != reference.rgb[i + 1] ||
        image.rgb[i + 2] != reference.rgb[i + 2])
      differences++;
  }
  return differences;
}
