// Start-up of guest memory in fresh child processes: the messages, the
// fixed low view and its mirrors, system-file loading with exact sizes,
// private objects per instance, release at exit and the save-state section.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include "mem_file.h"
#include "memory_support.h"
#include "system.h"

namespace {

// Runs each check of guest memory inside a child process and judges it from the parent. A test
// builds a directory of system files, passes a lambda to run_in_child, and compares the lambda's
// return value and, in most tests, the captured output with what start-up should give. Inside the
// lambda start_test_machine has to succeed before anything is read through this pointer, which
// aliases the global machine. Each failing check returns its own number, so the status alone tells
// which one stopped the child.
memory_struct *memory = &nds_system.memory;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(MemorySetup, StartUpMessagesAndMainRamMirror) {
  std::string root = make_test_root_with_free_bios();
  std::string output;
  int status = run_in_child(
      [&] {
        if (start_test_machine(root) != 0) return 10;
        // A guest address serves directly as a host address here, which holds only while the
        // memory map offset is 0. The volatile accesses make the compiler really read each mirror
        // instead of reusing the value just stored.
        volatile u32 *low = (u32 *)(uintptr_t)0x02000010;
        *low = 0x600DF00D;
        if (*(volatile u32 *)(uintptr_t)0x02400010 != 0x600DF00D) return 11;
        if (*(volatile u32 *)(uintptr_t)0x02C00010 != 0x600DF00D) return 12;
        // This mirror is read through the ARM7's memory interface rather than by host pointer, so
        // the emulated access path must reach the same word too.
        if (load_memory32(&nds_system.cpu_arm7.memory_interface, 0x02800010) != 0x600DF00D)
          return 13;
        return 0;
      },
      &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_search(
      output, std::regex("Got memory mapped buffer at 0x[0-9a-f]+ \\(kelvash_mapped_memory\\.dat\\)\n")))
      << output;
  EXPECT_TRUE(contains(output, "Using memory map offset 0\n"));
  // One search for all four lines also fixes their order and that nothing is printed between them.
  EXPECT_TRUE(contains(output,
                       "Direct mapping main RAM to 2000000\nDirect mapping main RAM to 2400000\n"
                       "Direct mapping main RAM to 2800000\nDirect mapping main RAM to 2c00000\n"))
      << output;
  EXPECT_FALSE(contains(output, "Remap failed.")) << output;
  EXPECT_FALSE(contains(output, "ERROR")) << output;
}

// Every window of the low view and the 2D window is backed: touching each
// 16 KB piece must not fault (a window left pointing past the object's end
// would raise SIGBUS).
TEST(MemorySetup, EveryWindowIsRePointed) {
  std::string root = make_test_root_with_free_bios();
  std::string output;
  int status = run_in_child(
      [&] {
        if (start_test_machine(root) != 0) return 10;
        // Three different markers, so a window that points at the wrong memory cannot pass by
        // chance.
        memory->itcm[0x10] = 0x17;
        memory->wram[0x10] = 0x33;
        memory->dtcm[0x10] = 0xD7;
        u32 sum = 0;
        for (u32 address = 0x8000; address < 0x04000000; address += 0x4000)
          sum += *(volatile u8 *)(uintptr_t)address;
        for (u32 offset = 0; offset < MEMORY_VRAM_2D_WINDOW_SIZE; offset += 0x4000)
          if (memory->vram_2d_remap_buffer[offset] != 0) return 11;
        // Both ITCM addresses lie 0x10 past a multiple of 32 KB, so they must show itcm[0x10] at
        // the low and the high end of its mirrored range.
        if (*(volatile u8 *)(uintptr_t)0x8010 != 0x17) return 12;
        if (*(volatile u8 *)(uintptr_t)0x01FF8010 != 0x17) return 13;
        if (*(volatile u8 *)(uintptr_t)0x03000010 != 0x33) return 14;
        if (*(volatile u8 *)(uintptr_t)0x03FF8010 != 0x33) return 15;
        // This address also falls inside the main RAM mirrors; reading 0xD7 shows that DTCM takes
        // precedence there.
        if (*(volatile u8 *)(uintptr_t)0x027E0010 != 0xD7) return 16;
        // The loop makes 4094 byte reads, so the sum is at most 4094 * 255 = 1043970 and never
        // equals 0xFFFFFFFF. The comparison just gives the reads a use; a bad window shows up as a
        // signal, not as 17.
        return sum == 0xFFFFFFFF ? 17 : 0;
      },
      &output);
  EXPECT_EQ(status, 0) << output;
}

// One start-up with a given set of file names and sizes. The initializer_list does not own its
// pairs: they live as long as the case that was brace-initialized with them, so a copy must not
// outlive the original.
struct bios_case {
  const char *what;
  std::initializer_list<std::pair<const char *, size_t>> files;
  int exit_status;  // custom_bios_loaded, or 100 when start-up failed
  std::vector<std::string> expected_lines;
  std::vector<std::string> absent;
};

TEST(MemorySetup, SystemFilesNeedTheirExactSize) {
  // The sizes sit one byte off on either side, 4095 and 16385, so both short and long files are
  // refused. In the third case the absent words "arm7" and "firmware" show that loading stops at
  // the missing ARM9 image.
  const bios_case cases[] = {
      {"console ARM9 image one byte short",
       {{"nds_bios_arm9.bin", 4095},
        {"kelvash_bios_arm9.bin", 4096},
        {"nds_bios_arm7.bin", 16384},
        {"nds_firmware.bin", 262144}},
       CUSTOM_BIOS_LOADED_ARM9,
       {"nds_bios_arm9.bin is the wrong size (should be 4096 bytes, is 4095)\n",
        "Can't find Nintendo ARM9 BIOS. Trying free Kelvash ARM9 BIOS.\n"},
       {"ARM7 BIOS"}},
      {"console images of the right size",
       {{"nds_bios_arm9.bin", 4096}, {"nds_bios_arm7.bin", 16384}, {"nds_firmware.bin", 262144}},
       0,
       {},
       {"***", "Trying free"}},
      {"no ARM9 image at all",
       {{"nds_bios_arm7.bin", 16384}, {"kelvash_bios_arm7.bin", 16384}},
       100,
       {"***Failed to load system file", "Can't find Nintendo ARM9 BIOS."},
       {"arm7", "firmware"}},
      {"free ARM7 image too long",
       {{"kelvash_bios_arm9.bin", 4096}, {"kelvash_bios_arm7.bin", 16385}},
       100,
       {"kelvash_bios_arm7.bin is the wrong size (should be 16384 bytes, is 16385)\n"},
       {}},
  };
  for (const bios_case &test : cases) {
    std::string root = make_test_root(test.files);
    std::string output;
    int status = run_in_child(
        [&] {
          if (start_test_machine(root) != 0) return 100;
          // Comparing 16 bytes with the same bytes shifted by one gives equality only if the first
          // 17 are all alike, as in a buffer that was never filled.
          if (memcmp(memory->arm9_bios, memory->arm9_bios + 1, 16) == 0) return 101;
          // The cast keeps the lambda's return type int, since all its return statements must
          // deduce the same type.
          return (int)memory->custom_bios_loaded;
        },
        &output);
    EXPECT_EQ(status, test.exit_status) << test.what << "\n" << output;
    for (const std::string &line : test.expected_lines)
      EXPECT_TRUE(contains(output, line)) << test.what << ": " << line << "\n" << output;
    for (const std::string &text : test.absent)
      EXPECT_FALSE(contains(output, text)) << test.what << ": " << text << "\n" << output;
  }
}

// Two emulators started together: each writes its own marker into guest
// RAM after both have mapped it, then reads its own marker back. Each
// instance has its own go pipe so neither can take the other's turn.
TEST(MemorySetup, TwoInstancesKeepTheirOwnGuestRam) {
  std::string root = make_test_root_with_free_bios();
  int ready[2], go_a[2], go_b[2];
  // The pipes must exist before the threads start, because the children inherit the descriptors.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go_a), 0);
  ASSERT_EQ(pipe(go_b), 0);
  // A failing instance still reports at both meeting points, so the parent
  // never waits for a byte that will not come.
  auto instance = [&](u32 marker, int go) {
    // The marker and pipe end are captured by value because the returned lambda outlives this
    // call. The rest is held by reference and stays valid until both threads are joined.
    return [&, marker, go] {
      // Reports one byte, then blocks until the parent answers on this instance's own pipe. An
      // instance therefore cannot report twice in one phase.
      auto meet = [&](char report) {
        char byte = report;
        return write(ready[1], &byte, 1) == 1 && read(go, &byte, 1) == 1;
      };
      if (start_test_machine(root) != 0) {
        meet('F');
        meet('F');
        return 10;
      }
      if (!meet('1')) return 11;
      store_memory32(&nds_system.cpu_arm9.memory_interface, 0x02000000, marker);
      // Past this point both instances have stored their markers. If they shared RAM, the later
      // store would have replaced the earlier one and one of them would read the wrong value.
      if (!meet('1')) return 12;
      return load_memory32(&nds_system.cpu_arm9.memory_interface, 0x02000000) == marker ? 0 : 13;
    };
  };
  int status_a = -1, status_b = -1;
  // run_in_child returns only with the child's status, so each call needs its own thread for the
  // two children to overlap.
  std::thread first([&] { status_a = run_in_child(instance(0xAAAA0001, go_a[0]), nullptr); });
  std::thread second([&] { status_b = run_in_child(instance(0xBBBB0002, go_b[0]), nullptr); });
  // Each phase collects two reports before releasing anyone. The byte's value is not looked at,
  // since a failed start-up already shows in the exit status.
  for (int phase = 0; phase < 2; phase++) {
    char bytes[2] = {};
    EXPECT_EQ(read(ready[0], &bytes[0], 1), 1);
    EXPECT_EQ(read(ready[0], &bytes[1], 1), 1);
    EXPECT_EQ(write(go_a[1], "x", 1), 1);
    EXPECT_EQ(write(go_b[1], "x", 1), 1);
  }
  first.join();
  second.join();
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_b, 0);
  for (int fd : {ready[0], ready[1], go_a[0], go_a[1], go_b[0], go_b[1]}) close(fd);
}

