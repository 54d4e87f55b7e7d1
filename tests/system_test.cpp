// The machine started headless in a temporary directory: reset, the display
// timing of whole frames, VCOUNT matches, the events-only loop, the exit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <memory>
#include <string>
#include <vector>

#include "headless_runner.h"
#include "platform.h"

namespace {

constexpr u64 frame_cycles = 263 * 4260;
static_assert(frame_cycles == 1120380);

class Machine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string directory = headless_temporary_directory();
    headless_prepare_directory(directory);
    // The smallest image the card accepts: a header with empty binaries.
    FILE *game = fopen((directory + "/game.nds").c_str(), "wb");
    static const u8 header[512] = {};
    fwrite(header, 1, sizeof(header), game);
    fclose(game);
    headless_initialize(directory);
    ASSERT_EQ(headless_load_game(directory + "/game.nds"), 0);
  }

  void SetUp() override { headless_reset(); }

  static u16 &io16(cpu_struct *cpu, u32 offset) {
    return *reinterpret_cast<u16 *>(headless_io_registers(cpu) + offset);
  }
  static u32 &io32(cpu_struct *cpu, u32 offset) {
    return *reinterpret_cast<u32 *>(headless_io_registers(cpu) + offset);
  }
};

TEST_F(Machine, ResetStartsLineZeroOfFrameZero) {
  EXPECT_EQ(nds_system.scanline_number, 0);
  EXPECT_EQ(nds_system.frame_number, 0u);
  EXPECT_EQ(nds_system.global_cycles, 0u);
  EXPECT_STREQ(nds_system.gamecard_name, "game");
  // The hblank of line 0 and the task switch are the only pending events.
  event_struct *head = nds_system.event_list.base;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->type, EVENT_TYPE_FORCE_TASK_SWITCH);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->type, EVENT_TYPE_HBLANK_START);
  // The ARM9's hblank: 1606 bus cycles into the line.
  EXPECT_EQ(head->cycles_forward + head->next->cycles_forward, 3212u);
  EXPECT_EQ(head->next->next, nullptr);
}

struct frame_log_struct {
  std::vector<u64> cycles;
  std::vector<u64> frames;
};

void log_frame(system_struct *system, void *data) {
  auto *log = static_cast<frame_log_struct *>(data);
  log->cycles.push_back(system->global_cycles);
  log->frames.push_back(system->frame_number);
}

TEST_F(Machine, EveryFrameIs263LinesOf4260Cycles) {
  frame_log_struct log;
  u64 presented = get_screen_update_count();
  headless_run_frames(4, log_frame, &log);
  ASSERT_EQ(log.cycles.size(), 4u);
  for (u64 i = 0; i < 4; i++) {
    EXPECT_EQ(log.cycles[i], (i + 1) * frame_cycles) << i;
    EXPECT_EQ(log.frames[i], i + 1) << i;
  }
  EXPECT_EQ(nds_system.scanline_number, 0);
  EXPECT_EQ(get_screen_update_count() - presented, 4u);
}

// A restart from inside the run loop, as the menu does it: reset, then jump
// to the reset point, which enters the loop again on a fresh stack.
void restart_once(system_struct *system, void *data) {
  auto *log = static_cast<frame_log_struct *>(data);
  log->frames.push_back(system->frame_number);
  log->cycles.push_back(system->global_cycles);
  if (log->frames.size() == 2) {
    reset_system(system);
    longjmp(system->reset_jmp, 1);
  }
}

TEST_F(Machine, RestartThroughTheResetPointStartsFrameZeroAgain) {
  frame_log_struct log;
  headless_run_frames(3, restart_once, &log);
  EXPECT_EQ(log.frames, (std::vector<u64>{1, 2, 1, 2, 3}));
  EXPECT_EQ(log.cycles.back(), 3 * frame_cycles);
  EXPECT_EQ(nds_system.frame_number, 3u);
}

