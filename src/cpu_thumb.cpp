// Thumb-to-ARM conversion, one function per Thumb format group (bits 15-13).
#include "cpu_thumb.h"

#include "arm_emit.h"

namespace {

u32 thumb_rd(u32 t) { return t & 7; }
u32 thumb_rs(u32 t) { return (t >> 3) & 7; }
u32 thumb_rn(u32 t) { return (t >> 6) & 7; }
u32 thumb_rd_high(u32 t) { return (t >> 8) & 7; }

// Rotated-immediate field of a small multiple of 4 (always encodable).
u32 thumb_imm_field(u32 value) {
  arm_imm_type imm = arm_imm_rotated(0, 0);
  arm_imm_try(value, &imm);
  return imm.field();
}

u32 thumb_sign_extend(u32 value, u32 bits) {
  u32 shift = 32 - bits;
  return static_cast<u32>(static_cast<s32>(value << shift) >> shift);
}

// 000: shift by immediate, add/subtract.
u32 thumb_convert_shift_add_sub(u32 t) {
  u32 op = (t >> 11) & 3;
  if (op != 3) {
    // MOVS Rd, Rs, <shift> #imm5; LSR/ASR #0 mean 32 in both encodings.
    return 0xE1B00000 | (thumb_rd(t) << 12) | (((t >> 6) & 0x1F) << 7) | (op << 5) | thumb_rs(t);
  }
  u32 base = (t & 0x0200) ? 0xE0500000 : 0xE0900000;  // SUBS : ADDS
  u32 word = base | (thumb_rs(t) << 16) | (thumb_rd(t) << 12) | thumb_rn(t);
  return (t & 0x0400) ? word | 0x02000000 : word;  // #imm3 : Rn
}

// 001: MOV, CMP, ADD, SUB Rd, #imm8.
u32 thumb_convert_imm8(u32 t) {
  u32 rd = thumb_rd_high(t);
  u32 imm8 = t & 0xFF;
  switch ((t >> 11) & 3) {
    case 0: return 0xE3B00000 | (rd << 12) | imm8;               // MOVS
    case 1: return 0xE3500000 | (rd << 16) | imm8;               // CMP
    case 2: return 0xE2900000 | (rd << 16) | (rd << 12) | imm8;  // ADDS
    default: return 0xE2500000 | (rd << 16) | (rd << 12) | imm8; // SUBS
  }
}

// 010000: ALU operations on Rd and Rs.
u32 thumb_convert_alu(u32 t) {
  u32 rd = thumb_rd(t);
  u32 rs = thumb_rs(t);
  u32 rd_rd_rs = (rd << 16) | (rd << 12) | rs;
  switch ((t >> 6) & 0xF) {
    case 0: return 0xE0100000 | rd_rd_rs;                       // ANDS
    case 1: return 0xE0300000 | rd_rd_rs;                       // EORS
    case 2: return 0xE1B00010 | (rd << 12) | (rs << 8) | rd;    // MOVS Rd, Rd, LSL Rs
    case 3: return 0xE1B00030 | (rd << 12) | (rs << 8) | rd;    // LSR
    case 4: return 0xE1B00050 | (rd << 12) | (rs << 8) | rd;    // ASR
    case 5: return 0xE0B00000 | rd_rd_rs;                       // ADCS
    case 6: return 0xE0D00000 | rd_rd_rs;                       // SBCS
    case 7: return 0xE1B00070 | (rd << 12) | (rs << 8) | rd;    // ROR
    case 8: return 0xE1100000 | (rd << 16) | rs;                // TST
    case 9: return 0xE2700000 | (rs << 16) | (rd << 12);        // RSBS Rd, Rs, #0
    case 10: return 0xE1500000 | (rd << 16) | rs;               // CMP
    case 11: return 0xE1700000 | (rd << 16) | rs;               // CMN
    case 12: return 0xE1900000 | rd_rd_rs;                      // ORRS
    case 13: return 0xE0100090 | (rd << 16) | (rs << 8) | rd;   // MULS Rd, Rd, Rs
    case 14: return 0xE1D00000 | rd_rd_rs;                      // BICS
    default: return 0xE1F00000 | (rd << 12) | rs;               // MVNS
  }
}

// 010001: ADD, CMP, MOV, BX/BLX with high registers.
u32 thumb_convert_high_register(u32 t) {
  u32 rd = ((t >> 4) & 8) | thumb_rd(t);
  u32 rs = ((t >> 3) & 8) | thumb_rs(t);
  switch ((t >> 8) & 3) {
    case 0: return 0xE0800000 | (rd << 16) | (rd << 12) | rs;  // ADD
    case 1: return 0xE1500000 | (rd << 16) | rs;               // CMP
    case 2: return 0xE1A00000 | (rd << 12) | rs;               // MOV
    default: return ((t & 0x80) ? 0xE12FFF30 : 0xE12FFF10) | rs;  // BLX : BX
  }
}

// 010: ALU, high registers, PC-relative load, register-offset transfers.
u32 thumb_convert_group_010(u32 t, u32 *align_pc) {
  if ((t & 0xFC00) == 0x4000) return thumb_convert_alu(t);
  if ((t & 0xFC00) == 0x4400) return thumb_convert_high_register(t);
  if ((t & 0xF800) == 0x4800) {
    *align_pc = 1;
    return 0xE59F0000 | (thumb_rd_high(t) << 12) | ((t & 0xFF) << 2);
  }
  u32 rd_rb_ro = (thumb_rs(t) << 16) | (thumb_rd(t) << 12) | thumb_rn(t);
  if ((t & 0x0200) == 0) {
    u32 load = (t >> 11) & 1;
    u32 byte = (t >> 10) & 1;
    return 0xE7800000 | (byte << 22) | (load << 20) | rd_rb_ro;
  }
  static const u32 halfword_forms[4] = {
      0xE18000B0,  // STRH
      0xE19000D0,  // LDRSB
      0xE19000B0,  // LDRH
      0xE19000F0,  // LDRSH
  };
  return halfword_forms[(t >> 10) & 3] | rd_rb_ro;
}

// 011: LDR/STR with imm5 x 4, LDRB/STRB with imm5.
u32 thumb_convert_imm_offset(u32 t) {
  u32 byte = (t >> 12) & 1;
  u32 load = (t >> 11) & 1;
  u32 imm5 = (t >> 6) & 0x1F;
  u32 offset = byte ? imm5 : imm5 << 2;
  return 0xE5800000 | (byte << 22) | (load << 20) | (thumb_rs(t) << 16) | (thumb_rd(t) << 12) |
         offset;
}

// 100: LDRH/STRH with imm5 x 2; LDR/STR sp-relative.
u32 thumb_convert_group_100(u32 t) {
  u32 load = (t >> 11) & 1;
  if ((t & 0x1000) == 0) {
    u32 offset = ((t >> 6) & 0x1F) << 1;
    return 0xE1C000B0 | (load << 20) | (thumb_rs(t) << 16) | (thumb_rd(t) << 12) |
           ((offset & 0xF0) << 4) | (offset & 0xF);
  }
  return 0xE58D0000 | (load << 20) | (thumb_rd_high(t) << 12) | ((t & 0xFF) << 2);
}

// 101: ADD Rd, pc/sp; ADD/SUB sp; PUSH/POP.
u32 thumb_convert_group_101(u32 t, u32 *align_pc) {
  if ((t & 0x1000) == 0) {
    u32 imm = thumb_imm_field((t & 0xFF) << 2);
    if (t & 0x0800) return 0xE28D0000 | (thumb_rd_high(t) << 12) | imm;
    *align_pc = 1;
    return 0xE28F0000 | (thumb_rd_high(t) << 12) | imm;
  }
  if ((t & 0x0F00) == 0) {
    u32 imm = thumb_imm_field((t & 0x7F) << 2);
    return ((t & 0x80) ? 0xE24DD000 : 0xE28DD000) | imm;
  }
  u32 list = t & 0xFF;
  u32 extra = (t >> 8) & 1;
  if (t & 0x0800) return 0xE8BD0000 | list | (extra << 15);  // LDMIA sp!, {.., pc}
  return 0xE92D0000 | list | (extra << 14);                  // STMDB sp!, {.., lr}
}

// 110: LDMIA/STMIA Rb!; conditional branch; SWI.
u32 thumb_convert_group_110(u32 t) {
  if ((t & 0x1000) == 0) {
    u32 load = (t >> 11) & 1;
    u32 base = thumb_rd_high(t);
    // LDMIA with the base in the list does not write back, on both CPUs.
    u32 writeback = (load && (t & (1u << base))) ? 0 : 1;
    return 0xE8800000 | (writeback << 21) | (load << 20) | (base << 16) | (t & 0xFF);
  }
  u32 cond = (t >> 8) & 0xF;
  if (cond == 0xF) return 0xEF000000 | ((t & 0xFF) << 16);
  return (cond << 28) | 0x0A000000 | (thumb_sign_extend(t & 0xFF, 8) & 0xFFFFFF);
}

// 111: B; BL and BLX halves.
u32 thumb_convert_group_111(u32 t) {
  if ((t & 0x1800) == 0) return 0xEA000000 | (thumb_sign_extend(t & 0x7FF, 11) & 0xFFFFFF);
  return THUMB_BL_HALF_BASE | (t << 5);
}

}  // namespace

u32 convert_thumb_instruction_to_arm(u32 opcode, u32 *align_pc) {
  u32 t = opcode & 0xFFFF;
  *align_pc = 0;
  switch (t >> 13) {
    case 0: return thumb_convert_shift_add_sub(t);
    case 1: return thumb_convert_imm8(t);
    case 2: return thumb_convert_group_010(t, align_pc);
    case 3: return thumb_convert_imm_offset(t);
    case 4: return thumb_convert_group_100(t);
    case 5: return thumb_convert_group_101(t, align_pc);
    case 6: return thumb_convert_group_110(t);
    default: return thumb_convert_group_111(t);
  }
}

u32 thumb_instruction_for_cpu(u32 opcode, u32 arm_form, u32 arm9) {
  u32 t = opcode & 0xFFFF;
  if ((t & 0xFF00) == 0xBE00) {
    if (!arm9) return THUMB_UNDEFINED_FORM;
    return 0xE1200070 | ((t & 0xF0) << 4) | (t & 0xF);
  }
  if (!arm9 && (t & 0xF800) == 0xE800) return THUMB_UNDEFINED_FORM;
  return arm_form;
}
