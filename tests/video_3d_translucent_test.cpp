// The usual translucent batch in one pass against its twin (the general
// flush's plain stages on a working set): whole tiles compared, slack
// included, over a table of batches at the edges (line lengths around the
// step of eight, a tile's last row and right end, every pixel passing,
// equal or failing the depth test, texel alpha 0 and 31, the alpha test,
// blending, fog, depth update, ids of the polygon's own beneath, edge
// marks) and then random ones.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "video_3d_internal.h"

namespace {

// How the batch's depth compares with what the tiles hold: depth_nearer stores greater depths than
// the batch's, depth_farther smaller ones. depth_mixed must stay last, because make_tiles picks
// one of the first three per pixel with a remainder of three.
enum depth_kind { depth_nearer, depth_equal, depth_farther, depth_mixed };
// Sets the top byte of the palette words: texels_clear zeroes it, texels_solid sets its low five
// bits and leaves the upper three random, texels_any keeps it random.
enum texel_kind { texels_any, texels_clear, texels_solid };

// One row of the table. counts may hold at most sixteen entries, the size of lines_ and the number
// of rows at width 256.
struct translucent_case {
  const char *name;
  std::vector<u32> counts;  // the lines' pixels; 0: a random count
  bool right_end;           // lines end at the row's end (the last row: the tiles' slack)
  depth_kind depth;
  texel_kind texels;
  u32 alpha, alpha_reference;
  bool blend, fog, depth_update, own_ids, marks;
};

// Plain vectors, so copying the struct gives each form its own tiles with the same starting
// contents.
struct tiles {
  std::vector<u32> colors, depths;
  std::vector<u8> ids;
};

// Words kept behind the last row. A form that works in steps of eight and runs past a line ending
// there changes these words instead of foreign memory, and check sees the change.
constexpr u32 slack = 16;

// One random batch with its tiles, built whole by the constructor and then compared by check.
// batch_ points at texture_, which points into data_ and palette_, so a copied object would still
// refer to the first one's members.
class translucent_batch_run {
 public:
  translucent_batch_run(std::mt19937 &random, const translucent_case &c, u32 width)
      : random_(random), width_(width), rows_(width == 512 ? 32 : 16) {
    // Each side is a power of two from 8 to 1024 texels.
    texture_.width = (u16)(8u << (random() % 8));
    texture_.height = (u16)(8u << (random() % 8));
    data_.resize(texture_.width * texture_.height);
    for (u8 &index : data_) index = (u8)random();
    for (u32 &word : palette_) {
      word = random() & 0xFF3F3F3F;
      if (c.texels == texels_clear) word &= 0x00FFFFFF;
      if (c.texels == texels_solid) word |= 0x1F000000;
    }
    texture_.data = data_.data();
    texture_.palette = palette_.data();
    texture_.paletted = 1;

    batch_.element = &texture_;
    batch_.depth = random() & 0xFFFFFF;
    batch_.color = (random() & 0x3F) | (random() & 0x3F) << 8 | (random() & 0x3F) << 16;
    batch_.alpha = c.alpha;
    batch_.alpha_reference = c.alpha_reference;
    batch_.polygon_id = random() % 64;
    batch_.blend = c.blend;
    batch_.fog = c.fog;
    batch_.depth_update = c.depth_update;

    height_ = (u32)c.counts.size();
    // With right_end the last line falls on the last row, next to the slack. Otherwise any start
    // that fits will do: three lines in 16 rows start at row 0 to 13.
    first_row_ = c.right_end ? rows_ - height_ : random() % (rows_ - height_ + 1);
    for (u32 i = 0; i < height_; i++) make_line(lines_[i], c.counts[i], c);
    // Comes after the batch is filled, since the stored depths and ids are chosen relative to the
    // batch's own.
    make_tiles(c);
  }

