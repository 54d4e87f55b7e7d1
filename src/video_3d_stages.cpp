// The per-pixel stages the fragment pipeline is composed of: perspective
// steps, colour and texture-coordinate interpolation, texture addressing
// and texel fetch, the shading modes, edge flags and fills. Each works on
// the packed arrays of one batch (the lines' pixels one after another).
#include "video_3d_internal.h"

// Perspective-correct fraction of pixel i of a c-pixel span with end w wa,
// wb, in 1/32768; clamped so a degenerate w gives 0, never NaN. The
// denominator c wb - i (wb - wa) is one fused multiply-add, as the compiler
// has always built it for this board.
void render_polygon_setup_perspective_steps_generic(s16 *steps, const span_line_struct *lines,
                                                    u32 height) {
  // k counts pixels across the whole batch and is not reset per line, so steps holds the lines'
  // pixels back to back, in the order the interpolators below read them.
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    u32 c = lines[line].count;
    float wa = (float)lines[line].w;
    // The sum is taken as unsigned and wraps, so a negative w_delta still gives the right end w;
    // the same field is read as signed for dw below.
    float wb = (float)(u32)(lines[line].w + lines[line].w_delta);
    float cwb = wb * (float)c;
    float dw = (float)(s32)lines[line].w_delta;
    for (u32 i = 0; i < c; i++, k++) {
      // With wa 1, wb 3 and c 4, pixel 2 gives 2 / (12 - 2 * 2) = 0.25, where a linear step would
      // give 0.5. With equal ends the formula reduces to i / c.
      float t = ((float)i * wa) / __builtin_fmaf(-(float)i, dw, cwb);
      // Written as a negated comparison because NaN fails every comparison: 0 / 0 from zero w
      // lands here together with negative fractions.
      if (!(t >= 0.0f)) {
        steps[k] = 0;
        continue;
      }
      t *= 32768.0f;
      // The range is tested while t is still a float, since a fraction of 1 or more, or infinity,
      // does not fit an s16.
      steps[k] = t < 32767.0f ? (s16)(s32)t : 32767;
    }
  }
}

// With equal w at both ends the fraction is linear in i, so one reciprocal per line and an integer
// multiply per pixel replace the float division. The steps feed the same interpolators as the
// perspective ones.
void render_polygon_setup_perspective_steps_w_constant_generic(s16 *steps,
                                                               const span_line_struct *lines,
                                                               u32 height) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    u32 c = lines[line].count;
    // Read before the pixel loop, so a line of count 0 still looks up entry 0 but writes no step.
    u32 reciprocal = reciprocal_table_u[c];
    for (u32 i = 0; i < c; i++, k++) steps[k] = (s16)((i * reciprocal) >> 16);
  }
}

// 6-bit components; anything an extreme span interpolates outside 0-63 is
// held to it, so the toon index and the colour bytes keep their widths.
static inline u8 interpolate_component(u32 left, s16 delta, s16 step) {
  // The left value carries three fraction bits: 15 bits of step scale and those 3 make the shift
  // of 18. From left 0 with delta 504, step 16384 gives 8257536 >> 18 = 31. The sum is shifted as
  // signed, so a slightly negative one becomes -1 and is caught by the next test instead of
  // turning into a huge value.
  s32 value = (s32)((left << 15) + (u32)((s32)delta * step)) >> 18;
  if (value < 0) return 0;
  return value > 63 ? 63 : value;
}

// Colours are kept as three separate planes, red, green and blue, and not as packed words, so that
// the toon stages can index by the red plane alone and constant colours can be filled plane by
// plane.
void render_polygon_interpolate_rgb_generic(u8 (*rgb)[WORKING_SET_ENTRIES],
                                            const span_line_struct *lines, u32 height,
                                            const s16 *steps) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    for (u32 i = 0; i < l.count; i++, k++) {
      rgb[0][k] = interpolate_component(l.r, l.r_delta, steps[k]);
      rgb[1][k] = interpolate_component(l.g, l.g_delta, steps[k]);
      rgb[2][k] = interpolate_component(l.b, l.b_delta, steps[k]);
    }
  }
}

