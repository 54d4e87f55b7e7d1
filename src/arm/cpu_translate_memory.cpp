// Translators for loads, stores, swaps, block transfers and the ARM9's CP15
// register transfers. The ARM9's unconditional single loads keep the
// register allocation and the flag cache (cpu_translate_memory_inline.cpp).
// Every other memory instruction first stores the cached flags and
// normalizes the allocation, so that its code works on the block boundary
// assignment (guest registers in their homes or in reg, host r0, r1 and r14
// free) and a conditional instruction is skipped by one branch with nothing
// to undo at the join. Those ARM9 loads are inline with a page-free address
// test and an out-of-line slow path too; everything else calls the runtime.
#include <cstddef>

#include "arm_runtime.h"
#include "arm_runtime_memory.h"
#include "coprocessor.h"
#include "memory.h"
#include "cpu_translate_memory.h"

namespace {

u32 field(u32 opcode, u32 shift) { return (opcode >> shift) & 0xF; }
arm_condition_enum condition_of(u32 opcode) { return static_cast<arm_condition_enum>(opcode >> 28); }
u32 is_arm9(cpu_translate_struct *cpu_translate) { return cpu_translate->cpu_type == ARM_CPU_TYPE_v5; }
const void *label(void (*routine)()) { return reinterpret_cast<const void *>(routine); }

// An immediate known only at translation time (always encodable here:
// one byte at an even rotation).
arm_imm_type runtime_imm(u32 value) {
  arm_imm_type imm = arm_imm_rotated(0, 0);
  arm_imm_try(value, &imm);
  return imm;
}

arm_reg_enum home_of(u32 guest_reg) { return static_cast<arm_reg_enum>(cpu_translate_guest_home_reg[guest_reg]); }

// The host register that holds guest_reg, loading it into scratch when it
// lives in memory (or is r15, read as the instruction's next_pc).
arm_reg_enum read_guest(cpu_translate_struct *cpu_translate, u32 guest_reg, arm_reg_enum scratch) {
  if (guest_reg == 15) {
    cpu_translate_load_imm32(cpu_translate, scratch, cpu_translate->current_instruction->next_pc);
    return scratch;
  }
  arm_reg_enum home = home_of(guest_reg);
  if (home != ARM_REG_NONE) return home;
  arm_emit_ldr(cpu_translate->translation_ptr, scratch,
               arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(guest_reg)));
  return scratch;
}

void write_guest(cpu_translate_struct *cpu_translate, u32 guest_reg, arm_reg_enum source) {
  arm_reg_enum home = home_of(guest_reg);
  if (home == source) return;
  if (home != ARM_REG_NONE)
    arm_emit_mov(cpu_translate->translation_ptr, home, arm_lsl(source, 0));
  else
    arm_emit_str(cpu_translate->translation_ptr, source,
                 arm_addr_imm(ARM_REG_CPU, cpu_translate_reg_displacement(guest_reg)));
}

// dest = source +/- an offset below 4096 in at most two encodable steps.
void add_offset(cpu_translate_struct *cpu_translate, arm_reg_enum dest, arm_reg_enum source,
                u32 offset, u32 add) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 parts[2] = {offset & 0xFF, offset & 0xF00};
  u32 emitted = 0;
  for (u32 part : parts) {
    if (!part) continue;
    arm_reg_enum from = emitted ? dest : source;
    if (add) arm_emit_add(ptr, dest, from, runtime_imm(part));
    else arm_emit_sub(ptr, dest, from, runtime_imm(part));
    emitted = 1;
  }
  if (!emitted && dest != source) arm_emit_mov(ptr, dest, arm_lsl(source, 0));
}

// Leaves the block after the loaded pc is in r0: the ARM9 takes the state
// from bit 0, the ARM7 keeps the block's state.
void branch_to_loaded_pc(cpu_translate_struct *cpu_translate) {
  u32 *&ptr = cpu_translate->translation_ptr;
  if (is_arm9(cpu_translate)) {
    arm_emit_tst(ptr, ARM_REG_R0, arm_imm(1));
    arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(3), ARM_COND_EQ);
  } else if (cpu_translate->thumb_mode) {
    arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(1));
  } else {
    arm_emit_bic(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(3));
  }
  arm_emit_b(ptr, label(&block_indirect_branch));
}

// Flags to memory, allocation to the boundary assignment, and the skip of a
// conditional instruction (null when unconditional).
u32 *begin(cpu_translate_struct *cpu_translate, u32 opcode) {
  cpu_translate_store_flags(cpu_translate);
  cpu_translate_normalize_reg_allocation(cpu_translate);
  arm_condition_enum condition = condition_of(opcode);
  if (condition == ARM_COND_AL) return nullptr;
  return cpu_translate_emit_skip(cpu_translate, condition);
}

void end(cpu_translate_struct *cpu_translate, u32 *skip) {
  if (skip) cpu_translate_patch_skip(cpu_translate, skip);
}

struct transfer_struct {
  u32 load;
  u32 byte;
  u32 halfword;
  u32 doubleword;
  u32 sign_extend;
};

}  // namespace

