// Translators of branches, status-register transfers and the instructions
// that raise guest exceptions.
#include "coprocessor.h"
#include "cpu_translate.h"

namespace {

// The condition field is the top four bits, and the unsigned shift leaves just those, so no mask
// is needed. Thumb instructions reach these translators in the same 32-bit layout.
arm_condition_enum condition_of(u32 opcode) { return static_cast<arm_condition_enum>(opcode >> 28); }

// current_pc is already the address after the instruction being translated. Bit 0 carries the
// Thumb state, so a later BX to this value comes back in the right instruction set.
u32 return_address(cpu_translate_struct *cpu_translate) {
  return cpu_translate->current_pc | cpu_translate->thumb_mode;
}

void branch_to(cpu_translate_struct *cpu_translate, const void *routine,
               arm_condition_enum condition = ARM_COND_AL) {
  arm_emit_b(cpu_translate->translation_ptr, routine, condition);
}

// The routine takes the guest target in host r0, with bit 0 meaning Thumb. The translators here
// store the flags and normalize the registers before they branch to it, because the next block may
// start from any path.
const void *indirect_branch() { return reinterpret_cast<const void *>(&block_indirect_branch); }

// A mode number past the table falls back to entry 0, so the lookup cannot read out of bounds.
u32 mode_psr_bits(u32 cpu_mode) {
  static const u8 bits[ARM_CPU_MODE_COUNT] = {0x1F, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
  return bits[cpu_mode < ARM_CPU_MODE_COUNT ? cpu_mode : 0];
}

// For values that must fit an ARM immediate, eight bits rotated by an even amount: 0xFF0 fits,
// 0x101 does not. A value that does not fit ends in arm_emit_fatal.
arm_imm_type imm_of(u32 value) {
  arm_imm_type imm = arm_imm_rotated(0, 0);
  if (!arm_imm_try(value, &imm)) arm_emit_fatal("immediate has no rotated form", value);
  return imm;
}

// The current CPSR as the guest sees it: N, Z, C from native_flags unless
// cached, V and Q (and cached flags) from the host, the rest from cpsr.
void build_cpsr(cpu_translate_struct *cpu_translate, arm_reg_enum rd, arm_reg_enum temp,
                arm_condition_enum condition) {
  u32 *&ptr = cpu_translate->translation_ptr;
  // V counts as cached in every case, since the guest's V is read from the host and not from
  // native_flags.
  u32 cached = cpu_translate->flags_cached | ARM_CACHED_FLAGS_V;
  u32 host_mask = arm_cached_flags_psr_bits(cached) | 0x08000000;
  if (cached != ARM_CACHED_FLAGS_ALL) {
    arm_emit_ldr(ptr, temp, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS), condition);
    arm_emit_mrs(ptr, rd, condition);
    // The two masks are disjoint: temp keeps just the flags that are not cached and rd those that
    // are, so the ORR merges them without mixing stale bits.
    arm_emit_and(ptr, temp, temp, imm_of(arm_cached_flags_psr_bits(~cached & 0xE)), condition);
    arm_emit_and(ptr, rd, rd, imm_of(host_mask), condition);
    arm_emit_orr(ptr, rd, rd, temp, condition);
  } else {
    arm_emit_mrs(ptr, rd, condition);
  }
  arm_emit_ldr(ptr, temp, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_CPSR), condition);
  // Overwrites bits 0 to 26 with the stored CPSR and keeps 27 to 31, which is why the branch with
  // all flags cached needs no masking after its MRS.
  arm_emit_bfi(ptr, rd, temp, 0, 27, condition);
  if (cpu_translate->thumb_mode) arm_emit_orr(ptr, rd, rd, arm_imm(0x20), condition);
}

// Bits 16 to 19 of the opcode each select one byte of the status register. With bits 16 and 19
// set, the mask is 0xFF0000FF.
u32 msr_byte_mask(u32 opcode) {
  u32 mask = 0;
  for (u32 n = 0; n < 4; n++)
    if (opcode & (1u << (16 + n))) mask |= 0xFFu << (8 * n);
  return mask;
}

