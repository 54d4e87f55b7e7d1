// Where the DS screens, the touchscreen region and the menu go on a display
// of a given size: plain arithmetic, shared by the presenter and its tests.
#ifndef GLES_LAYOUT_H
#define GLES_LAYOUT_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct screen_layout_struct {
  s32 view_x;
  s32 view_y;
  u32 view_w;
  u32 view_h;
  s32 touchscreen_x;
  s32 touchscreen_y;
  u32 touchscreen_w;
  u32 touchscreen_h;
  // Positions of the first two quads (slot 0, slot 1): 12 floats each.
  const float *vertex_data;
};

struct screen_rectangle_struct {
  s32 x;
  s32 y;
  u32 w;
  u32 h;
};

extern const float screen_vertex_data_vertical[24];
extern const float screen_vertex_data_horizontal[24];
extern const float screen_vertex_data_single_screen[24];

// The DS layout for a display of width x height pixels; scale 0 fits, 1-4
// is an integer multiple when it fits and the fitted size otherwise.
void screen_compute_layout(u32 width, u32 height, u32 orientation, u32 scale_factor,
                           screen_layout_struct *layout);
// The menu's 800:480 viewport at 95% of the display height, centred.
screen_rectangle_struct screen_compute_menu_viewport(u32 width, u32 height);
// Maps display pixel (cx, cy) into the touch rectangle: 1 and the DS
// touchscreen position when it lies inside (edges included), else 0 and
// (0, 0).
u32 screen_map_touch(const screen_rectangle_struct &touch, u32 cx, u32 cy, u32 *ds_x, u32 *ds_y);

#pragma GCC visibility pop
#endif
