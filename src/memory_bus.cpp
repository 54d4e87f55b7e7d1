// Page-table words, explicit mapping and unmapping, the slow load and store
// paths, and the block copy through a region table.
#include "memory.h"

#include <algorithm>

#include "cpu.h"

#define GUEST_REGION_LIMIT 0x10000000u

static inline u32 host_address(const void *pointer) {
  return (u32)(uintptr_t)pointer;
}

static inline u32 page_word(const void *host_page, u32 guest_page) {
  return (host_address(host_page) - guest_page) >> 2;
}

static inline memory_region_struct *region_of(memory_interface_struct *memory_interface,
                                              u32 address) {
  return &memory_interface->memory_regions[address >> 23];
}

static bool is_arm9(memory_interface_struct *memory_interface) {
  return memory_interface == memory_interface->memory->memory_interface_arm9;
}

// A page of the ARM9's DTCM window in load mode: loads read beneath, so
// its word may point there, but stores must reach the slow path.
static bool dtcm_load_mode_page(memory_interface_struct *memory_interface, u32 address) {
  return memory_dtcm_load_mode_at(memory_interface->memory, address) && is_arm9(memory_interface);
}

static void record_page(memory_interface_struct *memory_interface, u32 address) {
  if (address >= GUEST_REGION_LIMIT) return;
  memory_interface->page_allocation_bitmap_fine[address >> 16] |= 1u << ((address >> 11) & 31);
  memory_interface->page_allocation_bitmap_coarse[address >> 21] |= 1u << ((address >> 16) & 31);
}

// Records the pages [from, to) below the guest-region limit as record_page
// does one, a 64 KB group (one fine word) at a time: a TCM window may span
// a hundred thousand of them.
static void record_pages(memory_interface_struct *memory_interface, u64 from, u64 to) {
  if (to > GUEST_REGION_LIMIT) to = GUEST_REGION_LIMIT;
  from &= ~(u64)(PAGE_SIZE_GUEST - 1);
  to = (to + PAGE_SIZE_GUEST - 1) & ~(u64)(PAGE_SIZE_GUEST - 1);
  while (from < to) {
    u32 group = (u32)(from >> 16);
    u64 group_end = (u64)(group + 1) << 16;
    u32 first = (u32)(from >> PAGE_SHIFT) & 31;
    u32 last = to < group_end ? (u32)((to - 1) >> PAGE_SHIFT) & 31 : 31;
    u32 pages = (last == 31 ? ~0u : (2u << last) - 1) & ~((1u << first) - 1);
    memory_interface->page_allocation_bitmap_fine[group] |= pages;
    memory_interface->page_allocation_bitmap_coarse[group >> 5] |= 1u << (group & 31);
    from = group_end;
  }
}

// The loops below write runs of page words for windows as large as the
// whole 4 GB space. The fuzz build checks every store and its pointer and
// traces every compare, which under qemu-arm costs ten to twenty times the
// store: these loops are left out of all of that. Their ranges are page
// numbers of 32-bit addresses, held to the table where they start (the
// address checks could not see an overrun inside the CPU record anyway).
#if defined(__clang__)
#define PAGE_WORD_RUNS __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define PAGE_WORD_RUNS
#endif

static_assert(PAGE_TABLE_ENTRIES == 1u << (32 - PAGE_SHIFT), "a page word for every page");

// The pages [first, end) (page numbers) all get `word`.
PAGE_WORD_RUNS static void fill_page_words(u32 *table, u32 first, u32 end, u32 word) {
  if (end > PAGE_TABLE_ENTRIES) end = PAGE_TABLE_ENTRIES;
  for (u32 page = first; page < end; page++) table[page] = word;
}

