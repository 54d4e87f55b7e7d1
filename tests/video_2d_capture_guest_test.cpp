// Our display capture program, run through the recompiler, captures
// engine A's picture (source A), a VRAM block at each read offset and the
// main-memory FIFO (source B), alone and blended with weights that leave
// one source out, with source B pixels whose bit 15 is set or clear.
// Banks B, C and D must then hold, halfword for halfword, what is computed
// here (GBATEK's capture: a source's intensity counts only where its alpha
// bit is set; the result's bit 15 is set where a source that counts has a
// weight above 0); pixels no capture wrote keep their mark. The captures
// are written to build/screens as pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_phases.h"
#include "headless_runner.h"
#include "video.h"
#include "../guest/include/kelvash_guest_capture.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

u16 source_a(u32 x, u32 line) {
  return kelvash_capture_a_color(kelvash_capture_a_byte(x, line)) | 0x8000;
}

u16 blend(u16 a, u16 b, u32 eva, u32 evb) {
  u32 alpha_a = a >> 15, alpha_b = b >> 15;
  u16 result = ((alpha_a && eva) || (alpha_b && evb)) ? 0x8000 : 0;
  for (u32 shift = 0; shift < 15; shift += 5) {
    u32 channel_a = alpha_a ? (a >> shift) & 0x1F : 0;
    u32 channel_b = alpha_b ? (b >> shift) & 0x1F : 0;
    u32 value = (channel_a * eva + channel_b * evb) / 16;
    result |= (u16)((value > 31 ? 31 : value) << shift);
  }
  return result;
}

// Banks B, C and D (0x10000 halfwords each) after every capture.
std::vector<u16> expected_banks() {
  std::vector<u16> banks(3 * 0x10000, KELVASH_CAPTURE_MARK);
  for (const kelvash_capture_case_struct &c : kelvash_capture_cases) {
    u32 control = c.control;
    u32 eva = control & 0x1F, evb = (control >> 8) & 0x1F;
    eva = eva > 16 ? 16 : eva;
    evb = evb > 16 ? 16 : evb;
    u32 bank = (control >> 16) & 3, size = (control >> 20) & 3;
    u32 width = size == 0 ? 128 : 256;
    u32 height = size == 0 ? 128 : size == 1 ? 64 : size == 2 ? 128 : 192;
    u32 source = (control >> 29) & 3;
    for (u32 line = 0; line < height; line++) {
      for (u32 x = 0; x < width; x++) {
        u16 a = source_a(x, line);
        u16 b = (control & (1u << 25))
                    ? c.fifo
                    : kelvash_capture_b_pixel((((control >> 26) & 3) * 0x4000 + line * 256 + x) & 0xFFFF);
        u16 value = source == 0 ? a : source == 1 ? b : blend(a, b, eva, evb);
        u32 offset = (((control >> 18) & 3) * 0x4000 + line * width + x) & 0xFFFF;
        banks[(bank - 1) * 0x10000 + offset] = value;
      }
    }
  }
  return banks;
}

TEST(DisplayCapture, EverySourceAndBlendLandsInItsBank) {
  ASSERT_TRUE(guest_start_program("display_capture"));
  ASSERT_TRUE(guest_run_to_phase(KELVASH_CAPTURE_CASES - 1));
  headless_run_frames(3);
  EXPECT_EQ(guest_result_status(), (u32)KELVASH_RESULT_PASS);

  std::vector<u16> expected = expected_banks();
  for (u32 bank = 1; bank < 4; bank++) {
    const u16 *memory = reinterpret_cast<const u16 *>(nds_system.video.vram_bank_ptrs[bank]);
    const u16 *wanted = &expected[(bank - 1) * 0x10000];
    u32 differences = 0;
    for (u32 i = 0; i < 0x10000; i++) {
      if (memory[i] == wanted[i]) continue;
      if (differences++ < 4)
        ADD_FAILURE() << "bank " << "ABCD"[bank] << " halfword " << std::hex << i << ": " << memory[i]
                      << ", expected " << wanted[i];
    }
    EXPECT_EQ(differences, 0u) << "bank " << "ABCD"[bank];
    // The bank's first 96 KB as 192 rows of 256 pixels: colours, and a
    // second picture of the alpha bits (white where set).
    std::vector<u16> colors(memory, memory + 256 * 192), alpha(256 * 192);
    for (u32 i = 0; i < 256 * 192; i++) alpha[i] = (memory[i] & 0x8000) ? 0x7FFF : 0;
    std::string name = std::string("display_capture_bank_") + "abcd"[bank];
    guest_write_screen_png(name, guest_picture_from_colors(colors.data()));
    guest_write_screen_png(name + "_alpha", guest_picture_from_colors(alpha.data()));
  }
}

}  // namespace
