// The save-state stream: every device's section copies its fields raw,
// little-endian and unaligned at the cursor, which then advances.
#ifndef MEM_FILE_H
#define MEM_FILE_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct mem_file_struct {
  FILE *_file;
  u8 *memory_file;
  u32 memory_file_size;
  u8 *buffer;
  u8 *buffer_ptr;
};

inline void mem_file_write(mem_file_struct *file, const void *source, u32 size) {
  memcpy(file->buffer_ptr, source, size);
  file->buffer_ptr += size;
}

inline void mem_file_read(mem_file_struct *file, void *destination, u32 size) {
  memcpy(destination, file->buffer_ptr, size);
  file->buffer_ptr += size;
}

#pragma GCC visibility pop
#endif
