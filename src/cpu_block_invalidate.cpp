// Invalidation: marking guest memory that holds translated code, telling
// whether a store hit it, the hot-ITCM alternatives, dropping translations by
// region, and the reset of every lookup structure.
#include <initializer_list>

#include "cpu_block.h"
#include "arm_runtime.h"

#if __has_include("memory_bus.h")

#include "coprocessor.h"
#include "cpu.h"
#include "memory.h"
#include "low_view_store_sites.h"

namespace {

u32 is_arm9(const cpu_struct *cpu) { return cpu->type == ARM_CPU_TYPE_v5; }

cpu_struct *arm9_of(cpu_struct *cpu) { return is_arm9(cpu) ? cpu : cpu->alternate_cpu; }

memory_region_struct *region_of(cpu_struct *cpu, u32 address) {
  return &cpu->memory_interface.memory_regions[(address >> 23) & 0x1F];
}

u32 *fine_word(cpu_struct *cpu, u32 address) {
  if (address >= 0x10000000) return nullptr;
  memory_region_struct *region = region_of(cpu, address);
  if (!region->get_code_bitmap_fine) return nullptr;
  return region->get_code_bitmap_fine(cpu->memory, region, address);
}

u32 check_store(cpu_struct *cpu, u32 address, u32 size) {
  if (!cpu_block_store_hits_code(cpu, address, size)) return 0;
  if (is_arm9(cpu) && address < 0x02000000) return cpu_block_modify_itcm(cpu, address & ~3u);
  if ((address >> 24) == 2) translation_cache_note_main_ram_store(cpu->translation_cache, address);
  return 1;
}

}  // namespace

u32 cpu_block_store_hits_code(cpu_struct *cpu, u32 address, u32 size) {
  if (is_arm9(cpu) && address < 0x02000000)
    return cpu_block_fine_hit(&cpu->memory->itcm_code_bitmap_fine[(address >> 6) & 0x1FF], address, size);
  u32 probe = size == 1 ? address & ~1u : address;
  return cpu_block_fine_hit(fine_word(cpu, probe), address, size);
}

namespace {

void zero_mini_hash(cpu_struct *cpu) { cpu_block_clear_mini_hash(cpu); }

// A switched-out CPU resumes inside a block the flush removed: find (or
// build) the block at its pc again.
void re_resolve_resume(cpu_struct *cpu, u32 (*in_flushed_region)(const cpu_struct *, u32)) {
  if (!cpu || !cpu->block_resume_ptr) return;
  cpu_block_load_pc(cpu);
  if (!in_flushed_region(cpu, cpu->pc)) return;
  cpu->block_resume_ptr = cpu_block_lookup_base(cpu, cpu->pc) + 8;
}

u32 in_main_or_itcm(const cpu_struct *cpu, u32 pc) {
  return (pc >> 24) == 2 || (is_arm9(cpu) && pc < 0x02000000);
}

u32 in_alternate(const cpu_struct *cpu, u32 pc) { return !in_main_or_itcm(cpu, pc); }

void flush_itcm(cpu_struct *cpu) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  memory_struct *memory = cpu->memory;
  memset(memory->itcm_code_bitmap_fine, 0, sizeof(memory->itcm_code_bitmap_fine));
  memset(memory->itcm_code_bitmap_coarse, 0, sizeof(memory->itcm_code_bitmap_coarse));
  memset(translation_cache->block_lookup_itcm_arm, 0, sizeof(translation_cache->block_lookup_itcm_arm));
  memset(translation_cache->block_lookup_itcm_thumb, 0,
         sizeof(translation_cache->block_lookup_itcm_thumb));
  for (u8 &hot : translation_cache->itcm_hot_modifications) hot &= 0x7F;
  translation_cache->itcm_hot_block_count = 0;
  translation_cache_flush_itcm(translation_cache);
}

