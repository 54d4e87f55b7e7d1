// Per-instruction decoding for the block builder: which guest registers and
// flags an ARM instruction reads and writes, what it costs, whether it leaves
// through a known target, and whether the builder should refuse it.
#include "cpu_block.h"

// CPSR flag bits read by each condition pair, index condition >> 1.
const u32 condition_source_flags[8] = {
    0x40000000, 0x20000000, 0x80000000, 0x10000000,
    0x60000000, 0x90000000, 0xD0000000, 0x00000000,
};

namespace {

#define REG(n) ((u16)(1u << (n)))
#define REG_FIELD(opcode, shift) REG(((opcode) >> (shift)) & 0xF)
#define ALL_FLAGS 0xF

u32 condition_flags(u32 opcode) {
  u32 condition = opcode >> 28;
  if (condition >= 14) return 0;
  return condition_source_flags[condition >> 1] >> 28;
}

u32 sign_extend_24(u32 value) { return (u32)((s32)(value << 8) >> 8); }

void mark_suspicious(cpu_instruction_decode_struct *decode) {
  decode->suspicious = 1;
  decode->source_registers = 0;
  decode->dest_registers = 0;
  decode->source_flags = 0;
  decode->dest_flags = 0;
}

// Data processing: opcode bits 21-24, S bit 20.
void decode_data_processing(cpu_instruction_decode_struct *decode, u32 opcode) {
  u32 operation = (opcode >> 21) & 0xF;
  u32 set_flags = (opcode >> 20) & 1;
  u32 is_compare = operation >= 8 && operation <= 11;
  u32 is_move = operation == 13 || operation == 15;
  u32 is_logical = operation == 0 || operation == 1 || operation == 8 || operation == 9 ||
                   operation == 12 || operation == 13 || operation == 14 || operation == 15;
  u32 reads_carry = operation == 5 || operation == 6 || operation == 7;
  u32 register_shift = 0;
  u32 writes_shift_carry = 0;

  if (!is_move) decode->source_registers |= REG_FIELD(opcode, 16);
  if (!is_compare) decode->dest_registers |= REG_FIELD(opcode, 12);

  if (opcode & (1u << 25)) {
    writes_shift_carry = ((opcode >> 8) & 0xF) != 0;
  } else {
    u32 shift_type = (opcode >> 5) & 3;
    u32 shift_amount = (opcode >> 7) & 0x1F;
    decode->source_registers |= REG_FIELD(opcode, 0);
    if (opcode & (1u << 4)) {
      register_shift = 1;
      decode->source_registers |= REG_FIELD(opcode, 8);
      writes_shift_carry = 1;
    } else {
      // LSL #0 keeps the carry; LSR/ASR #0 mean 32; ROR #0 is RRX.
      writes_shift_carry = shift_type != 0 || shift_amount != 0;
      if (shift_type == 3 && shift_amount == 0) reads_carry = 1;
    }
  }

  if (set_flags && register_shift) reads_carry = 1;
  if (reads_carry) decode->source_flags |= ARM_CACHED_FLAGS_C;
  if (set_flags) {
    if (is_logical) {
      decode->dest_flags = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z;
      if (writes_shift_carry) decode->dest_flags |= ARM_CACHED_FLAGS_C;
    } else {
      decode->dest_flags = ALL_FLAGS;
    }
    if (register_shift) decode->cycles = 2;
  }
}

void decode_multiply(cpu_instruction_decode_struct *decode, u32 opcode) {
  decode->source_registers |= REG_FIELD(opcode, 0) | REG_FIELD(opcode, 8);
  if (opcode & (1u << 23)) {
    // Long multiplies: RdLo 12-15, RdHi 16-19; accumulate reads both.
    decode->dest_registers |= REG_FIELD(opcode, 12) | REG_FIELD(opcode, 16);
    if (opcode & (1u << 21))
      decode->source_registers |= REG_FIELD(opcode, 12) | REG_FIELD(opcode, 16);
  } else {
    decode->dest_registers |= REG_FIELD(opcode, 16);
    if (opcode & (1u << 21)) decode->source_registers |= REG_FIELD(opcode, 12);
  }
  if (opcode & (1u << 20)) decode->dest_flags = ARM_CACHED_FLAGS_N | ARM_CACHED_FLAGS_Z;
}

void decode_swap(cpu_instruction_decode_struct *decode, u32 opcode, u32 unconditional) {
  decode->source_registers |= REG_FIELD(opcode, 16) | REG_FIELD(opcode, 0);
  decode->dest_registers |= REG_FIELD(opcode, 12);
  decode->loaded_registers = REG_FIELD(opcode, 12);
  decode->flags |= CPU_INSTRUCTION_FLAG_MAY_NEED_PC;
  if (unconditional) decode->cycles = 2;
}

// LDRH, STRH, LDRSB, LDRSH, LDRD, STRD.
void decode_extra_load_store(cpu_instruction_decode_struct *decode, u32 opcode,
                             u32 unconditional) {
  u32 load = (opcode >> 20) & 1;
  u32 kind = (opcode >> 5) & 3;
  u32 rd = (opcode >> 12) & 0xF;
  u32 doubleword = !load && kind >= 2;
  u32 is_load = load || kind == 2;
  u16 data = REG(rd);
  if (doubleword) data |= REG((rd + 1) & 0xF);

  decode->source_registers |= REG_FIELD(opcode, 16);
  if (!(opcode & (1u << 22))) decode->source_registers |= REG_FIELD(opcode, 0);
  if (!(opcode & (1u << 24)) || (opcode & (1u << 21)))
    decode->dest_registers |= REG_FIELD(opcode, 16);

  if (is_load) {
    decode->dest_registers |= data;
    decode->loaded_registers = data;
    decode->flags |= CPU_INSTRUCTION_FLAG_LOADS;
  } else {
    decode->source_registers |= data;
    decode->flags |= CPU_INSTRUCTION_FLAG_MAY_NEED_PC;
  }
  if (unconditional) {
    if (doubleword) decode->cycles = 2;
    if (is_load && (data & REG(15))) decode->cycles = 3;
  }
}

void decode_single_load_store(cpu_instruction_decode_struct *decode, u32 opcode) {
  u32 load = (opcode >> 20) & 1;
  decode->source_registers |= REG_FIELD(opcode, 16);
  if (opcode & (1u << 25)) decode->source_registers |= REG_FIELD(opcode, 0);
  if (!(opcode & (1u << 24)) || (opcode & (1u << 21)))
    decode->dest_registers |= REG_FIELD(opcode, 16);
  if (load) {
    decode->dest_registers |= REG_FIELD(opcode, 12);
    decode->loaded_registers = REG_FIELD(opcode, 12);
    decode->flags |= CPU_INSTRUCTION_FLAG_LOADS;
  } else {
    decode->source_registers |= REG_FIELD(opcode, 12);
    decode->flags |= CPU_INSTRUCTION_FLAG_MAY_NEED_PC;
  }
}

void decode_block_transfer(cpu_instruction_decode_struct *decode, u32 opcode,
                           u32 unconditional, u32 arm9) {
  u16 list = (u16)(opcode & 0xFFFF);
  // An empty list transfers r15 on the ARM7 (ARMv4) and nothing on the ARM9.
  if (list == 0 && !arm9) list = REG(15);
  u32 count = (u32)__builtin_popcount(list);
  u32 load = (opcode >> 20) & 1;
  decode->source_registers |= REG_FIELD(opcode, 16);
  if (opcode & (1u << 21)) decode->dest_registers |= REG_FIELD(opcode, 16);
  if (load) {
    decode->dest_registers |= list;
    decode->loaded_registers = list;
    decode->flags |= CPU_INSTRUCTION_FLAG_LOADS;
  } else {
    decode->source_registers |= list;
    decode->flags |= CPU_INSTRUCTION_FLAG_MAY_NEED_PC;
  }
  if (unconditional && count > 0) {
    decode->cycles = (u8)(count == 1 ? 2 : count);
    if (load && (list & REG(15))) decode->cycles++;
  }
}

// MRC and MCR. The ARM9 knows CP15; other coprocessors are ignored there.
void decode_register_transfer(cpu_instruction_decode_struct *decode, u32 opcode, u32 arm9) {
  u32 coprocessor = (opcode >> 8) & 0xF;
  u32 rd = (opcode >> 12) & 0xF;
  if (!arm9) {
    mark_suspicious(decode);
    return;
  }
  if (coprocessor != 15) return;
  if (opcode & (1u << 20)) {
    // MRC into r15 sets the condition flags instead of a register.
    if (rd == 15)
      decode->dest_flags = ALL_FLAGS;
    else
      decode->dest_registers |= REG(rd);
    return;
  }
  u32 crn = (opcode >> 16) & 0xF;
  u32 crm = opcode & 0xF;
  u32 opcode2 = (opcode >> 5) & 7;
  decode->source_registers |= REG(rd);
  decode->flags |= CPU_INSTRUCTION_FLAG_MAY_NEED_PC;
  if (crn == 7 && ((crm == 0 && opcode2 == 4) || (crm == 8 && opcode2 == 2))) {
    // Wait for interrupt: the CPU stops here, which leaves the block.
    decode->flags |= CPU_INSTRUCTION_FLAG_HALTS;
    decode->dest_registers |= REG(15);
  }
}

// The encodings of bits 27-23 = 00010 with S clear, and MSR immediate:
// status-register moves, BX/BLX, CLZ, saturating arithmetic, BKPT and the
// signed 16-bit multiplies. Returns 0 when the opcode is not one of them.
u32 decode_miscellaneous(cpu_instruction_decode_struct *decode, u32 opcode, u32 arm9) {
  u32 condition = opcode >> 28;
  if ((opcode & 0x0FB00000) == 0x03200000 || (opcode & 0x0FB000F0) == 0x01200000) {
    // MSR: field bit 19 writes the flags of the CPSR, bit 16 the control byte.
    u32 spsr = (opcode >> 22) & 1;
    if (!(opcode & (1u << 25))) decode->source_registers |= REG_FIELD(opcode, 0);
    if (!spsr && (opcode & (1u << 19))) decode->dest_flags = ALL_FLAGS;
    if (opcode & (1u << 16)) {
      decode->flags |= CPU_INSTRUCTION_FLAG_MAY_NEED_PC;
      if (!spsr) {
        // A mode change banks r8-r14: their old values are read and new
        // ones appear.
        decode->source_registers |= 0x7F00;
        decode->dest_registers |= 0x7F00;
      }
    }
    return 1;
  }
  if (opcode & (1u << 25)) return 0;
  if ((opcode & 0x0FBF0FFF) == 0x010F0000) {
    decode->dest_registers |= REG_FIELD(opcode, 12);
    if (!(opcode & (1u << 22))) decode->source_flags |= ALL_FLAGS;
    return 1;
  }
  if ((opcode & 0x0FFFFFF0) == 0x012FFF10) {
    decode->source_registers |= REG_FIELD(opcode, 0);
    decode->dest_registers |= REG(15);
    return 1;
  }
  if ((opcode & 0x0FFFFFF0) == 0x012FFF30) {
    if (!arm9) {
      mark_suspicious(decode);
      return 1;
    }
    decode->source_registers |= REG_FIELD(opcode, 0);
    decode->dest_registers |= REG(14) | REG(15);
    return 1;
  }
  if ((opcode & 0x0FFF0FF0) == 0x016F0F10) {
    if (!arm9) {
      mark_suspicious(decode);
      return 1;
    }
    decode->source_registers |= REG_FIELD(opcode, 0);
    decode->dest_registers |= REG_FIELD(opcode, 12);
    return 1;
  }
  if ((opcode & 0x0F900FF0) == 0x01000050) {
    if (!arm9) {
      mark_suspicious(decode);
      return 1;
    }
    decode->source_registers |= REG_FIELD(opcode, 0) | REG_FIELD(opcode, 16);
    decode->dest_registers |= REG_FIELD(opcode, 12);
    return 1;
  }
  if ((opcode & 0x0FF000F0) == 0x01200070) {
    if (!arm9 || condition != 14) {
      mark_suspicious(decode);
      return 1;
    }
    // Prefetch-abort exception: leaves for its vector.
    decode->dest_registers |= REG(15);
    return 1;
  }
  if ((opcode & 0x0F900090) == 0x01000080) {
    u32 kind = (opcode >> 21) & 3;
    if (!arm9) {
      mark_suspicious(decode);
      return 1;
    }
    decode->source_registers |= REG_FIELD(opcode, 0) | REG_FIELD(opcode, 8);
    decode->dest_registers |= REG_FIELD(opcode, 16);
    if (kind == 0 || (kind == 1 && !(opcode & (1u << 5))))
      decode->source_registers |= REG_FIELD(opcode, 12);
    if (kind == 2) {
      decode->source_registers |= REG_FIELD(opcode, 12) | REG_FIELD(opcode, 16);
      decode->dest_registers |= REG_FIELD(opcode, 12);
    }
    return 1;
  }
  // Anything else in this space is undefined.
  mark_suspicious(decode);
  return 1;
}

// The private encoding of a Thumb BL/BLX half that was not fused with its
// partner: a first half sets lr from the pc, a second half jumps through lr.
void decode_thumb_branch_half(cpu_instruction_decode_struct *decode, u32 opcode) {
  u32 second_half = (opcode >> 16) & 1;
  if (!second_half) {
    decode->source_registers |= REG(15);
    decode->dest_registers |= REG(14);
  } else {
    decode->source_registers |= REG(14);
    decode->dest_registers |= REG(14) | REG(15);
  }
}

void decode_branch(cpu_instruction_decode_struct *decode, u32 opcode, u32 next_pc,
                   u32 thumb_mode) {
  u32 offset = sign_extend_24(opcode & 0xFFFFFF);
  u32 link = (opcode >> 24) & 1;
  decode->has_target = 1;
  if (thumb_mode) {
    // Converted Thumb branches carry their offset in halfwords.
    decode->target_pc = (next_pc + (offset << 1)) | 1;
  } else {
    decode->target_pc = next_pc + (offset << 2);
  }
  decode->dest_registers |= link ? (REG(14) | REG(15)) : REG(15);
}

// Condition field 15: BLX immediate, and load/store hints treated as no-ops.
// The ARM7 (ARMv4T) never executes an ARM instruction with this condition.
void decode_unconditional_space(cpu_instruction_decode_struct *decode, u32 opcode,
                                u32 next_pc, u32 arm9, u32 thumb_mode) {
  if (!arm9 && !thumb_mode) return;
  u32 group = (opcode >> 25) & 7;
  if (group == 5) {
    decode->has_target = 1;
    decode->dest_registers = REG(14) | REG(15);
    if (thumb_mode) {
      // A fused Thumb BLX: halfword offset, ARM target.
      decode->target_pc = (next_pc + (sign_extend_24(opcode & 0xFFFFFF) << 1)) & ~3u;
    } else {
      decode->target_pc =
          (next_pc + (sign_extend_24(opcode & 0xFFFFFF) << 2) + ((opcode >> 23) & 2)) | 1;
    }
    return;
  }
  if (group == 2 || group == 3) return;
  mark_suspicious(decode);
}

}  // namespace

