// Write protection of translated code in the low view. Translated ARM9 code
// stores into 0x02000000-0x02FFFFFF of the low view with a plain host store
// and no page test. Wherever main RAM holds translated code (of either
// CPU), its host pages are read-only in all four mirrors of the low view, so
// such a store faults and the fault handler sends it to the checked store
// path, which drops the code it hits. Everything else that writes main RAM
// (the runtime's store routines, DMA, the bus, the other CPU) writes through
// main_ram, which stays writable and does its own checks.
// The rest of the low view below 0x04000000 (the ITCM and shared WRAM
// windows, and whatever the view shows where neither lies) is read-only for
// good, but for DTCM windows: the stores' test of the address lets every
// address below 0x04000000 through to the host store, and a store there
// faults into the checked path, which knows what serves it.
// A page is protected when code is first translated from it and made
// writable again when the main-RAM translations are dropped (a flush of main
// RAM drops them all). A re-pointed stretch of the low view comes back
// writable, so re-pointing main RAM there protects its code pages again.
#include "memory.h"

#include <sys/mman.h>

namespace {

constexpr u32 MAIN_RAM_SIZE = 0x400000u;
constexpr u32 MAIN_RAM_BASE = 0x02000000u;
constexpr u32 MIRRORS = 4;
constexpr u32 WINDOW_STEP = 0x1000u;

u32 host_page_size(const memory_struct *memory) { return memory->native_page_size; }

u32 page_marked(const memory_struct *memory, u32 main_ram_offset) {
  u32 page = (main_ram_offset & (MAIN_RAM_SIZE - 1)) / host_page_size(memory);
  return (memory->low_view_protected_pages[page >> 5] >> (page & 31)) & 1;
}

// The whole host page at guest address shows main RAM in the low view.
u32 whole_page_shows_main_ram(const memory_struct *memory, u32 guest_page) {
  for (u32 step = 0; step < host_page_size(memory); step += WINDOW_STEP)
    if (!memory_low_view_shows_main_ram(memory, guest_page + step)) return 0;
  return 1;
}

void set_protection(const memory_struct *memory, u32 guest_address, u32 size, int protection) {
  void *host = reinterpret_cast<void *>(static_cast<uintptr_t>(memory->memory_map_offset + guest_address));
  if (mprotect(host, size, protection) != 0)
    printf("ERROR: could not change the protection of the low view at %x (%x bytes).\n", guest_address, size);
}

// Applies a protection to the run of pages [first, last] of main RAM in
// every mirror, skipping pages that a TCM window covers, in as few calls as
// possible.
void protect_run(const memory_struct *memory, u32 first, u32 last, int protection) {
  u32 size = host_page_size(memory);
  for (u32 mirror = 0; mirror < MIRRORS; mirror++) {
    u32 base = MAIN_RAM_BASE + mirror * MAIN_RAM_SIZE;
    u32 start = 0, count = 0;
    for (u32 page = first; page <= last + 1; page++) {
      u32 guest = base + page * size;
      if (page <= last && whole_page_shows_main_ram(memory, guest)) {
        if (!count) start = guest;
        count++;
        continue;
      }
      if (count) set_protection(memory, start, count * size, protection);
      count = 0;
    }
  }
}

}  // namespace

u32 memory_low_view_shows_main_ram(const memory_struct *memory, u32 guest_address) {
  if ((guest_address >> 24) != 2) return 0;
  if (guest_address < memory->itcm_end) return 0;
  return guest_address < memory->dtcm_base || guest_address >= memory->dtcm_end;
}

u32 memory_code_page_protected(const memory_struct *memory, u32 guest_address) {
  if (!memory->low_view_code_protection || !memory_low_view_shows_main_ram(memory, guest_address))
    return 0;
  return page_marked(memory, guest_address);
}

void memory_protect_code_page(memory_struct *memory, u32 main_ram_offset) {
  if (!memory->low_view_code_protection) return;
  u32 page = (main_ram_offset & (MAIN_RAM_SIZE - 1)) / host_page_size(memory);
  u32 *word = &memory->low_view_protected_pages[page >> 5];
  if (*word & (1u << (page & 31))) return;
  *word |= 1u << (page & 31);
  protect_run(memory, page, page, PROT_READ);
}

void memory_unprotect_code_pages(memory_struct *memory) {
  if (!memory->low_view_code_protection) return;
  u32 pages = MAIN_RAM_SIZE / host_page_size(memory);
  for (u32 page = 0; page < pages;) {
    if (!page_marked(memory, page * host_page_size(memory))) {
      page++;
      continue;
    }
    u32 last = page;
    while (last + 1 < pages && page_marked(memory, (last + 1) * host_page_size(memory))) last++;
    protect_run(memory, page, last, PROT_READ | PROT_WRITE);
    page = last + 1;
  }
  memset(memory->low_view_protected_pages, 0, sizeof(memory->low_view_protected_pages));
}

void memory_reprotect_low_view(memory_struct *memory, u32 guest_address, u32 size) {
  if (!memory->low_view_code_protection) return;
  u32 page_size = host_page_size(memory);
  u64 end = static_cast<u64>(guest_address) + size;
  for (u64 guest = guest_address & ~(page_size - 1); guest < end; guest += page_size) {
    u32 address = static_cast<u32>(guest);
    if (page_marked(memory, address) && whole_page_shows_main_ram(memory, address))
      set_protection(memory, address, page_size, PROT_READ);
  }
}

void memory_protect_low_view_window(memory_struct *memory, u32 guest_address, u32 size) {
  if (memory->low_view_code_protection) set_protection(memory, guest_address, size, PROT_READ);
}

void memory_protect_low_view_beside_main_ram(memory_struct *memory) {
  if (!memory->low_view_code_protection) return;
  set_protection(memory, MEMORY_LOW_VIEW_START, MAIN_RAM_BASE - MEMORY_LOW_VIEW_START, PROT_READ);
  set_protection(memory, 0x03000000u, 0x01000000u, PROT_READ);
}
