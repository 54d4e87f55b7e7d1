// Address facts of an ARM9 loop's copies. The first copy of a loop
// (cpu_translate_loop.cpp) tests the address of each of its loads; a later
// copy loading through the same base, stepped up by less than a page since,
// reads below 0x04001000 whenever the first test passed: either in the low
// view or in the host page above it, which faults into the handler like
// any load the test lets through. crc32's table lookup is a base register
// plus an index masked by AND and shifted: its test is made on the base,
// which the loop does not change, so one test serves every copy. Thumb has
// no post-indexed loads and no scaled index of its own: its loops step an
// index with ADDS rx, #imm and load [rb, rx] (the sieve's scan), so there
// the test of rb + rx is a fact of rx paired with rb, which holds while rb
// is not written and rx only grows by less than the page.
// A test that later copies rely on must not let the loop go on into them
// when it fails: its load's slow path goes on in a checked copy of the
// body translated after the copies (every load tested, its back edge to
// the block's entry, its way out joining the copies'), which it enters in
// the same state as the first copy has after the load, so that the pass
// charges and calls exactly as the first copy would. Facts start empty at
// the block's start and at every entry point inside it, and a register's
// facts go whenever an instruction writes it.
// Outside loops one fact is kept: the base an in-place load just tested
// alone, while no entry point comes (a store or load at or below it, of
// the same value number, may then go untested, see
// cpu_translate_store_inline.cpp). Value numbers make a base recomputed
// the same way between the load and the store (a switch case that forms
// its stack slot twice) the same base; their constants relate the slots
// a case forms from one index stepped by immediates (sp + 4 * (i - 1) and
// sp + 4 * (i - 2)), so one test covers both.
#include "cpu_translate.h"

