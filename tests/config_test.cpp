// Settings files: defaults round trip, key order, the old binary format and
// its conversion, the directory configuration, bad lines and bad codes.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scratch_directory.h"
#include "system.h"

namespace {

// Checks how settings files are read and written by calling the real load and save functions on
// nds_system.config, with the files in a scratch directory. The fixture points user_root_path
// there and fills in the defaults; a test then changes fields or writes a file by hand, loads or
// saves, and compares the config, the file's text and the captured messages. Helpers build the
// expected key list and the binary files word by word. The config is a global and loading a
// directory file can change the working directory, so the fixture resets the first before a test
// and restores the second after it.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A newline that ends the text leaves start equal to size, so no empty line is added and the
  // line count equals the number of settings.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Without " = " in the line, find gives npos and the whole line comes back, which then fails the
// comparison with the expected key.
std::string key_of(const std::string &line) {
  return line.substr(0, line.find(" = "));
}

// The order is part of the format under test. Tests also index into it: firmware.username is entry
// 25 counted from 0, firmware.language entry 26.
const char *const expected_setting_keys[] = {
  "frameskip_type", "frameskip_value", "show_frame_counter", "screen_orientation",
  "screen_scaling", "screen_swap", "savestate_number", "fast_forward", "enable_sound",
  "clock_speed", "threaded_3d", "mirror_touch", "compress_savestates",
  "savestate_snapshot", "unzip_roms", "backup_in_savestates", "ignore_gamecard_limit",
  "frame_interval", "trim_roms", "fix_main_2d_screen", "disable_edge_marking",
  "hires_3d", "use_rtc_custom_time", "rtc_custom_time", "rtc_system_time",
  "firmware.username", "firmware.language", "firmware.favorite_color",
  "firmware.birthday_month", "firmware.birthday_day",
};

// Builds the keys in the order a saved file must hold them. A game's file has 30 settings and 18
// controls in each of two tables, 30 + 2 * 18 = 66 lines. The general file adds enable_cheats and
// 19 more controls per table, 31 + 2 * 37 = 105 lines.
std::vector<std::string> expected_keys(bool game_specific) {
  std::vector<std::string> keys(std::begin(expected_setting_keys),
                                std::end(expected_setting_keys));
  if (!game_specific)
    keys.push_back("enable_cheats");
  std::vector<int> order;
  for (int i = 0; i <= 17; i++)
    order.push_back(i);
  if (!game_specific) {
    for (int i = 18; i <= 26; i++)
      order.push_back(i);
    // The order is not plain counting: 36 comes before 35, and 27 to 29 are left out. Sorting this
    // list would break the comparison with the saved file.
    for (int i : {30, 31, 32, 33, 34, 36, 35, 37, 38, 39})
      order.push_back(i);
  }
  for (const char *table : {"controls_a", "controls_b"}) {
    for (int i : order)
      keys.push_back(std::string(table) + "[" + config_control_names[i] + "]");
  }
  return keys;
}

// Low byte first, whatever the host's byte order: 5 becomes 05 00 00 00.
void append_u32(std::string &out, u32 value) {
  for (int i = 0; i < 4; i++)
    out.push_back(static_cast<char>(value >> (i * 8)));
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what the test before left in the global config, fields that config_default may not
    // set included, since some tests compare the whole struct with memcmp.
    memset(&nds_system.config, 0, sizeof(nds_system.config));
    snprintf(nds_system.user_root_path, sizeof(nds_system.user_root_path), "%s",
             dir.path().c_str());
    mkdir(dir.file("config").c_str(), 0755);
    // Loading a directory configuration moves the process into the ROM directory, so the starting
    // directory is kept for TearDown to return to.
    ASSERT_NE(getcwd(saved_cwd, sizeof(saved_cwd)), nullptr);
    config_default(&nds_system.config);
  }
  // Runs before the fixture's members are destroyed, so the process has left the scratch directory
  // by the time dir goes away.
  void TearDown() override { ASSERT_EQ(chdir(saved_cwd), 0); }

  std::string config_file(const char *name) { return dir.file(std::string("config/") + name); }

  scratch_directory dir;
  char saved_cwd[1024];
};

