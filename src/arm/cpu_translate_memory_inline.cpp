// The ARM9's unconditional single loads, translated in place: the guest
// registers stay where the allocator has them and the cached flags stay in
// the host, so a load in a loop costs the address test, the branch and the
// host load. Only the out-of-line slow path (I/O, unaligned addresses)
// spills: it keeps whatever the call would clobber in save_space or in the
// guest registers' reg entries and puts it back before it rejoins.
#include "arm_runtime_memory.h"
#include "cpu_translate_memory.h"

namespace {

u32 field(u32 opcode, u32 shift) { return (opcode >> shift) & 0xF; }

constexpr u32 flags_nzc = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z | ARM_CACHED_FLAGS_C;

// Host registers the slow path's call may clobber: its argument and result
// (r0), its scratch (r1) and the link register. The runtime's call bracket
// keeps r2, r3, r12 and r13, and the C convention keeps r4-r11.
constexpr arm_reg_enum clobbered_by_call[] = {ARM_REG_R0, ARM_REG_R1, ARM_REG_R14};

arm_imm_type imm_of(u32 value) {
  arm_imm_type imm = arm_imm_rotated(0, 0);
  arm_imm_try(value, &imm);
  return imm;
}

// dest = source +/- an offset below 4096 in at most two encodable steps.
void emit_offset(u32 *&ptr, arm_reg_enum dest, arm_reg_enum source, u32 offset, u32 add) {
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

void emit_register_offset(u32 *&ptr, arm_reg_enum dest, arm_reg_enum base, arm_shifted_reg_type offset,
                          u32 add) {
  if (add) arm_emit_add(ptr, dest, base, offset);
  else arm_emit_sub(ptr, dest, base, offset);
}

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
void emit_slow_path(cpu_translate_struct *cpu_translate, const in_place_load_struct &load,
                    u32 *bne, u32 *join, void *routine) {
  u32 before[16], after[16];
  u32 *p = before;
  for (arm_reg_enum reg : clobbered_by_call) {
    s32 displacement;
    if (kept_across_call(cpu_translate, load, reg, &displacement))
      arm_emit_str(p, reg, arm_addr_imm(ARM_REG_CPU, displacement));
  }
  emit_offset(p, ARM_REG_R0, load.base, load.offset, load.add);
  u32 before_count = static_cast<u32>(p - before);
  p = after;
  if (load.rd != ARM_REG_R0) arm_emit_mov(p, load.rd, arm_lsl(ARM_REG_R0, 0));
  for (arm_reg_enum reg : clobbered_by_call) {
    s32 displacement;
    if (kept_across_call(cpu_translate, load, reg, &displacement))
      arm_emit_ldr(p, reg, arm_addr_imm(ARM_REG_CPU, displacement));
  }
  u32 after_count = static_cast<u32>(p - after);

  u32 *slow = cpu_translate->translation_ptr_b - (before_count + after_count + 2);
  cpu_translate->translation_ptr_b = slow;
  u32 *q = slow;
  for (u32 i = 0; i < before_count; i++) *q++ = before[i];
  arm_emit_bl(q, routine);
  for (u32 i = 0; i < after_count; i++) *q++ = after[i];
  arm_emit_b(q, join);
  cpu_translate_note_written(slow, q);
  arm_patch_branch(bne, slow);
}

// Locked host registers for the guest operands; the write-back forms update
// Rn in its host register, marked dirty.
arm_reg_enum source_reg(cpu_translate_struct *cpu_translate, u32 guest_reg) {
  return cpu_translate_allocate_src_reg(cpu_translate, guest_reg, 1);
}

arm_reg_enum updated_reg(cpu_translate_struct *cpu_translate, u32 guest_reg) {
  arm_reg_enum reg = source_reg(cpu_translate, guest_reg);
  cpu_translate_allocate_dest_reg(cpu_translate, guest_reg, 1, ARM_COND_AL);
  return reg;
}

}  // namespace

u32 cpu_translate_arm9_load_in_place(cpu_translate_struct *cpu_translate, u32 opcode, u32 byte,
                                     u32 halfword, u32 sign_extend, u32 operand_type,
                                     u32 operand_value) {
  if (cpu_translate->cpu_type != ARM_CPU_TYPE_v5 || (opcode >> 28) != ARM_COND_AL) return 0;
  u32 rn = field(opcode, 16), rd = field(opcode, 12), rm = field(opcode, 0);
  u32 pre = (opcode >> 24) & 1, add = (opcode >> 23) & 1, writeback = ((opcode >> 21) & 1) || !pre;
  u32 immediate = operand_type == CPU_MEMORY_OPERAND_IMMEDIATE;
  u32 size_mask = byte ? 0 : halfword ? 1 : 3;
  if (rd == 15 || rn == 15 || (!immediate && rm == 15)) return 0;
  // Loaded and written-back base, or an offset register that changes
  // before the post-indexed update: left to the general translation.
  if (writeback && (rd == rn || (!pre && !immediate && rd == rm))) return 0;
  if (immediate && pre && !writeback && (operand_value & size_mask)) return 0;

  u32 *&ptr = cpu_translate->translation_ptr;
  in_place_load_struct load = {ARM_REG_R0, 0, add, ARM_REG_R0, static_cast<arm_reg_enum>(ARM_REG_NONE)};
  arm_reg_enum rn_reg = writeback ? updated_reg(cpu_translate, rn) : source_reg(cpu_translate, rn);
  arm_shifted_reg_type offset_reg = arm_lsl(ARM_REG_R0, 0);
  if (!immediate) {
    arm_reg_enum rm_reg = source_reg(cpu_translate, rm);
    offset_reg = arm_lsl(rm_reg, 0);
    if (operand_type == CPU_MEMORY_OPERAND_REGISTER_SHIFT)
      offset_reg = arm_shift_imm(rm_reg, static_cast<arm_shift_enum>((opcode >> 5) & 3), (opcode >> 7) & 0x1F);
  }
  load.rd = cpu_translate_allocate_dest_reg(cpu_translate, rd, 1, ARM_COND_AL);

  // TST sets N, Z and C: the cached ones that are still read later ride
  // across in a temporary, the others stop being cached.
  u32 kept_flags = cpu_translate->flags_cached & cpu_translate->current_instruction->live_flags & flags_nzc;
  if (kept_flags) {
    load.flags = cpu_translate_allocate_temp_reg(cpu_translate);
    arm_emit_mrs(ptr, load.flags);
  } else {
    cpu_translate->flags_cached &= ~flags_nzc;
    cpu_translate->flags_dirty &= cpu_translate->flags_cached;
  }

  // The base register carries the whole address test: the offset is
  // aligned, and one past the window still lands in mapped guest memory.
  if (pre) {
    if (!immediate) {
      arm_reg_enum target = writeback ? rn_reg : load.rd;
      emit_register_offset(ptr, target, rn_reg, offset_reg, add);
      load.base = target;
    } else if (writeback) {
      emit_offset(ptr, rn_reg, rn_reg, operand_value, add);
      load.base = rn_reg;
    } else {
      load.base = rn_reg;
      load.offset = operand_value;
    }
  } else {
    load.base = rn_reg;
  }

  u32 mask = byte ? 0xFC000000 : halfword ? 0xFC000001 : 0xFC000003;
  arm_emit_tst(ptr, load.base, imm_of(mask));
  u32 *bne = ptr;
  arm_emit_b(ptr, bne, ARM_COND_NE);
  arm_reg_enum host_base = load.base;
  if (cpu_translate->memory_map_offset) {
    arm_emit_add(ptr, load.rd, load.base, imm_of(cpu_translate->memory_map_offset));
    host_base = load.rd;
  }
  s32 signed_offset = add ? static_cast<s32>(load.offset) : -static_cast<s32>(load.offset);
  emit_host_load(ptr, load.rd, arm_addr_imm(host_base, signed_offset), byte, halfword, sign_extend);
  emit_slow_path(cpu_translate, load, bne, ptr, ext_load_routine(byte, halfword, sign_extend));

  if (!pre) {
    if (immediate) emit_offset(ptr, rn_reg, rn_reg, operand_value, add);
    else emit_register_offset(ptr, rn_reg, rn_reg, offset_reg, add);
  }
  if (kept_flags) {
    arm_emit_msr(ptr, load.flags);
    cpu_translate_free_native_reg(cpu_translate, load.flags);
  }
  return 1;
}
