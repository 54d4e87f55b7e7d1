// The recompiler's block log: every translated block with its guest code
// and its host code, written on request to
// "<root>/profiles/<game>_translation_post.txt".
//
// The log reads the translation cache through cpu_block_log_source_struct,
// so it depends only on the block layout and the metadata record, not on
// how the cache stores its hash tables.
#ifndef CPU_BLOCK_LOG_H
#define CPU_BLOCK_LOG_H

#include <cstdio>

#include "common.h"
#include "cpu_translate_conventions.h"

#pragma GCC visibility push(hidden)
struct cpu_block_execution_struct {
  u64 execution_count;
  u64 execution_count_product;  // execution_count x instruction_count
  u32 instruction_count;
  u32 translated_length;        // host bytes
  u8 *block_ptr;                // block entry
};

// The log's working list: starts with room for 32 entries and doubles.
struct cpu_block_sort_list_struct {
  cpu_block_execution_struct *entries;
  u64 total_execution;
  u64 total_execution_product;
  u32 total_translated_length;
  u32 count;
  u32 capacity;
};

typedef void (*cpu_block_log_visit_type)(void *list, const cpu_block_metadata_struct *metadata);

struct cpu_block_log_source_struct {
  void *context;
  // Calls visit(list, metadata) for every block to list, in order: the main
  // hash, then the alternate hash; per bucket entry0, then entry1 and the
  // blocks chained behind it. ITCM blocks are not listed.
  void (*for_each_block)(void *context, cpu_block_log_visit_type visit, void *list);
  // One guest instruction (2 or 4 bytes) read through the memory interface
  // of the ARM9 (arm9 = 1) or the ARM7.
  u32 (*read_guest)(void *context, u32 arm9, u32 address, u32 bytes);
  // The block order (the block builder's cpu_block_execution_compare_function);
  // null keeps the collection order.
  int (*compare)(const void *a, const void *b);
  u32 main_region_code_bytes;
  const u8 *secondary_start;  // the main region's secondary area
  const u8 *secondary_end;
};

// "%s%cprofiles%c%s_translation_post.txt" from the root path and game name.
void cpu_block_log_file_name(char *file_name, size_t size, const char *root_path,
                             const char *gamecard_name);

// Writes the whole log; -1 (nothing written) when the file cannot be opened.
int cpu_block_log_write(const cpu_block_log_source_struct *source, const char *file_name);

// Adds one block to the list, growing it; -1 when memory runs out.
int cpu_block_log_add(cpu_block_sort_list_struct *list, const cpu_block_metadata_struct *metadata);
void cpu_block_log_free(cpu_block_sort_list_struct *list);

// The blocks of one hash table of `entries` buckets (four words each: pc
// and entry of the first block, pc and entry of the second, which heads a
// chain of later blocks), added to the list in bucket order.
void cpu_block_log_from_hash(const u32 *block_hash, u32 entries, cpu_block_sort_list_struct *list);

// The block order: the larger execution_count_product first.
int cpu_block_execution_compare_function(const void *a, const void *b);

// One block: header, guest code, host code.
void cpu_translate_log_block(const cpu_block_log_source_struct *source, FILE *file,
                             const u8 *block_ptr);
// Host code from start to end, one word a line, with runtime labels.
void cpu_translate_log_translated_code(FILE *file, const u8 *start, const u8 *end);

#pragma GCC visibility pop
#endif
