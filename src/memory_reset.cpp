// Power-on state of guest memory and the memory section of a save state.
#include "memory.h"

#include "cpu.h"
#include "mem_file.h"
#include "spi_peripherals.h"
#include "system.h"

static void io_store16(u8 *array, u32 offset, u16 value) { memcpy(array + offset, &value, 2); }

static void reset_io_registers(memory_struct *memory) {
  u8 *arm9 = memory->arm9_io_registers;
  u8 *arm7 = memory->arm7_io_registers;
  memset(arm9, 0, sizeof(memory->arm9_io_registers));
  memset(arm7, 0, sizeof(memory->arm7_io_registers));
  arm9[0x247] = 3;
  io_store16(arm9, 0x130, 0x03FF);
  arm7[0x241] = 3;
  io_store16(arm7, 0x130, 0x03FF);
  io_store16(arm7, 0x134, 0x800F);
  io_store16(arm7, 0x136, 0x007F);
  io_store16(arm9, 0x1A2, 0x00FF);
  io_store16(arm9, 0x304, 1);
  // POWCNT2: the speakers on, the wireless unit off.
  io_store16(arm7, 0x304, 1);
  io_store16(arm7, 0x300, 1);
  io_store16(arm9, 0x300, 1);
}

static void clear_ram(memory_struct *memory) {
  memset(memory->main_ram, 0, 0x400000);
  memset(memory->itcm, 0, 0x8000);
  memset(memory->wram, 0, 0x8000);
  memset(memory->dtcm, 0, 0x4000);
  memset(memory->arm7_wram, 0, sizeof(memory->arm7_wram));
  // Banks A to I are contiguous in the VRAM object, followed by the null page.
  memset(memory->vram_a, 0, MEMORY_VRAM_MAP_SIZE);
  memset(memory->null_buffer_load, 0, sizeof(memory->null_buffer_load));
  memset(memory->palette_ram, 0, sizeof(memory->palette_ram));
  memset(memory->palette_ram_shadow, 0, sizeof(memory->palette_ram_shadow));
  memset(memory->oam_ram, 0, sizeof(memory->oam_ram));
  memset(memory->oam_ram_shadow, 0, sizeof(memory->oam_ram_shadow));
  memory->divide_result_available = 0;
  memory->sqrt_result_available = 0;
}

static void write_static_page_table(memory_interface_struct *memory_interface) {
  map_memory_page_region_static(memory_interface, 0, (u64)PAGE_TABLE_ENTRIES << PAGE_SHIFT, 0);
  memset(memory_interface->page_allocation_bitmap_fine, 0,
         sizeof(memory_interface->page_allocation_bitmap_fine));
  memset(memory_interface->page_allocation_bitmap_coarse, 0,
         sizeof(memory_interface->page_allocation_bitmap_coarse));
}

void reset_memory(memory_struct *memory) {
  reset_io_registers(memory);
  clear_ram(memory);
  remap_wram(memory);
  memory_clear_slot2_ram(memory);
  remap_palette_oam_deferred(memory);

  printf("  Setting up ARM9 memory map.\n");
  write_static_page_table(memory->memory_interface_arm9);
  printf("  Setting up ARM7 memory map.\n");
  write_static_page_table(memory->memory_interface_arm7);

  // The page tables were just rewritten, so only the low view under the old
  // windows needs restoring; removing them through the remap calls does it.
  remap_itcm(memory, 0);
  remap_dtcm(memory, 0, 0);

  reset_coprocessor(&memory->coprocessor);
  reset_dma(&memory->dma_arm9);
  reset_dma(&memory->dma_arm7);
  reset_ipc(&memory->ipc_receive_arm9);
  reset_ipc(&memory->ipc_receive_arm7);

  for (u32 offset = 0; offset < MEMORY_VRAM_2D_WINDOW_SIZE; offset += MEMORY_REMAP_CHUNK)
    remap_address_region_vram(memory, memory->vram_2d_remap_buffer + offset, MEMORY_REMAP_CHUNK,
                              MEMORY_VRAM_NULL_OFFSET);

  // The firmware's user settings follow the settings at every reset.
  patch_firmware_user_data(&memory->system->config.firmware, memory->firmware_data);
  memcpy(memory->main_ram + 0x3FFC80, memory->firmware_data + 0x3FE00, 0x70);
  memory->main_ram[0x3FFC40] = 1;
}

