// Moving parts of the address space: the WRAMCNT split seen from both CPUs,
// the TCM windows driven through CP15 (and the DTCM's load mode), the CP15
// register file, and the deferred and direct palette/OAM modes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mem_file.h"
#include "memory_support.h"
#include "savestate.h"
#include "system.h"

namespace {

memory_struct *memory = &nds_system.memory;
memory_interface_struct *arm9 = &nds_system.cpu_arm9.memory_interface;
memory_interface_struct *arm7 = &nds_system.cpu_arm7.memory_interface;
coprocessor_struct *cp15 = &nds_system.memory.coprocessor;

class RemapEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(start_test_machine(make_test_root_with_free_bios()), 0); }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new RemapEnvironment);

std::string captured(const std::function<void()> &body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

struct wram_case {
  u32 wramcnt;
  u8 arm9_first, arm9_second, arm7_first, arm7_second;
  // What the ARM7 reads at 0x03008010 and 0x037FC010.
  u8 arm7_third, arm7_fourth;
};

// Markers: shared WRAM halves 0xA0 / 0xA1, ARM7 WRAM's 16 KB quarters
// 0x70 to 0x73, 0 for a half that is not there. With WRAMCNT 0 the ARM7
// sees its own 64 KB WRAM mirrored; with 1 and 2 each CPU's 16 KB share is
// mirrored through its whole area (GBATEK "WRAMCNT").
TEST(MemoryRemap, SharedWramSplitFromBothCpus) {
  const wram_case cases[] = {
      {0, 0xA0, 0xA1, 0x70, 0x71, 0x72, 0x73},
      {1, 0xA1, 0xA1, 0xA0, 0xA0, 0xA0, 0xA0},
      {2, 0xA0, 0xA0, 0xA1, 0xA1, 0xA1, 0xA1},
      {3, 0x00, 0x00, 0xA0, 0xA1, 0xA0, 0xA1},
  };
  for (const wram_case &test : cases) {
    memory->wram[0x10] = 0xA0;
    memory->wram[0x4010] = 0xA1;
    for (u32 quarter = 0; quarter < 4; quarter++)
      memory->arm7_wram[quarter * 0x4000 + 0x10] = (u8)(0x70 + quarter);
    store_memory8(arm9, 0x04000247, test.wramcnt);
    SCOPED_TRACE(testing::Message() << "WRAMCNT " << test.wramcnt);
    EXPECT_EQ(load_memory8(arm9, 0x03000010), test.arm9_first);
    EXPECT_EQ(load_memory8(arm9, 0x03004010), test.arm9_second);
    EXPECT_EQ(load_memory8(arm9, 0x03FFC010), test.arm9_second);
    EXPECT_EQ(load_memory8(arm7, 0x03000010), test.arm7_first);
    EXPECT_EQ(load_memory8(arm7, 0x03004010), test.arm7_second);
    EXPECT_EQ(load_memory8(arm7, 0x03008010), test.arm7_third);
    EXPECT_EQ(load_memory8(arm7, 0x037FC010), test.arm7_fourth);
    // The fixed low view, which the ARM9's loads read, shows the ARM9's
    // share (the whole shared WRAM when it has none).
    u8 low_first = test.wramcnt == 3 ? 0xA0 : test.arm9_first;
    u8 low_second = test.wramcnt == 3 ? 0xA1 : test.arm9_second;
    EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + 0x03008010u), low_first);
    EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + 0x0300C010u), low_second);
  }
}

TEST(MemoryRemap, StoresToAnAbsentHalfNeverReachTheZeroPage) {
  store_memory8(arm9, 0x04000247, 3);
  store_memory32(arm9, 0x03000020, 0xFFFFFFFF);
  store_memory32(arm9, 0x03004020, 0xFFFFFFFF);
  for (u32 i = 0; i < sizeof(memory->null_buffer_load); i++)
    ASSERT_EQ(memory->null_buffer_load[i], 0) << i;
  EXPECT_NE(memory->wram[0x20], 0xFF);
  store_memory8(arm9, 0x04000247, 0);
  u32 wram_word;
  memcpy(&wram_word, memory->wram + 0x20, 4);
  EXPECT_EQ(load_memory32(arm9, 0x03000020), wram_word);
  store_memory8(arm9, 0x04000247, 3);
}

