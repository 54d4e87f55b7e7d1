// The save-state stream: every device section copies its fields raw and
// little-endian at the cursor, which then advances. The host is a
// little-endian ARM, so a plain byte copy is the on-disk form.
#ifndef MEM_FILE_H
#define MEM_FILE_H

#include <cstdio>
#include <cstring>

#include "common.h"

struct mem_file_struct {
  FILE *_file;
  u8 *memory_file;
  u32 memory_file_size;
  u8 *buffer;
  u8 *buffer_ptr;
};

static inline void mem_file_write_raw(mem_file_struct *file, const void *data, u32 size) {
  memcpy(file->buffer_ptr, data, size);
  file->buffer_ptr += size;
}

static inline void mem_file_read_raw(mem_file_struct *file, void *data, u32 size) {
  memcpy(data, file->buffer_ptr, size);
  file->buffer_ptr += size;
}

#define mem_file_write_variable(file, variable) \
  mem_file_write_raw(file, &(variable), sizeof(variable))
#define mem_file_read_variable(file, variable) \
  mem_file_read_raw(file, &(variable), sizeof(variable))

#endif
