// Save states with our own guest programs running through the recompiler:
// a loaded state continues exactly as the machine did after saving (memory,
// I/O, both CPUs and both screens), saving again gives the same file,
// compressed states land whole, damaged files are refused while the game
// runs on as if nothing had been tried, a state made with our replacement
// BIOS switches BIOS images on a machine that uses the console's, stopped
// timers keep their counts through a state, and the real states that seed
// the state reader's fuzz target still load. The table
// of damaged and foreign states is savestate_table_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu_translate_conventions.h"
#include "guest_machine_record.h"
#include "guest_savestate_fixture.h"
#include "headless_runner.h"
#include "../guest/include/kelvash_guest_result.h"
#include "menu.h"
#include "menu_script.h"
#include "menu_surface.h"
#include "nds_file.h"
#include "platform.h"
#include "savestate.h"
#include "savestate_file.h"
#include "scratch_directory.h"

namespace {

constexpr u32 IRQ_VBLANK_BIT = 1;


void copy_file(const std::string &from, const std::string &to) {
  write_whole_file(to, read_whole_file(from));
}


struct round_trip_case {
  const char *image;
  u32 save_frame;
  u32 more_frames;
  u32 compressed;
  // Parts that must have changed between the save and the record, so that
  // the comparison shows something.
  const char *changing;
};

class GuestRoundTrip : public GuestSavestate,
                       public ::testing::WithParamInterface<round_trip_case> {};

// Save at frame N, run M frames and record; load, run M frames again: the
// machine and both screens are what they were the first time.
TEST_P(GuestRoundTrip, LoadedStateContinuesIdentically) {
  const round_trip_case &c = GetParam();
  start_program(c.image);
  nds_system.config.compress_savestates = c.compressed;
  headless_run_frames(c.save_frame);
  machine_record_type at_save = record_machine(0);
  save_slot(0);
  headless_run_frames(c.more_frames);
  machine_record_type first = record_machine();

  // What the running machine keeps outside the state must not leak into
  // the loaded one: the guest flags held for translated code and the
  // pending-interrupt summary.
  for (cpu_struct *cpu : {&nds_system.cpu_arm9, &nds_system.cpu_arm7}) {
    cpu->native_flags ^= 0xE0000000;
    cpu->save_space[CPU_SAVE_SPACE_GUEST_V] ^= 0x18000000;
    cpu->active_interrupts = IRQ_VBLANK_BIT;
  }
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_slot(0), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(differing_parts(at_save, record_machine(0), 0), "");
  headless_run_frames(c.more_frames);
  machine_record_type second = record_machine();

  EXPECT_EQ(differing_parts(first, second), "");
  std::string changed = differing_parts(at_save, first);
  for (const char *part : {"main RAM", c.changing})
    EXPECT_NE(changed.find(part), std::string::npos) << part << " did not change: " << changed;
}

INSTANTIATE_TEST_SUITE_P(
    OurPrograms, GuestRoundTrip,
    ::testing::Values(round_trip_case{"savestate_mix.nds", 5, 4, 0, "top screen"},
                      round_trip_case{"savestate_mix.nds", 6, 3, 1, "bottom screen"},
                      round_trip_case{"demo.nds", 8, 5, 0, "OAM"},
                      round_trip_case{"bench_busy.nds", 4, 3, 0, "ARM7 WRAM"},
                      round_trip_case{"bench_busy.nds", 5, 2, 1, "ARM7 CPU"},
                      round_trip_case{"vblank_irq.nds", 6, 4, 0, "DTCM"}),
    [](const ::testing::TestParamInfo<round_trip_case> &info) {
      std::string name = info.param.image;
      name = name.substr(0, name.find('.'));
      return name + (info.param.compressed ? "_compressed" : "_plain");
    });

TEST_F(GuestSavestate, SaveLoadSaveGivesTheSameFile) {
  for (const char *image : {"savestate_mix.nds", "bench_busy.nds"}) {
    SCOPED_TRACE(image);
    start_program(image);
    headless_run_frames(6);
    std::string first = save_slot(1);
    headless_run_frames(3);
    std::string later = save_slot(2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(load_slot(1), 0);
    testing::internal::GetCapturedStdout();
    std::string second = save_slot(2);
    ASSERT_GT(first.size(), 64u + 0x400000u);
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == later);
  }
}

u32 result_word(u32 block, u32 index) { return headless_load32(&nds_system.cpu_arm9, block + 4 * index); }

// Runs frames until both CPUs' programs report at least `progress`.
bool run_until_progress(u32 progress, u32 frame_limit) {
  for (u32 frame = 0; frame < frame_limit; frame++) {
    if (result_word(KELVASH_RESULT_ARM9_ADDRESS, 3) >= progress &&
        result_word(KELVASH_RESULT_ARM7_ADDRESS, 3) >= progress)
      return true;
    headless_run_frames(1);
  }
  return false;
}

// timer_stop.nds stops timers on both CPUs with counts a start would not
// give (a new reload value written after the stop waits for the next
// start). A state saved then is loaded into the same program started
// afresh, its timers running again; the counts it reads eight frames
// later are the stopped ones, with no start in between.
TEST_F(GuestSavestate, StoppedTimersKeepTheirCountsThroughAState) {
  start_program("timer_stop.nds");
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS})
    memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(block), 0,
           sizeof(kelvash_result_struct));
  ASSERT_TRUE(run_until_progress(2, 60));
  save_slot(3);
  headless_reset(1);
  headless_run_frames(4);
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_slot(3), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(run_until_progress(3, 30));
  // Timers 0-3 at the end: timer 0 stopped at 0xFFF4, timer 1 at its reload
  // value 0x4321 (started with nothing to count), timer 2 at 2, timer 3 at
  // 0x1237 (started and stopped at once at F/1024).
  const u32 kept[4] = {0xFFF4, 0x4321, 0x0002, 0x1237};
  for (u32 block : {KELVASH_RESULT_ARM9_ADDRESS, KELVASH_RESULT_ARM7_ADDRESS}) {
    const char *cpu = block == KELVASH_RESULT_ARM9_ADDRESS ? "ARM9" : "ARM7";
    ASSERT_EQ(result_word(block, 7), 21u) << cpu;
    for (u32 n = 0; n < 4; n++)
      EXPECT_EQ(result_word(block, 8 + 17 + n), kept[n]) << cpu << " timer " << n;
    EXPECT_EQ(result_word(block, 1), static_cast<u32>(KELVASH_RESULT_PASS))
        << cpu << ": " << result_word(block, 5) << " checks failed, first " << result_word(block, 6);
  }
}

