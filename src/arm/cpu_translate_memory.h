// Translators for memory access and coprocessor register transfers.
#ifndef CPU_TRANSLATE_MEMORY_H
#define CPU_TRANSLATE_MEMORY_H

#include "cpu_translate.h"

#pragma GCC visibility push(hidden)
enum cpu_memory_operand_enum : u32 {
  CPU_MEMORY_OPERAND_IMMEDIATE = 0,
  CPU_MEMORY_OPERAND_REGISTER = 1,
  CPU_MEMORY_OPERAND_REGISTER_SHIFT = 2,
};

void cpu_translate_memory_op(cpu_translate_struct *cpu_translate, u32 opcode, u32 load_store,
                             u32 byte_access, u32 halfword_access, u32 doubleword_access,
                             u32 sign_extend, u32 operand_type, u32 operand_value);
void cpu_translate_setup_memory_address(cpu_translate_struct *cpu_translate, u32 opcode,
                                        u32 operand_type, u32 operand_value,
                                        arm_condition_enum condition);
// An ARM9 unconditional single load translated without leaving the
// current register allocation and flag cache; 0 when the form is not one
// it handles (the caller then translates it the general way).
u32 cpu_translate_arm9_load_in_place(cpu_translate_struct *cpu_translate, u32 opcode, u32 byte,
                                     u32 halfword, u32 sign_extend, u32 operand_type,
                                     u32 operand_value);
// The same for an unconditional single store of either CPU: the
// page-table test (the ARM9: the low view's test) and the host store
// inline, the runtime's store routine behind them.
// Stores of a loop that may end the slice when an iteration changed
// nothing (CPU_BLOCK_FLAG_IDLE_IF_SILENT) report changes; a store that is
// not checked counts as one (note_loop_change, one STR).
u32 cpu_translate_tracks_loop_stores(cpu_translate_struct *cpu_translate);
void cpu_translate_note_loop_change(cpu_translate_struct *cpu_translate);
u32 cpu_translate_store_in_place(cpu_translate_struct *cpu_translate, u32 opcode, u32 byte,
                                 u32 halfword, u32 operand_type, u32 operand_value);
// An ARM9 switch dispatch (LDR pc from a table right after it, its index
// bounded by the compare before it) as a host jump into linked branches;
// 0 when the load is not one (cpu_translate_jump_table.cpp).
u32 cpu_translate_jump_table(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_block_memory_op(cpu_translate_struct *cpu_translate, u32 opcode);
void cpu_translate_coprocessor_register_transfer_op(cpu_translate_struct *cpu_translate,
                                                    u32 opcode);

#pragma GCC visibility pop
#endif
