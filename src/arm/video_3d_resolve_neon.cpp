// NEON form of the resolve of a native row with edge marking: fog, edge
// identification and edge colours in one pass over the row, eight pixels a
// step. Its plain twin, video_3d_resolve_row_marked_1x_generic in
// video_3d_kernels.cpp (the fog, edge and edge-colour stages one after
// another), is the oracle.
#include "video_3d_internal.h"

#ifdef __ARM_NEON
#include <arm_neon.h>

namespace {

// The neighbour in n against the centre: t the polygon ids differ, n its
// 24-bit depth lies farther.
#define EDGE_NEIGHBOUR_TEST(center)                           \
  "veor %q[t], %q[n], %q[" center "]\n\t"                   \
  "vtst.32 %q[t], %q[t], %q[id_mask]\n\t"                   \
  "vshl.i32 %q[n], %q[n], #8\n\t"                           \
  "vcgt.u32 %q[n], %q[n], %q[c8]\n\t"

// One half of a group (four centres) in edge_ids_group: the centre's
// depth shifted into the top 24 bits, then for each neighbour (left and
// right from the centre vectors, up and down loaded and advanced) whether
// it lies farther and belongs to another polygon id, ORed together; ANDed
// with the centre's edge flag (bit 30 shifted to the sign and spread);
// where set the id (bits 27-29), elsewhere 8, narrowed into 16-bit lanes.
#define EDGE_IDS_HALF(center, before, after, half)           \
  "vshl.i32 %q[c8], %q[" center "], #8\n\t"                 \
  "vext.32 %q[n], %q[" before "], %q[" center "], #3\n\t"   \
  EDGE_NEIGHBOUR_TEST(center)                               \
  "vand %q[e], %q[n], %q[t]\n\t"                            \
  "vext.32 %q[n], %q[" center "], %q[" after "], #1\n\t"    \
  EDGE_NEIGHBOUR_TEST(center)                               \
  "vand %q[n], %q[n], %q[t]\n\t"                            \
  "vorr %q[e], %q[e], %q[n]\n\t"                            \
  "vld1.32 {%e[n], %f[n]}, [%[above]]!\n\t"                 \
  EDGE_NEIGHBOUR_TEST(center)                               \
  "vand %q[n], %q[n], %q[t]\n\t"                            \
  "vorr %q[e], %q[e], %q[n]\n\t"                            \
  "vld1.32 {%e[n], %f[n]}, [%[below]]!\n\t"                 \
  EDGE_NEIGHBOUR_TEST(center)                               \
  "vand %q[n], %q[n], %q[t]\n\t"                            \
  "vorr %q[e], %q[e], %q[n]\n\t"                            \
  "vshl.i32 %q[t], %q[" center "], #1\n\t"                  \
  "vshr.s32 %q[t], %q[t], #31\n\t"                          \
  "vand %q[e], %q[e], %q[t]\n\t"                            \
  "vshl.i32 %q[t], %q[" center "], #2\n\t"                  \
  "vshr.u32 %q[t], %q[t], #29\n\t"                          \
  "vbif %q[t], %q[eight], %q[e]\n\t"                        \
  "vmovn.i32 %" half "[ids], %q[t]\n\t"

// Edge ids of a group of eight centres (see video_3d_edge_identify_row):
// bits 27-29 of an edge pixel, 8 for any other. A neighbour makes the
// centre an edge when its 24-bit depth is farther and its polygon id
// differs; the centre must carry the edge flag. Written as one block of
// NEON code: the compiler's allocation of the twenty-odd vectors kept
// moving them through the stack.
inline uint8x8_t edge_ids_group(uint32x4_t previous, uint32x4_t current, uint32x4_t second,
                                uint32x4_t next, const u32 *above, const u32 *below) {
  const uint32x4_t id_mask = vdupq_n_u32(0x3F000000), eight = vdupq_n_u32(8);
  uint32x4_t c8, n, t, e;
  uint16x8_t ids;
  asm(EDGE_IDS_HALF("current", "previous", "second", "e")
      EDGE_IDS_HALF("second", "current", "next", "f")
      : [c8] "=&w"(c8), [n] "=&w"(n), [t] "=&w"(t), [e] "=&w"(e), [ids] "=&w"(ids),
        [above] "+r"(above), [below] "+r"(below)
      : [previous] "w"(previous), [current] "w"(current), [second] "w"(second),
        [next] "w"(next), [id_mask] "w"(id_mask), [eight] "w"(eight),
        "m"(*reinterpret_cast<const u32(*)[8]>(above)),
        "m"(*reinterpret_cast<const u32(*)[8]>(below)));
  return vmovn_u16(ids);
}
#undef EDGE_IDS_HALF

// Fog weights of eight depths as video_3d_fog_calculate_weights forms
// them, in 16-bit lanes: the depth's bits 9-23 less the start (held at 0),
// shifted with saturation and held to 0x7FFF (a value past 16 bits is past
// 0x7FFF in either form); then the density plus (step * fraction) >> 10,
// which is the doubling high half of the step and the fraction << 5
// (fraction << 5 < 2^15, so nothing saturates).
inline uint8x8_t fog_weights(uint32x4_t depth_low, uint32x4_t depth_high,
                             const uint8x8x4_t &density, const uint8x8x4_t &step,
                             uint16x8_t start, int16x8_t shift) {
  const uint16x8_t limit = vdupq_n_u16(0x7FFF);
  uint16x8_t d = vandq_u16(vcombine_u16(vshrn_n_u32(depth_low, 9), vshrn_n_u32(depth_high, 9)),
                           limit);
  uint16x8_t t = vminq_u16(vqshlq_u16(vqsubq_u16(d, start), shift), limit);
  uint8x8_t index = vmovn_u16(vshrq_n_u16(t, 10));
  int16x8_t fraction = vreinterpretq_s16_u16(vandq_u16(vshlq_n_u16(t, 5), vdupq_n_u16(0x7FE0)));
  int16x8_t difference = vmovl_s8(vreinterpret_s8_u8(vtbl4_u8(step, index)));
  int16x8_t product = vqdmulhq_s16(difference, fraction);
  return vmovn_u16(vaddw_u8(vreinterpretq_u16_s16(product), vtbl4_u8(density, index)));
}

// c + ((f - c) w >> 7) as the fog stage forms it (an arithmetic shift:
// the floor), for w of 0-128: (c (128 - w) + f w) >> 7, whose sum fits 16
// bits unsigned.
inline uint8x8_t fog_byte(uint8x8_t c, uint8x8_t f, uint8x8_t weight, uint8x8_t keep) {
  return vshrn_n_u16(vmlal_u8(vmull_u8(c, keep), f, weight), 7);
}

// One group of eight pixels of a row with edge marking, as the planes of
// its result (bits 29-31 cleared): fog where `flags` has a fog flag, edge
// colours where it has an edge flag. The neighbours left and right come
// from the centre vectors before and after.
struct marked_row_constants {
  uint8x8x4_t density, step;
  uint16x8_t start;
  int16x8_t shift;
  uint8x8_t fog_r, fog_g, fog_b, fog_a;
  uint8x8_t edge_r, edge_g, edge_b;
  bool alpha_only;

