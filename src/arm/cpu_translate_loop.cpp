// Loops on a block's own entry translated with their body several times
// (four copies of a body of up to six instructions, else two). The budget
// test at a loop's back edge (SUBS and BPL in its stub) is made once for
// all copies: each copy before the last charges its pass with a plain SUB
// at its back edge, which becomes the way on into the next copy, its exit
// a branch past the last copy's way-out charge. Every pass is charged where
// a single copy charges it, so a block left from inside a later copy (a
// call that leaves it) has paid what it would have paid; only the budget is
// tested once per copies passes, as in a block that many times as long.
// Conditional branches out of the block inside the body charge on their
// own way in every copy, as in a single one. Where nothing in the body
// sees the budget but its loads' slow paths, the copies before the last
// charge nothing: their passes go with the next charge (an exit's stub,
// the last copy's back edge and way out), and a slow path's call is told
// of them. The copies count against the longest block the translator
// allows.
#include <vector>

#include "cpu_translate.h"

namespace {

// The body: the instructions up to the conditional B back to the entry,
// with no internal entry point, nothing that halts, and no other branch
// but conditional Bs out of the block (their links are made once per copy;
// a target still being built is patched into the last copy's link only,
// the others go through the lookup). ARM or Thumb code (a Thumb back
// edge's target pc carries the Thumb bit).
u32 doubled_body_length(const cpu_block_struct *cpu_block) {
  if (cpu_block->block_flags & (CPU_BLOCK_FLAG_IDLE_LOOP | CPU_BLOCK_FLAG_IDLE_IF_SILENT)) return 0;
  u32 link_flags = CPU_BRANCH_FLAG_SKIP_PROLOGUE | CPU_BRANCH_FLAG_ITCM_TARGET | CPU_BRANCH_FLAG_CROSS_REGION_TARGET;
  for (u32 t = 0; t < cpu_block->num_branch_targets; t++) {
    const cpu_branch_target_struct *target = &cpu_block->branch_targets[t];
    u32 at = target->block_internal_offset;
    if (at >= cpu_block->instruction_length) return 0;
    u32 opcode = cpu_block->instructions[at].opcode;
    if ((opcode & 0x0F000000) != 0x0A000000 || (opcode >> 28) >= ARM_COND_AL) return 0;
    if (target->internal_link_offset) return 0;
    if ((target->target_pc & ~1u) != cpu_block->base_pc) continue;
    if (target->flags & link_flags) return 0;
    // Every branch before the back edge has a record of its own before it.
    u32 branches = 0;
    for (u32 i = 0; i <= at; i++) {
      const cpu_instruction_struct *instruction = &cpu_block->instructions[i];
      if (instruction->flags & (CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT | CPU_INSTRUCTION_FLAG_HALTS)) return 0;
      if (instruction->suspicious) return 0;
      if (instruction->dest_registers & 0x8000) branches++;
    }
    return branches == t + 1 ? at + 1 : 0;
  }
  return 0;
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

// Instructions whose translation calls nothing that sees the budget, besides
// a load's slow path (which is told of the passes not charged yet; a load
// that is not translated in place tells the translation to charge every
// pass after all): ALU operations and multiplies (not the PSR transfers,
// BX, CLZ or the saturating forms of the miscellaneous space), single
// loads and conditional Bs.
u32 sees_no_budget(u32 opcode) {
  if ((opcode & 0x0E000000) == 0x0A000000) return (opcode >> 28) < ARM_COND_AL && !(opcode & 0x01000000);
  if ((opcode & 0x0C000000) == 0x04000000) return (opcode & 0x00100000) && !((opcode & 0x02000010) == 0x02000010);
  if ((opcode & 0x0C000000) != 0) return 0;
  if ((opcode & 0x01900000) == 0x01000000) return 0;
  if ((opcode & 0x02000090) == 0x00000090) {
    if ((opcode & 0x60) == 0) return (opcode & 0x0F0000F0) == 0x00000090 || (opcode & 0x0F8000F0) == 0x00800090;
    return (opcode & 0x00100000) != 0;
  }
  return 1;
}

u32 defers_charges(const cpu_block_struct *cpu_block, u32 body_length) {
  for (u32 i = 0; i < body_length; i++)
    if (!sees_no_budget(cpu_block->instructions[i].opcode)) return 0;
  return 1;
}

u32 initial_cycles(const cpu_translate_struct *cpu_translate) {
  if (cpu_translate->cpu_block->end_type != CPU_BLOCK_END_TYPE_BRANCH) return 0;
  return cpu_translate->cpu_type == ARM_CPU_TYPE_v5 ? 2 : 4;
}

}  // namespace

u32 cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
u32 cpu_translate_loop_copy_span = 24;
u32 cpu_translate_defer_loop_charges = 1;

u32 cpu_translate_doubled_loop_length(cpu_translate_struct *cpu_translate) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (cpu_translate_loop_copies < 2) return 0;
  u32 body = doubled_body_length(cpu_block);
  if (!body) return 0;
  cpu_branch_region_enum region =
      cpu_block_region_of_pc(cpu_translate->cpu_type == ARM_CPU_TYPE_v5, cpu_translate->base_pc);
  // As many copies as fit in the span (at least two): each copy makes the
  // stretch between budget tests longer, and with it the wait of an
  // interrupt that comes due inside the loop.
  u32 most = 2;
  while (most < cpu_translate_loop_copies && 2 * most * body <= cpu_translate_loop_copy_span) most *= 2;
  for (u32 copies = most; copies >= 2; copies /= 2) {
    u32 length = cpu_block->instruction_length + (copies - 1) * body;
    if (length > CPU_BLOCK_MAX_INSTRUCTIONS ||
        !translation_cache_region_has_room(cpu_translate->translation_cache, region, length))
      continue;
    cpu_translate->loop_copies = copies;
    return body;
  }
  return 0;
}

