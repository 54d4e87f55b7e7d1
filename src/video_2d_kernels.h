// Whole-line kernels of the 2D compositor, the line output and display
// capture. Pixel masks are 256 bits (u32[8], bit x & 31 of word x >> 5 for
// pixel x). A "split line" holds three planes of 256 bytes (red, green,
// blue), each value 0-63.
//
// Each kernel named here is the one the renderer calls: on a NEON build the
// vector form, elsewhere its plain twin. The twins carry the suffix `_generic`,
// are always built and are the oracle the vector forms are tested against.
#ifndef VIDEO_2D_KERNELS_H
#define VIDEO_2D_KERNELS_H

#include "common.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#pragma GCC visibility push(hidden)
struct capture_settings_struct;

#define SPLIT_LINE_BYTES 768

// Gathering.
void render_scanline_select_pixels_binary(u16 *dest, const u16 *source, const u16 *other,
                                          const u32 *mask);
void render_scanline_select_pixels_binary_generic(u16 *dest, const u16 *source, const u16 *other,
                                            const u32 *mask);
void render_scanline_select_pixels_binary_scalar(u16 *dest, const u16 *source, u16 value,
                                                 const u32 *mask);
void render_scanline_select_pixels_binary_scalar_generic(u16 *dest, const u16 *source, u16 value,
                                                   const u32 *mask);
void render_scanline_select_pixels_binary32(u8 *dest, u8 *pixel_alpha, const u32 *layer_3d,
                                            const u32 *mask);
void render_scanline_select_pixels_binary32_generic(u8 *dest, u8 *pixel_alpha,
                                                    const u32 *layer_3d, const u32 *mask);
void render_scanline_expand_6bit_split(u8 *dest, const u16 *source);
// Gathering in one pass, into a split line: the layers whose bits are set
// in `layers` (0-4, any of bits 0-4), in that order; layer i's line starts
// 8 pixels past layer_lines[i] and its mask is sets + i * 8. The first is
// taken whole, each later one over it where its mask is set, then the
// backdrop colour where the backdrop's mask (sets + 40) is set (everywhere
// when no layer is set). When `words` is not null, only the 32-pixel
// blocks whose word in it is not 0 are written.
// (C linkage: the NEON form is written in assembly.)
extern "C" void render_scanline_gather_split(u8 *dest, u16 *const *layer_lines, const u32 *sets,
                                             u32 layers, u16 backdrop, const u32 *words);
void render_scanline_gather_split_generic(u8 *dest, u16 *const *layer_lines, const u32 *sets,
                                          u32 layers, u16 backdrop, const u32 *words);
// Layer priority: for each set (BG0-BG3, OBJ, backdrop; 8 words each) the
// pixels where it is the front layer, and, when `second` is not null, where
// it is the layer behind the front one. `layer_order` lists `layer_count`
// layers front to back (0-3 backgrounds, 4-7 the OBJ priority masks; each
// background at most once, as the order is built); sets not in
// `active_layers` are passed over.
// (C linkage: the NEON form is written in assembly.)
extern "C" void render_scanline_priority_masks(const u8 *layer_order, u32 layer_count,
                                               const u32 *visibility, u32 *first, u32 *second,
                                               u32 active_layers);
void render_scanline_priority_masks_generic(const u8 *layer_order, u32 layer_count,
                                            const u32 *visibility, u32 *first, u32 *second,
                                            u32 active_layers);
// Sprites: the opaque pixels (bit 15 set) of a sprite's row of `width` box
// pixels, the first at screen x `left`, copied into the OBJ line where they
// fall on the screen, with their bits set in `placed` (nine words: the ninth
// takes what spills past pixel 255 and stays unused). The row is read up
// to 7 pixels past `width` and the line written up to 7 pixels past 255
// with its own values.
void render_scanline_obj_merge_row(u16 *line, u32 *placed, const u16 *row, u32 width, s32 left);
void render_scanline_obj_merge_row_generic(u16 *line, u32 *placed, const u16 *row, u32 width,
                                           s32 left);
