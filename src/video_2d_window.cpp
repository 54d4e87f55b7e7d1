// Windows: WIN0, WIN1, the OBJ window and the outside region turned into the
// per-line masks of the pixels where each layer is hidden and where colour
// effects are off. A pixel belongs to the first region that holds it.
#include "video_2d_window.h"

#include "video.h"
#include "video_2d_kernels.h"

#define WINDOW_EFFECTS_BIT 0x20u

bool video_2d_bg_shown_masks_wanted = false;

void render_scanline_update_window_mask(u32 *dest, u32 end_points) {
  u32 left = (end_points >> 8) & 0xFF;
  u32 right = end_points & 0xFF;
  memset(dest, 0, 32);
  if (right != 0 && left == right) return;
  if (right == 0) {
    if (left == 0) return;
    right = 256;
  }
  if (right < left) {
    // Wraps: everything but right .. left - 1.
    for (u32 x = 0; x < right; x++) render_mask_set(dest, x);
    for (u32 x = left; x < 256; x++) render_mask_set(dest, x);
    return;
  }
  for (u32 x = left; x < right; x++) render_mask_set(dest, x);
}

// One region: effects off and layers hidden where its inhibit byte says.
static void window_apply_region(u32 *layer_inhibit_masks, u32 *color_effects_disable,
                                u32 active_layers, const u32 *region, u32 inhibits) {
  if (inhibits & WINDOW_EFFECTS_BIT) render_mask_or(color_effects_disable, region);
  for (u32 layer = 0; layer < 5; layer++) {
    if (!(active_layers & inhibits & (1u << layer))) continue;
    render_mask_or(layer_inhibit_masks + layer * 8, region);
  }
}

// Regions of up to three windows in priority order, then outside.
static void window_regions(u32 *layer_inhibit_masks, u32 *color_effects_disable,
                           u32 active_layers, const u32 *const *windows, const u32 *inhibits,
                           u32 count) {
  u32 covered[8] = {};
  u32 region[8];
  for (u32 w = 0; w < count; w++) {
    render_mask_and_not(region, windows[w], covered);
    render_mask_or(covered, windows[w]);
    window_apply_region(layer_inhibit_masks, color_effects_disable, active_layers, region,
                        inhibits[w]);
  }
  for (u32 i = 0; i < 8; i++) region[i] = ~covered[i];
  window_apply_region(layer_inhibit_masks, color_effects_disable, active_layers, region,
                      inhibits[count]);
}

void render_scanline_window_inhibit_masks_single(u32 *layer_inhibit_masks,
                                                 u32 *color_effects_disable, u32 active_layers,
                                                 const u32 *w0_mask, u32 w0_inhibits,
                                                 u32 w1_inhibits) {
  const u32 *windows[1] = {w0_mask};
  u32 inhibits[2] = {w0_inhibits, w1_inhibits};
  window_regions(layer_inhibit_masks, color_effects_disable, active_layers, windows, inhibits, 1);
}

void render_scanline_window_inhibit_masks_double(u32 *layer_inhibit_masks,
                                                 u32 *color_effects_disable, u32 active_layers,
                                                 const u32 *w0_mask, const u32 *w1_mask,
                                                 u32 w0_inhibits, u32 w1_inhibits,
                                                 u32 w2_inhibits) {
  const u32 *windows[2] = {w0_mask, w1_mask};
  u32 inhibits[3] = {w0_inhibits, w1_inhibits, w2_inhibits};
  window_regions(layer_inhibit_masks, color_effects_disable, active_layers, windows, inhibits, 2);
}

void render_scanline_window_inhibit_masks_triple(u32 *layer_inhibit_masks,
                                                 u32 *color_effects_disable, u32 active_layers,
                                                 const u32 *w0_mask, const u32 *w1_mask,
                                                 const u32 *w2_mask, u32 w0_inhibits,
                                                 u32 w1_inhibits, u32 w2_inhibits,
                                                 u32 w3_inhibits) {
  const u32 *windows[3] = {w0_mask, w1_mask, w2_mask};
  u32 inhibits[4] = {w0_inhibits, w1_inhibits, w2_inhibits, w3_inhibits};
  window_regions(layer_inhibit_masks, color_effects_disable, active_layers, windows, inhibits, 3);
}

