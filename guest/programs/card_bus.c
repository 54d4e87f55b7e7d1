/* The card bus as a game drives it, on the CPU that holds the card: a
 * command the card does not serve (KEY2 mode: it answers zeros), then ROM
 * reads of every ROMCTRL block size, by the data port and by card DMA,
 * transfers started by 8-bit and 16-bit ROMCTRL stores, a transfer stopped
 * half way by a store with bit 31 clear, and the chip ID (0xB8), which must
 * be the one the boot left at 0x027FF800. The ARM9 runs its round first,
 * then hands the card to the ARM7 (EXMEMCNT bit 11) and shows that its own
 * card accesses no longer reach the card; the ARM7 runs the same round.
 *
 * The ROM is this image: the ARM9 binary sits at card address 0x8000 and
 * is loaded at 0x02000000, and its first 4 KB never change (code and the
 * table below), so main RAM holds what the card must deliver. A read stays
 * inside the 4 KB block it starts in.
 *
 * values (each CPU): for the unknown command and then block sizes 0-7, by
 * data port: words read; then the same by DMA: words moved; then the words
 * read after an 8-bit and after a 16-bit start, the words read before the
 * stop, and the chip ID. progress = 2 when both rounds ran. */
#include "kelvash_guest.h"


#define AUXSPICNT_SLOT_ENABLE 0x8000
#define AUXSPICNT_TRANSFER_IRQ 0x4000
#define ROMCTRL_START 0x80000000u
#define ROMCTRL_DATA_READY 0x00800000u
/* Reset released, normal clock and gaps; block size in bits 24-26. */
#define ROMCTRL_BASE 0x20586000u
#define IRQ_CARD_TRANSFER (1u << 19)
#define EXMEMCNT_CARD_ARM7 0x0800

#ifdef KELVASH_ARM9
#define DMA_START_CARD (5u << 27)
#else
#define DMA_START_CARD (2u << 28)
#endif
#define DMA_SOURCE_FIXED (2u << 23)
#define DMA_REPEAT (1u << 25)

#define ROM_BASE 0x8000u
#define RAM_IMAGE ((const volatile u32 *)0x02000000)
#define UNKNOWN_COMMAND 0x3C /* KEY1 activation: the card does not serve it */
#define STOP_AFTER 16
#define BOOT_CHIP_ID REG32(0x027FF800)
#define WAIT_LIMIT 400000

/* The two CPUs' turns, in main RAM beside the result blocks. */
#define MAILBOX REG32(0x027FF200)
#define TURN_ARM7 1
#define TURN_DONE 2

/* Keeps the first 4 KB of the ARM9 binary constant whatever the code size
 * (read-only data follows the code; main checks it so that it stays). */
const u32 constant_filler[1024] = {1};

static u32 buffer[0x1000 + 1];

static u32 block_words(u32 size) {
  if (size == 0) return 0;
  if (size == 7) return 1;
  return (0x100u << size) / 4;
}

static void latch_command(u32 opcode, u32 address) {
  REG_CARD_COMMAND0 = opcode | ((address >> 24) << 8) | (((address >> 16) & 0xFF) << 16) |
                      (((address >> 8) & 0xFF) << 24);
  REG_CARD_COMMAND1 = address & 0xFF;
}

static void send_command(u32 opcode, u32 address, u32 size) {
  latch_command(opcode, address);
  REG_ROMCTRL = ROMCTRL_START | ROMCTRL_BASE | (size << 24);
}

/* What word i of a transfer must be: an unknown command answers KEY2
 * mode's zeros. */
static u32 expected_word(u32 opcode, u32 i) {
  if (opcode != 0xB7) return 0;
  return RAM_IMAGE[i & 0x3FF];
}

/* The transfer has ended: ROMCTRL idle without data, the interrupt flag
 * set (it is checked and acknowledged here). */
