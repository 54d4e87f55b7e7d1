// A switch statement's dispatch, as a compiler writes it for ARM code:
//
//     cmp   rm, #N
//     ldrls pc, [pc, rm, lsl #2]      (or: bhi default; ldr pc, [pc, ...])
//     b     default
//     .word case_0 ... case_N
//
// Where the compare sits right before the load in the same block, rm is at
// most N whenever the load runs, so the load only ever reads the N + 1
// words after it. Those words are read at translation time and marked as
// translated code (a store to them drops this block, as it does for a
// folded literal), and the load becomes a host jump into a table of
// branches, one per case, each linked to the case's block like any direct
// branch (first to a stub that goes through the lookup, patched once the
// block exists). The ARM form's table holds the cases' host addresses
// instead, which the host's own LDR pc reads (the linking writes the
// address where the case is translated later). The dispatch then costs one
// host load of pc (an ADD to pc and a branch in the Thumb form) instead of
// the load's address test, its Thumb-bit test and the indirect lookup.
#include <initializer_list>

#include "cpu_translate_memory.h"
#include "memory.h"
#include "system.h"

namespace {

// Cases one table may hold: every case takes a stub of three words in the
// secondary area, which the room held for the compare and the load covers
// (a Thumb stub that sets rd takes five, which the room held for the Thumb
// form's five instructions covers).
const u32 jump_table_max_cases = 16;

u32 field(u32 opcode, u32 shift) { return (opcode >> shift) & 0xF; }

// LDR<cond> pc, [pc, rm, LSL #2]: pre-indexed, added, word, no write-back.
// rm is a register the host can index with (not sp, lr or pc).
u32 is_table_load(u32 opcode) { return (opcode & 0x0FFFFFF0) == 0x079FF100 && field(opcode, 0) < 13; }

// CMP rm, #imm with no condition; the immediate's value, or -1.
s64 compare_bound(u32 opcode, u32 rm) {
  if ((opcode & 0xFFFFF000) != (0xE3500000 | (rm << 16))) return -1;
  return guest_arm_immediate(opcode);
}

u32 is_branch_if_higher(u32 opcode) { return (opcode & 0xFF000000) == 0x8A000000; }

u32 entered_from_elsewhere(const cpu_instruction_struct *instruction) {
  return instruction->flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT;
}

// The highest index the load can see, from the instructions before it in
// this block, or -1 when nothing bounds it.
s64 table_bound(cpu_translate_struct *cpu_translate, u32 opcode) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  const cpu_instruction_struct *load = cpu_translate->current_instruction;
  u32 index = static_cast<u32>(load - cpu_block->instructions);
  u32 rm = field(opcode, 0);
  u32 condition = opcode >> 28;
  if (index < 1 || entered_from_elsewhere(load)) return -1;
  const cpu_instruction_struct *before = load - 1;
  // CMP rm, #N; LDRLS pc, ...: the load runs only when rm <= N unsigned.
  if (condition == ARM_COND_LS) return compare_bound(before->opcode, rm);
  // CMP rm, #N; BHI default; LDR pc, ...: the fall-through has rm <= N.
  if (condition == ARM_COND_AL && index >= 2 && is_branch_if_higher(before->opcode) &&
      !entered_from_elsewhere(before))
    return compare_bound((before - 1)->opcode, rm);
  return -1;
}

// Whether a word of main RAM was written after code there was translated
// (then the table is read at run time: it may change again).
u32 word_was_modified(translation_cache_struct *translation_cache, u32 address) {
  return (translation_cache->main_ram_modified_regions[(address & 0x3FFFFF) >> 7] >>
          ((address >> 2) & 31)) & 1;
}

u32 in_main_ram(u32 address) { return (address >> 24) == 2; }

