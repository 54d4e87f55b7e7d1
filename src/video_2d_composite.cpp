// The per-line 2D driver and the layer compositor. Every decision is made
// on 256-bit pixel masks: each layer's opaque pixels, the pixels where a
// layer is in front or second, the pixels an effect applies to; colours are
// gathered by masks over whole lines, never compared pixel by pixel.
#include "video_2d_composite.h"

#include "video.h"
#include "video_2d_bg.h"
#include "video_2d_capture.h"
#include "video_2d_kernels.h"
#include "video_2d_obj.h"
#include "video_2d_window.h"

// Walks the layer order front to back; `second` may be null.
static void priority_encode(video_2d_struct *video_2d, const u32 *visibility, u32 *first,
                            u32 *second, u32 active_layers) {
  render_scanline_priority_masks(video_2d->layer_order, video_2d->active_layers, visibility,
                                 first, second, active_layers);
}

void render_scanline_priority_encode_single(video_2d_struct *video_2d, const u32 *visibility,
                                            u32 *first, u32 active_layers) {
  priority_encode(video_2d, visibility, first, nullptr, active_layers);
}

void render_scanline_priority_encode_double(video_2d_struct *video_2d, const u32 *visibility,
                                            u32 *first, u32 *second, u32 active_layers) {
  priority_encode(video_2d, visibility, first, second, active_layers);
}

// The gathering kernels take the backdrop's set from sets + 40.
static_assert(SELECT_SET_BACKDROP * 8 == 40);

// Inlined into the compositor, which calls it on every line (as a call it
// costs its six arguments twice); render_scanline_select_pixels for others.
__attribute__((always_inline)) static inline void select_pixels(
    video_2d_struct *video_2d, u8 *dest, const u32 *sets, u16 **layer_buffer_ptrs,
    const u32 *layer_3d, u8 *pixel_alpha, u32 active_sets, const u32 *words = nullptr) {
  // The 3D layer is laid over the planes afterwards.
  u32 gathered = active_sets & (layer_3d != nullptr ? 0x1E : 0x1F);
  render_scanline_gather_split(dest, layer_buffer_ptrs, sets, gathered, video_2d->palette[0],
                               words);
  if (layer_3d != nullptr && (active_sets & 1))
    render_scanline_select_pixels_binary32(dest, pixel_alpha, layer_3d, sets);
}

void render_scanline_select_pixels(video_2d_struct *video_2d, u8 *dest, const u32 *sets,
                                   u16 **layer_buffer_ptrs, const u32 *layer_3d, u8 *pixel_alpha,
                                   u32 active_sets, const u32 *words) {
  select_pixels(video_2d, dest, sets, layer_buffer_ptrs, layer_3d, pixel_alpha, active_sets, words);
}

// The pixels of the sets of `chosen` (bits 0-5, one set of 8 words each),
// two quads in registers. The priority sets of one encoding never share a
// pixel (each pixel has one front layer, and at most one layer behind it),
// so the targets' sets ORed together are the pixels whose layer is a
// target.
__attribute__((always_inline)) static inline void blend_sets_or(const u32 *sets, u32 chosen,
                                                                render_mask_quad &low,
                                                                render_mask_quad &high) {
  low = render_mask_quad{};
  high = render_mask_quad{};
  for (; chosen != 0; chosen &= chosen - 1) {
    const u32 *set = sets + __builtin_ctz(chosen) * 8;
    low |= render_mask_load(set, 0);
    high |= render_mask_load(set, 1);
  }
}