  explicit marked_row_constants(const video_3d_row_resolve_struct *resolve) {
    const u8 *table = resolve->fog_table;
    density = {{vld1_u8(table), vld1_u8(table + 8), vld1_u8(table + 16), vld1_u8(table + 24)}};
    step = {{vld1_u8(table + 32), vld1_u8(table + 40), vld1_u8(table + 48), vld1_u8(table + 56)}};
    start = vdupq_n_u16((u16)(resolve->fog_parameter >> 16));
    shift = vdupq_n_s16((s16)(resolve->fog_parameter & 0xFFFF));
    const u32 fog_color = resolve->fog_color;
    fog_r = vdup_n_u8(fog_color & 0xFF);
    fog_g = vdup_n_u8((fog_color >> 8) & 0xFF);
    fog_b = vdup_n_u8((fog_color >> 16) & 0xFF);
    fog_a = vdup_n_u8((fog_color >> 24) & 0x7F);
    const u8 *edge_cache = resolve->edge_cache;
    edge_r = vld1_u8(edge_cache);
    edge_g = vld1_u8(edge_cache + 8);
    edge_b = vld1_u8(edge_cache + 16);
    alpha_only = resolve->alpha_only;
  }
};

template <bool fog>
inline __attribute__((always_inline)) uint8x8x4_t
resolve_marked_group(const marked_row_constants &k, const u32 *colors, uint32x4_t previous,
                     uint32x4_t current, uint32x4_t second, uint32x4_t next, const u32 *above,
                     const u32 *below, u32 flags) {
  uint8x8x4_t pixel = vld4_u8(reinterpret_cast<const u8 *>(colors));
  if (fog && (flags & 0x80000000)) {
    uint8x8_t weight = fog_weights(current, second, k.density, k.step, k.start, k.shift);
    // As video_3d_fog_modulate_row: 127 counts as 128, only flagged
    // pixels are fogged.
    weight = vsub_u8(weight, vceq_u8(weight, vdup_n_u8(127)));
    weight = vand_u8(weight, vtst_u8(pixel.val[3], vdup_n_u8(0x80)));
    uint8x8_t keep = vsub_u8(vdup_n_u8(128), weight);
    pixel.val[3] = fog_byte(vand_u8(pixel.val[3], vdup_n_u8(0x7F)), k.fog_a, weight, keep);
    if (!k.alpha_only) {
      pixel.val[0] = fog_byte(pixel.val[0], k.fog_r, weight, keep);
      pixel.val[1] = fog_byte(pixel.val[1], k.fog_g, weight, keep);
      pixel.val[2] = fog_byte(pixel.val[2], k.fog_b, weight, keep);
    }
  }
  if (flags & 0x40000000) {
    uint8x8_t id = edge_ids_group(previous, current, second, next, above, below);
    uint8x8_t edge = vclt_u8(id, vdup_n_u8(8));
    pixel.val[0] = vbsl_u8(edge, vtbl1_u8(k.edge_r, id), pixel.val[0]);
    pixel.val[1] = vbsl_u8(edge, vtbl1_u8(k.edge_g, id), pixel.val[1]);
    pixel.val[2] = vbsl_u8(edge, vtbl1_u8(k.edge_b, id), pixel.val[2]);
  }
  pixel.val[3] = vand_u8(pixel.val[3], vdup_n_u8(0x1F));
  return pixel;
}

// Bit 30: an edge flag among the group's depth words; bit 31 (with fog): a
// fog flag among its colours.
template <bool fog>
inline u32 group_flags(uint32x4_t current, uint32x4_t second, uint32x4_t color_low,
                       uint32x4_t color_high) {
  uint32x4_t flagged = vandq_u32(vorrq_u32(current, second), vdupq_n_u32(0x40000000));
  if (fog)
    flagged = vorrq_u32(flagged, vandq_u32(vorrq_u32(color_low, color_high),
                                           vdupq_n_u32(0x80000000)));
  uint32x2_t folded = vorr_u32(vget_low_u32(flagged), vget_high_u32(flagged));
  return vget_lane_u32(folded, 0) | vget_lane_u32(folded, 1);
}

// Whether the polygon ids (bits 24-29) of a step's centres and of every
// word their edge tests read are one and the same: then no centre can be
// an edge, as an edge needs a neighbour of another id. `differ` holds the
// row's vectors (the centres and the whole vectors before and after, which
// can only answer no where a narrower test says yes) XORed with `id`; the
// rows above and below are read here.
template <u32 count>
inline bool one_polygon_id(uint32x4_t id, uint32x4_t differ, const u32 *above,
                           const u32 *below) {
  for (u32 i = 0; i < count; i += 4) {
    differ = vorrq_u32(differ, veorq_u32(vld1q_u32(above + i), id));
    differ = vorrq_u32(differ, veorq_u32(vld1q_u32(below + i), id));
  }
  differ = vandq_u32(differ, vdupq_n_u32(0x3F000000));
  uint32x2_t folded = vorr_u32(vget_low_u32(differ), vget_high_u32(differ));
  return (vget_lane_u32(folded, 0) | vget_lane_u32(folded, 1)) == 0;
}

// A missing row above or below is a row of the clear plane.
template <u32 width>
inline void clear_missing_rows(u32 *clear_row, uint32x4_t clear, const u32 *&above,
                               const u32 *&below) {
  if (above && below) return;
  for (u32 x = 0; x < width; x += 4) vst1q_u32(clear_row + x, clear);
  if (!above) above = clear_row;
  if (!below) below = clear_row;
}

// Eight pixels a step over the whole row; the neighbours left and right
// come from the centre vectors before and after (the clear plane beyond
// the row's ends). A group is only as much work as its flags ask: no
// edge-flagged depth word and (with fog) no fog-flagged colour: the colours
// with bits 29-31 cleared; no edge flag, or one polygon id over every word
// the edge tests read: no edge ids or colours; no fog flag: no fog (its
// weight would be 0 for every pixel).
template <bool fog>
void resolve_row_marked_1x(u32 *dest, const u32 *colors, const u32 *above, const u32 *row,
                           const u32 *below, const video_3d_row_resolve_struct *resolve) {
  const uint32x4_t clear = vdupq_n_u32(resolve->clear_depth_id);
  alignas(16) u32 clear_row[256];
  clear_missing_rows<256>(clear_row, clear, above, below);
  const marked_row_constants k(resolve);
  const uint32x4_t kept_bits = vdupq_n_u32(0x1FFFFFFF);
  uint32x4_t previous = clear, current = vld1q_u32(row);
  for (u32 x = 0; x < 256; x += 8) {
    uint32x4_t second = vld1q_u32(row + x + 4);
    uint32x4_t next = x + 8 < 256 ? vld1q_u32(row + x + 8) : clear;
    uint32x4_t color_low = vld1q_u32(colors + x), color_high = vld1q_u32(colors + x + 4);
    u32 flags = group_flags<fog>(current, second, color_low, color_high);
    if (flags & 0x40000000) {
      const uint32x4_t id = vdupq_lane_u32(vget_low_u32(current), 0);
      uint32x4_t differ = vorrq_u32(veorq_u32(previous, id), veorq_u32(next, id));
      differ = vorrq_u32(differ, vorrq_u32(veorq_u32(current, id), veorq_u32(second, id)));
      if (one_polygon_id<8>(id, differ, above + x, below + x)) flags &= ~0x40000000u;
    }
    if (flags == 0) {
      vst1q_u32(dest + x, vandq_u32(color_low, kept_bits));
      vst1q_u32(dest + x + 4, vandq_u32(color_high, kept_bits));
    } else {
      vst4_u8(reinterpret_cast<u8 *>(dest + x),
              resolve_marked_group<fog>(k, colors + x, previous, current, second, next,
                                        above + x, below + x, flags));
    }
    previous = second;
    current = next;
  }
}

// The same for a high-resolution row of 512 pixels, sixteen a step (two
// groups), written in the resolve layout: the even pixels to the row's
// first half, the odd ones to its second. A step whose words all carry one
// polygon id skips the edge stage (it would find no edge).
template <bool fog>
void resolve_row_marked_4x(u32 *dest, const u32 *colors, const u32 *above, const u32 *row,
                           const u32 *below, const video_3d_row_resolve_struct *resolve) {
  const uint32x4_t clear = vdupq_n_u32(resolve->clear_depth_id);
  alignas(16) u32 clear_row[512];
  clear_missing_rows<512>(clear_row, clear, above, below);
  const marked_row_constants k(resolve);
  const uint32x4_t kept_bits = vdupq_n_u32(0x1FFFFFFF);
  uint32x4_t previous = clear, current = vld1q_u32(row);
  for (u32 x = 0; x < 512; x += 16) {
    uint32x4_t second = vld1q_u32(row + x + 4), third = vld1q_u32(row + x + 8),
               fourth = vld1q_u32(row + x + 12);
    uint32x4_t next = x + 16 < 512 ? vld1q_u32(row + x + 16) : clear;
    // Both groups take the flags of the sixteen pixels (a stage a group
    // does not need leaves its pixels as they are).
    uint32x4x2_t first_half = vld2q_u32(colors + x), second_half = vld2q_u32(colors + x + 8);
    u32 flags = group_flags<fog>(vorrq_u32(current, second), vorrq_u32(third, fourth),
                                 vorrq_u32(first_half.val[0], first_half.val[1]),
                                 vorrq_u32(second_half.val[0], second_half.val[1]));
    if (flags & 0x40000000) {
      const uint32x4_t id = vdupq_lane_u32(vget_low_u32(current), 0);
      uint32x4_t differ = vorrq_u32(veorq_u32(previous, id), veorq_u32(next, id));
      differ = vorrq_u32(differ, vorrq_u32(veorq_u32(current, id), veorq_u32(second, id)));
      differ = vorrq_u32(differ, vorrq_u32(veorq_u32(third, id), veorq_u32(fourth, id)));
      if (one_polygon_id<16>(id, differ, above + x, below + x)) flags &= ~0x40000000u;
    }
    u32 *even = dest + (x >> 1), *odd = dest + 256 + (x >> 1);
    if (flags == 0) {
      vst1q_u32(even, vandq_u32(first_half.val[0], kept_bits));
      vst1q_u32(even + 4, vandq_u32(second_half.val[0], kept_bits));
      vst1q_u32(odd, vandq_u32(first_half.val[1], kept_bits));
      vst1q_u32(odd + 4, vandq_u32(second_half.val[1], kept_bits));
    } else {
      uint8x8x4_t a = resolve_marked_group<fog>(k, colors + x, previous, current, second, third,
                                                above + x, below + x, flags);
      uint8x8x4_t b = resolve_marked_group<fog>(k, colors + x + 8, second, third, fourth, next,
                                                above + x + 8, below + x + 8, flags);
      uint8x8x4_t even_pixels, odd_pixels;
      for (u32 c = 0; c < 4; c++) {
        uint8x8x2_t split = vuzp_u8(a.val[c], b.val[c]);
        even_pixels.val[c] = split.val[0];
        odd_pixels.val[c] = split.val[1];
      }
      vst4_u8(reinterpret_cast<u8 *>(even), even_pixels);
      vst4_u8(reinterpret_cast<u8 *>(odd), odd_pixels);
    }
    previous = fourth;
    current = next;
  }
}

}  // namespace

