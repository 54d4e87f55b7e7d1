// Text drawing on the screens, the menu surface's rectangles and screen
// copies. Every routine clips to the buffer it draws on: a long label or a
// rectangle near the edge never writes past the surface.
#include "screen.h"

#include "font.h"
#include "platform.h"

#define MENU_SURFACE_WIDTH 800
#define MENU_SURFACE_HEIGHT 480

static const font_struct *current_font = &font_c;

void set_font_narrow_small() { current_font = &font_a; }
void set_font_wide() { current_font = &font_b; }
void set_font_narrow() { current_font = &font_c; }
const font_struct *get_current_font() { return current_font; }

// What a clear (unset) glyph pixel becomes.
enum text_clear_mode {
  TEXT_CLEAR_DRAW,  // the background colour
  TEXT_CLEAR_KEEP,  // left as it was
  TEXT_CLEAR_COPY   // copied from the background buffer at the same offset
};

struct text_target {
  u8 *base;
  const u8 *background;
  u32 pitch;
  u32 bytes_per_pixel;
  s32 width;
  s32 height;
};

// DS screens hold red, green and blue in bytes 0, 1 and 2 of a pixel, as the
// presenter shows them; a colour keeps its hue there.
static u32 text_color32(u32 color) {
  return (((color >> 11) & 0x1F) << 3) | (((color >> 5) & 0x3F) << 10) | ((color & 0x1F) << 19);
}

static void draw_glyph(const text_target &target, u8 code, s32 x, s32 y, u32 fg, u32 bg,
                       text_clear_mode mode) {
  const font_struct *font = current_font;
  const u16 *rows = font->_font_bits + font->_font_offset[code];
  for (s32 r = 0; r < (s32)font->height; r++) {
    s32 py = y + r;
    if (py < 0 || py >= target.height) continue;
    u16 bits = rows[r];
    for (s32 c = 0; c < (s32)font->width; c++) {
      s32 px = x + c;
      if (px < 0 || px >= target.width) continue;
      u32 offset = (u32)py * target.pitch + (u32)px * target.bytes_per_pixel;
      bool set = bits & (0x8000 >> c);
      if (!set && mode == TEXT_CLEAR_KEEP) continue;
      if (target.bytes_per_pixel == 4) {
        *(u32 *)(target.base + offset) = set ? fg : bg;
      } else if (set) {
        *(u16 *)(target.base + offset) = (u16)fg;
      } else if (mode == TEXT_CLEAR_COPY) {
        *(u16 *)(target.base + offset) = *(const u16 *)(target.background + offset);
      } else {
        *(u16 *)(target.base + offset) = (u16)bg;
      }
    }
  }
}

// Draws the text with its pen at (x, y); returns the characters consumed.
static u32 draw_text(const text_target &target, const char *str, s32 x, s32 y, u32 fg, u32 bg,
                     text_clear_mode mode, u32 min_cells) {
  if (target.base == nullptr || str == nullptr || str[0] == '\0') return 0;
  const font_struct *font = current_font;
  if (target.bytes_per_pixel == 4) {
    fg = text_color32(fg);
    if (mode != TEXT_CLEAR_DRAW) bg = 0;
    else bg = text_color32(bg);
    mode = TEXT_CLEAR_DRAW;
  }
  s32 pen_x = x, pen_y = y;
  u32 cells = 0;
  for (const u8 *p = (const u8 *)str; *p; p++, cells++) {
    if (*p == '\n') {
      pen_x = x;
      pen_y += (s32)font->height;
      continue;
    }
    draw_glyph(target, *p, pen_x, pen_y, fg, bg, mode);
    pen_x += (s32)font->width;
  }
  for (; cells < min_cells; cells++) {
    draw_glyph(target, ' ', pen_x, pen_y, fg, bg, mode);
    pen_x += (s32)font->width;
  }
  return cells;
}

// The active drawing surface: screen 0 (the menu surface in menu mode), or
// screen 1 when screen 0 has no buffer.
static text_target active_target() {
  text_target target = {};
  u32 screen = 0;
  target.base = (u8 *)get_screen_ptr(0);
  if (target.base == nullptr) {
    screen = 1;
    target.base = (u8 *)get_screen_ptr(1);
  }
  target.pitch = get_screen_pitch_text(screen);
  target.bytes_per_pixel = get_screen_bytes_per_pixel();
  if (target.bytes_per_pixel == 2) {
    target.width = MENU_SURFACE_WIDTH;
    target.height = MENU_SURFACE_HEIGHT;
  } else {
    u32 hires = get_screen_hires_mode(screen);
    target.width = hires ? 512 : 256;
    target.height = hires ? 384 : 192;
  }
  if ((s32)(target.pitch / target.bytes_per_pixel) < target.width)
    target.width = (s32)(target.pitch / target.bytes_per_pixel);
  return target;
}