// The single path: no blending, perhaps brightness up or down.
static u32 composite_single(video_2d_struct *video_2d, u8 *dest,
                            render_scanline_2d_scratch_struct *s, u16 **layer_buffer_ptrs,
                            const u32 *layer_3d, u32 active_layers, u32 blend_control, u32 flags,
                            const render_scanline_2d_host_row_struct *host) {
  u32 *first = s->select_first[0];
  priority_encode(video_2d, s->layer_visibility[0], first, nullptr, active_layers);
  if (!(flags & LAYER_COLOR_EFFECTS_SHADE)) {
    select_pixels(video_2d, dest, first, layer_buffer_ptrs, layer_3d, nullptr, active_layers);
    return 0;
  }
  render_mask_quad low, high;
  blend_sets_or(first, blend_control & (active_layers | 0x20) & 0x3F, low, high);
  render_mask_store(s->blend_a, 0, low & ~render_mask_load(s->color_effects_disable, 0));
  render_mask_store(s->blend_a, 1, high & ~render_mask_load(s->color_effects_disable, 1));
  u32 darken = (blend_control >> 6) & 1;
  // Into the host row, the front colours are shaded as they are gathered,
  // unless the 3D layer is to be laid over them first.
  if (host != nullptr && !(layer_3d != nullptr && (active_layers & 1))) {
    render_scanline_gather_shade_convert_32_1x(host->row, layer_buffer_ptrs, first,
                                               active_layers & 0x1F, video_2d->palette[0],
                                               s->blend_a, darken, video_2d->blend_y,
                                               host->coefficient, host->offset);
    return 1;
  }
  select_pixels(video_2d, s->pixel_buffers, first, layer_buffer_ptrs, layer_3d, nullptr,
                active_layers);
  if (host != nullptr) {
    render_scanline_shade_convert_32_1x(host->row, s->pixel_buffers, darken, video_2d->blend_y,
                                        s->blend_a, host->coefficient, host->offset);
    return 1;
  }
  render_scanline_shade(dest, s->pixel_buffers, darken, video_2d->blend_y, s->blend_a);
  return 0;
}

// One half of the pixels that blend with the pixel behind them, from the
// targets' masks `a` and `b` and the line's flags (& 5: BLEND, FORCE_BLEND).
__attribute__((always_inline)) static inline render_mask_quad blend_enable_half(
    render_scanline_2d_scratch_struct *s, u32 half, u32 flags, render_mask_quad a,
    render_mask_quad b, render_mask_quad effects_off) {
  const u32 *obj_front = s->select_first[SELECT_SET_OBJ];
  render_mask_quad enable;
  if ((flags & 5) == 4) {
    enable = a & b;
  } else {
    // A semi-transparent sprite's blending is a colour effect: windows
    // that turn effects off turn it off as well (GBATEK's window bits 5
    // and 13 enable "Color Special Effect" as a whole).
    render_mask_quad forced =
        render_mask_load(s->force_blend, half) & render_mask_load(obj_front, half) & ~effects_off;
    enable = b & ((flags & 4) ? a | forced : forced);
  }
  if (flags & LAYER_COLOR_EFFECTS_FORCE_DISABLE_3D)
    enable &= ~render_mask_load(s->select_first[SELECT_SET_BG0], half);
  if (flags & LAYER_COLOR_EFFECTS_FORCE_DISABLE_OBJ)
    enable &= ~render_mask_load(obj_front, half);
  return enable;
}

// The targets' masks (blend_a, less the pixels where effects are off, and
// blend_b) and which front pixels blend with the pixel behind them
// (blend_enable) in one pass, the masks kept in registers; returns 0 when
// nothing blends (blend_enable is then left as it is). The sprites' forced
// blending becomes the line's blend.
__attribute__((always_inline)) static inline u32 composite_blend_masks(
    render_scanline_2d_scratch_struct *s, u32 active_layers, u32 first_targets,
    u32 second_targets, u32 *flags) {
  u32 sets = (active_layers | 0x20) & 0x3F;
  render_mask_quad a_low, a_high, b_low, b_high;
  blend_sets_or(s->select_first[0], first_targets & sets, a_low, a_high);
  blend_sets_or(s->select_second[0], second_targets & sets, b_low, b_high);
  render_mask_quad off_low = render_mask_load(s->color_effects_disable, 0);
  render_mask_quad off_high = render_mask_load(s->color_effects_disable, 1);
  a_low &= ~off_low;
  a_high &= ~off_high;
  render_mask_store(s->blend_a, 0, a_low);
  render_mask_store(s->blend_a, 1, a_high);
  render_mask_store(s->blend_b, 0, b_low);
  render_mask_store(s->blend_b, 1, b_high);
  u32 line_flags = *flags;
  if ((line_flags & 5) == 0) return 0;
  render_mask_store(s->blend_enable, 0, blend_enable_half(s, 0, line_flags, a_low, b_low, off_low));
  render_mask_store(s->blend_enable, 1,
                    blend_enable_half(s, 1, line_flags, a_high, b_high, off_high));
  if (line_flags & LAYER_COLOR_EFFECTS_FORCE_BLEND)
    *flags = (line_flags & ~LAYER_COLOR_EFFECTS_FORCE_BLEND) | LAYER_COLOR_EFFECTS_BLEND;
  return 1;
}

