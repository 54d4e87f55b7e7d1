// Game-card DMA: every word the card has ready is a request, and each
// request moves one word of the running transfer to the channel's
// destination until the channel's count runs out. What the channel does not
// take stays on the card for the data port or the channel's next start.
#include "cpu.h"
#include "dma.h"
#include "event.h"
#include "gamecard.h"
#include "interim_services.h"
#include "interrupt.h"
#include "io_access.h"
#include "log_repeat.h"
#include "memory.h"
#include "system.h"

#define IO_AUXSPICNT 0x1A0
#define IO_ROMCTRL 0x1A4
#define AUXSPICNT_TRANSFER_IRQ 0x4000
#define ROMCTRL_BUSY 0x80000000u
#define ROMCTRL_DATA_READY 0x00800000u
#define GAMECARD_CYCLES_PER_WORD 40
#define IRQ_GAMECARD_TRANSFER_COMPLETE 0x80000
#define DMA_DEST_CONTROL_SHIFT 21
#define DMA_DEST_DECREMENT 1
#define DMA_DEST_FIXED 2
#define DMA_DEST_RELOAD 3

// Incrementing words are taken from the card in blocks that never cross a
// 16 KB guest page, the smallest window a destination region maps linearly.
#define DMA_GAMECARD_BLOCK_WORDS 128

static u32 dma_gamecard_dest_control(const dma_channel_struct *channel) {
  return (channel->control >> DMA_DEST_CONTROL_SHIFT) & 3;
}

static u32 dma_gamecard_block(u32 address, u32 words, bool incrementing) {
  if (!incrementing) return 1;
  u32 page_words = (0x4000 - (address & 0x3FFF)) / 4;
  u32 block = (words < DMA_GAMECARD_BLOCK_WORDS) ? words : DMA_GAMECARD_BLOCK_WORDS;
  return (block < page_words) ? block : page_words;
}

// The words come from the card's own data-port reads, so they arrive in the
// order and kind the running transfer delivers them. Its transfer-complete
// interrupt enable is masked meanwhile: the DMA raises that interrupt itself.
static u32 dma_gamecard_copy(dma_struct *dma, dma_channel_struct *channel,
                             gamecard_struct *gamecard, u32 words) {
  u8 *io = dma->memory->arm9_io_registers;
  u16 auxspicnt = io_read16(io, IO_AUXSPICNT);
  u32 dest_control = dma_gamecard_dest_control(channel);
  bool incrementing = dest_control == 0 || dest_control == DMA_DEST_RELOAD;
  s32 step = incrementing ? 4 : (dest_control == DMA_DEST_DECREMENT ? -4 : 0);
  u32 mask = dma_dest_mask(channel);
  u32 address = channel->dest_address & mask & ~3u;
  u32 buffer[DMA_GAMECARD_BLOCK_WORDS];
  u32 modified = 0;

  io_write16(io, IO_AUXSPICNT, auxspicnt & ~AUXSPICNT_TRANSFER_IRQ);
  while (words > 0) {
    u32 block = dma_gamecard_block(address, words, incrementing);
    for (u32 i = 0; i < block; i++) buffer[i] = gamecard_read(gamecard);
    if (memory_region_block_memory_load(dma->memory_regions, dma->memory, address, (u8 *)buffer,
                                        block * 4))
      modified = 1;
    address = (address + (u32)(step * (s32)block)) & mask;
    words -= block;
  }
  io_write16(io, IO_AUXSPICNT, auxspicnt);
  channel->dest_address = address;
  return modified;
}

// The channel's count ran out: its own end of transfer (enable bit unless
// repeating, interrupt with bit 30); a repeating channel takes its count
// again, and its destination too with the reload mode.
static void dma_gamecard_count_done(dma_channel_struct *channel) {
  u8 *reg = (u8 *)channel->io_region;
  cpu_struct *cpu = channel->cpu;
  u32 mask = dma_count_mask(cpu->type, channel->channel_number);

  dma_complete(channel);
  if (!(channel->control & DMA_CONTROL_REPEAT)) return;
  channel->control = (channel->control & ~mask) | (io_read32(reg, 8) & mask);
  if (dma_gamecard_dest_control(channel) == DMA_DEST_RELOAD)
    channel->dest_address = io_read32(reg, 4) & dma_dest_mask(channel);
}