void video_3d_resolve_row_marked_1x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve) {
  if (resolve->fog)
    resolve_row_marked_1x<true>(dest, colors, above, row, below, resolve);
  else
    resolve_row_marked_1x<false>(dest, colors, above, row, below, resolve);
}

void video_3d_resolve_row_marked_4x(u32 *dest, const u32 *colors, const u32 *above,
                                    const u32 *row, const u32 *below,
                                    const video_3d_row_resolve_struct *resolve) {
  if (resolve->fog)
    resolve_row_marked_4x<true>(dest, colors, above, row, below, resolve);
  else
    resolve_row_marked_4x<false>(dest, colors, above, row, below, resolve);
}

#endif

#ifdef __ARM_NEON
// NEON form of video_3d_antialias_row (its plain twin is in
// video_3d_kernels.cpp): eight pixels a step, a group without a coverage
// entry left as it is.
void video_3d_antialias_row(u32 *colors, const u32 *depths, const u32 *behind,
                            const u32 *drawn_depths, const u8 *coverage, u32 width) {
  const uint8x8_t marker = vdup_n_u8(0x20), low5 = vdup_n_u8(31), flags = vdup_n_u8(0xE0),
                  full = vdup_n_u8(32);
  for (u32 x = 0; x < width; x += 8) {
    uint8x8_t entry = vld1_u8(coverage + x);
    if (vget_lane_u64(vreinterpret_u64_u8(entry), 0) == 0) continue;
    uint32x4_t same_low = vceqq_u32(vld1q_u32(depths + x), vld1q_u32(drawn_depths + x));
    uint32x4_t same_high = vceqq_u32(vld1q_u32(depths + x + 4), vld1q_u32(drawn_depths + x + 4));
    uint8x8_t same = vmovn_u16(vcombine_u16(vmovn_u32(same_low), vmovn_u32(same_high)));
    uint8x8_t use = vand_u8(same, vtst_u8(entry, marker));
    if (vget_lane_u64(vreinterpret_u64_u8(use), 0) == 0) continue;
    uint8x8_t c = vand_u8(entry, low5), keep = vsub_u8(full, c);
    uint8x8x4_t pixel = vld4_u8(reinterpret_cast<const u8 *>(colors + x));
    uint8x8x4_t back = vld4_u8(reinterpret_cast<const u8 *>(behind + x));
    for (u32 channel = 0; channel < 3; channel++) {
      uint8x8_t blended =
          vshrn_n_u16(vmlal_u8(vmull_u8(pixel.val[channel], c), back.val[channel], keep), 5);
      pixel.val[channel] = vbsl_u8(use, blended, pixel.val[channel]);
    }
    uint8x8_t alpha = vshrn_n_u16(
        vmlal_u8(vmull_u8(vand_u8(pixel.val[3], low5), c), vand_u8(back.val[3], low5), keep), 5);
    alpha = vorr_u8(alpha, vand_u8(pixel.val[3], flags));
    pixel.val[3] = vbsl_u8(use, alpha, pixel.val[3]);
    vst4_u8(reinterpret_cast<u8 *>(colors + x), pixel);
  }
}
#endif