void print_string(const char *str, u32 fg_color, u32 bg_color, s32 x, s32 y) {
  text_target target = active_target();
  text_clear_mode mode = (bg_color & TEXT_BACKGROUND_TRANSPARENT) && target.bytes_per_pixel == 2
                             ? TEXT_CLEAR_KEEP
                             : TEXT_CLEAR_DRAW;
  draw_text(target, str, x, y, fg_color, bg_color, mode, 0);
}

void print_string_ext(const char *str, u32 fg_color, u32 bg_color, s32 x, s32 y, void *dest,
                      const void *background, u32 pitch, u32 min_cells, u32 dest_height) {
  text_target target = {};
  target.base = (u8 *)dest;
  target.background = (const u8 *)background;
  target.pitch = pitch;
  target.bytes_per_pixel = get_screen_bytes_per_pixel();
  target.width = (s32)(pitch / target.bytes_per_pixel);
  target.height = dest_height ? (s32)dest_height : INT32_MAX;
  text_clear_mode mode = TEXT_CLEAR_DRAW;
  if (bg_color & TEXT_BACKGROUND_TRANSPARENT)
    mode = background ? TEXT_CLEAR_COPY : TEXT_CLEAR_KEEP;
  draw_text(target, str, x, y, fg_color, bg_color, mode, min_cells);
}

void print_string_bg(const char *str, u32 fg_color, const void *background, s32 x, s32 y) {
  text_target target = active_target();
  target.background = (const u8 *)background;
  text_clear_mode mode = background ? TEXT_CLEAR_COPY : TEXT_CLEAR_KEEP;
  // On a 32-bit screen the clear pixels become 0.
  draw_text(target, str, x, y, fg_color, 0, mode, 0);
}

// The part of a rectangle that lies on the menu surface; false when none.
static bool menu_clip(s32 *x, s32 *y, s32 *width, s32 *height, s32 *skip_x, s32 *skip_y) {
  *skip_x = *x < 0 ? -*x : 0;
  *skip_y = *y < 0 ? -*y : 0;
  s32 x0 = *x + *skip_x, y0 = *y + *skip_y;
  s32 x1 = *x + *width, y1 = *y + *height;
  if (x1 > MENU_SURFACE_WIDTH) x1 = MENU_SURFACE_WIDTH;
  if (y1 > MENU_SURFACE_HEIGHT) y1 = MENU_SURFACE_HEIGHT;
  if (x1 <= x0 || y1 <= y0) return false;
  *x = x0;
  *y = y0;
  *width = x1 - x0;
  *height = y1 - y0;
  return true;
}

static u16 *menu_row(s32 y) {
  u8 *base = (u8 *)get_screen_ptr(0);
  if (base == nullptr) return nullptr;
  return (u16 *)(base + (u32)y * get_screen_pitch(0));
}

void clear_screen_menu(u16 color) { fill_screen_menu(color, 0, 0, 800, 480); }

void fill_screen_menu(u16 color, s32 x, s32 y, s32 width, s32 height) {
  s32 skip_x, skip_y;
  if (!menu_clip(&x, &y, &width, &height, &skip_x, &skip_y)) return;
  for (s32 r = 0; r < height; r++) {
    u16 *row = menu_row(y + r);
    if (row == nullptr) return;
    for (s32 c = 0; c < width; c++) row[x + c] = color;
  }
}

void blit_screen_menu(const u16 *src, s32 x, s32 y, s32 width, s32 height) {
  s32 image_width = width;
  s32 skip_x, skip_y;
  if (src == nullptr || !menu_clip(&x, &y, &width, &height, &skip_x, &skip_y)) return;
  for (s32 r = 0; r < height; r++) {
    u16 *row = menu_row(y + r);
    if (row == nullptr) return;
    memcpy(row + x, src + (size_t)(r + skip_y) * image_width + skip_x, (size_t)width * 2);
  }
}

// Converts a displayed screen to RGB565, red from the pixel's first byte as
// the presenter shows it. A high-resolution screen's pitch spans two
// 512-pixel lines: every second pixel of every second line is taken. In menu
// mode the source is the 16-bit menu surface and is copied as it stands.
void screen_copy16(u16 *dest, u32 screen_number) {
  const u8 *source = static_cast<const u8 *>(get_screen_ptr(screen_number));
  if (source == nullptr) {
    memset(dest, 0, 256 * 192 * sizeof(u16));
    return;
  }
  u32 pitch = get_screen_pitch(screen_number);
  u32 bytes = get_screen_bytes_per_pixel();
  u32 step = get_screen_hires_mode(screen_number) ? 2 : 1;
  for (u32 y = 0; y < 192; y++) {
    const u8 *line = source + y * pitch;
    for (u32 x = 0; x < 256; x++) {
      if (bytes == 2) {
        dest[y * 256 + x] = ((const u16 *)line)[x * step];
        continue;
      }
      const u8 *pixel = line + x * step * 4;
      dest[y * 256 + x] = ((pixel[0] >> 3) << 11) | ((pixel[1] >> 2) << 5) | (pixel[2] >> 3);
    }
  }
}
