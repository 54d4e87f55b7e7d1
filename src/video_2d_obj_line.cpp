// Per-line sprite drawing: each listed sprite's row decoded into a
// temporary line, then merged into the OBJ line with its masks. Lists are
// drawn from the back (OBJ window, priority 3) to the front (priority 0) and
// each list from its last entry to its first, so at a pixel the sprite of
// the lowest priority number wins, and within a priority the lowest OAM
// index.
#include "video.h"

#include "video_2d_kernels.h"
#include "video_2d_obj.h"

#include <cstddef>

// The assembly row kernels (video_2d_obj_neon.S) read the record at
// these offsets.
static_assert(offsetof(video_2d_obj_struct, palette) == 0);
static_assert(offsetof(video_2d_obj_struct, base_ptr) == 4);
static_assert(offsetof(video_2d_obj_struct, source_x) == 8);
static_assert(offsetof(video_2d_obj_struct, source_y) == 12);
static_assert(offsetof(video_2d_obj_struct, max_x) == 16);
static_assert(offsetof(video_2d_obj_struct, max_y) == 20);
static_assert(offsetof(video_2d_obj_struct, row_pitch) == 24);
static_assert(offsetof(video_2d_obj_struct, x) == 26);
static_assert(offsetof(video_2d_obj_struct, y) == 28);
static_assert(offsetof(video_2d_obj_struct, dx) == 30);
static_assert(offsetof(video_2d_obj_struct, dy) == 32);
static_assert(offsetof(video_2d_obj_struct, dmx) == 34);
static_assert(offsetof(video_2d_obj_struct, dmy) == 36);
static_assert(offsetof(video_2d_obj_struct, mode) == 38);
static_assert(offsetof(video_2d_obj_struct, vflip) == 40);
static_assert(offsetof(video_2d_obj_struct, width) == 41);
static_assert(offsetof(video_2d_obj_struct, direct_row) == 42);
static_assert(offsetof(video_2d_obj_struct, height) == 43);
static_assert(sizeof(video_2d_obj_struct) == 44);
static_assert(offsetof(video_2d_obj_row_run_struct, objs) == 0);
static_assert(offsetof(video_2d_obj_row_run_struct, line_pixels) == 4);
static_assert(offsetof(video_2d_obj_row_run_struct, mask) == 8);
static_assert(offsetof(video_2d_obj_row_run_struct, force_blend) == 12);
static_assert(offsetof(video_2d_obj_row_run_struct, force_alpha_obj) == 16);
static_assert(offsetof(video_2d_obj_row_run_struct, blending_words) == 20);
static_assert(offsetof(video_2d_obj_row_run_struct, line) == 24);
static_assert(offsetof(video_2d_obj_row_run_struct, entries) == 28);
static_assert(offsetof(video_2d_obj_row_run_struct, left) == 32);
static_assert(offsetof(video_2d_obj_row_run_struct, list) == 36);
static_assert(offsetof(video_2d_obj_row_run_struct, lists) == 40);
static_assert(offsetof(video_2d_obj_row_run_struct, counts) == 44);
static_assert(offsetof(video_2d_obj_row_run_struct, visibility) == 48);
static_assert(sizeof(video_2d_obj_set_struct::scanline_priority_list[0]) == 192 * 128);
static_assert(sizeof(video_2d_obj_set_struct::scanline_priority_counts[0]) == 192);

// Row of the sprite's texture on this line.
static s32 obj_row(video_2d_obj_struct *obj, u32 line) {
  return obj->vflip ? obj->y - (s32)line : (s32)line - obj->y;
}

static inline u16 obj_color(video_2d_obj_struct *obj, u32 index) {
  return index ? (obj->palette[index] | 0x8000) : 0;
}

