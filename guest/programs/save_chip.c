/* Talks to the card's save chip as games do, through AUXSPICNT and
 * AUXSPIDATA: status read, reads, write enable, page writes, waiting for
 * the write to finish. The chip kind is chosen at build time:
 *   SAVE_WIDTH     address bytes (1: 0.5 KB EEPROM, 2: 8/64 KB EEPROM,
 *                  3: 128 KB EEPROM and FLASH)
 *   SAVE_PAGE      bytes per page write
 *   SAVE_TOP       address of the last page of the chip
 *   SAVE_WRITE     the page write command (0x02, or 0x0A for FLASH)
 *   SAVE_WAIT      (optional) frames between the first and the last page
 *                  write: the emulator saves the first page (and settles
 *                  the chip's size) before the last one is written
 * The first run finds the chip erased and writes a pattern into its first
 * and last pages; a later run finds the pattern and checks it. A run that
 * finds only the first page writes the last one.
 *
 * values[0]: 1 when the pattern was written, 2 when it was found, 3 when
 * the chip held anything else, 4 when the last page was added; values[1]:
 * the chip's status byte. */
#include "kelvash_guest_auxspi.h"

#define STATUS_WRITE_IN_PROGRESS 0x01
#define WAIT_LIMIT 100000

#define RESULT_WRITTEN 1
#define RESULT_FOUND 2
#define RESULT_OTHER 3
#define RESULT_COMPLETED 4

static void chip_write(u32 address, const u8 *source, u32 length) {
  spi_byte(0x06, 1);
  spi_byte(command_for(SAVE_WRITE, address), 0);
  send_address(address);
  for (u32 i = 0; i < length; i++) spi_byte(source[i], i == length - 1);
  for (u32 waited = 0; (read_status() & STATUS_WRITE_IN_PROGRESS) && waited < WAIT_LIMIT; waited++) {
  }
}

/* Differs between pages 32 KB apart, so a write that wraps shows. */
static u8 pattern_byte(u32 address) {
  return (u8)(address * 7 + (address >> 8) * 13 + SAVE_WIDTH * 16 + 3);
}

static void wait_frames(u32 frames) {
  for (u32 i = 0; i < frames; i++) {
    while (REG_VCOUNT != 192) {
    }
    while (REG_VCOUNT == 192) {
    }
  }
}

/* RESULT_FOUND when the page holds the pattern, RESULT_WRITTEN when it is
 * erased, else RESULT_OTHER. */
static u32 examine_page(u32 address) {
  u8 page[SAVE_PAGE];
  u32 pattern = 1, erased = 1;
  chip_read(address, page, SAVE_PAGE);
  for (u32 i = 0; i < SAVE_PAGE; i++) {
    if (page[i] != pattern_byte(address + i)) pattern = 0;
    if (page[i] != 0xFF) erased = 0;
  }
  return pattern ? RESULT_FOUND : erased ? RESULT_WRITTEN : RESULT_OTHER;
}

static void write_page(u32 address) {
  u8 page[SAVE_PAGE];
  for (u32 i = 0; i < SAVE_PAGE; i++) page[i] = pattern_byte(address + i);
  chip_write(address, page, SAVE_PAGE);
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SAVE_CHIP);
  REG_IME = 0;
  u8 status = read_status();
  u32 first = examine_page(0);
#ifdef SAVE_WAIT
  /* Until it gets that far the game never looks at the last page. */
  u32 last = first == RESULT_WRITTEN ? RESULT_WRITTEN : examine_page(SAVE_TOP);
#else
  u32 last = examine_page(SAVE_TOP);
#endif
  u32 outcome = (first == last) ? first : RESULT_OTHER;
  if (first == RESULT_FOUND && last == RESULT_WRITTEN) outcome = RESULT_COMPLETED;
  if (outcome == RESULT_WRITTEN || outcome == RESULT_COMPLETED) {
    if (outcome == RESULT_WRITTEN) write_page(0);
#ifdef SAVE_WAIT
    wait_frames(SAVE_WAIT);
#endif
    write_page(SAVE_TOP);
    /* What was written reads back at once. */
    result_check(examine_page(0) == RESULT_FOUND);
    result_check(examine_page(SAVE_TOP) == RESULT_FOUND);
  }
  result_check(outcome != RESULT_OTHER);
  result_value(outcome);
  result_value(status);
  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
