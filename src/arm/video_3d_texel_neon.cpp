// NEON form of the usual textured batch's texturing in one pass: texel
// indexes with both coordinates repeating, paletted texel loads and the
// modulation by the colour planes (render_polygon_texture_addresses_wrap_wrap,
// render_polygon_load_texels_paletted and render_polygon_modulate one after
// another, whose calls, loop set-ups and arrays in between cost more than
// the pixels of a batch of twenty). The plain twin in video_3d_stages.cpp
// is its oracle.
#include "video_3d_internal.h"

#ifdef __ARM_NEON
#include <arm_neon.h>

// Eight pixels a step, ending with a whole vector (up to 7 colours past the
// end; the coordinates, masks and colour planes read past it lie in the
// working set's slack, and their indexes stay inside the texture):
//   index = ((u AND width - 1) + (v AND height - 1) * width) AND mask,
//   texel = palette[data[index]], its components modulated as
//   (c + t + c t) >> 6 (vaddl then vmlal), alpha (a + ta + a ta) >> 5.
// The indexes go to core registers two at a time (vmov), the texels come
// back the same way and are split into their byte planes by two levels
// of vuzp. Masks are 0 or 0xFF (as every stage writes them): widened
// with their sign they are the lane masks.
// Up to the texels' byte planes (red d24, blue d25, green d26, alpha d27).
#define PALETTED_TEXELS                                                                        \
  "1:\n\t"                                                                                     \
  "vld2.16     {d0-d3}, [%[uv]]!\n\t"                                                          \
  "vld1.8      {d4}, [%[masks]]!\n\t"                                                          \
  "vand        q0, q0, %q[u_mask]\n\t"                                                         \
  "vand        q1, q1, %q[v_mask]\n\t"                                                         \
  "vmovl.s8    q2, d4\n\t"                                                                     \
  "vand        q0, q0, q2\n\t"                                                                 \
  "vand        q1, q1, q2\n\t"                                                                 \
  "vmovl.u16   q8, d0\n\t"                                                                     \
  "vmovl.u16   q9, d1\n\t"                                                                     \
  "vmlal.u16   q8, d2, %P[row]\n\t"                                                            \
  "vmlal.u16   q9, d3, %P[row]\n\t"                                                            \
  "vmov        r4, r5, d16\n\t"                                                                \
  "vmov        r6, r7, d17\n\t"                                                                \
  "ldrb        r4, [%[data], r4]\n\t"                                                          \
  "ldrb        r5, [%[data], r5]\n\t"                                                          \
  "ldrb        r6, [%[data], r6]\n\t"                                                          \
  "ldrb        r7, [%[data], r7]\n\t"                                                          \
  "ldr         r4, [%[palette], r4, lsl #2]\n\t"                                               \
  "ldr         r5, [%[palette], r5, lsl #2]\n\t"                                               \
  "ldr         r6, [%[palette], r6, lsl #2]\n\t"                                               \
  "ldr         r7, [%[palette], r7, lsl #2]\n\t"                                               \
  "vmov        d24, r4, r5\n\t"                                                                \
  "vmov        d25, r6, r7\n\t"                                                                \
  "vmov        r4, r5, d18\n\t"                                                                \
  "vmov        r6, r7, d19\n\t"                                                                \
  "ldrb        r4, [%[data], r4]\n\t"                                                          \
  "ldrb        r5, [%[data], r5]\n\t"                                                          \
  "ldrb        r6, [%[data], r6]\n\t"                                                          \
  "ldrb        r7, [%[data], r7]\n\t"                                                          \
  "ldr         r4, [%[palette], r4, lsl #2]\n\t"                                               \
  "ldr         r5, [%[palette], r5, lsl #2]\n\t"                                               \
  "ldr         r6, [%[palette], r6, lsl #2]\n\t"                                               \
  "ldr         r7, [%[palette], r7, lsl #2]\n\t"                                               \
  "vmov        d26, r4, r5\n\t"                                                                \
  "vmov        d27, r6, r7\n\t"                                                                \
  "vuzp.8      q12, q13\n\t"                                                                   \
  "vuzp.8      d24, d25\n\t"                                                                   \
  "vuzp.8      d26, d27\n\t"
// The modulation by colour components red, green and blue (d registers),
// the store and the loop.
#define PALETTED_MODULATE(red, green, blue)                                                    \
  "vaddl.u8    q2, " red ", d24\n\t"                                                           \
  "vmlal.u8    q2, " red ", d24\n\t"                                                           \
  "vaddl.u8    q3, " green ", d26\n\t"                                                         \
  "vmlal.u8    q3, " green ", d26\n\t"                                                         \
  "vaddl.u8    q8, " blue ", d25\n\t"                                                          \
  "vmlal.u8    q8, " blue ", d25\n\t"                                                          \
  "vand        d27, d27, %P[alpha_bits]\n\t"                                                   \
  "vaddl.u8    q9, %P[alpha], d27\n\t"                                                         \
  "vmlal.u8    q9, %P[alpha], d27\n\t"                                                         \
  "vshrn.u16   d4, q2, #6\n\t"                                                                 \
  "vshrn.u16   d5, q3, #6\n\t"                                                                 \
  "vshrn.u16   d6, q8, #6\n\t"                                                                 \
  "vshrn.u16   d7, q9, #5\n\t"                                                                 \
  "vst4.8      {d4-d7}, [%[colors]]!\n\t"                                                      \
  "cmp         %[colors], %[end]\n\t"                                                          \
  "blo         1b"
