// Must not compile: 0x101 has no rotated 8-bit form, so arm_imm() refuses it
// at compile time (CTest expects this compile to fail).
#include "arm_emit.h"

void emit_unencodable(u32 *&ptr) { arm_emit_add(ptr, ARM_REG_R0, ARM_REG_R1, arm_imm(0x101)); }
