// Translation cache storage: three code regions filled with code upward and
// with block metadata downward, the block hash tables and the ITCM lookup
// tables, and the room rules that keep a region from overflowing.
#include <sys/mman.h>
#include <unistd.h>

#include "cpu_block.h"
#include "low_view_plain_stores.h"
#include "low_view_store_sites.h"

namespace {

const char *region_name(cpu_branch_region_enum region) {
  switch (region) {
    case CPU_BRANCH_REGION_ITCM:
      return "ITCM";
    case CPU_BRANCH_REGION_MAIN_RAM:
      return "main";
    default:
      return "alternate";
  }
}

u32 region_size(cpu_branch_region_enum region) {
  switch (region) {
    case CPU_BRANCH_REGION_ITCM:
      return TRANSLATION_BUFFER_ITCM_SIZE;
    case CPU_BRANCH_REGION_MAIN_RAM:
      return TRANSLATION_BUFFER_MAIN_SIZE;
    default:
      return TRANSLATION_BUFFER_ALTERNATE_SIZE;
  }
}

// Rewinding the two fill pointers is all it takes to empty a region: code starts again at the low
// end and metadata at the high end, and the old bytes are simply written over. The store-site and
// plain-store records are dropped for the whole address range, since new code will soon occupy the
// same addresses.
void flush_region(translation_cache_struct *translation_cache, cpu_branch_region_enum region) {
  translation_cache->flush_count++;
  low_view_store_sites_forget(translation_cache_region_start(translation_cache, region),
                              translation_cache_region_end(translation_cache, region));
  low_view_plain_stores_forget(translation_cache_region_start(translation_cache, region),
                               translation_cache_region_end(translation_cache, region));
  *translation_cache_code_ptr(translation_cache, region) =
      translation_cache_region_start(translation_cache, region);
  *translation_cache_secondary_ptr(translation_cache, region) =
      translation_cache_region_end(translation_cache, region);
}

// A plain B/BL at from reaches to when the word offset fits in 24 signed bits.
u32 branch_reaches(uintptr_t from, uintptr_t to) {
  // An ARM branch counts from its own address plus 8. The 24-bit word offset spans -2^25 to 2^25 -
  // 4 bytes, so a branch at 0x1000 to 0x1008 has offset 0.
  s64 offset = (s64)to - (s64)(from + 8);
  return offset >= -(1ll << 25) && offset <= (1ll << 25) - 4;
}

}  // namespace

// The region fill pointers are not set here. Each region needs a flush, for example through
// reset_translation_cache, before a block is allocated in it.
void initialize_translation_cache(translation_cache_struct *translation_cache) {
  translation_cache->translation_log_raw = nullptr;
  translation_cache->translation_log = nullptr;
  translation_cache->translation_stack_pointer = translation_cache->translation_stack;
}

// Rewinding the translation stack discards the branch records of any block still being built,
// because cpu_block_build points branch_targets straight into that stack. Call this only when no
// build is open.
void reset_translation_cache(translation_cache_struct *translation_cache) {
  translation_cache_flush_main(translation_cache);
  translation_cache_flush_itcm(translation_cache);
  translation_cache_flush_alternate(translation_cache);
  translation_cache->translation_stack_pointer = translation_cache->translation_stack;
  translation_cache->lookup_depth = 0;
}

void translation_cache_flush_main(translation_cache_struct *translation_cache) {
  flush_region(translation_cache, CPU_BRANCH_REGION_MAIN_RAM);
  // With the region empty, a leftover reservation would make translation_cache_region_has_room
  // refuse blocks that fit.
  translation_cache->reserved_bytes[CPU_BRANCH_REGION_MAIN_RAM] = 0;
}

void translation_cache_flush_itcm(translation_cache_struct *translation_cache) {
  flush_region(translation_cache, CPU_BRANCH_REGION_ITCM);
  translation_cache->reserved_bytes[CPU_BRANCH_REGION_ITCM] = 0;
}

