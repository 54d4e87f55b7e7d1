// The geometry kernels against their plain C++ twins and an independent
// 64-bit reference: matrix products, the block transform with its clip
// codes, the perspective reciprocals (whose estimate step the twin
// models), the submitted vertexes' stores and the screen values' store into
// vertex records. 100,000 random operations, with extreme values mixed in.
#include <gtest/gtest.h>

#include <random>

#include "geometry_engine.h"
#include "geometry_polygon.h"
#include "system.h"

namespace {

class Kernels : public ::testing::Test {
 protected:
  std::mt19937 random{0x3D3D};

  // Mostly moderate fixed-point values, sometimes the extremes.
  s32 value() {
    switch (random() % 8) {
      case 0: return (s32)random();
      case 1: return (random() & 1) ? INT32_MIN : INT32_MAX;
      case 2: return (s32)(random() % 3) - 1;
      default: return (s32)(random() % 0x20001) - 0x10000;
    }
  }
  void fill(s32 *values, u32 count) {
    for (u32 i = 0; i < count; i++) values[i] = value();
  }
};

// dest[i][j] = (sum over k of b[i][k] × a[k][j]) >> 12, b rows of `terms`.
void reference_product(s32 *dest, const s32 *a, const s32 *b, u32 rows, u32 terms) {
  for (u32 i = 0; i < rows; i++) {
    for (u32 j = 0; j < 4; j++) {
      // 64-bit accumulation wraps.
      u64 sum = 0;
      for (u32 k = 0; k < terms; k++) sum += (u64)((s64)b[i * terms + k] * (s64)a[k * 4 + j]);
      dest[i * 4 + j] = (s32)((s64)sum >> 12);
    }
  }
}

TEST_F(Kernels, RandomOperationsAgreeWithTheTwinsAndTheReference) {
  geometry_struct *geometry = &nds_system.video.geometry;
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  for (u32 iteration = 0; iteration < 100000; iteration++) {
    u32 operation = iteration % 4;
    if (operation == 0 || operation == 1) {
      alignas(16) s32 a[16], b[16], neon[16], twin[16], reference[16];
      fill(a, 16);
      fill(b, 16);
      if (operation == 0) {
        geometry_matrix_multiply_4x4_by_4x4(neon, a, b);
        geometry_matrix_multiply_4x4_by_4x4_generic(twin, a, b);
        reference_product(reference, a, b, 4, 4);
      } else {
        geometry_matrix_multiply_4x4_by_4x3(neon, a, b);
        geometry_matrix_multiply_4x4_by_4x3_generic(twin, a, b);
        reference_product(reference, a, b, 4, 3);
        for (u32 j = 0; j < 4; j++) reference[12 + j] = (s32)((u32)reference[12 + j] + (u32)a[12 + j]);
      }
      ASSERT_EQ(memcmp(neon, twin, sizeof(neon)), 0) << iteration;
      ASSERT_EQ(memcmp(twin, reference, sizeof(twin)), 0) << iteration;
      // In place, as the interpreter calls it.
      memcpy(neon, a, sizeof(a));
      if (operation == 0)
        geometry_matrix_multiply_4x4_by_4x4(neon, neon, b);
      else
        geometry_matrix_multiply_4x4_by_4x3(neon, neon, b);
      ASSERT_EQ(memcmp(neon, twin, sizeof(neon)), 0) << iteration;
    } else if (operation == 2) {
      fill(geometry->clip_matrix, 16);
      u32 count = 1 + random() % 64;
      u32 slot = random() % 128;
      for (u32 i = 0; i < 64; i++) {
        queue->input_x[i] = (s16)value();
        queue->input_y[i] = (s16)value();
        queue->input_z[i] = (s16)value();
      }
      geometry_transform_vertex_block(geometry, slot, count);
      std::vector<s32> neon(queue->transformed_coordinates + slot * 4,
                            queue->transformed_coordinates + (slot + count) * 4);
      std::vector<u8> neon_codes(queue->clip_codes + slot, queue->clip_codes + slot + count);
      geometry_transform_vertex_block_generic(geometry, slot, count);
      for (u32 i = 0; i < count; i++) {
        const s32 *m = geometry->clip_matrix;
        s32 reference[4];
        for (u32 j = 0; j < 4; j++)
          reference[j] = (s32)(((s64)queue->input_x[i] * m[j] + (s64)queue->input_y[i] * m[4 + j] +
                                (s64)queue->input_z[i] * m[8 + j] + (s64)m[12 + j] * 4096) >> 12);
        // (16-bit inputs: these sums cannot wrap.)
        s32 w = reference[3];
        s64 negative_w = (s32)(0u - (u32)w);
        u32 code = (reference[0] > w) | (reference[0] < negative_w) << 1 | (reference[1] > w) << 2 |
                   (reference[1] < negative_w) << 3 | (reference[2] > w) << 4 |
                   (reference[2] < negative_w) << 5;
        for (u32 j = 0; j < 4; j++) {
          ASSERT_EQ(queue->transformed_coordinates[(slot + i) * 4 + j], reference[j]) << iteration;
          ASSERT_EQ(neon[i * 4 + j], reference[j]) << iteration;
        }
        ASSERT_EQ(queue->clip_codes[slot + i], code) << iteration;
        ASSERT_EQ(neon_codes[i], code) << iteration;
      }
    } else {
      alignas(16) s32 w[16];
      alignas(16) u32 neon[16], neon_shifts[16], twin[16], twin_shifts[16];
      for (u32 i = 0; i < 16; i++) w[i] = (random() & 1) ? value() : (s32)(random() >> (random() % 32));
      geometry_perspective_reciprocals(neon, neon_shifts, w, 16);
      geometry_perspective_reciprocals_generic(twin, twin_shifts, w, 16);
      for (u32 i = 0; i < 16; i++) {
        ASSERT_EQ(neon[i], twin[i]) << iteration << " w " << std::hex << w[i];
        ASSERT_EQ(neon_shifts[i], twin_shifts[i]) << iteration;
        // R approximates 2^62 / N to within one unit.
        u32 n = twin_shifts[i] == 32 ? 0 : (u32)w[i] << twin_shifts[i];
        if (n == 0) {
          ASSERT_EQ(twin[i], 0u);
          continue;
        }
        u64 exact = (1ull << 62) / n;
        ASSERT_LE(twin[i] > exact ? twin[i] - exact : exact - twin[i], 1u) << std::hex << w[i];
      }
    }
  }
}

// Lighting of whole normal blocks: random direction matrices, lights,
// material caches and shininess tables, with and without the table, any set
// of active lights; normals of any bits (the unused top two included).
TEST_F(Kernels, LightingAgreesWithTheTwin) {
  geometry_struct *geometry = &nds_system.video.geometry;
  for (u32 iteration = 0; iteration < 20000; iteration++) {
    geometry->direction_matrix = geometry->position_direction_matrix + 16;
    fill(geometry->direction_matrix, 16);
    for (u32 light = 0; light < 4; light++) {
      fill(geometry->light_coordinates[light], 3);
      fill(geometry->light_half_coordinates[light], 3);
      for (u32 c = 0; c < 3; c++) {
        geometry->diffuse_light_cache[light][c] = (u16)random();
        geometry->specular_light_cache[light][c] = (u16)random();
      }
    }
    for (u32 c = 0; c < 3; c++) geometry->base_color_cache[c] = (u32)value();
    for (u8 &entry : geometry->shininess_table) entry = (u8)random();
    geometry->active_lights = (u8)(random() & 15);
    geometry->use_shininess_table = (u8)(random() & 1);
    alignas(16) s32 normals[68];
    for (s32 &normal : normals) normal = (random() & 1) ? (s32)random() : value();
    u32 count = 1 + random() % 65;
    alignas(16) u16 neon[68], twin[68];
    geometry_light_normals(geometry, normals, count, neon);
    geometry_light_normals_generic(geometry, normals, count, twin);
    for (u32 i = 0; i < count; i++) ASSERT_EQ(neon[i], twin[i]) << iteration << " normal " << i;
  }
}

// The back-face test's NEON and scalar forms against the 96-bit sum: values
// at and around each form's limits (2^15 and 2^30, 2^20) and anywhere,
// zero-area outlines included, for every primitive layout; groups of four
// polygons with one polygon past a limit, and the last polygons of a batch.
TEST_F(Kernels, BackfaceFormsAgreeWithTheWideSum) {
  static const u32 layouts[4][2] = {{48, 16}, {64, 16}, {16, 16}, {32, 32}};
  alignas(16) s32 coordinates[40 * 4];
  for (u32 iteration = 0; iteration < 4000; iteration++) {
    u32 limit_bits = (u32[]){14, 15, 16, 19, 20, 21, 22, 23, 29, 30, 31, 32}[random() % 12];
    auto near_limit = [&]() -> s32 {
      s64 limit = 1ll << (limit_bits - 1);
      switch (random() % (iteration % 3 == 0 ? 2 : 4)) {
        case 0: return (s32)(limit - 1 - random() % 3);
        case 1: return (s32)(-limit + random() % 3);
        case 2: return value();
        default: return (s32)((s64)random() % limit);
      }
    };
    for (s32 &c : coordinates) c = near_limit();
    // Some outlines with repeated or collinear vertexes (zero area).
    if (iteration % 5 == 0)
      for (u32 v = 1; v < 40; v += 3) memcpy(coordinates + v * 4, coordinates + (v - 1) * 4, 16);
    const u32 *layout = layouts[iteration % 4];
    u32 count = 1 + random() % 8;
    u8 fast[8], scalar[8], wide[8];
    geometry_backface_test(coordinates, count, layout[0], layout[1], fast);
    geometry_backface_test_scalar(coordinates, count, layout[0], layout[1], scalar);
    geometry_backface_test_generic(coordinates, count, layout[0], layout[1], wide);
    for (u32 p = 0; p < count; p++) {
      ASSERT_EQ(fast[p], wide[p]) << iteration << " polygon " << p;
      ASSERT_EQ(scalar[p], wide[p]) << iteration << " polygon " << p;
    }
  }
}

// Screen values of submitted vertexes: any coordinates and w (0 and the
// most negative included), reciprocals from the kernel, every viewport form
// (width 256 or not, height a multiple of 64 or not, y above the screen),
// at both scales.
TEST_F(Kernels, PerspectiveAgreesWithTheTwin) {
  geometry_struct *geometry = &nds_system.video.geometry;
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  alignas(16) static u32 reciprocals[GEOMETRY_SUBMIT_SIZE], shifts[GEOMETRY_SUBMIT_SIZE];
  static s32 input[4][GEOMETRY_SUBMIT_SIZE], neon[3][GEOMETRY_SUBMIT_SIZE];
  for (u32 iteration = 0; iteration < 400; iteration++) {
    u32 count = 1 + random() % (iteration % 10 == 0 ? GEOMETRY_SUBMIT_SIZE : 64);
    for (u32 i = 0; i < count; i++) {
      for (u32 j = 0; j < 3; j++) input[j][i] = value();
      s32 w = value();
      input[3][i] = w < 0 ? (s32)(0u - (u32)w) : w;
    }
    geometry->viewport_x = (u16)(random() % 256);
    geometry->viewport_y = (u16)((random() % 256) - (random() % 2 ? 256 : 0));
    geometry->viewport_width = (u16)((random() % 3) ? 256 : 1 + random() % 256);
    geometry->viewport_height = (u16)((random() % 3) ? 64 * (1 + random() % 3) : 1 + random() % 192);
    u32 scale = random() % 2;
    memcpy(queue->submit_w, input[3], count * sizeof(s32));
    geometry_perspective_reciprocals(reciprocals, shifts, queue->submit_w, count);
    queue->submit_index = count;
    s32 *coordinates[3] = {queue->submit_x, queue->submit_y, queue->submit_z};
    for (u32 j = 0; j < 3; j++) memcpy(coordinates[j], input[j], count * sizeof(s32));
    geometry_perspective_apply(geometry, reciprocals, shifts, scale);
    for (u32 j = 0; j < 3; j++) memcpy(neon[j], coordinates[j], count * sizeof(s32));
    for (u32 j = 0; j < 3; j++) memcpy(coordinates[j], input[j], count * sizeof(s32));
    geometry_perspective_apply_generic(geometry, reciprocals, shifts, scale);
    for (u32 i = 0; i < count; i++)
      for (u32 j = 0; j < 3; j++)
        ASSERT_EQ(neon[j][i], coordinates[j][i]) << iteration << " vertex " << i << " axis " << j;
  }
}

// Screen values into vertex records: records of any contents, submitted
// values of any bits, every start and count up to a full flush (whole groups
// of four and tails); the records around the range must stay as they were.
TEST_F(Kernels, ScreenVertexStoreAgreesWithTheTwin) {
  geometry_primitive_queue_struct *queue = &nds_system.video.geometry.primitive_queue;
  constexpr u32 records = GEOMETRY_SUBMIT_SIZE + 8;
  static geometry_vertex_struct before[records], neon[records], twin[records];
  for (u32 iteration = 0; iteration < 300; iteration++) {
    u32 count = random() % (iteration % 10 == 0 ? GEOMETRY_SUBMIT_SIZE + 1 : 40);
    u32 start = count == 0 ? 0 : random() % (count + 1);
    s32 *values[4] = {queue->submit_x, queue->submit_y, queue->submit_z, queue->submit_w};
    for (u32 j = 0; j < 4; j++) fill(values[j], GEOMETRY_SUBMIT_SIZE);
    fill(reinterpret_cast<s32 *>(before), records * 4);
    memcpy(neon, before, sizeof(before));
    memcpy(twin, before, sizeof(before));
    u32 offset = random() % 8;  // records not at a group boundary of the list
    geometry_store_screen_vertexes(neon + offset, queue, start, count);
    geometry_store_screen_vertexes_generic(twin + offset, queue, start, count);
    for (u32 i = 0; i < records; i++) {
      ASSERT_EQ(0, memcmp(&neon[i], &twin[i], sizeof(neon[i])))
          << iteration << " record " << i << " start " << start << " count " << count;
      if (i < offset + start || i >= offset + count) {
        ASSERT_EQ(0, memcmp(&twin[i], &before[i], sizeof(twin[i]))) << iteration << " record " << i;
      }
    }
    for (u32 i = offset + start; i < offset + count; i++) {
      ASSERT_EQ(twin[i].x, (u16)queue->submit_x[i - offset]);
      ASSERT_EQ(twin[i].color, before[i].color);
      ASSERT_EQ(twin[i].u, before[i].u);
      ASSERT_EQ(twin[i].v, before[i].v);
    }
  }
}

// Submitted vertexes: coordinates of any bits (the most negative w
// included), colours and texture coordinates of any bits, records of any
// contents, every slot, submission index and count (whole groups of four
// and tails); nothing around the ranges may change.
TEST_F(Kernels, VertexSubmitAgreesWithTheTwin) {
  static geometry_primitive_queue_struct neon_queue, twin_queue;
  constexpr u32 records = 72;
  geometry_vertex_struct before[records], neon[records], twin[records];
  for (u32 iteration = 0; iteration < 2000; iteration++) {
    fill(neon_queue.transformed_coordinates, GEOMETRY_TRANSFORMED_SLOTS * 4);
    if (iteration % 4 == 0) neon_queue.transformed_coordinates[random() % 64 * 4 + 3] = INT32_MIN;
    for (u32 i = 0; i < GEOMETRY_TRANSFORMED_SLOTS; i++) {
      neon_queue.color[i] = (u16)random();
      neon_queue.uv[i] = (u32)random();
    }
    s32 *submitted[4] = {neon_queue.submit_x, neon_queue.submit_y, neon_queue.submit_z,
                         neon_queue.submit_w};
    for (u32 j = 0; j < 4; j++) fill(submitted[j], GEOMETRY_SUBMIT_SIZE);
    twin_queue = neon_queue;
    fill(reinterpret_cast<s32 *>(before), records * 4);
    memcpy(neon, before, sizeof(before));
    memcpy(twin, before, sizeof(before));
    u32 count = random() % 65;
    u32 slot = random() % (GEOMETRY_TRANSFORMED_SLOTS - count + 1);
    u32 index = random() % (GEOMETRY_SUBMIT_SIZE - count + 1);
    u32 offset = random() % (records - count + 1);
    geometry_submit_vertex_block(&neon_queue, neon + offset, slot, index, count);
    geometry_submit_vertex_block_generic(&twin_queue, twin + offset, slot, index, count);
    ASSERT_EQ(0, memcmp(neon, twin, sizeof(neon))) << iteration;
    const s32 *twin_submitted[4] = {twin_queue.submit_x, twin_queue.submit_y,
                                    twin_queue.submit_z, twin_queue.submit_w};
    for (u32 j = 0; j < 4; j++)
      ASSERT_EQ(0, memcmp(submitted[j], twin_submitted[j], GEOMETRY_SUBMIT_SIZE * sizeof(s32)))
          << iteration << " array " << j;
    for (u32 i = 0; i < records; i++) {
      if (i < offset || i >= offset + count) {
        ASSERT_EQ(0, memcmp(&twin[i], &before[i], sizeof(twin[i]))) << iteration << " record " << i;
      }
    }
    for (u32 j = 0; j < count; j++) {
      s32 w = twin_queue.transformed_coordinates[(slot + j) * 4 + 3];
      ASSERT_EQ((u32)twin_queue.submit_w[index + j], w < 0 ? 0u - (u32)w : (u32)w);
      ASSERT_EQ(twin[offset + j].w, (u32)w);
      ASSERT_EQ(twin[offset + j].x, before[offset + j].x);
      ASSERT_EQ(twin[offset + j].z, before[offset + j].z);
    }
  }
}

// Rows of vertexes whose exact screen y falls between two rows: the
// console's captured pictures put such a vertex on the upper of the two
// rows, the row counted downwards from the viewport's upper edge, (ww - yy)
// H / 2ww, and truncated; a whole row is kept. w is 4096, whose reciprocal
// is exact; NEON form and twin alike.
TEST_F(Kernels, ScreenRowsBetweenTwoRowsGoToTheUpperOne) {
  geometry_struct *geometry = &nds_system.video.geometry;
  geometry_primitive_queue_struct *queue = &geometry->primitive_queue;
  struct row_case {
    u32 viewport_y, height, scale;
    s32 y;
    s32 row;
  };
  const row_case cases[] = {
      {0, 192, 0, 0, 96},        // the middle, a whole row
      {0, 192, 0, 1, 95},        // 95.98 rows down: row 95, not 96
      {0, 192, 0, -1, 96},       // 96.02 rows down: row 96
      {0, 192, 0, 4096, 0},      // the top edge
      {0, 192, 0, -4096, 192},   // the bottom edge, one past the last row
      {0, 192, 0, 1000, 72},     // 72.56 rows down
      {0, 100, 0, 1000, 129},    // not a multiple of 64: 37.79 rows down from row 92
      {20, 64, 0, 100, 139},     // 31.22 rows down from row 108
      {0, 192, 1, 1, 191},       // high resolution: 191.95 half rows down
      {0, 192, 1, 1000, 145},    // 145.13 half rows down
  };
  alignas(16) static u32 reciprocals[GEOMETRY_SUBMIT_SIZE], shifts[GEOMETRY_SUBMIT_SIZE];
  for (const row_case &c : cases) {
    geometry->viewport_x = 0;
    geometry->viewport_width = 256;
    geometry->viewport_y = (u16)c.viewport_y;
    geometry->viewport_height = (u16)c.height;
    for (u32 form = 0; form < 2; form++) {
      for (u32 i = 0; i < 4; i++) {
        queue->submit_x[i] = 0;
        queue->submit_y[i] = c.y;
        queue->submit_z[i] = 0;
        queue->submit_w[i] = 4096;
      }
      queue->submit_index = 4;
      geometry_perspective_reciprocals(reciprocals, shifts, queue->submit_w, 4);
      if (form == 0)
        geometry_perspective_apply(geometry, reciprocals, shifts, c.scale);
      else
        geometry_perspective_apply_generic(geometry, reciprocals, shifts, c.scale);
      EXPECT_EQ(queue->submit_y[0], c.row)
          << "y " << c.y << " height " << c.height << " scale " << c.scale << " form " << form;
    }
  }
}

TEST_F(Kernels, ReciprocalEstimateMatchesTheInstruction) {
  // Corners of the estimate table and the exact reciprocal of 4096.
  EXPECT_EQ(geometry_reciprocal_estimate(0x80000000u), 0xFF800000u);
  EXPECT_EQ(geometry_reciprocal_estimate(0xFFFFFFFFu), 0x80000000u);
  EXPECT_EQ(geometry_reciprocal_estimate(0x7FFFFFFFu), 0xFFFFFFFFu);
  alignas(16) s32 w[16] = {4096};
  alignas(16) u32 r[16], s[16];
  geometry_perspective_reciprocals_generic(r, s, w, 16);
  EXPECT_EQ(r[0], 0x80000000u);
  EXPECT_EQ(s[0], 19u);
  geometry_perspective_reciprocals(r, s, w, 16);
  EXPECT_EQ(r[0], 0x80000000u);
}

}  // namespace
