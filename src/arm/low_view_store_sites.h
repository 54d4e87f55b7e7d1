// Store sites put on a range test of their own. A translated ARM9 store
// that keeps storing into main RAM beside translated code (a program's
// variables in the host page of its code) is patched by the fault handler.
// Where the code-free stretch of main RAM around the store is known, the
// patch goes to a range test made for that stretch: one subtraction and one
// shift tell whether the address lies in [first, first + 2^k), which holds
// no translated code and is main RAM in the low view, and the store goes to
// main RAM's writable mapping (where the bus reads it) at once. Anything
// else falls through to the page-table test after it.
// The stretch must stay free of code and keep showing main RAM: new code
// translated into it, or a re-pointed low view (a TCM window moved), gives
// its sites their plain low-view store back (which faults beside code again
// and is patched again with what the code bitmap says by then); a flushed
// code region forgets the sites it held.
#ifndef LOW_VIEW_STORE_SITES_H
#define LOW_VIEW_STORE_SITES_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct memory_struct;

// Words of the range test placed right before a store's page-table test:
// two literal words (the stretch's first guest address, and main RAM's
// host address less the mirror's guest base), then LDR, SUB, MOVS, LDREQ,
// the store under EQ, BEQ back.
#define LOW_VIEW_STORE_RANGE_WORDS 8u
#define LOW_VIEW_STORE_RANGE_ENTRY 2u

// Sites with a stretch over 64 bytes on their range test at once, at most
// (those within 64 bytes: low_view_store_small_sites.h).
#define LOW_VIEW_STORE_RANGE_SITES 64u

// Puts the site whose test word is *test (patched to B) on the range test at
// range (LOW_VIEW_STORE_RANGE_WORDS before its page-table test at checked)
// for a store of size bytes at guest address, when that address lies in a
// code-free stretch of main RAM. Returns 1 when done (the branch is written
// and cleaned), 0 when the caller should patch onto the page-table test.
u32 low_view_store_site_put_on_range(memory_struct *memory, u32 *test, u32 *range, u32 *checked,
                                     u32 address, u32 size);

// A translated loop's copy that borrows two host registers for its stores'
// stretch (cpu_translate_loop.cpp): literals holds the stretch's first
// guest address and main RAM's host address less the mirror base (0 and 0
// while it has none), movs the MOVS page, page, LSR #k of each of its
// sites (k 26 while it has none: the low view's own test). The block runs
// its plain copy [plain_start, plain_end) until the loop has a stretch;
// then its resume point (entry_word) branches to the borrowing copy's
// prologue, and back to the plain copy when the stretch is taken away.
// round_test (or null) is the loop head's test of a whole round's
// addresses, whose MOVS gets the stretch's k as the sites' do; with no
// stretch it holds low_view_store_round_idle (the round always goes to
// the tested copies).
void low_view_store_loop_add(u32 *literals, u32 *const *movs, u32 count, u32 *plain_start, u32 *plain_end,
                             u32 *entry_word, u32 *prologue, u32 *round_test);

// The round test's MOVS page, #1 with no stretch: Z clear, so the round
// goes to the copies whose every store is tested. (The sites' idle LSR
// #26 would pass a round in the low view, whose untested stores then
// reach it unchecked.)
inline u32 low_view_store_round_idle(u32 page) { return 0xE3B00001u | (page << 12); }
// The same with the stretch's k: MOVS page, page, LSR #k.
inline u32 low_view_store_round_enabled(u32 page, u32 shift) {
  return 0xE1B00020u | (page << 12) | page | (shift << 7);
}

// Gives the loop whose borrowing site has its MOVS at movs the code-free
// stretch around a store of size bytes at guest address: the two words,
// every site's shift and the resume point are written; *first and *host
// get the values the borrowed registers must hold now. 0 when there is no
// such loop or stretch.
u32 low_view_store_loop_enable(memory_struct *memory, u32 *movs, u32 address, u32 size, u32 *first,
                               u32 *host);
// The same for a store site of a loop's plain copy (store: its host
// store); the plain copy runs on to its back edge, which then enters the
// borrowing copy.
u32 low_view_store_loop_enable_plain(memory_struct *memory, const u32 *store, u32 address, u32 size);

// The low view's test of a borrowing loop's site: LSR #26 from 0.
#define LOW_VIEW_STORE_LOOP_IDLE_SHIFT 26u

// New code translated from guest address [address, address + length):
// sites whose stretch it touches get their plain store back.
void low_view_store_sites_code_added(u32 address, u32 length);

// The low view was re-pointed over guest [address, address + size): the
// sites whose stretch lies there get their plain store back.
void low_view_store_sites_low_view_changed(u32 address, u32 size);
// Every site gets its plain store back.
void low_view_store_sites_restore_all();

// A code region [start, end) was flushed: its sites are forgotten (their
// words will hold other code).
void low_view_store_sites_forget(const void *start, const void *end);

// Sites on their range test now (for tests).
u32 low_view_store_sites_count();
// Borrowing loops with a stretch now (for tests).
u32 low_view_store_loops_enabled();

#pragma GCC visibility pop
#endif
