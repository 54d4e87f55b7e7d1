// Thumb instructions in ARM form. The recompiler has one decoder and one
// set of translators, for ARM instructions; the block builder converts each
// Thumb instruction here as it scans a Thumb block.
#ifndef CPU_THUMB_H
#define CPU_THUMB_H

#include "common.h"

#pragma GCC visibility push(hidden)
// The 32-bit ARM instruction with the same effect as the 16-bit Thumb
// opcode (condition AL unless it is a conditional branch). *align_pc is 1
// when the instruction reads the pc word-aligned (PC-relative load, ADD to
// the pc): its next_pc is then (address + 4) & ~2.
//
// Branches keep the Thumb offset in halfwords, sign-extended, in the ARM
// offset field; the builder computes their targets. BL and BLX halves
// become the private form 0xE6000010 | (opcode << 5), an ARM undefined
// encoding, for the builder to pair.
u32 convert_thumb_instruction_to_arm(u32 opcode, u32 *align_pc);

// The private form of an unpaired BL or BLX half.
constexpr u32 THUMB_BL_HALF_BASE = 0xE6000010;

// An ARM word that is undefined on both CPUs (and not a BL half): what a
// Thumb instruction the CPU does not know becomes.
constexpr u32 THUMB_UNDEFINED_FORM = 0xE7F000F0;

// arm_form (convert_thumb_instruction_to_arm of opcode) as the given CPU
// runs it. The ARM9 (ARMv5TE) reads 10111110b as BKPT, which becomes the
// ARM BKPT; the ARM7 (ARMv4T) knows neither BKPT nor the second half of
// BLX label, and takes the undefined-instruction exception for both (its
// BLX Rs is the ARM BLX register form, undefined there as well).
u32 thumb_instruction_for_cpu(u32 opcode, u32 arm_form, u32 arm9);

#pragma GCC visibility pop
#endif
