// The vector line kernels against their plain twins on random lines, masks
// and coefficients inside each kernel's input range.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "video.h"
#include "video_2d_kernels.h"
#include "video_2d_obj.h"

namespace {

struct KernelInputs {
  std::mt19937 random{12345};

  void fill_mask(u32 *mask) {
    // Empty, full, half-empty and mixed words so that every block path
    // (32 pixels, or 16) runs.
    static const u32 fixed[] = {0, 0xFFFFFFFFu, 0x0000FFFFu, 0xFFFF0000u};
    for (u32 i = 0; i < 8; i++) {
      u32 kind = random() % 6;
      mask[i] = kind < 4 ? fixed[kind] : random();
    }
  }
  void fill16(u16 *pixels, u32 count) {
    for (u32 i = 0; i < count; i++) pixels[i] = random();
  }
  void fill6(u8 *bytes, u32 count) {
    for (u32 i = 0; i < count; i++) bytes[i] = random() % 64;
  }
  void fill_coefficients(u8 *bytes) {
    for (u32 i = 0; i < 256; i++) bytes[i] = random() % 33;
  }
};

constexpr u32 kRounds = 50;

TEST(Video2dKernels, GatheringEqualsTwin) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    alignas(16) u16 source[256], other[256], vector_out[256], plain_out[256];
    alignas(16) u32 mask[8];
    in.fill16(source, 256);
    in.fill16(other, 256);
    in.fill_mask(mask);
    render_scanline_select_pixels_binary(vector_out, source, other, mask);
    render_scanline_select_pixels_binary_generic(plain_out, source, other, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, sizeof(plain_out))) << "binary, round " << round;

    u16 value = in.random();
    render_scanline_select_pixels_binary_scalar(vector_out, source, value, mask);
    render_scanline_select_pixels_binary_scalar_generic(plain_out, source, value, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, sizeof(plain_out))) << "scalar, round " << round;

    // In place, as the gathering runs it.
    memcpy(vector_out, source, sizeof(source));
    memcpy(plain_out, source, sizeof(source));
    render_scanline_select_pixels_binary(vector_out, vector_out, other, mask);
    render_scanline_select_pixels_binary_generic(plain_out, plain_out, other, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, sizeof(plain_out))) << "in place, round " << round;

    alignas(16) u8 vector_split[768], plain_split[768];
    render_scanline_expand_6bit_split(vector_split, source);
    render_scanline_expand_6bit_split_generic(plain_split, source);
    ASSERT_EQ(0, memcmp(vector_split, plain_split, sizeof(plain_split))) << "expand, round " << round;

    // The 3D layer into a split line, with and without its alpha.
    alignas(16) u32 layer_3d[256];
    alignas(16) u8 vector_alpha[256], plain_alpha[256];
    for (u32 &word : layer_3d) word = in.random();
    in.fill6(vector_alpha, 256);
    memcpy(plain_alpha, vector_alpha, 256);
    memcpy(vector_split, plain_split, sizeof(plain_split));
    render_scanline_select_pixels_binary32(vector_split, vector_alpha, layer_3d, mask);
    render_scanline_select_pixels_binary32_generic(plain_split, plain_alpha, layer_3d, mask);
    ASSERT_EQ(0, memcmp(vector_split, plain_split, sizeof(plain_split))) << "3D, round " << round;
    ASSERT_EQ(0, memcmp(vector_alpha, plain_alpha, sizeof(plain_alpha))) << "3D, round " << round;
    render_scanline_select_pixels_binary32(vector_split, nullptr, layer_3d, mask);
    render_scanline_select_pixels_binary32_generic(plain_split, nullptr, layer_3d, mask);
    ASSERT_EQ(0, memcmp(vector_split, plain_split, sizeof(plain_split))) << "3D, round " << round;
  }
}

// The 3D layer's visibility mask and blending flag: lines with no, some and
// only shown pixels, opaque (alpha 31) or partly transparent (1 to 30) or
// any alpha byte, so that each of the three answers comes up.
TEST(Video2dKernels, LayerVisibilityEqualsTwin) {
  KernelInputs in;
  for (u32 round = 0; round < 400; round++) {
    alignas(16) u32 layer_3d[256];
    u32 shown_percent = (u32[]){0, 1, 50, 100}[round % 4];
    u32 alpha_kind = (round / 4) % 3;
    for (u32 &pixel : layer_3d) {
      u32 alpha = 0;
      if (in.random() % 100 < shown_percent)
        alpha = alpha_kind == 0 ? 31 : alpha_kind == 1 ? 1 + in.random() % 30 : in.random() & 0xFF;
      // A few partly transparent pixels among opaque ones.
      if (alpha_kind == 0 && alpha != 0 && in.random() % 200 == 0) alpha = 30;
      pixel = (in.random() & 0xFFFFFF) | alpha << 24;
    }
    u32 vector_mask[8], plain_mask[8];
    u32 vector_flags = render_scanline_set_3d_visibility(vector_mask, layer_3d);
    u32 plain_flags = render_scanline_set_3d_visibility_generic(plain_mask, layer_3d);
    ASSERT_EQ(vector_flags, plain_flags) << "round " << round;
    ASSERT_EQ(0, memcmp(vector_mask, plain_mask, sizeof(plain_mask))) << "round " << round;
  }
}

