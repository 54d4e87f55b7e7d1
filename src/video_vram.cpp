// VRAM bank controller: maps the nine banks into the ARM9's VRAM pages, the
// ARM7's two windows and the slot tables (extended palettes, textures,
// texture palettes) as the VRAMCNT registers direct, keeps what each bank
// currently is so that the mapping can be undone, and keeps the 8 MB 2D view
// (pages 0-511 of the ARM9 map) in step through the VRAM object.
#include "video.h"

#include <initializer_list>

#include "system.h"

#include "memory.h"

#define VRAM_ARM9_BASE 0x06000000u
#define VRAM_ARM7_WINDOW_SIZE 0x20000u
#define VRAM_EXTENDED_PALETTE_SLOT_SIZE 0x2000u
#define VRAM_TEXTURE_PALETTE_SLOT_SIZE 0x4000u
#define VRAM_TEXTURE_SLOT_SIZE 0x20000u

enum vram_bank_enum { BANK_A, BANK_B, BANK_C, BANK_D, BANK_E, BANK_F, BANK_G, BANK_H, BANK_I };

// Indexed by bank, like the page table below. Divided by 16 these give the page counts used for
// mapping, so A spans 8 pages and F one.
static const u32 vram_bank_size_kb[VRAM_BANK_COUNT] = {128, 128, 128, 128, 64, 16, 16, 32, 16};
// First LCDC page of each bank (0x06800000 + ...) / 16 KB.
static const u32 vram_bank_lcdc_page[VRAM_BANK_COUNT] = {512, 520, 528, 536, 544,
                                                         548, 549, 550, 552};

// Returns a pointer lowered by the page's offset, so that adding the full offset from the start of
// VRAM lands in the host buffer without subtracting the page first. The result may lie outside any
// buffer and must not be used without that offset; the arithmetic goes through uintptr_t for this
// reason.
static u8 *vram_biased(u8 *host, u32 page) {
  return reinterpret_cast<u8 *>(reinterpret_cast<uintptr_t>(host) - page * VRAM_PAGE_SIZE);
}

static u8 *vram_null_page(video_struct *video) {
  return video->memory->null_buffer_video_load;
}

// Notes which pages of the 2D view must be remapped by video_remap_video_2d_vram. Pages past the
// view, such as the LCDC ones from 512 up, are ignored. Each fine word covers 32 pages and has one
// coarse bit: page 130 sets bit 2 of word 4 and coarse bit 4.
static void vram_mark_view_dirty(video_struct *video, u32 page_offset, u32 page_count) {
  for (u32 page = page_offset; page < page_offset + page_count && page < VRAM_2D_VIEW_PAGES;
       page++) {
    video->vram_map_dirty_bitmap_fine[page >> 5] |= 1u << (page & 31);
    video->vram_map_dirty_bitmap_coarse |= 1u << (page >> 5);
  }
}

static void map_vram_page_region_arm9(video_struct *video, u8 *map_buffer, u32 page_offset,
                                      u32 page_count, u32 bank) {
  // The ARM9's existing entries for the range are dropped before vram_map changes, or the
  // processor would go on reaching the previous memory.
  unmap_memory_page_region(video->memory->memory_interface_arm9,
                           VRAM_ARM9_BASE + page_offset * VRAM_PAGE_SIZE,
                           page_count * VRAM_PAGE_SIZE);
  vram_mark_view_dirty(video, page_offset, page_count);
  for (u32 i = 0; i < page_count; i++) {
    u32 page = page_offset + i;
    // One bias, taken from the region's first page, serves the whole run: page page_offset + i
    // then falls i pages into the bank.
    video->vram_map[page] = vram_biased(map_buffer, page_offset);
    // Claims add up, since several banks may be set to the same page; vram_map itself holds only
    // the last one mapped.
    video->vram_map_allocation_bitmap[page] |= 1u << bank;
    // Each bank owns eight numbers, and i counts from the start of this call: page 3 of bank B
    // gets 8 + 3 = 11. Mirrors mapped by separate calls therefore share the numbers of the memory
    // they repeat.
    video->vram_map_dirty_bit_numbers[page] = 8 * bank + i;
  }
}

