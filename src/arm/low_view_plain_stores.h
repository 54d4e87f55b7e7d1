// Stores made with no address test (see cpu_translate_store_inline.cpp):
// in a loop's later copies the first copy's test of the same base, stepped
// up by less than a page since, lets them go straight to the low view; so
// does, for a store below its base, the test of an in-place load of that
// base earlier in the block. One that faults (into code, ITCM, shared WRAM or the host page
// above the low view) is sent by the fault handler to the stub its site
// has, which makes the store through the runtime's routine; one that keeps
// faulting becomes a BL to that stub.
#ifndef LOW_VIEW_PLAIN_STORES_H
#define LOW_VIEW_PLAIN_STORES_H

#include "common.h"

#pragma GCC visibility push(hidden)
// Sites known at once, at most; with none left a store is translated with
// its test.
#define LOW_VIEW_PLAIN_STORE_SITES 1024u

// Whether another site can be added now.
u32 low_view_plain_store_room();
// The host store at site goes to stub when it faults.
void low_view_plain_store_add(const u32 *site, u32 *stub);
// The stub of the site whose host store is at pc (null: not such a site).
u32 *low_view_plain_store_stub(uintptr_t pc);
// A code region [start, end) was flushed: its sites are forgotten.
void low_view_plain_stores_forget(const void *start, const void *end);

#pragma GCC visibility pop
#endif