// A sprite row merged into the OBJ line: every width a sprite has (8 to 64
// pixels, 128 for a double-size affine box, and one not a multiple of 8),
// lying inside, across either edge of, or off the screen; rows with no,
// some and only opaque pixels. The line's padding must come back as it was.
// The one-pass gathering against the chain of binary selections it
// replaces: the first listed layer whole, each later one over it by its
// mask, the backdrop last; every set of the five layers (none to all, so
// the kernel's run of slots is entered at each point). The layers left out
// have lines and masks of their own, which must not show.
TEST(Video2dKernels, OnePassGatheringEqualsSelectionChain) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    for (u32 layers = 0; layers < 32; layers++) {
      // Each line has the 8 leading pixels the renderer's layer lines have.
      alignas(16) u16 lines[5][8 + 256];
      alignas(16) u32 sets[6][8];
      u16 *layer_lines[5];
      for (u32 layer = 0; layer < 5; layer++) {
        in.fill16(lines[layer], 8 + 256);
        in.fill_mask(sets[layer]);
        layer_lines[layer] = lines[layer];
      }
      in.fill_mask(sets[5]);
      u16 backdrop = in.random();

      alignas(16) u16 chain[256];
      if (layers == 0) {
        for (u16 &pixel : chain) pixel = backdrop;
      } else {
        u32 first = __builtin_ctz(layers);
        memcpy(chain, lines[first] + 8, sizeof(chain));
        for (u32 layer = first + 1; layer < 5; layer++)
          if (layers & (1u << layer))
            render_scanline_select_pixels_binary_generic(chain, chain, lines[layer] + 8,
                                                         sets[layer]);
        render_scanline_select_pixels_binary_scalar_generic(chain, chain, backdrop, sets[5]);
      }
      alignas(16) u8 expected[768], vector_split[768], plain_split[768];
      render_scanline_expand_6bit_split_generic(expected, chain);
      render_scanline_gather_split(vector_split, layer_lines, sets[0], layers, backdrop, nullptr);
      render_scanline_gather_split_generic(plain_split, layer_lines, sets[0], layers, backdrop,
                                           nullptr);
      ASSERT_EQ(0, memcmp(plain_split, expected, sizeof(expected)))
          << "plain, layers " << layers << ", round " << round;
      ASSERT_EQ(0, memcmp(vector_split, expected, sizeof(expected)))
          << "vector, layers " << layers << ", round " << round;

      // Only the blocks asked for: the others keep what was there.
      alignas(16) u32 words[8];
      in.fill_mask(words);
      memset(vector_split, 0xAA, sizeof(vector_split));
      memset(plain_split, 0xAA, sizeof(plain_split));
      render_scanline_gather_split(vector_split, layer_lines, sets[0], layers, backdrop, words);
      render_scanline_gather_split_generic(plain_split, layer_lines, sets[0], layers, backdrop,
                                           words);
      for (u32 plane = 0; plane < 3; plane++)
        for (u32 x = 0; x < 256; x++) {
          u32 i = plane * 256 + x;
          u8 want = words[x >> 5] != 0 ? expected[i] : 0xAA;
          ASSERT_EQ(plain_split[i], want) << "plain, blocks, layers " << layers << ", x " << x;
          ASSERT_EQ(vector_split[i], want) << "vector, blocks, layers " << layers << ", x " << x;
        }
    }
  }
}

TEST(Video2dKernels, SpriteRowMergeEqualsTwin) {
  KernelInputs in;
  const u32 widths[] = {8, 16, 32, 64, 128, 13};
  for (u32 width : widths) {
    // Every start within a word, across both edges and off the screen.
    for (s32 left = -140; left <= 264; left++) {
      for (u32 kind = 0; kind < 3; kind++) {
        alignas(16) u16 row[128 + 8];
        alignas(16) u16 vector_line[8 + 256 + 8], plain_line[8 + 256 + 8];
        u32 vector_placed[9], plain_placed[9];
        in.fill16(row, 128 + 8);
        for (u32 i = 0; i < 128 + 8; i++) {
          if (kind == 0) row[i] &= 0x7FFF;
          if (kind == 2) row[i] |= 0x8000;
        }
        in.fill16(vector_line, 8 + 256 + 8);
        memcpy(plain_line, vector_line, sizeof(plain_line));
        for (u32 i = 0; i < 9; i++) vector_placed[i] = plain_placed[i] = in.random() & 0x0F0F0F0F;
        render_scanline_obj_merge_row(vector_line + 8, vector_placed, row, width, left);
        render_scanline_obj_merge_row_generic(plain_line + 8, plain_placed, row, width, left);
        ASSERT_EQ(0, memcmp(vector_line, plain_line, sizeof(plain_line)))
            << "width " << width << " left " << left << " kind " << kind;
        ASSERT_EQ(0, memcmp(vector_placed, plain_placed, sizeof(plain_placed)))
            << "width " << width << " left " << left << " kind " << kind;
      }
    }
  }
}

// Sprite mosaic across a row: every block width, every start of the row
// inside a block (on and off the screen), rows of every drawn width.
TEST(Video2dKernels, SpriteMosaicRowEqualsTwin) {
  KernelInputs in;
  const u32 widths[] = {8, 16, 24, 32, 64, 128, 1, 5, 13};
  for (u32 width : widths) {
    for (u32 h_mosaic = 0; h_mosaic < 16; h_mosaic++) {
      for (s32 left = -40; left <= 264; left += 1 + (s32)(in.random() % 3)) {
        alignas(16) u16 vector_row[128 + 16], plain_row[128 + 16];
        in.fill16(vector_row, 128 + 16);
        memcpy(plain_row, vector_row, sizeof(plain_row));
        render_scanline_obj_mosaic_row(vector_row, width, left, h_mosaic);
        render_scanline_obj_mosaic_row_generic(plain_row, width, left, h_mosaic);
        ASSERT_EQ(0, memcmp(vector_row, plain_row, width * 2))
            << "width " << width << " left " << left << " mosaic " << h_mosaic;
      }
    }
  }
}

// The plain twin against blocks worked out by hand: box pixel i is screen
// pixel left + i; a block takes its first pixel, and the pixels of a block
// that began left of the box are transparent.
TEST(Video2dKernels, SpriteMosaicRowTakesEachBlocksFirstPixel) {
  const struct {
    s32 left;
    u32 h_mosaic;
    u16 expected[12];
  } cases[] = {
      {0, 3, {100, 100, 100, 100, 104, 104, 104, 104, 108, 108, 108, 108}},
      {5, 7, {0, 0, 0, 103, 103, 103, 103, 103, 103, 103, 103, 111}},
      {-2, 2, {0, 0, 102, 102, 102, 105, 105, 105, 108, 108, 108, 111}},
      {250, 4, {100, 100, 100, 100, 100, 105, 105, 105, 105, 105, 110, 110}},
      {7, 0, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}},
  };
  for (const auto &c : cases) {
    for (u32 vector = 0; vector < 2; vector++) {
      alignas(16) u16 row[12 + 16];
      for (u32 i = 0; i < 12 + 16; i++) row[i] = (u16)(100 + i);
      if (vector)
        render_scanline_obj_mosaic_row(row, 12, c.left, c.h_mosaic);
      else
        render_scanline_obj_mosaic_row_generic(row, 12, c.left, c.h_mosaic);
      for (u32 i = 0; i < 12; i++)
        EXPECT_EQ(row[i], c.expected[i]) << "left " << c.left << " mosaic " << c.h_mosaic
                                         << " pixel " << i << (vector ? " vector" : " plain");
    }
  }
}

