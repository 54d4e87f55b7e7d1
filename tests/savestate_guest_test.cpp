// Save states with our own guest programs running through the recompiler:
// a loaded state continues exactly as the machine did after saving (memory,
// I/O, both CPUs and both screens), saving again gives the same file,
// compressed states land whole, damaged files are refused while the game
// runs on as if nothing had been tried, and a state made with our
// replacement BIOS switches BIOS images on a machine that uses the console's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu_translate_conventions.h"
#include "headless_runner.h"
#include "nds_file.h"
#include "platform.h"
#include "savestate.h"
#include "savestate_file.h"
#include "scratch_directory.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
std::string machine_directory;
constexpr u32 IRQ_VBLANK_BIT = 1;

// One named piece of the machine, so that a difference says where it is.
struct machine_part_struct {
  std::string name;
  std::vector<u8> bytes;
};

typedef std::vector<machine_part_struct> machine_record_type;

void add_part(machine_record_type &record, const std::string &name, const void *data, size_t size) {
  const u8 *bytes = static_cast<const u8 *>(data);
  record.push_back({name, std::vector<u8>(bytes, bytes + size)});
}

template <typename value_type>
void append(std::vector<u8> &bytes, const value_type &value) {
  const u8 *raw = reinterpret_cast<const u8 *>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof(value));
}

// A CPU as the guest sees it between slices: the pc is its resume block's,
// and the flags live in native_flags and the host V slot while code runs.
std::vector<u8> cpu_bytes(const cpu_struct *cpu, u32 live_flags_only) {
  std::vector<u8> bytes;
  u32 pc = cpu->pc;
  u32 flags =
      (cpu->native_flags & 0xE0000000) | (cpu->save_space[CPU_SAVE_SPACE_GUEST_V] & 0x18000000);
  if (cpu->block_resume_ptr != nullptr) {
    const cpu_block_metadata_struct *resume_block =
        *(cpu_block_metadata_struct **)(cpu->block_resume_ptr - 12);
    pc = resume_block->pc;
    // A flag the resume block sets before it reads it is dead there: a
    // loop's back edge need not store it, so it may hold anything. Q stays.
    if (live_flags_only) flags &= (u32)(resume_block->base_live_flags & 0xF) << 28 | 0x08000000;
  }
  append(bytes, pc);
  append(bytes, (cpu->cpsr & 0x07FFFFDF) | flags);
  append(bytes, cpu->reg);
  append(bytes, cpu->spsr);
  append(bytes, cpu->banked_reg);
  append(bytes, cpu->banked_reg_fiq);
  append(bytes, cpu->mode);
  append(bytes, cpu->state);
  append(bytes, cpu->cycles_remaining);
  append(bytes, cpu->active_interrupts);
  for (const timer_struct &timer : cpu->timers) {
    append(bytes, timer.reload_timestamp);
    append(bytes, timer.reload_value);
    append(bytes, timer.control);
    append(bytes, timer.event_pending);
  }
  return bytes;
}

std::vector<u8> screen_bytes(u32 screen_number) {
  std::vector<u8> bytes;
  const u8 *screen = headless_screen(screen_number);
  u32 pitch = get_screen_pitch(screen_number);
  for (u32 y = 0; y < 192; y++)
    bytes.insert(bytes.end(), screen + y * pitch, screen + y * pitch + 256 * 4);
  return bytes;
}

// With live_flags_only (runs that may have translated different blocks),
// the CPUs' flags count only where their resume block reads them.
machine_record_type record_machine(u32 live_flags_only = 1) {
  memory_struct *memory = &nds_system.memory;
  machine_record_type record;
  add_part(record, "main RAM", memory->main_ram, 0x400000);
  add_part(record, "ITCM", memory->itcm, 0x8000);
  add_part(record, "shared WRAM", memory->wram, 0x8000);
  add_part(record, "DTCM", memory->dtcm, 0x4000);
  add_part(record, "ARM7 WRAM", memory->arm7_wram, sizeof(memory->arm7_wram));
  add_part(record, "VRAM", memory->vram_a, memory->vram_i + 0x4000 - memory->vram_a);
  add_part(record, "palette", memory->palette_ram, sizeof(memory->palette_ram));
  add_part(record, "OAM", memory->oam_ram, sizeof(memory->oam_ram));
  add_part(record, "ARM9 I/O", memory->arm9_io_registers, sizeof(memory->arm9_io_registers));
  add_part(record, "ARM7 I/O", memory->arm7_io_registers, sizeof(memory->arm7_io_registers));
  record.push_back({"ARM9 CPU", cpu_bytes(&nds_system.cpu_arm9, live_flags_only)});
  record.push_back({"ARM7 CPU", cpu_bytes(&nds_system.cpu_arm7, live_flags_only)});
  std::vector<u8> clock;
  append(clock, nds_system.frame_number);
  append(clock, nds_system.global_cycles);
  append(clock, nds_system.scanline_number);
  record.push_back({"frame and cycle counters", clock});
  record.push_back({"top screen", screen_bytes(0)});
  record.push_back({"bottom screen", screen_bytes(1)});
  return record;
}

bool is_screen(const machine_part_struct &part) {
  return part.name.find("screen") != std::string::npos;
}

// The names of the parts that differ ("" when none does); a state does not
// hold the pictures on the screens, so `with_screens` 0 leaves them out.
std::string differing_parts(const machine_record_type &a, const machine_record_type &b,
                            u32 with_screens = 1) {
  std::string names;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (!with_screens && is_screen(a[i])) continue;
    if (a[i].bytes == b[i].bytes) continue;
    // The first differing byte tells which field it is.
    size_t at = 0;
    while (at < a[i].bytes.size() && at < b[i].bytes.size() && a[i].bytes[at] == b[i].bytes[at]) at++;
    names += (names.empty() ? "" : ", ") + a[i].name + " (from byte " + std::to_string(at) + ")";
  }
  return names;
}

std::string system_file(const std::string &name) { return machine_directory + "/system/" + name; }

void copy_file(const std::string &from, const std::string &to) {
  write_whole_file(to, read_whole_file(from));
}

class GuestSavestate : public ::testing::Test {
 protected:
  // The machine of the process runs our replacement BIOS, as the guest
  // program tests do.
  static void SetUpTestSuite() {
    if (!machine_directory.empty()) return;
    machine_directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(machine_directory));
    headless_initialize(machine_directory);
  }

  void SetUp() override {
    config_struct *config = &nds_system.config;
    config->compress_savestates = 0;
    config->savestate_snapshot = 0;
    config->backup_in_savestates = 1;
  }

  void TearDown() override { savestate_wait_for_writer(); }

  // Boots one of our programs with the recompiler.
  static void start_program(const std::string &image) {
    ASSERT_EQ(headless_load_game(build_directory + "/guest/" + image), 0);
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
     [](std::string &f) { f[f.size() - savestate_file_event_types_from_end] = 0x40; },
     "Invalid event list"},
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
