// The presenter on a private Xvfb (640x480) with Mesa's EGL and GLES2, in
// synchronous mode: DS screens land in their laid-out regions with their
// colours, swap and orientation move them, the menu surface shows through
// its centred viewport, and effect files load, fail with their messages,
// leave shader logs and render through two passes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gles_fx.h"
#include "gles_screen.h"
#include "headless_runner.h"
#include "platform.h"
#include "screen_pattern.h"
#include "system.h"
#include "xvfb_display.h"

namespace {

// Both globals are filled once by DisplayEnvironment::SetUp and shared by the tests below. The
// display object is deleted after screen_quit, so it outlives the screen that draws on it; root is
// the directory under which the effect tests place shaders/Linear.kfx.
xvfb_display *display;
std::string root;

// The unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
// closed before the caller lets the loader open it. An existing file is replaced, which lets tests
// reuse one name.
void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Brings the screen up once for the whole test program, so state set by one test is still there
// for the next unless a fixture or the test itself puts it back. The checks on the captured lines
// stop the setup if another mode or display size was chosen.
class DisplayEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    display = new xvfb_display(640, 480);
    ASSERT_TRUE(display->running()) << display->failure();
    // An inherited SCREEN_ASYNC could select the screen thread; these tests read the display
    // straight after update_screen and need the synchronous mode. It therefore has to be cleared
    // before screen_init.
    unsetenv("SCREEN_ASYNC");
    root = headless_temporary_directory();
    snprintf(nds_system.root_path, sizeof(nds_system.root_path), "%s", root.c_str());
    testing::internal::CaptureStdout();
    screen_init(&nds_system);
    std::string output = testing::internal::GetCapturedStdout();
    ASSERT_NE(output.find("GLES: synchronous mode\n"), std::string::npos) << output;
    ASSERT_NE(output.find("EGL_screen: 640x480\n"), std::string::npos) << output;
    ASSERT_NE(output.find("OpenGL ES initialized\n"), std::string::npos) << output;
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    // The screen is shut down while its display still exists; deleting the display first would
    // leave screen_quit nothing to release its resources on.
    screen_quit();
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Avg. GLES update "), std::string::npos) << output;
    delete display;
  }
};

// Runs during static initialisation, which only registers the object; SetUp follows later, before
// the first test. Googletest takes ownership and deletes the environment, so it must come from new
// and must not be deleted here. The variable exists just to make the registration happen.
testing::Environment *const environment = testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Leaving the menu lays the DS screens out again and loads the effect file, and the lines printed
// on the way are returned. Googletest allows one stdout capture at a time, so a caller must not
// have one open.
std::string layout_ds_mode() {
  testing::internal::CaptureStdout();
  set_screen_menu_off();
  return testing::internal::GetCapturedStdout();
}

// Reads the display back and keeps it as a PNG under the build directory's
// "screens", named after the running test, for a person to look at.
xvfb_image read_display() {
  xvfb_image image;
  // EXPECT is used because ASSERT returns without a value and so compiles only in void functions.
  // After a failed read the test goes on and its pixel checks run on whatever the image holds.
  EXPECT_TRUE(xvfb_read_screen(&image));
  std::string directory = KELVASH_BINARY_DIR "/screens";
  // The directory usually exists already; mkdir then fails and changes nothing, which is why its
  // result is not looked at.
  mkdir(directory.c_str(), 0755);
  // This is null outside a running test, so the helper cannot be called from the environment's
  // SetUp or TearDown. The file name holds the test's name alone, so repeated reads in one test go
  // to the same path.
  const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
  xvfb_write_png(image, directory + "/display_" + test->name() + ".png");
  return image;
}

xvfb_image present_and_read() {
  update_screen();
  return read_display();
}

// Gives each test the same start: no swap, vertical, scale 1. The settings are made before the
// layout so that the layout uses them. The frame counter switch and the speed figures are not
// reset here; tests that change them have to restore them.
class ScreenDisplay : public testing::Test {
 protected:
  void SetUp() override {
    set_screen_swap(SCREEN_SWAP_NO);
    set_screen_orientation(SCREEN_ORIENTATION_VERTICAL);
    set_screen_scale_factor(1);
    layout_ds_mode();
  }
};