// Expects the new value in host r0. An SPSR write goes wholly through a helper; a CPSR write is
// split into the flag byte, written straight to the host, and the low byte, handed to a helper.
void msr_common(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 byte_mask = msr_byte_mask(opcode);
  // The ARM7 (ARMv4) has no Q flag: bit 27 of its status registers stays
  // clear, and must not reach the host's Q, whose sticky bit would come back
  // as the guest's.
  u32 arm7 = cpu_translate->cpu_type != ARM_CPU_TYPE_v5;
  if (opcode & (1u << 22)) {
    cpu_translate_store_flags(cpu_translate);
    cpu_translate_map_r1_lr(cpu_translate);
    u32 *skip = condition != ARM_COND_AL ? cpu_translate_emit_skip(cpu_translate, condition) : nullptr;
    // r1 gets the bits the write must not touch, and the BIC clears them from r0. A byte mask of
    // 0xFF0000FF gives 0x00FFFF00, or 0x08FFFF00 on the ARM7.
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R1, ~byte_mask | (arm7 ? ARM_CPSR_Q_BIT : 0));
    arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, ARM_REG_R1);
    cpu_translate_emit_call(cpu_translate, reinterpret_cast<const void *>(&arm_msr_spsr));
    if (skip) cpu_translate_patch_skip(cpu_translate, skip);
    return;
  }
  if (byte_mask & 0xFF000000) {
    if (arm7) arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(ARM_CPSR_Q_BIT), condition);
    arm_emit_msr(ptr, ARM_REG_R0, condition);
    // From here the host holds the newest copy of the flags. This is recorded even for a
    // conditional MSR, so when the condition fails the host must already hold the old ones; the
    // callers load them first.
    cpu_translate->flags_cached = ARM_CACHED_FLAGS_ALL;
    cpu_translate->flags_dirty = ARM_CACHED_FLAGS_ALL;
  }
  // A mask that selects only the middle bytes ends here, leaving the CPSR as it was.
  if (!(byte_mask & 0xFF)) return;
  cpu_translate_store_flags(cpu_translate);
  cpu_translate_normalize_reg_allocation(cpu_translate);
  cpu_translate_map_r1_lr(cpu_translate);
  u32 *skip = condition != ARM_COND_AL ? cpu_translate_emit_skip(cpu_translate, condition) : nullptr;
  arm_emit_and(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(0xFF));
  cpu_translate_emit_call(cpu_translate, reinterpret_cast<const void *>(&arm_msr_cpsr_low));
  cpu_translate_store_pc_metadata(cpu_translate);
  if (skip) cpu_translate_patch_skip(cpu_translate, skip);
}

}  // namespace

// The condition goes to the allocation as well as to the load, as r14 must keep its old value when
// the condition fails.
void cpu_translate_set_lr(cpu_translate_struct *cpu_translate, u32 pc, arm_condition_enum condition) {
  arm_reg_enum lr = cpu_translate_allocate_dest_reg(cpu_translate, 14, 1, condition);
  cpu_translate_load_imm32(cpu_translate, lr, pc, condition);
}

void cpu_translate_branch_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  // In this encoding the instruction is BLX with an immediate: it has no condition, links in every
  // case, and uses bit 24 as part of the offset. It must therefore not reach the link test below.
  if (condition == ARM_COND_NV) {
    cpu_translate_set_lr(cpu_translate, return_address(cpu_translate), ARM_COND_AL);
    cpu_translate_direct_link(cpu_translate, ARM_COND_AL);
    return;
  }
  if (opcode & (1u << 24)) cpu_translate_set_lr(cpu_translate, return_address(cpu_translate), condition);
  cpu_translate_direct_link(cpu_translate, condition);
}