TEST_F(ConfigTest, DefaultsWrittenReadBackEqual) {
  config_struct &config = nds_system.config;
  // Values away from the defaults, so that a key the reader drops shows.
  config.frameskip_type = 1;
  config.frameskip_value = 7;
  config.rtc_custom_time = -12345;
  config.enable_cheats = 0;
  config.controls_a[CONTROL_INDEX_A] = 97;
  config.controls_b[CONTROL_INDEX_QUIT] = 0x400;
  // wcscpy writes only "Ana" and its terminator. Without the clearing, the tail of the longer
  // default name would stay in the array and the memcmp below would see it.
  memset(config.firmware.username, 0, sizeof(config.firmware.username));
  wcscpy(config.firmware.username, L"Ana");
  // The map from input codes to controls is derived from the two control tables and lies in the
  // struct, so it must be rebuilt before the copy is taken.
  config_setup_input_map(&config);
  config_struct written = config;

  ASSERT_EQ(save_config_file(&nds_system, "kelvash.cfg", 0), 0);
  // Puts the defaults back, so that the changed values can only come from the file.
  config_default(&config);
  ASSERT_EQ(load_config_file(&nds_system, "kelvash.cfg", 0), 0);
  EXPECT_EQ(memcmp(&config, &written, sizeof(config)), 0);
  // "a" is also the default key of the first orientation hotkey.
  EXPECT_EQ(config.controls_code_to_config_map[97],
            (1ULL << CONTROL_INDEX_A) | (1ULL << CONTROL_INDEX_SWAP_ORIENTATION_A));
}

TEST_F(ConfigTest, KeyOrderAndLineCount) {
  for (u32 game_specific : {0u, 1u}) {
    SCOPED_TRACE(game_specific);
    ASSERT_EQ(save_config_file(&nds_system, "order.cfg", game_specific), 0);
    std::vector<std::string> lines = split_lines(read_whole_file(config_file("order.cfg")));
    std::vector<std::string> keys = expected_keys(game_specific);
    ASSERT_EQ(lines.size(), game_specific ? 66u : 105u);
    for (size_t i = 0; i < lines.size(); i++)
      EXPECT_EQ(key_of(lines[i]), keys[i]) << "line " << i;
  }
  // The file is the one from the loop's last pass, the game-specific one, which is why
  // enable_cheats must be missing.
  std::string text = read_whole_file(config_file("order.cfg"));
  EXPECT_NE(text.find("firmware.username = Dr Kelvash\n"), std::string::npos);
  EXPECT_EQ(text.find("enable_cheats"), std::string::npos);
}

TEST_F(ConfigTest, TextReaderEdgeCases) {
  // Mixes lines that must work (other letter case, no spaces around the equals sign, a repeated
  // key, a name of 12 characters) with lines that must be passed over (no equals sign, unknown
  // key, a word for a number, code 5000). Good lines follow the bad ones, so a reader that gives
  // up early fails.
  write_whole_file(config_file("edge.cfg"),
                   "FRAMESKIP_VALUE = 9\n"
                   "screen_swap=1\n"
                   "this line has no equals sign\n"
                   "some_future_key = 42\n"
                   "frame_interval = fast\n"
                   "hires_3d = 1\n"
                   "firmware.username = Abcdefghijkl\n"
                   "controls_a[CONTROL_INDEX_B] = 5000\n"
                   "controls_a[CONTROL_INDEX_X] = 65535\n"
                   "Controls_B[control_index_y] = 2047\n"
                   "bypass_3d = 1\n"
                   "frameskip_value = 3\n");
  config_struct &config = nds_system.config;
  // Values that differ from those in the file, so that a line wrongly applied, or a setting
  // wrongly reset, shows.
  config.frame_interval = 777;
  u16 old_b = config.controls_a[CONTROL_INDEX_B] = 12;
  config.controls_a[CONTROL_INDEX_X] = 13;

  testing::internal::CaptureStdout();
  ASSERT_EQ(load_config_file(&nds_system, "edge.cfg", 0), 0);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(config.frameskip_value, 3u);  // later lines win
  EXPECT_EQ(config.screen_swap, 1u);
  EXPECT_EQ(config.hires_3d, 1u);
  EXPECT_EQ(config.bypass_3d, 1u);
  EXPECT_EQ(config.frame_interval, 777u);  // the bad line changed nothing
  // The name is cut to 10 characters.
  EXPECT_EQ(std::wstring(config.firmware.username), L"Abcdefghij");
  EXPECT_EQ(config.controls_a[CONTROL_INDEX_B], old_b);
  // 65535 is stored as given, although it lies far past the map's end just as the refused 5000
  // does.
  EXPECT_EQ(config.controls_a[CONTROL_INDEX_X], 0xFFFF);
  EXPECT_EQ(config.controls_b[CONTROL_INDEX_Y], 2047);
  EXPECT_EQ(config.controls_code_to_config_map[2047], 1ULL << CONTROL_INDEX_Y);
  EXPECT_NE(out.find("WARNING: Skipping malformed line 5 of config file"), std::string::npos);
  EXPECT_NE(out.find("WARNING: Ignoring input code 5000 for controls_a[CONTROL_INDEX_B]"),
            std::string::npos);

  // Saved again, the file keeps every setting: the bad line's key is written
  // with the value it had.
  ASSERT_EQ(save_config_file(&nds_system, "edge.cfg", 0), 0);
  std::string text = read_whole_file(config_file("edge.cfg"));
  // 105 lines again: the unknown key, the line without an equals sign and the repeated
  // frameskip_value are not carried into the new file.
  EXPECT_EQ(split_lines(text).size(), 105u);
  EXPECT_NE(text.find("frame_interval = 777\n"), std::string::npos);
}

