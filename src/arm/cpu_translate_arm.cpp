// The block driver of the code generator: block head and metadata, the
// per-instruction loop with its flag cache and cycle charging, the block
// end sequences, direct links and their later patching, and PC-metadata.
#include <cstring>
#include <vector>

#include "cpu_translate.h"
#include "cpu_translate_snapshot.h"
#include "system.h"

namespace {

u32 depth = 0;

// Above this a pending charge is emitted before the next instruction; the
// largest instruction cost keeps the total below 65536.
constexpr u32 CPU_TRANSLATE_CYCLE_CHARGE_LIMIT = 0xF000;

u32 instruction_cost(cpu_translate_struct *cpu_translate, cpu_instruction_struct *instruction) {
  if (cpu_translate->cpu_type == ARM_CPU_TYPE_v5) {
    system_struct *system = cpu_translate->current_cpu->system;
    return instruction->cycles + (system ? system->cpu_cycle_adjustment : 0);
  }
  return instruction->cycles * 2u;
}

// A polling loop's pass runs every instruction up to its branch back (the
// exits are not taken) and enters the block again: the refill the block
// starts counting from and each instruction's cost. The charges along the
// way, wherever the translation makes them, add up to this.
u32 polling_pass_cycles(cpu_translate_struct *cpu_translate) {
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (!(cpu_block->block_flags & CPU_BLOCK_FLAG_POLLING_LOOP)) return 0;
  u32 last = 0;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++)
    if ((cpu_block->branch_targets[i].target_pc & ~1u) == cpu_block->base_pc)
      last = cpu_block->branch_targets[i].block_internal_offset;
  u32 cycles = cpu_block_initial_cycles(cpu_block, cpu_translate->cpu_type == ARM_CPU_TYPE_v5);
  for (u32 i = 0; i <= last; i++) cycles += instruction_cost(cpu_translate, &cpu_block->instructions[i]);
  return cycles;
}

const void *next_action_label(cpu_struct *cpu) {
  return cpu->type == ARM_CPU_TYPE_v5
             ? reinterpret_cast<const void *>(&arm_runtime_next_action_arm9_to_arm7)
             : reinterpret_cast<const void *>(&arm_runtime_next_action_arm7_to_event_update);
}

u32 count_pc_metadata(cpu_block_struct *cpu_block, u32 length) {
  u32 count = 0;
  for (u32 i = 0; i < length; i++)
    if (cpu_block->instructions[i].flags & CPU_INSTRUCTION_FLAG_MAY_NEED_PC) count++;
  return count;
}

// End of a block cut short (size limit, suspicious instruction, hot ITCM
// word): leave through the lookup at the next pc. The instructions since
// the last charge are still charged, or a long straight block would run for
// free and could hold a CPU far past its slice.
void emit_fall_out(cpu_translate_struct *cpu_translate, u32 next_pc, const void *routine) {
  cpu_translate_store_flags(cpu_translate);
  cpu_translate_map_r0(cpu_translate);
  cpu_translate_charge_cycles(cpu_translate);
  cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, next_pc);
  cpu_translate_normalize_reg_allocation(cpu_translate);
  arm_emit_b(cpu_translate->translation_ptr, routine);
}

// The way on out of a block cut before another block's entry links to that
// block and hands over what that block may read of the flags (link
// resolution's record of it), not what the last instruction's other link
// needs: a conditional branch there has stored its own target's flags on
// its own way (or all of them before it).
void narrow_flags_to_next_block(cpu_translate_struct *cpu_translate) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  const cpu_branch_target_struct *target = cpu_translate->current_branch_target;
  if (target >= cpu_block->branch_targets + cpu_block->num_branch_targets) return;
  if (target->internal_link_offset) return;
  if (target->target_pc != (cpu_translate->current_pc | cpu_translate->thumb_mode)) return;
  cpu_translate->current_instruction->live_flags = target->live_flags;
}

