// Moving parts of the ARM9 and ARM7 address spaces: the TCM windows, the
// shared-WRAM split and the palette/OAM handler modes. Each move updates
// the page tables and the fixed low view together, so translated code that
// uses either path sees the same bytes.
#include "memory.h"

#include <sys/mman.h>

#include <cstring>

#include "low_view_store_sites.h"
#include "system.h"

#define LOW_VIEW_END 0x04000000u
#define ITCM_SIZE 0x8000u
#define DTCM_SIZE 0x4000u
#define MAIN_RAM_BASE 0x02000000u
#define MAIN_RAM_END 0x03000000u
#define MAIN_RAM_SIZE 0x400000u
#define WRAM_BASE 0x03000000u
#define WRAM_MIRROR_SIZE 0x8000u
#define WRAM_SHOWN_AT_ONCE_END 0x03010000u

static memory_interface_struct *arm9_interface(memory_struct *memory) {
  return memory->memory_interface_arm9;
}

static void restore_static_words(memory_struct *memory, u32 base, u32 end) {
  map_memory_page_region_static(arm9_interface(memory), base, end, 0);
}

// The low view shows the ITCM at every 32 KB mirror of a window larger
// than one ITCM, from 0x8000 up; the mirrors below this end show it.
static u64 itcm_mirrors_end(u32 size) {
  if (size <= ITCM_SIZE) return 0;
  u64 end = ((u64)size + ITCM_SIZE - 1) & ~(u64)(ITCM_SIZE - 1);
  return end < LOW_VIEW_END ? end : LOW_VIEW_END;
}

// Places the part [from, to) of the ITCM window in the page table and the
// low view (the mirrors it overlaps).
static void place_itcm(memory_struct *memory, u32 from, u64 to) {
  u32 size = memory->itcm_end;
  if (to > size) to = size;
  if (from >= to) return;
  map_memory_page_region_mirrored(arm9_interface(memory), memory->itcm,
                                  size < ITCM_SIZE ? size : ITCM_SIZE, 0, from, to, 0);
  u64 first = from & ~(ITCM_SIZE - 1);
  if (first < MEMORY_LOW_VIEW_START) first = MEMORY_LOW_VIEW_START;
  u64 last = itcm_mirrors_end(size);
  if (to < last) last = (to + ITCM_SIZE - 1) & ~(u64)(ITCM_SIZE - 1);
  // Translated stores into 0x02000000-0x02FFFFFF go straight to the low
  // view and know nothing of the ITCM's code: the mirrors are read-only, so
  // there they fault into the checked path.
  if (first < last) memory_show_itcm_mirrors(memory, (u32)first, (u32)last);
}

// Shows shared WRAM in the low view over [from, to) within
// 0x03000000-0x03FFFFFF, as the ARM9's loads read it: the whole 32 KB or
// its one 16 KB half, mirrored.
static void show_wram(memory_struct *memory, u32 from, u32 to) {
  u32 share = memory->arm9_io_registers[0x247] & 3;
  u32 chunk = (share == 1 || share == 2) ? 0x4000u : 0x8000u;
  u32 half = share == 1 ? 0x4000u : 0;
  for (u32 address = from; address < to;) {
    u32 inside = address & (chunk - 1);
    u32 size = chunk - inside < to - address ? chunk - inside : to - address;
    remap_address_region_low_memory(memory, address, size, MEMORY_MAP_WRAM_OFFSET + half + inside);
    address += size;
  }
}

// The low view under a DTCM window in load mode, which translated loads
// read directly: main RAM or shared WRAM shows there again, read-only, so
// that translated stores fault into the checked path. Below main RAM it
// keeps showing the DTCM, read-only.
static void show_beneath_dtcm(memory_struct *memory, u32 base, u64 end) {
  u64 address = base < MEMORY_LOW_VIEW_START ? MEMORY_LOW_VIEW_START : base;
  if (end > LOW_VIEW_END) end = LOW_VIEW_END;
  while (address < end) {
    u32 from = (u32)address;
    // Main RAM one 4 MB mirror at a time: the object holds it once.
    u64 limit = from < MAIN_RAM_BASE ? MAIN_RAM_BASE
                : from < MAIN_RAM_END ? (u64)(from | (MAIN_RAM_SIZE - 1)) + 1
                                      : end;
    u32 to = (u32)(end < limit ? end : limit);
    if (from >= MAIN_RAM_END) show_wram(memory, from, to);
    else if (from >= MAIN_RAM_BASE)
      remap_address_region_low_memory(memory, from, to - from, from & (MAIN_RAM_SIZE - 1));
    memory_protect_low_view_window(memory, from, to - from);
    address = to;
  }
}

