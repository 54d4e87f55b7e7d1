// The ARM7's I/O register map. Values live in arm7_io_registers, except the
// card registers, which the ARM7 reads and writes in the ARM9's array.
#include "cpu.h"
#include "dma.h"
#include "gamecard.h"
#include "interrupt.h"
#include "io_access.h"
#include "io_internal.h"
#include "ipc.h"
#include "memory.h"
#include "rtc.h"
#include "spi_peripherals.h"
#include "spu.h"
#include "system.h"
#include "timer.h"

#define IO_KEYINPUT 0x130
#define IO_EXTKEYIN 0x136
#define IO_RTC_BUS 0x138
#define IO_SPICNT 0x1C0
#define IO_SPIDATA 0x1C2
#define IO_VRAMSTAT 0x240
#define IO_WRAMSTAT 0x241
#define IO_HALTCNT 0x301
#define IO_POWCNT2 0x304
#define IO_SOUND_BASE 0x400
#define IO_SNDCAP0CNT 0x508

// Offsets above this come from the runtime for the wireless area.
#define IO_ARM7_REGION_LIMIT 0x7FFFFF

static u8 *arm7_io(memory_struct *memory) { return memory->arm7_io_registers; }

static void store_haltcnt(memory_struct *memory, u32 value) {
  cpu_struct *cpu = io_cpu_arm7(memory);

  switch (value >> 6) {
    case 1:
      printf("Enter GBA mode: unsupported.\n");
      break;
    case 2:
      cpu->alert_flags |= CPU_ALERT_HALT;
      execute_arm_halt_cpu_arm7(cpu);
      break;
    case 3:
      printf("Entering sleep mode.\n");
      cpu->alert_flags |= CPU_ALERT_HALT;
      execute_arm_halt_cpu_arm7(cpu);
      cpu->state = ARM_CPU_STATE_SLEEP;
      io_cpu_arm9(memory)->state |= ARM_CPU_STATE_SLEEP;
      break;
  }
  io_write8(arm7_io(memory), IO_HALTCNT, (u8)value);
}

// RCNT in general-purpose mode: data and direction bits, the SI interrupt
// enable and the mode; bits 9-13 do not exist.
#define RCNT_WRITABLE 0xC1FF

static void store_spi_control(memory_struct *memory, u32 value) {
  spi_control_write(memory->spi_peripherals, value);
  io_write16(arm7_io(memory), IO_SPICNT, (u16)(value & SPI_CONTROL_WRITABLE));
}

// The bits the channel registers have: SOUNDxSAD's word-aligned 27-bit
// address (bits 0-1 and 27-31 read 0), SOUNDxLEN's 22-bit length.
static void keep_sound_register_bits(u8 *io, u32 offset) {
  u32 word = offset & ~3u;
  u32 r = offset & 15;
  if (r >= 4 && r < 8)
    io_write32(io, word, io_read32(io, word) & 0x07FFFFFC);
  else if (r >= 12)
    io_write32(io, word, io_read32(io, word) & 0x003FFFFF);
}

// Sound register side effects after the store: r is the byte offset inside
// the channel's 16-byte block, `value` the stored byte or halfword.
static void sound_register_written(memory_struct *memory, u32 offset, u32 value, u32 size) {
  spu_struct *spu = memory->spu;
  spu_channel_struct *channel = &spu->channels[(offset >> 4) & 15];
  u32 r = offset & 15;
  keep_sound_register_bits(arm7_io(memory), offset);
  u32 start_bit = (size == 1) ? 0x80 : 0x8000;

  if ((size == 1 && r <= 2) || (size == 2 && r == 0))
    channel->dirty_bits |= SPU_DIRTY_VOLUME_MULTIPLIER;
  if ((size == 1 && (r == 8 || r == 9)) || (size == 2 && r == 8))
    channel->dirty_bits |= SPU_DIRTY_FREQUENCY_STEP;
  if ((size == 1 && r == 3) || (size == 2 && r == 2)) {
    if (value & start_bit)
      spu_key_on(spu, (offset >> 4) & 15);
    else
      channel->active = 0;
    channel->dirty_bits |= SPU_DIRTY_VOLUME_MULTIPLIER;
  }
}

