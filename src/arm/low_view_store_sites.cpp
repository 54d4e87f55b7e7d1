// Store sites on a range test of their own (see low_view_store_sites.h).
#include "low_view_store_sites.h"

#include "cpu_translate.h"
#include "low_view_store_small_sites.h"
#include "memory.h"

namespace {

constexpr u32 MAIN_RAM_SIZE = 0x400000u;
// How far from the store the code bitmap is read each way: a stretch
// longer than this is cut there (it only makes the range smaller).
constexpr u32 SCAN_REACH = 0x10000u;
// LDR page, [pc, #-16]: the template's first instruction, any page register.
constexpr u32 LOAD_FIRST_MASK = 0xFFFF0FFFu, LOAD_FIRST = 0xE51F0010u;
constexpr u32 MOVS_SHIFT_FIELD = 0x1Fu << 7;
// MOVS page, page, LSR #k, any page register and shift.
constexpr u32 MOVS_SHIFT_MASK = 0xFFFF0070u, MOVS_SHIFT = 0xE1B00020u;

struct range_site_struct {
  u32 *test;      // the site's test word, now B to its range test
  u32 original;   // what it held: the low view's TST
  u32 first;     // main-RAM offsets of the stretch, inclusive
  u32 last;
  u32 base;      // guest address of the mirror the site stores into
};

range_site_struct sites[LOW_VIEW_STORE_RANGE_SITES];
u32 site_count;

u32 halfword_is_code(const memory_struct *memory, u32 offset) {
  return (memory->main_ram_code_bitmap_fine[offset >> 6] >> ((offset >> 1) & 31)) & 1;
}

// 64 bytes without code from offset (a multiple of 64) up.
u32 piece_is_free(const memory_struct *memory, u32 offset) {
  return memory->main_ram_code_bitmap_fine[offset >> 6] == 0;
}

// The first byte of the code-free run that reaches down from offset's
// halfword, no lower than floor (a whole 64 bytes at a time where the
// bitmap word is 0).
u32 stretch_start(const memory_struct *memory, u32 offset, u32 floor) {
  u32 at = offset & ~1u;
  while (at > floor) {
    if (!(at & 63) && at - 64 >= floor && piece_is_free(memory, at - 64)) {
      at -= 64;
    } else if (!halfword_is_code(memory, at - 2)) {
      at -= 2;
    } else {
      break;
    }
  }
  return at;
}

// One past the last byte of the code-free run from offset's halfword up, no
// higher than ceiling.
u32 stretch_end(const memory_struct *memory, u32 offset, u32 ceiling) {
  u32 at = offset & ~1u;
  while (at < ceiling) {
    if (!(at & 63) && at + 64 <= ceiling && piece_is_free(memory, at)) {
      at += 64;
    } else if (!halfword_is_code(memory, at)) {
      at += 2;
    } else {
      break;
    }
  }
  return at;
}

void write_word(u32 *at, u32 word) {
  *at = word;
  __builtin___clear_cache(reinterpret_cast<char *>(at), reinterpret_cast<char *>(at + 1));
}

// The site gets its TST back: the plain low-view store, which faults beside
// code again and is then patched again with what the code bitmap says by
// then (a new stretch, or the page-table test).
void restore_site(u32 index) {
  write_word(sites[index].test, sites[index].original);
  sites[index] = sites[--site_count];
}

// Limits [*floor, *ceiling) (offsets in the mirror at base) to what shows
// main RAM around the guest address: the ITCM below its end, the DTCM
// window on either side.
void clip_to_tcm_windows(const memory_struct *memory, u32 base, u32 address, u32 *floor, u32 *ceiling) {
  if (memory->itcm_end > base + *floor) *floor = memory->itcm_end - base;
  if (memory->dtcm_end <= memory->dtcm_base) return;
  if (memory->dtcm_end <= address) {
    if (memory->dtcm_end > base + *floor) *floor = memory->dtcm_end - base;
  } else if (memory->dtcm_base > address && memory->dtcm_base < base + *ceiling) {
    *ceiling = memory->dtcm_base - base;
  }
}

// The power-of-two range [base + first, base + first + 2^shift) of the
// code-free stretch of main RAM around a store of size bytes at address;
// 0 when there is none.
u32 find_range(memory_struct *memory, u32 address, u32 size, u32 *base_out, u32 *first_out, u32 *shift_out) {
  if (!memory_low_view_shows_main_ram(memory, address) ||
      !memory_low_view_shows_main_ram(memory, address + size - 1))
    return 0;
  u32 base = address & ~(MAIN_RAM_SIZE - 1);
  u32 offset = address & (MAIN_RAM_SIZE - 1);
  u32 floor = offset > SCAN_REACH ? offset - SCAN_REACH : 0;
  u32 ceiling = MAIN_RAM_SIZE - offset > SCAN_REACH ? offset + SCAN_REACH : MAIN_RAM_SIZE;
  clip_to_tcm_windows(memory, base, address, &floor, &ceiling);
  if (offset < floor || offset + size > ceiling) return 0;
  u32 start = (stretch_start(memory, offset, floor) + 3) & ~3u;
  u32 end = stretch_end(memory, offset, ceiling) & ~3u;
  if (end < start + 4) return 0;
  u32 shift = 31 - static_cast<u32>(__builtin_clz(end - start));
  u32 span = 1u << shift;
  // The power-of-two range from the stretch's start, or the one that ends
  // with it, whichever holds the store.
  u32 first = offset + size <= start + span ? start : end - span;
  if (offset < first || offset + size > first + span) return 0;
  *base_out = base;
  *first_out = first;
  *shift_out = shift;
  return 1;
}

struct range_loop_struct {
  u32 *literals;  // first guest address, host address less the mirror base
  u32 *movs[CPU_TRANSLATE_BORROW_SITES];
  u32 count;
  u32 *plain_start;  // the plain loop's code, whose sites enable it too
  u32 *plain_end;
  u32 *entry_word;   // the block's resume point: B to the prologue while enabled
  u32 entry_original;
  u32 *prologue;
  u32 *round_test;  // the head's MOVS of a round-tested loop (null: none)
  u32 enabled;
  u32 first;  // main-RAM offsets of the stretch, inclusive, while enabled
  u32 last;
  u32 base;
};

range_loop_struct loops[LOW_VIEW_STORE_RANGE_SITES];
u32 loop_count;

// Each site's MOVS page, page, LSR #k gets the shift; a site patched onto
// MOVS page, #1 (always the call) keeps it.
void set_loop_shift(const range_loop_struct &loop, u32 shift) {
  for (u32 i = 0; i < loop.count; i++) {
    u32 *movs = loop.movs[i];
    if ((*movs & MOVS_SHIFT_MASK) != MOVS_SHIFT) continue;
    write_word(movs, (*movs & ~MOVS_SHIFT_FIELD) | (shift << 7));
  }
}

// The loop's sites go back to the low view's own test; a loop running now
// loads the words again at its next pad or resume point.
void disable_loop(u32 index) {
  range_loop_struct &loop = loops[index];
  if (!loop.enabled) return;
  loop.literals[0] = 0;
  loop.literals[1] = 0;
  set_loop_shift(loop, LOW_VIEW_STORE_LOOP_IDLE_SHIFT);
  if (loop.round_test) write_word(loop.round_test, low_view_store_round_idle((*loop.round_test >> 12) & 0xF));
  write_word(loop.entry_word, loop.entry_original);
  loop.enabled = 0;
}

// The stretch around a store of size bytes at address for the loop; the
// block's resume point goes on into the borrowing copy.
u32 enable_loop(memory_struct *memory, range_loop_struct &loop, u32 address, u32 size) {
  u32 base, first, shift;
  if (loop.enabled || !find_range(memory, address, size, &base, &first, &shift)) return 0;
  loop.literals[0] = base + first;
  loop.literals[1] = static_cast<u32>(reinterpret_cast<uintptr_t>(memory->main_ram)) - base;
  set_loop_shift(loop, shift);
  if (loop.round_test)
    write_word(loop.round_test, low_view_store_round_enabled((*loop.round_test >> 12) & 0xF, shift));
  loop.enabled = 1;
  loop.first = first;
  loop.last = first + (1u << shift) - 1;
  loop.base = base;
  s32 delta = static_cast<s32>(loop.prologue - (loop.entry_word + 2));
  write_word(loop.entry_word, 0xEA000000u | (static_cast<u32>(delta) & 0xFFFFFFu));
  return 1;
}

// New code at main-RAM offsets [first, last] (last may run past the
// mirror's end: it wraps).
void disable_loops_over(u32 first, u32 last) {
  for (u32 i = 0; i < loop_count; i++) {
    const range_loop_struct &loop = loops[i];
    if (!loop.enabled) continue;
    u32 hit = first <= loop.last && last >= loop.first;
    if (last >= MAIN_RAM_SIZE) hit |= loop.first <= last - MAIN_RAM_SIZE;
    if (hit) disable_loop(i);
  }
}

}  // namespace

