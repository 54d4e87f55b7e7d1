// The instruction decoder and the translators of data processing,
// multiplies and the ARMv5TE arithmetic. The host is an ARMv7, so nearly
// every one of these becomes the same host instruction with host registers
// put in place of guest registers, under the same condition.
#include "cpu_translate.h"

namespace {

arm_condition_enum condition_of(u32 opcode) { return static_cast<arm_condition_enum>(opcode >> 28); }

u32 field(u32 opcode, u32 shift) { return (opcode >> shift) & 0xF; }

u32 with_field(u32 opcode, u32 shift, u32 reg) {
  return (opcode & ~(0xFu << shift)) | (reg << shift);
}

u32 is_v5(cpu_translate_struct *cpu_translate) {
  return cpu_translate->cpu_type == ARM_CPU_TYPE_v5;
}

u32 has_coprocessor(cpu_translate_struct *cpu_translate) {
  return cpu_translate->current_cpu->coprocessor != nullptr;
}

void undefined(cpu_translate_struct *cpu_translate) {
  cpu_translate_raise_exception(cpu_translate, ARM_CPU_EXCEPTION_UNDEFINED_INSTRUCTION,
                                ARM_CPU_MODE_UNDEFINED, ARM_COND_AL);
}

// A destination register; guest r15 as the destination of an arithmetic
// instruction other than data processing is unpredictable and gets a
// temporary that is thrown away.
arm_reg_enum dest_or_temp(cpu_translate_struct *cpu_translate, u32 guest_reg,
                          arm_condition_enum condition) {
  if (guest_reg == 15) return cpu_translate_allocate_temp_reg(cpu_translate);
  return cpu_translate_allocate_dest_reg(cpu_translate, guest_reg, 1, condition);
}

// An accumulator that is also written: loaded as a source and marked dirty.
arm_reg_enum accumulator(cpu_translate_struct *cpu_translate, u32 guest_reg) {
  if (guest_reg == 15) return cpu_translate_allocate_temp_reg(cpu_translate);
  arm_reg_enum reg = cpu_translate_allocate_src_reg(cpu_translate, guest_reg, 1);
  cpu_translate->reg_alloc.native_regs[reg].dirty = 1;
  return reg;
}

void emit(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_emit_word(cpu_translate->translation_ptr, opcode);
}

// Whether a flag-setting logical operation changes host C.
u32 logical_sets_carry(u32 opcode) {
  if (opcode & (1u << 25)) return (opcode & 0xF00) != 0;
  if (opcode & 0x10) return 1;
  u32 type = (opcode >> 5) & 3, amount = (opcode >> 7) & 0x1F;
  return !(type == ARM_SHIFT_LSL && amount == 0);
}

u32 is_logical(u32 op) {
  return op == ARM_DATA_PROC_AND || op == ARM_DATA_PROC_EOR || op == ARM_DATA_PROC_TST ||
         op == ARM_DATA_PROC_TEQ || op == ARM_DATA_PROC_ORR || op == ARM_DATA_PROC_MOV ||
         op == ARM_DATA_PROC_BIC || op == ARM_DATA_PROC_MVN;
}

void alu_writes_pc(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  u32 *&ptr = cpu_translate->translation_ptr;
  if (opcode & (1u << 20)) {
    // Exception return (such as SUBS pc, lr, #4): CPSR from the SPSR.
    cpu_translate_normalize_reg_allocation(cpu_translate);
    arm_emit_b(ptr, reinterpret_cast<const void *>(&arm_spsr_restore), condition);
    return;
  }
  cpu_translate_store_flags(cpu_translate);
  if (cpu_translate->thumb_mode)
    arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(1));
  else
    arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(3));
  cpu_translate_normalize_reg_allocation(cpu_translate);
  arm_emit_b(ptr, reinterpret_cast<const void *>(&block_indirect_branch), condition);
}

void decode_misc(cpu_translate_struct *cpu_translate, u32 opcode) {
  u32 sh = (opcode >> 5) & 3;
  if (opcode & 0x80) {
    if (is_v5(cpu_translate)) cpu_translate_signed_multiply_op(cpu_translate, opcode);
    else undefined(cpu_translate);
  } else if (opcode & 0x10) {
    if (sh == 0) {
      if (!(opcode & (1u << 22))) cpu_translate_bx_op(cpu_translate, opcode);
      else if (is_v5(cpu_translate)) cpu_translate_clz_op(cpu_translate, opcode);
      else undefined(cpu_translate);
    } else if (!is_v5(cpu_translate)) {
      undefined(cpu_translate);
    } else if (sh == 1) {
      cpu_translate_bx_op(cpu_translate, opcode);
    } else if (sh == 2) {
      cpu_translate_saturate_op(cpu_translate, opcode);
    } else if (condition_of(opcode) == ARM_COND_AL) {
      cpu_translate_raise_exception(cpu_translate, ARM_CPU_EXCEPTION_PREFETCH_ABORT,
                                    ARM_CPU_MODE_ABORT, ARM_COND_AL);
    } else {
      undefined(cpu_translate);
    }
  } else if (opcode & (1u << 21)) {
    cpu_translate_msr_reg_op(cpu_translate, opcode);
  } else {
    cpu_translate_mrs_op(cpu_translate, opcode);
  }
}

