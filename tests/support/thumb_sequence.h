// Random Thumb sequences for the interrupt tests: every flag-setting ALU
// form, shifts by immediate and by register (amounts 0, 1-31, 32 and
// above), high-register ADD/CMP/MOV (sp, lr and pc read; ADD pc and MOV pc
// as jumps), loads and stores of every size to a buffer (misaligned ones
// too), literal and sp-relative words, ADD Rd, pc/sp, ADD/SUB sp, PUSH/POP
// (lr pushed, pc popped as a jump), LDMIA/STMIA with write-back, BL pairs,
// BX into ARM code and back, conditional branches forward and loops closed
// by a backward BNE. A sequence ends with BX r7: r7 holds the buffer's
// address all along, so the end is an ARM-state jump to a known pc.
#ifndef TEST_THUMB_SEQUENCE_H
#define TEST_THUMB_SEQUENCE_H

#include <vector>

#include "common.h"

struct thumb_sequence_layout_struct {
  u32 code;    // first halfword (word aligned)
  u32 buffer;  // BUFFER_BYTES, r7 (and the exit pc)
  u32 stack;   // initial sp: pushes go below, sp-relative words above
};

constexpr u32 THUMB_SEQUENCE_BUFFER_BYTES = 128;
constexpr u32 THUMB_SEQUENCE_STACK_BELOW_WORDS = 24;
constexpr u32 THUMB_SEQUENCE_STACK_ABOVE_WORDS = 48;

struct thumb_sequence_options_struct {
  u32 instructions;  // units (plain instructions or groups) to generate
  u32 plain_only;    // straight code: no branches, jumps or state changes
};

// The code as halfwords from layout.code (ARM words inside it as halfword
// pairs), ending with BX r7. Each halfword that starts a Thumb instruction
// the sequence runs through in order is listed in *starts (offsets in
// halfwords), for the tests that stop it there.
std::vector<u16> thumb_sequence_generate(u32 seed, const thumb_sequence_layout_struct &layout,
                                         const thumb_sequence_options_struct &options,
                                         std::vector<u32> *starts);

#endif
