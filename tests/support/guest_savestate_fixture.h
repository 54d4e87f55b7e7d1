// The machine that the save-state tests share: our replacement BIOS in a
// temporary working directory, states uncompressed and without screenshots,
// the save chip inside the states, and one of our programs booted through
// the recompiler.
#ifndef GUEST_SAVESTATE_FIXTURE_H
#define GUEST_SAVESTATE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "savestate.h"
#include "savestate_file.h"
#include "scratch_directory.h"

class GuestSavestate : public ::testing::Test {
 public:
  static std::string &machine_directory() {
    static std::string directory;
    return directory;
  }

  static std::string system_file(const std::string &name) {
    return machine_directory() + "/system/" + name;
  }

 protected:
  static void SetUpTestSuite() {
    if (!machine_directory().empty()) return;
    machine_directory() = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(machine_directory()));
    headless_initialize(machine_directory());
  }

  void SetUp() override {
    config_struct *config = &nds_system.config;
    config->compress_savestates = 0;
    config->savestate_snapshot = 0;
    config->backup_in_savestates = 1;
  }

  void TearDown() override { savestate_wait_for_writer(); }

  static void start_program(const std::string &image) {
    ASSERT_EQ(headless_load_game(std::string(KELVASH_BINARY_DIR) + "/guest/" + image), 0);
    headless_reset(1);
  }

  static std::string save_slot(u32 slot) {
    EXPECT_EQ(save_state_index(&nds_system, slot, nullptr, nullptr), 0);
    savestate_wait_for_writer();
    return read_whole_file(savestate_file_slot_path(slot));
  }

  static s32 load_slot(u32 slot) {
    return load_state_index(&nds_system, slot, nullptr, nullptr, 0);
  }
};

#endif
