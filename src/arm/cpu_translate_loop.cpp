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
// A loop whose stores keep the low view's test and which names neither
// guest r12 nor r13 gets a second set of copies after the block's end that
// borrows their homes (host r9 and r12) for the code-free stretch of main
// RAM its stores go to: the stretch's first address and main RAM's host
// address less the mirror base, so a store's test is SUB, MOVS and the
// store through r12. The block runs its plain copy until the fault handler
// finds the stretch beside code (low_view_store_sites.h); then the block's
// resume point branches to the borrowing copy, and back when the stretch
// is taken away (its two words 0 again: the low view's own test). The
// guest values go to their reg entries in the borrowing copy's prologue
// and come back on every way out: the back edge's way to the budget's
// call, the loop's exit (on into the plain copy's way out), and each
// store's stub before it may call, whose call returns at a pad that loads
// the two words again. Loops whose stores never go beside code thus keep
// the plain copy's shorter test. Where every store of the body adds an
// index to one base register [rb, rx] (the sieve's marking loop) and the
// body does not write rb, the borrowed registers hold the stretch's first
// address less rb and the host address plus rb (the prologue and the pads
// fold rb's home in after loading the words), so a site tests and stores
// through rx alone, with no ADD of the address. Where that one store is
// the body's only one, a byte store first in the body whose index steps
// once a pass by a known amount (the sieve's marking and clearing loops),
// the loop head tests the whole round's first and last address at once
// and runs a third set of copies whose stores are the host store alone;
// a round that fails (or any round while there is no stretch) runs the
// tested copies.
#include <vector>

#include "cpu_translate.h"
#include "cpu_translate_snapshot.h"
#include "low_view_store_sites.h"
#include "memory.h"

namespace {

// The body: the instructions up to the conditional B back to the entry,
// with no internal entry point, nothing that halts, and no other branch
// but conditional Bs out of the block (their links are made once per copy;
// a target still being built is patched into the last copy's link only,
// the others go through the lookup). ARM or Thumb code (a Thumb back
// edge's target pc carries the Thumb bit).
u32 doubled_body_length(const cpu_block_struct *cpu_block) {
  if (cpu_block->block_flags & CPU_BLOCK_FLAGS_LOOPS_ENDING_SLICES) return 0;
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

// Single stores (STR, STRB, STRH; no write-back of a register offset's
// shift by register, which is no store). Their stubs are told of the
// passes (in ARM state; where a store is not translated so, the copies are
// made again charging each pass).
u32 is_single_store(u32 opcode) {
  if ((opcode & 0x0C100000) == 0x04000000) return !(opcode & (1u << 25)) || !(opcode & 0x10);
  return (opcode & 0x0E1000F0) == 0x000000B0;
}

u32 defers_charges(const cpu_translate_struct *cpu_translate, u32 body_length) {
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  for (u32 i = 0; i < body_length; i++) {
    u32 opcode = cpu_block->instructions[i].opcode;
    if (sees_no_budget(opcode)) continue;
    if (!cpu_translate->thumb_mode && is_single_store(opcode)) continue;
    return 0;
  }
  return 1;
}

}  // namespace

u32 cpu_translate_loop_copies = CPU_TRANSLATE_MAX_LOOP_COPIES;
u32 cpu_translate_loop_copy_span = CPU_TRANSLATE_LOOP_COPY_SPAN;
u32 cpu_translate_defer_loop_charges = 1;

namespace {

// Room in the block's region for its instructions and more_bodies more
// copies of the loop's body.
u32 has_room_for_bodies(const cpu_translate_struct *cpu_translate, u32 body_length, u32 more_bodies) {
  cpu_branch_region_enum region =
      cpu_block_region_of_pc(cpu_translate->cpu_type == ARM_CPU_TYPE_v5, cpu_translate->base_pc);
  u32 length = cpu_translate->cpu_block->instruction_length + more_bodies * body_length;
  return translation_cache_region_has_room(cpu_translate->translation_cache, region, length);
}

}  // namespace

u32 cpu_translate_doubled_loop_length(cpu_translate_struct *cpu_translate) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (cpu_translate_loop_copies < 2) return 0;
  u32 body = doubled_body_length(cpu_block);
  if (!body) return 0;
  // As many copies as fit in the span (at least two): each copy makes the
  // stretch between budget tests longer, and with it the wait of an
  // interrupt that comes due inside the loop.
  u32 most = 2;
  while (most < cpu_translate_loop_copies && 2 * most * body <= cpu_translate_loop_copy_span) most *= 2;
  for (u32 copies = most; copies >= 2; copies /= 2) {
    u32 length = cpu_block->instruction_length + (copies - 1) * body;
    if (length > CPU_BLOCK_MAX_INSTRUCTIONS || !has_room_for_bodies(cpu_translate, body, copies - 1)) continue;
    cpu_translate->loop_copies = copies;
    cpu_translate->loop_body_length = body;
    return body;
  }
  return 0;
}