// Takes a bank off a run of pages and leaves them on the null page, even where another bank still
// claims them. Those other banks are gathered in remap_banks, and remap_vram maps them again
// afterwards.
static void unmap_vram_page_region_arm9(video_struct *video, u32 page_offset, u32 page_count,
                                        u32 bank) {
  unmap_memory_page_region(video->memory->memory_interface_arm9,
                           VRAM_ARM9_BASE + page_offset * VRAM_PAGE_SIZE,
                           page_count * VRAM_PAGE_SIZE);
  vram_mark_view_dirty(video, page_offset, page_count);
  for (u32 page = page_offset; page < page_offset + page_count; page++) {
    video->vram_map_allocation_bitmap[page] &= ~(1u << bank);
    // Biased by its own page number, unlike a bank's run, so that each unmapped page shows the
    // same null page from its start.
    video->vram_map[page] = vram_biased(vram_null_page(video), page);
    video->vram_map_dirty_bit_numbers[page] = 0;
    // Read after this bank's own bit is cleared, so a bank never asks to be restored to the pages
    // it is leaving.
    video->remap_banks |= video->vram_map_allocation_bitmap[page];
  }
}

// Slot tables hold u8 or u16 pointers; one body serves both.
template <typename pointer_type>
static void map_vram_page_region(pointer_type *slots, u8 *map_buffer, u32 page_offset,
                                 u32 page_count, u32 page_size, u16 *allocation_bitmap,
                                 u32 bank) {
  for (u32 i = 0; i < page_count; i++) {
    slots[page_offset + i] = reinterpret_cast<pointer_type>(map_buffer + i * page_size);
    allocation_bitmap[page_offset + i] |= 1u << bank;
  }
}

// Drops the bank's claim on each slot and stores the unmapped value once no claim is left. The
// caller chooses that value: the null page for extended palettes, a null pointer for textures and
// texture palettes, the null load buffer for the ARM7.
template <typename pointer_type>
static void unmap_vram_page_region(pointer_type *slots, u32 page_offset, u32 page_count,
                                   u16 *allocation_bitmap, u32 bank, pointer_type unmapped) {
  for (u32 slot = page_offset; slot < page_offset + page_count; slot++) {
    allocation_bitmap[slot] &= ~(1u << bank);
    if (allocation_bitmap[slot] == 0) slots[slot] = unmapped;
  }
}

// The BG layers hold copies of the slot pointers, so this has to run after each change to the
// engine's slots. Bit 13 of bg_control moves layer 0 from slot 0 to 2 and layer 1 from slot 1 to
// 3; layers 2 and 3 are fixed to their own slots.
static void remap_bg_extended_palette(video_struct *video, u32 engine) {
  video_2d_struct *video_2d = &video->video_2d_engine[engine];
  u16 **slots = video->extended_palette_bg_slots[engine];
  video_2d_bg_layer_struct *layers = video_2d->bg_layers;
  layers[0].extended_palette = slots[2 * ((layers[0].bg_control >> 13) & 1)];
  layers[1].extended_palette = slots[2 * ((layers[1].bg_control >> 13) & 1) + 1];
  layers[2].extended_palette = slots[2];
  layers[3].extended_palette = slots[3];
}

// Points one of the two 128 KB windows, at 0x06000000 or 0x06020000 on the ARM7 side, at the bank.
// The old entries are unmapped first so that the ARM7 cannot keep using the earlier target.
static void map_arm7_window(video_struct *video, u8 *map_buffer, u32 window, u32 bank) {
  unmap_memory_page_region(video->memory->memory_interface_arm7,
                           VRAM_ARM9_BASE + window * VRAM_ARM7_WINDOW_SIZE, VRAM_ARM7_WINDOW_SIZE);
  video->arm7_vram_slots[window] = map_buffer;
  video->arm7_vram_allocation_bitmap[window] |= 1u << bank;
}