static u32 dma_gamecard_units_left(const dma_channel_struct *channel, u32 mask) {
  u32 left = channel->control & mask;
  return (left == 0) ? mask + 1 : left;
}

static bool dma_gamecard_count_end_silent(const dma_channel_struct *channel) {
  return (channel->control & DMA_CONTROL_REPEAT) && !(channel->control & DMA_CONTROL_IRQ) &&
         dma_gamecard_dest_control(channel) != DMA_DEST_RELOAD;
}

// Moves what the channel takes of the card's waiting words; returns whether
// translated code was overwritten. The units left of the channel's count
// are kept in its latched count field.
static u32 dma_gamecard_run(dma_struct *dma, dma_channel_struct *channel,
                            gamecard_struct *gamecard) {
  cpu_struct *cpu = channel->cpu;
  u32 mask = dma_count_mask(cpu->type, channel->channel_number);
  u32 modified = 0;

  while (gamecard->receive_length != 0 && (channel->control & DMA_CONTROL_ENABLE)) {
    u32 left = dma_gamecard_units_left(channel, mask);
    u32 words = (left < gamecard->receive_length) ? left : gamecard->receive_length;
    // The usual set-up, a count of 1 repeating, ends its count at every
    // word; when that end does nothing to see (no interrupt, no reload),
    // the whole transfer moves at once and only the count is kept right.
    if (dma_gamecard_count_end_silent(channel)) words = gamecard->receive_length;
    modified |= dma_gamecard_copy(dma, channel, gamecard, words);
    if (words < left) {
      channel->control = (channel->control & ~mask) | (left - words);
      continue;
    }
    dma_gamecard_count_done(channel);
    u32 rest = words - left;
    if (rest != 0) {
      u32 count = dma_gamecard_units_left(channel, mask);
      channel->control = (channel->control & ~mask) | ((count - rest % count) & mask);
    }
  }
  return modified;
}

static void dma_gamecard_interrupt(dma_channel_struct *channel, gamecard_struct *gamecard,
                                   u32 words, s64 slice_position) {
  cpu_struct *cpu = channel->cpu;
  system_struct *system = cpu->system;

  if (system->gamecard_delay) {
    s64 delay = slice_position + (s64)GAMECARD_CYCLES_PER_WORD * words;
    if (delay < 0)
      delay = 0;
    if (gamecard->irq_scheduled)
      remove_event(&system->event_list, EVENT_TYPE_GAMECARD_IRQ);
    gamecard->irq_scheduled = 1;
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
  cpu_struct *cpu = channel->cpu;
  u32 waiting = gamecard->receive_length;
  s64 slice_position = cpu_slice_position(cpu);
  u8 *io = dma->memory->arm9_io_registers;

  if (waiting == 0)
    return 0;
  u32 modified = dma_gamecard_run(dma, channel, gamecard);
  u32 words = waiting - gamecard->receive_length;

  gamecard->dma_completion_timestamp =
      cpu_current_cycles(cpu) + (u64)GAMECARD_CYCLES_PER_WORD * words;
  if (gamecard->receive_length == 0) {
    io_write32(io, IO_ROMCTRL,
               io_read32(io, IO_ROMCTRL) & ~(ROMCTRL_BUSY | ROMCTRL_DATA_READY));
    if (io_read16(io, IO_AUXSPICNT) & AUXSPICNT_TRANSFER_IRQ)
      dma_gamecard_interrupt(channel, gamecard, words, slice_position);
  }

  if (modified) {
    cpu->alert_flags |= CPU_ALERT_DMA_MODIFIED_CODE;
    // Games load overlays this way, one DMA after another.
    static log_repeat_struct modified_code_message;
    log_repeat_printf(&modified_code_message, "DMA from gamecard modified code.\n");
    return 1;
  }
  return 0;
}

void dma_gamecard_channel_enabled(dma_struct *dma, u32 channel_number) {
  gamecard_struct *gamecard = dma->memory->gamecard;
  bool arm7_channel = dma->channels[channel_number & 3].cpu->type == ARM_CPU_TYPE_v4;

  if (gamecard == nullptr || gamecard->receive_length == 0 ||
      gamecard_owned_by_arm7(dma->memory->arm9_io_registers) != arm7_channel)
    return;
  dma_transfer_gamecard(dma, channel_number, gamecard);
}