void emit_block_end(cpu_translate_struct *cpu_translate) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  u32 next_pc = cpu_translate->current_pc;
  switch (cpu_block->end_type) {
    case CPU_BLOCK_END_TYPE_BRANCH:
      break;
    case CPU_BLOCK_END_TYPE_REVERSE_BRANCH_ENTRY:
      cpu_translate_charge_cycles(cpu_translate);
      narrow_flags_to_next_block(cpu_translate);
      cpu_translate_direct_link(cpu_translate, ARM_COND_AL);
      break;
    case CPU_BLOCK_END_TYPE_HOT_ITCM:
      emit_fall_out(cpu_translate, next_pc & ~3u, reinterpret_cast<const void *>(&block_itcm_branch_arm));
      break;
    default:
      emit_fall_out(cpu_translate, next_pc | cpu_translate->thumb_mode,
                    reinterpret_cast<const void *>(&block_indirect_branch));
      break;
  }
}

// B<cond> (not BL): its link decides where its charge is made.
u32 conditional_b(u32 opcode) {
  return (opcode & 0x0F000000) == 0x0A000000 && (opcode >> 28) < ARM_COND_AL;
}

}  // namespace

u32 cpu_translate_head_charges = 1;

namespace {

// Where a joined run starts (see cpu_block_build): the cycles so far are
// what the B before it would have charged on its way into the run. With
// nothing but data processing and loads left, they are charged with the
// last run's B instead, and the loads' routines see the budget with them
// taken (as the deferred passes of a loop's copies), as they would after
// that B. Where a store is left (whose routine may leave the block), or
// the charges together would not fit the link's one SUBS, they are
// charged here.
void enter_joined_run(cpu_translate_struct *cpu_translate, u32 index) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  u32 rest = 0, store_left = 0;
  for (u32 i = index; i < cpu_block->instruction_length; i++) {
    rest += instruction_cost(cpu_translate, &cpu_block->instructions[i]);
    if (cpu_block->instructions[i].flags & CPU_INSTRUCTION_FLAG_MAY_NEED_PC) store_left = 1;
  }
  u32 before = cpu_translate->cycle_counter + cpu_translate->deferred_cycles;
  if (store_left || before + rest > 0xFF) {
    cpu_translate_charge_cycles(cpu_translate);
    return;
  }
  cpu_translate->deferred_cycles = before;
  cpu_translate->cycle_counter = 0;
}

void translate_one(cpu_translate_struct *cpu_translate, u32 index, u32 instruction_pc) {
  cpu_instruction_struct *instruction = &cpu_translate->cpu_block->instructions[index];
  if (cpu_block_starts_joined_run(cpu_translate->cpu_block, index)) enter_joined_run(cpu_translate, index);
  if (cpu_translate->fused_next) {
    // The load before it made this base step: its cost is all that is left.
    cpu_translate->fused_next = 0;
    cpu_translate->cycle_counter += instruction_cost(cpu_translate, instruction);
    instruction->translation_ptr = reinterpret_cast<u8 *>(cpu_translate->translation_ptr);
    cpu_translate->current_pc = instruction_pc + (cpu_translate->thumb_mode ? 2 : 4);
    return;
  }
  cpu_translate->current_instruction = instruction;
  // A long block of costly instructions charges on the way: one charge
  // holds at most 65535 cycles.
  if (cpu_translate->cycle_counter > CPU_TRANSLATE_CYCLE_CHARGE_LIMIT)
    cpu_translate_charge_cycles(cpu_translate);
  cpu_translate->cycle_counter += instruction_cost(cpu_translate, instruction);
  instruction->live_registers |= instruction->source_registers | instruction->dest_registers;
  // Flags the instruction itself reads are live before it: an internal
  // entry point stores them for the instruction that needs them.
  u32 live_after = instruction->live_flags;
  instruction->live_flags |= instruction->source_dest_flags & 0xF;
  if (instruction->flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT) {
    cpu_translate_store_flags(cpu_translate);
    cpu_translate_normalize_reg_allocation(cpu_translate);
  }
  // A conditional B or BL tests its condition on the host flags, which the
  // flag load before it puts there, and nothing emitted on its way out sets
  // them: it stores only the flags its target or the code after it reads.
  if ((instruction->opcode & 0x0E000000) == 0x0A000000 && (instruction->opcode >> 28) < ARM_COND_AL)
    instruction->live_flags = live_after;
  instruction->translation_ptr = reinterpret_cast<u8 *>(cpu_translate->translation_ptr);
  cpu_translate->back_edge_cycles = 0;
  cpu_translate->exit_charge_pending = 0;
  if (instruction->dest_registers & 0x8000) {
    // A loop's back edge charges in its stub, where the test of the
    // budget comes with the subtraction.
    u32 back_edge = cpu_translate_back_edge_charge(cpu_translate, instruction);
    if (back_edge) {
      cpu_translate->back_edge_cycles = back_edge;
      cpu_translate->cycle_counter = 0;
    } else if (conditional_b(instruction->opcode)) {
      cpu_translate->exit_charge_pending = 1;
    } else if (index + 1 == cpu_translate->head_charge_end) {
      cpu_translate->cycle_counter = 0;  // charged at the resume point
    } else {
      cpu_translate_charge_cycles(cpu_translate);
    }
  }
  cpu_translate->current_pc = instruction_pc + (cpu_translate->thumb_mode ? 2 : 4);
  cpu_translate_address_facts_before(cpu_translate);
  cpu_translate_instruction(cpu_translate);
  cpu_translate_address_facts_after(cpu_translate);
  cpu_translate->reg_alloc.locked_regs = ARM_REG_LOCKED_MASK | cpu_translate->borrowed_regs;
}