// 640x480, vertical, scale 1: view (192, 48, 256, 384).
TEST_F(ScreenDisplay, PatternInSlotZeroShowsInTheUpperRegionWithItsColours) {
  // The view is centred: (640 - 256) / 2 = 192 and (480 - 384) / 2 = 48, and the lower screen
  // starts 192 rows further down, at 240. The points at x 100 and x 492 lie left and right of
  // columns 192 to 447 and must stay black.
  screen_pattern_fill(get_screen_ptr(0), get_screen_pitch(0), 1);
  screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x10C020);
  xvfb_image image = present_and_read();
  EXPECT_EQ(screen_pattern_check(image, 192, 48, 1, 1), "");
  EXPECT_EQ(image.pixel(192 + 100, 240 + 100), 0x10C020u);
  EXPECT_EQ(image.pixel(100, 100), 0x000000u);
  EXPECT_EQ(image.pixel(192 + 300, 100), 0x000000u);
}

TEST_F(ScreenDisplay, WithSwapOnScreenZeroMovesToTheLowerRegion) {
  // The swap is set after the fixture's layout and no new layout is asked for, so the very next
  // frame has to show it. Slot 0 keeps its contents; only the region it is drawn to changes.
  set_screen_swap(SCREEN_SWAP_YES);
  screen_pattern_fill(get_screen_ptr(0), get_screen_pitch(0), 2);
  screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x2040FF);
  xvfb_image image = present_and_read();
  EXPECT_EQ(screen_pattern_check(image, 192, 240, 1, 2), "");
  EXPECT_EQ(image.pixel(192 + 100, 48 + 100), 0x2040FFu);
}

TEST_F(ScreenDisplay, HorizontalOrientationTakesEffectAfterTheNextFrame) {
  set_screen_orientation(SCREEN_ORIENTATION_HORIZONTAL);
  testing::internal::CaptureStdout();
  // This frame carries out the pending orientation change and prints the layout line, hence the
  // capture around it. The patterns are drawn afterwards, with pointers fetched again, so that
  // they belong to the new layout.
  update_screen();
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Initializing screen: scale 1 orientation 1 depth"), std::string::npos)
      << output;
  // W95 = 608 holds 512: view (64, 144, 512, 192), slot 1 on the right.
  screen_pattern_fill(get_screen_ptr(0), get_screen_pitch(0), 3);
  screen_pattern_fill(get_screen_ptr(1), get_screen_pitch(1), 4);
  xvfb_image image = present_and_read();
  EXPECT_EQ(screen_pattern_check(image, 64, 144, 1, 3), "");
  EXPECT_EQ(screen_pattern_check(image, 320, 144, 1, 4), "");
}

TEST_F(ScreenDisplay, SingleScreenAtScaleTwoShowsOnlySlotZero) {
  set_screen_orientation(SCREEN_ORIENTATION_SINGLE_B);
  set_screen_scale_factor(2);
  layout_ds_mode();
  // H95 = 456 holds 384: view (64, 48, 512, 384).
  screen_pattern_fill(get_screen_ptr(0), get_screen_pitch(0), 5);
  // The doubled screen measures 512x384, which centres at (640 - 512) / 2 = 64 and (480 - 384) / 2
  // = 48. The pattern check takes 2 as its scale to match.
  xvfb_image image = present_and_read();
  EXPECT_EQ(screen_pattern_check(image, 64, 48, 2, 5), "");
}