void flush_main(cpu_struct *cpu) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  memory_struct *memory = cpu->memory;
  cpu_struct *arm9 = arm9_of(cpu);
  cpu_struct *arm7 = arm9->alternate_cpu;
  memset(translation_cache->block_lookup_hash_main, 0, sizeof(translation_cache->block_lookup_hash_main));
  cpu_block_clear_code_pages(arm9->memory_interface.page_table,
                             arm9->memory_interface.page_allocation_bitmap_coarse,
                             arm9->memory_interface.page_allocation_bitmap_fine, 0, 23);
  cpu_block_clear_code_pages(arm7->memory_interface.page_table,
                             arm7->memory_interface.page_allocation_bitmap_coarse,
                             arm7->memory_interface.page_allocation_bitmap_fine, 16, 23);
  cpu_block_clear_code_bitmap(memory->main_ram_code_bitmap_coarse, 64,
                              memory->main_ram_code_bitmap_fine);
  cpu_block_clear_code_bitmap(memory->itcm_code_bitmap_coarse, 1, memory->itcm_code_bitmap_fine);
  memory_unprotect_code_pages(memory);
  translation_cache_flush_main(translation_cache);
  cpu_block_forget_guarded_alternatives(translation_cache);
  re_resolve_resume(cpu->alternate_cpu, in_main_or_itcm);
}

void retranslate_vectors(cpu_struct *cpu) {
  cpu_struct *arm9 = arm9_of(cpu);
  cpu_struct *arm7 = arm9->alternate_cpu;
  arm7->swi_block_ptr = cpu_block_lookup_base(arm7, 0x08);
  arm7->irq_block_ptr = cpu_block_lookup_base(arm7, 0x18);
  u32 base = arm9->coprocessor ? arm9->coprocessor->exception_vector_offset : 0;
  arm9->swi_block_ptr = cpu_block_lookup_base(arm9, base + 0x08);
  arm9->irq_block_ptr = cpu_block_lookup_base(arm9, base + 0x18);
}

void flush_alternate(cpu_struct *cpu) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  memory_struct *memory = cpu->memory;
  for (cpu_struct *each : {cpu, cpu->alternate_cpu}) {
    cpu_block_clear_code_pages(each->memory_interface.page_table,
                               each->memory_interface.page_allocation_bitmap_coarse,
                               each->memory_interface.page_allocation_bitmap_fine, 24, 127);
  }
  memset(translation_cache->block_lookup_hash_alternate, 0,
         sizeof(translation_cache->block_lookup_hash_alternate));
  cpu_block_clear_code_bitmap(memory->wram_code_bitmap_coarse, 1, memory->wram_code_bitmap_fine);
  cpu_block_clear_code_bitmap(memory->arm7_wram_code_bitmap_coarse, 1,
                              memory->arm7_wram_code_bitmap_fine);
  cpu_block_clear_code_bitmap(memory->vram_code_bitmap_coarse, 11, memory->vram_code_bitmap_fine);
  if (memory->slot2_ram)
    cpu_block_clear_code_bitmap(memory->slot2_ram_code_bitmap_coarse, 512,
                                memory->slot2_ram_code_bitmap_fine);
  translation_cache_flush_alternate(translation_cache);
  re_resolve_resume(cpu->alternate_cpu, in_alternate);
}

// The host page behind a guest page of a CPU, or null (no backing, or
// memory reached through handlers).
u8 *host_page_of(cpu_struct *cpu, u32 page_address) {
  memory_struct *memory = cpu->memory;
  if (is_arm9(cpu) && page_address < memory->itcm_end) return memory->itcm + (page_address & 0x7800);
  memory_region_struct *region = region_of(cpu, page_address);
  if (region->load_access == MEMORY_REGION_TYPE_DIRECT_MEMORY) {
    if (!region->load_handler.direct_memory) return nullptr;
    return region->load_handler.direct_memory + (page_address & region->mask & ~(PAGE_SIZE_GUEST - 1));
  }
  if (region->load_access == MEMORY_REGION_TYPE_EXTENDED_MAP_MEMORY)
    return region->load_handler.get_pointer(memory, page_address);
  return nullptr;
}

// Whether the memory behind a guest page already holds translated code, by
// the coarse code bitmap of its backing.
u32 backing_holds_code(cpu_struct *cpu, u32 page_address) {
  memory_struct *memory = cpu->memory;
  if (is_arm9(cpu) && page_address < memory->itcm_end)
    return (memory->itcm_code_bitmap_coarse[0] >> ((page_address >> 11) & 15)) & 1;
  memory_region_struct *region = region_of(cpu, page_address);
  if (!region->get_code_bitmap_coarse) return 1;
  u32 *coarse = region->get_code_bitmap_coarse(memory, region, page_address);
  return !coarse || ((*coarse >> ((page_address >> 11) & 31)) & 1);
}