TEST(MemoryRemap, DtcmMovesOffMainRamAndBack) {
  memory->dtcm[0x10] = 0xD1;
  memory->main_ram[0x3E0010] = 0x3A;
  EXPECT_EQ(load_memory8(arm9, 0x027E0010), 0xD1);
  std::string output = captured([] { coprocessor_register_store(cp15, 9, 1, 0, 0x0B00000A); });
  EXPECT_NE(output.find("Remapping DTCM from 27e0000, 4000 to b000000, 4000\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("DTCM moved off of main RAM, remapping main RAM to it.\n"),
            std::string::npos);
  EXPECT_NE(output.find("DTCM in mapped memory status changed (to 0)\n"), std::string::npos);
  EXPECT_EQ(load_memory8(arm9, 0x027E0010), 0x3A);
  EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + 0x027E0010u), 0x3A);
  EXPECT_EQ(load_memory8(arm9, 0x0B000010), 0xD1);
  EXPECT_EQ(load_memory8(arm7, 0x0B000010), 0);     // ARM9 only
  output = captured([] { coprocessor_register_store(cp15, 9, 1, 0, 0x027E000A); });
  EXPECT_NE(output.find("DTCM in mapped memory status changed (to 1)\n"), std::string::npos);
  EXPECT_EQ(load_memory8(arm9, 0x027E0010), 0xD1);
  EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + 0x027E0010u), 0xD1);
  EXPECT_EQ(load_memory8(arm9, 0x0B000010), 0);
}

// CP15 lets the window reach 4 GB: an 8 MB one over main RAM covers two of
// its 4 MB mirrors and, moved away, gives each mirror back its own bytes.
TEST(MemoryRemap, DtcmLargerThanMainRamMovesOffItsMirrors) {
  memory->main_ram[0x10] = 0x3B;
  memory->main_ram[0x3FFFF0] = 0x3C;
  memory->dtcm[0x10] = 0xD2;
  captured([] { coprocessor_register_store(cp15, 9, 1, 0, 0x0200001C); });
  EXPECT_EQ(load_memory8(arm9, 0x02404010), 0xD2);
  captured([] { coprocessor_register_store(cp15, 9, 1, 0, 0x027E000A); });
  for (u32 mirror : {0x02000000u, 0x02400000u}) {
    EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + mirror + 0x10), 0x3B)
        << std::hex << mirror;
    EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + mirror + 0x3FFFF0), 0x3C)
        << std::hex << mirror;
    EXPECT_EQ(load_memory8(arm9, mirror + 0x10), 0x3B) << std::hex << mirror;
  }
}

TEST(MemoryRemap, DtcmInSharedWramSurvivesWramcntStores) {
  memory->dtcm[0x30] = 0xDD;
  captured([] { coprocessor_register_store(cp15, 9, 1, 0, 0x0300000A); });
  store_memory8(arm9, 0x04000247, 1);
  EXPECT_EQ(load_memory8(arm9, 0x03000030), 0xDD);
  EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + 0x03000030u), 0xDD);
  captured([] { coprocessor_register_store(cp15, 9, 1, 0, 0x027E000A); });
  EXPECT_EQ(*(volatile u8 *)(uintptr_t)(memory->memory_map_offset + 0x03000030u),
            memory->wram[0x30]);
  store_memory8(arm9, 0x04000247, 3);
}

// The DTCM's load mode (CP15 control bit 17, GBATEK "TCM Load Mode"): the
// window reads what lies beneath it, by the bus and in the low view that
// translated loads read, and every store still lands in the DTCM. Words:
// DTCM 0xD7D7xxxx, main RAM 0x4D4Dxxxx, shared WRAM 0x5757xxxx.
u32 host_word(const u8 *host) {
  u32 word;
  memcpy(&word, host, 4);
  return word;
}

void put_word(u8 *host, u32 word) { memcpy(host, &word, 4); }

u32 low_view_word(u32 address) {
  return *(volatile u32 *)(uintptr_t)(memory->memory_map_offset + address);
}

void set_control(u32 value) {
  captured([value] { coprocessor_register_store(cp15, 1, 0, 0, value); });
}

void set_dtcm_region(u32 value) {
  captured([value] { coprocessor_register_store(cp15, 9, 1, 0, value); });
}

constexpr u32 CONTROL = 0x00012078, LOAD_MODE = 0x20000;

void seed_dtcm_and_beneath() {
  for (u32 offset = 0; offset < 0x100; offset += 4) {
    put_word(memory->dtcm + offset, 0xD7D70000u | offset);
    put_word(memory->main_ram + 0x3E0000 + offset, 0x4D4D0000u | offset);
    put_word(memory->wram + offset, 0x57570000u | offset);
  }
}

