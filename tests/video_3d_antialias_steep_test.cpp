// The anti-aliasing listing's steep lines kernel (assembly) against its
// plain twin on random stretches, and both against coverage worked out by
// hand on a few lines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "video_3d_antialias_steep.h"

namespace {

constexpr s32 one = 1 << 18;

struct steep_case {
  std::vector<u32> colors, depths;
  std::vector<span_line_struct> lines;
  antialias_steep_stretch_struct stretch;
};

// A stretch of `count` lines whose spans mostly reach from the pixel the
// lesser edge lies in to the one the greater lies in (the usual lines),
// now and then wider or narrower by a pixel, empty, or one pixel wide.
// Half the stretches have their edges on pixel sides where they start.
steep_case make_case(std::mt19937 &random, u32 width, u32 count) {
  steep_case c;
  u32 rows = count + 1;
  c.colors.resize(width * rows + 16);
  c.depths.resize(width * rows + 16);
  for (u32 k = 0; k < c.colors.size(); k++) c.colors[k] = random(), c.depths[k] = random();
  s32 xa = (s32)(random() % ((width - 80) << 18)) + 8 * one;
  s32 xb = xa + (s32)(random() % (64u << 18)) - 4 * one;
  s32 step_a = (s32)(random() % (2 * one + 1)) - one;
  s32 step_b = (s32)(random() % (2 * one + 1)) - one;
  // Edges on pixel sides and steps of whole quarters, now and then, so
  // that edges meet the ends of pixels exactly.
  if (random() % 2) {
    xa &= ~(one - 1), xb &= ~(one - 1);
    step_a = ((s32)(random() % 9) - 4) * (one / 4), step_b = ((s32)(random() % 9) - 4) * (one / 4);
  }
  u32 row = random() % 2;
  c.stretch = {nullptr, nullptr, nullptr, nullptr, row * width, (u32)xa, (u32)xb, (u32)step_a,
               (u32)step_b};
  for (u32 k = 0; k < count; k++) {
    s32 a = xa + (s32)k * step_a, b = xb + (s32)k * step_b;
    s32 lo = std::min(a, b) >> 18, hi = (std::max(a, b) + one - 1) >> 18;
    span_line_struct line{};
    u32 kind = random() % 16;
    if (kind == 0) lo++;
    if (kind == 1) lo--;
    if (kind == 2) hi++;
    if (kind == 3) hi--;
    lo = std::clamp(lo, 0, (s32)width - 1);
    hi = std::clamp(hi, lo + 1, (s32)width);
    line.x = (u32)lo;
    line.count = kind == 4 ? 0 : kind == 5 ? 1 : (u32)(hi - lo);
    c.lines.push_back(line);
  }
  c.stretch.colors = c.colors.data();
  c.stretch.depths = c.depths.data();
  return c;
}

// The listed entries as bytes: the kernel and the twin write every byte
// of an entry.
std::vector<u8> bytes(const video_3d_antialias_pixel_struct *from,
                      const video_3d_antialias_pixel_struct *to) {
  return std::vector<u8>(reinterpret_cast<const u8 *>(from), reinterpret_cast<const u8 *>(to));
}

// Runs the kernel from line to line as the listing does: past each line
// it stops at, on to the end; returns the entries and the lines it
// stopped at.
template <typename run_function>
std::vector<u8> run_all(steep_case c, run_function run, std::vector<u32> *stops) {
  std::vector<video_3d_antialias_pixel_struct> out(2 * c.lines.size() + 1);
  c.stretch.span = c.lines.data();
  c.stretch.end = c.lines.data() + c.lines.size();
  video_3d_antialias_pixel_struct *end = out.data();
  for (;;) {
    end = run(end, &c.stretch);
    stops->push_back((u32)(c.stretch.span - c.lines.data()));
    stops->push_back(c.stretch.row);
    stops->push_back(c.stretch.xa);
    stops->push_back(c.stretch.xb);
    if (c.stretch.span == c.stretch.end) break;
    c.stretch.span++;
    c.stretch.row += 1;  // any row: it only moves the positions
    c.stretch.xa += c.stretch.step_a;
    c.stretch.xb += c.stretch.step_b;
  }
  return bytes(out.data(), end);
}

TEST(AntialiasSteepLines, KernelEqualsPlainTwin) {
  std::mt19937 random(71);
  for (u32 round = 0; round < 4000; round++) {
    u32 width = round & 1 ? 512 : 256;
    steep_case c = make_case(random, width, 1 + random() % 24);
    std::vector<u32> kernel_stops, twin_stops;
    std::vector<u8> kernel = run_all(
        c,
        [&](video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch) {
          return width == 256 ? video_3d_antialias_steep_lines_1x(out, stretch)
                              : video_3d_antialias_steep_lines_4x(out, stretch);
        },
        &kernel_stops);
    std::vector<u8> twin = run_all(
        c,
        [&](video_3d_antialias_pixel_struct *out, antialias_steep_stretch_struct *stretch) {
          return video_3d_antialias_steep_lines_generic(out, stretch, width);
        },
        &twin_stops);
    ASSERT_EQ(kernel, twin) << round;
    ASSERT_EQ(kernel_stops, twin_stops) << round;
  }
}

// Lines worked out by hand (row width 256, the stretch on row 2): the
// first pixel covered right of the left edge, the last left of the right
// edge, in thirty-seconds; the kernel stops at the one-pixel line.
TEST(AntialiasSteepLines, CoverageByHand) {
  std::vector<u32> colors(256 * 8), depths(256 * 8);
  for (u32 k = 0; k < colors.size(); k++) colors[k] = 0xC0000000 + k, depths[k] = 0xD0000000 + k;
  std::vector<span_line_struct> lines(4);
  // Edges at 10.25 and 14.5 on pixels 10-14; a line down both step by a
  // quarter pixel: 10.5 and 14.75. Then an edge on a pixel's side (20.0,
  // nothing cut there) and one at 23.875, given in the other order; then
  // a one-pixel span.
  lines[0].x = 10, lines[0].count = 5;
  lines[1].x = 10, lines[1].count = 5;
  lines[2].x = 20, lines[2].count = 4;
  lines[3].x = 30, lines[3].count = 1;
  for (int kernel = 0; kernel < 2; kernel++) {
    std::vector<video_3d_antialias_pixel_struct> out(8);
    antialias_steep_stretch_struct stretch = {colors.data(), depths.data(), lines.data(),
                                              lines.data() + 2, 512, (u32)(41 * one / 4),
                                              (u32)(29 * one / 2), (u32)(one / 4), (u32)(one / 4)};
    video_3d_antialias_pixel_struct *end =
        kernel ? video_3d_antialias_steep_lines_1x(out.data(), &stretch)
               : video_3d_antialias_steep_lines_generic(out.data(), &stretch, 256);
    stretch = {colors.data(), depths.data(), lines.data() + 2, lines.data() + 4, 1024,
               (u32)(191 * one / 8), (u32)(20 * one), 0, 0};
    end = kernel ? video_3d_antialias_steep_lines_1x(end, &stretch)
                 : video_3d_antialias_steep_lines_generic(end, &stretch, 256);
    EXPECT_EQ(stretch.span, lines.data() + 3) << kernel;
    EXPECT_EQ(stretch.row, 1280u) << kernel;
    const u32 expected[][2] = {{512 + 10, 24}, {512 + 14, 16}, {768 + 10, 16},
                               {768 + 14, 24}, {1024 + 23, 28}};
    ASSERT_EQ(end - out.data(), 5) << kernel;
    for (u32 k = 0; k < 5; k++) {
      EXPECT_EQ(out[k].position, expected[k][0]) << kernel << " " << k;
      EXPECT_EQ(out[k].coverage, 0x20 | expected[k][1]) << kernel << " " << k;
      EXPECT_EQ(out[k].color, 0xC0000000 + expected[k][0]) << kernel << " " << k;
      EXPECT_EQ(out[k].depth, 0xD0000000 + expected[k][0]) << kernel << " " << k;
    }
  }
}

}  // namespace
