// The ARM9's unconditional single loads, translated in place: the guest
// registers stay where the allocator has them and the cached flags stay in
// the host, so a load in a loop costs the address test, the branch and the
// host load. Only the out-of-line slow path (I/O, unaligned addresses)
// spills: it keeps whatever the call would clobber in save_space or in the
// guest registers' reg entries and puts it back before it rejoins.
#include "cpu_translate_memory_inline.h"

#include "arm_runtime_memory.h"
#include "cpu_translate_memory.h"
#include "memory.h"
#include "signal_handlers.h"

using namespace cpu_translate_memory_inline;

namespace {

void *ext_load_routine(u32 byte, u32 halfword, u32 sign_extend) {
  void (*routine)() = arm_load_ext32_unsigned;
  if (byte) routine = sign_extend ? arm_load_ext8_signed : arm_load_ext8_unsigned;
  if (halfword) routine = sign_extend ? arm_load_ext16_signed : arm_load_ext16_unsigned;
  return reinterpret_cast<void *>(routine);
}

void emit_host_load(u32 *&ptr, arm_reg_enum rd, arm_address_type address, u32 byte, u32 halfword,
                    u32 sign_extend) {
  if (byte) {
    if (sign_extend) arm_emit_ldrsb(ptr, rd, address);
    else arm_emit_ldrb(ptr, rd, address);
  } else if (halfword) {
    if (sign_extend) arm_emit_ldrsh(ptr, rd, address);
    else arm_emit_ldrh(ptr, rd, address);
  } else {
    arm_emit_ldr(ptr, rd, address);
  }
}

struct in_place_load_struct {
  arm_reg_enum base;   // host register the test and the load use
  u32 offset;          // immediate offset of the host load (0 for the others)
  u32 add;             // sign of the offset
  arm_reg_enum rd;
  arm_reg_enum flags;  // temporary holding the host flags, or ARM_REG_NONE
  u32 writeback;       // the host load writes base +/- offset back to base
  u32 post;            // ... after reading at base (post-indexed)
};

// What a host register of clobbered_by_call holds that must outlive the
// call: a guest register (kept in its reg entry) or the flags temporary
// (kept in a save_space slot); 0 for nothing. The displacement from r11
// goes to *displacement.
u32 kept_across_call(cpu_translate_struct *cpu_translate, const in_place_load_struct &load,
                     arm_reg_enum reg, s32 *displacement) {
  if (reg == load.rd) return 0;
  if (reg == load.flags) {
    *displacement = CPU_OFFSET_SAVE_SPACE + 4 * CPU_SAVE_SPACE_LOAD_FLAGS;
    return 1;
  }
  u8 owner = cpu_translate->reg_alloc.native_regs[reg].mapped_reg;
  if (owner >= 15) return 0;
  *displacement = cpu_translate_reg_displacement(owner);
  return 1;
}

// The slow path below translation_ptr_b: keep, r0 = address, call, result
// into Rd, restore, back to join.
// Returns its branch back to join.
u32 *emit_slow_path(cpu_translate_struct *cpu_translate, const in_place_load_struct &load,
                    u32 *bne, u32 *join, void *routine) {
  if (cpu_translate->precharge) {
    // A pre-charged copy's load: the charge given back, then the plain
    // code's slow path for the same load (the host state is the same at
    // both tests), which goes on in the plain code with its own charges
    // and budget tests.
    u32 n = cpu_translate->copy_slow_path_count++;
    if (n >= cpu_translate->plain_slow_path_count) return bne;
    cpu_translate->translation_ptr_b -= 2;
    u32 *stub = cpu_translate->translation_ptr_b;
    u32 *q = stub;
    arm_emit_add(q, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(cpu_translate->precharge), 0));
    u32 *way_back = q;
    arm_emit_b(q, cpu_translate->plain_slow_paths[n]);
    cpu_translate_note_written(stub, q);
    arm_patch_branch(bne, stub);
    return way_back;
  }
  u32 before[16], after[16];
  u32 *p = before;
  // The routine sees the budget with the passes a loop's copies have not
  // charged yet.
  u32 deferred = cpu_translate->deferred_cycles;
  if (deferred) arm_emit_sub(p, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(deferred), 0));
  // The write-back the host load would have made comes first, so that the
  // base is kept (and restored) with its new value; a post-indexed load
  // reads at the base before it.
  u32 offset = load.offset, add = load.add;
  if (load.writeback) {
    emit_offset(p, load.base, load.base, load.offset, load.add);
    offset = load.post ? load.offset : 0;
    add = !load.add;
  }
  for (arm_reg_enum reg : clobbered_by_call) {
    s32 displacement;
    if (kept_across_call(cpu_translate, load, reg, &displacement))
      arm_emit_str(p, reg, arm_addr_imm(ARM_REG_CPU, displacement));
  }
  emit_offset(p, ARM_REG_R0, load.base, offset, add);
  u32 before_count = static_cast<u32>(p - before);
  p = after;
  if (load.rd != ARM_REG_R0) arm_emit_mov(p, load.rd, arm_lsl(ARM_REG_R0, 0));
  for (arm_reg_enum reg : clobbered_by_call) {
    s32 displacement;
    if (kept_across_call(cpu_translate, load, reg, &displacement))
      arm_emit_ldr(p, reg, arm_addr_imm(ARM_REG_CPU, displacement));
  }
  if (deferred) arm_emit_add(p, ARM_REG_CR, ARM_REG_CR, arm_imm_rotated(static_cast<u8>(deferred), 0));
  u32 after_count = static_cast<u32>(p - after);

  u32 *slow = cpu_translate->translation_ptr_b - (before_count + after_count + 2);
  cpu_translate->translation_ptr_b = slow;
  if (cpu_translate->plain_slow_path_count < CPU_TRANSLATE_PRECHARGED_LOADS)
    cpu_translate->plain_slow_paths[cpu_translate->plain_slow_path_count] = slow;
  cpu_translate->plain_slow_path_count++;
  u32 *q = slow;
  for (u32 i = 0; i < before_count; i++) *q++ = before[i];
  arm_emit_bl(q, routine);
  for (u32 i = 0; i < after_count; i++) *q++ = after[i];
  u32 *way_back = q;
  arm_emit_b(q, join);
  cpu_translate_note_written(slow, q);
  arm_patch_branch(bne, slow);
  return way_back;
}

