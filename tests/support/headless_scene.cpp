/*
 * Runs one guest scene from reset and judges it twice: by the result block it leaves in ARM9
 * memory and by its picture. The suite set-up must have started the machine before a scene is run.
 * The scale and threading settings live in the shared machine's configuration, so tear-down puts
 * them back for the next test.
 */
#include "headless_scene.h"

#include <sys/stat.h>

#include <cstdlib>

#include "headless_runner.h"
#include "platform.h"
#include "screen_picture.h"
#include "../guest/include/kelvash_guest_result.h"

void headless_scene_test::SetUpTestSuite() {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
}

void headless_scene_test::TearDown() {
  nds_system.config.hires_3d = 0;
  nds_system.config.threaded_3d = 0;
  nds_system.config.batch_threads_3d_count = 3;
}

void headless_run_scene(const std::string &program, u32 hires, u32 threaded, u32 frames) {
  nds_system.config.hires_3d = hires;
  nds_system.config.threaded_3d = threaded;
  ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/" + program + ".nds"), 0)
      << program;
  headless_reset(1);
  headless_run_frames(frames);
  // The magic word tells a program that never reported from one that reported a failure in the
  // next word.
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block), KELVASH_RESULT_MAGIC) << program;
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), (u32)KELVASH_RESULT_PASS)
      << program;
}

void expect_reference_picture(const picture_image &screen, const std::string &name) {
  std::string screens = std::string(KELVASH_BINARY_DIR) + "/screens";
  mkdir(screens.c_str(), 0755);
  std::string shown_path = screens + "/" + name + ".png";
  // Written before the comparison, so a mismatch still leaves the picture to look at.
  ASSERT_EQ(png_image_write(shown_path, screen), 0) << shown_path;
  std::string reference_path = std::string(KELVASH_SOURCE_DIR) + "/tests/data/" + name + ".png";
  const char *update = getenv("KELVASH_UPDATE_REFERENCE");
  // Only the first character counts; the reference is then replaced and nothing is compared.
  if (update != nullptr && update[0] == '1') {
    ASSERT_EQ(png_image_write(reference_path, screen), 0);
    return;
  }
  picture_image reference;
  ASSERT_EQ(png_image_read(reference_path, &reference), 0) << reference_path;
  EXPECT_EQ(picture_differences(screen, reference), 0u)
      << name << ": the screen is in " << shown_path << ", the reference in " << reference_path
      << " (after checking the screens, KELVASH_UPDATE_REFERENCE=1 rewrites the references)";
}