// Guest address into host r0 and the base written back; r14 is the scratch
// for a register offset, r0 for the base itself.
void cpu_translate_setup_memory_address(cpu_translate_struct *cpu_translate, u32 opcode,
                                        u32 operand_type, u32 operand_value,
                                        arm_condition_enum condition) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 rn = field(opcode, 16);
  u32 pre = (opcode >> 24) & 1, add = (opcode >> 23) & 1, writeback = (opcode >> 21) & 1;
  if (!pre) writeback = 1;
  if (rn == 15) writeback = 0;
  arm_reg_enum base = read_guest(cpu_translate, rn, ARM_REG_R0);
  if (operand_type == CPU_MEMORY_OPERAND_IMMEDIATE) {
    if (pre) add_offset(cpu_translate, ARM_REG_R0, base, operand_value, add);
    else if (base != ARM_REG_R0) arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(base, 0));
    if (writeback) {
      arm_reg_enum target = home_of(rn) != ARM_REG_NONE ? home_of(rn) : ARM_REG_R14;
      if (pre) arm_emit_mov(ptr, target, arm_lsl(ARM_REG_R0, 0));
      else add_offset(cpu_translate, target, ARM_REG_R0, operand_value, add);
      write_guest(cpu_translate, rn, target);
    }
    return;
  }
  u32 rm = field(opcode, 0);
  arm_reg_enum offset_reg = read_guest(cpu_translate, rm, ARM_REG_R14);
  arm_shifted_reg_type offset = arm_lsl(offset_reg, 0);
  if (operand_type == CPU_MEMORY_OPERAND_REGISTER_SHIFT)
    offset = arm_shift_imm(offset_reg, static_cast<arm_shift_enum>((opcode >> 5) & 3), (opcode >> 7) & 0x1F);
  arm_reg_enum target = home_of(rn) != ARM_REG_NONE ? home_of(rn) : ARM_REG_R1;
  if (pre) {
    if (add) arm_emit_add(ptr, ARM_REG_R0, base, offset);
    else arm_emit_sub(ptr, ARM_REG_R0, base, offset);
    if (writeback) {
      arm_emit_mov(ptr, target, arm_lsl(ARM_REG_R0, 0));
      write_guest(cpu_translate, rn, target);
    }
  } else {
    if (base != ARM_REG_R0) arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(base, 0));
    if (add) arm_emit_add(ptr, target, ARM_REG_R0, offset);
    else arm_emit_sub(ptr, target, ARM_REG_R0, offset);
    write_guest(cpu_translate, rn, target);
  }
  (void)condition;
}

namespace {

void *ext_load_routine(const transfer_struct &transfer) {
  void (*routine)() = arm_load_ext32_unsigned;
  if (transfer.byte) routine = transfer.sign_extend ? arm_load_ext8_signed : arm_load_ext8_unsigned;
  if (transfer.halfword) routine = transfer.sign_extend ? arm_load_ext16_signed : arm_load_ext16_unsigned;
  return reinterpret_cast<void *>(routine);
}

void *load_routine(const transfer_struct &transfer) {
  void (*routine)() = arm_load_memory32_unsigned;
  if (transfer.byte) routine = transfer.sign_extend ? arm_load_memory8_signed : arm_load_memory8_unsigned;
  if (transfer.halfword)
    routine = transfer.sign_extend ? arm_load_memory16_signed : arm_load_memory16_unsigned;
  return reinterpret_cast<void *>(routine);
}

void *store_routine(cpu_translate_struct *cpu_translate, u32 byte, u32 halfword) {
  u32 arm9 = is_arm9(cpu_translate);
  void (*routine)() = arm9 ? arm_store_memory32_arm9 : arm_store_memory32_arm7;
  if (byte) routine = arm9 ? arm_store_memory8_arm9 : arm_store_memory8_arm7;
  if (halfword) routine = arm9 ? arm_store_memory16_arm9 : arm_store_memory16_arm7;
  return reinterpret_cast<void *>(routine);
}

// The ARM9's inline load of r0's address into r0: one TST decides between
// the host load and the out-of-line call kept in the secondary area.
void emit_inline_load(cpu_translate_struct *cpu_translate, const transfer_struct &transfer) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 mask = transfer.byte ? 0xFC000000 : transfer.halfword ? 0xFC000001 : 0xFC000003;
  arm_imm_type imm = arm_imm_rotated(0, 0);
  arm_imm_try(mask, &imm);
  arm_emit_tst(ptr, ARM_REG_R0, imm);
  u32 *slow = cpu_translate->translation_ptr_b - 2;
  cpu_translate->translation_ptr_b = slow;
  arm_emit_b(ptr, slow, ARM_COND_NE);
  if (cpu_translate->memory_map_offset) {
    arm_imm_type offset_imm = arm_imm_rotated(0, 0);
    arm_imm_try(cpu_translate->memory_map_offset, &offset_imm);
    arm_emit_add(ptr, ARM_REG_R0, ARM_REG_R0, offset_imm);
  }
  arm_address_type address = arm_addr_imm(ARM_REG_R0, 0);
  if (transfer.byte) {
    if (transfer.sign_extend) arm_emit_ldrsb(ptr, ARM_REG_R0, address);
    else arm_emit_ldrb(ptr, ARM_REG_R0, address);
  } else if (transfer.halfword) {
    if (transfer.sign_extend) arm_emit_ldrsh(ptr, ARM_REG_R0, address);
    else arm_emit_ldrh(ptr, ARM_REG_R0, address);
  } else {
    arm_emit_ldr(ptr, ARM_REG_R0, address);
  }
  u32 *join = ptr;
  u32 *slow_ptr = slow;
  arm_emit_bl(slow_ptr, ext_load_routine(transfer));
  arm_emit_b(slow_ptr, join);
  cpu_translate_note_written(slow, slow + 2);
}