// A load at or below the base the block's last in-place load tested
// (cpu_translate_below_tested_base) is the host load alone, host_load:
//   LDR<size> rd, [base, #offset]
// where it faults (a hole of the low view, the top of the space) the fault
// handler completes it as any in-place load. That earlier load's slow
// path, taken where the base failed its test, no longer goes back to its
// join: it goes on below translation_ptr_b through a copy of the host
// words between the join and this load (which must run the same anywhere)
// and this load tested, whose way on, for both its outcomes, is one B back
// after it in the main code:
//   <words between>; TST base, #mask; BNE slow; host_load; B main
// That B becomes the way back a later access below the same base takes
// over. The TST clobbers N, Z and C: cached ones still read later ride
// across it in load.flags (MRS before, MSR on the way on, which the slow
// path also takes); the others stop being cached.
// 0 when the load cannot take this form (nothing emitted).
u32 relying_load(cpu_translate_struct *cpu_translate, const in_place_load_struct &load, u32 mask, u32 host_load,
                 void *routine) {
  s32 words = words_since_tested_base(cpu_translate);
  if (words < 0) return 0;
  u32 *&ptr = cpu_translate->translation_ptr;
  const u32 *between = cpu_translate->tested_base_join;
  u32 count = static_cast<u32>(words);
  u32 keeps = load.flags != ARM_REG_NONE;
  u32 *tested = cpu_translate->translation_ptr_b - (count + 4 + 2 * keeps);
  cpu_translate->translation_ptr_b = tested;
  memcpy(tested, between, count * 4);
  u32 *q = tested + count;
  if (keeps) arm_emit_mrs(q, load.flags);
  arm_emit_tst(q, load.base, imm_of(mask));
  u32 *bne = q;
  arm_emit_b(q, bne, ARM_COND_NE);
  *q++ = host_load;
  u32 *way_on = q;
  if (keeps) arm_emit_msr(q, load.flags);
  u32 *way_back = q;
  *ptr++ = host_load;
  arm_emit_b(q, ptr);
  cpu_translate_note_written(tested, q);
  emit_slow_path(cpu_translate, load, bne, way_on, routine);
  send_tested_base_way_back(cpu_translate, tested);
  cpu_translate->tested_base_way_back = way_back;
  cpu_translate->tested_base_join = ptr;
  if (!keeps) {
    cpu_translate->flags_cached &= ~flags_nzc;
    cpu_translate->flags_dirty &= cpu_translate->flags_cached;
  }
  return 1;
}

