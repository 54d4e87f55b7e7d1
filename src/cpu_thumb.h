// Thumb-to-ARM conversion: every Thumb instruction becomes one ARM
// instruction with the same effect, so the recompiler has one decoder.
#ifndef CPU_THUMB_H
#define CPU_THUMB_H

#include "common.h"

// Returns the ARM form of a 16-bit Thumb instruction; *align_pc is 1 when
// the instruction reads the pc word-aligned.
u32 convert_thumb_instruction_to_arm(u32 opcode, u32 *align_pc);

#endif