// The pages [first, end) of a window that shows host at page `anchor` and
// every `mirror` pages from there (first >= anchor): all the pages of one
// mirror have one word.
PAGE_WORD_RUNS static void fill_mirrored_page_words(u32 *table, u8 *host, u32 flags, u32 anchor,
                                                     u32 mirror, u32 first, u32 end) {
  if (end > PAGE_TABLE_ENTRIES) end = PAGE_TABLE_ENTRIES;
  for (u32 page = first; page < end;) {
    u32 base = page - (page - anchor) % mirror;
    u32 stop = end - base > mirror ? base + mirror : end;
    u32 word = page_word(host, base << PAGE_SHIFT) | flags;
    for (; page < stop; page++) table[page] = word;
  }
}

u32 memory_static_page_word(memory_interface_struct *memory_interface, u32 address) {
  address &= ~(PAGE_SIZE_GUEST - 1);
  if (address >= GUEST_REGION_LIMIT) {
    if (address >= 0xFFFF0000u && is_arm9(memory_interface)) {
      u8 *bios = memory_interface->memory->arm9_bios + (address & 0xFFF);
      return page_word(bios, address) | PAGE_TABLE_FLAG_SLOW_STORE;
    }
    return PAGE_TABLE_UNRESOLVED;
  }
  memory_region_struct *region = region_of(memory_interface, address);
  if (region->load_access != MEMORY_REGION_TYPE_DIRECT_MEMORY ||
      !region->load_handler.direct_memory)
    return PAGE_TABLE_UNRESOLVED;
  u8 *load = region->load_handler.direct_memory + (address & region->mask);
  u32 word = page_word(load, address);
  bool same_store = region->store_access == MEMORY_REGION_TYPE_DIRECT_MEMORY &&
                    region->store_handler.direct_memory == region->load_handler.direct_memory;
  return same_store ? word : word | PAGE_TABLE_FLAG_SLOW_STORE;
}

void map_memory_page_from_memory_map(memory_interface_struct *memory_interface, u32 guest_page) {
  memory_interface->page_table[guest_page >> PAGE_SHIFT] =
      memory_static_page_word(memory_interface, guest_page);
}

// The static words of [address, end) inside one 8 MB region, with flags
// added. A direct region shows its buffer again every mask + 1 bytes, so
// all the pages of one such mirror have one word; the other regions' pages
// are unresolved.
static void write_region_static_words(memory_interface_struct *memory_interface, u32 address,
                                      u32 end, u32 flags) {
  memory_region_struct *region = region_of(memory_interface, address);
  u32 *table = memory_interface->page_table;
  if (region->load_access != MEMORY_REGION_TYPE_DIRECT_MEMORY ||
      !region->load_handler.direct_memory) {
    fill_page_words(table, address >> PAGE_SHIFT, end >> PAGE_SHIFT,
                    PAGE_TABLE_UNRESOLVED | flags);
    return;
  }
  u32 mirror = region->mask + 1;
  bool whole_pages = mirror && !(mirror & (mirror - 1)) && mirror >= PAGE_SIZE_GUEST;
  while (address < end) {
    u32 next = whole_pages ? (address | (mirror - 1)) + 1 : address + PAGE_SIZE_GUEST;
    if (next > end || next == 0) next = end;
    fill_page_words(table, address >> PAGE_SHIFT, next >> PAGE_SHIFT,
                    memory_static_page_word(memory_interface, address) | flags);
    address = next;
  }
}

// Between the guest regions and the BIOS at the top every static word is
// unresolved: a TCM window may span most of the 4 GB space, so that stretch
// is filled at once, as is every region below it, instead of page by page.
#define STATIC_UNRESOLVED_END 0xFFFF0000u

