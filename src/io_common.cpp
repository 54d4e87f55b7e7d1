// Pieces of the I/O register maps that both CPUs share.
#include "io_internal.h"

#include "cpu.h"
#include "dma.h"
#include "backup.h"
#include "event.h"
#include "gamecard.h"
#include "interim_services.h"
#include "interrupt.h"
#include "io_access.h"
#include "memory.h"
#include "system.h"
#include "timer.h"
#include "video.h"

// Turns guest accesses to I/O registers into merged register values and into calls on the display,
// DMA, card, backup and interrupt code. Stores narrower than a DMA control word or VCOUNT are
// first combined with what the register array holds, so the receiving code sees a full value. The
// card's state sits in the ARM9's array for both CPUs, so ownership is checked before a store
// touches it. Card stores go byte by byte, and a command starts or stops only once the last byte
// is in place.
cpu_struct *io_cpu_arm9(memory_struct *memory) { return &memory->system->cpu_arm9; }
cpu_struct *io_cpu_arm7(memory_struct *memory) { return &memory->system->cpu_arm7; }

// `engine` indexes the array unchecked, so a -1 from io_video_2d_engine must be filtered out
// before this call.
void io_video_2d_write(memory_struct *memory, u32 engine, u32 offset, u32 value, u32 width) {
  system_struct *system = memory->system;
  video_2d_struct *video_2d = &memory->video->video_2d_engine[engine];

  if (system->scanline_number < 192) {
    video_2d_queue_event(video_2d, offset, value, width, system->scanline_number);
  } else {
    video_2d_event_struct event;
    event.address = offset;
    event.value = value;
    event.scanline_number = (u8)system->scanline_number;
    event.byte_width = (u8)width;
    video_2d_process_event(video_2d, &event);
  }
}

s32 io_video_2d_engine(u32 offset) {
  u32 engine = 0;
  // The fold stops at 0x1070, so 0x1008 becomes engine 1 with offset 0x008, while 0x1070 stays as
  // it is and ends in -1.
  if (offset >= 0x1000 && offset < 0x1070) {
    engine = 1;
    offset -= 0x1000;
  }
  if (offset <= 0x003 || (offset >= 0x008 && offset <= 0x055) ||
      (offset >= 0x06C && offset <= 0x06F))
    return (s32)engine;
  return -1;
}

void io_dma_store_control_part(memory_struct *memory, u8 *io, u32 is_arm9, u32 offset, u32 value,
                               u32 size) {
  u32 channel_number = (offset - IO_DMA_BASE) / 12;
  u32 control_offset = IO_DMA_BASE + channel_number * 12 + 8;
  // A byte store of 0x84 at base + 23 belongs to channel 1, whose control word is at base + 20:
  // shift 24, mask 0xFF000000. An offset below the control word would make this subtraction wrap.
  u32 shift = (offset - control_offset) * 8;
  u32 mask = ((size == 1) ? 0xFFu : 0xFFFFu) << shift;
  u32 word = (io_read32(io, control_offset) & ~mask) | ((value << shift) & mask);

  dma_store_control(is_arm9 ? &memory->dma_arm9 : &memory->dma_arm7, channel_number, word);
}

void io_store_auxspi_data(memory_struct *memory, u32 value) {
  u8 *io = memory->arm9_io_registers;
  backup_struct *backup = &memory->gamecard->backup;

  io_write8(io, IO_AUXSPIDATA, backup_transfer(backup, (u8)value));
  // With bit 6 clear the chip is released after this byte; with it set the chip stays selected, so
  // the next byte continues the same command.
  if (!(io_read16(io, IO_AUXSPICNT) & 0x40))
    backup_deselect(backup);
  // A chip that grew to fit a command has a new buffer.
  memory->gamecard->backup_data = backup->data;
}

#define ROMCTRL_BUSY 0x80000000u
#define ROMCTRL_DATA_READY 0x00800000u