void render_scanline_expand_6bit_split_generic(u8 *dest, const u16 *source);

// Colour effects: coefficient planes and the blend of two split lines.
void render_scanline_color_effects_setup_darken(u8 *a, u8 *b, u32 evy, const u32 *mask);
void render_scanline_color_effects_setup_brighten(u8 *a, u8 *b, u8 *offsets, u32 evy,
                                                  const u32 *mask);
void render_scanline_color_effects_setup_blend_base(u8 *a, u8 *b, u32 eva, u32 evb,
                                                    const u32 *mask);
void render_scanline_color_effects_setup_blend(u8 *a, u8 *b, u32 eva, u32 evb, const u32 *mask);
void render_scanline_color_effects_setup_darken_generic(u8 *a, u8 *b, u32 evy, const u32 *mask);
void render_scanline_color_effects_setup_brighten_generic(u8 *a, u8 *b, u8 *offsets, u32 evy,
                                                          const u32 *mask);
void render_scanline_color_effects_setup_blend_generic(u8 *a, u8 *b, u32 eva, u32 evb,
                                                       const u32 *mask);
void render_scanline_color_effects_setup_alpha_base(u8 *a, u8 *b, const u8 *alpha,
                                                    const u32 *mask);
void render_scanline_color_effects_setup_alpha(u8 *a, u8 *b, const u8 *alpha, const u32 *mask);
void render_scanline_color_effects_apply(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                         const u8 *b);
void render_scanline_color_effects_apply_generic(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                           const u8 *b);
void render_scanline_color_effects_apply_offset(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                                const u8 *b, const u8 *offsets);
void render_scanline_color_effects_apply_offset_generic(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                                  const u8 *b, const u8 *offsets);
// Brightness up or down of the masked pixels of a line with no second layer.
void render_scanline_shade(u8 *dest, const u8 *source, u32 darken, u32 evy, const u32 *mask);
void render_scanline_shade_generic(u8 *dest, const u8 *source, u32 darken, u32 evy, const u32 *mask);

// The last colour step and the conversion into a 32-bit host row in one
// pass: the blend of two split lines (with the brightening offsets when
// `offsets` is not null), or the brightness change of the masked pixels of
// one split line, each then through render_scanline_color_convert_shade's
// coefficient and offset (32 and 0 leave the colour as the plain
// conversion does).
// (C linkage: the NEON forms are written in assembly.)
extern "C" void render_scanline_color_effects_convert_32_1x(u32 *dest, const u8 *pixel_buffers,
                                                            const u8 *a, const u8 *b,
                                                            const u8 *offsets, u32 coefficient,
                                                            u32 offset);
void render_scanline_color_effects_convert_32_1x_generic(u32 *dest, const u8 *pixel_buffers,
                                                         const u8 *a, const u8 *b,
                                                         const u8 *offsets, u32 coefficient,
                                                         u32 offset);
// The alpha blend alone into the host row: coefficients min(32, 2 eva)
// and min(32, 2 evb) on the pixels of `mask`, 32 and 0 elsewhere (as the
// blend's coefficient set-up makes them), then as
// render_scanline_color_effects_convert_32_1x without offsets.
extern "C" void render_scanline_blend_convert_32_1x(u32 *dest, const u8 *pixel_buffers, u32 eva,
                                                    u32 evb, const u32 *mask, u32 coefficient,
                                                    u32 offset);
void render_scanline_blend_convert_32_1x_generic(u32 *dest, const u8 *pixel_buffers, u32 eva,
                                                 u32 evb, const u32 *mask, u32 coefficient,
                                                 u32 offset);
extern "C" void render_scanline_shade_convert_32_1x(u32 *dest, const u8 *source, u32 darken,
                                                    u32 evy, const u32 *mask, u32 coefficient,
                                                    u32 offset);
