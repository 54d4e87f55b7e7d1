// Damaged and foreign save states loaded while one of our programs runs
// through the recompiler with a save file beside it: the screenshot flag
// flipped, every format version, damage at each section of the body, a state
// of another game and a save chip of another size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backup.h"
#include "guest_machine_record.h"
#include "guest_savestate_fixture.h"
#include "headless_runner.h"
#include "mem_file.h"
#include "savestate.h"
#include "savestate_file.h"
#include "scratch_directory.h"

namespace {




// Each is refused with its message or loads whole; either
// way the game then runs on exactly as a run that never tried the load, and
// the save file is byte-identical afterwards, or replaced whole by the
// state's chip with the old file kept as ".bak".
enum state_outcome { STATE_REFUSED, STATE_LOADS, STATE_REFUSED_OR_RUNS };

struct state_case {
  std::string name;
  u32 compressed;
  u32 snapshots;
  std::function<void(std::string &)> damage;
  state_outcome outcome;
  std::string message;
};

constexpr u32 state_case_save_frame = 5;
constexpr u32 state_case_more_frames = 4;
constexpr u32 case_chip_size = 8192;

std::string dsv_path() { return GuestSavestate::machine_directory() + "/backup/savestate_mix.dsv"; }
std::string dsv_copy_path() { return dsv_path() + ".bak"; }

// The running game's save file: a 512 KB flash image with its footer.
std::string dsv_contents() {
  std::string file(0x80000 + BACKUP_FOOTER_SIZE, '\0');
  for (size_t i = 0; i < 0x80000; i++) file[i] = (char)(i * 7 + (i >> 11));
  backup_struct chip = {};
  chip.address_mask = 0x7FFFF;
  chip.address_bytes = 3;
  backup_build_footer(&chip, reinterpret_cast<u8 *>(&file[0x80000]));
  return file;
}

// Where the body's machine sections start (after the screenshots and the
// save memory), from the machine's own section writers.
std::vector<std::pair<std::string, size_t>> machine_sections() {
  std::vector<u8> image(SAVESTATE_IMAGE_SIZE);
  mem_file_struct stream = {nullptr, nullptr, 0, image.data(), image.data()};
  std::vector<std::pair<std::string, size_t>> sections;
  auto mark = [&](const char *name) {
    sections.push_back({name, (size_t)(stream.buffer_ptr - image.data())});
  };
  system_struct *system = &nds_system;
  mark("ARM9");
  cpu_store_savestate(&system->cpu_arm9, &stream);
  mark("ARM7");
  cpu_store_savestate(&system->cpu_arm7, &stream);
  mark("Memory");
  memory_store_savestate(&system->memory, &stream, SAVESTATE_VERSION);
  mark("Video");
  video_store_savestate(&system->video, &stream, SAVESTATE_VERSION);
  mark("Sound");
  spu_store_savestate(&system->spu, &stream);
  mark("Card");
  gamecard_store_savestate(&system->gamecard, &stream, SAVESTATE_VERSION);
  mark("Spi");
  spi_peripherals_store_savestate(&system->spi_peripherals, &stream, SAVESTATE_VERSION);
  mark("Clock");
  rtc_store_savestate(&system->rtc, &stream, SAVESTATE_VERSION);
  mark("Events");
  event_list_store_savestate(&system->event_list, &stream);
  mark("Counters");
  mark("End");
  sections.back().second += 18;
  return sections;
}

// 256 bytes of 0xFF from the start of a section (fewer at the machine's end;
// an empty section's bytes fall into the next one).
void damage_section(std::string &file, const std::string &section) {
  auto sections = machine_sections();
  for (size_t i = 0; i + 1 < sections.size(); i++) {
    if (sections[i].first != section) continue;
    size_t start = SAVESTATE_HEADER_SIZE + sections[i].second;
    size_t length = std::min<size_t>(256, sections.back().second - sections[i].second);
    for (size_t at = start; at < start + length; at++) file[at] = (char)0xFF;
  }
}

void set_flag(std::string &file, u32 flag, bool on) {
  u32 extensions = savestate_file_word(file, 36);
  savestate_file_set_word(file, 36, on ? (extensions | flag) : (extensions & ~flag));
}

// An 8 KB EEPROM's contents block put in front of the machine.
std::string chip_block() {
  std::string block(BACKUP_DATA_SAVESTATE_HEADER_SIZE, '\0');
  u32 type = BACKUP_TYPE_EEPROM;
  u32 mask = case_chip_size - 1;
  memcpy(&block[0], &type, 4);
  memcpy(&block[4], &mask, 4);
  block[12] = 2;
  for (u32 i = 0; i < case_chip_size; i++) block.push_back((char)(0x30 + i % 53));
  return block;
}

void add_chip(std::string &file) {
  file.insert(SAVESTATE_HEADER_SIZE, chip_block());
  set_flag(file, SAVESTATE_EXTENSION_BACKUP, true);
  savestate_file_seal(file);
}

std::vector<state_case> state_cases() {
  std::vector<state_case> cases = {
      {"SnapshotFlagCleared", 0, 1,
       [](std::string &f) { set_flag(f, SAVESTATE_EXTENSION_SNAPSHOT, false); }, STATE_REFUSED,
       "does not match its header"},
      {"SnapshotFlagClearedNoChecksum", 0, 1,
       [](std::string &f) {
         set_flag(f, SAVESTATE_EXTENSION_SNAPSHOT, false);
         savestate_file_clear_crc_flag(f);
       },
       STATE_REFUSED, "does not match its header"},
      {"SnapshotFlagSetWithoutScreens", 1, 0,
       [](std::string &f) { set_flag(f, SAVESTATE_EXTENSION_SNAPSHOT, true); }, STATE_REFUSED,
       "Savestate is cut short"},
      {"AnotherGame", 0, 0, [](std::string &f) { savestate_file_set_word(f, 52, 0x45555141); },
       STATE_REFUSED, "belongs to the game AQUE (code 45555141), not to the running game KSME"},
      {"MainRamZeroed", 0, 0,
       [](std::string &f) {
         size_t memory = SAVESTATE_HEADER_SIZE + machine_sections()[2].second;
         std::fill(f.begin() + memory, f.begin() + memory + 0x100000, '\0');
       },
       STATE_REFUSED, "Savestate is damaged"},
      {"ArmNineRegistersNoChecksum", 0, 0,
       [](std::string &f) {
         damage_section(f, "ARM9");
         savestate_file_clear_crc_flag(f);
       },
       STATE_REFUSED, "ERROR: Savestate ARM9 "},
      // A pc where the ARM9 finds nothing: refused, or run as the console
      // would run it.
      {"ArmNinePcWithoutMemoryNoChecksum", 0, 0,
       [](std::string &f) {
         savestate_file_set_word(f, SAVESTATE_HEADER_SIZE + 193, 0x10000000);
         savestate_file_clear_crc_flag(f);
       },
       STATE_REFUSED_OR_RUNS, "ARM9 pc 10000000"},
      {"ChipOfAnotherSize", 0, 0, add_chip, STATE_LOADS, ""},
      {"ChipOfAnotherSizeWithAnEarlierCopy", 0, 0,
       [](std::string &f) {
         add_chip(f);
         write_whole_file(dsv_copy_path(), "an earlier save");
       },
       STATE_REFUSED, "already holds an earlier save"},
  };
  for (u32 version = 0; version <= 17; version++) {
    u32 value = version == 17 ? 0xFFFFFFFF : version;
    // 16 and later versions read as 16; every older one holds fewer bytes
    // (version 15's CP15 section lacks the trace process ID, version 14's
    // clock section the written registers, version 13's geometry section
    // the stack pointer and error flag).
    bool loads = value >= 16;
    cases.push_back({version == 17 ? "VersionAllOnes" : "Version" + std::to_string(version),
                     version & 1,
                     0, [value](std::string &f) { savestate_file_set_word(f, 32, value); },
                     loads ? STATE_LOADS : STATE_REFUSED, loads ? "" : "does not match its header"});
  }
  for (const char *section :
       {"ARM9", "ARM7", "Memory", "Video", "Sound", "Card", "Spi", "Clock", "Events", "Counters"}) {
    std::string name = section;
    cases.push_back({"Damaged" + name, 0, 0,
                     [name](std::string &f) { damage_section(f, name); }, STATE_REFUSED,
                     "Savestate is damaged"});
  }
  return cases;
}

class GuestStateTable : public GuestSavestate, public ::testing::WithParamInterface<state_case> {
 protected:
  void TearDown() override {
    GuestSavestate::TearDown();
    unlink(dsv_copy_path().c_str());
    nds_system.config.savestate_snapshot = 0;
  }