void store_io_register_arm7_8(memory_struct *memory, u32 offset, u32 value) {
  u8 *io = arm7_io(memory);
  value &= 0xFF;

  // Byte stores above the register block reach no register.
  if (offset >= IO_PORT_AREA)
    return;

  switch (offset) {
    case IO_DISPSTAT:
      io_store_dispstat_low(io, value);
      return;
    case IO_VCOUNT:
    case IO_VCOUNT + 1:
      io_store_vcount(memory, io, offset, value, 1);
      return;
    case IO_POSTFLG:
      // Only BIOS code may write it, and only bit 0 exists, which cannot
      // be cleared once set; it is set when the boot has run (at reset),
      // so no store can change it.
      return;
    case IO_KEYINPUT:
    case IO_KEYINPUT + 1:
    case IO_EXTKEYIN:
    case IO_EXTKEYIN + 1:
    case IO_SPIDATA + 1:
    case IO_VRAMSTAT:
    case IO_WRAMSTAT:
    case IO_IME + 1 ... IO_IME + 3:
      return;
    case IO_RTC_BUS:
      io_write8(io, offset, (u8)rtc_write(memory->rtc, value));
      return;
    case IO_IPCSYNC + 1:
      ipc_store_sync(&memory->ipc_receive_arm7, value);
      return;
    case IO_IPCFIFOCNT:
      ipc_store_fifo_control_low(&memory->ipc_receive_arm7, value);
      return;
    case IO_IPCFIFOCNT + 1:
      ipc_store_fifo_control_high(&memory->ipc_receive_arm7, value);
      return;
    case IO_IPCFIFOSEND ... IO_IPCFIFOSEND + 3:
      ipc_send(&memory->ipc_receive_arm7, io_narrow_fifo_word(value, 1));
      return;
    case ARM7_IO_RCNT:
    case ARM7_IO_RCNT + 1:
      io_write8(io, offset, (u8)value);
      io_write16(io, ARM7_IO_RCNT, (u16)(io_read16(io, ARM7_IO_RCNT) & RCNT_WRITABLE));
      return;
    case IO_AUXSPICNT ... IO_CARD_COMMAND + 7:
      io_store_card_registers(memory, true, offset, value, 1);
      return;
    case IO_SPICNT:
    case IO_SPICNT + 1: {
      // A byte store changes half the register, with the same effects as a
      // halfword store of the whole.
      u32 shift = (offset - IO_SPICNT) * 8;
      u32 control = (io_read16(io, IO_SPICNT) & ~(0xFFu << shift)) | (value << shift);
      store_spi_control(memory, control);
      return;
    }
    case IO_SPIDATA:
      io_write8(io, offset, (u8)spi_data_write(memory->spi_peripherals, value));
      return;
    case IO_IME:
    case IO_IE ... IO_IE + 3:
    case IO_IF ... IO_IF + 3:
      io_store_interrupt8(io_cpu_arm7(memory), offset, value);
      return;
    case IO_HALTCNT:
      store_haltcnt(memory, value);
      return;
    case IO_POWCNT2:
      // Bit 0 the speakers, bit 1 the wireless unit; nothing else exists.
      io_write8(io, offset, (u8)(value & 3));
      return;
    case IO_POWCNT2 + 1:
      return;
    case IO_SOUND_BASE ... IO_SOUND_BASE + 0xFF:
      io_write8(io, offset, (u8)value);
      sound_register_written(memory, offset, value, 1);
      return;
    case IO_SNDCAP0CNT:
    case IO_SNDCAP0CNT + 1:
      io_write8(io, offset, (u8)value);
      spu_capture_control(memory->spu, offset - IO_SNDCAP0CNT, value);
      return;
    default:
      io_write8(io, offset & IO_ARRAY_MASK, (u8)value);
      return;
  }
}

void store_io_register_arm7_16(memory_struct *memory, u32 offset, u32 value) {
  u8 *io = arm7_io(memory);
  value &= 0xFFFF;

  if (offset > IO_ARM7_REGION_LIMIT) {
    store_wifi_16(memory, offset, value);
    return;
  }
  if (offset >= IO_PORT_AREA)
    return;

  if (io_dma_channel(offset, 2) >= 0) {
    io_dma_store_control_part(memory, io, 0, offset, value, 2);
    return;
  }
  s32 timer = io_timer_number(offset, 0);
  if (timer >= 0) {
    timer_store_reload(&io_cpu_arm7(memory)->timers[timer], value);
    return;
  }
  timer = io_timer_number(offset, 2);
  if (timer >= 0) {
    timer_store_control(&io_cpu_arm7(memory)->timers[timer], value);
    return;
  }

  switch (offset) {
    case IO_VCOUNT:
      io_store_vcount(memory, io, offset, value, 2);
      return;
    case IO_IPCFIFOSEND:
    case IO_IPCFIFOSEND + 2:
      ipc_send(&memory->ipc_receive_arm7, io_narrow_fifo_word(value, 2));
      return;
    case ARM7_IO_RCNT:
      io_write16(io, offset, (u16)(value & RCNT_WRITABLE));
      return;
    case IO_AUXSPICNT ... IO_CARD_COMMAND + 7:
      io_store_card_registers(memory, true, offset, value, 2);
      return;
    case IO_SPICNT:
      store_spi_control(memory, value);
      return;
    case IO_IME:
      interrupt_store_ime(io_cpu_arm7(memory), value);
      return;
    case IO_IE:
    case IO_IE + 2:
      interrupt_store_ie(io_cpu_arm7(memory), offset - IO_IE, value, 2);
      return;
    case IO_IF:
    case IO_IF + 2:
      interrupt_store_if(io_cpu_arm7(memory), offset - IO_IF, value, 2);
      return;
    case IO_SOUND_BASE ... IO_SOUND_BASE + 0xFE:
      io_write16(io, offset, (u16)value);
      sound_register_written(memory, offset, value, 2);
      return;
    default:
      store_io_register_arm7_8(memory, offset, value & 0xFF);
      store_io_register_arm7_8(memory, offset + 1, value >> 8);
      return;
  }
}