namespace {

constexpr u16 no_bound = 0xFFFF;
constexpr u8 no_sum = 0xFF;
// The host page above the low view that faults (memory.cpp).
constexpr u32 guard_bytes = 0x1000;

u32 tracks_facts(const cpu_translate_struct *cpu_translate) {
  return cpu_translate->cpu_type == ARM_CPU_TYPE_v5 && !cpu_translate->memory_map_offset;
}

// Facts are read only inside a loop's copies, and every run of copies
// starts from the state the loop started in (fresh facts at the block's
// start): outside copies there is nothing to keep, which spares straight
// code the work on every instruction.
u32 keeps_facts(const cpu_translate_struct *cpu_translate) {
  return tracks_facts(cpu_translate) && cpu_translate->loop_copy;
}

void clear_fact(cpu_translate_address_fact_struct *fact) {
  memset(fact, 0, sizeof(*fact));
  fact->bound = no_bound;
  fact->sum_base = no_sum;
  fact->paired_base = no_sum;
}

// Guest reg changes: what was known of it, and sums and tests built on it,
// go.
void forget(cpu_translate_struct *cpu_translate, u32 reg) {
  clear_fact(&cpu_translate->address_facts[reg]);
  for (cpu_translate_address_fact_struct &fact : cpu_translate->address_facts) {
    if (fact.sum_base == reg) fact.sum_base = no_sum;
    if (fact.paired_base == reg) clear_fact(&fact);
  }
}

// Guest reg grew by step: its test still holds within the guard page.
void step(cpu_translate_struct *cpu_translate, u32 reg, u32 step_bytes) {
  cpu_translate_address_fact_struct kept = cpu_translate->address_facts[reg];
  forget(cpu_translate, reg);
  if (!kept.tested_site || kept.advance + step_bytes >= guard_bytes) return;
  cpu_translate_address_fact_struct *fact = &cpu_translate->address_facts[reg];
  fact->tested_site = kept.tested_site;
  fact->aligned = kept.aligned;
  fact->advance = static_cast<u16>(kept.advance + step_bytes);
  fact->paired_base = kept.paired_base;
}


// The translation's state at a load's join, as a site keeps it.
void keep_state(const cpu_translate_struct *cpu_translate, cpu_translate_fact_site_struct *site) {
  site->flags_cached = cpu_translate->flags_cached;
  site->flags_dirty = cpu_translate->flags_dirty;
  site->cycle_counter = cpu_translate->cycle_counter;
  site->deferred_cycles = cpu_translate->deferred_cycles;
  for (u32 i = 0; i < 16; i++) {
    site->mapped_reg[i] = cpu_translate->reg_alloc.native_regs[i].mapped_reg;
    site->dirty[i] = cpu_translate->reg_alloc.native_regs[i].dirty;
    site->emulated_reg_maps_to[i] = cpu_translate->reg_alloc.emulated_reg_maps_to[i];
  }
}

u32 same_state(const cpu_translate_fact_site_struct &a, const cpu_translate_fact_site_struct &b) {
  return a.flags_cached == b.flags_cached && a.flags_dirty == b.flags_dirty && a.cycle_counter == b.cycle_counter &&
         a.deferred_cycles == b.deferred_cycles && !memcmp(a.mapped_reg, b.mapped_reg, 16) &&
         !memcmp(a.dirty, b.dirty, 16) && !memcmp(a.emulated_reg_maps_to, b.emulated_reg_maps_to, 16);
}

u32 body_index(const cpu_translate_struct *cpu_translate) {
  return static_cast<u32>(cpu_translate->current_instruction - cpu_translate->cpu_block->instructions);
}

// MSR, which may switch the register bank.
u32 is_msr(u32 opcode) { return (opcode & 0x0FB00000) == 0x03200000 || (opcode & 0x0FB000F0) == 0x01200000; }

// The number a fresh value gets.
u32 new_value(cpu_translate_struct *cpu_translate) { return ++cpu_translate->value_count; }

// Whether an ARM opcode's result depends on its register inputs alone:
// unconditional data processing that writes rd (not pc), reads no pc and
// no carry (ADC, SBC, RSC and RRX do).
u32 value_of_inputs(u32 opcode) {
  if ((opcode >> 28) != ARM_COND_AL || !cpu_translate_is_data_processing(opcode)) return 0;
  u32 op = (opcode >> 21) & 0xF, immediate = (opcode >> 25) & 1;
  if ((op >= ARM_DATA_PROC_ADC && op <= ARM_DATA_PROC_RSC) || (op >= ARM_DATA_PROC_TST && op <= ARM_DATA_PROC_CMN))
    return 0;
  if (((opcode >> 12) & 0xF) == 15) return 0;
  if (op != ARM_DATA_PROC_MOV && op != ARM_DATA_PROC_MVN && ((opcode >> 16) & 0xF) == 15) return 0;
  if (immediate) return 1;
  if ((opcode & 0xF) == 15 || ((opcode & 0x10) && ((opcode >> 8) & 0xF) == 15)) return 0;
  return (opcode & 0xFF0) != 0x060;  // RRX
}

u32 value_bucket(u32 key, const u32 (&inputs)[3]) {
  u32 hash = key * 0x9E3779B1u ^ inputs[0] * 0x85EBCA77u ^ inputs[1] * 0xC2B2AE3Du ^ inputs[2] * 0x27D4EB2Fu;
  return (hash ^ (hash >> 15)) & (CPU_TRANSLATE_VALUE_BUCKETS - 1);
}

// The number remembered for key and inputs, or a fresh one (remembered).
// A slot holds at most one pair (a pair is only stored when not found), so
// looking in its hash's slots alone finds what a search of all would.
// Every instruction of a block comes here, so the search must stay short.
u32 remembered_value(cpu_translate_struct *cpu_translate, u32 key, const u32 (&inputs)[3]) {
  u32 bucket = value_bucket(key, inputs);
  for (u32 slots = cpu_translate->value_buckets[bucket]; slots; slots &= slots - 1) {
    const cpu_translate_value_struct &known = cpu_translate->values[__builtin_ctz(slots)];
    if (known.key == key && known.inputs[0] == inputs[0] && known.inputs[1] == inputs[1] &&
        known.inputs[2] == inputs[2])
      return known.value;
  }
  u32 at = cpu_translate->value_slots++ % CPU_TRANSLATE_VALUES;
  // The slot's old pair (the oldest) is forgotten.
  if (cpu_translate->value_slots > CPU_TRANSLATE_VALUES)
    cpu_translate->value_buckets[cpu_translate->value_slot_bucket[at]] &= static_cast<u16>(~(1u << at));
  cpu_translate->value_buckets[bucket] |= static_cast<u16>(1u << at);
  cpu_translate->value_slot_bucket[at] = static_cast<u8>(bucket);
  cpu_translate_value_struct &slot = cpu_translate->values[at];
  slot.key = key;
  memcpy(slot.inputs, inputs, sizeof(inputs));
  slot.value = new_value(cpu_translate);
  return slot.value;
}

// A register's whole value as one number: its number when no constant is
// added, else the number remembered for that pair (a key no opcode has).
u32 whole_value(cpu_translate_struct *cpu_translate, u32 reg) {
  u32 constant = cpu_translate->reg_constant[reg];
  if (!constant) return cpu_translate->reg_value[reg];
  const u32 inputs[3] = {cpu_translate->reg_value[reg], constant, 0};
  return remembered_value(cpu_translate, 0xFFFFFFFF, inputs);
}

// The number and constant of such an opcode's result. ADD and SUB of an
// immediate move the constant of rn; MOV of a register takes rm's; ADD
// and SUB of rm, LSL #s keep the number the operation had on variable
// parts of the same numbers and add (or subtract) rm's constant shifted,
// which wrapping arithmetic allows. Anything else: the number it had on
// whole inputs of the same numbers (the opcode less condition, S, rd and
// its input registers as the key), constant 0.
void value_of(cpu_translate_struct *cpu_translate, u32 opcode, u32 *value, u32 *constant) {
  u32 op = (opcode >> 21) & 0xF, immediate = (opcode >> 25) & 1;
  u32 rn = (opcode >> 16) & 0xF, rm = opcode & 0xF;
  u32 add_or_sub = op == ARM_DATA_PROC_ADD || op == ARM_DATA_PROC_SUB;
  u32 sign = op == ARM_DATA_PROC_SUB ? static_cast<u32>(-1) : 1;
  const u32 *reg_value = cpu_translate->reg_value, *reg_constant = cpu_translate->reg_constant;
  if (add_or_sub && immediate) {
    *value = reg_value[rn];
    *constant = reg_constant[rn] + sign * guest_arm_immediate(opcode);
    return;
  }
  if (op == ARM_DATA_PROC_MOV && !immediate && !(opcode & 0xFF0)) {
    *value = reg_value[rm];
    *constant = reg_constant[rm];
    return;
  }
  u32 key = opcode & (immediate ? 0x0FE00FFF : 0x0FE00FF0);
  if (add_or_sub && !(opcode & 0x70)) {
    const u32 inputs[3] = {reg_value[rn], reg_value[rm], 0};
    u32 shift = (opcode >> 7) & 0x1F;
    *value = remembered_value(cpu_translate, key, inputs);
    *constant = reg_constant[rn] + sign * (reg_constant[rm] << shift);
    return;
  }
  u32 inputs[3] = {0, 0, 0};
  if (op != ARM_DATA_PROC_MOV && op != ARM_DATA_PROC_MVN) inputs[0] = whole_value(cpu_translate, rn);
  if (!immediate) inputs[1] = whole_value(cpu_translate, rm);
  if (!immediate && (opcode & 0x10)) inputs[2] = whole_value(cpu_translate, (opcode >> 8) & 0xF);
  *value = remembered_value(cpu_translate, key, inputs);
  *constant = 0;
}

// The instruction just translated wrote its destination registers (and
// the base step a load took over, which is translated no more).
void note_values(cpu_translate_struct *cpu_translate) {
  const cpu_instruction_struct *instruction = cpu_translate->current_instruction;
  u32 written = instruction->dest_registers & 0x7FFF;
  if (cpu_translate->fused_next) written |= instruction[1].dest_registers & 0x7FFF;
  if (!cpu_translate->thumb_mode && !cpu_translate->fused_next && value_of_inputs(instruction->opcode)) {
    u32 rd = (instruction->opcode >> 12) & 0xF;
    value_of(cpu_translate, instruction->opcode, &cpu_translate->reg_value[rd], &cpu_translate->reg_constant[rd]);
    written &= ~(1u << rd);
  }
  for (; written; written &= written - 1) {
    u32 reg = static_cast<u32>(__builtin_ctz(written));
    cpu_translate->reg_value[reg] = new_value(cpu_translate);
    cpu_translate->reg_constant[reg] = 0;
  }
}

}  // namespace

