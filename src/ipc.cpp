// IPCSYNC and the inter-processor FIFOs.
//
// The rings hold 16 words, as the hardware FIFOs do: a guest may send 16
// words into an empty FIFO without checking the full flag, so a shallower
// ring would silently lose the last one. With 16 slots the positions alone
// cannot tell full from empty; the status byte does.
#include "ipc.h"

#include "cpu.h"
#include "io_access.h"
#include "log_repeat.h"
#include "mem_file.h"

// Interrupt request bits raised by the IPC unit.
#define IPC_IRQ_SYNC 0x10000
#define IPC_IRQ_SEND_EMPTY 0x20000
#define IPC_IRQ_RECEIVE_NON_EMPTY 0x40000

// IPCFIFOCNT bits.
#define FIFOCNT_SEND_EMPTY 0x0001
#define FIFOCNT_SEND_FULL 0x0002
#define FIFOCNT_SEND_EMPTY_IRQ 0x0004
#define FIFOCNT_RECEIVE_EMPTY 0x0100
#define FIFOCNT_RECEIVE_FULL 0x0200
#define FIFOCNT_RECEIVE_IRQ 0x0400
#define FIFOCNT_ERROR 0x4000
#define FIFOCNT_ENABLE 0x8000

static u16 fifo_control(const ipc_struct *ipc) { return io_read16(ipc->io_region, IO_IPCFIFOCNT); }

static void fifo_control_update(ipc_struct *ipc, u16 set_bits, u16 clear_bits) {
  u16 value = fifo_control(ipc);
  io_write16(ipc->io_region, IO_IPCFIFOCNT, (u16)((value & ~clear_bits) | set_bits));
}

static bool ipc_is_arm9(const ipc_struct *ipc) { return ipc->cpu->type == ARM_CPU_TYPE_v5; }

// A sync request, a send and a read that empties the FIFO end the ARM9's
// slice early so that the ARM7 sees the change soon; the ARM7 sets no alert.
static void ipc_early_exit(ipc_struct *ipc) {
  if (ipc_is_arm9(ipc))
    ipc->cpu->alert_flags |= CPU_ALERT_EARLY_EXIT_ARM9;
}

static void ipc_raise_own(ipc_struct *ipc, u32 irq) {
  cpu_raise_interrupt(ipc->cpu, irq);
  if (ipc->cpu->active_interrupts != 0)
    ipc->cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
}

// The slow_paths bits of the ring `ipc` (its CPU receives from it, the
// other CPU sends into it): a read needs the receiver's FIFO enabled and
// the sender's send-empty interrupt off, a send the sender's FIFO enabled
// and the receiver's receive interrupt off.
static void ipc_ring_slow_paths(ipc_struct *ipc) {
  u16 receiver = fifo_control(ipc);
  u16 sender = fifo_control(ipc->alternate_ipc);
  u8 slow = 0;
  if (!(receiver & FIFOCNT_ENABLE) || (sender & FIFOCNT_SEND_EMPTY_IRQ))
    slow |= IPC_SLOW_RECEIVE;
  if (!(sender & FIFOCNT_ENABLE) || (receiver & FIFOCNT_RECEIVE_IRQ))
    slow |= IPC_SLOW_SEND;
  ipc->slow_paths = slow;
}

// Both rings, after either CPU's IPCFIFOCNT enable or interrupt bits may
// have changed.
static void ipc_update_slow_paths(ipc_struct *ipc) {
  ipc_ring_slow_paths(ipc);
  ipc_ring_slow_paths(ipc->alternate_ipc);
}

void initialize_ipc(ipc_struct *ipc, cpu_struct *cpu, ipc_struct *alternate_ipc) {
  ipc->cpu = cpu;
  ipc->alternate_ipc = alternate_ipc;
  ipc->io_region = cpu->io_region;
}

void reset_ipc(ipc_struct *ipc) {
  memset(ipc->fifo_data, 0, sizeof(ipc->fifo_data));
  ipc->fifo_read_position = 0;
  ipc->fifo_write_position = 0;
  ipc->status = IPC_STATUS_FIFO_EMPTY;
  fifo_control_update(ipc, FIFOCNT_RECEIVE_EMPTY, 0);
  fifo_control_update(ipc->alternate_ipc, FIFOCNT_SEND_EMPTY, 0);
  ipc_update_slow_paths(ipc);
}

void ipc_fifo_queue(ipc_struct *ipc, u32 value) {
  if (ipc->status & IPC_STATUS_FIFO_FULL)
    return;
  ipc->fifo_data[ipc->fifo_write_position] = value;
  ipc->status &= ~IPC_STATUS_FIFO_EMPTY;
  ipc->fifo_write_position = (ipc->fifo_write_position + 1) % IPC_FIFO_SLOTS;
  if (ipc->fifo_write_position == ipc->fifo_read_position)
    ipc->status |= IPC_STATUS_FIFO_FULL;
}