static void map_texture_slot(video_struct *video, u8 *map_buffer, u32 slot, u32 bank) {
  texture_cache_struct *texture_cache = &video->texture_cache;
  map_vram_page_region(video->texture_slots, map_buffer, slot, 1, VRAM_TEXTURE_SLOT_SIZE,
                       video->texture_allocation_bitmap, bank);
  // Pages written while the bank served elsewhere become dirty texture pages.
  texture_cache->texture_slots_dirty |= ((video->vram_abcd_dirty >> (8 * bank)) & 0xFF)
                                        << (8 * slot);
  // A texture slot is tracked as eight pages, one bit each, so slot 2 covers bits 16-23.
  texture_cache->texture_slots_allocated |= 0xFFu << (8 * slot);
  // Cleared only after the bits have been passed on above, so the same writes are not reported
  // again at the next mapping. For bank B in slot 2, bits 8-15 have by now moved to bits 16-23.
  video->vram_abcd_dirty &= ~(0xFFu << (8 * bank));
}

// Bank E fills four palette slots at once and ignores slot, while F and G fill the single slot
// given. In both cases the writes noted in vram_efg_dirty are handed to the texture cache and then
// cleared.
static void map_texture_palette(video_struct *video, u8 *map_buffer, u32 slot, u32 bank) {
  texture_cache_struct *texture_cache = &video->texture_cache;
  if (bank == BANK_E) {
    map_vram_page_region(video->texture_palette_slots, map_buffer, 0, 4,
                         VRAM_TEXTURE_PALETTE_SLOT_SIZE, video->texture_palette_allocation_bitmap,
                         bank);
    // Bank E has one dirty bit for each 16 KB page, and page n serves slot n, so the bits carry
    // over unshifted.
    texture_cache->texture_palette_slots_dirty |= video->vram_efg_dirty & 0xF;
    video->vram_efg_dirty &= ~0xFFu;
    texture_cache->texture_palette_slots_allocated = 0xF;
    return;
  }
  // Each bank has eight bits in vram_efg_dirty, which puts F's at 8 and G's at 16. Only the first
  // counts, as these banks are a single page.
  u32 shift = 8 * (bank - BANK_E);
  map_vram_page_region(video->texture_palette_slots, map_buffer, slot, 1,
                       VRAM_TEXTURE_PALETTE_SLOT_SIZE, video->texture_palette_allocation_bitmap,
                       bank);
  texture_cache->texture_palette_slots_dirty |= ((video->vram_efg_dirty >> shift) & 1) << slot;
  texture_cache->texture_palette_slots_allocated |= 1u << slot;
  video->vram_efg_dirty &= ~(0xFFu << shift);
}

static void map_extended_palette_bg(video_struct *video, u8 *map_buffer, u32 engine, u32 slot,
                                    u32 count, u32 bank) {
  map_vram_page_region(video->extended_palette_bg_slots[engine], map_buffer, slot, count,
                       VRAM_EXTENDED_PALETTE_SLOT_SIZE,
                       video->extended_palette_bg_allocation_bitmap[engine], bank);
  // Must follow the slot change, because the layers keep their own copies of the pointers.
  remap_bg_extended_palette(video, engine);
}

// An engine has only one OBJ slot, so the addresses of the single pointer and bitmap are passed as
// arrays of length one. The 2D engine keeps its own copy, which is refreshed last.
static void map_extended_palette_obj(video_struct *video, u8 *map_buffer, u32 engine, u32 bank) {
  map_vram_page_region(&video->extended_palette_obj_slots[engine], map_buffer, 0, 1,
                       VRAM_EXTENDED_PALETTE_SLOT_SIZE,
                       &video->extended_palette_obj_allocation_bitmap[engine], bank);
  video->video_2d_engine[engine].extended_obj_palette = video->extended_palette_obj_slots[engine];
}