// The alpha blend alone into the host row, the 3D layer not gathered in
// front (its alpha would go into the blend): the front colours are
// blended as they are gathered, when the kernel's shortcuts are exact.
static bool composite_blend_fused(const render_scanline_2d_host_row_struct *host, u32 blending,
                                  u32 flags, const u8 *pixel_alpha, const u32 *layer_3d,
                                  u32 active_layers, u32 eva, u32 evb) {
  if (host == nullptr || !blending) return false;
  if ((flags & (LAYER_COLOR_EFFECTS_SHADE | LAYER_COLOR_EFFECTS_BLEND)) != LAYER_COLOR_EFFECTS_BLEND)
    return false;
  if (pixel_alpha != nullptr && (flags & LAYER_COLOR_EFFECTS_FORCE_ALPHA)) return false;
  if (layer_3d != nullptr && (active_layers & 1)) return false;
  return render_scanline_gather_blend_exact(eva, evb, host->offset);
}

u32 render_scanline_2d_composite(video_2d_struct *video_2d, u8 *dest,
                                 render_scanline_2d_scratch_struct *s, u16 **layer_buffer_ptrs,
                                 const u32 *layer_3d, u8 *pixel_alpha, u32 active_layers,
                                 u32 blend_control, u32 flags, u32 line,
                                 const render_scanline_2d_host_row_struct *host) {
  if ((flags & 7) == 0)
    return composite_single(video_2d, dest, s, layer_buffer_ptrs, layer_3d, active_layers,
                            blend_control, flags, host);
  u32 first_targets = blend_control & 0x3F;
  u32 second_targets = (blend_control >> 8) & 0x3F;
  u32 effect = (blend_control >> 6) & 3;
  // The front-most background is never behind another background.
  u32 active_layers_b = second_targets & active_layers;
  if (video_2d->active_layers > 0 && video_2d->layer_order[0] < 4)
    active_layers_b &= ~(1u << video_2d->layer_order[0]);

  priority_encode(video_2d, s->layer_visibility[0], s->select_first[0], s->select_second[0],
                  active_layers);
  u32 blending = composite_blend_masks(s, active_layers, first_targets, second_targets, &flags);
  u32 eva = video_2d->blend_alpha & 0x1F, evb = (video_2d->blend_alpha >> 8) & 0x1F;
  if (composite_blend_fused(host, blending, flags, pixel_alpha, layer_3d, active_layers, eva, evb)) {
    select_pixels(video_2d, s->pixel_buffers + 768, s->select_second[0], layer_buffer_ptrs,
                  layer_3d, nullptr, active_layers_b, s->blend_enable);
    render_scanline_gather_blend_convert_32_1x(host->row, layer_buffer_ptrs, s->select_first[0],
                                               active_layers & 0x1F, video_2d->palette[0],
                                               s->pixel_buffers + 768, eva, evb, s->blend_enable,
                                               host->coefficient, host->offset);
    return 1;
  }
  u8 *front_alpha = (flags & LAYER_COLOR_EFFECTS_SHADE) ? nullptr : pixel_alpha;
  select_pixels(video_2d, s->pixel_buffers, s->select_first[0], layer_buffer_ptrs, layer_3d,
                front_alpha, active_layers);

  u8 *a = s->blend_coefficients_a, *b = s->blend_coefficients_b, *offsets = s->blend_offsets;
  u32 set_up = 0, brighten = 0, blend_only = 0;
  // The pixels whose second colour counts (coefficient b may not be 0);
  // null while there are none.
  const u32 *second_needed = nullptr;
  alignas(16) u32 second_needed_area[8];
  if (flags & LAYER_COLOR_EFFECTS_SHADE) {
    if (effect == 3) {
      render_scanline_color_effects_setup_darken(a, b, video_2d->blend_y, s->blend_a);
    } else {
      render_scanline_color_effects_setup_brighten(a, b, offsets, video_2d->blend_y, s->blend_a);
      brighten = 1;
    }
    set_up = 1;
    if (blending && (flags & LAYER_COLOR_EFFECTS_BLEND)) {
      render_scanline_color_effects_setup_blend(a, b, eva, evb, s->blend_enable);
      second_needed = s->blend_enable;
    }
  } else if (blending && (flags & LAYER_COLOR_EFFECTS_BLEND)) {
    // The alpha blend alone: its coefficients are made from blend_enable
    // where they are used (blend_only), unless the sprites' or the 3D
    // layer's own alpha comes on top.
    second_needed = s->blend_enable;
    set_up = 1;
    blend_only = 1;
  }
  if (pixel_alpha != nullptr && (flags & LAYER_COLOR_EFFECTS_FORCE_ALPHA)) {
    if (blend_only) {
      render_scanline_color_effects_setup_blend_base(a, b, eva, evb, s->blend_enable);
      blend_only = 0;
    }
    // The alpha mask takes blend_enable's place.
    if (second_needed != nullptr)
      render_masks_copy(second_needed_area, second_needed, 1);
    else
      render_masks_clear(second_needed_area, 1);
    second_needed = second_needed_area;
    u32 *alpha_mask = s->blend_enable;
    const u32 *obj_front = s->select_first[SELECT_SET_OBJ];
    const u32 *bg0_front = s->select_first[SELECT_SET_BG0];
    u32 with_3d = effect <= 1 && layer_3d != nullptr;
    for (u32 i = 0; i < 8; i++) {
      alpha_mask[i] = s->force_alpha[i] & s->blend_b[i] & obj_front[i];
      if (with_3d) alpha_mask[i] |= s->blend_b[i] & bg0_front[i];
    }
    if (set_up)
      render_scanline_color_effects_setup_alpha(a, b, pixel_alpha, alpha_mask);
    else
      render_scanline_color_effects_setup_alpha_base(a, b, pixel_alpha, alpha_mask);
    render_mask_or(second_needed_area, alpha_mask);
    set_up = 1;
  }
  if (!set_up) {
    memcpy(dest, s->pixel_buffers, 768);
    return 0;
  }
  // Elsewhere the second colour is weighed by 0: only the blocks that
  // blend are gathered.
  if (second_needed != nullptr)
    select_pixels(video_2d, s->pixel_buffers + 768, s->select_second[0], layer_buffer_ptrs,
                  layer_3d, nullptr, active_layers_b, second_needed);
  if (host != nullptr && blend_only) {
    render_scanline_blend_convert_32_1x(host->row, s->pixel_buffers, eva, evb, s->blend_enable,
                                        host->coefficient, host->offset);
    return 1;
  }
  if (blend_only) render_scanline_color_effects_setup_blend_base(a, b, eva, evb, s->blend_enable);
  if (host != nullptr) {
    render_scanline_color_effects_convert_32_1x(host->row, s->pixel_buffers, a, b,
                                                brighten ? offsets : nullptr, host->coefficient,
                                                host->offset);
    return 1;
  }
  if (brighten)
    render_scanline_color_effects_apply_offset(dest, s->pixel_buffers, a, b, offsets);
  else
    render_scanline_color_effects_apply(dest, s->pixel_buffers, a, b);
  return 0;
}

