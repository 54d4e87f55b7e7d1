/* Card DMA on the ARM9 as GBATEK describes it: each word the card has ready
 * is a request that moves one word, until the channel's word count runs out;
 * the words the channel does not take stay on the card for the data port or
 * for the channel's next start. The channel keeps its destination mode and
 * raises its own end-of-transfer interrupt (DMACNT bit 30) when its count
 * runs out; a channel enabled after the card transfer started takes the
 * words still waiting.
 *
 * Every transfer reads 200h bytes (128 words) of this image's ARM9 binary
 * from card address 8000h + 200h * block; the binary is loaded at 02000000h
 * and its first 4 KB never change, so main RAM holds what the card must
 * deliver. Buffers start as ~0 and are compared word by word.
 * values (per case): words the DMA moved, then words the port read. */
#include "kelvash_guest.h"

#define DMA_SAD(channel) REG32(0x040000B0 + 12 * (channel))
#define DMA_DAD(channel) REG32(0x040000B4 + 12 * (channel))
#define DMA_CNT(channel) REG32(0x040000B8 + 12 * (channel))

#define AUXSPICNT_SLOT_ENABLE 0x8000
#define AUXSPICNT_TRANSFER_IRQ 0x4000
#define ROMCTRL_START 0x80000000u
#define ROMCTRL_DATA_READY 0x00800000u
#define ROMCTRL_READ_200H (0x20586000u | (1u << 24))
#define IRQ_CARD_TRANSFER (1u << 19)
#define IRQ_DMA(channel) (1u << (8 + (channel)))
#define EXMEMCNT_CARD_ARM7 0x0800

#define DMA_DEST_INCREMENT (0u << 21)
#define DMA_DEST_DECREMENT (1u << 21)
#define DMA_DEST_FIXED (2u << 21)
#define DMA_DEST_RELOAD (3u << 21)
#define DMA_SOURCE_FIXED (2u << 23)
#define DMA_REPEAT (1u << 25)
#define DMA_START_CARD (5u << 27)
#define DMA_IRQ (1u << 30)
#define DMA_CARD (DMA_ENABLE | DMA_START_CARD | DMA_32BIT | DMA_SOURCE_FIXED)

#define ROM_BASE 0x8000u
#define BLOCK_WORDS 128
#define RAM_IMAGE ((const volatile u32 *)0x02000000)
#define WAIT_LIMIT 400000

/* Keeps the first 4 KB of the ARM9 binary constant whatever the code size. */
const u32 constant_filler[1024] = {1};

static u32 buffer[2 * BLOCK_WORDS];

/* Word i of the transfer of block `block`. */
static u32 card_word(u32 block, u32 i) { return RAM_IMAGE[block * BLOCK_WORDS + i]; }

static void clear_buffer(void) {
  for (u32 i = 0; i < 2 * BLOCK_WORDS; i++) buffer[i] = 0xFFFFFFFFu;
}

static void start_read(u32 block) {
  u32 address = ROM_BASE + block * BLOCK_WORDS * 4;
  REG_CARD_COMMAND0 = 0xB7 | (((address >> 8) & 0xFF) << 24);
  REG_CARD_COMMAND1 = address & 0xFF;
  REG_ROMCTRL = ROMCTRL_START | ROMCTRL_READ_200H;
}

static void arm_channel(u32 channel, u32 *dest, u32 control) {
  DMA_SAD(channel) = 0x04100010;
  DMA_DAD(channel) = (u32)dest;
  DMA_CNT(channel) = control;
}

static int card_busy(void) { return (REG_ROMCTRL & ROMCTRL_START) != 0; }

/* The next word of a running transfer comes ready after a while. */
static int wait_data_ready(void) {
  u32 waited = 0;
  while (!(REG_ROMCTRL & ROMCTRL_DATA_READY) && waited < WAIT_LIMIT) waited++;
  return (REG_ROMCTRL & ROMCTRL_DATA_READY) != 0;
}

/* Reads what is left of the running transfer by the data port into
 * buffer[at...], checking each word; returns the words read. */
static u32 read_rest_by_port(u32 block, u32 first_word, u32 at) {
  u32 words = 0, waited = 0;
  while (card_busy() && waited < WAIT_LIMIT) {
    if (!(REG_ROMCTRL & ROMCTRL_DATA_READY)) {
      waited++;
      continue;
    }
    buffer[at + words] = REG_CARD_DATA;
    words++;
  }
  for (u32 i = 0; i < words; i++)
    if (buffer[at + i] != card_word(block, first_word + i)) return 0xDEAD0000u | i;
  return words;
}

/* The card transfer is over and its interrupt came (acknowledged here). */
static void check_card_finished(void) {
  u32 waited = 0;
  while (!(REG_IF & IRQ_CARD_TRANSFER) && waited < WAIT_LIMIT) waited++;
  result_check(!card_busy() && (REG_ROMCTRL & ROMCTRL_DATA_READY) == 0);
  result_check((REG_IF & IRQ_CARD_TRANSFER) != 0);
  REG_IF = IRQ_CARD_TRANSFER;
}

/* buffer[at + i] == card_word(block, first + i) for i < count, in order or
 * reversed (step -1). */
static int buffer_holds(u32 at, u32 block, u32 first, u32 count, int step) {
  for (u32 i = 0; i < count; i++) {
    u32 index = step > 0 ? at + i : at - i;
    if (buffer[index] != card_word(block, first + i)) return 0;
  }
  return 1;
}

