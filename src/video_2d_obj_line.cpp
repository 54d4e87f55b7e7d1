// Per-line sprite drawing: each listed sprite's row decoded into a
// temporary line, then merged into the OBJ line with its masks. Lists are
// drawn from the back (OBJ window, priority 3) to the front (priority 0) and
// each list from its last entry to its first, so at a pixel the sprite of
// the lowest priority number wins, and within a priority the lowest OAM
// index.
#include "video.h"

#include "video_2d_kernels.h"
#include "video_2d_obj.h"

// Row of the sprite's texture on this line.
static s32 obj_row(video_2d_obj_struct *obj, u32 line) {
  return obj->vflip ? obj->y - (s32)line : (s32)line - obj->y;
}

static inline u16 obj_color(video_2d_obj_struct *obj, u32 index) {
  return index ? (obj->palette[index] | 0x8000) : 0;
}

void render_scanline_obj_tile_span_4bpp_hflip_no(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  s32 row = obj_row(obj, line);
  const u8 *data = obj->base_ptr + (row >> 3) * obj->row_pitch + (row & 7) * 4;
  for (u32 tile = 0; tile < obj->width / 8u; tile++, data += 32) {
    for (u32 i = 0; i < 8; i++) pixels[tile * 8 + i] = obj_color(obj, (data[i >> 1] >> ((i & 1) * 4)) & 0xF);
  }
}

void render_scanline_obj_tile_span_4bpp_hflip_yes(video_2d_obj_struct *obj, u16 *pixels, u32 line) {
  s32 row = obj_row(obj, line);
  const u8 *data = obj->base_ptr + (row >> 3) * obj->row_pitch + (row & 7) * 4;
  for (u32 tile = 0; tile < obj->width / 8u; tile++, data -= 32) {
    for (u32 i = 0; i < 8; i++) {
      u32 source = 7 - i;
      pixels[tile * 8 + i] = obj_color(obj, (data[source >> 1] >> ((source & 1) * 4)) & 0xF);
    }
  }
}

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

u32 render_scanline_obj_affine_4bpp(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left) {
  return obj_affine_walk(obj, pixels, line, left, [obj](u32 tx, u32 ty) {
    u32 offset = (tx >> 3) * 32 + (ty >> 3) * obj->row_pitch + (ty & 7) * 4 + (tx & 7) / 2;
    return obj_color(obj, (obj->base_ptr[offset] >> ((tx & 1) * 4)) & 0xF);
  });
}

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

// The sprite's row; returns the number of box pixels written.
static u32 obj_draw_row(video_2d_obj_struct *obj, u16 *pixels, u32 line, s32 *left) {
  *left = obj->x;
  switch (obj->mode) {
    case OBJ_MODE_4BPP: render_scanline_obj_tile_span_4bpp_hflip_no(obj, pixels, line); break;
    case OBJ_MODE_4BPP | OBJ_MODE_HFLIP: render_scanline_obj_tile_span_4bpp_hflip_yes(obj, pixels, line); break;
    case OBJ_MODE_8BPP: render_scanline_obj_tile_span_8bpp_hflip_no(obj, pixels, line); break;
    case OBJ_MODE_8BPP | OBJ_MODE_HFLIP: render_scanline_obj_tile_span_8bpp_hflip_yes(obj, pixels, line); break;
    case OBJ_MODE_16BPP: render_scanline_obj_bitmap_span_hflip_no(obj, pixels, line); break;
    case OBJ_MODE_16BPP | OBJ_MODE_HFLIP: render_scanline_obj_bitmap_span_hflip_yes(obj, pixels, line); break;
    case OBJ_MODE_4BPP | OBJ_MODE_AFFINE: return render_scanline_obj_affine_4bpp(obj, pixels, line, left);
    case OBJ_MODE_8BPP | OBJ_MODE_AFFINE: return render_scanline_obj_affine_8bpp(obj, pixels, line, left);
    case OBJ_MODE_16BPP | OBJ_MODE_AFFINE: return render_scanline_obj_affine_16bpp(obj, pixels, line, left);
    default: return 0;
  }
  return obj->width;
}

static inline void mask_clear(u32 *mask, u32 x) { mask[x >> 5] &= ~(1u << (x & 31)); }

u32 render_scanline_obj(video_2d_struct *video_2d, u16 *obj_scanline_pixels, u8 *pixel_alpha,
                        u32 *obj_visibility, u32 *force_blend, u32 *force_alpha_obj, u32 line) {
  video_2d_obj_set_struct *obj_set = &video_2d->obj_set;
  alignas(16) u16 row[128];
  u32 any = 0;
  memset(force_blend, 0, 32);
  memset(force_alpha_obj, 0, 32);
  for (s32 list = 4; list >= 0; list--) {
    u32 *mask = obj_visibility + list * 8;
    memset(mask, 0, 32);
    u32 count = obj_set->scanline_priority_counts[list][line];
    any |= count;
    for (s32 entry = count - 1; entry >= 0; entry--) {
      video_2d_obj_struct *obj = &obj_set->obj[obj_set->scanline_priority_list[list][line][entry]];
      s32 left;
      u32 width = obj_draw_row(obj, row, line, &left);
      for (u32 i = 0; i < width; i++) {
        s32 x = left + (s32)i;
        if (x < 0 || x > 255 || !(row[i] & 0x8000)) continue;
        obj_scanline_pixels[x] = row[i];
        render_mask_set(mask, x);
        if (obj->alpha == 0) {
          mask_clear(force_blend, x);
          mask_clear(force_alpha_obj, x);
        } else if (obj->alpha == 0x80) {
          render_mask_set(force_blend, x);
          mask_clear(force_alpha_obj, x);
        } else {
          pixel_alpha[x] = obj->alpha;
          render_mask_set(force_alpha_obj, x);
          mask_clear(force_blend, x);
        }
      }
    }
  }
  return any ? 0x10 : 0;
}