// The cases' targets (bit 0 for Thumb) and the words themselves, or 0 when
// the table cannot be taken as it stands at translation time. A Thumb MOV
// to pc stays in Thumb state; an ARM load of pc takes it from bit 0.
u32 read_cases(cpu_translate_struct *cpu_translate, u32 table, u32 count, u32 *targets,
               u32 *words) {
  cpu_struct *cpu = cpu_translate->current_cpu;
  if (!in_main_ram(table) || !in_main_ram(table + 4 * count - 1)) return 0;
  for (u32 k = 0; k < count; k++) {
    u32 address = table + 4 * k;
    if (word_was_modified(cpu_translate->translation_cache, address)) return 0;
    u32 value = load_memory32(&cpu->memory_interface, address);
    u32 target = cpu_translate->thumb_mode ? (value | 1) : (value & 1) ? value : (value & ~3u);
    words[k] = value;
    // Main RAM's blocks are flushed together: a direct link stays inside.
    if (!in_main_ram(target & ~1u)) return 0;
    targets[k] = target;
  }
  return 1;
}

u32 read_guest32(void *context, u32 address) {
  return load_memory32(&static_cast<cpu_struct *>(context)->memory_interface, address);
}

u16 read_guest16(void *context, u32 address) {
  return load_memory16(&static_cast<cpu_struct *>(context)->memory_interface, address);
}

// The flags the jump into the cases must leave in memory: what a case's
// code may read before writing it (a short scan that follows unconditional
// branches, as the cases' way back to the dispatch; the scanned code is
// marked as translated, so rewriting it drops this block). Without this
// every flag counts as live at the computed jump.
u32 flags_for_dispatch(cpu_translate_struct *cpu_translate, const u32 *targets, u32 count) {
  cpu_struct *cpu = cpu_translate->current_cpu;
  cpu_block_guest_reader_struct reader = {cpu, read_guest32, read_guest16, nullptr};
  u32 live = 0;
  for (u32 k = 0; k < count; k++) {
    cpu_block_scanned_range_struct ranges[CPU_BLOCK_FLAG_SCAN_RANGES];
    u32 range_count = 0;
    live |= cpu_block_flags_read_along(&reader, 1, targets[k], ranges, &range_count);
    for (u32 r = 0; r < range_count; r++) cpu_block_fill_allocation(cpu, ranges[r].start, ranges[r].bytes);
  }
  return live;
}

// Which cases may read rd (the loaded word) before writing it: those get
// it set on the way in (and so do those entered at their budget test, see
// translate_thumb_dispatch). The scanned code is marked as translated, as
// for the flags.
void cases_reading_register(cpu_translate_struct *cpu_translate, const u32 *targets, u32 count, u32 rd,
                            u32 *reads) {
  cpu_struct *cpu = cpu_translate->current_cpu;
  cpu_block_guest_reader_struct reader = {cpu, read_guest32, read_guest16, nullptr};
  for (u32 k = 0; k < count; k++) {
    u32 bytes = 0;
    reads[k] = cpu_block_register_read_at(&reader, 1, targets[k], rd, &bytes);
    cpu_block_fill_allocation(cpu, targets[k] & ~1u, bytes);
  }
}

// A guest register's value that a Thumb case's way in sets (reg
// ARM_REG_NONE: none, as in the ARM form, whose load sets only pc).
struct loaded_word_struct {
  u8 reg;
  u32 value;
};

const loaded_word_struct no_loaded_word = {ARM_REG_NONE, 0};

void emit_loaded_word(u32 *&ptr, loaded_word_struct word) {
  if (word.reg == ARM_REG_NONE) return;
  arm_reg_enum reg = static_cast<arm_reg_enum>(word.reg);
  arm_emit_movw(ptr, reg, word.value & 0xFFFF);
  arm_emit_movt(ptr, reg, word.value >> 16);
}