// Data processing that reads and writes registers and flags alone (no
// multiply, no PSR transfer, no pc).
u32 plain_data_processing(const cpu_instruction_struct *instruction) {
  u32 opcode = instruction->opcode;
  if ((opcode >> 28) == ARM_COND_NV || (instruction->dest_registers & 0x8000)) return 0;
  return cpu_translate_is_data_processing(opcode);
}

// A block that starts with plain data processing up to a jump that is no
// B (a switch's dispatch: ADD, CMP, LDRLS pc) charges those cycles at its
// resume point instead of right before the jump: nothing in between sees
// the budget, and no branch enters in between. A link that charges its
// own cycles with SUBS may then take this charge too and go on past it
// (cpu_translate_link.cpp), one host instruction less on the way in.
void emit_head_charge(cpu_translate_struct *cpu_translate) {
  cpu_translate->head_charge = 0;
  cpu_translate->head_charge_end = 0;
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  // A guarded block's resume point is its comparison, which every way in
  // must pass.
  if (!cpu_translate_head_charges || cpu_translate->thumb_mode ||
      (cpu_block->block_flags & (CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES | CPU_BLOCK_FLAG_GUARDED)))
    return;
  u32 cycles = cpu_translate->cycle_counter;
  for (u32 i = 0; i < cpu_block->instruction_length; i++) {
    cpu_instruction_struct *instruction = &cpu_block->instructions[i];
    if (instruction->flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT) return;
    cycles += instruction_cost(cpu_translate, instruction);
    if (instruction->dest_registers & 0x8000) {
      // A B's link may make its charge itself.
      if ((instruction->opcode & 0x0E000000) == 0x0A000000 || cycles > 0xFF) return;
      cpu_translate_emit_cycle_charge(cpu_translate->translation_ptr, cycles);
      cpu_translate->head_charge = cycles;
      cpu_translate->head_charge_end = i + 1;
      return;
    }
    if (!plain_data_processing(instruction)) return;
  }
}

// --- Pre-charged copies -----------------------------------------------------
//
// A short block that ends in a link taking the next entry's head charge
// (an interpreter's tail: the next op's LDRB, B back to the dispatch) gets
// a second translation after its own, made for links that charge its
// cycles and the head charge with their own: its way out is a plain B past
// that head charge, with no budget test of its own. A link whose SUBS of
// all three leaves the budget at 0 or more would have passed both tests
// on the way; otherwise it gives the copy's charge back and goes to the
// plain entry. The copy's loads that leave the fast path give the charge
// back too and go on in the plain code's slow path (the host state is the
// same there), so every routine sees the budget as the plain code has it.

}  // namespace

u32 cpu_translate_precharged_copies = 1;

