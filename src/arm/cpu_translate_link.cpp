// Links between blocks: direct branches to translated targets, branches
// through the runtime's lookups, branches to targets still being built
// (patched later), and the cache maintenance every written range needs.
#include <vector>

#include "cpu_translate.h"

namespace {

// Out-of-line stub in the block's secondary area: r0 = pc, then the
// indirect lookup. An unresolved branch points here until it is patched,
// so a branch whose target never gets built still goes somewhere sound.
u32 *emit_secondary_stub(cpu_translate_struct *cpu_translate, u32 pc, const void *routine) {
  cpu_translate->translation_ptr_b -= 3;
  u32 *stub = cpu_translate->translation_ptr_b;
  u32 *ptr = stub;
  arm_emit_movw(ptr, ARM_REG_R0, pc & 0xFFFF);
  arm_emit_movt(ptr, ARM_REG_R0, pc >> 16);
  arm_emit_b(ptr, routine);
  return stub;
}

const void *itcm_routine(u32 target_pc) {
  return (target_pc & 1) ? reinterpret_cast<const void *>(&block_itcm_branch_thumb)
                         : reinterpret_cast<const void *>(&block_itcm_branch_arm);
}

// A loop's back edge to the entry of its own block: what the entry needs
// of the flags is this block's base_live_flags. When none of the flags
// only the host holds is read there, the flags are not stored: the loop
// body overwrites them first, and the fall-through keeps them cached.
u32 branches_to_own_entry_without_live_flags(cpu_translate_struct *cpu_translate,
                                             const cpu_branch_target_struct *target) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (target >= cpu_block->branch_targets + cpu_block->num_branch_targets) return 0;
  if (target->internal_link_offset || target->target_pc != (cpu_translate->base_pc | cpu_translate->thumb_mode))
    return 0;
  u32 link_flags = CPU_BRANCH_FLAG_SKIP_PROLOGUE | CPU_BRANCH_FLAG_ITCM_TARGET | CPU_BRANCH_FLAG_CROSS_REGION_TARGET;
  if (target->flags & link_flags) return 0;
  u32 nzc = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;
  return (cpu_translate->flags_cached & cpu_translate->flags_dirty & cpu_block->base_live_flags & nzc) == 0;
}

// Where a link to the entry of a block whose code reads no flag at all
// (V included) goes: the block under construction itself (a loop's back
// edge), or a block already translated. Null when the link is not one.
u32 *flag_free_entry(cpu_translate_struct *cpu_translate, const cpu_branch_target_struct *target) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (target >= cpu_block->branch_targets + cpu_block->num_branch_targets) return nullptr;
  u32 link_flags = CPU_BRANCH_FLAG_SKIP_PROLOGUE | CPU_BRANCH_FLAG_ITCM_TARGET | CPU_BRANCH_FLAG_CROSS_REGION_TARGET;
  if (target->internal_link_offset || (target->flags & link_flags)) return nullptr;
  if (target->target_pc == (cpu_translate->base_pc | cpu_translate->thumb_mode))
    return cpu_block->base_live_flags ? nullptr : cpu_translate->translation_ptr_code_base;
  if (!target->translated_block) return nullptr;
  u8 *entry = static_cast<u8 *>(target->translated_block);
  if (cpu_block_metadata_of_entry(entry)->base_live_flags) return nullptr;
  return reinterpret_cast<u32 *>(entry);
}

// The charge an entry makes at its resume point (see
// cpu_translate_emit_head_charge) that a link may make for it, or 0.
u32 head_charge_of(cpu_translate_struct *cpu_translate, u32 *entry, u32 cycles) {
  u32 head = entry == cpu_translate->translation_ptr_code_base
                 ? cpu_translate->head_charge
                 : cpu_block_metadata_of_entry(reinterpret_cast<u8 *>(entry))->head_charge;
  return cycles + head <= 0xFF ? head : 0;
}