void cpu_translate_bx_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  cpu_translate_store_flags(cpu_translate);
  // The target is read before r14 is written, otherwise BLX lr would jump to its own return
  // address.
  cpu_translate_load_reg_fixed(cpu_translate, opcode & 0xF, ARM_REG_R0);
  if (((opcode >> 5) & 3) == 1)
    cpu_translate_set_lr(cpu_translate, return_address(cpu_translate), condition);
  cpu_translate_normalize_reg_allocation(cpu_translate);
  branch_to(cpu_translate, indirect_branch(), condition);
}

void cpu_translate_thumb_bl_half_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 offset = (opcode >> 5) & 0x7FF;
  if (!(opcode & (1u << 16))) {
    // Sign-extends the 11-bit field and multiplies it by 4096 in one step: 0x001 gives 0x1000, and
    // 0x7FF gives -0x1000. r14 carries this partial target to the second half.
    s32 high = static_cast<s32>(offset << 21) >> 9;
    cpu_translate_set_lr(cpu_translate,
                         cpu_translate->current_instruction->next_pc + static_cast<u32>(high),
                         ARM_COND_AL);
    return;
  }
  cpu_translate_store_flags(cpu_translate);
  cpu_translate_load_reg_fixed(cpu_translate, 14, ARM_REG_R0);
  // r0 has taken the partial target out of r14 by now, so r14 can receive the return address.
  cpu_translate_set_lr(cpu_translate, cpu_translate->current_pc | 1, ARM_COND_AL);
  // The offset is added in two parts because its 12 bits may not fit one immediate. A field of
  // 0x7FF gives 0xFE and 0xF00, together 0xFFE, which is twice the field.
  u32 low = ((opcode >> 5) & 0x7F) * 2, high = ((opcode >> 12) & 0xF) << 8;
  if (low) arm_emit_add(ptr, ARM_REG_R0, ARM_REG_R0, imm_of(low));
  if (high) arm_emit_add(ptr, ARM_REG_R0, ARM_REG_R0, imm_of(high));
  // Bit 17 set means the target stays in Thumb state, so bit 0 is set; otherwise the target is ARM
  // code and is aligned to a word.
  if (opcode & (1u << 17)) arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(1));
  else arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(3));
  cpu_translate_normalize_reg_allocation(cpu_translate);
  branch_to(cpu_translate, indirect_branch());
}

void cpu_translate_mrs_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  arm_condition_enum condition = condition_of(opcode);
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_reg_enum rd = cpu_translate_allocate_dest_reg(cpu_translate, (opcode >> 12) & 0xF, 1, condition);
  arm_reg_enum temp = cpu_translate_allocate_temp_reg(cpu_translate);
  if (!(opcode & (1u << 22))) {
    build_cpsr(cpu_translate, rd, temp, condition);
  } else {
    arm_reg_enum mode = cpu_translate_allocate_temp_reg(cpu_translate);
    // The SPSRs lie below the address in ARM_REG_CPU, one word per mode. The mode is read at run
    // time, as translated code can change it; mode 3 reads the word at temp + 12.
    arm_emit_sub(ptr, temp, ARM_REG_CPU, imm_of(static_cast<u32>(-CPU_OFFSET_SPSR)));
    arm_emit_ldr(ptr, mode, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_MODE));
    arm_emit_ldr(ptr, rd, arm_addr_reg(temp, arm_lsl(mode, 2)), condition);
    cpu_translate_free_native_reg(cpu_translate, mode);
  }
  cpu_translate_free_native_reg(cpu_translate, temp);
}

void cpu_translate_msr_reg_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  // A conditional write of the CPSR flag byte needs the old flags in the host first, because
  // msr_common marks them all cached whether or not the condition passes.
  if (condition_of(opcode) != ARM_COND_AL && (opcode & (1u << 19)) && !(opcode & (1u << 22)))
    cpu_translate_load_flags(cpu_translate, ARM_CACHED_FLAGS_ALL);
  cpu_translate_load_reg_fixed(cpu_translate, opcode & 0xF, ARM_REG_R0);
  msr_common(cpu_translate, opcode);
}