void translate_load(cpu_translate_struct *cpu_translate, u32 opcode, const transfer_struct &transfer) {
  u32 rd = field(opcode, 12);
  if (transfer.doubleword) {
    arm_emit_bl(cpu_translate->translation_ptr, label(&arm_load_memory64));
    write_guest(cpu_translate, rd, ARM_REG_R0);
    write_guest(cpu_translate, (rd + 1) & 15, ARM_REG_R1);
    return;
  }
  if (is_arm9(cpu_translate)) emit_inline_load(cpu_translate, transfer);
  else arm_emit_bl(cpu_translate->translation_ptr, load_routine(transfer));
  if (rd == 15) branch_to_loaded_pc(cpu_translate);
  else write_guest(cpu_translate, rd, ARM_REG_R0);
}

void store_word_to_transfer(cpu_translate_struct *cpu_translate, u32 guest_reg, u32 index) {
  arm_reg_enum value = read_guest(cpu_translate, guest_reg, ARM_REG_R1);
  arm_emit_str(cpu_translate->translation_ptr, value,
               arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_BLOCK_MEMORY_TRANSFER + 4 * static_cast<s32>(index)));
}

void translate_store(cpu_translate_struct *cpu_translate, u32 opcode, const transfer_struct &transfer,
                     u32 operand_type, u32 operand_value) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 rd = field(opcode, 12);
  // A store by the pc with an immediate offset has one address, known now
  // and with no base to write back: the value goes straight to r1 and the
  // address is a constant (code that stores into the words it runs next
  // stores this way, once a cell).
  if (!transfer.doubleword && field(opcode, 16) == 15 && operand_type == CPU_MEMORY_OPERAND_IMMEDIATE) {
    u32 base = cpu_translate->current_instruction->next_pc;
    u32 address = !((opcode >> 24) & 1) ? base : ((opcode >> 23) & 1) ? base + operand_value : base - operand_value;
    arm_reg_enum value = read_guest(cpu_translate, rd, ARM_REG_R1);
    if (value != ARM_REG_R1) arm_emit_mov(ptr, ARM_REG_R1, arm_lsl(value, 0));
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, address);
    arm_emit_bl(ptr, store_routine(cpu_translate, transfer.byte, transfer.halfword));
    cpu_translate_store_pc_metadata(cpu_translate);
    return;
  }
  // The values are taken before the base is written back.
  if (transfer.doubleword) {
    // Both words in one block store: one call, so one resume point when the
    // store hits translated code.
    store_word_to_transfer(cpu_translate, rd, 0);
    store_word_to_transfer(cpu_translate, (rd + 1) & 15, 1);
  } else {
    arm_reg_enum value = read_guest(cpu_translate, rd, ARM_REG_R1);
    arm_emit_str(ptr, value, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 16));
  }
  cpu_translate_setup_memory_address(cpu_translate, opcode, operand_type, operand_value, ARM_COND_AL);
  if (transfer.doubleword) {
    u32 row = is_arm9(cpu_translate) ? 1 : 0;
    arm_emit_bl(ptr, arm_store_block_unrolled[row][1]);
  } else {
    arm_emit_ldr(ptr, ARM_REG_R1, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 16));
    arm_emit_bl(ptr, store_routine(cpu_translate, transfer.byte, transfer.halfword));
  }
  cpu_translate_store_pc_metadata(cpu_translate);
}

// An ARM9 pc-relative load whose literal cannot change unseen: its value
// becomes a constant, and its bytes are marked as translated code so that a
// store to it drops this block. Literals that were written after an earlier
// translation, and those in ITCM (rewritten often), are read at run time.
u32 literal_can_be_folded(cpu_translate_struct *cpu_translate, u32 opcode, const transfer_struct &transfer,
                          u32 operand_type, u32 address) {
  if (!is_arm9(cpu_translate) || !transfer.load || transfer.doubleword) return 0;
  if (field(opcode, 16) != 15 || operand_type != CPU_MEMORY_OPERAND_IMMEDIATE) return 0;
  if (!((opcode >> 24) & 1) || ((opcode >> 21) & 1)) return 0;
  u32 size_mask = transfer.byte ? 0 : transfer.halfword ? 1 : 3;
  if (address > 0x3FFFFFF || (address & size_mask)) return 0;
  if (address >= 0x03000000) return 1;
  translation_cache_struct *translation_cache = cpu_translate->translation_cache;
  u32 modified = (translation_cache->main_ram_modified_regions[(address & 0x3FFFFF) >> 7] >>
                  ((address >> 2) & 31)) & 1;
  if (address >= 0x02000000) return !modified;
  return translation_cache->itcm_hot_modifications[(address >> 2) & 0x1FFF] > 7 && !modified;
}

