// Block lookup for a CPU: finding (or building and translating) the block
// for a guest pc, inserting it into the lookup structures, and building a
// block from a CPU's memory with the room and depth rules.
#include "cpu_block.h"

#include <vector>

// This unit needs the CPU record and the bus; it compiles once they are in
// the tree (the bus header arrives with them).
#if __has_include("memory_bus.h")

#include "cpu.h"
#include "memory.h"

namespace {

// Blocks under construction at once. Deeper targets are left to the
// runtime's lookup, which keeps the host stack of a long chain of direct
// branches bounded.
#define CPU_BLOCK_MAX_BUILD_DEPTH 64

u32 is_arm9(const cpu_struct *cpu) { return cpu->type == ARM_CPU_TYPE_v5; }

u32 reader_load32(void *context, u32 address) {
  return load_memory32(&static_cast<cpu_struct *>(context)->memory_interface, address);
}

u16 reader_load16(void *context, u32 address) {
  return load_memory16(&static_cast<cpu_struct *>(context)->memory_interface, address);
}

u32 *reader_code_bitmap_coarse(void *context, u32 address) {
  cpu_struct *cpu = static_cast<cpu_struct *>(context);
  if (address >= 0x10000000) return nullptr;
  memory_region_struct *region = &cpu->memory_interface.memory_regions[address >> 23];
  if (!region->get_code_bitmap_coarse) return nullptr;
  return region->get_code_bitmap_coarse(cpu->memory, region, address);
}

u8 *find_block(cpu_struct *cpu, u32 pc) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  if (is_arm9(cpu) && pc < 0x02000000) return *translation_cache_itcm_slot(translation_cache, pc);
  return translation_cache_hash_lookup(translation_cache, pc, is_arm9(cpu));
}

void insert_block(cpu_struct *cpu, u32 pc, u8 *entry) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  if (is_arm9(cpu) && pc < 0x02000000) {
    *translation_cache_itcm_slot(translation_cache, pc) = entry;
    if (!(pc & 1) && translation_cache_itcm_word_hot(translation_cache, pc))
      translation_cache->itcm_hot_modifications[(pc >> 2) & 0x1FFF] |= 0x80;
    return;
  }
  translation_cache_hash_insert(translation_cache, pc, entry);
}

void note_mini_hash(cpu_struct *cpu, u32 pc, u8 *entry) {
  u32 slot = (pc >> 2) & 0x3FF;
  cpu->block_lookup_mini_hash[slot] = pc;
  cpu->block_lookup_mini_hash[1024 + slot] = (u32)(uintptr_t)entry;
}

struct region_marks_struct {
  u8 *code[3];
  u8 *secondary[3];
};

void remember_region_marks(translation_cache_struct *translation_cache,
                           region_marks_struct *marks) {
  for (u32 r = 0; r < 3; r++) {
    marks->code[r] = *translation_cache_code_ptr(translation_cache, (cpu_branch_region_enum)r);
    marks->secondary[r] =
        *translation_cache_secondary_ptr(translation_cache, (cpu_branch_region_enum)r);
  }
}

// Host code written since the marks must reach the instruction cache.
void clear_new_code(translation_cache_struct *translation_cache,
                    const region_marks_struct *marks) {
  for (u32 r = 0; r < 3; r++) {
    u8 *code = *translation_cache_code_ptr(translation_cache, (cpu_branch_region_enum)r);
    u8 *secondary = *translation_cache_secondary_ptr(translation_cache, (cpu_branch_region_enum)r);
    // A region flushed on the way starts again from its ends: clear all of
    // what it now holds.
    u8 *from = code >= marks->code[r] ? marks->code[r]
                                      : translation_cache_region_start(translation_cache,
                                                                       (cpu_branch_region_enum)r);
    u8 *to = secondary <= marks->secondary[r]
                 ? marks->secondary[r]
                 : translation_cache_region_end(translation_cache, (cpu_branch_region_enum)r);
    if (code > from) __builtin___clear_cache((char *)from, (char *)code);
    if (to > secondary) __builtin___clear_cache((char *)secondary, (char *)to);
  }
}

// A flush that empties the region it is about to build in; the outermost
// lookup alone may do it, since nothing is half-built then.
void flush_full_region(cpu_struct *cpu, cpu_branch_region_enum region) {
  switch (region) {
    case CPU_BRANCH_REGION_ITCM:
      cpu_block_flush(cpu, 0x00000000);
      break;
    case CPU_BRANCH_REGION_MAIN_RAM:
      cpu_block_flush(cpu, 0x02000000);
      break;
    default:
      cpu_block_flush(cpu, 0x03000000);
      break;
  }
}