// Undoes whatever the bank's record says it is mapped as.
static void vram_undo_mapping(video_struct *video, u32 bank) {
  // Works from the record, not from the register, which may already hold the new value. Each case
  // must release exactly what the matching map function took.
  vram_bank_map_struct *map = &video->vram_bank_maps[bank];
  u32 offset = map->region_offset;
  u16 *null_page = reinterpret_cast<u16 *>(vram_null_page(video));
  texture_cache_struct *texture_cache = &video->texture_cache;

  switch (map->address_space_type) {
    case VRAM_ADDRESS_SPACE_ARM9:
      unmap_vram_page_region_arm9(video, offset, map->region_size / 16, bank);
      // In this mode bank C is mapped twice but recorded only at its first page, so the second
      // copy, 8 pages on, is released here.
      if (bank == BANK_C && (map->map_setting & 7) == 4)
        unmap_vram_page_region_arm9(video, offset + 8, 8, bank);
      break;
    case VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_A:
      unmap_vram_page_region_arm9(video, offset, 1, bank);
      unmap_vram_page_region_arm9(video, offset + 3, 1, bank);
      break;
    case VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_B:
      // The pages vram_map_i uses, relative to its recorded offset: 130, 131, 134 and 135.
      for (u32 page : {0u, 1u, 4u, 5u}) unmap_vram_page_region_arm9(video, offset + page, 1, bank);
      break;
    case VRAM_ADDRESS_SPACE_ARM9_MIRRORED_32K:
      unmap_vram_page_region_arm9(video, offset, 2, bank);
      unmap_vram_page_region_arm9(video, offset + 4, 2, bank);
      break;
    case VRAM_ADDRESS_SPACE_ARM7:
      unmap_memory_page_region(video->memory->memory_interface_arm7,
                               VRAM_ARM9_BASE + offset * VRAM_ARM7_WINDOW_SIZE,
                               VRAM_ARM7_WINDOW_SIZE);
      unmap_vram_page_region(video->arm7_vram_slots, offset, 1, video->arm7_vram_allocation_bitmap,
                             bank, video->memory->null_buffer_load);
      break;
    case VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_A:
    case VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_B: {
      // Gives engine 0 or 1, which relies on the A and B values standing next to each other in the
      // enum; the OBJ case does the same.
      u32 engine = map->address_space_type - VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_A;
      // Extended palette slots are 8 KB, so a recorded 32 KB is four slots and 16 KB is two.
      unmap_vram_page_region(video->extended_palette_bg_slots[engine], offset,
                             map->region_size / 8,
                             video->extended_palette_bg_allocation_bitmap[engine], bank,
                             null_page);
      remap_bg_extended_palette(video, engine);
      break;
    }
    case VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_OBJ_A:
    case VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_OBJ_B: {
      u32 engine = map->address_space_type - VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_OBJ_A;
      unmap_vram_page_region(&video->extended_palette_obj_slots[engine], 0, 1,
                             &video->extended_palette_obj_allocation_bitmap[engine], bank,
                             null_page);
      video->video_2d_engine[engine].extended_obj_palette = nullptr;
      break;
    }
    case VRAM_ADDRESS_SPACE_TEXTURE:
      unmap_vram_page_region(video->texture_slots, offset, 1, video->texture_allocation_bitmap,
                             bank, (u8 *)nullptr);
      texture_cache->texture_slots_allocated &= ~(0xFFu << (8 * offset));
      break;
    case VRAM_ADDRESS_SPACE_TEXTURE_PALETTE:
      // Texture palette slots are 16 KB: the 64 recorded for bank E gives four slots and the 16 of
      // F and G gives one.
      unmap_vram_page_region(video->texture_palette_slots, offset, map->region_size / 16,
                             video->texture_palette_allocation_bitmap, bank, (u16 *)nullptr);
      if (bank == BANK_E)
        texture_cache->texture_palette_slots_allocated = 0;
      else
        texture_cache->texture_palette_slots_allocated &= ~(1u << offset);
      break;
    case VRAM_ADDRESS_SPACE_UNMAPPED:
    case VRAM_ADDRESS_SPACE_INVALID:
      break;
  }
}

