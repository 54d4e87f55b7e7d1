// Command-line options with their messages, the game file left after the
// options, and the per-game adjustment table.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include <getopt.h>
#include <sys/stat.h>

#include "options.h"
#include "scratch_directory.h"
#include "system.h"

namespace {

// Turns a list of words into the argc and argv of a program start, with a program name in front
// and a null pointer at the end. One word gives argc 2 and three pointers. The pointers lead into
// the strings of storage, so the words must not change afterwards, and a copy of the object would
// still point into the original.
struct argument_list {
  explicit argument_list(std::vector<std::string> words) : storage(std::move(words)) {
    // The name goes in before the pointers are taken, because inserting moves the strings.
    storage.insert(storage.begin(), "kelvash");
    for (std::string &word : storage)
      pointers.push_back(word.data());
    // C promises that argv[argc] is null, and argument parsers may rely on it.
    pointers.push_back(nullptr);
  }
  // Counts the strings, not the pointers, so the closing null is left out.
  int argc() const { return static_cast<int>(storage.size()); }
  // Hands out the pointer array itself. Code that parses the arguments may reorder it, and
  // whatever reads argv later sees the new order.
  char **argv() { return pointers.data(); }

  std::vector<std::string> storage;
  std::vector<char *> pointers;
};

// The options write into the global nds_system, which all tests of the process share. SetUp
// therefore puts the fields checked here back to known values before each test; state that it
// leaves alone, such as gamecard_name, has to be restored by the test that changes it.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&nds_system.cpu_arm7.debug, 0, sizeof(debug_struct));
    memset(&nds_system.cpu_arm9.debug, 0, sizeof(debug_struct));
    nds_system.cpu_arm7.debug.mode = DEBUG_RUN;
    nds_system.cpu_arm9.debug.mode = DEBUG_RUN;
    memset(&nds_system.benchmark, 0, sizeof(nds_system.benchmark));
    nds_system.config.fast_forward = 0;
    nds_system.use_recompiler = 1;
    nds_system.color_depth = 32;
    nds_system.input.log_mode = INPUT_LOG_NONE;
    nds_system.input.log_file = nullptr;
  }

  // Parses one command line and returns what it printed to stdout. Nothing in nds_system is reset
  // here, so several runs inside one test build on each other.
  std::string run(argument_list &arguments) {
    // With glibc, 0 makes getopt start afresh and forget where the previous command line ended;
    // without it a second run would carry on in the old position.
    optind = 0;
    // Lets getopt print its own complaints. They go to stderr and so never appear in the returned
    // text.
    opterr = 1;
    testing::internal::CaptureStdout();
    // The expected result is -1 for rejected values and unknown options too, so an error in one
    // option does not end the run differently. ASSERT_EQ cannot stand here, since it needs a
    // function that returns void.
    EXPECT_EQ(process_arguments(&nds_system, arguments.argc(), arguments.argv()), -1);
    return testing::internal::GetCapturedStdout();
  }
};

// The words after the program name, and the output expected after the fixed first line. words must
// not be empty where the first one is used as the trace label.
struct message_case {
  std::vector<std::string> words;
  std::string message;
};

TEST_F(OptionsTest, EachOptionPrintsItsLine) {
  // Values are given both as a separate word and after an equals sign. A colour depth must be a
  // number to its last character, so 16bit is refused although it starts with a valid one.
  // Breakpoints and countdowns are hexadecimal, and the nine-digit countdown needs more than 32
  // bits.
  const message_case cases[] = {
    {{"--recompiler"}, "Using recompiler.\n"},
    {{"--interpreter"}, "Using interpreter.\n"},
    {{"--color-depth", "16"}, "Using a color depth of 16bpp.\n"},
    {{"--color-depth=32"}, "Using a color depth of 32bpp.\n"},
    {{"--color-depth", "24"}, "Invalid color depth 24 specified.\n"},
    {{"--color-depth", "16bit"}, "Invalid color depth 16bit specified.\n"},
    {{"--breakpoint-arm7", "37f8000"}, "debug option 0: arm7 PC_BREAKPOINT 37f8000\n"},
    {{"--breakpoint-arm9=2000800"}, "debug option 1: arm9 PC_BREAKPOINT 2000800\n"},
    {{"--countdown-arm7", "ff"}, "debug option 2: arm7 COUNTDOWN_BREAKPOINT ff\n"},
    {{"--countdown-arm9", "100000000"}, "debug option 3: arm9 COUNTDOWN_BREAKPOINT 100000000\n"},
    {{"--debug-arm7"}, "debug option 4: arm7 STEP \n"},
    {{"--debug-arm9"}, "debug option 5: arm9 STEP \n"},
    {{"--fast-forward"}, ""},
  };
  for (const message_case &c : cases) {
    SCOPED_TRACE(c.words[0]);
    argument_list arguments(c.words);
    // Compares the whole output, so an additional line fails the test as much as a missing one.
    EXPECT_EQ(run(arguments), "Processing command line options.\n" + c.message);
  }
}