// A block over a rewritten word is guarded when nothing but its entry
// leads into it: a branch of its own back to its first word would skip
// the comparison at the resume point.
void mark_guarded_block(cpu_struct *cpu, cpu_block_struct *cpu_block, u32 pc, u32 thumb_mode) {
  if (!cpu_block_starts_at_rewritten_word(cpu->translation_cache, pc | thumb_mode)) return;
  if (cpu_block->block_flags & CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES) return;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++)
    if ((cpu_block->branch_targets[i].target_pc & ~1u) == pc) return;
  cpu_block->block_flags |= CPU_BLOCK_FLAG_GUARDED;
}

}  // namespace

// A branch to a block still being built (a loop's head further up the
// build) counts every flag as live, which would store them all before it.
// What the code at the target reads before writing it is enough: the scanned
// code is marked as translated, so that rewriting it drops this block too.
// An instruction with two links (a conditional branch as a cut block's last
// instruction, and the way on into the next block) hands over what either
// target reads.
static void narrow_flags_to_blocks_being_built(cpu_struct *cpu, cpu_block_struct *cpu_block,
                                               const cpu_block_guest_reader_struct *reader,
                                               const std::vector<u8> &flags_before_links) {
  u32 narrowed = 0;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    if (!target->delayed_target) continue;
    // A rewritten word's code may change under the link: every flag stays
    // live, and the word stays unmarked.
    if (cpu_block_starts_at_rewritten_word(cpu->translation_cache, target->target_pc)) continue;
    u32 scanned_bytes = 0;
    u32 read = cpu_block_flags_read_at(reader, is_arm9(cpu), target->target_pc, &scanned_bytes);
    cpu_block_fill_allocation(cpu, target->target_pc & ~1u, scanned_bytes);
    target->live_flags = static_cast<u8>(read);
    narrowed = 1;
  }
  if (!narrowed) return;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    const cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    if (target->delayed_target)
      cpu_block->instructions[target->block_internal_offset].live_flags = flags_before_links[i];
  }
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    const cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    if (target->internal_link_offset) continue;
    cpu_block->instructions[target->block_internal_offset].live_flags |= target->live_flags;
  }
}

u8 *cpu_block_create(cpu_struct *cpu, u32 pc, u32 thumb_mode) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  cpu_block_guest_reader_struct reader = {cpu, reader_load32, reader_load16,
                                          reader_code_bitmap_coarse};
  cpu_block_struct cpu_block;
  if (cpu_block_build(&cpu_block, translation_cache, &reader, is_arm9(cpu), pc, thumb_mode) !=
      CPU_BLOCK_BUILD_OK)
    return nullptr;

  // The block's worst case is held for it while its branch targets are
  // built, so that it still fits when its turn comes.
  cpu_branch_region_enum region = cpu_block_region_of_pc(is_arm9(cpu), pc);
  if (!translation_cache_region_has_room(translation_cache, region, cpu_block.instruction_length)) {
    cpu_block_free_instructions(&cpu_block);
    return nullptr;
  }
  u32 reserved = cpu_block_translation_bytes_needed(cpu_block.instruction_length);
  translation_cache->reserved_bytes[region] += reserved;

  // A guarded block's first word is compared on entry, not marked: stores
  // into it then leave every translation in place.
  mark_guarded_block(cpu, &cpu_block, pc, thumb_mode);
  u32 unmarked = (cpu_block.block_flags & CPU_BLOCK_FLAG_GUARDED) ? (thumb_mode ? 2u : 4u) : 0u;
  cpu_block_fill_allocation(cpu, pc + unmarked, 2u * cpu_block.halfword_length - unmarked);
  for (u32 run = 0; run < CPU_BLOCK_MAX_JOINED_RUNS && cpu_block.joined_at[run]; run++) {
    u32 run_end = run + 1 < CPU_BLOCK_MAX_JOINED_RUNS && cpu_block.joined_at[run + 1]
                      ? cpu_block.joined_at[run + 1]
                      : cpu_block.instruction_length;
    cpu_block_fill_allocation(cpu, cpu_block.joined_pc[run], 4u * (run_end - cpu_block.joined_at[run]));
  }
  std::vector<u8> flags_before_links(cpu_block.num_branch_targets);
  for (u32 i = 0; i < cpu_block.num_branch_targets; i++)
    flags_before_links[i] =
        cpu_block.instructions[cpu_block.branch_targets[i].block_internal_offset].live_flags;
  cpu_block_delayed_targets_struct *delayed = &translation_cache->delayed_targets;
  delayed->delayed_block_pc[delayed->delayed_block_position++] = pc | thumb_mode;
  cpu_block_resolve_links(cpu, &cpu_block, thumb_mode);
  delayed->delayed_block_position--;
  narrow_flags_to_blocks_being_built(cpu, &cpu_block, &reader, flags_before_links);

  // A flush on the way (only the outermost lookup flushes) has already
  // dropped the reservation together with the region's contents.
  if (translation_cache->reserved_bytes[region] >= reserved)
    translation_cache->reserved_bytes[region] -= reserved;
  cpu_block_liveness_analysis(&cpu_block);
  if (cpu_block.block_flags & CPU_BLOCK_FLAG_GUARDED) {
    // Links into the block may reach another translation of its first
    // word, which may read any register or flag.
    cpu_block.base_live_registers = CPU_LIVE_REGISTERS_ALL;
    cpu_block.base_live_flags = CPU_LIVE_FLAGS_ALL;
  }
  u8 *entry = cpu_translate_block(&cpu_block, cpu, pc, thumb_mode);
  cpu_block_free_instructions(&cpu_block);
  return entry;
}