// The instruction after a load of [rn] that the load may take over as a
// post-indexed write-back: ADD or SUB rn, rn, #imm (Thumb's ADDS Rd, #imm8
// becomes one), unconditional, no entry point of its own, with the flags
// it sets (if any) read by nobody; its step into *step and its sign into
// *add, 0 when there is none.
u32 fusable_base_update(cpu_translate_struct *cpu_translate, u32 rn, u32 rd, u32 halfword_form, u32 *step,
                        u32 *add) {
  if (!cpu_translate_fuse_base_updates || rd == rn) return 0;
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  const cpu_instruction_struct *load = cpu_translate->current_instruction;
  u32 index = static_cast<u32>(load - cpu_block->instructions);
  if (index + 1 >= cpu_block->instruction_length) return 0;
  const cpu_instruction_struct *next = load + 1;
  u32 opcode = next->opcode;
  if (next->flags & (CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT | CPU_INSTRUCTION_FLAG_MAY_NEED_PC)) return 0;
  if (next->suspicious) return 0;
  // cond AL, immediate data processing, ADD (4) or SUB (2), Rn = Rd = rn.
  if ((opcode & 0xFE000000) != 0xE2000000) return 0;
  u32 op = (opcode >> 21) & 0xF;
  if ((op != 4 && op != 2) || field(opcode, 16) != rn || field(opcode, 12) != rn) return 0;
  if ((opcode & (1u << 20)) && (next->live_flags & ARM_CACHED_FLAGS_ALL)) return 0;
  u32 value = guest_arm_immediate(opcode);
  if (value > (halfword_form ? 0xFFu : 0xFFFu)) return 0;
  *step = value;
  *add = op == 4;
  return 1;
}

}  // namespace

u32 cpu_translate_fuse_base_updates = 1;
u32 cpu_translate_conditional_loads_in_place = 1;
u32 cpu_translate_tested_base_loads = 1;