void io_store_card_registers(memory_struct *memory, bool by_arm7, u32 offset, u32 value,
                             u32 size) {
  if (io_card_owned_by_arm7(memory) != by_arm7)
    return;
  u8 *io = memory->arm9_io_registers;
  // Taken before the loop, which may overwrite the busy bit that the stop test below needs.
  u32 romctrl_before = io_read32(io, IO_ROMCTRL);
  bool control_written = false;
  // Ascending order matters: a word store at AUXSPICNT sets the control bytes first, so the
  // transfer started by the data byte already obeys the new bit 6.
  for (u32 i = 0; i < size; i++) {
    u32 at = offset + i;
    u8 byte = (u8)(value >> (8 * i));
    switch (at) {
      case IO_AUXSPICNT:
        // Bit 7 (busy) only reads.
        io_write8(io, at, byte & ~0x80);
        break;
      case IO_AUXSPIDATA:
        io_store_auxspi_data(memory, byte);
        break;
      case IO_AUXSPIDATA + 1:
        break;
      case IO_ROMCTRL + 2:
        // Bit 23 (data ready) only reads.
        io_write8(io, at, (byte & 0x7F) | (io_read8(io, at) & 0x80));
        break;
      case IO_ROMCTRL + 3:
        control_written = true;
        io_write8(io, at, byte);
        break;
      default:
        io_write8(io, at, byte);
        break;
    }
  }
  if (!control_written)
    return;
  // Read back after the loop, so the command sees the lower bytes of the same store too. Clearing
  // bit 31 when no transfer was running does nothing.
  u32 control = io_read32(io, IO_ROMCTRL);
  if (control & ROMCTRL_BUSY)
    gamecard_command(memory->gamecard, control);
  else if (romctrl_before & ROMCTRL_BUSY)
    gamecard_stop(memory->gamecard);
}

u32 io_load_card_registers(memory_struct *memory, u32 offset, u32 size) {
  u32 word = (offset & ~3u) == IO_ROMCTRL ? memory_rom_control(memory)
                                          : io_read32(memory->arm9_io_registers, offset & ~3u);
  word >>= (offset & 3) * 8;
  // Size 4 is split off because shifting 1u by 32 is undefined. A halfword at ROMCTRL + 2 shifts
  // the word by 16 and keeps 0xFFFF.
  return size == 4 ? word : word & ((1u << (8 * size)) - 1);
}

// Bits 0-2 are the live status and bit 6 does not exist on the DS (it
// reads 0): a store reaches the interrupt enables (3-5) and LYC bit 8 (7).
void io_store_dispstat_low(u8 *io, u32 value) {
  io_write8(io, IO_DISPSTAT, (u8)((io_read8(io, IO_DISPSTAT) & 0x07) | (value & 0xB8)));
}

// Bit 23 (data ready) reads clear until the card's next word is due.
u32 memory_rom_control(memory_struct *memory) {
  u32 value = io_read32(memory->arm9_io_registers, IO_ROMCTRL);
  // Only the returned copy loses the bit; the array keeps it. The ARM9's cycle count is the clock
  // here even when the ARM7 is reading.
  if (cpu_current_cycles(io_cpu_arm9(memory)) < memory->gamecard->dma_completion_timestamp)
    value &= ~0x800000u;
  return value;
}

bool io_card_owned_by_arm7(memory_struct *memory) {
  return gamecard_owned_by_arm7(memory->arm9_io_registers);
}

// Bits 0-6 are each CPU's own; bits 7-15 are the ARM9's, which the ARM7
// reads.
u32 io_load_exmemcnt_arm7(memory_struct *memory) {
  u32 arm9_value = io_read16(memory->arm9_io_registers, IO_EXMEMCNT);
  u32 arm7_value = io_read16(memory->arm7_io_registers, IO_EXMEMCNT);
  // Bit 14 is forced to 1, and bits 8-10 and 12 read 0. With 0x0880 from the ARM9 and 0x001F from
  // the ARM7 the result is 0x489F.
  return (arm9_value & 0xE880) | (arm7_value & 0x7F) | 0x4000;
}

void io_store_vcount(memory_struct *memory, u8 *io, u32 offset, u32 value, u32 size) {
  // A byte store keeps the other half of the current line: 0x0105 with 0x20 stored at VCOUNT gives
  // 0x0120. The array is not written here; event_store_vcount gets the merged line.
  u32 line = io_read16(io, IO_VCOUNT);
  if (size == 2)
    line = value;
  else if (offset == IO_VCOUNT)
    line = (line & 0xFF00) | (value & 0xFF);
  else
    line = (line & 0x00FF) | ((value & 0xFF) << 8);
  event_store_vcount(memory->system, line);
}

void io_store_postflg_arm9(u8 *io, u32 value) {
  // Storing 2 over 1 gives 3, and storing 0 after that gives 1. Bits 2-7 end up 0.
  io_write8(io, IO_POSTFLG, (u8)((io_read8(io, IO_POSTFLG) & 1) | (value & 3)));
}

// IE and IF take any of their four bytes, passed on as a byte index with size 1; IME takes its
// lowest byte only. An offset outside these is ignored.
void io_store_interrupt8(cpu_struct *cpu, u32 offset, u32 value) {
  if (offset == IO_IME)
    interrupt_store_ime(cpu, value);
  else if (offset >= IO_IE && offset < IO_IE + 4)
    interrupt_store_ie(cpu, offset - IO_IE, value, 1);
  else if (offset >= IO_IF && offset < IO_IF + 4)
    interrupt_store_if(cpu, offset - IO_IF, value, 1);
}
