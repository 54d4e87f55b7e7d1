// One archive format's fuzz body: whole extraction into memory and into a
// file, and a partial read, of the first entry ending in "nds".
#ifndef FUZZ_ARCHIVE_H
#define FUZZ_ARCHIVE_H

#include <cstdlib>

#include "fuzz_support.h"
#include "unarchive.h"

typedef void *(*fuzz_whole_type)(const char *, const char *, u32 *, const char *);
typedef s32 (*fuzz_partial_type)(const char *, const char *, u32 *, u8 *, u32, u32);

inline void fuzz_archive(const char *name, fuzz_whole_type whole, fuzz_partial_type partial,
                         const uint8_t *data, size_t size) {
  const char *path = fuzz_write_input(name, data, size);
  u32 file_size = 0;
  void *memory = whole(path, "nds", &file_size, nullptr);
  free(memory);

  const char *dest = fuzz_path("extracted.nds");
  whole(path, "nds", &file_size, dest);
  remove(dest);

  u8 buffer[0x400];
  // An offset taken from the input's size reaches past the start of the
  // entry without a second input byte stream.
  u32 offset = (u32)(size * 37) & 0xFFF;
  partial(path, "nds", &file_size, buffer, sizeof(buffer), offset);
  partial(path, "nds", &file_size, nullptr, 0, 0);
}

#endif
