// The machine's sections of a save state (CPUs, memory and DMA, IPC, CP15,
// both 2D engines and the geometry engine, sound, card and save chip, SPI
// devices and firmware, clock, events and the frame counters) loaded by the
// real loader into the running machine. The header, the checksum and the
// length are made right for every input (fuzz_machine.h), so each one reaches
// the sections. Whatever they hold, loading must not crash or touch memory
// it does not own; a refused state leaves the machine exactly as it was, and
// a state that loads is one the machine saves and loads back unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_machine.h"
#include "mem_file.h"
#include "savestate.h"
#include "system.h"
#include "system_savestate.h"

namespace {

// The running machine's sections, room for the machine's sections now, and
// for those of a machine just loaded. All are made before the first input:
// libFuzzer runs an input again when it allocates more than it frees.
u8 *running;
u32 running_size;
u8 *now;
u8 *loaded;
// The loader's buffers, kept from one input to the next: fresh ones of 6.5
// MB each cost more under qemu-arm than the rest of a load.
savestate_load_room_struct room;

void check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

bool machine_is(const u8 *image, u32 size) {
  return fuzz_machine_store(now) == size && memcmp(now, image, size) == 0;
}

s32 load_sections(u8 *image, u32 size) {
  mem_file_struct stream = {nullptr, nullptr, 0, image, image};
  s32 result = system_load_savestate(&nds_system, &stream, SAVESTATE_VERSION);
  if (result == 0)
    check(stream.buffer_ptr == image + size, "the sections did not end where they were stored");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_machine_start();
  running = static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  now = static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  loaded = static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  room.image = static_cast<u8 *>(calloc(1, SAVESTATE_IMAGE_SIZE));
  room.rollback = static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  if (running == nullptr || now == nullptr || loaded == nullptr || room.image == nullptr ||
      room.rollback == nullptr)
    abort();
  running_size = fuzz_machine_store(running);
  // The running machine's own state goes through the loader once before the
  // first input: a harness whose own state did not load would find nothing,
  // and what the loader makes once (the CPU check's copy of a CPU) is made
  // here, not in the first input, which libFuzzer would run twice as leaking.
  std::vector<u8> own = fuzz_machine_input(SAVESTATE_VERSION, running, running_size);
  const char *path = fuzz_machine_write_state(own.data(), own.size());
  check(load_state_in_room(&nds_system, path, nullptr, nullptr, 0, &room) == 0,
        "the running machine's own state does not load");
  check(machine_is(running, running_size), "the running machine's own state loads as another");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_machine_write_state(data, size);
  if (load_state_in_room(&nds_system, path, nullptr, nullptr, 0, &room) != 0) {
    check(machine_is(running, running_size), "a refused state changed the machine");
    return 0;
  }
  // The loaded machine's own state, loaded again, gives the same machine.
  u32 loaded_size = fuzz_machine_store(loaded);
  check(load_sections(loaded, loaded_size) == 0, "the loaded machine's own state does not load");
  check(machine_is(loaded, loaded_size), "the loaded machine's own state loads as another");
  check(load_sections(running, running_size) == 0, "the running machine's state does not load");
  return 0;
}
