// Text drawing on the screens and screen copies. No font is drawn yet.
#include "screen.h"

#include "platform.h"

static u32 screen_font;

void set_font_narrow_small() {
  screen_font = 0;
}

void set_font_narrow() {
  screen_font = 1;
}

void set_font_wide() {
  screen_font = 2;
}

// Converts a displayed screen (red, green, blue bytes) to RGB565. A
// high-resolution screen holds two rows of 512 pixels per DS line: every
// second pixel of the first row is taken.
void screen_copy16(u16 *dest, u32 screen_number) {
  const u8 *source = static_cast<const u8 *>(get_screen_ptr(screen_number));
  u32 pitch = get_screen_pitch(screen_number);
  u32 step = pitch >= 512 * 4 * 2 ? 8 : 4;
  for (u32 y = 0; y < 192; y++) {
    const u8 *line = source + y * pitch;
    for (u32 x = 0; x < 256; x++) {
      const u8 *pixel = line + x * step;
      dest[y * 256 + x] = ((pixel[0] >> 3) << 11) | ((pixel[1] >> 2) << 5) | (pixel[2] >> 3);
    }
  }
}
