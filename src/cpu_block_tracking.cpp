// Tracking of guest memory that holds translated code: setting and testing
// bits of the two-level code bitmaps, clearing them and the page-table marks
// on a flush, the hot-ITCM bookkeeping, and the record of main-RAM words
// that were overwritten under translated code.
#include "cpu_block.h"

namespace {

// Bit i of a run of words is bit (i & 31) of word i >> 5.
u32 range_mask(u32 first, u32 last) {
  // A last of 31 or more takes the full mask, since shifting by 32 or more is undefined. First 3
  // and last 5 give 0x3F less the low three bits, 0x38.
  u32 high = last >= 31 ? 0xFFFFFFFFu : (2u << last) - 1;
  return high & ~((1u << first) - 1);
}

}  // namespace

// Both ends are inclusive and first must not exceed last. Bits 30 to 33 put 0xC0000000 into word 0
// and 0x3 into word 1.
void cpu_block_set_bit_range(u32 *words, u32 first, u32 last) {
  u32 first_word = first >> 5;
  u32 last_word = last >> 5;
  if (first_word == last_word) {
    words[first_word] |= range_mask(first & 31, last & 31);
    return;
  }
  words[first_word] |= range_mask(first & 31, 31);
  for (u32 i = first_word + 1; i < last_word; i++) words[i] = 0xFFFFFFFF;
  words[last_word] |= range_mask(0, last & 31);
}

// Both pointers name the word that covers address; a coarse bit stands for 2 KB, a fine bit for a
// halfword. Bit indexes may pass 31 into the following words, so the bitmaps must be contiguous
// over the range: 4 bytes at 0x0200003E set fine bits 31 and 32.
void cpu_block_mark_code(u32 *coarse, u32 *fine, u32 address, u32 length) {
  if (!coarse || !length) return;
  u32 last = address + length - 1;
  u32 coarse_first = (address >> 11) & 31;
  cpu_block_set_bit_range(coarse, coarse_first, coarse_first + (last >> 11) - (address >> 11));
  if (!fine) return;
  u32 fine_first = (address >> 1) & 31;
  cpu_block_set_bit_range(fine, fine_first, fine_first + (last >> 1) - (address >> 1));
}

u32 cpu_block_fine_hit(const u32 *fine, u32 address, u32 size) {
  if (!fine) return 0;
  u32 bit = (address >> 1) & 31;
  // A word access tests both of its halfwords, so bit 3 is rounded down to 2 and gives mask 0xC.
  u32 mask = size == 4 ? (3u << (bit & ~1u)) : (1u << bit);
  return (*fine & mask) != 0;
}

// Only the words of the two ends are read, so the range may touch at most two 64-byte units. A
// null word counts as no code.
u32 cpu_block_fine_range_hit(const u32 *first_fine, const u32 *last_fine, u32 address,
                             u32 last_address) {
  u32 first_bit = (address >> 1) & 31;
  u32 last_bit = (last_address >> 1) & 31;
  if ((address >> 6) == (last_address >> 6))
    return first_fine && (*first_fine & range_mask(first_bit, last_bit)) != 0;
  if (first_fine && (*first_fine & range_mask(first_bit, 31))) return 1;
  return last_fine && (*last_fine & range_mask(0, last_bit)) != 0;
}

void cpu_block_clear_code_bitmap(u32 *coarse, u32 coarse_words, u32 *fine) {
  for (u32 w = 0; w < coarse_words; w++) {
    u32 bits = coarse[w];
    while (bits) {
      u32 j = (u32)__builtin_ctz(bits);
      bits &= bits - 1;
      // One coarse bit covers 32 fine words, so w 1 and j 3 clear from word 1120. Fine bits under
      // a clear coarse bit would stay set, hence marking sets both levels.
      memset(fine + (w * 32 + j) * 32, 0, 32 * sizeof(u32));
    }
    coarse[w] = 0;
  }
}

