// VRAM bank controller: every bank in every mode to its pages and slots,
// read back through the ARM9 page map, the ARM7 windows and the 2D view
// (real mappings of the VRAM object), with VRAMCNT stored through the I/O
// store handler and CPU reads through the bus; overlapping banks, undoing, texture
// dirty masks, reset and the rebuild after a save-state load.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mem_file.h"
#include "video.h"
#include "video_machine.h"

namespace {

// The values index vram_bank_maps and vram_bank_ptrs and are also the bit numbers in
// vram_map_allocation_bitmap, so their order must stay.
enum { A, B, C, D, E, F, G, H, I };
constexpr u32 page_size = 0x4000;

video_struct &video() { return nds_system.video; }

// Bank and page each have their own byte: marker(B, 2) is 0xA501025A. The fixed outer bytes keep
// every marker different from the 0 read from an unmapped page.
u32 marker(u32 bank, u32 index) { return 0xA5000000u | (bank << 16) | (index << 8) | 0x5A; }

// memcpy reads the word without alignment or aliasing trouble from a byte pointer.
u32 read32(const u8 *pointer) {
  u32 value;
  memcpy(&value, pointer, 4);
  return value;
}

// Writes a distinct word at offset 0x10 of every 16 KB page of every bank.
void mark_banks() {
  // Bank sizes in 16 KB pages: A to D have 128 KB, E 64 KB, H 32 KB, and F, G and I 16 KB.
  static const u32 pages[9] = {8, 8, 8, 8, 4, 1, 1, 2, 1};
  for (u32 bank = 0; bank < 9; bank++)
    for (u32 index = 0; index < pages[bank]; index++) {
      u32 value = marker(bank, index);
      // Written through the bank pointers and not through a mapping, so banks that are switched
      // off get their marks too.
      memcpy(video().vram_bank_ptrs[bank] + index * page_size + 0x10, &value, 4);
    }
}

// One VRAMCNT value for one bank and the mapping expected from it.
struct arm9_case {
  u32 bank;
  u8 setting;
  vram_address_space_type_enum type;
  // Counted in 16 KB pages from 0x06000000, so 512 is 0x06800000.
  u32 region_offset;
  // In KB, and the size of the bank itself: a mirrored bank shows more pages than this, as H does
  // with 32 KB on four pages.
  u32 region_size;
  std::vector<std::pair<u32, u32>> pages;  // ARM9 page, bank page shown there
};

// run(520, 8) gives {520, 0} to {527, 7}: ARM9 pages and bank pages rise together.
std::vector<std::pair<u32, u32>> run(u32 first, u32 count, u32 index = 0) {
  std::vector<std::pair<u32, u32>> pages;
  for (u32 i = 0; i < count; i++) pages.push_back({first + i, index + i});
  return pages;
}

// Builds mirrors: join(run(128, 2), run(132, 2)) shows bank pages 0 and 1 at 128 and 129, and
// again at 132 and 133. The first list is taken by value so that it can be extended and returned.
std::vector<std::pair<u32, u32>> join(std::vector<std::pair<u32, u32>> a,
                                      const std::vector<std::pair<u32, u32>> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Vram : public ::testing::Test {
 protected:
  void SetUp() override {
    video_machine_reset();
    mark_banks();
  }

  // Counts the ARM9 pages a bank claims, with each mirror counted and also pages where another
  // bank is the one visible.
  static u32 pages_holding(u32 bank) {
    u32 count = 0;
    for (u16 bits : video().vram_map_allocation_bitmap) count += (bits >> bank) & 1;
    return count;
  }
};

constexpr auto ARM9 = VRAM_ADDRESS_SPACE_ARM9;

TEST_F(Vram, EveryArm9MappingThroughCpuAnd2dViews) {
  const arm9_case cases[] = {
      {A, 0x80, ARM9, 512, 128, run(512, 8)},
      {B, 0x80, ARM9, 520, 128, run(520, 8)},
      {C, 0x80, ARM9, 528, 128, run(528, 8)},
      {D, 0x80, ARM9, 536, 128, run(536, 8)},
      {E, 0x80, ARM9, 544, 64, run(544, 4)},
      {F, 0x80, ARM9, 548, 16, run(548, 1)},
      {G, 0x80, ARM9, 549, 16, run(549, 1)},
      {H, 0x80, ARM9, 550, 32, run(550, 2)},
      {I, 0x80, ARM9, 552, 16, run(552, 1)},
      {A, 0x91, ARM9, 16, 128, run(16, 8)},
      {D, 0x99, ARM9, 24, 128, run(24, 8)},
      {E, 0x99, ARM9, 0, 64, run(0, 4)},
      {F, 0x91, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_A, 4, 16, {{4, 0}, {7, 0}}},
      {G, 0x99, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_A, 5, 16, {{5, 0}, {8, 0}}},
      {F, 0x8A, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_A, 257, 16, {{257, 0}, {260, 0}}},
      {H, 0x81, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_32K, 128, 32, join(run(128, 2), run(132, 2))},
      {I, 0x81, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_B, 130, 16,
       {{130, 0}, {131, 0}, {134, 0}, {135, 0}}},
      {A, 0x8A, ARM9, 264, 128, run(264, 8)},
      {B, 0x82, ARM9, 256, 128, run(256, 8)},
      {E, 0x82, ARM9, 256, 64, run(256, 4)},
      {I, 0x82, ARM9, 384, 16, run(384, 1)},
      {C, 0x84, ARM9, 128, 128, join(run(128, 8), run(136, 8))},
      {D, 0x84, ARM9, 384, 128, run(384, 8)},
      {B, 0x87, ARM9, 0, 128, run(0, 8)},
      {I, 0x87, ARM9, 0, 16, run(0, 1)},
  };
  for (const arm9_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << c.bank << " VRAMCNT " << std::hex
                                    << (u32)c.setting);
    // Every pass ends by switching its bank off, so each case starts with no bank mapped.
    video_machine_store_vramcnt(c.bank, c.setting);
    // A reference, so the same variable shows the unmapped state after the second store.
    const vram_bank_map_struct &map = video().vram_bank_maps[c.bank];
    EXPECT_EQ(map.address_space_type, c.type);
    EXPECT_EQ(map.map_setting, c.setting);
    EXPECT_EQ(map.region_offset, c.region_offset);
    EXPECT_EQ(map.region_size, c.region_size);
    // The loop below looks only at expected pages; this total catches any page claimed beyond
    // them.
    EXPECT_EQ(pages_holding(c.bank), c.pages.size());
    // The store changes the CPU page map at once, but the 2D view only follows when its dirty
    // pages are remapped.
    video_remap_video_2d_vram(&video());
    for (auto [page, index] : c.pages) {
      u32 address = 0x06000000 + page * page_size + 0x10;
      EXPECT_EQ(video_machine_arm9_vram(address),
                video().vram_bank_ptrs[c.bank] + index * page_size + 0x10)
          << page;
      // Each bank has eight numbers, even the smaller ones: page 2 of E is 8 * 4 + 2 = 34.
      EXPECT_EQ(video().vram_map_dirty_bit_numbers[page], 8 * c.bank + index) << page;
      // The 2D view is read only for the first 512 pages, 8 MB; the LCDC pages start right after
      // them.
      if (page < 512) {
        EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), marker(c.bank, index))
            << page;
      }
    }

