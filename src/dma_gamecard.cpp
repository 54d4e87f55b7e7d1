// Game-card DMA: the card's pending read moved into memory in one go.
#include "cpu.h"
#include "dma.h"
#include "event.h"
#include "gamecard.h"
#include "interim_services.h"
#include "interrupt.h"
#include "io_access.h"
#include "memory.h"
#include "system.h"

#define IO_AUXSPICNT 0x1A0
#define IO_ROMCTRL 0x1A4
#define AUXSPICNT_TRANSFER_IRQ 0x4000
#define ROMCTRL_BUSY 0x80000000u
#define ROMCTRL_DATA_READY 0x00800000u
#define GAMECARD_CYCLES_PER_WORD 40
#define IRQ_GAMECARD_TRANSFER_COMPLETE 0x80000

// Words are taken from the card in blocks that never cross a 16 KB guest
// page, the smallest window a destination region maps linearly.
#define DMA_GAMECARD_BLOCK_WORDS 128

static u32 dma_gamecard_block(u32 address, u32 words) {
  u32 page_words = (0x4000 - (address & 0x3FFF)) / 4;
  u32 block = (words < DMA_GAMECARD_BLOCK_WORDS) ? words : DMA_GAMECARD_BLOCK_WORDS;
  return (block < page_words) ? block : page_words;
}

// The words come from the card's own data-port reads, so they arrive in the
// order and kind the running transfer delivers them. Its transfer-complete
// interrupt enable is masked meanwhile: the DMA raises that interrupt itself.
static u32 dma_gamecard_copy(dma_struct *dma, gamecard_struct *gamecard, u32 address, u32 words) {
  u8 *io = dma->memory->arm9_io_registers;
  u16 auxspicnt = io_read16(io, IO_AUXSPICNT);
  u32 buffer[DMA_GAMECARD_BLOCK_WORDS];
  u32 modified = 0;

  io_write16(io, IO_AUXSPICNT, auxspicnt & ~AUXSPICNT_TRANSFER_IRQ);
  while (words > 0) {
    u32 block = dma_gamecard_block(address, words);
    for (u32 i = 0; i < block; i++) buffer[i] = gamecard_read(gamecard);
    if (memory_region_block_memory_load(dma->memory_regions, dma->memory, address, (u8 *)buffer,
                                        block * 4))
      modified = 1;
    address = (address + block * 4) & 0x0FFFFFFF;
    words -= block;
  }
  io_write16(io, IO_AUXSPICNT, auxspicnt);
  return modified;
}

static void dma_gamecard_interrupt(dma_channel_struct *channel, gamecard_struct *gamecard,
                                   u32 words, s64 slice_position) {
  interim_gamecard_struct *card = interim_gamecard(gamecard);
  cpu_struct *cpu = channel->cpu;
  system_struct *system = cpu->system;

  if (system->gamecard_delay) {
    s64 delay = slice_position + (s64)GAMECARD_CYCLES_PER_WORD * words;
    if (delay < 0)
      delay = 0;
    if (card->irq_scheduled)
      remove_event(&system->event_list, EVENT_TYPE_GAMECARD_IRQ);
    card->irq_scheduled = 1;
    schedule_event(&system->event_list, (u32)delay, EVENT_TYPE_GAMECARD_IRQ);
    if (delay < (s64)system->cycles_to_next_event)
      cpu->alert_flags |= CPU_ALERT_EARLY_EXIT_ARM9;
  } else {
    cpu_raise_interrupt(cpu, IRQ_GAMECARD_TRANSFER_COMPLETE);
    if (cpu->active_interrupts != 0)
      cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
  }
}

u32 dma_transfer_gamecard(dma_struct *dma, u32 channel_number, gamecard_struct *gamecard) {
  dma_channel_struct *channel = &dma->channels[channel_number & 3];
  interim_gamecard_struct *card = interim_gamecard(gamecard);
  cpu_struct *cpu = channel->cpu;
  u32 words = card->receive_length;
  u32 dest = channel->dest_address;
  s64 slice_position = cpu_slice_position(cpu);
  u8 *io = dma->memory->arm9_io_registers;

  if (dest >= 0x10000000)
    dest = 0;
  u32 modified = dma_gamecard_copy(dma, gamecard, dest, words);

  if (!(channel->control & DMA_CONTROL_REPEAT)) {
    channel->control &= ~DMA_CONTROL_ENABLE;
    u8 *reg = (u8 *)channel->io_region + 8;
    io_write32(reg, 0, io_read32(reg, 0) & ~DMA_CONTROL_ENABLE);
  }
  if (((channel->control >> 21) & 3) != 3)
    channel->dest_address = dest + 4 * words;

  card->dma_completion_timestamp =
      cpu_current_cycles(cpu) + (u64)GAMECARD_CYCLES_PER_WORD * words;
  card->receive_length = 0;
  io_write32(io, IO_ROMCTRL, io_read32(io, IO_ROMCTRL) & ~(ROMCTRL_BUSY | ROMCTRL_DATA_READY));

  if (io_read16(io, IO_AUXSPICNT) & AUXSPICNT_TRANSFER_IRQ)
    dma_gamecard_interrupt(channel, gamecard, words, slice_position);

  if (modified) {
    cpu->alert_flags |= CPU_ALERT_DMA_MODIFIED_CODE;
    printf("DMA from gamecard modified code.\n");
    return 1;
  }
  return 0;
}
