// The two region tables (32 regions of 8 MB per CPU) and the page getters of
// shared WRAM and VRAM.
#include "memory.h"

#include "system.h"

// Builds both CPUs' region tables and resolves WRAM and VRAM addresses to host pointers. Setup
// first makes all 32 records null, then overwrites the used ones as direct buffers, pointer
// getters or function tables; a record's index is the guest address divided by 8 MB. The getters
// run later and read the current WRAM and VRAM maps, so a bank change needs no new region record.
// Load and store getters are separate because stores must be led away from the shared null pages
// and, for ARM9 VRAM, must mark what they change.
static void set_region_null(memory_region_struct *region) {
  memset(region, 0, sizeof(*region));
  region->mask = 0x1FFFF;
  // The null getter returns nullptr, which memory_check_code_region takes as no code, so callers
  // can use the getter without testing the region type.
  region->get_code_bitmap_coarse = memory_get_code_bitmap_null;
  region->get_code_bitmap_fine = memory_get_code_bitmap_null;
  // The access types have to be set after the memset, since zero means
  // MEMORY_REGION_TYPE_DIRECT_MEMORY and would claim a buffer at a null pointer.
  region->load_access = MEMORY_REGION_TYPE_NULL_MEMORY;
  region->store_access = MEMORY_REGION_TYPE_NULL_MEMORY;
}

// Both ends are included.
static void set_regions_null(memory_region_struct *regions, u32 first, u32 last) {
  for (u32 i = first; i <= last; i++) set_region_null(&regions[i]);
}

// The mask must be a power-of-two buffer size minus one, as it wraps addresses into the buffer.
// Coarse and fine bitmaps go in as a pair; a null coarse pointer leaves the region without code
// tracking.
static void set_region_direct(memory_region_struct *region, u8 *buffer, u32 mask, bool writable,
                              u32 *coarse, u32 *fine) {
  set_region_null(region);
  region->mask = mask;
  region->load_handler.direct_memory = buffer;
  region->load_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
  // A read-only region keeps the null store type that set_region_null gave it.
  if (writable) {
    region->store_handler.direct_memory = buffer;
    region->store_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
  }
  if (coarse) {
    region->code_bitmap_coarse = coarse;
    region->code_bitmap_fine = fine;
    // memory_check_code_range compares against this very function to choose its single-pass check,
    // so a different getter here would send copies down the piecewise path.
    region->get_code_bitmap_coarse = memory_get_code_bitmap_coarse_direct;
    region->get_code_bitmap_fine = memory_get_code_bitmap_fine_direct;
  }
}

static void set_region_getter(memory_region_struct *region, memory_get_pointer_function_type load,
                              memory_get_pointer_function_type store, u32 *coarse, u32 *fine,
                              memory_get_code_bitmap_function_type get_coarse,
                              memory_get_code_bitmap_function_type get_fine) {
  set_region_null(region);
  // A pointer from a getter holds for one 16 KB page. The WRAM and VRAM bitmap getters work from
  // that pointer and not from this mask.
  region->mask = 0x3FFF;
  // The bitmap getters call this load getter too, so it must stay free of side effects such as
  // dirty marking.
  region->load_handler.get_pointer = load;
  region->store_handler.get_pointer = store;
  region->load_access = MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY;
  region->store_access = MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY;
  region->code_bitmap_coarse = coarse;
  region->code_bitmap_fine = fine;
  region->get_code_bitmap_coarse = get_coarse;
  region->get_code_bitmap_fine = get_fine;
}

static void set_region_functions(memory_region_struct *region,
                                 const extended_function_load_struct *load,
                                 const extended_function_store_struct *store) {
  set_region_null(region);
  // The mask keeps the offset within the whole 8 MB region; handlers do their own narrower
  // wrapping.
  region->mask = 0x7FFFFF;
  region->load_handler.extended_function = load;
  region->load_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
  // Without a store table the region keeps null stores, as the cartridge regions do.
  if (store) {
    region->store_handler.extended_function = store;
    region->store_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
  }
}

static void set_main_ram_regions(memory_struct *memory, memory_region_struct *regions) {
  // Regions 4 and 5 span 0x02000000 to 0x02FFFFFF, so the 4 MB buffer appears four times. Both
  // share one pair of bitmaps, so code is found through whichever mirror is written.
  for (u32 i = 4; i <= 5; i++)
    set_region_direct(&regions[i], memory->main_ram, 0x3FFFFF, true,
                      memory->main_ram_code_bitmap_coarse, memory->main_ram_code_bitmap_fine);
}