    video_machine_store_vramcnt(c.bank, 0);
    EXPECT_EQ(map.address_space_type, VRAM_ADDRESS_SPACE_UNMAPPED);
    EXPECT_EQ(pages_holding(c.bank), 0u);
    video_remap_video_2d_vram(&video());
    for (auto [page, index] : c.pages) {
      EXPECT_EQ(video_machine_arm9_load32((0x06000000 + page * page_size + 0x10)), 0u);
      // The cleared number 0 is also that of page 0 of bank A, so it does not by itself tell
      // whether a page is mapped.
      EXPECT_EQ(video().vram_map_dirty_bit_numbers[page], 0u);
      if (page < 512) {
        EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), 0u);
      }
    }
  }
}

TEST_F(Vram, OverlappingBanksShowTheLastAndGiveBackPages) {
  video_machine_store_vramcnt(A, 0x81);
  video_machine_store_vramcnt(B, 0x81);
  // Drawing a line brings the 2D view up to date, so no explicit remap is needed here.
  video_render_scanlines(&video(), 0);
  for (u32 page = 0; page < 8; page++) {
    EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), marker(B, page));
    EXPECT_EQ(video().vram_map_allocation_bitmap[page], (1u << A) | (1u << B));
  }
  video_machine_store_vramcnt(B, 0);
  video_render_scanlines(&video(), 1);
  for (u32 page = 0; page < 8; page++) {
    EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), marker(A, page));
    EXPECT_EQ(video_machine_arm9_load32((0x06000000 + page * page_size + 0x10)),
              marker(A, page));
    EXPECT_EQ(video().vram_map_allocation_bitmap[page], 1u << A);
  }
  // E over A's first four pages, then E leaves: A is whole again.
  video_machine_store_vramcnt(E, 0x81);
  EXPECT_EQ(video_machine_arm9_load32((0x06000010)), marker(E, 0));
  // E is not switched off but moved to LCDC, which must give back its old pages just the same.
  video_machine_store_vramcnt(E, 0x80);
  for (u32 page = 0; page < 8; page++)
    EXPECT_EQ(video_machine_arm9_load32((0x06000010 + page * page_size)), marker(A, page));
}