u32 cpu_translate_arm9_load_in_place(cpu_translate_struct *cpu_translate, u32 opcode, u32 byte,
                                     u32 halfword, u32 sign_extend, u32 operand_type,
                                     u32 operand_value) {
  if (cpu_translate->cpu_type != ARM_CPU_TYPE_v5) return 0;
  u32 rn = field(opcode, 16), rd = field(opcode, 12), rm = field(opcode, 0);
  u32 pre = (opcode >> 24) & 1, add = (opcode >> 23) & 1, writeback = ((opcode >> 21) & 1) || !pre;
  // A conditional load of the plain offset forms outside a loop's copies is
  // skipped by one branch on the host flags: the allocation and the cached
  // flags stay as they are, where the general translation stores the flags
  // and loads them back for the instructions after it.
  arm_condition_enum condition = static_cast<arm_condition_enum>(opcode >> 28);
  u32 conditional = condition != ARM_COND_AL;
  if (conditional && (!cpu_translate_conditional_loads_in_place || !pre || writeback ||
                      cpu_translate->loop_copy || cpu_translate->loop_head))
    return 0;
  u32 immediate = operand_type == CPU_MEMORY_OPERAND_IMMEDIATE;
  u32 size_mask = byte ? 0 : halfword ? 1 : 3;
  if (rd == 15 || rn == 15 || (!immediate && rm == 15)) return 0;
  // Loaded and written-back base, or an offset register that changes
  // before the post-indexed update: left to the general translation.
  if (writeback && (rd == rn || (!pre && !immediate && rd == rm))) return 0;
  if (immediate && pre && !writeback && (operand_value & size_mask)) return 0;

  // A load of [rn] and the step of rn after it: one post-indexed load.
  u32 step = 0, fused = 0;
  if (!conditional && immediate && pre && !writeback && !operand_value && !cpu_translate->memory_map_offset &&
      fusable_base_update(cpu_translate, rn, rd, halfword || sign_extend, &step, &add)) {
    fused = 1;
    pre = 0;
    writeback = 1;
    operand_value = step;
  }

  u32 *&ptr = cpu_translate->translation_ptr;
  in_place_load_struct load = {ARM_REG_R0, 0, add, ARM_REG_R0, static_cast<arm_reg_enum>(ARM_REG_NONE), 0, 0};
  arm_reg_enum rn_reg = writeback ? updated_reg(cpu_translate, rn) : source_reg(cpu_translate, rn);
  arm_shifted_reg_type offset_reg = register_offset(cpu_translate, opcode, operand_type);
  load.rd = cpu_translate_allocate_dest_reg(cpu_translate, rd, 1, condition);
  // Whatever allocates comes before the skip: a register evicted on one way
  // only would be in its home on the other.
  u32 *skip = nullptr;
  arm_reg_enum flags_temp = static_cast<arm_reg_enum>(ARM_REG_NONE);
  if (conditional) {
    if (cpu_translate->flags_cached & cpu_translate->current_instruction->live_flags & flags_nzc)
      flags_temp = cpu_translate_allocate_temp_reg(cpu_translate);
    skip = cpu_translate_emit_skip(cpu_translate, condition);
  }

  // A Thumb load of [rn, rm] in a loop's copy: its test (of the sum) may be
  // an earlier copy's, and then the host load adds rm itself.
  u32 unshifted = operand_type == CPU_MEMORY_OPERAND_REGISTER ||
                  (operand_type == CPU_MEMORY_OPERAND_REGISTER_SHIFT && !(opcode & 0xFF0));
  u32 index_guest = pre && !writeback && add && unshifted && !conditional ? rm : 16;
  cpu_translate_address_plan_struct plan = {rn, 0, 0, 0, 0, 16};
  if (index_guest < 16)
    plan = cpu_translate_plan_address_test(cpu_translate, rn, 0, add, pre, writeback, 0, size_mask, index_guest);
  u32 indexed = plan.index < 16 && plan.skip;

  // The base register carries the whole address test: the offset is
  // aligned, and one past the window still lands in mapped guest memory.
  if (pre) {
    if (indexed) {
      load.base = rn_reg;
    } else if (!immediate) {
      arm_reg_enum target = writeback ? rn_reg : load.rd;
      emit_register_offset(ptr, target, rn_reg, offset_reg, add);
      load.base = target;
    } else if (writeback && !cpu_translate->memory_map_offset && operand_value && !(operand_value & size_mask)) {
      // One host load with write-back; the fault handler completes the
      // write-back too (with no memory_map_offset the host address is the
      // guest one).
      load.base = rn_reg;
      load.offset = operand_value;
      load.writeback = 1;
    } else if (writeback) {
      emit_offset(ptr, rn_reg, rn_reg, operand_value, add);
      load.base = rn_reg;
    } else {
      load.base = rn_reg;
      load.offset = operand_value;
    }
  } else if (immediate && !cpu_translate->memory_map_offset && cpu_translate_fuse_base_updates) {
    // Post-indexed: the host load writes back too, and so do its slow path
    // and the fault handler.
    load.base = rn_reg;
    load.offset = operand_value;
    load.writeback = 1;
    load.post = 1;
  } else {
    load.base = rn_reg;
  }

  // In a loop's later copy an earlier copy's test may already hold.
  if (plan.index == 16 && !conditional)
    plan = cpu_translate_plan_address_test(cpu_translate, rn, operand_value, add, pre, writeback,
                                           immediate && (!writeback || load.writeback), size_mask);
  arm_reg_enum test_reg = load.base;
  if (plan.test_guest != rn) test_reg = source_reg(cpu_translate, plan.test_guest);

  // TST sets N, Z and C: the cached ones that are still read later ride
  // across in a temporary, the others stop being cached.
  u32 kept_flags = plan.skip ? 0 : cpu_translate->flags_cached & cpu_translate->current_instruction->live_flags & flags_nzc;
  u32 mask = byte ? 0xFC000000 : halfword ? 0xFC000001 : 0xFC000003;
  s32 signed_offset = add ? static_cast<s32>(load.offset) : -static_cast<s32>(load.offset);
  if (!conditional && pre && !writeback && immediate && !fused && !plan.skip && !plan.establish &&
      plan.test_guest == rn && !cpu_translate->memory_map_offset && cpu_translate_tested_base_loads &&
      cpu_translate_below_tested_base(cpu_translate, rn, signed_offset, size_mask)) {
    if (kept_flags) load.flags = cpu_translate_allocate_temp_reg(cpu_translate);
    u32 word[1], *w = word;
    emit_host_load(w, load.rd, arm_addr_imm(load.base, signed_offset), byte, halfword, sign_extend);
    if (relying_load(cpu_translate, load, mask, word[0], ext_load_routine(byte, halfword, sign_extend))) {
      if (kept_flags) cpu_translate_free_native_reg(cpu_translate, load.flags);
      cpu_translate_record_address_test(cpu_translate, plan, rn, operand_value, 0, size_mask, nullptr, ptr);
      return 1;
    }
  }
  if (kept_flags) {
    if (load.flags == ARM_REG_NONE)
      load.flags = conditional ? flags_temp : cpu_translate_allocate_temp_reg(cpu_translate);
    arm_emit_mrs(ptr, load.flags);
  } else if (!plan.skip) {
    cpu_translate->flags_cached &= ~flags_nzc;
    cpu_translate->flags_dirty &= cpu_translate->flags_cached;
  }

  u32 *bne = nullptr;
  if (!plan.skip) {
    arm_emit_tst(ptr, test_reg, imm_of(mask));
    bne = ptr;
    arm_emit_b(ptr, bne, ARM_COND_NE);
  }
  arm_reg_enum host_base = load.base;
  if (cpu_translate->memory_map_offset) {
    arm_emit_add(ptr, load.rd, load.base, imm_of(cpu_translate->memory_map_offset));
    host_base = load.rd;
  }
  arm_index_enum index = load.post ? ARM_INDEX_POST : load.writeback ? ARM_INDEX_PRE : ARM_INDEX_OFFSET;
  emit_host_load(ptr, load.rd, indexed ? arm_addr_reg(host_base, offset_reg) : arm_addr_imm(host_base, signed_offset, index),
                 byte, halfword, sign_extend);
  u32 *join = ptr, *way_back = nullptr;
  if (!plan.skip) way_back = emit_slow_path(cpu_translate, load, bne, join, ext_load_routine(byte, halfword, sign_extend));
  // The step taken over is translated no more (its cycles are still
  // charged).
  cpu_translate->fused_next = fused;

  if (!pre && !load.post) {
    if (immediate) emit_offset(ptr, rn_reg, rn_reg, operand_value, add);
    else emit_register_offset(ptr, rn_reg, rn_reg, offset_reg, add);
  }
  if (kept_flags) {
    arm_emit_msr(ptr, load.flags);
    cpu_translate_free_native_reg(cpu_translate, load.flags);
  }
  if (skip) {
    cpu_translate_patch_skip(cpu_translate, skip);
    return 1;
  }
  // A test left to later copies sends its failure on from the join: not
  // with flags still to put back after it.
  if (kept_flags) plan.establish = 0;
  // A test of the base alone: a store below that base later in the block
  // may go untested, its way taking over this slow path's way back.
  if (pre && !writeback && immediate && test_reg == rn_reg)
    cpu_translate_note_tested_base(cpu_translate, rn, size_mask, way_back, join);
  else
    cpu_translate->tested_base = 16;
  cpu_translate_record_address_test(cpu_translate, plan, rn, operand_value, writeback, size_mask, way_back, join);
  return 1;
}