// The empty test of a whole mask (and of an ORed quad): a single pixel in
// any of the 256 places, in either half, counts; no pixel is empty.
TEST(Video2dKernels, MaskEmptySeesEveryPixel) {
  alignas(16) u32 mask[8] = {};
  EXPECT_TRUE(render_mask_empty(mask));
  for (u32 x = 0; x < 256; x++) {
    memset(mask, 0, sizeof(mask));
    render_mask_set(mask, x);
    ASSERT_FALSE(render_mask_empty(mask)) << "pixel " << x;
    ASSERT_FALSE(render_mask_quad_empty(render_mask_load(mask, x >> 7))) << "pixel " << x;
    ASSERT_TRUE(render_mask_quad_empty(render_mask_load(mask, (x >> 7) ^ 1))) << "pixel " << x;
  }
}

// Dropping the empty quads of four: one pixel in any of a quad's 128
// places keeps its layer, every other quad empty or random; the vector
// form gives what the plain twin gives, and neither touches bit 4 up.
TEST(Video2dKernels, DropEmptyQuadsSeesEveryPixel) {
  std::mt19937 random(7);
  for (u32 active : {0x0u, 0xFu, 0x1Fu, 0x15u, 0xFFFFFFFFu}) {
    for (u32 quad = 0; quad < 4; quad++) {
      for (u32 bit = 0; bit < 128; bit++) {
        for (u32 others : {0u, 1u}) {
          render_mask_quad quads[4] = {};
          for (u32 i = 0; i < 4; i++)
            if (others && i != quad && random() % 2)
              for (u32 lane = 0; lane < 4; lane++) quads[i][lane] = random();
          quads[quad][bit >> 5] = 1u << (bit & 31);
          u32 expected = active;
          for (u32 i = 0; i < 4; i++)
            if ((quads[i][0] | quads[i][1] | quads[i][2] | quads[i][3]) == 0) expected &= ~(1u << i);
          u32 plain = render_mask_quads_drop_empty_generic(active, quads[0], quads[1], quads[2],
                                                          quads[3]);
          u32 vector = render_mask_quads_drop_empty(active, quads[0], quads[1], quads[2], quads[3]);
          ASSERT_EQ(plain, expected) << "active " << active << " quad " << quad << " bit " << bit;
          ASSERT_EQ(vector, expected) << "active " << active << " quad " << quad << " bit " << bit;
          ASSERT_TRUE(expected & (1u << quad) || !(active & (1u << quad)));
        }
      }
    }
  }
}

// Clearing and copying `count` masks, unrolled as the callers' constant
// counts make them and as a loop, write exactly what the twins write:
// random words around them, the masks placed at 16-byte and 4-byte
// offsets, source and destination overlapping nothing.
template <u32 count>
void check_mask_clear_and_copy(KernelInputs &in, u32 runtime_count) {
  for (u32 offset : {0u, 4u, 1u}) {
    alignas(16) u32 vector_area[2][16 * 8], plain_area[2][16 * 8], source[16 * 8];
    for (u32 i = 0; i < 16 * 8; i++) {
      source[i] = in.random();
      for (u32 j = 0; j < 2; j++) vector_area[j][i] = plain_area[j][i] = in.random();
    }
    u32 *vector_masks = vector_area[0] + 8 + offset, *plain_masks = plain_area[0] + 8 + offset;
    render_masks_clear(vector_masks, count);
    render_masks_clear_generic(plain_masks, count);
    render_masks_copy(vector_area[1] + 8 + offset, source + offset, count);
    render_masks_copy_generic(plain_area[1] + 8 + offset, source + offset, count);
    ASSERT_EQ(0, memcmp(vector_area, plain_area, sizeof(plain_area)))
        << count << " masks, offset " << offset;
    render_masks_clear(vector_masks, runtime_count);
    render_masks_clear_generic(plain_masks, runtime_count);
    render_masks_copy(vector_area[1] + offset, source, runtime_count);
    render_masks_copy_generic(plain_area[1] + offset, source, runtime_count);
    ASSERT_EQ(0, memcmp(vector_area, plain_area, sizeof(plain_area)))
        << runtime_count << " masks in a loop, offset " << offset;
  }
}

template <u32... counts>
void check_mask_clear_and_copy_counts(KernelInputs &in, std::integer_sequence<u32, counts...>) {
  (check_mask_clear_and_copy<counts + 1>(in, in.random() % 15), ...);
}

TEST(Video2dKernels, MaskClearAndCopyEqualTwin) {
  KernelInputs in;
  check_mask_clear_and_copy_counts(in, std::make_integer_sequence<u32, 12>());
}

// Front and second layer masks over random layer orders (backgrounds and
// OBJ priorities in any order, none to all eight listed, some sets
// switched off), with and without the second masks; both start as
// leftovers that must be cleared.
TEST(Video2dKernels, PriorityMasksEqualTwin) {
  KernelInputs in;
  for (u32 round = 0; round < 200; round++) {
    alignas(16) u32 visibility[9 * 8];
    for (u32 layer = 0; layer < 9; layer++) in.fill_mask(visibility + layer * 8);
    u8 order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::shuffle(order, order + 8, in.random);
    u32 count = in.random() % 9;
    u32 active = round % 5 == 0 ? 0x1F : in.random() & 0x1F;
    alignas(16) u32 vector_first[48], plain_first[48], vector_second[48], plain_second[48];
    for (u32 i = 0; i < 48; i++) {
      vector_first[i] = plain_first[i] = in.random();
      vector_second[i] = plain_second[i] = in.random();
    }
    bool with_second = round & 1;
    render_scanline_priority_masks(order, count, visibility, vector_first,
                                   with_second ? vector_second : nullptr, active);
    render_scanline_priority_masks_generic(order, count, visibility, plain_first,
                                           with_second ? plain_second : nullptr, active);
    ASSERT_EQ(0, memcmp(vector_first, plain_first, sizeof(plain_first))) << "round " << round;
    if (with_second) {
      ASSERT_EQ(0, memcmp(vector_second, plain_second, sizeof(plain_second))) << "round " << round;
    }
  }
}

