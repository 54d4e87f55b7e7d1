// Guest address space: the memory record with RAM, BIOS, VRAM pointers,
// palette and OAM, both I/O arrays, the code bitmaps, both region tables,
// the DMA controllers, the IPC receive FIFOs and the ARM9's CP15 state.
#ifndef MEMORY_H
#define MEMORY_H

#include "common.h"
#include "coprocessor.h"
#include "dma.h"
#include "ipc.h"
#include "memory_bus.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct video_struct;
struct geometry_struct;
struct spu_struct;
struct gamecard_struct;
struct spi_peripherals_struct;
struct rtc_struct;
struct mem_file_struct;
struct timer_struct;

#define CUSTOM_BIOS_LOADED_ARM7 1
#define CUSTOM_BIOS_LOADED_ARM9 2

// Layout of the main shared-memory object.
#define MEMORY_MAP_SIZE 0x414000u
#define MEMORY_MAP_ITCM_OFFSET 0x400000u
#define MEMORY_MAP_WRAM_OFFSET 0x408000u
#define MEMORY_MAP_DTCM_OFFSET 0x410000u
#define MEMORY_DTCM_SIZE 0x4000u
// Layout of the VRAM shared-memory object.
#define MEMORY_VRAM_MAP_SIZE 0xA8000u
#define MEMORY_VRAM_NULL_OFFSET 0xA4000u
#define MEMORY_VRAM_2D_WINDOW_SIZE 0x800000u
// The fixed low view: guest 0x8000 up to the inaccessible I/O page.
#define MEMORY_LOW_VIEW_START 0x8000u
#define MEMORY_LOW_VIEW_SIZE 0x3FF9000u
// 4 MB of main RAM in host pages of at least 4 KB, 32 bits a word.
#define MEMORY_LOW_VIEW_PROTECT_WORDS 32u
// 16 MB of shared-WRAM mirrors in the low view, 32 KB each, 32 bits a word.
#define MEMORY_WRAM_LOW_VIEW_STALE_WORDS 16u
#define MEMORY_REMAP_CHUNK 0x4000u

struct memory_struct {
  u8 *main_ram;
  u8 *itcm;
  u8 *wram;
  u8 *dtcm;
  u8 arm7_wram[65536];
  u8 arm9_bios[4096];
  u8 arm7_bios[16384];
  u8 *vram_a;
  u8 *vram_b;
  u8 *vram_c;
  u8 *vram_d;
  u8 *vram_e;
  u8 *vram_f;
  u8 *vram_g;
  u8 *vram_h;
  u8 *vram_i;
  u8 *null_buffer_video_load;
  u16 oam_ram[1024];
  u16 oam_ram_shadow[1024];
  u16 palette_ram[1024];
  u16 palette_ram_shadow[1024];
  u8 wifi_mem[16384];
  u8 arm9_io_registers[32768];
  u8 arm7_io_registers[32768];
  u8 firmware_data[262144];
  u8 null_buffer_load[131072];
  u8 null_buffer_store[131072];
  u8 null_buffer_video_store[16384];
  u32 main_ram_code_bitmap_coarse[64];
  u32 main_ram_code_bitmap_fine[65536];
  u32 *slot2_ram_code_bitmap_coarse;
  u32 *slot2_ram_code_bitmap_fine;
  u32 itcm_code_bitmap_coarse[1];
  u32 itcm_code_bitmap_fine[512];
  u32 wram_code_bitmap_coarse[1];
  u32 wram_code_bitmap_fine[512];
  u32 arm7_wram_code_bitmap_coarse[1];
  u32 arm7_wram_code_bitmap_fine[1024];
  u32 vram_code_bitmap_coarse[11];
  u32 vram_code_bitmap_fine[10496];
  u8 wifi_io_registers[1024];
  u8 wifi_baseband_buffer[128];
  u8 *slot2_ram;
  u8 *arm9_wram_map[2];
  u8 *arm7_wram_map[2];
  u32 slot2_ram_size;
  u8 slot2_read_only;
  system_struct *system;
  video_struct *video;
  geometry_struct *geometry;
  spu_struct *spu;
  memory_interface_struct *memory_interface_arm9;
  memory_interface_struct *memory_interface_arm7;
  memory_region_struct memory_regions_arm9[MEMORY_REGION_COUNT];
  memory_region_struct memory_regions_arm7[MEMORY_REGION_COUNT];
  dma_struct dma_arm9;
  dma_struct dma_arm7;
  ipc_struct ipc_receive_arm9;
  ipc_struct ipc_receive_arm7;
  gamecard_struct *gamecard;
  spi_peripherals_struct *spi_peripherals;
  rtc_struct *rtc;
  u32 dtcm_base;
  u32 dtcm_end;
  u32 itcm_end;
  u32 native_page_size;
  u8 *memory_map_buffer;
  u32 memory_map_fd;
  u32 memory_map_offset;
  u8 *map_vram_buffer;
  u8 *vram_2d_remap_buffer;
  u32 map_vram_fd;
  u8 divide_result_available;
  u8 sqrt_result_available;
  u8 custom_bios_loaded;
  u8 use_remap_file_pages;
  coprocessor_struct coprocessor;
  // Translated ARM9 code stores into main RAM through the low view without a
  // page test; host pages of main RAM that hold translated code are
  // read-only there (all four mirrors), and the fault handler sends a store
  // into one to the checked path. One bit per host page of main RAM.
  u8 low_view_code_protection;
  u32 low_view_protected_pages[MEMORY_LOW_VIEW_PROTECT_WORDS];
  // Shared WRAM's 32 KB mirrors of the low view (0x03000000-0x03FFFFFF)
  // that a WRAMCNT store left inaccessible instead of re-pointing them all
  // at once: one bit each, set while the mirror waits for its first access,
  // which faults and shows it (memory_show_stale_wram).
  u32 wram_low_view_stale[MEMORY_WRAM_LOW_VIEW_STALE_WORDS];
  // 1 while the 2D engines draw lines and palette and OAM stores are queued
  // (remap_palette_oam_deferred), 0 in VBlank when they go straight to the
  // memory (remap_palette_oam_direct).
  u8 palette_oam_deferred;
  // 1 while the palette shadow waits for its copy of this frame's palette
  // (the power handlers take it on their first access).
  u8 palette_shadow_stale;
};