// Texture coordinates have four fraction bits; the shifts by 16 and 3 together drop those and the
// 15 bits of step scale. Both shifts are arithmetic and round down, so a position just left of
// texel 0 becomes -1, which the wrap and flip modes depend on.
s16 interpolate_coordinate(s16 left, s16 delta, s16 step) {
  // The bias makes up for steps that were truncated when the coordinate rises. Pixel 1 of 3 with
  // delta 48 has step 10922, and 48 * 10922 = 524256 falls just short of 524288, the start of
  // texel 1; adding 1024 carries it over.
  u32 base = ((u32)(s32)left << 15) + (delta > 0 ? 0x400 : 0);
  s16 value = (s16)((s32)(base + (u32)((s32)delta * step)) >> 16);
  return value >> 3;
}

void render_polygon_interpolate_uv_generic(s16 *uv, const span_line_struct *lines, u32 height,
                                           const s16 *steps) {
  u32 k = 0;
  for (u32 line = 0; line < height; line++) {
    const span_line_struct &l = lines[line];
    for (u32 i = 0; i < l.count; i++, k++) {
      // u and v are interleaved in one array, pixel k at 2k and 2k + 1, which is the layout the
      // address generators read.
      uv[2 * k] = interpolate_coordinate(l.u, l.u_delta, steps[k]);
      uv[2 * k + 1] = interpolate_coordinate(l.v, l.v_delta, steps[k]);
    }
  }
}

enum { ADDRESS_CLAMP, ADDRESS_WRAP, ADDRESS_FLIP };

// Brings one texel coordinate into 0 to size - 1. Wrap and flip work by masking, so size must be a
// power of two for them. With size 8, x = 9 gives 7 clamped, 1 wrapped and 6 flipped; x = -1 gives
// 0, 7 and 0. The mode is a template argument, so the choice is settled at compile time and not
// per pixel.
template <int mode>
static inline u32 address_coordinate(s32 x, u32 size) {
  if (mode == ADDRESS_CLAMP) return x < 0 ? 0 : (x > (s32)size - 1 ? size - 1 : x);
  if (mode == ADDRESS_WRAP) return x & (size - 1);
  // The size bit tells odd repeats from even ones; in an odd repeat the inverted low bits count
  // backwards, so 8 follows 7 with texel 7 again.
  return (x & size) ? (~x & (size - 1)) : (x & (size - 1));
}

template <int mode_u, int mode_v>
static void generate_texture_addresses(u32 *indexes, const s16 *uv, u32 pixels, const u8 *masks,
                                       u32 width, u32 height) {
  for (u32 k = 0; k < pixels; k++) {
    // The texel loaders do not look at the masks and fetch for every pixel, so a rejected pixel
    // still needs an index inside the texture; 0 serves for any size.
    if (masks[k] == 0) {
      indexes[k] = 0;
      continue;
    }
    u32 u = address_coordinate<mode_u>(uv[2 * k], width);
    u32 v = address_coordinate<mode_v>(uv[2 * k + 1], height);
    // Texels lie row by row, with the texture's own width as the stride.
    indexes[k] = u + v * width;
  }
}

// Wraps one instance of the template in a plain function, so that all the modes share the
// signature address_generator_type asks for. The u mode comes first in the name and in the
// arguments.
#define GENERATOR(name, mu, mv)                                                               \
  static void render_polygon_generate_texture_addresses_##name(                              \
      u32 *indexes, const s16 *uv, u32 pixels, const u8 *masks, u32 width, u32 height) {     \
    generate_texture_addresses<mu, mv>(indexes, uv, pixels, masks, width, height);           \
  }
