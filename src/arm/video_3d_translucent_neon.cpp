// NEON form of the usual translucent batch in one pass (the depth test,
// texturing, alpha test, blend, merge and writeback that the general flush
// runs as separate stages with the working set's arrays between them, each
// stage with its own loop, loads and stores). The plain twin in
// video_3d_translucent.cpp is its oracle.
#include "video_3d_internal.h"

#ifdef __ARM_NEON
#include <arm_neon.h>

namespace {

// Eight bytes of all ones then eight of zero: loaded at 8 - n, the lanes of
// a line's last n pixels.
alignas(16) const u8 line_end_lanes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0,    0,    0,    0,    0,    0,    0,    0};

// Eight palette words of the texels at eight times the indexes (two
// vectors of four; the loads shift them back): the indexes go to core
// registers two at a time and the words come back the same way. Two
// scratch registers (the compiler's choice) serve all four pairs: fixed
// ones took four core registers, and the line loop's pointers then went
// to the stack. The words are split into their byte planes in the same
// block: as intrinsics the unzips, which rewrite both their operands, cost
// GCC a register copy for nearly every one of them.
inline uint8x8x4_t gather_texels(uint32x4_t low, uint32x4_t high, const u8 *data,
                                 const u32 *palette) {
  uint32x4_t a, b;
  u32 t0, t1;
#define GATHER_TEXEL_PAIR(from, to)                 \
  "vmov        %[t0], %[t1], " from "\n\t"           \
  "ldrb        %[t0], [%[data], %[t0], lsr #3]\n\t"  \
  "ldrb        %[t1], [%[data], %[t1], lsr #3]\n\t"  \
  "ldr         %[t0], [%[palette], %[t0], lsl #2]\n\t" \
  "ldr         %[t1], [%[palette], %[t1], lsl #2]\n\t" \
  "vmov        " to ", %[t0], %[t1]\n\t"
  asm(GATHER_TEXEL_PAIR("%e[low]", "%e[a]") GATHER_TEXEL_PAIR("%f[low]", "%f[a]")
      GATHER_TEXEL_PAIR("%e[high]", "%e[b]") GATHER_TEXEL_PAIR("%f[high]", "%f[b]")
      // Bytes 0 and 2 of each word to a, 1 and 3 to b; each split again:
      // red and blue in a's halves, green and alpha in b's.
      "vuzp.8      %q[a], %q[b]\n\t"
      "vuzp.8      %e[a], %f[a]\n\t"
      "vuzp.8      %e[b], %f[b]"
      : [a] "=&w"(a), [b] "=&w"(b), [t0] "=&r"(t0), [t1] "=&r"(t1)
      : [low] "w"(low), [high] "w"(high), [data] "r"(data), [palette] "r"(palette)
      : "memory");
#undef GATHER_TEXEL_PAIR
  uint8x16_t red_blue = vreinterpretq_u8_u32(a), green_alpha = vreinterpretq_u8_u32(b);
  return {{vget_low_u8(red_blue), vget_low_u8(green_alpha), vget_high_u8(red_blue),
           vget_high_u8(green_alpha)}};
}

