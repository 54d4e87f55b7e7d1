// The Action Replay code interpreter on the headless machine: a table of
// code lists against the memory they leave, and cheats that rewrite code
// the recompiler has translated.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cheat.h"
#include "headless_runner.h"
#include "nds_builder.h"
#include "temporary_directory.h"

namespace {


// ARM9 at 0x02000000: r0 = 1; store it at 0x027FF000; loop. The ARM7 spins
// in ARM7 WRAM.
const std::vector<u32> arm9_program = {0xE3A00001, 0xE59F1008, 0xE5810000, 0xEAFFFFFB,
                                       0x00000000, 0x027FF000};
const std::vector<u32> arm7_program = {0xEAFFFFFE};

std::vector<u8> words_to_bytes(const std::vector<u32> &words) {
  std::vector<u8> bytes;
  for (u32 word : words)
    for (int i = 0; i < 4; i++) bytes.push_back((u8)(word >> (8 * i)));
  return bytes;
}

std::string write_game(const std::string &directory) {
  nds_builder_struct builder;
  nds_builder_init(&builder);
  builder.game_code = "KCHT";
  builder.arm9 = {words_to_bytes(arm9_program), 0x02000000, 0x02000000};
  builder.arm7 = {words_to_bytes(arm7_program), 0x037F8000, 0x037F8000};
  std::vector<u8> image;
  EXPECT_EQ(nds_builder_build(&builder, &image), 0);
  std::string path = directory + "/cheat_game.nds";
  std::ofstream(path, std::ios::binary).write((const char *)image.data(), image.size());
  return path;
}

class CheatEngine : public ::testing::Test {
 protected:
  static std::string directory;
  static std::string game;

  static void SetUpTestSuite() {
    directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_quiet_bios_directory(directory));
    headless_initialize(directory);
    game = write_game(directory);
    ASSERT_EQ(headless_load_game(game), 0);
  }
  static void TearDownTestSuite() { remove_tree(directory); }

  memory_interface_struct *arm7_memory() { return &nds_system.cpu_arm7.memory_interface; }
  u32 read32(u32 address) { return load_memory32(arm7_memory(), address); }
  void write32(u32 address, u32 value) { store_memory32(arm7_memory(), address, value); }

  // Runs a code list as one cheat.
  std::string run_cheat(std::vector<u32> codes, u32 frame_count = 0) {
    cheat_struct cheat{};
    cheat.data = codes.data();
    cheat.data_length = (u32)codes.size();
    cheat.name = (char *)"test";
    testing::internal::CaptureStdout();
    process_cheat(&nds_system, &cheat, frame_count);
    return testing::internal::GetCapturedStdout();
  }

  // Cheats as a user gives them: a custom cheat file of the game, enabled,
  // run by the frame loop.
  cheat_directory_struct *directory_of_cheats() { return &nds_system.gamecard.cheat_directory; }

  // Writes the game's cheat file with these cheats (all enabled) and loads it.
  void load_cheat_file(const std::vector<std::vector<u32>> &cheats) {
    mkdir((directory + "/cheats").c_str(), 0755);
    std::string path = directory + "/cheats/" + nds_system.gamecard_name + ".cht";
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (size_t i = 0; i < cheats.size(); i++) {
      fprintf(file, "[cheat %zu]+\n", i);
      for (size_t w = 0; w + 1 < cheats[i].size(); w += 2)
        fprintf(file, "%08X %08X\n", cheats[i][w], cheats[i][w + 1]);
      fprintf(file, "\n");
    }
    fclose(file);
    testing::internal::CaptureStdout();
    load_custom_cheats(directory_of_cheats(), &nds_system);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(directory_of_cheats()->num_active_cheats, cheats.size());
  }

  void TearDown() override {
    free_custom_cheats(directory_of_cheats());
    set_active_cheats(directory_of_cheats());
    nds_system.config.enable_cheats = 0;
  }
};

