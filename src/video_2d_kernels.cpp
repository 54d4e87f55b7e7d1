// Plain forms of the whole-line kernels: the twins of the vector kernels,
// and the kernels that only exist in this form (mask set-up, coefficient
// planes, the 3D layer helpers, 16-bit output, 3D capture).
#include "video_2d_kernels.h"

#include "video_2d_composite.h"

#include "video.h"

// Brings a channel back to 6 bits after a blend: two 63s at full factors give (63 * 32 + 63 * 32 +
// 16) >> 5 = 126, which has to end as 63.
static inline u32 clamp63(u32 value) { return value > 63 ? 63 : value; }

// A mask is eight 32-bit words with one bit per pixel of the 256, so each of the `count` masks
// takes 32 bytes.
void render_masks_clear_generic(u32 *masks, u32 count) { memset(masks, 0, count * 32); }

void render_masks_copy_generic(u32 *dest, const u32 *source, u32 count) {
  memcpy(dest, source, count * 32);
}

// Walks the layers in the order given, front to back, and keeps two running masks: c1 holds pixels
// that already have a front layer, c2 those that also have a second. A pixel seen by three layers
// thus gives the first one to `first`, the next to `second` and drops the third. `second` may be
// null when no blending partner is needed.
void render_scanline_priority_masks_generic(const u8 *layer_order, u32 layer_count,
                                            const u32 *visibility, u32 *first, u32 *second,
                                            u32 active_layers) {
  u32 c1[8] = {}, c2[8] = {}, taken[8] = {};
  // The loop only ORs bits in, so all six sets must start empty, including those of layers that
  // are inactive or not in the order.
  memset(first, 0, 6 * 32);
  if (second) memset(second, 0, 6 * 32);
  for (u32 entry = 0; entry < layer_count; entry++) {
    u32 layer = layer_order[entry];
    // The order tells the four OBJ priorities apart as entries 4-7, but they share one line
    // buffer, so they all collect in one set and bit 4 of active_layers switches them together.
    u32 set = layer < 4 ? layer : SELECT_SET_OBJ;
    if (!(active_layers & (1u << set))) continue;
    u32 v[8];
    for (u32 i = 0; i < 8; i++) {
      v[i] = visibility[layer * 8 + i];
      // Between sprites the OBJ masks already decide: a pixel taken by a
      // front priority is not offered again.
      if (layer >= 4) v[i] &= ~taken[i];
      first[set * 8 + i] |= v[i] & ~c1[i];
      if (second) second[set * 8 + i] |= v[i] & c1[i] & ~c2[i];
      // c2 has to be updated before c1 takes in this layer. The other way round, each pixel's
      // first layer would count as its second too, and nothing further back could become its
      // blending partner.
      c2[i] |= c1[i] & v[i];
      c1[i] |= v[i];
      if (layer >= 4) taken[i] |= v[i];
    }
  }
  // The backdrop fills what is left: it is in front where no layer showed, and second where
  // exactly one did. After this each pixel has its bit in exactly one of the six first sets, which
  // the gathering relies on.
  for (u32 i = 0; i < 8; i++) {
    first[SELECT_SET_BACKDROP * 8 + i] = ~c1[i];
    if (second) second[SELECT_SET_BACKDROP * 8 + i] = c1[i] & ~c2[i];
  }
}

// Clips the row against the screen and skips pixels with bit 15 clear. With left = -8 and width
// 16, row pixels 8-15 land on x 0-7. A later row overwrites an earlier one where both have a
// pixel, and `placed` only ever gains bits.
void render_scanline_obj_merge_row_generic(u16 *line, u32 *placed, const u16 *row, u32 width,
                                           s32 left) {
  for (u32 i = 0; i < width; i++) {
    s32 x = left + (s32)i;
    if (x < 0 || x > 255 || !(row[i] & 0x8000)) continue;
    line[x] = row[i];
    render_mask_set(placed, x);
  }
}

