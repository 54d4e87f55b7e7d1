// Host ARM (ARMv7-A, ARM state) instruction emitter used by the code
// generator and by hand-built code in tests.
//
// One function per instruction form, named after its mnemonic, the
// condition always an explicit trailing argument (AL by default), never
// emitter state. Operands are typed: registers are arm_reg_enum, a register
// operand with its shift is arm_shifted_reg_type, and a data-processing
// immediate is arm_imm_type, which can only be built for values that fit
// the rotated 8-bit encoding (arm_imm() refuses at compile time, arm_imm_try()
// reports at run time).
//
// Every word goes through arm_emit_word(), which refuses the block entry
// marker: translated code may contain that word only where a block starts,
// because the runtime finds blocks by scanning backwards for it.
#ifndef ARM_EMIT_H
#define ARM_EMIT_H

#include "common.h"

#pragma GCC visibility push(hidden)
enum arm_reg_enum : u8 {
  ARM_REG_R0 = 0,
  ARM_REG_R1,
  ARM_REG_R2,
  ARM_REG_R3,
  ARM_REG_R4,
  ARM_REG_R5,
  ARM_REG_R6,
  ARM_REG_R7,
  ARM_REG_R8,
  ARM_REG_R9,
  ARM_REG_R10,
  ARM_REG_R11,
  ARM_REG_R12,
  ARM_REG_R13,
  ARM_REG_R14,
  ARM_REG_R15,
  ARM_REG_SP = 13,
  ARM_REG_LR = 14,
  ARM_REG_PC = 15,
};

enum arm_condition_enum : u8 {
  ARM_COND_EQ = 0,
  ARM_COND_NE,
  ARM_COND_CS,
  ARM_COND_CC,
  ARM_COND_MI,
  ARM_COND_PL,
  ARM_COND_VS,
  ARM_COND_VC,
  ARM_COND_HI,
  ARM_COND_LS,
  ARM_COND_GE,
  ARM_COND_LT,
  ARM_COND_GT,
  ARM_COND_LE,
  ARM_COND_AL,
  ARM_COND_NV,
};

// The condition that holds exactly when c does not (AL has none).
inline arm_condition_enum arm_condition_invert(arm_condition_enum c) {
  return static_cast<arm_condition_enum>(c ^ 1);
}

enum arm_shift_enum : u8 {
  ARM_SHIFT_LSL = 0,
  ARM_SHIFT_LSR,
  ARM_SHIFT_ASR,
  ARM_SHIFT_ROR,
};

// Data-processing opcodes, bits 24-21.
enum arm_data_proc_enum : u8 {
  ARM_DATA_PROC_AND = 0,
  ARM_DATA_PROC_EOR,
  ARM_DATA_PROC_SUB,
  ARM_DATA_PROC_RSB,
  ARM_DATA_PROC_ADD,
  ARM_DATA_PROC_ADC,
  ARM_DATA_PROC_SBC,
  ARM_DATA_PROC_RSC,
  ARM_DATA_PROC_TST,
  ARM_DATA_PROC_TEQ,
  ARM_DATA_PROC_CMP,
  ARM_DATA_PROC_CMN,
  ARM_DATA_PROC_ORR,
  ARM_DATA_PROC_MOV,
  ARM_DATA_PROC_BIC,
  ARM_DATA_PROC_MVN,
};

// LDM/STM addressing modes by their P and U bits (bits 24-23).
enum arm_block_mode_enum : u8 {
  ARM_BLOCK_DA = 0,
  ARM_BLOCK_IA = 1,
  ARM_BLOCK_DB = 2,
  ARM_BLOCK_IB = 3,
};

// Single-transfer indexing: plain offset, pre-indexed with write-back,
// post-indexed (always writes back).
enum arm_index_enum : u8 {
  ARM_INDEX_OFFSET = 0,
  ARM_INDEX_PRE,
  ARM_INDEX_POST,
};

// Which half of a register a signed 16-bit multiply takes.
enum arm_half_enum : u8 {
  ARM_HALF_BOTTOM = 0,
  ARM_HALF_TOP = 1,
};

// The only word that marks a block entry: TST r10, r10.
constexpr u32 ARM_BLOCK_ENTRY_MARKER = 0xE11A000A;

// Prints "FATAL: ..." and ends the process: the emitter was asked for
// something no instruction encodes, which only a generator fault can cause.
[[noreturn]] void arm_emit_fatal(const char *what, u32 value);