void render_scanline_window_inhibit_outside_windows(u32 *layer_inhibit_masks,
                                                    u32 *color_effects_disable,
                                                    u32 active_layers, u32 w0_inhibits) {
  if (w0_inhibits & WINDOW_EFFECTS_BIT) memset(color_effects_disable, 0xFF, 32);
  for (u32 layer = 0; layer < 5; layer++) {
    if (active_layers & w0_inhibits & (1u << layer))
      memset(layer_inhibit_masks + layer * 8, 0xFF, 32);
  }
}

// The line advances each window's vertical state: on from Y1, off from Y2.
static u32 window_advance_vertical(video_2d_struct *video_2d, u32 line) {
  u32 state = video_2d->windows_y_active | 4;
  for (u32 window = 0; window < 2; window++) {
    u32 end_points = video_2d->window_vertical_endpoints[window];
    if (line == ((end_points >> 8) & 0xFF)) state |= 1u << window;
    if (line == (end_points & 0xFF)) state &= ~(1u << window);
  }
  video_2d->windows_y_active = state;
  return state;
}

void render_scanline_window_line_zero(video_2d_struct *video_2d) {
  for (u32 window = 0; window < 2; window++) {
    u32 end_points = video_2d->window_vertical_endpoints[window];
    if (((end_points >> 8) & 0xFF) >= 192) video_2d->windows_y_active |= 1u << window;
    if ((end_points & 0xFF) > 191) video_2d->windows_y_active &= ~(1u << window);
  }
}

u32 render_scanline_generate_window_masks(video_2d_struct *video_2d, u32 *layer_inhibit_masks,
                                          u32 *color_effects_disable,
                                          const u32 *obj_window_mask, u32 active_layers,
                                          u32 line, const u32 **kept_inhibit_masks) {
  u32 enabled = (video_2d->display_control >> 13) & 7;
  if (enabled == 0) {
    render_masks_clear(color_effects_disable, 1);
    return 0;
  }
  if (video_2d->windows_x_dirty != 0) {
    for (u32 window = 0; window < 2; window++) {
      if (video_2d->windows_x_dirty & (1u << window))
        render_scanline_update_window_mask(video_2d->window_masks[window],
                                           video_2d->window_horizontal_endpoints[window]);
    }
    video_2d->windows_x_dirty = 0;
    video_2d->window_cache_key = 0;
  }

  u32 regions = enabled & window_advance_vertical(video_2d, line);
  // An empty OBJ window (no window sprite on the line) holds no pixel: the
  // line's masks are those without it, and may be kept.
  if ((regions & 4) && render_mask_empty(obj_window_mask)) regions &= 3;
  u32 enables = video_2d->window_layer_enables;
  // The OBJ window's mask changes from line to line; lines without it
  // reuse the masks while what they are made from stays the same. The key
  // keeps the hidden layers (below) in bits 16-20, which the same regions,
  // enables and active layers make again.
  u32 key = 0x80000000u | regions << 8 | (active_layers & 0x1F);
  u32 cached = !(regions & 4);
  u32 cache_key = video_2d->window_cache_key;
  if (cached && (cache_key & ~0x1F0000u) == key && enables == video_2d->window_cache_enables) {
    if (kept_inhibit_masks != nullptr)
      *kept_inhibit_masks = video_2d->window_cache_masks[0];
    else
      render_masks_copy(layer_inhibit_masks, video_2d->window_cache_masks[0], 5);
    render_masks_copy(color_effects_disable, video_2d->window_cache_masks[5], 1);
    return (cache_key >> 16) & 0x1F;
  }
  u32 inhibit_0 = (enables & 0x3F) ^ 0x3F;
  u32 inhibit_1 = ((enables >> 8) & 0x3F) ^ 0x3F;
  u32 inhibit_outside = ((enables >> 16) & 0x3F) ^ 0x3F;
  u32 inhibit_obj = ((enables >> 24) & 0x3F) ^ 0x3F;
  // The layers some region on the line hides.
  u32 hidden = inhibit_outside;
  if (regions & 1) hidden |= inhibit_0;
  if (regions & 2) hidden |= inhibit_1;
  if (regions & 4) hidden |= inhibit_obj;
  hidden &= active_layers & 0x1F;
  render_masks_clear(color_effects_disable, 1);
  render_masks_clear(layer_inhibit_masks, 5);

  // The regions on the line in priority order.
  const u32 *masks[3];
  u32 inhibits[4];
  u32 count = 0;
  if (regions & 1) masks[count] = video_2d->window_masks[0], inhibits[count++] = inhibit_0;
  if (regions & 2) masks[count] = video_2d->window_masks[1], inhibits[count++] = inhibit_1;
  if (regions & 4) masks[count] = obj_window_mask, inhibits[count++] = inhibit_obj;
  inhibits[count] = inhibit_outside;

  u32 *inhibit = layer_inhibit_masks;
  u32 *effects = color_effects_disable;
  switch (count) {
    case 0:
      render_scanline_window_inhibit_outside_windows(inhibit, effects, active_layers,
                                                     inhibit_outside);
      break;
    case 1:
      render_scanline_window_inhibit_masks_single(inhibit, effects, active_layers, masks[0],
                                                  inhibits[0], inhibits[1]);
      break;
    case 2:
      render_scanline_window_inhibit_masks_double(inhibit, effects, active_layers, masks[0],
                                                  masks[1], inhibits[0], inhibits[1], inhibits[2]);
      break;
    default:
      render_scanline_window_inhibit_masks_triple(inhibit, effects, active_layers, masks[0],
                                                  masks[1], masks[2], inhibits[0], inhibits[1],
                                                  inhibits[2], inhibits[3]);
      break;
  }
  if (cached) {
    render_masks_copy(video_2d->window_cache_masks[0], layer_inhibit_masks, 5);
    render_masks_copy(video_2d->window_cache_masks[5], color_effects_disable, 1);
    video_2d->window_cache_key = key | hidden << 16;
    video_2d->window_cache_enables = enables;
  }
  return hidden;
}