// Set-up, power-on state, release and save state (memory.cpp).
s32 initialize_memory(memory_struct *memory, system_struct *system);
void uninitialize_memory(memory_struct *memory);
void reset_memory(memory_struct *memory);
s32 remap_address_region_low_memory(memory_struct *memory, u32 guest_address, u32 size,
                                    u32 object_offset);
// The ITCM at each 32 KB mirror of [from, to) (32 KB aligned) of the low view.
void memory_show_itcm_mirrors(memory_struct *memory, u32 from, u32 to);
s32 remap_address_region_vram(memory_struct *memory, u8 *host_address, u32 size,
                              u32 object_offset);
void memory_store_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version);
// Returns -1 when a part of the section holds data it cannot use.
s32 memory_load_savestate(memory_struct *memory, mem_file_struct *savestate_file, u32 version);

// Write protection of main-RAM pages with translated code in the low view
// (memory_protect.cpp).
void memory_protect_code_page(memory_struct *memory, u32 main_ram_offset);
void memory_unprotect_code_pages(memory_struct *memory);
void memory_reprotect_low_view(memory_struct *memory, u32 guest_address, u32 size);
void memory_protect_low_view_window(memory_struct *memory, u32 guest_address, u32 size);
// Makes the low view read-only below main RAM and above it (up to
// 0x04000000); windows mapped there later keep it but for DTCM ones.
void memory_protect_low_view_beside_main_ram(memory_struct *memory);
u32 memory_low_view_shows_main_ram(const memory_struct *memory, u32 guest_address);
u32 memory_code_page_protected(const memory_struct *memory, u32 guest_address);

// The ARM9's DTCM load mode (CP15 control bit 17): inside the DTCM window
// loads read what lies beneath it and stores go to the DTCM. The window's
// page words then point beneath with the slow-store bit, the low view
// there shows main RAM or shared WRAM read-only, and the slow store path
// puts the stores into the DTCM.
static inline u32 memory_dtcm_load_mode_at(const memory_struct *memory, u32 address) {
  return memory->coprocessor.dtcm_mode &&
         address - memory->dtcm_base < memory->dtcm_end - memory->dtcm_base;
}

