// The settings readers on a path, as the host build has them without the
// machine record: a text round trip, an old binary file reported for
// conversion, a cut-off binary file that changes nothing, and numbers
// beyond 32 bits.
#include <gtest/gtest.h>

#include "config.h"
#include "storage_fixtures.h"

namespace {

struct host_config_fixture : ::testing::Test {
  scratch_directory directory;
  config_struct config = {};
  void SetUp() override {
    stdout_capture quiet;
    config_default(&config);
  }
};

TEST_F(host_config_fixture, text_round_trip_keeps_every_setting) {
  std::string path = directory.file("kelvash.cfg");
  config.frameskip_value = 7;
  config.rtc_custom_time = -5;
  config.controls_a[CONTROL_INDEX_A] = 97;
  config_setup_input_map(&config);
  config_struct written = config;

  stdout_capture quiet;
  ASSERT_EQ(config_save_file_path(&config, path.c_str(), 0), 0);
  config_default(&config);
  ASSERT_EQ(config_load_file_path(&config, path.c_str(), 0), 0);
  EXPECT_EQ(memcmp(&config, &written, sizeof(config)), 0);
}

TEST_F(host_config_fixture, binary_files_load_whole_or_not_at_all) {
  byte_vector file(16 + 36, 0);
  memcpy(file.data(), "KVCF", 4);
  file[4] = 1;       // version 1: nine words
  file[16 + 4] = 3;  // frameskip_value
  std::string path = directory.file("old.cfg");
  ASSERT_TRUE(write_file_bytes(path, file));

  stdout_capture quiet;
  EXPECT_EQ(config_load_file_path(&config, path.c_str(), 0), 1);
  EXPECT_EQ(config.frameskip_value, 3u);

  file.resize(16 + 20);
  file[16 + 4] = 9;
  ASSERT_TRUE(write_file_bytes(path, file));
  EXPECT_EQ(config_load_file_path(&config, path.c_str(), 0), -1);
  EXPECT_EQ(config.frameskip_value, 3u);
}

TEST_F(host_config_fixture, numbers_outside_32_bits_are_malformed_lines) {
  // With a 64-bit long these parse without a range error; they must still be
  // refused rather than wrapped.
  std::string path = directory.file("wide.cfg");
  write_whole_file(path, "frame_interval = 4294967295\nframeskip_value = -2147483649\n"
                         "rtc_custom_time = -2147483648\n");
  config.frame_interval = 5;
  config.frameskip_value = 6;
  stdout_capture capture;
  ASSERT_EQ(config_load_file_path(&config, path.c_str(), 0), 0);
  std::string output = capture.finish();
  EXPECT_EQ(config.frame_interval, 5u);
  EXPECT_EQ(config.frameskip_value, 6u);
  EXPECT_EQ(config.rtc_custom_time, INT32_MIN);
  EXPECT_NE(output.find("WARNING: Skipping malformed line 2 of config file"), std::string::npos);
}

}  // namespace
