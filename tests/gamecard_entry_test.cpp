// Whatever entry points a card header gives, the program either refuses the
// game with a message before it runs or runs it: a CPU that starts in I/O,
// the GBA slot, unmapped memory, the top of the address space or at an odd
// address sees there what the console's bus gives, and frames keep coming.
// The games load and run one after another on one machine started once, with
// our BIOS and the recompiler, as the program loads a game named on its
// command line: each is refused with its message or runs to frame 60, never
// ending in a signal or a hang. Starting a whole program per game made this
// the slowest test by far on a busy machine; one game still runs as the
// program itself under qemu-arm, with a recording that quits on frame 60,
// which must end with status 0 (ran and quit) or 255 (refused, with its
// message), never with a signal or through the watchdog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "headless_runner.h"
#include "input.h"
#include "nds_builder.h"
#include "run_command.h"
#include "xvfb_display.h"
#include "temporary_directory.h"

namespace {

// The program opens its window on a private display.
testing::Environment *const display_environment =
    testing::AddGlobalTestEnvironment(new xvfb_test_environment(320, 240));

const std::string build_directory = KELVASH_BINARY_DIR;
constexpr u32 quit_frame = 60;
// Seconds before the program's run counts as hung. A healthy one needs a
// few, but more than 90 on a machine loaded far beyond its cores: the limit
// only has to tell a hang, inside the test's own time limit.
constexpr u32 watchdog_seconds = 400;

struct entry_case {
  std::string name;
  u32 arm9_entry;
  u32 arm7_entry;
};

std::vector<u8> read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Our idle programs, loaded where they always are, with the entries given.
std::vector<u8> make_game(u32 arm9_entry, u32 arm7_entry) {
  nds_builder_struct builder;
  nds_builder_init(&builder);
  builder.title = "ENTRY";
  builder.game_code = "KENE";
  builder.arm9 = {read_file(build_directory + "/guest/idle_arm9.bin"), 0x02000000, arm9_entry};
  builder.arm7 = {read_file(build_directory + "/guest/idle_arm7.bin"), 0x03800000, arm7_entry};
  std::vector<u8> image;
  EXPECT_EQ(nds_builder_build(&builder, &image), 0);
  return image;
}

std::string quit_recording() {
  u8 record[INPUT_LOG_ENTRY_SIZE] = {};
  u32 bits = 1u << CONTROL_INDEX_QUIT;
  for (u32 i = 0; i < 4; i++) {
    record[i] = static_cast<u8>(quit_frame >> (8 * i));
    record[4 + i] = static_cast<u8>(bits >> (8 * i));
  }
  return std::string(reinterpret_cast<const char *>(record), sizeof(record));
}

std::string prepare_directory(const entry_case &test) {
  std::string directory = headless_temporary_directory();
  EXPECT_TRUE(headless_prepare_quiet_bios_directory(directory));
  std::vector<u8> image = make_game(test.arm9_entry, test.arm7_entry);
  std::ofstream(directory + "/game.nds", std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(directory + "/quit.ir", std::ios::binary) << quit_recording();
  return directory;
}

run_result run_game(const entry_case &test) {
  std::string directory = prepare_directory(test);
  run_result result = run_command("cd '" + directory + "' && timeout -s KILL " +
                                  std::to_string(watchdog_seconds) + " qemu-arm -L / '" +
                                  build_directory +
                                  "/kelvash' --fast-forward --input-playback quit.ir game.nds 2>&1");
  remove_tree(directory);
  return result;
}

// The machine the children are forked from: our BIOS, no sound.
std::string machine_directory() {
  static std::string directory;
  if (directory.empty()) {
    directory = headless_temporary_directory();
    EXPECT_TRUE(headless_prepare_quiet_bios_directory(directory));
    testing::internal::CaptureStdout();
    headless_initialize(directory);
    testing::internal::GetCapturedStdout();
  }
  return directory;
}

// Loads one game as main does with a game named on the command line: a
// refused game ends there (status 255, as the program's); a booted one runs
// to frame 60 (status 0). A signal ends the whole test program, a hang its
// time limit.
run_result run_game_on_machine(const entry_case &test) {
  std::string directory = machine_directory();
  std::string game = directory + "/" + test.name + ".nds";
  std::vector<u8> image = make_game(test.arm9_entry, test.arm7_entry);
  std::ofstream(game, std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  testing::internal::CaptureStdout();
  s32 loaded = headless_load_game(game);
  if (loaded == 0) {
    headless_reset(1);
    headless_run_frames(quit_frame);
  }
  run_result result = {testing::internal::GetCapturedStdout(), 0};
  if (loaded != 0) {
    result.output += "Gamecard load failed.\n";
    result.status = 255;
  } else if (nds_system.frame_number < quit_frame) {
    result.status = -1;
  }
  return result;
}

void expect_refused_or_quit(const entry_case &test, const run_result &result) {
  SCOPED_TRACE(testing::Message() << test.name << std::hex << " (ARM9 entry 0x" << test.arm9_entry
                                  << ", ARM7 entry 0x" << test.arm7_entry << ")");
  EXPECT_TRUE(result.status == 0 || result.status == 255)
      << "status " << result.status << "\n"
      << result.output.substr(result.output.size() > 3000 ? result.output.size() - 3000 : 0);
  if (result.status == 255) {
    EXPECT_NE(result.output.find("entry"), std::string::npos) << result.output;
  }
  EXPECT_EQ(result.output.find("FATAL"), std::string::npos) << result.output;
}

std::vector<entry_case> entry_cases() {
  std::vector<entry_case> cases = {
      {"arm9_io", 0x04000000, 0x03800000},
      {"arm9_gba_slot", 0x08000000, 0x03800000},
      {"arm7_gba_slot", 0x02000000, 0x08000000},
      {"arm7_top", 0x02000000, 0xFFFFFFF0},
      {"arm9_zero", 0x00000000, 0x03800000},
      {"arm9_itcm_mirror", 0x01000000, 0x03800000},
      {"arm9_main_ram_zeros", 0x02100000, 0x03800000},
      {"arm9_top", 0xFFFFFFF0, 0x03800000},
      {"arm9_last_word", 0xFFFFFFFC, 0x03800000},
      {"arm9_odd", 0x02000001, 0x03800000},
      {"arm7_odd", 0x02000000, 0x03800001},
      {"arm7_zero", 0x02000000, 0x00000000},
      {"arm7_io", 0x02000000, 0x04000000},
      {"arm9_bios", 0xFFFF0000, 0x03800000},
      {"arm9_vram", 0x06000000, 0x03800000},
      {"arm9_halfword", 0x02000002, 0x03800002},
      {"both_unmapped", 0x0A000000, 0x10000000},
  };
  // And entries anywhere, the same on every run.
  std::mt19937 random(0x4B454E54);
  for (u32 i = 0; i < 4; i++) {
    u32 arm9 = static_cast<u32>(random()), arm7 = static_cast<u32>(random());
    cases.push_back({"random_" + std::to_string(i), arm9, arm7});
  }
  return cases;
}

TEST(GamecardEntry, EveryHeaderEntryIsRefusedOrRunsToTheQuitFrame) {
  std::vector<entry_case> cases = entry_cases();
  // KELVASH_ENTRY_CASE=name runs one case (for a closer look).
  if (const char *only = getenv("KELVASH_ENTRY_CASE")) {
    std::erase_if(cases, [&](const entry_case &test) { return test.name != only; });
    ASSERT_FALSE(cases.empty()) << only;
  }
  for (const entry_case &test : cases) expect_refused_or_quit(test, run_game_on_machine(test));
}

// The same path through the program itself: options, the game file named on
// the command line, the display, and the recording's quit on frame 60.
TEST(GamecardEntry, TheProgramRunsAWildEntryToTheQuitFrame) {
  for (const entry_case &test : entry_cases()) {
    if (test.name != "arm9_io") continue;
    run_result result = run_game(test);
    expect_refused_or_quit(test, result);
    EXPECT_EQ(result.status, 0) << result.output;
  }
}

}  // namespace