u32 cpu_translate_address_facts = 1;

void cpu_translate_forget_address_facts(cpu_translate_struct *cpu_translate) {
  for (cpu_translate_address_fact_struct &fact : cpu_translate->address_facts) clear_fact(&fact);
  cpu_translate->address_fact_kills = 0;
  cpu_translate->tested_base = 16;
  for (u32 &value : cpu_translate->reg_value) value = new_value(cpu_translate);
  memset(cpu_translate->reg_constant, 0, sizeof(cpu_translate->reg_constant));
  cpu_translate->value_slots = 0;
  memset(cpu_translate->value_buckets, 0, sizeof(cpu_translate->value_buckets));
}

void cpu_translate_address_facts_before(cpu_translate_struct *cpu_translate) {
  const cpu_instruction_struct *instruction = cpu_translate->current_instruction;
  // An MSR may switch the register bank: every register may change.
  if ((instruction->flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT) ||
      (is_msr(instruction->opcode) && !cpu_translate->thumb_mode))
    cpu_translate_forget_address_facts(cpu_translate);
  cpu_translate->address_fact_kills = static_cast<u16>(instruction->dest_registers & 0x7FFF);
}

void cpu_translate_address_facts_after(cpu_translate_struct *cpu_translate) {
  note_values(cpu_translate);
  if (keeps_facts(cpu_translate))
    for (u32 kills = cpu_translate->address_fact_kills & 0x7FFF; kills; kills &= kills - 1)
      forget(cpu_translate, static_cast<u32>(__builtin_ctz(kills)));
  cpu_translate->address_fact_kills = 0;
}

