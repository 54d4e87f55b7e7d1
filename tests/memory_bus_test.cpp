// The guest address space as both CPUs see it after reset: regions by
// address >> 23, mirrors, the all-ones space above 0x10000000, unmapped and
// slow-store pages, page getters, explicit mapping and the block copy.
#include <gtest/gtest.h>

#include "memory_support.h"
#include "system.h"

namespace {

// These pointers reach into one global machine that the tests share, so whatever a test stores,
// maps or marks is still there for the next one. A test that disturbs main RAM's pages or the code
// bitmaps therefore has to put them back.
memory_struct *memory = &nds_system.memory;
memory_interface_struct *arm9 = &nds_system.cpu_arm9.memory_interface;
memory_interface_struct *arm7 = &nds_system.cpu_arm7.memory_interface;

// Runs once before the first test, not once per test. The object is registered during static
// initialization, ahead of the test run, and googletest owns and deletes it.
class MemoryBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(start_test_machine(make_test_root_with_free_bios()), 0); }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new MemoryBusEnvironment);

// One entry covers 2 KB of guest addresses: 0x06000000 is entry 0xC000 and 0x06004000 is entry
// 0xC008.
u32 page_word(memory_interface_struct *mi, u32 address) { return mi->page_table[address >> 11]; }

struct region_case {
  u32 address;
  u8 arm9_load;
  u8 arm7_load;
};

TEST(MemoryBus, RegionTypesByAddress) {
  const u8 D = MEMORY_REGION_TYPE_DIRECT_MEMORY, M = MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY,
           F = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY, N = MEMORY_REGION_TYPE_NULL_MEMORY;
  // A region is 8 MB, so 0x02000000 falls in region 4 and 0x02FFFFFF in region 5. The last case,
  // 0x0FFFFFFF, is region 31, the last one below the all-ones space.
  const region_case cases[] = {
      {0x00000000, N, D}, {0x00800000, N, N}, {0x02000000, D, D}, {0x02FFFFFF, D, D},
      {0x03000000, M, M}, {0x03800000, M, D}, {0x04000000, F, F}, {0x04800000, F, F},
      {0x05000000, F, N}, {0x06000000, M, M}, {0x07000000, F, N}, {0x08000000, F, F},
      {0x0A800000, F, F}, {0x0B000000, N, N}, {0x0FFFFFFF, N, N},
  };
  for (const region_case &test : cases) {
    EXPECT_EQ(memory->memory_regions_arm9[test.address >> 23].load_access, test.arm9_load)
        << std::hex << test.address;
    EXPECT_EQ(memory->memory_regions_arm7[test.address >> 23].load_access, test.arm7_load)
        << std::hex << test.address;
  }
}

// The width is in bytes. A narrow load is compared as a zero-extended word, so an all-ones byte is
// expected as 0xFF.
struct load_case {
  const char *what;
  memory_interface_struct *mi;
  u32 address;
  u32 width;
  u32 expected;
};

// Any width other than 1 or 2 takes the 32-bit load, so a mistyped width in a case is not reported
// as such.
u32 load(memory_interface_struct *mi, u32 address, u32 width) {
  if (width == 1) return load_memory8(mi, address);
  if (width == 2) return load_memory16(mi, address);
  return load_memory32(mi, address);
}

TEST(MemoryBus, EdgeCaseLoads) {
  // The BIOS words are taken from the loaded images, so the cases hold whatever those images
  // contain.
  u32 bios_word9, bios_word7;
  memcpy(&bios_word9, memory->arm9_bios, 4);
  memcpy(&bios_word7, memory->arm7_bios, 4);
  // The register cases expect values from reset, so no earlier test may write to those registers.
  const load_case cases[] = {
      {"all ones at 0x10000000 (8)", arm9, 0x10000000, 1, 0xFF},
      {"all ones above (16)", arm9, 0x80000000, 2, 0xFFFF},
      {"all ones above (32)", arm7, 0x10000000, 4, 0xFFFFFFFF},
      {"ARM9 BIOS at 0xFFFF0000", arm9, 0xFFFF0000, 4, bios_word9},
      {"ARM9 BIOS mirrored every 4 KB", arm9, 0xFFFF1000, 4, bios_word9},
      {"ARM9 below the BIOS window", arm9, 0xFFFE0000, 4, 0xFFFFFFFF},
      {"ARM7 has no high BIOS", arm7, 0xFFFF0000, 4, 0xFFFFFFFF},
      {"ARM7 BIOS mirrored every 16 KB", arm7, 0x00004000, 4, bios_word7},
      {"ARM9 null region", arm9, 0x0B000000, 4, 0},
      {"ARM7 null region", arm7, 0x01000000, 4, 0},
      {"ARM9 low null region", arm9, 0x00800000, 2, 0},
      {"KEYINPUT through the I/O handler", arm9, 0x04000130, 2, 0x03FF},
      {"ARM9 I/O mirror at 0x04800000", arm9, 0x04800130, 2, 0x03FF},
      {"ARM7 EXTKEYIN", arm7, 0x04000136, 2, 0x007F},
      {"WRAMCNT", arm9, 0x04000247, 1, 3},
      // address / 2, ORed with FE08h at the reset access time (10 cycles)
      {"empty slot 2 reads open bus", arm9, 0x08000000, 2, 0xFE08},
      {"firmware block copied to main RAM", arm9, 0x027FFC40, 1, 1},
  };
  for (const load_case &test : cases) EXPECT_EQ(load(test.mi, test.address, test.width), test.expected) << test.what;
}