u32 ipc_fifo_dequeue(ipc_struct *ipc) {
  if (ipc->status & IPC_STATUS_FIFO_EMPTY)
    return 0;
  u32 value = ipc->fifo_data[ipc->fifo_read_position];
  ipc->status &= ~IPC_STATUS_FIFO_FULL;
  ipc->fifo_read_position = (ipc->fifo_read_position + 1) % IPC_FIFO_SLOTS;
  if (ipc->fifo_read_position == ipc->fifo_write_position)
    ipc->status |= IPC_STATUS_FIFO_EMPTY;
  return value;
}

// The ring keeps the words read out, so the slot before the read position
// holds the word received last (a read of an empty ring gives it back); a
// cleared ring has none, and reads zero.
void ipc_fifo_clear(ipc_struct *ipc) {
  memset(ipc->fifo_data, 0, sizeof(ipc->fifo_data));
  ipc->fifo_read_position = 0;
  ipc->fifo_write_position = 0;
  ipc->status = IPC_STATUS_FIFO_EMPTY;
}

u32 ipc_fifo_count(const ipc_struct *ipc) {
  if (ipc->status & IPC_STATUS_FIFO_FULL)
    return IPC_FIFO_SLOTS;
  return (u32)(ipc->fifo_write_position - ipc->fifo_read_position) & (IPC_FIFO_SLOTS - 1);
}

u32 ipc_receive(ipc_struct *ipc) {
  ipc_struct *sender = ipc->alternate_ipc;

  // A disabled FIFO still shows its oldest word but keeps it (GBATEK).
  if (!(fifo_control(ipc) & FIFOCNT_ENABLE))
    return ipc->fifo_data[(ipc->fifo_read_position -
                           ((ipc->status & IPC_STATUS_FIFO_EMPTY) ? 1 : 0)) &
                          (IPC_FIFO_SLOTS - 1)];
  if (ipc->status & IPC_STATUS_FIFO_EMPTY) {
    fifo_control_update(ipc, FIFOCNT_ERROR, 0);
    return ipc->fifo_data[(ipc->fifo_read_position - 1) & (IPC_FIFO_SLOTS - 1)];
  }

  // Each side's IPCFIFOCNT is written once per word: guest loops move
  // thousands of words a frame through here.
  u32 value = ipc_fifo_dequeue(ipc);
  bool emptied = ipc->status & IPC_STATUS_FIFO_EMPTY;
  fifo_control_update(sender, emptied ? FIFOCNT_SEND_EMPTY : 0, FIFOCNT_SEND_FULL);
  fifo_control_update(ipc, emptied ? FIFOCNT_RECEIVE_EMPTY : 0, FIFOCNT_RECEIVE_FULL);

  if (emptied && (fifo_control(sender) & FIFOCNT_SEND_EMPTY_IRQ)) {
    ipc_early_exit(ipc);
    cpu_raise_interrupt(sender->cpu, IPC_IRQ_SEND_EMPTY);
  }
  return value;
}

void ipc_send(ipc_struct *ipc, u32 value) {
  ipc_struct *receiver = ipc->alternate_ipc;

  if (!(fifo_control(ipc) & FIFOCNT_ENABLE))
    return;
  if (receiver->status & IPC_STATUS_FIFO_FULL) {
    fifo_control_update(ipc, FIFOCNT_ERROR, 0);
    return;
  }

  ipc_fifo_queue(receiver, value);
  bool filled = receiver->status & IPC_STATUS_FIFO_FULL;
  // A game that streams through the FIFO fills it over and over.
  static log_repeat_struct full_messages[2];
  if (filled)
    log_repeat_printf(&full_messages[ipc_is_arm9(ipc) ? 0 : 1], "CPU %s made its send FIFO full.\n",
                      ipc_is_arm9(ipc) ? "arm9" : "arm7");
  fifo_control_update(receiver, filled ? FIFOCNT_RECEIVE_FULL : 0, FIFOCNT_RECEIVE_EMPTY);
  fifo_control_update(ipc, filled ? FIFOCNT_SEND_FULL : 0, FIFOCNT_SEND_EMPTY);

  if (fifo_control(receiver) & FIFOCNT_RECEIVE_IRQ) {
    ipc_early_exit(ipc);
    cpu_raise_interrupt(receiver->cpu, IPC_IRQ_RECEIVE_NON_EMPTY);
  }
}

