// Windows of a 2D engine: per-line masks of hidden layer pixels and of the
// pixels where colour effects are off.
#ifndef VIDEO_2D_WINDOW_H
#define VIDEO_2D_WINDOW_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct video_2d_struct;

// The horizontal mask of one window from its WINxH value (X1 high byte,
// included; X2 low byte, excluded; X2 < X1 wraps round the line).
void render_scanline_update_window_mask(u32 *dest, u32 end_points);
void render_scanline_window_inhibit_masks_single(u32 *layer_inhibit_masks,
                                                 u32 *color_effects_disable, u32 active_layers,
                                                 const u32 *w0_mask, u32 w0_inhibits,
                                                 u32 w1_inhibits);
void render_scanline_window_inhibit_masks_double(u32 *layer_inhibit_masks,
                                                 u32 *color_effects_disable, u32 active_layers,
                                                 const u32 *w0_mask, const u32 *w1_mask,
                                                 u32 w0_inhibits, u32 w1_inhibits,
                                                 u32 w2_inhibits);
void render_scanline_window_inhibit_masks_triple(u32 *layer_inhibit_masks,
                                                 u32 *color_effects_disable, u32 active_layers,
                                                 const u32 *w0_mask, const u32 *w1_mask,
                                                 const u32 *w2_mask, u32 w0_inhibits,
                                                 u32 w1_inhibits, u32 w2_inhibits,
                                                 u32 w3_inhibits);
void render_scanline_window_inhibit_outside_windows(u32 *layer_inhibit_masks,
                                                    u32 *color_effects_disable,
                                                    u32 active_layers, u32 w0_inhibits);
// The vertical state at line 0: windows starting below the screen are on,
// windows ending below it off; the others keep last frame's state.
void render_scanline_window_line_zero(video_2d_struct *video_2d);
// Builds the five inhibit masks (BG0-BG3, OBJ) and the effects-off mask of a
// line; advances the vertical state when a window is enabled. Returns the
// layers (bits 0-4, of `active_layers`) whose inhibit mask may hold a
// pixel: the others' masks are empty.
// When `kept_inhibit_masks` is not null and the line keeps the previous
// line's masks, it is pointed at the kept inhibit masks instead of copying
// them into `layer_inhibit_masks` (read them through it either way: it is
// left alone otherwise).
u32 render_scanline_generate_window_masks(video_2d_struct *video_2d, u32 *layer_inhibit_masks,
                                          u32 *color_effects_disable, const u32 *obj_window_mask,
                                          u32 active_layers, u32 line,
                                          const u32 **kept_inhibit_masks = nullptr);
// Clears hidden pixels from the visibility masks (BG0-BG3, OBJ priorities
// 0-3; the OBJ window mask is left as it is).
void render_scanline_apply_windows(video_2d_struct *video_2d, u32 *layer_visibility,
                                   const u32 *layer_inhibit_masks, u32 active_layers);
// The same for the layers of `hidden` alone (those some region on the line
// hides), in one pass that also finds the blank backgrounds: returns
// `active_layers` without the backgrounds that show no pixel.
u32 render_scanline_cut_layers(u32 *layer_visibility, const u32 *layer_inhibit_masks, u32 hidden,
                               u32 active_layers);
// Sets each background's shown mask for the line (see
// video_2d_bg_layer_struct): from the inhibit masks (when a window is
// enabled), the OBJ priority masks 0-3 and the masks of the sprite pixels
// that blend by themselves (semi-transparent, bitmap alpha).
void render_scanline_set_bg_shown_masks(video_2d_struct *video_2d, const u32 *obj_visibility,
                                        const u32 *force_blend, const u32 *force_alpha,
                                        const u32 *layer_inhibit_masks, u32 active_layers);
// The shown masks cost a pass over every layer's line: they are set only
// while something reads them, a background renderer that skips hidden
// pixels (it sets this) or a line observer. Otherwise they keep what they
// held (all ones from a reset).
extern bool video_2d_bg_shown_masks_wanted;

#pragma GCC visibility pop
#endif