// Out-of-line stub: the word (which the lookup's entry into the case at
// its budget test must leave set), r0 = the case's pc, then the lookup.
u32 *emit_lookup_stub(cpu_translate_struct *cpu_translate, u32 pc, loaded_word_struct word) {
  cpu_translate->translation_ptr_b -= word.reg == ARM_REG_NONE ? 3 : 5;
  u32 *stub = cpu_translate->translation_ptr_b;
  u32 *ptr = stub;
  emit_loaded_word(ptr, word);
  arm_emit_movw(ptr, ARM_REG_R0, pc & 0xFFFF);
  arm_emit_movt(ptr, ARM_REG_R0, pc >> 16);
  arm_emit_b(ptr, reinterpret_cast<const void *>(&block_indirect_branch));
  return stub;
}

// A case after the dispatch is entered past its budget test: the dispatch
// was reached through a block entry that tested it, and a way back to it
// is a backward branch, which tests it again.
u32 entered_past_budget_test(cpu_translate_struct *cpu_translate, u32 target) {
  return (target & ~1u) > cpu_translate->current_pc;
}

// Where a case's entry in the table leads: its block when it exists (see
// entered_past_budget_test), else a lookup stub (which sets `word`), and
// the entry at `entry` (a branch, or an address word) is left for the
// delayed-target linking to point at the block.
const void *case_target(cpu_translate_struct *cpu_translate, u32 target, u32 *entry, u32 address_word,
                        loaded_word_struct word) {
  translation_cache_struct *translation_cache = cpu_translate->translation_cache;
  u32 skip_prologue = entered_past_budget_test(cpu_translate, target);
  u8 *block = translation_cache_hash_lookup(translation_cache, target, 1);
  if (block) {
    if (skip_prologue) block += ARM_BLOCK_RESUME_OFFSET;
    cpu_translate_check_cleaned(block);
    return block;
  }
  cpu_block_delayed_targets_struct *delayed = &translation_cache->delayed_targets;
  if (delayed->position < CPU_BLOCK_DELAYED_TARGETS_SIZE) {
    cpu_branch_delayed_target_struct *later = &delayed->data[delayed->position++];
    later->backpatch_ptr = entry;
    later->pc = target;
    later->skip_prologue = static_cast<u8>(skip_prologue);
    later->address_word = static_cast<u8>(address_word);
  }
  return emit_lookup_stub(cpu_translate, target, word);
}

// One case's branch in the table; its stub, if it takes one, sets `word`.
void emit_case(cpu_translate_struct *cpu_translate, u32 target, loaded_word_struct word) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 *entry = ptr;
  arm_emit_b(ptr, case_target(cpu_translate, target, entry, 0, word));
}

// One case's word in the ARM form's table of host addresses, which the
// host's own LDR pc reads.
void emit_case_address(cpu_translate_struct *cpu_translate, u32 target) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 *entry = ptr;
  const void *destination = case_target(cpu_translate, target, entry, 1, no_loaded_word);
  arm_emit_word(ptr, static_cast<u32>(reinterpret_cast<uintptr_t>(destination)));
}

// The Thumb form, as converted: CMP rx, #N; BHI default; MOVS ri, rx, LSL #2;
// LDR rd, [rb, ri]; MOV pc, rd. The table's address is in rb, which the
// code cannot show; the value rb has while the block is translated (the
// runtime stored the guest registers before its lookup) is taken as the
// likely one, and the dispatch tests rb against it at run time.
struct thumb_dispatch_struct {
  u32 rb;
  u32 ri;
  u32 rd;
  u32 count;
};