void render_scanline_select_pixels_binary_generic(u16 *dest, const u16 *source, const u16 *other,
                                            const u32 *mask) {
  for (u32 word = 0; word < 8; word++) {
    u32 bits = mask[word];
    u32 base = word * 32;
    // An empty block keeps the source as it is.
    if (bits == 0) {
      // dest may be the source itself, and then an empty block needs no work at all. The 64 bytes
      // are 32 pixels of 16 bits.
      if (dest != source) memcpy(dest + base, source + base, 64);
      continue;
    }
    for (u32 i = 0; i < 32; i++) dest[base + i] = ((bits >> i) & 1) ? other[base + i] : source[base + i];
  }
}

void render_scanline_select_pixels_binary_scalar_generic(u16 *dest, const u16 *source, u16 value,
                                                   const u32 *mask) {
  for (u32 x = 0; x < 256; x++) dest[x] = render_mask_bit(mask, x) ? value : source[x];
}

// Spreads the masked 3D pixels over the split line, from red in the lowest byte to alpha in the
// highest. Pixels outside the mask keep what the 2D layers put there, so this must run after them.
void render_scanline_select_pixels_binary32_generic(u8 *dest, u8 *pixel_alpha,
                                                    const u32 *layer_3d, const u32 *mask) {
  for (u32 x = 0; x < 256; x++) {
    if (!render_mask_bit(mask, x)) continue;
    u32 color = layer_3d[x];
    dest[x] = color & 0xFF;
    dest[256 + x] = (color >> 8) & 0xFF;
    dest[512 + x] = (color >> 16) & 0xFF;
    if (pixel_alpha != nullptr) pixel_alpha[x] = color >> 24;
  }
}

// Doubling takes a 5-bit channel to the 6-bit range of split lines, so 31 becomes 62 and not 63.
// Bit 15 of the source is dropped.
void render_scanline_expand_6bit_split_generic(u8 *dest, const u16 *source) {
  for (u32 x = 0; x < 256; x++) {
    u32 color = source[x];
    dest[x] = (color & 0x1F) << 1;
    dest[256 + x] = ((color >> 5) & 0x1F) << 1;
    dest[512 + x] = ((color >> 10) & 0x1F) << 1;
  }
}

// Picks each pixel's colour through the selection masks, then splits the line into planes.
// `layers` must name every layer that has a bit in `sets`; the line pointers of other layers are
// not read.
void render_scanline_gather_split_generic(u8 *dest, u16 *const *layer_lines, const u32 *sets,
                                          u32 layers, u16 backdrop, const u32 *words) {
  const u16 *lines[5];
  const u32 *masks[5];
  u32 count = 0;
  for (u32 layer = 0; layer < 5; layer++) {
    if (!(layers & (1u << layer))) continue;
    // Skips the 8 pixels of left margin, so that index 0 is screen pixel 0.
    lines[count] = layer_lines[layer] + 8;
    masks[count++] = sets + layer * 8;
  }
  const u32 *backdrop_mask = sets + 40;
  alignas(16) u8 split[SPLIT_LINE_BYTES];
  u16 gathered[256];
  for (u32 x = 0; x < 256; x++) {
    u16 color = backdrop;
    if (count != 0) {
      // The first listed layer is the default and its mask is never tested. This holds because the
      // sets divide the line among them: a pixel that neither another layer nor the backdrop
      // claims must belong to this one.
      color = lines[0][x];
      for (u32 layer = 1; layer < count; layer++)
        if (render_mask_bit(masks[layer], x)) color = lines[layer][x];
      if (render_mask_bit(backdrop_mask, x)) color = backdrop;
    }
    gathered[x] = color;
  }
  render_scanline_expand_6bit_split_generic(split, gathered);
  // Blocks whose word is 0 are left as they were in dest, so a caller that limits the work with
  // `words` must not read colours there.
  for (u32 word = 0; word < 8; word++) {
    if (words != nullptr && words[word] == 0) continue;
    for (u32 plane = 0; plane < 3; plane++)
      memcpy(dest + plane * 256 + word * 32, split + plane * 256 + word * 32, 32);
  }
}

// Turns a factor in sixteenths into one in 32nds and caps it at 32, so that 32 - k in the callers
// cannot wrap below 0: 4 gives 8, while 16 and 20 both give 32.
static u32 coefficient_k(u32 evy) { return evy * 2 > 32 ? 32 : evy * 2; }

