// Saving and loading states many times over keeps memory flat: every
// writer thread ends and leaves nothing behind, and every image, rollback
// copy and compression buffer is freed. The allocator's count of bytes in
// use, the process's threads and its resident memory are compared after a
// warm-up and after a hundred more cycles; a cycle that kept even a
// kilobyte of the program's memory would show.
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <string>

#include "guest_savestate_fixture.h"

namespace {

// Bytes handed out by malloc and not yet freed, in every arena and in
// mapped chunks.
size_t bytes_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A field of /proc/self/status in kilobytes (or a count), 0 when missing.
u32 status_field(const char *name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t length = strlen(name);
  while (std::getline(status, line))
    if (line.compare(0, length, name) == 0) return (u32)std::stoul(line.substr(length));
  return 0;
}

class SavestateMemory : public GuestSavestate {
 protected:
  // One cycle as a player makes it: a frame, a save (its writer finished),
  // and every fifth cycle a load of what was saved.
  void cycles(u32 count, u32 compressed) {
    nds_system.config.compress_savestates = compressed;
    for (u32 i = 0; i < count; i++) {
      headless_run_frames(1);
      ASSERT_EQ(save_state_index(&nds_system, 0, nullptr, nullptr), 0);
      savestate_wait_for_writer();
      if (i % 5 == 4) {
        ASSERT_EQ(load_slot(0), 0);
      }
    }
  }
};

TEST_F(SavestateMemory, HundredsOfSavesAndLoadsKeepMemoryAndThreadsFlat) {
  start_program("savestate_mix.nds");
  // Compressed states use zlib's buffers as well; a short round of them
  // before the count shows those freed too.
  cycles(5, 1);
  cycles(10, 0);
  size_t before = bytes_in_use();
  u32 threads = status_field("Threads:");
  u32 resident = status_field("VmRSS:");
  cycles(100, 0);
  cycles(10, 1);
  size_t after = bytes_in_use();
  u32 resident_after = status_field("VmRSS:");
  printf("Resident %u kB before, %u kB after; %zu bytes in use before, %zu after.\n", resident,
         resident_after, before, after);
  EXPECT_EQ(status_field("Threads:"), threads);
  EXPECT_LE(after, before + 64 * 1024)
      << before << " bytes in use before, " << after << " after 110 cycles";
  // The process as the system sees it (under qemu-user, the emulator
  // around the program too): 110 saves may not cost it 8 MB.
  EXPECT_LE(resident_after, resident + 8 * 1024)
      << resident << " kB resident before, " << resident_after << " kB after 110 cycles";
}

}  // namespace
