// NEON forms of the batch writebacks: the opaque writeback of a batch's
// kept pixels into the tile (hand-written line loop) and the translucent
// merge with the pixels beneath. Their `_generic` twins in
// video_3d_kernels.cpp are the oracles.
#ifdef __ARM_NEON
#include <arm_neon.h>

#include "video_3d_internal.h"

// One step of four pixels of a line (see writeback_opaque).
#define WRITEBACK_OPAQUE_STEP                                                                  \
  "vld1.32     {d24[0]}, [%[masks]]!\n\t"                                                      \
  "vmovl.s8    q12, d24\n\t"                                                                   \
  "vmovl.s16   q12, d24\n\t"                                                                   \
  "vclt.s32    q13, %q[lanes], q8\n\t"                                                         \
  "vand        q12, q12, q13\n\t"                                                              \
  "vclt.s32    q13, %q[lanes], q9\n\t"                                                         \
  "vcge.s32    q15, %q[lanes], q10\n\t"                                                        \
  "vorr        q13, q13, q15\n\t"                                                              \
  "vbsl        q13, %q[edge_or], %q[depth_or]\n\t"                                             \
  "vld1.32     {d28-d29}, [%[depths]], %[depths_to_colors]\n\t"                                \
  "vorr        q13, q13, q14\n\t"                                                              \
  "vld1.32     {d28-d29}, [%Q[head]]\n\t"                                                      \
  "vbit        q14, q13, q12\n\t"                                                              \
  "vst1.32     {d28-d29}, [%Q[head]], %[tile_to_color]\n\t"                                    \
  "vld1.32     {d26-d27}, [%[depths]], %[colors_back]\n\t"                                     \
  "vorr        q13, q13, %q[color_or]\n\t"                                                     \
  "vld1.32     {d28-d29}, [%Q[head]]\n\t"                                                      \
  "vbit        q14, q13, q12\n\t"                                                              \
  "vst1.32     {d28-d29}, [%Q[head]], %[tile_back]\n\t"