void render_scanline_color_effects_setup_darken_generic(u8 *a, u8 *b, u32 evy, const u32 *mask) {
  u32 k = coefficient_k(evy);
  for (u32 x = 0; x < 256; x++) {
    a[x] = render_mask_bit(mask, x) ? 32 - k : 32;
    b[x] = 0;
  }
}

// Scales the colour down by k and records k as the share of white. The factor 63 is only
// multiplied in when the offsets are applied, which lets the plane stay in bytes.
void render_scanline_color_effects_setup_brighten_generic(u8 *a, u8 *b, u8 *offsets, u32 evy,
                                                          const u32 *mask) {
  u32 k = coefficient_k(evy);
  for (u32 x = 0; x < 256; x++) {
    u32 on = render_mask_bit(mask, x);
    a[x] = on ? 32 - k : 32;
    b[x] = 0;
    offsets[x] = on ? k : 0;
  }
}

// First gives each pixel the neutral pair 32 and 0, which returns the front colour unchanged. The
// blend set-up writes only masked pixels, so without this the rest would keep stale coefficients.
void render_scanline_color_effects_setup_blend_base(u8 *a, u8 *b, u32 eva, u32 evb,
                                                    const u32 *mask) {
  for (u32 x = 0; x < 256; x++) {
    a[x] = 32;
    b[x] = 0;
  }
  render_scanline_color_effects_setup_blend(a, b, eva, evb, mask);
}

// Touches only masked pixels, so it can be laid over planes that are already filled. The two
// factors may add up to 64, and the clamp when they are applied catches the overflow.
void render_scanline_color_effects_setup_blend_generic(u8 *a, u8 *b, u32 eva, u32 evb, const u32 *mask) {
  u32 coefficient_a = coefficient_k(eva);
  u32 coefficient_b = coefficient_k(evb);
  for (u32 x = 0; x < 256; x++) {
    if (!render_mask_bit(mask, x)) continue;
    a[x] = coefficient_a;
    b[x] = coefficient_b;
  }
}

void render_scanline_color_effects_setup_alpha_base(u8 *a, u8 *b, const u8 *alpha,
                                                    const u32 *mask) {
  for (u32 x = 0; x < 256; x++) {
    a[x] = 32;
    b[x] = 0;
  }
  render_scanline_color_effects_setup_alpha(a, b, alpha, mask);
}

// The pair always adds up to 32, so such a blend cannot exceed 63. Alpha 31 gives 32 and 0, the
// front colour alone; alpha 15 gives 16 and 16; alpha 0 still gives 1 and 31, so pixels that
// should not show at all must be kept out by the mask.
void render_scanline_color_effects_setup_alpha(u8 *a, u8 *b, const u8 *alpha, const u32 *mask) {
  for (u32 x = 0; x < 256; x++) {
    if (!render_mask_bit(mask, x)) continue;
    u32 value = alpha[x] & 0x1F;
    a[x] = value + 1;
    b[x] = 31 - value;
  }
}

// The second colours lie one split line behind the first, and the three planes share one
// coefficient per pixel. Adding 16 rounds to nearest: 40 and 20 at 16 and 16 give (640 + 320 + 16)
// >> 5 = 30, while 32 and 0 return the value as it was.
void render_scanline_color_effects_apply_generic(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                           const u8 *b) {
  for (u32 plane = 0; plane < 3; plane++) {
    for (u32 x = 0; x < 256; x++) {
      u32 i = plane * 256 + x;
      u32 sum = (pixel_buffers[i] * a[x] + pixel_buffers[SPLIT_LINE_BYTES + i] * b[x] + 16) & 0xFFFF;
      dest[i] = clamp63(sum >> 5);
    }
  }
}

