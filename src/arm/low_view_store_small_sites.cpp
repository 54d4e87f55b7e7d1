// Store sites with a stretch within 64 bytes (see low_view_store_small_sites.h).
#include "low_view_store_small_sites.h"

namespace {

constexpr u32 MAIN_RAM_SIZE = 0x400000u;
constexpr u32 PIECES = MAIN_RAM_SIZE / 64;

struct small_site_struct {
  u32 *test;      // the site's test word, now B to its range test
  u32 original;   // what it held: the low view's TST
  u32 first;      // main-RAM offsets of the stretch, inclusive
  u32 last;
  u32 base;       // guest address of the mirror the site stores into
  u16 next;       // the next site of the same 64 bytes, or of the unused
                  // ones (index + 1), or 0
  u16 live_at;    // where the site is in live
};

small_site_struct sites[LOW_VIEW_STORE_SMALL_SITES];
// The sites in use, in no order; the first live_count are valid.
u16 live[LOW_VIEW_STORE_SMALL_SITES];
u32 live_count;
// The first site of each 64 bytes of main RAM (index + 1), or 0.
u16 piece_head[PIECES];
// Unused sites (index + 1, through next), once handed out.
u16 free_head;
u32 never_used = 0;

void write_word(u32 *at, u32 word) {
  *at = word;
  __builtin___clear_cache(reinterpret_cast<char *>(at), reinterpret_cast<char *>(at + 1));
}

u32 take_free() {
  if (free_head) {
    u32 index = free_head - 1;
    free_head = sites[index].next;
    return index;
  }
  if (never_used == LOW_VIEW_STORE_SMALL_SITES) return LOW_VIEW_STORE_SMALL_SITES;
  return never_used++;
}

// Takes the site out of its piece's list.
void unlink(u32 index) {
  u16 *link = &piece_head[sites[index].first >> 6];
  while (*link && *link != index + 1) link = &sites[*link - 1].next;
  if (*link) *link = sites[index].next;
}

void release(u32 index, u32 restore) {
  small_site_struct &site = sites[index];
  if (restore) write_word(site.test, site.original);
  unlink(index);
  u32 at = site.live_at;
  live[at] = live[--live_count];
  sites[live[at]].live_at = static_cast<u16>(at);
  site.next = free_head;
  free_head = static_cast<u16>(index + 1);
}

}  // namespace

u32 low_view_store_small_site_add(u32 *test, u32 original, u32 first, u32 last, u32 base) {
  u32 index = take_free();
  if (index == LOW_VIEW_STORE_SMALL_SITES) return 0;
  u32 piece = first >> 6;
  sites[index] = {test, original, first, last, base, piece_head[piece], static_cast<u16>(live_count)};
  piece_head[piece] = static_cast<u16>(index + 1);
  live[live_count++] = static_cast<u16>(index);
  return 1;
}

void low_view_store_small_sites_code_added(u32 first, u32 last) {
  if (!live_count) return;
  if (last - first >= MAIN_RAM_SIZE) {
    low_view_store_small_sites_restore_all();
    return;
  }
  for (u32 piece = first >> 6; piece <= (last >> 6); piece++) {
    u32 index = piece_head[piece & (PIECES - 1)];
    while (index) {
      small_site_struct &site = sites[index - 1];
      u32 next = site.next;  // before release reuses it
      u32 site_first = site.first, site_last = site.last;
      // The piece seen through the wrap lies MAIN_RAM_SIZE further on.
      u32 shift = piece >= PIECES ? MAIN_RAM_SIZE : 0;
      if (first <= site_last + shift && last >= site_first + shift) release(index - 1, 1);
      index = next;
    }
  }
}

void low_view_store_small_sites_low_view_changed(u32 address, u32 size) {
  u64 end = static_cast<u64>(address) + size;
  for (u32 i = live_count; i-- > 0;) {
    const small_site_struct &site = sites[live[i]];
    if (address <= site.base + site.last && end > site.base + site.first) release(live[i], 1);
  }
}

void low_view_store_small_sites_restore_all() {
  while (live_count) release(live[live_count - 1], 1);
}

void low_view_store_small_sites_forget(const void *start, const void *end) {
  for (u32 i = live_count; i-- > 0;) {
    const void *test = sites[live[i]].test;
    if (test >= start && test < end) release(live[i], 0);
  }
}

u32 low_view_store_small_sites_count() { return live_count; }
