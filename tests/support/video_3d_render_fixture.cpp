// The render tests' shared machine and the writing of their images.
#include "video_3d_render_fixture.h"

#include <sys/stat.h>

#include "png_image.h"

namespace video_3d_render_support {

// Null until render_fixture::SetUpTestSuite creates it, so geometry() and video_3d() can be called
// only after that.
video_struct *video;
config_struct config;
alignas(16) u8 texture_memory[4][0x20000];
alignas(16) u16 palette_memory[6][0x2000];

geometry_struct &geometry() { return video->geometry; }
video_3d_struct &video_3d() { return video->video_3d; }

void write_screen(const std::string &name, const u32 *buffer, u32 width, u32 height,
                  bool hires_layout) {
  picture_image image;
  image.width = width;
  image.height = height;
  for (u32 y = 0; y < height; y++)
    for (u32 x = 0; x < width; x++) {
      // In the high-resolution layout even pixels fill the first half of a row and odd ones the
      // second: x = 7 is at word 259.
      u32 word = hires_layout ? buffer[y * width + ((x & 1) ? 256 + x / 2 : x / 2)]
                              : buffer[y * width + x];
      // Six-bit channels, lowest byte first, become eight-bit ones: 63 is written as 252.
      for (u32 c = 0; c < 3; c++) image.rgb.push_back(((word >> (8 * c)) & 0x3F) << 2);
    }
  std::string directory = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(directory.c_str(), 0755);
  png_image_write(directory + "/" + name + ".png", image);
}

}  // namespace video_3d_render_support
