// Host ARM instruction forms that need range checks or more than one line
// of encoding; the one-line data-processing forms live in the header.
#include "arm_emit.h"

// Builds 32-bit ARM instruction words and writes them through ptr, which moves on by a word for
// each. Emitters OR together the condition, a fixed opcode pattern and the register fields, with a
// shared encoder for families such as multiplies or loads. An operand caught not fitting its field
// stops the process in arm_emit_fatal, since masking it would yield a different instruction.
// Branches are relative to the word's own address, so moved code needs its branches redone. New or
// patched code has to go through arm_flush_code before it runs.
void arm_emit_fatal(const char *what, u32 value) {
  printf("FATAL: ARM emitter: %s (%x)\n", what, value);
  fflush(stdout);
  exit(-1);
}

void arm_imm_value_has_no_rotated_form() {}

static u32 arm_reg_bits(arm_reg_enum reg, u32 position) {
  return static_cast<u32>(reg) << position;
}

// ---------------------------------------------------------------------------
// Shifted register operands

arm_shifted_reg_type arm_shift_imm(arm_reg_enum rm, arm_shift_enum type, u32 imm5) {
  // Takes the raw 5-bit field, where 0 can mean a shift by 32 or RRX, so the callers below
  // translate amounts first. r3 LSL #4 gives (4 << 7) | 3 = 0x203.
  if (imm5 > 31) arm_emit_fatal("shift amount field out of range", imm5);
  return arm_shifted_reg_type((imm5 << 7) | (static_cast<u32>(type) << 5) | rm, 0);
}

arm_shifted_reg_type arm_shift_reg(arm_reg_enum rm, arm_shift_enum type, arm_reg_enum rs) {
  // Bit 4 (0x10) marks the amount as coming from a register. Loads and stores have no such form,
  // and arm_encode_word_transfer rejects it.
  return arm_shifted_reg_type(
      arm_reg_bits(rs, 8) | (static_cast<u32>(type) << 5) | 0x10 | rm, 0);
}

arm_shifted_reg_type arm_lsl(arm_reg_enum rm, u32 amount) {
  if (amount > 31) arm_emit_fatal("LSL amount out of range", amount);
  return arm_shift_imm(rm, ARM_SHIFT_LSL, amount);
}

// LSR and ASR encode a shift by 32 as 0.
arm_shifted_reg_type arm_lsr(arm_reg_enum rm, u32 amount) {
  // 32 & 31 gives the field 0. An amount of 0 is refused because it would come out as a shift by
  // 32.
  if (amount < 1 || amount > 32) arm_emit_fatal("LSR amount out of range", amount);
  return arm_shift_imm(rm, ARM_SHIFT_LSR, amount & 31);
}

arm_shifted_reg_type arm_asr(arm_reg_enum rm, u32 amount) {
  if (amount < 1 || amount > 32) arm_emit_fatal("ASR amount out of range", amount);
  return arm_shift_imm(rm, ARM_SHIFT_ASR, amount & 31);
}

// ROR #0 is RRX, so a rotation has 1-31.
arm_shifted_reg_type arm_ror(arm_reg_enum rm, u32 amount) {
  if (amount < 1 || amount > 31) arm_emit_fatal("ROR amount out of range", amount);
  return arm_shift_imm(rm, ARM_SHIFT_ROR, amount);
}

// Goes straight to arm_shift_imm, as arm_ror refuses the 0 that stands for RRX.
arm_shifted_reg_type arm_rrx(arm_reg_enum rm) { return arm_shift_imm(rm, ARM_SHIFT_ROR, 0); }

// ---------------------------------------------------------------------------
// 16-bit immediates and bit fields

void arm_emit_movw(u32 *&ptr, arm_reg_enum rd, u32 imm16, arm_condition_enum cond) {
  // The immediate is split: 0xABCD puts 0xA in bits 19-16 and 0xBCD in bits 11-0. MOVW also clears
  // the register's upper half.
  if (imm16 > 0xFFFF) arm_emit_fatal("MOVW immediate out of range", imm16);
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x03000000 | ((imm16 & 0xF000) << 4) |
                         arm_reg_bits(rd, 12) | (imm16 & 0xFFF));
}

