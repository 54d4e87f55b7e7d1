// NEON forms of the small per-batch stages around the fragment kernels:
// the perspective steps of a batch of constant w, the colour planes of a
// batch of one colour, the word fills of the bin clears, and the tile
// loads and writebacks of translucent batches. Their plain twins in video_3d_stages.cpp are the
// oracles (and the forms of a build without NEON).
#include "video_3d_internal.h"

#ifdef __ARM_NEON
#include <arm_neon.h>

// (i * reciprocal) >> 16 for eight pixels a step: the low 32 bits of the
// product (what the twin's u32 product keeps) narrowed by their high half.
// A line ends with a whole vector, so up to 7 steps past the batch's end
// are written (the next line writes over those past its line's end).
void render_polygon_setup_perspective_steps_w_constant(s16 *steps, const span_line_struct *lines,
                                                       u32 height) {
  static const u32 lane_offsets[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint32x4_t first_low = vld1q_u32(lane_offsets), first_high = vld1q_u32(lane_offsets + 4);
  const uint32x4_t eight = vdupq_n_u32(8);
  for (const span_line_struct *line = lines, *end = lines + height; line != end; line++) {
    const u32 c = line->count;
    const uint32x4_t reciprocal = vdupq_n_u32(reciprocal_table_u[c]);
    uint32x4_t low = first_low, high = first_high;
    for (u32 j = 0; j < c; j += 8) {
      uint16x8_t step = vcombine_u16(vshrn_n_u32(vmulq_u32(low, reciprocal), 16),
                                     vshrn_n_u32(vmulq_u32(high, reciprocal), 16));
      vst1q_s16(steps + j, vreinterpretq_s16_u16(step));
      low = vaddq_u32(low, eight);
      high = vaddq_u32(high, eight);
    }
    steps += c;
  }
}

// Sixteen pixels of each plane a step: up to 15 entries past the end.
void render_polygon_fill_rgb(u8 (*rgb)[WORKING_SET_ENTRIES], u32 r, u32 g, u32 b, u32 pixels) {
  const uint8x16_t red = vdupq_n_u8(r), green = vdupq_n_u8(g), blue = vdupq_n_u8(b);
  u8 *plane_r = rgb[0], *plane_g = rgb[1], *plane_b = rgb[2];
  for (u32 k = 0; k < pixels; k += 16) {
    vst1q_u8(plane_r + k, red);
    vst1q_u8(plane_g + k, green);
    vst1q_u8(plane_b + k, blue);
  }
}

// Sixteen words a step as two stores of four registers each (the
// compiler's form of the loop kept one store a register and moved four
// pointers), then the rest one at a time.
void render_polygon_set_buffer32(u32 *buffer, u32 value, u32 count) {
  u32 blocks = count / 16;
  if (blocks) {
    asm volatile(
        "vdup.32 q8, %[value]\n\t"
        "vmov q9, q8\n\t"
        "1:\n\t"
        "vst1.32 {d16-d19}, [%[buffer]]!\n\t"
        "vst1.32 {d16-d19}, [%[buffer]]!\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "bne 1b\n\t"
        : [buffer] "+r"(buffer), [blocks] "+r"(blocks)
        : [value] "r"(value)
        : "d16", "d17", "d18", "d19", "cc", "memory");
  }
  for (u32 i = 0; i < count % 16; i++) buffer[i] = value;
}

// Whole vectors of each line: four words, sixteen ids a step.
void render_polygon_load_translucent(render_working_set_struct *working, const u32 *depth_tile,
                                     const u32 *color_tile, const u8 *id_tile, u32 row_width,
                                     const span_line_struct *lines, u32 height) {
  u32 *depth_out = working->reference_depth, *color_out = working->reference_colors;
  u8 *id_out = working->reference_id;
  for (const span_line_struct *line = lines, *end = lines + height; line != end; line++) {
    const u32 count = line->count, x = line->x;
    for (u32 j = 0; j < count; j += 4) {
      vst1q_u32(depth_out + j, vld1q_u32(depth_tile + x + j));
      vst1q_u32(color_out + j, vld1q_u32(color_tile + x + j));
    }
    for (u32 j = 0; j < count; j += 16) vst1q_u8(id_out + j, vld1q_u8(id_tile + x + j));
    depth_out += count;
    color_out += count;
    id_out += count;
    depth_tile += row_width;
    color_tile += row_width;
    id_tile += row_width;
  }
}

// Exactly each line's pixels: whole vectors, then the last vector of the
// line again where it ends inside one (it overlaps words already written
// with the same values), single words and ids for lines shorter than one.
void render_polygon_writeback_translucent(u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                          u32 row_width, const span_line_struct *lines,
                                          u32 height, const u32 *colors, const u32 *depth_words,
                                          const u8 *ids) {
  for (const span_line_struct *line = lines, *end = lines + height; line != end; line++) {
    const u32 count = line->count, x = line->x;
    u32 *color_row = color_tile + x, *depth_row = depth_tile + x;
    u8 *id_row = id_tile + x;
    if (count >= 4) {
      for (u32 j = 0; j + 4 <= count; j += 4) {
        vst1q_u32(color_row + j, vld1q_u32(colors + j));
        vst1q_u32(depth_row + j, vld1q_u32(depth_words + j));
      }
      vst1q_u32(color_row + count - 4, vld1q_u32(colors + count - 4));
      vst1q_u32(depth_row + count - 4, vld1q_u32(depth_words + count - 4));
    } else {
      for (u32 j = 0; j < count; j++) {
        color_row[j] = colors[j];
        depth_row[j] = depth_words[j];
      }
    }
    if (count >= 8) {
      for (u32 j = 0; j + 8 <= count; j += 8) vst1_u8(id_row + j, vld1_u8(ids + j));
      vst1_u8(id_row + count - 8, vld1_u8(ids + count - 8));
    } else {
      for (u32 j = 0; j < count; j++) id_row[j] = ids[j];
    }
    colors += count;
    depth_words += count;
    ids += count;
    color_tile += row_width;
    depth_tile += row_width;
    id_tile += row_width;
  }
}

#else

void render_polygon_load_translucent(render_working_set_struct *working, const u32 *depth_tile,
                                     const u32 *color_tile, const u8 *id_tile, u32 row_width,
                                     const span_line_struct *lines, u32 height) {
  render_polygon_load_translucent_generic(working, depth_tile, color_tile, id_tile, row_width,
                                          lines, height);
}

void render_polygon_writeback_translucent(u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                          u32 row_width, const span_line_struct *lines,
                                          u32 height, const u32 *colors, const u32 *depth_words,
                                          const u8 *ids) {
  render_polygon_writeback_translucent_generic(color_tile, depth_tile, id_tile, row_width, lines,
                                               height, colors, depth_words, ids);
}

void render_polygon_set_buffer32(u32 *buffer, u32 value, u32 count) {
  render_polygon_set_buffer32_generic(buffer, value, count);
}

void render_polygon_setup_perspective_steps_w_constant(s16 *steps, const span_line_struct *lines,
                                                       u32 height) {
  render_polygon_setup_perspective_steps_w_constant_generic(steps, lines, height);
}

void render_polygon_fill_rgb(u8 (*rgb)[WORKING_SET_ENTRIES], u32 r, u32 g, u32 b, u32 pixels) {
  render_polygon_fill_rgb_generic(rgb, r, g, b, pixels);
}

#endif