size_t occurrences(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

std::string CheatEngine::directory;
std::string CheatEngine::game;

constexpr u32 base = 0x02100000;

struct code_case {
  const char *name;
  std::vector<u32> codes;
  std::vector<std::pair<u32, u32>> before;  // words set first
  std::vector<std::pair<u32, u32>> after;   // words expected
};

TEST_F(CheatEngine, CodeTable) {
  headless_reset(0);
  std::vector<code_case> cases = {
      {"word, halfword and byte stores",
       {0x02100000, 0x11223344, 0x12100006, 0xABCD5678, 0x22100009, 0x123456EF},
       {{base + 4, 0}, {base + 8, 0}},
       {{base, 0x11223344}, {base + 4, 0x56780000}, {base + 8, 0x0000EF00}}},
      {"offset register feeds the stores",
       {0xD3000000, base, 0x00000010, 0x00000001},
       {},
       {{base + 0x10, 1}}},
      {"condition true and false",
       {0x52100000, 0x00000005, 0x02100004, 0x000000AA, 0xD0000000, 0x00000000,
        0x52100000, 0x00000006, 0x02100008, 0x000000BB, 0xD0000000, 0x00000000},
       {{base, 5}, {base + 4, 0}, {base + 8, 0}},
       {{base + 4, 0xAA}, {base + 8, 0}}},
      {"condition with X 0 reads at the offset",
       {0xD3000000, base, 0x30000000, 0x00000007, 0xD3000000, 0, 0x02100004, 0x00000001},
       {{base, 6}, {base + 4, 0}},
       {{base + 4, 1}}},
      {"masked halfword condition",
       {0x92100000, 0xFF000034, 0x02100004, 0x00000002},
       {{base, 0x00001234}, {base + 4, 0}},
       {{base + 4, 2}}},
      {"false outer, nested condition skipped, first D0 ends the block",
       {0x52100000, 0x00000009, 0x52100000, 0x00000001, 0xD0000000, 0x00000000,
        0x02100004, 0x00000003, 0xD0000000, 0x00000000, 0x02100008, 0x00000004},
       {{base, 1}, {base + 4, 0}, {base + 8, 0}},
       {{base + 4, 3}, {base + 8, 4}}},
      {"data register and D6 stores",
       {0xD5000000, 0x00000010, 0xD4000000, 0x00000002, 0xD3000000, base, 0xD6000000,
        0x00000000, 0xD6000000, 0x00000000, 0xC6000000, base + 0x20},
       {},
       {{base, 0x12}, {base + 4, 0x12}, {base + 0x20, base + 8}}},
      {"D2 without a loop resets offset at once",
       {0xD3000000, 0x00000100, 0xD2000000, 0x00000000, 0x02100000, 0x00000077},
       {{base + 0x100, 0}},
       {{base, 0x77}, {base + 0x100, 0}}},
      {"E code writes its bytes and skips them",
       {0xE2100000, 0x00000003, 0x00332211, 0x00000000, 0x02100004, 0x00000009},
       {{base, 0xFF000000}, {base + 4, 0}},
       {{base, 0xFF332211}, {base + 4, 9}}},
      {"F copy",
       {0xD3000000, base, 0xF2100010, 0x00000006},
       {{base, 0x44332211}, {base + 4, 0x00006655}, {base + 0x10, 0}, {base + 0x14, 0}},
       {{base + 0x10, 0x44332211}, {base + 0x14, 0x6655}}},
      {"frame counter condition", {0xC5000000, 0x00030003, 0x02100000, 0x00000001}, {{base, 0}}, {{base, 1}}},
      {"B loads the offset", {0xB2100000, 0, 0x00000004, 0x00000042}, {{base, base + 0x40}}, {{base + 0x44, 0x42}}},
      {"unknown sub-codes do nothing", {0xC1000000, 0x00000001, 0xDD000000, 0, 0x02100000, 5}, {{base, 0}}, {{base, 5}}},
  };
  for (const code_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (u32 i = 0; i < 0x30; i += 4) write32(base + i, 0);
    for (auto [address, value] : c.before) write32(address, value);
    run_cheat(c.codes, 3);
    for (auto [address, value] : c.after) EXPECT_EQ(read32(address), value) << std::hex << address;
  }
}

// Writing 1s to IF acknowledges those interrupts although IF reads back
// exactly what is stored: a store to an I/O register always takes effect,
// even of the value it reads.
TEST_F(CheatEngine, StoresOfTheValueReadBackAcknowledgeInterrupts) {
  struct if_case {
    const char *name;
    u32 code, value;  // the store, to the ARM7's IF
    u32 pending;      // IF before the cheat
    u32 left;         // IF after it
  };
  const if_case cases[] = {
      {"word", 0x04000214, 0x00000005, 0x00000005, 0x00000000},
      {"halfword", 0x14000214, 0x00000001, 0x00010001, 0x00010000},
      {"byte", 0x24000216, 0x00000001, 0x00010004, 0x00000004},
      {"part of the set bits", 0x04000214, 0x00000004, 0x00000005, 0x00000001},
  };
  for (const if_case &c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset(0);
    u8 *io = headless_io_registers(&nds_system.cpu_arm7);
    memcpy(io + 0x214, &c.pending, 4);
    ASSERT_EQ(read32(0x04000214), c.pending);
    run_cheat({c.code, c.value});
    EXPECT_EQ(read32(0x04000214), c.left);
  }
}

TEST_F(CheatEngine, LoopRunsTheStoreThreeTimes) {
  headless_reset(0);
  for (u32 i = 0; i < 0x20; i += 4) write32(base + i, 0);
  // Each pass: data += 1, offset += 4, store data at offset (which adds 4).
  run_cheat({0xC0000000, 0x00000002, 0xD4000000, 0x00000001, 0xDC000000, 0x00000004,
             0xD6000000, base - 4, 0xD1000000, 0x00000000});
  EXPECT_EQ(read32(base), 1u);
  EXPECT_EQ(read32(base + 8), 2u);
  EXPECT_EQ(read32(base + 16), 3u);
  EXPECT_EQ(read32(base + 24), 0u);
}

// Loop counts of 0 and all ones and a huge copy end in bounded time.
TEST_F(CheatEngine, HugeLoopsAndCopiesAreBounded) {
  headless_reset(0);
  for (u32 count : {0u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    SCOPED_TRACE(count);
    run_cheat({0xC0000000, count, 0xD4000000, 0x00000001, 0xD1000000, 0x00000000});
  }
  std::string output = run_cheat({0xD3000000, 0x02000000, 0xF2200000, 0xFFFFFFFF});
  EXPECT_EQ(output.find("Cheat modified code."), std::string::npos);
}

void run_cheat_at_line_zero(system_struct *system, void *data) {
  cheat_struct *cheat = static_cast<cheat_struct *>(data);
  process_cheat(system, cheat, (u32)system->frame_number);
}

// The ARM9 runs its loop from main RAM; a cheat (which writes as the ARM7
// sees memory) that rewrites the loop's MOV drops the ARM9's translation,
// so the new instruction runs; storing the same value drops nothing.
TEST_F(CheatEngine, CheatsRewritingArm9CodeDropItsTranslations) {
  headless_reset(1);
  headless_run_frames(2);
  ASSERT_EQ(read32(0x027FF000), 1u);

  u32 same[] = {0x02000000, 0xE3A00001};
  cheat_struct cheat{};
  cheat.data = same;
  cheat.data_length = 2;
  cheat.name = (char *)"same";
  u32 flushes = nds_system.translation_cache.flush_count;
  testing::internal::CaptureStdout();
  headless_run_frames(1, run_cheat_at_line_zero, &cheat);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.find("Cheat modified code."), std::string::npos);
  EXPECT_EQ(nds_system.translation_cache.flush_count, flushes);

  u32 changed[] = {0x02000000, 0xE3A00002};
  cheat.data = changed;
  testing::internal::CaptureStdout();
  headless_run_frames(1, run_cheat_at_line_zero, &cheat);
  headless_run_frames(1);
  output = testing::internal::GetCapturedStdout();
  size_t first = output.find("Cheat modified code.");
  EXPECT_NE(first, std::string::npos) << output;
  // The value is the same from the second run on: one flush only.
  EXPECT_EQ(output.find("Cheat modified code.", first + 1), std::string::npos) << output;
  EXPECT_EQ(read32(0x027FF000), 2u);
}

// A loop around a main-RAM-sized copy would store 2 * 10^12 bytes a frame:
// the frame's bound stops the cheat once, reports it and skips it after;
// the cheat beside it goes on running every frame.
TEST_F(CheatEngine, LoopAroundABlockCopyIsStoppedOnce) {
  headless_reset(0);
  // The counter is in ARM7 WRAM, clear of the copy's target.
  constexpr u32 counter = 0x0380F000;
  write32(counter, 0);
  load_cheat_file({{0xC0000000, 0xFFFFFFFE, 0xF2000000, 0x00400000, 0xD1000000, 0x00000000},
                   {0xD9000000, counter, 0xD4000000, 0x00000001, 0xD6000000, counter}});
  nds_system.config.enable_cheats = 1;
  testing::internal::CaptureStdout();
  headless_run_frames(3);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(occurrences(output, "Cheat cheat 0 stopped"), 1u) << output;
  EXPECT_EQ(occurrences(output, "stopped"), 1u) << output;
  EXPECT_TRUE(directory_of_cheats()->custom_cheats[0].stopped);
  // The counting cheat waited in the first frame and ran in the two after.
  EXPECT_EQ(read32(counter), 2u);
}

// 2000 loop cheats, each far below the bound, add 1024 each to a counter:
// together they would run 4 million code pairs a frame. The bound holds
// for all of them together: one frame runs at most the bound's pairs, and
// a cheat that spends it is stopped.
TEST_F(CheatEngine, TwoThousandLoopCheatsShareTheFrameBound) {
  headless_reset(0);
  write32(base, 0);
  std::vector<u32> adds_1024 = {0xD9000000, base,       0xC0000000, 0x000003FF, 0xD4000000,
                                0x00000001, 0xD1000000, 0x00000000, 0xD3000000, 0x00000000,
                                0xD6000000, base};
  std::vector<std::vector<u32>> cheats(2000, adds_1024);
  load_cheat_file(cheats);
  nds_system.config.enable_cheats = 1;
  testing::internal::CaptureStdout();
  headless_run_frames(1);
  std::string output = testing::internal::GetCapturedStdout();
  // Each full cheat runs 1 + 2 * 1024 + 2 pairs.
  u32 full_runs = read32(base) / 1024;
  EXPECT_GT(full_runs, 0u);
  EXPECT_LE(full_runs * (1 + 2 * 1024 + 2), CHEAT_MAX_STEPS);
  EXPECT_EQ(occurrences(output, "stopped"), 1u) << output;
}

}  // namespace