u32 folded_literal_value(cpu_translate_struct *cpu_translate, const transfer_struct &transfer, u32 address) {
  cpu_struct *cpu = cpu_translate->current_cpu;
  memory_interface_struct *bus = &cpu->memory_interface;
  u32 value;
  if (transfer.byte) {
    cpu_block_fill_allocation(cpu, address & ~1u, 2);
    value = load_memory8(bus, address);
    if (transfer.sign_extend) value = static_cast<u32>(static_cast<s32>(static_cast<s8>(value)));
  } else if (transfer.halfword) {
    cpu_block_fill_allocation(cpu, address, 2);
    value = load_memory16(bus, address);
    if (transfer.sign_extend) value = static_cast<u32>(static_cast<s32>(static_cast<s16>(value)));
  } else {
    cpu_block_fill_allocation(cpu, address, 4);
    value = load_memory32(bus, address);
  }
  return value;
}

void translate_folded_literal(cpu_translate_struct *cpu_translate, u32 opcode,
                              const transfer_struct &transfer, u32 address) {
  cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, folded_literal_value(cpu_translate, transfer, address));
  u32 rd = field(opcode, 12);
  if (rd == 15) branch_to_loaded_pc(cpu_translate);
  else write_guest(cpu_translate, rd, ARM_REG_R0);
}

}  // namespace

void cpu_translate_memory_op(cpu_translate_struct *cpu_translate, u32 opcode, u32 load_store,
                             u32 byte_access, u32 halfword_access, u32 doubleword_access,
                             u32 sign_extend, u32 operand_type, u32 operand_value) {
  if ((opcode >> 28) == 0xF) return;  // PLD: a hint
  if (load_store && cpu_translate_jump_table(cpu_translate, opcode)) return;
  transfer_struct transfer = {load_store, byte_access, halfword_access, doubleword_access, sign_extend};
  u32 literal = cpu_translate->current_instruction->next_pc +
                (((opcode >> 23) & 1) ? operand_value : 0u - operand_value);
  u32 folded = literal_can_be_folded(cpu_translate, opcode, transfer, operand_type, literal);
  // A folded LDR rd, [pc, #imm] (rd not pc): the constant goes straight
  // into rd's host register under the instruction's condition, with the
  // allocation and the cached flags kept.
  if (folded && field(opcode, 12) != 15 &&
      (cpu_translate->thumb_mode || cpu_translate_conditional_loads_in_place)) {
    arm_condition_enum condition = condition_of(opcode);
    arm_reg_enum rd = cpu_translate_allocate_dest_reg(cpu_translate, field(opcode, 12), 1, condition);
    cpu_translate_load_imm32(cpu_translate, rd, folded_literal_value(cpu_translate, transfer, literal), condition);
    return;
  }
  if (!folded && load_store && !doubleword_access &&
      cpu_translate_arm9_load_in_place(cpu_translate, opcode, byte_access, halfword_access, sign_extend,
                                       operand_type, operand_value))
    return;
  // Anything but a load in place, a folded literal or a store whose stub is
  // told of them may call a routine that sees the budget without the
  // deferred passes; a borrowing loop's stores are told of them (and must
  // all be its sites, or it is taken back).
  if (!load_store && !doubleword_access) {
    cpu_translate->store_told = 0;
    if (cpu_translate_store_in_place(cpu_translate, opcode, byte_access, halfword_access, operand_type,
                                     operand_value)) {
      if (!cpu_translate->store_told && !cpu_translate->loop_head) cpu_translate->loop_deferral_broken = 1;
      return;
    }
  }
  if (!folded && !cpu_translate->loop_head) cpu_translate->loop_deferral_broken = 1;
  if (!load_store && cpu_translate_tracks_loop_stores(cpu_translate)) cpu_translate_note_loop_change(cpu_translate);
  u32 *skip = begin(cpu_translate, opcode);
  if (folded) {
    translate_folded_literal(cpu_translate, opcode, transfer, literal);
  } else if (load_store) {
    cpu_translate_setup_memory_address(cpu_translate, opcode, operand_type, operand_value,
                                       ARM_COND_AL);
    translate_load(cpu_translate, opcode, transfer);
  } else {
    translate_store(cpu_translate, opcode, transfer, operand_type, operand_value);
  }
  end(cpu_translate, skip);
}

namespace {

void translate_swap(cpu_translate_struct *cpu_translate, u32 opcode) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 byte = (opcode >> 22) & 1;
  u32 rn = field(opcode, 16), rd = field(opcode, 12), rm = field(opcode, 0);
  u32 *skip = begin(cpu_translate, opcode);
  arm_reg_enum base = read_guest(cpu_translate, rn, ARM_REG_R0);
  if (base != ARM_REG_R0) arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(base, 0));
  arm_emit_bl(ptr, label(byte ? &arm_load_memory8_unsigned : &arm_load_memory32_unsigned));
  arm_emit_str(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 16));
  // Address and value are taken before Rd changes, and Rd is written before
  // the store, which may leave the block when it hits translated code.
  base = read_guest(cpu_translate, rn, ARM_REG_R0);
  if (base != ARM_REG_R0) arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(base, 0));
  arm_reg_enum value = read_guest(cpu_translate, rm, ARM_REG_R1);
  if (value != ARM_REG_R1) arm_emit_mov(ptr, ARM_REG_R1, arm_lsl(value, 0));
  arm_emit_ldr(ptr, ARM_REG_R14, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 16));
  if (rd != 15) write_guest(cpu_translate, rd, ARM_REG_R14);
  arm_emit_bl(ptr, store_routine(cpu_translate, byte, 0));
  cpu_translate_store_pc_metadata(cpu_translate);
  end(cpu_translate, skip);
}