void render_scanline_color_effects_apply_offset_generic(u8 *dest, const u8 *pixel_buffers, const u8 *a,
                                                  const u8 *b, const u8 *offsets) {
  for (u32 plane = 0; plane < 3; plane++) {
    for (u32 x = 0; x < 256; x++) {
      u32 i = plane * 256 + x;
      u32 sum = (pixel_buffers[i] * a[x] + pixel_buffers[SPLIT_LINE_BYTES + i] * b[x] +
                 63 * offsets[x] + 16) & 0xFFFF;
      dest[i] = clamp63(sum >> 5);
    }
  }
}

// Does in one pass what the darken or brighten set-up followed by the apply step gives, with no
// second colour. For evy 4, k is 8: a channel of 40 darkens to (40 * 24 + 16) >> 5 = 30 and
// brightens to (960 + 504 + 16) >> 5 = 46.
void render_scanline_shade_generic(u8 *dest, const u8 *source, u32 darken, u32 evy, const u32 *mask) {
  u32 k = coefficient_k(evy);
  for (u32 x = 0; x < 256; x++) {
    u32 on = render_mask_bit(mask, x);
    u32 coefficient = on ? 32 - k : 32;
    u32 offset = (on && !darken) ? 63 * k : 0;
    for (u32 plane = 0; plane < 3; plane++) {
      u32 i = plane * 256 + x;
      dest[i] = clamp63((source[i] * coefficient + offset + 16) >> 5);
    }
  }
}

// The effect is rounded and clamped to 6 bits in a line of its own before the master brightness is
// applied. Folding both into one multiplication would skip that step and change some colours.
void render_scanline_color_effects_convert_32_1x_generic(u32 *dest, const u8 *pixel_buffers,
                                                         const u8 *a, const u8 *b,
                                                         const u8 *offsets, u32 coefficient,
                                                         u32 offset) {
  u8 line[SPLIT_LINE_BYTES];
  if (offsets != nullptr)
    render_scanline_color_effects_apply_offset_generic(line, pixel_buffers, a, b, offsets);
  else
    render_scanline_color_effects_apply_generic(line, pixel_buffers, a, b);
  render_scanline_color_convert_shade_32_1x_generic(line, dest, coefficient, offset);
}

void render_scanline_blend_convert_32_1x_generic(u32 *dest, const u8 *pixel_buffers, u32 eva,
                                                 u32 evb, const u32 *mask, u32 coefficient,
                                                 u32 offset) {
  u8 a[256], b[256];
  // The blend set-up below leaves unmasked pixels alone, and these arrays start uninitialised, so
  // they need the neutral pair first.
  for (u32 x = 0; x < 256; x++) {
    a[x] = 32;
    b[x] = 0;
  }
  render_scanline_color_effects_setup_blend_generic(a, b, eva, evb, mask);
  render_scanline_color_effects_convert_32_1x_generic(dest, pixel_buffers, a, b, nullptr,
                                                      coefficient, offset);
}

void render_scanline_shade_convert_32_1x_generic(u32 *dest, const u8 *source, u32 darken, u32 evy,
                                                 const u32 *mask, u32 coefficient, u32 offset) {
  u8 line[SPLIT_LINE_BYTES];
  render_scanline_shade_generic(line, source, darken, evy, mask);
  render_scanline_color_convert_shade_32_1x_generic(line, dest, coefficient, offset);
}

void render_scanline_gather_shade_convert_32_1x_generic(u32 *dest, u16 *const *layer_lines,
                                                        const u32 *sets, u32 layers, u16 backdrop,
                                                        const u32 *mask, u32 darken, u32 evy,
                                                        u32 coefficient, u32 offset) {
  alignas(16) u8 split[SPLIT_LINE_BYTES];
  // All blocks are gathered, since the scratch line starts uninitialised and the conversion reads
  // the whole of it.
  render_scanline_gather_split_generic(split, layer_lines, sets, layers, backdrop, nullptr);
  render_scanline_shade_convert_32_1x_generic(dest, split, darken, evy, mask, coefficient, offset);
}