void map_memory_page_region_static(memory_interface_struct *memory_interface, u32 guest, u64 end,
                                   u32 flags) {
  u64 address = guest & ~(u64)(PAGE_SIZE_GUEST - 1);
  end &= ~(u64)(PAGE_SIZE_GUEST - 1);
  while (address < end) {
    u64 stop = address < GUEST_REGION_LIMIT       ? (address | 0x7FFFFF) + 1
               : address < STATIC_UNRESOLVED_END ? STATIC_UNRESOLVED_END
                                                 : address + PAGE_SIZE_GUEST;
    if (stop > end) stop = end;
    if (address < GUEST_REGION_LIMIT)
      write_region_static_words(memory_interface, (u32)address, (u32)stop, flags);
    else if (address < STATIC_UNRESOLVED_END)
      fill_page_words(memory_interface->page_table, (u32)(address >> PAGE_SHIFT),
                      (u32)(stop >> PAGE_SHIFT), PAGE_TABLE_UNRESOLVED | flags);
    else
      memory_interface->page_table[address >> PAGE_SHIFT] =
          memory_static_page_word(memory_interface, (u32)address) | flags;
    address = stop;
  }
}

void map_memory_page_region_from_memory_map(memory_interface_struct *memory_interface, u32 guest,
                                            u32 size) {
  map_memory_page_region_static(memory_interface, guest,
                                (u64)guest + size - size % PAGE_SIZE_GUEST, 0);
}

void map_memory_page_direct(memory_interface_struct *memory_interface, u8 *host_page,
                            u32 guest_page, u32 write_protect) {
  record_page(memory_interface, guest_page);
  u32 word = page_word(host_page, guest_page);
  if (write_protect) word |= PAGE_TABLE_FLAG_SLOW_STORE;
  memory_interface->page_table[guest_page >> PAGE_SHIFT] = word;
}

// Host and guest pages advance together, so every page of the region has
// the same word.
void map_memory_page_region_direct(memory_interface_struct *memory_interface, u8 *host, u32 guest,
                                   u32 size, u32 write_protect) {
  u32 first = guest >> PAGE_SHIFT;
  u32 word = page_word(host, guest);
  if (write_protect) word |= PAGE_TABLE_FLAG_SLOW_STORE;
  fill_page_words(memory_interface->page_table, first, first + size / PAGE_SIZE_GUEST, word);
  record_pages(memory_interface, (u64)first << PAGE_SHIFT,
               ((u64)first << PAGE_SHIFT) + size - size % PAGE_SIZE_GUEST);
}

void map_memory_page_region_mirrored(memory_interface_struct *memory_interface, u8 *host,
                                     u32 mirror, u32 anchor, u32 from, u64 to,
                                     u32 write_protect) {
  if (!mirror || from >= to || from < anchor) return;
  u32 *table = memory_interface->page_table;
  u32 flags = write_protect ? PAGE_TABLE_FLAG_SLOW_STORE : 0;
  if (!((mirror | anchor | from) % PAGE_SIZE_GUEST)) {
    u64 end = to & ~(u64)(PAGE_SIZE_GUEST - 1);
    fill_mirrored_page_words(table, host, flags, anchor >> PAGE_SHIFT, mirror >> PAGE_SHIFT,
                             from >> PAGE_SHIFT, (u32)(end >> PAGE_SHIFT));
    record_pages(memory_interface, from, end);
    return;
  }
  // A mirror, or its place, not of whole pages: each mirror by itself.
  for (u64 base = from - (from - anchor) % mirror; base < to; base += mirror) {
    u64 first = base > from ? base : from;
    // The whole pages of the mirror, as one region placed there has.
    u64 last = base + mirror < to ? base + mirror : to;
    last -= (last - base) % PAGE_SIZE_GUEST;
    if (first >= last) continue;
    fill_page_words(table, (u32)(first >> PAGE_SHIFT), (u32)(last >> PAGE_SHIFT),
                    page_word(host, (u32)base) | flags);
    record_pages(memory_interface, first, last);
  }
}

void map_memory_page(memory_interface_struct *memory_interface, u8 *host_page, u32 guest_page,
                     u32 write_protect) {
  if (is_arm9(memory_interface)) {
    memory_struct *memory = memory_interface->memory;
    if (guest_page < memory->itcm_end) return;
    if (guest_page >= memory->dtcm_base && guest_page < memory->dtcm_end) return;
  }
  map_memory_page_direct(memory_interface, host_page, guest_page, write_protect);
}