// mincore fails for an unmapped page, so this tests a mapping without touching it and risking a
// fault. The address must be page-aligned, or the call fails for that reason instead.
bool host_page_mapped(u32 address) {
  unsigned char vector;
  return mincore((void *)(uintptr_t)address, 4096, &vector) == 0;
}

TEST(MemorySetup, ReleaseUnmapsExactlyWhatWasMapped) {
  std::string root = make_test_root_with_free_bios();
  std::string output;
  int status = run_in_child(
      [&] {
        // A neighbour right after the low view must survive the release.
        void *neighbour = mmap((void *)0x04001000, 4096, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
        // elsewhere, so the result is compared with the wanted address and not just with
        // MAP_FAILED.
        if (neighbour != (void *)0x04001000) return 10;
        *(volatile u32 *)neighbour = 0x12345678;
        if (start_test_machine(root) != 0) return 11;
        uninitialize_memory(memory);
        if (host_page_mapped(0x02000000) || host_page_mapped(0x8000)) return 12;
        // Checked before the read below, which would otherwise fault if the page had been
        // released.
        if (!host_page_mapped(0x04001000)) return 13;
        return *(volatile u32 *)neighbour == 0x12345678 ? 0 : 14;
      },
      &output);
  EXPECT_EQ(status, 0) << output;
}

TEST(MemorySetup, SaveStateSectionRoundTrip) {
  std::string root = make_test_root_with_free_bios();
  std::string output;
  int status = run_in_child(
      [&] {
        if (start_test_machine(root) != 0) return 10;
        // Static because 6.5 MB would take up most of a usual 8 MB stack.
        static u8 image[0x680000];
        mem_file_struct file = {nullptr, nullptr, 0, image, image};
        memory->main_ram[0x1234] = 0x42;
        memory->vram_i[0x10] = 0x43;
        memory->arm7_io_registers[0x400] = 0x44;
        memory->wifi_io_registers[5] = 0x45;
        memory_store_savestate(memory, &file, 2);
        u32 size_v2 = (u32)(file.buffer_ptr - image);
        // Rewinding lets the version 1 image overwrite the version 2 one, so the load further down
        // has to ask for version 1.
        file.buffer_ptr = image;
        memory_store_savestate(memory, &file, 1);
        u32 size_v1 = (u32)(file.buffer_ptr - image);
        if (size_v2 - size_v1 != 1152) return 11;
        // Cleared so that the values found after loading can only have come from the image.
        memory->main_ram[0x1234] = 0;
        memory->vram_i[0x10] = 0;
        memory->arm7_io_registers[0x400] = 0;
        file.buffer_ptr = image;
        memory_load_savestate(memory, &file, 1);
        // Loading must consume exactly as many bytes as storing produced, or whatever follows this
        // section in a state would be read from the wrong place.
        if ((u32)(file.buffer_ptr - image) != size_v1) return 12;
        if (memory->main_ram[0x1234] != 0x42 || memory->vram_i[0x10] != 0x43) return 13;
        if (memory->arm7_io_registers[0x400] != 0x44) return 14;
        if (memory->coprocessor.dtcm_offset != 0x027E0000) return 15;
        return 0;
      },
      &output);
  EXPECT_EQ(status, 0) << output;
}

TEST(MemorySetup, PowerOnState) {
  std::string root = make_test_root_with_free_bios();
  int status = run_in_child(
      [&] {
        if (start_test_machine(root) != 0) return 10;
        u16 keyinput, extkeyin, rcnt;
        // The registers are copied out as two bytes each, which avoids alignment and aliasing
        // trouble with the byte arrays.
        memcpy(&keyinput, memory->arm9_io_registers + 0x130, 2);
        memcpy(&extkeyin, memory->arm7_io_registers + 0x136, 2);
        memcpy(&rcnt, memory->arm7_io_registers + 0x134, 2);
        // Key bits read 1 while a key is up, so 0x03FF means that all ten keys in this register
        // are released.
        if (keyinput != 0x03FF || extkeyin != 0x007F || rcnt != 0x800F) return 11;
        if (memory->arm9_io_registers[0x247] != 3 || memory->arm7_io_registers[0x241] != 3)
          return 12;
        if (memory->main_ram[0x3FFC40] != 1) return 13;
        if (memory->itcm_end != 0x2000000 || memory->dtcm_base != 0x027E0000) return 14;
        return 0;
      },
      nullptr);
  EXPECT_EQ(status, 0);
}

}  // namespace

namespace {

TEST(MemorySetup, DynamicOffsetOnRequest) {
  std::string root = make_test_root_with_free_bios();
  std::string output;
  int status = run_in_child(
      [&] {
        if (start_test_machine(root, 0xFFFFFFFFu) != 0) return 10;
        u32 offset = memory->memory_map_offset;
        // The offset must be a non-zero multiple of 16 MB, which is why the expected message ends
        // in six zero digits.
        if (offset == 0 || (offset & 0xFFFFFF) != 0) return 11;
        store_memory32(&nds_system.cpu_arm9.memory_interface, 0x02000010, 0x0FF5E7);
        // Stored at a guest address, read at a host one: an offset of 0x10000000 would give
        // 0x12C00010. The address is also three 4 MB mirrors above the stored one, so mirroring is
        // checked at a moved base as well.
        if (*(volatile u32 *)(uintptr_t)(offset + 0x02C00010u) != 0x0FF5E7) return 12;
        uninitialize_memory(memory);
        return 0;
      },
      &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Got dynamic memory map low buffer @ [0-9a-f]{8}\n")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Using memory map offset [1-9a-f][0-9a-f]*000000\n")))
      << output;
}

}  // namespace