// A 4 bpp sprite row, plain and flipped either way, every width and row.
TEST(Video2dKernels, SpriteSpan4bppEqualsTwin) {
  KernelInputs in;
  alignas(16) u8 tiles[8192];
  alignas(16) u16 palette[16];
  for (u8 &byte : tiles) byte = in.random();
  for (u32 i = 0; i < 40; i += 5) tiles[4096 + i] = 0;  // some whole colour-0 rows
  for (u32 width = 8; width <= 64; width *= 2) {
    for (u32 flips = 0; flips < 4; flips++) {
      in.fill16(palette, 16);
      video_2d_obj_struct obj = {};
      obj.palette = palette;
      obj.base_ptr = tiles + 4096;
      obj.row_pitch = 256;
      obj.width = width;
      obj.y = 40;
      obj.vflip = flips & 1;
      if (obj.vflip) obj.y = 40 + 63;
      for (u32 line = 40; line < 40 + 64; line++) {
        alignas(16) u16 vector_row[64], plain_row[64];
        if (flips & 2) {
          render_scanline_obj_tile_span_4bpp_hflip_yes(&obj, vector_row, line);
          render_scanline_obj_tile_span_4bpp_hflip_yes_generic(&obj, plain_row, line);
        } else {
          render_scanline_obj_tile_span_4bpp_hflip_no(&obj, vector_row, line);
          render_scanline_obj_tile_span_4bpp_hflip_no_generic(&obj, plain_row, line);
        }
        ASSERT_EQ(0, memcmp(vector_row, plain_row, width * 2))
            << "width " << width << " flips " << flips << " line " << line;
      }
    }
  }
}

// A 4 bpp sprite row drawn straight into the line: every width it takes,
// both flips either way, every row and every place inside the screen; the
// line's other pixels and the transparent ones keep what they held.
TEST(Video2dKernels, SpriteRow4bppEqualsTwin) {
  KernelInputs in;
  alignas(16) u8 tiles[8192];
  alignas(16) u16 palette[16];
  for (u8 &byte : tiles) byte = in.random();
  for (u32 i = 0; i < 40; i += 5) tiles[4096 + i] = 0;
  for (u32 width = 8; width <= 32; width *= 2) {
    for (u32 flips = 0; flips < 4; flips++) {
      in.fill16(palette, 16);
      video_2d_obj_struct obj = {};
      obj.palette = palette;
      obj.base_ptr = tiles + 4096;
      obj.row_pitch = 128;
      obj.width = width;
      obj.mode = (flips & 2) ? OBJ_MODE_HFLIP : 0;
      obj.vflip = flips & 1;
      obj.y = obj.vflip ? 40 + 31 : 40;
      for (u32 line = 40; line < 40 + 32; line++) {
        obj.x = in.random() % (257 - width);
        if (line == 40) obj.x = 0;
        if (line == 41) obj.x = 256 - width;
        alignas(16) u16 vector_line[272], plain_line[272];
        in.fill16(vector_line, 272);
        memcpy(plain_line, vector_line, sizeof(plain_line));
        u32 vector_bits = render_scanline_obj_row_4bpp(&obj, vector_line + 8, line);
        u32 plain_bits = render_scanline_obj_row_4bpp_generic(&obj, plain_line + 8, line);
        ASSERT_EQ(vector_bits, plain_bits) << "width " << width << " flips " << flips << " line " << line;
        ASSERT_EQ(0, memcmp(vector_line, plain_line, sizeof(plain_line)))
            << "width " << width << " flips " << flips << " line " << line;
      }
    }
  }
}