// The opaque writeback, four pixels of a line a step, the whole line loop
// written by hand (the compiler's form spilled its pointers, formed each
// loop's end anew and reloaded the batch's arrays from the stack for every
// line): lanes past the line's end and masked lanes keep the tile's
// words. A pixel of a line of count c is an edge pixel when i < mark_left
// or i >= c - mark_right (signed: marks past the line's end make every
// pixel an edge pixel), so the marks need no holding to the count first;
// overlapping ends mark every pixel between them too. Without edge
// marking the edge pixels get the same bits as the others. Masks are 0 or 0xFF (as every stage writes them), so
// widening them with their sign gives the lane masks. The batch's arrays
// move on by whole vectors and are brought back to the line's end after
// it (the count left over is -3 to 0). Every line has pixels (the flush's
// batches hold only such lines), so the loop runs at least once untested;
// a line without any would only store four tile words back unchanged. The
// lane indexes stay 0-3: a line's later steps move its count and mark
// limits down by four instead (signed tests: they go below 0), so a line
// of one step (most lines) sets up no indexes.
// Inlined into both entries (arguments, batch record).
__attribute__((always_inline)) static inline void writeback_opaque(
    u32 *color_tile, u32 *depth_tile, u32 row_width, const span_line_struct *lines, u32 height,
    const u32 *colors, const u32 *depth_values, const u8 *masks, u32 depth_bits, u32 color_bits,
    bool edge_marking) {
  static const u32 lane_offsets[4] = {0, 1, 2, 3};
  const uint32x4_t first_lanes = vld1q_u32(lane_offsets);
  const uint32x4_t depth_or = vdupq_n_u32(depth_bits), color_or = vdupq_n_u32(color_bits);
  const uint32x4_t edge_or = vdupq_n_u32(depth_bits | (edge_marking ? 0x40000000 : 0));
  const span_line_struct *l = lines, *const end = lines + height;
  const u32 stride = row_width * 4;
  // The colour row and the batch's colours are reached from the depth row
  // and the batch's depths by post-increments of their distance and back
  // (wrapping arithmetic: any two arrays), which saves a pointer's move on
  // and its line start in every line.
  const u32 tile_to_color = (u32)((uintptr_t)color_tile - (uintptr_t)depth_tile);
  const u32 tile_back = 16 - tile_to_color;
  const u32 depths_to_colors = (u32)((uintptr_t)colors - (uintptr_t)depth_values);
  const u32 colors_back = 16 - depths_to_colors;
  // (x, count) of a line in one pair, the record pointer moved on to the
  // next line by the same load (the marks then lie 4 and 2 bytes back): x
  // becomes the tile pointer, count the pixels left.
  u64 head;
  u32 m;
  // Four in q11, set here: as an operand it took a saved register.
  asm volatile(
      "vmov.i32    q11, #4\n\t"
      "cmp         %[l], %[end]\n\t"
      "beq         9f\n"
      "1:\n\t"
      "ldrd        %Q[head], %R[head], [%[l]], #48\n\t"
      "ldrh        %[m], [%[l], #-4]\n\t"
      "vdup.32     q8, %R[head]\n\t"
      "vdup.32     q9, %[m]\n\t"
      "ldrh        %[m], [%[l], #-2]\n\t"
      "sub         %[m], %R[head], %[m]\n\t"
      "vdup.32     q10, %[m]\n\t"
      "add         %Q[head], %[depth_row], %Q[head], lsl #2\n\t"
      WRITEBACK_OPAQUE_STEP
      "subs        %R[head], %R[head], #4\n\t"
      "ble         3f\n"
      "4:\n\t"
      "vsub.i32    q8, q8, q11\n\t"
      "vsub.i32    q9, q9, q11\n\t"
      "vsub.i32    q10, q10, q11\n\t"
      WRITEBACK_OPAQUE_STEP
      "subs        %R[head], %R[head], #4\n\t"
      "bgt         4b\n"
      "3:\n\t"
      "add         %[masks], %[masks], %R[head]\n\t"
      "add         %[depths], %[depths], %R[head], lsl #2\n\t"
      "add         %[depth_row], %[depth_row], %[stride]\n\t"
      "cmp         %[l], %[end]\n\t"
      "bne         1b\n"
      "9:"
      : [l] "+r"(l), [depth_row] "+r"(depth_tile), [depths] "+r"(depth_values),
        [masks] "+r"(masks), [head] "=&r"(head), [m] "=&r"(m)
      : [end] "r"(end), [stride] "r"(stride), [tile_to_color] "r"(tile_to_color),
        [tile_back] "r"(tile_back), [depths_to_colors] "r"(depths_to_colors),
        [colors_back] "r"(colors_back), [lanes] "w"(first_lanes), [edge_or] "w"(edge_or),
        [depth_or] "w"(depth_or), [color_or] "w"(color_or)
      : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27",
        "d28", "d29", "d30", "d31", "cc", "memory");
}
#undef WRITEBACK_OPAQUE_STEP

void render_polygon_writeback_opaque(u32 *color_tile, u32 *depth_tile, u32 row_width,
                                     const span_line_struct *lines, u32 height, const u32 *colors,
                                     const u32 *depth_values, const u8 *masks, u32 depth_bits,
                                     u32 color_bits, bool edge_marking) {
  writeback_opaque(color_tile, depth_tile, row_width, lines, height, colors, depth_values, masks,
                   depth_bits, color_bits, edge_marking);
}

void render_polygon_writeback_opaque_batch(const render_batch_struct *batch, u32 row_width,
                                           bool edge_marking) {
  const render_working_set_struct *working = batch->working;
  video_3d_render_target_struct *render_target = batch->render_target;
  u32 offset = batch->scanline * row_width, attribute = batch->polygon->attribute;
  writeback_opaque(render_target->color_buffer_tile + offset,
                   render_target->depth_buffer_tile + offset, row_width, batch->lines,
                   batch->height, working->colors, working->depth_values,
                   working->occlusion_masks, render_batch_depth_bits(attribute),
                   render_batch_color_bits(attribute), edge_marking);
}

