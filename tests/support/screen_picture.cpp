/*
 * Copies a drawn screen into a tightly packed RGB picture, and measures such pictures by differing
 * pixels and by distinct colours.
 */
#include "screen_picture.h"

#include "headless_runner.h"
#include "platform.h"

#include <vector>

picture_image headless_screen_picture(u32 screen_number, u32 scale) {
  picture_image image;
  image.width = 256 * scale;
  image.height = 192 * scale;
  image.rgb.resize(image.width * image.height * 3);
  const u8 *screen = headless_screen(screen_number);
  // The distance between host rows: a high-resolution scanline is two.
  u32 pitch = get_screen_pitch_text(screen_number);
  // The source has four bytes a pixel and rows `pitch` bytes apart; the fourth byte is dropped and
  // the rows close up.
  for (u32 y = 0; y < image.height; y++)
    for (u32 x = 0; x < image.width; x++)
      for (u32 c = 0; c < 3; c++)
        image.rgb[(y * image.width + x) * 3 + c] = screen[y * pitch + x * 4 + c];
  return image;
}

u32 picture_differences(const picture_image &a, const picture_image &b) {
  // Settled first, because the loop below indexes both pictures by the size of a.
  if (a.width != b.width || a.height != b.height) return a.width * a.height;
  u32 count = 0;
  for (u32 i = 0; i < a.rgb.size(); i += 3)
    count += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return count;
}

u32 picture_colour_count(const picture_image &image) {
  // One flag for each 24-bit colour, so a picture is counted in a single pass without sorting.
  std::vector<bool> seen(1u << 24);
  u32 count = 0;
  for (u32 i = 0; i < image.rgb.size(); i += 3) {
    u32 colour = image.rgb[i] | image.rgb[i + 1] << 8 | image.rgb[i + 2] << 16;
    if (!seen[colour]) count++;
    seen[colour] = true;
  }
  return count;
}