// Puts one page word of a CPU on the code check when it maps host_page,
// and records the page so that a flush takes the mark off again.
void mark_if_alias(memory_interface_struct *memory_interface, u32 page, const u8 *host_page) {
  u32 *word = &memory_interface->page_table[page];
  u32 offset = *word << 2;
  if (!offset || (u8 *)(uintptr_t)((page << PAGE_SHIFT) + offset) != host_page) return;
  cpu_block_mark_code_page(word);
  memory_interface->page_allocation_bitmap_fine[page >> 5] |= 1u << (page & 31);
  memory_interface->page_allocation_bitmap_coarse[page >> 10] |= 1u << ((page >> 5) & 31);
}

// Every page of one CPU from first to last.
void mark_aliases_in(memory_interface_struct *memory_interface, const u8 *host_page, u32 first,
                     u32 last) {
  for (u32 page = first >> PAGE_SHIFT; page <= (last >> PAGE_SHIFT); page++)
    mark_if_alias(memory_interface, page, host_page);
}

// The first code in a piece of memory: every other guest page of either CPU
// that shows the same memory (main-RAM mirrors, a VRAM bank mapped twice,
// the shared WRAM windows, ITCM mirrors) must send its stores through the
// code check too, or a write there would leave the translation in place.
// Main RAM shows only at its four mirrors; other memory only in its own
// 16 MB area (32 MB for the ITCM). This runs once per 2 KB piece that gets
// code; pages mapped later get the mark when their word is filled.
void mark_code_aliases(cpu_struct *cpu, u32 page_address) {
  u8 *host_page = host_page_of(cpu, page_address);
  if (!host_page) return;
  // Translated stores reach main RAM through the low view, unchecked: its
  // code pages there become read-only.
  memory_struct *memory = cpu->memory;
  if (host_page >= memory->main_ram && host_page < memory->main_ram + 0x400000)
    memory_protect_code_page(memory, static_cast<u32>(host_page - memory->main_ram));
  for (cpu_struct *each : {cpu, cpu->alternate_cpu}) {
    if (!each) continue;
    memory_interface_struct *memory_interface = &each->memory_interface;
    if ((page_address >> 24) == 2) {
      for (u32 mirror = 0; mirror < 4; mirror++) {
        u32 address = 0x02000000u | (mirror << 22) | (page_address & 0x3FF800u);
        mark_if_alias(memory_interface, address >> PAGE_SHIFT, host_page);
      }
    } else if (page_address < 0x02000000) {
      mark_aliases_in(memory_interface, host_page, 0, 0x01FFFFFF);
    } else {
      u32 first = page_address & 0xFF000000u;
      mark_aliases_in(memory_interface, host_page, first, first | 0x00FFFFFFu);
    }
  }
}

}  // namespace

void cpu_block_fill_allocation(cpu_struct *cpu, u32 pc, u32 length) {
  if (!length) return;
  // Store sites that skip the code check over a stretch of main RAM must
  // not skip it over this code.
  low_view_store_sites_code_added(pc, length);
  u32 last = pc + length - 1;
  for (u32 page = pc >> 11; page <= (last >> 11); page++) {
    u32 page_address = page << PAGE_SHIFT;
    if (page_address < 0x10000000 && !backing_holds_code(cpu, page_address))
      mark_code_aliases(cpu, page_address);
    cpu_block_mark_code_page(&cpu->memory_interface.page_table[page]);
  }
  if (pc >= 0x10000000) return;

  memory_struct *memory = cpu->memory;
  u32 *coarse, *fine, mask, address = pc;
  if (is_arm9(cpu) && pc < memory->itcm_end) {
    coarse = memory->itcm_code_bitmap_coarse;
    fine = &memory->itcm_code_bitmap_fine[(pc >> 6) & 0x1FF];
    mask = 0x7FFF;
    address = pc & mask;
  } else {
    memory_region_struct *region = region_of(cpu, pc);
    coarse = region->get_code_bitmap_coarse ? region->get_code_bitmap_coarse(memory, region, pc)
                                            : nullptr;
    fine = fine_word(cpu, pc);
    mask = region->mask;
  }
  // A range that runs past the end of the buffer continues in its mirror.
  u32 offset = pc & mask;
  if (offset + length > mask + 1) {
    u32 rest = offset + length - (mask + 1);
    cpu_block_fill_allocation(cpu, pc + length - rest, rest);
    length -= rest;
  }
  cpu_block_mark_code(coarse, fine, address, length);
}