// The window in load mode: each page word points at what lies beneath (the
// ITCM, or the bus's own page) with the slow-store bit, so loads read there
// and every store takes the slow path, which puts it in the DTCM.
static void place_dtcm_load_mode(memory_struct *memory, u32 base, u32 size) {
  memory_interface_struct *memory_interface = arm9_interface(memory);
  u64 end = (u64)base + size;
  // The pages that start below the ITCM window's end lie over the ITCM.
  u64 over_itcm = ((u64)memory->itcm_end + PAGE_SIZE_GUEST - 1) & ~(u64)(PAGE_SIZE_GUEST - 1);
  if (over_itcm > end) over_itcm = end;
  if (base < over_itcm)
    map_memory_page_region_mirrored(memory_interface, memory->itcm, ITCM_SIZE, 0, base, over_itcm,
                                    1);
  u32 rest = base > over_itcm ? base : (u32)over_itcm;
  if (rest < end)
    map_memory_page_region_static(memory_interface, rest, end, PAGE_TABLE_FLAG_SLOW_STORE);
  show_beneath_dtcm(memory, base, end);
}

// Places the DTCM window in the page table and, below 0x04000000, in the
// low view.
static void place_dtcm(memory_struct *memory, u32 base, u32 size) {
  if (memory->coprocessor.dtcm_mode) {
    place_dtcm_load_mode(memory, base, size);
    return;
  }
  map_memory_page_region_mirrored(arm9_interface(memory), memory->dtcm, DTCM_SIZE, base, base,
                                  (u64)base + size, 0);
  for (u64 offset = 0; offset < size && (u64)base + offset < LOW_VIEW_END; offset += DTCM_SIZE) {
    u32 address = base + (u32)offset;
    u32 chunk = (u32)((size - offset) < DTCM_SIZE ? (size - offset) : DTCM_SIZE);
    if (address >= MEMORY_LOW_VIEW_START && (u64)address + chunk <= LOW_VIEW_END)
      remap_address_region_low_memory(memory, address, chunk, MEMORY_MAP_DTCM_OFFSET);
  }
}

// Gives the low view under [base, end) back to what lives there without a
// TCM: main RAM, shared WRAM, or the ITCM window.
static void restore_low_view(memory_struct *memory, u32 base, u64 end) {
  if (end > LOW_VIEW_END) end = LOW_VIEW_END;
  if (base >= end) return;
  u64 address = base < MAIN_RAM_BASE ? MAIN_RAM_BASE : base;
  if (address < MAIN_RAM_END && address < end)
    printf("DTCM moved off of main RAM, remapping main RAM to it.\n");
  // One 4 MB mirror at a time: the object holds main RAM once, and a window
  // as large as CP15 allows spans several mirrors and shared WRAM.
  while (address < MAIN_RAM_END && address < end) {
    u32 from = (u32)address;
    u64 limit = (u64)(from | (MAIN_RAM_SIZE - 1)) + 1;
    u32 to = (u32)(end < limit ? end : limit);
    remap_address_region_low_memory(memory, from, to - from, from & (MAIN_RAM_SIZE - 1));
    address = to;
  }
  if (end > MAIN_RAM_END) remap_wram(memory);
}