TEST_F(Vram, UnchangedValueMarksNothing) {
  video_machine_store_vramcnt(A, 0x91);
  video_remap_video_2d_vram(&video());
  // The remap has used up the marks, so a bit set after this comes from the next store.
  EXPECT_EQ(video().vram_map_dirty_bitmap_coarse, 0u);
  video_machine_store_vramcnt(A, 0x91);
  EXPECT_EQ(video().vram_map_dirty_bitmap_coarse, 0u);
  // A change marks exactly the view pages it touched.
  video_machine_store_vramcnt(A, 0x89);
  // One coarse bit stands for one word of the fine bitmap, 32 pages.
  EXPECT_EQ(video().vram_map_dirty_bitmap_coarse, 1u);
  // Offset 2 covered pages 16 to 23 and offset 1 covers 8 to 15. Both the pages left and the pages
  // taken are marked, giving bits 8 to 23.
  EXPECT_EQ(video().vram_map_dirty_bitmap_fine[0], 0x00FFFF00u);
}

TEST_F(Vram, Arm7Windows) {
  // Nothing is mapped after the reset, so this is the pointer an empty window must return to.
  u8 *null_load = video().arm7_vram_slots[0];
  video_machine_store_vramcnt(D, 0x8A);
  EXPECT_EQ(video().vram_bank_maps[D].address_space_type, VRAM_ADDRESS_SPACE_ARM7);
  // For the ARM7 the offset is the number of a 128 KB window: 0 at 0x06000000, 1 at 0x06020000.
  EXPECT_EQ(video().vram_bank_maps[D].region_offset, 1u);
  EXPECT_EQ(video_machine_arm7_load32((0x06020000 + 3 * page_size + 0x10)), marker(D, 3));
  EXPECT_EQ(video_machine_arm7_vram(0x06000000), null_load);
  video_machine_store_vramcnt(C, 0x82);
  EXPECT_EQ(video_machine_arm7_load32((0x06000010)), marker(C, 0));
  video_machine_store_vramcnt(D, 0);
  EXPECT_EQ(video_machine_arm7_vram(0x06020000), null_load);
  EXPECT_EQ(video_machine_arm7_load32((0x06000010)), marker(C, 0));
  // D has left window 1 while C keeps window 0: the windows are tracked separately.
  EXPECT_EQ(video().arm7_vram_allocation_bitmap[1], 0u);
}