void render_scanline_obj_tile_span_4bpp_hflip_no_generic(video_2d_obj_struct *obj, u16 *pixels,
                                                         u32 line) {
  s32 row = obj_row(obj, line);
  const u8 *data = obj->base_ptr + (row >> 3) * obj->row_pitch + (row & 7) * 4;
  for (u32 tile = 0; tile < obj->width / 8u; tile++, data += 32) {
    for (u32 i = 0; i < 8; i++) pixels[tile * 8 + i] = obj_color(obj, (data[i >> 1] >> ((i & 1) * 4)) & 0xF);
  }
}

void render_scanline_obj_tile_span_4bpp_hflip_yes_generic(video_2d_obj_struct *obj, u16 *pixels,
                                                          u32 line) {
  s32 row = obj_row(obj, line);
  const u8 *data = obj->base_ptr + (row >> 3) * obj->row_pitch + (row & 7) * 4;
  for (u32 tile = 0; tile < obj->width / 8u; tile++, data -= 32) {
    for (u32 i = 0; i < 8; i++) {
      u32 source = 7 - i;
      pixels[tile * 8 + i] = obj_color(obj, (data[source >> 1] >> ((source & 1) * 4)) & 0xF);
    }
  }
}

u32 render_scanline_obj_row_4bpp_generic(video_2d_obj_struct *obj, u16 *line_pixels, u32 line) {
  u16 row[32];
  if (obj->mode & OBJ_MODE_HFLIP)
    render_scanline_obj_tile_span_4bpp_hflip_yes_generic(obj, row, line);
  else
    render_scanline_obj_tile_span_4bpp_hflip_no_generic(obj, row, line);
  u32 bits = 0;
  // A row at x 241-255 is cut at the screen's right edge.
  for (u32 i = 0; i < obj->width && obj->x + i < 256; i++) {
    if (!(row[i] & 0x8000)) continue;
    line_pixels[obj->x + i] = row[i];
    bits |= 1u << i;
  }
  return bits;
}

#if !defined(__ARM_NEON)
u32 render_scanline_obj_row_4bpp(video_2d_obj_struct *obj, u16 *line_pixels, u32 line) {
  return render_scanline_obj_row_4bpp_generic(obj, line_pixels, line);
}

void render_scanline_obj_tile_span_4bpp_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  render_scanline_obj_tile_span_4bpp_hflip_no_generic(obj, pixels, line);
}

void render_scanline_obj_tile_span_4bpp_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  render_scanline_obj_tile_span_4bpp_hflip_yes_generic(obj, pixels, line);
}
#endif

void render_scanline_obj_tile_span_8bpp_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  s32 row = obj_row(obj, line);
  const u8 *data = obj->base_ptr + (row >> 3) * obj->row_pitch + (row & 7) * 8;
  for (u32 tile = 0; tile < obj->width / 8u; tile++, data += 64)
    for (u32 i = 0; i < 8; i++) pixels[tile * 8 + i] = obj_color(obj, data[i]);
}

void render_scanline_obj_tile_span_8bpp_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  s32 row = obj_row(obj, line);
  const u8 *data = obj->base_ptr + (row >> 3) * obj->row_pitch + (row & 7) * 8;
  for (u32 tile = 0; tile < obj->width / 8u; tile++, data -= 64)
    for (u32 i = 0; i < 8; i++) pixels[tile * 8 + i] = obj_color(obj, data[7 - i]);
}

void render_scanline_obj_bitmap_span_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  const u8 *data = obj->base_ptr + obj_row(obj, line) * obj->row_pitch;
  memcpy(pixels, data, obj->width * 2);
}

void render_scanline_obj_bitmap_span_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  const u16 *data = reinterpret_cast<const u16 *>(obj->base_ptr + obj_row(obj, line) * obj->row_pitch);
  for (u32 i = 0; i < obj->width; i++) pixels[i] = data[-(s32)i];
}