GENERATOR(clamp_clamp, ADDRESS_CLAMP, ADDRESS_CLAMP)
GENERATOR(wrap_clamp, ADDRESS_WRAP, ADDRESS_CLAMP)
GENERATOR(clamp_wrap, ADDRESS_CLAMP, ADDRESS_WRAP)
// Both coordinates repeating, the common case, goes through the kernel set
// (a NEON form and this plain twin).
void render_polygon_generate_texture_addresses_wrap_wrap_generic(u32 *indexes, const s16 *uv,
                                                                 u32 pixels, const u8 *masks,
                                                                 u32 width, u32 height) {
  generate_texture_addresses<ADDRESS_WRAP, ADDRESS_WRAP>(indexes, uv, pixels, masks, width,
                                                         height);
}
// Looks the kernel up at each call, so the constant table below can hold a fixed function
// whichever form video_3d_kernels points to.
static void render_polygon_generate_texture_addresses_wrap_wrap(u32 *indexes, const s16 *uv,
                                                                u32 pixels, const u8 *masks,
                                                                u32 width, u32 height) {
  video_3d_kernels.texture_addresses_wrap_wrap(indexes, uv, pixels, masks, width, height);
}
GENERATOR(flip_clamp, ADDRESS_FLIP, ADDRESS_CLAMP)
GENERATOR(flip_wrap, ADDRESS_FLIP, ADDRESS_WRAP)
GENERATOR(clamp_flip, ADDRESS_CLAMP, ADDRESS_FLIP)
GENERATOR(wrap_flip, ADDRESS_WRAP, ADDRESS_FLIP)
GENERATOR(flip_flip, ADDRESS_FLIP, ADDRESS_FLIP)

typedef void (*address_generator_type)(u32 *, const s16 *, u32, const u8 *, u32, u32);

// Bits 16-19: repeat s, repeat t, mirror s, mirror t; mirroring needs repeat.
static const address_generator_type address_generators[16] = {
  render_polygon_generate_texture_addresses_clamp_clamp,
  render_polygon_generate_texture_addresses_wrap_clamp,
  render_polygon_generate_texture_addresses_clamp_wrap,
  render_polygon_generate_texture_addresses_wrap_wrap,
  render_polygon_generate_texture_addresses_clamp_clamp,
  render_polygon_generate_texture_addresses_flip_clamp,
  render_polygon_generate_texture_addresses_clamp_wrap,
  render_polygon_generate_texture_addresses_flip_wrap,
  render_polygon_generate_texture_addresses_clamp_clamp,
  render_polygon_generate_texture_addresses_wrap_clamp,
  render_polygon_generate_texture_addresses_clamp_flip,
  render_polygon_generate_texture_addresses_wrap_flip,
  render_polygon_generate_texture_addresses_clamp_clamp,
  render_polygon_generate_texture_addresses_flip_clamp,
  render_polygon_generate_texture_addresses_clamp_flip,
  render_polygon_generate_texture_addresses_flip_flip,
};

void render_polygon_generate_texture_addresses(const geometry_polygon_struct *polygon,
                                               u32 *indexes, const s16 *uv, u32 pixels,
                                               const u8 *masks, u32 width, u32 height) {
  // The four bits index the table directly, so its order must follow them: repeat s with mirror s
  // is 1 + 4 = 5, flip_clamp, while mirror s alone is 4 and stays clamp_clamp.
  address_generators[(polygon->texture_image_param >> 16) & 0xF](indexes, uv, pixels, masks,
                                                                  width, height);
}