namespace {

// Data processing and single unconditional loads, then an unconditional B:
// nothing that calls out but the loads' slow paths, nothing that reads the
// pc, no entry but the first.
u32 may_have_precharged_copy(const cpu_translate_struct *cpu_translate) {
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (!cpu_translate_precharged_copies || cpu_translate->thumb_mode || cpu_translate->cpu_type != ARM_CPU_TYPE_v5 ||
      cpu_translate->head_charge || cpu_block->end_type != CPU_BLOCK_END_TYPE_BRANCH)
    return 0;
  u32 length = cpu_block->instruction_length;
  if (length < 2 || length > 8 || cpu_block->joined_at[0] ||
      (cpu_block->block_flags & (CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES | CPU_BLOCK_FLAG_GUARDED)))
    return 0;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++)
    if (cpu_block->branch_targets[i].delayed_target) return 0;
  for (u32 i = 0; i < length; i++) {
    const cpu_instruction_struct *instruction = &cpu_block->instructions[i];
    u32 opcode = instruction->opcode;
    if (instruction->flags & (CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT | CPU_INSTRUCTION_FLAG_MAY_NEED_PC))
      return 0;
    if (i + 1 == length) return (opcode & 0xFF000000) == 0xEA000000;
    u32 single_load = (opcode & 0xFC100000) == 0xE4100000 && !(instruction->dest_registers & 0x8000);
    if (!single_load && !plain_data_processing(instruction)) return 0;
  }
  return 0;
}

// After the plain code: the copy from the state the plain code started
// in (before), kept when its loads and its way out line up with the plain
// code's; its offset and charge go to *offset and *precharge.
void translate_precharged_copy(cpu_translate_struct *cpu_translate, const cpu_translate_snapshot_struct &before,
                               u32 *offset, u32 *precharge) {
  *offset = 0;
  *precharge = 0;
  if (!cpu_translate->end_link_charge || cpu_translate->loop_deferral_broken ||
      cpu_translate->plain_slow_path_count > CPU_TRANSLATE_PRECHARGED_LOADS)
    return;
  cpu_translate_snapshot_struct finished;
  cpu_translate_take_snapshot(cpu_translate, &finished);
  cpu_translate_restore_keeping_code(cpu_translate, before);
  u32 *copy = cpu_translate->translation_ptr;
  cpu_translate->precharge = finished.saved.end_link_charge;
  cpu_translate->plain_slow_path_count = finished.saved.plain_slow_path_count;
  for (u32 i = 0; i < CPU_TRANSLATE_PRECHARGED_LOADS; i++)
    cpu_translate->plain_slow_paths[i] = finished.saved.plain_slow_paths[i];
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  for (u32 i = 0; i < cpu_block->instruction_length; i++)
    translate_one(cpu_translate, i, cpu_block_instruction_pc(cpu_block, i, 0));
  u32 lined_up = cpu_translate->copy_linked && !cpu_translate->loop_deferral_broken &&
                 cpu_translate->copy_slow_path_count == cpu_translate->plain_slow_path_count;
  u32 charge = cpu_translate->precharge;
  u32 bytes = static_cast<u32>(reinterpret_cast<u8 *>(copy) -
                               reinterpret_cast<u8 *>(cpu_translate->translation_ptr_code_base));
  if (!lined_up || bytes > 0xFFFF) {
    cpu_translate_take_back(cpu_translate, finished);
    return;
  }
  cpu_translate_restore_keeping_code(cpu_translate, finished);
  *offset = bytes;
  *precharge = charge;
}

// --- Guarded blocks ---------------------------------------------------------
//
// A block over a rewritten word (CPU_BLOCK_FLAG_GUARDED) carries two words
// before its metadata word: the word's host address in main RAM and the
// word it was built from. Its resume point, which every way into the block
// passes, compares them before anything else:
//   LDR r0, [pc, #-28]        the address
//   LDR r1, [pc, #-28]        the word built from
//   LDR(H) r0, [r0]
//   TEQ r0, r1                N and Z only: guest V stays in the host
//   BNE stub                  r0 = pc, r1 = entry, B block_guard_miss
// r0 and r1 hold no guest register at a block boundary. The BNE is later
// pointed at the next translation of the word (cpu_block_guard_miss).