void cpu_translate_msr_imm_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (condition_of(opcode) != ARM_COND_AL && (opcode & (1u << 19)) && !(opcode & (1u << 22)))
    cpu_translate_load_flags(cpu_translate, ARM_CACHED_FLAGS_ALL);
  cpu_translate_map_r0(cpu_translate);
  // This is MOV r0, #imm with the guest's own 12-bit rotated immediate copied in. It can run
  // unconditionally, as r0 is scratch and the write itself tests the condition.
  arm_emit_word(cpu_translate->translation_ptr, 0xE3A00000 | (opcode & 0xFFF));
  msr_common(cpu_translate, opcode);
}

void cpu_translate_raise_exception(cpu_translate_struct *cpu_translate, u32 exception_type,
                                   u32 cpu_mode, arm_condition_enum condition) {
  u32 *&ptr = cpu_translate->translation_ptr;
  cpu_translate_store_flags(cpu_translate);
  // The mode switch exchanges banked registers in the host, so each guest register must be in its
  // standard place. Doing this before the skip also gives both paths the same assignment.
  cpu_translate_normalize_reg_allocation(cpu_translate);
  cpu_translate_map_r0(cpu_translate);
  cpu_translate_map_r1_lr(cpu_translate);
  u32 *skip = condition != ARM_COND_AL ? cpu_translate_emit_skip(cpu_translate, condition) : nullptr;
  arm_emit_mov(ptr, ARM_REG_R1, imm_of(cpu_mode));
  cpu_translate_emit_call(cpu_translate, reinterpret_cast<const void *>(&arm_set_cpu_mode));
  // The banked r14 of the new mode is in host r13 now. A Thumb BKPT's
  // return address lies 4 bytes on, as an ARM one's does.
  u32 return_pc = cpu_translate->current_pc & ~1u;
  if (cpu_translate->thumb_mode && exception_type == ARM_CPU_EXCEPTION_PREFETCH_ABORT)
    return_pc += 2;
  cpu_translate_load_imm32(cpu_translate, ARM_REG_R13, return_pc);
  // Builds the old CPSR after the call: N, Z and C come from native_flags, where they were stored
  // beforehand, and V and Q from the host.
  arm_emit_mrs(ptr, ARM_REG_R0);
  arm_emit_ldr(ptr, ARM_REG_R1, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
  arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(0xE0000000));
  arm_emit_and(ptr, ARM_REG_R1, ARM_REG_R1, arm_imm(0xE0000000));
  arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, ARM_REG_R1);
  arm_emit_ldr(ptr, ARM_REG_R1, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_CPSR));
  arm_emit_bfi(ptr, ARM_REG_R0, ARM_REG_R1, 0, 27);
  if (cpu_translate->thumb_mode) arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(0x20));
  // The new mode is known at translation time, so its SPSR slot is a fixed offset, unlike in MRS.
  arm_emit_str(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SPSR + 4 * static_cast<s32>(cpu_mode)));
  arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(0x3F));
  // The BIC removed the mode and Thumb bits, so the handler starts in ARM state. This sets the new
  // mode and the IRQ disable bit; 0xBF keeps bit 6 out, leaving the FIQ bit unchanged. Mode bits
  // 0x13 give 0x93.
  arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, imm_of((mode_psr_bits(cpu_mode) | 0x80) & 0xBF));
  arm_emit_str(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_CPSR));
  if (cpu_translate->current_cpu->coprocessor) {
    // The vector base is loaded when the exception is raised, so a later change to it takes effect
    // without retranslation. Without a coprocessor the base is 0, and type 3 goes to 0x0C.
    arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_COPROCESSOR));
    arm_emit_ldr(ptr, ARM_REG_R0,
                 arm_addr_imm(ARM_REG_R0, offsetof(coprocessor_struct, exception_vector_offset)));
    arm_emit_add(ptr, ARM_REG_R0, ARM_REG_R0, imm_of(4 * exception_type));
  } else {
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, 4 * exception_type);
  }
  branch_to(cpu_translate, indirect_branch());
  if (skip) cpu_translate_patch_skip(cpu_translate, skip);
}
