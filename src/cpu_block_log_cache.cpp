// The block log over the running translation cache: the blocks of the main
// and alternate hash tables, guest code read back through each CPU's bus,
// and the main region's code and secondary area. The writer itself lives in
// cpu_block_log.cpp.
#include "cpu.h"
#include "cpu_block.h"
#include "cpu_block_log.h"
#include "memory.h"
#include "system.h"

namespace {

// Words per hash bucket: pc and entry of the first block, pc and entry of
// the second, which heads the chain of later blocks.
const u32 hash_bucket_words = 4;

const cpu_block_metadata_struct *block_metadata(u32 entry_word) {
  return cpu_block_metadata_of_entry(
      reinterpret_cast<const u8 *>(static_cast<uintptr_t>(entry_word)));
}

// Per bucket: entry0, then entry1 and the blocks chained behind it.
void visit_hash(const u32 *block_hash, u32 entries, cpu_block_log_visit_type visit, void *list) {
  for (u32 i = 0; i < entries; i++) {
    const u32 *bucket = block_hash + i * hash_bucket_words;
    if (bucket[1]) visit(list, block_metadata(bucket[1]));
    if (!bucket[3]) continue;
    for (const cpu_block_metadata_struct *metadata = block_metadata(bucket[3]); metadata;
         metadata = metadata->next)
      visit(list, metadata);
  }
}

void add_to_list(void *list, const cpu_block_metadata_struct *metadata) {
  cpu_block_log_add(static_cast<cpu_block_sort_list_struct *>(list), metadata);
}

// ITCM blocks live in their own tables and are not listed.
void for_each_cached_block(void *context, cpu_block_log_visit_type visit, void *list) {
  translation_cache_struct *translation_cache =
      &static_cast<system_struct *>(context)->translation_cache;
  visit_hash(translation_cache->block_lookup_hash_main,
             BLOCK_LOOKUP_HASH_MAIN_WORDS / hash_bucket_words, visit, list);
  visit_hash(translation_cache->block_lookup_hash_alternate,
             BLOCK_LOOKUP_HASH_ALTERNATE_WORDS / hash_bucket_words, visit, list);
}

u32 read_guest(void *context, u32 arm9, u32 address, u32 bytes) {
  system_struct *system = static_cast<system_struct *>(context);
  cpu_struct *cpu = arm9 ? &system->cpu_arm9 : &system->cpu_arm7;
  if (bytes == 2) return load_memory16(&cpu->memory_interface, address);
  return load_memory32(&cpu->memory_interface, address);
}

}  // namespace

void cpu_block_log_from_hash(const u32 *block_hash, u32 entries,
                             cpu_block_sort_list_struct *list) {
  visit_hash(block_hash, entries, add_to_list, list);
}

void cpu_block_log_all(system_struct *system, const char *file_name) {
  translation_cache_struct *translation_cache = &system->translation_cache;
  u8 *start = translation_cache_region_start(translation_cache, CPU_BRANCH_REGION_MAIN_RAM);
  u8 *end = translation_cache_region_end(translation_cache, CPU_BRANCH_REGION_MAIN_RAM);
  u8 *code = translation_cache->translation_ptr_main;
  u8 *secondary = translation_cache->translation_ptr_main_b;
  // A cache that was never reset has no fill pointers yet: list it as empty.
  if (code < start || code > end) code = start;
  if (secondary < start || secondary > end) secondary = end;

  cpu_block_log_source_struct source = {};
  source.context = system;
  source.for_each_block = for_each_cached_block;
  source.read_guest = read_guest;
  source.compare = cpu_block_execution_compare_function;
  source.main_region_code_bytes = static_cast<u32>(code - start);
  source.secondary_start = secondary;
  source.secondary_end = end;
  cpu_block_log_write(&source, file_name);
}