u8 *cpu_block_lookup_recursive(cpu_struct *cpu, u32 pc) {
  u8 *entry = find_block(cpu, pc);
  if (entry) return entry;
  if (cpu->translation_cache->delayed_targets.delayed_block_position >= CPU_BLOCK_MAX_BUILD_DEPTH)
    return nullptr;
  entry = cpu_block_create(cpu, pc & ~1u, pc & 1);
  if (entry) insert_block(cpu, pc, entry);
  return entry;
}

void cpu_block_resolve_links(cpu_struct *cpu, cpu_block_struct *cpu_block, u32 thumb_mode) {
  cpu_block_resolve_links_with(cpu, cpu_block, thumb_mode, cpu_block_lookup_recursive);
}

namespace {

// The outermost lookup's part around building a block: a full region is
// emptied first, the builder's scratch state is reset, the branches to
// blocks built on the way are patched and the new code is cleaned. With
// alternative, an earlier translation at pc keeps its place in the lookup
// structures.
u8 *translate_at(cpu_struct *cpu, u32 pc, u32 alternative) {
  translation_cache_struct *translation_cache = cpu->translation_cache;
  u32 outermost = translation_cache->lookup_depth == 0;
  if (outermost) {
    cpu_branch_region_enum region = cpu_block_region_of_pc(is_arm9(cpu), pc & ~1u);
    if (translation_cache_region_needs_flush(translation_cache, region))
      flush_full_region(cpu, region);
  }
  region_marks_struct marks;
  remember_region_marks(translation_cache, &marks);
  if (outermost) {
    // Only the outermost lookup owns the scratch state; a lookup made
    // while delayed targets are being linked adds to it.
    translation_cache->translation_stack_pointer = translation_cache->translation_stack;
    translation_cache->delayed_targets.position = 0;
    translation_cache->delayed_targets.delayed_block_position = 0;
  }
  translation_cache->lookup_depth++;
  u8 *entry = cpu_block_create(cpu, pc & ~1u, pc & 1);
  if (entry && (!alternative || !find_block(cpu, pc))) insert_block(cpu, pc, entry);
  // Branches to blocks that were still being built are patched once,
  // by the outermost lookup, when all of them exist.
  if (outermost) cpu_translate_link_delayed_targets(cpu);
  translation_cache->lookup_depth--;
  clear_new_code(translation_cache, &marks);
  return entry;
}

}  // namespace

u8 *cpu_block_lookup_base(cpu_struct *cpu, u32 pc) {
  // ARM code is fetched from word addresses whatever the low bits of a jump.
  if (!(pc & 1)) pc &= ~3u;
  u8 *entry = find_block(cpu, pc);
  if (!entry) entry = translate_at(cpu, pc, 0);
  note_mini_hash(cpu, pc, entry);
  return entry;
}

u8 *cpu_block_translate_alternative(cpu_struct *cpu, u32 pc) {
  if (!(pc & 1)) pc &= ~3u;
  return translate_at(cpu, pc, 1);
}

u8 *cpu_block_prefetch_abort(cpu_struct *cpu, u32 pc) {
  cpu->pc = pc;
  execute_arm_raise_exception(cpu, ARM_CPU_EXCEPTION_PREFETCH_ABORT);
  // The abort handler returns with SUBS pc, lr, #4 to the instruction that
  // did not fetch.
  cpu->reg[14] = (pc & ~1u) + 4;
  return cpu_block_lookup_base(cpu, cpu->pc);
}

void cpu_block_load_pc(cpu_struct *cpu) {
  if (!cpu->block_resume_ptr) return;
  cpu_block_metadata_struct *record =
      *(cpu_block_metadata_struct **)(cpu->block_resume_ptr - 12);
  cpu->pc = record->pc;
}

#endif