// The pre-charged copy of an entry (see cpu_translate_arm.cpp) a link
// charging cycles may go to, with its charge in *precharge; null when
// there is none or the sum does not fit one SUBS.
u32 *precharged_copy_of(cpu_translate_struct *cpu_translate, u32 *entry, u32 cycles, u32 *precharge) {
  if (entry == cpu_translate->translation_ptr_code_base) return nullptr;
  const cpu_block_metadata_struct *metadata = cpu_block_metadata_of_entry(reinterpret_cast<u8 *>(entry));
  if (!metadata->precharge || cycles + metadata->precharge > 0xFF) return nullptr;
  *precharge = metadata->precharge;
  return entry + metadata->precharged_offset / 4;
}

// Words of the link below.
u32 charging_link_words(u32 head) { return head ? 4 : 3; }

// SUBS of the cycles with the copy's charge: while the budget lasts for
// both, into the copy, which tests it no more; else the copy's charge
// given back and into the entry's marker, whose test of r10 sees the
// budget as the plain link's SUBS leaves it, and the plain code after it.
void emit_precharged_link(u32 *&ptr, u32 cycles, u32 *entry, u32 *copy, u32 precharge) {
  arm_emit_subs(ptr, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(cycles + precharge), 0));
  arm_emit_b(ptr, copy, ARM_COND_PL);
  arm_emit_add(ptr, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(precharge), 0));
  arm_emit_b(ptr, entry);
}

// SUBS of the cycles, then past the entry's budget test while the budget
// lasts, else into its test and call (on the flags the SUBS left). With
// the entry's head charge (head) the SUBS takes it too and the way on goes
// past it; where the budget runs out with it, the head is given back and
// the way goes to the entry's marker, whose test of r10 sees the budget as
// the plain link's SUBS leaves it: on past the test to the head charge, or
// into the call.
void emit_charging_link(u32 *&ptr, u32 cycles, u32 *entry, u32 head) {
  arm_emit_subs(ptr, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(cycles + head), 0));
  if (head) {
    arm_emit_b(ptr, entry + ARM_BLOCK_RESUME_OFFSET / 4 + 1, ARM_COND_PL);
    arm_emit_add(ptr, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(head), 0));
    arm_emit_b(ptr, entry);
    return;
  }
  arm_emit_b(ptr, entry + ARM_BLOCK_RESUME_OFFSET / 4, ARM_COND_PL);
  arm_emit_b(ptr, entry + 1);
}

// The last copy's way out: the charge of its pass (with the round's
// deferred ones), where the earlier copies' exits, their passes charged
// already, join.
void join_copy_exits(cpu_translate_struct *cpu_translate, u32 charge) {
  u32 *&ptr = cpu_translate->translation_ptr;
  cpu_translate_emit_cycle_charge(ptr, charge);
  cpu_translate->deferred_cycles = 0;
  for (u32 i = 0; i < cpu_translate->copy_exit_count; i++) arm_patch_branch(cpu_translate->copy_exits[i], ptr);
  cpu_translate->copy_exit_count = 0;
}

