// Helpers shared by the in-place translations of loads
// (cpu_translate_memory_inline.cpp) and stores (cpu_translate_store_inline.cpp):
// operand fields, offsets the host can add in one or two steps, and the
// host registers the guest operands are locked in. Included by those two
// files only; the names stay in their own namespace.
#ifndef CPU_TRANSLATE_MEMORY_INLINE_H
#define CPU_TRANSLATE_MEMORY_INLINE_H

#include "cpu_translate_memory.h"

#pragma GCC visibility push(hidden)
namespace cpu_translate_memory_inline {

inline u32 field(u32 opcode, u32 shift) { return (opcode >> shift) & 0xF; }

inline constexpr u32 flags_nzc = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;

// Host registers the slow path's call may clobber: its argument and result
// (r0), its scratch (r1) and the link register. The runtime's call bracket
// keeps r2, r3, r12 and r13, and the C convention keeps r4-r11.
inline constexpr arm_reg_enum clobbered_by_call[] = {ARM_REG_R0, ARM_REG_R1, ARM_REG_R14};

inline arm_imm_type imm_of(u32 value) {
  arm_imm_type imm = arm_imm_rotated(0, 0);
  arm_imm_try(value, &imm);
  return imm;
}

// dest = source +/- an offset below 4096 in at most two encodable steps.
inline void emit_offset(u32 *&ptr, arm_reg_enum dest, arm_reg_enum source, u32 offset, u32 add) {
  u32 parts[2] = {offset & 0xFF, offset & 0xF00};
  arm_reg_enum from = source;
  for (u32 part : parts) {
    if (!part) continue;
    if (add) arm_emit_add(ptr, dest, from, imm_of(part));
    else arm_emit_sub(ptr, dest, from, imm_of(part));
    from = dest;
  }
  if (from != dest) arm_emit_mov(ptr, dest, arm_lsl(source, 0));
}

inline void emit_register_offset(u32 *&ptr, arm_reg_enum dest, arm_reg_enum base, arm_shifted_reg_type offset,
                                 u32 add) {
  if (add) arm_emit_add(ptr, dest, base, offset);
  else arm_emit_sub(ptr, dest, base, offset);
}

// Locked host registers for the guest operands; the write-back forms update
// Rn in its host register, marked dirty.
inline arm_reg_enum source_reg(cpu_translate_struct *cpu_translate, u32 guest_reg) {
  return cpu_translate_allocate_src_reg(cpu_translate, guest_reg, 1);
}

inline arm_reg_enum updated_reg(cpu_translate_struct *cpu_translate, u32 guest_reg) {
  arm_reg_enum reg = source_reg(cpu_translate, guest_reg);
  cpu_translate_allocate_dest_reg(cpu_translate, guest_reg, 1, ARM_COND_AL);
  return reg;
}

// The offset register of a register-offset transfer as the host sees it
// (r0, unused, for an immediate offset).
inline arm_shifted_reg_type register_offset(cpu_translate_struct *cpu_translate, u32 opcode, u32 operand_type) {
  if (operand_type == CPU_MEMORY_OPERAND_IMMEDIATE) return arm_lsl(ARM_REG_R0, 0);
  arm_reg_enum rm_reg = source_reg(cpu_translate, opcode & 0xF);
  if (operand_type != CPU_MEMORY_OPERAND_REGISTER_SHIFT) return arm_lsl(rm_reg, 0);
  return arm_shift_imm(rm_reg, static_cast<arm_shift_enum>((opcode >> 5) & 3), (opcode >> 7) & 0x1F);
}

// The host words since the tested base's join, for an access below that
// base whose failed test goes on through a copy of them: their count, or
// -1 where they are more than 16 or do not run the same anywhere
// (cpu_translate_store_inline.cpp).
s32 words_since_tested_base(const cpu_translate_struct *cpu_translate);
// The tested base's way back (its failed test's way on) sent to target.
void send_tested_base_way_back(cpu_translate_struct *cpu_translate, u32 *target);
}  // namespace cpu_translate_memory_inline

#pragma GCC visibility pop
#endif