TEST_F(ConfigTest, UnwritableNameCharacterKeepsTheFileWhole) {
  // A name from an old binary file may hold characters the current
  // encoding cannot write.
  config_struct &config = nds_system.config;
  memset(config.firmware.username, 0, sizeof(config.firmware.username));
  const wchar_t name[] = {L'J', L'o', L's', 0xE9, 0};
  wcscpy(config.firmware.username, name);
  config.firmware.language = 5;
  ASSERT_EQ(save_config_file(&nds_system, "kelvash.cfg", 0), 0);
  std::vector<std::string> lines = split_lines(read_whole_file(config_file("kelvash.cfg")));
  // A full line count shows that the failed character did not cut the file short; the language
  // line right after the name shows the same at the spot itself.
  ASSERT_EQ(lines.size(), 105u);
  EXPECT_EQ(lines[25], "firmware.username = Jos?");
  EXPECT_EQ(lines[26], "firmware.language = 5");
}

TEST_F(ConfigTest, OverlongLineIsSkippedWhole) {
  // The tail looks like a setting of its own. A reader that takes a long line in pieces would set
  // hires_3d from it, or count the pieces as several lines.
  std::string long_line = "screen_scaling = " + std::string(2000, '1') + " hires_3d = 1\n";
  write_whole_file(config_file("long.cfg"), long_line + "screen_orientation = 3\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_config_file(&nds_system, "long.cfg", 0), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Still the default: nothing of the overlong value was applied.
  EXPECT_EQ(nds_system.config.screen_scaling, 2u);
  EXPECT_EQ(nds_system.config.hires_3d, 0u);
  EXPECT_EQ(nds_system.config.screen_orientation, 3u);
  EXPECT_NE(out.find("Skipping malformed line 1"), std::string::npos);
}

TEST_F(ConfigTest, MissingFile) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_config_file(&nds_system, ".cfg", 1), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Config file " + config_file(".cfg") + " does not exist.\n"),
            std::string::npos);
}

TEST_F(ConfigTest, GameFileOverridesOnlyItsKeys) {
  write_whole_file(config_file("kelvash.cfg"), "frameskip_value = 1\nscreen_swap = 1\n");
  write_whole_file(config_file("GAME.cfg"), "frameskip_value = 2\n");
  // The general file goes first and the game's file on top. The second load must not restore
  // defaults, or screen_swap would lose its 1.
  ASSERT_EQ(load_config_file(&nds_system, "kelvash.cfg", 0), 0);
  ASSERT_EQ(load_config_file(&nds_system, "GAME.cfg", 1), 0);
  EXPECT_EQ(nds_system.config.frameskip_value, 2u);
  EXPECT_EQ(nds_system.config.screen_swap, 1u);
}

// 16 bytes: the magic, the version and two zero words. The settings follow directly.
std::string binary_header(u32 version) {
  std::string data = "KVCF";
  append_u32(data, version);
  append_u32(data, 0);
  append_u32(data, 0);
  return data;
}

