// The three bitmap fonts and the text and rectangle routines on the menu
// surface and on DS screens (headless screen layer): glyph coverage, pen
// movement, transparent backgrounds, minimum widths, clipping at the
// surface's edges, colour conversion, screen copies, and a picture of all
// three fonts compared with its reference.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "font.h"
#include "gles_screen.h"
#include "menu_surface.h"
#include "platform.h"
#include "screen.h"

namespace {

u16 *menu_surface() { return static_cast<u16 *>(get_screen_ptr(0)); }

class Font : public testing::Test {
 protected:
  void SetUp() override {
    screen_headless = 1;
    set_screen_menu_on();
    clear_screen_menu(0x0000);
    set_font_wide();
  }
  void TearDown() override { set_screen_menu_on(); }
};

u32 distinct_glyphs(const font_struct &font) {
  std::set<u32> offsets(font._font_offset, font._font_offset + 256);
  return (u32)offsets.size();
}

bool glyph_is_blank(const font_struct &font, u8 code) {
  for (u32 r = 0; r < font.height; r++) {
    if (font._font_bits[font._font_offset[code] + r] != 0) return false;
  }
  return true;
}

TEST_F(Font, CoverageOfTheThreeFonts) {
  struct font_case {
    const font_struct *font;
    u32 width, height, glyphs;
  } cases[] = {{&font_a, 6, 10, 223}, {&font_b, 8, 8, 256}, {&font_c, 9, 15, 192}};
  for (const font_case &c : cases) {
    EXPECT_EQ(c.font->width, c.width);
    EXPECT_EQ(c.font->height, c.height);
    EXPECT_EQ(distinct_glyphs(*c.font), c.glyphs) << c.width << "x" << c.height;
    // Only the top `width` bits of a row are used.
    for (u32 code = 0; code < 256; code++) {
      for (u32 r = 0; r < c.height; r++)
        ASSERT_EQ(c.font->_font_bits[c.font->_font_offset[code] + r] & (0xFFFF >> c.width), 0);
    }
  }
  // Code 0x80 is the dotted box (glyph 0) in the Latin-1 fonts and its own
  // glyph in the code page 437 font.
  EXPECT_EQ(font_a._font_offset[0x80], 0u);
  EXPECT_EQ(font_a._font_offset[0x00], 0u);
  EXPECT_NE(font_a._font_offset[0x01], 0u);
  EXPECT_EQ(font_c._font_offset[0x80], 0u);
  EXPECT_EQ(font_c._font_offset[0x1F], 0u);
  EXPECT_NE(font_c._font_offset[0xE9], 0u);
  EXPECT_NE(font_b._font_offset[0x80], 0u);
  EXPECT_FALSE(glyph_is_blank(font_a, 0x80));
  EXPECT_FALSE(glyph_is_blank(font_b, 0x80));
  EXPECT_FALSE(glyph_is_blank(font_b, 0xC9));
  EXPECT_TRUE(glyph_is_blank(font_b, ' '));
  // The full block fills its whole cell.
  for (u32 r = 0; r < 8; r++) EXPECT_EQ(font_b._font_bits[font_b._font_offset[0xDB] + r], 0xFF00);
}

// Counts the pixels of the rectangle that are not `color`.
u32 pixels_other_than(const u16 *surface, u32 x, u32 y, u32 w, u32 h, u16 color) {
  u32 count = 0;
  for (u32 r = y; r < y + h; r++)
    for (u32 c = x; c < x + w; c++) count += surface[r * 800 + c] != color;
  return count;
}

TEST_F(Font, NewlineReturnsToTheStartOneLineLower) {
  set_font_narrow();
  print_string("I\nI", 0xFFFF, 0x0000, 100, 50);
  u16 *s = menu_surface();
  // The same glyph at (100, 50) and at (100, 65).
  for (u32 r = 0; r < 15; r++)
    for (u32 c = 0; c < 9; c++) EXPECT_EQ(s[(50 + r) * 800 + 100 + c], s[(65 + r) * 800 + 100 + c]);
  EXPECT_GT(pixels_other_than(s, 100, 65, 9, 15, 0), 0u);
  EXPECT_EQ(pixels_other_than(s, 109, 50, 40, 30, 0), 0u);
}

TEST_F(Font, TransparentBackgroundOnTheMenuSurfaceAndOnAScreen) {
  fill_screen_menu(0x1234, 0, 0, 64, 16);
  print_string("A", 0xFFFF, TEXT_BACKGROUND_TRANSPARENT, 0, 0);
  u16 *s = menu_surface();
  u32 white = 0, kept = 0;
  for (u32 r = 0; r < 8; r++)
    for (u32 c = 0; c < 8; c++) {
      white += s[r * 800 + c] == 0xFFFF;
      kept += s[r * 800 + c] == 0x1234;
    }
  EXPECT_GT(white, 0u);
  EXPECT_EQ(white + kept, 64u);

  // On a DS screen the background is painted black.
  set_screen_menu_off();
  u32 *screen = static_cast<u32 *>(get_screen_ptr(0));
  for (u32 r = 0; r < 8; r++)
    for (u32 c = 0; c < 8; c++) screen[r * 256 + c] = 0x00123456;
  print_string("A", 0xF800, TEXT_BACKGROUND_TRANSPARENT, 0, 0);
  u32 red = 0, black = 0;
  for (u32 r = 0; r < 8; r++)
    for (u32 c = 0; c < 8; c++) {
      red += screen[r * 256 + c] == 0x000000F8;
      black += screen[r * 256 + c] == 0;
    }
  EXPECT_GT(red, 0u);
  EXPECT_EQ(red + black, 64u);
}

TEST_F(Font, MinimumCellCount) {
  static u16 buffer[64 * 16];
  struct {
    u32 min_cells;
    u32 drawn_width;
  } cases[] = {{5, 40}, {1, 16}, {0, 16}};
  for (auto c : cases) {
    for (u16 &p : buffer) p = 0x1111;
    print_string_ext("ab", 0xFFFF, 0x0000, 0, 0, buffer, nullptr, 64 * 2, c.min_cells);
    u32 touched_width = 0;
    for (u32 x = 0; x < 64; x++)
      if (buffer[x] != 0x1111) touched_width = x + 1;
    EXPECT_EQ(touched_width, c.drawn_width) << c.min_cells;
  }
  // An empty text draws nothing, not even spaces.
  for (u16 &p : buffer) p = 0x1111;
  print_string_ext("", 0xFFFF, 0x0000, 0, 0, buffer, nullptr, 64 * 2, 5);
  for (u16 p : buffer) ASSERT_EQ(p, 0x1111);
}

TEST_F(Font, TransparentBackgroundCopiesFromTheBackgroundBuffer) {
  static u16 buffer[16 * 8], background[16 * 8];
  for (u32 i = 0; i < 16 * 8; i++) {
    buffer[i] = 0x1111;
    background[i] = (u16)(0x4000 + i);
  }
  print_string_ext("-", 0xFFFF, TEXT_BACKGROUND_TRANSPARENT, 0, 0, buffer, background, 32, 0);
  for (u32 r = 0; r < 8; r++)
    for (u32 c = 0; c < 8; c++) {
      u16 p = buffer[r * 16 + c];
      EXPECT_TRUE(p == 0xFFFF || p == background[r * 16 + c]) << r << "," << c;
    }
  EXPECT_EQ(buffer[8], 0x1111);
}

TEST_F(Font, TextAndRectanglesAreClippedToTheSurface) {
  u16 *s = menu_surface();
  // Sentinels just past the surface's last row (the buffer continues).
  u16 *after = s + 800 * 480;
  for (u32 i = 0; i < 800; i++) after[i] = 0x5555;
  set_font_narrow();
  print_string("WWWWWWWW", 0xFFFF, 0x001F, 790, 475);
  print_string("W", 0xFFFF, 0x001F, -4, -7);
  fill_screen_menu(0x07E0, 780, 470, 100, 100);
  fill_screen_menu(0x07E0, -10, -10, 20, 20);
  u16 image[4 * 4];
  for (u16 &p : image) p = 0xF800;
  blit_screen_menu(image, 798, 478, 4, 4);
  for (u32 i = 0; i < 800; i++) ASSERT_EQ(after[i], 0x5555);
  EXPECT_EQ(s[479 * 800 + 799], 0xF800);
  EXPECT_EQ(s[0], 0x07E0);
  EXPECT_EQ(s[471 * 800 + 0], 0x0000);
  // Text on the right edge does not wrap onto the next row.
  EXPECT_EQ(s[476 * 800 + 0], 0x0000);
}

TEST_F(Font, SpeedOverlayTextStaysInsideItsBuffer) {
  set_screen_menu_off();
  static u32 buffer[128 * 20];
  for (u32 &p : buffer) p = 0xAAAAAAAA;
  set_font_narrow();  // 15 rows high: more than the 12 rows below the top
  print_string_ext("100.0% 100.0%", 0xFFFF, 0, 0, 0, buffer + 4 * 128, nullptr, 512, 0, 12);
  for (u32 i = 16 * 128; i < 20 * 128; i++) ASSERT_EQ(buffer[i], 0xAAAAAAAAu);
  u32 white = 0;
  for (u32 i = 4 * 128; i < 16 * 128; i++) white += buffer[i] == 0x00F8FCF8;
  EXPECT_GT(white, 0u);
}

TEST_F(Font, ScreenCopyOfANormalAndAHighResolutionScreen) {
  set_screen_menu_off();
  static u16 copy[256 * 192];
  u32 *screen = static_cast<u32 *>(get_screen_ptr(1));
  for (u32 y = 0; y < 192; y++)
    for (u32 x = 0; x < 256; x++) screen[y * 256 + x] = (x & 0xF8) | ((y & 0xFC) << 8) | 0x180000;
  screen_copy16(copy, 1);
  EXPECT_EQ(copy[10 * 256 + 200], ((200 >> 3) << 11) | ((8 >> 2) << 5) | 3);

  set_screen_hires_mode(1, 1);
  screen = static_cast<u32 *>(get_screen_ptr(1));
  // Even pixels of even lines are white, everything else black.
  for (u32 y = 0; y < 384; y++)
    for (u32 x = 0; x < 512; x++) screen[y * 512 + x] = (x % 2 == 0 && y % 2 == 0) ? 0xFFFFFF : 0;
  screen_copy16(copy, 1);
  for (u32 i = 0; i < 256 * 192; i++) ASSERT_EQ(copy[i], 0xFFFF) << i;
  set_screen_hires_mode(1, 0);
}

TEST_F(Font, PictureOfTheThreeFonts) {
  clear_screen_menu(0x0000);
  char line[33];
  const struct {
    void (*select)();
    s32 line_height;
  } fonts[] = {{set_font_narrow_small, 10}, {set_font_wide, 8}, {set_font_narrow, 15}};
  s32 y = 4;
  for (const auto &font : fonts) {
    font.select();
    for (u32 row = 0; row < 8; row++) {
      for (u32 i = 0; i < 32; i++) {
        u32 code = row * 32 + i;
        line[i] = (char)(code == 0 || code == '\n' ? ' ' : code);
      }
      line[32] = '\0';
      print_string(line, 0xFFFF, row % 2 ? 0x0000 : 0x0010, 8, y);
      y += font.line_height;
    }
    y += 8;
  }
  set_font_wide();
  print_string("Selected", 0xFFFF, 0x0017, 400, 8);
  print_string("Kelvash", 0xFFE0, TEXT_BACKGROUND_TRANSPARENT, 400, 24);
  picture_image image = menu_surface_image(menu_surface(), false);
  EXPECT_EQ(menu_surface_compare_reference(image, "menu_fonts"), 0u);
}

}  // namespace