void remap_itcm(memory_struct *memory, u32 size) {
  printf("Remapping ITCM limit from %x to %x\n", memory->itcm_end, size);
  u32 old_end = memory->itcm_end;
  if (size == old_end) return;
  if (old_end) restore_static_words(memory, 0, old_end);
  memory->itcm_end = size;
  // Page words are placed anew over the whole window (the old one's were
  // just restored). Below main RAM the low view shows the old window's
  // mirrors still (only a DTCM goes there, and one over the old window is
  // placed again below): the mirrors are placed from where they stop.
  // Above, main RAM and shared WRAM may have been shown again over them.
  map_memory_page_region_mirrored(arm9_interface(memory), memory->itcm,
                                  size < ITCM_SIZE ? size : ITCM_SIZE, 0, 0, size, 0);
  u64 shown = itcm_mirrors_end(old_end);
  if (shown > MAIN_RAM_BASE) shown = MAIN_RAM_BASE;
  u64 wanted = itcm_mirrors_end(size);
  if (shown < MEMORY_LOW_VIEW_START) shown = MEMORY_LOW_VIEW_START;
  if (shown < wanted) memory_show_itcm_mirrors(memory, (u32)shown, (u32)wanted);
  // A shrunken window that reached main RAM or WRAM hands the low view
  // back, and a DTCM under the old window is placed again on top.
  if (old_end > size && old_end > 0x02000000u) {
    u32 from = size > 0x02000000u ? size : 0x02000000u;
    for (u32 base = 0x02000000u; base < 0x03000000u && base < old_end; base += 0x400000u)
      if (base + 0x400000u > from) remap_address_region_low_memory(memory, base, 0x400000u, 0);
    if (old_end > 0x03000000u) remap_wram(memory);
  }
  // The DTCM lies on top of the ITCM: one that either window overlapped is
  // placed again (in load mode its words point at what is now beneath).
  u32 touched = old_end > size ? old_end : size;
  if (memory->dtcm_end > memory->dtcm_base && memory->dtcm_base < touched)
    place_dtcm(memory, memory->dtcm_base, memory->dtcm_end - memory->dtcm_base);
}

void remap_dtcm(memory_struct *memory, u32 base, u32 size) {
  u32 old_base = memory->dtcm_base;
  u32 old_end = memory->dtcm_end;
  printf("Remapping DTCM from %x, %x to %x, %x\n", old_base, old_end - old_base, base, size);
  // The page table and the low view show the window already (as for the
  // ITCM): a window as large as the space takes seconds to place again.
  if (base == old_base && base + size == old_end) return;
  // The window is gone while the old one is restored, so WRAM re-pointing
  // does not put it back.
  memory->dtcm_base = 0;
  memory->dtcm_end = 0;
  if (old_end > old_base) {
    restore_static_words(memory, old_base, old_end);
    if (old_base < LOW_VIEW_END) restore_low_view(memory, old_base, old_end);
    // The ITCM window, wherever it reaches, shows again where the DTCM lay.
    place_itcm(memory, old_base, old_end);
  }
  memory->dtcm_base = base;
  memory->dtcm_end = base + size;
  if (size) place_dtcm(memory, base, size);
}

void remap_dtcm_load_mode(memory_struct *memory) {
  u32 base = memory->dtcm_base, end = memory->dtcm_end;
  if (end <= base) return;
  // Placed anew either way: in load mode the words point beneath; back in
  // normal mode they point at the DTCM without the slow-store bit, and the
  // low view shows it again, writable.
  place_dtcm(memory, base, end - base);
}

// Points both CPUs' shared-WRAM areas at their shares as WRAMCNT gives
// them: the halves the page getters use, and the page words, which the
// slow path fills again from those.
static void point_wram(memory_struct *memory) {
  u8 *null = memory->null_buffer_load;
  u8 *wram = memory->wram;
  u8 *arm7 = memory->arm7_wram;
  switch (memory->arm9_io_registers[0x247] & 3) {
    case 0:
      memory->arm9_wram_map[0] = wram, memory->arm9_wram_map[1] = wram + 0x4000;
      memory->arm7_wram_map[0] = arm7, memory->arm7_wram_map[1] = arm7 + 0x4000;
      break;
    // A CPU's 16 KB share is mirrored through its whole WRAM area.
    case 1:
      memory->arm9_wram_map[0] = wram + 0x4000, memory->arm9_wram_map[1] = wram + 0x4000;
      memory->arm7_wram_map[0] = wram, memory->arm7_wram_map[1] = wram;
      break;
    case 2:
      memory->arm9_wram_map[0] = wram, memory->arm9_wram_map[1] = wram;
      memory->arm7_wram_map[0] = wram + 0x4000, memory->arm7_wram_map[1] = wram + 0x4000;
      break;
    default:
      memory->arm9_wram_map[0] = null, memory->arm9_wram_map[1] = null;
      memory->arm7_wram_map[0] = wram, memory->arm7_wram_map[1] = wram + 0x4000;
      break;
  }
  unmap_memory_page_region(memory->memory_interface_arm9, 0x03000000u, 0x01000000u);
  unmap_memory_page_region(memory->memory_interface_arm7, 0x03000000u, 0x00800000u);
}

