// CP15, the ARM9's system-control coprocessor: control register, the two
// TCM region registers, the exception vector base and the trace process ID.
#ifndef COPROCESSOR_H
#define COPROCESSOR_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct cpu_struct;
struct memory_struct;
struct mem_file_struct;

#define COPROCESSOR_SAVESTATE_SIZE 12
// From state version 16 on the section also holds the trace process ID.
#define COPROCESSOR_SAVESTATE_TRACE_VERSION 16

struct coprocessor_struct {
  cpu_struct *cpu;
  memory_struct *memory;
  u32 exception_vector_offset;
  u32 control;
  u32 dtcm_control;
  u32 itcm_control;
  u32 dtcm_offset;
  u32 dtcm_enable;
  u32 dtcm_mode;
  u32 itcm_enable;
  u32 itcm_mode;
  u32 dtcm_virtual_size;
  u32 itcm_virtual_size;
  u8 dtcm_in_mapped_memory;
  // C13,C0,1 (mirrored at C13,C1,1): no pins on the console, but a plain
  // read/write word that interrupt dispatchers keep values in.
  u32 trace_process_id;
};

void initialize_coprocessor(coprocessor_struct *coprocessor, cpu_struct *cpu);
void reset_coprocessor(coprocessor_struct *coprocessor);
u32 update_coprocessor_control(coprocessor_struct *coprocessor);
u32 update_coprocessor_dtcm_control(coprocessor_struct *coprocessor);
void update_coprocessor_itcm_control(coprocessor_struct *coprocessor);
u32 coprocessor_register_load(coprocessor_struct *coprocessor, u32 cn, u32 cm, u32 operation);
void coprocessor_register_store(coprocessor_struct *coprocessor, u32 cn, u32 cm, u32 operation,
                                u32 value);
// 512 << size field, at least 4 KB, clipped so that base + size stays
// inside the 4 GB space.
u32 coprocessor_tcm_virtual_size(u32 base, u32 region_value);
// C13,C0,1 or its mirror C13,C1,1.
static inline bool coprocessor_is_trace_process_id(u32 cn, u32 cm, u32 operation) {
  return cn == 13 && cm <= 1 && operation == 1;
}
void coprocessor_store_savestate(coprocessor_struct *coprocessor, mem_file_struct *savestate_file,
                                 u32 version);
void coprocessor_load_savestate(coprocessor_struct *coprocessor, mem_file_struct *savestate_file,
                                u32 version);

#pragma GCC visibility pop
#endif
