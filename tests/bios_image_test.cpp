// Our replacement BIOS images as built: sizes, vector table, the ARM9 logo
// slot, the pinned addresses that save states depend on, and the ARM7 sound
// tables recomputed from their formulas.
#include <gtest/gtest.h>

#include "bios_image.h"

#include <cmath>

namespace {

struct pinned_struct {
  const char *name;
  u32 offset;
};

// Addresses a save state may hold (a halted CPU's pc, return addresses on
// the IRQ and supervisor stacks). Moving any of them breaks old states.
const pinned_struct pinned_common[] = {
    {"bios_vectors", 0x000},           {"bios_irq_dispatch", 0x0C0},
    {"bios_swi_dispatch", 0x100},      {"bios_halt", 0x180},
};

// The two images place their resume points differently (bios_halt_resume is at 188h here and at
// 18Ch on the ARM7), so each CPU has its own list.
const pinned_struct pinned_arm9[] = {
    {"bios_irq_return", 0x0DC},       {"bios_swi_return", 0x154},
    {"bios_halt_resume", 0x188},      {"bios_vblank_intr_wait", 0x18C},
    {"bios_intr_wait", 0x194},        {"bios_intr_wait_resume", 0x1F8},
};

const pinned_struct pinned_arm7[] = {
    {"bios_irq_return", 0x0D4},       {"bios_swi_return", 0x154},
    {"bios_halt_resume", 0x18C},      {"bios_vblank_intr_wait", 0x190},
    {"bios_intr_wait", 0x198},        {"bios_intr_wait_resume", 0x1F4},
    {"bios_sleep", 0x20C},            {"bios_custom_halt", 0x210},
    {"bios_custom_halt_resume", 0x218},
};

// The top byte is widened before the shift, because 80h or more shifted by 24 doesn't fit a signed
// int.
u32 word_at(const std::vector<u8> &image, u32 offset) {
  return image[offset] | (image[offset + 1] << 8) | (image[offset + 2] << 16) |
         (u32(image[offset + 3]) << 24);
}

// Target offset of an ARM B instruction, or -1 when the word is not an
// unconditional branch.
s64 branch_target(u32 word, u32 at) {
  // EAh in the top byte is the B opcode with the condition "always". BL and conditional branches
  // are turned down.
  if ((word & 0xFF000000u) != 0xEA000000u)
    return -1;
  // Shifting left by 8 and arithmetically right by 6 sign-extends the 24-bit field and multiplies
  // it by 4.
  s32 offset = s32(word << 8) >> 6;
  // The offset counts from the instruction's address plus 8. EA00002Eh at 0 leads to 2Eh * 4 + 8 =
  // C0h, and EAFFFFFEh leads to itself.
  return s64(at) + 8 + offset;
}

// Loads the image without mapping it, since these tests read its bytes and run none of its code.
class BiosImage : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(bios_image_load(GetParam(), &bios), 0);
  }
  bios_image_struct bios;
};

TEST_P(BiosImage, HasExactConsoleSize) {
  EXPECT_EQ(bios.image.size(), GetParam() == 9 ? 4096u : 16384u);
}

TEST_P(BiosImage, VectorsBranchToTheirHandlers) {
  // Indexed by vector number. Entries with nullptr have no named handler to compare; they must
  // still branch to somewhere past the logo slot and inside the image.
  const char *handlers[8] = {"bios_soft_reset", nullptr, "bios_swi_dispatch", nullptr,
                             nullptr, nullptr, "bios_irq_dispatch", nullptr};
  for (u32 vector = 0; vector < 8; vector++) {
    s64 target = branch_target(word_at(bios.image, vector * 4), vector * 4);
    // Also catches a word that is no branch, for which branch_target gives -1.
    ASSERT_GE(target, 0xC0) << "vector " << vector << " is not a branch past the logo slot";
    ASSERT_LT(target, s64(bios.image.size()));
    if (handlers[vector]) {
      EXPECT_EQ(u32(target), bios_image_symbol(&bios, handlers[vector])) << vector;
    }
  }
}

TEST_P(BiosImage, LogoSlotHoldsNothing) {
  for (u32 offset = 0x20; offset < 0xBE; offset++)
    ASSERT_EQ(bios.image[offset], 0) << "byte at " << offset;
  // The zero bytes alone would not reveal a symbol placed here whose data happens to be zero.
  for (const auto &symbol : bios.symbols) {
    EXPECT_FALSE(symbol.second >= 0x20 && symbol.second < 0xBE)
        << symbol.first << " lies in the logo slot";
  }
}

TEST_P(BiosImage, EntryPointsStayPinned) {
  for (const pinned_struct &pin : pinned_common)
    EXPECT_EQ(bios_image_symbol(&bios, pin.name), pin.offset) << pin.name;
  if (GetParam() == 9) {
    for (const pinned_struct &pin : pinned_arm9)
      EXPECT_EQ(bios_image_symbol(&bios, pin.name), pin.offset) << pin.name;
  } else {
    for (const pinned_struct &pin : pinned_arm7)
      EXPECT_EQ(bios_image_symbol(&bios, pin.name), pin.offset) << pin.name;
  }
}

INSTANTIATE_TEST_SUITE_P(BothCpus, BiosImage, ::testing::Values(9, 7),
                         [](const auto &info) { return "Arm" + std::to_string(info.param); });

TEST(BiosImageArm7, SoundTablesMatchTheirFormulas) {
  bios_image_struct bios;
  ASSERT_EQ(bios_image_load(7, &bios), 0);
  u32 sine = bios_image_symbol(&bios, "bios_sine_table");
  u32 pitch = bios_image_symbol(&bios, "bios_pitch_table");
  u32 volume = bios_image_symbol(&bios, "bios_volume_table");
  for (int i = 0; i < 64; i++) {
    // A quarter wave in 64 steps: entry 63 is 32767 * sin(63 * pi / 128), or 7FF5h.
    u32 want = std::lround(32767 * std::sin(i * M_PI / 128));
    ASSERT_EQ(bios.image[sine + 2 * i] | (bios.image[sine + 2 * i + 1] << 8), want) << i;
  }
  for (int i = 0; i < 768; i++) {
    // One octave in 768 steps, without the leading 1, so that the last entry, FF8Ah, still fits 16
    // bits.
    u32 want = std::lround(65536 * (std::pow(2.0, i / 768.0) - 1));
    ASSERT_EQ(bios.image[pitch + 2 * i] | (bios.image[pitch + 2 * i + 1] << 8), want) << i;
  }
  for (int i = 0; i < 724; i++) {
    // Entry 723 is full volume and each step down is 0.1 dB, which puts entry 0 at 72.3 dB.
    double attenuation = (723 - i) / 10.0;
    // The limits are multiples of 6.0206 dB, a factor of two. Past each one a larger divider lets
    // the 7-bit value go up again: 6.0 dB gives 64 with divider 1, 6.1 dB gives 126 with divider
    // 2.
    double divider = attenuation < 6.0206 ? 1 : attenuation < 12.0412 ? 2
                     : attenuation < 24.0824 ? 4 : 16;
    u32 want = std::lround(127 * divider * std::pow(10.0, -attenuation / 20));
    ASSERT_EQ(bios.image[volume + i], want) << i;
  }
  // The ends GBATEK gives for the console's tables.
  EXPECT_EQ(bios.image[sine + 126] | (bios.image[sine + 127] << 8), 0x7FF5);
  EXPECT_EQ(bios.image[pitch + 1534] | (bios.image[pitch + 1535] << 8), 0xFF8A);
  EXPECT_EQ(bios.image[volume + 723], 0x7F);
}

}  // namespace
