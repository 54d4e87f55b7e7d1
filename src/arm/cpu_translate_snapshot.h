// A translator's state and its block's instruction and target records, kept
// so that code translated twice from one point (a loop's copies, a block's
// pre-charged copy) starts both times from the same records.
#ifndef CPU_TRANSLATE_SNAPSHOT_H
#define CPU_TRANSLATE_SNAPSHOT_H

#include <vector>

#include "cpu_translate.h"

#pragma GCC visibility push(hidden)
struct cpu_translate_snapshot_struct {
  cpu_translate_struct saved;
  std::vector<cpu_instruction_struct> instructions;
  std::vector<cpu_branch_target_struct> targets;
  std::vector<cpu_branch_delayed_target_struct> delayed;
};

void cpu_translate_take_snapshot(const cpu_translate_struct *cpu_translate, cpu_translate_snapshot_struct *snapshot);
// The block's instruction and target records as the snapshot has them.
void cpu_translate_restore_block_records(cpu_block_struct *cpu_block, const cpu_translate_snapshot_struct &snapshot);
// The translator and its block's records as the snapshot has them, the code,
// stub and pc-metadata pointers left where they are: what was written since
// the snapshot stays, and the block goes on after it.
void cpu_translate_restore_keeping_code(cpu_translate_struct *cpu_translate, const cpu_translate_snapshot_struct &snapshot);
// Everything as the snapshot has it: the code and stubs written since are
// dropped unrun (noted as cleaned), their pc metadata forgotten.
void cpu_translate_take_back(cpu_translate_struct *cpu_translate, const cpu_translate_snapshot_struct &snapshot);

#pragma GCC visibility pop
#endif