void render_scanline_gather_blend_convert_32_1x_generic(u32 *dest, u16 *const *layer_lines,
                                                        const u32 *sets, u32 layers, u16 backdrop,
                                                        const u8 *second, u32 eva, u32 evb,
                                                        const u32 *mask, u32 coefficient,
                                                        u32 offset) {
  alignas(16) u8 planes[2 * SPLIT_LINE_BYTES];
  render_scanline_gather_split_generic(planes, layer_lines, sets, layers, backdrop, nullptr);
  // Only the front colours are gathered here; `second` is already a finished split line and goes
  // right behind them, where the blend looks for it.
  memcpy(planes + SPLIT_LINE_BYTES, second, SPLIT_LINE_BYTES);
  render_scanline_blend_convert_32_1x_generic(dest, planes, eva, evb, mask, coefficient, offset);
}

// Sets a mask bit for each pixel with alpha above 0 and returns what kind of blending the line
// needs. A single pixel with alpha 1-30 is enough for 2, even if the others are all opaque; an
// empty line returns 0.
u32 render_scanline_set_3d_visibility_generic(u32 *mask, const u32 *layer_3d) {
  u32 partial = 0;
  u32 any = 0;
  for (u32 word = 0; word < 8; word++) {
    u32 bits = 0;
    for (u32 i = 0; i < 32; i++) {
      u32 alpha = layer_3d[word * 32 + i] >> 24;
      if (alpha != 0) bits |= 1u << i;
      if (alpha != 0 && alpha < 31) partial = 1;
    }
    mask[word] = bits;
    any |= bits;
  }
  if (partial) return 2;   // per-pixel alpha
  if (any) return 16;      // opaque 3D pixels take no blending
  return 0;
}

void render_scanline_gather_3d_alpha(u8 *dest, const u32 *layer_3d) {
  for (u32 x = 0; x < 256; x++) dest[x] = layer_3d[x] >> 24;
}

// A positive offset moves the picture left: with 10, dest[0] takes pixel 10 and dest[246] to
// dest[255] become 0, whose alpha of 0 counts as not visible. For a negative offset dest must be a
// separate buffer, as the loop would otherwise read pixels it has already overwritten.
void render_scanline_horizontal_shift_3d(u32 *dest, const u32 *layer_3d, s32 offset) {
  for (s32 x = 0; x < 256; x++) {
    s32 source = x + offset;
    dest[x] = (source >= 0 && source < 256) ? layer_3d[source] : 0;
  }
}

// Widens 6 bits to 8 by shifting, so 63 becomes 252. Red goes in the lowest byte and alpha is
// always full. Values above 63 would spill into the next channel.
static inline u32 screen_pixel_32(const u8 *line, u32 x) {
  return (line[x] << 2) | (line[256 + x] << 10) | (line[512 + x] << 18) | 0xFF000000u;
}

void render_scanline_color_convert_direct_32_1x_generic(const u8 *line, u32 *dest) {
  for (u32 x = 0; x < 256; x++) dest[x] = screen_pixel_32(line, x);
}

// Interleaves two lines into one of 512 pixels: line_a supplies the even columns and line_b the
// odd ones.
void render_scanline_color_convert_direct_32_2x_generic(const u8 *line_a, const u8 *line_b, u32 *dest) {
  for (u32 x = 0; x < 256; x++) {
    dest[2 * x] = screen_pixel_32(line_a, x);
    dest[2 * x + 1] = screen_pixel_32(line_b, x);
  }
}

// Red and blue lose their lowest bit to fit 5 bits, while green keeps all 6.
static inline u16 screen_pixel_16(const u8 *line, u32 x) {
  return ((line[x] >> 1) << 11) | (line[256 + x] << 5) | (line[512 + x] >> 1);
}

void render_scanline_color_convert_direct_16_1x(const u8 *line, u16 *dest) {
  for (u32 x = 0; x < 256; x++) dest[x] = screen_pixel_16(line, x);
}

void render_scanline_color_convert_direct_16_2x(const u8 *line_a, const u8 *line_b, u16 *dest) {
  for (u32 x = 0; x < 256; x++) {
    dest[2 * x] = screen_pixel_16(line_a, x);
    dest[2 * x + 1] = screen_pixel_16(line_b, x);
  }
}

