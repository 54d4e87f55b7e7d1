// Inter-processor receive FIFOs. Placeholder layout until the IPC unit lands.
#ifndef IPC_H
#define IPC_H

#include "common.h"

struct cpu_struct;
struct mem_file_struct;

enum ipc_status_enum {
  IPC_STATUS_FIFO_EMPTY = 1,
  IPC_STATUS_FIFO_FULL = 2
};

struct ipc_struct {
  cpu_struct *cpu;
  ipc_struct *alternate_ipc;
  u8 *io_region;
  u32 fifo_data[16];
  u8 fifo_read_position;
  u8 fifo_write_position;
  u8 status;
};

void initialize_ipc(ipc_struct *ipc, cpu_struct *cpu, ipc_struct *alternate_ipc);
void reset_ipc(ipc_struct *ipc);
void ipc_store_savestate(ipc_struct *ipc, mem_file_struct *savestate_file);
void ipc_load_savestate(ipc_struct *ipc, mem_file_struct *savestate_file);

#endif