// The walk of a line's lists with its runs of direct rows: random lists of
// sixteen-pixel rows (opaque and semi-transparent, both flips either way,
// anywhere inside the screen or at x 241-255, cut at the right edge) and
// affine rows of boxes of 16 and 32, with rows of other kinds that stop a
// run, some lists empty, over random blending masks (on half the lines
// with bitmap sprites' alpha in some words), against the twin: the
// records it stops at, pixels (the line's margins too), masks, blending
// words.
TEST(Video2dKernels, SpriteRowRunsEqualTwin) {
  KernelInputs in;
  alignas(16) u8 tiles[8192];
  alignas(16) u16 palettes[4][16];
  static u8 lists[5][192][128];
  static u8 counts[5][192];
  for (u8 &byte : tiles) byte = in.random();
  for (u32 i = 0; i < 8192; i += 7) tiles[i] &= 0xF0;
  for (u32 round = 0; round < 200; round++) {
    in.fill16(palettes[0], 64);
    video_2d_obj_struct objs[32] = {};
    u32 line = 40 + in.random() % 100;
    for (video_2d_obj_struct &obj : objs) {
      obj.palette = palettes[in.random() % 4];
      obj.base_ptr = tiles + 2048 + 32 * (in.random() % 64);
      obj.row_pitch = in.random() % 2 ? 64 : 128;
      obj.width = 16;
      obj.mode = in.random() % 2 ? OBJ_MODE_HFLIP : 0;
      obj.vflip = in.random() % 2;
      u32 row = in.random() % 16;
      obj.y = obj.vflip ? line + row : line - row;
      obj.x = in.random() % 241;
      obj.alpha = in.random() % 3 ? 0 : 0x80;
      obj.direct_row = in.random() % 8 ? 3 + (obj.mode == OBJ_MODE_HFLIP) + (obj.alpha ? 2 : 0) : 1;
      if (obj.direct_row != 1 && in.random() % 4 == 0) {
        obj.x = 241 + in.random() % 15;
        obj.direct_row += 4;
      }
      // A plain opaque row flipped vertically has a kind of its own.
      if (obj.direct_row == 3 && obj.vflip) obj.direct_row = 11;
      if (in.random() % 4 != 0) continue;
      // A direct affine row: a turned 16x16 texture in a box of 16 or 32.
      obj.direct_row = 2;
      obj.mode = OBJ_MODE_AFFINE;
      obj.row_pitch = 64;
      obj.width = in.random() % 2 ? 32 : 16;
      obj.x = in.random() % (257 - obj.width);
      obj.dx = (s16)(in.random() % 512) - 256;
      obj.dy = (s16)(in.random() % 512) - 256;
      obj.dmx = (s16)(in.random() % 512) - 256;
      obj.dmy = (s16)(in.random() % 512) - 256;
      obj.max_x = obj.max_y = 16 * 256 - 1;
      obj.source_x = 8 * 256 - obj.dx * (obj.width / 2);
      obj.source_y = 8 * 256 - obj.dy * (obj.width / 2);
      obj.y = line + (s32)(in.random() % obj.width) - (s32)obj.width / 2;
    }
    for (u32 list = 0; list < 5; list++) {
      counts[list][line] = in.random() % 3 == 0 ? 0 : in.random() % 20;
      for (u32 i = 0; i < 128; i++) lists[list][line][i] = in.random() % 32;
    }
    alignas(16) u16 vector_line[272], plain_line[272];
    in.fill16(vector_line, 272);
    memcpy(plain_line, vector_line, sizeof(plain_line));
    u32 masks[2][2][8], visibility[2][5][8];
    u32 blending_words = in.random() & 0xFF;
    // Some lines with bitmap sprites' alpha in some of those words.
    if (round % 2) blending_words |= (blending_words & in.random()) << 16;
    for (u32 i = 0; i < 8; i++) {
      // Only words a blending sprite placed pixels in hold blending bits,
      // alpha bits only those a bitmap sprite did.
      masks[0][0][i] = blending_words & (1u << i) ? in.random() : 0;
      masks[1][0][i] = blending_words & (0x10000u << i) ? in.random() & ~masks[0][0][i] : 0;
    }
    for (u32 kind = 0; kind < 2; kind++) memcpy(masks[kind][1], masks[kind][0], 32);
    for (u32 list = 0; list < 5; list++) in.fill_mask(visibility[0][list]);
    memcpy(visibility[1], visibility[0], sizeof(visibility[0]));
    video_2d_obj_row_run_struct runs[2];
    for (u32 twin = 0; twin < 2; twin++)
      runs[twin] = {objs, (twin ? plain_line : vector_line) + 8, nullptr, masks[0][twin],
                    masks[1][twin], blending_words, line, nullptr, 0, 5, lists[0][line],
                    &counts[0][line], visibility[twin][0]};
    for (u32 call = 0;; call++) {
      video_2d_obj_struct *vector_obj = render_scanline_obj_rows_4bpp(&runs[0]);
      video_2d_obj_struct *plain_obj = render_scanline_obj_rows_4bpp_generic(&runs[1]);
      ASSERT_EQ(vector_obj, plain_obj) << round << " call " << call;
      ASSERT_EQ(runs[0].mask - visibility[0][0], runs[1].mask - visibility[1][0]) << round;
      ASSERT_EQ(runs[0].blending_words, runs[1].blending_words) << round << " call " << call;
      ASSERT_EQ(runs[0].left, runs[1].left) << round << " call " << call;
      ASSERT_EQ(runs[0].list, runs[1].list) << round << " call " << call;
      ASSERT_EQ(0, memcmp(vector_line, plain_line, sizeof(plain_line))) << round << " call " << call;
      ASSERT_EQ(0, memcmp(visibility[0], visibility[1], sizeof(visibility[0]))) << round;
      for (u32 kind = 0; kind < 2; kind++)
        ASSERT_EQ(0, memcmp(masks[kind][0], masks[kind][1], 32)) << round << " kind " << kind;
      if (vector_obj == nullptr) break;
      // A semi-transparent row drawn apart between the calls.
      runs[0].blending_words |= 1u << (call % 8);
      runs[1].blending_words |= 1u << (call % 8);
    }
  }
}

// Affine 4 bpp rows: random turns and scales of every texture size, in
// plain and double-size boxes, lines across the whole box and past it.
TEST(Video2dKernels, AffineSpriteRow4bppEqualsTwin) {
  KernelInputs in;
  alignas(16) u8 tiles[8192];
  alignas(16) u16 palette[16];
  for (u8 &byte : tiles) byte = in.random();
  for (u32 round = 0; round < 200; round++) {
    in.fill16(palette, 16);
    u32 w = 8u << (in.random() % 4), h = 8u << (in.random() % 4);
    u32 box_width = (round & 1) ? 2 * w : w, box_height = (round & 1) ? 2 * h : h;
    video_2d_obj_struct obj = {};
    obj.palette = palette;
    obj.base_ptr = tiles + 1024;
    obj.row_pitch = (w / 8) * 32;
    obj.width = box_width;
    obj.mode = OBJ_MODE_AFFINE;
    obj.x = (s32)(in.random() % 300) - 30;
    obj.dx = (s16)(in.random() % 1024) - 512;
    obj.dy = (s16)(in.random() % 1024) - 512;
    obj.dmx = (s16)(in.random() % 1024) - 512;
    obj.dmy = (s16)(in.random() % 1024) - 512;
    if (round % 10 == 0) obj.dx = 256, obj.dy = 0, obj.dmx = 0, obj.dmy = 256;
    obj.max_x = w * 256 - 1;
    obj.max_y = h * 256 - 1;
    s32 mx = box_width / 2;
    obj.source_x = (s32)(w / 2) * 256 - obj.dx * mx;
    obj.source_y = (s32)(h / 2) * 256 - obj.dy * mx;
    obj.y = 60 + box_height / 2;
    for (u32 line = 58; line < 62 + box_height; line++) {
      alignas(16) u16 vector_row[136], plain_row[136];
      s32 vector_left = -1, plain_left = -2;
      u32 vector_width = render_scanline_obj_affine_4bpp(&obj, vector_row, line, &vector_left);
      u32 plain_width =
          render_scanline_obj_affine_4bpp_generic(&obj, plain_row, line, &plain_left);
      ASSERT_EQ(vector_width, plain_width) << "round " << round;
      ASSERT_EQ(vector_left, plain_left) << "round " << round;
      ASSERT_EQ(0, memcmp(vector_row, plain_row, plain_width * 2))
          << "round " << round << " line " << line;
      // Boxes of at most 32 pixels on the screen go straight into the line.
      if (box_width > 32) continue;
      video_2d_obj_struct inside = obj;
      inside.x = (s16)(in.random() % (257 - box_width));
      alignas(16) u16 vector_line[272], plain_line[272];
      in.fill16(vector_line, 272);
      memcpy(plain_line, vector_line, sizeof(plain_line));
      u32 vector_bits = render_scanline_obj_affine_row_4bpp(&inside, vector_line + 8, line);
      u32 plain_bits = render_scanline_obj_affine_row_4bpp_generic(&inside, plain_line + 8, line);
      ASSERT_EQ(vector_bits, plain_bits) << "direct, round " << round << " line " << line;
      ASSERT_EQ(0, memcmp(vector_line, plain_line, sizeof(plain_line)))
          << "direct, round " << round << " line " << line;
    }
  }
}