// Resets the recorded pages of one 64 KB group; returns the fine word left.
static u32 unmap_group(memory_interface_struct *memory_interface, u32 group, u32 first_page,
                       u32 last_page) {
  u32 *fine = &memory_interface->page_allocation_bitmap_fine[group];
  for (u32 page = first_page; page <= last_page; page++) {
    if (!(*fine & (1u << page))) continue;
    memory_interface->page_table[(group << 5) + page] = PAGE_TABLE_UNRESOLVED;
    *fine &= ~(1u << page);
  }
  return *fine;
}

void unmap_memory_page_region_direct(memory_interface_struct *memory_interface, u32 guest,
                                     u32 size) {
  u64 end = (u64)guest + size;
  if (end > GUEST_REGION_LIMIT) end = GUEST_REGION_LIMIT;
  if (guest >= end) return;
  u32 last = (u32)end - 1;
  for (u32 group = guest >> 16; group <= (last >> 16); group++) {
    u32 *coarse = &memory_interface->page_allocation_bitmap_coarse[group >> 5];
    if (!*coarse) {
      group |= 31;  // skip the rest of this 2 MB block
      continue;
    }
    if (!(*coarse & (1u << (group & 31)))) continue;
    u32 first_page = (group == (guest >> 16)) ? (guest >> 11) & 31 : 0;
    u32 last_page = (group == (last >> 16)) ? (last >> 11) & 31 : 31;
    if (!unmap_group(memory_interface, group, first_page, last_page))
      *coarse &= ~(1u << (group & 31));
  }
}

// The ARM9's TCM windows lie on top of everything else and keep their own
// page words when what lies beneath moves: [guest, guest + size) is unmapped
// around them. In load mode the DTCM's words point beneath, so they go with
// it.
void unmap_memory_page_region(memory_interface_struct *memory_interface, u32 guest, u32 size) {
  u64 end = (u64)guest + size;
  if (!is_arm9(memory_interface)) {
    unmap_memory_page_region_direct(memory_interface, guest, size);
    return;
  }
  memory_struct *memory = memory_interface->memory;
  u64 windows[2][2] = {{0, memory->itcm_end}, {memory->dtcm_base, memory->dtcm_end}};
  if (memory->coprocessor.dtcm_mode || memory->dtcm_end <= memory->dtcm_base)
    windows[1][0] = windows[1][1] = 0;
  if (windows[1][0] < windows[0][0]) std::swap(windows[0], windows[1]);
  u64 address = guest;
  for (const u64 *window : windows) {
    if (window[1] <= window[0] || window[1] <= address) continue;
    u64 stop = window[0] < end ? window[0] : end;
    if (address < stop)
      unmap_memory_page_region_direct(memory_interface, (u32)address, (u32)(stop - address));
    address = window[1];
    if (address >= end) return;
  }
  unmap_memory_page_region_direct(memory_interface, (u32)address, (u32)(end - address));
}

static inline u8 *direct_pointer(memory_region_struct *region, u32 address) {
  return region->load_handler.direct_memory + (address & region->mask);
}

// Whether translated code was built from the memory behind the page of
// address (reached through this or any other address that shows it).
static bool page_backing_holds_code(memory_interface_struct *memory_interface,
                                    memory_region_struct *region, u32 address) {
  if (!region->get_code_bitmap_coarse) return false;
  u32 *coarse = region->get_code_bitmap_coarse(memory_interface->memory, region, address);
  return coarse && (*coarse & (1u << ((address >> 11) & 31)));
}