u32 match_thumb_dispatch(cpu_translate_struct *cpu_translate, u32 opcode, thumb_dispatch_struct *dispatch) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  const cpu_instruction_struct *load = cpu_translate->current_instruction;
  u32 index = static_cast<u32>(load - cpu_block->instructions);
  if ((opcode & 0xFFF00FF0) != 0xE7900000 || index < 3 || index + 1 >= cpu_block->instruction_length)
    return 0;
  u32 rb = field(opcode, 16), rd = field(opcode, 12), ri = field(opcode, 0);
  const cpu_instruction_struct *jump = load + 1, *shift = load - 1, *bhi = load - 2, *cmp = load - 3;
  if (jump->opcode != (0xE1A0F000 | rd)) return 0;
  if ((shift->opcode & 0xFFFF0FF0) != 0xE1B00100 || field(shift->opcode, 12) != ri) return 0;
  if (!is_branch_if_higher(bhi->opcode)) return 0;
  for (const cpu_instruction_struct *step : {bhi, shift, load, jump})
    if (entered_from_elsewhere(step)) return 0;
  s64 bound = compare_bound(cmp->opcode, shift->opcode & 0xF);
  if (bound < 0 || bound >= jump_table_max_cases) return 0;
  // rd gets the loaded word in each case: it needs a host register of its own.
  if (rb >= 13 || ri >= 13 || rd >= 13 || cpu_translate_guest_home_reg[rd] == ARM_REG_NONE) return 0;
  *dispatch = {rb, ri, rd, static_cast<u32>(bound) + 1};
  return 1;
}

u32 jump_cost(cpu_translate_struct *cpu_translate) {
  system_struct *system = cpu_translate->current_cpu->system;
  return cpu_translate->current_instruction[1].cycles + (system ? system->cpu_cycle_adjustment : 0);
}

// Z set when reg holds value: TEQ with the value itself, or SUB of one
// part and TEQ with the other where it is the sum of two rotated
// immediates (a table in main RAM: 0x02000000 and an offset of one byte's
// span), else TEQ with the value loaded into a temporary. TEQ leaves V,
// the guest's, as it is.
void emit_compare_with(cpu_translate_struct *cpu_translate, arm_reg_enum reg, u32 value) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_imm_type high = arm_imm_rotated(0, 0), low = arm_imm_rotated(0, 0);
  if (arm_imm_try(value, &low)) {
    arm_emit_teq(ptr, reg, low);
    return;
  }
  arm_reg_enum temp = cpu_translate_allocate_temp_reg(cpu_translate);
  u32 split = 0;
  for (u32 shift = 0; shift < 32 && !split; shift += 2) {
    u32 part = value & (0xFFu << shift);
    split = part && arm_imm_try(part, &low) && arm_imm_try(value - part, &high);
  }
  if (split) {
    arm_emit_sub(ptr, temp, reg, high);
    arm_emit_teq(ptr, temp, low);
  } else {
    cpu_translate_load_imm32(cpu_translate, temp, value);
    arm_emit_teq(ptr, reg, arm_lsl(temp, 0));
  }
  cpu_translate_free_native_reg(cpu_translate, temp);
}

// The shift of the index that the dispatch left for later (see
// cpu_translate_defer_dispatch_shift), translated here as it stands.
u32 translating_deferred_shift = 0;

void emit_deferred_shift(cpu_translate_struct *cpu_translate, u32 deferred) {
  if (!deferred) return;
  cpu_instruction_struct *load = cpu_translate->current_instruction;
  cpu_translate->current_instruction = load - 1;
  translating_deferred_shift = 1;
  cpu_translate_alu_op(cpu_translate, load[-1].opcode);
  translating_deferred_shift = 0;
  cpu_translate->current_instruction = load;
  cpu_translate->reg_alloc.locked_regs = ARM_REG_LOCKED_MASK | cpu_translate->borrowed_regs;
}