TEST(Video2dKernels, ColourEffectsEqualTwin) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    alignas(16) u8 buffers[1536], a[256], b[256], offsets[256];
    alignas(16) u8 vector_out[768], plain_out[768];
    alignas(16) u32 mask[8];
    in.fill6(buffers, sizeof(buffers));
    in.fill_coefficients(a);
    in.fill_coefficients(b);
    in.fill_coefficients(offsets);
    in.fill_mask(mask);
    render_scanline_color_effects_apply(vector_out, buffers, a, b);
    render_scanline_color_effects_apply_generic(plain_out, buffers, a, b);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 768)) << "apply, round " << round;
    render_scanline_color_effects_apply_offset(vector_out, buffers, a, b, offsets);
    render_scanline_color_effects_apply_offset_generic(plain_out, buffers, a, b, offsets);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 768)) << "offset, round " << round;
    u32 evy = in.random() % 32;
    u32 darken = round & 1;
    render_scanline_shade(vector_out, buffers, darken, evy, mask);
    render_scanline_shade_generic(plain_out, buffers, darken, evy, mask);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 768)) << "shade, round " << round;

    // Coefficient set-ups: darken and brighten fill every pixel, blend
    // writes only the masked ones over what is there.
    alignas(16) u8 vector_coefficients[3][256], plain_coefficients[3][256];
    in.fill_coefficients(vector_coefficients[0]);
    in.fill_coefficients(vector_coefficients[1]);
    in.fill_coefficients(vector_coefficients[2]);
    memcpy(plain_coefficients, vector_coefficients, sizeof(plain_coefficients));
    u32 evb = in.random() % 32;
    switch (round % 3) {
      case 0:
        render_scanline_color_effects_setup_darken(vector_coefficients[0], vector_coefficients[1],
                                                   evy, mask);
        render_scanline_color_effects_setup_darken_generic(plain_coefficients[0],
                                                           plain_coefficients[1], evy, mask);
        break;
      case 1:
        render_scanline_color_effects_setup_brighten(vector_coefficients[0], vector_coefficients[1],
                                                     vector_coefficients[2], evy, mask);
        render_scanline_color_effects_setup_brighten_generic(
            plain_coefficients[0], plain_coefficients[1], plain_coefficients[2], evy, mask);
        break;
      default:
        render_scanline_color_effects_setup_blend(vector_coefficients[0], vector_coefficients[1],
                                                  evy, evb, mask);
        render_scanline_color_effects_setup_blend_generic(plain_coefficients[0],
                                                          plain_coefficients[1], evy, evb, mask);
        break;
    }
    ASSERT_EQ(0, memcmp(vector_coefficients, plain_coefficients, sizeof(plain_coefficients)))
        << "set-up " << round % 3 << ", round " << round;
  }
}

// Gathering and the brightness change in one pass against the two passes
// it replaces (gathering into a split line, then shading it into the host
// row), plain and vector: every set of the five layers (none gives the
// backdrop alone), brightening and darkening over the range of EVY (from 16
// up clamped), the master brightness off, up and down, and masks with
// empty, full, half and mixed words (windows and the first targets reach
// the kernel only through the mask and the sets).
TEST(Video2dKernels, GatherAndShadeInOnePassEqualsTwoPasses) {
  static const struct {
    u32 darken, evy, factor, up;
  } cases[] = {
      {0, 0, 0, 0},  {0, 1, 0, 0},  {0, 8, 3, 1},  {0, 16, 0, 0}, {0, 31, 15, 1},
      {1, 0, 15, 0}, {1, 7, 0, 0},  {1, 16, 5, 1}, {1, 31, 0, 0}, {1, 20, 15, 0},
  };
  KernelInputs in;
  for (u32 round = 0; round < 4; round++) {
    for (u32 layers = 0; layers < 32; layers++) {
      alignas(16) u16 lines[5][8 + 256];
      alignas(16) u32 sets[6][8], mask[8];
      u16 *layer_lines[5];
      for (u32 layer = 0; layer < 5; layer++) {
        in.fill16(lines[layer], 8 + 256);
        in.fill_mask(sets[layer]);
        layer_lines[layer] = lines[layer];
      }
      in.fill_mask(sets[5]);
      in.fill_mask(mask);
      u16 backdrop = in.random();
      for (const auto &c : cases) {
        u32 coefficient = 32 - 2 * c.factor, offset = c.up ? 126 * c.factor + 16 : 16;
        if (c.factor == 0) offset = 0;
        alignas(16) u8 split[768];
        alignas(16) u32 two_pass[256], plain[256], vector[256];
        render_scanline_gather_split(split, layer_lines, sets[0], layers, backdrop, nullptr);
        render_scanline_shade_convert_32_1x(two_pass, split, c.darken, c.evy, mask, coefficient,
                                            offset);
        render_scanline_gather_shade_convert_32_1x_generic(plain, layer_lines, sets[0], layers,
                                                           backdrop, mask, c.darken, c.evy,
                                                           coefficient, offset);
        render_scanline_gather_shade_convert_32_1x(vector, layer_lines, sets[0], layers, backdrop,
                                                   mask, c.darken, c.evy, coefficient, offset);
        ASSERT_EQ(0, memcmp(plain, two_pass, sizeof(plain)))
            << "plain, layers " << layers << ", evy " << c.evy << ", round " << round;
        ASSERT_EQ(0, memcmp(vector, two_pass, sizeof(vector)))
            << "vector, layers " << layers << ", darken " << c.darken << ", evy " << c.evy
            << ", round " << round;
      }
    }
  }
}