// An ITCM window reaching into [from, to) lies on top of shared WRAM, and a
// DTCM window there on top of both.
static void place_tcms_over_wram(memory_struct *memory, u32 from, u32 to) {
  place_itcm(memory, from, to);
  if (memory->dtcm_end > memory->dtcm_base && memory->dtcm_end > from && memory->dtcm_base < to)
    place_dtcm(memory, memory->dtcm_base, memory->dtcm_end - memory->dtcm_base);
}

// Makes the mirrors of [from, to) inaccessible in the low view and marks
// them stale: one call, where showing them takes one mapping per mirror.
static void hide_wram(memory_struct *memory, u32 from, u32 to) {
  low_view_store_sites_low_view_changed(from, to - from);
  void *host = reinterpret_cast<void *>(static_cast<uintptr_t>(memory->memory_map_offset + from));
  if (mprotect(host, to - from, PROT_NONE) != 0) {
    // Left as it was, the view would show the old split: show it all.
    show_wram(memory, from, to);
    return;
  }
  for (u32 mirror = (from - WRAM_BASE) / WRAM_MIRROR_SIZE; mirror < (to - WRAM_BASE) / WRAM_MIRROR_SIZE;
       mirror++)
    memory->wram_low_view_stale[mirror >> 5] |= 1u << (mirror & 31);
}

void remap_wram(memory_struct *memory) {
  point_wram(memory);
  // The ARM9's loads read the low view: it shows the ARM9's share, the
  // whole 32 KB or one half in every 16 KB.
  memset(memory->wram_low_view_stale, 0, sizeof(memory->wram_low_view_stale));
  show_wram(memory, WRAM_BASE, LOW_VIEW_END);
  place_tcms_over_wram(memory, WRAM_BASE, LOW_VIEW_END);
}

// Guest code may store WRAMCNT again and again (thousands of times a
// frame), and showing the split at all 512 mirrors of the low view costs a
// mapping each. The first 64 KB, where code uses shared WRAM, are shown at
// once; the other mirrors are hidden and shown when first touched (the
// fault handler calls memory_show_stale_wram), so a store costs a few
// mappings and a protection change.
void remap_wram_on_store(memory_struct *memory) {
  point_wram(memory);
  show_wram(memory, WRAM_BASE, WRAM_SHOWN_AT_ONCE_END);
  hide_wram(memory, WRAM_SHOWN_AT_ONCE_END, LOW_VIEW_END);
  place_tcms_over_wram(memory, WRAM_BASE, LOW_VIEW_END);
}

u32 memory_show_stale_wram(memory_struct *memory, uintptr_t host) {
  u32 address = static_cast<u32>(host) - memory->memory_map_offset;
  if (address < WRAM_BASE || address >= LOW_VIEW_END) return 0;
  u32 mirror = (address - WRAM_BASE) / WRAM_MIRROR_SIZE;
  u32 bit = 1u << (mirror & 31);
  if (!(memory->wram_low_view_stale[mirror >> 5] & bit)) return 0;
  memory->wram_low_view_stale[mirror >> 5] &= ~bit;
  u32 from = WRAM_BASE + mirror * WRAM_MIRROR_SIZE;
  show_wram(memory, from, from + WRAM_MIRROR_SIZE);
  place_tcms_over_wram(memory, from, from + WRAM_MIRROR_SIZE);
  return 1;
}

