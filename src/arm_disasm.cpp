// ARM and Thumb disassembler.
#include "arm_disasm.h"

#include <cstdarg>

namespace {

// Indexed by a four-bit register field, so every value has a name. Thumb's three-bit fields reach
// the first eight entries, and its high-register forms build a four-bit index first.
const char *const reg_names[16] = {"r0", "r1", "r2", "r3", "r4",  "r5", "r6", "r7",
                                   "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
// Indexed by the two-bit shift type. Thumb's immediate shifts use the same order for their first
// three values, and the fourth is taken there by add and subtract.
const char *const shift_table[4] = {"lsl", "lsr", "asr", "ror"};
// Indexed by the top four bits of an ARM word. Entry 14, the unconditional case, is empty so that
// ordinary instructions print with no suffix.
const char *const condition_table[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                         "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
// The order is that of the four-bit opcode field. disasm_arm_data_proc picks the operand layout
// from the same index, so entries 8 to 11 must stay the compares and 13 and 15 the moves.
const char *const data_proc_opcode_table[16] = {"and", "eor", "sub", "rsb", "add", "adc",
                                                "sbc", "rsc", "tst", "teq", "cmp", "cmn",
                                                "orr", "mov", "bic", "mvn"};
const char *const memory_transfer_op_type[2] = {"str", "ldr"};
// Indexed by bits 6-5 when the load bit is clear. Entries 2 and 3 are both doublewords: 2 is a
// load despite the clear bit, and disasm_arm_memory_transfer2 corrects the mnemonic for it.
const char *const memory_transfer_op2_store_type[4] = {"", "h", "d", "d"};
const char *const memory_transfer_op2_load_type[4] = {"", "h", "sb", "sh"};
const char *const long_multiply_type[4] = {"umull", "umlal", "smull", "smlal"};
const char *const psr_op_type[2] = {"cpsr", "spsr"};
// Each bit of the index adds one letter: 1 is c, 2 is x, 4 is s and 8 is f. A mask of 9 therefore
// prints as "fc".
const char *const psr_flags[16] = {"",   "c",   "x",   "xc",  "s",   "sc",  "sx",  "sxc",
                                   "f",  "fc",  "fx",  "fxc", "fs",  "fsc", "fsx", "fsxc"};
// Bit 0 of the index is the up bit (23) and bit 1 the before bit (24), so 1 gives "ia" and 2 gives
// "db".
const char *const block_memory_table[4] = {"da", "ia", "db", "ib"};
const char *const block_memory_op_type[2] = {"stm", "ldm"};
const char *const coprocessor_register_transfer_type[2] = {"mcr", "mrc"};
const char *const t_add_sub_table[2] = {"add", "sub"};
const char *const t_alu_op_imm_table[4] = {"mov", "cmp", "add", "sub"};
const char *const t_alu_op_table[16] = {"and", "eor", "lsl", "lsr", "asr", "adc", "sbc", "ror",
                                        "tst", "neg", "cmp", "cmn", "orr", "mul", "bic", "mvn"};
const char *const t_alu_op_hi_table[4] = {"add", "cmp", "mov", "bx"};
// Here the load bit is the index's high bit and the byte bit its low one. The immediate table
// below has them the other way round, so the two can't be shared.
const char *const t_mem_op_reg_table[4] = {"str", "strb", "ldr", "ldrb"};
const char *const t_mem_op2_reg_table[4] = {"strh", "ldsb", "ldrh", "ldsh"};
const char *const t_mem_op_imm_table[4] = {"str", "ldr", "strb", "ldrb"};
const char *const t_mem_op_table[2] = {"str", "ldr"};
const char *const t_mem_op2_table[2] = {"strh", "ldrh"};
const char *const t_bmem_op_table[2] = {"stm", "ldm"};

void put(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats from the start of the buffer, replacing what was there, and cuts the text at
// DISASM_BUFFER_SIZE. Every buffer passed in must therefore be that large. The text must not also
// be one of the arguments, which is why callers build operands in arrays of their own.
void put(char *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, DISASM_BUFFER_SIZE, format, args);
  va_end(args);
}

// Takes count bits starting at low. The count must stay below 32, since the mask is formed by
// shifting a 32-bit one.
u32 bits(u32 opcode, u32 low, u32 count) { return (opcode >> low) & ((1u << count) - 1); }
const char *reg_at(u32 opcode, u32 low) { return reg_names[bits(opcode, low, 4)]; }
const char *cond_of(u32 opcode) { return condition_table[opcode >> 28]; }
const char *s_of(u32 opcode) { return (opcode & (1u << 20)) ? "s" : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// Labels

disasm_label_struct disasm_labels[DISASM_LABEL_COUNT] = {
    {0, "recompiler_cpu_next_action_arm9_to_arm7"},
    {0, "recompiler_cpu_next_action_arm7_to_event_update"},
    {0, "recompiler_entry"},
    {0, "block_indirect_branch"},
    {0, "block_itcm_branch_arm"},
    {0, "block_itcm_branch_thumb"},
    {0, "block_halt"},
    {0, "arm_load_memory8_unsigned"},
    {0, "arm_load_memory8_signed"},
    {0, "arm_load_memory16_unsigned"},
    {0, "arm_load_memory16_signed"},
    {0, "arm_load_memory32_unsigned"},
    {0, "arm_load_memory64"},
    {0, "arm_load_ext8_unsigned"},
    {0, "arm_load_ext8_signed"},
    {0, "arm_load_ext16_unsigned"},
    {0, "arm_load_ext16_signed"},
    {0, "arm_load_ext32_unsigned"},
    {0, "arm_store_memory8_arm9"},
    {0, "arm_store_memory16_arm9"},
    {0, "arm_store_memory32_arm9"},
    {0, "arm_store_memory8_arm7"},
    {0, "arm_store_memory16_arm7"},
    {0, "arm_store_memory32_arm7"},
#define DISASM_BLOCK_LABELS(prefix, suffix)                                                    \
  {0, prefix "1" suffix}, {0, prefix "2" suffix}, {0, prefix "3" suffix},                      \
      {0, prefix "4" suffix}, {0, prefix "5" suffix}, {0, prefix "6" suffix},                  \
      {0, prefix "7" suffix}, {0, prefix "8" suffix}, {0, prefix "9" suffix},                  \
      {0, prefix "10" suffix}, {0, prefix "11" suffix}, {0, prefix "12" suffix},               \
      {0, prefix "13" suffix}, {0, prefix "14" suffix}, {0, prefix "15" suffix},               \
      {0, prefix "16" suffix}
    DISASM_BLOCK_LABELS("arm_load_block", ""),
    DISASM_BLOCK_LABELS("arm_store_block", "_arm9"),
    DISASM_BLOCK_LABELS("arm_store_block", "_arm7"),
#undef DISASM_BLOCK_LABELS
    {0, "arm_msr_cpsr_low"},
    {0, "arm_msr_spsr"},
    {0, "arm_mrs_cpsr"},
    {0, "arm_update_coprocessor_control"},
    {0, "arm_update_coprocessor_dtcm_control"},
    {0, "arm_update_coprocessor_itcm_control"},
    {0, "arm_spsr_restore"},
    {0, "arm_step_debug"},
};

// Gives a named entry its run-time address, so that disasm_arm_branch can print the name for a
// branch landing there. The address is kept as 32 bits to compare with branch targets. Returns 0
// when the name is found and -1 when the table has no such entry. An address of zero leaves the
// label ignored by the lookup.
int disasm_set_label_address(const char *name, const void *address) {
  for (disasm_label_struct &label : disasm_labels) {
    if (strcmp(label.name, name) == 0) {
      label.address = static_cast<u32>(reinterpret_cast<uintptr_t>(address));
      return 0;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Operand pieces

const char *disasm_arm_reg_operand(u32 reg) { return reg_names[reg & 0xF]; }

// Rm with its shift: plain for LSL #0, 32 for LSR/ASR #0, rrx for ROR #0.
void disasm_arm_reg_operand2(u32 opcode, char *text) {
  const char *rm = reg_at(opcode, 0);
  u32 type = bits(opcode, 5, 2);
  // Bit 4 set means the shift amount is in a register, named by bits 11-8. Otherwise bits 11-7
  // hold a constant amount.
  if (opcode & 0x10) {
    put(text, "%s, %s %s", rm, shift_table[type], reg_at(opcode, 8));
    return;
  }
  u32 amount = bits(opcode, 7, 5);
  // A zero amount is an encoding of its own for each shift type, so it must be handled before the
  // general form. With type 1, for instance, r2 prints as "r2, lsr #32".
  if (amount == 0) {
    if (type == 0) put(text, "%s", rm);
    else if (type == 3) put(text, "%s, rrx #1", rm);
    else put(text, "%s, %s #32", rm, shift_table[type]);
    return;
  }
  put(text, "%s, %s #%u", rm, shift_table[type], amount);
}

// Register offsets share the data-processing shift encoding. Words with bit 4 set go to the media
// group in disasm_arm_instruction, so from there only constant shifts arrive.
void disasm_arm_mem_reg_operand2(u32 opcode, char *text) { disasm_arm_reg_operand2(opcode, text); }

void disasm_arm_imm_operand2(u32 opcode, char *text) {
  u32 imm = opcode & 0xFF;
  // The four-bit field counts rotation in steps of two. For low bits 0x4FF the amount is 8 and the
  // byte 0xFF rotates right to 0xFF000000.
  u32 amount = bits(opcode, 8, 4) * 2;
  // Zero is kept apart because the left shift would otherwise be by 32, which is undefined for a
  // 32-bit value.
  u32 value = amount ? (imm >> amount) | (imm << (32 - amount)) : imm;
  put(text, "#0x%x", value);
}

void disasm_arm_data_proc(u32 opcode, char *buffer) {
  char operand[DISASM_BUFFER_SIZE];
  if (opcode & 0x02000000) disasm_arm_imm_operand2(opcode, operand);
  else disasm_arm_reg_operand2(opcode, operand);
  u32 op = bits(opcode, 21, 4);
  const char *name = data_proc_opcode_table[op];
  // Compares write no destination, so they print just Rn and the operand, with no "s" suffix.
  // Moves have no first source and print just Rd and the operand. The rest print all three.
  if (op >= 8 && op <= 11)
    put(buffer, "%s%s %s, %s", name, cond_of(opcode), reg_at(opcode, 16), operand);
  else if (op == 13 || op == 15)
    put(buffer, "%s%s%s %s, %s", name, cond_of(opcode), s_of(opcode), reg_at(opcode, 12), operand);
  else
    put(buffer, "%s%s%s %s, %s, %s", name, cond_of(opcode), s_of(opcode), reg_at(opcode, 12),
        reg_at(opcode, 16), operand);
}

// Word and byte transfers.
void disasm_arm_memory_transfer(u32 opcode, char *buffer) {
  char operand[DISASM_BUFFER_SIZE];
  // Bit 25 has the opposite sense to data processing: set means a register offset, clear a 12-bit
  // constant.
  if (opcode & 0x02000000) disasm_arm_mem_reg_operand2(opcode, operand);
  else put(operand, "#%u", opcode & 0xFFF);
  const char *op = memory_transfer_op_type[bits(opcode, 20, 1)];
  const char *byte = (opcode & (1u << 22)) ? "b" : "";
  // The offset is stored as a magnitude, with bit 23 saying whether to add it. The sign goes
  // before the whole operand, giving for example "-r2, lsl #2".
  const char *sign = (opcode & (1u << 23)) ? "" : "-";
  const char *rd = reg_at(opcode, 12);
  const char *rn = reg_at(opcode, 16);
  // Bit 24 set applies the offset before the access, and bit 21 then asks for writeback, printed
  // as "!". With bit 24 clear the offset is applied afterwards, and bit 21 becomes the "t" suffix
  // instead. As an example, 0xE5910004 prints as "ldr r0, [r1, #4]".
  if (opcode & (1u << 24)) {
    put(buffer, "%s%s%s %s, [%s, %s%s]%s", op, cond_of(opcode), byte, rd, rn, sign, operand,
        (opcode & (1u << 21)) ? "!" : "");
  } else {
    put(buffer, "%s%s%s%s %s, [%s], %s%s", op, cond_of(opcode), byte,
        (opcode & (1u << 21)) ? "t" : "", rd, rn, sign, operand);
  }
}

// Halfword, signed and doubleword transfers.
void disasm_arm_memory_transfer2(u32 opcode, char *buffer) {
  char operand[DISASM_BUFFER_SIZE];
  // The constant is split around the bits that mark this group: its high nibble is in bits 11-8
  // and its low nibble in bits 3-0. Nibbles 1 and 4 give 20. With bit 22 clear, the low nibble
  // names a register, which takes no shift.
  if (opcode & (1u << 22)) put(operand, "#%u", (bits(opcode, 8, 4) << 4) | (opcode & 0xF));
  else put(operand, "%s", reg_at(opcode, 0));
  u32 load = bits(opcode, 20, 1);
  u32 sh = bits(opcode, 5, 2);
  // LDRD is encoded with L clear.
  const char *op = memory_transfer_op_type[load || sh == 2];
  // The suffix table follows the real load bit, even for LDRD: its entry in the store table
  // supplies the "d".
  const char *suffix = load ? memory_transfer_op2_load_type[sh] : memory_transfer_op2_store_type[sh];
  const char *sign = (opcode & (1u << 23)) ? "" : "-";
  const char *rd = reg_at(opcode, 12);
  const char *rn = reg_at(opcode, 16);
  if (opcode & (1u << 24)) {
    put(buffer, "%s%s%s %s, [%s, %s%s]%s", op, cond_of(opcode), suffix, rd, rn, sign, operand,
        (opcode & (1u << 21)) ? "!" : "");
  } else {
    put(buffer, "%s%s%s %s, [%s], %s%s", op, cond_of(opcode), suffix, rd, rn, sign, operand);
  }
}

// "{r0 - r3, r5}": runs of three or more registers print as first - last.
void get_rlist(u32 list, char *text) {
  // length is the index of the next character to write, so each piece is appended after the last.
  // The text array must hold DISASM_BUFFER_SIZE characters.
  u32 length = 0;
  text[length++] = '{';
  u32 reg = 0;
  while (reg < 16) {
    if (!(list & (1u << reg))) {
      reg++;
      continue;
    }
    // last ends up as the final register of the unbroken run starting at reg. The bound of 16
    // keeps the scan inside reg_names.
    u32 last = reg;
    while (last + 1 < 16 && (list & (1u << (last + 1)))) last++;
    // A difference of two means three registers. For a run of two, just the first is printed here
    // and the next pass prints the second, so 0x3 gives "{r0, r1}".
    if (last - reg >= 2) {
      length += snprintf(text + length, DISASM_BUFFER_SIZE - length, "%s - %s, ", reg_names[reg],
                         reg_names[last]);
      reg = last + 1;
    } else {
      length += snprintf(text + length, DISASM_BUFFER_SIZE - length, "%s, ", reg_names[reg]);
      reg++;
    }
  }
  // An empty list has written no separator. The test keeps the opening brace from being removed,
  // and the result is "{}".
  if (length > 1) length -= 2;  // drop the last ", "
  text[length++] = '}';
  text[length] = 0;
}

// ---------------------------------------------------------------------------
// ARM instruction groups

namespace {

// Multiply space with SH = 00: MUL/MLA, long multiplies, SWP.
void disasm_arm_multiply(u32 opcode, char *buffer) {
  const char *cond = cond_of(opcode);
  // In multiplies the destination is in bits 19-16 and the accumulator in bits 15-12, the reverse
  // of data processing. Bit 21 tells whether there is an accumulator.
  if ((opcode & 0x0FC000F0) == 0x00000090) {
    if (opcode & (1u << 21))
      put(buffer, "mla%s%s %s, %s, %s, %s", cond, s_of(opcode), reg_at(opcode, 16),
          reg_at(opcode, 0), reg_at(opcode, 8), reg_at(opcode, 12));
    else
      put(buffer, "mul%s%s %s, %s, %s", cond, s_of(opcode), reg_at(opcode, 16), reg_at(opcode, 0),
          reg_at(opcode, 8));
  } else if ((opcode & 0x0F8000F0) == 0x00800090) {
    // The 64-bit result takes two registers, printed low word first: bits 15-12, then bits 19-16.
    // In the table index, bit 0 means accumulate and bit 1 means signed.
    put(buffer, "%s%s%s %s, %s, %s, %s", long_multiply_type[bits(opcode, 21, 2)], cond,
        s_of(opcode), reg_at(opcode, 12), reg_at(opcode, 16), reg_at(opcode, 0),
        reg_at(opcode, 8));
  } else if ((opcode & 0x0FB00FF0) == 0x01000090) {
    // The mask leaves out bit 22, which selects the byte form, so one test covers both swaps.
    put(buffer, "swp%s%s %s, %s, [%s]", (opcode & (1u << 22)) ? "b" : "", cond,
        reg_at(opcode, 12), reg_at(opcode, 0), reg_at(opcode, 16));
  } else {
    put(buffer, "undefined");
  }
}

// Names the half of a register a 16-bit multiply reads: top when the bit is set, bottom when
// clear.
char half_of(u32 opcode, u32 bit) { return (opcode & (1u << bit)) ? 't' : 'b'; }

// ARMv5TE signed 16-bit multiplies, in the architecture's operand order.
void disasm_arm_signed_multiply(u32 opcode, char *buffer) {
  const char *cond = cond_of(opcode);
  const char *rd = reg_at(opcode, 16);
  const char *rn = reg_at(opcode, 12);
  const char *rs = reg_at(opcode, 8);
  const char *rm = reg_at(opcode, 0);
  char x = half_of(opcode, 5);
  char y = half_of(opcode, 6);
  // Bits 22-21 select the family. Bits 5 and 6 normally choose the halves of Rm and Rs.
  switch (bits(opcode, 21, 2)) {
    case 0: put(buffer, "smla%c%c%s %s, %s, %s, %s", x, y, cond, rd, rm, rs, rn); break;
    // The word-by-halfword forms use all of Rm, so bit 5 is free to tell the plain multiply from
    // the accumulating one. Only y is printed.
    case 1:
      if (opcode & (1u << 5)) put(buffer, "smulw%c%s %s, %s, %s", y, cond, rd, rm, rs);
      else put(buffer, "smlaw%c%s %s, %s, %s, %s", y, cond, rd, rm, rs, rn);
      break;
    // rn and rd are the low and high words of the accumulator here, hence their order.
    case 2: put(buffer, "smlal%c%c%s %s, %s, %s, %s", x, y, cond, rn, rd, rm, rs); break;
    default: put(buffer, "smul%c%c%s %s, %s, %s", x, y, cond, rd, rm, rs); break;
  }
}

// Bits 24-23 = 10 with S clear in the register space: status register
// moves, BX, BLX, CLZ, saturating arithmetic, BKPT, signed multiplies.
void disasm_arm_misc(u32 opcode, char *buffer) {
  const char *cond = cond_of(opcode);
  // Bit 7 marks the signed multiplies. Words with bit 4 set as well were already routed elsewhere
  // by disasm_arm_group_000_001.
  if (opcode & 0x80) {
    if (opcode & 0x10) put(buffer, "undefined");
    else disasm_arm_signed_multiply(opcode, buffer);
    return;
  }
  // With bits 7 and 4 clear this is a status register move. Bit 22 selects the saved register and
  // bit 21 the direction; a write also names the fields it touches.
  if (!(opcode & 0x10)) {
    const char *psr = psr_op_type[bits(opcode, 22, 1)];
    if (opcode & (1u << 21))
      put(buffer, "msr%s %s_%s, %s", cond, psr, psr_flags[bits(opcode, 16, 4)], reg_at(opcode, 0));
    else
      put(buffer, "mrs%s %s, %s", cond, reg_at(opcode, 12), psr);
    return;
  }
  switch (bits(opcode, 5, 2)) {
    case 0:
      if (opcode & (1u << 22)) put(buffer, "clz%s %s, %s", cond, reg_at(opcode, 12), reg_at(opcode, 0));
      else put(buffer, "bx%s %s", cond, reg_at(opcode, 0));
      break;
    case 1: put(buffer, "blx%s %s", cond, reg_at(opcode, 0)); break;
    case 2:
      // Bit 22 selects the doubling form and bit 21 subtraction. The operands print as Rd, Rm, Rn,
      // so the second source comes from the higher field.
      put(buffer, "q%s%s%s %s, %s, %s", (opcode & (1u << 22)) ? "d" : "",
          (opcode & (1u << 21)) ? "sub" : "add", cond, reg_at(opcode, 12), reg_at(opcode, 0),
          reg_at(opcode, 16));
      break;
    default: put(buffer, "bkpt%s 0x%x", cond, opcode & 0xFFFFFF); break;
  }
}

// Immediate forms of opcodes 8-11 without S: MOVW, MOVT, MSR immediate.
void disasm_arm_imm_misc(u32 opcode, char *buffer) {
  const char *cond = cond_of(opcode);
  // The 16-bit constant is split into four bits at 19-16 and twelve at the bottom. MOVT shows it
  // shifted to where it lands: 0xE3412234 has value 0x1234 and prints "movt r2, 12340000".
  u32 value = (bits(opcode, 16, 4) << 12) | (opcode & 0xFFF);
  switch (bits(opcode, 21, 4)) {
    case 8: put(buffer, "movw%s %s, %08x", cond, reg_at(opcode, 12), value); break;
    case 10: put(buffer, "movt%s %s, %08x", cond, reg_at(opcode, 12), value << 16); break;
    default: {
      char operand[DISASM_BUFFER_SIZE];
      disasm_arm_imm_operand2(opcode, operand);
      put(buffer, "msr%s %s, %s", cond, psr_op_type[bits(opcode, 22, 1)], operand);
    }
  }
}

void disasm_arm_group_000_001(u32 opcode, char *buffer) {
  bool immediate = (opcode & 0x02000000) != 0;
  // This must come before the data-processing path: a shifted register operand cannot have bits 7
  // and 4 both set, so that pattern marks multiplies and the extra transfers. In the immediate
  // form those bits belong to the constant, so it is excluded. For example, 0xE0000291 is "mul r0,
  // r1, r2", not an AND.
  if (!immediate && (opcode & 0x90) == 0x90) {
    if (bits(opcode, 5, 2) == 0) disasm_arm_multiply(opcode, buffer);
    else disasm_arm_memory_transfer2(opcode, buffer);
    return;
  }
  // A compare that sets no flags would do nothing, so opcodes 8 to 11 with S clear encode other
  // instructions. Taking them out here means the compares passed on below have S set.
  if ((opcode & 0x01900000) == 0x01000000) {
    if (immediate) disasm_arm_imm_misc(opcode, buffer);
    else disasm_arm_misc(opcode, buffer);
    return;
  }
  disasm_arm_data_proc(opcode, buffer);
}

// Media space: the host's bit-field forms.
void disasm_arm_media(u32 opcode, char *buffer) {
  const char *cond = cond_of(opcode);
  u32 lsb = bits(opcode, 7, 5);
  // BFI stores the top bit of the field, so the width is worked out: bits 8 to 15 give 8. UBFX
  // below stores the width less one.
  if ((opcode & 0x0FE00070) == 0x07C00010) {
    u32 msb = bits(opcode, 16, 5);
    put(buffer, "bfi%s %s, %s, #%u, #%u", cond, reg_at(opcode, 12), reg_at(opcode, 0), lsb,
        msb - lsb + 1);
  } else if ((opcode & 0x0FE00070) == 0x07E00050) {
    put(buffer, "ubfx%s %s, %s, #%u, #%u", cond, reg_at(opcode, 12), reg_at(opcode, 0), lsb,
        bits(opcode, 16, 5) + 1);
  } else {
    put(buffer, "undefined");
  }
}

void disasm_arm_block_transfer(u32 opcode, char *buffer) {
  char list[DISASM_BUFFER_SIZE];
  get_rlist(opcode & 0xFFFF, list);
  // The condition comes before the addressing mode, as in "ldmeqia". The caret shows bit 22. As an
  // example, 0xE8BD000F prints as "ldmia sp!, {r0 - r3}".
  put(buffer, "%s%s%s %s%s, %s%s", block_memory_op_type[bits(opcode, 20, 1)], cond_of(opcode),
      block_memory_table[bits(opcode, 23, 2)], reg_at(opcode, 16),
      (opcode & (1u << 21)) ? "!" : "", list, (opcode & (1u << 22)) ? "^" : "");
}

void disasm_arm_branch(u32 opcode, char *buffer, u32 pc, const disasm_label_struct *labels,
                       u32 num_labels) {
  // Condition 15 is not a condition here: it marks the branch that switches to Thumb. Its bit 24
  // then adds a halfword to the target instead of asking for a link, and no suffix is printed.
  bool exchange = (opcode >> 28) == 0xF;
  // Shifting left by 8 drops the top byte, and the signed shift right by 6 both extends the sign
  // and multiplies by four. The low bits 0xFFFFFE give -8, which with the 8 added below makes
  // 0xEAFFFFFE a branch to itself.
  u32 offset = static_cast<u32>(static_cast<s32>(opcode << 8) >> 6);
  u32 target = pc + 8 + offset;
  const char *kind = "";
  if (exchange) {
    kind = "lx";
    if (opcode & (1u << 24)) target += 2;
  } else if (opcode & (1u << 24)) {
    kind = "l";
  }
  const char *cond = exchange ? "" : cond_of(opcode);
  // The first label at the target wins. Labels still at zero have no address yet and must not
  // match a branch to address zero. With no match the target prints in hex.
  for (u32 i = 0; i < num_labels; i++) {
    if (labels[i].address == target && labels[i].address != 0) {
      put(buffer, "b%s%s %s", kind, cond, labels[i].name);
      return;
    }
  }
  put(buffer, "b%s%s %x", kind, cond, target);
}

void disasm_arm_coprocessor(u32 opcode, char *buffer) {
  const char *cond = cond_of(opcode);
  // Bit 24 separates the software interrupt from the coprocessor operations, so it is tested
  // before their fields are read.
  if (opcode & (1u << 24)) {
    put(buffer, "swi%s 0x%x", cond, opcode & 0xFFFFFF);
    return;
  }
  u32 opcode_2 = bits(opcode, 5, 3);
  // Bit 4 marks a register transfer. Bit 20 is then its direction, which leaves three bits for the
  // first opcode; the other form has four.
  if (opcode & 0x10) {
    put(buffer, "%s%s p%u, %u, %s, c%u, c%u, %u",
        coprocessor_register_transfer_type[bits(opcode, 20, 1)], cond, bits(opcode, 8, 4),
        bits(opcode, 21, 3), reg_at(opcode, 12), bits(opcode, 16, 4), opcode & 0xF, opcode_2);
  } else {
    put(buffer, "cdp%s p%u, %u, %s, c%u, c%u, %u", cond, bits(opcode, 8, 4), bits(opcode, 20, 4),
        reg_at(opcode, 12), bits(opcode, 16, 4), opcode & 0xF, opcode_2);
  }
}

}  // namespace

// Writes the text of one ARM word into buffer, which must hold DISASM_BUFFER_SIZE characters. pc
// is the address of the instruction itself, as the branch code adds the pipeline offset. The
// labels are consulted for branches alone.
void disasm_arm_instruction(u32 opcode, char *buffer, u32 pc, const disasm_label_struct *labels,
                            u32 num_labels) {
  // Put in first as a fallback: a handler that wrote nothing would leave this text, while any that
  // writes starts again at the beginning of the buffer.
  put(buffer, "[error (%x)]", opcode);
  switch (bits(opcode, 25, 3)) {
    case 0:
    case 1: disasm_arm_group_000_001(opcode, buffer); break;
    case 2: disasm_arm_memory_transfer(opcode, buffer); break;
    case 3:
      // A register offset with a constant shift has bit 4 clear, so the words with it set are free
      // for the media instructions.
      if (opcode & 0x10) disasm_arm_media(opcode, buffer);
      else disasm_arm_memory_transfer(opcode, buffer);
      break;
    case 4: disasm_arm_block_transfer(opcode, buffer); break;
    case 5: disasm_arm_branch(opcode, buffer, pc, labels, num_labels); break;
    case 6: put(buffer, "coprocessor load/store (implement me)"); break;
    default: disasm_arm_coprocessor(opcode, buffer); break;
  }
}

// ---------------------------------------------------------------------------
// Thumb

namespace {

// Reads a three-bit field, so it can name just r0 to r7. Instructions that reach the higher
// registers index reg_names themselves.
const char *t_reg(u32 opcode, u32 low) { return reg_names[bits(opcode, low, 3)]; }

void disasm_thumb_shift_add_sub(u32 t, char *buffer) {
  u32 op = bits(t, 11, 2);
  // The value 3 would be "ror" in shift_table, but in this encoding it means add or subtract, so
  // it must not reach the table.
  if (op != 3) {
    put(buffer, "%s %s, %s, #%u", shift_table[op], t_reg(t, 0), t_reg(t, 3), bits(t, 6, 5));
    return;
  }
  const char *name = t_add_sub_table[bits(t, 9, 1)];
  // Bit 10 says whether bits 8-6 are a register or a constant, and bit 9 selects subtraction. A
  // constant of zero prints as a move. As an example, 0x1C48 prints as "add r0, r1, #1".
  if (!(t & 0x0400)) {
    put(buffer, "%s %s, %s, %s", name, t_reg(t, 0), t_reg(t, 3), t_reg(t, 6));
  } else if (bits(t, 6, 3) == 0) {
    put(buffer, "mov %s, %s", t_reg(t, 0), t_reg(t, 3));
  } else {
    put(buffer, "%s %s, %s, #%u", name, t_reg(t, 0), t_reg(t, 3), bits(t, 6, 3));
  }
}

void disasm_thumb_group_010(u32 t, char *buffer) {
  if ((t & 0xFC00) == 0x4000) {
    put(buffer, "%s %s, %s", t_alu_op_table[bits(t, 6, 4)], t_reg(t, 0), t_reg(t, 3));
  } else if ((t & 0xFC00) == 0x4400) {
    u32 op = bits(t, 8, 2);
    // The fourth bit of rd is apart from the other three, at bit 7, while rs is a plain four-bit
    // field. In 0x4685 bit 7 and the low bits 101 make 13, giving "mov sp, r0".
    const char *rd = reg_names[(bits(t, 7, 1) << 3) | bits(t, 0, 3)];
    const char *rs = reg_names[bits(t, 3, 4)];
    if (op != 3) put(buffer, "%s %s, %s", t_alu_op_hi_table[op], rd, rs);
    else put(buffer, "%s %s", (t & 0x80) ? "blx" : "bx", rs);
  } else if ((t & 0xF800) == 0x4800) {
    // The constant counts words, so it is scaled to bytes. It is printed relative to pc and not
    // resolved to an address.
    put(buffer, "ldr %s, [pc, #%u]", t_reg(t, 8), (t & 0xFF) * 4);
  } else {
    const char *name = (t & 0x0200) ? t_mem_op2_reg_table[bits(t, 10, 2)]
                                    : t_mem_op_reg_table[bits(t, 10, 2)];
    put(buffer, "%s %s, [%s, %s]", name, t_reg(t, 0), t_reg(t, 3), t_reg(t, 6));
  }
}

void disasm_thumb_group_101(u32 t, char *buffer) {
  if (!(t & 0x1000)) {
    put(buffer, "add %s, %s, #%u", t_reg(t, 8), (t & 0x0800) ? "sp" : "pc", (t & 0xFF) * 4);
    return;
  }
  if ((t & 0x0F00) == 0) {
    // The adjustment is a sign in bit 7 and a magnitude in words, not two's complement: 0xB082
    // prints as "add sp, #-8".
    put(buffer, "add sp, #%s%u", (t & 0x80) ? "-" : "", (t & 0x7F) * 4);
    return;
  }
  bool pop = (t & 0x0800) != 0;
  u32 list = t & 0xFF;
  // Bit 8 adds the one high register each direction can name: lr for a push, pc for a pop. So
  // 0xB510 prints as "push {r4, lr}".
  if (t & 0x0100) list |= pop ? 0x8000 : 0x4000;
  char text[DISASM_BUFFER_SIZE];
  get_rlist(list, text);
  put(buffer, "%s %s", pop ? "pop" : "push", text);
}

void disasm_thumb_group_110(u32 t, char *buffer, u32 pc) {
  if (!(t & 0x1000)) {
    char text[DISASM_BUFFER_SIZE];
    get_rlist(t & 0xFF, text);
    put(buffer, "%sia %s!, %s", t_bmem_op_table[bits(t, 11, 1)], t_reg(t, 8), text);
    return;
  }
  u32 cond = bits(t, 8, 4);
  // Tested before the branch is printed, because 15 is a software interrupt here and would
  // otherwise show as condition "nv".
  if (cond == 0xF) {
    put(buffer, "swi %u", t & 0xFF);
    return;
  }
  // The cast to s8 extends the sign of the halfword count. In 0xD0FE it is -2, so the target is pc
  // + 4 - 4, the branch itself.
  s32 offset = static_cast<s8>(t & 0xFF);
  put(buffer, "b%s %x", condition_table[cond], pc + 4 + offset * 2);
}

void disasm_thumb_group_111(u32 t, char *buffer, u32 pc) {
  u32 offset = t & 0x7FF;
  switch (bits(t, 11, 2)) {
    case 0: {
      // Moving bit 10 up to bit 31 and back extends the sign of the 11-bit count. For 0xE7FE that
      // gives -2, again a branch to itself.
      s32 signed_offset = static_cast<s32>(offset << 21) >> 21;
      put(buffer, "b %x", pc + 4 + signed_offset * 2);
      break;
    }
    case 1:
      // The exchanging half targets ARM code, whose addresses are word aligned, so an odd offset
      // is not a valid encoding.
      if (t & 1) put(buffer, "undefined");
      else put(buffer, "blhx %x", offset);
      break;
    // A long branch is two halfwords, and its target needs the fields of both. Each is
    // disassembled alone, so these cases print their raw 11 bits and not an address.
    case 2: put(buffer, "bll %x", offset); break;
    default: put(buffer, "blh %x", offset); break;
  }
}

}  // namespace

void disasm_thumb_instruction(u32 opcode, char *buffer, u32 pc, const disasm_label_struct *labels) {
  // Drops the upper half, so a caller may pass a word whose top 16 bits hold something else.
  u32 t = opcode & 0xFFFF;
  switch (t >> 13) {
    case 0: disasm_thumb_shift_add_sub(t, buffer); break;
    case 1:
      put(buffer, "%s %s, #%u", t_alu_op_imm_table[bits(t, 11, 2)], t_reg(t, 8), t & 0xFF);
      break;
    case 2: disasm_thumb_group_010(t, buffer); break;
    case 3: {
      u32 index = bits(t, 11, 2);
      // The field counts units of the access size: a field of 3 prints as #12 for a word and #3
      // for a byte.
      u32 scale = (index < 2) ? 4 : 1;  // words, then bytes
      put(buffer, "%s %s, [%s, #%u]", t_mem_op_imm_table[index], t_reg(t, 0), t_reg(t, 3),
          bits(t, 6, 5) * scale);
      break;
    }
    // Bit 12 clear is a halfword access with a five-bit offset scaled by two. Set, it is a word
    // access from sp, with an eight-bit offset scaled by four and the register in bits 10-8.
    case 4:
      if (!(t & 0x1000))
        put(buffer, "%s %s, [%s, #%u]", t_mem_op2_table[bits(t, 11, 1)], t_reg(t, 0), t_reg(t, 3),
            bits(t, 6, 5) * 2);
      else
        put(buffer, "%s %s, [sp, #%u]", t_mem_op_table[bits(t, 11, 1)], t_reg(t, 8),
            (t & 0xFF) * 4);
      break;
    case 5: disasm_thumb_group_101(t, buffer); break;
    case 6: disasm_thumb_group_110(t, buffer, pc); break;
    default: disasm_thumb_group_111(t, buffer, pc); break;
  }
}
