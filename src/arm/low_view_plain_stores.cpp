// The sites of the untested stores, by host address: a small
// open-addressed table, filled while code is translated and emptied of a
// region's sites when that region is flushed.
#include "low_view_plain_stores.h"

namespace {

struct plain_site_struct {
  const u32 *site;
  u32 *stub;
};

plain_site_struct sites[LOW_VIEW_PLAIN_STORE_SITES];
u32 site_count;

u32 slot_of(uintptr_t pc) { return static_cast<u32>(pc >> 2) % LOW_VIEW_PLAIN_STORE_SITES; }

}  // namespace

// Half full at most, so that a lookup ends soon at an empty slot.
u32 low_view_plain_store_room() { return site_count < LOW_VIEW_PLAIN_STORE_SITES / 2; }

void low_view_plain_store_add(const u32 *site, u32 *stub) {
  uintptr_t pc = reinterpret_cast<uintptr_t>(site);
  for (u32 slot = slot_of(pc);; slot = (slot + 1) % LOW_VIEW_PLAIN_STORE_SITES) {
    if (sites[slot].site == site || !sites[slot].site) {
      if (!sites[slot].site) site_count++;
      sites[slot] = {site, stub};
      return;
    }
  }
}

u32 *low_view_plain_store_stub(uintptr_t pc) {
  for (u32 slot = slot_of(pc); sites[slot].site; slot = (slot + 1) % LOW_VIEW_PLAIN_STORE_SITES)
    if (reinterpret_cast<uintptr_t>(sites[slot].site) == pc) return sites[slot].stub;
  return nullptr;
}

void low_view_plain_stores_forget(const void *start, const void *end) {
  // Rebuilt from the sites kept: removing from an open-addressed table
  // must not break the probe chains of the others.
  plain_site_struct kept[LOW_VIEW_PLAIN_STORE_SITES];
  u32 count = 0;
  for (plain_site_struct &entry : sites) {
    if (entry.site && !(static_cast<const void *>(entry.site) >= start && static_cast<const void *>(entry.site) < end))
      kept[count++] = entry;
    entry = {nullptr, nullptr};
  }
  site_count = 0;
  for (u32 i = 0; i < count; i++) low_view_plain_store_add(kept[i].site, kept[i].stub);
}