// Handler and null regions have no host memory that a page entry could stand for. The entry must
// remain unresolved after a load, so that the next access is looked up again.
TEST(MemoryBus, UnresolvedPagesStayUnresolved) {
  for (u32 address : {0x0B000000u, 0x04000000u, 0x05000000u, 0x08000000u}) {
    load_memory32(arm9, address);
    EXPECT_EQ(page_word(arm9, address), PAGE_TABLE_UNRESOLVED) << std::hex << address;
  }
  load_memory32(arm7, 0x01000000);
  EXPECT_EQ(page_word(arm7, 0x01000000), PAGE_TABLE_UNRESOLVED);
}

// Main RAM repeats every 4 MB. One store must show up by three routes: each CPU's page table and
// the host mapping at memory_map_offset, where volatile forces a real read.
TEST(MemoryBus, MainRamMirrorsInPageTablesAndLowView) {
  store_memory32(arm9, 0x02000010, 0xCAFEF00D);
  for (u32 address : {0x02400010u, 0x02800010u, 0x02C00010u}) {
    EXPECT_EQ(load_memory32(arm9, address), 0xCAFEF00Du) << std::hex << address;
    EXPECT_EQ(load_memory32(arm7, address), 0xCAFEF00Du) << std::hex << address;
    volatile u32 *host = (u32 *)(uintptr_t)(memory->memory_map_offset + address);
    EXPECT_EQ(*host, 0xCAFEF00Du) << std::hex << address;
  }
  EXPECT_EQ(page_word(arm9, 0x02000010) & PAGE_TABLE_FLAG_SLOW_STORE, 0u);
}

TEST(MemoryBus, ReadOnlyPagesDropStores) {
  // Flipping every bit guarantees that the stored value differs from the old one, so an unchanged
  // byte proves the store was dropped.
  u8 before = memory->arm7_bios[0x10];
  store_memory8(arm7, 0x00000010, before ^ 0xFF);
  EXPECT_EQ(memory->arm7_bios[0x10], before);
  EXPECT_NE(page_word(arm7, 0x00000010) & PAGE_TABLE_FLAG_SLOW_STORE, 0u);
  u8 bios9 = memory->arm9_bios[0x20];
  extended_store8(arm9, 0xFFFF0020, bios9 ^ 0xFF);
  EXPECT_EQ(memory->arm9_bios[0x20], bios9);
  extended_store32(arm9, 0x10000000, 1);  // dropped, no crash
}

TEST(MemoryBus, SixtyFourBitLoadAtTheTop) {
  // The eight bytes straddle 0x10000000: the low word comes from the null region and reads 0, the
  // high word from the all-ones space.
  EXPECT_EQ(extended_load64(arm9, 0x0FFFFFFC), 0xFFFFFFFF00000000ull);
  // The low word is passed first: 0x11111111 lands at 0x02000100 and 0x22222222 at 0x02000104.
  store_memory64(arm9, 0x02000100, 0x11111111, 0x22222222);
  EXPECT_EQ(load_memory64(arm9, 0x02000100), 0x2222222211111111ull);
}