namespace {

// The steps of render_polygon_alpha_merge for one choice of fog and depth
// update (each a whole batch's, so chosen once: as lane masks they held two
// more vector registers and made the loop spill).
template <bool fog, bool depth_update>
void alpha_merge_steps(u32 *colors, u32 *depth_values, const u32 *reference_colors,
                       const u32 *reference_depth, u8 *reference_id, u32 polygon_id,
                       const u8 *pixel_alpha, u8 *masks, u32 pixels) {
  const uint8x8_t id = vdup_n_u8((u8)polygon_id), thirty_one = vdup_n_u8(31);
  const uint32x4_t id_bits = vdupq_n_u32(polygon_id << 24), low24 = vdupq_n_u32(0xFFFFFF);
  const uint32x4_t fog_bit = vdupq_n_u32(0x80000000);
  for (u32 k = 0; k < pixels; k += 8) {
    uint8x8_t under = vld1_u8(reference_id + k);
    uint8x8_t solid = vceq_u8(vld1_u8(pixel_alpha + k), thirty_one);
    uint8x8_t mask = vbic_u8(vld1_u8(masks + k), vbic_u8(vceq_u8(under, id), solid));
    vst1_u8(masks + k, mask);
    uint8x8_t pass = vtst_u8(mask, mask);
    vst1_u8(reference_id + k, vbsl_u8(vbic_u8(pass, solid), id, under));
    int16x8_t pass16 = vmovl_s8(vreinterpret_s8_u8(pass));
    int16x8_t solid16 = vmovl_s8(vreinterpret_s8_u8(solid));
    for (u32 half = 0; half < 2; half++) {
      u32 *c = colors + k + 4 * half, *d = depth_values + k + 4 * half;
      uint32x4_t p = vreinterpretq_u32_s32(
          vmovl_s16(half ? vget_high_s16(pass16) : vget_low_s16(pass16)));
      uint32x4_t o = vreinterpretq_u32_s32(
          vmovl_s16(half ? vget_high_s16(solid16) : vget_low_s16(solid16)));
      uint32x4_t reference_color = vld1q_u32(reference_colors + k + 4 * half);
      uint32x4_t reference = vld1q_u32(reference_depth + k + 4 * half);
      uint32x4_t color = vld1q_u32(c);
      // The fog flag: set for a solid pixel, else the one beneath's.
      if (fog) color = vbslq_u32(fog_bit, vorrq_u32(o, reference_color), color);
      vst1q_u32(c, vbslq_u32(p, color, reference_color));
      uint32x4_t word = vorrq_u32(vld1q_u32(d), id_bits);
      uint32x4_t depth = reference;
      if (depth_update) depth = vbslq_u32(p, vbslq_u32(low24, word, reference), reference);
      vst1q_u32(d, vbslq_u32(vandq_u32(p, o), word, depth));
    }
  }
}

}  // namespace

// The translucent merge, eight pixels a step, the last step a whole one
// too: the id test and the choices of the twin as lane masks.
void render_polygon_alpha_merge(u32 *colors, u32 *depth_values, const u32 *reference_colors,
                                const u32 *reference_depth, u8 *reference_id, u32 polygon_id,
                                const u8 *pixel_alpha, u8 *masks, u32 pixels, bool depth_update,
                                bool fog) {
  auto steps = fog ? (depth_update ? alpha_merge_steps<true, true> : alpha_merge_steps<true, false>)
                   : (depth_update ? alpha_merge_steps<false, true>
                                   : alpha_merge_steps<false, false>);
  steps(colors, depth_values, reference_colors, reference_depth, reference_id, polygon_id,
        pixel_alpha, masks, pixels);
}

#endif