static void check_finished(void) {
  u32 waited = 0;
  while (!(REG_IF & IRQ_CARD_TRANSFER) && waited < WAIT_LIMIT) waited++;
  result_check((REG_ROMCTRL & (ROMCTRL_START | ROMCTRL_DATA_READY)) == 0);
  result_check((REG_IF & IRQ_CARD_TRANSFER) != 0);
  REG_IF = IRQ_CARD_TRANSFER;
}

/* Reads until the card says the block is over; returns the words read. */
static u32 drain_port(u32 opcode, u32 size) {
  u32 words = 0, wrong = 0, waited = 0;
  while ((REG_ROMCTRL & ROMCTRL_START) && waited < WAIT_LIMIT) {
    if (!(REG_ROMCTRL & ROMCTRL_DATA_READY)) {
      waited++;
      continue;
    }
    if (REG_CARD_DATA != expected_word(opcode, words)) wrong++;
    words++;
  }
  result_check(wrong == 0);
  result_check(words == block_words(size));
  check_finished();
  /* Nothing is left to read. */
  result_check(REG_CARD_DATA == 0);
  return words;
}

static u32 read_by_port(u32 opcode, u32 size) {
  send_command(opcode, ROM_BASE, size);
  return drain_port(opcode, size);
}

/* ROMCTRL written in bytes or halfwords: the store that sets bit 31 starts
 * the transfer, those before it only set the register up. */
static u32 read_after_narrow_start(u32 width) {
  u32 control = ROMCTRL_START | ROMCTRL_BASE | (1u << 24);
  latch_command(0xB7, ROM_BASE);
  if (width == 8) {
    for (u32 i = 0; i < 3; i++) REG8(0x040001A4 + i) = (u8)(control >> (8 * i));
    result_check((REG_ROMCTRL & ROMCTRL_START) == 0);
    REG8(0x040001A7) = (u8)(control >> 24);
  } else {
    REG16(0x040001A4) = (u16)control;
    result_check((REG_ROMCTRL & ROMCTRL_START) == 0);
    REG16(0x040001A6) = (u16)(control >> 16);
  }
  return drain_port(0xB7, 1);
}

/* A ROMCTRL store with bit 31 clear ends the running transfer: the port
 * has no more data. Returns the words read before. */
static u32 stop_midway(void) {
  u32 words = 0, wrong = 0, waited = 0;
  send_command(0xB7, ROM_BASE, 1);
  while (words < STOP_AFTER && waited < WAIT_LIMIT) {
    if (!(REG_ROMCTRL & ROMCTRL_DATA_READY)) {
      waited++;
      continue;
    }
    if (REG_CARD_DATA != expected_word(0xB7, words)) wrong++;
    words++;
  }
  REG_ROMCTRL = ROMCTRL_BASE | (1u << 24);
  result_check(wrong == 0);
  result_check((REG_ROMCTRL & (ROMCTRL_START | ROMCTRL_DATA_READY)) == 0);
  for (u32 i = 0; i < 4; i++) result_check(REG_CARD_DATA == 0);
  REG_IF = IRQ_CARD_TRANSFER;
  return words;
}

/* The chip ID, four bytes repeated; the boot left the same word in RAM. */
static u32 read_chip_id(void) {
  u32 waited = 0;
  send_command(0xB8, 0, 7);
  while (!(REG_ROMCTRL & ROMCTRL_DATA_READY) && waited < WAIT_LIMIT) waited++;
  u32 id = REG_CARD_DATA;
  check_finished();
  result_check(id == BOOT_CHIP_ID);
  return id;
}

/* Card DMA as GBATEK gives it: fixed source at the data port, one word per
 * request, repeating; switched off afterwards. Returns the words moved. */