// The byte at IPCSYNC + 1: own output in bits 0-3, the request in bit 5 and
// the interrupt enable in bit 6.
void ipc_store_sync(ipc_struct *ipc, u32 value) {
  ipc_struct *remote = ipc->alternate_ipc;

  if ((value & 0x20) && (io_read8(remote->io_region, IO_IPCSYNC + 1) & 0x40)) {
    ipc_early_exit(ipc);
    cpu_raise_interrupt(remote->cpu, IPC_IRQ_SYNC);
  }
  io_write8(remote->io_region, IO_IPCSYNC, value & 0x0F);
  io_write8(ipc->io_region, IO_IPCSYNC + 1, (u8)value);
  io_write8(ipc->io_region, IO_IPCSYNC + 2, 0);
}

static void ipc_flush_send(ipc_struct *ipc) {
  ipc_struct *receiver = ipc->alternate_ipc;

  ipc_fifo_clear(receiver);
  fifo_control_update(ipc, FIFOCNT_SEND_EMPTY, FIFOCNT_SEND_FULL);
  fifo_control_update(receiver, FIFOCNT_RECEIVE_EMPTY, FIFOCNT_RECEIVE_FULL);
}

void ipc_store_fifo_control_low(ipc_struct *ipc, u32 value) {
  if ((value & FIFOCNT_SEND_EMPTY_IRQ) &&
      (ipc->alternate_ipc->status & IPC_STATUS_FIFO_EMPTY))
    ipc_raise_own(ipc, IPC_IRQ_SEND_EMPTY);
  if (value & 0x08)
    ipc_flush_send(ipc);

  u8 old_value = io_read8(ipc->io_region, IO_IPCFIFOCNT);
  io_write8(ipc->io_region, IO_IPCFIFOCNT, (u8)((old_value & ~0x04) | (value & 0x04)));
  ipc_update_slow_paths(ipc);
}

void ipc_store_fifo_control_high(ipc_struct *ipc, u32 value) {
  if ((value & 0x04) && !(ipc->status & IPC_STATUS_FIFO_EMPTY))
    ipc_raise_own(ipc, IPC_IRQ_RECEIVE_NON_EMPTY);

  // Bits 7 (enable) and 2 (receive interrupt) are written; a one in bit 6
  // acknowledges the error; the status bits stay.
  u8 old_value = io_read8(ipc->io_region, IO_IPCFIFOCNT + 1);
  u8 error = old_value & 0x40 & ~(value & 0x40);
  io_write8(ipc->io_region, IO_IPCFIFOCNT + 1, (u8)((old_value & 0x3B) | error | (value & 0x84)));
  ipc_update_slow_paths(ipc);
}

void ipc_store_savestate(ipc_struct *ipc, mem_file_struct *savestate_file) {
  u8 *cursor = savestate_file->buffer_ptr;
  for (u32 i = 0; i < IPC_FIFO_SLOTS; i++)
    io_write32(cursor, i * 4, ipc->fifo_data[i]);
  cursor[64] = ipc->fifo_read_position;
  cursor[65] = ipc->fifo_write_position;
  cursor[66] = ipc->status;
  savestate_file->buffer_ptr += IPC_SAVESTATE_SIZE;
}

// The I/O registers are loaded before the rings, so both CPUs' IPCFIFOCNT
// already hold the loaded values here.
s32 ipc_load_savestate(ipc_struct *ipc, mem_file_struct *savestate_file) {
  const u8 *cursor = savestate_file->buffer_ptr;
  ipc_update_slow_paths(ipc);
  u8 read_position = cursor[64];
  u8 write_position = cursor[65];
  u8 status = cursor[66];

  savestate_file->buffer_ptr += IPC_SAVESTATE_SIZE;
  for (u32 i = 0; i < IPC_FIFO_SLOTS; i++)
    ipc->fifo_data[i] = io_read32(cursor, i * 4);

  // The positions index the ring: a state with positions past its end is
  // broken and must not reach fifo_data.
  if (read_position >= IPC_FIFO_SLOTS || write_position >= IPC_FIFO_SLOTS) {
    printf("ERROR: save state IPC FIFO positions %u/%u out of range; FIFO emptied.\n",
           read_position, write_position);
    ipc_fifo_clear(ipc);
    return -1;
  }

  ipc->fifo_read_position = read_position;
  ipc->fifo_write_position = write_position;
  // The status follows from the positions except when they meet.
  if (read_position != write_position)
    ipc->status = 0;
  else if (status == IPC_STATUS_FIFO_FULL)
    ipc->status = IPC_STATUS_FIFO_FULL;
  else
    ipc->status = IPC_STATUS_FIFO_EMPTY;
  return 0;
}