void emit_guard_literals(cpu_struct *cpu, translation_cache_struct *translation_cache,
                         cpu_branch_region_enum region, u32 pc, u32 thumb_mode) {
  u8 **code_ptr = translation_cache_code_ptr(translation_cache, region);
  u32 *literals = reinterpret_cast<u32 *>(*code_ptr);
  const u8 *host = cpu->memory->main_ram + (pc & 0x3FFFFEu);
  u32 word;
  if (thumb_mode) {
    u16 half;
    memcpy(&half, host, 2);
    word = half;
  } else {
    memcpy(&word, host, 4);
  }
  literals[0] = static_cast<u32>(reinterpret_cast<uintptr_t>(host));
  literals[1] = word;
  *code_ptr = reinterpret_cast<u8 *>(literals + CPU_BLOCK_GUARD_LITERAL_WORDS);
}

void emit_guard(cpu_translate_struct *cpu_translate, u8 *entry, u32 pc) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_PC, -28));
  arm_emit_ldr(ptr, ARM_REG_R1, arm_addr_imm(ARM_REG_PC, -28));
  if (cpu_translate->thumb_mode) arm_emit_ldrh(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_R0, 0));
  else arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_R0, 0));
  arm_emit_teq(ptr, ARM_REG_R0, arm_lsl(ARM_REG_R1, 0));
  cpu_translate->translation_ptr_b -= 5;
  u32 *stub = cpu_translate->translation_ptr_b;
  u32 *q = stub;
  arm_emit_movw_movt(q, ARM_REG_R0, pc | cpu_translate->thumb_mode);
  arm_emit_movw_movt(q, ARM_REG_R1, static_cast<u32>(reinterpret_cast<uintptr_t>(entry)));
  arm_emit_b(q, reinterpret_cast<const void *>(&block_guard_miss));
  cpu_translate_note_written(stub, q);
  if (reinterpret_cast<u8 *>(ptr) != entry + CPU_BLOCK_GUARD_BRANCH_OFFSET) abort();
  arm_emit_b(ptr, stub, ARM_COND_NE);
}

void patch_internal_links(cpu_translate_struct *cpu_translate) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    if (!target->internal_link_offset || !target->backpatch_ptr) continue;
    arm_patch_branch(static_cast<u32 *>(target->backpatch_ptr),
                     cpu_block->instructions[target->internal_link_offset].translation_ptr);
  }
}

void fill_metadata(cpu_translate_struct *cpu_translate, cpu_block_metadata_struct *metadata,
                   u32 pc, u32 thumb_mode) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  metadata->next = nullptr;
  metadata->pc = pc | thumb_mode;
  metadata->base_live_registers = cpu_block->base_live_registers;
  metadata->base_live_flags = cpu_block->base_live_flags;
  metadata->head_charge = static_cast<u8>(cpu_translate->head_charge);
  metadata->length_and_flags = static_cast<u16>(
      (cpu_block->halfword_length & CPU_BLOCK_LENGTH_MASK) |
      (((cpu_block->block_flags | thumb_mode) & 0xF) << CPU_BLOCK_FLAGS_SHIFT));
  metadata->translated_length = static_cast<u16>(
      reinterpret_cast<u8 *>(cpu_translate->translation_ptr) - metadata->block_entry);
  metadata->pc_metadata = cpu_translate->pc_metadata_ptr;
  metadata->precharged_offset = 0;
  metadata->precharge = 0;
  metadata->guard_depth = (cpu_block->block_flags & CPU_BLOCK_FLAG_GUARDED) ? 1 : 0;
}

}  // namespace

void cpu_translate_charge_cycles(cpu_translate_struct *cpu_translate) {
  u32 cycles = cpu_translate->cycle_counter + cpu_translate->deferred_cycles;
  if (cycles) cpu_translate_emit_cycle_charge(cpu_translate->translation_ptr, cycles);
  cpu_translate->cycle_counter = 0;
  cpu_translate->deferred_cycles = 0;
}