// In load mode at window: loads of every width read beneath (tag | offset
// words, or 0 with nothing there), stores of every width land in the DTCM
// and leave beneath as it was.
void expect_load_mode_window(u32 window, u32 tag, const u8 *beneath) {
  SCOPED_TRACE(testing::Message() << std::hex << "window " << window);
  auto beneath_word = [&](u32 offset) { return beneath ? tag | offset : 0; };
  EXPECT_EQ(load_memory32(arm9, window + 0x10), beneath_word(0x10));
  EXPECT_EQ(load_memory16(arm9, window + 0x16), beneath_word(0x14) >> 16);
  EXPECT_EQ(load_memory8(arm9, window + 0x1B), beneath_word(0x18) >> 24);
  EXPECT_EQ(extended_load32(arm9, window + 0x20), beneath_word(0x20));
  EXPECT_NE(arm9->page_table[window >> PAGE_SHIFT] & PAGE_TABLE_FLAG_SLOW_STORE, 0u);
  store_memory32(arm9, window + 0x40, 0x5A5A0040);
  store_memory16(arm9, window + 0x46, 0x1234);
  store_memory8(arm9, window + 0x4B, 0x99);
  extended_store32(arm9, window + 0x50, 0xC0DE0050);
  EXPECT_EQ(host_word(memory->dtcm + 0x40), 0x5A5A0040u);
  EXPECT_EQ(host_word(memory->dtcm + 0x44), 0x12340044u);
  EXPECT_EQ(host_word(memory->dtcm + 0x48), 0x99D70048u);
  EXPECT_EQ(host_word(memory->dtcm + 0x50), 0xC0DE0050u);
  for (u32 offset : {0x40u, 0x44u, 0x48u, 0x50u}) {
    if (beneath) {
      EXPECT_EQ(host_word(beneath + offset), tag | offset) << offset;
    }
    EXPECT_EQ(load_memory32(arm9, window + offset), beneath_word(offset)) << offset;
  }
}

TEST(MemoryRemap, DtcmLoadModeReadsBeneathAndStoresToTheDtcm) {
  store_memory8(arm9, 0x04000247, 0);
  seed_dtcm_and_beneath();
  set_control(CONTROL | LOAD_MODE);
  EXPECT_EQ(cp15->dtcm_mode, 1u);
  EXPECT_EQ(low_view_word(0x027E0010), 0x4D4D0010u);
  expect_load_mode_window(0x027E0000, 0x4D4D0000u, memory->main_ram + 0x3E0000);
  // The ARM7 has no DTCM: main RAM both ways.
  EXPECT_EQ(load_memory32(arm7, 0x027E0010), 0x4D4D0010u);

  // Moved with the bit set: the old window is main RAM again both ways,
  // the new one reads beneath (shared WRAM, then nothing at 0x0B000000).
  seed_dtcm_and_beneath();
  set_dtcm_region(0x0300000A);
  EXPECT_EQ(load_memory32(arm9, 0x027E0010), 0x4D4D0010u);
  EXPECT_EQ(low_view_word(0x027E0010), 0x4D4D0010u);
  store_memory32(arm9, 0x027E0014, 0x4D4D9999);
  EXPECT_EQ(host_word(memory->main_ram + 0x3E0014), 0x4D4D9999u);
  put_word(memory->main_ram + 0x3E0014, 0x4D4D0014);
  expect_load_mode_window(0x03000000, 0x57570000u, memory->wram);
  seed_dtcm_and_beneath();
  set_dtcm_region(0x0B00000A);
  expect_load_mode_window(0x0B000000, 0, nullptr);
  set_dtcm_region(0x027E000A);
  EXPECT_EQ(low_view_word(0x027E0010), 0x4D4D0010u);

  // Bit clear: the DTCM both ways, with what load mode stored.
  set_control(CONTROL);
  EXPECT_EQ(cp15->dtcm_mode, 0u);
  EXPECT_EQ(load_memory32(arm9, 0x027E0040), 0x5A5A0040u);
  EXPECT_EQ(low_view_word(0x027E0044), 0x12340044u);
  EXPECT_EQ(arm9->page_table[0x027E0000 >> PAGE_SHIFT] & PAGE_TABLE_FLAG_SLOW_STORE, 0u);
  store_memory32(arm9, 0x027E0060, 0xD7D79999);
  EXPECT_EQ(host_word(memory->dtcm + 0x60), 0xD7D79999u);
  EXPECT_EQ(host_word(memory->main_ram + 0x3E0060), 0x4D4D0060u);
  store_memory8(arm9, 0x04000247, 3);
}