u32 low_view_store_site_put_on_range(memory_struct *memory, u32 *test, u32 *range, u32 *checked,
                                     u32 address, u32 size) {
  if ((range[LOW_VIEW_STORE_RANGE_ENTRY] & LOAD_FIRST_MASK) != LOAD_FIRST) return 0;
  u32 base, first, shift;
  if (!find_range(memory, address, size, &base, &first, &shift)) return 0;
  u32 last = first + (1u << shift) - 1;
  // A stretch within 64 bytes (a word between instructions) goes to the
  // table that holds thousands; the others share a few places.
  u32 small = (first >> 6) == (last >> 6);
  if (small ? !low_view_store_small_site_add(test, *test, first, last, base)
            : site_count == LOW_VIEW_STORE_RANGE_SITES)
    return 0;
  range[0] = base + first;
  range[1] = static_cast<u32>(reinterpret_cast<uintptr_t>(memory->main_ram)) - base;
  u32 *movs = range + LOW_VIEW_STORE_RANGE_ENTRY + 2;
  *movs = (*movs & ~MOVS_SHIFT_FIELD) | (shift << 7);
  __builtin___clear_cache(reinterpret_cast<char *>(range), reinterpret_cast<char *>(checked));
  if (!small) sites[site_count++] = {test, *test, first, last, base};
  s32 delta = static_cast<s32>(range + LOW_VIEW_STORE_RANGE_ENTRY - (test + 2));
  write_word(test, 0xEA000000u | (static_cast<u32>(delta) & 0xFFFFFFu));
  return 1;
}

