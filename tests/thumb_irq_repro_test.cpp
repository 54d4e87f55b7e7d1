// A public program that showed a recompiler fault (from the shared repro
// directory beside the checkout, when it is there): random ARM and Thumb
// sequences hashed six times each over eight frames while timer 0
// interrupts at about 10 kHz. Its Thumb bodies, entered from ARM code by
// BLX and left by POP {pc}, start with the sticky Q flag set or clear; an
// interrupt taken at a block entry inside them once came back with Q
// cleared. Every pass must give the console's hashes.
#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "shared_repro.h"

namespace {

const char *const repro_image = "repro/thumb-irq/thumb_irq_seq.nds";

// The program fills its result words with this before its loop.
constexpr u32 not_written = 0xBAADF00D;
constexpr u32 arm_hash_address = 0x023001B4;
constexpr u32 thumb_hash_address = 0x023001B8;
constexpr u32 passes_differed_address = 0x023001BC;
constexpr u32 vblanks_address = 0x023001C0;
constexpr u32 timer_interrupts_address = 0x023001C4;

u32 word(u32 address) { return headless_load32(&nds_system.cpu_arm9, address); }

// Zero from the reset, then the fill, then the counts after the loop.
bool results_written() {
  for (u32 address : {vblanks_address, timer_interrupts_address})
    if (word(address) == 0 || word(address) == not_written) return false;
  return true;
}

TEST(ThumbInterruptRepro, PassesMatchWhileTimerInterruptsArrive) {
  std::string image = shared_repro_path(repro_image);
  if (image.empty()) GTEST_SKIP() << "no shared repro directory beside the checkout";
  ASSERT_TRUE(shared_repro_boot(image));
  // The words are written once, after the loop's eight frames.
  u32 frames = 0;
  while (frames < 400 && !results_written()) {
    headless_run_frames(5);
    frames += 5;
  }
  ASSERT_TRUE(results_written()) << "no results after " << frames << " frames";
  // The other words are written with the counts; a few frames more.
  headless_run_frames(5);
  EXPECT_EQ(word(passes_differed_address), 0u) << "passes that differed from the first";
  EXPECT_EQ(word(arm_hash_address), 0xD15A3618u);
  EXPECT_EQ(word(thumb_hash_address), 0x5A6FC6BAu);
  // The interrupts did come during the loop.
  EXPECT_GE(word(vblanks_address), 8u);
  EXPECT_GE(word(timer_interrupts_address), 800u);
}

}  // namespace