// Appends one instruction word; refuses the block entry marker.
inline void arm_emit_word(u32 *&ptr, u32 word) {
  if (word == ARM_BLOCK_ENTRY_MARKER)
    arm_emit_fatal("block entry marker emitted outside a block entry", word);
  *ptr++ = word;
}

// ---------------------------------------------------------------------------
// Operand types

// A rotated 8-bit immediate: value = imm8 ROR (2 * rotate).
struct arm_imm_type {
  u32 field() const { return (static_cast<u32>(rotate) << 8) | imm8; }
  u32 value() const {
    u32 amount = rotate * 2u;
    return amount ? (imm8 >> amount) | (imm8 << (32 - amount)) : imm8;
  }
  u8 imm8_value() const { return imm8; }
  u8 rotate_value() const { return rotate; }

 private:
  constexpr arm_imm_type(u8 i, u8 r) : imm8(i), rotate(r) {}
  u8 imm8;
  u8 rotate;

  friend constexpr bool arm_imm_search(u32 value, arm_imm_type *imm);
  friend constexpr arm_imm_type arm_imm_rotated(u8 imm8, u8 rotate);
};

// Finds the encoding with the smallest rotation field, as assemblers do.
constexpr bool arm_imm_search(u32 value, arm_imm_type *imm) {
  for (u32 rotate = 0; rotate < 16; rotate++) {
    u32 amount = rotate * 2;
    u32 rolled = amount ? (value << amount) | (value >> (32 - amount)) : value;
    if (rolled <= 0xFF) {
      *imm = arm_imm_type(static_cast<u8>(rolled), static_cast<u8>(rotate));
      return true;
    }
  }
  return false;
}

// Run-time encoding: false when the value has no rotated 8-bit form.
inline bool arm_imm_try(u32 value, arm_imm_type *imm) { return arm_imm_search(value, imm); }

// An explicit encoding, kept as given (a guest instruction's own immediate:
// its rotation decides the shifter carry of flag-setting logical operations).
constexpr arm_imm_type arm_imm_rotated(u8 imm8, u8 rotate) {
  return arm_imm_type(imm8, static_cast<u8>(rotate & 0xF));
}

// Not constexpr: reaching it while evaluating arm_imm() is a compile error.
void arm_imm_value_has_no_rotated_form();

// Compile-time constant immediates: an unencodable value does not compile.
consteval arm_imm_type arm_imm(u32 value) {
  arm_imm_type imm = arm_imm_rotated(0, 0);
  if (!arm_imm_search(value, &imm)) arm_imm_value_has_no_rotated_form();
  return imm;
}

// A register operand with its shift: bits 11-0 of a data-processing or
// register-offset instruction.
struct arm_shifted_reg_type {
  // The plain register, LSL #0.
  constexpr arm_shifted_reg_type(arm_reg_enum rm) : bits(rm) {}
  u32 field() const { return bits; }
  arm_reg_enum rm() const { return static_cast<arm_reg_enum>(bits & 0xF); }
  bool register_shift() const { return (bits & 0x10) != 0; }
  bool plain() const { return (bits & 0xFF0) == 0; }

 private:
  constexpr explicit arm_shifted_reg_type(u32 b, int) : bits(b) {}
  u32 bits;

  friend arm_shifted_reg_type arm_shift_imm(arm_reg_enum, arm_shift_enum, u32);
  friend arm_shifted_reg_type arm_shift_reg(arm_reg_enum, arm_shift_enum, arm_reg_enum);
};

// Shift by an immediate field exactly as encoded (imm5 0-31; LSR/ASR #0
// mean 32 and ROR #0 means RRX): the form translators use to re-emit a
// guest operand.
arm_shifted_reg_type arm_shift_imm(arm_reg_enum rm, arm_shift_enum type, u32 imm5);
// Shift by the bottom byte of rs.
arm_shifted_reg_type arm_shift_reg(arm_reg_enum rm, arm_shift_enum type, arm_reg_enum rs);

