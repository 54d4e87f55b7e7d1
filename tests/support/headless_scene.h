// Tests that run our scene programs headless, through the recompiler, the
// geometry engine and the renderer: the machine set up once a suite with our
// BIOS images, a program run from reset with its result block checked, and
// its screens compared with reference pictures.
#ifndef HEADLESS_SCENE_H
#define HEADLESS_SCENE_H

#include <gtest/gtest.h>

#include <string>

#include "png_image.h"
#include "common.h"

class headless_scene_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  // Native scale, synchronous rendering, the default render target count.
  void TearDown() override;
};

// Runs build/guest/<program>.nds from reset for `frames` frames at the given
// scale and threading; its result block must say it passed.
void headless_run_scene(const std::string &program, u32 hires, u32 threaded, u32 frames);

// Writes the screen to build/screens/<name>.png for a person to look at, and
// expects it to equal tests/data/<name>.png; with KELVASH_UPDATE_REFERENCE=1
// it is written over the reference instead.
void expect_reference_picture(const picture_image &screen, const std::string &name);

#endif