// Replaces the upper half and keeps the lower, so it has to follow the MOVW that sets the lower.
void arm_emit_movt(u32 *&ptr, arm_reg_enum rd, u32 imm16, arm_condition_enum cond) {
  if (imm16 > 0xFFFF) arm_emit_fatal("MOVT immediate out of range", imm16);
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x03400000 | ((imm16 & 0xF000) << 4) |
                         arm_reg_bits(rd, 12) | (imm16 & 0xFFF));
}

void arm_emit_movw_movt(u32 *&ptr, arm_reg_enum rd, u32 value, arm_condition_enum cond) {
  arm_emit_movw(ptr, rd, value & 0xFFFF, cond);
  // MOVW has already zeroed the upper half, so small values take one word and larger ones two;
  // 0x12345678 becomes 0x5678, then 0x1234. Code that measures or patches the result can't assume
  // a fixed length.
  if (value > 0xFFFF) arm_emit_movt(ptr, rd, value >> 16, cond);
}

static void arm_check_bit_field(u32 lsb, u32 width) {
  // The lsb > 31 test also guards the sum: an lsb of 0xFFFFFFFF with width 2 would wrap to 1 and
  // pass.
  if (width < 1 || lsb > 31 || lsb + width > 32)
    arm_emit_fatal("bit field out of range", (lsb << 8) | width);
}

void arm_emit_bfi(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rn, u32 lsb, u32 width,
                  arm_condition_enum cond) {
  arm_check_bit_field(lsb, width);
  // BFI encodes the top bit of the field and UBFX below its width less one: for lsb 8 and width 4
  // that is 11 here and 3 there.
  u32 msb = lsb + width - 1;
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x07C00010 | (msb << 16) | arm_reg_bits(rd, 12) |
                         (lsb << 7) | rn);
}

void arm_emit_ubfx(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rn, u32 lsb, u32 width,
                   arm_condition_enum cond) {
  arm_check_bit_field(lsb, width);
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x07E00050 | ((width - 1) << 16) |
                         arm_reg_bits(rd, 12) | (lsb << 7) | rn);
}

// ---------------------------------------------------------------------------
// Multiplies

// The multiply-space layout: bits 19-16 and 15-12 hold the destination and
// accumulator (or RdHi and RdLo), bits 11-8 Rs, bits 3-0 Rm.
static u32 arm_encode_multiply(u32 op, arm_reg_enum high, arm_reg_enum low, arm_reg_enum rs,
                               arm_reg_enum rm, arm_condition_enum cond) {
  // 0x90 sets bits 7 and 4, which mark the multiply space. Forms with no accumulator pass R0 as
  // low, leaving that field zero as the encoding requires.
  return arm_cond_bits(cond) | op | arm_reg_bits(high, 16) | arm_reg_bits(low, 12) |
         arm_reg_bits(rs, 8) | 0x90 | rm;
}

void arm_emit_mul(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs,
                  arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_multiply(0x00000000, rd, ARM_REG_R0, rs, rm, cond));
}

void arm_emit_muls(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs,
                   arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_multiply(0x00100000, rd, ARM_REG_R0, rs, rm, cond));
}

void arm_emit_mla(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs, arm_reg_enum rn,
                  arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_multiply(0x00200000, rd, rn, rs, rm, cond));
}

void arm_emit_mlas(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rs,
                   arm_reg_enum rn, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_multiply(0x00300000, rd, rn, rs, rm, cond));
}

// The emitters take the low destination first, as in assembly, while the encoder takes the high
// one first; hence the swapped arguments.
#define ARM_EMIT_LONG_MULTIPLY(name, op)                                                \
  void arm_emit_##name(u32 *&ptr, arm_reg_enum rdlo, arm_reg_enum rdhi, arm_reg_enum rm, \
                       arm_reg_enum rs, arm_condition_enum cond) {                       \
    arm_emit_word(ptr, arm_encode_multiply(op, rdhi, rdlo, rs, rm, cond));               \
  }
