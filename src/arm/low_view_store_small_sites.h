// Store sites on a range test whose code-free stretch lies within 64 bytes
// of main RAM (see low_view_store_sites.h): a store into a word between
// translated instructions, such as code that rewrites its next
// instructions stores into. Thousands of such sites may be on their range
// test at once; they are found by the 64 bytes their stretch lies in, so
// that new code takes back only the sites it touches, at a cost that does
// not grow with their number.
#ifndef LOW_VIEW_STORE_SMALL_SITES_H
#define LOW_VIEW_STORE_SMALL_SITES_H

#include "common.h"

#pragma GCC visibility push(hidden)
#define LOW_VIEW_STORE_SMALL_SITES 8192u

// Records the site whose test word is test (holding original before it
// became B to its range test) for the stretch [first, last] of main RAM
// (offsets in the mirror at base, within one 64-byte piece). 0 when the
// table is full.
u32 low_view_store_small_site_add(u32 *test, u32 original, u32 first, u32 last, u32 base);
// New code at main-RAM offsets [first, last] (last may run past the end:
// it wraps): the sites whose stretch it touches get their plain store back.
void low_view_store_small_sites_code_added(u32 first, u32 last);
// The low view was re-pointed over guest [address, address + size).
void low_view_store_small_sites_low_view_changed(u32 address, u32 size);
void low_view_store_small_sites_restore_all();
// A code region [start, end) was flushed: its sites are forgotten.
void low_view_store_small_sites_forget(const void *start, const void *end);
u32 low_view_store_small_sites_count();

#pragma GCC visibility pop
#endif
