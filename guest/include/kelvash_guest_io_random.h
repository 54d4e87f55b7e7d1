/* Settings of io_random.c, shared with the host tests: which I/O addresses
 * the program fills with pseudo-random values, at which width and from
 * which seed. A host that wants other settings than the image's own writes
 * this block (magic last) into main RAM after the reset, before the program
 * starts its stores. */
#ifndef KELVASH_GUEST_IO_RANDOM_H
#define KELVASH_GUEST_IO_RANDOM_H

#include <stdint.h>

#define KELVASH_IO_RANDOM_SETTINGS_ADDRESS 0x027FF300u
#define KELVASH_IO_RANDOM_MAGIC 0x52494F4Bu /* "KOIR" in memory order */

typedef struct kelvash_io_random_settings_struct {
  uint32_t magic;
  uint32_t first;      /* first address stored to */
  uint32_t last;       /* last address stored to (inclusive) */
  uint32_t skip_first; /* addresses skip_first..skip_last are left alone */
  uint32_t skip_last;  /* (skip_last < skip_first: none) */
  uint32_t skip2_first; /* and skip2_first..skip2_last */
  uint32_t skip2_last;
  uint32_t width;      /* bytes a store: 1, 2 or 4 */
  uint32_t seed;
  uint32_t start_frame; /* frames waited before the stores start */
} kelvash_io_random_settings_struct;

/* The generator: x = x * 1664525 + 1013904223 before each store. */
static inline uint32_t kelvash_io_random_next(uint32_t x) {
  return x * 1664525u + 1013904223u;
}

#endif