// Within op, bit 23 selects the long multiplies, bit 22 signed, bit 21 accumulate and bit 20 flag
// setting.
ARM_EMIT_LONG_MULTIPLY(umull, 0x00800000)
ARM_EMIT_LONG_MULTIPLY(umulls, 0x00900000)
ARM_EMIT_LONG_MULTIPLY(umlal, 0x00A00000)
ARM_EMIT_LONG_MULTIPLY(umlals, 0x00B00000)
ARM_EMIT_LONG_MULTIPLY(smull, 0x00C00000)
ARM_EMIT_LONG_MULTIPLY(smulls, 0x00D00000)
ARM_EMIT_LONG_MULTIPLY(smlal, 0x00E00000)
ARM_EMIT_LONG_MULTIPLY(smlals, 0x00F00000)
#undef ARM_EMIT_LONG_MULTIPLY

// Signed 16-bit multiplies: bits 6 (y) and 5 (x) pick the halves; bit 7 set,
// bit 4 clear.
static u32 arm_encode_signed_multiply(u32 op, u32 halves, arm_reg_enum high, arm_reg_enum low,
                                      arm_reg_enum rs, arm_reg_enum rm, arm_condition_enum cond) {
  return arm_cond_bits(cond) | op | arm_reg_bits(high, 16) | arm_reg_bits(low, 12) |
         arm_reg_bits(rs, 8) | 0x80 | (halves << 5) | rm;
}

void arm_emit_smlaxy(u32 *&ptr, arm_half_enum x, arm_half_enum y, arm_reg_enum rd,
                     arm_reg_enum rm, arm_reg_enum rs, arm_reg_enum rn, arm_condition_enum cond) {
  // x goes to bit 5 and y to bit 6 through halves, so x = 1 with y = 0 gives halves = 1 and the
  // word bit 0x20.
  arm_emit_word(ptr, arm_encode_signed_multiply(0x01000000, (y << 1) | x, rd, rn, rs, rm, cond));
}

void arm_emit_smlawy(u32 *&ptr, arm_half_enum y, arm_reg_enum rd, arm_reg_enum rm,
                     arm_reg_enum rs, arm_reg_enum rn, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_signed_multiply(0x01200000, y << 1, rd, rn, rs, rm, cond));
}

void arm_emit_smulwy(u32 *&ptr, arm_half_enum y, arm_reg_enum rd, arm_reg_enum rm,
                     arm_reg_enum rs, arm_condition_enum cond) {
  // Shares its opcode with SMLAWy; the 1 in the low bit of halves is what tells them apart, and
  // without it R0 would be added in.
  arm_emit_word(ptr,
                arm_encode_signed_multiply(0x01200000, (y << 1) | 1, rd, ARM_REG_R0, rs, rm, cond));
}

void arm_emit_smlalxy(u32 *&ptr, arm_half_enum x, arm_half_enum y, arm_reg_enum rdlo,
                      arm_reg_enum rdhi, arm_reg_enum rm, arm_reg_enum rs,
                      arm_condition_enum cond) {
  arm_emit_word(ptr,
                arm_encode_signed_multiply(0x01400000, (y << 1) | x, rdhi, rdlo, rs, rm, cond));
}

void arm_emit_smulxy(u32 *&ptr, arm_half_enum x, arm_half_enum y, arm_reg_enum rd,
                     arm_reg_enum rm, arm_reg_enum rs, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_signed_multiply(0x01600000, (y << 1) | x, rd, ARM_REG_R0, rs,
                                                rm, cond));
}

// ---------------------------------------------------------------------------
// Saturating arithmetic and CLZ

