// Our slot-2 program with a GBA cartridge in the slot, booted with our BIOS
// and run through the recompiler: the cartridge answers only the CPU that
// holds the slot (ARM9 EXMEMCNT bit 7), the other reads zeros, and the
// hand-over goes both ways.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

u32 word(u32 block, u32 index) { return headless_load32(&nds_system.cpu_arm9, block + 4 * index); }

// 64 KB whose word at offset a is a ^ 5A5A5A5Ah, no save-type marker.
bool write_cartridge(const std::string &path) {
  std::vector<u8> rom(0x10000);
  for (u32 offset = 0; offset < rom.size(); offset += 4) {
    u32 value = offset ^ 0x5A5A5A5Au;
    memcpy(&rom[offset], &value, 4);
  }
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = fwrite(rom.data(), 1, rom.size(), file) == rom.size();
  return fclose(file) == 0 && written;
}

TEST(Slot2Cartridge, OnlyTheHolderReadsTheCartridge) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  std::string slot2 = std::string(nds_system.user_root_path) + "/slot2";
  mkdir(slot2.c_str(), 0755);
  std::string cartridge = slot2 + "/slot2_gamepak.gba";
  ASSERT_TRUE(write_cartridge(cartridge));
  ASSERT_EQ(headless_load_game(build_directory + "/guest/slot2_cartridge.nds"), 0);
  headless_reset(1);
  unlink(cartridge.c_str());
  ASSERT_TRUE(nds_system.gamecard.gba_gamepak.loaded);
  const struct {
    u32 block;
    u32 checks;
  } cpus[] = {{KELVASH_RESULT_ARM9_ADDRESS, 21}, {KELVASH_RESULT_ARM7_ADDRESS, 14}};
  for (u32 frame = 0; frame < 60; frame++) {
    headless_run_frames(1);
    if (word(cpus[0].block, 1) >= KELVASH_RESULT_PASS && word(cpus[1].block, 1) >= KELVASH_RESULT_PASS)
      break;
  }
  for (const auto &cpu : cpus) {
    ASSERT_EQ(word(cpu.block, 0), KELVASH_RESULT_MAGIC);
    EXPECT_EQ(word(cpu.block, 2), (u32)KELVASH_PROGRAM_SLOT2_CARTRIDGE);
    EXPECT_EQ(word(cpu.block, 1), (u32)KELVASH_RESULT_PASS)
        << std::hex << "block " << cpu.block << ": first failing read at " << word(cpu.block, 8)
        << " gave " << word(cpu.block, 9);
    EXPECT_EQ(word(cpu.block, 4), cpu.checks);
  }
}

}  // namespace