// The control word travels in the memory section of a save state: the
// mapping after a load follows the bit that was saved, either way.
TEST(MemoryRemap, DtcmLoadModeFollowsALoadedState) {
  std::vector<u8> image(8u << 20);
  for (u32 saved_mode : {1u, 0u}) {
    SCOPED_TRACE(testing::Message() << "saved with load mode " << saved_mode);
    seed_dtcm_and_beneath();
    set_control(CONTROL | (saved_mode ? LOAD_MODE : 0));
    mem_file_struct file = {nullptr, nullptr, 0, image.data(), image.data()};
    memory_store_savestate(memory, &file, SAVESTATE_VERSION);
    set_control(CONTROL | (saved_mode ? 0 : LOAD_MODE));
    file.buffer_ptr = image.data();
    captured([&] { ASSERT_EQ(memory_load_savestate(memory, &file, SAVESTATE_VERSION), 0); });
    EXPECT_EQ(cp15->dtcm_mode, saved_mode);
    u32 expected = saved_mode ? 0x4D4D0010u : 0xD7D70010u;
    EXPECT_EQ(load_memory32(arm9, 0x027E0010), expected);
    EXPECT_EQ(low_view_word(0x027E0010), expected);
    store_memory32(arm9, 0x027E0020, 0x12345678);
    EXPECT_EQ(host_word(memory->dtcm + 0x20), 0x12345678u);
    EXPECT_EQ(host_word(memory->main_ram + 0x3E0020), 0x4D4D0020u);
  }
  set_control(CONTROL);
}

TEST(MemoryRemap, ItcmWindowFollowsItsRegister) {
  memory->itcm[0x10] = 0x1C;
  EXPECT_EQ(load_memory8(arm9, 0x01FF8010), 0x1C);
  std::string output = captured([] { remap_itcm(memory, memory->itcm_end); });
  EXPECT_EQ(output, "Remapping ITCM limit from 2000000 to 2000000\n");
  output = captured([] { coprocessor_register_store(cp15, 9, 1, 1, 0x0C); });
  EXPECT_EQ(output, "Remapping ITCM limit from 2000000 to 8000\n");
  EXPECT_EQ(cp15->itcm_control, 0x0Cu);
  EXPECT_EQ(load_memory8(arm9, 0x00000010), 0x1C);
  EXPECT_EQ(load_memory8(arm9, 0x00008010), 0);  // back to the null region
  captured([] { coprocessor_register_store(cp15, 9, 1, 1, 0x20); });
  EXPECT_EQ(load_memory8(arm9, 0x00008010), 0x1C);
  EXPECT_EQ(memory->itcm_end, 0x2000000u);
}

// A TCM window may span nearly the whole space: set up and taken down again,
// it leaves every page above the guest regions as the static map has it
// (unresolved, but the BIOS at the top).
struct whole_space_window_case {
  const char *name;
  u32 cm, operation;     // the region register
  u32 wide, usual;       // its values
  u32 probe;             // an address high in the wide window
};