// Walks the display box of an affine sprite on this line; calls texel(tx, ty)
// for the box pixels inside the texture and clears the others.
template <typename texel_function>
static u32 obj_affine_walk(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left,
                           texel_function texel) {
  s32 t = (s32)line - obj->y;
  if (t < -192) t += 256;
  s32 u = obj->source_x + t * obj->dmx;
  s32 v = obj->source_y + t * obj->dmy;
  for (u32 i = 0; i < obj->width; i++, u += obj->dx, v += obj->dy) {
    if (u < 0 || u > obj->max_x || v < 0 || v > obj->max_y) {
      pixels[i] = 0;
      continue;
    }
    pixels[i] = texel(u >> 8, v >> 8);
  }
  *left = obj->x;
  return obj->width;
}

u32 render_scanline_obj_affine_4bpp_generic(video_2d_obj_struct *obj, u16 *pixels, u32 line,
                                            s32 *left) {
  return obj_affine_walk(obj, pixels, line, left, [obj](u32 tx, u32 ty) {
    u32 offset = (tx >> 3) * 32 + (ty >> 3) * obj->row_pitch + (ty & 7) * 4 + (tx & 7) / 2;
    return obj_color(obj, (obj->base_ptr[offset] >> ((tx & 1) * 4)) & 0xF);
  });
}

u32 render_scanline_obj_affine_row_4bpp_generic(video_2d_obj_struct *obj, u16 *line_pixels,
                                                u32 line) {
  u16 row[32];
  s32 left;
  u32 width = render_scanline_obj_affine_4bpp_generic(obj, row, line, &left);
  u32 bits = 0;
  for (u32 i = 0; i < width; i++) {
    if (!(row[i] & 0x8000)) continue;
    line_pixels[left + (s32)i] = row[i];
    bits |= 1u << i;
  }
  return bits;
}

#if !defined(__ARM_NEON)
u32 render_scanline_obj_affine_row_4bpp(video_2d_obj_struct *obj, u16 *line_pixels, u32 line) {
  return render_scanline_obj_affine_row_4bpp_generic(obj, line_pixels, line);
}

u32 render_scanline_obj_affine_4bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left) {
  return render_scanline_obj_affine_4bpp_generic(obj, pixels, line, left);
}
#endif

u32 render_scanline_obj_affine_8bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left) {
  return obj_affine_walk(obj, pixels, line, left, [obj](u32 tx, u32 ty) {
    u32 offset = (tx >> 3) * 64 + (ty >> 3) * obj->row_pitch + (ty & 7) * 8 + (tx & 7);
    return obj_color(obj, obj->base_ptr[offset]);
  });
}

u32 render_scanline_obj_affine_16bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left) {
  return obj_affine_walk(obj, pixels, line, left, [obj](u32 tx, u32 ty) {
    u16 pixel;
    memcpy(&pixel, obj->base_ptr + tx * 2 + ty * obj->row_pitch, 2);
    return pixel;
  });
}

// Horizontal mosaic of one sprite row: blocks of h_mosaic + 1 pixels start
// at screen pixel 0 and every block width after it, and each pixel takes
// the colour and opacity of its block's first pixel. Box pixels before the
// first block start in the box belong to a block that starts left of the
// sprite: they are transparent.
void render_scanline_obj_mosaic_row_generic(u16 *pixels, u32 width, s32 left, u32 h_mosaic) {
  s32 block = (s32)h_mosaic + 1;
  u32 first = (u32)((block - ((left % block) + block) % block) % block);
  for (u32 i = 0; i < first && i < width; i++) pixels[i] = 0;
  for (u32 start = first; start < width; start += block) {
    u16 value = pixels[start];
    for (u32 i = start; i < start + block && i < width; i++) pixels[i] = value;
  }
}

#if !defined(__ARM_NEON)
void render_scanline_obj_mosaic_row(u16 *pixels, u32 width, s32 left, u32 h_mosaic) {
  render_scanline_obj_mosaic_row_generic(pixels, width, left, h_mosaic);
}
#endif