// Gathering the front colours and the alpha blend in one pass against the
// two passes it replaces, plain and vector (the vector form where
// render_scanline_gather_blend_exact holds: coefficients summing to at most
// 32, a master offset that is a multiple of 8): every set of the five
// layers, EVA and EVB at and past their edges, the master brightness off,
// up and down.
TEST(Video2dKernels, GatherAndBlendInOnePassEqualsTwoPasses) {
  static const struct {
    u32 eva, evb, factor, up;
    bool exact;
  } cases[] = {
      {16, 0, 0, 0, true},   {0, 16, 0, 0, true},  {8, 8, 0, 0, true},   {0, 0, 0, 0, true},
      {5, 11, 4, 1, true},   {7, 3, 15, 0, true},  {31, 1, 8, 1, false}, {9, 8, 0, 0, false},
      {12, 4, 3, 1, false},  {1, 15, 2, 0, true},
  };
  KernelInputs in;
  for (u32 round = 0; round < 4; round++) {
    for (u32 layers = 0; layers < 32; layers++) {
      alignas(16) u16 lines[5][8 + 256];
      alignas(16) u32 sets[6][8], mask[8];
      alignas(16) u8 planes[1536];
      u16 *layer_lines[5];
      for (u32 layer = 0; layer < 5; layer++) {
        in.fill16(lines[layer], 8 + 256);
        in.fill_mask(sets[layer]);
        layer_lines[layer] = lines[layer];
      }
      in.fill_mask(sets[5]);
      in.fill_mask(mask);
      in.fill6(planes + 768, 768);
      u16 backdrop = in.random();
      for (const auto &c : cases) {
        u32 coefficient = 32 - 2 * c.factor, offset = c.up ? 126 * c.factor + 16 : 16;
        if (c.factor == 0) offset = 0;
        ASSERT_EQ(c.exact, render_scanline_gather_blend_exact(c.eva, c.evb, offset))
            << "eva " << c.eva << ", evb " << c.evb << ", offset " << offset;
        alignas(16) u32 two_pass[256], plain[256], vector[256];
        render_scanline_gather_split(planes, layer_lines, sets[0], layers, backdrop, nullptr);
        render_scanline_blend_convert_32_1x(two_pass, planes, c.eva, c.evb, mask, coefficient,
                                            offset);
        render_scanline_gather_blend_convert_32_1x_generic(plain, layer_lines, sets[0], layers,
                                                           backdrop, planes + 768, c.eva, c.evb,
                                                           mask, coefficient, offset);
        ASSERT_EQ(0, memcmp(plain, two_pass, sizeof(plain)))
            << "plain, layers " << layers << ", eva " << c.eva << ", round " << round;
        if (!c.exact) continue;
        render_scanline_gather_blend_convert_32_1x(vector, layer_lines, sets[0], layers, backdrop,
                                                   planes + 768, c.eva, c.evb, mask, coefficient,
                                                   offset);
        ASSERT_EQ(0, memcmp(vector, two_pass, sizeof(vector)))
            << "vector, layers " << layers << ", eva " << c.eva << ", evb " << c.evb
            << ", offset " << offset << ", round " << round;
      }
    }
  }
}