// Fills the page word of a direct region, as a load does. A page whose
// memory holds translated code keeps its stores on the code check, also
// when the code was translated through another address.
static void fill_direct_word(memory_interface_struct *memory_interface,
                             memory_region_struct *region, u32 address, bool slow_store) {
  u32 page = address & ~(PAGE_SIZE_GUEST - 1);
  record_page(memory_interface, address);
  u32 word = page_word(region->load_handler.direct_memory + (address & region->mask &
                                                             ~(PAGE_SIZE_GUEST - 1)),
                       page);
  if (slow_store || dtcm_load_mode_page(memory_interface, address))
    word |= PAGE_TABLE_FLAG_SLOW_STORE;
  else if (page_backing_holds_code(memory_interface, region, address))
    word |= PAGE_TABLE_FLAG_CODE | PAGE_TABLE_FLAG_SLOW_STORE;
  memory_interface->page_table[address >> PAGE_SHIFT] = word;
}

// The slow load of any width: resolves the pointer (filling the page word)
// or returns null after reading through a handler into *value.
static u8 *slow_load_pointer(memory_interface_struct *memory_interface, u32 address, u32 width,
                             u32 *value) {
  memory_region_struct *region = region_of(memory_interface, address);
  memory_struct *memory = memory_interface->memory;
  switch (region->load_access) {
    case MEMORY_REGION_TYPE_DIRECT_MEMORY:
      fill_direct_word(memory_interface, region, address,
                       region->store_access != MEMORY_REGION_TYPE_DIRECT_MEMORY);
      return direct_pointer(region, address);
    case MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY: {
      u8 *pointer = region->load_handler.get_pointer(memory, address);
      record_page(memory_interface, address);
      memory_interface->page_table[address >> PAGE_SHIFT] =
          page_word(pointer - (address & (PAGE_SIZE_GUEST - 1)),
                    address & ~(PAGE_SIZE_GUEST - 1)) | PAGE_TABLE_FLAG_SLOW_STORE;
      return pointer;
    }
    case MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY: {
      const extended_function_load_struct *handlers = region->load_handler.extended_function;
      u32 masked = address & region->mask;
      if (width == 1) *value = handlers->load8(memory, masked);
      else if (width == 2) *value = handlers->load16(memory, masked);
      else *value = handlers->load32(memory, masked);
      return nullptr;
    }
    default:
      *value = 0;
      return nullptr;
  }
}

static u32 read_width(const u8 *pointer, u32 width) {
  if (width == 1) return *pointer;
  if (width == 2) {
    u16 value;
    memcpy(&value, pointer, 2);
    return value;
  }
  u32 value;
  memcpy(&value, pointer, 4);
  return value;
}

static void write_width(u8 *pointer, u32 width, u32 value) {
  if (width == 1) {
    *pointer = (u8)value;
  } else if (width == 2) {
    u16 half = (u16)value;
    memcpy(pointer, &half, 2);
  } else {
    memcpy(pointer, &value, 4);
  }
}

static u32 slow_load(memory_interface_struct *memory_interface, u32 address, u32 width) {
  if (address >= GUEST_REGION_LIMIT) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  // Guest loops poll I/O registers: their handler is called straight away,
  // with the width known here.
  memory_region_struct *region = region_of(memory_interface, address);
  if (region->load_access == MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY) {
    const extended_function_load_struct *handlers = region->load_handler.extended_function;
    u32 masked = address & region->mask;
    if (width == 1) return handlers->load8(memory_interface->memory, masked);
    if (width == 2) return handlers->load16(memory_interface->memory, masked);
    return handlers->load32(memory_interface->memory, masked);
  }
  u32 value = 0;
  u8 *pointer = slow_load_pointer(memory_interface, address, width, &value);
  return pointer ? read_width(pointer, width) : value;
}

// The DTCM, mirrored through a window larger than its 16 KB.
static void store_dtcm(memory_struct *memory, u32 address, u32 width, u32 value) {
  u32 offset = (address - memory->dtcm_base) & (MEMORY_DTCM_SIZE - 1);
  write_width(memory->dtcm + offset, width, value);
}