static u32 obj_draw_mosaic_row(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left,
                               u32 mosaic);

// The sprite's row; returns the number of box pixels written.
static u32 obj_draw_row(video_2d_obj_struct *obj, u32 mode, u16 *pixels, u32 line, s32 *left,
                        u32 mosaic) {
  *left = obj->x;
  switch (mode) {
    case OBJ_MODE_4BPP: render_scanline_obj_tile_span_4bpp_hflip_no(obj, pixels, line); break;
    case OBJ_MODE_4BPP | OBJ_MODE_HFLIP: render_scanline_obj_tile_span_4bpp_hflip_yes(obj, pixels, line); break;
    case OBJ_MODE_8BPP: render_scanline_obj_tile_span_8bpp_hflip_no(obj, pixels, line); break;
    case OBJ_MODE_8BPP | OBJ_MODE_HFLIP: render_scanline_obj_tile_span_8bpp_hflip_yes(obj, pixels, line); break;
    case OBJ_MODE_16BPP: render_scanline_obj_bitmap_span_hflip_no(obj, pixels, line); break;
    case OBJ_MODE_16BPP | OBJ_MODE_HFLIP: render_scanline_obj_bitmap_span_hflip_yes(obj, pixels, line); break;
    case OBJ_MODE_4BPP | OBJ_MODE_AFFINE: return render_scanline_obj_affine_4bpp(obj, pixels, line, left);
    case OBJ_MODE_8BPP | OBJ_MODE_AFFINE: return render_scanline_obj_affine_8bpp(obj, pixels, line, left);
    case OBJ_MODE_16BPP | OBJ_MODE_AFFINE: return render_scanline_obj_affine_16bpp(obj, pixels, line, left);
    default:
      // Mosaic sprites come here only: the forms above stay as they were.
      if (mode & OBJ_MODE_MOSAIC) return obj_draw_mosaic_row(obj, pixels, line, left, mosaic);
      return 0;
  }
  return obj->width;
}

// The box's first line: the sprite's top line, or its bottom line less
// the height when flipped, or its centre line less half the height.
static s32 obj_box_top(const video_2d_obj_struct *obj) {
  if (obj->mode & OBJ_MODE_AFFINE) return obj->y - obj->height / 2;
  return obj->vflip ? obj->y - (obj->height - 1) : obj->y;
}

// A sprite with its mosaic bit (MOSAIC bits 8-15): the line shows the row
// of the first line of its vertical block (blocks start at screen line 0),
// which is transparent when the box does not reach that line; then the
// horizontal mosaic. The whole box is drawn, so that a block starting
// inside an affine sprite's texture covers the box pixels after it.
static u32 obj_draw_mosaic_row(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left,
                               u32 mosaic) {
  u32 h_mosaic = (mosaic >> 8) & 0xF, v_mosaic = (mosaic >> 12) & 0xF;
  u32 block_line = line - line % (v_mosaic + 1);
  // Boxes that wrap past line 255 reach the screen's first lines from
  // below.
  s32 box_row = (s32)block_line - obj_box_top(obj);
  if (box_row < 0) box_row += 256;
  if (box_row >= obj->height) return 0;

  alignas(16) u16 drawn[128 + 16];
  s32 drawn_left;
  u32 count = obj_draw_row(obj, obj->mode & ~OBJ_MODE_MOSAIC, drawn, block_line, &drawn_left, 0);
  u32 width = obj->width;
  *left = obj->x;
  s32 skip = drawn_left - obj->x;
  for (u32 i = 0; i < width; i++) {
    s32 k = (s32)i - skip;
    pixels[i] = k >= 0 && k < (s32)count ? drawn[k] : 0;
  }
  if (h_mosaic != 0) render_scanline_obj_mosaic_row(pixels, width, obj->x, h_mosaic);
  return width;
}