static u32 arm_encode_saturating(u32 op, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                                 arm_condition_enum cond) {
  // In op, bit 0 subtracts and bit 1 doubles rn with saturation first. rm is the left operand, so
  // QSUB gives rm - rn.
  return arm_cond_bits(cond) | 0x01000050 | (op << 21) | arm_reg_bits(rn, 16) |
         arm_reg_bits(rd, 12) | rm;
}

void arm_emit_qadd(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                   arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_saturating(0, rd, rm, rn, cond));
}

void arm_emit_qsub(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                   arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_saturating(1, rd, rm, rn, cond));
}

void arm_emit_qdadd(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                    arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_saturating(2, rd, rm, rn, cond));
}

void arm_emit_qdsub(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_reg_enum rn,
                    arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_saturating(3, rd, rm, rn, cond));
}

void arm_emit_clz(u32 *&ptr, arm_reg_enum rd, arm_reg_enum rm, arm_condition_enum cond) {
  // A zero operand counts as 32.
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x016F0F10 | arm_reg_bits(rd, 12) | rm);
}

// ---------------------------------------------------------------------------
// Status register

void arm_emit_mrs(u32 *&ptr, arm_reg_enum rd, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x010F0000 | arm_reg_bits(rd, 12));
}

// Field mask 0b1000 (bit 19): the APSR's N, Z, C, V and Q.
void arm_emit_msr(u32 *&ptr, arm_reg_enum rn, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x0128F000 | rn);
}

void arm_emit_msr(u32 *&ptr, arm_imm_type imm, arm_condition_enum cond) {
  // Writes the whole field at once, so flags whose bits are absent from imm are cleared.
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x0328F000 | imm.field());
}

// ---------------------------------------------------------------------------
// Loads and stores

// P and W bits for the three indexings (post-indexing has P = 0, W = 0;
// W = 1 there would select the unprivileged T forms).
static u32 arm_index_bits(arm_index_enum index) {
  switch (index) {
    case ARM_INDEX_OFFSET: return 1u << 24;
    case ARM_INDEX_PRE: return (1u << 24) | (1u << 21);
    case ARM_INDEX_POST: return 0;
  }
  return 1u << 24;
}

// Word and byte transfers: bits 27-26 = 01, L = bit 20, B = bit 22.
static u32 arm_encode_word_transfer(u32 load_byte_bits, arm_reg_enum rt,
                                    const arm_address_type &addr, arm_condition_enum cond) {
  // The offset itself is unsigned; bit 23 set adds it and clear subtracts it, so an immediate
  // reaches 4095 bytes either way.
  u32 word = arm_cond_bits(cond) | 0x04000000 | load_byte_bits | arm_index_bits(addr.index) |
             (addr.subtract ? 0 : 1u << 23) | arm_reg_bits(addr.rn, 16) | arm_reg_bits(rt, 12);
  if (addr.register_offset) {
    // With bit 25 set, bit 4 must be 0: a register-shifted offset would set it and the word would
    // decode as a media instruction.
    if (addr.rm.register_shift()) arm_emit_fatal("register-shifted offset", addr.rm.field());
    return word | 0x02000000 | addr.rm.field();
  }
  if (addr.imm > 0xFFF) arm_emit_fatal("12-bit offset out of range", addr.imm);
  return word | addr.imm;
}

// Halfword, signed and doubleword transfers: SH in bits 6-5, bit 22 set for
// an immediate split into bits 11-8 and 3-0.
static u32 arm_encode_extra_transfer(u32 load_bit, u32 sh, arm_reg_enum rt,
                                     const arm_address_type &addr, arm_condition_enum cond) {
  // sh is 1 for unsigned halfwords. With the load bit set, 2 is a signed byte and 3 a signed
  // halfword; with it clear, 2 is LDRD and 3 STRD, so LDRD passes no load bit.
  u32 word = arm_cond_bits(cond) | load_bit | arm_index_bits(addr.index) |
             (addr.subtract ? 0 : 1u << 23) | arm_reg_bits(addr.rn, 16) | arm_reg_bits(rt, 12) |
             0x90 | (sh << 5);
  if (addr.register_offset) {
    // These transfers have no room for a shift: bits 7-4 already hold 0x90 and sh.
    if (!addr.rm.plain()) arm_emit_fatal("shifted offset in a halfword transfer", addr.rm.field());
    return word | addr.rm.rm();
  }
  if (addr.imm > 0xFF) arm_emit_fatal("8-bit offset out of range", addr.imm);
  // An offset of 0x5A is split into 0x500 and 0xA.
  return word | (1u << 22) | ((addr.imm & 0xF0) << 4) | (addr.imm & 0xF);
}