// A link to an entry whose code reads no flags: the cycles are charged with
// SUBS, whose flags decide between the entry's resume point and its budget
// call. Two host instructions where a plain charge, the branch and the
// entry's test take four. A conditional link does it in a stub in the
// secondary area and the fall-through charges after the branch.
void emit_back_edge(cpu_translate_struct *cpu_translate, arm_condition_enum condition,
                    cpu_branch_target_struct *target) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 cycles = cpu_translate->back_edge_cycles;
  u32 own_entry = target->target_pc == (cpu_translate->base_pc | cpu_translate->thumb_mode);
  u32 copied_back_edge = cpu_translate->loop_copy && own_entry && condition != ARM_COND_AL;
  if (copied_back_edge && cpu_translate->loop_copy < cpu_translate->loop_copies) {
    // A loop body's copy before the last charges its pass (no budget
    // test), then goes on into the next copy, or out past the last copy's
    // way-out charge (patched when that is written).
    if (cpu_translate->loop_head) cpu_translate->borrow_back_edges++;
    if (cpu_translate->loop_defers) {
      // The pass is charged with the round's others: on the way out, in
      // a stub, or at the last copy's back edge.
      cpu_translate->deferred_cycles += cycles;
      if (cpu_translate->deferred_cycles + cycles > 0xFF) cpu_translate->loop_deferral_broken = 1;
      cpu_translate->translation_ptr_b -= 3;
      u32 *stub = cpu_translate->translation_ptr_b;
      u32 *q = stub;
      cpu_translate_emit_cycle_charge(q, cpu_translate->deferred_cycles);
      cpu_translate->copy_exits[cpu_translate->copy_exit_count++] = q;
      arm_emit_b(q, q);
      arm_emit_b(ptr, stub, arm_condition_invert(condition));
    } else {
      cpu_translate_emit_cycle_charge(ptr, cycles);
      cpu_translate->copy_exits[cpu_translate->copy_exit_count++] = ptr;
      arm_emit_b(ptr, ptr, arm_condition_invert(condition));
    }
    cpu_translate->back_edge_cycles = 0;
    cpu_translate->current_branch_target++;
    return;
  }
  // The passes of a loop round not charged yet go with this charge.
  u32 charge = cycles + cpu_translate->deferred_cycles;
  if (charge > 0xFF) {
    cpu_translate->loop_deferral_broken = 1;
    charge = cycles;
  }
  u32 *entry = flag_free_entry(cpu_translate, target);
  if (!own_entry) cpu_translate_check_cleaned(entry);
  // The link already goes to the entry: nothing to patch later.
  if (target->delayed_target) target->delayed_target->backpatch_ptr = nullptr;
  target->backpatch_ptr = ptr;
  u32 head = head_charge_of(cpu_translate, entry, charge);
  u32 precharge = 0;
  u32 *copy = head || condition != ARM_COND_AL || cpu_translate->loop_head
                  ? nullptr
                  : precharged_copy_of(cpu_translate, entry, charge, &precharge);
  if (condition == ARM_COND_AL && cpu_translate->precharge && head && !own_entry) {
    // The pre-charged copy's way out: its charge and the head's are made.
    arm_emit_b(ptr, entry + ARM_BLOCK_RESUME_OFFSET / 4 + 1);
    cpu_translate->copy_linked = charge + head == cpu_translate->precharge;
    cpu_translate->deferred_cycles = 0;
  } else if (condition == ARM_COND_AL && copy) {
    emit_precharged_link(ptr, charge, entry, copy, precharge);
    cpu_translate->deferred_cycles = 0;
  } else if (condition == ARM_COND_AL) {
    if (head && !own_entry) cpu_translate->end_link_charge = charge + head;
    emit_charging_link(ptr, charge, entry, head);
    cpu_translate->deferred_cycles = 0;
  } else if (cpu_translate->loop_head && copied_back_edge) {
    // A loop that borrows registers goes on past its loads; the way out
    // to the budget's call gives the guest registers back first.
    cpu_translate->translation_ptr_b -= 5;
    u32 *stub = cpu_translate->translation_ptr_b;
    u32 *q = stub;
    arm_emit_subs(q, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(charge), 0));
    arm_emit_b(q, cpu_translate->loop_head, ARM_COND_PL);
    cpu_translate_emit_borrow_restore(q);
    arm_emit_b(q, entry + 1);
    cpu_translate_note_written(stub, q);
    arm_emit_b(ptr, stub, condition);
    cpu_translate->borrow_back_edges++;
    if (cpu_translate->copy_exit_count) {
      join_copy_exits(cpu_translate, charge);
      cpu_translate->loop_join = ptr;
    }
  } else {
    cpu_translate->translation_ptr_b -= charging_link_words(head);
    u32 *stub = cpu_translate->translation_ptr_b;
    u32 *q = stub;
    emit_charging_link(q, charge, entry, head);
    cpu_translate_note_written(stub, q);
    arm_emit_b(ptr, stub, condition);
    if (copied_back_edge && cpu_translate->copy_exit_count) {
      join_copy_exits(cpu_translate, charge);
    } else {
      // The way on goes on counting: the same cycles are charged at its
      // next charge, as for any instruction before it.
      cpu_translate->cycle_counter = cycles;
    }
  }
  cpu_translate->back_edge_cycles = 0;
  cpu_translate->current_branch_target++;
}