TEST_F(ScreenDisplay, MenuSurfaceFillsItsCentredViewportEvenPastTheEdges) {
  set_screen_menu_on();
  u16 *surface = static_cast<u16 *>(get_screen_ptr(0));
  ASSERT_EQ(get_screen_bytes_per_pixel(), 2u);
  // The menu surface is 800x480 with 16 bits a pixel, so a row is 800 elements of u16 and not a
  // byte pitch. 0xF800 is full red and 0x001F full blue in RGB565, split at column 400.
  for (u32 y = 0; y < 480; y++)
    for (u32 x = 0; x < 800; x++) surface[y * 800 + x] = x < 400 ? 0xF800 : 0x001F;
  update_screen_menu();
  xvfb_image image = read_display();
  // 640x480: menu viewport (-60, 12, 760, 456); the left half red, the
  // right half blue, centred on the display's middle column.
  EXPECT_EQ(image.pixel(100, 240), 0xFF0000u);
  EXPECT_EQ(image.pixel(500, 240), 0x0000FFu);
  EXPECT_EQ(image.pixel(100, 5), 0x000000u);
  layout_ds_mode();
}

TEST_F(ScreenDisplay, MissingEffectFallsBackToThePassThroughProgram) {
  // This needs a root without shaders/Linear.kfx. The two-pass test writes that file and removes
  // it before it ends, so the two tests can run in either order.
  std::string output = layout_ds_mode();
  EXPECT_NE(output.find("GLES_FX:: file not found: " + root + "/shaders/Linear.kfx"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("GLES_FX:: loaded fallback shader\n"), std::string::npos);
  EXPECT_NE(output.find("FX loading error\n"), std::string::npos);
}

void set_speed_figures(float speed, float rendered) {
  nds_system.video.realtime_speed_percentage = speed;
  nds_system.video.rendered_frames_percentage = rendered;
}

// The overlay (top left: x 16 to 136, rows 9 to 24 of 640x480) shows light
// glyphs (filtered from white) on the black around the DS screens.
u32 overlay_light_pixels(const xvfb_image &image) {
  u32 count = 0;
  // Counts pixels whose blue channel is 128 or more: 0xFFFFFF counts, 0x404040 does not. The area
  // ends left of column 192, where the vertical view begins, so the DS screens add nothing to the
  // count.
  for (int y = 9; y < 25; y++)
    for (int x = 16; x < 136; x++) count += (image.pixel(x, y) & 0x80) != 0;
  return count;
}

// The overlay is drawn again only where its text changes: a frame with the
// same figures looks like the one before, and a frame with new figures
// like the same figures drawn whole on a fresh overlay (after a layout).
TEST_F(ScreenDisplay, SpeedOverlayFollowsItsFiguresFrameByFrame) {
  nds_system.config.show_frame_counter = 1;
  screen_pattern_fill_solid(get_screen_ptr(0), get_screen_pitch(0), 0x000000);
  screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x000000);
  set_speed_figures(100.0f, 50.0f);
  xvfb_image first = present_and_read();
  EXPECT_GT(overlay_light_pixels(first), 20u);
  // The comparison covers every pixel of the display, not just the overlay, so the DS screens are
  // kept black throughout to leave the overlay as the one thing that can differ.
  EXPECT_TRUE(present_and_read().pixels == first.pixels);

  set_speed_figures(12.5f, 99.5f);
  xvfb_image changed = present_and_read();
  EXPECT_FALSE(changed.pixels == first.pixels);
  EXPECT_TRUE(present_and_read().pixels == changed.pixels);
  // The new layout gives a reference in which these figures are drawn from nothing. The screens
  // are filled again because the layout may not keep their pixels. Equality shows that the partial
  // redraw left no traces of the earlier text.
  layout_ds_mode();
  screen_pattern_fill_solid(get_screen_ptr(0), get_screen_pitch(0), 0x000000);
  screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x000000);
  EXPECT_TRUE(present_and_read().pixels == changed.pixels);

  // Going back to the first figures has to restore the first picture exactly, so the redraw works
  // in both directions.
  set_speed_figures(100.0f, 50.0f);
  EXPECT_TRUE(present_and_read().pixels == first.pixels);

  // A longer text (one more cell) is drawn whole.
  set_speed_figures(1234.5f, 50.0f);
  xvfb_image longer = present_and_read();
  layout_ds_mode();
  screen_pattern_fill_solid(get_screen_ptr(0), get_screen_pitch(0), 0x000000);
  screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x000000);
  EXPECT_TRUE(present_and_read().pixels == longer.pixels);
  // The fixture does not reset the figures, so they are put back to zero for the tests that
  // follow.
  set_speed_figures(0.0f, 0.0f);
}

