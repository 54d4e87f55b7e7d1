// The cheat code interpreter against a small machine: 64 KB of memory seen
// at every address (the address's low 16 bits), whose first 4 KB count as
// translated code. An input is a cheat list: its first byte gives the number
// of cheats (1 to 8) and the folder type they share, the rest are the code
// words, dealt out in turn. The cheats run for three frames, each within a
// bound a sixty-fourth of the program's (so that inputs run quickly; the
// bound's code is the same): whatever the codes, every access stays inside
// the memory and no frame stores more bytes than the bound.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cheat_engine.h"
#include "fuzz_support.h"

namespace {

constexpr u32 memory_size = 0x10000;
constexpr u32 code_size = 0x1000;

struct small_machine {
  u8 memory[memory_size];
  u32 loads;
  u32 stored_bytes;
  u32 modified;
};

u32 small_load(void *context, u32 address, u32 width) {
  small_machine *machine = (small_machine *)context;
  machine->loads++;
  u32 value = 0;
  for (u32 i = 0; i < width; i++) value |= machine->memory[(address + i) & (memory_size - 1)] << (8 * i);
  return value;
}

u32 small_store(void *context, u32 address, u32 value, u32 width) {
  small_machine *machine = (small_machine *)context;
  machine->stored_bytes += width;
  address &= ~(width - 1);
  u32 code_bits = 0;
  for (u32 i = 0; i < width; i++) {
    u32 at = (address + i) & (memory_size - 1);
    u8 byte = (u8)(value >> (8 * i));
    if (at < code_size && machine->memory[at] != byte) code_bits = 1;
    machine->memory[at] = byte;
  }
  return code_bits;
}

void small_modified_code(void *context, u32 code_bits) {
  if (code_bits != 1) abort();
  ((small_machine *)context)->modified++;
}

constexpr cheat_budget_struct fuzz_budget = {CHEAT_MAX_STEPS / 64, CHEAT_MAX_BYTES / 64};

}  // namespace

// Standard output (a stopped cheat's line) is silenced by the support code.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  u32 count = (data[0] & 7) + 1;
  u8 folder_type = data[0] & 0x80 ? CHEAT_FOLDER_TYPE_ONE_ACTIVE : 0;
  std::vector<std::vector<u32>> words(count);
  for (size_t at = 1, word = 0; at + 4 <= size; at += 4, word++) {
    u32 value;
    memcpy(&value, data + at, 4);
    words[word % count].push_back(value);
  }

  // The cheats stand in a listing with one folder that holds the odd ones.
  std::vector<cheat_struct> cheats(count);
  std::vector<cheat_struct *> active(count);
  std::vector<u8> enabled(count, 1);
  cheat_folder_struct folder = {};
  folder.type = folder_type;
  folder.entries = count / 2;
  for (u32 i = 0; i < count; i++) {
    cheats[i].data = words[i].data();
    cheats[i].data_length = (u32)words[i].size();
    cheats[i].name = (char *)"fuzz";
    cheats[i].folder_id = i & 1 ? 0 : 0xFFFFFFFF;
    cheats[i].enable_ptr = &enabled[i];
    active[i] = &cheats[i];
  }
  cheat_directory_struct directory = {};
  directory.listing_loaded = 1;
  directory.current_listing.cheats = cheats.data();
  directory.current_listing.num_cheats = count;
  directory.current_listing.folders = &folder;
  directory.current_listing.num_folders = 1;
  directory.active_cheats = active.data();
  directory.num_active_cheats = count;

  static small_machine machine;
  memset(&machine, 0, sizeof(machine));
  for (u32 i = 0; i < memory_size; i++) machine.memory[i] = (u8)(i * 7);
  cheat_machine_struct calls = {&machine, small_load, small_store, small_modified_code};
  for (u32 frame = 0; frame < 3; frame++) {
    machine.stored_bytes = 0;
    cheat_engine_run_active(&calls, &directory, frame, fuzz_budget);
    if (machine.stored_bytes > fuzz_budget.bytes) abort();
  }
  return 0;
}