// "Save state" in the menu hands the file to the writer thread; the menu
// draws again at once. The preview beside the entry must show the state
// just saved at that very draw, not the slot as it was until the next key:
// the picture right after saving is the one after moving away and back,
// and it shows the screens (not "(No savestate)").
TEST_F(GuestSavestate, MenuPreviewShowsTheStateJustSavedAtOnce) {
  start_program("demo.nds");
  headless_run_frames(30);
  // The script's set-up puts default settings and a fake clock in place;
  // the machine gets its own back for the tests after this one.
  config_struct machine_config = nds_system.config;
  SDL_input_clock_struct machine_clock = SDL_input_clock;
  menu_script_setup();
  config_struct *config = &nds_system.config;
  config->compress_savestates = 1;
  config->savestate_snapshot = 1;
  config->savestate_number = 7;
  unlink(savestate_file_slot_path(7).c_str());
  static picture_image just_saved, later;
  std::vector<menu_script_step> steps = menu_keys(SDLK_DOWN, 5);  // Save state
  steps.push_back(menu_key(SDLK_RETURN));
  steps.push_back(menu_check([] { just_saved = menu_script_surface(); }));
  steps.push_back(menu_key(SDLK_DOWN));
  steps.push_back(menu_key(SDLK_UP));
  steps.push_back(menu_check([] { later = menu_script_surface(); }));
  steps.push_back(menu_key(SDLK_ESCAPE));
  menu_script_start(steps);
  testing::internal::CaptureStdout();
  menu(&nds_system, 0);
  testing::internal::GetCapturedStdout();
  nds_system.config = machine_config;
  SDL_input_clock = machine_clock;
  EXPECT_EQ(menu_script_remaining(), 0u);
  ASSERT_FALSE(later.rgb.empty());
  u32 differing = 0, coloured = 0;
  for (u32 y = 48; y < 432; y++)
    for (u32 x = 472; x < 728; x++) {
      u16 pixel = menu_surface_pixel(later, x, y);
      differing += pixel != menu_surface_pixel(just_saved, x, y);
      coloured += pixel != 0x0000 && pixel != 0xFFFF;
    }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(coloured, 1000u) << "the preview shows no screens";
  std::string screens = KELVASH_BINARY_DIR "/screens";
  mkdir(screens.c_str(), 0755);
  png_image_write(screens + "/menu_savestate_preview_after_saving.png", just_saved);
}