void translation_cache_flush_alternate(translation_cache_struct *translation_cache) {
  flush_region(translation_cache, CPU_BRANCH_REGION_OTHER);
  translation_cache->reserved_bytes[CPU_BRANCH_REGION_OTHER] = 0;
}

u8 *translation_cache_region_start(translation_cache_struct *translation_cache,
                                   cpu_branch_region_enum region) {
  switch (region) {
    case CPU_BRANCH_REGION_ITCM:
      return translation_cache->translation_buffer_itcm;
    case CPU_BRANCH_REGION_MAIN_RAM:
      return translation_cache->translation_buffer_main;
    default:
      return translation_cache->translation_buffer_alternate;
  }
}

// The end is one past the last byte. Metadata is placed below it, so the address itself is never
// written as part of the region.
u8 *translation_cache_region_end(translation_cache_struct *translation_cache,
                                 cpu_branch_region_enum region) {
  return translation_cache_region_start(translation_cache, region) + region_size(region);
}

// Returns the address of the pointer, not its value, so that flush_region and
// translation_cache_allocate_block can move it.
u8 **translation_cache_code_ptr(translation_cache_struct *translation_cache,
                                cpu_branch_region_enum region) {
  switch (region) {
    case CPU_BRANCH_REGION_ITCM:
      return &translation_cache->translation_ptr_itcm;
    case CPU_BRANCH_REGION_MAIN_RAM:
      return &translation_cache->translation_ptr_main;
    default:
      return &translation_cache->translation_ptr_alternate;
  }
}

u8 **translation_cache_secondary_ptr(translation_cache_struct *translation_cache,
                                     cpu_branch_region_enum region) {
  switch (region) {
    case CPU_BRANCH_REGION_ITCM:
      return &translation_cache->translation_ptr_itcm_b;
    case CPU_BRANCH_REGION_MAIN_RAM:
      return &translation_cache->translation_ptr_main_b;
    default:
      return &translation_cache->translation_ptr_alternate_b;
  }
}

// Code grows up and metadata grows down into the same gap. Pointers that have met or crossed count
// as 0 bytes instead of wrapping to a huge unsigned size.
u32 translation_cache_region_free_bytes(translation_cache_struct *translation_cache,
                                        cpu_branch_region_enum region) {
  u8 *code = *translation_cache_code_ptr(translation_cache, region);
  u8 *secondary = *translation_cache_secondary_ptr(translation_cache, region);
  return secondary > code ? (u32)(secondary - code) : 0;
}

// A worst-case bound: code and metadata are added together because both come out of the one gap
// between the fill pointers.
u32 cpu_block_translation_bytes_needed(u32 instruction_length) {
  return CPU_TRANSLATE_BLOCK_OVERHEAD_BYTES +
         instruction_length * (CPU_TRANSLATE_MAX_CODE_BYTES_PER_INSTRUCTION +
                               CPU_TRANSLATE_MAX_SECONDARY_BYTES_PER_INSTRUCTION);
}

u32 translation_cache_region_has_room(translation_cache_struct *translation_cache,
                                      cpu_branch_region_enum region, u32 instruction_length) {
  u32 free_bytes = translation_cache_region_free_bytes(translation_cache, region);
  u32 reserved = translation_cache->reserved_bytes[region];
  // Must come before the subtraction, which is unsigned: 100 free bytes less 300 reserved would
  // wrap to about 4 billion and pass the test.
  if (free_bytes < reserved) return 0;
  return free_bytes - reserved >= cpu_block_translation_bytes_needed(instruction_length);
}

u32 translation_cache_region_needs_flush(translation_cache_struct *translation_cache,
                                         cpu_branch_region_enum region) {
  // The outermost block of a lookup must always fit, whatever its length;
  // blocks it builds on the way are refused (and reached through the
  // runtime's lookup instead) when they no longer fit.
  return !translation_cache_region_has_room(translation_cache, region,
                                            CPU_BLOCK_MAX_INSTRUCTIONS);
}