// AND rd, rn, #imm bounds rd; ADD rd, rn, rm, LSL #s with rm bounded makes
// rd a sum on rn. Any other data processing only writes rd (its facts go
// after it).
void cpu_translate_note_alu_facts(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (!keeps_facts(cpu_translate) || (opcode >> 28) != ARM_COND_AL) return;
  u32 op = (opcode >> 21) & 0xF, rn = (opcode >> 16) & 0xF, rd = (opcode >> 12) & 0xF, rm = opcode & 0xF;
  if (rd == 15) return;
  cpu_translate_address_fact_struct *facts = cpu_translate->address_facts;
  if (cpu_translate->thumb_mode) {
    // ADDS rx, #imm8 (ADD rd, rd, #imm): a Thumb loop's step of its index.
    if (op == ARM_DATA_PROC_ADD && (opcode & (1u << 25)) && rn == rd && !(opcode & 0xF00)) {
      step(cpu_translate, rd, opcode & 0xFF);
      cpu_translate->address_fact_kills &= static_cast<u16>(~(1u << rd));
    }
    return;
  }
  u16 bound = no_bound, span = 0;
  u8 sum_base = no_sum, sum_shift = 0;
  if (op == ARM_DATA_PROC_AND && (opcode & (1u << 25))) {
    u32 value = guest_arm_immediate(opcode);
    if (value < guard_bytes) bound = static_cast<u16>(value);
  } else if (op == ARM_DATA_PROC_ADD && !(opcode & (1u << 25)) && !(opcode & 0x70) && rn != 15 &&
             rm != 15 && rn != rd && cpu_translate_has_home(rn) && facts[rm].bound != no_bound) {
    u32 shift = (opcode >> 7) & 0x1F;
    u32 reach = static_cast<u32>(facts[rm].bound) << shift;
    if (shift < 12 && reach < guard_bytes) {
      sum_base = static_cast<u8>(rn);
      sum_shift = static_cast<u8>(shift);
      span = static_cast<u16>(reach);
    }
  }
  forget(cpu_translate, rd);
  facts[rd].bound = bound;
  facts[rd].sum_base = sum_base;
  facts[rd].sum_shift = sum_shift;
  facts[rd].sum_span = span;
  cpu_translate->address_fact_kills &= static_cast<u16>(~(1u << rd));
}