struct memory_savestate_block_struct {
  u8 *data;
  u32 size;
};

// The raw blocks of the section, in stream order.
static u32 savestate_blocks(memory_struct *memory, memory_savestate_block_struct *blocks) {
  memory_savestate_block_struct list[] = {
      {memory->main_ram, 0x400000},     {memory->itcm, 0x8000},
      {memory->wram, 0x8000},           {memory->dtcm, 0x4000},
      {memory->arm7_wram, 0x10000},     {memory->vram_a, 0x20000},
      {memory->vram_b, 0x20000},        {memory->vram_c, 0x20000},
      {memory->vram_d, 0x20000},        {memory->vram_e, 0x10000},
      {memory->vram_f, 0x4000},         {memory->vram_g, 0x4000},
      {memory->vram_h, 0x8000},         {memory->vram_i, 0x4000},
      {(u8 *)memory->oam_ram, 0x800},   {(u8 *)memory->palette_ram, 0x800},
      {memory->wifi_mem, 0x4000},       {memory->arm9_io_registers, 0x8000},
      {memory->arm7_io_registers, 0x8000}};
  u32 count = sizeof(list) / sizeof(list[0]);
  memcpy(blocks, list, sizeof(list));
  return count;
}

void memory_store_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version) {
  memory_savestate_block_struct blocks[32];
  u32 count = savestate_blocks(memory, blocks);
  for (u32 i = 0; i < count; i++)
    mem_file_write(savestate_file, blocks[i].data, blocks[i].size);
  if (version > 1) {
    mem_file_write(savestate_file, memory->wifi_io_registers, sizeof(memory->wifi_io_registers));
    mem_file_write(savestate_file, memory->wifi_baseband_buffer,
                   sizeof(memory->wifi_baseband_buffer));
  }
  dma_store_savestate(&memory->dma_arm9, savestate_file, version);
  dma_store_savestate(&memory->dma_arm7, savestate_file, version);
  ipc_store_savestate(&memory->ipc_receive_arm9, savestate_file);
  ipc_store_savestate(&memory->ipc_receive_arm7, savestate_file);
  coprocessor_store_savestate(&memory->coprocessor, savestate_file, version);
}

s32 memory_load_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version) {
  u8 wram_share = memory->arm9_io_registers[0x247] & 3;
  memory_savestate_block_struct blocks[32];
  u32 count = savestate_blocks(memory, blocks);
  for (u32 i = 0; i < count; i++)
    mem_file_read(savestate_file, blocks[i].data, blocks[i].size);
  if (version > 1) {
    mem_file_read(savestate_file, memory->wifi_io_registers, sizeof(memory->wifi_io_registers));
    mem_file_read(savestate_file, memory->wifi_baseband_buffer,
                   sizeof(memory->wifi_baseband_buffer));
  }
  dma_load_savestate(&memory->dma_arm9, savestate_file, version);
  dma_load_savestate(&memory->dma_arm7, savestate_file, version);
  s32 result = ipc_load_savestate(&memory->ipc_receive_arm9, savestate_file);
  result |= ipc_load_savestate(&memory->ipc_receive_arm7, savestate_file);
  coprocessor_load_savestate(&memory->coprocessor, savestate_file, version);
  // The page tables and the low view show shared WRAM as the machine split
  // it before the load (each of its moves keeps them so): only a new split
  // moves it, and the low view is hundreds of mappings to make again.
  if ((memory->arm9_io_registers[0x247] & 3) != wram_share) remap_wram(memory);
  memory_map_slot2(memory);
  // The loaded POWCNT1 may power the 2D engines otherwise.
  remap_palette_power(memory);
  return result;
}
