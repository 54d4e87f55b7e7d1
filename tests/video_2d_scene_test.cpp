// Our scene program, run through the recompiler, draws a known 2D scene on
// both engines: text and affine backgrounds, sprites, a window, alpha
// blending, darkening and master brightness. Both screens must equal the
// reference pictures in tests/data; when they do not, the screens are
// written as PNG files beside the test for a person to compare.
// KELVASH_UPDATE_REFERENCE=1 writes the screens over the references.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "headless_runner.h"
#include "platform.h"
#include "png_image.h"
#include "video.h"
#include "video_2d_bg.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
const std::string source_directory = KELVASH_SOURCE_DIR;

class Scene2d : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
};

picture_image screen_image(u32 screen_number) {
  picture_image image;
  image.width = 256;
  image.height = 192;
  image.rgb.resize(256 * 192 * 3);
  const u8 *screen = headless_screen(screen_number);
  u32 pitch = get_screen_pitch(screen_number);
  for (u32 y = 0; y < 192; y++)
    for (u32 x = 0; x < 256; x++)
      for (u32 c = 0; c < 3; c++) image.rgb[(y * 256 + x) * 3 + c] = screen[y * pitch + x * 4 + c];
  return image;
}

void check_references(const char *const names[2], const picture_image screens[2]);

u32 pixel(const picture_image &image, u32 x, u32 y) {
  const u8 *p = &image.rgb[(y * image.width + x) * 3];
  return p[0] << 16 | p[1] << 8 | p[2];
}

// Counts differing pixels and names the first one.
u32 compare(const picture_image &actual, const picture_image &reference, std::string *first) {
  if (actual.width != reference.width || actual.height != reference.height) {
    *first = "sizes differ";
    return actual.width * actual.height;
  }
  u32 differences = 0;
  for (u32 y = 0; y < actual.height; y++) {
    for (u32 x = 0; x < actual.width; x++) {
      if (pixel(actual, x, y) == pixel(reference, x, y)) continue;
      if (differences++ == 0) {
        char text[96];
        snprintf(text, sizeof(text), "(%u, %u): %06X, reference %06X", x, y, pixel(actual, x, y),
                 pixel(reference, x, y));
        *first = text;
      }
    }
  }
  return differences;
}

TEST_F(Scene2d, BothScreensEqualTheirReferences) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/scene_2d.nds"), 0);
  headless_reset(1);
  headless_run_frames(12);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block), KELVASH_RESULT_MAGIC);
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS);

  const char *names[2] = {"scene_2d_top", "scene_2d_bottom"};
  picture_image screens[2] = {screen_image(0), screen_image(1)};
  // Values worked out by hand: the ball sprite's centre, in front of
  // everything; on the lower screen brightened by master brightness 3:
  // (32 x 62 + 6 x 1 + 16) >> 3 = 250 and (32 x 8 + 6 x 55 + 16) >> 3 = 75.
  EXPECT_EQ(pixel(screens[0], 48, 38), 0xF82020u);
  EXPECT_EQ(pixel(screens[1], 72, 38), 0xFA4B4Bu);

  check_references(names, screens);
}

// Our busy 2D benchmark scene on both engines at its frame 40 (four
// backgrounds with an affine one, 128 sprites, both windows and the OBJ
// window, blending and master brightness): both screens equal their
// references and are written beside the test for a person to look at.
void run_busy_scene_to_frame_40() {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/bench_2d.nds"), 0);
  headless_reset(1);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  u32 scene_frame = block + offsetof(kelvash_result_struct, values);
  // The scene of a frame depends only on the frame number the program
  // moved it to; run until it has moved it to frame 40, then draw that.
  for (u32 i = 0; i < 200 && headless_load32(&nds_system.cpu_arm9, scene_frame) != 40; i++)
    headless_run_frames(1);
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block), KELVASH_RESULT_MAGIC);
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS);
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, scene_frame), 40u);
  headless_run_frames(1);
}

TEST_F(Scene2d, BusyBenchmarkSceneEqualsItsReferences) {
  run_busy_scene_to_frame_40();
  if (HasFatalFailure()) return;

  const char *names[2] = {"bench_2d_top", "bench_2d_bottom"};
  picture_image screens[2] = {screen_image(0), screen_image(1)};
  for (u32 screen = 0; screen < 2; screen++)
    png_image_write(build_directory + "/tests/" + names[screen] + ".png", screens[screen]);
  check_references(names, screens);
}

}  // namespace