// Emitted at the load, before its ordinary translation, which the MOV to pc
// follows: the way taken when rb holds another address. On the way out the
// load and the MOV are charged and rd gets its word in every case that
// reads it or is entered at its budget test (a slice that ends there
// leaves rd as the guest sees it, in a handler's pushes or a saved state);
// the others' lookup stubs set it too, as the lookup enters at the test.
// With the shift of the index deferred (rd the index too) and no case
// reading N, Z or C, the shift is made on the way on with another table
// alone, after the compare: the jump scales the index itself, the TEQ kept
// V, and the host flags need no keeping. Otherwise the shift comes first
// and the host flags ride across the compare in a temporary.
void translate_thumb_dispatch(cpu_translate_struct *cpu_translate, u32 opcode) {
  cpu_instruction_struct *load = cpu_translate->current_instruction;
  u32 deferred = cpu_translate->deferred_dispatch_shift == load;
  cpu_translate->deferred_dispatch_shift = nullptr;
  thumb_dispatch_struct dispatch;
  u32 table = 0;
  u32 targets[jump_table_max_cases], words[jump_table_max_cases];
  if (!match_thumb_dispatch(cpu_translate, opcode, &dispatch) ||
      ((table = cpu_translate->current_cpu->reg[dispatch.rb]) & 3) ||
      !read_cases(cpu_translate, table, dispatch.count, targets, words)) {
    emit_deferred_shift(cpu_translate, deferred);
    return;
  }
  cpu_block_fill_allocation(cpu_translate->current_cpu, table, 4 * dispatch.count);

  // The flags a case may read go to memory (as in the ARM form); the
  // compare with the guessed table (TEQ, which leaves V in the host flags
  // for the cases) changes N, Z and C: the host flags are kept in a
  // temporary and all go back for the way on with another table, which
  // stores what it needs itself.
  u32 *&ptr = cpu_translate->translation_ptr;
  u8 live_at_load = load->live_flags;
  u32 case_flags = live_at_load & flags_for_dispatch(cpu_translate, targets, dispatch.count);
  u32 reads_word[jump_table_max_cases];
  cases_reading_register(cpu_translate, targets, dispatch.count, dispatch.rd, reads_word);
  const u32 flags_nzc = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;
  if (case_flags & flags_nzc) {
    emit_deferred_shift(cpu_translate, deferred);
    deferred = 0;
  }
  u32 flags_cached = cpu_translate->flags_cached, flags_dirty = cpu_translate->flags_dirty;
  load->live_flags = static_cast<u8>(case_flags);
  cpu_translate_store_flags(cpu_translate);
  load->live_flags = live_at_load;
  cpu_translate_normalize_reg_allocation(cpu_translate);
  arm_reg_enum base = cpu_translate_allocate_src_reg(cpu_translate, dispatch.rb);
  arm_reg_enum index = cpu_translate_allocate_src_reg(cpu_translate, dispatch.ri);
  arm_reg_enum host_flags = static_cast<arm_reg_enum>(ARM_REG_NONE);
  if (!deferred) {
    host_flags = cpu_translate_allocate_temp_reg(cpu_translate);
    arm_emit_mrs(ptr, host_flags);
  }
  emit_compare_with(cpu_translate, base, table);
  u32 *other_table = ptr;
  arm_emit_b(ptr, other_table, ARM_COND_NE);
  cpu_translate_emit_cycle_charge(ptr, cpu_translate->cycle_counter + jump_cost(cpu_translate));
  // index is the case number (times 4 once shifted); each case takes four
  // words.
  arm_emit_add(ptr, ARM_REG_PC, ARM_REG_PC, arm_lsl(index, deferred ? 4 : 2));
  arm_emit_word(ptr, ARM_OPCODE_NOP);
  u8 rd = cpu_translate_guest_home_reg[dispatch.rd];
  for (u32 k = 0; k < dispatch.count; k++) {
    u32 *slot = ptr;
    loaded_word_struct word = {rd, words[k]};
    if (reads_word[k] || !entered_past_budget_test(cpu_translate, targets[k])) {
      emit_loaded_word(ptr, word);
      word = no_loaded_word;
    }
    emit_case(cpu_translate, targets[k], word);
    while (ptr < slot + 4) arm_emit_word(ptr, ARM_OPCODE_NOP);
  }
  cpu_translate_patch_skip(cpu_translate, other_table);
  if (deferred) {
    emit_deferred_shift(cpu_translate, deferred);
  } else {
    arm_emit_msr(ptr, host_flags);
    cpu_translate_free_native_reg(cpu_translate, host_flags);
  }
  cpu_translate->flags_cached = flags_cached;
  cpu_translate->flags_dirty = flags_dirty;
}

}  // namespace