  // Our program with its save file, at the frame where the state is made.
  static void start() {
    // A reset keeps the CPUs' banked registers and saved status words, as
    // the console does; a case that took an exception must not leave them
    // to the next, which is compared with a run from a fresh process.
    for (cpu_struct *cpu : {&nds_system.cpu_arm9, &nds_system.cpu_arm7}) {
      memset(cpu->banked_reg, 0, sizeof(cpu->banked_reg));
      memset(cpu->banked_reg_fiq, 0, sizeof(cpu->banked_reg_fiq));
      memset(cpu->spsr, 0, sizeof(cpu->spsr));
    }
    write_whole_file(dsv_path(), dsv_contents());
    unlink(dsv_copy_path().c_str());
    testing::internal::CaptureStdout();
    start_program("savestate_mix.nds");
    headless_run_frames(state_case_save_frame);
    testing::internal::GetCapturedStdout();
  }

  // Closing the game writes what the chip has pending.
  static void close_save_file() {
    backup_struct *backup = &nds_system.gamecard.backup;
    testing::internal::CaptureStdout();
    if (backup->write_frame_counter != 0) backup_save(backup);
    testing::internal::GetCapturedStdout();
  }

  // The machine a few frames on when no load is tried.
  static const machine_record_type &untried() {
    static machine_record_type record;
    if (record.empty()) {
      start();
      headless_run_frames(state_case_more_frames);
      record = record_machine();
    }
    return record;
  }
};

TEST_P(GuestStateTable, RefusedOrLoadedAndTheGameAndSaveFileGoOn) {
  const state_case &c = GetParam();
  const machine_record_type &expected = untried();
  start();
  config_struct *config = &nds_system.config;
  config->compress_savestates = c.compressed;
  config->savestate_snapshot = c.snapshots;
  std::vector<u16> top(256 * 192, 0x1234), bottom(256 * 192, 0x4321);
  EXPECT_EQ(save_state_index(&nds_system, 7, top.data(), bottom.data()), 0);
  savestate_wait_for_writer();
  std::string file = read_whole_file(savestate_file_slot_path(7));
  ASSERT_EQ((savestate_file_word(file, 36) & SAVESTATE_EXTENSION_SNAPSHOT) != 0, c.snapshots != 0);
  c.damage(file);
  write_whole_file(savestate_file_slot_path(8), file);
  std::string copy_before = access(dsv_copy_path().c_str(), F_OK) == 0
                                ? read_whole_file(dsv_copy_path()) : "";

  machine_record_type before = record_machine(0);
  testing::internal::CaptureStdout();
  s32 result = load_slot(8);
  std::string out = testing::internal::GetCapturedStdout();
  bool refused = result != 0;
  if (c.outcome == STATE_LOADS) {
    EXPECT_EQ(result, 0) << out;
  }
  if (c.outcome == STATE_REFUSED) {
    EXPECT_EQ(result, -1) << out;
  }
  if (refused) {
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find(" ERROR: Savestate load failed."), std::string::npos) << out;
  }
  if (refused || c.outcome == STATE_LOADS) {
    // Made and loaded at the same frame: a loaded state gives the same machine.
    EXPECT_EQ(differing_parts(before, record_machine(0)), "");
    headless_run_frames(state_case_more_frames);
    EXPECT_EQ(differing_parts(expected, record_machine()), "");
  } else {
    headless_run_frames(state_case_more_frames);
  }
  EXPECT_EQ(nds_system.frame_number, (u64)(state_case_save_frame + state_case_more_frames));

  close_save_file();
  std::string dsv = read_whole_file(dsv_path());
  if (c.name != "ChipOfAnotherSize") {
    EXPECT_TRUE(dsv == dsv_contents());
    EXPECT_EQ(access(dsv_copy_path().c_str(), F_OK) == 0 ? read_whole_file(dsv_copy_path()) : "",
              copy_before);
    return;
  }
  // The state's chip, whole, with the footer of an 8 KB EEPROM.
  backup_struct chip = {};
  chip.address_mask = case_chip_size - 1;
  chip.address_bytes = 2;
  std::string footer(BACKUP_FOOTER_SIZE, '\0');
  backup_build_footer(&chip, reinterpret_cast<u8 *>(&footer[0]));
  EXPECT_TRUE(dsv == chip_block().substr(BACKUP_DATA_SAVESTATE_HEADER_SIZE) + footer);
  EXPECT_TRUE(read_whole_file(dsv_copy_path()) == dsv_contents());
  EXPECT_NE(access((dsv_path() + ".tmp").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(States, GuestStateTable, ::testing::ValuesIn(state_cases()),
                         [](const ::testing::TestParamInfo<state_case> &info) {
                           return info.param.name;
                         });

}  // namespace