TEST_F(Vram, TextureSlotsTakeTheBankDirtyPages) {
  texture_cache_struct &cache = video().texture_cache;
  // Pages 1 and 6 of bank A written while it served elsewhere.
  video().vram_abcd_dirty = 0x42;
  video_machine_store_vramcnt(A, 0x93);
  EXPECT_EQ(video().vram_bank_maps[A].address_space_type, VRAM_ADDRESS_SPACE_TEXTURE);
  EXPECT_EQ(video().texture_slots[2], video().vram_bank_ptrs[A]);
  // Eight bits per 128 KB slot, one for each 16 KB page, so slot 2 owns bits 16 to 23.
  EXPECT_EQ(cache.texture_slots_allocated, 0x00FF0000u);
  // The bank's dirty pages 0x42 shifted to slot 2. They are moved, not copied: vram_abcd_dirty is
  // empty afterwards.
  EXPECT_EQ(cache.texture_slots_dirty, 0x00420000u);
  EXPECT_EQ(video().vram_abcd_dirty, 0u);
  video_machine_store_vramcnt(A, 0);
  EXPECT_EQ(cache.texture_slots_allocated, 0u);
  EXPECT_EQ(video().texture_slots[2], nullptr);

  // Bits 0 and 2 are pages of E, bit 8 is the single page of F; F's bit stays here until F is
  // mapped as a texture palette.
  video().vram_efg_dirty = 0x0105;
  video_machine_store_vramcnt(E, 0x83);
  // Palette slots are 16 KB each and have one bit apiece, so the four pages of E take bits 0 to 3.
  EXPECT_EQ(cache.texture_palette_slots_allocated, 0xFu);
  EXPECT_EQ(cache.texture_palette_slots_dirty, 0x5u);
  for (u32 slot = 0; slot < 4; slot++)
    EXPECT_EQ(reinterpret_cast<u8 *>(video().texture_palette_slots[slot]),
              video().vram_bank_ptrs[E] + slot * page_size);
  video_machine_store_vramcnt(G, 0x9B);
  // Offset 3 places G in slot 5, and 0xF | 1 << 5 gives the 0x2F below.
  EXPECT_EQ(video().vram_bank_maps[G].region_offset, 5u);
  EXPECT_EQ(cache.texture_palette_slots_allocated, 0x2Fu);
  EXPECT_EQ(reinterpret_cast<u8 *>(video().texture_palette_slots[5]), video().vram_bank_ptrs[G]);
  video_machine_store_vramcnt(F, 0x8B);
  // F lands in slot 1 with its waiting dirty bit, which joins E's 0x5 to make 0x7.
  EXPECT_EQ(cache.texture_palette_slots_dirty, 0x7u);
  EXPECT_EQ(video().vram_efg_dirty, 0u);
  video_machine_store_vramcnt(E, 0);
  EXPECT_EQ(cache.texture_palette_slots_allocated, 0u);
  EXPECT_EQ(video().texture_palette_slots[0], nullptr);
  // F still holds slot 1.
  EXPECT_EQ(reinterpret_cast<u8 *>(video().texture_palette_slots[1]), video().vram_bank_ptrs[F]);
}