TEST(MemoryBus, VramPagesResolveThroughGetters) {
  video_struct *video = &nds_system.video;
  // The 1024 entries of 16 KB span the 16 MB from 0x06000000. Each pointer is lowered by its
  // page's offset, so adding the full offset into the region gives the right byte: for page 1,
  // subtracting 0x4000 and adding 0x4000 gives the start of the null buffer.
  for (u32 page = 0; page < 1024; page++)
    video->vram_map[page] = memory->null_buffer_video_load - page * 0x4000;
  video->vram_map[0] = memory->vram_a;
  video->vram_map_dirty_bit_numbers[0] = 3;
  video->vram_abcd_dirty = 0;
  video->capture_settings.hires_valid[0] = 0xFF;
  // Entries resolved under the previous vram_map would otherwise remain in use; unmapping makes
  // the next access consult the map set up above.
  unmap_memory_page_region(arm9, 0x06000000, 0x01000000);

  memory->vram_a[0x40] = 0x5A;
  EXPECT_EQ(load_memory8(arm9, 0x06000040), 0x5A);
  // A load resolves the page but leaves its stores on the slow path, so the first store can still
  // be noticed. That store marks the bank dirty and then clears the flag.
  EXPECT_NE(page_word(arm9, 0x06000040) & PAGE_TABLE_FLAG_SLOW_STORE, 0u);
  store_memory8(arm9, 0x06000041, 0xA5);
  EXPECT_EQ(memory->vram_a[0x41], 0xA5);
  EXPECT_EQ(page_word(arm9, 0x06000040) & PAGE_TABLE_FLAG_SLOW_STORE, 0u);
  EXPECT_EQ(video->vram_abcd_dirty, 1u << 3);
  // Dirty bit number 3 was assigned to page 0, so the store clears bit 3 here as well: 0xFF
  // becomes 0xF7.
  EXPECT_EQ(video->capture_settings.hires_valid[0], 0xF7);

  // A page of no bank reads the null page and stores into the sink.
  store_memory16(arm9, 0x06004000, 0x1234);
  // Loads and stores use separate null buffers, so a store to an unbacked page cannot change what
  // later loads read there.
  EXPECT_EQ(memory->null_buffer_video_load[0], 0);
  u16 sink;
  memcpy(&sink, memory->null_buffer_video_store, 2);
  EXPECT_EQ(sink, 0x1234);
  unmap_memory_page_region(arm9, 0x06000000, 0x01000000);
  EXPECT_EQ(page_word(arm9, 0x06000040), PAGE_TABLE_UNRESOLVED);
  EXPECT_EQ(page_word(arm9, 0x06004000), PAGE_TABLE_UNRESOLVED);
}

TEST(MemoryBus, ExplicitMappingRespectsTheDtcmWindow) {
  u32 dtcm = memory->dtcm_base;
  ASSERT_EQ(dtcm, 0x027E0000u);
  u32 dtcm_word = page_word(arm9, dtcm);
  // The DTCM window lies inside the main RAM range and takes precedence: mapping over it must
  // leave its entry as it was.
  map_memory_page(arm9, memory->vram_a, dtcm, 0);
  EXPECT_EQ(page_word(arm9, dtcm), dtcm_word);
  map_memory_page(arm9, memory->vram_a, 0x06800000, 1);
  // An entry holds the distance from guest to host address, divided by 4. Shifting it left by 2
  // and adding the guest address gives back the low 32 bits of the host address.
  EXPECT_EQ(page_word(arm9, 0x06800000),
            (((u32)(uintptr_t)memory->vram_a - 0x06800000u) >> 2) | PAGE_TABLE_FLAG_SLOW_STORE);
  // Unmapping a range that holds the whole DTCM keeps the DTCM pages.
  map_memory_page_direct(arm9, memory->vram_a, 0x027D0000, 0);
  unmap_memory_page_region(arm9, 0x02000000, 0x01000000);
  EXPECT_EQ(page_word(arm9, dtcm), dtcm_word);
  EXPECT_EQ(page_word(arm9, 0x027D0000), PAGE_TABLE_UNRESOLVED);
  unmap_memory_page_region(arm9, 0x06800000, 0x800);
  EXPECT_EQ(page_word(arm9, 0x06800000), PAGE_TABLE_UNRESOLVED);
  // Give main RAM its static words back for the other tests.
  map_memory_page_region_from_memory_map(arm9, 0x027D0000, 0x800);
}

TEST(MemoryBus, BlockCopyClipsAtTheEndOfEachWindow) {
  u8 source[0x100];
  // The bytes differ from one another, so a half copied to the wrong place fails the comparison.
  // The last one wraps to 0.
  for (u32 i = 0; i < sizeof(source); i++) source[i] = (u8)(i + 1);
  memory->itcm[0] = 0xEE;  // the byte after main RAM in the object
  memset(memory->main_ram, 0, 0x80);
  // From 0x80 bytes before the end of main RAM: the rest wraps into the
  // next mirror, which is main RAM's start again.
  u32 modified = memory_region_block_memory_load(memory->memory_regions_arm9, memory, 0x023FFF80,
                                                 source, sizeof(source));
  EXPECT_EQ(modified, 0u);
  EXPECT_EQ(0, memcmp(memory->main_ram + 0x3FFF80, source, 0x80));
  EXPECT_EQ(0, memcmp(memory->main_ram, source + 0x80, 0x80));
  EXPECT_EQ(memory->itcm[0], 0xEE);
  EXPECT_EQ(memory_region_block_memory_load(memory->memory_regions_arm9, memory, 0x02000000,
                                            source, 0),
            0u);
}