TEST(MemoryRemap, WindowsOverTheWholeSpaceLeaveTheStaticMapBehind) {
  const whole_space_window_case cases[] = {
      {"DTCM", 1, 0, 0x0B00003E, 0x027E000A, 0xF0000010},
      {"ITCM", 1, 1, 0x0000003E, 0x00000020, 0xF0000010},
  };
  memory->dtcm[0x10] = 0xD7;
  memory->itcm[0x10] = 0x17;
  for (const whole_space_window_case &c : cases) {
    SCOPED_TRACE(c.name);
    u8 outside = load_memory8(arm9, c.probe);
    captured([&] { coprocessor_register_store(cp15, 9, c.cm, c.operation, c.wide); });
    EXPECT_EQ(load_memory8(arm9, c.probe), c.operation ? 0x17 : 0xD7);
    captured([&] { coprocessor_register_store(cp15, 9, c.cm, c.operation, c.usual); });
    u32 differing = 0;
    for (u32 page = 0x10000000u; page < 0xFFFFF000u; page += PAGE_SIZE_GUEST) {
      u32 word = arm9->page_table[page >> PAGE_SHIFT];
      if (word != memory_static_page_word(arm9, page)) differing++;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(load_memory8(arm9, c.probe), outside);
    EXPECT_EQ(load_memory8(arm9, 0xFFFF0010), memory->arm9_bios[0x10]);
  }
  EXPECT_EQ(load_memory8(arm9, 0x027E0010), 0xD7);
  EXPECT_EQ(load_memory8(arm9, 0x00000010), 0x17);
}

// The low view byte at a guest address, as translated loads read it.
static u8 low_view_byte(u32 address) {
  return *reinterpret_cast<const u8 *>(static_cast<uintptr_t>(memory->memory_map_offset + address));
}

// An ITCM window over the whole space shows the ITCM at every mirror of the
// page table and the low view; taken back, it leaves both exactly as they
// were, however many of its mirrors were already placed.
TEST(MemoryRemap, WholeSpaceItcmWindowPlacedAndTakenBack) {
  const u32 low_view_end = 0x04000000u;
  memory->itcm[0x10] = 0x17;
  std::vector<u32> table(arm9->page_table, arm9->page_table + (1u << (32 - PAGE_SHIFT)));
  std::vector<u8> view(low_view_end - MEMORY_LOW_VIEW_START);
  for (u32 address = MEMORY_LOW_VIEW_START; address < low_view_end; address++)
    view[address - MEMORY_LOW_VIEW_START] = low_view_byte(address);
  captured([] { coprocessor_register_store(cp15, 9, 1, 1, 0x0000003E); });
  u32 wrong_words = 0, wrong_mirrors = 0;
  EXPECT_GE(memory->itcm_end, 0xFFFF0000u);
  for (u64 page = 0; page + PAGE_SIZE_GUEST <= memory->itcm_end; page += PAGE_SIZE_GUEST) {
    u32 guest = static_cast<u32>(page);
    bool in_dtcm = guest >= memory->dtcm_base && guest < memory->dtcm_end;
    u32 want = (static_cast<u32>(reinterpret_cast<uintptr_t>(memory->itcm)) +
                (guest & 0x7FFFu) - guest) >> 2;
    if (!in_dtcm && arm9->page_table[guest >> PAGE_SHIFT] != want) wrong_words++;
  }
  for (u32 mirror = MEMORY_LOW_VIEW_START; mirror < low_view_end; mirror += 0x8000u)
    if (!(mirror >= memory->dtcm_base && mirror < memory->dtcm_end) &&
        low_view_byte(mirror + 0x10) != 0x17)
      wrong_mirrors++;
  EXPECT_EQ(wrong_words, 0u);
  EXPECT_EQ(wrong_mirrors, 0u);
  captured([] { coprocessor_register_store(cp15, 9, 1, 1, 0x00000020); });
  u32 differing_words = 0, differing_bytes = 0;
  for (u32 i = 0; i < table.size(); i++) differing_words += arm9->page_table[i] != table[i];
  for (u32 address = MEMORY_LOW_VIEW_START; address < low_view_end; address++)
    differing_bytes += low_view_byte(address) != view[address - MEMORY_LOW_VIEW_START];
  EXPECT_EQ(differing_words, 0u);
  EXPECT_EQ(differing_bytes, 0u);
}

// Where the TCM windows lie: CP15 control (the DTCM's load mode) and the
// two region registers.
struct tcm_settings {
  u32 control, itcm_region, dtcm_region;
};

void apply_tcm_settings(const tcm_settings &settings) {
  set_control(settings.control);
  captured([&] { coprocessor_register_store(cp15, 9, 1, 1, settings.itcm_region); });
  set_dtcm_region(settings.dtcm_region);
}

// The page table and the low view from 0x8000 to 0x04000000.
struct placement_snapshot {
  std::vector<u32> table;
  std::vector<u8> view;
};

placement_snapshot take_snapshot() {
  const u8 *view = reinterpret_cast<const u8 *>(
      static_cast<uintptr_t>(memory->memory_map_offset + MEMORY_LOW_VIEW_START));
  return {std::vector<u32>(arm9->page_table, arm9->page_table + PAGE_TABLE_ENTRIES),
          std::vector<u8>(view, view + 0x04000000u - MEMORY_LOW_VIEW_START)};
}

// The 4 KB pages of the low view whose bytes the windows decide: main RAM
// and shared WRAM, and below them the mirrors of the ITCM window and, out
// of load mode, the DTCM window (elsewhere there nothing is shown).
bool low_view_page_is_placed(u32 page) {
  if (page >= 0x02000000u) return true;
  bool in_dtcm = page >= memory->dtcm_base && page < memory->dtcm_end;
  if (in_dtcm) return !cp15->dtcm_mode;
  return (u64)page + 0x1000 <= ((memory->itcm_end + 0x7FFFull) & ~0x7FFFull) &&
         memory->itcm_end > 0x8000u;
}

// Page words and placed low-view pages that differ from the snapshot.
u32 placement_differences(const placement_snapshot &snapshot) {
  placement_snapshot now = take_snapshot();
  u32 differences = 0;
  for (u32 i = 0; i < PAGE_TABLE_ENTRIES; i++) differences += now.table[i] != snapshot.table[i];
  for (u32 page = MEMORY_LOW_VIEW_START; page < 0x04000000u; page += 0x1000) {
    u32 at = page - MEMORY_LOW_VIEW_START;
    if (low_view_page_is_placed(page))
      differences += memcmp(&now.view[at], &snapshot.view[at], 0x1000) != 0;
  }
  return differences;
}

// Windows moved at random, as large as the space, over the ITCM, main RAM,
// shared WRAM, the BIOS and nowhere, in and out of load mode: wherever they
// went before, the page table and the low view are as one move from the
// start to the last place gives them, and moved back they are as at the
// start. Every 4 KB page of the memories shown tells where it comes from.
TEST(MemoryRemap, RandomWindowMovesEndAsOneMoveThere) {
  struct tag_place {
    u8 *memory;
    u32 size;
  };
  const tag_place tagged[] = {{memory->main_ram, 0x400000}, {memory->itcm, 0x8000},
                              {memory->dtcm, 0x4000},       {memory->wram, 0x8000}};
  std::vector<u32> kept;
  for (u32 object = 0; object < 4; object++)
    for (u32 page = 0; page < tagged[object].size; page += 0x1000) {
      kept.push_back(host_word(tagged[object].memory + page + 0xFFC));
      put_word(tagged[object].memory + page + 0xFFC, 0x7A600000u | object << 16 | page >> 12);
    }
  const tcm_settings start = {cp15->control, cp15->itcm_control, cp15->dtcm_control};
  const u32 bases[] = {0x00000000, 0x00004000, 0x01FF8000, 0x02000000, 0x023FC000,
                       0x027E0000, 0x02FFC000, 0x03000000, 0x037FC000, 0x03FFC000,
                       0x0B000000, 0x80000000, 0xFFFF0000, 0x01234000};
  u32 random = 0x2545F491u;
  auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
  };
  placement_snapshot at_start = take_snapshot();
  for (u32 round = 0; round < 5; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    tcm_settings settings = start;
    for (u32 move = 0; move < 8; move++) {
      u32 choice = next();
      if (choice % 3 == 0) settings.control = start.control ^ (next() & LOAD_MODE);
      if (choice % 3 == 1) settings.itcm_region = (next() % 32) << 1;
      if (choice % 3 == 2)
        settings.dtcm_region = bases[next() % 14] | (next() % 32) << 1;
      apply_tcm_settings(settings);
    }
    SCOPED_TRACE(testing::Message() << std::hex << "control " << settings.control << " ITCM "
                                    << settings.itcm_region << " DTCM " << settings.dtcm_region);
    placement_snapshot moved = take_snapshot();
    apply_tcm_settings(start);
    EXPECT_EQ(placement_differences(at_start), 0u);
    apply_tcm_settings(settings);
    EXPECT_EQ(placement_differences(moved), 0u);
    apply_tcm_settings(start);
  }
  u32 index = 0;
  for (u32 object = 0; object < 4; object++)
    for (u32 page = 0; page < tagged[object].size; page += 0x1000)
      put_word(tagged[object].memory + page + 0xFFC, kept[index++]);
}