TEST_F(GuestSavestate, CompressedSavesBackToBackBothLandWhole) {
  start_program("demo.nds");
  headless_run_frames(7);
  nds_system.config.compress_savestates = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(save_state_index(&nds_system, 3, nullptr, nullptr), 0);
  EXPECT_EQ(save_state_index(&nds_system, 4, nullptr, nullptr), 0);
  savestate_wait_for_writer();
  testing::internal::GetCapturedStdout();
  nds_system.config.compress_savestates = 0;
  std::string plain = save_slot(5);

  for (u32 slot : {3u, 4u}) {
    SCOPED_TRACE(slot);
    std::string compressed = read_whole_file(savestate_file_slot_path(slot));
    ASSERT_GT(compressed.size(), 68u);
    EXPECT_EQ(compressed.size(), 64u + 4u + savestate_file_word(compressed, 64));
    EXPECT_NE(savestate_file_word(compressed, 36) & SAVESTATE_EXTENSION_COMPRESS, 0u);
    EXPECT_TRUE(savestate_file_body(compressed) == plain.substr(64));
    EXPECT_LT(compressed.size(), plain.size() / 4);
  }
}

// Damaged files, refused while the program runs: the machine must go on
// exactly as a run that never tried the load.
struct damage_case {
  const char *name;
  u32 compressed;
  std::function<void(std::string &)> damage;
  const char *message;
};

const damage_case damage_cases[] = {
    {"MagicByte", 0, [](std::string &f) { f[11] = (char)(f[11] ^ 1); }, "Not a Kelvash savestate"},
    {"Truncated", 0, [](std::string &f) { f.resize(f.size() - 4096); }, "cut short"},
    {"HugeCompressedLength", 1, [](std::string &f) { savestate_file_set_word(f, 64, 0xFFFFFFF0); },
     "does not fit the file"},
    {"EventTypeOutOfRange", 0,
     [](std::string &f) {
       f[f.size() - savestate_file_event_types_from_end] = 0x40;
       savestate_file_clear_crc_flag(f);
     },
     "Invalid event list"},
    {"EventTypeWithChecksum", 0,
     [](std::string &f) { f[f.size() - savestate_file_event_types_from_end] = 0x40; },
     "Savestate is damaged"},
};

constexpr u32 frames_before_damage = 5;
constexpr u32 frames_after_damage = 4;