void render_scanline_shade_convert_32_1x_generic(u32 *dest, const u8 *source, u32 darken, u32 evy,
                                                 const u32 *mask, u32 coefficient, u32 offset);
// Gathering (as render_scanline_gather_split, every block) and the
// brightness change into the host row (as
// render_scanline_shade_convert_32_1x) in one pass, without the split line.
extern "C" void render_scanline_gather_shade_convert_32_1x(u32 *dest, u16 *const *layer_lines,
                                                           const u32 *sets, u32 layers,
                                                           u16 backdrop, const u32 *mask,
                                                           u32 darken, u32 evy, u32 coefficient,
                                                           u32 offset);
void render_scanline_gather_shade_convert_32_1x_generic(u32 *dest, u16 *const *layer_lines,
                                                        const u32 *sets, u32 layers, u16 backdrop,
                                                        const u32 *mask, u32 darken, u32 evy,
                                                        u32 coefficient, u32 offset);
// Gathering the front colours (as render_scanline_gather_split, every
// block) and the alpha blend alone into the host row (as
// render_scanline_blend_convert_32_1x, the second colours' split line at
// `second`) in one pass. The vector form is for
// render_scanline_gather_blend_exact's cases only.
extern "C" void render_scanline_gather_blend_convert_32_1x(u32 *dest, u16 *const *layer_lines,
                                                           const u32 *sets, u32 layers,
                                                           u16 backdrop, const u8 *second, u32 eva,
                                                           u32 evb, const u32 *mask,
                                                           u32 coefficient, u32 offset);
void render_scanline_gather_blend_convert_32_1x_generic(u32 *dest, u16 *const *layer_lines,
                                                        const u32 *sets, u32 layers, u16 backdrop,
                                                        const u8 *second, u32 eva, u32 evb,
                                                        const u32 *mask, u32 coefficient,
                                                        u32 offset);
// The blend's coefficients sum to at most 32 (no sum needs the clamp to
// 63) and the master offset is a multiple of 8 (its shift is exact).
inline bool render_scanline_gather_blend_exact(u32 eva, u32 evb, u32 offset) {
  u32 a = eva * 2 > 32 ? 32 : eva * 2, b = evb * 2 > 32 ? 32 : evb * 2;
  return a + b <= 32 && (offset & 7) == 0;
}

// The 3D layer. The visibility mask has a bit for every pixel with alpha;
// returns 2 when some pixel is partly transparent, else 16 when some pixel
// shows, else 0.
u32 render_scanline_set_3d_visibility(u32 *mask, const u32 *layer_3d);
u32 render_scanline_set_3d_visibility_generic(u32 *mask, const u32 *layer_3d);
void render_scanline_gather_3d_alpha(u8 *dest, const u32 *layer_3d);
void render_scanline_horizontal_shift_3d(u32 *dest, const u32 *layer_3d, s32 offset);

// Host screen converters.
void render_scanline_color_convert_direct_32_1x(const u8 *line, u32 *dest);
void render_scanline_color_convert_direct_32_1x_generic(const u8 *line, u32 *dest);
void render_scanline_color_convert_direct_32_2x(const u8 *line_a, const u8 *line_b, u32 *dest);
void render_scanline_color_convert_direct_32_2x_generic(const u8 *line_a, const u8 *line_b, u32 *dest);
void render_scanline_color_convert_direct_16_1x(const u8 *line, u16 *dest);
void render_scanline_color_convert_direct_16_2x(const u8 *line_a, const u8 *line_b, u16 *dest);
void render_scanline_color_convert_shade_32_1x(const u8 *line, u32 *dest, u32 coefficient,
                                               u32 offset);
void render_scanline_color_convert_shade_32_1x_generic(const u8 *line, u32 *dest, u32 coefficient,
                                                 u32 offset);
void render_scanline_color_convert_shade_32_2x(const u8 *line_a, const u8 *line_b, u32 *dest,
                                               u32 coefficient, u32 offset);