void emit_set_mode_from_slot(cpu_translate_struct *cpu_translate) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_ldr(ptr, ARM_REG_R1, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 16));
  arm_emit_bl(ptr, label(&arm_set_cpu_mode));
}

// A user-bank transfer (S bit, no r15 loaded) names user mode's registers:
// the CPU switches to user mode's bank for the registers' part alone, and
// the mode it came from waits in a save slot. Both keep the transfer
// address in r0 across the call.
void enter_user_bank(cpu_translate_struct *cpu_translate) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_str(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 17));
  arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_MODE));
  arm_emit_str(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 16));
  arm_emit_mov(ptr, ARM_REG_R1, arm_imm(0));
  arm_emit_bl(ptr, label(&arm_set_cpu_mode));
  arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 17));
}

void leave_user_bank(cpu_translate_struct *cpu_translate) {
  u32 *&ptr = cpu_translate->translation_ptr;
  arm_emit_str(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 17));
  emit_set_mode_from_slot(cpu_translate);
  arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_SAVE_SPACE + 4 * 17));
}

// Start address of the transfer into r0 from Rn.
void block_address(cpu_translate_struct *cpu_translate, u32 opcode, u32 count) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 rn = field(opcode, 16);
  u32 pre = (opcode >> 24) & 1, add = (opcode >> 23) & 1;
  arm_reg_enum base = read_guest(cpu_translate, rn, ARM_REG_R0);
  if (base != ARM_REG_R0) arm_emit_mov(ptr, ARM_REG_R0, arm_lsl(base, 0));
  u32 span = 4 * count;
  s32 start = add ? (pre ? 4 : 0) : (pre ? -static_cast<s32>(span) : 4 - static_cast<s32>(span));
  if (start > 0) arm_emit_add(ptr, ARM_REG_R0, ARM_REG_R0, runtime_imm(static_cast<u32>(start)));
  if (start < 0) arm_emit_sub(ptr, ARM_REG_R0, ARM_REG_R0, runtime_imm(static_cast<u32>(-start)));
}

void block_writeback(cpu_translate_struct *cpu_translate, u32 opcode, u32 count) {
  if (!((opcode >> 21) & 1)) return;
  u32 rn = field(opcode, 16);
  u32 pre = (opcode >> 24) & 1, add = (opcode >> 23) & 1;
  s32 span = 4 * static_cast<s32>(count);
  s32 start = add ? (pre ? 4 : 0) : (pre ? -span : 4 - span);
  s32 delta = (add ? span : -span) - start;  // new base relative to r0
  arm_reg_enum target = home_of(rn) != ARM_REG_NONE ? home_of(rn) : ARM_REG_R14;
  u32 *&ptr = cpu_translate->translation_ptr;
  if (delta > 0) arm_emit_add(ptr, target, ARM_REG_R0, runtime_imm(static_cast<u32>(delta)));
  else if (delta < 0) arm_emit_sub(ptr, target, ARM_REG_R0, runtime_imm(static_cast<u32>(-delta)));
  else arm_emit_mov(ptr, target, arm_lsl(ARM_REG_R0, 0));
  write_guest(cpu_translate, rn, target);
}

// span: the registers the addresses count (16 for an empty list).
// The base is written back before a user-bank load switches banks: the
// register written back is the current mode's, and a base the list loads
// (the same register) still takes the loaded value, as in any other LDM.
void translate_block_load(cpu_translate_struct *cpu_translate, u32 opcode, u32 list, u32 count,
                          u32 span, u32 user_bank) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 rn = field(opcode, 16);
  u32 writeback = (opcode >> 21) & 1;
  // Base in the list with write-back: the ARM9 writes back when the base is
  // the only listed register or not the highest one, else keeps the loaded
  // value; the ARM7 always keeps the loaded value.
  u32 highest = 31 - static_cast<u32>(__builtin_clz(list));
  u32 listed_registers = list;
  if (is_arm9(cpu_translate) && writeback && (list & (1u << rn)) && (rn != highest || count == 1))
    list &= ~(1u << rn);
  block_writeback(cpu_translate, opcode, span);
  if (user_bank) enter_user_bank(cpu_translate);
  arm_emit_bl(ptr, arm_load_block_unrolled[count - 1]);
  u32 index = 0;
  u32 pc_index = 0;
  for (u32 reg = 0; reg < 16; reg++) {
    u32 listed = (listed_registers >> reg) & 1;
    if (!listed) continue;
    if (reg == 15) {
      pc_index = index;
    } else if (list & (1u << reg)) {
      arm_reg_enum home = home_of(reg);
      arm_reg_enum target = home != ARM_REG_NONE ? home : ARM_REG_R1;
      arm_emit_ldr(ptr, target, arm_addr_imm(ARM_REG_R0, 4 * static_cast<s32>(index)));
      write_guest(cpu_translate, reg, target);
    }
    index++;
  }
  if (list & 0x8000) arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_R0, 4 * static_cast<s32>(pc_index)));
  if (user_bank) emit_set_mode_from_slot(cpu_translate);
}