// Region tables, page tables and the slow path (memory_map.cpp, memory_bus.cpp).
void initialize_memory_map_arm9(memory_struct *memory);
void initialize_memory_map_arm7(memory_struct *memory);
u32 memory_static_page_word(memory_interface_struct *memory_interface, u32 address);
void map_memory_page_from_memory_map(memory_interface_struct *memory_interface, u32 guest_page);
void map_memory_page_region_from_memory_map(memory_interface_struct *memory_interface, u32 guest,
                                            u32 size);
// The static words of the pages [guest, end), end up to 4 GB, with flags
// added (a DTCM window in load mode adds the slow-store bit).
void map_memory_page_region_static(memory_interface_struct *memory_interface, u32 guest, u64 end,
                                   u32 flags);
void map_memory_page_direct(memory_interface_struct *memory_interface, u8 *host_page,
                            u32 guest_page, u32 write_protect);
void map_memory_page_region_direct(memory_interface_struct *memory_interface, u8 *host, u32 guest,
                                   u32 size, u32 write_protect);
// The pages [from, to) of a window that shows host[0, mirror) at anchor and
// at every mirror bytes from there (from >= anchor), as
// map_memory_page_direct places one page.
void map_memory_page_region_mirrored(memory_interface_struct *memory_interface, u8 *host,
                                     u32 mirror, u32 anchor, u32 from, u64 to,
                                     u32 write_protect);
void map_memory_page(memory_interface_struct *memory_interface, u8 *host_page, u32 guest_page,
                     u32 write_protect);
void unmap_memory_page_region_direct(memory_interface_struct *memory_interface, u32 guest,
                                     u32 size);
void unmap_memory_page_region(memory_interface_struct *memory_interface, u32 guest, u32 size);

u32 extended_load8(memory_interface_struct *memory_interface, u32 address);
u32 extended_load16(memory_interface_struct *memory_interface, u32 address);
u32 extended_load32(memory_interface_struct *memory_interface, u32 address);
u64 extended_load64(memory_interface_struct *memory_interface, u32 address);
void extended_store8(memory_interface_struct *memory_interface, u32 address, u32 value);
void extended_store16(memory_interface_struct *memory_interface, u32 address, u32 value);
void extended_store32(memory_interface_struct *memory_interface, u32 address, u32 value);
void extended_store64(memory_interface_struct *memory_interface, u32 address, u32 low, u32 high);
u8 load_memory8(memory_interface_struct *memory_interface, u32 address);
u16 load_memory16(memory_interface_struct *memory_interface, u32 address);
u32 load_memory32(memory_interface_struct *memory_interface, u32 address);
u64 load_memory64(memory_interface_struct *memory_interface, u32 address);
void store_memory8(memory_interface_struct *memory_interface, u32 address, u32 value);
void store_memory16(memory_interface_struct *memory_interface, u32 address, u32 value);
void store_memory32(memory_interface_struct *memory_interface, u32 address, u32 value);
void store_memory64(memory_interface_struct *memory_interface, u32 address, u32 low, u32 high);
u8 *extended_memory_get_page_ptr(memory_interface_struct *memory_interface, u32 address);
u32 memory_region_block_memory_load(memory_region_struct *memory_regions, memory_struct *memory,
                                    u32 address, const u8 *source, u32 length);

// Page getters.
u8 *memory_wram_arm9_get_page_pointer(memory_struct *memory, u32 address);
u8 *memory_wram_arm7_get_page_pointer(memory_struct *memory, u32 address);
u8 *memory_wram_arm9_get_page_pointer_store(memory_struct *memory, u32 address);
u8 *memory_wram_arm7_get_page_pointer_store(memory_struct *memory, u32 address);
u8 *memory_vram_arm9_get_page_pointer(memory_struct *memory, u32 address);
u8 *memory_vram_arm9_get_page_pointer_store(memory_struct *memory, u32 address);
u8 *memory_vram_arm7_get_page_pointer(memory_struct *memory, u32 address);
u8 *memory_vram_arm7_get_page_pointer_store(memory_struct *memory, u32 address);

