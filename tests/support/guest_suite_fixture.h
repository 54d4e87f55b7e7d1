// A test suite that runs guest programs of ours on one machine, started once:
// a working directory with our BIOS and sound off, removed when the suite
// ends, and the ARM9's result block read a word at a time.
#ifndef GUEST_SUITE_FIXTURE_H
#define GUEST_SUITE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "run_command.h"
#include "../guest/include/kelvash_guest_result.h"

template <class Base = ::testing::Test>
class guest_suite_fixture : public Base {
 protected:
  static inline std::string directory;

  static void SetUpTestSuite() {
    directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_quiet_bios_directory(directory));
    headless_initialize(directory);
  }
  static void TearDownTestSuite() { run_command("rm -rf '" + directory + "'"); }

  static u32 result_word(u32 offset) {
    return headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM9_ADDRESS + offset);
  }
};

#endif
