// The fixture of the rasteriser's tests on small scenes built straight
// into a geometry page: one video machine with its texture and palette
// memory, a builder of vertexes and polygons in the page the renderer
// draws, and the images written to build/screens for a person to look at.
#ifndef VIDEO_3D_RENDER_FIXTURE_H
#define VIDEO_3D_RENDER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "video_3d_internal.h"
#include "video_3d_page_scene.h"

namespace video_3d_render_support {

extern video_struct *video;
extern config_struct config;
alignas(16) extern u8 texture_memory[4][0x20000];
alignas(16) extern u16 palette_memory[6][0x2000];

geometry_struct &geometry();
video_3d_struct &video_3d();

void write_screen(const std::string &name, const u32 *buffer, u32 width, u32 height,
                  bool hires_layout);

// Random scenes take each draw of their generator in its own declaration
// before calling vertex() or polygon(): the order in which a call's
// arguments (or the operands of |) are evaluated is unspecified, GCC takes
// them right to left on x86-64 and left to right on ARM, and a pinned
// image must show the same scene whatever compiler built the test.
struct scene_builder {
  u32 page = 1;  // the renderer draws buffer_page ^ 1; buffer_page is 0

  void clear() {
    geometry().buffer_page = 0;
    geometry().vertex_list[page].offset = 0;
    geometry().polygon_list[page].offset = 0;
    geometry().alpha_polygon_list[page].offset = 0;
    geometry().last_render_settings = 0;
  }
  u32 vertex(s32 x, s32 y, u32 z = 0x4000, u32 w = 0x1000, u32 color = 0x7FFF, s16 u = 0,
             s16 v = 0) {
    geometry_vertex_list_struct &list = geometry().vertex_list[page];
    geometry_vertex_struct &vertex = list.vertexes[list.offset];
    vertex.x = (u16)x;
    vertex.y = (u16)y;
    vertex.z = (u16)z;
    vertex.w = w;
    vertex.color = (u16)color;
    vertex.u = u;
    vertex.v = v;
    return list.offset++;
  }
  geometry_polygon_struct &polygon(u32 first_vertex, u32 count, u32 attribute,
                                   u32 texture_image_param = 0, u32 palette = 0,
                                   bool translucent = false, u32 extra_flags = 0) {
    geometry_polygon_list_struct &list =
        translucent ? geometry().alpha_polygon_list[page] : geometry().polygon_list[page];
    geometry_polygon_struct &polygon = list.polygons[list.offset++];
    polygon = {};
    polygon.vertex_base = first_vertex;
    polygon.flags = count | extra_flags;
    polygon.attribute = attribute;
    polygon.texture_image_param = texture_image_param;
    polygon.texture_palette_offset = palette;
    return polygon;
  }
};

const u32 opaque_white = 31u << 16;  // polygon alpha 31, modulation
// DISP3DCNT bit 0: the scenes are drawn with their textures.
const u32 texture_mapping = 1;

struct render_fixture : public ::testing::Test {
  scene_builder scene;

  static void SetUpTestSuite() {
    video = new video_struct();
    video->config = &config;
    config.batch_threads_3d_count = 1;
    for (u32 i = 0; i < 4; i++) video->texture_slots[i] = texture_memory[i];
    for (u32 i = 0; i < 6; i++) video->texture_palette_slots[i] = palette_memory[i];
    initialize_texture_cache(&video->texture_cache, video);
    geometry().texture_cache = &video->texture_cache;
    initialize_video_3d(video);
  }

  void SetUp() override {
    config.threaded_3d = 0;
    config.hires_3d = 0;
    config.batch_threads_3d_count = 1;
    config.disable_edge_marking = 0;
    video_3d_sprite_path_enabled = true;
    reset_video_3d(&video_3d());
    reset_texture_cache(&video->texture_cache);
    scene.clear();
    geometry().display_3d_control = texture_mapping;
    // Binning called on its own reads the control latched by the last frame.
    video_3d().display_3d_control = texture_mapping;
    geometry().alpha_test_reference = 0;
    memset(geometry().fog_table, 0, 32);
    memset(geometry().edge_cache, 0, 24);
    memset(geometry().toon_cache, 0, 96);
    video_3d().clear_color = 0;
    video_3d().clear_depth_id = 0xFFFFFF;
  }

  u32 *render() {
    geometry().update_framebuffer = 1;
    update_frame_3d(video, 0);
    return video_3d().color_buffer_render;
  }

  std::vector<std::string> mask(const u32 *buffer, u32 x0, u32 y0, u32 w, u32 h) {
    return video_3d_coverage_mask(buffer, x0, y0, w, h);
  }
};

}  // namespace video_3d_render_support

#endif
