// The edge walker's NEON kernels (segments, whole chains) and span set-up
// against their plain twins on random outlines and walked tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "video_3d_edge_place.h"
#include "video_3d_internal.h"
#include "video_3d_kernel_random.h"

namespace {

// The edge walker's segment kernel against its plain twin: random
// segments (w of every size, 0 and equal ends included; x, z, colour and
// texel coordinates of every value; first lines inside the segment), both
// with and without depth. The NEON form may write up to 3 slots past the
// segment, nothing beyond.
TEST(RenderKernels, EdgeSegmentWalkEqualsPlainTwin) {
  initialize_reciprocal_tables();
  std::mt19937 random(77);
  auto random_w = [&]() { return random_kernel_w(random); };
  for (u32 round = 0; round < 3000; round++) {
    geometry_vertex_struct a, b;
    for (geometry_vertex_struct *vertex : {&a, &b}) {
      vertex->w = random_w();
      vertex->x = (random() & 1) ? random() % 512 : random();
      vertex->z = random();
      vertex->color = random() & 0x7FFF;
      vertex->u = (s16)random();
      vertex->v = (s16)random();
    }
    if (round % 7 == 0) b.w = a.w;
    if (round % 11 == 0) b.x = a.x;
    u32 dy = 1 + random() % (round % 3 == 0 ? 512 : 40);
    u32 t0 = random() % dy;
    u32 count = 1 + random() % std::min<u32>(dy - t0, 34);
    u32 slot0 = random() % (35 - count);
    bool interpolate_z = random() & 1;
    span_table_side_struct neon, plain;
    memset(&neon, 0xA5, sizeof(neon));
    memset(&plain, 0xA5, sizeof(plain));
    render_polygon_walk_segment(&neon, &a, &b, dy, t0, slot0, count, interpolate_z);
    render_polygon_walk_segment_generic(&plain, &a, &b, dy, t0, slot0, count, interpolate_z);
    auto check = [&](const auto &mine, const auto &theirs, const char *name) {
      for (u32 slot = 0; slot < SPAN_TABLE_SLOTS; slot++) {
        if (slot >= slot0 + count && slot < slot0 + count + 3) continue;
        ASSERT_EQ(mine[slot], theirs[slot]) << name << " round " << round << " slot " << slot;
      }
    };
    check(neon.w, plain.w, "w");
    check(neon.z, plain.z, "z");
    check(neon.u, plain.u, "u");
    check(neon.v, plain.v, "v");
    check(neon.r, plain.r, "r");
    check(neon.g, plain.g, "g");
    check(neon.b, plain.b, "b");
    check(neon.x, plain.x, "x");
  }
}

// Whole chains against the plain twin: outlines of 3 to 10 vertexes from
// the top one (convex, and odd ones whose chains go up again), walked
// down both ways over walk lines cut by a bin, with and without depth.
// The result (slots covered one after another, or -1) must agree, and a
// chain covering its lines must have written the twin's values in them;
// the same for both chains walked by one call, with the walk's x and with
// either chain's ends placed as a full-size polygon's left ends, and the
// segments' records an anti-aliased polygon's placed chains leave.
TEST(RenderKernels, EdgeChainWalkEqualsPlainTwin) {
  std::mt19937 random(505);
  for (u32 round = 0; round < 3000; round++) {
    geometry_vertex_struct vertexes[POLYGON_VERTEXES_MAX];
    edge_outline_struct outline;
    outline.count = 3 + random() % (POLYGON_VERTEXES_MAX - 2);
    bool odd = round % 5 == 0;
    u32 top = random() % 150;
    for (u32 k = 0; k < outline.count; k++) {
      geometry_vertex_struct &vertex = vertexes[k];
      vertex.w = random_kernel_w(random);
      vertex.x = (random() & 7) ? random() % 300 : random();
      vertex.y = (u16)(k == 0 ? top : top + (odd ? random() % 40 : 1 + random() % 40));
      vertex.z = random();
      vertex.color = random();
      vertex.u = random();
      vertex.v = random();
      outline.vertex[k] = &vertex;
      outline.y[k] = vertex.y > 192 ? 192 : vertex.y;
    }
    outline.vertex[outline.count] = outline.vertex[0];
    outline.y[outline.count] = outline.y[0];
    u32 first = top + random() % 20, lines = 1 + random() % 34;
    bool interpolate_z = random() & 1;
    auto check_side = [&](const span_table_side_struct &neon, const span_table_side_struct &plain,
                          const char *name) {
      for (u32 slot = 0; slot < lines; slot++) {
        SCOPED_TRACE(testing::Message() << name << " round " << round << " slot " << slot);
        ASSERT_EQ(neon.w[slot], plain.w[slot]);
        ASSERT_EQ(neon.z[slot], plain.z[slot]);
        ASSERT_EQ(neon.u[slot], plain.u[slot]);
        ASSERT_EQ(neon.v[slot], plain.v[slot]);
        ASSERT_EQ(neon.r[slot], plain.r[slot]);
        ASSERT_EQ(neon.g[slot], plain.g[slot]);
        ASSERT_EQ(neon.b[slot], plain.b[slot]);
        ASSERT_EQ(neon.x[slot], plain.x[slot]);
      }
    };
    for (s32 direction : {1, -1}) {
      span_table_side_struct neon, plain;
      memset(&neon, 0xA5, sizeof(neon));
      memset(&plain, 0xA5, sizeof(plain));
      s32 covered = render_polygon_walk_chain(&neon, outline, direction, first, first + lines,
                                              interpolate_z);
      ASSERT_EQ(covered, render_polygon_walk_chain_generic(&plain, outline, direction, first,
                                                           first + lines, interpolate_z))
          << "round " << round;
      if (covered == (s32)lines) check_side(neon, plain, "one chain");
    }
    // Both chains in one call: the same sides, and the same odd chains.
    for (s32 placed_left_chain : {0, 1, -1}) {
      bool exact_slopes = round & 1;
      SCOPED_TRACE(testing::Message() << "placed left chain " << placed_left_chain
                                      << " exact slopes " << exact_slopes);
      span_table_struct neon, plain;
      memset(&neon, 0xA5, sizeof(neon));
      memset(&plain, 0xA5, sizeof(plain));
      u32 odd_chains = render_polygon_walk_chains(&neon, outline, first, first + lines,
                                                  interpolate_z, placed_left_chain, exact_slopes);
      ASSERT_EQ(odd_chains,
                render_polygon_walk_chains_generic(&plain, outline, first, first + lines,
                                                   interpolate_z, placed_left_chain,
                                                   exact_slopes))
          << "round " << round;
      if (!(odd_chains & 1)) check_side(neon.side[0], plain.side[0], "both chains, side 0");
      if (!(odd_chains & 2)) check_side(neon.side[1], plain.side[1], "both chains, side 1");
      // Each segment's record (placed with the exact slope only; the
      // others leave the records as they were).
      for (u32 side = 0; side < 2; side++)
        for (u32 slot = 0; slot < SPAN_EDGE_RECORDS; slot++) {
          const span_edge_record_struct &a = neon.edge_records[side][slot],
                                        &b = plain.edge_records[side][slot];
          ASSERT_TRUE(a.x == b.x && a.step == b.step && a.shallow_step == b.shallow_step &&
                      a.count == b.count)
              << "round " << round << " record " << side << " " << slot;
        }
      if (HasFatalFailure()) return;
    }
  }
}

// Placed shallow segments of a full-size triangle: top vertex, the
// shallow segment's foot dy lines down, and a third vertex 20 lines
// further that turns the outline back past the top's x, the shallow
// segment on chain 0 or (the outline reversed) on chain 1, rising and
// falling, heights from 1 line up, with the console's short step and with
// the exact slope, walked from its top, its middle and its last line. The
// kernel places the ends as its twin does, and as the walk's own x placed
// by the general C++ placement (edge_place_chains) does, the lines where
// the chains cross or meet included.
TEST(RenderKernels, PlacedShallowSegmentsEqualTwinAndPlacement) {
  initialize_reciprocal_tables();
  struct shallow_case {
    u32 dy;
    s32 dx;
  };
  const shallow_case cases[] = {{1, 2},    {1, 37},   {2, 3},    {3, 250},  {5, 6},
                                {7, 300},  {13, 14},  {16, 17},  {16, 400}, {31, 45},
                                {33, 100}, {64, 65},  {100, 301}, {150, 151}, {171, 430}};
  u32 checked = 0;
  for (const shallow_case &c : cases) {
    for (s32 sign : {1, -1}) {
      for (bool reversed : {false, true}) {
        for (bool exact_slopes : {false, true}) {
          s32 dx = sign * c.dx;
          u32 top = 3;
          u32 x0 = dx > 0 ? 20 : 20 + c.dx;
          geometry_vertex_struct vertexes[3] = {};
          const u32 xs[3] = {x0, (u32)((s32)x0 + dx), (u32)((s32)x0 - sign * 10)};
          const u32 ys[3] = {top, top + c.dy, top + c.dy + 20};
          const u32 order[3] = {0, reversed ? 2u : 1u, reversed ? 1u : 2u};
          edge_outline_struct outline;
          outline.count = 3;
          for (u32 k = 0; k < 3; k++) {
            geometry_vertex_struct &vertex = vertexes[order[k]];
            vertex.x = (u16)xs[order[k]];
            vertex.y = (u16)ys[order[k]];
            vertex.w = 0x1000 + 0x300 * k;
            vertex.z = (u16)(0x2345 * (k + 1));
            vertex.color = (u16)(0x1234 * (k + 3));
            outline.vertex[k] = &vertex;
            outline.y[k] = vertex.y;
          }
          outline.vertex[3] = outline.vertex[0];
          outline.y[3] = outline.y[0];
          u32 bottom = ys[2];
          s32 placed_left = edge_walk_placed_left_chain(outline, true, false, 0);
          ASSERT_NE(placed_left, 0);
          u32 flags = exact_slopes ? EDGE_PLACE_EXACT_SLOPES : 0;
          for (u32 first : {top, top + c.dy / 2, top + c.dy - 1}) {
            for (u32 lines : {1u, 34u}) {
              u32 end = std::min(first + lines, bottom);
              SCOPED_TRACE(testing::Message()
                           << "dy " << c.dy << " dx " << dx << " reversed " << reversed
                           << " exact " << exact_slopes << " lines " << first << "-" << end);
              span_table_struct neon, plain, placed;
              memset(&neon, 0xA5, sizeof(neon));
              memset(&plain, 0xA5, sizeof(plain));
              memset(&placed, 0xA5, sizeof(placed));
              ASSERT_EQ(render_polygon_walk_chains(&neon, outline, first, end, true, placed_left,
                                                   exact_slopes),
                        0u);
              ASSERT_EQ(render_polygon_walk_chains_generic(&plain, outline, first, end, true,
                                                           placed_left, exact_slopes),
                        0u);
              ASSERT_EQ(render_polygon_walk_chains_generic(&placed, outline, first, end, true, 0,
                                                           exact_slopes),
                        0u);
              edge_place_chains(&placed, outline, first, end, true, false, 0, flags);
              for (u32 side = 0; side < 2; side++)
                for (u32 i = 0; i < end - first; i++)
                  ASSERT_EQ(neon.side[side].x[i], plain.side[side].x[i])
                      << "side " << side << " slot " << i;
              edge_place_walked_chains(&neon, outline, placed_left > 0 ? 0 : 1, first, end);
              for (u32 side = 0; side < 2; side++)
                for (u32 i = 0; i < end - first; i++)
                  ASSERT_EQ(neon.side[side].x[i], placed.side[side].x[i])
                      << "placed, side " << side << " slot " << i;
              checked++;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, std::size(cases) * 2 * 2 * 2 * 3 * 2);
}

// An outline without vertexes: no segment is walked and the chains cover
// no line, so both are odd unless there are no lines to cover.
TEST(RenderKernels, EdgeChainWalkWithoutVertexesEqualsPlainTwin) {
  geometry_vertex_struct vertex = {};
  edge_outline_struct outline = {};
  outline.count = 0;
  outline.vertex[0] = &vertex;
  outline.y[0] = 10;
  for (u32 lines : {0u, 1u, 5u}) {
    span_table_struct neon, plain;
    memset(&neon, 0xA5, sizeof(neon));
    memset(&plain, 0xA5, sizeof(plain));
    u32 odd = render_polygon_walk_chains(&neon, outline, 10, 10 + lines, true, 1, false);
    EXPECT_EQ(odd,
              render_polygon_walk_chains_generic(&plain, outline, 10, 10 + lines, true, 1, false));
    EXPECT_EQ(odd, lines ? 3u : 0u);
    EXPECT_EQ(memcmp(&neon, &plain, sizeof(neon)), 0);
    for (s32 direction : {1, -1})
      EXPECT_EQ(render_polygon_walk_chain(&neon.side[0], outline, direction, 10, 10 + lines, true),
                0);
  }
}

// Span set-up against its plain twin: random walked tables (ends of every
// value with and without the vertical flag, crossing and meeting ends, ends
// past the width, random w, depth, colour and texel coordinates), every
// height of a bin, cut above and below, with and without edge marking, at
// both scales. Records past the last drawn one may be written up to 3 past
// it, nothing beyond. Both return the drawn lines' pixels, an empty line
// counting SPAN_SETUP_EMPTY_LINE.
TEST(RenderKernels, SpanSetupEqualsPlainTwin) {
  std::mt19937 random(404);
  for (u32 round = 0; round < 4000; round++) {
    bool hires = round % 3 == 2;
    bool edge_marking = round % 4 != 0;
    u32 clips = random() % 4;
    u32 bin_rows = 32;  // both scales
    u32 height = 1 + random() % bin_rows;
    u32 first_slot = edge_marking && (clips & 1) ? 1 : 0;
    u32 walk_lines = height + first_slot + (edge_marking && (clips & 2) ? 1 : 0);
    span_table_struct table;
    memset(&table, 0xC3, sizeof(table));
    u32 width = hires ? 512 : 256;
    for (u32 side = 0; side < 2; side++) {
      span_table_side_struct &t = table.side[side];
      for (u32 i = 0; i < walk_lines; i++) {
        t.w[i] = random_kernel_w(random);
        t.z[i] = random() & 0xFFFFFF;
        t.u[i] = (s16)random();
        t.v[i] = (s16)random();
        t.r[i] = random() % 512;
        t.g[i] = random() % 512;
        t.b[i] = random() % 512;
        u32 x;
        switch (random() % 6) {
          case 0: x = random() & 0x7FFF; break;
          case 1: x = width - 2 + random() % 4; break;
          case 2: x = side == 1 ? table.side[0].x[i] & 0x7FFF : random() % width; break;
          default: x = random() % (width + 8);
        }
        t.x[i] = (u16)(x | ((random() % 3 == 0) ? 0x8000 : 0));
      }
    }
    u32 mode = clips | (edge_marking ? SPAN_SETUP_EDGE_MARKING : 0) |
               (hires ? SPAN_SETUP_HIRES : 0);
    span_table_struct neon_table = table, plain_table = table;
    span_line_struct neon[SPAN_TABLE_SLOTS], plain[SPAN_TABLE_SLOTS];
    memset(neon, 0x5A, sizeof(neon));
    memset(plain, 0x5A, sizeof(plain));
    u32 neon_pixels =
        render_polygon_setup_spans(neon, &neon_table, walk_lines, first_slot, height, mode);
    u32 plain_pixels = render_polygon_setup_spans_generic(plain, &plain_table, walk_lines,
                                                          first_slot, height, mode);
    u32 pixels = 0;
    for (u32 i = 0; i < height; i++)
      pixels += plain[i].count != 0 ? plain[i].count : SPAN_SETUP_EMPTY_LINE;
    ASSERT_EQ(plain_pixels, pixels) << "round " << round;
    ASSERT_EQ(neon_pixels, pixels) << "round " << round << " height " << height;
    for (u32 i = 0; i < SPAN_TABLE_SLOTS; i++) {
      if (i >= height && i < height + 3) continue;
      ASSERT_EQ(memcmp(&neon[i], &plain[i], sizeof(span_line_struct)), 0)
          << "round " << round << " line " << i << " of " << height << ": x " << neon[i].x
          << "/" << plain[i].x << " count " << neon[i].count << "/" << plain[i].count
          << " marks " << neon[i].mark_left << "," << neon[i].mark_right << "/"
          << plain[i].mark_left << "," << plain[i].mark_right;
    }
    for (u32 side = 0; side < 2; side++)
      for (u32 i = 0; i < walk_lines; i++)
        ASSERT_EQ(neon_table.side[side].x[i], plain_table.side[side].x[i])
            << "round " << round << " side " << side << " slot " << i;
  }
}

// The bottom line's slots against the plain twin: vertexes of every value
// (x past 0x7FFF, colours with bit 15 set, components 0 and 31), from one
// slot to all of them, with each x flag. Nothing but those slots is
// written.
TEST(RenderKernels, BottomSlotsEqualsPlainTwin) {
  struct slots_case {
    u32 first, end;
  };
  const slots_case cases[] = {{0, 1}, {0, 2}, {1, 2}, {5, 9}, {33, 35}, {47, 48}, {0, 48}};
  std::mt19937 random(606);
  for (u32 round = 0; round < 3000; round++) {
    geometry_vertex_struct vertexes[2];
    for (geometry_vertex_struct &vertex : vertexes) {
      vertex.w = random();
      vertex.x = (u16)((random() & 1) ? random() % 512 : random());
      vertex.y = (u16)random();
      vertex.z = (u16)random();
      vertex.color = (u16)(round % 4 == 0 ? ((random() & 1) ? 0 : 0xFFFF) : random());
      vertex.u = (s16)random();
      vertex.v = (s16)random();
    }
    u32 first = random() % SPAN_TABLE_SLOTS;
    u32 end = first + 1 + random() % (SPAN_TABLE_SLOTS - first);
    if (round < std::size(cases)) first = cases[round].first, end = cases[round].end;
    u32 slots = first | end << 8 | (random() & 0x8000) | (random() & 0x80000000);
    span_table_struct neon, plain;
    memset(&neon, 0xA5, sizeof(neon));
    memset(&plain, 0xA5, sizeof(plain));
    render_polygon_set_bottom_slots(&neon, &vertexes[0], &vertexes[1], slots);
    render_polygon_set_bottom_slots_generic(&plain, &vertexes[0], &vertexes[1], slots);
    const u8 *mine = (const u8 *)&neon, *theirs = (const u8 *)&plain;
    for (u32 offset = 0; offset < sizeof(neon); offset++)
      ASSERT_EQ(mine[offset], theirs[offset])
          << "round " << round << " slots " << first << "-" << end << " offset " << offset;
  }
}

}  // namespace