// Data processing (no multiply, extra load or store, PSR transfer, BX,
// CLZ or MOVW).
u32 cpu_translate_is_data_processing(u32 opcode) {
  if ((opcode & 0x0C000000) != 0) return 0;
  if ((opcode & 0x0E000090) == 0x00000090) return 0;  // multiplies, extra loads and stores
  return (opcode & 0x01900000) != 0x01000000;         // status registers, BX, CLZ, MOVW
}

namespace {

// The copies; 1 when they end alike, the exits of the copies before the
// last joined and the deferral (if any) kept.
u32 translate_copies(cpu_translate_struct *cpu_translate, u32 body_length, const cpu_translate_snapshot_struct &snapshot,
                     void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  u32 copies = cpu_translate->loop_copies;
  copy_end_state_struct ends[CPU_TRANSLATE_MAX_LOOP_COPIES];
  cpu_translate->copy_exit_count = 0;
  cpu_translate->deferred_cycles = 0;
  cpu_translate->loop_deferral_broken = 0;
  cpu_translate->store_pad_count = 0;
  u32 alike = 1, copy = 1;
  for (; copy <= copies; copy++) {
    cpu_translate->loop_copy = copy;
    if (copy > 1) {
      // The body again from the same records, the earlier passes charged.
      memcpy(cpu_block->instructions, snapshot.instructions.data(), body_length * sizeof(cpu_instruction_struct));
      cpu_translate->current_branch_target = snapshot.saved.current_branch_target;
      cpu_translate->cycle_counter =
          cpu_block_initial_cycles(cpu_block, cpu_translate->cpu_type == ARM_CPU_TYPE_v5);
    }
    for (u32 i = 0; i < body_length; i++)
      translate_one(cpu_translate, i, cpu_block_instruction_pc(cpu_block, i, cpu_translate->thumb_mode));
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

// Guest registers whose homes a loop may borrow: r12 and r13 (host r9 and
// r12). The body must not name them, nor r15, and hold nothing but data
// processing and stores with an immediate or register offset and no
// write-back (their only call is the store's own); the number of stores.
constexpr u16 borrowable_guest_regs = (1u << 12) | (1u << 13) | (1u << 15);


u32 is_plain_store(u32 opcode) {
  if ((opcode >> 28) != ARM_COND_AL || !(opcode & (1u << 24)) || (opcode & (1u << 21))) return 0;
  return is_single_store(opcode);
}

u32 borrowing_stores(const cpu_translate_struct *cpu_translate, u32 body_length) {
  if (!cpu_translate_borrow_loop_registers || cpu_translate->cpu_type != ARM_CPU_TYPE_v5 ||
      cpu_translate->memory_map_offset || !cpu_translate->current_cpu->memory->low_view_code_protection)
    return 0;
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  u32 stores = 0;
  for (u32 i = 0; i + 1 < body_length; i++) {
    const cpu_instruction_struct *instruction = &cpu_block->instructions[i];
    if ((instruction->source_registers | instruction->dest_registers) & borrowable_guest_regs) return 0;
    if (is_plain_store(instruction->opcode)) stores++;
    else if (!cpu_translate_is_data_processing(instruction->opcode)) return 0;
  }
  if (cpu_block->instructions[body_length - 1].source_registers & borrowable_guest_regs) return 0;
  return cpu_translate->loop_copies * stores <= CPU_TRANSLATE_BORROW_SITES ? stores : 0;
}

arm_address_type guest_slot(u32 guest_reg) {
  return arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(guest_reg));
}

// The guest base register of the body's stores, which the borrowed
// registers may fold in (16: none): every store is a byte store [rb, rx]
// with rx added unshifted, the same rb with a host home, and nothing in
// the body writes rb. (A folded store never forms rb + rx, so it could not
// clear the low bits a word or halfword store's address drops.)
u32 folded_store_base(const cpu_instruction_struct *instructions, u32 body_length) {
  u32 base = 16;
  u32 written = 0;
  for (u32 i = 0; i < body_length; i++) {
    u32 opcode = instructions[i].opcode;
    written |= instructions[i].dest_registers;
    if (!is_plain_store(opcode)) continue;
    u32 indexed = (opcode & 0x0EC00FF0) == 0x06C00000;
    u32 rn = (opcode >> 16) & 0xF, rm = opcode & 0xF;
    if (!indexed || rn == rm || cpu_translate_guest_home_reg[rn] == ARM_REG_NONE) return 16;
    if (base != 16 && base != rn) return 16;
    base = rn;
  }
  return base < 16 && !((written >> base) & 1) ? base : 16;
}

// A borrowing loop whose round's addresses its head tests at once: the
// body's one store, first in the body, is STRB v, [rb, rx] with rb folded
// or STRB v, [rx] with nothing folded (base 16), and rx is written once
// after it, by ADD or SUB of an immediate below 0x1000 or of a register
// the body does not write (step_reg; 16: the immediate step). Either way
// the site's address register is rx and the stretch's test is rx - r9.
struct round_plan_struct {
  u32 index;
  u32 step_reg;
  u32 step;
  u32 subtracts;
};


u32 plan_round_test(const cpu_instruction_struct *instructions, u32 body_length, u32 base, round_plan_struct *plan) {
  u32 store = instructions[0].opcode;
  u32 index = (store >> 16) & 0xF;
  if (base < 16) {
    if ((store & 0xFFF00FF0) != 0xE7C00000 || index != base) return 0;
    index = store & 0xF;
  } else if ((store & 0xFFF00FFF) != 0xE5C00000) {
    return 0;
  }
  if (!cpu_translate_has_home(index)) return 0;
  u32 written = 0, steps = 0;
  for (u32 i = 1; i < body_length; i++) written |= instructions[i].dest_registers;
  for (u32 i = 1; i + 1 < body_length; i++) {
    if (!((instructions[i].dest_registers >> index) & 1)) continue;
    u32 opcode = instructions[i].opcode, operation = (opcode >> 21) & 0xF;
    u32 rn = (opcode >> 16) & 0xF, rd = (opcode >> 12) & 0xF, rm = opcode & 0xF;
    if ((opcode >> 28) != ARM_COND_AL || (opcode & 0x0C000000) || rd != index || steps++) return 0;
    if (operation != 4 && operation != 2) return 0;  // ADD, SUB
    plan->subtracts = operation == 2;
    if (opcode & (1u << 25)) {
      u32 value = guest_arm_immediate(opcode);
      if (rn != index || value >= 0x1000) return 0;
      plan->step_reg = 16;
      plan->step = value;
      continue;
    }
    if (opcode & 0xFF0) return 0;  // a shifted register
    u32 step_reg = rn == index ? rm : rn;
    if ((rn == index) == (rm == index) || (plan->subtracts && rn != index)) return 0;
    if (!cpu_translate_has_home(step_reg) || ((written >> step_reg) & 1)) return 0;
    plan->step_reg = step_reg;
    plan->step = 0;
  }
  plan->index = index;
  return steps == 1;
}

// The round test at the loop head: the first and the last address of a
// round of copies, less the stretch's first (r9, the base folded in),
// must both lie below 2^k, and so must a register step; then no address
// between wraps or leaves the stretch, and the untested copies run the
// round (a step of 0 too). Else BNE to the tested copies (patched by the
// caller: *branch). The MOVS is the word the fault handler gives k
// (always failing while there is no stretch). At the head the guest flags
// are in their word, so the host's may be clobbered. Returns the MOVS, or
// null.
u32 *emit_round_test(cpu_translate_struct *cpu_translate, const round_plan_struct &plan, u32 **branch) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 *start = ptr;
  arm_reg_enum first = cpu_translate_allocate_temp_reg(cpu_translate);
  arm_reg_enum last = cpu_translate_allocate_temp_reg(cpu_translate);
  u32 *movs = nullptr;
  u32 later = cpu_translate->loop_copies - 1;
  arm_reg_enum index = static_cast<arm_reg_enum>(cpu_translate_guest_home_reg[plan.index]);
  arm_imm_type span = arm_imm_rotated(0, 0);
  u32 fits = plan.step_reg < 16 || arm_imm_try(later * plan.step, &span);
  if (ptr == start && fits && first != ARM_REG_NONE && last != ARM_REG_NONE) {
    arm_emit_sub(ptr, first, index, arm_lsl(ARM_REG_R9, 0));
    if (plan.step_reg < 16) {
      arm_reg_enum step = static_cast<arm_reg_enum>(cpu_translate_guest_home_reg[plan.step_reg]);
      arm_shifted_reg_type steps = arm_lsl(step, 0);
      if (later > 1) {
        // (copies - 1) steps: step << log2(copies), less one step.
        arm_emit_rsb(ptr, last, step, arm_lsl(step, static_cast<u32>(__builtin_ctz(later + 1))));
        steps = arm_lsl(last, 0);
      }
      if (plan.subtracts) arm_emit_sub(ptr, last, first, steps);
      else arm_emit_add(ptr, last, first, steps);
      arm_emit_orr(ptr, first, first, arm_lsl(step, 0));
    } else if (plan.subtracts) {
      arm_emit_sub(ptr, last, first, span);
    } else {
      arm_emit_add(ptr, last, first, span);
    }
    arm_emit_orr(ptr, first, first, arm_lsl(last, 0));
    movs = ptr;
    arm_emit_word(ptr, low_view_store_round_idle(first));
    *branch = ptr;
    arm_emit_b(ptr, ptr, ARM_COND_NE);
  }
  cpu_translate_free_native_reg(cpu_translate, last);
  cpu_translate_free_native_reg(cpu_translate, first);
  return movs;
}

// The borrowing copy's way in: guest r12 and r13 to their reg entries, the
// stretch's first address and main RAM's host address less the mirror
// base from the two literal words into their homes (less and plus the
// store base's home where it is folded in), then past the words and the
// return pads (one per store site: the same loads, then back after the
// site's call) to the loop head.
void emit_borrowing_prologue(cpu_translate_struct *cpu_translate, u32 sites, u32 base) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_str(ptr, ARM_REG_R9, guest_slot(12));
  arm_emit_str(ptr, ARM_REG_R12, guest_slot(13));
  u8 base_home = base < 16 ? cpu_translate_guest_home_reg[base] : ARM_REG_NONE;
  arm_reg_enum base_reg = static_cast<arm_reg_enum>(base_home);
  u32 load_words = base_home != ARM_REG_NONE ? 4 : 2;
  u32 *literals = ptr + load_words + 1;  // after the loads and the B
  auto emit_loads = [&](u32 *&q) {
    arm_emit_ldr(q, ARM_REG_R9, arm_addr_imm(ARM_REG_PC, static_cast<s32>((literals - (q + 2)) * 4)));
    arm_emit_ldr(q, ARM_REG_R12, arm_addr_imm(ARM_REG_PC, static_cast<s32>((literals + 1 - (q + 2)) * 4)));
    if (base_home == ARM_REG_NONE) return;
    arm_emit_sub(q, ARM_REG_R9, ARM_REG_R9, arm_lsl(base_reg, 0));
    arm_emit_add(q, ARM_REG_R12, ARM_REG_R12, arm_lsl(base_reg, 0));
  };
  emit_loads(ptr);
  u32 *skip = ptr;
  arm_emit_b(ptr, ptr);
  arm_emit_word(ptr, 0);
  arm_emit_word(ptr, 0);
  cpu_translate->borrow_literals = literals;
  cpu_translate->borrow_pads = ptr;
  cpu_translate->borrow_pads_left = sites;
  cpu_translate->borrow_base = base_home != ARM_REG_NONE ? base : 16;
  cpu_translate->borrow_pad_words = load_words + 2;
  for (u32 i = 0; i < sites; i++) {
    arm_emit_word(ptr, 0xE1A00000);  // MOV r0, r0, or the ADD of the site's deferred passes
    emit_loads(ptr);
    arm_emit_word(ptr, 0);  // B back after the site's call, written with the site
  }
  arm_patch_branch(skip, ptr);
  cpu_translate->loop_head = ptr;
  cpu_translate->loop_join = nullptr;
  cpu_translate->borrow_site_count = 0;
  cpu_translate->borrow_back_edges = 0;
  cpu_translate->borrowed_regs = (1u << ARM_REG_R9) | (1u << ARM_REG_R12);
  cpu_translate->reg_alloc.locked_regs |= cpu_translate->borrowed_regs;
}