void low_view_store_loop_add(u32 *literals, u32 *const *movs, u32 count, u32 *plain_start, u32 *plain_end,
                             u32 *entry_word, u32 *prologue, u32 *round_test) {
  if (count > CPU_TRANSLATE_BORROW_SITES) return;
  if (loop_count == LOW_VIEW_STORE_RANGE_SITES) {
    // The oldest goes back to its plain copy for good.
    disable_loop(0);
    loops[0] = loops[--loop_count];
  }
  range_loop_struct &loop = loops[loop_count++];
  loop = {};
  loop.literals = literals;
  for (u32 i = 0; i < count; i++) loop.movs[i] = movs[i];
  loop.count = count;
  loop.plain_start = plain_start;
  loop.plain_end = plain_end;
  loop.entry_word = entry_word;
  loop.entry_original = *entry_word;
  loop.prologue = prologue;
  loop.round_test = round_test;
}

u32 low_view_store_loop_enable(memory_struct *memory, u32 *movs, u32 address, u32 size, u32 *first_out,
                               u32 *host_out) {
  for (u32 i = 0; i < loop_count; i++) {
    range_loop_struct &loop = loops[i];
    u32 site = 0;
    while (site < loop.count && loop.movs[site] != movs) site++;
    if (site == loop.count) continue;
    if (!enable_loop(memory, loop, address, size)) return 0;
    *first_out = loop.literals[0];
    *host_out = loop.literals[1];
    return 1;
  }
  return 0;
}

u32 low_view_store_loop_enable_plain(memory_struct *memory, const u32 *store, u32 address, u32 size) {
  for (u32 i = 0; i < loop_count; i++) {
    range_loop_struct &loop = loops[i];
    if (store >= loop.plain_start && store < loop.plain_end) return enable_loop(memory, loop, address, size);
  }
  return 0;
}

u32 low_view_store_loops_enabled() {
  u32 enabled = 0;
  for (u32 i = 0; i < loop_count; i++) enabled += loops[i].enabled;
  return enabled;
}

void low_view_store_sites_code_added(u32 address, u32 length) {
  if (!length || (address >> 24) != 2) return;
  if (length >= MAIN_RAM_SIZE) {
    low_view_store_sites_restore_all();
    return;
  }
  u32 first = address & (MAIN_RAM_SIZE - 1);
  u32 last = first + length - 1;  // may run past the mirror's end: wraps
  low_view_store_small_sites_code_added(first, last);
  if (!site_count && !loop_count) return;
  for (u32 i = site_count; i-- > 0;) {
    const range_site_struct &site = sites[i];
    u32 hit = first <= site.last && last >= site.first;
    if (last >= MAIN_RAM_SIZE) hit |= site.first <= last - MAIN_RAM_SIZE;
    if (hit) restore_site(i);
  }
  disable_loops_over(first, last);
}

void low_view_store_sites_low_view_changed(u32 address, u32 size) {
  low_view_store_small_sites_low_view_changed(address, size);
  u64 end = static_cast<u64>(address) + size;
  for (u32 i = site_count; i-- > 0;) {
    const range_site_struct &site = sites[i];
    if (address <= site.base + site.last && end > site.base + site.first) restore_site(i);
  }
  for (u32 i = 0; i < loop_count; i++) {
    const range_loop_struct &loop = loops[i];
    if (address <= loop.base + loop.last && end > loop.base + loop.first) disable_loop(i);
  }
}

void low_view_store_sites_restore_all() {
  low_view_store_small_sites_restore_all();
  while (site_count) restore_site(site_count - 1);
  for (u32 i = 0; i < loop_count; i++) disable_loop(i);
}

void low_view_store_sites_forget(const void *start, const void *end) {
  low_view_store_small_sites_forget(start, end);
  for (u32 i = site_count; i-- > 0;) {
    const void *test = sites[i].test;
    if (test >= start && test < end) sites[i] = sites[--site_count];
  }
  for (u32 i = loop_count; i-- > 0;) {
    const void *literals = loops[i].literals;
    if (literals >= start && literals < end) loops[i] = loops[--loop_count];
  }
}

u32 low_view_store_sites_count() { return site_count + low_view_store_small_sites_count(); }