TEST_F(OptionsTest, OptionEffects) {
  argument_list depth({"--interpreter", "--color-depth", "16"});
  run(depth);
  EXPECT_EQ(nds_system.use_recompiler, 0);
  EXPECT_EQ(nds_system.color_depth, 16);

  // The depth is still 16 from the run before, not the 32 of SetUp. Finding 16 afterwards shows
  // that the refused 24 changed nothing, while the valid option before it took effect.
  argument_list bad_depth({"--recompiler", "--color-depth", "24"});
  run(bad_depth);
  EXPECT_EQ(nds_system.use_recompiler, 1);
  EXPECT_EQ(nds_system.color_depth, 16);

  // Sets up both processors in one line; options for one must not disturb the other.
  argument_list debug({"--breakpoint-arm9", "2000800", "--countdown-arm7", "100000000",
                       "--debug-arm7"});
  run(debug);
  EXPECT_EQ(nds_system.cpu_arm9.debug.mode, DEBUG_PC_BREAKPOINT);
  EXPECT_EQ(nds_system.cpu_arm9.debug.breakpoint, 0x2000800u);
  // The later "debug-arm7" sets the mode but keeps the countdown value.
  EXPECT_EQ(nds_system.cpu_arm7.debug.mode, DEBUG_STEP);
  EXPECT_EQ(nds_system.cpu_arm7.debug.previous_mode, DEBUG_STEP);
  // The value is 2 to the power of 32, which a 32-bit field would cut down to 0.
  EXPECT_EQ(nds_system.cpu_arm7.debug.breakpoint, 0x100000000ull);
}

TEST_F(OptionsTest, BenchmarkOptions) {
  argument_list benchmark({"--benchmark", "300"});
  run(benchmark);
  // 127 has the lowest seven bits set, one for each phase. The number given on the command line is
  // decimal and becomes the interval in frames.
  EXPECT_EQ(nds_system.benchmark.phases_active, 127u);
  EXPECT_EQ(nds_system.benchmark.interval_frames, 300u);
  EXPECT_EQ(nds_system.benchmark.active, 1u);
  EXPECT_EQ(nds_system.config.fast_forward, 1u);

  // Cleared so that the check at the end shows the second option switching it on, not a value left
  // by the first.
  nds_system.config.fast_forward = 0;
  argument_list full({"--bench-full=50"});
  run(full);
  // Just one bit is set here, where the other option sets seven.
  EXPECT_EQ(nds_system.benchmark.phases_active, 2u);
  EXPECT_EQ(nds_system.benchmark.interval_frames, 50u);
  EXPECT_EQ(nds_system.config.fast_forward, 1u);
}