TEST_F(Vram, ExtendedPalettesReachTheLayers) {
  video_2d_struct &engine_a = video().video_2d_engine[0];
  video_machine_write_2d(0, 0x008, 0x2000, 2, 200);  // BG0 takes slot 2
  video_machine_store_vramcnt(E, 0x84);
  EXPECT_EQ(video().vram_bank_maps[E].address_space_type,
            VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_A);
  u8 *e = video().vram_bank_ptrs[E];
  // Slots are 8 KB, so slot 2, chosen for BG0 by the write above, begins at 0x4000. BG1 and BG3
  // use the slots of their own numbers, at 0x2000 and 0x6000.
  EXPECT_EQ(reinterpret_cast<u8 *>(engine_a.bg_layers[0].extended_palette), e + 0x4000);
  EXPECT_EQ(reinterpret_cast<u8 *>(engine_a.bg_layers[1].extended_palette), e + 0x2000);
  EXPECT_EQ(reinterpret_cast<u8 *>(engine_a.bg_layers[3].extended_palette), e + 0x6000);
  video_machine_store_vramcnt(E, 0);
  // An empty background slot points at the same memory as an unmapped VRAM page, so it is not
  // null. The sprite palette differs: it becomes nullptr when its bank leaves, as the end of this
  // test shows.
  EXPECT_EQ(reinterpret_cast<u8 *>(engine_a.bg_layers[3].extended_palette),
            video_machine_arm9_vram(0x06000000));

  // F has 16 KB, room for two slots; offset 1 makes them slots 2 and 3.
  video_machine_store_vramcnt(F, 0x8C);
  EXPECT_EQ(reinterpret_cast<u8 *>(engine_a.bg_layers[2].extended_palette),
            video().vram_bank_ptrs[F]);
  EXPECT_EQ(reinterpret_cast<u8 *>(engine_a.bg_layers[3].extended_palette),
            video().vram_bank_ptrs[F] + 0x2000);
  video_machine_store_vramcnt(H, 0x82);
  EXPECT_EQ(reinterpret_cast<u8 *>(video().video_2d_engine[1].bg_layers[1].extended_palette),
            video().vram_bank_ptrs[H] + 0x2000);

  video_machine_store_vramcnt(G, 0x85);
  EXPECT_EQ(reinterpret_cast<u8 *>(engine_a.extended_obj_palette), video().vram_bank_ptrs[G]);
  video_machine_store_vramcnt(I, 0x83);
  EXPECT_EQ(reinterpret_cast<u8 *>(video().video_2d_engine[1].extended_obj_palette),
            video().vram_bank_ptrs[I]);
  video_machine_store_vramcnt(I, 0);
  EXPECT_EQ(video().video_2d_engine[1].extended_obj_palette, nullptr);
}

TEST_F(Vram, InvalidCombinationsRemoveThePreviousMapping) {
  // Modes these banks do not have, each with the enable bit set.
  const std::pair<u32, u8> invalid[] = {{A, 0x84}, {B, 0x85}, {H, 0x83}, {H, 0x84}, {H, 0x85},
                                        {I, 0x84}, {I, 0x85}, {C, 0x85}, {D, 0x85}, {E, 0x85}};
  for (auto [bank, setting] : invalid) {
    // A valid mapping first, so that there are pages for the invalid setting to take away.
    video_machine_store_vramcnt(bank, 0x87);
    ASSERT_GT(pages_holding(bank), 0u);
    video_machine_store_vramcnt(bank, setting);
    EXPECT_EQ(video().vram_bank_maps[bank].address_space_type, VRAM_ADDRESS_SPACE_INVALID)
        << bank;
    EXPECT_EQ(video().vram_bank_maps[bank].region_offset, 0u);
    EXPECT_EQ(pages_holding(bank), 0u) << bank;
  }
  video_machine_store_vramcnt(C, 0x87);
  // Mode 6 on C also leaves no pages, but is recorded as unmapped and not as invalid.
  video_machine_store_vramcnt(C, 0x86);
  EXPECT_EQ(video().vram_bank_maps[C].address_space_type, VRAM_ADDRESS_SPACE_UNMAPPED);
  EXPECT_EQ(pages_holding(C), 0u);
}