// A plain doubled loop that may borrow: the state it was translated from,
// the state after it, and where its code starts and ends.
struct borrow_plan_struct {
  const cpu_translate_struct *owner;
  u32 body_length;
  u32 stores;
  cpu_translate_snapshot_struct before;
  cpu_translate_struct after;  // as the plain loop's way out left it
  u32 *plain_start;
  u32 *plain_join;
};

std::vector<borrow_plan_struct *> plans;

// The state the code after both loops is translated for.
struct join_state_struct {
  copy_end_state_struct end;
  u32 cycle_counter;
  cpu_branch_target_struct *current_branch_target;
  u32 exit_charge_pending;
};

join_state_struct join_state_of(const cpu_translate_struct *cpu_translate) {
  join_state_struct state;
  memset(&state, 0, sizeof(state));
  state.end = end_state_of(cpu_translate);
  state.cycle_counter = cpu_translate->cycle_counter;
  state.current_branch_target = cpu_translate->current_branch_target;
  state.exit_charge_pending = cpu_translate->exit_charge_pending;
  return state;
}

// The borrowing copy of the loop, after the block's code: translated from
// the plain loop's starting state, it must come out with every store on
// the borrowing site, both back edges past the loads, and the state the
// plain loop's way out has, where it then goes (after the guest registers
// come back). Its copies before the last may defer their charges (defer):
// nothing in its body calls but the stores' stubs, which are told of them.
// Returns the prologue, or null (the code is taken back).
// The untested copies of a round-tested loop, from the state at its head
// (after the round test): their stores are the host store alone, their
// back edges go to the round test, their way out gives the guest registers
// back and joins the plain loop's. Then the state is the head's again for
// the tested copies, which follow. 1 when they line up.
u32 translate_untested_copies(cpu_translate_struct *cpu_translate, const borrow_plan_struct &plan,
                              void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  cpu_translate_snapshot_struct head;
  cpu_translate_take_snapshot(cpu_translate, &head);
  u32 copies = cpu_translate->loop_copies;
  cpu_translate->bare_borrowed_stores = 1;
  cpu_translate->bare_store_count = 0;
  u32 done = translate_copies(cpu_translate, plan.body_length, plan.before, translate_one) &&
             cpu_translate->bare_store_count == copies && cpu_translate->borrow_back_edges == copies &&
             cpu_translate->borrow_site_count == 0 && cpu_translate->loop_join == cpu_translate->translation_ptr;
  join_state_struct untested = join_state_of(cpu_translate);
  join_state_struct plain = join_state_of(&plan.after);
  done = done && !memcmp(&untested, &plain, sizeof(plain));
  if (done) {
    cpu_translate_emit_borrow_restore(cpu_translate->translation_ptr);
    arm_emit_b(cpu_translate->translation_ptr, plan.plain_join);
  }
  cpu_translate_restore_keeping_code(cpu_translate, head);
  return done;
}