// The pixels a sprite placed join its list's mask; the sprite's blending
// (none, semi-transparent, or a bitmap's own alpha) replaces what a sprite
// behind it left there.
// Only words first_word to last_word of `placed` can hold bits.
// `blending_words` has bit i once a sprite that blends by itself placed
// pixels in word i: elsewhere an opaque sprite has nothing to clear; and
// bit 16 + i once a bitmap sprite did: elsewhere force_alpha_obj is 0.
static inline void obj_merge_mask_word(u32 alpha, u32 i, u32 bits, u32 *mask, u32 *force_blend,
                                       u32 *force_alpha_obj, u8 *pixel_alpha,
                                       u32 &blending_words) {
  mask[i] |= bits;
  if (alpha == 0) {
    if (!(blending_words & (1u << i))) return;
    force_blend[i] &= ~bits;
    force_alpha_obj[i] &= ~bits;
    return;
  }
  blending_words |= 1u << i;
  if (alpha != 0x80) blending_words |= 0x10000u << i;
  if (alpha == 0x80) {
    force_blend[i] |= bits;
    force_alpha_obj[i] &= ~bits;
  } else {
    force_alpha_obj[i] |= bits;
    force_blend[i] &= ~bits;
    for (u32 x = i * 32; bits; bits >>= 1, x++)
      if (bits & 1) pixel_alpha[x] = static_cast<u8>(alpha);
  }
}

static void obj_merge_masks(u32 alpha, const u32 *placed, u32 first_word, u32 last_word, u32 *mask,
                            u32 *force_blend, u32 *force_alpha_obj, u8 *pixel_alpha,
                            u32 &blending_words) {
  for (u32 i = first_word; i <= last_word; i++)
    obj_merge_mask_word(alpha, i, placed[i], mask, force_blend, force_alpha_obj, pixel_alpha,
                        blending_words);
}

// A direct row's bits (box pixel 0 at x) into the words they touch.
static void obj_merge_row_bits(const video_2d_obj_struct *obj, u32 bits, u32 *mask,
                               u32 *force_blend, u32 *force_alpha_obj, u8 *pixel_alpha,
                               u32 &blending_words) {
  u32 word = (u32)obj->x >> 5, shift = (u32)obj->x & 31;
  obj_merge_mask_word(obj->alpha, word, bits << shift, mask, force_blend, force_alpha_obj,
                      pixel_alpha, blending_words);
  // The row spills into the next word (inside the screen).
  if (shift != 0 && (bits >> (32 - shift)) != 0)
    obj_merge_mask_word(obj->alpha, word + 1, bits >> (32 - shift), mask, force_blend,
                        force_alpha_obj, pixel_alpha, blending_words);
}

video_2d_obj_struct *render_scanline_obj_rows_4bpp_generic(video_2d_obj_row_run_struct *run) {
  for (;;) {
    while (run->left != 0) {
      run->left--;
      video_2d_obj_struct *obj = &run->objs[run->entries[run->left]];
      if (obj->direct_row < 2) return obj;
      u32 bits = obj->direct_row != 2
                     ? render_scanline_obj_row_4bpp_generic(obj, run->line_pixels, run->line)
                     : render_scanline_obj_affine_row_4bpp_generic(obj, run->line_pixels,
                                                                   run->line);
      obj_merge_row_bits(obj, bits, run->mask, run->force_blend, run->force_alpha_obj, nullptr,
                         run->blending_words);
    }
    if (run->list == 0) return nullptr;
    u32 list = --run->list;
    run->entries = run->lists + list * 192 * 128;
    run->left = run->counts[list * 192];
    run->mask = run->visibility + list * 8;
  }
}

#if !defined(__ARM_NEON)
video_2d_obj_struct *render_scanline_obj_rows_4bpp(video_2d_obj_row_run_struct *run) {
  return render_scanline_obj_rows_4bpp_generic(run);
}
#endif