// Direct-mapped rows: the mask from bit 15 and the row as the layer's line.
static void composite_direct_row(u16 *row, u32 *mask, u16 **pointer) {
  render_scanline_set_visibility_full_16bpp(row, mask);
  *pointer = row - 8;
}

// Line state shared by the single and the high-resolution compositions.
struct composite_line_struct {
  u16 *layer_buffer_ptrs[5];
  const u32 *layer_3d;
  u8 *pixel_alpha;
  u32 active_layers;
  u32 blend_control;
  u32 flags;
  // The layers a window hides somewhere on the line (the others are left
  // as they are), and the line's inhibit masks.
  u32 window_hidden;
  const u32 *inhibit_masks;
};

// The 3D layer of one (sub-)line, shifted by BG0's offset; returns the line
// used and ORs its flags into *flags.
static const u32 *composite_prepare_3d(video_2d_struct *video_2d,
                                       render_scanline_2d_scratch_struct *s, const u32 *layer_3d,
                                       u32 *flags) {
  s32 offset = ((s32)((u32)video_2d->bg_layers[0].horizontal_offset << 23)) >> 23;
  if (offset != 0) {
    render_scanline_horizontal_shift_3d(s->shifted_3d, layer_3d, offset);
    layer_3d = s->shifted_3d;
  }
  *flags |= render_scanline_set_3d_visibility(s->layer_visibility[0], layer_3d);
  return layer_3d;
}

