// Inter-processor communication: the IPCSYNC register and the two word FIFOs
// between the ARM9 and the ARM7. Each CPU owns the FIFO it receives from;
// its send FIFO is the other CPU's receive FIFO.
#ifndef IPC_H
#define IPC_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct cpu_struct;
struct mem_file_struct;

#define IPC_STATUS_FIFO_EMPTY 1
#define IPC_STATUS_FIFO_FULL 2

// slow_paths bits: a read or a send through this ring that must go to
// ipc_receive or ipc_send, whatever the ring holds, because a FIFO is
// disabled or an interrupt enable could make the word raise an interrupt.
// Derived from both CPUs' IPCFIFOCNT (see ipc_update_slow_paths); the
// recompiler's port routines test it with the positions and the status.
#define IPC_SLOW_RECEIVE 1
#define IPC_SLOW_SEND 2

#define IPC_FIFO_SLOTS 16
#define IPC_SAVESTATE_SIZE 67

// I/O offsets of the IPC registers.
#define IO_IPCSYNC 0x180
#define IO_IPCFIFOCNT 0x184
#define IO_IPCFIFOSEND 0x188
#define IO_IPCFIFORECV 0x100000

struct ipc_struct {
  cpu_struct *cpu;
  ipc_struct *alternate_ipc;
  u8 *io_region;
  u32 fifo_data[IPC_FIFO_SLOTS];
  u8 fifo_read_position;
  u8 fifo_write_position;
  u8 status;
  u8 slow_paths;
};

void initialize_ipc(ipc_struct *ipc, cpu_struct *cpu, ipc_struct *alternate_ipc);
void reset_ipc(ipc_struct *ipc);

// Ring operations.
void ipc_fifo_queue(ipc_struct *ipc, u32 value);
u32 ipc_fifo_dequeue(ipc_struct *ipc);
void ipc_fifo_clear(ipc_struct *ipc);
u32 ipc_fifo_count(const ipc_struct *ipc);

// Register side effects; ipc is the receive FIFO of the CPU that acts.
u32 ipc_receive(ipc_struct *ipc);
void ipc_send(ipc_struct *ipc, u32 value);
void ipc_store_sync(ipc_struct *ipc, u32 value);
void ipc_store_fifo_control_low(ipc_struct *ipc, u32 value);
void ipc_store_fifo_control_high(ipc_struct *ipc, u32 value);

void ipc_store_savestate(ipc_struct *ipc, mem_file_struct *savestate_file);
// Returns -1 (after a message, with the ring emptied) when the stored ring
// positions or status cannot be a real FIFO state.
s32 ipc_load_savestate(ipc_struct *ipc, mem_file_struct *savestate_file);

#pragma GCC visibility pop
#endif