// Four texels a step (the loads of one step are independent, so they need
// no loop bookkeeping between them; on ARM the four indexes come with one
// LDM and the texels go with one STM), then the rest one at a time: the
// indexes past the batch may be stale, so nothing past it is loaded. (The
// vectoriser would gather the four words through the stack.)
__attribute__((optimize("no-tree-vectorize"))) void render_polygon_load_texels_paletted(
    u32 *__restrict texels, const u32 *__restrict indexes, const u8 *data, const u32 *palette,
    u32 pixels) {
  // Rounded down to a multiple of four, so stepping by four meets end exactly and an equality test
  // is enough. For 10 pixels it lies 8 indexes on, which leaves 2 for the tail loop.
  const u32 *end = indexes + (pixels & ~3u);
#if defined(__arm__) && !defined(__thumb__)
  // The assembly loop tests at its bottom, so a batch of fewer than four pixels must skip it;
  // otherwise the pointer would step past end and never equal it.
  if (indexes != end)
    asm volatile(
        "1:\n\t"
        "ldm     %[indexes]!, {r4, r5, r6, r7}\n\t"
        "ldrb    r4, [%[data], r4]\n\t"
        "ldrb    r5, [%[data], r5]\n\t"
        "ldrb    r6, [%[data], r6]\n\t"
        "ldrb    r7, [%[data], r7]\n\t"
        "ldr     r4, [%[palette], r4, lsl #2]\n\t"
        "ldr     r5, [%[palette], r5, lsl #2]\n\t"
        "ldr     r6, [%[palette], r6, lsl #2]\n\t"
        "ldr     r7, [%[palette], r7, lsl #2]\n\t"
        "stm     %[texels]!, {r4, r5, r6, r7}\n\t"
        "cmp     %[indexes], %[end]\n\t"
        "bne     1b"
        : [indexes] "+r"(indexes), [texels] "+r"(texels)
        : [end] "r"(end), [data] "r"(data), [palette] "r"(palette)
        : "r4", "r5", "r6", "r7", "cc", "memory");
#else
  while (indexes != end) {
    u32 a = indexes[0], b = indexes[1], c = indexes[2], d = indexes[3];
    indexes += 4;
    u32 ta = palette[data[a]], tb = palette[data[b]], tc = palette[data[c]],
        td = palette[data[d]];
    texels[0] = ta;
    texels[1] = tb;
    texels[2] = tc;
    texels[3] = td;
    texels += 4;
  }
#endif
  // Both forms of the loop above leave indexes and texels advanced past the full groups, so the
  // tail counts from 0 again.
  for (u32 k = 0; k < (pixels & 3); k++) texels[k] = palette[data[indexes[k]]];
}

// For texture data that already holds packed 32-bit texels, where one lookup replaces the byte and
// palette pair.
void render_polygon_load_texels(u32 *texels, const u32 *indexes, const u32 *data, u32 pixels) {
  for (u32 k = 0; k < pixels; k++) texels[k] = data[indexes[k]];
}

// Runs address generation, texel fetch and modulation in turn. colors doubles as the texel buffer:
// the fetch fills it and the modulation then works on it in place. Addressing is fixed to wrap on
// both axes, so the element's width and height must be powers of two, and pixels may not exceed
// WORKING_SET_ENTRIES.
void render_polygon_texture_modulate_paletted_generic(u32 *colors, const s16 *uv, const u8 *masks,
                                                      u8 (*rgb)[WORKING_SET_ENTRIES],
                                                      const texture_cache_element_struct *element,
                                                      u32 alpha, u32 pixels) {
  u32 indexes[WORKING_SET_ENTRIES];
  render_polygon_generate_texture_addresses_wrap_wrap_generic(indexes, uv, pixels, masks,
                                                              element->width, element->height);
  render_polygon_load_texels_paletted(colors, indexes, (const u8 *)element->data,
                                      element->palette, pixels);
  render_polygon_modulate_generic(colors, colors, rgb, alpha, pixels);
}

void render_polygon_texture_modulate_paletted_constant_generic(
    u32 *colors, const s16 *uv, const u8 *masks, u32 r, u32 g, u32 b,
    const texture_cache_element_struct *element, u32 alpha, u32 pixels) {
  u8 rgb[3][WORKING_SET_ENTRIES];
  // The single colour is spread over full planes so that the constant form takes exactly the
  // per-pixel path and gives the same rounding.
  render_polygon_fill_rgb_generic(rgb, r, g, b, pixels);
  render_polygon_texture_modulate_paletted_generic(colors, uv, masks, rgb, element, alpha, pixels);
}