// With 32 and 0 this equals the direct conversion, as v * 32 >> 3 is v * 4. The offset already
// includes the factor 63: half way to white is 16 and 1008, so 63 gives 2016 >> 3 = 252. There is
// no clamp, so the product plus offset must stay below 2048 or it runs into the next channel.
static inline u32 shade_pixel_32(const u8 *line, u32 x, u32 coefficient, u32 offset) {
  u32 red = (line[x] * coefficient + offset) >> 3;
  u32 green = (line[256 + x] * coefficient + offset) >> 3;
  u32 blue = (line[512 + x] * coefficient + offset) >> 3;
  return red | (green << 8) | (blue << 16) | 0xFF000000u;
}

void render_scanline_color_convert_shade_32_1x_generic(const u8 *line, u32 *dest, u32 coefficient,
                                                 u32 offset) {
  for (u32 x = 0; x < 256; x++) dest[x] = shade_pixel_32(line, x, coefficient, offset);
}

void render_scanline_color_convert_shade_32_2x_generic(const u8 *line_a, const u8 *line_b, u32 *dest,
                                                 u32 coefficient, u32 offset) {
  for (u32 x = 0; x < 256; x++) {
    dest[2 * x] = shade_pixel_32(line_a, x, coefficient, offset);
    dest[2 * x + 1] = shade_pixel_32(line_b, x, coefficient, offset);
  }
}

// Uses the same coefficient and offset as the 32-bit form; only the shifts differ, leaving 5 bits
// for red and blue and 6 for green. A sum of 2016 gives 31 and 63.
static inline u16 shade_pixel_16(const u8 *line, u32 x, u32 coefficient, u32 offset) {
  u32 red = (line[x] * coefficient + offset) >> 6;
  u32 green = (line[256 + x] * coefficient + offset) >> 5;
  u32 blue = (line[512 + x] * coefficient + offset) >> 6;
  return (red << 11) | (green << 5) | blue;
}

void render_scanline_color_convert_shade_16_1x(const u8 *line, u16 *dest, u32 coefficient,
                                               u32 offset) {
  for (u32 x = 0; x < 256; x++) dest[x] = shade_pixel_16(line, x, coefficient, offset);
}

void render_scanline_color_convert_shade_16_2x(const u8 *line_a, const u8 *line_b, u16 *dest,
                                               u32 coefficient, u32 offset) {
  for (u32 x = 0; x < 256; x++) {
    dest[2 * x] = shade_pixel_16(line_a, x, coefficient, offset);
    dest[2 * x + 1] = shade_pixel_16(line_b, x, coefficient, offset);
  }
}

// Drops the lowest bit of each channel and sets bit 15 on every pixel, since the composed line has
// no transparent ones. Only the first `width` pixels of dest are written.
void render_scanline_capture_direct_generic(capture_settings_struct *settings, u16 *dest,
                                      const u8 *line) {
  for (u32 x = 0; x < settings->width; x++) {
    dest[x] = (line[x] >> 1) | ((line[256 + x] >> 1) << 5) | ((line[512 + x] >> 1) << 10) |
              0x8000;
  }
}

// Bit 15 follows the alpha, but a transparent pixel still keeps its colour bits in the capture.
void render_scanline_capture_direct_3d(capture_settings_struct *settings, u16 *dest,
                                       const u32 *layer_3d) {
  for (u32 x = 0; x < settings->width; x++) {
    u32 color = layer_3d[x];
    u32 opaque = (color >> 24) != 0 ? 0x8000 : 0;
    dest[x] = ((color & 0x3F) >> 1) | (((color >> 8) & 0x3F) >> 1) << 5 |
              (((color >> 16) & 0x3F) >> 1) << 10 | opaque;
  }
}

// One channel of a blended capture: a is the 6-bit channel of A (0 when A
// is transparent), b the 5-bit channel of B (0 when B is transparent).
static inline u32 capture_channel(u32 a, u32 b, u32 eva, u32 evb) {
  // b is doubled to match the 6-bit range of a, and the shift by 5 removes both the sixteenths and
  // the extra bit. For a = 40, b = 10 and factors of 8 this is (320 + 160) >> 5 = 15. It
  // truncates, unlike the screen blends, which round.
  u32 value = (a * eva + b * 2 * evb) >> 5;
  return value > 31 ? 31 : value;
}