void decode_group0(cpu_translate_struct *cpu_translate, u32 opcode) {
  if ((opcode & 0x90) == 0x90) {
    u32 sh = (opcode >> 5) & 3;
    if (sh != 0) {
      cpu_translate_memory_op(cpu_translate, opcode);
    } else if (opcode & (1u << 24)) {
      u32 op = (opcode >> 21) & 0xF;
      if (op == 0x8 || op == 0xA) cpu_translate_memory_op(cpu_translate, opcode);
      else undefined(cpu_translate);
    } else if (opcode & (1u << 23)) {
      cpu_translate_multiply_long_op(cpu_translate, opcode);
    } else {
      cpu_translate_multiply_op(cpu_translate, opcode);
    }
    return;
  }
  if (((opcode >> 23) & 3) != 2 || (opcode & (1u << 20)))
    cpu_translate_alu_op(cpu_translate, opcode);
  else
    decode_misc(cpu_translate, opcode);
}

void decode_coprocessor(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (((opcode >> 25) & 7) == 6 || !(opcode & 0x10)) {
    // LDC, STC and CDP: nothing that a DS coprocessor implements.
    if (!has_coprocessor(cpu_translate)) undefined(cpu_translate);
    return;
  }
  if (has_coprocessor(cpu_translate)) cpu_translate_memory_op(cpu_translate, opcode);
  else undefined(cpu_translate);
}

// Condition 15 in ARM state: the ARM9 knows BLX and the load and store
// hints there, and takes the undefined-instruction exception for the rest;
// the ARM7 (ARMv4T) reads 15 as "never" and skips the instruction, BLX
// included. Copied to the host as it stands, the word would be one of the
// host's own unconditional (NEON or undefined) instructions.
u32 never_or_undefined(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (cpu_translate->thumb_mode || condition_of(opcode) != ARM_COND_NV) return 0;
  if (!is_v5(cpu_translate)) return 1;
  u32 group = (opcode >> 25) & 7;
  if (group == 2 || group == 3 || group == 5) return 0;
  if (is_v5(cpu_translate)) undefined(cpu_translate);
  return 1;
}

void dispatch(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (never_or_undefined(cpu_translate, opcode)) return;
  switch ((opcode >> 25) & 7) {
    case 0:
      decode_group0(cpu_translate, opcode);
      break;
    case 1:
      if (((opcode >> 23) & 3) == 2 && !(opcode & (1u << 20))) {
        if (field(opcode, 12) == 0xF) cpu_translate_msr_imm_op(cpu_translate, opcode);
        else undefined(cpu_translate);
      } else {
        cpu_translate_alu_op(cpu_translate, opcode);
      }
      break;
    case 2:
      cpu_translate_memory_op(cpu_translate, opcode);
      break;
    case 3:
      if (!(opcode & 0x10)) cpu_translate_memory_op(cpu_translate, opcode);
      else if (cpu_translate->thumb_mode && (opcode & 0x0FE00010) == 0x06000010)
        cpu_translate_thumb_bl_half_op(cpu_translate, opcode);
      else undefined(cpu_translate);
      break;
    case 4:
      cpu_translate_memory_op(cpu_translate, opcode);
      break;
    case 5:
      cpu_translate_branch_op(cpu_translate, opcode);
      break;
    case 6:
      decode_coprocessor(cpu_translate, opcode);
      break;
    default:
      if (opcode & (1u << 24))
        cpu_translate_raise_exception(cpu_translate, ARM_CPU_EXCEPTION_SOFTWARE_INTERRUPT,
                                      ARM_CPU_MODE_SUPERVISOR, condition_of(opcode));
      else
        decode_coprocessor(cpu_translate, opcode);
      break;
  }
}

u32 is_data_processing(u32 opcode) {
  u32 group = (opcode >> 25) & 7;
  if (group == 0 && (opcode & 0x90) == 0x90) return 0;
  if (group > 1) return 0;
  return ((opcode >> 23) & 3) != 2 || (opcode & (1u << 20));
}