void translate_block_memory(cpu_translate_struct *cpu_translate, u32 opcode, u32 span);

// An empty list: the addresses move as for sixteen registers (the base
// by 0x40 with write-back); the ARM9 transfers nothing, the ARM7 (ARMv4)
// transfers r15 alone, at the first of those addresses.
void translate_empty_block_memory(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (!is_arm9(cpu_translate)) {
    translate_block_memory(cpu_translate, opcode | 0x8000, 16);
    return;
  }
  if (!((opcode >> 21) & 1)) return;
  u32 *skip = begin(cpu_translate, opcode);
  block_address(cpu_translate, opcode, 16);
  block_writeback(cpu_translate, opcode, 16);
  end(cpu_translate, skip);
}

// span: the registers the addresses count (the listed ones, or 16 for the
// ARM7's transfer of r15 for an empty list).
void translate_block_memory(cpu_translate_struct *cpu_translate, u32 opcode, u32 span) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 list = opcode & 0xFFFF;
  u32 count = static_cast<u32>(__builtin_popcount(list));
  u32 load = (opcode >> 20) & 1;
  u32 s_bit = (opcode >> 22) & 1;
  if (count == 0) {
    translate_empty_block_memory(cpu_translate, opcode);
    return;
  }
  if (span == 0) span = count;
  u32 rn = field(opcode, 16);
  u32 writeback = (opcode >> 21) & 1;
  // The ARM9's write-back rule for a load of the base alone differs from a
  // single load's, so that one stays a block transfer.
  u32 loads_own_base = load && writeback && list == (1u << rn) && is_arm9(cpu_translate);
  if (count == 1 && !s_bit && span == 1 && !loads_own_base) {
    u32 reg = 31 - static_cast<u32>(__builtin_clz(list));
    u32 pre = (opcode >> 24) & 1, add = (opcode >> 23) & 1, writeback = (opcode >> 21) & 1;
    u32 single = (opcode & 0xF00F0000) | 0x04000000 | (reg << 12) | (load << 20) | (add << 23);
    u32 offset = 4;
    if (writeback) single |= (pre << 24) | (pre << 21);
    else if (pre) single |= 1u << 24;
    else { single |= 1u << 24; offset = 0; }
    cpu_translate_memory_op(cpu_translate, single, load, 0, 0, 0, 0, CPU_MEMORY_OPERAND_IMMEDIATE, offset);
    return;
  }
  u32 exception_return = load && s_bit && (list & 0x8000);
  u32 user_bank = s_bit && !exception_return;
  u32 *skip = begin(cpu_translate, opcode);
  block_address(cpu_translate, opcode, span);
  if (load) {
    translate_block_load(cpu_translate, opcode, list, count, span, user_bank);
    if (list & 0x8000) {
      if (exception_return) arm_emit_b(ptr, label(&arm_spsr_restore));
      else branch_to_loaded_pc(cpu_translate);
    }
    end(cpu_translate, skip);
    return;
  }
  // A user-bank store takes the values from user mode's bank and is back
  // in the current mode before the base is written back (the current
  // mode's register) and before the store, which may leave the block.
  if (user_bank) enter_user_bank(cpu_translate);
  if (span != count) {
    // The ARM7's store of r15 for an empty list: the instruction's address
    // + 12 in ARM state, + 6 in Thumb state.
    u32 instruction_pc = cpu_translate->current_pc - (cpu_translate->thumb_mode ? 2 : 4);
    u32 stored_pc = instruction_pc + (cpu_translate->thumb_mode ? 6 : 12);
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R1, stored_pc);
    arm_emit_str(ptr, ARM_REG_R1, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_BLOCK_MEMORY_TRANSFER));
    if (user_bank) leave_user_bank(cpu_translate);
    block_writeback(cpu_translate, opcode, span);
    arm_emit_bl(ptr, arm_store_block_unrolled[0][0]);
    cpu_translate_store_pc_metadata(cpu_translate);
  } else {
    u32 index = 0;
    u32 rn_index = 0;
    for (u32 reg = 0; reg < 16; reg++) {
      if (!(list & (1u << reg))) continue;
      if (reg == rn) rn_index = index;
      store_word_to_transfer(cpu_translate, reg, index++);
    }
    if (user_bank) leave_user_bank(cpu_translate);
    block_writeback(cpu_translate, opcode, count);
    // The ARM7 stores the written-back base when the base is listed but not
    // first; the ARM9 always stores the old one.
    if (!is_arm9(cpu_translate) && ((opcode >> 21) & 1) && (list & (1u << rn)) && rn_index != 0)
      store_word_to_transfer(cpu_translate, rn, rn_index);
    arm_emit_bl(ptr, arm_store_block_unrolled[is_arm9(cpu_translate) ? 1 : 0][count - 1]);
    cpu_translate_store_pc_metadata(cpu_translate);
  }
  end(cpu_translate, skip);
}