static u32 composite_once(video_2d_struct *video_2d, u8 *dest,
                          render_scanline_2d_scratch_struct *s, composite_line_struct *c, u32 line,
                          const render_scanline_2d_host_row_struct *host) {
  video_2d_obj_set_struct *obj_set = &video_2d->obj_set;
  if (c->layer_3d != nullptr) c->layer_3d = composite_prepare_3d(video_2d, s, c->layer_3d, &c->flags);
  if (obj_set->obj_layer_ptr != nullptr) {
    composite_direct_row(obj_set->obj_layer_ptr + line * 256,
                         s->layer_visibility[4 + obj_set->obj_layer_priority],
                         &c->layer_buffer_ptrs[4]);
    c->flags |= LAYER_COLOR_EFFECTS_FORCE_DISABLE_OBJ;
  }
  for (u32 layer = 2; layer < 4; layer++) {
    u16 *bank = video_2d->bg_layers[layer].direct_bank_ptr;
    if (bank != nullptr)
      composite_direct_row(bank + line * 256, s->layer_visibility[layer], &c->layer_buffer_ptrs[layer]);
  }
  u8 *alpha = (c->flags & LAYER_COLOR_EFFECTS_FORCE_ALPHA) ? c->pixel_alpha : nullptr;
  c->active_layers = render_scanline_cut_layers(s->layer_visibility[0], c->inhibit_masks,
                                                c->active_layers & c->window_hidden,
                                                c->active_layers);
  return render_scanline_2d_composite(video_2d, dest, s, c->layer_buffer_ptrs,
                                      (c->active_layers & 1) ? c->layer_3d : nullptr, alpha,
                                      c->active_layers, c->blend_control, c->flags, line, host);
}

// Sub-line i of a direct row: the high-resolution copy when there is one.
static u16 *composite_hires_row(u16 *row, u16 *hires, u32 line, u32 sub_line) {
  if (sub_line == 0 || hires == nullptr) return row + line * 256;
  return reinterpret_cast<u16 *>(reinterpret_cast<u8 *>(hires) + line * 1536 + (sub_line - 1) * 512);
}