TEST_F(ConfigTest, BinaryVersion1ConvertedToText) {
  std::string data = binary_header(1);
  // One word per setting in file order. The first four are read as frameskip_type 1,
  // frameskip_value 5, show_frame_counter 0 and screen_orientation 2, the last three as
  // fast_forward 1, enable_sound 0 and clock_speed 3.
  const u32 values[9] = {1, 5, 0, 2, 1, 1, 1, 0, 3};
  for (u32 value : values)
    append_u32(data, value);
  write_whole_file(config_file("kelvash.cfg"), data);

  testing::internal::CaptureStdout();
  ASSERT_EQ(load_config_file(&nds_system, "kelvash.cfg", 0), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Loading binary config file"), std::string::npos);
  EXPECT_NE(out.find(" Saving converted config file " + config_file("kelvash.cfg") + ".\n"),
            std::string::npos);

  config_struct &config = nds_system.config;
  EXPECT_EQ(config.frameskip_type, 1u);
  EXPECT_EQ(config.frameskip_value, 5u);
  EXPECT_EQ(config.show_frame_counter, 0u);
  EXPECT_EQ(config.screen_orientation, 2u);
  EXPECT_EQ(config.fast_forward, 1u);
  EXPECT_EQ(config.enable_sound, 0u);
  EXPECT_EQ(config.clock_speed, 3u);

  std::vector<std::string> lines = split_lines(read_whole_file(config_file("kelvash.cfg")));
  std::vector<std::string> keys = expected_keys(false);
  // The converted file replaces the binary one under the same name and holds the complete key set,
  // also the settings that version 1 has no words for.
  ASSERT_EQ(lines.size(), 105u);
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_EQ(key_of(lines[i]), keys[i]) << "line " << i;
  EXPECT_EQ(lines[1], "frameskip_value = 5");

  // Now text: read again through the text path with the same result.
  config_default(&config);
  ASSERT_EQ(load_config_file(&nds_system, "kelvash.cfg", 0), 0);
  EXPECT_EQ(config.frameskip_value, 5u);
  EXPECT_EQ(config.clock_speed, 3u);
}

TEST_F(ConfigTest, BinaryVersion3GameFileKeepsCheatSetting) {
  std::string data = binary_header(3);
  // The version 3 body is 13 setting words, the name as 11 words of one character each, and 5
  // closing words: 29 words, or 116 bytes after the header.
  for (int i = 0; i < 13; i++)
    append_u32(data, 0);
  const wchar_t *name = L"Tomas";
  for (int i = 0; i < 11; i++)
    append_u32(data, i < 5 ? name[i] : 0);
  for (u32 value : {4u, 6u, 12u, 31u, 0u})  // language .. enable_cheats
    append_u32(data, value);
  write_whole_file(config_file("GAME.cfg"), data);

  testing::internal::CaptureStdout();
  ASSERT_EQ(load_config_file(&nds_system, "GAME.cfg", 1), 0);
  // Ends the capture and drops the text; a new capture cannot start while one is open.
  testing::internal::GetCapturedStdout();
  config_struct &config = nds_system.config;
  EXPECT_EQ(std::wstring(config.firmware.username), L"Tomas");
  EXPECT_EQ(config.firmware.language, 4u);
  EXPECT_EQ(config.firmware.favorite_color, 6u);
  EXPECT_EQ(config.firmware.birthday_month, 12u);
  EXPECT_EQ(config.firmware.birthday_day, 31u);
  // The file says 0, but it was loaded as a game's file, so the setting keeps its default of 1.
  EXPECT_EQ(config.enable_cheats, 1u);
  EXPECT_EQ(split_lines(read_whole_file(config_file("GAME.cfg"))).size(), 66u);
}

TEST_F(ConfigTest, CutOffBinaryFileIsLeftAlone) {
  std::string data = binary_header(4);
  // Ten words are too few for a full body. The value 9 makes a partly applied file visible in the
  // memcmp.
  for (int i = 0; i < 10; i++)
    append_u32(data, 9);
  write_whole_file(config_file("kelvash.cfg"), data);
  config_struct before = nds_system.config;

  testing::internal::CaptureStdout();
  EXPECT_EQ(load_config_file(&nds_system, "kelvash.cfg", 0), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR: Config file could not be loaded."), std::string::npos);
  EXPECT_EQ(memcmp(&before, &nds_system.config, sizeof(before)), 0);
  // A failed load must not run the conversion, which would overwrite the user's file.
  EXPECT_EQ(read_whole_file(config_file("kelvash.cfg")), data);
}

TEST_F(ConfigTest, BinaryVersionTooNew) {
  // The 200 bytes after the header are more than a whole version 3 body, so the file is not just a
  // bare header.
  write_whole_file(config_file("new.cfg"), binary_header(9) + std::string(200, '\0'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_config_file_binary(&nds_system, "new.cfg", 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Config file could not be loaded."),
            std::string::npos);
}

TEST_F(ConfigTest, DirectoryConfigRoundTrip) {
  config_struct &config = nds_system.config;
  std::string roms = dir.file("roms");
  mkdir(roms.c_str(), 0755);
  snprintf(config.rom_directory, sizeof(config.rom_directory), "%s", roms.c_str());
  config.file_list_display_type = 1;
  ASSERT_EQ(save_directory_config_file(&nds_system, "kelvash.cf2"), 0);
  // 16 bytes of header, 1024 of path and 4 of display type.
  EXPECT_EQ(read_whole_file(config_file("kelvash.cf2")).size(), 1044u);

  config.rom_directory[0] = 0;
  config.file_list_display_type = 0;
  ASSERT_EQ(load_directory_config_file(&nds_system, "kelvash.cf2"), 0);
  EXPECT_STREQ(config.rom_directory, roms.c_str());
  EXPECT_EQ(config.file_list_display_type, 1u);
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // Loading also enters the stored directory.
  EXPECT_STREQ(cwd, roms.c_str());
}

TEST_F(ConfigTest, DirectoryConfigVanishedDirectoryKeepsPath) {
  snprintf(nds_system.config.rom_directory, 1024, "%s", dir.file("gone").c_str());
  ASSERT_EQ(save_directory_config_file(&nds_system, "kelvash.cf2"), 0);
  nds_system.config.rom_directory[0] = 0;
  testing::internal::CaptureStdout();
  // The load fails because the directory was never created, yet the path read from the file stays
  // in the config.
  EXPECT_EQ(load_directory_config_file(&nds_system, "kelvash.cf2"), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "ERROR: Directory config file could not be loaded."),
            std::string::npos);
  EXPECT_STREQ(nds_system.config.rom_directory, dir.file("gone").c_str());
}

TEST_F(ConfigTest, DirectoryConfigWithoutTerminatorIsEmpty) {
  std::string data = "KVC2";
  append_u32(data, 2);
  append_u32(data, 0);
  append_u32(data, 0);
  // Fills the whole path field with no zero byte, so reading it as a string would run on into the
  // display type.
  data += std::string(1024, 'a');
  append_u32(data, 1);
  write_whole_file(config_file("kelvash.cf2"), data);
  char before[1024];
  ASSERT_NE(getcwd(before, sizeof(before)), nullptr);

  testing::internal::CaptureStdout();
  EXPECT_EQ(load_directory_config_file(&nds_system, "kelvash.cf2"), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("unterminated ROM directory"), std::string::npos);
  EXPECT_STREQ(nds_system.config.rom_directory, "");
  char after[1024];
  ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
  // The refused path must not move the process either.
  EXPECT_STREQ(before, after);
}

TEST_F(ConfigTest, DirectoryConfigWrongMagic) {
  // The size is exactly that of a valid file, so only the contents can cause the refusal.
  write_whole_file(config_file("kelvash.cf2"), std::string(1044, 'x'));
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_directory_config_file(&nds_system, "kelvash.cf2"), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "ERROR: Directory config file could not be loaded."),
            std::string::npos);
}

TEST_F(ConfigTest, InputMapIgnoresCodesPastItsEnd) {
  config_struct &config = nds_system.config;
  // Sets every binding to 0xFFFF, so that only the five codes set below matter to the checks.
  memset(config.controls_a, 0xFF, sizeof(config.controls_a));
  memset(config.controls_b, 0xFF, sizeof(config.controls_b));
  config.controls_a[CONTROL_INDEX_UP] = 10;
  config.controls_b[CONTROL_INDEX_DOWN] = 10;
  // 2047 is the last code the map holds and 2048 the first it refuses, so the pair pins the limit
  // from both sides.
  config.controls_a[CONTROL_INDEX_UI_SWITCH] = 2047;
  config.controls_a[CONTROL_INDEX_L] = 2048;
  config.controls_b[CONTROL_INDEX_R] = 0xFFFE;
  testing::internal::CaptureStdout();
  config_setup_input_map(&config);
  std::string out = testing::internal::GetCapturedStdout();
  // Two controls on one code, one from each table, must both keep their bit. Control indexes go up
  // to 39, so the shifted 1 has to be 64 bits wide.
  EXPECT_EQ(config.controls_code_to_config_map[10],
            (1ULL << CONTROL_INDEX_UP) | (1ULL << CONTROL_INDEX_DOWN));
  EXPECT_EQ(config.controls_code_to_config_map[2047], 1ULL << CONTROL_INDEX_UI_SWITCH);
  EXPECT_NE(out.find("WARNING: Ignoring input code 2048 bound to CONTROL_INDEX_L"),
            std::string::npos);
  EXPECT_NE(out.find("WARNING: Ignoring input code 65534 bound to CONTROL_INDEX_R"),
            std::string::npos);
}

}  // namespace
