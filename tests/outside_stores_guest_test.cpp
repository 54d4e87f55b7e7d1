// Stores that cheats and scripts make while our own program runs through the
// recompiler: they go through the CPU's I/O map as the guest's stores do, and
// what they ask of the machine (the ARM7 put to sleep through HALTCNT) is done
// at once, between the CPUs' slices, so that frames keep ending.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "headless_runner.h"
#include "temporary_directory.h"

namespace {

constexpr u32 frames_to_run = 120;

class OutsideStoresGuest : public ::testing::Test {
 protected:
  static std::string directory;

  static void SetUpTestSuite() {
    directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    for (const char *name : {"/config", "/cheats", "/scripts"})
      mkdir((directory + name).c_str(), 0755);
    std::ofstream(directory + "/config/kelvash.cfg") << "enable_sound = 0\n";
    headless_initialize(directory);
  }
  static void TearDownTestSuite() { remove_tree(directory); }
};

std::string OutsideStoresGuest::directory;

struct outside_store_case {
  const char *name;
  const char *game;    // our guest program, built into build/guest
  const char *cheat;   // the game's custom cheat codes, or null
  const char *script;  // the game's script, or null
  // What HALTCNT reads at the end when the ARM7 never wakes (0: not
  // checked; a program whose ARM7 wakes halts again through it).
  u32 haltcnt;
};

TEST_F(OutsideStoresGuest, FramesKeepEnding) {
  const char *sleep_script =
      "function on_frame_update() kelvash.set_ds_memory_arm7_8(0x04000301, 0xC0) end\n";
  const outside_store_case cases[] = {
      // An 8-bit store of C0h to the ARM7's HALTCNT: sleep. In key_input
      // both CPUs wait in VBlankIntrWait, and the ARM7 stores to I/O right
      // after the cheats and scripts of every frame.
      {"sleep cheat", "key_input", "24000301 000000C0\n", nullptr, 0},
      {"sleep script", "key_input", nullptr, sleep_script, 0},
      // vblank_irq's ARM7 halts with no interrupt enabled and never wakes.
      {"sleep cheat, ARM7 halted", "vblank_irq", "24000301 000000C0\n", nullptr, 0xC0},
      {"sleep script, ARM7 halted", "vblank_irq", nullptr, sleep_script, 0xC0},
  };
  for (const outside_store_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string cheat_path = directory + "/cheats/" + c.game + ".cht";
    std::string script_path = directory + "/scripts/" + c.game + ".lua";
    if (c.cheat) std::ofstream(cheat_path) << "[Outside store]+\n" << c.cheat;
    if (c.script) std::ofstream(script_path) << c.script;
    // The script is read when the game loads, the cheats at the reset.
    ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/" + c.game + ".nds"),
              0);
    headless_reset(1);
    ASSERT_EQ(nds_system.gamecard.cheat_directory.num_active_cheats, c.cheat ? 1u : 0u);

    u64 frame_before = nds_system.frame_number;
    headless_run_frames(frames_to_run);
    EXPECT_EQ(nds_system.frame_number, frame_before + frames_to_run);
    // The store reached the register through the ARM7's I/O map.
    if (c.haltcnt) EXPECT_EQ(headless_io_registers(&nds_system.cpu_arm7)[0x301], c.haltcnt);
    unlink(cheat_path.c_str());
    unlink(script_path.c_str());
  }
}

}  // namespace