// Four sub-lines for the layers that have high-resolution pixels; the
// others are windowed once and shared.
static void composite_hires(video_2d_struct *video_2d, u8 *dest,
                            render_scanline_2d_scratch_struct *s, composite_line_struct *c,
                            u32 candidates, u32 line, const u32 **sub_lines_3d) {
  video_2d_obj_set_struct *obj_set = &video_2d->obj_set;
  u32 others = c->active_layers & ~candidates;
  others = render_scanline_cut_layers(s->layer_visibility[0], c->inhibit_masks,
                                      others & c->window_hidden, others);
  u32 line_flags = c->flags;
  for (u32 sub_line = 0; sub_line < 4; sub_line++) {
    u32 flags = line_flags;
    u32 active = others | (c->active_layers & candidates);
    const u32 *layer_3d = nullptr;
    if (c->layer_3d != nullptr) {
      layer_3d = c->layer_3d + sub_line * 256;
      layer_3d = composite_prepare_3d(video_2d, s, layer_3d, &flags);
      sub_lines_3d[sub_line] = layer_3d == s->shifted_3d ? c->layer_3d + sub_line * 256 : layer_3d;
    }
    if (obj_set->obj_layer_ptr != nullptr) {
      composite_direct_row(composite_hires_row(obj_set->obj_layer_ptr, obj_set->obj_layer_hires_ptr,
                                               line, sub_line),
                           s->layer_visibility[4 + obj_set->obj_layer_priority],
                           &c->layer_buffer_ptrs[4]);
      flags |= LAYER_COLOR_EFFECTS_FORCE_DISABLE_OBJ;
    }
    for (u32 layer = 2; layer < 4; layer++) {
      video_2d_bg_layer_struct *bg = &video_2d->bg_layers[layer];
      if (bg->direct_bank_ptr != nullptr)
        composite_direct_row(composite_hires_row(bg->direct_bank_ptr, bg->direct_bank_hires_ptr,
                                                 line, sub_line),
                             s->layer_visibility[layer], &c->layer_buffer_ptrs[layer]);
    }
    u8 *alpha = nullptr;
    if (flags & LAYER_COLOR_EFFECTS_FORCE_ALPHA) {
      alpha = c->pixel_alpha;
      if (sub_line < 3) {
        memcpy(s->pixel_alpha_copy, c->pixel_alpha, 256);
        alpha = s->pixel_alpha_copy;
      }
    }
    render_scanline_apply_windows(video_2d, s->layer_visibility[0], c->inhibit_masks,
                                  c->active_layers & candidates & c->window_hidden);
    render_scanline_2d_composite(video_2d, dest + sub_line * 768, s, c->layer_buffer_ptrs,
                                 (active & 1) ? layer_3d : nullptr, alpha, active,
                                 c->blend_control, flags, line);
  }
}

// Effect flags of the line from the effective targets.
static u32 composite_line_flags(video_2d_struct *video_2d, u32 blend_control, u32 flags) {
  u32 first = blend_control & 0x3F;
  u32 second = (blend_control >> 8) & 0x3F;
  u32 effect = (blend_control >> 6) & 3;
  if (effect == 1 && first && second) flags |= LAYER_COLOR_EFFECTS_BLEND;
  if (effect >= 2 && first && video_2d->blend_y != 0) flags |= LAYER_COLOR_EFFECTS_SHADE;
  if (!second) flags &= ~LAYER_COLOR_EFFECTS_FORCE_BLEND;
  return flags;
}

// The blend control of the line's layers and its effect flags, made again
// only when BLDCNT, BLDY, the active layers or the sprites' flags of the
// line differ from the last line's (most lines of a frame share them).
static inline void composite_line_effects(video_2d_struct *video_2d, composite_line_struct *c) {
  u32 registers = video_2d->blend_control | (u32)video_2d->blend_y << 16;
  u32 layers = c->active_layers | c->flags << 8 | 0x80000000u;
  if (registers != video_2d->line_effects_key[0] || layers != video_2d->line_effects_key[1]) {
    u32 active = c->active_layers;
    u32 blend_control = video_2d->blend_control & (active | 0xF0F0 | active << 8);
    video_2d->line_effects_blend_control = blend_control;
    video_2d->line_effects_flags = composite_line_flags(video_2d, blend_control, c->flags);
    video_2d->line_effects_key[0] = registers;
    video_2d->line_effects_key[1] = layers;
  }
  c->blend_control = video_2d->line_effects_blend_control;
  c->flags = video_2d->line_effects_flags;
}

// The 3D layer of a rendering engine without power: every pixel
// transparent, in each resolution's line size.
alignas(16) static const u32 unpowered_3d_line[1024] = {};