// Equals ((v + 1) * (t + 1) - 1) >> 6 for 6-bit values, so 63 leaves the other factor unchanged
// and 0 gives 0: v = 31, t = 63 gives 2047 >> 6 = 31.
static inline u32 modulate_component(u32 v, u32 t) { return (v + t + v * t) >> 6; }
// The same form for 5-bit alpha, where 31 is the neutral value.
static inline u32 modulate_alpha(u32 a, u32 t) { return (a + t + a * t) >> 5; }

// The first half of highlight shading: the vertex red scales all three texel components, as a grey
// level, and the table colour is added afterwards.
static void render_polygon_modulate_red(u32 *colors, const u32 *texels, const u8 *red, u32 alpha,
                                        u32 pixels) {
  for (u32 k = 0; k < pixels; k++) {
    u32 t = texels[k], vr = red[k];
    colors[k] = modulate_component(vr, t & 0xFF) | modulate_component(vr, (t >> 8) & 0xFF) << 8 |
                modulate_component(vr, (t >> 16) & 0xFF) << 16 |
                modulate_alpha(alpha, (t >> 24) & 0x1F) << 24;
  }
}

static void render_polygon_toon_load(const u8 *toon_cache, u8 (*rgb)[WORKING_SET_ENTRIES],
                                     u32 pixels) {
  for (u32 k = 0; k < pixels; k++) {
    // The index must be taken before the writes below, because the red plane it comes from is
    // overwritten. The table holds 32 reds, then 32 greens, then 32 blues, so the 6-bit red is
    // halved to 0-31.
    u32 i = rgb[0][k] >> 1;
    rgb[0][k] = toon_cache[i];
    rgb[1][k] = toon_cache[32 + i];
    rgb[2][k] = toon_cache[64 + i];
  }
}

static void render_polygon_decal(u32 *colors, const u32 *texels, u8 (*rgb)[WORKING_SET_ENTRIES],
                                 u32 alpha, u32 pixels) {
  for (u32 k = 0; k < pixels; k++) {
    u32 t = texels[k];
    u32 ta = t >> 24;
    u32 wt, wv;
    // The weights sum to 32 only at the two ends, which makes opaque texels and bare vertex colour
    // exact under the shift by 5. In between they sum to 31, so two components of 63 mix to 63 *
    // 31 >> 5 = 61.
    if (ta == 31)
      wt = 32, wv = 0;
    else if (ta == 0)
      wt = 0, wv = 32;
    else
      wt = ta, wv = 31 - ta;
    // The result takes the polygon's alpha; the texel's alpha serves only as the mixing weight.
    u32 out = alpha << 24;
    for (u32 c = 0; c < 3; c++)
      out |= ((((t >> (8 * c)) & 0xFF) * wt + rgb[c][k] * wv) >> 5) << (8 * c);
    colors[k] = out;
  }
}

static void render_polygon_toon_highlight(const u8 *toon_cache, u32 *colors, const u8 *red,
                                          u32 pixels) {
  for (u32 k = 0; k < pixels; k++) {
    u32 i = red[k] >> 1;
    u32 in = colors[k];
    u32 out = in & 0x1F000000;
    for (u32 c = 0; c < 3; c++) {
      // Each sum is held to 63 so that the components stay 6-bit: 40 plus a table entry of 30
      // gives 63, not 70.
      u32 sum = ((in >> (8 * c)) & 0xFF) + toon_cache[32 * c + i];
      out |= (sum > 63 ? 63 : sum) << (8 * c);
    }
    colors[k] = out;
  }
}

static void render_polygon_toon_shade_untextured(const u8 *toon_cache, u32 *colors,
                                                 const u8 *red, u32 alpha, u32 pixels) {
  for (u32 k = 0; k < pixels; k++) {
    u32 i = red[k] >> 1;
    colors[k] = toon_cache[i] | toon_cache[32 + i] << 8 | toon_cache[64 + i] << 16 | alpha << 24;
  }
}