// MRC: the CP15 values translated code may read.
void translate_mrc(cpu_translate_struct *cpu_translate, u32 opcode, u32 crn, u32 crm, u32 opcode2) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 rd = field(opcode, 12);
  s32 coprocessor_field = -1;
  u32 value = 0;
  if (crn == 1 && crm == 0 && opcode2 == 0) coprocessor_field = offsetof(coprocessor_struct, control);
  else if (crn == 9 && crm == 1 && opcode2 == 0) coprocessor_field = offsetof(coprocessor_struct, dtcm_control);
  else if (crn == 9 && crm == 1 && opcode2 == 1) coprocessor_field = offsetof(coprocessor_struct, itcm_control);
  else if (coprocessor_is_trace_process_id(crn, crm, opcode2))
    coprocessor_field = offsetof(coprocessor_struct, trace_process_id);
  else if (crn == 0 && crm == 0 && opcode2 == 0) value = 0x41009561;
  else if (crn == 0 && crm == 0 && opcode2 == 1) value = 0x0F0D2112;
  else if (crn == 0 && crm == 0 && opcode2 == 2) value = 0x00140180;
  u32 *skip = begin(cpu_translate, opcode);
  if (coprocessor_field >= 0) {
    arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_COPROCESSOR));
    arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_R0, coprocessor_field));
  } else {
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R0, value);
  }
  if (rd == 15) {
    // MRC to r15 sets N, Z, C and V from the value's top bits; Q stays.
    arm_emit_mrs(ptr, ARM_REG_R1);
    arm_emit_and(ptr, ARM_REG_R1, ARM_REG_R1, arm_imm(0x08000000));
    arm_emit_and(ptr, ARM_REG_R0, ARM_REG_R0, arm_imm(0xF0000000));
    arm_emit_orr(ptr, ARM_REG_R0, ARM_REG_R0, arm_lsl(ARM_REG_R1, 0));
    arm_emit_msr(ptr, ARM_REG_R0);
    arm_emit_str(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_NATIVE_FLAGS));
  } else {
    write_guest(cpu_translate, rd, ARM_REG_R0);
  }
  end(cpu_translate, skip);
}

void translate_mcr(cpu_translate_struct *cpu_translate, u32 opcode, u32 crn, u32 crm, u32 opcode2) {
  u32 *&ptr = cpu_translate->translation_ptr;
  u32 rd = field(opcode, 12);
  const void *routine = nullptr;
  if (crn == 1 && crm == 0 && opcode2 == 0) routine = label(&arm_update_coprocessor_control);
  else if (crn == 9 && crm == 1 && opcode2 == 0) routine = label(&arm_update_coprocessor_dtcm_control);
  else if (crn == 9 && crm == 1 && opcode2 == 1) routine = label(&arm_update_coprocessor_itcm_control);
  u32 wait_for_interrupt = crn == 7 && ((crm == 0 && opcode2 == 4) || (crm == 8 && opcode2 == 2));
  u32 plain_word = coprocessor_is_trace_process_id(crn, crm, opcode2);
  if (!routine && !wait_for_interrupt && !plain_word) return;
  u32 *skip = begin(cpu_translate, opcode);
  if (plain_word) {
    // A register with no side effect: the word is stored as it is.
    arm_reg_enum value = read_guest(cpu_translate, rd, ARM_REG_R1);
    arm_emit_ldr(ptr, ARM_REG_R0, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_COPROCESSOR));
    arm_emit_str(ptr, value, arm_addr_imm(ARM_REG_R0, offsetof(coprocessor_struct, trace_process_id)));
  } else if (wait_for_interrupt) {
    arm_emit_mov(ptr, ARM_REG_R1, arm_imm(ARM_CPU_STATE_HALTED));
    arm_emit_strb(ptr, ARM_REG_R1, arm_addr_imm(ARM_REG_CPU, CPU_OFFSET_STATE));
    cpu_translate_load_imm32(cpu_translate, ARM_REG_R0,
                             cpu_translate->current_pc | cpu_translate->thumb_mode);
    arm_emit_b(ptr, label(&block_halt));
  } else {
    arm_reg_enum value = read_guest(cpu_translate, rd, ARM_REG_R1);
    if (value != ARM_REG_R1) arm_emit_mov(ptr, ARM_REG_R1, arm_lsl(value, 0));
    arm_emit_bl(ptr, routine);
    cpu_translate_store_pc_metadata(cpu_translate);
  }
  end(cpu_translate, skip);
}

void translate_coprocessor_register_transfer(cpu_translate_struct *cpu_translate, u32 opcode) {
  u32 coprocessor = field(opcode, 8);
  u32 opcode1 = (opcode >> 21) & 7;
  if (coprocessor != 15 || opcode1 != 0) {
    cpu_translate_raise_exception(cpu_translate, ARM_CPU_EXCEPTION_UNDEFINED_INSTRUCTION,
                                  ARM_CPU_MODE_UNDEFINED, ARM_COND_AL);
    return;
  }
  u32 crn = field(opcode, 16), crm = field(opcode, 0), opcode2 = (opcode >> 5) & 7;
  if (opcode & (1u << 20)) translate_mrc(cpu_translate, opcode, crn, crm, opcode2);
  else translate_mcr(cpu_translate, opcode, crn, crm, opcode2);
}

}  // namespace

void cpu_translate_block_memory_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  translate_block_memory(cpu_translate, opcode, 0);
}