// Eight times the texel indexes of a step's eight pixels, its coordinates
// as render_polygon_interpolate_uv forms them: the top halves of base +
// delta * step, which an adding narrow takes straight from the product
// (no copy of the base to accumulate in), wrapped, then u + v * width.
// deltas: u's delta, v's, the texture's width (lanes 0-2, taken by lane,
// so it must lie in d0-d7). In one block: as intrinsics GCC copied the
// narrowed halves into place one register at a time.
inline void texel_indexes(uint32x4_t &low, uint32x4_t &high, uint32x4_t product_low,
                          uint32x4_t product_high, int32x4_t base_u, int32x4_t base_v,
                          int16x4_t deltas, uint16x8_t u_mask, uint16x8_t v_mask) {
  uint16x8_t u, v;
  asm("vshrn.i32   %e[v], %q[product_low], #16\n\t"
      "vshrn.i32   %f[v], %q[product_high], #16\n\t"
      "vmull.s16   %q[low], %e[v], %P[deltas][0]\n\t"
      "vmull.s16   %q[high], %f[v], %P[deltas][0]\n\t"
      "vaddhn.i32  %e[u], %q[low], %q[base_u]\n\t"
      "vaddhn.i32  %f[u], %q[high], %q[base_u]\n\t"
      "vmull.s16   %q[low], %e[v], %P[deltas][1]\n\t"
      "vmull.s16   %q[high], %f[v], %P[deltas][1]\n\t"
      "vaddhn.i32  %e[v], %q[low], %q[base_v]\n\t"
      "vaddhn.i32  %f[v], %q[high], %q[base_v]\n\t"
      "vand        %q[u], %q[u], %q[u_mask]\n\t"
      "vand        %q[v], %q[v], %q[v_mask]\n\t"
      "vmovl.u16   %q[low], %e[u]\n\t"
      "vmovl.u16   %q[high], %f[u]\n\t"
      "vmlal.u16   %q[low], %e[v], %P[deltas][2]\n\t"
      "vmlal.u16   %q[high], %f[v], %P[deltas][2]"
      : [low] "=&w"(low), [high] "=&w"(high), [u] "=&w"(u), [v] "=&w"(v)
      : [product_low] "w"(product_low), [product_high] "w"(product_high), [base_u] "w"(base_u),
        [base_v] "w"(base_v), [deltas] "x"(deltas), [u_mask] "w"(u_mask), [v_mask] "w"(v_mask));
}

// ((v + 1)(t + 1) - 1) >> shift as v + t + v t.
template <int shift>
inline uint8x8_t modulate(uint8x8_t v, uint8x8_t t) {
  return vshrn_n_u16(vmlal_u8(vaddl_u8(v, t), v, t), shift);
}

// The low halves of eight 32-bit lanes, in order: one unzip instead of
// two narrowing moves and the moves that pair their results.
inline uint16x8_t even_halves(uint32x4_t low, uint32x4_t high) {
  return vuzpq_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high)).val[0];
}

// vst4_u8 of four planes. GCC placed a uint8x8x4_t's planes in four
// consecutive registers through the stack (four stores and a load every
// step); fixed registers let it compute them there.
inline void store_planes(u8 *to, uint8x8_t p0, uint8x8_t p1, uint8x8_t p2, uint8x8_t p3) {
  register uint8x8_t d28 asm("d28") = p0;
  register uint8x8_t d29 asm("d29") = p1;
  register uint8x8_t d30 asm("d30") = p2;
  register uint8x8_t d31 asm("d31") = p3;
  asm volatile("vst4.8      {d28, d29, d30, d31}, [%[to]]"
               :
               : [to] "r"(to), "w"(d28), "w"(d29), "w"(d30), "w"(d31)
               : "memory");
}

inline bool none(uint8x8_t lanes) { return vget_lane_u64(vreinterpret_u64_u8(lanes), 0) == 0; }

// 32-bit lanes of all ones where the byte lanes 0-3 (4-7) are set.
inline uint32x4_t widen_low(int16x8_t lanes) {
  return vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(lanes)));
}
inline uint32x4_t widen_high(int16x8_t lanes) {
  return vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(lanes)));
}