// Flags the host instruction consumes whatever the block builder recorded:
// the carry of ADC, SBC, RSC and RRX, and the carry a flag-setting logical
// operation keeps when its register shift amount turns out to be 0.
u32 carry_consumed(u32 opcode) {
  if (!is_data_processing(opcode)) return 0;
  u32 op = (opcode >> 21) & 0xF;
  if (op == ARM_DATA_PROC_ADC || op == ARM_DATA_PROC_SBC || op == ARM_DATA_PROC_RSC)
    return ARM_CACHED_FLAGS_C;
  if (opcode & (1u << 25)) return 0;
  if ((opcode & 0xFF0) == 0x060) return ARM_CACHED_FLAGS_C;
  if ((opcode & 0x10) && (opcode & (1u << 20)) && is_logical(op)) return ARM_CACHED_FLAGS_C;
  return 0;
}

// Whether guest register reg may be read again before the allocation goes
// back to the boundary assignment (a branch or an entry point) or reg is
// written.
u32 read_again_in_place(cpu_translate_struct *cpu_translate, u32 reg) {
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  const cpu_instruction_struct *instruction = cpu_translate->current_instruction;
  u32 index = static_cast<u32>(instruction - cpu_block->instructions);
  for (u32 i = index + 1; i < cpu_block->instruction_length; i++) {
    const cpu_instruction_struct *next = &cpu_block->instructions[i];
    if (next->flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT) return 0;
    if ((next->source_registers >> reg) & 1) return 1;
    if ((next->opcode >> 28) == ARM_COND_AL && ((next->dest_registers >> reg) & 1)) return 0;
    if (next->dest_registers & 0x8000) return 0;
  }
  return 1;
}

// Thumb's MOV rd, rm of a register with no host home (r8-r11) that is held
// nowhere and read by nothing after it before the next boundary: one load
// into rd's host register, where a load into a temporary and a move would
// keep rm for nobody. MOVS rd, rm (Thumb's MOVS of low registers, LSL #0)
// whose N and Z nobody reads is the same move.
u32 thumb_move_loaded_in_place(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (!cpu_translate->thumb_mode || (opcode & 0xFFEF0FF0) != 0xE1A00000) return 0;
  u32 rd = field(opcode, 12), rm = field(opcode, 0);
  if (rd == 15 || rm == 15 || rd == rm) return 0;
  if ((opcode & (1u << 20)) &&
      (cpu_translate->current_instruction->live_flags & (ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z)))
    return 0;
  if (cpu_translate->reg_alloc.emulated_reg_maps_to[rm] != ARM_REG_NONE) return 0;
  if (read_again_in_place(cpu_translate, rm)) return 0;
  arm_reg_enum host_rd = cpu_translate_allocate_dest_reg(cpu_translate, rd, 1, ARM_COND_AL);
  arm_emit_ldr(cpu_translate->translation_ptr, host_rd,
               arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(rm)));
  return 1;
}

}  // namespace

void cpu_translate_instruction(cpu_translate_struct *cpu_translate) {
  cpu_instruction_struct *instruction = cpu_translate->current_instruction;
  u32 read_flags = instruction->source_dest_flags & 0xF;
  u32 written_flags = instruction->source_dest_flags >> 4;
  u32 needed = read_flags | carry_consumed(instruction->opcode);
  // A conditional instruction that writes flags and is skipped leaves the
  // host flags as they were: they must hold the guest's values already, or
  // the flags it would have written become garbage marked as cached.
  if ((instruction->opcode >> 28) < ARM_COND_AL && written_flags) needed = ARM_CACHED_FLAGS_ALL;
  cpu_translate_load_flags(cpu_translate, needed);
  cpu_translate->flags_dirty |= written_flags;
  dispatch(cpu_translate, instruction->opcode);
  // A translator may have added the carry of its shifter to the written set.
  cpu_translate->flags_cached |= instruction->source_dest_flags >> 4;
}