void render_scanline_color_convert_shade_32_2x_generic(const u8 *line_a, const u8 *line_b, u32 *dest,
                                                 u32 coefficient, u32 offset);
void render_scanline_color_convert_shade_16_1x(const u8 *line, u16 *dest, u32 coefficient,
                                               u32 offset);
void render_scanline_color_convert_shade_16_2x(const u8 *line_a, const u8 *line_b, u16 *dest,
                                               u32 coefficient, u32 offset);

// Display capture of one line (`settings->width` pixels).
void render_scanline_capture_direct(capture_settings_struct *settings, u16 *dest,
                                    const u8 *line);
void render_scanline_capture_direct_generic(capture_settings_struct *settings, u16 *dest,
                                      const u8 *line);
void render_scanline_capture_direct_3d(capture_settings_struct *settings, u16 *dest,
                                       const u32 *layer_3d);
void render_scanline_capture_blended(capture_settings_struct *settings, u16 *dest,
                                     const u16 *source_b, const u8 *line);
void render_scanline_capture_blended_generic(capture_settings_struct *settings, u16 *dest,
                                       const u16 *source_b, const u8 *line);
void render_scanline_capture_blended_3d(capture_settings_struct *settings, u16 *dest,
                                        const u16 *source_b, const u32 *layer_3d);
void render_scanline_capture_source_b(capture_settings_struct *settings, u16 *dest,
                                      const u16 *source_b);
void render_scanline_capture(capture_settings_struct *settings, u16 *dest, const u16 *source_b,
                             const u8 *line, const u32 *layer_3d);