// The vertex red is both the table index and, in every component, the
// colour the table entry is added to: green and blue take no part.
static void render_polygon_toon_highlight_untextured(const u8 *toon_cache, u32 *colors,
                                                     const u8 *red, u32 alpha, u32 pixels) {
  for (u32 k = 0; k < pixels; k++) {
    u32 i = red[k] >> 1;
    u32 out = alpha << 24;
    for (u32 c = 0; c < 3; c++) {
      u32 sum = red[k] + toon_cache[32 * c + i];
      out |= (sum > 63 ? 63 : sum) << (8 * c);
    }
    colors[k] = out;
  }
}

static void render_polygon_combine_colors(u32 *colors, u8 (*rgb)[WORKING_SET_ENTRIES], u32 pixels,
                                          u32 alpha) {
  for (u32 k = 0; k < pixels; k++)
    colors[k] = rgb[0][k] | rgb[1][k] << 8 | rgb[2][k] << 16 | alpha << 24;
}

// Picks the shading mode from attribute bits 4-5: 1 is decal, 2 is toon or highlight by bit 1 of
// display_3d_control, and 0 and 3 both modulate. The toon path replaces the vertex colours in rgb
// with table colours, so callers cannot count on rgb afterwards.
void render_polygon_shade(u32 display_3d_control, const u8 *toon_cache, u32 attribute,
                          u32 *colors, const u32 *texels, u8 (*rgb)[WORKING_SET_ENTRIES],
                          u32 polygon_alpha, u32 pixels) {
  switch ((attribute >> 4) & 3) {
    case 1:
      render_polygon_decal(colors, texels, rgb, polygon_alpha, pixels);
      return;
    case 2:
      if (display_3d_control & 2) {
        // This must run first, since the highlight stage adds to what it leaves in colors. Neither
        // changes rgb[0], which the second still needs as its table index.
        render_polygon_modulate_red(colors, texels, rgb[0], polygon_alpha, pixels);
        render_polygon_toon_highlight(toon_cache, colors, rgb[0], pixels);
      } else {
        render_polygon_toon_load(toon_cache, rgb, pixels);
        video_3d_kernels.modulate(colors, texels, rgb, polygon_alpha, pixels);
      }
      return;
    default:
      video_3d_kernels.modulate(colors, texels, rgb, polygon_alpha, pixels);
      return;
  }
}

void render_polygon_shade_untextured(u32 display_3d_control, const u8 *toon_cache, u32 attribute,
                                     u32 *colors, u8 (*rgb)[WORKING_SET_ENTRIES],
                                     u32 polygon_alpha, u32 pixels) {
  // Only mode 2 differs without a texture; decal has no texel to mix in and falls through to the
  // plain vertex colour with the other modes.
  if (((attribute >> 4) & 3) == 2) {
    if (display_3d_control & 2)
      render_polygon_toon_highlight_untextured(toon_cache, colors, rgb[0], polygon_alpha, pixels);
    else
      render_polygon_toon_shade_untextured(toon_cache, colors, rgb[0], polygon_alpha, pixels);
    return;
  }
  render_polygon_combine_colors(colors, rgb, pixels, polygon_alpha);
}

void render_polygon_set_buffer8(u8 *buffer, u8 value, u32 count) { memset(buffer, value, count); }

void render_polygon_fill_rgb_generic(u8 (*rgb)[WORKING_SET_ENTRIES], u32 r, u32 g, u32 b,
                                     u32 pixels) {
  memset(rgb[0], r, pixels);
  memset(rgb[1], g, pixels);
  memset(rgb[2], b, pixels);
}

// Four words a step: the bin clears fill 8,192 words (32,768 at high
// resolution) per buffer and bin. The NEON form is in
// arm/video_3d_batch_neon.cpp.
void render_polygon_set_buffer32_generic(u32 *buffer, u32 value, u32 count) {
  u32 i = 0;
  // Whole groups only, with the rest left to the loop below: a count of 10 takes two groups and
  // two single words.
  for (; i + 4 <= count; i += 4) {
    buffer[i] = value;
    buffer[i + 1] = value;
    buffer[i + 2] = value;
    buffer[i + 3] = value;
  }
  for (; i < count; i++) buffer[i] = value;
}