// The back edge of a loop that may end the slice: when no store of the
// iteration changed memory (the slot is still 0), the remaining cycles
// become -1 and the entry's cycle test ends the slice; the slot is cleared
// for the next iteration either way. No flags change: the mask is
// ~((x | -x) asr 31), all ones for x = 0. After the normalization host r0
// and r1 hold no guest register.
void emit_silent_iteration_test(u32 *&ptr, arm_condition_enum condition) {
  arm_address_type slot = arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * CPU_SAVE_SPACE_LOOP_CHANGED);
  arm_emit_ldr(ptr, ARM_REG_R0, slot);
  arm_emit_rsb(ptr, ARM_REG_R1, ARM_REG_R0, arm_imm(0));
  arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, arm_lsl(ARM_REG_R1, 0));
  arm_emit_mvn(ptr, ARM_REG_R0, arm_shift_imm(ARM_REG_R0, ARM_SHIFT_ASR, 31));
  arm_emit_orr(ptr, ARM_REG_CR, ARM_REG_CR, arm_lsl(ARM_REG_R0, 0), condition);
  arm_emit_mov(ptr, ARM_REG_R0, arm_imm(0));
  arm_emit_str(ptr, ARM_REG_R0, slot);
}

// The flags a link must store (cached in the host, changed since the last
// store, read by its target or the code after it).
u32 flags_to_store(const cpu_translate_struct *cpu_translate) {
  u32 nzc = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;
  return cpu_translate->flags_cached & cpu_translate->flags_dirty &
         cpu_translate->current_instruction->live_flags & nzc;
}

// A conditional link to another block's entry (already translated or still
// to come) whose flags must be stored: the store is made on the way taken
// only, so that the way on, which stays in this block with the flags still
// in the host, pays nothing for it. A loop's exit test to code that reads
// the flags (a function's return counts every flag as live) stored them in
// every iteration before.
u32 stores_flags_when_taken(cpu_translate_struct *cpu_translate, arm_condition_enum condition,
                            const cpu_branch_target_struct *target) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (condition == ARM_COND_AL || cpu_translate->back_edge_cycles) return 0;
  if (target >= cpu_block->branch_targets + cpu_block->num_branch_targets) return 0;
  if (target->internal_link_offset) return 0;
  if (cpu_block->block_flags & CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES) return 0;
  if (branches_to_own_entry_without_live_flags(cpu_translate, target)) return 0;
  return flags_to_store(cpu_translate) != 0;
}

// B<cond> to a stub in the secondary area: the flag store (host r0 as its
// temporary: the normalized allocation keeps no guest register there), then
// B to the target's entry, or to a lookup stub (r0 = the target pc, then the
// runtime's lookup: an ITCM target, one in another region, or one that the
// delayed link re-points later). The cached flags stay as they are for the
// way on.
void emit_flag_storing_link(cpu_translate_struct *cpu_translate, arm_condition_enum condition,
                            cpu_branch_target_struct *target) {
  u32 nzc = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;
  u32 store = flags_to_store(cpu_translate);
  u32 live = cpu_translate->current_instruction->live_flags & nzc;
  cpu_translate_normalize_reg_allocation(cpu_translate);
  u32 words[12];
  u32 *p = words;
  // A conditional exit's charge on its own way: the way on goes on
  // counting and charges the same cycles at its next charge.
  u32 charge = (cpu_translate->exit_charge_pending ? cpu_translate->cycle_counter : 0) + cpu_translate->deferred_cycles;
  if (charge) cpu_translate_emit_cycle_charge(p, charge);
  cpu_translate->exit_charge_pending = 0;
  if (!(live & ~cpu_translate->flags_cached)) {
    arm_emit_mrs(p, ARM_REG_R0);
    arm_emit_str(p, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
  } else {
    cpu_translate_emit_flag_store(p, ARM_REG_R0, store, (live & ~store) != 0, CPU_OFFSET_NATIVE_FLAGS);
  }
  u32 count = static_cast<u32>(p - words);
  const void *destination = nullptr;
  if (target->flags & CPU_BRANCH_FLAG_ITCM_TARGET) {
    destination = emit_secondary_stub(cpu_translate, target->target_pc, itcm_routine(target->target_pc));
  } else if (target->flags & CPU_BRANCH_FLAG_CROSS_REGION_TARGET) {
    destination = emit_secondary_stub(cpu_translate, target->target_pc,
                                      reinterpret_cast<const void *>(&block_indirect_branch));
  } else if (target->translated_block) {
    u8 *entry = static_cast<u8 *>(target->translated_block);
    if (target->flags & CPU_BRANCH_FLAG_SKIP_PROLOGUE) entry += ARM_BLOCK_RESUME_OFFSET;
    cpu_translate_check_cleaned(entry);
    destination = entry;
  } else {
    destination = emit_secondary_stub(cpu_translate, target->target_pc,
                                      reinterpret_cast<const void *>(&block_indirect_branch));
  }
  cpu_translate->translation_ptr_b -= count + 1;
  u32 *stub = cpu_translate->translation_ptr_b;
  u32 *q = stub;
  for (u32 i = 0; i < count; i++) *q++ = words[i];
  u32 *branch = q;
  arm_emit_b(q, destination);
  cpu_translate_note_written(stub, q);
  if (!(target->flags & (CPU_BRANCH_FLAG_ITCM_TARGET | CPU_BRANCH_FLAG_CROSS_REGION_TARGET)) &&
      !target->translated_block && target->delayed_target)
    target->delayed_target->backpatch_ptr = branch;
  target->backpatch_ptr = branch;
  arm_emit_b(cpu_translate->translation_ptr, stub, condition);
  cpu_translate->current_branch_target++;
}

}  // namespace