u32 cpu_block_check_allocation8(cpu_struct *cpu, u32 address) { return check_store(cpu, address, 1); }
u32 cpu_block_check_allocation16(cpu_struct *cpu, u32 address) { return check_store(cpu, address & ~1u, 2); }
u32 cpu_block_check_allocation32(cpu_struct *cpu, u32 address) { return check_store(cpu, address & ~3u, 4); }

u32 cpu_block_check_allocation_block(cpu_struct *cpu, u32 address, u32 words) {
  u32 last = address + 4 * words - 1;
  if (is_arm9(cpu) && address < 0x02000000) {
    u32 *itcm = cpu->memory->itcm_code_bitmap_fine;
    return cpu_block_fine_range_hit(&itcm[(address >> 6) & 0x1FF], &itcm[(last >> 6) & 0x1FF],
                                    address, last);
  }
  return cpu_block_fine_range_hit(fine_word(cpu, address), fine_word(cpu, last), address, last);
}

#define CPU_BLOCK_DEFINE_CHECK_BLOCK(n)                                   \
  u32 cpu_block_check_allocation_block##n(cpu_struct *cpu, u32 address) { \
    return cpu_block_check_allocation_block(cpu, address, n);             \
  }
CPU_BLOCK_DEFINE_CHECK_BLOCK(1) CPU_BLOCK_DEFINE_CHECK_BLOCK(2) CPU_BLOCK_DEFINE_CHECK_BLOCK(3)
CPU_BLOCK_DEFINE_CHECK_BLOCK(4) CPU_BLOCK_DEFINE_CHECK_BLOCK(5) CPU_BLOCK_DEFINE_CHECK_BLOCK(6)
CPU_BLOCK_DEFINE_CHECK_BLOCK(7) CPU_BLOCK_DEFINE_CHECK_BLOCK(8) CPU_BLOCK_DEFINE_CHECK_BLOCK(9)
CPU_BLOCK_DEFINE_CHECK_BLOCK(10) CPU_BLOCK_DEFINE_CHECK_BLOCK(11) CPU_BLOCK_DEFINE_CHECK_BLOCK(12)
CPU_BLOCK_DEFINE_CHECK_BLOCK(13) CPU_BLOCK_DEFINE_CHECK_BLOCK(14) CPU_BLOCK_DEFINE_CHECK_BLOCK(15)
CPU_BLOCK_DEFINE_CHECK_BLOCK(16)

void cpu_block_clear_mini_hash_slot(cpu_struct *cpu, u32 pc) {
  u32 slot = (pc >> 2) & 0x3FF;
  cpu->block_lookup_mini_hash[slot] = 0;
  cpu->block_lookup_mini_hash[1024 + slot] = static_cast<u32>(reinterpret_cast<uintptr_t>(&block_indirect_lookup));
}

void cpu_block_clear_mini_hash(cpu_struct *cpu) {
  for (u32 slot = 0; slot < 1024; slot++) cpu_block_clear_mini_hash_slot(cpu, slot << 2);
}

u32 cpu_block_modify_itcm(cpu_struct *cpu, u32 address) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  u32 opcode;
  memcpy(&opcode, cpu->memory->itcm + (address & 0x7FFC), 4);
  itcm_hot_block_struct *alternative;
  itcm_hot_result_enum result =
      translation_cache_itcm_hot_store(translation_cache, address, opcode, &alternative);
  if (result == ITCM_HOT_FLUSH) return 1;
  cpu_block_clear_mini_hash_slot(cpu, address);
  if (result == ITCM_HOT_REUSED) return 0;

  u32 flushes = translation_cache->flush_count;
  u8 *entry = cpu_block_lookup_base(cpu, address);
  alternative->translation_ptr = entry;
  // The translation emptied a full region, possibly the storing block's
  // own: the caller must not return into it.
  return translation_cache->flush_count != flushes;
}