struct cp15_load_case {
  u32 cn, cm, operation, expected;
};

TEST(MemoryRemap, Cp15Loads) {
  const cp15_load_case cases[] = {
      {0, 0, 0, 0x41009561}, {0, 0, 1, 0x0F0D2112}, {0, 0, 2, 0x00140180},
      {0, 0, 5, 0x41009561}, {0, 1, 0, 0},          {1, 0, 0, 0x00012078},
      {9, 1, 0, 0x027E000A}, {9, 1, 1, 0x00000020}, {2, 0, 0, 0},
  };
  for (const cp15_load_case &test : cases)
    EXPECT_EQ(coprocessor_register_load(cp15, test.cn, test.cm, test.operation), test.expected)
        << test.cn << "," << test.cm << "," << test.operation;
}

TEST(MemoryRemap, Cp15ControlWriteMaskAndVectorMessages) {
  std::string output =
      captured([] { coprocessor_register_store(cp15, 1, 0, 0, 0xFFFFFFFF & ~0x2000u); });
  EXPECT_EQ(output,
            "Changing coprocessor exception vector offset to 0\n"
            "Changing exception vector offset from ffff0000 to 00000000\n");
  EXPECT_EQ(cp15->control, (0x00012078u & 0xFFF00F7Au) | (0xFFFFDFFFu & 0x000FF085u));
  EXPECT_EQ(cp15->exception_vector_offset, 0u);
  EXPECT_EQ(cp15->itcm_enable, 1u);
  EXPECT_EQ(cp15->dtcm_mode, 1u);
  output = captured([] { coprocessor_register_store(cp15, 1, 0, 0, 0x00012078); });
  EXPECT_EQ(cp15->exception_vector_offset, 0xFFFF0000u);
  EXPECT_EQ(cp15->control, 0x00012078u);
  EXPECT_EQ(output,
            "Changing coprocessor exception vector offset to ffff0000\n"
            "Changing exception vector offset from 00000000 to ffff0000\n");
  cp15->control = 0;
  u32 moved = 0;
  captured([&] { moved = update_coprocessor_control(cp15); });
  EXPECT_EQ(moved, 1u);
  captured([&] { moved = update_coprocessor_control(cp15); });
  EXPECT_EQ(moved, 0u);
  cp15->control = 0x00012078;
  captured([] { update_coprocessor_control(cp15); });
}