// Stores what vram_undo_mapping will need later. The unit of offset depends on the type: an ARM9
// page, an ARM7 window or a slot number; the size is in KB. The setting is kept too, as remap_vram
// compares it with new values to skip repeats.
static void vram_record(video_struct *video, u32 bank, vram_address_space_type_enum type,
                        u32 setting, u32 offset, u32 size_kb) {
  vram_bank_map_struct *map = &video->vram_bank_maps[bank];
  map->address_space_type = type;
  map->map_setting = setting;
  map->region_offset = offset;
  map->region_size = size_kb;
}

// A whole bank at ARM9 page `page`, recorded as a plain ARM9 mapping.
static void vram_map_arm9(video_struct *video, u8 *buffer, u32 bank, u32 setting, u32 page) {
  u32 size_kb = vram_bank_size_kb[bank];
  map_vram_page_region_arm9(video, buffer, page, size_kb / 16, bank);
  vram_record(video, bank, VRAM_ADDRESS_SPACE_ARM9, setting, page, size_kb);
}

// F or G in one of engine A's areas: two copies 48 KB apart.
static void vram_map_mirrored_fg(video_struct *video, u8 *buffer, u32 bank, u32 setting,
                                 u32 page) {
  map_vram_page_region_arm9(video, buffer, page, 1, bank);
  map_vram_page_region_arm9(video, buffer, page + 3, 1, bank);
  // The size is that of the bank, not of both copies; the type alone tells the undo that there is
  // a second one three pages on.
  vram_record(video, bank, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_A, setting, page, 16);
}

// Banks A to D: LCDC, engine A BG or OBJ, texture slot, and C and D's own
// engine B and ARM7 targets. Returns 0 for a combination that maps nothing.
static u32 vram_map_abcd(video_struct *video, u8 *buffer, u32 bank, u32 setting) {
  u32 mst = setting & 7;
  // The mode is in bits 0-2 and the offset in bits 3-4. A setting of 0x91 is mode 1 with offset 2,
  // so the bank starts at page 16.
  u32 ofs = (setting >> 3) & 3;
  if (mst == 1) {
    vram_map_arm9(video, buffer, bank, setting, ofs * 8);
  } else if (mst == 2 && bank <= BANK_B) {
    // Engine A's OBJ area takes only the low offset bit, giving page 256 or 264.
    vram_map_arm9(video, buffer, bank, setting, 256 + (ofs & 1) * 8);
  } else if (mst == 2) {
    // Only C and D get here, since A and B were taken by the branch above. The low offset bit
    // picks the window.
    map_arm7_window(video, buffer, ofs & 1, bank);
    vram_record(video, bank, VRAM_ADDRESS_SPACE_ARM7, setting, ofs & 1, 128);
  } else if (mst == 3) {
    map_texture_slot(video, buffer, ofs, bank);
    vram_record(video, bank, VRAM_ADDRESS_SPACE_TEXTURE, setting, ofs, 128);
  } else if (mst == 4 && bank == BANK_C) {
    // The second copy goes in first, so that the record written by vram_map_arm9 below describes
    // the mapping at page 128; the undo knows to look for this one as well.
    map_vram_page_region_arm9(video, buffer, 136, 8, bank);
    vram_map_arm9(video, buffer, bank, setting, 128);
  } else if (mst == 4 && bank == BANK_D) {
    vram_map_arm9(video, buffer, bank, setting, 384);
  } else {
    return 0;
  }
  return 1;
}