static void arm_check_even(arm_reg_enum rt) {
  // The pair is rt and rt + 1, so LR, though even, is refused because its partner would be the pc.
  if ((rt & 1) != 0 || rt == ARM_REG_LR) arm_emit_fatal("doubleword transfer needs an even rt", rt);
}

#define ARM_EMIT_WORD_TRANSFER(name, bits)                                                     \
  void arm_emit_##name(u32 *&ptr, arm_reg_enum rt, const arm_address_type &addr,              \
                       arm_condition_enum cond) {                                             \
    arm_emit_word(ptr, arm_encode_word_transfer(bits, rt, addr, cond));                       \
  }
ARM_EMIT_WORD_TRANSFER(ldr, 0x00100000)
ARM_EMIT_WORD_TRANSFER(str, 0x00000000)
ARM_EMIT_WORD_TRANSFER(ldrb, 0x00500000)
ARM_EMIT_WORD_TRANSFER(strb, 0x00400000)
#undef ARM_EMIT_WORD_TRANSFER

#define ARM_EMIT_EXTRA_TRANSFER(name, load_bit, sh, check)                                    \
  void arm_emit_##name(u32 *&ptr, arm_reg_enum rt, const arm_address_type &addr,              \
                       arm_condition_enum cond) {                                             \
    check;                                                                                    \
    arm_emit_word(ptr, arm_encode_extra_transfer(load_bit, sh, rt, addr, cond));              \
  }
ARM_EMIT_EXTRA_TRANSFER(ldrh, 0x00100000, 1, (void)0)
ARM_EMIT_EXTRA_TRANSFER(strh, 0x00000000, 1, (void)0)
ARM_EMIT_EXTRA_TRANSFER(ldrsb, 0x00100000, 2, (void)0)
ARM_EMIT_EXTRA_TRANSFER(ldrsh, 0x00100000, 3, (void)0)
ARM_EMIT_EXTRA_TRANSFER(ldrd, 0x00000000, 2, arm_check_even(rt))
ARM_EMIT_EXTRA_TRANSFER(strd, 0x00000000, 3, arm_check_even(rt))
#undef ARM_EMIT_EXTRA_TRANSFER

static u32 arm_encode_block_transfer(u32 load_bit, arm_block_mode_enum mode, arm_reg_enum rn,
                                     bool writeback, u16 list, arm_condition_enum cond) {
  // The architecture leaves an empty list unpredictable, so it is refused here.
  if (list == 0) arm_emit_fatal("empty register list", 0);
  return arm_cond_bits(cond) | 0x08000000 | (static_cast<u32>(mode) << 23) |
         (writeback ? 1u << 21 : 0) | load_bit | arm_reg_bits(rn, 16) | list;
}

void arm_emit_ldm(u32 *&ptr, arm_block_mode_enum mode, arm_reg_enum rn, bool writeback, u16 list,
                  arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_block_transfer(0x00100000, mode, rn, writeback, list, cond));
}

void arm_emit_stm(u32 *&ptr, arm_block_mode_enum mode, arm_reg_enum rn, bool writeback, u16 list,
                  arm_condition_enum cond) {
  arm_emit_word(ptr, arm_encode_block_transfer(0, mode, rn, writeback, list, cond));
}

// ---------------------------------------------------------------------------
// Branches

// Signed byte distance from the instruction's pc (its address + 8).
static s32 arm_branch_distance(const u32 *branch, const void *target) {
  return static_cast<s32>(reinterpret_cast<uintptr_t>(target) -
                          (reinterpret_cast<uintptr_t>(branch) + 8));
}