#define PALETTED_INPUTS                                                                        \
  [end] "r"(end), [data] "r"(data), [palette] "r"(palette), [u_mask] "w"(u_mask),             \
      [v_mask] "w"(v_mask), [row] "w"(row), [alpha] "w"(alpha_lanes),                          \
      [alpha_bits] "w"(alpha_bits)
#define PALETTED_CLOBBERS                                                                      \
  "r4", "r5", "r6", "r7", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d16", "d17", "d18",  \
      "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27", "cc", "memory"

// The colour components from the batch's planes (`rgb`), or one colour
// (`color`: 6-bit r, g, b in bytes 0-2) held in registers for the whole
// batch.
template <bool one_color>
__attribute__((always_inline)) static inline void texture_modulate_paletted(
    u32 *colors, const s16 *uv, const u8 *masks, u8 (*rgb)[WORKING_SET_ENTRIES], u32 color,
    const texture_cache_element_struct *element, u32 alpha, u32 pixels) {
  if (pixels == 0) return;
  const uint16x8_t u_mask = vdupq_n_u16((u16)(element->width - 1));
  const uint16x8_t v_mask = vdupq_n_u16((u16)(element->height - 1));
  const uint16x4_t row = vdup_n_u16(element->width);
  const uint8x8_t alpha_lanes = vdup_n_u8((u8)alpha);
  const uint8x8_t alpha_bits = vdup_n_u8(0x1F);
  const u8 *data = (const u8 *)element->data;
  const u32 *palette = element->palette;
  const u32 *end = colors + pixels;
  if constexpr (one_color) {
    const uint8x8_t red = vdup_n_u8((u8)color), green = vdup_n_u8((u8)(color >> 8)),
                    blue = vdup_n_u8((u8)(color >> 16));
    asm volatile(PALETTED_TEXELS PALETTED_MODULATE("%P[red]", "%P[green]", "%P[blue]")
                 : [colors] "+r"(colors), [uv] "+r"(uv), [masks] "+r"(masks)
                 : PALETTED_INPUTS, [red] "w"(red), [green] "w"(green), [blue] "w"(blue)
                 : PALETTED_CLOBBERS);
  } else {
    // The blue load moves the pointer back to the next step's red
    // (wrapping arithmetic).
    u8 *red = rgb[0];
    const u32 plane = WORKING_SET_ENTRIES, back = 8 - 2 * plane;
    asm volatile(PALETTED_TEXELS
                 "vld1.8      {d20}, [%[red]], %[plane]\n\t"
                 "vld1.8      {d21}, [%[red]], %[plane]\n\t"
                 "vld1.8      {d22}, [%[red]], %[back]\n\t"
                 PALETTED_MODULATE("d20", "d21", "d22")
                 : [colors] "+r"(colors), [uv] "+r"(uv), [masks] "+r"(masks), [red] "+r"(red)
                 : PALETTED_INPUTS, [plane] "r"(plane), [back] "r"(back)
                 : PALETTED_CLOBBERS);
  }
}
#undef PALETTED_TEXELS
#undef PALETTED_MODULATE
#undef PALETTED_INPUTS
#undef PALETTED_CLOBBERS

void render_polygon_texture_modulate_paletted(u32 *colors, const s16 *uv, const u8 *masks,
                                              u8 (*rgb)[WORKING_SET_ENTRIES],
                                              const texture_cache_element_struct *element,
                                              u32 alpha, u32 pixels) {
  texture_modulate_paletted<false>(colors, uv, masks, rgb, 0, element, alpha, pixels);
}

void render_polygon_texture_modulate_paletted_constant(u32 *colors, const s16 *uv,
                                                       const u8 *masks, u32 r, u32 g, u32 b,
                                                       const texture_cache_element_struct *element,
                                                       u32 alpha, u32 pixels) {
  texture_modulate_paletted<true>(colors, uv, masks, nullptr, r | g << 8 | b << 16, element,
                                  alpha, pixels);
}

#else

void render_polygon_texture_modulate_paletted(u32 *colors, const s16 *uv, const u8 *masks,
                                              u8 (*rgb)[WORKING_SET_ENTRIES],
                                              const texture_cache_element_struct *element,
                                              u32 alpha, u32 pixels) {
  render_polygon_texture_modulate_paletted_generic(colors, uv, masks, rgb, element, alpha,
                                                   pixels);
}

void render_polygon_texture_modulate_paletted_constant(u32 *colors, const s16 *uv,
                                                       const u8 *masks, u32 r, u32 g, u32 b,
                                                       const texture_cache_element_struct *element,
                                                       u32 alpha, u32 pixels) {
  render_polygon_texture_modulate_paletted_constant_generic(colors, uv, masks, r, g, b, element,
                                                            alpha, pixels);
}

#endif