// The LSLS ri, rx, #2 of a Thumb dispatch whose index register is also
// the loaded one (LSLS r2, r2, #2; LDR r2, [r5, r2]; MOV pc, r2): not
// translated in its place but by the dispatch at the load (before it when
// the dispatch does not take its form).
u32 cpu_translate_defer_dispatch_shift(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (!cpu_translate->thumb_mode || cpu_translate->cpu_type != ARM_CPU_TYPE_v5) return 0;
  if (translating_deferred_shift || (opcode & 0xFFFF0FF0) != 0xE1B00100) return 0;
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  cpu_instruction_struct *shift = cpu_translate->current_instruction;
  u32 index = static_cast<u32>(shift - cpu_block->instructions);
  if (index + 1 >= cpu_block->instruction_length) return 0;
  thumb_dispatch_struct dispatch;
  cpu_translate->current_instruction = shift + 1;
  u32 match = match_thumb_dispatch(cpu_translate, shift[1].opcode, &dispatch);
  cpu_translate->current_instruction = shift;
  if (!match || dispatch.ri != dispatch.rd || field(opcode, 0) != dispatch.ri) return 0;
  cpu_translate->deferred_dispatch_shift = shift + 1;
  return 1;
}

u32 cpu_translate_jump_table(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (cpu_translate->cpu_type != ARM_CPU_TYPE_v5) return 0;
  if (cpu_translate->thumb_mode) {
    translate_thumb_dispatch(cpu_translate, opcode);
    return 0;
  }
  if (!is_table_load(opcode) || !in_main_ram(cpu_translate->base_pc)) return 0;
  s64 bound = table_bound(cpu_translate, opcode);
  if (bound < 0 || bound >= jump_table_max_cases) return 0;
  u32 count = static_cast<u32>(bound) + 1;
  u32 table = cpu_translate->current_instruction->next_pc;
  u32 targets[jump_table_max_cases], words[jump_table_max_cases];
  if (!read_cases(cpu_translate, table, count, targets, words)) return 0;
  cpu_block_fill_allocation(cpu_translate->current_cpu, table, 4 * count);

  // The flags a case may read go to memory, and the cases start from the
  // block-boundary assignment. The way on when the load's condition fails
  // finds the flags as they were: neither the store nor the ADD changes
  // them, and the code after the dispatch stores what it needs itself.
  u32 *&ptr = cpu_translate->translation_ptr;
  cpu_instruction_struct *load = cpu_translate->current_instruction;
  u8 live_at_load = load->live_flags;
  u32 flags_cached = cpu_translate->flags_cached, flags_dirty = cpu_translate->flags_dirty;
  load->live_flags = static_cast<u8>(live_at_load & flags_for_dispatch(cpu_translate, targets, count));
  cpu_translate_store_flags(cpu_translate);
  load->live_flags = live_at_load;
  cpu_translate_normalize_reg_allocation(cpu_translate);
  u32 rm = field(opcode, 0);
  arm_reg_enum index = cpu_translate_allocate_src_reg(cpu_translate, rm);
  // pc reads as this LDR's address + 8: the table of the cases' host
  // addresses starts two words on, past the branch that the load's failed
  // condition takes.
  arm_emit_ldr(ptr, ARM_REG_PC, arm_addr_reg(ARM_REG_PC, arm_lsl(index, 2)),
               static_cast<arm_condition_enum>(opcode >> 28));
  u32 *skip = ptr;
  arm_emit_b(ptr, skip);
  for (u32 k = 0; k < count; k++) emit_case_address(cpu_translate, targets[k]);
  cpu_translate_patch_skip(cpu_translate, skip);
  cpu_translate->flags_cached = flags_cached;
  cpu_translate->flags_dirty = flags_dirty;
  return 1;
}