u32 *translate_borrowing(cpu_translate_struct *cpu_translate, const borrow_plan_struct &plan, u32 defer, u32 base,
                         const round_plan_struct *round, void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  cpu_translate_snapshot_struct finished_records;
  cpu_translate_take_snapshot(cpu_translate, &finished_records);
  const cpu_translate_struct &finished = finished_records.saved;
  *cpu_translate = plan.before.saved;
  cpu_translate->translation_ptr = finished.translation_ptr;
  cpu_translate->translation_ptr_b = finished.translation_ptr_b;
  cpu_translate->current_pc_metadata_ptr = finished.current_pc_metadata_ptr;
  memcpy(cpu_block->instructions, plan.before.instructions.data(), plan.body_length * sizeof(cpu_instruction_struct));
  u32 *prologue = cpu_translate->translation_ptr;
  cpu_translate->loop_defers = defer;
  u32 copies = cpu_translate->loop_copies;
  u32 sites = copies * plan.stores;
  emit_borrowing_prologue(cpu_translate, sites, base);
  u32 *round_test = nullptr;
  u32 done = 1;
  if (round) {
    u32 *branch = nullptr;
    round_test = emit_round_test(cpu_translate, *round, &branch);
    done = round_test && translate_untested_copies(cpu_translate, plan, translate_one);
    if (done) arm_emit_b(branch, cpu_translate->translation_ptr, ARM_COND_NE);
  }
  done = done && translate_copies(cpu_translate, plan.body_length, plan.before, translate_one) &&
             cpu_translate->borrow_site_count == sites && cpu_translate->borrow_back_edges == copies &&
             cpu_translate->loop_join == cpu_translate->translation_ptr;
  join_state_struct borrowed = join_state_of(cpu_translate);
  join_state_struct plain = join_state_of(&plan.after);
  done = done && !memcmp(&borrowed, &plain, sizeof(plain));
  u32 *literals = cpu_translate->borrow_literals;
  u32 *movs[CPU_TRANSLATE_BORROW_SITES];
  memcpy(movs, cpu_translate->borrow_movs, sizeof(movs));
  // The block goes on as it was, its records as the plain loop left them.
  if (!done) {
    cpu_translate_take_back(cpu_translate, finished_records);
    return nullptr;
  }
  cpu_translate_emit_borrow_restore(cpu_translate->translation_ptr);
  arm_emit_b(cpu_translate->translation_ptr, plan.plain_join);
  cpu_translate_restore_keeping_code(cpu_translate, finished_records);
  u32 *entry_word = cpu_translate->translation_ptr_code_base + ARM_BLOCK_RESUME_OFFSET / 4;
  low_view_store_loop_add(literals, movs, sites, plan.plain_start, plan.plain_join, entry_word,
                          prologue, round_test);
  return prologue;
}

