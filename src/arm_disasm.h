// One ARM or Thumb instruction as one line of text, for the recompiler's
// block log and the crash report. Reads ARMv5 guest code and the host forms
// translated code uses (movw, movt, bfi, ubfx), and names the runtime
// routines that host branches reach.
#ifndef ARM_DISASM_H
#define ARM_DISASM_H

#include "common.h"

#pragma GCC visibility push(hidden)
// Every text buffer passed in holds at least this many bytes.
constexpr u32 DISASM_BUFFER_SIZE = 256;

struct disasm_label_struct {
  u32 address;
  const char *name;
};

// One label per runtime routine that host code calls; the runtime fills the
// addresses with disasm_set_label_address() as it sets itself up.
constexpr u32 DISASM_LABEL_COUNT = 80;
extern disasm_label_struct disasm_labels[DISASM_LABEL_COUNT];

// Records the address of the routine called name; -1 when no label has
// that name.
int disasm_set_label_address(const char *name, const void *address);

// One ARM instruction at pc; labels may be null with num_labels 0.
void disasm_arm_instruction(u32 opcode, char *buffer, u32 pc, const disasm_label_struct *labels,
                            u32 num_labels);
// One Thumb instruction at pc (labels are not consulted).
void disasm_thumb_instruction(u32 opcode, char *buffer, u32 pc, const disasm_label_struct *labels);

// Operand and field pieces.
const char *disasm_arm_reg_operand(u32 reg);
void disasm_arm_reg_operand2(u32 opcode, char *text);
void disasm_arm_mem_reg_operand2(u32 opcode, char *text);
void disasm_arm_imm_operand2(u32 opcode, char *text);
void disasm_arm_data_proc(u32 opcode, char *buffer);
void disasm_arm_memory_transfer(u32 opcode, char *buffer);
void disasm_arm_memory_transfer2(u32 opcode, char *buffer);
void get_rlist(u32 list, char *text);

#pragma GCC visibility pop
#endif
