// Layout arithmetic of the presenter. Integer arithmetic with truncating
// divisions; offsets are signed so that a display narrower than about
// 1.58:1 centres the screens with negative offsets instead of wrapping.
#include "gles_layout.h"

#include "gles_screen.h"

// Corner order per quad: top-left, bottom-left, bottom-right, top-left,
// bottom-right, top-right.
#define QUAD(x0, y0, x1, y1) x0, y1, x0, y0, x1, y0, x0, y1, x1, y0, x1, y1

const float screen_vertex_data_vertical[24] = {QUAD(-1.0f, 0.0f, 1.0f, 1.0f),
                                               QUAD(-1.0f, -1.0f, 1.0f, 0.0f)};
const float screen_vertex_data_horizontal[24] = {QUAD(-1.0f, -1.0f, 0.0f, 1.0f),
                                                 QUAD(0.0f, -1.0f, 1.0f, 1.0f)};
const float screen_vertex_data_single_screen[24] = {QUAD(-1.0f, -1.0f, 1.0f, 1.0f),
                                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

#undef QUAD

// The view's size for one orientation: the integer scale when its test
// passes, else the fitted size (never the next smaller scale).
static void screen_view_size(u32 width, u32 height, u32 orientation, u32 s, u32 *w, u32 *h) {
  u32 h95 = height * 95 / 100;
  u32 w95 = width * 95 / 100;
  bool scaled = s >= 1 && s <= 4;
  switch (orientation) {
    case SCREEN_ORIENTATION_HORIZONTAL:
      if (scaled && w95 >= 512 * s) {
        *w = 512 * s;
        *h = 192 * s;
      } else {
        *w = w95;
        *h = w95 * 192 / 512;
      }
      break;
    case SCREEN_ORIENTATION_SINGLE_A:
    case SCREEN_ORIENTATION_SINGLE_B:
      if (scaled && h95 >= 192 * s) {
        *w = 256 * s;
        *h = 192 * s;
      } else {
        *h = h95;
        *w = h95 * 256 / 192;
      }
      break;
    default:
      if (scaled && h95 >= 384 * s) {
        *w = 256 * s;
        *h = 384 * s;
      } else {
        *h = h95;
        *w = h95 * 256 / 384;
      }
      break;
  }
}

void screen_compute_layout(u32 width, u32 height, u32 orientation, u32 scale_factor,
                           screen_layout_struct *layout) {
  u32 w, h;
  screen_view_size(width, height, orientation, scale_factor, &w, &h);
  layout->view_w = w;
  layout->view_h = h;
  layout->view_x = ((s32)width - (s32)w) / 2;
  layout->view_y = ((s32)height - (s32)h) / 2;
  switch (orientation) {
    case SCREEN_ORIENTATION_HORIZONTAL:
      layout->touchscreen_x = layout->view_x + (s32)(w / 2);
      layout->touchscreen_y = layout->view_y;
      layout->touchscreen_w = w / 2;
      layout->touchscreen_h = h;
      layout->vertex_data = screen_vertex_data_horizontal;
      break;
    case SCREEN_ORIENTATION_SINGLE_A:
    case SCREEN_ORIENTATION_SINGLE_B:
      layout->touchscreen_x = layout->view_x;
      layout->touchscreen_y = layout->view_y;
      layout->touchscreen_w = w;
      layout->touchscreen_h = h;
      layout->vertex_data = screen_vertex_data_single_screen;
      break;
    default:
      layout->touchscreen_x = layout->view_x;
      layout->touchscreen_y = layout->view_y + (s32)(h / 2);
      layout->touchscreen_w = w;
      layout->touchscreen_h = h / 2;
      layout->vertex_data = screen_vertex_data_vertical;
      break;
  }
}

screen_rectangle_struct screen_compute_menu_viewport(u32 width, u32 height) {
  u32 h = height * 95 / 100;
  u32 w = h * 800 / 480;
  return {((s32)width - (s32)w) / 2, ((s32)height - (s32)h) / 2, w, h};
}

u32 screen_map_touch(const screen_rectangle_struct &touch, u32 cx, u32 cy, u32 *ds_x, u32 *ds_y) {
  s64 dx = (s64)cx - touch.x;
  s64 dy = (s64)cy - touch.y;
  // An empty rectangle (no layout made yet) has no inside to divide by.
  if (touch.w == 0 || touch.h == 0 || dx < 0 || dy < 0 || dx > touch.w || dy > touch.h) {
    *ds_x = 0;
    *ds_y = 0;
    return 0;
  }
  u64 x = ((u64)dx << 8) / touch.w;
  u64 y = (u64)dy * 192 / touch.h;
  *ds_x = x > 255 ? 255 : (u32)x;
  *ds_y = y > 191 ? 191 : (u32)y;
  return 1;
}
