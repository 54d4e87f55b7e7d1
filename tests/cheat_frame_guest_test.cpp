// Cheats run once a frame whatever the guest is doing: our own programs
// spend their frames waiting in the BIOS's VBlankIntrWait (the ARM7 halted
// with interrupts masked) or halted for good, and a counting cheat from the
// game's custom cheat file must count every frame exactly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"
#include "temporary_directory.h"

namespace {

constexpr u32 counter_address = 0x023F0000;
constexpr u32 frames_to_run = 40;

class CheatFrameGuest : public ::testing::Test {
 protected:
  static std::string directory;

  static void SetUpTestSuite() {
    directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_quiet_bios_directory(directory));
    mkdir((directory + "/cheats").c_str(), 0755);
    headless_initialize(directory);
  }
  static void TearDownTestSuite() { remove_tree(directory); }
};

std::string CheatFrameGuest::directory;

// Counts the frames at whose line 0 the ARM7 sat with IRQs masked.
void count_masked_arm7(system_struct *system, void *data) {
  if (system->cpu_arm7.cpsr & 0x80) (*(u32 *)data)++;
}

struct frame_cheat_case {
  const char *game;         // our guest program, built into build/guest
  u32 min_masked_frames;    // frames the ARM7 must spend with IRQs masked
  u32 arm7_progress_words;  // the ARM7 reports frames waited (0: it only halts)
};

TEST_F(CheatFrameGuest, CountingCheatCountsEveryFrame) {
  const frame_cheat_case cases[] = {
      // Both CPUs wait in VBlankIntrWait every frame.
      {"key_input", frames_to_run / 2, 1},
      // The ARM9 waits in VBlankIntrWait; the ARM7 halts with no interrupt
      // enabled and never wakes.
      {"vblank_irq", 0, 0},
  };
  for (const frame_cheat_case &c : cases) {
    SCOPED_TRACE(c.game);
    // data = counter; data += 1; counter = data.
    std::ofstream(directory + "/cheats/" + c.game + ".cht")
        << "[Frame counter]+\n"
        << "D9000000 023F0000\nD4000000 00000001\nD6000000 023F0000\n";
    ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/" + c.game + ".nds"),
              0);
    // The program and its cheats are loaded at the reset.
    headless_reset(1);
    ASSERT_EQ(nds_system.gamecard.cheat_directory.num_active_cheats, 1u);
    // Let the program start and settle into its wait before counting.
    headless_run_frames(10);
    u32 *counter = (u32 *)(nds_system.memory.main_ram + (counter_address & 0x3FFFFF));
    *counter = 0;
    u32 progress_before = headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM7_ADDRESS + 12);
    u32 masked_frames = 0;
    headless_run_frames(frames_to_run, count_masked_arm7, &masked_frames);

    EXPECT_EQ(*counter, frames_to_run);
    EXPECT_GE(masked_frames, c.min_masked_frames);
    u32 progress = headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM7_ADDRESS + 12);
    EXPECT_EQ(progress - progress_before, c.arm7_progress_words * frames_to_run);
  }
}

}  // namespace
