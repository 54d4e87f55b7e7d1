// Offsets of cpu_struct fields from its memory_interface member (host r11
// in translated code), for the assembly runtime and the code generator.
// Every field translated code touches must be one load or store away from
// r11: a negative 12-bit displacement. The C++ side checks each number.
#ifndef CPU_OFFSETS_H
#define CPU_OFFSETS_H

// Gives the assembly routines and the C++ code generator one shared table of displacements, with
// the part inside __cplusplus comparing each against the real layout at compile time. An assembler
// sees only the plain defines. Distances are measured back from memory_interface, so a new field
// shifts the numbers of the fields before it and leaves those after it alone: a word inserted
// between pc and cpsr turns pc's -92 into -96 while cpsr stays at -88.
#define CPU_OFFSET_IO_REGION                  (-768)
#define CPU_OFFSET_TRANSLATION_CACHE          (-764)
#define CPU_OFFSET_BANKED_REG                 (-760)
#define CPU_OFFSET_BANKED_REG_FIQ             (-704)
#define CPU_OFFSET_SPSR                       (-672)
#define CPU_OFFSET_MODE                       (-644)
#define CPU_OFFSET_ACTIVE_INTERRUPTS          (-640)
// state sits one byte further on, so type must be read with a byte load; a word load would pull in
// state as well.
#define CPU_OFFSET_TYPE                       (-636)
#define CPU_OFFSET_STATE                      (-635)
// Room for 32 words up to block_memory_transfer: CPU_SLOT(31) is -320 + 124 = -196, the last one
// before -192.
#define CPU_OFFSET_SAVE_SPACE                 (-320)
#define CPU_OFFSET_BLOCK_MEMORY_TRANSFER      (-192)
#define CPU_OFFSET_NATIVE_FLAGS               (-128)
#define CPU_OFFSET_COPROCESSOR                (-124)
#define CPU_OFFSET_SYSTEM                     (-120)
#define CPU_OFFSET_MEMORY                     (-116)
#define CPU_OFFSET_GEOMETRY                   (-112)
#define CPU_OFFSET_BLOCK_LOOKUP_ITCM_ARM      (-108)
#define CPU_OFFSET_BLOCK_LOOKUP_ITCM_THUMB    (-104)
#define CPU_OFFSET_IRQ_BLOCK_PTR              (-100)
#define CPU_OFFSET_SWI_BLOCK_PTR              (-96)
#define CPU_OFFSET_PC                         (-92)
#define CPU_OFFSET_CPSR                       (-88)
// Sixteen words: CPU_REG(15) is -84 + 60 = -24, just below cycles_remaining at -20.
#define CPU_OFFSET_REG                        (-84)
#define CPU_OFFSET_CYCLES_REMAINING           (-20)
#define CPU_OFFSET_BLOCK_RESUME_PTR           (-16)
#define CPU_OFFSET_NEXT_ACTION_CALLBACK       (-12)
#define CPU_OFFSET_ALTERNATE_CPU              (-8)
#define CPU_OFFSET_ALERT_FLAGS                (-4)

// The page table is the first member of memory_interface_struct.
#define CPU_OFFSET_PAGE_TABLE 0
// Far beyond a 12-bit displacement, so code has to add this to r11 before it can load from the
// regions.
#define MEMORY_INTERFACE_OFFSET_MEMORY_REGIONS 0x800000

#ifdef __cplusplus
#include <cstddef>
#include "cpu.h"

// offsetof yields an unsigned size_t, so both sides are cast first: alert_flags gives 9084 - 9088
// = -4 rather than a huge wrapped number.
#define CPU_OFFSET_FROM_INTERFACE(field) \
  ((int)offsetof(cpu_struct, field) - (int)offsetof(cpu_struct, memory_interface))