// Not vectorised: the vectoriser kept the line's layer pointers in two
// callee-saved D registers across the calls (saved, stored, loaded and
// stored again on every line), which plain stores beat.
__attribute__((optimize("no-tree-vectorize"))) u32 render_scanline_2d(
    video_2d_struct *video_2d, u8 *dest, u32 line, capture_settings_struct *capture_settings,
    u32 hires_mode, const render_scanline_2d_host_row_struct *host) {
  render_scanline_2d_scratch_struct scratch;
  render_scanline_2d_scratch_struct *s = &scratch;
  if (video_2d->oam_dirty) video_2d_reorder_obj(video_2d);

  u32 display_control = video_2d->display_control;
  composite_line_struct c;
  c.active_layers = (display_control >> 8) & 0xF;
  c.flags = video_2d->obj_set.scanline_flags[line];
  c.layer_3d = nullptr;
  u32 capture_3d = capture_settings != nullptr && capture_settings->mode_a == 2;
  if ((display_control & 8) && ((display_control & 0x100) || capture_3d))
    c.layer_3d = video_2d->powered_3d ? render_scanline_3d(video_2d->video, line) : unpowered_3d_line;

  // The sprite masks and the blending masks are cleared by the sprites
  // when they are drawn.
  render_masks_clear(s->layer_visibility[0], 4);
  // Sprites and windows first: they tell which background pixels can show.
  c.pixel_alpha = s->pixel_alpha_area + 16;
  if (!(display_control & 0x1000)) {
    render_masks_clear(s->layer_visibility[4], 5);
    render_masks_clear(s->force_blend, 1);
    render_masks_clear(s->force_alpha, 1);
  } else {
    c.active_layers |= render_scanline_obj(video_2d, s->layer_buffers[4] + 8, c.pixel_alpha,
                                           s->layer_visibility[4], s->force_blend, s->force_alpha,
                                           line);
  }
  if (video_2d->obj_set.obj_layer_ptr != nullptr) c.active_layers |= 0x10;
  c.inhibit_masks = s->layer_inhibit_masks[0];
  c.window_hidden = render_scanline_generate_window_masks(
      video_2d, s->layer_inhibit_masks[0], s->color_effects_disable, s->layer_visibility[8],
      c.active_layers, line, &c.inhibit_masks);
  if (video_2d_bg_shown_masks_wanted || video_2d_bg_line_observer != nullptr)
    render_scanline_set_bg_shown_masks(video_2d, s->layer_visibility[4], s->force_blend,
                                       s->force_alpha, c.inhibit_masks, c.active_layers);
  for (u32 layer = 0; layer < 5; layer++) c.layer_buffer_ptrs[layer] = s->layer_buffers[layer];
  // Layers drawn from decoded text rows are read in place, unless the
  // test seam is to see (and may change) every layer's buffer.
  if (video_2d_bg_line_observer == nullptr) video_2d->bg_line_pointers = c.layer_buffer_ptrs;
  render_scanline_bg(video_2d, s->layer_buffers[0] + 8, s->layer_visibility[0], line);
  video_2d->bg_line_pointers = nullptr;
  composite_line_effects(video_2d, &c);

  // Nothing but the backdrop, no effect on it: the caller fills the line.
  if (c.active_layers == 0 && c.layer_3d == nullptr && capture_settings == nullptr &&
      (c.flags & (LAYER_COLOR_EFFECTS_FORCE_BLEND | LAYER_COLOR_EFFECTS_FORCE_ALPHA |
                  LAYER_COLOR_EFFECTS_BLEND | LAYER_COLOR_EFFECTS_SHADE)) == 0)
    return RENDER_SCANLINE_2D_BACKDROP;
  u32 candidates = 0;
  if (hires_mode) {
    if (c.layer_3d != nullptr) candidates |= 1;
    if (video_2d->bg_layers[2].direct_bank_ptr != nullptr) candidates |= 4;
    if (video_2d->bg_layers[3].direct_bank_ptr != nullptr) candidates |= 8;
    if (video_2d->obj_set.obj_layer_ptr != nullptr) candidates |= 0x10;
    candidates &= c.active_layers;
  }
  if (candidates != 0) {
    const u32 *sub_lines_3d[4] = {nullptr, nullptr, nullptr, nullptr};
    composite_hires(video_2d, dest, s, &c, candidates, line, sub_lines_3d);
    render_scanline_capture_line_hires(video_2d, capture_settings, line, dest, sub_lines_3d);
    return hires_mode;
  }
  // A line that a capture reads is composed into `dest`.
  if (capture_settings != nullptr) host = nullptr;
  if (composite_once(video_2d, dest, s, &c, line, host)) return RENDER_SCANLINE_2D_HOST_WRITTEN;
  render_scanline_capture_line(video_2d, capture_settings, line, dest, c.layer_3d);
  return 0;
}
