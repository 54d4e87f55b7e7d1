// Link resolution for a block under construction: each direct branch goes
// inside the block, to a block that exists or can be built now, to a block
// still being built further up (patched when the outermost lookup ends), or
// through the runtime's lookup.
#include "cpu_block.h"

namespace {

void make_everything_live(cpu_instruction_struct *branch) {
  branch->live_registers = CPU_LIVE_REGISTERS_ALL;
  branch->live_flags = CPU_LIVE_FLAGS_ALL;
}

u32 link_inside(cpu_block_struct *cpu_block, cpu_branch_target_struct *target, u32 thumb_mode) {
  // A branch that changes state never lands on this block's own code.
  if ((target->target_pc & 1) != thumb_mode) return 0;
  u32 offset = target->target_pc - cpu_block->base_pc;
  if (offset == 0 || offset >= 2u * cpu_block->halfword_length) return 0;
  if (target->target_pc < target->source_pc) return 0;

  u16 index = (u16)(thumb_mode ? offset >> 1 : offset >> 2);
  cpu_instruction_struct *branch = &cpu_block->instructions[target->block_internal_offset];
  cpu_instruction_struct *landing = &cpu_block->instructions[index];
  target->internal_link_offset = index;
  branch->internal_link_offset = index;
  branch->live_registers |= landing->live_registers | landing->source_registers;
  landing->flags |= CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT;
  return 1;
}

u32 being_built(const cpu_block_delayed_targets_struct *delayed, u32 pc) {
  for (u32 i = 0; i < delayed->delayed_block_position; i++) {
    if (delayed->delayed_block_pc[i] == pc) return 1;
  }
  return 0;
}

// Reaching the target through the runtime's lookup is always correct; it is
// the way out when a target can be neither linked nor delayed.
void go_through_lookup(cpu_branch_target_struct *target, cpu_instruction_struct *branch) {
  target->live_flags = CPU_LIVE_FLAGS_ALL;
  target->flags |= CPU_BRANCH_FLAG_CROSS_REGION_TARGET;
  target->translated_block = nullptr;
  target->delayed_target = nullptr;
  make_everything_live(branch);
}

void delay(cpu_block_struct *cpu_block, cpu_branch_target_struct *target,
           cpu_instruction_struct *branch) {
  cpu_block_delayed_targets_struct *delayed = cpu_block->delayed_targets;
  if (delayed->position >= CPU_BLOCK_DELAYED_TARGETS_SIZE) {
    go_through_lookup(target, branch);
    return;
  }
  cpu_branch_delayed_target_struct *record = &delayed->data[delayed->position++];
  record->backpatch_ptr = nullptr;
  record->pc = target->target_pc;
  record->skip_prologue = (target->flags & CPU_BRANCH_FLAG_SKIP_PROLOGUE) != 0;
  record->address_word = 0;
  target->live_flags = CPU_LIVE_FLAGS_ALL;
  target->delayed_target = record;
  target->translated_block = nullptr;
  make_everything_live(branch);
}

}  // namespace

void cpu_block_resolve_links_with(cpu_struct *cpu, cpu_block_struct *cpu_block, u32 thumb_mode,
                                  cpu_block_lookup_function_type lookup) {
  for (u32 i = 0; i < cpu_block->num_branch_targets; i++) {
    cpu_branch_target_struct *target = &cpu_block->branch_targets[i];
    cpu_instruction_struct *branch = &cpu_block->instructions[target->block_internal_offset];

    if (target->flags & (CPU_BRANCH_FLAG_ITCM_TARGET | CPU_BRANCH_FLAG_CROSS_REGION_TARGET)) {
      target->live_flags = CPU_LIVE_FLAGS_ALL;
      make_everything_live(branch);
      continue;
    }
    if (link_inside(cpu_block, target, thumb_mode)) continue;
    if (being_built(cpu_block->delayed_targets, target->target_pc)) {
      delay(cpu_block, target, branch);
      continue;
    }
    u8 *entry = lookup(cpu, target->target_pc);
    if (!entry) {
      // Nothing could be built there now (no backing memory, or no room
      // left in the region): the runtime looks it up when it is taken.
      go_through_lookup(target, branch);
      continue;
    }
    cpu_block_metadata_struct *record = cpu_block_metadata_of_entry(entry);
    target->translated_block = entry;
    target->delayed_target = nullptr;
    target->live_flags = record->base_live_flags & CPU_LIVE_FLAGS_ALL;
    branch->live_registers |= record->base_live_registers & CPU_LIVE_REGISTERS_ALL;
    branch->live_flags |= record->base_live_flags & CPU_LIVE_FLAGS_ALL;
  }
}