static void slow_store(memory_interface_struct *memory_interface, u32 address, u32 width,
                       u32 value) {
  if (dtcm_load_mode_page(memory_interface, address)) {
    store_dtcm(memory_interface->memory, address, width, value);
    return;
  }
  if (address >= GUEST_REGION_LIMIT) return;
  memory_region_struct *region = region_of(memory_interface, address);
  memory_struct *memory = memory_interface->memory;
  switch (region->store_access) {
    case MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY: {
      u8 *pointer = region->store_handler.get_pointer(memory, address);
      if (region->load_access == MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY) {
        record_page(memory_interface, address);
        memory_interface->page_table[address >> PAGE_SHIFT] =
            page_word(pointer - (address & (PAGE_SIZE_GUEST - 1)),
                      address & ~(PAGE_SIZE_GUEST - 1));
      }
      write_width(pointer, width, value);
      break;
    }
    case MEMORY_REGION_TYPE_DIRECT_MEMORY:
      if (region->load_access == MEMORY_REGION_TYPE_DIRECT_MEMORY)
        fill_direct_word(memory_interface, region, address, false);
      write_width(region->store_handler.direct_memory + (address & region->mask), width, value);
      break;
    case MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY: {
      const extended_function_store_struct *handlers = region->store_handler.extended_function;
      u32 masked = address & region->mask;
      if (width == 1) handlers->store8(memory, masked, value);
      else if (width == 2) handlers->store16(memory, masked, value);
      else handlers->store32(memory, masked, value);
      break;
    }
    default:
      break;
  }
}

u32 extended_load8(memory_interface_struct *mi, u32 address) { return slow_load(mi, address, 1); }
u32 extended_load16(memory_interface_struct *mi, u32 address) { return slow_load(mi, address, 2); }
u32 extended_load32(memory_interface_struct *mi, u32 address) { return slow_load(mi, address, 4); }

u64 extended_load64(memory_interface_struct *mi, u32 address) {
  u64 low = slow_load(mi, address, 4);
  u64 high = (u64)address + 4 >= GUEST_REGION_LIMIT ? 0xFFFFFFFFu : slow_load(mi, address + 4, 4);
  return low | (high << 32);
}

void extended_store8(memory_interface_struct *mi, u32 address, u32 value) {
  slow_store(mi, address, 1, value);
}
void extended_store16(memory_interface_struct *mi, u32 address, u32 value) {
  slow_store(mi, address, 2, value);
}
void extended_store32(memory_interface_struct *mi, u32 address, u32 value) {
  slow_store(mi, address, 4, value);
}

void extended_store64(memory_interface_struct *mi, u32 address, u32 low, u32 high) {
  slow_store(mi, address, 4, low);
  if ((u64)address + 4 < GUEST_REGION_LIMIT) slow_store(mi, address + 4, 4, high);
}

static inline u32 fast_load(memory_interface_struct *mi, u32 address, u32 width) {
  u32 offset = mi->page_table[address >> PAGE_SHIFT] << 2;
  if (offset) return read_width((const u8 *)(uintptr_t)(address + offset), width);
  return slow_load(mi, address, width);
}

static inline void fast_store(memory_interface_struct *mi, u32 address, u32 width, u32 value) {
  u32 word = mi->page_table[address >> PAGE_SHIFT];
  if (!(word & PAGE_TABLE_FLAG_SLOW_STORE))
    write_width((u8 *)(uintptr_t)(address + (word << 2)), width, value);
  else
    slow_store(mi, address, width, value);
}

u8 load_memory8(memory_interface_struct *mi, u32 address) { return (u8)fast_load(mi, address, 1); }
u16 load_memory16(memory_interface_struct *mi, u32 address) {
  return (u16)fast_load(mi, address, 2);
}
u32 load_memory32(memory_interface_struct *mi, u32 address) { return fast_load(mi, address, 4); }

