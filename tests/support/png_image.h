// RGB images as PNG files, for reference pictures and for screens a person
// looks at when a comparison fails.
#ifndef PNG_IMAGE_H
#define PNG_IMAGE_H

#include <string>
#include <vector>

#include "common.h"

struct picture_image {
  u32 width = 0;
  u32 height = 0;
  // Red, green, blue bytes, row after row.
  std::vector<u8> rgb;
};

// Reads an 8-bit RGB (or RGBA, alpha dropped) PNG; returns 0 or -1.
s32 png_image_read(const std::string &path, picture_image *image);
// Writes an 8-bit RGB PNG; returns 0 or -1.
s32 png_image_write(const std::string &path, const picture_image &image);

#endif