// "Show speed" off: the overlay is not drawn at all (not even with the last
// figures it had); on again, it shows.
TEST_F(ScreenDisplay, ShowSpeedOffDrawsNoOverlay) {
  screen_pattern_fill_solid(get_screen_ptr(0), get_screen_pitch(0), 0x000000);
  screen_pattern_fill_solid(get_screen_ptr(1), get_screen_pitch(1), 0x000000);
  set_speed_figures(100.0f, 50.0f);
  // Off, on, off: the last step is the telling one, since an overlay has been drawn by then and
  // must vanish although the figures stay the same.
  for (u32 show : {0u, 1u, 0u}) {
    nds_system.config.show_frame_counter = show;
    u32 light = overlay_light_pixels(present_and_read());
    if (show)
      EXPECT_GT(light, 20u);
    else
      EXPECT_EQ(light, 0u);
  }
  nds_system.config.show_frame_counter = 1;
  set_speed_figures(0.0f, 0.0f);
}

// Fills a screen through the tracked pointer and records every row as
// written with one tag, as the 2D video does.
void fill_tracked(u32 screen_number, u32 color) {
  // The tracked pointer makes the caller responsible for reporting rows: pixels written without
  // screen_row_written may not be shown. The base is a byte pointer, so y * pitch gives the
  // address of row y, and one tag serves all 192 rows.
  u8 *base = static_cast<u8 *>(get_screen_ptr_tracked(screen_number));
  u32 pitch = get_screen_pitch(screen_number);
  screen_pattern_fill_solid(base, pitch, color);
  u32 tag = screen_new_row_tag();
  for (u32 y = 0; y < 192; y++) screen_row_written(base + y * pitch, tag);
}

// A frame in which no row of a screen was written shows the same picture
// without uploading that screen again (pixels changed behind the tracking
// stay unseen), and a frame that changes after several identical ones
// shows the change.
TEST_F(ScreenDisplay, UnchangedScreensAreNotUploadedAgainAndChangesStillShow) {
  fill_tracked(0, 0x2040C0);
  fill_tracked(1, 0x10C020);
  xvfb_image first = present_and_read();
  EXPECT_EQ(first.pixel(192 + 100, 48 + 100), 0x2040C0u);
  EXPECT_EQ(first.pixel(192 + 100, 240 + 100), 0x10C020u);
  for (u32 frame = 0; frame < 3; frame++)
    EXPECT_TRUE(present_and_read().pixels == first.pixels) << frame;

  // The pixels change but no row is reported, so the old picture has to remain. This proves that
  // the upload was skipped, which equal frames alone could not show.
  u8 *top = static_cast<u8 *>(get_screen_ptr_tracked(0));
  screen_pattern_fill_solid(top, get_screen_pitch(0), 0xFF0000);
  EXPECT_TRUE(present_and_read().pixels == first.pixels);

  // One row written: the whole screen's buffer is presented.
  screen_row_written(top + 100 * get_screen_pitch(0), 0);
  // Only row 100 was reported, yet rows 10 and 150 are checked: one written row is enough to bring
  // up the red stored earlier across the whole screen.
  xvfb_image changed = present_and_read();
  EXPECT_EQ(changed.pixel(192 + 100, 48 + 10), 0xFF0000u);
  EXPECT_EQ(changed.pixel(192 + 100, 48 + 150), 0xFF0000u);
  EXPECT_EQ(changed.pixel(192 + 100, 240 + 100), 0x10C020u);
  EXPECT_TRUE(present_and_read().pixels == changed.pixels);

  // The bottom screen alone changes.
  fill_tracked(1, 0x0000FF);
  xvfb_image bottom = present_and_read();
  EXPECT_EQ(bottom.pixel(192 + 100, 48 + 100), 0xFF0000u);
  EXPECT_EQ(bottom.pixel(192 + 100, 240 + 100), 0x0000FFu);
}