void store_io_register_arm7_32(memory_struct *memory, u32 offset, u32 value) {
  if (offset == IO_GAMECARD_DATA) {
    if (io_card_owned_by_arm7(memory))
      gamecard_write(memory->gamecard, value);
    return;
  }
  if (offset >= IO_PORT_AREA)
    return;
  // Copy loops set these for every transfer; split into halves and bytes
  // they would reach the same array bytes through two more levels.
  if (io_dma_address_word(offset)) {
    io_write32(arm7_io(memory), offset, value);
    return;
  }

  s32 channel = io_dma_channel(offset, 0);
  if (channel >= 0) {
    dma_store_control(&memory->dma_arm7, (u32)channel, value);
    return;
  }

  switch (offset) {
    case IO_IPCFIFOSEND:
      ipc_send(&memory->ipc_receive_arm7, value);
      return;
    case IO_AUXSPICNT:
    case IO_ROMCTRL:
    case IO_CARD_COMMAND:
    case IO_CARD_COMMAND + 4:
      io_store_card_registers(memory, true, offset, value, 4);
      return;
    case IO_IME:
      interrupt_store_ime(io_cpu_arm7(memory), value);
      return;
    case IO_IE:
      interrupt_store_ie(io_cpu_arm7(memory), 0, value, 4);
      return;
    case IO_IF:
      interrupt_store_if(io_cpu_arm7(memory), 0, value, 4);
      return;
  }
  store_io_register_arm7_16(memory, offset, value & 0xFFFF);
  store_io_register_arm7_16(memory, offset + 2, value >> 16);
}

u32 load_io_register_arm7_32(memory_struct *memory, u32 offset) {
  u8 *io = arm7_io(memory);

  s32 timer = io_timer_number(offset, 0);
  if (timer >= 0) {
    u32 count = memory_timer_count(&io_cpu_arm7(memory)->timers[timer]);
    return count | ((u32)io_read16(io, offset + 2) << 16);
  }

  switch (offset) {
    case IO_AUXSPICNT:
    case IO_ROMCTRL:
    case IO_CARD_COMMAND:
    case IO_CARD_COMMAND + 4:
      return io_load_card_registers(memory, offset, 4);
    case IO_EXMEMCNT:
      return io_load_exmemcnt_arm7(memory);
    case IO_IPCFIFORECV:
      return ipc_receive(&memory->ipc_receive_arm7);
    case IO_GAMECARD_DATA:
      return io_card_owned_by_arm7(memory) ? gamecard_read(memory->gamecard) : 0;
  }
  return io_read32(io, offset & IO_ARRAY_MASK & ~3u);
}

// Bit 6 is the touch controller's /PENIRQ: it reads "pressed" (0) only
// while the pen is down and the controller's last control byte leaves the
// line enabled (power-down modes 0-2 on the DS Lite's controller; mode 3
// turns it off).
static u16 load_extkeyin(memory_struct *memory) {
  u16 value = io_read16(arm7_io(memory), IO_EXTKEYIN);
  spi_peripherals_struct *spi = memory->spi_peripherals;
  if (spi != nullptr && (spi->touchscreen.control & 3) == 3) value |= 0x40;
  return value;
}

u16 load_io_register_arm7_16(memory_struct *memory, u32 offset) {
  u8 *io = arm7_io(memory);

  s32 timer = io_timer_number(offset, 0);
  if (timer >= 0)
    return memory_timer_count(&io_cpu_arm7(memory)->timers[timer]);

  switch (offset) {
    case IO_AUXSPICNT ... IO_CARD_COMMAND + 7:
      return (u16)io_load_card_registers(memory, offset, 2);
    case IO_EXMEMCNT:
      return (u16)io_load_exmemcnt_arm7(memory);
    case IO_EXTKEYIN:
      return load_extkeyin(memory);
    case ARM7_IO_RCNT: {
      // In general-purpose mode an SI set as input reads the clock's /INT.
      u16 rcnt = io_read16(io, offset);
      if ((rcnt & 0xC040) == 0x8000) rcnt = (u16)((rcnt & ~4u) | (memory->rtc->interrupt_low ? 0 : 4));
      return rcnt;
    }
    case IO_IPCFIFORECV:
    case IO_IPCFIFORECV + 2:
      return (u16)(ipc_receive(&memory->ipc_receive_arm7) >> ((offset & 2) * 8));
    case IO_GAMECARD_DATA:
    case IO_GAMECARD_DATA + 2:
      if (!io_card_owned_by_arm7(memory))
        return 0;
      return (u16)(gamecard_read(memory->gamecard) >> ((offset & 2) * 8));
  }
  return io_read16(io, offset & IO_ARRAY_MASK & ~1u);
}

u8 load_io_register_arm7_8(memory_struct *memory, u32 offset) {
  u16 value = load_io_register_arm7_16(memory, offset & ~1u);
  return (u8)(value >> ((offset & 1) * 8));
}