u32 cpu_translate_back_edge_charge(cpu_translate_struct *cpu_translate,
                                   const cpu_instruction_struct *instruction) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  u32 opcode = instruction->opcode;
  // B or BL (not BLX).
  if ((opcode & 0x0E000000) != 0x0A000000 || (opcode >> 28) == ARM_COND_NV) return 0;
  if (cpu_block->block_flags & CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES) return 0;
  u32 cycles = cpu_translate->cycle_counter;
  if (cycles == 0 || cycles > 0xFF) return 0;
  const cpu_branch_target_struct *target = cpu_translate->current_branch_target;
  if (target >= cpu_block->branch_targets + cpu_block->num_branch_targets) return 0;
  // The next target record must be this branch's own.
  if (&cpu_block->instructions[target->block_internal_offset] != instruction) return 0;
  if (!flag_free_entry(cpu_translate, target)) return 0;
  return cycles;
}

// The back edge of a polling loop (CPU_BLOCK_FLAG_POLLING_LOOP), under the
// branch's condition, after this pass's charge: every later pass in the
// slice would read the same values, take the same way and charge the same
// C cycles, until the block entry's test finds the budget R below 0. That
// leaves R - C * (R / C + 1), charged here at once; the entry then ends the
// slice, with the budget where the passes would have left it. A budget
// already below 0 stays. R / C comes from a multiply by 2^32 / C, which
// may come out one short: the remainder is then C to 2C - 1 and one more
// C is taken off. Nothing here sets flags (the branch still tests its
// condition on them, and guest V lives in the host's); r0, r1 and r14 are
// free after the normalized allocation.
static void emit_polling_skip(cpu_translate_struct *cpu_translate, arm_condition_enum c) {
  u32 pass = cpu_translate->polling_pass_cycles;
  if (pass < 2 || pass > 0xFFFF) return;
  u32 *&ptr = cpu_translate->translation_ptr;
  const arm_reg_enum r0 = ARM_REG_R0, r1 = ARM_REG_R1, r14 = ARM_REG_R14, budget = ARM_REG_CR;
  arm_emit_bic(ptr, r0, budget, arm_asr(budget, 31), c);        // R, or 0 when below 0
  cpu_translate_load_imm32(cpu_translate, r1, static_cast<u32>(0x100000000ull / pass), c);
  arm_emit_umull(ptr, r14, r1, r0, r1, c);                       // R / C, or one less
  cpu_translate_load_imm32(cpu_translate, r14, pass, c);
  arm_emit_mul(ptr, r1, r1, r14, c);
  arm_emit_sub(ptr, r0, r0, arm_lsl(r1, 0), c);                 // remainder, below 2C
  arm_emit_sub(ptr, r0, r0, arm_lsl(r14, 0), c);
  arm_emit_bic(ptr, r1, r14, arm_asr(r0, 31), c);                // C once more if still >= 0
  arm_emit_sub(ptr, r0, r0, arm_lsl(r1, 0), c);                 // R mod C - C
  arm_emit_and(ptr, r1, budget, arm_asr(budget, 31), c);         // a budget below 0 stays
  arm_emit_bic(ptr, r0, r0, arm_asr(budget, 31), c);
  arm_emit_orr(ptr, budget, r0, arm_lsl(r1, 0), c);
}