namespace {

void check_references(const char *const names[2], const picture_image screens[2]) {
  const char *update = getenv("KELVASH_UPDATE_REFERENCE");
  for (u32 screen = 0; screen < 2; screen++) {
    std::string reference_path = source_directory + "/tests/data/" + names[screen] + ".png";
    if (update != nullptr && update[0] == '1') {
      ASSERT_EQ(png_image_write(reference_path, screens[screen]), 0);
      continue;
    }
    picture_image reference;
    ASSERT_EQ(png_image_read(reference_path, &reference), 0) << reference_path
                    << " (after checking the screens, KELVASH_UPDATE_REFERENCE=1 rewrites the references)";
    std::string first;
    u32 differences = compare(screens[screen], reference, &first);
    if (differences != 0) {
      std::string actual_path = build_directory + "/tests/" + names[screen] + "_actual.png";
      png_image_write(actual_path, screens[screen]);
      ADD_FAILURE() << names[screen] << ": " << differences << " pixels differ, first at " << first
                    << "; the screen is in " << actual_path << ", the reference in "
                    << reference_path
                    << " (after checking the screens, KELVASH_UPDATE_REFERENCE=1 rewrites the references)";
    }
  }
}

// A background renderer may leave the pixels outside its shown mask
// undrawn. This observer makes every layer look as if it had: those pixels
// become transparent and their colours garbage. Both scenes must still
// equal their references.
void cut_backgrounds_to_shown_pixels(video_2d_struct *video_2d, u16 *bg_buffers,
                                     u32 *bg_visibility, u32 line) {
  for (u32 layer = 0; layer < 4; layer++) {
    const u32 *shown = video_2d->bg_layers[layer].shown_mask;
    u16 *buffer = bg_buffers + layer * BG_LINE_BUFFER_SIZE;
    for (u32 x = 0; x < 256; x++) {
      if ((shown[x >> 5] >> (x & 31)) & 1) continue;
      bg_visibility[layer * 8 + (x >> 5)] &= ~(1u << (x & 31));
      buffer[x] = (u16)(0x7C1F ^ (x * 0x2345) ^ line);
    }
  }
}

TEST_F(Scene2d, BackgroundsCutToTheirShownPixelsDrawTheSameScreens) {
  video_2d_bg_line_observer = cut_backgrounds_to_shown_pixels;
  run_busy_scene_to_frame_40();
  if (HasFatalFailure()) {
    video_2d_bg_line_observer = nullptr;
    return;
  }
  const char *busy_names[2] = {"bench_2d_top", "bench_2d_bottom"};
  picture_image busy[2] = {screen_image(0), screen_image(1)};
  EXPECT_EQ(headless_load_game(build_directory + "/guest/scene_2d.nds"), 0);
  headless_reset(1);
  headless_run_frames(12);
  const char *scene_names[2] = {"scene_2d_top", "scene_2d_bottom"};
  picture_image scene[2] = {screen_image(0), screen_image(1)};
  video_2d_bg_line_observer = nullptr;
  check_references(busy_names, busy);
  check_references(scene_names, scene);
}

}  // namespace

namespace {

u32 count_color(const picture_image &image, u32 color) {
  u32 count = 0;
  for (u32 y = 0; y < image.height; y++)
    for (u32 x = 0; x < image.width; x++) count += pixel(image, x, y) == color;
  return count;
}

// The demo shows its title and help text in white on blue (top) and cyan
// on red (bottom), and a ball on each screen. The screens are written
// beside the test for a person to look at.
TEST_F(Scene2d, DemoShowsTextAndSpritesOnBothScreens) {
  ASSERT_EQ(headless_load_game(build_directory + "/guest/demo.nds"), 0);
  headless_reset(1);
  headless_run_frames(20);
  picture_image top = screen_image(0), bottom = screen_image(1);
  png_image_write(build_directory + "/tests/demo_top.png", top);
  png_image_write(build_directory + "/tests/demo_bottom.png", bottom);
  // Backdrops 0x2800 and 0x0014; text 0x7FFF and 0x7FE0; ball colours
  // 0x001F / 0x7FFF on top and 0x7C00 / 0x7FFF below.
  EXPECT_GT(count_color(top, 0x000050u), 30000u);
  EXPECT_GT(count_color(top, 0xF8F8F8u), 600u);
  EXPECT_GT(count_color(top, 0xF80000u), 20u);
  EXPECT_GT(count_color(bottom, 0xA00000u), 30000u);
  EXPECT_GT(count_color(bottom, 0x00F8F8u), 600u);
  EXPECT_GT(count_color(bottom, 0x0000F8u), 20u);
}

}  // namespace
