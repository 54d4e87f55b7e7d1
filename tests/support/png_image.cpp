/*
 * Moves pictures between memory and PNG files through libpng. Both directions use the same
 * pattern: open the file, create libpng's two structures, set one error exit with setjmp, then
 * transfer row by row. After a failed read the picture may already have a new size or some of its
 * rows, so callers must go by the return value.
 */
#include "png_image.h"

#include <png.h>

#include <cstdio>

s32 png_image_read(const std::string &path, picture_image *image) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports later errors by jumping back to this setjmp, which then returns nonzero, so
  // this one branch cleans up for them as well.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return -1;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_palette_to_rgb(png);
  png_set_gray_to_rgb(png);
  // Must follow the conversions above, so that the row size asked for below is that of the
  // converted rows.
  png_read_update_info(png, info);
  image->width = png_get_image_width(png, info);
  image->height = png_get_image_height(png, info);
  // Any other row size would not fit the buffer's three bytes per pixel.
  if (png_get_rowbytes(png, info) != image->width * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return -1;
  }
  image->rgb.assign(image->width * image->height * 3, 0);
  for (u32 y = 0; y < image->height; y++) png_read_row(png, &image->rgb[y * image->width * 3], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return 0;
}

s32 png_image_write(const std::string &path, const picture_image &image) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return -1;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (u32 y = 0; y < image.height; y++)
    png_write_row(png, const_cast<png_bytep>(&image.rgb[y * image.width * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(file);
  return 0;
}