  // Both forms from the same tiles; the tiles and the kept flag must match.
  void check(const char *name) {
    static render_working_set_struct working;
    // A pattern other than zero, so that a form reading an entry before writing it does not find a
    // convenient zero.
    memset(&working, 0x5A, sizeof(working));
    tiles neon = tiles_, plain = tiles_;
    u32 offset = first_row_ * width_;
    u32 kept_neon = render_polygon_translucent_paletted_constant(
        &working, neon.colors.data() + offset, neon.depths.data() + offset,
        neon.ids.data() + offset, width_, lines_, height_, pixels_, &batch_);
    u32 kept_plain = render_polygon_translucent_paletted_constant_generic(
        &working, plain.colors.data() + offset, plain.depths.data() + offset,
        plain.ids.data() + offset, width_, lines_, height_, pixels_, &batch_);
    // Only zero against nonzero is compared; the two forms may return different nonzero values.
    ASSERT_EQ(kept_neon != 0, kept_plain != 0) << name;
    // Runs over every row and the slack, not just the batch's lines, so a stray write anywhere in
    // the tiles fails too.
    for (u32 k = 0; k < tiles_.colors.size(); k++) {
      ASSERT_EQ(neon.colors[k], plain.colors[k]) << name << " colour word " << k;
      ASSERT_EQ(neon.depths[k], plain.depths[k]) << name << " depth word " << k;
      ASSERT_EQ(neon.ids[k], plain.ids[k]) << name << " id " << k;
    }
  }

  u32 pixels() const { return pixels_; }

 private:
  void make_line(span_line_struct &line, u32 count, const translucent_case &c) {
    line = span_line_struct{};
    if (count == 0) count = 1 + random_() % 40;
    // Bounds the batch's sum of pixels. Sixteen random lines of 40 pixels reach only 640, so these
    // batches stay below it.
    if (pixels_ + count > 1536) count = 1;
    line.count = count;
    // A line of 13 pixels at width 256 starts at 243 and ends on pixel 255; without right_end it
    // starts anywhere from 0 to 243.
    line.x = c.right_end ? width_ - count : random_() % (width_ - count + 1);
    line.u = (s16)random_();
    line.v = (s16)random_();
    line.u_delta = (s16)random_();
    line.v_delta = (s16)random_();
    if (c.marks) {
      // From zero to count + 1, so a mark can be empty, cover the line or exceed it by one.
      // Without marks both stay zero from the reset above.
      line.mark_left = (u16)(random_() % (count + 2));
      line.mark_right = (u16)(random_() % (count + 2));
    }
    pixels_ += count;
  }

  void make_tiles(const translucent_case &c) {
    u32 words = width_ * rows_ + slack;
    tiles_.colors.resize(words);
    tiles_.depths.resize(words);
    tiles_.ids.resize(words);
    for (u32 k = 0; k < words; k++) {
      tiles_.colors[k] = random_();
      depth_kind kind = c.depth == depth_mixed ? (depth_kind)(random_() % 3) : c.depth;
      u32 low = batch_.depth;
      // Gives a depth from low + 1 to 0xFFFFFF. At the maximum nothing greater exists, so the
      // depth stays equal, and the test also avoids a remainder by zero; the next line does the
      // same towards zero.
      if (kind == depth_nearer && low < 0xFFFFFF) low += 1 + random_() % (0xFFFFFF - low);
      if (kind == depth_farther && low > 0) low -= 1 + random_() % low;
      // The top byte is random because whole words are compared: both forms must treat it alike.
      tiles_.depths[k] = (random_() & 0xFF000000) | low;
      // With own_ids about half the pixels carry the polygon's id for certain; the others can
      // still hit it by chance, one time in 64.
      tiles_.ids[k] = c.own_ids && random_() % 2 ? (u8)batch_.polygon_id : (u8)(random_() % 64);
    }
  }