static int buffer_untouched(u32 at, u32 count) {
  for (u32 i = 0; i < count; i++)
    if (buffer[at + i] != 0xFFFFFFFFu) return 0;
  return 1;
}

static void check_dma_irq(u32 channel, int expected) {
  result_check(((REG_IF & IRQ_DMA(channel)) != 0) == expected);
  REG_IF = IRQ_DMA(channel);
}

/* Count 1 without repeat: one word, the channel's interrupt, the rest of
 * the transfer by the data port. */
static void case_one_word_then_port(void) {
  clear_buffer();
  arm_channel(1, buffer, DMA_CARD | DMA_IRQ | 1);
  start_read(0);
  result_check((DMA_CNT(1) & DMA_ENABLE) == 0);
  check_dma_irq(1, 1);
  result_check(card_busy() && wait_data_ready());
  result_check(buffer_holds(0, 0, 0, 1, 1) && buffer_untouched(1, 1));
  result_value(1);
  u32 read = read_rest_by_port(0, 1, 1);
  result_check(read == BLOCK_WORDS - 1);
  result_value(read);
  check_card_finished();
}

/* Enabled after the transfer started: count 4 takes four words and stops;
 * enabled again, repeating with count 1, it takes all the rest. */
static void case_enabled_late(void) {
  clear_buffer();
  start_read(1);
  result_check(card_busy());
  arm_channel(2, buffer, DMA_CARD | 4);
  result_check((DMA_CNT(2) & DMA_ENABLE) == 0);
  result_check(buffer_holds(0, 1, 0, 4, 1) && buffer_untouched(4, 1));
  result_check(card_busy());
  arm_channel(2, buffer + 4, DMA_CARD | DMA_REPEAT | 1);
  check_card_finished();
  result_check(buffer_holds(0, 1, 0, BLOCK_WORDS, 1) && buffer_untouched(BLOCK_WORDS, 1));
  result_check((DMA_CNT(2) & DMA_ENABLE) != 0);
  DMA_CNT(2) = 0;
  check_dma_irq(2, 0);
  result_value(BLOCK_WORDS);
}

/* Destination modes with count 1 repeating: decrement fills the buffer
 * backwards; fixed leaves the last word; reload with count 4 and bit 30
 * leaves the last four words where the channel started, and interrupts. */
static void case_destination_modes(void) {
  clear_buffer();
  arm_channel(3, buffer + BLOCK_WORDS - 1, DMA_CARD | DMA_REPEAT | DMA_DEST_DECREMENT | 1);
  start_read(2);
  check_card_finished();
  DMA_CNT(3) = 0;
  result_check(buffer_holds(BLOCK_WORDS - 1, 2, 0, BLOCK_WORDS, -1) &&
               buffer_untouched(BLOCK_WORDS, 1));
  result_value(buffer[0]);

  clear_buffer();
  arm_channel(3, buffer, DMA_CARD | DMA_REPEAT | DMA_DEST_FIXED | 1);
  start_read(3);
  check_card_finished();
  DMA_CNT(3) = 0;
  result_check(buffer_holds(0, 3, BLOCK_WORDS - 1, 1, 1) && buffer_untouched(1, 1));
  result_value(buffer[0]);

  clear_buffer();
  arm_channel(3, buffer, DMA_CARD | DMA_REPEAT | DMA_DEST_RELOAD | DMA_IRQ | 4);
  start_read(4);
  check_card_finished();
  DMA_CNT(3) = 0;
  result_check(buffer_holds(0, 4, BLOCK_WORDS - 4, 4, 1) && buffer_untouched(4, 1));
  check_dma_irq(3, 1);
  result_value(buffer[0]);
}

/* A count larger than a transfer: the channel takes the whole transfer and
 * stays enabled; the next transfer gives it the rest of its count, after
 * which it stops and interrupts, and the data port reads what is left. */
static void case_count_across_transfers(void) {
  clear_buffer();
  arm_channel(1, buffer, DMA_CARD | DMA_IRQ | 200);
  start_read(5);
  check_card_finished();
  result_check((DMA_CNT(1) & DMA_ENABLE) != 0);
  check_dma_irq(1, 0);
  start_read(6);
  result_check((DMA_CNT(1) & DMA_ENABLE) == 0);
  check_dma_irq(1, 1);
  result_check(buffer_holds(0, 5, 0, BLOCK_WORDS, 1) &&
               buffer_holds(BLOCK_WORDS, 6, 0, 200 - BLOCK_WORDS, 1) &&
               buffer_untouched(200, 1));
  result_value(200);
  u32 read = read_rest_by_port(6, 200 - BLOCK_WORDS, 0);
  result_check(read == 2 * BLOCK_WORDS - 200);
  result_value(read);
  check_card_finished();
}

int main(void) {
  result_begin(KELVASH_PROGRAM_CARD_DMA);
  REG_IME = 0;
  result_check(*(const volatile u32 *)&constant_filler[0] == 1);
  REG_EXMEMCNT = REG_EXMEMCNT & ~EXMEMCNT_CARD_ARM7;
  REG_AUXSPICNT = AUXSPICNT_SLOT_ENABLE | AUXSPICNT_TRANSFER_IRQ;
  REG_IF = IRQ_CARD_TRANSFER | IRQ_DMA(1) | IRQ_DMA(2) | IRQ_DMA(3);
  case_one_word_then_port();
  case_enabled_late();
  case_destination_modes();
  case_count_across_transfers();
  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