static u32 vram_map_e(video_struct *video, u8 *buffer, u32 setting) {
  switch (setting & 7) {
    case 1: vram_map_arm9(video, buffer, BANK_E, setting, 0); return 1;
    case 2: vram_map_arm9(video, buffer, BANK_E, setting, 256); return 1;
    case 3:
      map_texture_palette(video, buffer, 0, BANK_E);
      vram_record(video, BANK_E, VRAM_ADDRESS_SPACE_TEXTURE_PALETTE, setting, 0, 64);
      return 1;
    case 4:
      // Only the first 32 KB of the 64 KB bank are used here, four slots of 8 KB. The record says
      // 32 for that reason, or the undo would run past the slot table.
      map_extended_palette_bg(video, buffer, 0, 0, 4, BANK_E);
      vram_record(video, BANK_E, VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_A, setting, 0, 32);
      return 1;
    default: return 0;
  }
}

static u32 vram_map_fg(video_struct *video, u8 *buffer, u32 bank, u32 setting) {
  u32 ofs = (setting >> 3) & 3;
  // The low offset bit adds one page and the high bit four, so offsets 0 to 3 give 0, 1, 4 and 5.
  // The same numbers serve as pages in modes 1 and 2 and as slots in mode 3.
  u32 p = (ofs & 1) + 4 * ((ofs >> 1) & 1);
  switch (setting & 7) {
    case 1: vram_map_mirrored_fg(video, buffer, bank, setting, p); return 1;
    case 2: vram_map_mirrored_fg(video, buffer, bank, setting, 256 + p); return 1;
    case 3:
      map_texture_palette(video, buffer, p, bank);
      vram_record(video, bank, VRAM_ADDRESS_SPACE_TEXTURE_PALETTE, setting, p, 16);
      return 1;
    case 4:
      // A 16 KB bank fills two 8 KB slots, so it covers either slots 0-1 or slots 2-3.
      map_extended_palette_bg(video, buffer, 0, 2 * (ofs & 1), 2, bank);
      vram_record(video, bank, VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_A, setting, 2 * (ofs & 1),
                  16);
      return 1;
    case 5:
      map_extended_palette_obj(video, buffer, 0, bank);
      // Just the first 8 KB of the bank serve as the OBJ palette.
      vram_record(video, bank, VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_OBJ_A, setting, 0, 8);
      return 1;
    default: return 0;
  }
}

static u32 vram_map_h(video_struct *video, u8 *buffer, u32 setting) {
  switch (setting & 7) {
    case 1:
      // Engine B's first 64 KB shows H twice, beside I.
      map_vram_page_region_arm9(video, buffer, 128, 2, BANK_H);
      map_vram_page_region_arm9(video, buffer, 132, 2, BANK_H);
      vram_record(video, BANK_H, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_32K, setting, 128, 32);
      return 1;
    case 2:
      map_extended_palette_bg(video, buffer, 1, 0, 4, BANK_H);
      vram_record(video, BANK_H, VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_BG_B, setting, 0, 32);
      return 1;
    default: return 0;
  }
}

static u32 vram_map_i(video_struct *video, u8 *buffer, u32 setting) {
  switch (setting & 7) {
    case 1:
      for (u32 page : {130u, 131u, 134u, 135u})
        map_vram_page_region_arm9(video, buffer, page, 1, BANK_I);
      vram_record(video, BANK_I, VRAM_ADDRESS_SPACE_ARM9_MIRRORED_16K_B, setting, 130, 16);
      return 1;
    case 2: vram_map_arm9(video, buffer, BANK_I, setting, 384); return 1;
    case 3:
      map_extended_palette_obj(video, buffer, 1, BANK_I);
      vram_record(video, BANK_I, VRAM_ADDRESS_SPACE_EXTENDED_PALETTE_OBJ_B, setting, 0, 8);
      return 1;
    default: return 0;
  }
}