// Shifts by their assembler amounts: LSL 0-31, LSR and ASR 1-32, ROR 1-31.
arm_shifted_reg_type arm_lsl(arm_reg_enum rm, u32 amount);
arm_shifted_reg_type arm_lsr(arm_reg_enum rm, u32 amount);
arm_shifted_reg_type arm_asr(arm_reg_enum rm, u32 amount);
arm_shifted_reg_type arm_ror(arm_reg_enum rm, u32 amount);
arm_shifted_reg_type arm_rrx(arm_reg_enum rm);
inline arm_shifted_reg_type arm_lsl_reg(arm_reg_enum rm, arm_reg_enum rs) {
  return arm_shift_reg(rm, ARM_SHIFT_LSL, rs);
}
inline arm_shifted_reg_type arm_lsr_reg(arm_reg_enum rm, arm_reg_enum rs) {
  return arm_shift_reg(rm, ARM_SHIFT_LSR, rs);
}
inline arm_shifted_reg_type arm_asr_reg(arm_reg_enum rm, arm_reg_enum rs) {
  return arm_shift_reg(rm, ARM_SHIFT_ASR, rs);
}
inline arm_shifted_reg_type arm_ror_reg(arm_reg_enum rm, arm_reg_enum rs) {
  return arm_shift_reg(rm, ARM_SHIFT_ROR, rs);
}

// The address of a single load or store: base, offset (immediate or
// register, added or subtracted) and indexing.
struct arm_address_type {
  arm_reg_enum rn;
  arm_index_enum index;
  bool subtract;
  bool register_offset;
  u32 imm;  // magnitude of an immediate offset
  arm_shifted_reg_type rm;
};

// [rn, #offset], [rn, #offset]! or [rn], #offset; offset may be negative.
inline arm_address_type arm_addr_imm(arm_reg_enum rn, s32 offset,
                                     arm_index_enum index = ARM_INDEX_OFFSET) {
  return {rn, index, offset < 0, false, static_cast<u32>(offset < 0 ? -offset : offset),
          ARM_REG_R0};
}

// [rn, +/-rm{, shift}] in the same three indexings.
inline arm_address_type arm_addr_reg(arm_reg_enum rn, arm_shifted_reg_type rm,
                                     bool subtract = false,
                                     arm_index_enum index = ARM_INDEX_OFFSET) {
  return {rn, index, subtract, true, 0, rm};
}

// ---------------------------------------------------------------------------
// Encoders shared by the form functions

inline u32 arm_cond_bits(arm_condition_enum cond) { return static_cast<u32>(cond) << 28; }

inline u32 arm_encode_data_proc(arm_data_proc_enum op, bool s, arm_reg_enum rd,
                                arm_reg_enum rn, arm_imm_type imm, arm_condition_enum cond) {
  return arm_cond_bits(cond) | 0x02000000 | (static_cast<u32>(op) << 21) | (s ? 1u << 20 : 0) |
         (static_cast<u32>(rn) << 16) | (static_cast<u32>(rd) << 12) | imm.field();
}

inline u32 arm_encode_data_proc(arm_data_proc_enum op, bool s, arm_reg_enum rd,
                                arm_reg_enum rn, arm_shifted_reg_type op2,
                                arm_condition_enum cond) {
  return arm_cond_bits(cond) | (static_cast<u32>(op) << 21) | (s ? 1u << 20 : 0) |
         (static_cast<u32>(rn) << 16) | (static_cast<u32>(rd) << 12) | op2.field();
}

// ---------------------------------------------------------------------------
// Data processing: NAME rd, rn, op2 / NAMEs (flag setting) / compares / moves

#define ARM_EMIT_DATA_PROC3(name, op, s)                                                    \
  inline void arm_emit_##name(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rn, arm_imm_type imm, \
                              arm_condition_enum cond = ARM_COND_AL) {                       \
    arm_emit_word(ptr, arm_encode_data_proc(op, s, rd, rn, imm, cond));                      \
  }                                                                                          \
  inline void arm_emit_##name(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rn,                  \
                              arm_shifted_reg_type op2,                                      \
                              arm_condition_enum cond = ARM_COND_AL) {                       \
    arm_emit_word(ptr, arm_encode_data_proc(op, s, rd, rn, op2, cond));                      \
  }

#define ARM_EMIT_DATA_PROC_COMPARE(name, op)                                              \
  inline void arm_emit_##name(u32 *&ptr, arm_reg_enum rn, arm_imm_type imm,               \
                              arm_condition_enum cond = ARM_COND_AL) {                     \
    arm_emit_word(ptr, arm_encode_data_proc(op, true, ARM_REG_R0, rn, imm, cond));         \
  }                                                                                        \
  inline void arm_emit_##name(u32 *&ptr, arm_reg_enum rn, arm_shifted_reg_type op2,       \
                              arm_condition_enum cond = ARM_COND_AL) {                     \
    arm_emit_word(ptr, arm_encode_data_proc(op, true, ARM_REG_R0, rn, op2, cond));         \
  }