// The checked copy (cpu_translate_address_facts.cpp): after the copies'
// way out, a B over it, then the body once more from the loop's starting
// state with every load tested, its back edge to the block's entry, its
// way out charged and joining after the B. The first copy's relied-on
// loads' slow paths go on at its same loads. Returns 0 (the copies must be
// made again without facts) when its state does not line up.
u32 translate_checked_copy(cpu_translate_struct *cpu_translate, u32 body_length, const cpu_translate_snapshot_struct &before,
                           void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  if (cpu_block->instruction_length + cpu_translate->loop_copies * body_length > CPU_BLOCK_MAX_INSTRUCTIONS ||
      !has_room_for_bodies(cpu_translate, body_length, cpu_translate->loop_copies))
    return 0;
  cpu_translate_snapshot_struct finished;
  cpu_translate_take_snapshot(cpu_translate, &finished);
  const cpu_translate_struct &after = finished.saved;
  u32 *over = cpu_translate->translation_ptr;
  *cpu_translate = before.saved;
  cpu_translate->translation_ptr = over + 1;
  cpu_translate->translation_ptr_b = after.translation_ptr_b;
  cpu_translate->current_pc_metadata_ptr = after.current_pc_metadata_ptr;
  memcpy(cpu_translate->fact_sites, after.fact_sites, sizeof(after.fact_sites));
  cpu_translate->fact_site_count = after.fact_site_count;
  cpu_translate->facts_off = after.facts_off;
  cpu_translate->checked_copy = 1;
  cpu_translate->checked_mismatch = 0;
  cpu_translate->loop_copies = 1;
  cpu_translate->loop_defers = 0;
  memcpy(cpu_block->instructions, before.instructions.data(), body_length * sizeof(cpu_instruction_struct));
  u32 done = translate_copies(cpu_translate, body_length, before, translate_one);
  // Its way on counts its pass; the copies' way out has charged theirs.
  if (cpu_translate->cycle_counter && !after.cycle_counter && !after.deferred_cycles)
    cpu_translate_charge_cycles(cpu_translate);
  join_state_struct checked = join_state_of(cpu_translate);
  join_state_struct copies = join_state_of(&after);
  done = done && !memcmp(&checked, &copies, sizeof(copies)) && cpu_translate_join_checked_copy(cpu_translate);
  if (!done) {
    cpu_translate_take_back(cpu_translate, finished);
    return 0;
  }
  cpu_translate_restore_keeping_code(cpu_translate, finished);
  u32 *branch = over;
  arm_emit_b(branch, cpu_translate->translation_ptr);
  return 1;
}

}  // namespace