// The sampler's name, screen, is what the effect file refers to in "sampler:screen=0"; the two
// have to be changed together.
const char *invert_shader =
    "<vertex>\n"
    "attribute vec2 a_vertex_coordinate;\n"
    "attribute vec2 a_texture_coordinate;\n"
    "varying vec2 v;\n"
    "void main() { gl_Position = vec4(a_vertex_coordinate, 0.0, 1.0); v = a_texture_coordinate; }\n"
    "</vertex>\n"
    "<fragment>\n"
    "varying vec2 v;\n"
    "uniform sampler2D screen;\n"
    "void main() { vec4 c = texture2D(screen, v); gl_FragColor = vec4(1.0 - c.rgb, 1.0); }\n"
    "</fragment>\n";

// Reads the first pass's result through the sampler named inverted. The effect fixture also stores
// this text as good.shader, and its sampler case uses the same name.
const char *exchange_shader =
    "<vertex>\n"
    "attribute vec2 a_vertex_coordinate;\n"
    "attribute vec2 a_texture_coordinate;\n"
    "varying vec2 v;\n"
    "void main() { gl_Position = vec4(a_vertex_coordinate, 0.0, 1.0); v = a_texture_coordinate; }\n"
    "</vertex>\n"
    "<fragment>\n"
    "varying vec2 v;\n"
    "uniform sampler2D inverted;\n"
    "uniform vec4 u_texture_size;\n"
    "void main() { vec4 c = texture2D(inverted, v); gl_FragColor = vec4(c.b, c.g, c.r, 1.0); }\n"
    "</fragment>\n";

// Computes on the CPU what the two shaders do to one colour, for the pattern check to compare
// with. For 0x10C020 the inverted channels are EF, 3F and DF; with red and blue exchanged the
// result is 0xDF3FEF.
u32 invert_then_exchange(u32 c) {
  u32 r = 255 - (c >> 16 & 0xFF), g = 255 - (c >> 8 & 0xFF), b = 255 - (c & 0xFF);
  return b << 16 | g << 8 | r;
}