void cpu_translate_alu_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  u32 op = field(opcode, 21);
  u32 rn = field(opcode, 16), rd = field(opcode, 12), rm = field(opcode, 0);
  u32 set_flags = (opcode >> 20) & 1;
  u32 immediate = (opcode >> 25) & 1;
  u32 register_shift = !immediate && (opcode & 0x10);
  u32 is_test = op >= ARM_DATA_PROC_TST && op <= ARM_DATA_PROC_CMN;
  u32 is_move = op == ARM_DATA_PROC_MOV || op == ARM_DATA_PROC_MVN;

  // MOV rd, rd: the ARM no-operation; AND and ORR of rd with itself
  // (ANDEQ r0, r0, r0 is the zero word of cleared memory) change nothing
  // either.
  if (!immediate && !set_flags && op == ARM_DATA_PROC_MOV && (opcode & 0xFF0) == 0 && rd == rm)
    return;
  if (!immediate && !set_flags && (op == ARM_DATA_PROC_AND || op == ARM_DATA_PROC_ORR) && (opcode & 0xFF0) == 0 &&
      rd == rm && rd == rn && rd != 15)
    return;
  if (cpu_translate_defer_dispatch_shift(cpu_translate, opcode)) return;
  if (cpu_translate_index_shift_taken_over(cpu_translate, opcode)) return;
  if (thumb_move_loaded_in_place(cpu_translate, opcode)) return;

  u32 host = opcode & 0xF000FFFF;
  host = with_field(host, 16, is_move ? 0 : cpu_translate_allocate_src_reg(cpu_translate, rn));
  if (!immediate) {
    arm_reg_enum host_rm = cpu_translate_allocate_src_reg(cpu_translate, rm);
    if (register_shift) {
      // A register-specified shift reads the pc one instruction further on.
      if (rm == 15) arm_emit_add(cpu_translate->translation_ptr, host_rm, host_rm, arm_imm(4));
      host = with_field(host, 8, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 8)));
    }
    host = with_field(host, 0, host_rm);
  }
  host |= opcode & 0x0FF00000;
  host = with_field(host, 12, 0);
  if (!is_test)
    host = with_field(host, 12, cpu_translate_allocate_dest_reg(cpu_translate, rd, 1, condition));
  emit(cpu_translate, host);

  if (!is_test) cpu_translate_note_alu_facts(cpu_translate, opcode);
  if (set_flags && is_logical(op) && logical_sets_carry(opcode)) {
    cpu_translate->flags_dirty |= ARM_CACHED_FLAGS_C;
    cpu_translate->current_instruction->source_dest_flags |= ARM_CACHED_FLAGS_C << 4;
  }
  if (!is_test && rd == 15) alu_writes_pc(cpu_translate, opcode);
}

void cpu_translate_multiply_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  u32 host = opcode & 0xFFF000F0;
  host = with_field(host, 0, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 0)));
  host = with_field(host, 8, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 8)));
  if (opcode & (1u << 21))
    host = with_field(host, 12, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 12)));
  host = with_field(host, 16, dest_or_temp(cpu_translate, field(opcode, 16), condition));
  emit(cpu_translate, host);
}

void cpu_translate_multiply_long_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  u32 host = opcode & 0xFFF000F0;
  host = with_field(host, 0, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 0)));
  host = with_field(host, 8, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 8)));
  if (opcode & (1u << 21)) {
    host = with_field(host, 12, accumulator(cpu_translate, field(opcode, 12)));
    host = with_field(host, 16, accumulator(cpu_translate, field(opcode, 16)));
  } else {
    host = with_field(host, 12, dest_or_temp(cpu_translate, field(opcode, 12), condition));
    host = with_field(host, 16, dest_or_temp(cpu_translate, field(opcode, 16), condition));
  }
  emit(cpu_translate, host);
}

void cpu_translate_signed_multiply_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  u32 kind = (opcode >> 21) & 3;
  u32 host = opcode & 0xFFF000F0;
  host = with_field(host, 0, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 0)));
  host = with_field(host, 8, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 8)));
  if (kind == 2) {
    // SMLAL<x><y>: both halves of the accumulator are read and written.
    host = with_field(host, 12, accumulator(cpu_translate, field(opcode, 12)));
    host = with_field(host, 16, accumulator(cpu_translate, field(opcode, 16)));
  } else {
    u32 accumulates = kind == 0 || (kind == 1 && !(opcode & 0x20));
    if (accumulates)
      host = with_field(host, 12, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 12)));
    else
      host = with_field(host, 12, 0);
    host = with_field(host, 16, dest_or_temp(cpu_translate, field(opcode, 16), condition));
  }
  emit(cpu_translate, host);
}

void cpu_translate_clz_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  u32 host = opcode & 0xFFFF0FF0;
  host = with_field(host, 0, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 0)));
  host = with_field(host, 12, dest_or_temp(cpu_translate, field(opcode, 12), condition_of(opcode)));
  emit(cpu_translate, host);
}

void cpu_translate_saturate_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  u32 host = opcode & 0xFFF00FF0;
  host = with_field(host, 0, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 0)));
  host = with_field(host, 16, cpu_translate_allocate_src_reg(cpu_translate, field(opcode, 16)));
  host = with_field(host, 12, dest_or_temp(cpu_translate, field(opcode, 12), condition_of(opcode)));
  emit(cpu_translate, host);
}
