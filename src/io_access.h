// Little-endian access to byte arrays that hold guest register values (the
// I/O arrays, the wireless arrays). The host is little-endian ARM; memcpy
// keeps unaligned offsets safe and compiles to plain loads and stores.
#ifndef IO_ACCESS_H
#define IO_ACCESS_H

#include "common.h"

#pragma GCC visibility push(hidden)
static inline u8 io_read8(const u8 *array, u32 offset) { return array[offset]; }

static inline u16 io_read16(const u8 *array, u32 offset) {
  u16 value;
  memcpy(&value, array + offset, sizeof(value));
  return value;
}

static inline u32 io_read32(const u8 *array, u32 offset) {
  u32 value;
  memcpy(&value, array + offset, sizeof(value));
  return value;
}

static inline u64 io_read64(const u8 *array, u32 offset) {
  u64 value;
  memcpy(&value, array + offset, sizeof(value));
  return value;
}

static inline void io_write8(u8 *array, u32 offset, u8 value) { array[offset] = value; }

static inline void io_write16(u8 *array, u32 offset, u16 value) {
  memcpy(array + offset, &value, sizeof(value));
}

static inline void io_write32(u8 *array, u32 offset, u32 value) {
  memcpy(array + offset, &value, sizeof(value));
}

static inline void io_write64(u8 *array, u32 offset, u64 value) {
  memcpy(array + offset, &value, sizeof(value));
}

#pragma GCC visibility pop
#endif