TEST(MemoryBus, BlockCopyReportsTranslatedCode) {
  u8 source[64] = {};
  // A coarse bit stands for 2 KB and a fine bit for one halfword. Address 0x10000 is bit 0 of
  // coarse word 1; 0x10020 is bit 16 of fine word 0x400.
  memory->main_ram_code_bitmap_coarse[0x10000 >> 16] |= 1u << ((0x10000 >> 11) & 31);
  memory->main_ram_code_bitmap_fine[0x10020 >> 6] |= 1u << ((0x10020 >> 1) & 31);
  EXPECT_NE(memory_region_block_memory_load(memory->memory_regions_arm9, memory, 0x02010000,
                                            source, sizeof(source)),
            0u);
  // Same 2 KB page, so the coarse bit is set, but bytes 0x10100 to 0x1013F use fine word 0x404,
  // which is clear.
  EXPECT_EQ(memory_region_block_memory_load(memory->memory_regions_arm9, memory, 0x02010100,
                                            source, sizeof(source)),
            0u);
  // The bitmaps belong to the shared machine; bits left set would make later copies report code.
  memset(memory->main_ram_code_bitmap_coarse, 0, sizeof(memory->main_ram_code_bitmap_coarse));
  memset(memory->main_ram_code_bitmap_fine, 0, sizeof(memory->main_ram_code_bitmap_fine));
}

TEST(MemoryBus, BlockCopyIntoHandlerAndNullRegions) {
  // SOUND0CNT, then SOUND0SAD (word-aligned: its bits 0-1 read 0).
  u8 source[8] = {0x30, 0x01, 0, 0, 4, 2, 3, 4};
  // The null region's complaint goes to standard output, so it is captured to be checked. For
  // 0xF0000000 the test only requires that the call returns.
  testing::internal::CaptureStdout();
  memory_region_block_memory_load(memory->memory_regions_arm9, memory, 0x0B000000, source, 8);
  memory_region_block_memory_load(memory->memory_regions_arm9, memory, 0xF0000000, source, 8);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("can't get ptr @ b000000 type is 3!!!"), std::string::npos) << output;
  memory_region_block_memory_load(memory->memory_regions_arm7, memory, 0x04000400, source, 8);
  // Offset 4 of the source lands at 0x404. Its value 4 has bits 0-1 clear, so it reads back
  // unchanged.
  EXPECT_EQ(memory->arm7_io_registers[0x404], 4);
}

struct code_case {
  const char *what;
  u32 coarse_bits;  // word 0
  u32 fine_word;    // word 0 of the fine bitmap
  u32 address;
  u32 length;
  u32 expected;
};

TEST(MemoryBus, CodeRegionTest) {
  // With 16 bytes from address 0, fine bits 0 to 7 are in range: 0x10 is bit 4 (bytes 8-9) and
  // hits, while 0x100 is bit 8 (byte 16) and just misses. A range that crosses a 2 KB page, such
  // as 0x07F0 plus 32, is decided by coarse bits alone and reports code even with no fine bit set.
  const code_case cases[] = {
      {"no coarse bit", 0, ~0u, 0x0000, 16, 0},
      {"coarse bit, no fine bit in range", 1, 0x0000FF00, 0x0000, 16, 0},
      {"fine bit in range", 1, 0x00000010, 0x0000, 16, 1},
      {"range ends before the fine bit", 1, 0x00000100, 0x0000, 16, 0},
      {"two pages, coarse set", 1, 0, 0x07F0, 32, 1},
      {"two pages, coarse clear", 0, 0, 0x07F0, 32, 0},
      {"several coarse words", 0, 0, 0xFFF0, 32, 1},
  };
  for (const code_case &test : cases) {
    // Coarse word 1 starts at 0x10000, so only the last case, which ends at 0x1000F, reaches its
    // set bit.
    u32 coarse[2] = {test.coarse_bits, 0x1};
    // Four fine words describe just the first 256 bytes, so a case at a higher address must be one
    // that the coarse bits settle.
    u32 fine[4] = {test.fine_word, 0, 0, 0};
    EXPECT_EQ(memory_check_code_region(coarse, fine, test.address, test.length) != 0,
              test.expected != 0)
        << test.what;
  }
}

TEST(MemoryBus, IoPageOfTheLowViewFaults) {
  // The read kills its process, so it runs in a child, whose death by a signal is reported as 128
  // plus the signal number. Volatile keeps the load from being optimized away.
  int status = run_in_child(
      [] {
        volatile u32 *io = (u32 *)(uintptr_t)(memory->memory_map_offset + 0x04000000u);
        return (int)*io;
      },
      nullptr);
  EXPECT_EQ(status, 128 + SIGSEGV);
}

}  // namespace