void cpu_block_clear_code_pages(u32 *page_table, const u32 *allocation_coarse,
                                const u32 *allocation_fine, u32 first_coarse_word,
                                u32 last_coarse_word) {
  for (u32 w = first_coarse_word; w <= last_coarse_word; w++) {
    u32 coarse_bits = allocation_coarse[w];
    while (coarse_bits) {
      u32 j = (u32)__builtin_ctz(coarse_bits);
      coarse_bits &= coarse_bits - 1;
      u32 fine_index = w * 32 + j;
      u32 fine_bits = allocation_fine[fine_index];
      while (fine_bits) {
        u32 k = (u32)__builtin_ctz(fine_bits);
        fine_bits &= fine_bits - 1;
        u32 *word = &page_table[fine_index * 32 + k];
        // A slow-store flag without the code flag has another cause and must survive;
        // cpu_block_mark_code_page sets the pair only where the slow flag was clear.
        if (*word & PAGE_TABLE_FLAG_CODE)
          *word &= ~(PAGE_TABLE_FLAG_CODE | PAGE_TABLE_FLAG_SLOW_STORE);
      }
    }
  }
}

void cpu_block_mark_code_page(u32 *page_word) {
  // Pages already on the slow path reach the bus handlers anyway.
  if (!(*page_word & PAGE_TABLE_FLAG_SLOW_STORE))
    *page_word |= PAGE_TABLE_FLAG_CODE | PAGE_TABLE_FLAG_SLOW_STORE;
}

void translation_cache_note_main_ram_store(translation_cache_struct *translation_cache,
                                           u32 address) {
  // One bit per word, with 4 MB mirrors sharing it: 0x02000084 and 0x02400084 both set bit 1 of
  // entry 1.
  translation_cache->main_ram_modified_regions[(address & 0x3FFFFF) >> 7] |=
      1u << ((address >> 2) & 31);
}

u32 translation_cache_main_ram_word_modified(const translation_cache_struct *translation_cache,
                                             u32 address) {
  if (!translation_cache || (address >> 24) != 2) return 0;
  return (translation_cache->main_ram_modified_regions[(address & 0x3FFFFF) >> 7] >>
          ((address >> 2) & 31)) & 1;
}

itcm_hot_result_enum translation_cache_itcm_hot_store(translation_cache_struct *translation_cache,
                                                      u32 address, u32 opcode,
                                                      itcm_hot_block_struct **alternative) {
  u8 *hot = &translation_cache->itcm_hot_modifications[(address >> 2) & 0x1FFF];
  u32 count = *hot & 0x7F;
  // The low seven bits count stores up to 15; bit 7, the hot mark, is carried over.
  u32 saturated = (count + 1 > 15 ? 15 : count + 1) | (*hot & 0x80);
  *alternative = nullptr;
  if (!(*hot & 0x80)) {
    *hot = (u8)saturated;
    return ITCM_HOT_FLUSH;
  }
  for (u32 i = 0; i < translation_cache->itcm_hot_block_count; i++) {
    itcm_hot_block_struct *entry = &translation_cache->itcm_hot_blocks[i];
    if (entry->opcode == opcode && entry->pc == address) {
      // The pointer is still null if this alternative was never filled in, which leaves the slot
      // empty.
      translation_cache->block_lookup_itcm_arm[(address >> 2) & 0x1FFF] = entry->translation_ptr;
      *alternative = entry;
      return ITCM_HOT_REUSED;
    }
  }
  if (translation_cache->itcm_hot_block_count < ITCM_HOT_BLOCKS_MAX) {
    // Counted at once: the translation that fills it in may flush the ITCM
    // region, which forgets every alternative.
    itcm_hot_block_struct *entry =
        &translation_cache->itcm_hot_blocks[translation_cache->itcm_hot_block_count++];
    entry->opcode = opcode;
    entry->pc = address;
    entry->translation_ptr = nullptr;
    // The old translation was made for another opcode, so the slot must not keep leading to it.
    translation_cache->block_lookup_itcm_arm[(address >> 2) & 0x1FFF] = nullptr;
    *alternative = entry;
    return ITCM_HOT_NEW;
  }
  *hot = (u8)saturated;
  // With the list full, a hot word is counted and flushed like any other.
  return ITCM_HOT_FLUSH;
}