void cpu_translate_note_tested_base(cpu_translate_struct *cpu_translate, u32 rn, u32 aligned, u32 *way_back,
                                    u32 *join) {
  cpu_translate->tested_base = 16;
  if (!tracks_facts(cpu_translate) || cpu_translate->thumb_mode || cpu_translate->loop_copy ||
      cpu_translate->loop_head || cpu_translate->checked_copy || cpu_translate->deferred_cycles ||
      cpu_translate->precharge || !way_back)
    return;
  cpu_translate->tested_base = rn;
  cpu_translate->tested_base_value = cpu_translate->reg_value[rn];
  cpu_translate->tested_base_constant = cpu_translate->reg_constant[rn];
  cpu_translate->tested_base_aligned = aligned;
  cpu_translate->tested_base_way_back = way_back;
  cpu_translate->tested_base_join = join;
}

// The address is the tested base less a distance below a page: in the low
// view, or (a base under the distance) past the top of the space, where no
// process may read or write. A word or halfword needs the base's test to
// have found its low bits clear and the distance to keep them so.
u32 cpu_translate_below_tested_base(const cpu_translate_struct *cpu_translate, u32 rn, s32 offset, u32 size_mask) {
  if (cpu_translate->tested_base >= 16 || rn >= 15 || cpu_translate->reg_value[rn] != cpu_translate->tested_base_value)
    return 0;
  u32 below = cpu_translate->tested_base_constant - cpu_translate->reg_constant[rn] - static_cast<u32>(offset);
  if (below >= guard_bytes || (below & size_mask)) return 0;
  return (cpu_translate->tested_base_aligned & size_mask) == size_mask;
}