TEST(MemoryRemap, Cp15WaitForInterruptHalts) {
  for (auto operation : {std::pair<u32, u32>{0, 4}, {8, 2}}) {
    nds_system.cpu_arm9.state = ARM_CPU_STATE_ACTIVE;
    coprocessor_register_store(cp15, 7, operation.first, operation.second, 0);
    EXPECT_EQ(nds_system.cpu_arm9.state, ARM_CPU_STATE_HALTED);
  }
  nds_system.cpu_arm9.state = ARM_CPU_STATE_ACTIVE;
  coprocessor_register_store(cp15, 7, 5, 0, 0);
  EXPECT_EQ(nds_system.cpu_arm9.state, ARM_CPU_STATE_ACTIVE);
}

// The newest write in an engine's 2D queue.
const video_2d_event_struct &last_event(video_2d_struct *video_2d) {
  return video_2d->event_list.events[video_2d->event_list.current_index - 1];
}

TEST(MemoryRemap, DeferredPaletteStoresQueueAndDirectOnesWrite) {
  video_2d_struct *engine_a = &nds_system.video.video_2d_engine[0];
  video_2d_struct *engine_b = &nds_system.video.video_2d_engine[1];
  store_memory16(arm9, 0x04000304, 0x0203);  // both 2D engines powered
  remap_palette_oam_deferred(memory);
  memory->palette_ram[0] = 0x7FFF;
  nds_system.scanline_number = 42;
  u32 queued = engine_a->event_list.current_index;

  EXPECT_EQ(load_memory16(arm9, 0x05000000), 0x7FFF);  // first touch copies the live values
  store_memory16(arm9, 0x05000000, 0x7FFF);            // unchanged: nothing queued
  EXPECT_EQ(engine_a->event_list.current_index, queued);
  store_memory16(arm9, 0x05000000, 0x001F);
  EXPECT_EQ(engine_a->event_list.current_index, queued + 1);
  EXPECT_EQ(last_event(engine_a).address, VIDEO_2D_EVENT_PALETTE_BASE | 0);
  EXPECT_EQ(last_event(engine_a).value, 0x001Fu);
  EXPECT_EQ(last_event(engine_a).byte_width, 2u);
  EXPECT_EQ(last_event(engine_a).scanline_number, 42u);
  EXPECT_EQ(load_memory16(arm9, 0x05000000), 0x001F);  // the CPU sees its write at once
  EXPECT_EQ(memory->palette_ram[0], 0x7FFF);           // the engines have not yet

  u32 queued_b = engine_b->event_list.current_index;
  store_memory32(arm9, 0x05800400, 0x12345678);  // region 11 mirror, engine B half
  EXPECT_EQ(engine_b->event_list.current_index, queued_b + 1);
  EXPECT_EQ(last_event(engine_b).address, VIDEO_2D_EVENT_PALETTE_BASE | 0x400);

  u32 oam_queued = engine_a->event_list.current_index;
  store_memory8(arm9, 0x07000003, 0x99);
  EXPECT_EQ(engine_a->event_list.current_index, oam_queued + 1);
  EXPECT_EQ(last_event(engine_a).address, VIDEO_2D_EVENT_OAM_BASE | 3);
  EXPECT_EQ(load_memory8(arm9, 0x07000003), 0x99);
  EXPECT_EQ(memory->oam_ram[1], 0);

  remap_palette_oam_direct(memory);
  store_memory16(arm9, 0x05000800, 0x0421);  // mirror every 2 KB
  EXPECT_EQ(memory->palette_ram[0], 0x0421);
  store_memory16(arm9, 0x07000802, 0x5555);
  EXPECT_EQ(memory->oam_ram[1], 0x5555);
  EXPECT_EQ(engine_a->event_list.current_index, oam_queued + 1);
  remap_palette_oam_deferred(memory);
}