  std::mt19937 &random_;
  u32 width_, rows_, height_ = 0, first_row_ = 0, pixels_ = 0;
  texture_cache_element_struct texture_{};
  std::vector<u8> data_;
  std::vector<u32> palette_ = std::vector<u32>(256);
  translucent_batch_struct batch_{};
  span_line_struct lines_[16];
  tiles tiles_;
};

TEST(TranslucentBatch, OnePassEqualsPlainStages) {
  initialize_reciprocal_tables();
  const translucent_case cases[] = {
    // name, counts, right end, depth, texels, alpha, reference, blend, fog, update, own ids, marks
    {"one pixel", {1}, false, depth_nearer, texels_any, 16, 0, true, false, false, false, false},
    {"seven", {7}, false, depth_nearer, texels_any, 16, 0, true, true, true, false, false},
    {"eight", {8}, false, depth_nearer, texels_any, 16, 0, true, true, false, false, false},
    {"nine", {9}, false, depth_mixed, texels_any, 20, 0, true, false, true, true, false},
    {"around the step", {15, 16, 17, 1, 2}, false, depth_mixed, texels_any, 12, 0, true, true,
     true, true, true},
    {"at the row's end", {3, 8, 13}, true, depth_nearer, texels_any, 16, 0, true, true, true,
     false, false},
    {"whole rows", {256, 256}, true, depth_mixed, texels_any, 16, 0, true, true, false, true,
     false},
    {"usual", {20, 21, 22, 23, 22, 21, 20}, false, depth_mixed, texels_any, 16, 0, true, true,
     true, true, true},
    {"equal depth", {9, 17}, false, depth_equal, texels_any, 16, 0, true, true, true, false,
     false},
    {"farther", {9, 17}, false, depth_farther, texels_any, 16, 0, true, true, true, false, false},
    {"clear texels", {9, 17}, false, depth_nearer, texels_clear, 16, 0, true, true, true, false,
     false},
    {"clear texels, no test", {9, 17}, false, depth_nearer, texels_clear, 31, 0, true, true,
     true, false, false},
    {"solid", {9, 17, 5}, false, depth_mixed, texels_solid, 31, 0, true, true, true, true,
     false},
    {"solid, no update", {9, 17, 5}, false, depth_mixed, texels_solid, 31, 0, true, true, false,
     true, false},
    {"solid, no fog", {9, 17, 5}, false, depth_mixed, texels_solid, 31, 0, true, false, true,
     true, false},
    {"alpha test", {30, 12}, false, depth_nearer, texels_any, 31, 15, true, true, true, true,
     false},
    {"alpha test rejects all", {30, 12}, false, depth_nearer, texels_any, 1, 31, true, true,
     true, false, false},
    {"no blending", {30, 12, 3}, false, depth_mixed, texels_any, 20, 4, false, true, true, true,
     false},
    {"no blending, solid", {30, 12, 3}, false, depth_mixed, texels_solid, 31, 0, false, false,
     false, true, false},
    {"own ids everywhere", {10, 10}, false, depth_nearer, texels_any, 1, 0, true, false, false,
     true, true},
  };
  // A fixed seed, so a failing batch comes back on the next run. All batches draw from this one
  // generator, so adding a case changes every batch after it.
  std::mt19937 random(6363);
  for (u32 width : {256u, 512u})
    for (const translucent_case &c : cases)
      for (u32 round = 0; round < 20; round++) {
        translucent_batch_run run(random, c, width);
        // A failed ASSERT leaves only check itself, so the loop has to ask for the failure and
        // stop.
        run.check(c.name);
        if (HasFatalFailure()) return;
      }

  // Random batches of up to sixteen lines of any setting.
  for (u32 round = 0; round < 3000; round++) {
    // The zero counts let make_line draw 1 to 40 pixels per line. The alpha is never 0, and the
    // reference is 0 in at least half the batches.
    translucent_case c{"random", std::vector<u32>(1 + random() % 16, 0), random() % 4 == 0,
                       (depth_kind)(random() % 4), (texel_kind)(random() % 3),
                       1 + (u32)random() % 31, (u32)random() % 32 * (random() % 2),
                       random() % 2 == 0, random() % 2 == 0, random() % 2 == 0,
                       random() % 2 == 0, random() % 2 == 0};
    translucent_batch_run run(random, c, round % 2 ? 512 : 256);
    run.check("random");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