static void set_vram_regions(memory_struct *memory, memory_region_struct *regions,
                             memory_get_pointer_function_type load,
                             memory_get_pointer_function_type store) {
  // Regions 12 and 13 span 0x06000000 to 0x06FFFFFF. Both CPUs use the same VRAM bitmaps.
  for (u32 i = 12; i <= 13; i++)
    set_region_getter(&regions[i], load, store, memory->vram_code_bitmap_coarse,
                      memory->vram_code_bitmap_fine, memory_vram_get_code_bitmap_coarse,
                      memory_vram_get_code_bitmap_fine);
}

void initialize_memory_map_arm9(memory_struct *memory) {
  memory_region_struct *regions = memory->memory_regions_arm9;
  printf("  Initializing ARM9 bus-level memory map.\n");
  // Clearing comes first because the calls below fill only part of the table.
  set_regions_null(regions, 0, 31);
  set_main_ram_regions(memory, regions);
  for (u32 i = 6; i <= 7; i++)
    set_region_getter(&regions[i], memory_wram_arm9_get_page_pointer,
                      memory_wram_arm9_get_page_pointer_store, memory->wram_code_bitmap_coarse,
                      memory->wram_code_bitmap_fine, memory_wram_get_code_bitmap_coarse,
                      memory_wram_get_code_bitmap_fine);
  for (u32 i = 8; i <= 9; i++)
    set_region_functions(&regions[i], &ext_function_io_load_arm9, &ext_function_io_store_arm9);
  set_vram_regions(memory, regions, memory_vram_arm9_get_page_pointer,
                   memory_vram_arm9_get_page_pointer_store);
  // Regions 16 to 19 start at 0x08000000, and 20 and 21 at 0x0A000000 take the SRAM handlers.
  for (u32 i = 16; i <= 21; i++)
    set_region_functions(&regions[i],
                         i < 20 ? &ext_function_cart_load_arm9 : &ext_function_cart_sram_load_arm9,
                         nullptr);
}

void initialize_memory_map_arm7(memory_struct *memory) {
  memory_region_struct *regions = memory->memory_regions_arm7;
  printf("  Initializing ARM7 bus-level memory map.\n");
  set_regions_null(regions, 0, 31);
  // No stores reach this region's buffer, so it is given no code bitmaps.
  set_region_direct(&regions[0], memory->arm7_bios, 0x3FFF, false, nullptr, nullptr);
  set_main_ram_regions(memory, regions);
  set_region_getter(&regions[6], memory_wram_arm7_get_page_pointer,
                    memory_wram_arm7_get_page_pointer_store, memory->wram_code_bitmap_coarse,
                    memory->wram_code_bitmap_fine, memory_wram_get_code_bitmap_coarse,
                    memory_wram_get_code_bitmap_fine);
  // From 0x03800000 the ARM7 sees its private 64 KB; region 6 below it is the shared area.
  set_region_direct(&regions[7], memory->arm7_wram, 0xFFFF, true,
                    memory->arm7_wram_code_bitmap_coarse, memory->arm7_wram_code_bitmap_fine);
  set_region_functions(&regions[8], &ext_function_io_load_arm7, &ext_function_io_store_arm7);
  set_region_functions(&regions[9], &ext_function_wifi_load, &ext_function_wifi_store);
  set_vram_regions(memory, regions, memory_vram_arm7_get_page_pointer,
                   memory_vram_arm7_get_page_pointer_store);
  for (u32 i = 16; i <= 21; i++)
    set_region_functions(&regions[i],
                         i < 20 ? &ext_function_cart_load_arm7 : &ext_function_cart_sram_load_arm7,
                         nullptr);
}

u8 *memory_wram_arm9_get_page_pointer(memory_struct *memory, u32 address) {
  // Bit 14 picks the 16 KB half: 0x03005678 gives entry 1 plus 0x1678.
  return memory->arm9_wram_map[(address >> 14) & 1] + (address & 0x3FFF);
}

