// A 3D renderer of its own for tests that build small scenes straight into
// a geometry page (the page the renderer draws) and read back exact pixel
// words: polygons of given corners at one depth, all white, and the image
// of a frame, written to build/screens as PNG.
#ifndef VIDEO_3D_PAGE_SCENE_H
#define VIDEO_3D_PAGE_SCENE_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "png_image.h"
#include "video.h"

// Modulation, polygon id 9 (edge colour 1), opaque.
constexpr u32 video_3d_page_opaque = 31u << 16 | 9u << 24;

struct video_3d_page_scene {
  video_struct *video;
  config_struct config;
  // The last image rendered, as written to build/screens.
  picture_image picture;

  video_3d_page_scene();
  // An empty page, native scale, DISP3DCNT 0, clear colour 0 at the
  // farthest depth, every edge colour black but colour 1 (ids 8-15) red.
  void reset();
  geometry_struct &geometry();
  video_3d_struct &video_3d();
  // A polygon of vertex colour white with the given corners (times scale),
  // at depth z; translucent ones (alpha 1-30) go to the translucent list.
  void polygon(std::initializer_list<std::pair<u32, u32>> corners,
               u32 attribute = video_3d_page_opaque, u32 z = 0x4000, u32 scale = 1);
  // Renders the page with DISP3DCNT `control`: the native image, or the
  // high-resolution one in plain row order.
  std::vector<u32> render(u32 control, const std::string &name);
};

// Rows of '#' where a pixel of the native image has alpha and '.' where
// not: w columns from x0, h lines from y0.
inline std::vector<std::string> video_3d_coverage_mask(const u32 *image, u32 x0, u32 y0, u32 w,
                                                       u32 h) {
  std::vector<std::string> rows;
  for (u32 y = y0; y < y0 + h; y++) {
    std::string row;
    for (u32 x = x0; x < x0 + w; x++) row += (image[y * 256 + x] >> 24) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

#endif
