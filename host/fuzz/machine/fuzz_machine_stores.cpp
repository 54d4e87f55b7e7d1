// Stores from every source into a real machine: our BIOS and a tiny guest on
// both CPUs, run through the recompiler for a few frames after each reset.
// Each CPU's guest walks a list of stores (address, value, width) that the
// input gives and then spins; cheats run the input's code pairs at the start
// of the frames it names, and a script stores through kelvash.set_ds_memory_*
// in its frame hook. Whatever is stored (I/O registers of either CPU, the
// guest's own code, the BIOS vectors' targets), the emulator must not crash
// and every frame must end: a frame that never ends is the fuzzer's timeout.
// The input's form is in fuzz_stores_form.h.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cheat.h"
#include "cheat_engine.h"
#include "fuzz_machine.h"
#include "fuzz_stores_form.h"
#include "fuzz_support.h"
#include "headless_runner.h"
#include "lua_hook.h"
#include "nds_builder.h"
#include "system.h"

namespace {

// Where each CPU's list of stores lies in main RAM: three words a store,
// ended by a width of 0.
constexpr u32 arm9_list_address = 0x02200000;
constexpr u32 arm7_list_address = 0x02280000;

// The guest, the same ARM code on both CPUs:
//   ldr r4, list            loop: ldr r0, [r4], #4; ldr r1, [r4], #4
//   ldr r2, [r4], #4; cmp r2, #0; beq done; cmp r2, #1; strbeq r1, [r0]
//   cmp r2, #2; strheq r1, [r0]; cmp r2, #4; streq r1, [r0]; b loop
//   done: b done            list: .word <list address>
std::vector<u8> guest_program(u32 list_address) {
  const u32 words[] = {0xE59F4030, 0xE4940004, 0xE4941004, 0xE4942004, 0xE3520000,
                       0x0A000006, 0xE3520001, 0x05C01000, 0xE3520002, 0x01C010B0,
                       0xE3520004, 0x05801000, 0xEAFFFFF3, 0xEAFFFFFE, list_address};
  std::vector<u8> bytes(sizeof(words));
  memcpy(bytes.data(), words, sizeof(words));
  return bytes;
}

void write_game(const std::string &path) {
  nds_builder_struct builder;
  nds_builder_init(&builder);
  builder.title = "STORES";
  builder.game_code = "KFZS";
  builder.arm9 = {guest_program(arm9_list_address), 0x02000000, 0x02000000};
  builder.arm7 = {guest_program(arm7_list_address), 0x03800000, 0x03800000};
  std::vector<u8> image;
  if (nds_builder_build(&builder, &image) != 0) abort();
  std::ofstream(path, std::ios::binary).write((const char *)image.data(), image.size());
}

struct store_record_struct {
  u32 source;
  u32 width;  // 1, 2, 4, or 0 for a cheat's raw code pair
  u32 frame;
  u32 script_arm7;
  u32 address;
  u32 value;
};

u32 read32(const uint8_t *bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((u32)bytes[3] << 24);
}

std::vector<store_record_struct> read_records(const uint8_t *data, size_t size) {
  std::vector<store_record_struct> records;
  for (size_t at = 0; at + FUZZ_STORES_RECORD_SIZE <= size &&
                      records.size() < FUZZ_STORES_RECORDS_MAX;
       at += FUZZ_STORES_RECORD_SIZE) {
    const uint8_t *record = data + at;
    store_record_struct store;
    store.source = record[0] & 3;
    u32 width_code = (record[0] >> 2) & 3;
    store.width = width_code == 3 ? (store.source == FUZZ_STORES_CHEAT ? 0 : 4) : 1u << width_code;
    store.frame = (record[0] >> 4) & 3;
    store.script_arm7 = (record[0] >> 6) & 1;
    u32 raw_address = read32(record + 2);
    store.address = store.width == 0 ? raw_address : fuzz_stores_address(record[1], raw_address);
    store.value = read32(record + 6);
    records.push_back(store);
  }
  return records;
}

void write_guest_list(u32 list_address, const std::vector<store_record_struct> &records,
                      u32 source) {
  u32 *list = (u32 *)(nds_system.memory.main_ram + (list_address & 0x3FFFFF));
  for (const store_record_struct &store : records) {
    if (store.source != source) continue;
    *list++ = store.address;
    *list++ = store.value;
    *list++ = store.width;
  }
  list[2] = 0;
}

const char *width_name(u32 width) { return width == 1 ? "8" : width == 2 ? "16" : "32"; }

// The script's frame hook makes the stores of its records frame by frame.
std::string script_text(const std::vector<store_record_struct> &records) {
  std::string text = "local frame = 0\nfunction on_frame_update()\n";
  // Hexadecimal: Lua's integers are 32 bits here, and a hexadecimal
  // literal wraps where a decimal one above 2^31 would become a float.
  char line[160];
  for (const store_record_struct &store : records) {
    if (store.source != FUZZ_STORES_SCRIPT) continue;
    snprintf(line, sizeof(line), "  if frame == %u then kelvash.set_ds_memory_arm%s_%s(0x%08X, 0x%08X) end\n",
             store.frame, store.script_arm7 ? "7" : "9", width_name(store.width), store.address,
             store.value);
    text += line;
  }
  return text + "  frame = frame + 1\nend\n";
}

struct run_struct {
  const std::vector<store_record_struct> *records;
  u32 frame;
};

// At each frame's line 0, between the CPUs' slices, as the vertical-blank
// step runs cheats: the cheat codes of this frame as one cheat. Its bound is
// a 64th of a frame's, as in the cheat target: a copy of the whole bound
// byte by byte takes a minute a frame in this checked build under qemu.
void run_frame_cheats(system_struct *system, void *data) {
  run_struct *run = (run_struct *)data;
  std::vector<u32> words;
  for (const store_record_struct &store : *run->records) {
    if (store.source != FUZZ_STORES_CHEAT || store.frame != run->frame) continue;
    if (store.width == 0) {
      words.insert(words.end(), {store.address, store.value});
      continue;
    }
    u32 code = store.width == 4 ? 0x00000000 : store.width == 2 ? 0x10000000 : 0x20000000;
    words.insert(words.end(), {0xD3000000, store.address, code, store.value});
  }
  run->frame++;
  if (words.empty()) return;
  u8 enabled = 1;
  char name[] = "fuzz";
  cheat_struct cheat = {words.data(), name, nullptr, (u32)words.size(), 0xFFFFFFFF, &enabled, 0};
  cheat_machine_struct machine = cheat_arm7_machine(system);
  cheat_budget_struct budget = {CHEAT_MAX_STEPS / 64, CHEAT_MAX_BYTES / 64};
  cheat_engine_run(&machine, &cheat, (u32)system->frame_number, &budget);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_machine_hold_addresses();
  char started_in[4096];
  if (getcwd(started_in, sizeof(started_in)) == nullptr) abort();
  std::string directory = fuzz_directory();
  if (!headless_prepare_bios_directory(directory)) abort();
  mkdir((directory + "/config").c_str(), 0755);
  std::ofstream(directory + "/config/kelvash.cfg") << "enable_sound = 0\n";
  write_game(directory + "/stores.nds");
  headless_initialize(directory);
  if (headless_load_game(directory + "/stores.nds") != 0) abort();
  // The machine keeps its directory's full path; inputs and corpora given
  // by relative paths are found from where the program started.
  if (chdir(started_in) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<store_record_struct> records = read_records(data, size);
  headless_reset(1);
  write_guest_list(arm9_list_address, records, FUZZ_STORES_ARM9);
  write_guest_list(arm7_list_address, records, FUZZ_STORES_ARM7);
  std::string text = script_text(records);
  const char *script = fuzz_write_input("stores.lua", (const uint8_t *)text.data(), text.size());
  nds_system.config.enable_lua = 1;
  if (lua_load_script(script) != 0) abort();
  lua_on_load_game("stores");

  u64 frame_before = nds_system.frame_number;
  run_struct run = {&records, 0};
  headless_run_frames(FUZZ_STORES_FRAMES, run_frame_cheats, &run);
  if (nds_system.frame_number != frame_before + FUZZ_STORES_FRAMES) abort();
  return 0;
}