void cpu_translate_coprocessor_register_transfer_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  translate_coprocessor_register_transfer(cpu_translate, opcode);
}

u32 cpu_translate_fuse_index_shifts = 1;

// Thumb has no scaled register offset, so a table index is shifted first:
// LSLS ri, rx, #n; LDR rd, [rb, ri] (as converted: MOVS ri, rx, LSL #n and
// a register-offset LDR, LDRB, STR or STRB). When nobody reads the shift's
// flags and ri is read by nothing after the transfer (a load into ri, or
// ri dead), the shift is not translated and the transfer reads
// [rb, rx, LSL #n]: one host instruction less on every path. Its cycles
// are still charged; ri keeps its old value, which nobody sees. A table
// dispatch (the loaded word moved to pc) keeps its own pattern.
u32 cpu_translate_index_shift_taken_over(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (!cpu_translate_fuse_index_shifts || !cpu_translate->thumb_mode) return 0;
  if ((opcode & 0xFFFF0070) != 0xE1B00000 || !(opcode & 0xF80)) return 0;
  const cpu_block_struct *cpu_block = cpu_translate->cpu_block;
  const cpu_instruction_struct *shift = cpu_translate->current_instruction;
  u32 index = static_cast<u32>(shift - cpu_block->instructions);
  if (index + 1 >= cpu_block->instruction_length) return 0;
  if (shift->live_flags & ARM_CACHED_FLAGS_ALL) return 0;
  const cpu_instruction_struct *transfer = shift + 1;
  if (transfer->flags & CPU_INSTRUCTION_FLAG_INTERNAL_ENTRY_POINT || transfer->suspicious) return 0;
  // cond AL, register offset with no shift, pre-indexed, added, no write-back.
  u32 word = transfer->opcode;
  if ((word & 0xFFA00FF0) != 0xE7800000) return 0;
  u32 ri = field(opcode, 12), rx = field(opcode, 0);
  u32 rb = field(word, 16), rd = field(word, 12), load = (word >> 20) & 1;
  if (field(word, 0) != ri || rb == ri || rb == 15 || rd == 15 || rx == 15) return 0;
  if (!(load && rd == ri) && (rd == ri || ((transfer->live_registers >> ri) & 1))) return 0;
  if (load && index + 2 < cpu_block->instruction_length && transfer[1].opcode == (0xE1A0F000 | rd)) return 0;
  cpu_translate->scaled_transfer = transfer;
  cpu_translate->scaled_transfer_opcode = (word & 0xFFFFF000) | (opcode & 0xF80) | rx;
  return 1;
}

// The decoder's single entry for every memory and coprocessor-transfer
// encoding: sorts them into the translators above.
void cpu_translate_memory_op(cpu_translate_struct *cpu_translate, u32 opcode) {
  if (cpu_translate->scaled_transfer == cpu_translate->current_instruction) {
    opcode = cpu_translate->scaled_transfer_opcode;
    cpu_translate->scaled_transfer = nullptr;
  }
  u32 group = (opcode >> 25) & 7;
  if (group == 4) {
    translate_block_memory(cpu_translate, opcode, 0);
    return;
  }
  if (group == 7 || group == 6) {
    translate_coprocessor_register_transfer(cpu_translate, opcode);
    return;
  }
  if (group == 2 || group == 3) {
    u32 load = (opcode >> 20) & 1, byte = (opcode >> 22) & 1;
    if (group == 2)
      cpu_translate_memory_op(cpu_translate, opcode, load, byte, 0, 0, 0, CPU_MEMORY_OPERAND_IMMEDIATE,
                              opcode & 0xFFF);
    else
      cpu_translate_memory_op(cpu_translate, opcode, load, byte, 0, 0, 0,
                              CPU_MEMORY_OPERAND_REGISTER_SHIFT, 0);
    return;
  }
  u32 kind = (opcode >> 5) & 3;
  if (kind == 0) {
    translate_swap(cpu_translate, opcode);
    return;
  }
  u32 load = (opcode >> 20) & 1;
  u32 immediate = (opcode >> 22) & 1;
  u32 operand_type = immediate ? CPU_MEMORY_OPERAND_IMMEDIATE : CPU_MEMORY_OPERAND_REGISTER;
  u32 operand_value = immediate ? (((opcode >> 4) & 0xF0) | (opcode & 0xF)) : 0;
  if (load) {
    // LDRH (1), LDRSB (2), LDRSH (3).
    cpu_translate_memory_op(cpu_translate, opcode, 1, kind == 2, kind != 2, 0, kind != 1, operand_type,
                            operand_value);
  } else if (kind == 1) {
    cpu_translate_memory_op(cpu_translate, opcode, 0, 0, 1, 0, 0, operand_type, operand_value);
  } else {
    // LDRD (2) and STRD (3), ARMv5TE only: undefined instructions on the
    // ARM7.
    if (!is_arm9(cpu_translate)) {
      cpu_translate_raise_exception(cpu_translate, ARM_CPU_EXCEPTION_UNDEFINED_INSTRUCTION,
                                    ARM_CPU_MODE_UNDEFINED, ARM_COND_AL);
      return;
    }
    cpu_translate_memory_op(cpu_translate, opcode, kind == 2, 0, 0, 1, 0, operand_type, operand_value);
  }
}