// Takes space from both ends of the region: the record goes just below the metadata pointer with
// its secondary_words words beneath it, and two header words go at the code pointer. With the code
// pointer at 0x1000, the record's address is stored at 0x1000, the marker at 0x1004 (the returned
// entry), and code continues at 0x1008. Nothing here checks for room, so the caller must do so
// first.
u8 *translation_cache_allocate_block(translation_cache_struct *translation_cache,
                                     cpu_branch_region_enum region, u32 secondary_words,
                                     cpu_block_metadata_struct **metadata) {
  u8 **code_ptr = translation_cache_code_ptr(translation_cache, region);
  u8 **secondary_ptr = translation_cache_secondary_ptr(translation_cache, region);
  cpu_block_metadata_struct *record = (cpu_block_metadata_struct *)(*secondary_ptr) - 1;
  u32 *words = (u32 *)record - secondary_words;

  // Only the record is cleared, not the words below it. Its pc stays 0 until the caller fills it
  // in, and the chain walk in translation_cache_hash_lookup compares that field.
  memset(record, 0, sizeof(*record));
  u32 *head = (u32 *)*code_ptr;
  u8 *entry = (u8 *)(head + 1);
  // The address is kept in 32 bits, so the cache must lie in the low 4 GiB of the address space.
  head[0] = (u32)(uintptr_t)record;
  head[1] = CPU_BLOCK_ENTRY_MARKER;
  record->block_entry = entry;
  record->pc_metadata = words;
  *code_ptr = (u8 *)(head + 2);
  *secondary_ptr = (u8 *)words;
  *metadata = record;
  return entry;
}

// Valid only for entries handed out by translation_cache_allocate_block, which puts the record's
// address in the word before the entry.
cpu_block_metadata_struct *cpu_block_metadata_of_entry(const u8 *block_entry) {
  return (cpu_block_metadata_struct *)(uintptr_t)(*(const u32 *)(block_entry - 4));
}

// A bucket is four words: two pairs of pc and block entry. Main RAM pcs 0x20000 apart share one:
// 0x02000100 and 0x02020100 both give bucket 0x40, at word 0x100. Bits 0 and 1 are dropped, so the
// two halfwords of a word share a bucket as well.
u32 *translation_cache_hash_bucket(translation_cache_struct *translation_cache, u32 pc) {
  if ((pc >> 24) == 2) return &translation_cache->block_lookup_hash_main[((pc >> 2) & 0x7FFF) * 4];
  return &translation_cache->block_lookup_hash_alternate[((pc >> 2) & 0x1FFF) * 4];
}

// Both CPUs can run code from main RAM and shared WRAM, so one pc can have
// a block of each; the block's ARM9 flag tells them apart. Only a block
// whose pc matches has its record read.
static inline u32 block_cpu_is(const cpu_block_metadata_struct *record, u32 arm9) {
  return ((cpu_block_metadata_flags(record) & CPU_BLOCK_FLAG_ARM9) != 0) == (arm9 != 0);
}

static inline u32 entry_cpu_is(u32 entry, u32 arm9) {
  return block_cpu_is(cpu_block_metadata_of_entry((u8 *)(uintptr_t)entry), arm9);
}

u8 *translation_cache_hash_lookup(translation_cache_struct *translation_cache, u32 pc, u32 arm9) {
  u32 *bucket = translation_cache_hash_bucket(translation_cache, pc);
  // An empty pair is known by its zero entry, not by its pc. A pc that matches for the other CPU
  // falls through to the later blocks.
  if (bucket[1] && bucket[0] == pc && entry_cpu_is(bucket[1], arm9))
    return (u8 *)(uintptr_t)bucket[1];
  // Insertion fills the second pair before it chains anything, so an empty one means there is no
  // chain either.
  if (!bucket[3]) return nullptr;
  if (bucket[2] == pc && entry_cpu_is(bucket[3], arm9)) return (u8 *)(uintptr_t)bucket[3];
  cpu_block_metadata_struct *record = cpu_block_metadata_of_entry((u8 *)(uintptr_t)bucket[3])->next;
  for (; record; record = record->next) {
    if (record->pc == pc && block_cpu_is(record, arm9)) return record->block_entry;
  }
  return nullptr;
}