namespace {

// Everything the translation of the body changes, to take it back when the
// copies do not end alike.
struct loop_saved_struct {
  cpu_translate_struct translate;
  std::vector<cpu_instruction_struct> instructions;
  std::vector<cpu_branch_target_struct> targets;
  std::vector<cpu_branch_delayed_target_struct> delayed;
};

void save_loop(cpu_translate_struct *cpu_translate, loop_saved_struct *saved) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  saved->translate = *cpu_translate;
  saved->instructions.assign(cpu_block->instructions, cpu_block->instructions + cpu_block->instruction_length);
  saved->targets.assign(cpu_block->branch_targets, cpu_block->branch_targets + cpu_block->num_branch_targets);
  for (const cpu_branch_target_struct &target : saved->targets)
    if (target.delayed_target) saved->delayed.push_back(*target.delayed_target);
}

// The code and stubs written are dropped unrun.
void take_back(cpu_translate_struct *cpu_translate, const loop_saved_struct &saved) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  cpu_translate_note_cleaned(saved.translate.translation_ptr, cpu_translate->translation_ptr);
  cpu_translate_note_cleaned(cpu_translate->translation_ptr_b, saved.translate.translation_ptr_b);
  *cpu_translate = saved.translate;
  memcpy(cpu_block->instructions, saved.instructions.data(),
         saved.instructions.size() * sizeof(cpu_instruction_struct));
  memcpy(cpu_block->branch_targets, saved.targets.data(), saved.targets.size() * sizeof(cpu_branch_target_struct));
  u32 d = 0;
  for (const cpu_branch_target_struct &target : saved.targets)
    if (target.delayed_target) *target.delayed_target = saved.delayed[d++];
}

u32 translate_copies(cpu_translate_struct *cpu_translate, u32 body_length, const loop_saved_struct &saved,
                     void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  u32 step = cpu_translate->thumb_mode ? 2 : 4;
  u32 copies = cpu_translate->loop_copies;
  copy_end_state_struct ends[CPU_TRANSLATE_MAX_LOOP_COPIES];
  cpu_translate->copy_exit_count = 0;
  cpu_translate->deferred_cycles = 0;
  cpu_translate->loop_deferral_broken = 0;
  u32 alike = 1, copy = 1;
  for (; copy <= copies; copy++) {
    cpu_translate->loop_copy = copy;
    if (copy > 1) {
      // The body again from the same records, the earlier passes charged.
      memcpy(cpu_block->instructions, saved.instructions.data(), body_length * sizeof(cpu_instruction_struct));
      cpu_translate->current_branch_target = saved.translate.current_branch_target;
      cpu_translate->cycle_counter = initial_cycles(cpu_translate);
    }
    for (u32 i = 0; i < body_length; i++) translate_one(cpu_translate, i, cpu_translate->base_pc + i * step);
    ends[copy - 1] = end_state_of(cpu_translate);
    if (memcmp(&ends[copy - 1], &ends[0], sizeof(ends[0]))) alike = 0;
    // A copy before the last must have left its exit to be joined.
    if (copy < copies && cpu_translate->copy_exit_count != copy) break;
  }
  u32 joined = copy > copies && cpu_translate->copy_exit_count == 0 && cpu_translate->deferred_cycles == 0;
  u32 deferral_kept = !cpu_translate->loop_defers || !cpu_translate->loop_deferral_broken;
  cpu_translate->loop_copy = 0;
  cpu_translate->loop_defers = 0;
  return joined && alike && deferral_kept;
}

}  // namespace

u32 cpu_translate_doubled_loop(cpu_translate_struct *cpu_translate, u32 body_length,
                               void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  loop_saved_struct saved;
  save_loop(cpu_translate, &saved);
  // The copies with their charges deferred where nothing sees the budget,
  // else (or when that does not work out) each copy charging its pass.
  for (u32 defer = cpu_translate_defer_loop_charges && defers_charges(cpu_translate->cpu_block, body_length);;
       defer = 0) {
    cpu_translate->loop_defers = defer;
    if (translate_copies(cpu_translate, body_length, saved, translate_one)) return 1;
    take_back(cpu_translate, saved);
    if (!defer) break;
  }
  cpu_translate->loop_copies = 0;
  return 0;
}
