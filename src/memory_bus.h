// The per-CPU view of the bus: page-table words, the region records and the
// handler tables. Kept apart from memory.h because cpu_struct holds a
// memory_interface_struct by value as its last member.
#ifndef MEMORY_BUS_H
#define MEMORY_BUS_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct memory_struct;
struct cpu_struct;
struct memory_region_struct;

// Stores to a page with this bit take the slow path.
#define PAGE_TABLE_FLAG_SLOW_STORE 0x40000000u
// The page holds translated code; always set together with the slow-store bit.
#define PAGE_TABLE_FLAG_CODE 0x80000000u
// Offset part 0 with the slow-store bit: loads and stores both go slow.
#define PAGE_TABLE_UNRESOLVED 0x40000000u

#define PAGE_TABLE_ENTRIES 2097152u
#define PAGE_SHIFT 11
#define PAGE_SIZE_GUEST 0x800u
#define MEMORY_REGION_COUNT 32

enum memory_region_type_enum {
  MEMORY_REGION_TYPE_DIRECT_MEMORY = 0,
  MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY = 1,
  MEMORY_REGION_TYPE_EXTENDED_FUNCTION_MEMORY = 2,
  MEMORY_REGION_TYPE_NULL_MEMORY = 3
};

typedef u8 (*memory_load8_function_type)(memory_struct *memory, u32 address);
typedef u16 (*memory_load16_function_type)(memory_struct *memory, u32 address);
typedef u32 (*memory_load32_function_type)(memory_struct *memory, u32 address);
typedef void (*memory_store8_function_type)(memory_struct *memory, u32 address, u32 value);
typedef void (*memory_store16_function_type)(memory_struct *memory, u32 address, u32 value);
typedef void (*memory_store32_function_type)(memory_struct *memory, u32 address, u32 value);
typedef u8 *(*memory_get_pointer_function_type)(memory_struct *memory, u32 address);
typedef u32 *(*memory_get_code_bitmap_function_type)(memory_struct *memory,
                                                     memory_region_struct *region, u32 address);

struct extended_function_load_struct {
  memory_load8_function_type load8;
  memory_load16_function_type load16;
  memory_load32_function_type load32;
};

struct extended_function_store_struct {
  memory_store8_function_type store8;
  memory_store16_function_type store16;
  memory_store32_function_type store32;
};

union memory_region_load_handler_union {
  u8 *direct_memory;
  memory_get_pointer_function_type get_pointer;
  const extended_function_load_struct *extended_function;
};

union memory_region_store_handler_union {
  u8 *direct_memory;
  memory_get_pointer_function_type get_pointer;
  const extended_function_store_struct *extended_function;
};

struct memory_region_struct {
  u32 mask;
  memory_region_load_handler_union load_handler;
  memory_region_store_handler_union store_handler;
  u32 *code_bitmap_coarse;
  u32 *code_bitmap_fine;
  memory_get_code_bitmap_function_type get_code_bitmap_coarse;
  memory_get_code_bitmap_function_type get_code_bitmap_fine;
  u8 load_access;
  u8 store_access;
};

struct memory_interface_struct {
  u32 page_table[PAGE_TABLE_ENTRIES];
  memory_region_struct *memory_regions;
  memory_struct *memory;
  cpu_struct *cpu;
  u32 page_allocation_bitmap_fine[4096];
  u32 page_allocation_bitmap_coarse[128];
};

#pragma GCC visibility pop
#endif