#define ARM_EMIT_DATA_PROC_MOVE(name, op, s)                                              \
  inline void arm_emit_##name(u32 *&ptr, arm_reg_enum rd, arm_imm_type imm,               \
                              arm_condition_enum cond = ARM_COND_AL) {                     \
    arm_emit_word(ptr, arm_encode_data_proc(op, s, rd, ARM_REG_R0, imm, cond));            \
  }                                                                                        \
  inline void arm_emit_##name(u32 *&ptr, arm_reg_enum rd, arm_shifted_reg_type op2,       \
                              arm_condition_enum cond = ARM_COND_AL) {                     \
    arm_emit_word(ptr, arm_encode_data_proc(op, s, rd, ARM_REG_R0, op2, cond));            \
  }

ARM_EMIT_DATA_PROC3(and, ARM_DATA_PROC_AND, false)
ARM_EMIT_DATA_PROC3(ands, ARM_DATA_PROC_AND, true)
ARM_EMIT_DATA_PROC3(eor, ARM_DATA_PROC_EOR, false)
ARM_EMIT_DATA_PROC3(eors, ARM_DATA_PROC_EOR, true)
ARM_EMIT_DATA_PROC3(sub, ARM_DATA_PROC_SUB, false)
ARM_EMIT_DATA_PROC3(subs, ARM_DATA_PROC_SUB, true)
ARM_EMIT_DATA_PROC3(rsb, ARM_DATA_PROC_RSB, false)
ARM_EMIT_DATA_PROC3(rsbs, ARM_DATA_PROC_RSB, true)
ARM_EMIT_DATA_PROC3(add, ARM_DATA_PROC_ADD, false)
ARM_EMIT_DATA_PROC3(adds, ARM_DATA_PROC_ADD, true)
ARM_EMIT_DATA_PROC3(adc, ARM_DATA_PROC_ADC, false)
ARM_EMIT_DATA_PROC3(adcs, ARM_DATA_PROC_ADC, true)
ARM_EMIT_DATA_PROC3(sbc, ARM_DATA_PROC_SBC, false)
ARM_EMIT_DATA_PROC3(sbcs, ARM_DATA_PROC_SBC, true)
ARM_EMIT_DATA_PROC3(rsc, ARM_DATA_PROC_RSC, false)
ARM_EMIT_DATA_PROC3(rscs, ARM_DATA_PROC_RSC, true)
ARM_EMIT_DATA_PROC3(orr, ARM_DATA_PROC_ORR, false)
ARM_EMIT_DATA_PROC3(orrs, ARM_DATA_PROC_ORR, true)
ARM_EMIT_DATA_PROC3(bic, ARM_DATA_PROC_BIC, false)
ARM_EMIT_DATA_PROC3(bics, ARM_DATA_PROC_BIC, true)
ARM_EMIT_DATA_PROC_COMPARE(tst, ARM_DATA_PROC_TST)
ARM_EMIT_DATA_PROC_COMPARE(teq, ARM_DATA_PROC_TEQ)
ARM_EMIT_DATA_PROC_COMPARE(cmp, ARM_DATA_PROC_CMP)
ARM_EMIT_DATA_PROC_COMPARE(cmn, ARM_DATA_PROC_CMN)
ARM_EMIT_DATA_PROC_MOVE(mov, ARM_DATA_PROC_MOV, false)
ARM_EMIT_DATA_PROC_MOVE(movs, ARM_DATA_PROC_MOV, true)
ARM_EMIT_DATA_PROC_MOVE(mvn, ARM_DATA_PROC_MVN, false)
ARM_EMIT_DATA_PROC_MOVE(mvns, ARM_DATA_PROC_MVN, true)

#undef ARM_EMIT_DATA_PROC3
#undef ARM_EMIT_DATA_PROC_COMPARE
#undef ARM_EMIT_DATA_PROC_MOVE

// Re-emits a data-processing operation chosen at run time (a guest
// instruction's own opcode with host registers substituted).
inline void arm_emit_data_proc(u32 *&ptr, arm_data_proc_enum op, bool s, arm_reg_enum rd,
                               arm_reg_enum rn, arm_imm_type imm,
                               arm_condition_enum cond = ARM_COND_AL) {
  arm_emit_word(ptr, arm_encode_data_proc(op, s, rd, rn, imm, cond));
}
inline void arm_emit_data_proc(u32 *&ptr, arm_data_proc_enum op, bool s, arm_reg_enum rd,
                               arm_reg_enum rn, arm_shifted_reg_type op2,
                               arm_condition_enum cond = ARM_COND_AL) {
  arm_emit_word(ptr, arm_encode_data_proc(op, s, rd, rn, op2, cond));
}