static u32 read_by_dma(u32 opcode, u32 size) {
  u32 expected = block_words(size), words = 0, wrong = 0;
  for (u32 i = 0; i <= 0x1000; i++) buffer[i] = ~expected_word(opcode, i);
  REG_DMA3SAD = 0x04100010;
  REG_DMA3DAD = (u32)buffer;
  REG_DMA3CNT = DMA_ENABLE | DMA_START_CARD | DMA_32BIT | DMA_SOURCE_FIXED | DMA_REPEAT | 1;
  send_command(opcode, ROM_BASE, size);
  check_finished();
  REG_DMA3CNT = 0;
  /* Each word starts as the complement of what the card would put there:
   * the words moved end at the last one that changed. */
  for (u32 i = 0; i <= 0x1000; i++)
    if (buffer[i] != ~expected_word(opcode, i)) words = i + 1;
  for (u32 i = 0; i < words; i++)
    if (buffer[i] != expected_word(opcode, i)) wrong++;
  result_check(wrong == 0);
  result_check(words == expected);
  return words;
}

static void card_round(void) {
  result_check(*(const volatile u32 *)&constant_filler[0] == 1);
  /* Byte stores reach the same AUXSPICNT as halfword stores and word loads. */
  REG_AUXSPICNT = 0;
  REG8(0x040001A1) = (AUXSPICNT_SLOT_ENABLE | AUXSPICNT_TRANSFER_IRQ) >> 8;
  result_check((REG32(0x040001A0) & 0xFFFF) == (AUXSPICNT_SLOT_ENABLE | AUXSPICNT_TRANSFER_IRQ));
  REG_AUXSPICNT = AUXSPICNT_SLOT_ENABLE | AUXSPICNT_TRANSFER_IRQ;
  REG_IF = IRQ_CARD_TRANSFER;
  result_value(read_by_port(UNKNOWN_COMMAND, 1));
  for (u32 size = 0; size < 8; size++) result_value(read_by_port(0xB7, size));
  result_value(read_by_dma(UNKNOWN_COMMAND, 1));
  for (u32 size = 0; size < 8; size++) result_value(read_by_dma(0xB7, size));
  result_value(read_after_narrow_start(8));
  result_value(read_after_narrow_start(16));
  result_value(stop_midway());
  result_value(read_chip_id());
}

#ifdef KELVASH_ARM9
/* While the ARM7 holds the card, the ARM9's stores to its registers and
 * its data port reach nothing: no transfer starts, AUXSPICNT keeps its
 * value and the port reads 0. */
static void check_card_elsewhere(void) {
  u16 control = REG_AUXSPICNT;
  REG_AUXSPICNT = control ^ 0x0003;
  REG8(0x040001A0) = (u8)(control ^ 0x0003);
  result_check(REG_AUXSPICNT == control);
  send_command(0xB7, ROM_BASE, 1);
  result_check((REG_ROMCTRL & ROMCTRL_START) == 0);
  REG8(0x040001A7) = (ROMCTRL_START | ROMCTRL_BASE | (1u << 24)) >> 24;
  result_check((REG_ROMCTRL & ROMCTRL_START) == 0);
  result_check(REG_CARD_DATA == 0);
}
#endif

int main(void) {
#ifdef KELVASH_ARM9
  MAILBOX = 0;
  result_begin(KELVASH_PROGRAM_CARD_BUS);
  REG_IME = 0;
  REG_EXMEMCNT = REG_EXMEMCNT & ~EXMEMCNT_CARD_ARM7;
  card_round();
  result_progress(1);
  REG_EXMEMCNT = REG_EXMEMCNT | EXMEMCNT_CARD_ARM7;
  REG_IF = IRQ_CARD_TRANSFER;
  check_card_elsewhere();
  MAILBOX = TURN_ARM7;
  while (MAILBOX != TURN_DONE) bios_wait_by_loop(100);
  /* The ARM7's transfers raised nothing here. */
  result_check((REG_IF & IRQ_CARD_TRANSFER) == 0);
  REG_EXMEMCNT = REG_EXMEMCNT & ~EXMEMCNT_CARD_ARM7;
  result_progress(2);
  result_end();
#else
  result_begin(KELVASH_PROGRAM_CARD_BUS);
  REG_IME = 0;
  while (MAILBOX != TURN_ARM7) bios_wait_by_loop(100);
  card_round();
  result_progress(2);
  result_end();
  MAILBOX = TURN_DONE;
#endif
  for (;;) bios_halt();
}
