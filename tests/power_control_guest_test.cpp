// Our POWCNT1 program, run through the recompiler: the ports of a unit
// without power take no stores and its palette reads zero, drops stores
// and keeps its colours for when the power returns, during the visible
// lines and in VBlank (its result block), and each phase's
// screens show only what has power: black for an engine or LCDs without
// it, no 3D layer without the rendering engine. Both screens of every
// phase must be one colour, the one the phase's table row names.
#include <gtest/gtest.h>

#include <string>

#include "guest_phases.h"
#include "headless_runner.h"
#include "screen_picture.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const u32 red = 0xF80000, green = 0x00F800, black = 0;

struct power_phase {
  u32 power_control;
  u32 upper;  // 0xRRGGBB; blue_3d for the 3D clear colour
  u32 lower;
};

const u32 blue_3d = 0x1000000;  // the blue the 3D layer shows (read below)

const power_phase phases[] = {
    {0x8203, red, green},     {0x8003, red, black},     {0x8201, black, green},
    {0x8202, black, black},   {0x820B, red, green},     {0x820F, blue_3d, green},
    {0x820B, red, green},     {0x820F, blue_3d, green},
};

// The screen's one colour, or ~0 when it holds more than one.
u32 uniform_colour(const picture_image &image) {
  u32 first = guest_picture_pixel(image, 0, 0);
  for (u32 y = 0; y < 192; y++)
    for (u32 x = 0; x < 256; x++)
      if (guest_picture_pixel(image, x, y) != first) return ~0u;
  return first;
}

// The 3D layer's opaque blue 0x7C00: full blue, no red or green.
bool is_blue_3d(u32 rgb) { return (rgb & 0xFFFF00) == 0 && (rgb & 0xFF) >= 0xF8; }

TEST(PowerControl, UnitsWithoutPowerShowNothingAndKeepTheirPorts) {
  ASSERT_TRUE(guest_start_program("power_control"));
  for (u32 phase = 0; phase < sizeof(phases) / sizeof(phases[0]); phase++) {
    ASSERT_TRUE(guest_run_to_phase(phase)) << "phase " << phase;
    const power_phase &p = phases[phase];
    picture_image upper = headless_screen_picture(0, 1), lower = headless_screen_picture(1, 1);
    guest_write_screen_png("power_control_" + std::to_string(phase) + "_upper", upper);
    guest_write_screen_png("power_control_" + std::to_string(phase) + "_lower", lower);
    u32 upper_colour = uniform_colour(upper), lower_colour = uniform_colour(lower);
    if (p.upper == blue_3d)
      EXPECT_TRUE(is_blue_3d(upper_colour)) << "phase " << phase << " upper " << std::hex << upper_colour;
    else
      EXPECT_EQ(upper_colour, p.upper) << "phase " << phase << " POWCNT1 " << std::hex << p.power_control;
    EXPECT_EQ(lower_colour, p.lower) << "phase " << phase << " POWCNT1 " << std::hex << p.power_control;
  }
  headless_run_frames(4);
  u32 block = KELVASH_RESULT_ARM9_ADDRESS;
  auto word = [&](u32 index) { return headless_load32(&nds_system.cpu_arm9, block + 4 * index); };
  EXPECT_EQ(word(2), (u32)KELVASH_PROGRAM_POWER_CONTROL);
  EXPECT_EQ(word(1), (u32)KELVASH_RESULT_PASS)
      << word(5) << " checks failed, first " << word(6) << ", value " << std::hex << word(8)
      << " expected " << word(9);
  // 11 port checks, two passes of 8 palette checks and the phases' final
  // check.
  EXPECT_EQ(word(4), 28u);
}

}  // namespace
