// Loops on a block's own entry translated with their body twice. The
// budget test at a loop's back edge (SUBS and BPL in its stub) is made once
// per two passes: the first copy's back edge charges its pass with a plain
// SUB and becomes the way on into the second copy, its exit a branch past
// the second copy's way-out charge. Every pass is charged where a single
// copy charges it, so a block left from inside the second copy (a call
// that leaves it) has paid what it would have paid; only the budget is
// tested every second pass, as in a block twice as long. The body's length
// counts against the longest block the translator allows.
#include <vector>

#include "cpu_translate.h"

namespace {

// The body: the instructions up to the conditional B back to the entry,
// with no other branch, no internal entry point and nothing that halts.
// ARM or Thumb code (a Thumb back edge's target pc carries the Thumb bit).
u32 doubled_body_length(const cpu_block_struct *cpu_block) {
  if (!cpu_block->num_branch_targets) return 0;
  if (cpu_block->block_flags & (CPU_BLOCK_FLAG_IDLE_LOOP | CPU_BLOCK_FLAG_IDLE_IF_SILENT)) return 0;
  const cpu_branch_target_struct *back_edge = &cpu_block->branch_targets[0];
  u32 link_flags = CPU_BRANCH_FLAG_SKIP_PROLOGUE | CPU_BRANCH_FLAG_ITCM_TARGET | CPU_BRANCH_FLAG_CROSS_REGION_TARGET;
  if ((back_edge->target_pc & ~1u) != cpu_block->base_pc || back_edge->internal_link_offset || (back_edge->flags & link_flags))
    return 0;
  u32 last = back_edge->block_internal_offset;
  if (last >= cpu_block->instruction_length) return 0;
  u32 opcode = cpu_block->instructions[last].opcode;
  if ((opcode & 0x0F000000) != 0x0A000000 || (opcode >> 28) >= ARM_COND_AL) return 0;
  for (u32 i = 0; i <= last; i++) {
    const cpu_instruction_struct *instruction = &cpu_block->instructions[i];
    if (instruction->flags & (CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT | CPU_INSTRUCTION_FLAG_HALTS)) return 0;
    if (instruction->suspicious) return 0;
    if (i < last && (instruction->dest_registers & 0x8000)) return 0;
  }
  return last + 1;
}

// What the code after a copy's back edge is translated for: the flag cache
// and the register allocation. Both copies must leave them alike, since
// the first copy's exit joins the code translated after the second.
struct copy_end_state_struct {
  u32 flags_cached;
  u32 flags_dirty;
  arm_native_reg_struct native_regs[16];
  u8 emulated_reg_maps_to[16];
};

copy_end_state_struct end_state_of(const cpu_translate_struct *cpu_translate) {
  copy_end_state_struct state;
  memset(&state, 0, sizeof(state));
  state.flags_cached = cpu_translate->flags_cached;
  state.flags_dirty = cpu_translate->flags_dirty;
  for (u32 i = 0; i < 16; i++) {
    state.native_regs[i].const_value = cpu_translate->reg_alloc.native_regs[i].const_value;
    state.native_regs[i].static_mapping = cpu_translate->reg_alloc.native_regs[i].static_mapping;
    state.native_regs[i].mapped_reg = cpu_translate->reg_alloc.native_regs[i].mapped_reg;
    state.native_regs[i].dirty = cpu_translate->reg_alloc.native_regs[i].dirty;
    state.emulated_reg_maps_to[i] = cpu_translate->reg_alloc.emulated_reg_maps_to[i];
  }
  return state;
}

u32 initial_cycles(const cpu_translate_struct *cpu_translate) {
  if (cpu_translate->cpu_block->end_type != CPU_BLOCK_END_TYPE_BRANCH) return 0;
  return cpu_translate->cpu_type == ARM_CPU_TYPE_v5 ? 2 : 4;
}

}  // namespace

u32 cpu_translate_double_loops = 1;

u32 cpu_translate_doubled_loop_length(cpu_translate_struct *cpu_translate) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (!cpu_translate_double_loops) return 0;
  u32 body = doubled_body_length(cpu_block);
  if (!body || cpu_block->instruction_length + body > CPU_BLOCK_MAX_INSTRUCTIONS) return 0;
  cpu_branch_region_enum region =
      cpu_block_region_of_pc(cpu_translate->cpu_type == ARM_CPU_TYPE_v5, cpu_translate->base_pc);
  if (!translation_cache_region_has_room(cpu_translate->translation_cache, region,
                                         cpu_block->instruction_length + body))
    return 0;
  return body;
}

u32 cpu_translate_doubled_loop(cpu_translate_struct *cpu_translate, u32 body_length,
                               void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  // Everything the translation of the body changes, to take it back when
  // the copies do not end alike.
  cpu_translate_struct saved = *cpu_translate;
  std::vector<cpu_instruction_struct> instructions(cpu_block->instructions,
                                                   cpu_block->instructions + cpu_block->instruction_length);
  std::vector<cpu_branch_target_struct> targets(cpu_block->branch_targets,
                                                cpu_block->branch_targets + cpu_block->num_branch_targets);
  std::vector<cpu_branch_delayed_target_struct> delayed;
  for (const cpu_branch_target_struct &target : targets)
    if (target.delayed_target) delayed.push_back(*target.delayed_target);

  u32 step = cpu_translate->thumb_mode ? 2 : 4;
  copy_end_state_struct ends[2];
  cpu_translate->first_copy_exit = nullptr;
  for (u32 copy = 1; copy <= 2; copy++) {
    cpu_translate->loop_copy = copy;
    if (copy == 2) {
      // The body again from the same records, the first pass charged.
      memcpy(cpu_block->instructions, instructions.data(), body_length * sizeof(cpu_instruction_struct));
      cpu_translate->current_branch_target = saved.current_branch_target;
      cpu_translate->cycle_counter = initial_cycles(cpu_translate);
    }
    for (u32 i = 0; i < body_length; i++) translate_one(cpu_translate, i, cpu_translate->base_pc + i * step);
    ends[copy - 1] = end_state_of(cpu_translate);
    if (!cpu_translate->first_copy_exit) break;
  }
  u32 joined = cpu_translate->loop_copy == 2 && cpu_translate->first_copy_exit == nullptr;
  cpu_translate->loop_copy = 0;
  if (joined && !memcmp(&ends[0], &ends[1], sizeof(ends[0]))) return 1;

  // Taken back: the code and stubs written are dropped unrun.
  cpu_translate_note_cleaned(saved.translation_ptr, cpu_translate->translation_ptr);
  cpu_translate_note_cleaned(cpu_translate->translation_ptr_b, saved.translation_ptr_b);
  *cpu_translate = saved;
  memcpy(cpu_block->instructions, instructions.data(), instructions.size() * sizeof(cpu_instruction_struct));
  memcpy(cpu_block->branch_targets, targets.data(), targets.size() * sizeof(cpu_branch_target_struct));
  u32 d = 0;
  for (const cpu_branch_target_struct &target : targets)
    if (target.delayed_target) *target.delayed_target = delayed[d++];
  return 0;
}