// One listed sprite's row that is not part of a run of opaque direct rows.
static void obj_draw_entry(video_2d_obj_struct *obj, u16 *obj_scanline_pixels, u16 *row,
                           u8 *pixel_alpha, u32 *mask, u32 *force_blend, u32 *force_alpha_obj,
                           u32 line, u32 &blending_words, u32 mosaic) {
  if (obj->direct_row) {
    u32 bits = obj->direct_row != 2
                   ? render_scanline_obj_row_4bpp(obj, obj_scanline_pixels, line)
                   : render_scanline_obj_affine_row_4bpp(obj, obj_scanline_pixels, line);
    obj_merge_row_bits(obj, bits, mask, force_blend, force_alpha_obj, pixel_alpha,
                       blending_words);
    return;
  }
  s32 left;
  u32 width = obj_draw_row(obj, obj->mode, row, line, &left, mosaic);
  // The screen pixels the box covers; a box wholly off the screen places
  // nothing.
  s32 first = left < 0 ? 0 : left;
  s32 end = left + (s32)width > 256 ? 256 : left + (s32)width;
  if (first >= end) return;
  u32 placed[9] = {};
  render_scanline_obj_merge_row(obj_scanline_pixels, placed, row, width, left);
  obj_merge_masks(obj->alpha, placed, (u32)first >> 5, (u32)(end - 1) >> 5, mask, force_blend,
                  force_alpha_obj, pixel_alpha, blending_words);
}

// The entries the walk stops at, from `obj` on: each drawn apart, then the
// walk goes on. Kept out of render_scanline_obj, whose every line then
// sets up no row buffer and spills less.
__attribute__((noinline)) static void obj_draw_entries(video_2d_struct *video_2d,
                                                       video_2d_obj_struct *obj,
                                                       video_2d_obj_row_run_struct *run,
                                                       u8 *pixel_alpha, u32 line) {
  // The merge reads up to 7 pixels past a row, the mosaic writes up to 15.
  alignas(16) u16 row[128 + 16];
  do {
    obj_draw_entry(obj, run->line_pixels, row, pixel_alpha, run->mask, run->force_blend,
                   run->force_alpha_obj, line, run->blending_words, video_2d->mosaic);
    obj = render_scanline_obj_rows_4bpp(run);
  } while (obj != nullptr);
}

// The five list masks and the two blending masks.
static inline void obj_masks_clear(u32 *visibility, u32 *force_blend, u32 *force_alpha_obj) {
  render_masks_clear(visibility, 5);
  render_masks_clear(force_blend, 1);
  render_masks_clear(force_alpha_obj, 1);
}

u32 render_scanline_obj(video_2d_struct *video_2d, u16 *obj_scanline_pixels, u8 *pixel_alpha,
                        u32 *obj_visibility, u32 *force_blend, u32 *force_alpha_obj, u32 line) {
  video_2d_obj_set_struct *obj_set = &video_2d->obj_set;
  obj_masks_clear(obj_visibility, force_blend, force_alpha_obj);
  const u8 *counts = &obj_set->scanline_priority_counts[0][line];
  u32 any = counts[0] | counts[192] | counts[2 * 192] | counts[3 * 192] | counts[4 * 192];
  // The walk starts past the OBJ window's list (4) when it is empty, as it
  // is on most lines (a list step each line saved; its mask is clear).
  s32 lists = counts[4 * 192] != 0 ? 5 : 4;
  video_2d_obj_row_run_struct run = {obj_set->obj, obj_scanline_pixels, nullptr, force_blend,
                                     force_alpha_obj, 0, line, nullptr, 0, lists,
                                     obj_set->scanline_priority_list[0][line], counts,
                                     obj_visibility};
  if (video_2d_obj_struct *obj = render_scanline_obj_rows_4bpp(&run))
    obj_draw_entries(video_2d, obj, &run, pixel_alpha, line);
  return any ? 0x10 : 0;
}
