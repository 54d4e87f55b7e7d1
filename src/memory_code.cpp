// Code bitmaps: which guest bytes translated blocks were built from, so that
// a store or a copy can tell whether it overwrote translated code.
#include "memory.h"

static inline u32 bits_from(u32 bit) { return ~0u << bit; }
static inline u32 bits_upto(u32 bit) { return bit == 31 ? ~0u : (2u << bit) - 1; }

// OR of bitmap bits first_bit (in words[0]) through last_bit (in
// words[last_word]); whole words in between.
static u32 bitmap_span(const u32 *words, u32 first_bit, u32 last_word, u32 last_bit) {
  if (last_word == 0) return words[0] & bits_from(first_bit) & bits_upto(last_bit);
  u32 result = words[0] & bits_from(first_bit);
  for (u32 i = 1; i < last_word; i++) result |= words[i];
  return result | (words[last_word] & bits_upto(last_bit));
}

u32 memory_check_code_region(u32 *coarse, u32 *fine, u32 address, u32 length) {
  if (!length || !coarse) return 0;
  u32 last = address + length - 1;
  if (last < address) last = 0xFFFFFFFFu;
  u32 coarse_words = (last >> 16) - (address >> 16);
  u32 coarse_bits = bitmap_span(coarse, (address >> 11) & 31, coarse_words, (last >> 11) & 31);
  if (coarse_words) return coarse_bits != 0;
  if (!coarse_bits) return 0;
  if ((address >> 11) != (last >> 11)) return 1;
  if (!fine) return 1;
  return bitmap_span(fine, (address >> 1) & 31, (last >> 6) - (address >> 6), (last >> 1) & 31) !=
         0;
}

// A region with bitmaps of its own buffer keeps them side by side for a
// range that stays inside one mirror: one look-up over the coarse words of
// the whole range answers a copy into memory without code, and only the
// pieces that hold code are read at halfword grain.
static u32 check_code_direct(const memory_region_struct *region, u32 offset, u32 last) {
  const u32 *coarse = region->code_bitmap_coarse;
  if (!bitmap_span(coarse + (offset >> 16), (offset >> 11) & 31, (last >> 16) - (offset >> 16),
                   (last >> 11) & 31))
    return 0;
  const u32 *fine = region->code_bitmap_fine;
  for (u32 piece = offset >> 11; piece <= (last >> 11); piece++) {
    if (!((coarse[piece >> 5] >> (piece & 31)) & 1)) continue;
    if (!fine) return 1;
    u32 low = (piece << 11 > offset) ? piece << 11 : offset;
    u32 high = ((piece << 11 | 0x7FF) < last) ? (piece << 11 | 0x7FF) : last;
    if (bitmap_span(fine + (low >> 6), (low >> 1) & 31, (high >> 6) - (low >> 6), (high >> 1) & 31))
      return 1;
  }
  return 0;
}

// A program's variables often follow its code in the same 2 KB piece, so a
// copy into them must be judged at halfword grain. Elsewhere the range is
// asked piece by piece, each piece with the bitmap words its own address
// maps to (a mirrored or banked region need not keep neighbouring pieces
// side by side); a piece without code costs one coarse look-up.
u32 memory_check_code_range(memory_struct *memory, memory_region_struct *region, u32 address,
                            u32 length) {
  if (region->get_code_bitmap_coarse == nullptr || !length) return 0;
  u32 offset = address & region->mask;
  if (region->get_code_bitmap_coarse == memory_get_code_bitmap_coarse_direct &&
      (region->mask & 0xFFFF) == 0xFFFF && length - 1 <= region->mask - offset)
    return check_code_direct(region, offset, offset + length - 1);
  for (u32 done = 0; done < length;) {
    u32 piece_address = address + done;
    u32 piece = 0x800 - (piece_address & 0x7FF);
    if (piece > length - done) piece = length - done;
    done += piece;
    u32 *coarse = region->get_code_bitmap_coarse(memory, region, piece_address);
    if (!memory_check_code_region(coarse, nullptr, piece_address, piece)) continue;
    // No fine bitmap: the coarse bit alone answers.
    u32 *fine = (region->get_code_bitmap_fine != nullptr)
                    ? region->get_code_bitmap_fine(memory, region, piece_address)
                    : nullptr;
    if (memory_check_code_region(coarse, fine, piece_address, piece)) return 1;
  }
  return 0;
}

u32 *memory_get_code_bitmap_null(memory_struct *memory, memory_region_struct *region,
                                 u32 address) {
  (void)memory;
  (void)region;
  (void)address;
  return nullptr;
}

u32 *memory_get_code_bitmap_coarse_direct(memory_struct *memory, memory_region_struct *region,
                                          u32 address) {
  (void)memory;
  return region->code_bitmap_coarse + ((address & region->mask) >> 16);
}

u32 *memory_get_code_bitmap_fine_direct(memory_struct *memory, memory_region_struct *region,
                                        u32 address) {
  (void)memory;
  return region->code_bitmap_fine + ((address & region->mask) >> 6);
}

// Buffer offset of a WRAM pointer and the bitmaps that cover it. A half the
// ARM7 sees as its private WRAM is tracked in the ARM7 WRAM bitmaps, so the
// result always lies inside a bitmap.
static u32 *wram_code_bitmap(memory_struct *memory, memory_region_struct *region, u32 address,
                             bool coarse) {
  u8 *pointer = region->load_handler.get_pointer(memory, address);
  if (pointer - (address & 0x3FFF) == memory->null_buffer_load) return nullptr;
  u32 shift = coarse ? 16 : 6;
  if (pointer >= memory->wram && pointer < memory->wram + 0x8000) {
    u32 offset = (u32)(pointer - memory->wram);
    return (coarse ? region->code_bitmap_coarse : region->code_bitmap_fine) + (offset >> shift);
  }
  if (pointer >= memory->arm7_wram && pointer < memory->arm7_wram + sizeof(memory->arm7_wram)) {
    u32 offset = (u32)(pointer - memory->arm7_wram);
    return (coarse ? memory->arm7_wram_code_bitmap_coarse : memory->arm7_wram_code_bitmap_fine) +
           (offset >> shift);
  }
  return nullptr;
}

u32 *memory_wram_get_code_bitmap_coarse(memory_struct *memory, memory_region_struct *region,
                                        u32 address) {
  return wram_code_bitmap(memory, region, address, true);
}

u32 *memory_wram_get_code_bitmap_fine(memory_struct *memory, memory_region_struct *region,
                                      u32 address) {
  return wram_code_bitmap(memory, region, address, false);
}

// VRAM that no bank backs (the null page, an empty ARM7 slot) has no bitmap.
static u32 *vram_code_bitmap(memory_struct *memory, memory_region_struct *region, u32 address,
                             bool coarse) {
  u8 *pointer = region->load_handler.get_pointer(memory, address);
  if (pointer < memory->vram_a || pointer >= memory->vram_a + MEMORY_VRAM_NULL_OFFSET)
    return nullptr;
  u32 offset = (u32)(pointer - memory->vram_a);
  return coarse ? region->code_bitmap_coarse + (offset >> 16)
                : region->code_bitmap_fine + (offset >> 6);
}

u32 *memory_vram_get_code_bitmap_coarse(memory_struct *memory, memory_region_struct *region,
                                        u32 address) {
  return vram_code_bitmap(memory, region, address, true);
}

u32 *memory_vram_get_code_bitmap_fine(memory_struct *memory, memory_region_struct *region,
                                      u32 address) {
  return vram_code_bitmap(memory, region, address, false);
}