// ---------------------------------------------------------------------------
// 16-bit immediates and bit fields (ARMv6T2 and later)

void arm_emit_movw(u32 *&ptr, arm_reg_enum rd, u32 imm16, arm_condition_enum cond = ARM_COND_AL);
void arm_emit_movt(u32 *&ptr, arm_reg_enum rd, u32 imm16, arm_condition_enum cond = ARM_COND_AL);
// A 32-bit constant: MOVW, then MOVT only when the upper half is not zero
// (translated code has no literal pools, so nothing but a block entry can
// ever equal the entry marker).
void arm_emit_movw_movt(u32 *&ptr, arm_reg_enum rd, u32 value,
                        arm_condition_enum cond = ARM_COND_AL);
// BFI rd, rn, #lsb, #width (1 <= width, lsb + width <= 32).
void arm_emit_bfi(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rn, u32 lsb, u32 width,
                  arm_condition_enum cond = ARM_COND_AL);
// UBFX rd, rn, #lsb, #width.
void arm_emit_ubfx(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rn, u32 lsb, u32 width,
                   arm_condition_enum cond = ARM_COND_AL);

// ---------------------------------------------------------------------------
// Multiplies

void arm_emit_mul(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs,
                  arm_condition_enum cond = ARM_COND_AL);
void arm_emit_muls(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs,
                   arm_condition_enum cond = ARM_COND_AL);
void arm_emit_mla(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs, arm_reg_enum rn,
                  arm_condition_enum cond = ARM_COND_AL);
void arm_emit_mlas(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs,
                   arm_reg_enum rn, arm_condition_enum cond = ARM_COND_AL);

// Long multiplies: NAME rdlo, rdhi, rm, rs.
#define ARM_EMIT_LONG_MULTIPLY(name)                                                      \
  void arm_emit_##name(u32 *&ptr, arm_reg_enum rdlo, arm_reg_enum rdhi, arm_reg_enum rm, \
                       arm_reg_enum rs, arm_condition_enum cond = ARM_COND_AL);
ARM_EMIT_LONG_MULTIPLY(umull)
ARM_EMIT_LONG_MULTIPLY(umulls)
ARM_EMIT_LONG_MULTIPLY(umlal)
ARM_EMIT_LONG_MULTIPLY(umlals)
ARM_EMIT_LONG_MULTIPLY(smull)
ARM_EMIT_LONG_MULTIPLY(smulls)
ARM_EMIT_LONG_MULTIPLY(smlal)
ARM_EMIT_LONG_MULTIPLY(smlals)
#undef ARM_EMIT_LONG_MULTIPLY

// ARMv5TE signed 16-bit multiplies; x selects the half of rm, y of rs.
// SMLA<x><y> rd, rm, rs, rn
void arm_emit_smlaxy(u32 *&ptr, arm_half_enum x, arm_half_enum y, arm_reg_enum rd,
                     arm_reg_enum rm, arm_reg_enum rs, arm_reg_enum rn,
                     arm_condition_enum cond = ARM_COND_AL);
// SMLAW<y> rd, rm, rs, rn
void arm_emit_smlawy(u32 *&ptr, arm_half_enum y, arm_reg_enum rd, arm_reg_enum rm,
                     arm_reg_enum rs, arm_reg_enum rn, arm_condition_enum cond = ARM_COND_AL);
// SMULW<y> rd, rm, rs
void arm_emit_smulwy(u32 *&ptr, arm_half_enum y, arm_reg_enum rd, arm_reg_enum rm,
                     arm_reg_enum rs, arm_condition_enum cond = ARM_COND_AL);
// SMLAL<x><y> rdlo, rdhi, rm, rs
void arm_emit_smlalxy(u32 *&ptr, arm_half_enum x, arm_half_enum y, arm_reg_enum rdlo,
                      arm_reg_enum rdhi, arm_reg_enum rm, arm_reg_enum rs,
                      arm_condition_enum cond = ARM_COND_AL);
// SMUL<x><y> rd, rm, rs
void arm_emit_smulxy(u32 *&ptr, arm_half_enum x, arm_half_enum y, arm_reg_enum rd,
                     arm_reg_enum rm, arm_reg_enum rs, arm_condition_enum cond = ARM_COND_AL);