// Every reset reads the settings files again ("kelvash.cfg", then the
// game's own file); a setting given on the command line goes back on top of
// them, so that it holds for the whole run. Without the option the files
// decide.
TEST_F(OptionsTest, CommandLineSettingsOutlastTheSettingsReadAtReset) {
  // Each row has the options, the text of both files and the fast_forward expected after a reset.
  // The rows without options show the order of the files: with 1 in the general file and 0 in the
  // game's own, the later one wins and gives 0. They also run after the rows with options, so a
  // setting remembered from an earlier command line would turn their 0 into 1.
  const struct {
    std::vector<std::string> words;
    const char *global_file;
    const char *game_file;
    u32 expected;
  } cases[] = {
      {{"--fast-forward"}, "fast_forward = 0\n", "", 1},
      {{"--fast-forward"}, "", "fast_forward = 0\n", 1},
      {{"--fast-forward"}, "fast_forward = 0\n", "fast_forward = 0\n", 1},
      {{"--bench-full", "10"}, "fast_forward = 0\n", "", 1},
      {{"--benchmark=10"}, "", "fast_forward = 0\n", 1},
      {{}, "fast_forward = 0\n", "", 0},
      {{}, "fast_forward = 1\n", "fast_forward = 0\n", 0},
      {{}, "fast_forward = 1\n", "", 1},
  };
  scratch_directory root;
  ASSERT_EQ(mkdir(root.file("config").c_str(), 0755), 0);
  snprintf(nds_system.user_root_path, sizeof(nds_system.user_root_path), "%s",
           root.path().c_str());
  // This name selects the second settings file, config/game.cfg.
  strcpy(nds_system.gamecard_name, "game");
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.words.empty() ? "" : c.words[0]) << " / "
                                    << c.global_file << " / " << c.game_file);
    // Both files are written for each row, even when the text is empty, so that no setting
    // survives from the row before.
    write_whole_file(root.file("config/kelvash.cfg"), c.global_file);
    write_whole_file(root.file("config/game.cfg"), c.game_file);
    nds_system.config.fast_forward = 0;
    argument_list arguments(c.words);
    run(arguments);
    // Two resets: the option outlasts more than the first.
    for (int reset = 0; reset < 2; reset++) {
      // Captures and drops the messages of the load, which are not under test here.
      testing::internal::CaptureStdout();
      system_load_settings(&nds_system);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(nds_system.config.fast_forward, c.expected) << "reset " << reset;
    }
  }
  // SetUp does not clear the game name, so it is emptied here; otherwise later tests in the
  // process would still see it.
  nds_system.gamecard_name[0] = '\0';
  memset(&nds_system.benchmark, 0, sizeof(nds_system.benchmark));
}