void cpu_translate_setup_memory_map_offset(cpu_translate_struct *cpu_translate,
                                           u32 memory_map_offset) {
  cpu_translate_memory_map_offset_struct split =
      cpu_translate_split_memory_map_offset(memory_map_offset);
  cpu_translate->memory_map_offset = memory_map_offset;
  cpu_translate->memory_map_offset_value = split.value;
  cpu_translate->memory_map_offset_shift = split.rotation;
}

void cpu_translate_set_cycles_remaining(cpu_translate_struct *cpu_translate) {
  arm_emit_str(cpu_translate->translation_ptr, ARM_REG_CR,
               arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_CYCLES_REMAINING));
}

u8 *cpu_translate_block(cpu_block_struct *cpu_block, cpu_struct *cpu, u32 pc, u32 thumb_mode) {
  if (depth >= CPU_TRANSLATE_MAX_DEPTH) {
    printf("FATAL: block translation nested deeper than %d at %x\n", CPU_TRANSLATE_MAX_DEPTH, pc);
    fflush(stdout);
    return nullptr;
  }
  depth++;
  cpu_translate_struct cpu_translate;
  translation_cache_struct *translation_cache = cpu->translation_cache;
  u32 arm9 = cpu->type == ARM_CPU_TYPE_v5;
  cpu_branch_region_enum region = cpu_block_region_of_pc(arm9, pc);

  cpu_translate.translation_cache = translation_cache;
  cpu_translate.cpu_block = cpu_block;
  cpu_translate.current_cpu = cpu;
  cpu_translate.cpu_type = cpu->type;
  cpu_translate.thumb_mode = static_cast<u8>(thumb_mode);
  cpu_translate.base_pc = pc;
  cpu_translate.current_instruction = nullptr;
  cpu_translate.back_edge_cycles = 0;
  cpu_translate.exit_charge_pending = 0;
  cpu_translate_setup_memory_map_offset(&cpu_translate, 0);

  cpu_translate.loop_copy = 0;
  cpu_translate.loop_copies = 0;
  cpu_translate.copy_exit_count = 0;
  cpu_translate.loop_defers = 0;
  cpu_translate.deferred_cycles = 0;
  cpu_translate.loop_deferral_broken = 0;
  cpu_translate.store_pad_count = 0;
  cpu_translate.store_told = 0;
  cpu_translate.borrowed_regs = 0;
  cpu_translate.bare_borrowed_stores = 0;
  cpu_translate.loop_head = nullptr;
  cpu_translate.fused_next = 0;
  cpu_translate.value_count = 0;
  cpu_translate_forget_address_facts(&cpu_translate);
  cpu_translate.fact_site_count = 0;
  cpu_translate.facts_off = 0;
  cpu_translate.checked_copy = 0;
  cpu_translate.checked_mismatch = 0;
  cpu_translate.scaled_transfer = nullptr;
  cpu_translate.deferred_dispatch_shift = nullptr;
  cpu_translate.pc_metadata_count = count_pc_metadata(cpu_block, cpu_block->instruction_length);
  u32 doubled_body = cpu_translate_doubled_loop_length(&cpu_translate);
  // The copies beyond the first, twice as many again for the copies that
  // borrow registers (tested and untested), and the copies' store pads
  // (cpu_translate_loop.cpp).
  if (doubled_body)
    cpu_translate.pc_metadata_count +=
        (4 * cpu_translate.loop_copies - 1) * count_pc_metadata(cpu_block, doubled_body);
  cpu_block_metadata_struct *metadata;
  u32 guarded = (cpu_block->block_flags & CPU_BLOCK_FLAG_GUARDED) != 0;
  u8 *literals = *translation_cache_code_ptr(translation_cache, region);
  if (guarded) emit_guard_literals(cpu, translation_cache, region, pc, thumb_mode);
  u8 *entry = translation_cache_allocate_block(translation_cache, region,
                                               cpu_translate.pc_metadata_count, &metadata);
  u32 *secondary_top = reinterpret_cast<u32 *>(metadata + 1);
  cpu_translate.pc_metadata_ptr = metadata->pc_metadata;
  cpu_translate.current_pc_metadata_ptr = metadata->pc_metadata;
  cpu_translate.translation_ptr_b = metadata->pc_metadata;
  cpu_translate.translation_ptr_code_base = reinterpret_cast<u32 *>(entry);
  cpu_translate.translation_ptr = reinterpret_cast<u32 *>(entry + 4);
  arm_emit_bl(cpu_translate.translation_ptr, next_action_label(cpu), ARM_COND_MI);
  if (guarded) emit_guard(&cpu_translate, entry, pc);

  cpu_translate_initial_reg_allocation(&cpu_translate.reg_alloc);
  cpu_translate.flags_cached = ARM_CACHED_FLAGS_V;
  cpu_translate.flags_dirty = 0;
  cpu_translate.current_branch_target = cpu_block->branch_targets;
  cpu_translate.cycle_counter = cpu_block_initial_cycles(cpu_block, arm9);
  cpu_translate.polling_pass_cycles = polling_pass_cycles(&cpu_translate);

  if (doubled_body) {
    cpu_translate.head_charge = 0;
    cpu_translate.head_charge_end = 0;
  } else {
    emit_head_charge(&cpu_translate);
  }

  cpu_translate.precharge = 0;
  cpu_translate.plain_slow_path_count = 0;
  cpu_translate.copy_slow_path_count = 0;
  cpu_translate.end_link_charge = 0;
  cpu_translate.copy_linked = 0;
  cpu_translate_snapshot_struct before;
  u32 copied = !doubled_body && may_have_precharged_copy(&cpu_translate);
  if (copied) cpu_translate_take_snapshot(&cpu_translate, &before);

  u32 first = 0;
  if (doubled_body && cpu_translate_doubled_loop(&cpu_translate, doubled_body, translate_one)) first = doubled_body;
  for (u32 i = first; i < cpu_block->instruction_length; i++)
    translate_one(&cpu_translate, i, cpu_block_instruction_pc(cpu_block, i, thumb_mode));
  emit_block_end(&cpu_translate);
  if (first) cpu_translate_borrowing_loop(&cpu_translate, translate_one);
  u32 precharged_offset = 0, precharge = 0;
  if (copied) translate_precharged_copy(&cpu_translate, before, &precharged_offset, &precharge);

  fill_metadata(&cpu_translate, metadata, pc, thumb_mode);
  metadata->precharged_offset = static_cast<u16>(precharged_offset);
  metadata->precharge = static_cast<u8>(precharge);
  *translation_cache_code_ptr(translation_cache, region) =
      reinterpret_cast<u8 *>(cpu_translate.translation_ptr);
  *translation_cache_secondary_ptr(translation_cache, region) =
      reinterpret_cast<u8 *>(cpu_translate.translation_ptr_b);
  cpu_translate_note_written(literals, cpu_translate.translation_ptr);
  cpu_translate_note_written(cpu_translate.translation_ptr_b, secondary_top);
  patch_internal_links(&cpu_translate);

  cpu_translate_clean_range(literals, cpu_translate.translation_ptr);
  cpu_translate_clean_range(cpu_translate.translation_ptr_b, secondary_top);
  depth--;
  return entry;
}