u32 *cpu_translate_direct_link(cpu_translate_struct *cpu_translate, arm_condition_enum condition) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  cpu_branch_target_struct *target = cpu_translate->current_branch_target;
  u32 *&ptr = cpu_translate->translation_ptr;
  // A branch inside the block must hand over every flag its landing reads,
  // the condition flags of a conditional flag-setting landing included.
  if (target < cpu_block->branch_targets + cpu_block->num_branch_targets &&
      target->internal_link_offset) {
    cpu_instruction_struct *landing = &cpu_block->instructions[target->internal_link_offset];
    cpu_translate->current_instruction->live_flags |=
        (landing->source_dest_flags & 0xF) | landing->live_flags;
  }
  if (stores_flags_when_taken(cpu_translate, condition, target)) {
    emit_flag_storing_link(cpu_translate, condition, target);
    return ptr;
  }
  if (cpu_translate->exit_charge_pending) {
    cpu_translate->exit_charge_pending = 0;
    cpu_translate_charge_cycles(cpu_translate);
  }
  // A charging link goes to code that reads no flag: the way taken needs
  // none stored, and the way on keeps them in the host.
  if (!cpu_translate->back_edge_cycles && !branches_to_own_entry_without_live_flags(cpu_translate, target))
    cpu_translate_store_flags(cpu_translate);
  if ((cpu_block->block_flags & CPU_BLOCK_FLAG_IDLE_LOOP) && target == cpu_block->branch_targets)
    arm_emit_mvn(ptr, ARM_REG_CR, arm_imm(0), condition);
  cpu_translate_normalize_reg_allocation(cpu_translate);
  if (cpu_translate->polling_pass_cycles && target < cpu_block->branch_targets + cpu_block->num_branch_targets &&
      (target->target_pc & ~1u) == cpu_block->base_pc)
    emit_polling_skip(cpu_translate, condition);
  if ((cpu_block->block_flags & CPU_BLOCK_FLAG_IDLE_IF_SILENT) &&
      target < cpu_block->branch_targets + cpu_block->num_branch_targets &&
      (target->target_pc & ~1u) == cpu_block->base_pc)
    emit_silent_iteration_test(ptr, condition);
  if (target >= cpu_block->branch_targets + cpu_block->num_branch_targets) {
    // No recorded target: the builder kept nothing to link; leave through
    // the lookup at the next pc rather than run off the block.
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R0,
                             cpu_translate->current_pc | cpu_translate->thumb_mode);
    arm_emit_b(ptr, reinterpret_cast<const void *>(&block_indirect_branch), condition);
    return ptr;
  }
  if (cpu_translate->back_edge_cycles) {
    emit_back_edge(cpu_translate, condition, target);
    return ptr;
  }
  u32 target_pc = target->target_pc;
  u32 *branch;
  if (target->flags & CPU_BRANCH_FLAG_ITCM_TARGET) {
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, target_pc);
    branch = ptr;
    arm_emit_b(ptr, itcm_routine(target_pc), condition);
  } else if (target->flags & CPU_BRANCH_FLAG_CROSS_REGION_TARGET) {
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, target_pc);
    branch = ptr;
    arm_emit_b(ptr, reinterpret_cast<const void *>(&block_indirect_branch), condition);
  } else if (target->translated_block && !target->internal_link_offset) {
    u8 *destination = static_cast<u8 *>(target->translated_block);
    if (target->flags & CPU_BRANCH_FLAG_SKIP_PROLOGUE) destination += ARM_BLOCK_RESUME_OFFSET;
    cpu_translate_check_cleaned(destination);
    branch = ptr;
    arm_emit_b(ptr, destination, condition);
  } else {
    branch = ptr;
    const void *stub = ptr;
    if (!target->internal_link_offset) {
      stub = emit_secondary_stub(cpu_translate, target_pc,
                                 reinterpret_cast<const void *>(&block_indirect_branch));
      if (target->delayed_target) target->delayed_target->backpatch_ptr = branch;
    }
    arm_emit_b(ptr, stub, condition);
  }
  target->backpatch_ptr = branch;
  cpu_translate->current_branch_target++;
  return ptr;
}

