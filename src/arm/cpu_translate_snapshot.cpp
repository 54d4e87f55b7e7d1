/*
 * Copies a translator and its block's records by value and puts them back in place, so pointers
 * into the block's arrays stay valid. Both ways of restoring go through
 * cpu_translate_restore_block_records; they differ in whether the code written since is kept.
 */
#include "cpu_translate_snapshot.h"

#include <cstring>

void cpu_translate_take_snapshot(const cpu_translate_struct *cpu_translate, cpu_translate_snapshot_struct *snapshot) {
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  snapshot->saved = *cpu_translate;
  snapshot->instructions.assign(cpu_block->instructions, cpu_block->instructions + cpu_block->instruction_length);
  snapshot->targets.assign(cpu_block->branch_targets, cpu_block->branch_targets + cpu_block->num_branch_targets);
  snapshot->delayed.clear();
  // The target records hold only pointers to their delayed targets, so the contents are saved
  // separately, in target order.
  for (const cpu_branch_target_struct &target : snapshot->targets)
    if (target.delayed_target) snapshot->delayed.push_back(*target.delayed_target);
}

void cpu_translate_restore_block_records(cpu_block_struct *cpu_block, const cpu_translate_snapshot_struct &snapshot) {
  memcpy(cpu_block->instructions, snapshot.instructions.data(),
         snapshot.instructions.size() * sizeof(cpu_instruction_struct));
  memcpy(cpu_block->branch_targets, snapshot.targets.data(),
         snapshot.targets.size() * sizeof(cpu_branch_target_struct));
  // Counts only targets that have a delayed record: if targets 0 and 2 have one, they take entries
  // 0 and 1.
  u32 d = 0;
  for (const cpu_branch_target_struct &target : snapshot.targets)
    if (target.delayed_target) *target.delayed_target = snapshot.delayed[d++];
}

void cpu_translate_restore_keeping_code(cpu_translate_struct *cpu_translate, const cpu_translate_snapshot_struct &snapshot) {
  // Read before the assignment below overwrites them.
  u32 *code = cpu_translate->translation_ptr, *secondary = cpu_translate->translation_ptr_b;
  u32 *pc_metadata = cpu_translate->current_pc_metadata_ptr;
  *cpu_translate = snapshot.saved;
  cpu_translate->translation_ptr = code;
  cpu_translate->translation_ptr_b = secondary;
  cpu_translate->current_pc_metadata_ptr = pc_metadata;
  cpu_translate_restore_block_records(cpu_translate->cpu_block, snapshot);
}

void cpu_translate_take_back(cpu_translate_struct *cpu_translate, const cpu_translate_snapshot_struct &snapshot) {
  // Noted while the current pointers are still known. Main code grows upwards and stubs downwards,
  // hence the swapped ends in the second call.
  cpu_translate_note_cleaned(snapshot.saved.translation_ptr, cpu_translate->translation_ptr);
  cpu_translate_note_cleaned(cpu_translate->translation_ptr_b, snapshot.saved.translation_ptr_b);
  *cpu_translate = snapshot.saved;
  cpu_translate_restore_block_records(cpu_translate->cpu_block, snapshot);
}
