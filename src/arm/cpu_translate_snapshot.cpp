#include "cpu_translate_snapshot.h"

#include <cstring>

void cpu_translate_take_snapshot(const cpu_translate_struct *cpu_translate, cpu_translate_snapshot_struct *snapshot) {
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  snapshot->saved = *cpu_translate;
  snapshot->instructions.assign(cpu_block->instructions, cpu_block->instructions + cpu_block->instruction_length);
  snapshot->targets.assign(cpu_block->branch_targets, cpu_block->branch_targets + cpu_block->num_branch_targets);
  snapshot->delayed.clear();
  for (const cpu_branch_target_struct &target : snapshot->targets)
    if (target.delayed_target) snapshot->delayed.push_back(*target.delayed_target);
}

void cpu_translate_restore_block_records(cpu_block_struct *cpu_block, const cpu_translate_snapshot_struct &snapshot) {
  memcpy(cpu_block->instructions, snapshot.instructions.data(),
         snapshot.instructions.size() * sizeof(cpu_instruction_struct));
  memcpy(cpu_block->branch_targets, snapshot.targets.data(),
         snapshot.targets.size() * sizeof(cpu_branch_target_struct));
  u32 d = 0;
  for (const cpu_branch_target_struct &target : snapshot.targets)
    if (target.delayed_target) *target.delayed_target = snapshot.delayed[d++];
}