class GuestDamaged : public GuestSavestate, public ::testing::WithParamInterface<damage_case> {
 protected:
  // Runs our busiest program, saves a state at a fixed frame and, with a case, loads
  // the damaged state at once; then runs on and records the machine.
  static machine_record_type run(const damage_case *c) {
    start_program("savestate_mix.nds");
    headless_run_frames(frames_before_damage);
    nds_system.config.compress_savestates = c ? c->compressed : 0;
    std::string file = save_slot(7);
    if (c != nullptr) {
      c->damage(file);
      write_whole_file(savestate_file_slot_path(8), file);
      machine_record_type before = record_machine();
      testing::internal::CaptureStdout();
      EXPECT_EQ(load_slot(8), -1);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find(c->message), std::string::npos) << out;
      EXPECT_NE(out.find(" ERROR: Savestate load failed."), std::string::npos) << out;
      EXPECT_EQ(differing_parts(before, record_machine()), "");
    }
    headless_run_frames(frames_after_damage);
    return record_machine();
  }
};

TEST_P(GuestDamaged, RefusedAndTheGameRunsOnUnchanged) {
  machine_record_type untried = run(nullptr);
  machine_record_type tried = run(&GetParam());
  EXPECT_EQ(nds_system.frame_number, (u64)(frames_before_damage + frames_after_damage));
  EXPECT_EQ(differing_parts(untried, tried), "");
}

INSTANTIATE_TEST_SUITE_P(Files, GuestDamaged, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<damage_case> &info) {
                           return std::string(info.param.name);
                         });

// The real states of our programs that seed the state reader's fuzz target
// (tests/data/savestates): each loads into the program that made it, so the
// seeds stay states of the current format. With KELVASH_WRITE_SEED_STATES
// set to a directory, the states are made there first.
TEST_F(GuestSavestate, SeedStatesOfOurProgramsLoad) {
  struct seed_state {
    const char *image;
    const char *file;
    u32 frames;
    u32 snapshots;
  };
  const seed_state seeds[] = {{"savestate_mix.nds", "savestate_mix.kss", 5, 1},
                              {"vblank_irq.nds", "vblank_irq.kss", 3, 0}};
  const char *write_to = getenv("KELVASH_WRITE_SEED_STATES");
  for (const seed_state &seed : seeds) {
    SCOPED_TRACE(seed.file);
    testing::internal::CaptureStdout();
    start_program(seed.image);
    headless_run_frames(seed.frames);
    testing::internal::GetCapturedStdout();
    std::string path = std::string(KELVASH_SOURCE_DIR) + "/tests/data/savestates/" + seed.file;
    if (write_to != nullptr) {
      path = std::string(write_to) + "/" + seed.file;
      nds_system.config.compress_savestates = 1;
      nds_system.config.savestate_snapshot = seed.snapshots;
      std::vector<u16> top(256 * 192), bottom(256 * 192);
      for (size_t i = 0; i < top.size(); i++) {
        top[i] = (u16)(i / 256 * 0x21);
        bottom[i] = (u16)(i % 256 * 0x401);
      }
      save_state_index(&nds_system, 40, top.data(), bottom.data());
      savestate_wait_for_writer();
      nds_system.config.savestate_snapshot = 0;
      copy_file(savestate_file_slot_path(40), path);
    }
    std::string state = read_whole_file(path);
    ASSERT_GT(state.size(), 64u);
    EXPECT_NE(savestate_file_word(state, 36) & SAVESTATE_EXTENSION_CRC32, 0u);
    write_whole_file(savestate_file_slot_path(41), state);
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_slot(41), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(nds_system.frame_number, seed.frames);
  }
}

// A machine that uses the console's BIOS files: copies of our replacement
// images stand in for them, so that the guest runs on either set.
class GuestBiosSwitch : public GuestSavestate {
 protected:
  void SetUp() override {
    GuestSavestate::SetUp();
    copy_file(system_file("kelvash_bios_arm9.bin"), system_file("nds_bios_arm9.bin"));
    copy_file(system_file("kelvash_bios_arm7.bin"), system_file("nds_bios_arm7.bin"));
  }