// Remapping and code tracking (memory_remap.cpp, memory_code.cpp).
void remap_itcm(memory_struct *memory, u32 size);
void remap_dtcm(memory_struct *memory, u32 base, u32 size);
// Places the current DTCM window again after its load mode changed.
void remap_dtcm_load_mode(memory_struct *memory);
void remap_wram(memory_struct *memory);
// remap_wram for a WRAMCNT store: the page tables and the first 64 KB of the
// low view at once, the other mirrors there on their first access.
void remap_wram_on_store(memory_struct *memory);
// Called by the fault handler for a fault at host address `host`: shows the
// stale shared-WRAM mirror there and returns 1 (the access is then made
// again), or returns 0 when the address is no such mirror.
u32 memory_show_stale_wram(memory_struct *memory, uintptr_t host);
void remap_palette_oam_deferred(memory_struct *memory);
void remap_palette_oam_direct(memory_struct *memory);
// After a POWCNT1 change of 2D engine A's or B's power (bits 1 and 9): an
// engine's palette without power reads zero and ignores stores, so the
// palette regions leave the direct and queueing paths while either engine
// is off, and return to them when both have power again.
void remap_palette_power(memory_struct *memory);
void memory_clear_slot2_ram(memory_struct *memory);
s32 memory_setup_slot2_ram(memory_struct *memory);
void memory_setup_slot2_gba(memory_struct *memory, u8 *rom_data, u32 rom_size);
// Maps a loaded slot-2 device for the CPU that holds the slot (ARM9
// EXMEMCNT bit 7) and nothing for the other; after a change of holder.
void memory_map_slot2(memory_struct *memory);
void map_cartridge_region_gba(memory_struct *memory, memory_region_struct *memory_regions,
                              u8 *rom_data, u32 rom_size);
void map_cartridge_region_slot2_ram(memory_struct *memory, memory_region_struct *memory_regions);
u32 memory_check_code_region(u32 *coarse, u32 *fine, u32 address, u32 length);
u32 memory_check_code_range(memory_struct *memory, memory_region_struct *region, u32 address,
                            u32 length);
u32 *memory_get_code_bitmap_null(memory_struct *memory, memory_region_struct *region, u32 address);
u32 *memory_get_code_bitmap_coarse_direct(memory_struct *memory, memory_region_struct *region,
                                          u32 address);
u32 *memory_get_code_bitmap_fine_direct(memory_struct *memory, memory_region_struct *region,
                                        u32 address);
u32 *memory_wram_get_code_bitmap_coarse(memory_struct *memory, memory_region_struct *region,
                                        u32 address);
u32 *memory_wram_get_code_bitmap_fine(memory_struct *memory, memory_region_struct *region,
                                      u32 address);
u32 *memory_vram_get_code_bitmap_coarse(memory_struct *memory, memory_region_struct *region,
                                        u32 address);
u32 *memory_vram_get_code_bitmap_fine(memory_struct *memory, memory_region_struct *region,
                                      u32 address);

// Deferred palette and OAM handlers (memory_palette.cpp).
#define VIDEO_2D_EVENT_PALETTE_BASE 0x100000u
#define VIDEO_2D_EVENT_OAM_BASE 0x200000u
extern const extended_function_load_struct ext_function_palette_deferred_load_first;
extern const extended_function_store_struct ext_function_palette_deferred_store_first;
extern const extended_function_store_struct ext_function_palette_deferred_store;
extern const extended_function_load_struct ext_function_palette_power_load;
extern const extended_function_store_struct ext_function_palette_power_store;
extern const extended_function_load_struct ext_function_oam_deferred_load_first;
extern const extended_function_store_struct ext_function_oam_deferred_store_first;
extern const extended_function_store_struct ext_function_oam_deferred_store;
u8 load_palette_deferred_first8(memory_struct *memory, u32 address);
u16 load_palette_deferred_first16(memory_struct *memory, u32 address);
u32 load_palette_deferred_first32(memory_struct *memory, u32 address);
void store_palette_deferred_first8(memory_struct *memory, u32 address, u32 value);
void store_palette_deferred_first16(memory_struct *memory, u32 address, u32 value);
void store_palette_deferred_first32(memory_struct *memory, u32 address, u32 value);
void store_palette_deferred8(memory_struct *memory, u32 address, u32 value);
void store_palette_deferred16(memory_struct *memory, u32 address, u32 value);
void store_palette_deferred32(memory_struct *memory, u32 address, u32 value);
u8 load_oam_deferred_first8(memory_struct *memory, u32 address);
u16 load_oam_deferred_first16(memory_struct *memory, u32 address);
u32 load_oam_deferred_first32(memory_struct *memory, u32 address);
void store_oam_deferred_first8(memory_struct *memory, u32 address, u32 value);
void store_oam_deferred_first16(memory_struct *memory, u32 address, u32 value);
void store_oam_deferred_first32(memory_struct *memory, u32 address, u32 value);
void store_oam_deferred8(memory_struct *memory, u32 address, u32 value);
void store_oam_deferred16(memory_struct *memory, u32 address, u32 value);
void store_oam_deferred32(memory_struct *memory, u32 address, u32 value);