// Applies one control value to a bank: undoes the old mapping if asked, then maps and records the
// new one. Callers pass unmap as 0 when the bank's pages were taken away by another bank's undo
// and its record still describes the mapping to restore.
void remap_vram_body(video_struct *video, u8 *vram_buffer, u32 vram_region,
                     u32 vram_map_setting, u32 unmap) {
  u32 bank = vram_region;
  u32 mst = vram_map_setting & 7;
  // Has to come before anything below, since each path overwrites the record that the undo reads.
  if (unmap) vram_undo_mapping(video, bank);

  // Bit 7 enables the bank. The setting is recorded even when nothing is mapped, so writing the
  // same value again returns early in remap_vram.
  if (!(vram_map_setting & 0x80) || mst == 6) {
    vram_record(video, bank, VRAM_ADDRESS_SPACE_UNMAPPED, vram_map_setting, 0,
                vram_bank_size_kb[bank]);
    return;
  }
  // Mode 0 puts the bank at its own LCDC page whatever the offset bits say.
  if (mst == 0) {
    vram_map_arm9(video, vram_buffer, bank, vram_map_setting, vram_bank_lcdc_page[bank]);
    return;
  }
  if (mst == 7) {
    vram_map_arm9(video, vram_buffer, bank, vram_map_setting, 0);
    return;
  }

  u32 mapped;
  if (bank <= BANK_D)
    mapped = vram_map_abcd(video, vram_buffer, bank, vram_map_setting);
  else if (bank == BANK_E)
    mapped = vram_map_e(video, vram_buffer, vram_map_setting);
  else if (bank <= BANK_G)
    mapped = vram_map_fg(video, vram_buffer, bank, vram_map_setting);
  else if (bank == BANK_H)
    mapped = vram_map_h(video, vram_buffer, vram_map_setting);
  else
    mapped = vram_map_i(video, vram_buffer, vram_map_setting);
  // A mode the bank does not have leaves it unmapped. The invalid type makes the next undo do
  // nothing, while the stored setting still lets repeated writes be skipped.
  if (!mapped) vram_record(video, bank, VRAM_ADDRESS_SPACE_INVALID, vram_map_setting, 0, 0);
}

// The entry point for a change to a bank's control value. Weak, so another definition linked in
// takes its place. It remaps the bank, then restores the other banks that had claims on the pages
// it gave up.
__attribute__((weak)) void remap_vram(video_struct *video, u8 *vram_buffer, u32 vram_region,
                                      u32 vram_map_setting) {
  vram_map_setting &= 0xFF;
  if (vram_map_setting == video->vram_bank_maps[vram_region].map_setting) return;
  // The undo only adds to this set, so it must start empty or banks left from an earlier change
  // would be mapped again.
  video->remap_banks = 0;
  remap_vram_body(video, vram_buffer, vram_region, vram_map_setting, 1);
  // Banks that shared the freed pages get them back, without an undo.
  u16 remap_banks = video->remap_banks;
  // Goes up through the banks, so where several claim one page the highest is mapped last and is
  // the one seen. Each is mapped from its current control register.
  for (u32 bank = 0; bank < VRAM_BANK_COUNT; bank++) {
    if (remap_banks & (1u << bank))
      remap_vram_body(video, video->vram_bank_ptrs[bank], bank, *video->vram_control_ptrs[bank], 0);
  }
}

// Brings the contiguous 2D view up to date by remapping the pages marked dirty, so no data is
// copied. It covers 16 words of 32 pages, the view's 512, and has to run after mapping changes and
// before the view is read.
void video_remap_video_2d_vram(video_struct *video) {
  memory_struct *memory = video->memory;
  uintptr_t object_base = reinterpret_cast<uintptr_t>(memory->map_vram_buffer);
  for (u32 word = 0; word < 16; word++) {
    // A clear coarse bit means that none of the word's 32 pages changed, so the fine word is not
    // examined.
    if (!(video->vram_map_dirty_bitmap_coarse & (1u << word))) continue;
    u32 fine = video->vram_map_dirty_bitmap_fine[word];
    for (u32 bit = 0; bit < 32; bit++) {
      if (!(fine & (1u << bit))) continue;
      u32 page = 32 * word + bit;
      // Adding the page's offset cancels the bias in vram_map and gives the real host address. Its
      // distance from object_base is the offset inside the memory object that the remap needs, for
      // null pages as for bank pages.
      uintptr_t source = reinterpret_cast<uintptr_t>(video->vram_map[page]) + page * VRAM_PAGE_SIZE;
      // A failure is reported by the remap itself; the page stays stale.
      remap_address_region_vram(video->memory, memory->vram_2d_remap_buffer + page * VRAM_PAGE_SIZE,
                                VRAM_PAGE_SIZE, source - object_base);
    }
    video->vram_map_dirty_bitmap_fine[word] = 0;
  }
  video->vram_map_dirty_bitmap_coarse = 0;
}