// With all of shared WRAM given to the ARM9 (WRAMCNT 0) the ARM7's shared
// area shows its own 64 KB WRAM, mirrored.
static bool arm7_wram_mirrored(const memory_struct *memory) {
  // The ARM9 register array holds the sharing state for both CPUs, and it is read anew on each
  // call.
  return (memory->arm9_io_registers[0x247] & 3) == 0;
}

u8 *memory_wram_arm7_get_page_pointer(memory_struct *memory, u32 address) {
  if (arm7_wram_mirrored(memory)) return memory->arm7_wram + (address & 0xFFFF);
  return memory->arm7_wram_map[(address >> 14) & 1] + (address & 0x3FFF);
}

// A half that belongs to the other CPU reads zeros; stores must never land
// in that zero page, so they go to the sink.
static u8 *wram_store_pointer(memory_struct *memory, u8 *half, u32 address) {
  // The comparison needs the bare half pointer; once the offset is added it would match only at
  // offset 0.
  if (half == memory->null_buffer_load) half = memory->null_buffer_store;
  return half + (address & 0x3FFF);
}

u8 *memory_wram_arm9_get_page_pointer_store(memory_struct *memory, u32 address) {
  return wram_store_pointer(memory, memory->arm9_wram_map[(address >> 14) & 1], address);
}

u8 *memory_wram_arm7_get_page_pointer_store(memory_struct *memory, u32 address) {
  if (arm7_wram_mirrored(memory)) return memory->arm7_wram + (address & 0xFFFF);
  return wram_store_pointer(memory, memory->arm7_wram_map[(address >> 14) & 1], address);
}

u8 *memory_vram_arm9_get_page_pointer(memory_struct *memory, u32 address) {
  u32 offset = address & 0xFFFFFF;
  // The whole 24-bit offset is added, so a map entry must hold the page's address minus the page's
  // own offset. For 0x06204000 the index is 0x81 and the entry is biased by 0x204000.
  return memory->video->vram_map[offset >> 14] + offset;
}

// Map entries are biased, so a null page is recognised by the range of the final pointer and not
// by comparing entries.
static bool vram_page_is_null(memory_struct *memory, u8 *pointer) {
  return pointer >= memory->null_buffer_video_load &&
         pointer < memory->null_buffer_video_load + MEMORY_REMAP_CHUNK;
}

// Marking happens when the pointer is requested. Code that keeps the pointer for later stores must
// account for the dirty bits itself.
u8 *memory_vram_arm9_get_page_pointer_store(memory_struct *memory, u32 address) {
  video_struct *video = memory->video;
  u32 offset = address & 0xFFFFFF;
  u8 *pointer = video->vram_map[offset >> 14] + offset;
  // Null pages return before the marking below, at the same offset inside the store sink.
  if (vram_page_is_null(memory, pointer))
    return memory->null_buffer_video_store + (pointer - memory->null_buffer_video_load);
  // Numbers 0 to 31 select a bit of vram_abcd_dirty and 32 to 63 a bit of vram_efg_dirty; higher
  // ones mark nothing. The unsigned subtraction is reached only from 32 up, so it cannot wrap.
  u32 dirty_bit = video->vram_map_dirty_bit_numbers[offset >> 14];
  if (dirty_bit < 32) {
    video->vram_abcd_dirty |= 1u << dirty_bit;
    // A CPU store also ends the validity of the hires capture data for that piece: number 13
    // clears bit 5 of hires_valid[1].
    video->capture_settings.hires_valid[dirty_bit >> 3] &= ~(1u << (dirty_bit & 7));
  } else if (dirty_bit - 32 < 32) {
    video->vram_efg_dirty |= 1u << (dirty_bit - 32);
  }
  return pointer;
}

u8 *memory_vram_arm7_get_page_pointer(memory_struct *memory, u32 address) {
  // Bit 17 picks a 128 KB slot, and slots are not biased: 0x06023456 gives slot 1 plus 0x3456.
  return memory->video->arm7_vram_slots[(address >> 17) & 1] + (address & 0x1FFFF);
}

u8 *memory_vram_arm7_get_page_pointer_store(memory_struct *memory, u32 address) {
  u8 *slot = memory->video->arm7_vram_slots[(address >> 17) & 1];
  // An empty slot is known by its base pointer. Offsets run to 0x1FFFF, so both null buffers must
  // span 128 KB.
  if (slot == memory->null_buffer_load) slot = memory->null_buffer_store;
  return slot + (address & 0x1FFFF);
}
