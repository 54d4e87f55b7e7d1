// Helpers shared by the ARM9 and ARM7 I/O register maps.
#ifndef IO_INTERNAL_H
#define IO_INTERNAL_H

#include "common.h"
#include "dma.h"
#include "timer.h"

#pragma GCC visibility push(hidden)
struct memory_struct;
struct cpu_struct;
struct ipc_struct;

// Offsets at which the runtime or the region table hand us registers: the
// value array is indexed modulo its size.
#define IO_ARRAY_MASK 0x7FFF
// Offsets from here on are ports (IPC receive, card data), not array cells.
#define IO_PORT_AREA 0x100000
#define IO_GAMECARD_DATA 0x100010

#define IO_DISPSTAT 0x004
#define IO_VCOUNT 0x006
#define IO_AUXSPICNT 0x1A0
#define IO_AUXSPIDATA 0x1A2
#define IO_ROMCTRL 0x1A4
#define IO_EXMEMCNT 0x204
#define IO_POSTFLG 0x300

cpu_struct *io_cpu_arm9(memory_struct *memory);
cpu_struct *io_cpu_arm7(memory_struct *memory);

// A write to 2D engine registers: queued during the visible lines, applied
// at once in vertical blank.
void io_video_2d_write(memory_struct *memory, u32 engine, u32 offset, u32 value, u32 width);
// Engine A owns 0x000-0x003, 0x008-0x055 and 0x06C-0x06F; engine B the same
// at 0x1000 above. Returns the engine number, or -1.
s32 io_video_2d_engine(u32 offset);

// DMAxCNT offsets: channel number when `offset` is DMAxCNT + `byte`, else -1.
// Inline, as the timer test below: every register access asks them first.
static inline s32 io_dma_channel(u32 offset, u32 byte) {
  if (offset < IO_DMA_BASE + 8 || offset >= IO_DMA_BASE + 48) return -1;
  u32 relative = offset - IO_DMA_BASE;
  if (relative % 12 != 8 + byte) return -1;
  return (s32)(relative / 12);
}
// DMAxSAD and DMAxDAD, an aligned word of them: plain values that a channel
// takes when it starts; a word store keeps them as written.
static inline bool io_dma_address_word(u32 offset) {
  return offset >= IO_DMA_BASE && offset < IO_DMA_BASE + 48 && !(offset & 3) &&
         (offset - IO_DMA_BASE) % 12 < 8;
}
// A write of the control word's upper half or of one of its two upper bytes:
// the other bytes come from the array.
void io_dma_store_control_part(memory_struct *memory, u8 *io, u32 is_arm9, u32 offset,
                               u32 value, u32 size);

// Timer registers: timer number when `offset` is TMxCNT_L + `byte`, else -1.
static inline s32 io_timer_number(u32 offset, u32 byte) {
  if (offset < IO_TIMER_BASE || offset >= IO_TIMER_BASE + 16 || (offset & 3) != byte) return -1;
  return (s32)((offset - IO_TIMER_BASE) >> 2);
}

// The AUXSPIDATA byte exchange with the card's save chip.
void io_store_auxspi_data(memory_struct *memory, u32 value);
// DISPSTAT byte 0: the status bits 0-2 belong to the display timing.
void io_store_dispstat_low(u8 *io, u32 value);
// A VCOUNT byte (size 1, `offset` VCOUNT or VCOUNT + 1) or halfword store
// of the CPU whose array is `io`: the display's line counter may take it.
void io_store_vcount(memory_struct *memory, u8 *io, u32 offset, u32 value, u32 size);
// The ARM9's POSTFLG byte: bit 0 stays set once set, bit 1 is plain.
void io_store_postflg_arm9(u8 *io, u32 value);

u32 memory_rom_control(memory_struct *memory);
// Whether the ARM7 holds the card (ARM9 EXMEMCNT bit 11): only the holder's
// ROMCTRL starts, command bytes and data-port accesses reach it.
bool io_card_owned_by_arm7(memory_struct *memory);
#define IO_CARD_COMMAND 0x1A8
u32 io_load_exmemcnt_arm7(memory_struct *memory);
// The card's registers, AUXSPICNT (0x1A0) to the last command byte (0x1AF):
// one set, kept in the ARM9's array, that either CPU reaches through any
// store width while it holds the card (the other's stores reach nothing).
// A store that writes ROMCTRL bit 31 set starts a command; one that writes
// it clear during a transfer stops it.
void io_store_card_registers(memory_struct *memory, bool by_arm7, u32 offset, u32 value,
                             u32 size);
// `size` bytes of the card's registers from `offset`, as either CPU reads
// them (ROMCTRL with its data-ready bit as due).
u32 io_load_card_registers(memory_struct *memory, u32 offset, u32 size);

// A byte or halfword store to a 32-bit FIFO port still sends a whole word:
// the one on the data bus, where the CPU repeats the stored part in every
// lane.
static inline u32 io_narrow_fifo_word(u32 value, u32 size) {
  return size == 1 ? (value & 0xFF) * 0x01010101u : (value & 0xFFFF) * 0x00010001u;
}

void io_store_interrupt8(cpu_struct *cpu, u32 offset, u32 value);

#pragma GCC visibility pop
#endif