TEST_F(Vram, ResetLeavesEveryPageNullAndEverySlotEmpty) {
  // The four banks fill different kinds of target: background pages, texture palette slots, an
  // ARM7 window and the sprite palette of engine B.
  video_machine_store_vramcnt(A, 0x81);
  video_machine_store_vramcnt(E, 0x83);
  video_machine_store_vramcnt(D, 0x82);
  video_machine_store_vramcnt(I, 0x83);
  video_machine_reset();
  // Fresh marks make a page that is still mapped read as non-zero, whatever the reset did to the
  // memory.
  mark_banks();
  // 1024 pages of 16 KB cover the 16 MB from 0x06000000, LCDC pages included.
  for (u32 page = 0; page < 1024; page++) {
    EXPECT_EQ(video_machine_arm9_load32((0x06000010 + page * page_size)), 0u) << page;
    EXPECT_EQ(video().vram_map_allocation_bitmap[page], 0u);
  }
  for (u32 bank = 0; bank < 9; bank++) {
    EXPECT_EQ(video().vram_bank_maps[bank].address_space_type, VRAM_ADDRESS_SPACE_UNMAPPED);
    EXPECT_EQ(video().vram_bank_maps[bank].map_setting, 0u);
  }
  for (u8 *slot : video().texture_slots) EXPECT_EQ(slot, nullptr);
  for (u16 *slot : video().texture_palette_slots) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(video().extended_palette_obj_slots[1], nullptr);
  EXPECT_EQ(video_machine_arm7_load32((0x06000010)), 0u);
  // A sample of 14 pages, 0 to 481, beginning with one that bank A had held.
  for (u32 page = 0; page < 512; page += 37)
    EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), 0u);
}

// After a load the banks are mapped as the restored VRAMCNT values say, even
// where the old and the restored mappings overlap differently.
TEST_F(Vram, SaveStateLoadRebuildsFromRestoredValues) {
  video_machine_store_vramcnt(A, 0x81);
  video_machine_store_vramcnt(B, 0x81);
  video_machine_store_vramcnt(C, 0x84);
  video_machine_store_vramcnt(E, 0x83);
  // Stale marks that the load has to clear.
  video().texture_cache.texture_slots_dirty = 0xFF;

  // The restored I/O array: A at OFS 1, B in LCDC, C off, E as BG.
  u8 *io = video_machine_arm9_io();
  // VRAMCNT of bank A is at 0x240 and the next banks follow. Writing the array directly bypasses
  // the store handler, so the banks stay mapped the old way until the load reads these values.
  io[0x240] = 0x89;
  io[0x241] = 0x80;
  io[0x242] = 0x00;
  io[0x244] = 0x81;
  static u8 buffer[1 << 19];
  mem_file_struct file = {};
  file.buffer = file.buffer_ptr = buffer;
  video_store_savestate(&video(), &file, 13);
  u32 length = file.buffer_ptr - buffer;
  file.buffer_ptr = buffer;
  video_load_savestate(&video(), &file, 13);
  EXPECT_EQ(u32(file.buffer_ptr - buffer), length);

  const u8 expected_settings[9] = {0x89, 0x80, 0, 0, 0x81, 0, 0, 0, 0};
  for (u32 bank = 0; bank < 9; bank++)
    EXPECT_EQ(video().vram_bank_maps[bank].map_setting, expected_settings[bank]) << bank;
  EXPECT_EQ(pages_holding(A), 8u);
  EXPECT_EQ(pages_holding(B), 8u);
  EXPECT_EQ(pages_holding(C), 0u);
  EXPECT_EQ(pages_holding(E), 4u);
  video_remap_video_2d_vram(&video());
  // Pages 0 to 3 belong to E. Pages 4 to 7 must be empty, since both A and B were there and both
  // have left, and A now starts at page 8.
  for (u32 page = 0; page < 4; page++)
    EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), marker(E, page));
  for (u32 page = 4; page < 8; page++)
    EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), 0u);
  for (u32 page = 8; page < 16; page++)
    EXPECT_EQ(read32(video_machine_2d_view(page * page_size + 0x10)), marker(A, page - 8));
  // 0x06820000 is page 520, the place of B in LCDC.
  EXPECT_EQ(video_machine_arm9_load32((0x06820010)), marker(B, 0));
  // C had been shown twice in these 16 pages, and both copies must be gone.
  for (u32 page = 128; page < 144; page++)
    EXPECT_EQ(video().vram_map_allocation_bitmap[page], 0u);
  EXPECT_EQ(video().texture_cache.texture_slots_dirty, 0u);
  // E was a texture palette before the load and is background memory now.
  EXPECT_EQ(video().texture_cache.texture_palette_slots_allocated, 0u);
}

}  // namespace