// bench/run.sh switches parts off for a whole run, as the benchmark's
// phases do; a mask with any other bit, or not a number, changes nothing.
TEST_F(OptionsTest, BenchDisableSwitchesPartsOff) {
  // A mask may use the bits 0x04 to 0x40 and may be written in hex or decimal: 120 is 0x40 + 0x20
  // + 0x10 + 0x08 = 0x78. 0x7C has all five bits, and 0 is accepted and switches everything back
  // on. Refused values appear in the message as they were typed.
  const struct {
    const char *value;
    u32 disable;
    const char *message;
  } cases[] = {
      {"0x04", 0x04, "Benchmark: parts switched off: 0x04.\n"},
      {"120", 0x78, "Benchmark: parts switched off: 0x78.\n"},
      {"0x7c", 0x7C, "Benchmark: parts switched off: 0x7c.\n"},
      {"0", 0, "Benchmark: parts switched off: 0x00.\n"},
      {"0x02", 0x11, "Invalid benchmark disable mask 0x02 (bits 0x04 to 0x40).\n"},
      {"0x80", 0x11, "Invalid benchmark disable mask 0x80 (bits 0x04 to 0x40).\n"},
      {"4x", 0x11, "Invalid benchmark disable mask 4x (bits 0x04 to 0x40).\n"},
      {"", 0x11, "Invalid benchmark disable mask  (bits 0x04 to 0x40).\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    // The marker contains bit 0x01, which no accepted mask can have. If it is still there the
    // value was refused; if not, it was replaced.
    nds_system.benchmark.disable = 0x11;
    // The form with the equals sign keeps the value in the same word, including the empty one.
    argument_list arguments({std::string("--bench-disable=") + c.value});
    EXPECT_EQ(run(arguments), std::string("Processing command line options.\n") + c.message);
    EXPECT_EQ(nds_system.benchmark.disable, c.disable);
    // No benchmark phase is armed: the run is an ordinary one.
    EXPECT_EQ(nds_system.benchmark.phases_active, 0u);
  }
}

TEST_F(OptionsTest, InputFiles) {
  scratch_directory dir;
  std::string record = dir.file("out.ir");
  argument_list recording({"--input-record", record});
  EXPECT_EQ(run(recording),
            "Processing command line options.\nRecording input to " + record + ".\n");
  EXPECT_EQ(nds_system.input.log_mode, INPUT_LOG_RECORD);
  // Ends the recording before the log state is used again and before the scratch directory goes
  // away.
  input_log_close(&nds_system.input);

  // Set back by hand, so that the last check speaks of the failed playback alone: a file that
  // cannot be opened must leave logging off.
  nds_system.input.log_mode = INPUT_LOG_NONE;
  std::string missing = dir.file("missing.ir");
  argument_list playback({"--input-playback=" + missing});
  EXPECT_EQ(run(playback), "Processing command line options.\nCouldn't open " + missing +
                               " for input playback.\n");
  EXPECT_EQ(nds_system.input.log_mode, INPUT_LOG_NONE);
}

// The unknown word costs nothing but getopt's complaint on stderr: stdout does not mention it, and
// the option after it still takes effect.
TEST_F(OptionsTest, UnknownOptionIsSkipped) {
  argument_list arguments({"--bogus", "--interpreter"});
  EXPECT_EQ(run(arguments), "Processing command line options.\nUsing interpreter.\n");
  EXPECT_EQ(nds_system.use_recompiler, 0);
}

// A command line and the game file that must be found in it, or null where the options use up
// every word.
struct game_file_case {
  std::vector<std::string> words;
  const char *game;
};

TEST_F(OptionsTest, GameFileIsWhatTheOptionsLeave) {
  // A word counts as the game file only if no option claims it: in the row with a lone colour
  // depth, 16 is the option's value, so no game is left. The game may also stand before the
  // options.
  const game_file_case cases[] = {
    {{}, nullptr},
    {{"game.nds"}, "game.nds"},
    {{"--fast-forward", "game.nds"}, "game.nds"},
    {{"game.nds", "--fast-forward"}, "game.nds"},
    {{"--color-depth", "16", "game.nds"}, "game.nds"},
    {{"--fast-forward"}, nullptr},
    {{"--color-depth", "16"}, nullptr},
    {{"--input-playback", "/nonexistent/x.ir"}, nullptr},
  };
  for (const game_file_case &c : cases) {
    argument_list arguments(c.words);
    SCOPED_TRACE(arguments.argc());
    // The options have to be parsed first, and the same argument list has to be passed on, because
    // the lookup works on what the parsing leaves.
    run(arguments);
    const char *game = command_line_game_file(arguments.argc(), arguments.argv());
    if (c.game == nullptr)
      EXPECT_EQ(game, nullptr);
    else
      EXPECT_STREQ(game, c.game);
  }
}

// Packs four characters with the first in the lowest byte: CY8E becomes 0x45385943. The last one
// is widened to u32 before the shift by 24, which keeps it out of the sign bit of an int. Exactly
// four bytes are read, so a code made of zero bytes works too.
u32 game_code(const char *letters) {
  return letters[0] | (letters[1] << 8) | (letters[2] << 16) |
         (static_cast<u32>(static_cast<u8>(letters[3])) << 24);
}

// A game code, the line printed for it, and the value each field must have afterwards.
struct adjustment_case {
  const char *code;
  const char *line;
  u32 cpu_cycle_adjustment;
  u32 dma_cycle_multiplier;
  u32 geometry_cycle_multiplier;
  u8 dma_consumes_cpu_cycles;
  u8 vcount_edge_hack;
  u8 force_undeferred_2d;
  u8 swap_stalls_geometry;
};

TEST(Adjustments, EachRowAppliesItsValues) {
  // The zeros matter as much as the other values. All rows run on the same nds_system, so the B2FE
  // row, for example, also checks that the vcount hack set by the row before it is gone.
  const adjustment_case cases[] = {
    {"CY8E", "Adjustment for Yu-Gi-Oh! 5D's: 1 cycle + DMA CPU", 1, 1, 0, 1, 0, 0, 0},
    {"BYXJ", "Adjustment for Yu-Gi-Oh! 5D's: 1 cycle + DMA CPU", 1, 1, 0, 1, 0, 0, 0},
    {"BYYP", "Adjustment for Yu-Gi-Oh! 5D's: 1 cycle + DMA CPU", 1, 1, 0, 1, 0, 0, 0},
    {"VAAE", "Art Academy: Applying vcount 192 hack.", 0, 0, 0, 0, 1, 0, 0},
    {"B2FE", "Florist Shop: force undeferred 2D", 0, 0, 0, 0, 0, 1, 0},
    {"B5JP", "Zhu Zhu Babies (E): 1 cycle", 1, 0, 0, 0, 0, 0, 0},
    {"CLJE", "Adjustment for Mario & Luigi: Bowser's Inside Story: 2 cycles + DMA 2x + "
             "geometry 4x", 2, 2, 4, 0, 0, 0, 0},
    {"CVJJ", "Adjustment for Ore ga Omae o Mamoru: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
    {"BELE", "Element Hunters: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
    {"CSNE", "Adjustment for Sonic Chronicles: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
    {"B3PE", "Adjustment for Spider-Man Shattered Dimensions: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
    {"YPTE", "Adjustment for Puppy Palace: 2 cycles", 2, 0, 0, 0, 0, 0, 0},
    {"COWE", "Adjustment for Will o' Wisp DS: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
    {"BKYE", "Adjustment for Legend of Kay: 1 cycle", 1, 0, 0, 0, 0, 0, 0},
    // Last: this switch stays on for the rest of the process.
    {"YAJE", "American Girl: swap stalls geometry", 0, 0, 0, 0, 0, 0, 1},
    {"CAMP", "American Girl: swap stalls geometry", 0, 0, 0, 0, 0, 0, 1},
  };
  system_struct &system = nds_system;
  // These tests have no fixture to reset the state, and the rows before the last two expect this
  // switch to be off.
  system.swap_stalls_geometry = 0;
  for (const adjustment_case &c : cases) {
    SCOPED_TRACE(c.code);
    system.gamecard.game_code = game_code(c.code);
    // Cleared in each round, so that the 1 found at the end comes from this call.
    system.gamecard_delay = 0;
    testing::internal::CaptureStdout();
    apply_cycle_adjustment_hacks(&system);
    char expected[256];
    // The code is printed as eight hex digits, 45385943 for CY8E, followed by the line of the row.
    snprintf(expected, sizeof(expected), "Checking cycle hacks for gamecode %08x\n%s\n",
             system.gamecard.game_code, c.line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(system.cpu_cycle_adjustment, c.cpu_cycle_adjustment);
    EXPECT_EQ(system.dma_cycle_multiplier, c.dma_cycle_multiplier);
    EXPECT_EQ(system.geometry_cycle_multiplier, c.geometry_cycle_multiplier);
    EXPECT_EQ(system.dma_consumes_cpu_cycles, c.dma_consumes_cpu_cycles);
    EXPECT_EQ(system.vcount_edge_hack, c.vcount_edge_hack);
    EXPECT_EQ(system.force_undeferred_2d, c.force_undeferred_2d);
    EXPECT_EQ(system.swap_stalls_geometry, c.swap_stalls_geometry);
    EXPECT_EQ(system.gamecard_delay, 1);
  }
}

TEST(Adjustments, NoMatchingRowOnlyChecks) {
  system_struct &system = nds_system;
  // Set on purpose, so that the last check can show that a code without a row leaves it on.
  system.swap_stalls_geometry = 1;
  // Near misses: B5JE differs from the listed B5JP in the last letter alone, and CY9E from CY8E in
  // the third, so a comparison that skips those letters would fail here. The last code is the
  // number 0.
  for (const char *code : {"ABCE", "B5JE", "CY9E", "\0\0\0\0"}) {
    SCOPED_TRACE(code);
    // 7 appears in no row of the table, so a 0 afterwards proves that the field was cleared even
    // though no row matched.
    system.cpu_cycle_adjustment = 7;
    system.dma_cycle_multiplier = 7;
    system.geometry_cycle_multiplier = 7;
    system.dma_consumes_cpu_cycles = 7;
    system.vcount_edge_hack = 7;
    system.force_undeferred_2d = 7;
    system.gamecard_delay = 0;
    testing::internal::CaptureStdout();
    // Passes the code in directly instead of through the gamecard field that the test above fills.
    apply_game_code_adjustments(&system, game_code(code));
    char expected[64];
    snprintf(expected, sizeof(expected), "Checking cycle hacks for gamecode %08x\n",
             game_code(code));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(system.cpu_cycle_adjustment, 0u);
    EXPECT_EQ(system.dma_cycle_multiplier, 0u);
    EXPECT_EQ(system.geometry_cycle_multiplier, 0u);
    EXPECT_EQ(system.dma_consumes_cpu_cycles, 0);
    EXPECT_EQ(system.vcount_edge_hack, 0);
    EXPECT_EQ(system.force_undeferred_2d, 0);
    EXPECT_EQ(system.gamecard_delay, 1);
    EXPECT_EQ(system.swap_stalls_geometry, 1);  // never reset
  }
}

}  // namespace