// ---------------------------------------------------------------------------
// Saturating arithmetic and CLZ (ARMv5TE): NAME rd, rm, rn

void arm_emit_qadd(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                   arm_condition_enum cond = ARM_COND_AL);
void arm_emit_qsub(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                   arm_condition_enum cond = ARM_COND_AL);
void arm_emit_qdadd(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                    arm_condition_enum cond = ARM_COND_AL);
void arm_emit_qdsub(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                    arm_condition_enum cond = ARM_COND_AL);
void arm_emit_clz(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm,
                  arm_condition_enum cond = ARM_COND_AL);

// ---------------------------------------------------------------------------
// Status register: MRS rd, APSR and MSR APSR_nzcvq (host flags and Q)

void arm_emit_mrs(u32 *&ptr, arm_reg_enum rd, arm_condition_enum cond = ARM_COND_AL);
void arm_emit_msr(u32 *&ptr, arm_reg_enum rn, arm_condition_enum cond = ARM_COND_AL);
void arm_emit_msr(u32 *&ptr, arm_imm_type imm, arm_condition_enum cond = ARM_COND_AL);

// ---------------------------------------------------------------------------
// Loads and stores. Word and byte forms take a 12-bit immediate or a shifted
// register; halfword, signed and doubleword forms an 8-bit immediate or a
// plain register. LDRD/STRD take an even rt and transfer rt and rt + 1.

#define ARM_EMIT_MEMORY(name)                                                   \
  void arm_emit_##name(u32 *&ptr, arm_reg_enum rt, const arm_address_type &addr, \
                       arm_condition_enum cond = ARM_COND_AL);
ARM_EMIT_MEMORY(ldr)
ARM_EMIT_MEMORY(str)
ARM_EMIT_MEMORY(ldrb)
ARM_EMIT_MEMORY(strb)
ARM_EMIT_MEMORY(ldrh)
ARM_EMIT_MEMORY(strh)
ARM_EMIT_MEMORY(ldrsb)
ARM_EMIT_MEMORY(ldrsh)
ARM_EMIT_MEMORY(ldrd)
ARM_EMIT_MEMORY(strd)
#undef ARM_EMIT_MEMORY

// LDM/STM rn{!}, {list}; bit n of list is rn. An empty list is refused.
void arm_emit_ldm(u32 *&ptr, arm_block_mode_enum mode, arm_reg_enum rn, bool writeback,
                  u16 list, arm_condition_enum cond = ARM_COND_AL);
void arm_emit_stm(u32 *&ptr, arm_block_mode_enum mode, arm_reg_enum rn, bool writeback,
                  u16 list, arm_condition_enum cond = ARM_COND_AL);

// ---------------------------------------------------------------------------
// Branches. Targets are host addresses; the instruction is placed at ptr.
// A target beyond +/-32 MB or not word aligned is refused.

void arm_emit_b(u32 *&ptr, const void *target, arm_condition_enum cond = ARM_COND_AL);
void arm_emit_bl(u32 *&ptr, const void *target, arm_condition_enum cond = ARM_COND_AL);
// BLX to Thumb code at a halfword-aligned target (unconditional).
void arm_emit_blx(u32 *&ptr, const void *target);
void arm_emit_bx(u32 *&ptr, arm_reg_enum rm, arm_condition_enum cond = ARM_COND_AL);
void arm_emit_blx(u32 *&ptr, arm_reg_enum rm, arm_condition_enum cond = ARM_COND_AL);

// Rewrites the 24-bit offset of the B or BL at branch so that it reaches
// target, keeping its condition and opcode byte.
void arm_patch_branch(u32 *branch, const void *target);

// Where the B or BL at branch goes; with arm_patch_branch it relocates a
// branch when code is copied elsewhere.
const void *arm_branch_target(const u32 *branch);

// Makes host code written into [start, end) visible to instruction fetch.
// Required on a board after every write to code; qemu does not need it,
// so a missing call only shows on hardware.
void arm_flush_code(const void *start, const void *end);

// ---------------------------------------------------------------------------
// Block head: the word before the entry points to the block's metadata
// record, the entry is the marker (the budget test TST r10, r10), and the
// next word calls the CPU's next-action label when the budget ran out.
// Returns the entry; ptr ends at the resume point (entry + 8).
u32 *arm_emit_block_head(u32 *&ptr, const void *metadata, const void *next_action);

#pragma GCC visibility pop
#endif
