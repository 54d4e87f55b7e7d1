// The geometry engine's save-state section: its size, store → load → store
// identity, a pending command group, the older layouts and states whose
// counts do not fit.
#include <vector>

#include "geometry_fixture.h"
#include "mem_file.h"
#include "system.h"

namespace {

class Section : public GeometryFixture {
 protected:
  std::vector<u8> store(u32 version = 13) {
    std::vector<u8> buffer(300000, 0xEE);
    mem_file_struct file = {};
    file.buffer = file.buffer_ptr = buffer.data();
    geometry_store_savestate(geometry(), &file, version);
    buffer.resize(file.buffer_ptr - buffer.data());
    return buffer;
  }
  s32 load(std::vector<u8> data, u32 version = 13, u32 *read = nullptr) {
    data.resize(data.size() + 64);
    mem_file_struct file = {};
    file.buffer = file.buffer_ptr = data.data();
    s32 result = geometry_load_savestate(geometry(), &file, version);
    if (read) *read = (u32)(file.buffer_ptr - data.data());
    return result;
  }
  // A frame's worth of state: lists on both pages, a strip in progress.
  void populate() {
    identity_matrices();
    command(GEOMETRY_COMMAND_VIEWPORT, {0xBFFF0000});
    command(GEOMETRY_COMMAND_DIF_AMB, {0x12345678});
    command(GEOMETRY_COMMAND_SPE_EMI, {0x0421801F});
    command(GEOMETRY_COMMAND_LIGHT_COLOR, {0x40007FFF});
    geometry_store_toon_table_entry(geometry(), 3, 0x1234);
    geometry_store_edge_color_entry(geometry(), 1, 0x4321);
    command(GEOMETRY_COMMAND_POLYGON_ATTR, {0x000A00C1});
    command(GEOMETRY_COMMAND_BEGIN_VTXS, {GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP});
    for (u32 i = 0; i < 20; i++)
      command(GEOMETRY_COMMAND_VTX_16, {(i * 0x80) | (u32)((i & 1) * 0x200) << 16, 0x100});
    command(GEOMETRY_COMMAND_SWAP_BUFFERS, {1});
    update_frame_geometry(geometry());
    for (u32 i = 0; i < 7; i++)
      command(GEOMETRY_COMMAND_VTX_16, {(i * 0x80) | (u32)((i & 1) * 0x200) << 16, 0x100});
    update_frame_geometry(geometry());
  }
};

TEST_F(Section, SizeIsFixed) {
  EXPECT_EQ(store().size(), 259561u);
  populate();
  EXPECT_EQ(store().size(), 259561u);
  EXPECT_EQ(store(12).size(), 259561u - 3);
  EXPECT_EQ(store(2).size(), 259561u - 3 - 65);
}

TEST_F(Section, StoreLoadStoreIsIdentical) {
  populate();
  fifo(0x2223);
  fifo(0x00010002);
  std::vector<u8> first = store();
  geometry_struct saved = *geometry();
  SetUp();
  u32 read = 0;
  ASSERT_EQ(load(first, 13, &read), 0);
  EXPECT_EQ(read, first.size());
  EXPECT_EQ(store(), first);
  // Derived values come back from the saved ones.
  EXPECT_EQ(geometry()->polygon_count, saved.polygon_count);
  EXPECT_EQ(memcmp(geometry()->base_color_cache, saved.base_color_cache, 12), 0);
  EXPECT_EQ(memcmp(geometry()->diffuse_light_cache, saved.diffuse_light_cache, 24), 0);
  EXPECT_EQ(memcmp(geometry()->toon_cache, saved.toon_cache, 96), 0);
  EXPECT_EQ(memcmp(geometry()->edge_cache, saved.edge_cache, 24), 0);
  EXPECT_EQ(geometry()->use_shininess_table, 1);
  EXPECT_EQ(geometry()->update_framebuffer, 1);
  EXPECT_EQ(geometry()->clip_matrix_dirty, 1);
  // The pending group: VTX_16 and TEXCOORD with one of three words.
  EXPECT_EQ(queued_bytes(), 2u);
  EXPECT_EQ(geometry()->incoming_parameters_remaining, 2u);
  EXPECT_EQ(queued_parameters(), 1u);
  fifo(0x100);
  fifo(0);
  process_geometry(geometry());
  EXPECT_EQ(geometry()->last_x, 2);
  EXPECT_EQ(geometry()->last_z, 0x100);
  // The strip in progress goes on where it was.
  update_frame_geometry(geometry());
  EXPECT_EQ(geometry()->buffer_page, saved.buffer_page);
}

TEST_F(Section, OlderLayouts) {
  populate();
  u32 page = geometry()->buffer_page ^ 1;
  ASSERT_GT(geometry()->alpha_polygon_list[page].offset, 0u);
  u32 attribute = geometry()->alpha_polygon_list[page].polygons[0].attribute;
  u32 tip = geometry()->alpha_polygon_list[page].polygons[0].texture_image_param;
  geometry()->viewport_y = 100;
  for (u32 version : {12u, 10u, 2u}) {
    std::vector<u8> data = store(version);
    u32 read = 0;
    ASSERT_EQ(load(data, version, &read), 0) << version;
    EXPECT_EQ(read, data.size()) << version;
    EXPECT_EQ(geometry()->viewport_height, 192) << version;
    EXPECT_EQ(geometry()->viewport_y, 100) << version;
    const geometry_polygon_struct &polygon = geometry()->alpha_polygon_list[page].polygons[0];
    if (version <= 10) {
      // Only the low 16 attribute bits were kept; such polygons read as
      // alpha 31.
      EXPECT_EQ(polygon.attribute, (attribute & 0xFFFF) + 0x1F0000u) << version;
      EXPECT_EQ(polygon.texture_image_param, tip);
    } else {
      EXPECT_EQ(polygon.attribute, attribute);
      EXPECT_EQ(polygon.texture_image_param, tip);
    }
  }
}

TEST_F(Section, CountsThatDoNotFitFailTheLoad) {
  populate();
  std::vector<u8> good = store();
  struct case_struct {
    u32 offset;
    u32 value;
  };
  const case_struct cases[] = {
      {5068, 6145},      // page 0 vertex count
      {201684, 2049},    // opaque list of page 0
      {69, 4},           // pending transformed vertexes
      {259044, 5},       // pending command bytes
  };
  for (const case_struct &c : cases) {
    std::vector<u8> bad = good;
    if (c.offset == 259044)
      bad[c.offset] = (u8)c.value;
    else
      memcpy(bad.data() + c.offset, &c.value, 4);
    u32 read = 0;
    EXPECT_EQ(load(bad, 13, &read), -1) << c.offset;
    EXPECT_EQ(read, good.size()) << c.offset;
    // Nothing out of range is left behind.
    EXPECT_LE(geometry()->vertex_list[0].offset, 6144u);
    EXPECT_LE(geometry()->polygon_list[0].offset, 2048u);
    update_frame_geometry(geometry());
  }
}

// A first-format section: page 1 is "this" page with two legacy vertexes
// of a strip (flipped triangle indexes) and one translucent polygon at the
// top of its buffer; the strip goes on from submit state 7.
TEST_F(Section, FirstFormatIsConverted) {
  const u32 vertex_bytes = 6160 * 32, polygon_bytes = 2048 * 31;
  std::vector<u8> data(2 * (vertex_bytes + polygon_bytes) + 4 + 512 + 4096 + 64 + 128 + 3 * 64 +
                           64 + 128 + 96 + 16 + 16 + 16 + 64 + 32 + 24 + 40 + 19,
                       0);
  u8 *page1 = data.data() + vertex_bytes + polygon_bytes;
  for (u32 i = 0; i < 3; i++) {
    u8 *vertex = page1 + i * 32;
    s32 coordinates[4] = {(s32)i * 0x100, 0x200, 0x300, 0x1000};
    memcpy(vertex, coordinates, 16);
    s32 z = 0x7FFF00;
    memcpy(vertex + 16, &z, 4);
    u32 color = 0x1F + i;
    memcpy(vertex + 20, &color, 4);
    u16 x = (u16)(10 + i);
    memcpy(vertex + 28, &x, 2);
    vertex[30] = (u8)(20 + i);
    vertex[31] = 0;
  }
  u8 *polygons1 = page1 + vertex_bytes;
  u32 attribute = 0x000F00C0;
  s16 indexes[9] = {1, 0, 2};
  memcpy(polygons1 + 2047 * 31, &attribute, 4);
  memcpy(polygons1 + 2047 * 31 + 4, indexes, 18);
  polygons1[2047 * 31 + 28] = 3;
  u8 *tail = data.data() + data.size() - 19 - 40 - 24;
  u32 strip_attribute = 0x001F00C0;
  memcpy(tail + 12, &strip_attribute, 4);
  u16 counts[6] = {0, 2047, 0, 0, 2046, 3};  // other page empty; this page 1 translucent, 3 vertexes
  memcpy(tail + 24 + 20, counts, 12);
  u8 *bytes = data.data() + data.size() - 19;
  bytes[1] = 7;   // submit state: strip resumed from two clipped vertexes, one more kept
  bytes[2] = 0;
  bytes[6] = 1;   // buffer_page
  u32 read = 0;
  ASSERT_EQ(load(data, 1, &read), 0);
  EXPECT_EQ(read, data.size());
  EXPECT_EQ(geometry()->buffer_page, 1);
  EXPECT_EQ(geometry()->vertex_list[1].offset, 3u);
  EXPECT_EQ(geometry()->vertex_list[0].offset, 0u);
  const geometry_vertex_struct &vertex = geometry()->vertex_list[1].vertexes[2];
  EXPECT_EQ(vertex.x, 12);
  EXPECT_EQ(vertex.y, 22);
  EXPECT_EQ(vertex.w, 0x1000u);
  EXPECT_EQ(vertex.z, (u16)(((s64)0x7FFF * 0x7FFF) >> 16));
  EXPECT_EQ(vertex.color, 0x21);
  ASSERT_EQ(geometry()->alpha_polygon_list[1].offset, 1u);
  EXPECT_EQ(geometry()->alpha_polygon_list[1].polygons[0].vertex_base, 0u);
  EXPECT_EQ(geometry()->alpha_polygon_list[1].polygons[0].flags, 0x43u);
  EXPECT_EQ(geometry()->polygon_count, 1);
  // Submit state 7: two resume vertexes, then the page's last vertex.
  const geometry_primitive_queue_struct &queue = geometry()->primitive_queue;
  EXPECT_EQ(queue.transformed_vertexes, 3u);
  EXPECT_EQ(queue.polygon_batches[0].primitive_type, GEOMETRY_PRIMITIVE_TYPE_TRIANGLE_STRIP);
  EXPECT_EQ(queue.polygon_batches[0].attribute, strip_attribute);
  EXPECT_EQ(queue.transformed_coordinates[2 * 4], 0x200);
  // A submit state past the table fails the load without harm.
  bytes[1] = 10;
  EXPECT_EQ(load(data, 1), -1);
  update_frame_geometry(geometry());
}

}  // namespace