void cpu_translate_link_stub(cpu_translate_struct *cpu_translate, u32 pc) {
  pc = (pc & 1) ? pc : (pc & ~3u);
  cpu_translate_map_r0(cpu_translate);
  cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, pc);
  cpu_translate_normalize_reg_allocation(cpu_translate);
  arm_emit_b(cpu_translate->translation_ptr, reinterpret_cast<const void *>(&block_indirect_branch));
}

void cpu_translate_link_delayed_targets(cpu_struct *cpu) {
  cpu_block_delayed_targets_struct *delayed = &cpu->translation_cache->delayed_targets;
  for (u32 i = 0; i < delayed->position; i++) {
    cpu_branch_delayed_target_struct *target = &delayed->data[i];
    if (!target->backpatch_ptr) continue;
    u8 *entry = cpu_block_lookup_base(cpu, target->pc);
    // No block: the branch keeps going through its stub and the lookup.
    if (!entry) continue;
    if (target->skip_prologue) entry += ARM_BLOCK_RESUME_OFFSET;
    cpu_translate_check_cleaned(entry);
    u32 *branch = static_cast<u32 *>(target->backpatch_ptr);
    if (target->address_word) *branch = static_cast<u32>(reinterpret_cast<uintptr_t>(entry));
    else arm_patch_branch(branch, entry);
    cpu_translate_clean_range(branch, branch + 1);
  }
}

// --- Cache maintenance ------------------------------------------------------
//
// __clear_cache does nothing under qemu, so a missing clean passes every test
// there and breaks on a board. Debug builds (and tests that switch it on)
// track every code range written until it is cleaned, and stop when code is
// run or linked to before that.

#ifdef NDEBUG
u32 cpu_translate_clean_check = 0;
#else
u32 cpu_translate_clean_check = 1;
#endif

namespace {
struct written_range_struct {
  uintptr_t start;
  uintptr_t end;
};
std::vector<written_range_struct> &pending_ranges() {
  static std::vector<written_range_struct> ranges;
  return ranges;
}
}  // namespace

void cpu_translate_note_written(const void *start, const void *end) {
  if (!cpu_translate_clean_check || start == end) return;
  pending_ranges().push_back({reinterpret_cast<uintptr_t>(start), reinterpret_cast<uintptr_t>(end)});
}

void cpu_translate_note_cleaned(const void *start, const void *end) {
  std::vector<written_range_struct> &ranges = pending_ranges();
  if (ranges.empty()) return;
  uintptr_t s = reinterpret_cast<uintptr_t>(start), e = reinterpret_cast<uintptr_t>(end);
  std::vector<written_range_struct> kept;
  for (const written_range_struct &range : ranges) {
    if (range.end <= s || range.start >= e) {
      kept.push_back(range);
      continue;
    }
    if (range.start < s) kept.push_back({range.start, s});
    if (range.end > e) kept.push_back({e, range.end});
  }
  ranges.swap(kept);
}

void cpu_translate_check_cleaned(const void *target) {
  if (!cpu_translate_clean_check) return;
  uintptr_t address = reinterpret_cast<uintptr_t>(target);
  for (const written_range_struct &range : pending_ranges()) {
    if (address >= range.start && address < range.end) {
      printf("FATAL: translated code at %p runs or is linked before its cache clean\n", target);
      fflush(stdout);
      abort();
    }
  }
}

void cpu_translate_clean_range(const void *start, const void *end) {
  __builtin___clear_cache(const_cast<char *>(static_cast<const char *>(start)),
                          const_cast<char *>(static_cast<const char *>(end)));
  cpu_translate_note_cleaned(start, end);
}
