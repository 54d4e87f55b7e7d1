/*
 * Draws small hand-built 3D scenes and hands back their exact pixels. The constructor wires a
 * renderer to static texture and palette memory, reset() brings settings and lists to a known
 * state, polygon() appends to the page the renderer draws, and render() draws that page, saves a
 * PNG and returns the words. Polygons pile up in the lists, so a new scene starts with reset().
 */
#include "video_3d_page_scene.h"

#include <sys/stat.h>

#include <cstring>

#include "video_3d_internal.h"

namespace {

// One set for all scene objects in the program; nothing here clears it between scenes.
alignas(16) u8 texture_memory[4][0x20000];
alignas(16) u16 palette_memory[6][0x2000];

}  // namespace

// The slots and the texture cache are connected before initialize_video_3d, and reset() comes last
// because it works on the initialized renderer.
video_3d_page_scene::video_3d_page_scene() {
  video = new video_struct();
  video->config = &config;
  for (u32 i = 0; i < 4; i++) video->texture_slots[i] = texture_memory[i];
  for (u32 i = 0; i < 6; i++) video->texture_palette_slots[i] = palette_memory[i];
  initialize_texture_cache(&video->texture_cache, video);
  geometry().texture_cache = &video->texture_cache;
  initialize_video_3d(video);
  reset();
}

geometry_struct &video_3d_page_scene::geometry() { return video->geometry; }
video_3d_struct &video_3d_page_scene::video_3d() { return video->video_3d; }

void video_3d_page_scene::reset() {
  config.threaded_3d = 0;
  config.hires_3d = 0;
  config.batch_threads_3d_count = 1;
  config.disable_edge_marking = 0;
  reset_video_3d(&video_3d());
  reset_texture_cache(&video->texture_cache);
  geometry().buffer_page = 0;  // the renderer draws page 1
  geometry().vertex_list[1].offset = 0;
  geometry().polygon_list[1].offset = 0;
  geometry().alpha_polygon_list[1].offset = 0;
  geometry().last_render_settings = 0;
  geometry().display_3d_control = 0;
  geometry().alpha_test_reference = 0;
  geometry().display_dot_depth = 0x7FFF;
  memset(geometry().fog_table, 0, 32);
  memset(geometry().edge_cache, 0, 24);
  // Full red in the low six bits. Polygon id 9 picks entry 9 / 8 = 1, so the default polygons get
  // red edges.
  geometry().edge_cache[1] = 63;
  memset(geometry().toon_cache, 0, 96);
  video_3d().clear_color = 0;
  video_3d().clear_depth_id = 0xFFFFFF;
}

void video_3d_page_scene::polygon(std::initializer_list<std::pair<u32, u32>> corners,
                                  u32 attribute, u32 z, u32 scale) {
  geometry_vertex_list_struct &vertexes = geometry().vertex_list[1];
  // The corners are stored one after another from here, so the polygon needs only this index and
  // its corner count.
  u32 first = vertexes.offset;
  for (auto [x, y] : corners) {
    geometry_vertex_struct &vertex = vertexes.vertexes[vertexes.offset++];
    vertex = {};
    vertex.x = (u16)(x * scale);
    vertex.y = (u16)(y * scale);
    vertex.z = (u16)z;
    vertex.w = 0x1000;
    vertex.color = 0x7FFF;
  }
  // Alpha is in attribute bits 16-20. A value of 15 goes to the translucent list; 31 goes to the
  // opaque one, and so does 0.
  u32 alpha = (attribute >> 16) & 31;
  geometry_polygon_list_struct &list = alpha != 0 && alpha != 31
                                           ? geometry().alpha_polygon_list[1]
                                           : geometry().polygon_list[1];
  geometry_polygon_struct &polygon = list.polygons[list.offset++];
  polygon = {};
  polygon.vertex_base = first;
  polygon.flags = (u32)corners.size();
  polygon.attribute = attribute;
}

std::vector<u32> video_3d_page_scene::render(u32 control, const std::string &name) {
  geometry().display_3d_control = control;
  geometry().update_framebuffer = 1;
  update_frame_3d(video, 0);
  u32 scale = config.hires_3d ? 2 : 1, width = 256 * scale, height = 192 * scale;
  const u32 *buffer = video_3d().color_buffer_render;
  std::vector<u32> image(width * height);
  for (u32 y = 0; y < height; y++)
    for (u32 x = 0; x < width; x++)
      image[y * width + x] =
          scale == 2 ? buffer[y * width + ((x & 1) ? 256 + x / 2 : x / 2)] : buffer[y * width + x];
  picture = {};
  picture.width = width;
  picture.height = height;
  for (u32 word : image)
    for (u32 c = 0; c < 3; c++) picture.rgb.push_back(((word >> (8 * c)) & 0x3F) << 2);
  std::string directory = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(directory.c_str(), 0755);
  png_image_write(directory + "/" + name + ".png", picture);
  return image;
}
