// The DTCM's load mode from a guest program of ours (guest/programs/
// dtcm_load_mode.c) run through the recompiler with the fault handler in
// place, as the emulator runs: translated stores into the window's low
// view, which shows main RAM or shared WRAM read-only in load mode, fault
// into the checked path and reach the DTCM. The program checks every word
// it reads; here the host checks what it left in the DTCM and beneath.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "arm/signal_handlers.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

u32 host_word(const u8 *host) {
  u32 word;
  memcpy(&word, host, 4);
  return word;
}

u32 result_word(u32 index) {
  return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + 4 * index);
}

TEST(DtcmLoadModeGuest, LoadsReadBeneathAndStoresReachTheDtcm) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  headless_initialize(directory);
  ASSERT_EQ(initialize_signal_handlers(&nds_system), 0);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/dtcm_load_mode.nds"), 0);
  headless_reset(1);
  memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(KELVASH_RESULT_ARM9_ADDRESS), 0,
         sizeof(kelvash_result_struct));
  u32 checked_before = signal_low_view_statistics.checked;
  headless_run_frames(5);
  ASSERT_EQ(result_word(0), KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result_word(2), (u32)KELVASH_PROGRAM_DTCM_LOAD_MODE);
  EXPECT_EQ(result_word(1), (u32)KELVASH_RESULT_PASS)
      << result_word(5) << " checks failed, first " << result_word(6);
  EXPECT_EQ(result_word(4), 114u);
  const memory_struct &memory = nds_system.memory;
  // The last case's copy (over shared WRAM) filled the DTCM from beneath;
  // main RAM beneath the first window kept its words where the probe
  // stored in load mode.
  for (u32 offset = 0x1000; offset < 0x1400; offset += 4)
    ASSERT_EQ(host_word(memory.dtcm + offset), 0x57570000u | offset) << offset;
  for (u32 offset : {0x40u, 0x50u, 0x68u, 0x2010u, 0x2020u})
    EXPECT_EQ(host_word(memory.main_ram + 0x3E0000 + offset), 0x4D4D0000u | offset) << offset;
  EXPECT_EQ(host_word(memory.dtcm + 0x40), 0x5A5A0040u);
  EXPECT_EQ(host_word(memory.dtcm + 0x2020), 0x11u);
  printf("low view protection %u, stores sent to the checked path %u\n", memory.low_view_code_protection,
         signal_low_view_statistics.checked - checked_before);
  if (memory.low_view_code_protection) {
    EXPECT_GT(signal_low_view_statistics.checked, checked_before);
  }
}

}  // namespace