  // The process's machine goes back to the replacement BIOS.
  void TearDown() override {
    GuestSavestate::TearDown();
    std::string hidden = system_file("kelvash_bios_arm9.hidden");
    if (access(hidden.c_str(), F_OK) == 0)
      rename(hidden.c_str(), system_file("kelvash_bios_arm9.bin").c_str());
    memory_struct *memory = &nds_system.memory;
    std::string arm9 = read_whole_file(system_file("kelvash_bios_arm9.bin"));
    std::string arm7 = read_whole_file(system_file("kelvash_bios_arm7.bin"));
    memcpy(memory->arm9_bios, arm9.data(), sizeof(memory->arm9_bios));
    memcpy(memory->arm7_bios, arm7.data(), sizeof(memory->arm7_bios));
    memory->custom_bios_loaded = 3;
    unlink(system_file("nds_bios_arm9.bin").c_str());
    unlink(system_file("nds_bios_arm7.bin").c_str());
  }

  // Saves the running program with the replacement BIOS into slot 30 and the
  // same state marked as made with the console BIOS into slot 31.
  static void write_states() {
    start_program("savestate_mix.nds");
    ASSERT_EQ(nds_system.memory.custom_bios_loaded, 3);
    headless_run_frames(6);
    std::string file = save_slot(30);
    ASSERT_EQ(savestate_file_word(file, 36) & 0xC, 0xCu);
    savestate_file_set_word(file, 36, savestate_file_word(file, 36) & ~0xCu);
    write_whole_file(savestate_file_slot_path(31), file);
  }

  // Loads slot 31: the machine uses the console BIOS files from then on.
  static std::string become_console_machine() {
    testing::internal::CaptureStdout();
    s32 result = load_slot(31);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(nds_system.memory.custom_bios_loaded, 0);
    return out;
  }
};

TEST_F(GuestBiosSwitch, ReplacementBiosStateLoadsOnConsoleBiosMachine) {
  write_states();
  headless_run_frames(5);
  machine_record_type expected = record_machine();

  std::string out = become_console_machine();
  EXPECT_NE(out.find(" Switching from custom ARM9 BIOS to NDS ARM9 BIOS."), std::string::npos)
      << out;
  EXPECT_NE(out.find(" Switching from custom ARM7 BIOS to NDS ARM7 BIOS."), std::string::npos);
  headless_run_frames(3);
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_slot(30), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("custom BIOS in savestate: 3, current: 0, change: 3"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" Switching from NDS ARM9 BIOS to custom ARM9 BIOS."), std::string::npos);
  EXPECT_NE(out.find(" Switching from NDS ARM7 BIOS to custom ARM7 BIOS."), std::string::npos);
  EXPECT_EQ(nds_system.memory.custom_bios_loaded, 3);
  // The game's logo and its checksum are in the replacement BIOS again.
  EXPECT_EQ(memcmp(nds_system.memory.arm9_bios + 0x20, nds_system.gamecard.nds_file->data + 0xC0,
                   158),
            0);
  headless_run_frames(5);
  EXPECT_EQ(differing_parts(expected, record_machine()), "");
}

TEST_F(GuestBiosSwitch, WithoutTheReplacementImageTheLoadFailsAndTheGameRunsOn) {
  write_states();
  // The run that never tries the load.
  become_console_machine();
  headless_run_frames(3);
  headless_run_frames(4);
  machine_record_type untried = record_machine();

  become_console_machine();
  headless_run_frames(3);
  ASSERT_EQ(rename(system_file("kelvash_bios_arm9.bin").c_str(),
                   system_file("kelvash_bios_arm9.hidden").c_str()),
            0);
  machine_record_type before = record_machine();
  testing::internal::CaptureStdout();
  EXPECT_EQ(load_slot(30), -2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Couldn't switch ARM9 BIOS for savestate."), std::string::npos) << out;
  EXPECT_NE(out.find(" ERROR: Savestate load failed."), std::string::npos) << out;
  EXPECT_EQ(nds_system.memory.custom_bios_loaded, 0);
  EXPECT_EQ(differing_parts(before, record_machine()), "");
  headless_run_frames(4);
  EXPECT_EQ(differing_parts(untried, record_machine()), "");
}

}  // namespace