// Depth compared and kept as 24-bit values in the top of the word (shifted
// up by 8), so one constant serves the test and, inserted below a tile
// word's top byte, the depth update.
template <bool blend, bool fog, bool depth_update>
u32 translucent_lines(u32 *color_tile, u32 *depth_tile, u8 *id_tile, u32 row_width,
                      const span_line_struct *lines, u32 height,
                      const translucent_batch_struct *batch) {
  static const u32 lane_offsets[4] = {0, 1, 2, 3};
  const texture_cache_element_struct *element = batch->element;
  const u8 *data = (const u8 *)element->data;
  const u32 *palette = element->palette;
  // The coordinates wrapped before their last shift right by 3: eight
  // times the texel index, which the gather's loads shift back.
  const uint16x8_t u_mask = vdupq_n_u16((u16)((element->width - 1) << 3));
  const uint16x8_t v_mask = vdupq_n_u16((u16)((element->height - 1) << 3));
  const uint32x4_t depth_high = vdupq_n_u32(batch->depth << 8);
  const uint32x4_t word = vdupq_n_u32(batch->depth | batch->polygon_id << 24);
  const uint8x8_t red = vdup_n_u8((u8)batch->color), green = vdup_n_u8((u8)(batch->color >> 8)),
                  blue = vdup_n_u8((u8)(batch->color >> 16));
  const uint8x8_t alpha = vdup_n_u8((u8)batch->alpha), thirty_one = vdup_n_u8(31);
  const uint8x8_t reference = vdup_n_u8((u8)batch->alpha_reference);
  const uint8x8_t id = vdup_n_u8((u8)batch->polygon_id);
  u32 kept = 0;
  for (const span_line_struct *line = lines, *end = lines + height; line != end;
       line++, color_tile += row_width, depth_tile += row_width, id_tile += row_width) {
    const u32 count = line->count, x = line->x;
    // Pixel i's step is (i * reciprocal) >> 16 of the product's low word.
    // A step's second four products are its first four's plus four
    // reciprocals, and the next step's first four theirs plus four again:
    // one vector fewer held over the loop than a step of eight.
    const uint32x4_t reciprocal = vdupq_n_u32(reciprocal_table_u[count]);
    uint32x4_t product_low = vmulq_u32(vld1q_u32(lane_offsets), reciprocal), product_high;
    const uint32x4_t product_four = vshlq_n_u32(reciprocal, 2);
    const int32x4_t base_u =
        vdupq_n_s32((s32)(((u32)(s32)line->u << 15) + (line->u_delta > 0 ? 0x400 : 0)));
    const int32x4_t base_v =
        vdupq_n_s32((s32)(((u32)(s32)line->v << 15) + (line->v_delta > 0 ? 0x400 : 0)));
    // The deltas and the texture's width as lanes of one vector: the
    // multiplications take them by lane.
    const int16x4_t deltas = vcreate_s16((u64)(u16)line->u_delta |
                                         (u64)(u16)line->v_delta << 16 |
                                         (u64)element->width << 32);
    u32 *color_row = color_tile + x, *depth_row = depth_tile + x;
    u8 *id_row = id_tile + x;
    for (u32 j = 0; j < count; j += 8, product_low = vaddq_u32(product_high, product_four)) {
      product_high = vaddq_u32(product_low, product_four);
      const uint32x4_t depth_low_lanes = vld1q_u32(depth_row + j);
      const uint32x4_t depth_high_lanes = vld1q_u32(depth_row + j + 4);
      uint8x8_t pass = vmovn_u16(even_halves(vcgtq_u32(vshlq_n_u32(depth_low_lanes, 8), depth_high),
                                             vcgtq_u32(vshlq_n_u32(depth_high_lanes, 8), depth_high)));
      const u32 left = count - j;
      if (left < 8) pass = vand_u8(pass, vld1_u8(line_end_lanes + 8 - left));
      if (none(pass)) continue;

      uint32x4_t index_low, index_high;
      texel_indexes(index_low, index_high, product_low, product_high, base_u, base_v, deltas,
                    u_mask, v_mask);
      uint8x8x4_t texel = gather_texels(index_low, index_high, data, palette);

      const uint8x8_t source_alpha = modulate<5>(alpha, vand_u8(texel.val[3], thirty_one));
      pass = vand_u8(pass, vcgt_u8(source_alpha, reference));
      if (none(pass)) continue;
      kept = 1;

      uint8x8x4_t dest = vld4_u8((const u8 *)(color_row + j));
      const uint8x8_t dest_alpha = vand_u8(dest.val[3], thirty_one);
      uint8x8x4_t out;
      for (u32 c = 0; c < 3; c++) {
        const uint8x8_t vertex = c == 0 ? red : c == 1 ? green : blue;
        out.val[c] = modulate<6>(vertex, texel.val[c]);
      }
      if (blend) {
        const uint8x8_t dest_clear = vceq_u8(dest_alpha, vdup_n_u8(0));
        const uint8x8_t source_weight = vbsl_u8(dest_clear, thirty_one, source_alpha);
        const uint8x8_t dest_weight = vbic_u8(vsub_u8(thirty_one, source_alpha), dest_clear);
        for (u32 c = 0; c < 3; c++) {
          uint16x8_t sum = vaddw_u8(vmull_u8(out.val[c], source_weight), out.val[c]);
          out.val[c] = vshrn_n_u16(vmlal_u8(sum, dest.val[c], dest_weight), 5);
        }
      }
      out.val[3] = vmax_u8(source_alpha, dest_alpha);

      // The merge: a translucent pixel over one of its own polygon id is
      // dropped; a solid one leaves the id, a translucent one sets it.
      const uint8x8_t under = vld1_u8(id_row + j);
      const uint8x8_t solid = vceq_u8(source_alpha, thirty_one);
      pass = vbic_u8(pass, vbic_u8(vceq_u8(under, id), solid));
      vst1_u8(id_row + j, vbsl_u8(vbic_u8(pass, solid), id, under));
      // The fog flag: set for a solid pixel, else the one beneath's.
      if (fog)
        out.val[3] = vorr_u8(out.val[3], vand_u8(vorr_u8(solid, dest.val[3]), vdup_n_u8(0x80)));
      store_planes((u8 *)(color_row + j), vbsl_u8(pass, out.val[0], dest.val[0]),
                   vbsl_u8(pass, out.val[1], dest.val[1]), vbsl_u8(pass, out.val[2], dest.val[2]),
                   vbsl_u8(pass, out.val[3], dest.val[3]));

      const int16x8_t pass16 = vmovl_s8(vreinterpret_s8_u8(pass));
      const int16x8_t solid16 = vmovl_s8(vreinterpret_s8_u8(vand_u8(pass, solid)));
      // The depths loaded again rather than held over the step (nothing
      // in it writes them; held, they were spilled).
      uint32x4_t depth_low = vld1q_u32(depth_row + j), depth_high_out = vld1q_u32(depth_row + j + 4);
      if (depth_update) {
        depth_low = vbslq_u32(widen_low(pass16), vsriq_n_u32(depth_low, depth_high, 8), depth_low);
        depth_high_out = vbslq_u32(widen_high(pass16), vsriq_n_u32(depth_high_out, depth_high, 8),
                                   depth_high_out);
      }
      vst1q_u32(depth_row + j, vbslq_u32(widen_low(solid16), word, depth_low));
      vst1q_u32(depth_row + j + 4, vbslq_u32(widen_high(solid16), word, depth_high_out));
    }
  }
  return kept;
}

template <bool blend>
u32 (*choose(bool fog, bool depth_update))(u32 *, u32 *, u8 *, u32, const span_line_struct *,
                                           u32, const translucent_batch_struct *) {
  return fog ? (depth_update ? translucent_lines<blend, true, true>
                             : translucent_lines<blend, true, false>)
             : (depth_update ? translucent_lines<blend, false, true>
                             : translucent_lines<blend, false, false>);
}

}  // namespace

u32 render_polygon_translucent_paletted_constant(render_working_set_struct *,
                                                 u32 *color_tile, u32 *depth_tile, u8 *id_tile,
                                                 u32 row_width, const span_line_struct *lines,
                                                 u32 height, u32,
                                                 const translucent_batch_struct *batch) {
  auto lines_of = batch->blend ? choose<true>(batch->fog, batch->depth_update)
                               : choose<false>(batch->fog, batch->depth_update);
  return lines_of(color_tile, depth_tile, id_tile, row_width, lines, height, batch);
}

#endif
