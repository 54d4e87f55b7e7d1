// Guarded blocks: code that writes the instructions it runs next rewrites
// the same few words again and again, often with values it wrote before.
// A block that starts at such a word compares it on entry with the word it
// was built from; when they differ, the translation of the word found there
// is taken from the table of earlier ones, or made anew, and chained after
// the block's comparison, so that the next time the comparisons alone find
// it. No translation is dropped for those stores.
#include "cpu_block.h"

#if __has_include("memory_bus.h")

#include "cpu.h"
#include "cpu_translate.h"
#include "memory.h"

namespace {

u32 is_arm9(const cpu_struct *cpu) { return cpu->type == ARM_CPU_TYPE_v5; }

u32 current_word(cpu_struct *cpu, u32 pc) {
  const u8 *host = cpu->memory->main_ram + (pc & 0x3FFFFEu);
  if (pc & 1) {
    u16 half;
    memcpy(&half, host, 2);
    return half;
  }
  u32 word;
  memcpy(&word, host, 4);
  return word;
}

guarded_alternative_struct *slot_of(translation_cache_struct *translation_cache, u32 pc, u32 word) {
  u32 hash = ((pc >> 1) * 0x9E3779B1u) ^ (word * 0x85EBCA6Bu);
  return &translation_cache->guarded_alternatives[(hash >> 19) & (CPU_BLOCK_GUARDED_ALTERNATIVES - 1)];
}

u32 *guard_branch(u8 *entry) { return reinterpret_cast<u32 *>(entry + CPU_BLOCK_GUARD_BRANCH_OFFSET); }

// The failed comparison of failing goes on to added's from now on.
void chain(u8 *failing, u8 *added) {
  cpu_block_metadata_struct *failing_record = cpu_block_metadata_of_entry(failing);
  if (failing_record->guard_depth > CPU_BLOCK_GUARD_CHAIN_MAX) return;
  cpu_block_metadata_of_entry(added)->guard_depth = static_cast<u8>(failing_record->guard_depth + 1);
  u8 *resume = added + ARM_BLOCK_RESUME_OFFSET;
  cpu_translate_check_cleaned(resume);
  u32 *branch = guard_branch(failing);
  arm_patch_branch(branch, resume);
  cpu_translate_clean_range(branch, branch + 1);
}

}  // namespace

u32 cpu_block_starts_at_rewritten_word(const translation_cache_struct *translation_cache, u32 pc) {
  return translation_cache_main_ram_word_modified(translation_cache, pc & ~1u);
}

u32 cpu_block_guarded_word(const u8 *entry) {
  // entry - 4: the metadata word; entry - 8: the word; entry - 12: its address.
  return reinterpret_cast<const u32 *>(entry)[-2];
}

void cpu_block_forget_guarded_alternatives(translation_cache_struct *translation_cache) {
  if (!translation_cache->guarded_alternatives_used) return;
  translation_cache->guarded_alternatives_used = 0;
  memset(translation_cache->guarded_alternatives, 0, sizeof(translation_cache->guarded_alternatives));
}

u8 *cpu_block_guard_miss(cpu_struct *cpu, u32 pc, u8 *failing_entry) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  u32 word = current_word(cpu, pc);
  guarded_alternative_struct *slot = slot_of(translation_cache, pc, word);
  if (slot->entry && slot->pc == pc && slot->word == word && slot->arm9 == is_arm9(cpu)) return slot->entry;
  u32 flushes = translation_cache->flush_count;
  u8 *entry = cpu_block_translate_alternative(cpu, pc);
  if (!entry) return nullptr;
  // Built as a guarded block of this word, or (a flush on the way emptied
  // the region, failing_entry with it) as whatever the lookup builds now.
  if (translation_cache->flush_count != flushes) return entry;
  if (cpu_block_metadata_of_entry(entry)->guard_depth && cpu_block_guarded_word(entry) == word) {
    *slot = {pc, word, entry, is_arm9(cpu)};
    translation_cache->guarded_alternatives_used = 1;
    chain(failing_entry, entry);
  }
  return entry;
}

#endif