u64 load_memory64(memory_interface_struct *mi, u32 address) {
  u64 low = fast_load(mi, address, 4);
  u64 high = (u64)address + 4 >= GUEST_REGION_LIMIT ? 0xFFFFFFFFu : fast_load(mi, address + 4, 4);
  return low | (high << 32);
}

void store_memory8(memory_interface_struct *mi, u32 address, u32 value) {
  fast_store(mi, address, 1, value);
}
void store_memory16(memory_interface_struct *mi, u32 address, u32 value) {
  fast_store(mi, address, 2, value);
}
void store_memory32(memory_interface_struct *mi, u32 address, u32 value) {
  fast_store(mi, address, 4, value);
}

void store_memory64(memory_interface_struct *mi, u32 address, u32 low, u32 high) {
  fast_store(mi, address, 4, low);
  if ((u64)address + 4 < GUEST_REGION_LIMIT) fast_store(mi, address + 4, 4, high);
}

u8 *extended_memory_get_page_ptr(memory_interface_struct *mi, u32 address) {
  if (address >= GUEST_REGION_LIMIT) return nullptr;
  memory_region_struct *region = region_of(mi, address);
  u8 *pointer;
  if (region->load_access == MEMORY_REGION_TYPE_DIRECT_MEMORY)
    pointer = direct_pointer(region, address);
  else if (region->load_access == MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY)
    pointer = region->load_handler.get_pointer(mi->memory, address);
  else
    return nullptr;
  record_page(mi, address);
  mi->page_table[address >> PAGE_SHIFT] =
      page_word(pointer - (address & (PAGE_SIZE_GUEST - 1)), address & ~(PAGE_SIZE_GUEST - 1)) |
      PAGE_TABLE_FLAG_SLOW_STORE;
  return pointer;
}

// One chunk of the block copy: never past the end of the region's buffer
// window (address & mask wraps there), so a long copy cannot overrun RAM.
static u32 block_chunk(memory_region_struct *region, u32 address, u32 left) {
  u32 window_left = region->mask + 1 - (address & region->mask);
  return left < window_left ? left : window_left;
}

static void block_store_functions(memory_region_struct *region, memory_struct *memory,
                                  u32 address, const u8 *source, u32 length) {
  const extended_function_store_struct *handlers = region->store_handler.extended_function;
  u32 i = 0;
  for (; i + 4 <= length; i += 4) {
    u32 word;
    memcpy(&word, source + i, 4);
    handlers->store32(memory, (address + i) & region->mask, word);
  }
  for (; i < length; i++) handlers->store8(memory, (address + i) & region->mask, source[i]);
}

u32 memory_region_block_memory_load(memory_region_struct *memory_regions, memory_struct *memory,
                                    u32 address, const u8 *source, u32 length) {
  u32 modified = 0;
  while (length) {
    if (address >= GUEST_REGION_LIMIT) {
      printf("can't get ptr @ %x type is %x!!!\n", address, MEMORY_REGION_TYPE_NULL_MEMORY);
      break;
    }
    memory_region_struct *region = &memory_regions[address >> 23];
    u32 n = block_chunk(region, address, length);
    u8 *destination = nullptr;
    if (region->store_access == MEMORY_REGION_TYPE_DIRECT_MEMORY)
      destination = region->store_handler.direct_memory + (address & region->mask);
    else if (region->store_access == MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY)
      destination = region->store_handler.get_pointer(memory, address);

    if (destination) {
      modified |= memory_check_code_range(memory, region, address, n);
      memcpy(destination, source, n);
    } else if (region->store_access == MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY) {
      block_store_functions(region, memory, address, source, n);
    } else {
      printf("can't get ptr @ %x type is %x!!!\n", address, region->store_access);
    }
    address += n;
    source += n;
    length -= n;
  }
  return modified;
}