static u32 arm_branch_offset_field(const u32 *branch, const void *target) {
  s32 distance = arm_branch_distance(branch, target);
  if (distance & 3) arm_emit_fatal("branch target not word aligned", static_cast<u32>(distance));
  // 24 bits of words reach 32 MB back and 32 MB less 4 bytes ahead.
  if (distance < -(1 << 25) || distance >= (1 << 25))
    arm_emit_fatal("branch target out of range", static_cast<u32>(distance));
  // A branch to itself has distance -8, so -2 words and the field 0xFFFFFE.
  return (static_cast<u32>(distance) >> 2) & 0xFFFFFF;
}

void arm_emit_b(u32 *&ptr, const void *target, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x0A000000 | arm_branch_offset_field(ptr, target));
}

void arm_emit_bl(u32 *&ptr, const void *target, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x0B000000 | arm_branch_offset_field(ptr, target));
}

// BLX immediate: bit 24 (H) carries bit 1 of the halfword offset.
void arm_emit_blx(u32 *&ptr, const void *target) {
  s32 distance = arm_branch_distance(ptr, target);
  // The target is Thumb code, so halfword alignment is enough. No condition is taken: the 0xF
  // condition field is part of the opcode.
  if (distance & 1) arm_emit_fatal("BLX target not halfword aligned", static_cast<u32>(distance));
  if (distance < -(1 << 25) || distance >= (1 << 25))
    arm_emit_fatal("branch target out of range", static_cast<u32>(distance));
  // For a distance of 6, h is 1 and the word offset 1, giving 0xFB000001.
  u32 h = (static_cast<u32>(distance) >> 1) & 1;
  arm_emit_word(ptr, 0xFA000000 | (h << 24) | ((static_cast<u32>(distance) >> 2) & 0xFFFFFF));
}

void arm_emit_bx(u32 *&ptr, arm_reg_enum rm, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x012FFF10 | rm);
}

void arm_emit_blx(u32 *&ptr, arm_reg_enum rm, arm_condition_enum cond) {
  arm_emit_word(ptr, arm_cond_bits(cond) | 0x012FFF30 | rm);
}

// Keeps the condition and the B or BL opcode in the top byte. Not for a BLX immediate, whose H bit
// lies there too.
void arm_patch_branch(u32 *branch, const void *target) {
  *branch = (*branch & 0xFF000000) | arm_branch_offset_field(branch, target);
}

const void *arm_branch_target(const u32 *branch) {
  // Shifting left by 8 drops the condition and opcode, and the signed shift back extends the
  // 24-bit offset: 0xFFFFFE becomes -2, which leads back to the branch itself.
  s32 words = static_cast<s32>(*branch << 8) >> 8;
  return reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(branch) + 8 + words * 4);
}

// Written code may sit in the data cache while stale words remain in the instruction cache; this
// brings both in line from start up to, but not including, end.
void arm_flush_code(const void *start, const void *end) {
  __builtin___clear_cache(const_cast<char *>(static_cast<const char *>(start)),
                          const_cast<char *>(static_cast<const char *>(end)));
}

// ---------------------------------------------------------------------------
// Block head

u32 *arm_emit_block_head(u32 *&ptr, const void *metadata, const void *next_action) {
  // The metadata word is data, not an instruction, but it lies inside the
  // code region and must not look like an entry either.
  arm_emit_word(ptr, static_cast<u32>(reinterpret_cast<uintptr_t>(metadata)));
  // The returned entry is the marker's address, so the metadata word sits at entry[-1] and the
  // call at entry[1].
  u32 *entry = ptr;
  *ptr++ = ARM_BLOCK_ENTRY_MARKER;
  // Taken when the N flag is set, with lr pointing just past the head; otherwise execution runs on
  // into the block.
  arm_emit_bl(ptr, next_action, ARM_COND_MI);
  return entry;
}