// The runner counts frames, not wall time: fast-forward holds through every
// reset, as the command-line option does, also when a settings file read at
// the reset says otherwise (as every file saved from the menu does), whether
// the runner or the menu's restart resets the machine; the runner's own
// reset keeps frame skipping off too.
void restart_and_note_fast_forward(system_struct *system, void *data) {
  auto *settings = static_cast<std::vector<u32> *>(data);
  settings->push_back(system->config.fast_forward);
  if (settings->size() == 1) {
    reset_system(system);
    longjmp(system->reset_jmp, 1);
  }
}

TEST_F(Machine, FastForwardOutlastsTheSettingsReadAtReset) {
  std::string config = std::string(nds_system.user_root_path) + "/config";
  mkdir(config.c_str(), 0755);
  FILE *file = fopen((config + "/kelvash.cfg").c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("fast_forward = 0\nframeskip_type = 1\nframeskip_value = 3\n", file);
  fclose(file);
  testing::internal::CaptureStdout();
  headless_reset();
  EXPECT_EQ(nds_system.config.fast_forward, 1u);
  EXPECT_EQ(nds_system.config.frameskip_type, (u32)FRAMESKIP_TYPE_NONE);
  std::vector<u32> settings;
  headless_run_frames(2, restart_and_note_fast_forward, &settings);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(settings, (std::vector<u32>{1, 1, 1}));
  unlink((config + "/kelvash.cfg").c_str());
}

// The line a DISPSTAT VCOUNT setting names: bits 8-15 and bit 7 as bit 8.
u16 dispstat_for_line(u32 line) {
  return (u16)(((line & 0xFF) << 8) | ((line & 0x100) >> 1) | 0x20);
}

struct vcount_case {
  u32 setting;
  std::vector<u32> want_matches;
};

class VcountMatch : public Machine, public ::testing::WithParamInterface<vcount_case> {};

TEST_P(VcountMatch, FlagAndInterruptOnlyAtTheSetLine) {
  const vcount_case &c = GetParam();
  cpu_struct *cpus[] = {&nds_system.cpu_arm9, &nds_system.cpu_arm7};
  for (cpu_struct *cpu : cpus) io16(cpu, 0x004) = dispstat_for_line(c.setting);

  // Walk the lines one event at a time through two frame wraps.
  std::vector<u32> matched;
  u32 last_line = nds_system.scanline_number;
  if (io16(cpus[0], 0x004) & 0x4) matched.push_back(last_line);
  u64 end = 2 * frame_cycles;
  while (nds_system.global_cycles < end) {
    nds_system.cycles_to_next_event = nds_system.event_list.base->cycles_forward;
    execute_events(&nds_system);
    if (nds_system.scanline_number == last_line) continue;
    last_line = nds_system.scanline_number;
    for (cpu_struct *cpu : cpus) {
      EXPECT_EQ(io16(cpu, 0x006), last_line);
      bool flag = io16(cpu, 0x004) & 0x4;
      bool irq = io32(cpu, 0x214) & 0x4;
      if (cpu == cpus[0] && flag) matched.push_back(last_line);
      if (flag) {
        EXPECT_TRUE(irq) << last_line;
      }
      io32(cpu, 0x214) = 0;
    }
  }
  EXPECT_EQ(matched, c.want_matches);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, VcountMatch,
    ::testing::Values(vcount_case{0, {0, 0}},  // found when line 262 wraps to 0
                      vcount_case{262, {262, 262}},
                      vcount_case{100, {100, 100}},
                      vcount_case{263, {}},
                      vcount_case{511, {}}));

TEST_F(Machine, VblankFlagFromLine192ToLine262) {
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  u32 last_line = 0;
  while (nds_system.frame_number < 1 || nds_system.scanline_number != 0) {
    nds_system.cycles_to_next_event = nds_system.event_list.base->cycles_forward;
    execute_events(&nds_system);
    if (nds_system.scanline_number == last_line) continue;
    last_line = nds_system.scanline_number;
    bool vblank = io16(arm9, 0x004) & 0x1;
    EXPECT_EQ(vblank, last_line >= 192 && last_line < 262) << last_line;
  }
}

// Runs events until the hblank of `line` has begun.
void run_to_hblank_of(u32 line, cpu_struct *cpu) {
  for (;;) {
    nds_system.cycles_to_next_event = nds_system.event_list.base->cycles_forward;
    execute_events(&nds_system);
    u16 dispstat = *reinterpret_cast<u16 *>(headless_io_registers(cpu) + 0x004);
    if (nds_system.scanline_number == line && (dispstat & 0x2)) return;
  }
}

// Each CPU's hblank flag comes up at its own cycle of the line (the ARM9's
// 1606 bus cycles in, the ARM7's 1613), and lines stay 4260 cycles long.
TEST_F(Machine, HblankBeginsAtEachCpusCycleOfTheLine) {
  u64 line_start[3] = {};
  u64 hblank_arm9[3] = {};
  u64 hblank_arm7[3] = {};
  u32 first_line = 5;
  run_to_hblank_of(first_line - 1, &nds_system.cpu_arm7);
  while (nds_system.scanline_number < first_line + 3 ||
         !(io16(&nds_system.cpu_arm7, 0x004) & 0x2)) {
    u32 line = nds_system.scanline_number;
    bool arm9_was = io16(&nds_system.cpu_arm9, 0x004) & 0x2;
    bool arm7_was = io16(&nds_system.cpu_arm7, 0x004) & 0x2;
    nds_system.cycles_to_next_event = nds_system.event_list.base->cycles_forward;
    execute_events(&nds_system);
    u32 index = nds_system.scanline_number - first_line;
    if (index >= 3) continue;
    if (nds_system.scanline_number != line) line_start[index] = nds_system.global_cycles;
    if (!arm9_was && (io16(&nds_system.cpu_arm9, 0x004) & 0x2))
      hblank_arm9[index] = nds_system.global_cycles;
    if (!arm7_was && (io16(&nds_system.cpu_arm7, 0x004) & 0x2))
      hblank_arm7[index] = nds_system.global_cycles;
  }
  for (u32 i = 0; i < 3; i++) {
    EXPECT_EQ(hblank_arm9[i] - line_start[i], 3212u) << i;
    EXPECT_EQ(hblank_arm7[i] - line_start[i], 3226u) << i;
    if (i > 0) EXPECT_EQ(line_start[i] - line_start[i - 1], 4260u) << i;
  }
}

TEST_F(Machine, VcountEdgeHackShowsLine192FromTheHblankOfLine191) {
  const u8 hacks[] = {0, 1};
  const u16 wants[] = {191, 192};
  for (int i = 0; i < 2; i++) {
    headless_reset();
    nds_system.vcount_edge_hack = hacks[i];
    run_to_hblank_of(191, &nds_system.cpu_arm7);
    EXPECT_EQ(io16(&nds_system.cpu_arm9, 0x006), wants[i]);
    EXPECT_EQ(io16(&nds_system.cpu_arm7, 0x006), wants[i]);
    run_to_hblank_of(192, &nds_system.cpu_arm7);
    EXPECT_EQ(io16(&nds_system.cpu_arm9, 0x006), 192);
  }
}

TEST_F(Machine, HblankAndVblankInterruptsReachActiveInterruptsOnlyWhenEnabled) {
  cpu_struct *arm9 = &nds_system.cpu_arm9;
  io16(arm9, 0x004) = 0x18;  // VBlank and HBlank interrupts enabled
  io32(arm9, 0x210) = 0x1;   // IE: VBlank only
  io32(arm9, 0x208) = 1;     // IME
  run_to_hblank_of(0, arm9);
  EXPECT_EQ(io32(arm9, 0x214), 0x2u);
  EXPECT_EQ(headless_active_interrupts(arm9), 0u);
  run_to_hblank_of(192, arm9);
  EXPECT_EQ(io32(arm9, 0x214), 0x3u);
  EXPECT_EQ(headless_active_interrupts(arm9), 0x1u);
  io32(arm9, 0x208) = 0;  // IME off: raising masks everything
  run_to_hblank_of(193, arm9);
  EXPECT_EQ(headless_active_interrupts(arm9), 0u);
}

TEST_F(Machine, CyclesRemainingStaysBoundedWithoutGuestCode) {
  headless_run_frames(30);
  EXPECT_LT(headless_cycles_remaining(&nds_system.cpu_arm9), 0);
  EXPECT_LT(headless_cycles_remaining(&nds_system.cpu_arm7), 0);
  EXPECT_EQ(nds_system.global_cycles, 30 * frame_cycles);
}

TEST_F(Machine, ScreensAreReadableAndWriteAsPng) {
  headless_run_frames(1);
  EXPECT_NE(headless_screen(0), nullptr);
  EXPECT_NE(headless_screen(1), headless_screen(0));
  std::string png = headless_temporary_directory() + "/top.png";
  ASSERT_EQ(headless_write_png(0, png), 0);
  FILE *file = fopen(png.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char magic[8];
  ASSERT_EQ(fread(magic, 1, 8, file), 8u);
  fclose(file);
  EXPECT_EQ(memcmp(magic, "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST_F(Machine, QuitAfterFramesExitsWithStatusZero) {
  EXPECT_EXIT(
      {
        headless_run_frames(2);
        quit(&nds_system);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SystemFile, ReadsOnlyFilesOfTheExactSize) {
  std::string directory = headless_temporary_directory();
  ASSERT_EQ(mkdir((directory + "/system").c_str(), 0755), 0);
  // A second machine record on the heap: in the program's static data it
  // would push nds_system, and with it the translation cache, out of branch
  // range of the recompiler's runtime, and start-up would stop.
  auto owner = std::make_unique<system_struct>();
  system_struct &machine = *owner;
  snprintf(machine.root_path, sizeof(machine.root_path), "%s", directory.c_str());
  FILE *file = fopen((directory + "/system/short.bin").c_str(), "wb");
  fwrite("abc", 1, 3, file);
  fclose(file);
  file = fopen((directory + "/system/good.bin").c_str(), "wb");
  fwrite("abcd", 1, 4, file);
  fclose(file);

  u8 buffer[4] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_system_file(&machine, "good.bin", buffer, 4), 0);
  EXPECT_EQ(load_system_file(&machine, "short.bin", buffer, 4), -1);
  EXPECT_EQ(load_system_file(&machine, "missing.bin", buffer, 4), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(memcmp(buffer, "abcd", 4), 0);
  EXPECT_EQ(out, "***System file " + directory +
                     "/system/short.bin is the wrong size (should be 4 bytes, is 3)\n"
                     "***Failed to load system file " + directory + "/system/missing.bin.\n");
}

struct whitespace_case {
  const char *input;
  size_t skip;     // offset skip_whitespace returns
  size_t to;       // offset skip_to_whitespace returns
  const char *chomped;
};

TEST(Whitespace, Helpers) {
  const whitespace_case cases[] = {
      {"", 0, 0, ""},
      {" \t\n\v\f\r", 6, 0, ""},
      {"  key = 1  \r\n", 2, 0, "  key = 1"},
      {"name/>", 0, 4, "name/>"},
      {"a>b", 0, 1, "a>b"},
      {"word", 0, 4, "word"},
  };
  for (const whitespace_case &c : cases) {
    std::string text = c.input;
    EXPECT_EQ(skip_whitespace(text.data()) - text.data(), (ptrdiff_t)c.skip) << c.input;
    EXPECT_EQ(skip_to_whitespace(text.data()) - text.data(), (ptrdiff_t)c.to) << c.input;
    EXPECT_EQ(chomp_whitespace(text.data()), 0);
    EXPECT_STREQ(text.c_str(), c.chomped) << c.input;
  }
}

}  // namespace