// --- Flags ----------------------------------------------------------------

void cpu_translate_load_flags(cpu_translate_struct *cpu_translate, u32 read_flags) {
  if ((read_flags & ~cpu_translate->flags_cached) == 0) return;
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_reg_enum temp = cpu_translate_allocate_temp_reg(cpu_translate);
  arm_emit_ldr(ptr, temp, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
  u32 live = cpu_translate->current_instruction->live_flags;
  u32 keep = cpu_translate->flags_cached & (read_flags | live | ARM_CACHED_FLAGS_V);
  // Flags already in the host keep their values, and so does Q, which lives
  // nowhere else.
  arm_imm_type mask = arm_imm_rotated(0, 0);
  arm_imm_try(arm_cached_flags_psr_bits(keep) | 0x08000000, &mask);
  arm_reg_enum host = cpu_translate_allocate_temp_reg(cpu_translate);
  arm_emit_mrs(ptr, host);
  arm_emit_and(ptr, host, host, mask);
  arm_emit_bic(ptr, temp, temp, mask);
  arm_emit_orr(ptr, temp, temp, host);
  cpu_translate_free_native_reg(cpu_translate, host);
  arm_emit_msr(ptr, temp);
  cpu_translate_free_native_reg(cpu_translate, temp);
  cpu_translate->flags_cached = ARM_CACHED_FLAGS_ALL;
}

void cpu_translate_store_flags(cpu_translate_struct *cpu_translate) {
  u32 live = cpu_translate->current_instruction ? cpu_translate->current_instruction->live_flags
                                                : ARM_CACHED_FLAGS_ALL;
  u32 nzc = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;
  u32 store = cpu_translate->flags_cached & cpu_translate->flags_dirty & live & nzc;
  // The APSR word itself (MRS, STR) when the host holds every live flag of
  // the three: a dead flag's stored value is never read, and a cached clean
  // one equals what is stored already. Only a live flag that lives in
  // native_flags alone needs the word read back and merged.
  u32 live_only_stored = live & nzc & ~cpu_translate->flags_cached;
  if (store && !live_only_stored) {
    // Only bits 29-31 of native_flags are read back; the others carry no
    // meaning.
    arm_reg_enum temp = cpu_translate_allocate_temp_reg(cpu_translate);
    arm_emit_mrs(cpu_translate->translation_ptr, temp);
    arm_emit_str(cpu_translate->translation_ptr, temp, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
    cpu_translate_free_native_reg(cpu_translate, temp);
  } else if (store) {
    u32 keep_stored = (live & nzc & ~store) != 0;
    arm_reg_enum temp = cpu_translate_allocate_temp_reg(cpu_translate);
    cpu_translate_emit_flag_store(cpu_translate->translation_ptr, temp, store, keep_stored,
                                  CPU_OFFSET_NATIVE_FLAGS);
    cpu_translate_free_native_reg(cpu_translate, temp);
  }
  cpu_translate->flags_cached = ARM_CACHED_FLAGS_V;
  cpu_translate->flags_dirty = 0;
}

// --- Emission helpers -----------------------------------------------------

u32 *cpu_translate_emit_skip(cpu_translate_struct *cpu_translate, arm_condition_enum condition) {
  u32 *skip = cpu_translate->translation_ptr;
  arm_emit_b(cpu_translate->translation_ptr, skip, arm_condition_invert(condition));
  return skip;
}

void cpu_translate_patch_skip(cpu_translate_struct *cpu_translate, u32 *skip) {
  arm_patch_branch(skip, cpu_translate->translation_ptr);
}

void cpu_translate_emit_call(cpu_translate_struct *cpu_translate, const void *routine,
                             arm_condition_enum condition) {
  arm_emit_bl(cpu_translate->translation_ptr, routine, condition);
}

void cpu_translate_store_pc_metadata(cpu_translate_struct *cpu_translate) {
  u32 reserved_end = cpu_translate->pc_metadata_count;
  u32 used = static_cast<u32>(cpu_translate->current_pc_metadata_ptr - cpu_translate->pc_metadata_ptr);
  u32 translation_ptr_delta = static_cast<u32>(cpu_translate->translation_ptr -
                                               cpu_translate->translation_ptr_code_base);
  // A joined run may lie before the block (see cpu_block_build).
  u32 pc_delta = cpu_translate->current_pc - cpu_translate->base_pc;
  if (used >= reserved_end) {
    printf("FATAL: went past metadata storage of %d for block @ %p (%x)\n", reserved_end,
           static_cast<void *>(cpu_translate->translation_ptr_code_base), cpu_translate->current_pc);
    fflush(stdout);
    return;
  }
  if (static_cast<s32>(pc_delta) < -0x8000 || static_cast<s32>(pc_delta) > 0x7FFF) {
    printf("FATAL: pc_delta in stored PC metadata is %x\n", pc_delta);
    fflush(stdout);
    return;
  }
  if (translation_ptr_delta > 0xFFFF) {
    printf("FATAL: translation_ptr_delta in stored PC metadata is %x\n", translation_ptr_delta);
    fflush(stdout);
    return;
  }
  *cpu_translate->current_pc_metadata_ptr++ = cpu_pc_metadata_word(translation_ptr_delta, pc_delta);
}