u32 cpu_translate_borrow_loop_registers = 1;
u32 cpu_translate_fold_borrowed_base = 1;
u32 cpu_translate_round_tested_stores = 1;

void cpu_translate_emit_borrow_restore(u32 *&ptr) {
  arm_emit_ldr(ptr, ARM_REG_R9, guest_slot(12));
  arm_emit_ldr(ptr, ARM_REG_R12, guest_slot(13));
}

u32 cpu_translate_doubled_loop(cpu_translate_struct *cpu_translate, u32 body_length,
                               void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  borrow_plan_struct *plan = new borrow_plan_struct;
  cpu_translate_take_snapshot(cpu_translate, &plan->before);
  // The copies with their charges deferred where nothing sees the budget,
  // else (or when that does not work out) each copy charging its pass.
  // A first copy whose tests later copies rely on needs its checked copy;
  // where that does not line up, the copies test every load.
  for (u32 defer = cpu_translate_defer_loop_charges && defers_charges(cpu_translate, body_length);;
       defer = 0) {
    u32 done = 0;
    for (u32 facts_off = 0; facts_off < 2 && !done; facts_off++) {
      cpu_translate->loop_defers = defer;
      cpu_translate->facts_off = facts_off;
      done = translate_copies(cpu_translate, body_length, plan->before, translate_one);
      u32 relies = done && cpu_translate_relies_on_facts(cpu_translate);
      if (relies) done = translate_checked_copy(cpu_translate, body_length, plan->before, translate_one);
      if (!done) cpu_translate_take_back(cpu_translate, plan->before);
      if (!done && !relies) break;
    }
    if (done) {
      cpu_translate_emit_store_pads(cpu_translate);
      break;
    }
    if (!defer) {
      cpu_translate->loop_copies = 0;
      delete plan;
      return 0;
    }
  }
  plan->stores = borrowing_stores(cpu_translate, body_length);
  // The whole block: the plain copies and as many borrowing ones.
  if (!plan->stores || !has_room_for_bodies(cpu_translate, body_length, 2 * cpu_translate->loop_copies - 1)) {
    delete plan;
    return 1;
  }
  plan->owner = cpu_translate;
  plan->body_length = body_length;
  plan->plain_start = plan->before.saved.translation_ptr;
  plan->plain_join = cpu_translate->translation_ptr;
  plan->after = *cpu_translate;
  plans.push_back(plan);
  return 1;
}