// A blended pixel: each source counts only where its alpha bit is set, and
// the result is opaque when a source that counts has a factor above 0.
// A line without source B (its block not mapped) blends A with nothing.
static u16 capture_blend_pixel(u32 red, u32 green, u32 blue, u32 alpha_a, const u16 *source_b,
                               u32 x, u32 eva, u32 evb) {
  u32 b = source_b != nullptr ? source_b[x] : 0;
  u32 alpha_b = b >> 15;
  // A transparent source adds black, but the other keeps its own factor instead of taking over in
  // full: a 40 from A at eva 8 over a transparent B gives 10, half of the 20 it has unblended.
  if (!alpha_a) red = green = blue = 0;
  if (!alpha_b) b = 0;
  u32 opaque = (alpha_a && eva != 0) || (alpha_b && evb != 0);
  return capture_channel(red, b & 0x1F, eva, evb) |
         capture_channel(green, (b >> 5) & 0x1F, eva, evb) << 5 |
         capture_channel(blue, (b >> 10) & 0x1F, eva, evb) << 10 | opaque << 15;
}

// The composed 2D line is opaque everywhere (its backdrop included).
void render_scanline_capture_blended_generic(capture_settings_struct *settings, u16 *dest,
                                       const u16 *source_b, const u8 *line) {
  u32 eva = settings->blend_a, evb = settings->blend_b;
  // At these factors B adds nothing and (a * 16) >> 5 is a >> 1, so the direct capture stores the
  // same pixels with less work.
  if (evb == 0 && eva == 16) {
    render_scanline_capture_direct_generic(settings, dest, line);
    return;
  }
  for (u32 x = 0; x < settings->width; x++)
    dest[x] = capture_blend_pixel(line[x], line[256 + x], line[512 + x], 1, source_b, x, eva, evb);
}

// The 3D line is opaque where its alpha is not 0.
void render_scanline_capture_blended_3d(capture_settings_struct *settings, u16 *dest,
                                        const u16 *source_b, const u32 *layer_3d) {
  // There is no shortcut for 16 and 0 here, because the results differ: blending stores a
  // transparent 3D pixel as 0, while the direct 3D capture keeps its colour bits.
  u32 eva = settings->blend_a, evb = settings->blend_b;
  for (u32 x = 0; x < settings->width; x++) {
    u32 color = layer_3d[x];
    dest[x] = capture_blend_pixel(color & 0x3F, (color >> 8) & 0x3F, (color >> 16) & 0x3F,
                                  (color >> 24) != 0, source_b, x, eva, evb);
  }
}

// Source B alone is stored as it is, its bit 15 included; without a source
// B line (its block not mapped) the capture stores 0.
void render_scanline_capture_source_b(capture_settings_struct *settings, u16 *dest,
                                      const u16 *source_b) {
  if (source_b == nullptr)
    memset(dest, 0, settings->width * 2);
  else
    memcpy(dest, source_b, settings->width * 2);
}

// Chooses the capture source: mode_a 0 stores B alone whatever `blend` says, 2 takes the 3D layer,
// and other values take the composed line. source_b may be null, but `line` must be valid for the
// composed modes. When the 3D layer is missing, dest keeps its former contents.
void render_scanline_capture(capture_settings_struct *settings, u16 *dest, const u16 *source_b,
                             const u8 *line, const u32 *layer_3d) {
  if (settings->mode_a == 0) {
    render_scanline_capture_source_b(settings, dest, source_b);
    return;
  }
  if (settings->mode_a == 2) {
    // The 3D layer was asked for but there is none on this line.
    if (layer_3d == nullptr) return;
    if (settings->blend)
      render_scanline_capture_blended_3d(settings, dest, source_b, layer_3d);
    else
      render_scanline_capture_direct_3d(settings, dest, layer_3d);
    return;
  }
  if (settings->blend)
    render_scanline_capture_blended(settings, dest, source_b, line);
  else
    render_scanline_capture_direct(settings, dest, line);
}
