/*
 * Drives the geometry engine inside the global nds_system, which outlives each test, so SetUp
 * clears the engine and sets the switches again. The helpers queue commands through the engine's
 * own entry points, and the counters read its store pointers and the lists of the current buffer
 * page.
 */
#include "geometry_fixture.h"

#include "system.h"

void GeometryFixture::SetUp() {
  geometry_struct *g = geometry();
  memset(g, 0, sizeof(*g));
  initialize_geometry(g, &nds_system, &nds_system.video.texture_cache);
  reset_geometry(g);
  nds_system.swap_stalls_geometry = 0;
  nds_system.benchmark.disable = 0;
  nds_system.config.hires_3d = 0;
  nds_system.use_recompiler = 0;
  nds_system.cpu_arm9.state = 0;
  nds_system.cpu_arm9.alert_flags = 0;
  nds_system.video.video_3d.clear_color = 0;
  nds_system.video.video_3d.clear_depth_id = 0;
}

void GeometryFixture::TearDown() {}

geometry_struct *GeometryFixture::geometry() { return &nds_system.video.geometry; }

void GeometryFixture::port(u32 command, u32 value) {
  queue_geometry_command(geometry(), command, value);
}

// Each parameter is one store to the same port, so three parameters make three stores. A command
// without parameters still needs one store to be issued, with 0 as its value.
void GeometryFixture::command(u32 code, std::vector<u32> parameters) {
  if (parameters.empty()) {
    port(code, 0);
    return;
  }
  for (u32 value : parameters) port(code, value);
}

void GeometryFixture::fifo(u32 word) { queue_geometry_command_packed(geometry(), word); }

void GeometryFixture::dma(std::vector<u32> words) {
  queue_geometry_command_packed_multi(geometry(), words.data(), (u32)words.size());
}

u32 GeometryFixture::queued_bytes() {
  return (u32)(geometry()->command_store_ptr_advance - geometry()->commands);
}

u32 GeometryFixture::queued_parameters() {
  return (u32)(geometry()->parameter_store_ptr_advance - geometry()->parameters);
}

u32 GeometryFixture::page_vertexes() {
  return geometry()->vertex_list[geometry()->buffer_page].offset;
}

// Polygons of a page are split over two lists, so both offsets count.
u32 GeometryFixture::page_polygons() {
  u32 page = geometry()->buffer_page;
  return geometry()->polygon_list[page].offset + geometry()->alpha_polygon_list[page].offset;
}

void GeometryFixture::identity_matrices() {
  for (u32 mode = 0; mode < 4; mode++) {
    command(GEOMETRY_COMMAND_MTX_MODE, {mode});
    command(GEOMETRY_COMMAND_MTX_IDENTITY);
  }
  // Leaves position mode selected, then processes the queue so that the matrices are in place on
  // return.
  command(GEOMETRY_COMMAND_MTX_MODE, {GEOMETRY_MATRIX_POSITION});
  process_geometry(geometry());
}