// A colour effect's last pass and the host conversion in one: the vector
// forms against their twins for master brightness up, down and off, and
// with it off (coefficient 32, offset 0) the same as the effect followed by
// the plain conversion.
TEST(Video2dKernels, EffectsIntoTheHostRowEqualTwin) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    alignas(16) u8 buffers[1536], a[256], b[256], offsets[256], line[768];
    alignas(16) u32 mask[8], vector_out[256], plain_out[256], separate[256];
    in.fill6(buffers, sizeof(buffers));
    in.fill_coefficients(a);
    in.fill_coefficients(b);
    in.fill_coefficients(offsets);
    in.fill_mask(mask);
    u32 factor = in.random() % 16;
    u32 coefficient = 32 - 2 * factor, offset = (round & 1) ? 126 * factor + 16 : 16;
    if (round % 3 == 0) coefficient = 32, offset = 0;
    const u8 *brighten = (round & 2) ? offsets : nullptr;
    render_scanline_color_effects_convert_32_1x(vector_out, buffers, a, b, brighten, coefficient,
                                                offset);
    render_scanline_color_effects_convert_32_1x_generic(plain_out, buffers, a, b, brighten,
                                                        coefficient, offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "blend, round " << round;
    if (round % 3 == 0) {
      if (brighten)
        render_scanline_color_effects_apply_offset_generic(line, buffers, a, b, offsets);
      else
        render_scanline_color_effects_apply_generic(line, buffers, a, b);
      render_scanline_color_convert_direct_32_1x_generic(line, separate);
      ASSERT_EQ(0, memcmp(plain_out, separate, 1024)) << "blend, plain, round " << round;
    }
    // The blend alone, its coefficients made from the mask (EVA and EVB
    // over the whole register range, from 16 up clamped to 32).
    u32 eva = in.random() % 32, evb = in.random() % 32;
    render_scanline_blend_convert_32_1x(vector_out, buffers, eva, evb, mask, coefficient, offset);
    render_scanline_blend_convert_32_1x_generic(plain_out, buffers, eva, evb, mask, coefficient,
                                                offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "blend alone, round " << round;
    render_scanline_color_effects_setup_blend_base(a, b, eva, evb, mask);
    render_scanline_color_effects_convert_32_1x_generic(separate, buffers, a, b, nullptr,
                                                        coefficient, offset);
    ASSERT_EQ(0, memcmp(plain_out, separate, 1024)) << "blend alone, plain, round " << round;
    // EVA + EVB at most 16 (no clamp needed), every master brightness.
    eva = in.random() % 17;
    evb = in.random() % (17 - eva);
    render_scanline_blend_convert_32_1x(vector_out, buffers, eva, evb, mask, coefficient, offset);
    render_scanline_blend_convert_32_1x_generic(plain_out, buffers, eva, evb, mask, coefficient,
                                                offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "blend alone, sum 16, round " << round;
    u32 evy = in.random() % 32, darken = (round >> 2) & 1;
    render_scanline_shade_convert_32_1x(vector_out, buffers, darken, evy, mask, coefficient, offset);
    render_scanline_shade_convert_32_1x_generic(plain_out, buffers, darken, evy, mask, coefficient,
                                                offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "shade, round " << round;
    if (round % 3 == 0) {
      render_scanline_shade_generic(line, buffers, darken, evy, mask);
      render_scanline_color_convert_direct_32_1x_generic(line, separate);
      ASSERT_EQ(0, memcmp(plain_out, separate, 1024)) << "shade, plain, round " << round;
    }
  }
}

// The capture's sources by hand: A is 6-bit (40, 20, 10), from the 2D line
// (always opaque) or the 3D line (opaque where its alpha is not 0); B is
// (10, 20, 30) with or without bit 15. A source counts only where opaque;
// the result is opaque where a source that counts has a weight above 0.
TEST(Video2dKernels, CaptureFollowsTheSourcesAlphaBits) {
  const u16 b_color = 10 | 20 << 5 | 30 << 10;
  const struct {
    u32 mode_a, alpha_3d, blend, eva, evb;
    bool b_opaque, b_present;
    u16 expected;
  } cases[] = {
      {1, 0, 1, 8, 8, true, true, 15 | 15 << 5 | 17 << 10 | 0x8000},
      {1, 0, 1, 8, 8, false, true, 10 | 5 << 5 | 2 << 10 | 0x8000},
      {1, 0, 1, 0, 16, false, true, 0},
      {1, 0, 1, 0, 16, true, true, b_color | 0x8000},
      {1, 0, 1, 8, 8, true, false, 10 | 5 << 5 | 2 << 10 | 0x8000},
      {2, 0, 1, 16, 0, true, true, 0},
      {2, 0, 1, 8, 8, true, true, 5 | 10 << 5 | 15 << 10 | 0x8000},
      {2, 31, 1, 8, 8, false, true, 10 | 5 << 5 | 2 << 10 | 0x8000},
      {2, 31, 1, 16, 0, false, true, 20 | 10 << 5 | 5 << 10 | 0x8000},
      {2, 0, 0, 0, 0, true, true, 20 | 10 << 5 | 5 << 10},
      {0, 0, 0, 0, 0, true, true, b_color | 0x8000},
      {0, 0, 0, 0, 0, false, true, b_color},
      {0, 0, 0, 0, 0, true, false, 0},
  };
  for (const auto &c : cases) {
    capture_settings_struct settings = {};
    settings.width = 128;
    settings.mode_a = (u8)c.mode_a;
    settings.mode_b = c.mode_a == 1 && !c.blend ? 0 : 3;
    settings.blend = (u8)c.blend;
    settings.blend_a = (u8)c.eva;
    settings.blend_b = (u8)c.evb;
    alignas(16) u8 line[768];
    memset(line, 40, 256);
    memset(line + 256, 20, 256);
    memset(line + 512, 10, 256);
    alignas(16) u32 layer_3d[256];
    for (u32 &color : layer_3d) color = 40 | 20 << 8 | 10 << 16 | c.alpha_3d << 24;
    alignas(16) u16 source_b[256], dest[256];
    for (u16 &pixel : source_b) pixel = b_color | (c.b_opaque ? 0x8000 : 0);
    memset(dest, 0xAA, sizeof(dest));
    render_scanline_capture(&settings, dest, c.b_present ? source_b : nullptr, line, layer_3d);
    for (u32 x = 0; x < 128; x++)
      ASSERT_EQ(dest[x], c.expected) << "mode_a " << c.mode_a << " alpha " << c.alpha_3d << " eva "
                                     << c.eva << " evb " << c.evb << " b " << c.b_opaque
                                     << c.b_present << " pixel " << x;
    EXPECT_EQ(dest[128], 0xAAAA);
  }
}

TEST(Video2dKernels, ConvertersAndCaptureEqualTwin) {
  KernelInputs in;
  for (u32 round = 0; round < kRounds; round++) {
    alignas(16) u8 line_a[768], line_b[768];
    alignas(16) u32 vector_out[512], plain_out[512];
    in.fill6(line_a, 768);
    in.fill6(line_b, 768);
    render_scanline_color_convert_direct_32_1x(line_a, vector_out);
    render_scanline_color_convert_direct_32_1x_generic(line_a, plain_out);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "direct 1x, round " << round;
    render_scanline_color_convert_direct_32_2x(line_a, line_b, vector_out);
    render_scanline_color_convert_direct_32_2x_generic(line_a, line_b, plain_out);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 2048)) << "direct 2x, round " << round;

    // Master brightness: up and down for every factor below 16.
    u32 factor = in.random() % 16;
    u32 up = round & 1;
    u32 coefficient = 32 - 2 * factor, offset = up ? 126 * factor + 16 : 16;
    render_scanline_color_convert_shade_32_1x(line_a, vector_out, coefficient, offset);
    render_scanline_color_convert_shade_32_1x_generic(line_a, plain_out, coefficient, offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 1024)) << "shade 1x, round " << round;
    render_scanline_color_convert_shade_32_2x(line_a, line_b, vector_out, coefficient, offset);
    render_scanline_color_convert_shade_32_2x_generic(line_a, line_b, plain_out, coefficient, offset);
    ASSERT_EQ(0, memcmp(vector_out, plain_out, 2048)) << "shade 2x, round " << round;

    capture_settings_struct settings = {};
    settings.width = (round & 2) ? 128 : 256;
    settings.blend_a = in.random() % 17;
    settings.blend_b = round % 5 == 0 ? 0 : in.random() % 17;
    alignas(16) u16 source_b[256], vector_capture[256], plain_capture[256];
    in.fill16(source_b, 256);
    memset(vector_capture, 0xAA, sizeof(vector_capture));
    memset(plain_capture, 0xAA, sizeof(plain_capture));
    render_scanline_capture_direct(&settings, vector_capture, line_a);
    render_scanline_capture_direct_generic(&settings, plain_capture, line_a);
    ASSERT_EQ(0, memcmp(vector_capture, plain_capture, 512)) << "capture, round " << round;
    const u16 *b = (round & 4) ? nullptr : source_b;
    render_scanline_capture_blended(&settings, vector_capture, b, line_a);
    render_scanline_capture_blended_generic(&settings, plain_capture, b, line_a);
    ASSERT_EQ(0, memcmp(vector_capture, plain_capture, 512)) << "blended, round " << round;
  }
}

}  // namespace
