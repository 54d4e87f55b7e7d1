// The twin of arm_imm_unencodable.cpp that must compile, so that a failure
// there is the immediate's refusal and not a broken command line.
#include "arm_emit.h"

void emit_encodable(u32 *&ptr) { arm_emit_add(ptr, ARM_REG_R0, ARM_REG_R1, arm_imm(0x104)); }