// Duplicates are not looked for: of two blocks with the same pc and CPU, lookup finds the one
// inserted first. Insert an entry only once, since adding the chain's last block again would link
// it to itself.
void translation_cache_hash_insert(translation_cache_struct *translation_cache, u32 pc,
                                   u8 *block_entry) {
  u32 *bucket = translation_cache_hash_bucket(translation_cache, pc);
  if (!bucket[1]) {
    bucket[0] = pc;
    bucket[1] = (u32)(uintptr_t)block_entry;
    return;
  }
  if (!bucket[3]) {
    bucket[2] = pc;
    bucket[3] = (u32)(uintptr_t)block_entry;
    return;
  }
  // Later blocks of a bucket chain from the second one, in insertion order.
  cpu_block_metadata_struct *record = cpu_block_metadata_of_entry((u8 *)(uintptr_t)bucket[3]);
  while (record->next) record = record->next;
  cpu_block_metadata_struct *added = cpu_block_metadata_of_entry(block_entry);
  added->next = nullptr;
  record->next = added;
}

// Bit 0 of the pc selects the Thumb table. Both tables cover 32 KiB, one slot per instruction, and
// higher addresses wrap: ARM pc 0x01FF8004 uses slot 1, as does pc 4.
u8 **translation_cache_itcm_slot(translation_cache_struct *translation_cache, u32 pc) {
  if (pc & 1) return &translation_cache->block_lookup_itcm_thumb[(pc >> 1) & 0x3FFF];
  return &translation_cache->block_lookup_itcm_arm[(pc >> 2) & 0x1FFF];
}

// A word turns hot at its ninth counted modification; the builder then ends the block before it.
u32 translation_cache_itcm_word_hot(const translation_cache_struct *translation_cache, u32 pc) {
  return translation_cache->itcm_hot_modifications[(pc >> 2) & 0x1FFF] > 8;
}

s32 translation_cache_protect(translation_cache_struct *translation_cache) {
  uintptr_t page_size = (uintptr_t)sysconf(_SC_PAGESIZE);
  // mprotect needs a page-aligned start. One call covers everything from the main buffer to the
  // end of the alternate one, so the buffers must keep that order in the struct, with the ITCM
  // buffer between them.
  uintptr_t start = (uintptr_t)translation_cache->translation_buffer_main & ~(page_size - 1);
  uintptr_t end = (uintptr_t)(translation_cache->translation_buffer_alternate +
                              TRANSLATION_BUFFER_ALTERNATE_SIZE);
  end = (end + page_size - 1) & ~(page_size - 1);
  if (mprotect((void *)start, end - start, PROT_READ | PROT_WRITE | PROT_EXEC)) {
    printf("ERROR: could not make the translation cache executable at %p.\n", (void *)start);
    return -1;
  }
  return 0;
}

// Testing a region's first and last words is enough, as the offset changes steadily between them.
// Both directions are tested because the pc bias of 8 makes the range lopsided. A failure does not
// stop the loop, so each region out of reach is reported.
s32 translation_cache_check_branch_reach(translation_cache_struct *translation_cache,
                                         const void *label) {
  static const cpu_branch_region_enum regions[3] = {
      CPU_BRANCH_REGION_MAIN_RAM, CPU_BRANCH_REGION_ITCM, CPU_BRANCH_REGION_OTHER};
  uintptr_t target = (uintptr_t)label;
  s32 result = 0;
  for (cpu_branch_region_enum region : regions) {
    uintptr_t first = (uintptr_t)translation_cache_region_start(translation_cache, region);
    uintptr_t last = (uintptr_t)translation_cache_region_end(translation_cache, region) - 4;
    if (branch_reaches(first, target) && branch_reaches(last, target) &&
        branch_reaches(target, first) && branch_reaches(target, last))
      continue;
    printf("FATAL: the %s translation region (%p-%p) is out of branch range of the "
           "runtime at %p.\n",
           region_name(region), (void *)first, (void *)(last + 4), label);
    result = -1;
  }
  return result;
}