TEST_F(ScreenDisplay, TwoPassEffectRendersThroughItsRenderTarget) {
  std::string shaders = root + "/shaders";
  mkdir(shaders.c_str(), 0755);
  write_text(shaders + "/invert.shader", invert_shader);
  write_text(shaders + "/exchange.shader", exchange_shader);
  // The first pass reads the DS picture from texture 0 and writes to texture 1; the second reads
  // texture 1 and, having no output line, draws to the display. Nearest filtering keeps the source
  // colours unmixed for the exact comparison.
  write_text(shaders + "/Linear.kfx",
             "Two passes: invert into slot 1, then exchange red and blue.\n"
             "<options>\nname=TwoPass\ntextures=2\n</options>\n"
             "<fheader>\n#if GL_ES\nprecision mediump float;\n#endif\n</fheader>\n"
             "<texture:0>\ninput=framebuffer\nmin_filter=GL_NEAREST\nmag_filter=GL_NEAREST\n"
             "</texture>\n"
             "<texture:1>\ninput=null\n</texture>\n"
             "<pass>\nshader=invert.shader\nsampler:screen=0\noutput=1:1\n</pass>\n"
             "<pass>\nshader=exchange.shader\nsampler:inverted=1\n</pass>\n");
  std::string output = layout_ds_mode();
  EXPECT_NE(output.find("GLES_FX:: 'TwoPass' loaded\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("FX loading error"), std::string::npos) << output;
  EXPECT_EQ(screen_state.fx.passes->framebuffer_width, 512);
  EXPECT_EQ(screen_state.fx.passes->next_pass->framebuffer_width, 256);
  screen_pattern_fill(get_screen_ptr(0), get_screen_pitch(0), 6);
  screen_pattern_fill(get_screen_ptr(1), get_screen_pitch(1), 7);
  xvfb_image image = present_and_read();
  EXPECT_EQ(screen_pattern_check(image, 192, 48, 1, 6, invert_then_exchange), "");
  EXPECT_EQ(screen_pattern_check(image, 192, 240, 1, 7, invert_then_exchange), "");
  // The file goes first and the layout second, so that the layout finds no effect and returns to
  // the fallback program for the later tests.
  unlink((shaders + "/Linear.kfx").c_str());
  layout_ds_mode();
}

// Effect files loaded straight into an effect record of their own; the
// presenter's effect is laid out again afterwards, since the pass-through
// program is shared.
class EffectFile : public testing::Test {
 protected:
  void SetUp() override {
    directory = headless_temporary_directory();
    write_text(directory + "/good.shader", std::string(exchange_shader));
  }
  void TearDown() override {
    // The record is unloaded before the layout, so the presenter's programs are set up last and
    // are not disturbed by the unload.
    gles_fx_unload(&fx, 1);
    layout_ds_mode();
  }
  // Writes the effect text over the same test.kfx each time and loads it into the fixture's
  // record. Names inside the text, such as good.shader, are looked up beside that file, so tests
  // write their shaders to the same directory.
  s32 load(const std::string &text, std::string *output) {
    write_text(directory + "/test.kfx", text);
    testing::internal::CaptureStdout();
    s32 result = gles_fx_load((directory + "/test.kfx").c_str(), &fx, 0, 288);
    *output = testing::internal::GetCapturedStdout();
    return result;
  }
  gles_fx_struct fx = {};
  std::string directory;
};

// GLES2 fragment shaders have no default precision for floats, so the test shaders, which declare
// none themselves, need this header to compile.
const char *fheader = "<fheader>\n#if GL_ES\nprecision mediump float;\n#endif\n</fheader>\n";

// The text is stored without the fragment header, which the loop puts in front. The message is a
// part of the expected output, not all of it.
struct effect_case {
  const char *text;
  s32 result;
  const char *message;
};

TEST_F(EffectFile, ErrorCasesPrintTheirMessagesAndFallBack) {
  // The texture counts 0, 17 and 16 test both sides of the limits, and an empty value reads as -1.
  // A printed error does not always mean failure: the unknown filter name in the last case is
  // reported while the load still returns 0.
  const effect_case cases[] = {
      {"<options>\ntextures=0\n</options>\n", -1,
       "GLES_FX:: illegal texture count 0. Valid range=[1,16]\n"},
      {"<options>\ntextures=17\n</options>\n", -1,
       "GLES_FX:: illegal texture count 17. Valid range=[1,16]\n"},
      {"<options>\ntextures=\n</options>\n", -1,
       "GLES_FX:: illegal texture count -1. Valid range=[1,16]\n"},
      {"<options>\ntextures=2\ntextures=3\n</options>\n", -1,
       "GLES_FX:: format error, multiple texture option definitions\n"},
      {"<options>\ntextures=2\n</options>\n<texture:2>\ninput=null\n</texture>\n", -1,
       "GLES_FX:: parsing error, illegal texture index: 2\n"},
      {"<texture:0>\ninput=null\n</texture>\n", -1,
       "GLES_FX:: parsing error, <texture>-tag without texture information in <options>\n"},
      {"<options>\ntextures=1\n</options>\n<texture:0>\nwidth=4\nheight=4\n</texture>\n", -1,
       "GLES_FX:: error in tag: <texture\n"},
      {"<options>\ntextures=1\n</options>\n<texture:0>\ninput=missing.raw\n</texture>\n", -1,
       "GLES_FX:: could not open texture '"},
      // A directory opens as a file would; it is refused, not read.
      {"<options>\ntextures=1\n</options>\n<texture:0>\ninput=.\n</texture>\n", -1,
       "(not a file or larger than any image)\n"},
      {"<include>\nfile=missing.glsl\n</include>\n", -1,
       "GLES_FX:: could not open include file '"},
      {"<pass>\nshader=missing.shader\n</pass>\n", -1, "Shader:: file not found\n"},
      {"<options>\ntextures=1\n</options>\n<pass>\nshader=good.shader\nsampler:inverted=1\n</pass>\n",
       -1, "GLES_FX: illegal texture index in sampler 0\n"},
      {"<options>\ntextures=1\n</options>\n<pass>\nshader=good.shader\noutput=0\n</pass>\n", -1,
       "GLES_FX: illegal output definition: output=0\n"},
      {"<options>\ntextures=1\n</options>\n<pass>\nshader=good.shader\noutput=0:2000000000\n"
       "</pass>\n",
       -1, "GLES_FX: illegal output definition: output=0:2000000000\n"},
      {"<options>\nname=Sixteen\ntextures=16\n</options>\n", 0, "GLES_FX:: 'Sixteen' loaded\n"},
      {"<options>\ntextures=1\n</options>\n<texture:0>\ninput=null\n"
       "min_filter=GL_LINEAR_MIPMAP_LINEAR\n</texture>\n",
       0, "GLES_FX:: error unkown GL value 'GL_LINEAR_MIPMAP_LINEAR'\n"},
  };
  for (const effect_case &c : cases) {
    std::string output;
    EXPECT_EQ(load(std::string(fheader) + c.text, &output), c.result) << c.text;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.text << "\n" << output;
    if (c.result == -1) {
      EXPECT_NE(output.find("GLES_FX:: loaded fallback shader\n"), std::string::npos) << output;
      // A failed load leaves the record marked as not loaded, but the shared fallback program must
      // exist so that there is still something to draw with.
      EXPECT_EQ(fx.loaded, 0u);
      EXPECT_NE(gles_fallback.shader.program, 0u);
    } else {
      EXPECT_EQ(fx.loaded, 1u);
    }
  }
}

TEST_F(EffectFile, EmptyFragmentSectionIsAParsingError) {
  write_text(directory + "/half.shader",
             "<vertex>\nvoid main() { gl_Position = vec4(0.0); }\n</vertex>\n"
             "<fragment>\n</fragment>\n");
  std::string output;
  EXPECT_EQ(load("<pass>\nshader=half.shader\n</pass>\n", &output), -1);
  EXPECT_NE(output.find("Shader:: parsing error\n"), std::string::npos) << output;
  EXPECT_NE(output.find("GLES_FX: Could not load shader " + directory + "/half.shader\n"),
            std::string::npos)
      << output;
}

TEST_F(EffectFile, FailedCompileWritesTheShaderLogBesideIt) {
  std::string shader = directory + "/broken.shader";
  write_text(shader,
             "<vertex>\nattribute vec2 a_vertex_coordinate;\n"
             "void main() { gl_Position = vec4(a_vertex_coordinate, 0.0, 1.0); }\n</vertex>\n"
             "<fragment>\nvoid main() { gl_FragColor = not_declared; }\n</fragment>\n");
  // Removes a log left by an earlier run, so that the one read below can only come from this load.
  unlink((shader + ".log").c_str());
  std::string output;
  EXPECT_EQ(load(std::string(fheader) + "<pass>\nshader=broken.shader\n</pass>\n", &output), -1);
  EXPECT_NE(output.find("ERROR: "), std::string::npos) << output;
  std::ifstream log(shader + ".log");
  ASSERT_TRUE(log.good());
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("not_declared"), std::string::npos) << text;
}

TEST_F(EffectFile, IncludedTextAndHeadersReachTheShaders) {
  // The shader calls exchange without declaring it, so it compiles only if the included text is
  // placed ahead of the fragment source. The header comes before the include because the
  // function's vec4 already needs a default float precision.
  write_text(directory + "/common.glsl", "vec4 exchange(vec4 c) { return c.bgra; }\n");
  write_text(directory + "/uses.shader",
             "<vertex>\nattribute vec2 a_vertex_coordinate;\nattribute vec2 a_texture_coordinate;\n"
             "varying vec2 v;\nvoid main() { gl_Position = vec4(a_vertex_coordinate, 0.0, 1.0);"
             " v = a_texture_coordinate; }\n</vertex>\n"
             "<fragment>\nvarying vec2 v;\nuniform sampler2D s;\nuniform float u_time;\n"
             "void main() { gl_FragColor = exchange(texture2D(s, v)) * (1.0 + u_time); }\n"
             "</fragment>\n");
  std::string output;
  EXPECT_EQ(load(std::string(fheader) +
                     "<include>\nfile=common.glsl\n</include>\n<options>\ntextures=1\n</options>\n"
                     "<texture:0>\ninput=framebuffer\n</texture>\n"
                     "<pass>\nshader=uses.shader\nsampler:s=0\n</pass>\n",
                 &output),
            0)
      << output;
  // The shader adds u_time to its result because a compiler may drop a uniform that has no effect,
  // and the loader could then not find it.
  EXPECT_EQ(fx.process_time, 1u);
  EXPECT_EQ(fx.textures[0].type, GLES_FX_TEXTURE_FRAMEBUFFER);
  EXPECT_EQ(fx.passes->sampler_count, 1u);
  EXPECT_STREQ(fx.passes->samplers[0].uniform_variable, "s");
  // The headers serve only while the file is read.
  EXPECT_EQ(fx.global_buffer.buffer, nullptr);
}

}  // namespace

