// Runs the bios_calls guest program natively against our BIOS function
// bodies (see hosted_bios.cpp): its table of inputs and expected outputs,
// written by hand for the emulated run, must agree with the BIOS we ship,
// and its result block must come out as the runner expects. Built once per
// CPU (HOSTED_BIOS_CPU 9 or 7) from guest/CMakeLists.txt.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "hosted_bios.h"

extern "C" {
#include "kelvash_guest_result.h"
}

namespace {

// Guest addresses the program touches, backed by plain memory: result
// blocks and the IsDebugger cells, the I/O page (POSTFLG, SOUNDBIAS).
const u32 fixed_pages[] = {0x023FF000, 0x027FF000, 0x04000000};

class HostedGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (u32 page : fixed_pages) {
      void *want = reinterpret_cast<void *>(page);
      void *got = mmap(want, 0x1000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      ASSERT_EQ(got, want) << std::hex << page;
    }
    ASSERT_EQ(bios_image_load(HOSTED_BIOS_CPU, &hosted_bios), 0);
    ASSERT_EQ(bios_image_map(&hosted_bios), 0);
  }
  void TearDown() override {
    bios_image_unmap(&hosted_bios);
    for (u32 page : fixed_pages)
      munmap(reinterpret_cast<void *>(page), 0x1000);
  }
};

TEST_F(HostedGuest, BiosCallsProgramPassesEveryCheck) {
  ASSERT_EQ(guest_bios_calls_main(), 0);
  u32 address = HOSTED_BIOS_CPU == 9 ? KELVASH_RESULT_ARM9_ADDRESS : KELVASH_RESULT_ARM7_ADDRESS;
  const kelvash_result_struct *result = reinterpret_cast<const kelvash_result_struct *>(address);
  EXPECT_EQ(result->magic, KELVASH_RESULT_MAGIC);
  EXPECT_EQ(result->program_id, u32(KELVASH_PROGRAM_BIOS_CALLS));
  EXPECT_GE(result->checks_run, 25u);
  EXPECT_EQ(result->checks_failed, 0u) << "first failed check " << result->first_failed_check
                                       << ", bitmap " << std::hex << result->values[0] << " "
                                       << result->values[1];
  EXPECT_EQ(result->status, u32(KELVASH_RESULT_PASS));
  // Separate pages here, so the upper 4 MB do not mirror the lower.
  EXPECT_EQ(result->values[4], 1u);
}

}  // namespace