static void set_handler_region(memory_region_struct *region,
                               const extended_function_load_struct *load,
                               const extended_function_store_struct *store) {
  memset(region, 0, sizeof(*region));
  region->mask = 0x7FF;
  region->load_handler.extended_function = load;
  region->store_handler.extended_function = store;
  region->get_code_bitmap_coarse = memory_get_code_bitmap_null;
  region->get_code_bitmap_fine = memory_get_code_bitmap_null;
  region->load_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
  region->store_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
}

static void set_direct_region(memory_region_struct *region, u16 *buffer) {
  memset(region, 0, sizeof(*region));
  region->mask = 0x7FF;
  region->load_handler.direct_memory = (u8 *)buffer;
  region->store_handler.direct_memory = (u8 *)buffer;
  region->get_code_bitmap_coarse = memory_get_code_bitmap_null;
  region->get_code_bitmap_fine = memory_get_code_bitmap_null;
  region->load_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
  region->store_access = MEMORY_REGION_TYPE_DIRECT_MEMORY;
}

static void unmap_palette_oam(memory_struct *memory) {
  unmap_memory_page_region(memory->memory_interface_arm9, 0x05000000u, 0x01000000u);
  unmap_memory_page_region(memory->memory_interface_arm9, 0x07000000u, 0x01000000u);
}

static bool palette_engines_powered(memory_struct *memory) {
  u32 power = memory->arm9_io_registers[0x304] | memory->arm9_io_registers[0x305] << 8;
  return (power & 0x0202) == 0x0202;
}

// The palette regions as the mode and the engines' power want them.
// shadow_stale: in the queueing mode, the shadow was not filled this frame.
// The power handlers of that mode read and write the shadow, and fill it
// on their first access, as the first-touch handlers do.
static void set_palette_regions(memory_struct *memory, bool shadow_stale) {
  memory_region_struct *regions = memory->memory_regions_arm9;
  bool deferred = memory->palette_oam_deferred;
  bool powered = palette_engines_powered(memory);
  memory->palette_shadow_stale = shadow_stale;
  for (u32 i = 10; i <= 11; i++) {
    if (!powered) {
      set_handler_region(&regions[i], &ext_function_palette_power_load,
                         &ext_function_palette_power_store);
    } else if (!deferred) {
      set_direct_region(&regions[i], memory->palette_ram);
    } else if (shadow_stale) {
      set_handler_region(&regions[i], &ext_function_palette_deferred_load_first,
                         &ext_function_palette_deferred_store_first);
    } else {
      set_direct_region(&regions[i], memory->palette_ram_shadow);
      regions[i].store_handler.extended_function = &ext_function_palette_deferred_store;
      regions[i].store_access = MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
    }
  }
}

void remap_palette_oam_direct(memory_struct *memory) {
  memory_region_struct *regions = memory->memory_regions_arm9;
  memory->palette_oam_deferred = 0;
  set_palette_regions(memory, true);
  for (u32 i = 14; i <= 15; i++) set_direct_region(&regions[i], memory->oam_ram);
  unmap_palette_oam(memory);
}

void remap_palette_oam_deferred(memory_struct *memory) {
  memory_region_struct *regions = memory->memory_regions_arm9;
  memory->palette_oam_deferred = 1;
  set_palette_regions(memory, true);
  for (u32 i = 14; i <= 15; i++)
    set_handler_region(&regions[i], &ext_function_oam_deferred_load_first,
                       &ext_function_oam_deferred_store_first);
  unmap_palette_oam(memory);
}

void remap_palette_power(memory_struct *memory) {
  memory_region_struct *region = &memory->memory_regions_arm9[10];
  bool function_loads = region->load_access == MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY;
  const extended_function_load_struct *load = region->load_handler.extended_function;
  bool power_handlers = function_loads && load == &ext_function_palette_power_load;
  if (power_handlers != palette_engines_powered(memory)) return;
  bool stale = function_loads && (load == &ext_function_palette_deferred_load_first ||
                                   (power_handlers && memory->palette_shadow_stale));
  set_palette_regions(memory, stale);
  // Translated code reaches a direct palette through page words filled on
  // its first access: those must go with the direct regions.
  unmap_memory_page_region(memory->memory_interface_arm9, 0x05000000u, 0x01000000u);
}