cpu_translate_address_plan_struct cpu_translate_plan_address_test(cpu_translate_struct *cpu_translate, u32 rn,
                                                                  u32 offset, u32 add, u32 pre, u32 writeback,
                                                                  u32 immediate, u32 size_mask, u32 index) {
  cpu_translate_address_plan_struct plan = {rn, 0, 0, 0, 0, 16};
  u32 copy = cpu_translate->loop_copy;
  if (!tracks_facts(cpu_translate) || !copy || cpu_translate->checked_copy || cpu_translate->facts_off ||
      !cpu_translate_address_facts)
    return plan;
  const cpu_translate_address_fact_struct *facts = cpu_translate->address_facts;
  if (index < 15 && index != rn && cpu_translate->thumb_mode) {
    // [rn, index]: tested as the sum, the fact of index paired with rn.
    plan.applies = 1;
    plan.index = index;
    plan.extra = size_mask;
    const cpu_translate_address_fact_struct &paired = facts[index];
    if (paired.tested_site && paired.paired_base == rn && copy > 1 && (paired.aligned & size_mask) == size_mask &&
        !(paired.advance & size_mask) && paired.advance + plan.extra < guard_bytes) {
      plan.skip = 1;
      return plan;
    }
    plan.establish = copy == 1 && cpu_translate->loop_copies > 1 &&
                     cpu_translate->fact_site_count < CPU_TRANSLATE_FACT_SITES;
    return plan;
  }
  if (!immediate || (!add && offset)) return plan;
  plan.applies = 1;
  plan.extra = (pre ? offset : 0) + size_mask;
  const cpu_translate_address_fact_struct &sum = facts[rn];
  if (pre && !writeback && sum.sum_base != no_sum && (1u << sum.sum_shift) > size_mask &&
      !(offset & size_mask) && sum.sum_span + offset + size_mask < guard_bytes) {
    plan.test_guest = sum.sum_base;
    plan.extra = sum.sum_span + offset + size_mask;
  }
  const cpu_translate_address_fact_struct &tested = facts[plan.test_guest];
  if (tested.tested_site && tested.paired_base == no_sum && copy > 1 && (tested.aligned & size_mask) == size_mask &&
      !(tested.advance & size_mask) && tested.advance + plan.extra < guard_bytes) {
    plan.skip = 1;
    return plan;
  }
  plan.establish = copy == 1 && cpu_translate->loop_copies > 1 && plan.extra < guard_bytes &&
                   cpu_translate->fact_site_count < CPU_TRANSLATE_FACT_SITES;
  return plan;
}

void cpu_translate_record_address_test(cpu_translate_struct *cpu_translate, const cpu_translate_address_plan_struct &plan,
                                       u32 rn, u32 offset, u32 writeback, u32 size_mask, u32 *slow_way_back,
                                       u32 *join) {
  if (cpu_translate->checked_copy) {
    // The checked copy's load where the first copy has a site: the same
    // state after it, or the copies cannot go on here.
    u32 index = body_index(cpu_translate);
    for (u32 i = 0; i < cpu_translate->fact_site_count; i++) {
      cpu_translate_fact_site_struct *site = &cpu_translate->fact_sites[i];
      if (site->index != index || !site->relied) continue;
      cpu_translate_fact_site_struct here;
      keep_state(cpu_translate, &here);
      if (same_state(*site, here)) site->checked_join = join;
      else cpu_translate->checked_mismatch = 1;
    }
  }
  if (!plan.applies) {
    if (writeback && keeps_facts(cpu_translate)) forget(cpu_translate, rn);
    return;
  }
  u32 owner = plan.index < 16 ? plan.index : plan.test_guest;
  cpu_translate_address_fact_struct *fact = &cpu_translate->address_facts[owner];
  if (plan.skip) {
    cpu_translate->fact_sites[fact->tested_site - 1].relied = 1;
  } else if (plan.establish && slow_way_back) {
    cpu_translate_fact_site_struct *site = &cpu_translate->fact_sites[cpu_translate->fact_site_count++];
    memset(site, 0, sizeof(*site));
    site->index = body_index(cpu_translate);
    site->slow_way_back = slow_way_back;
    keep_state(cpu_translate, site);
    fact->tested_site = static_cast<u8>(cpu_translate->fact_site_count);
    fact->aligned = static_cast<u8>(size_mask);
    fact->advance = 0;
    fact->paired_base = static_cast<u8>(plan.index < 16 ? rn : no_sum);
  }
  if (writeback) {
    step(cpu_translate, rn, offset);
    cpu_translate->address_fact_kills &= static_cast<u16>(~(1u << rn));
  }
}