void video_reset_vram(video_struct *video) {
  for (u32 bank = 0; bank < VRAM_BANK_COUNT; bank++) {
    // With the type set to unmapped, the undo inside remap_vram does nothing. The old entries need
    // no piecemeal release, since the loops and clears below reset the tables whole.
    video->vram_bank_maps[bank].address_space_type = VRAM_ADDRESS_SPACE_UNMAPPED;
    remap_vram(video, video->vram_bank_ptrs[bank], bank, *video->vram_control_ptrs[bank]);
  }
  u8 *null_page = vram_null_page(video);
  for (u32 page = 0; page < 1024; page++) video->vram_map[page] = vram_biased(null_page, page);
  memset(video->vram_map_allocation_bitmap, 0, sizeof(video->vram_map_allocation_bitmap));
  memset(video->vram_map_dirty_bitmap_fine, 0, sizeof(video->vram_map_dirty_bitmap_fine));
  video->vram_map_dirty_bitmap_coarse = 0;
  // Slots become null pointers here, whereas vram_undo_mapping leaves the null page in the
  // extended palette slots, so code reading them can meet either.
  memset(video->extended_palette_bg_slots, 0, sizeof(video->extended_palette_bg_slots));
  memset(video->extended_palette_obj_slots, 0, sizeof(video->extended_palette_obj_slots));
  memset(video->texture_slots, 0, sizeof(video->texture_slots));
  memset(video->texture_palette_slots, 0, sizeof(video->texture_palette_slots));
  // The ARM7 windows are never left null: without a bank they point at the null load buffer, as
  // they do after an undo.
  video->arm7_vram_slots[0] = video->memory->null_buffer_load;
  video->arm7_vram_slots[1] = video->memory->null_buffer_load;
  memset(video->extended_palette_bg_allocation_bitmap, 0,
         sizeof(video->extended_palette_bg_allocation_bitmap));
  memset(video->extended_palette_obj_allocation_bitmap, 0,
         sizeof(video->extended_palette_obj_allocation_bitmap));
  memset(video->texture_allocation_bitmap, 0, sizeof(video->texture_allocation_bitmap));
  memset(video->texture_palette_allocation_bitmap, 0,
         sizeof(video->texture_palette_allocation_bitmap));
  memset(video->arm7_vram_allocation_bitmap, 0, sizeof(video->arm7_vram_allocation_bitmap));
}

// After a state load the records describe the old mappings and the I/O array
// the restored VRAMCNT values. Every old mapping is undone first, without
// handing freed pages back (each bank's restored value may differ from what
// it was mapped with), then the restored values are applied in bank order.
void video_rebuild_vram(video_struct *video) {
  for (u32 bank = 0; bank < VRAM_BANK_COUNT; bank++) {
    // A recorded setting of 0 has the enable bit clear, so that bank holds no mapping to undo.
    if (video->vram_bank_maps[bank].map_setting == 0) continue;
    // Setting 0 leaves the record unmapped with a stored setting of 0. In the second loop a
    // restored value of 0 then returns early, and any other is mapped with nothing left to undo.
    remap_vram_body(video, video->vram_bank_ptrs[bank], bank, 0, 1);
  }
  for (u32 bank = 0; bank < VRAM_BANK_COUNT; bank++)
    remap_vram(video, video->vram_bank_ptrs[bank], bank, *video->vram_control_ptrs[bank]);
}