void cpu_block_decode_instruction(cpu_instruction_decode_struct *decode, u32 opcode, u32 pc,
                                  u32 next_pc, u32 arm9, u32 thumb_mode) {
  u32 condition = opcode >> 28;
  u32 unconditional = condition == 14;
  memset(decode, 0, sizeof(*decode));
  decode->cycles = 1;

  if (condition == 15) {
    decode_unconditional_space(decode, opcode, next_pc, arm9, thumb_mode);
    return;
  }
  decode->source_flags = (u8)condition_flags(opcode);

  switch ((opcode >> 25) & 7) {
    case 0:
      if ((opcode & 0x90) == 0x90) {
        if ((opcode & 0x60) == 0) {
          if ((opcode & 0x0F0000F0) == 0x00000090 || (opcode & 0x0F8000F0) == 0x00800090) {
            if ((opcode & 0x0F8000F0) == 0x00000090 && (opcode & (1u << 22))) {
              mark_suspicious(decode);
              return;
            }
            decode_multiply(decode, opcode);
          } else if ((opcode & 0x0FB00FF0) == 0x01000090) {
            decode_swap(decode, opcode, unconditional);
          } else {
            mark_suspicious(decode);
          }
          return;
        }
        // LDRD and STRD (S set, L clear) are ARMv5TE: undefined on the ARM7.
        if (!arm9 && (opcode & 0x00100040) == 0x00000040) {
          mark_suspicious(decode);
          return;
        }
        decode_extra_load_store(decode, opcode, unconditional);
        return;
      }
      if ((opcode & 0x01900000) == 0x01000000) {
        decode_miscellaneous(decode, opcode, arm9);
        return;
      }
      decode_data_processing(decode, opcode);
      return;
    case 1:
      if ((opcode & 0x01900000) == 0x01000000) {
        if (!decode_miscellaneous(decode, opcode, arm9)) mark_suspicious(decode);
        return;
      }
      decode_data_processing(decode, opcode);
      return;
    case 2:
      decode_single_load_store(decode, opcode);
      return;
    case 3:
      if (opcode & 0x10) {
        if (thumb_mode && (opcode & 0x0FE00010) == 0x06000010) {
          decode_thumb_branch_half(decode, opcode);
          return;
        }
        mark_suspicious(decode);
        return;
      }
      decode_single_load_store(decode, opcode);
      return;
    case 4:
      decode_block_transfer(decode, opcode, unconditional, arm9);
      return;
    case 5:
      decode_branch(decode, opcode, next_pc, thumb_mode);
      return;
    case 6:
      mark_suspicious(decode);
      return;
    default:
      if (opcode & (1u << 24)) {
        // SWI: the exception leaves for its vector.
        decode->dest_registers |= REG(15);
      } else if (opcode & 0x10) {
        decode_register_transfer(decode, opcode, arm9);
      } else {
        mark_suspicious(decode);
      }
      return;
  }
}

cpu_branch_region_enum cpu_block_region_of_pc(u32 arm9, u32 pc) {
  if (arm9 && pc < 0x02000000) return CPU_BRANCH_REGION_ITCM;
  if ((pc >> 24) == 2) return CPU_BRANCH_REGION_MAIN_RAM;
  return CPU_BRANCH_REGION_OTHER;
}