u32 cpu_block_flush(cpu_struct *cpu, u32 target_pc) {
  zero_mini_hash(cpu);
  zero_mini_hash(cpu->alternate_cpu);
  if ((target_pc >> 24) == 2) {
    flush_itcm(cpu);
    flush_main(cpu);
    retranslate_vectors(cpu);
    return 1;
  }
  if (is_arm9(cpu) && target_pc < 0x02000000) {
    flush_itcm(cpu);
    // The ARM9's vectors may lie in ITCM.
    retranslate_vectors(cpu);
    return cpu->pc < 0x02000000;
  }
  flush_alternate(cpu);
  if (target_pc == 0xFFFFFFFF) {
    flush_itcm(cpu);
    flush_main(cpu);
  }
  // Translated once every region this flush empties is empty, so that no
  // vector pointer is left in an emptied region.
  retranslate_vectors(cpu);
  return 1;
}

void reset_cpu_block(cpu_struct *cpu) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  memory_struct *memory = cpu->memory;
  memset(translation_cache->block_lookup_hash_main, 0, sizeof(translation_cache->block_lookup_hash_main));
  memset(translation_cache->block_lookup_hash_alternate, 0,
         sizeof(translation_cache->block_lookup_hash_alternate));
  memset(translation_cache->block_lookup_itcm_arm, 0, sizeof(translation_cache->block_lookup_itcm_arm));
  memset(translation_cache->block_lookup_itcm_thumb, 0,
         sizeof(translation_cache->block_lookup_itcm_thumb));
  memset(translation_cache->itcm_hot_modifications, 0,
         sizeof(translation_cache->itcm_hot_modifications));
  memset(translation_cache->main_ram_modified_regions, 0,
         sizeof(translation_cache->main_ram_modified_regions));
  translation_cache->itcm_hot_block_count = 0;
  translation_cache->guarded_alternatives_used = 1;
  cpu_block_forget_guarded_alternatives(translation_cache);
  for (cpu_struct *each : {cpu, cpu->alternate_cpu}) {
    if (!each) continue;
    zero_mini_hash(each);
    each->block_lookup_itcm_arm = translation_cache->block_lookup_itcm_arm;
    each->block_lookup_itcm_thumb = translation_cache->block_lookup_itcm_thumb;
  }
  memset(memory->main_ram_code_bitmap_coarse, 0, sizeof(memory->main_ram_code_bitmap_coarse));
  memset(memory->main_ram_code_bitmap_fine, 0, sizeof(memory->main_ram_code_bitmap_fine));
  memory_unprotect_code_pages(memory);
  memset(memory->itcm_code_bitmap_coarse, 0, sizeof(memory->itcm_code_bitmap_coarse));
  memset(memory->itcm_code_bitmap_fine, 0, sizeof(memory->itcm_code_bitmap_fine));
  memset(memory->wram_code_bitmap_coarse, 0, sizeof(memory->wram_code_bitmap_coarse));
  memset(memory->wram_code_bitmap_fine, 0, sizeof(memory->wram_code_bitmap_fine));
  memset(memory->arm7_wram_code_bitmap_coarse, 0, sizeof(memory->arm7_wram_code_bitmap_coarse));
  memset(memory->arm7_wram_code_bitmap_fine, 0, sizeof(memory->arm7_wram_code_bitmap_fine));
  memset(memory->vram_code_bitmap_coarse, 0, sizeof(memory->vram_code_bitmap_coarse));
  memset(memory->vram_code_bitmap_fine, 0, sizeof(memory->vram_code_bitmap_fine));
  if (memory->slot2_ram) {
    memset(memory->slot2_ram_code_bitmap_coarse, 0, 512 * sizeof(u32));
    memset(memory->slot2_ram_code_bitmap_fine, 0, 524288 * sizeof(u32));
  }
  translation_cache_protect(translation_cache);
}

#endif