// Masks.
static inline u32 render_mask_bit(const u32 *mask, u32 x) { return (mask[x >> 5] >> (x & 31)) & 1; }
static inline void render_mask_set(u32 *mask, u32 x) { mask[x >> 5] |= 1u << (x & 31); }
// Whole masks four words a step (GCC's generic vectors: NEON registers on
// the board, plain words elsewhere).
typedef u32 render_mask_quad __attribute__((vector_size(16)));
static inline render_mask_quad render_mask_load(const u32 *mask, u32 half) {
  render_mask_quad quad;
  memcpy(&quad, mask + half * 4, 16);
  return quad;
}
static inline void render_mask_store(u32 *mask, u32 half, render_mask_quad quad) {
  memcpy(mask + half * 4, &quad, 16);
}
// dest |= a
static inline void render_mask_or(u32 *dest, const u32 *a) {
  for (u32 half = 0; half < 2; half++)
    render_mask_store(dest, half, render_mask_load(dest, half) | render_mask_load(a, half));
}
// dest = a & ~b
static inline void render_mask_and_not(u32 *dest, const u32 *a, const u32 *b) {
  for (u32 half = 0; half < 2; half++)
    render_mask_store(dest, half, render_mask_load(a, half) & ~render_mask_load(b, half));
}
// `count` masks set to 0, or copied. The vector forms store a whole mask
// with one VST1 of four D registers and step the pointer with it (GCC's
// own vector code takes two stores a mask and an address for each), and
// tell GCC only the one mask each writes. A library call costs more than
// that for the few masks of a line.
void render_masks_clear_generic(u32 *masks, u32 count);
void render_masks_copy_generic(u32 *dest, const u32 *source, u32 count);
// One mask's words, for an asm operand that reads or writes the mask.
struct render_mask_words_struct {
  u32 words[8];
};
// The register-list operands (%h) are GCC's; clang, which builds only the
// fuzz targets, takes the plain forms.
#if defined(__ARM_NEON) && !defined(__clang__)
static inline void render_masks_clear(u32 *masks, u32 count) {
  uint32x4x2_t zero = {{vdupq_n_u32(0), vdupq_n_u32(0)}};
  asm("" : "+w"(zero));
#pragma GCC unroll 10
  for (u32 mask = 0; mask < count; mask++)
    asm("vst1.64 %h2, [%1]!"
        : "=m"(*reinterpret_cast<render_mask_words_struct *>(masks)), "+r"(masks)
        : "w"(zero));
}
static inline void render_masks_copy(u32 *dest, const u32 *source, u32 count) {
#pragma GCC unroll 12
  for (u32 mask = 0; mask < count; mask++) {
    uint32x4x2_t words;
    asm("vld1.64 %h0, [%2]!\n\tvst1.64 %h0, [%1]!"
        : "=&w"(words), "+r"(dest), "+r"(source),
          "=m"(*reinterpret_cast<render_mask_words_struct *>(dest))
        : "m"(*reinterpret_cast<const render_mask_words_struct *>(source)));
  }
}
#else
static inline void render_masks_clear(u32 *masks, u32 count) {
  render_masks_clear_generic(masks, count);
}
static inline void render_masks_copy(u32 *dest, const u32 *source, u32 count) {
  render_masks_copy_generic(dest, source, count);
}
#endif
// The quad's halves folded in vector registers: on NEON one VORR of its
// two D registers and one move of the result to a core register pair (GCC
// makes a shuffle and two lane moves of the generic form); elsewhere two
// lane ORs.
static inline bool render_mask_quad_empty(render_mask_quad quad) {
#if defined(__ARM_NEON)
  u32 low, high;
  asm("vorr %e1, %e1, %f1\n\tvmov %0, %2, %e1" : "=r"(low), "+w"(quad), "=r"(high));
  return (low | high) == 0;
#else
  quad |= __builtin_shuffle(quad, render_mask_quad{2, 3, 0, 1});
  return (quad[0] | quad[1]) == 0;
#endif
}
static inline bool render_mask_empty(const u32 *mask) {
  return render_mask_quad_empty(render_mask_load(mask, 0) | render_mask_load(mask, 1));
}
// `active` less the bits 0-3 whose quad (a mask's halves ORed) holds no
// pixel. On NEON the four quads fold by pairwise maxima into two D
// registers and two moves, where a test per quad takes a fold and a move
// each.
static inline u32 render_mask_quads_drop_empty_generic(u32 active, render_mask_quad q0,
                                                       render_mask_quad q1, render_mask_quad q2,
                                                       render_mask_quad q3) {
  const render_mask_quad quads[4] = {q0, q1, q2, q3};
  for (u32 i = 0; i < 4; i++)
    if ((quads[i][0] | quads[i][1] | quads[i][2] | quads[i][3]) == 0) active &= ~(1u << i);
  return active;
}
static inline u32 render_mask_quads_drop_empty(u32 active, render_mask_quad q0,
                                               render_mask_quad q1, render_mask_quad q2,
                                               render_mask_quad q3) {
#if defined(__ARM_NEON)
  u32 any_0, any_1, any_2, any_3;
  asm("vpmax.u32 %e4, %e4, %f4\n\t"
      "vpmax.u32 %e5, %e5, %f5\n\t"
      "vpmax.u32 %e6, %e6, %f6\n\t"
      "vpmax.u32 %e7, %e7, %f7\n\t"
      "vpmax.u32 %e4, %e4, %e5\n\t"
      "vpmax.u32 %e6, %e6, %e7\n\t"
      "vmov %0, %1, %e4\n\t"
      "vmov %2, %3, %e6"
      : "=r"(any_0), "=r"(any_1), "=r"(any_2), "=r"(any_3), "+w"(q0), "+w"(q1), "+w"(q2),
        "+w"(q3));
  if (any_0 == 0) active &= ~1u;
  if (any_1 == 0) active &= ~2u;
  if (any_2 == 0) active &= ~4u;
  if (any_3 == 0) active &= ~8u;
  return active;
#else
  return render_mask_quads_drop_empty_generic(active, q0, q1, q2, q3);
#endif
}

#pragma GCC visibility pop
#endif