TEST(MemoryRemap, Slot2DevicesInstallInBothTables) {
  ASSERT_EQ(memory_setup_slot2_ram(memory), 0);
  memset(memory->slot2_ram, 0, 0x10);
  store_memory32(arm9, 0x08000004, 0xB0B0B0B0);
  EXPECT_EQ(load_memory32(arm9, 0x08000004), 0xB0B0B0B0u);
  // Only the CPU holding the slot (ARM9 EXMEMCNT bit 7) reaches the RAM;
  // the other reads 0.
  EXPECT_EQ(load_memory32(arm7, 0x08000004), 0u);
  store_memory16(arm9, 0x04000204, 0x0080);
  EXPECT_EQ(load_memory32(arm7, 0x08000004), 0xB0B0B0B0u);
  EXPECT_EQ(load_memory32(arm9, 0x08000004), 0u);
  store_memory16(arm9, 0x04000204, 0x0000);
  EXPECT_EQ(load_memory16(arm9, 0x0A000000), 0xFFFF);  // regions 20-21 stay open bus
  memory_clear_slot2_ram(memory);
  unmap_memory_page_region(arm9, 0x08000000, 0x3000000);
  unmap_memory_page_region(arm7, 0x08000000, 0x3000000);
  EXPECT_EQ(memory->slot2_ram, nullptr);
  // Open bus again: address / 2 a halfword, ORed with FE08h at 10 cycles.
  EXPECT_EQ(load_memory32(arm9, 0x08000004), 0xFE0BFE0Au);

  static u8 rom[12 << 20];
  rom[0x10] = 0x61;
  memory_setup_slot2_gba(memory, rom, sizeof(rom));
  EXPECT_EQ(load_memory8(arm9, 0x08000010), 0x61);
  EXPECT_EQ(memory->memory_regions_arm9[17].load_access,
            MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY);
  store_memory8(arm9, 0x08000010, 0);
  EXPECT_EQ(rom[0x10], 0x61);
  memory_clear_slot2_ram(memory);
  unmap_memory_page_region(arm9, 0x08000000, 0x3000000);
  unmap_memory_page_region(arm7, 0x08000000, 0x3000000);
}

}  // namespace

// The TCM windows lie on top of palette, VRAM and OAM too: moving those
// (the palette/OAM handler modes, a VRAM bank mapped or taken away) leaves
// a window that reaches them showing its memory (GBATEK "ARM9 Memory Map").
TEST(MemoryRemap, TcmWindowsOverVideoMemoryOutliveItsRemapping) {
  store_memory16(arm9, 0x04000304, 0x0203);  // both 2D engines powered
  struct window_case {
    const char *name;
    u32 itcm_region, dtcm_region;
    u32 probes[4];
    u8 marker;
  };
  const window_case cases[] = {
      {"ITCM to 128 MB", 18 << 1, 0x0B00000A,
       {0x05000010, 0x06000010, 0x06800010, 0x07000010}, 0x1C},
      // 128 KB windows: the 16 KB DTCM shows at every 16 KB.
      {"DTCM on palette", 0x20, 0x05000010, {0x05000010, 0x05008010}, 0xD5},
      {"DTCM on LCDC VRAM", 0x20, 0x06800010, {0x06800010, 0x06808010}, 0xD6},
      {"DTCM on OAM", 0x20, 0x07000010, {0x07000010, 0x07008010}, 0xD7},
  };
  const tcm_settings start = {cp15->control, cp15->itcm_control, cp15->dtcm_control};
  const u8 vram_a = memory->arm9_io_registers[0x240];
  const std::function<void()> moves[] = {
      [] { remap_palette_oam_direct(memory); },
      [] { remap_palette_oam_deferred(memory); },
      [] { store_memory8(arm9, 0x04000240, 0x80); },  // bank A to LCDC
      [] { store_memory8(arm9, 0x04000240, 0x81); },  // bank A to engine A's BG
      [] { store_memory8(arm9, 0x04000240, 0x00); },  // bank A away
  };
  for (const window_case &c : cases) {
    SCOPED_TRACE(c.name);
    memory->itcm[0x10] = memory->dtcm[0x10] = c.marker;
    apply_tcm_settings({start.control, c.itcm_region, c.dtcm_region});
    for (u32 move = 0; move < 5; move++) {
      SCOPED_TRACE(testing::Message() << "move " << move);
      moves[move]();
      for (u32 probe : c.probes) {
        if (!probe) continue;
        EXPECT_EQ(load_memory8(arm9, probe), c.marker) << std::hex << probe;
      }
    }
    apply_tcm_settings(start);
    memory->palette_ram[8] = 0x5A;
    EXPECT_EQ(load_memory8(arm9, 0x05000010), 0x5A);
    memory->palette_ram[8] = 0;
  }
  store_memory8(arm9, 0x04000240, vram_a);
  memory->itcm[0x10] = memory->dtcm[0x10] = 0;
}
