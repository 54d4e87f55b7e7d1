// Numbers the assembly runtime needs beyond the pinned cpu_struct offsets:
// save_space slots, where the CPU record starts relative to host r11, and
// the mini hash. Checked against the C++ layout in arm_runtime_support.cpp.
#ifndef ARM_RUNTIME_OFFSETS_H
#define ARM_RUNTIME_OFFSETS_H

#include "cpu_offsets.h"

#define CPU_SLOT(n) (CPU_OFFSET_SAVE_SPACE + 4 * (n))
#define CPU_SLOT_R2 CPU_SLOT(0)
#define CPU_SLOT_R3 CPU_SLOT(1)
#define CPU_SLOT_R12 CPU_SLOT(2)
#define CPU_SLOT_GUEST_LR CPU_SLOT(28)
#define CPU_SLOT_HOST_STACK CPU_SLOT(29)
#define CPU_SLOT_RETURN CPU_SLOT(30)
#define CPU_SLOT_GUEST_V CPU_SLOT(31)

#define CPU_REG(n) (CPU_OFFSET_REG + 4 * (n))

// offsetof(cpu_struct, memory_interface): host r11 minus this is the record.
#define CPU_MEMORY_INTERFACE_OFFSET 9088
// block_lookup_mini_hash relative to r11 (1024 pc words, then 1024 block words).
#define CPU_OFFSET_MINI_HASH (-8960)

#define SYSTEM_OFFSET_CYCLES_TO_NEXT_EVENT 16
// The run loop's fast path: global_cycles (u64), the head of the event
// list, the forced task switch's slot and the fields of an event.
#define SYSTEM_OFFSET_GLOBAL_CYCLES 8
#define SYSTEM_OFFSET_EVENT_BASE 432
#define SYSTEM_OFFSET_TASK_SWITCH_EVENT 72
#define EVENT_OFFSET_CYCLES_FORWARD 0
#define EVENT_OFFSET_NEXT 12
#define TASK_SWITCH_CYCLES 128
#define CPU_STATE_ACTIVE 0

// The IPC FIFO rings (ipc_struct) in memory_struct, and their fields, for
// the FIFO ports' routines.
#define MEMORY_OFFSET_IPC_RECEIVE_ARM9 1033040
#define MEMORY_OFFSET_IPC_RECEIVE_ARM7 1033120
// main_ram_code_bitmap_fine in memory_struct (one word per 64 bytes).
#define MEMORY_OFFSET_MAIN_RAM_CODE_BITMAP_FINE 717112
// arm7_wram_code_bitmap_fine in memory_struct (one word per 64 bytes).
#define MEMORY_OFFSET_ARM7_WRAM_CODE_BITMAP_FINE 983372
#define IPC_OFFSET_ALTERNATE_IPC 4
#define IPC_OFFSET_IO_REGION 8
#define IPC_OFFSET_FIFO_DATA 12
#define IPC_OFFSET_READ_POSITION 76
#define IPC_OFFSET_WRITE_POSITION 77
#define IPC_OFFSET_STATUS 78
#define IPC_OFFSET_SLOW_PATHS 79
#define IPC_RING_EMPTY 1
#define IPC_RING_FULL 2
#define IPC_SLOW_RECEIVE_BIT 1
#define IPC_SLOW_SEND_BIT 2
// The word at IPC_OFFSET_READ_POSITION: read position, write position,
// status and slow_paths, one byte each from the lowest.
#define IPC_WORD_STATUS_SHIFT 16
#define IPC_WORD_SLOW_SHIFT 24
// arm7_io_registers - arm9_io_registers in memory_struct: each CPU reaches
// the other's IPCFIFOCNT from its own I/O array.
#define MEMORY_IO_REGISTERS_DISTANCE 0x8000
// IPCFIFOCNT's two bytes: bits 0-2 of the low byte are the send side's
// empty, full and interrupt enable, the same bits of the high byte the
// receive side's; bit 7 of the high byte enables the FIFO.
#define IPC_IO_FIFOCNT_LOW 0x184
#define IPC_IO_FIFOCNT_HIGH 0x185
#define IPC_IO_FIFOSEND 0x188
#define IPC_FIFOCNT_EMPTY 0x01
#define IPC_FIFOCNT_FULL 0x02
#define IPC_FIFOCNT_IRQ 0x04
#define IPC_FIFOCNT_ENABLE 0x80
#define CPU_TYPE_ARM9 1

#endif
