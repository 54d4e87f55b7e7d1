// Labels of the memory routines (arm_runtime_memory.S) that translated code
// calls, and the ordinary functions behind them. Like arm_runtime.h, C++
// only takes the labels' addresses.
#ifndef ARM_RUNTIME_MEMORY_H
#define ARM_RUNTIME_MEMORY_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct cpu_struct;
struct memory_interface_struct;

extern "C" {
void arm_load_memory8_unsigned();
void arm_load_memory8_signed();
void arm_load_memory16_unsigned();
void arm_load_memory16_signed();
void arm_load_memory32_unsigned();
void arm_load_memory64();
// I/O-first twins of the three unsigned loads above (a load site that has
// read a polled I/O register is re-pointed at them).
void arm_load_io8_unsigned();
void arm_load_io16_unsigned();
void arm_load_io32_unsigned();
// IPC-first twins of the ARM7's halfword load and of the ARM9's I/O
// halfword load, for sites that have read IPCSYNC or IPCFIFOCNT.
void arm_load_ipc16_unsigned();
void arm_load_ext_ipc16_unsigned();
void arm_load_ext8_unsigned();
void arm_load_ext8_signed();
void arm_load_ext16_unsigned();
void arm_load_ext16_signed();
void arm_load_ext32_unsigned();
void arm_store_memory8_arm9();
void arm_store_memory16_arm9();
void arm_store_memory32_arm9();
void arm_store_memory8_arm7();
void arm_store_memory16_arm7();
void arm_store_memory32_arm7();
void arm_update_coprocessor_control();
void arm_update_coprocessor_dtcm_control();
void arm_update_coprocessor_itcm_control();
// Entry n - 1 moves n words; the store table has the ARM7 row first.
extern void *const arm_load_block_unrolled[16];
extern void *const arm_store_block_unrolled[2][16];

u32 *arm_runtime_load_block(memory_interface_struct *memory_interface, u32 address, u32 count);
// Re-points the BL before return_address from an unsigned load routine to
// its I/O-first twin, or to its IPC-first twin when `address` (the one the
// site just read) lies in the IPC block; leaves anything else alone.
void arm_runtime_patch_load_site(memory_interface_struct *memory_interface, u32 return_address,
                                 u32 address);
}

#pragma GCC visibility pop
#endif