void cpu_translate_borrowing_loop(cpu_translate_struct *cpu_translate,
                                  void (*translate_one)(cpu_translate_struct *, u32, u32)) {
  for (size_t i = 0; i < plans.size(); i++) {
    if (plans[i]->owner != cpu_translate) continue;
    borrow_plan_struct *plan = plans[i];
    plans.erase(plans.begin() + static_cast<long>(i));
    // Folding the stores' base in, else not, else charging each pass.
    u32 defer = cpu_translate_defer_loop_charges;
    u32 base = cpu_translate_fold_borrowed_base ? folded_store_base(plan->before.instructions.data(), plan->body_length)
                                                : 16;
    round_plan_struct round = {};
    u32 rounds = cpu_translate_round_tested_stores && plan->stores == 1 &&
                 plan_round_test(plan->before.instructions.data(), plan->body_length, base, &round) &&
                 has_room_for_bodies(cpu_translate, plan->body_length, 3 * cpu_translate->loop_copies - 1);
    if (!(rounds && translate_borrowing(cpu_translate, *plan, defer, base, &round, translate_one)) &&
        !(base < 16 && translate_borrowing(cpu_translate, *plan, defer, base, nullptr, translate_one)) &&
        !translate_borrowing(cpu_translate, *plan, defer, 16, nullptr, translate_one))
      translate_borrowing(cpu_translate, *plan, 0, 16, nullptr, translate_one);
    delete plan;
    return;
  }
}
