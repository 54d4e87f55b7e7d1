// The slot-2 area: empty (open bus), a 32 MB RAM expansion, or a GBA
// cartridge ROM with its backup regions. Slot-2 regions are never cached in
// the page tables while empty, so a device installed later is reached
// through the slow path on first access.
#include "memory.h"

#include "cpu.h"
#include "gamecard.h"

#define SLOT2_RAM_SIZE 0x2000000u
#define SLOT2_REGION_SIZE 0x800000u

static void set_slot2_region(memory_region_struct *region) {
  memset(region, 0, sizeof(*region));
  region->mask = 0x7FFFFF;
  region->get_code_bitmap_coarse = memory_get_code_bitmap_null;
  region->get_code_bitmap_fine = memory_get_code_bitmap_null;
  region->load_access = MEMORY_REGION_TYPE_NULL_MEMORY;
  region->store_access = MEMORY_REGION_TYPE_NULL_MEMORY;
}

static void set_open_bus(memory_region_struct *region, const extended_function_load_struct *load) {
  set_slot2_region(region);
  region->load_handler.extended_function = load;
  region->load_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
}

void memory_clear_slot2_ram(memory_struct *memory) {
  free(memory->slot2_ram);
  free(memory->slot2_ram_code_bitmap_coarse);
  free(memory->slot2_ram_code_bitmap_fine);
  memory->slot2_ram = nullptr;
  memory->slot2_ram_code_bitmap_coarse = nullptr;
  memory->slot2_ram_code_bitmap_fine = nullptr;
  memory->slot2_ram_size = 0;
  for (u32 i = 16; i <= 21; i++) {
    bool sram = i >= 20;
    set_open_bus(&memory->memory_regions_arm9[i],
                 sram ? &ext_function_cart_sram_load_arm9 : &ext_function_cart_load_arm9);
    set_open_bus(&memory->memory_regions_arm7[i],
                 sram ? &ext_function_cart_sram_load_arm7 : &ext_function_cart_load_arm7);
  }
}

void map_cartridge_region_slot2_ram(memory_struct *memory, memory_region_struct *memory_regions) {
  for (u32 i = 0; i < 4; i++) {
    memory_region_struct *region = &memory_regions[16 + i];
    set_slot2_region(region);
    region->load_handler.direct_memory = memory->slot2_ram + SLOT2_REGION_SIZE * i;
    region->store_handler.direct_memory = region->load_handler.direct_memory;
    region->load_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
    region->store_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
    region->code_bitmap_coarse = memory->slot2_ram_code_bitmap_coarse + 128 * i;
    region->code_bitmap_fine = memory->slot2_ram_code_bitmap_fine + 131072 * i;
    region->get_code_bitmap_coarse = memory_get_code_bitmap_coarse_direct;
    region->get_code_bitmap_fine = memory_get_code_bitmap_fine_direct;
  }
}

// The regions of the CPU that does not hold the slot: it reads 0 and its
// stores go nowhere.
static void map_cartridge_region_absent(memory_region_struct *memory_regions) {
  for (u32 i = 16; i <= 21; i++) set_slot2_region(&memory_regions[i]);
}

// A slot-2 device (RAM or a GBA cartridge) answers only the CPU that holds
// the slot (ARM9 EXMEMCNT bit 7: 0 the ARM9, 1 the ARM7). The empty slot's
// open-bus handlers ask for the holder on every load themselves.
void memory_map_slot2(memory_struct *memory) {
  gba_gamepak_struct *gba = memory->gamecard != nullptr ? &memory->gamecard->gba_gamepak : nullptr;
  bool ram = memory->slot2_ram != nullptr;
  bool cartridge = !ram && gba != nullptr && gba->loaded && gba->rom_data != nullptr;
  if (!ram && !cartridge) return;
  bool arm7_holds = (memory->arm9_io_registers[0x204] & 0x80) != 0;
  memory_region_struct *holder = arm7_holds ? memory->memory_regions_arm7 : memory->memory_regions_arm9;
  memory_region_struct *other = arm7_holds ? memory->memory_regions_arm9 : memory->memory_regions_arm7;
  map_cartridge_region_absent(other);
  if (ram) {
    map_cartridge_region_slot2_ram(memory, holder);
    // The RAM leaves the save area to the open bus, whose handlers answer
    // the holder alone.
    for (u32 i = 20; i <= 21; i++) {
      set_open_bus(&memory->memory_regions_arm9[i], &ext_function_cart_sram_load_arm9);
      set_open_bus(&memory->memory_regions_arm7[i], &ext_function_cart_sram_load_arm7);
    }
  } else {
    map_cartridge_region_gba(memory, holder, gba->rom_data, gba->rom_size);
  }
  // Page tables may still point either CPU at what it saw before.
  unmap_memory_page_region(memory->memory_interface_arm9, 0x08000000, 0x3000000);
  unmap_memory_page_region(memory->memory_interface_arm7, 0x08000000, 0x3000000);
}

s32 memory_setup_slot2_ram(memory_struct *memory) {
  u8 *ram = (u8 *)malloc(SLOT2_RAM_SIZE);
  u32 *coarse = (u32 *)malloc(512 * sizeof(u32));
  u32 *fine = (u32 *)malloc(524288 * sizeof(u32));
  if (!ram || !coarse || !fine) {
    free(ram);
    free(coarse);
    free(fine);
    return -1;
  }
  free(memory->slot2_ram);
  free(memory->slot2_ram_code_bitmap_coarse);
  free(memory->slot2_ram_code_bitmap_fine);
  memory->slot2_ram = ram;
  memory->slot2_ram_code_bitmap_coarse = coarse;
  memory->slot2_ram_code_bitmap_fine = fine;
  memory->slot2_ram_size = SLOT2_RAM_SIZE;
  memory->slot2_read_only = 0;
  map_cartridge_region_slot2_ram(memory, memory->memory_regions_arm9);
  map_cartridge_region_slot2_ram(memory, memory->memory_regions_arm7);
  memory_map_slot2(memory);
  return 0;
}

void map_cartridge_region_gba(memory_struct *memory, memory_region_struct *memory_regions,
                              u8 *rom_data, u32 rom_size) {
  (void)memory;
  u32 whole_regions = rom_size / SLOT2_REGION_SIZE;
  // Regions 20-21 hold the backup chip, so at most 32 MB of ROM is mapped.
  if (whole_regions > 4) whole_regions = 4;
  for (u32 i = 0; i < whole_regions; i++) {
    memory_region_struct *region = &memory_regions[16 + i];
    set_slot2_region(region);
    region->load_handler.direct_memory = rom_data + SLOT2_REGION_SIZE * i;
    region->load_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
  }
  for (u32 i = 20; i <= 21; i++) {
    memory_region_struct *region = &memory_regions[i];
    set_slot2_region(region);
    region->load_handler.extended_function = &ext_function_gba_backup_load;
    region->store_handler.extended_function = &ext_function_gba_backup_store;
    region->load_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
    region->store_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
  }
}

void memory_setup_slot2_gba(memory_struct *memory, u8 *rom_data, u32 rom_size) {
  map_cartridge_region_gba(memory, memory->memory_regions_arm9, rom_data, rom_size);
  map_cartridge_region_gba(memory, memory->memory_regions_arm7, rom_data, rom_size);
  memory_map_slot2(memory);
}
