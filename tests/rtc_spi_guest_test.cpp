// Guest programs of ours on the ARM7's serial devices, booted with our BIOS
// and run through the recompiler: the real-time clock's registers, transfers
// and 1 Hz interrupt (rtc_clock.nds), the clock kept the way older homebrew
// libraries keep it (homebrew_clock.nds), and the SPI bus with its devices,
// the ARM7's halt with IME 0 and narrow IPC send stores (spi_devices.nds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fake_pacing.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;

class SerialDeviceGuests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }

  static u32 word(u32 block, u32 index) {
    return headless_load32(&nds_system.cpu_arm9, block + 4 * index);
  }
  static u32 value(u32 block, u32 index) { return word(block, 8 + index); }

  static std::string values_of(u32 block) {
    std::string text;
    for (u32 i = 0; i < word(block, 7) && i < KELVASH_RESULT_VALUES; i++)
      text += " " + std::to_string(value(block, i));
    return text;
  }

  // Boots the image and runs frames until the block says PASS or FAIL, at
  // most `frames`.
  static void run(const char *image, u32 block, u32 frames) {
    ASSERT_EQ(headless_load_game(build_directory + "/guest/" + image), 0);
    headless_reset(1);
    for (u32 address : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
      memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(address), 0,
             sizeof(kelvash_result_struct));
    for (u32 frame = 0; frame < frames; frame += 10) {
      headless_run_frames(10);
      u32 status = word(block, 1);
      if (word(block, 0) == KELVASH_RESULT_MAGIC &&
          (status == KELVASH_RESULT_PASS || status == KELVASH_RESULT_FAIL))
        break;
    }
  }

  static void expect_pass(u32 block, u32 program_id, u32 checks) {
    ASSERT_EQ(word(block, 0), KELVASH_RESULT_MAGIC);
    EXPECT_EQ(word(block, 2), program_id);
    EXPECT_EQ(word(block, 1), (u32)KELVASH_RESULT_PASS)
        << word(block, 5) << " checks failed, first " << word(block, 6) << "; values"
        << values_of(block);
    EXPECT_EQ(word(block, 4), checks);
  }
};

TEST_F(SerialDeviceGuests, ClockRegistersTransfersAndOneHertzInterrupt) {
  run("rtc_clock.nds", KELVASH_RESULT_ARM7_ADDRESS, 600);
  expect_pass(KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_RTC_CLOCK, 50);
  u32 block = KELVASH_RESULT_ARM7_ADDRESS;
  EXPECT_EQ(word(block, 7), 2u);
  EXPECT_GE(value(block, 0), 1u);
  EXPECT_LE(value(block, 0), 3u);
  EXPECT_EQ(value(block, 1), 50u);
}

// The clock's time as the program sees it: local time fields counted as
// seconds since 1970.
s64 clock_seconds_now() {
  time_t now = rtc_current_time(&nds_system.rtc);
  struct tm local;
  localtime_r(&now, &local);
  return (s64)timegm(&local);
}

TEST_F(SerialDeviceGuests, OlderLibraryKeepsTheHostTime) {
  nds_system.config.rtc_system_time = 0;
  nds_system.config.use_rtc_custom_time = 0;
  testing::internal::CaptureStdout();
  run("homebrew_clock.nds", KELVASH_RESULT_ARM7_ADDRESS, 400);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.find("Unsupported RTC command"), std::string::npos);
  u32 block = KELVASH_RESULT_ARM7_ADDRESS;
  expect_pass(block, KELVASH_PROGRAM_HOMEBREW_CLOCK, 0);
  ASSERT_EQ(word(block, 7), 9u);
  s64 kept = value(block, 0);
  s64 expected = clock_seconds_now();
  EXPECT_LE(std::llabs(kept - expected), 2) << "kept " << kept << " clock " << expected;
  // Four seconds counted by the interrupt (one more or less at the edges).
  EXPECT_GE(value(block, 2), 3u);
  EXPECT_LE(value(block, 2), 5u);
  time_t host = (time_t)nds_system.rtc.base_time;
  struct tm today;
  localtime_r(&host, &today);
  EXPECT_EQ(value(block, 3), (u32)today.tm_year + 1900);
  EXPECT_EQ(value(block, 4), (u32)today.tm_mon + 1);
  EXPECT_EQ(value(block, 5), (u32)today.tm_mday);
}

TEST_F(SerialDeviceGuests, SpiDevicesHaltAndNarrowFifoStores) {
  fake_pacing_guard pacing(0);
  run("spi_devices.nds", KELVASH_RESULT_ARM7_ADDRESS, 120);
  expect_pass(KELVASH_RESULT_ARM7_ADDRESS, KELVASH_PROGRAM_SPI_DEVICES, 47);
  headless_run_frames(10);
  u32 arm9 = KELVASH_RESULT_ARM9_ADDRESS;
  expect_pass(arm9, KELVASH_PROGRAM_SPI_DEVICES, 0);
  ASSERT_EQ(word(arm9, 7), 2u);
  EXPECT_EQ(value(arm9, 0), 0xABABABABu);
  EXPECT_EQ(value(arm9, 1), 0x12341234u);
  // The program ends by setting the power-management shut-down bit.
  EXPECT_EQ(fake_pacing.quits, 1u);
}

}  // namespace