// I/O-like region handlers. memory_io.cpp is the dispatch point of the I/O
// register module: until it lands, these read and write the arrays only.
extern const extended_function_load_struct ext_function_io_load_arm9;
extern const extended_function_store_struct ext_function_io_store_arm9;
extern const extended_function_load_struct ext_function_io_load_arm7;
extern const extended_function_store_struct ext_function_io_store_arm7;
extern const extended_function_load_struct ext_function_wifi_load;
extern const extended_function_store_struct ext_function_wifi_store;
extern const extended_function_load_struct ext_function_cart_load_arm9;
extern const extended_function_load_struct ext_function_cart_load_arm7;
// The empty slot's SRAM area (0x0A000000-0x0AFFFFFF); the two above serve
// its ROM area.
extern const extended_function_load_struct ext_function_cart_sram_load_arm9;
extern const extended_function_load_struct ext_function_cart_sram_load_arm7;
extern const extended_function_load_struct ext_function_gba_backup_load;
extern const extended_function_store_struct ext_function_gba_backup_store;
u8 load_io_register_arm9_8(memory_struct *memory, u32 address);
u16 load_io_register_arm9_16(memory_struct *memory, u32 address);
u32 load_io_register_arm9_32(memory_struct *memory, u32 address);
void store_io_register_arm9_8(memory_struct *memory, u32 address, u32 value);
void store_io_register_arm9_16(memory_struct *memory, u32 address, u32 value);
void store_io_register_arm9_32(memory_struct *memory, u32 address, u32 value);
u8 load_io_register_arm7_8(memory_struct *memory, u32 address);
u16 load_io_register_arm7_16(memory_struct *memory, u32 address);
u32 load_io_register_arm7_32(memory_struct *memory, u32 address);
void store_io_register_arm7_8(memory_struct *memory, u32 address, u32 value);
void store_io_register_arm7_16(memory_struct *memory, u32 address, u32 value);
void store_io_register_arm7_32(memory_struct *memory, u32 address, u32 value);
u8 load_wifi_8(memory_struct *memory, u32 address);
u16 load_wifi_16(memory_struct *memory, u32 address);
u32 load_wifi_32(memory_struct *memory, u32 address);
void store_wifi_8(memory_struct *memory, u32 address, u32 value);
void store_wifi_16(memory_struct *memory, u32 address, u32 value);
void store_wifi_32(memory_struct *memory, u32 address, u32 value);
u8 load_cart_arm9_8(memory_struct *memory, u32 address);
u16 load_cart_arm9_16(memory_struct *memory, u32 address);
u32 load_cart_arm9_32(memory_struct *memory, u32 address);
u8 load_cart_arm7_8(memory_struct *memory, u32 address);
u16 load_cart_arm7_16(memory_struct *memory, u32 address);
u32 load_cart_arm7_32(memory_struct *memory, u32 address);
u8 load_gba_backup_8(memory_struct *memory, u32 address);
u16 load_gba_backup_16(memory_struct *memory, u32 address);
u32 load_gba_backup_32(memory_struct *memory, u32 address);
void store_gba_backup_8(memory_struct *memory, u32 address, u32 value);
void store_gba_backup_16(memory_struct *memory, u32 address, u32 value);
void store_gba_backup_32(memory_struct *memory, u32 address, u32 value);

// Timer overflow event callback of slots 3-10 (timer unit).
void event_timer_overflow_function(system_struct *system, timer_struct *timer);

#pragma GCC visibility pop
#endif