void render_scanline_apply_windows(video_2d_struct *video_2d, u32 *layer_visibility,
                                   const u32 *layer_inhibit_masks, u32 active_layers) {
  if (!(video_2d->display_control & 0xE000)) return;
  for (u32 layer = 0; layer < 4; layer++) {
    if (!(active_layers & (1u << layer))) continue;
    render_mask_and_not(layer_visibility + layer * 8, layer_visibility + layer * 8,
                        layer_inhibit_masks + layer * 8);
  }
  if (!(active_layers & 0x10)) return;
  for (u32 priority = 0; priority < 4; priority++)
    render_mask_and_not(layer_visibility + (4 + priority) * 8,
                        layer_visibility + (4 + priority) * 8, layer_inhibit_masks + 4 * 8);
}

// One background's visibility mask (of `index`) with its halves ORed,
// less its inhibit mask when `hide`, which is then stored back. On NEON a
// whole mask is one VLD1 or VST1 of four D registers (GCC's vector code
// takes two and an address for each, and copies between register pairs).
__attribute__((always_inline)) static inline render_mask_quad cut_layer(
    u32 *layer_visibility, const u32 *layer_inhibit_masks, u32 index, bool hide) {
  u32 *mask = layer_visibility + index * 8;
  const u32 *inhibit = layer_inhibit_masks + index * 8;
  render_mask_quad any;
#if defined(__ARM_NEON)
  auto *mask_words = reinterpret_cast<render_mask_words_struct *>(mask);
  if (!hide) {
    asm("vld1.64 {d16-d19}, [%1]\n\tvorr %q0, q8, q9"
        : "=w"(any)
        : "r"(mask), "m"(*mask_words)
        : "d16", "d17", "d18", "d19");
    return any;
  }
  asm("vld1.64 {d16-d19}, [%2]\n\t"
      "vld1.64 {d20-d23}, [%3]\n\t"
      "vbic q8, q8, q10\n\t"
      "vbic q9, q9, q11\n\t"
      "vst1.64 {d16-d19}, [%2]\n\t"
      "vorr %q0, q8, q9"
      : "=w"(any), "+m"(*mask_words)
      : "r"(mask), "r"(inhibit), "m"(*reinterpret_cast<const render_mask_words_struct *>(inhibit))
      : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23");
#else
  render_mask_quad low = render_mask_load(mask, 0), high = render_mask_load(mask, 1);
  if (hide) {
    low &= ~render_mask_load(inhibit, 0);
    high &= ~render_mask_load(inhibit, 1);
    render_mask_store(mask, 0, low);
    render_mask_store(mask, 1, high);
  }
  any = low | high;
#endif
  return any;
}

u32 render_scanline_cut_layers(u32 *layer_visibility, const u32 *layer_inhibit_masks, u32 hidden,
                               u32 active_layers) {
  // Every background's mask is tested, active or not (its bit is then
  // already clear): one fold for the four costs less than a branch each.
  render_mask_quad any[4];
#pragma GCC unroll 4
  for (u32 layer = 0; layer < 4; layer++)
    any[layer] = cut_layer(layer_visibility, layer_inhibit_masks, layer, hidden & (1u << layer));
  active_layers = render_mask_quads_drop_empty(active_layers, any[0], any[1], any[2], any[3]);
  if (!(hidden & 0x10)) return active_layers;
  for (u32 priority = 0; priority < 4; priority++)
    render_mask_and_not(layer_visibility + (4 + priority) * 8,
                        layer_visibility + (4 + priority) * 8, layer_inhibit_masks + 4 * 8);
  return active_layers;
}

// A background pixel behind an opaque sprite is never the front colour and
// never the second colour that a blend reads, unless the sprite blends:
// semi-transparent and bitmap-alpha pixels, and every sprite pixel when
// alpha blending has OBJ among its first targets (then whichever layer lies
// behind decides whether it blends). Windows hide what they inhibit.
void render_scanline_set_bg_shown_masks(video_2d_struct *video_2d, const u32 *obj_visibility,
                                        const u32 *force_blend, const u32 *force_alpha,
                                        const u32 *layer_inhibit_masks, u32 active_layers) {
  u32 windows = video_2d->display_control & 0xE000;
  u32 blend_control = video_2d->blend_control;
  u32 sprites_hide = (active_layers & 0x10) && !(((blend_control >> 6) & 3) == 1 && (blend_control & 0x10));
  for (u32 half = 0; half < 2; half++) {
    // cover_p: opaque sprite pixels of priority p or a lower number.
    render_mask_quad cover_0 = {}, cover_1 = {}, cover_2 = {}, cover_3 = {};
    if (sprites_hide) {
      render_mask_quad excluded = render_mask_load(force_blend, half) | render_mask_load(force_alpha, half);
      if (windows) excluded |= render_mask_load(layer_inhibit_masks + 4 * 8, half);
      render_mask_quad covered = render_mask_load(obj_visibility, half);
      cover_0 = covered & ~excluded;
      covered |= render_mask_load(obj_visibility + 8, half);
      cover_1 = covered & ~excluded;
      covered |= render_mask_load(obj_visibility + 16, half);
      cover_2 = covered & ~excluded;
      covered |= render_mask_load(obj_visibility + 24, half);
      cover_3 = covered & ~excluded;
    }
    for (u32 layer = 0; layer < 4; layer++) {
      if (!(active_layers & (1u << layer))) continue;
      video_2d_bg_layer_struct *bg = &video_2d->bg_layers[layer];
      u32 control = bg->bg_control;
      u32 priority = control & 3;
      render_mask_quad hidden = priority == 0 ? cover_0 : priority == 1 ? cover_1
                                : priority == 2 ? cover_2 : cover_3;
      if (windows) hidden |= render_mask_load(layer_inhibit_masks + layer * 8, half);
      // Horizontal mosaic copies pixels from the start of each block.
      if (control & 0x40) hidden = render_mask_quad{};
      render_mask_store(bg->shown_mask, half, ~hidden);
    }
  }
}