// The second assertion accepts -4095 to -1, and looks only at where the field starts, not at the
// end of an array. block_lookup_mini_hash, at -8960, would fail it and is checked in
// arm_runtime_support.cpp instead.
#define CPU_OFFSET_PIN(field, value)                                   \
  static_assert(CPU_OFFSET_FROM_INTERFACE(field) == (value), #field); \
  static_assert((value) > -4096 && (value) < 0, #field " out of reach")

CPU_OFFSET_PIN(io_region, CPU_OFFSET_IO_REGION);
CPU_OFFSET_PIN(translation_cache, CPU_OFFSET_TRANSLATION_CACHE);
CPU_OFFSET_PIN(banked_reg, CPU_OFFSET_BANKED_REG);
CPU_OFFSET_PIN(banked_reg_fiq, CPU_OFFSET_BANKED_REG_FIQ);
CPU_OFFSET_PIN(spsr, CPU_OFFSET_SPSR);
CPU_OFFSET_PIN(mode, CPU_OFFSET_MODE);
CPU_OFFSET_PIN(active_interrupts, CPU_OFFSET_ACTIVE_INTERRUPTS);
CPU_OFFSET_PIN(type, CPU_OFFSET_TYPE);
CPU_OFFSET_PIN(state, CPU_OFFSET_STATE);
CPU_OFFSET_PIN(save_space, CPU_OFFSET_SAVE_SPACE);
CPU_OFFSET_PIN(block_memory_transfer, CPU_OFFSET_BLOCK_MEMORY_TRANSFER);
CPU_OFFSET_PIN(native_flags, CPU_OFFSET_NATIVE_FLAGS);
CPU_OFFSET_PIN(coprocessor, CPU_OFFSET_COPROCESSOR);
CPU_OFFSET_PIN(system, CPU_OFFSET_SYSTEM);
CPU_OFFSET_PIN(memory, CPU_OFFSET_MEMORY);
CPU_OFFSET_PIN(geometry, CPU_OFFSET_GEOMETRY);
CPU_OFFSET_PIN(block_lookup_itcm_arm, CPU_OFFSET_BLOCK_LOOKUP_ITCM_ARM);
CPU_OFFSET_PIN(block_lookup_itcm_thumb, CPU_OFFSET_BLOCK_LOOKUP_ITCM_THUMB);
CPU_OFFSET_PIN(irq_block_ptr, CPU_OFFSET_IRQ_BLOCK_PTR);
CPU_OFFSET_PIN(swi_block_ptr, CPU_OFFSET_SWI_BLOCK_PTR);
CPU_OFFSET_PIN(pc, CPU_OFFSET_PC);
CPU_OFFSET_PIN(cpsr, CPU_OFFSET_CPSR);
CPU_OFFSET_PIN(reg, CPU_OFFSET_REG);
CPU_OFFSET_PIN(cycles_remaining, CPU_OFFSET_CYCLES_REMAINING);
CPU_OFFSET_PIN(block_resume_ptr, CPU_OFFSET_BLOCK_RESUME_PTR);
CPU_OFFSET_PIN(next_action_callback, CPU_OFFSET_NEXT_ACTION_CALLBACK);
CPU_OFFSET_PIN(alternate_cpu, CPU_OFFSET_ALTERNATE_CPU);
CPU_OFFSET_PIN(alert_flags, CPU_OFFSET_ALERT_FLAGS);
// These two offsets are zero and positive, which CPU_OFFSET_PIN's range test would reject, so they
// are asserted directly.
static_assert(offsetof(memory_interface_struct, page_table) == CPU_OFFSET_PAGE_TABLE);
static_assert(offsetof(memory_interface_struct, memory_regions) ==
              MEMORY_INTERFACE_OFFSET_MEMORY_REGIONS);
// Only tail padding may follow memory_interface.
static_assert(offsetof(cpu_struct, memory_interface) + sizeof(memory_interface_struct) +
                      alignof(cpu_struct) >
                  sizeof(cpu_struct),
              "memory_interface must stay last");
#endif

#endif