// A raw texture file must hold every byte the driver reads for the size and
// format the effect gives it (rows start on 4 bytes); a shorter file, or a
// size or format the driver cannot take, is refused before the upload.
TEST_F(EffectFile, TextureFilesMustHoldTheWholeImage) {
  struct texture_case {
    const char *attributes;
    u32 file_size;
    s32 result;
    const char *message;
  };
  // Without a format a pixel takes 4 bytes, so 4x2 needs 32. With GL_RGB a row of 3 takes 9 bytes
  // and is padded to 12, but the last row needs no padding: 12 + 9 = 21. Each size is tried
  // exactly and one byte short. In the 1x1 case 4096 bytes are plenty, so the refusal must come
  // from the format and type.
  const texture_case cases[] = {
      {"width=4\nheight=2\n", 32, 0, "GLES_FX:: 'Texture' loaded\n"},
      {"width=4\nheight=2\n", 31, -1, "holds 31 bytes, but 4x2 needs 32\n"},
      {"width=3\nheight=2\nformat=GL_RGB\ninternalformat=GL_RGB\n", 21, 0,
       "GLES_FX:: 'Texture' loaded\n"},
      {"width=3\nheight=2\nformat=GL_RGB\ninternalformat=GL_RGB\n", 20, -1,
       "holds 20 bytes, but 3x2 needs 21\n"},
      {"height=2\n", 4096, -1, "needs a width and height of 1 to 4096, not -1x2\n"},
      {"width=100000\nheight=1\n", 4096, -1, "not 100000x1\n"},
      {"width=1\nheight=1\nformat=GL_RGB\ntype=GL_UNSIGNED_SHORT_4_4_4_4\n", 4096, -1,
       "has a format and type GLES2 cannot upload\n"},
  };
  for (const texture_case &c : cases) {
    write_text(directory + "/lut.raw", std::string(c.file_size, '\x7F'));
    std::string text = std::string("<options>\nname=Texture\ntextures=1\n</options>\n") +
                       "<texture:0>\ninput=lut.raw\n" + c.attributes + "</texture>\n";
    std::string output;
    EXPECT_EQ(load(text, &output), c.result) << c.attributes << c.file_size;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.attributes << "\n" << output;
    // Empties the record so that each case starts afresh. TearDown unloads it once more after the
    // last case, so unloading an empty record has to remain allowed.
    gles_fx_unload(&fx, 1);
  }
}
