// The ARM9's hardware divider and square-root unit. Results are computed once
// per operand change, on the first read of a result register.
#ifndef DIVIDER_H
#define DIVIDER_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct memory_struct;

// ARM9 I/O offsets of the unit's registers.
#define IO_DIVCNT 0x280
#define IO_DIV_NUMER 0x290
#define IO_DIV_DENOM 0x298
#define IO_DIV_RESULT 0x2A0
#define IO_DIVREM_RESULT 0x2A8
#define IO_SQRTCNT 0x2B0
#define IO_SQRT_RESULT 0x2B4
#define IO_SQRT_PARAM 0x2B8

// Computes DIV_RESULT and DIVREM_RESULT of an ARM9 I/O array from DIVCNT,
// DIV_NUMER and DIV_DENOM.
void divider_compute(u8 *io_registers);
// Sets DIVCNT bit 14 when the whole 64-bit DIV_DENOM is zero (whatever the
// mode) and clears it otherwise.
void divider_update_status(u8 *io_registers);
// Computes SQRT_RESULT of an ARM9 I/O array from SQRTCNT and SQRT_PARAM.
void sqrt_compute(u8 *io_registers);

// Floor of the square root, bit by bit (no floating point).
u32 memory_sqrt32(u32 value);
u32 memory_sqrt64(u32 low, u32 high);

// Bring the result registers up to date when their flag says they are stale.
void memory_divide(memory_struct *memory, u32 offset);
void memory_sqrt(memory_struct *memory);

#pragma GCC visibility pop
#endif