namespace {

// The limit register + 1 of a bounded store (see the header), or 0.
u32 bounded_limit(const cpu_translate_struct *cpu_translate, u32 rb, u32 ri) {
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  u32 length = cpu_translate->loop_body_length, at = body_index(cpu_translate);
  if (length < 3 || length > cpu_block->instruction_length || at + 2 >= length) return 0;
  const cpu_instruction_struct *body = cpu_block->instructions;
  u32 branch = body[length - 1].opcode, compare = body[length - 2].opcode;
  if ((compare & 0xFFF0FFF0) != 0xE1500000) return 0;  // CMP rn, rm
  u32 rn = (compare >> 16) & 0xF, rm = compare & 0xF, rl;
  if ((branch >> 28) == ARM_COND_HI && rm == ri) rl = rn;
  else if ((branch >> 28) == ARM_COND_CC && rn == ri) rl = rm;
  else return 0;
  if (rl == ri || rl == rb || rb == ri || !cpu_translate_has_home(rl) || !cpu_translate_has_home(rb) || !cpu_translate_has_home(ri)) return 0;
  for (u32 i = 0; i < length; i++) {
    u32 written = body[i].dest_registers;
    if (((written >> rb) & 1) || ((written >> rl) & 1) || (i < at && ((written >> ri) & 1))) return 0;
    if (is_msr(body[i].opcode)) return 0;
  }
  return rl + 1;
}

}  // namespace

u32 cpu_translate_plan_bounded_store(cpu_translate_struct *cpu_translate, u32 rb, u32 ri, u32 *limit) {
  u32 copy = cpu_translate->loop_copy;
  if (!tracks_facts(cpu_translate) || !copy || cpu_translate->checked_copy || cpu_translate->facts_off ||
      !cpu_translate_address_facts || !cpu_translate_plan_stores || cpu_translate->loop_copies < 2)
    return 0;
  u32 rl = bounded_limit(cpu_translate, rb, ri);
  if (!rl) return 0;
  *limit = rl - 1;
  u32 index = body_index(cpu_translate);
  if (copy > 1) {
    for (u32 i = 0; i < cpu_translate->fact_site_count; i++)
      if (cpu_translate->fact_sites[i].bounded && cpu_translate->fact_sites[i].index == index) return 2;
    return 0;
  }
  return cpu_translate->fact_site_count < CPU_TRANSLATE_FACT_SITES ? 1 : 0;
}

void cpu_translate_record_bounded_store(cpu_translate_struct *cpu_translate, u32 plan, u32 *slow_way_back) {
  u32 index = body_index(cpu_translate);
  if (plan == 2) {
    for (u32 i = 0; i < cpu_translate->fact_site_count; i++)
      if (cpu_translate->fact_sites[i].bounded && cpu_translate->fact_sites[i].index == index)
        cpu_translate->fact_sites[i].relied = 1;
    return;
  }
  if (plan == 1) {
    cpu_translate_fact_site_struct *site = &cpu_translate->fact_sites[cpu_translate->fact_site_count++];
    memset(site, 0, sizeof(*site));
    site->index = index;
    site->bounded = 1;
    site->slow_way_back = slow_way_back;
    keep_state(cpu_translate, site);
    return;
  }
  // The checked copy's store: lined up as a load's is.
  cpu_translate_address_plan_struct none = {0, 0, 0, 0, 0, 16};
  cpu_translate_record_address_test(cpu_translate, none, 0, 0, 0, 0, nullptr, cpu_translate->translation_ptr);
}

u32 cpu_translate_relies_on_facts(const cpu_translate_struct *cpu_translate) {
  for (u32 i = 0; i < cpu_translate->fact_site_count; i++)
    if (cpu_translate->fact_sites[i].relied) return 1;
  return 0;
}

u32 cpu_translate_join_checked_copy(cpu_translate_struct *cpu_translate) {
  if (cpu_translate->checked_mismatch) return 0;
  for (u32 i = 0; i < cpu_translate->fact_site_count; i++) {
    const cpu_translate_fact_site_struct &site = cpu_translate->fact_sites[i];
    if (site.relied && !site.checked_join) return 0;
  }
  for (u32 i = 0; i < cpu_translate->fact_site_count; i++) {
    const cpu_translate_fact_site_struct &site = cpu_translate->fact_sites[i];
    if (site.relied) arm_patch_branch(site.slow_way_back, site.checked_join);
  }
  return 1;
}
