/* The save chip's command set as GBATEK gives it (DS Cartridge Backup, DS
 * Firmware Serial Flash Memory), on one chip kind chosen at build time:
 *   SAVE_WIDTH  address bytes (1: 0.5 KB EEPROM, 2: 8/64 KB EEPROM,
 *               3: FLASH)
 *   SAVE_PAGE   the chip's page size
 * The chip is erased when the program starts (the test gives it no file).
 *
 * values: 0 the status (RDSR) at start, 1 the three RDID bytes (first one
 * highest), 2 the status after WREN, 3 after WRDI, 4 after a page write,
 * 5 after WRSR 0xFF without WREN, 6 after WREN and WRSR 0xFF, 7 after WREN
 * and WRSR 0; FLASH only (else 0): 8 a byte programmed (PP) over a written
 * one, 9 the same byte after Page Write, 10 the status after deep
 * power-down, WREN and the release command. Checks: a write without WREN
 * changes nothing, a write with it reads back, a write that runs past its
 * page's end wraps to the page's start and leaves the next page alone, and
 * the chip asleep answers no read. progress 1 when done. */
#include "kelvash_guest_auxspi.h"

#define WREN 0x06
#define WRDI 0x04
#define RDSR 0x05
#define WRSR 0x01
#define RDID 0x9F
#define READ 0x03
#define WRITE 0x02 /* EEPROM write, FLASH page program */
#define PAGE_WRITE 0x0A
#define SLEEP 0xB9
#define WAKE 0xAB

static void command(u8 value) { spi_byte(value, 1); }

static u32 read_id(void) {
  spi_byte(RDID, 0);
  u32 id = spi_byte(0, 0) << 16;
  id |= spi_byte(0, 0) << 8;
  return id | spi_byte(0, 1);
}

static void write_status(u8 value) {
  spi_byte(WRSR, 0);
  spi_byte(value, 1);
}

static void chip_write(u8 opcode, u32 address, const u8 *source, u32 length) {
  spi_byte(command_for(opcode, address), 0);
  send_address(address);
  for (u32 i = 0; i < length; i++) spi_byte(source[i], i == length - 1);
}

static u8 pattern_byte(u32 i) { return (u8)(i * 13 + 0x21); }

static u8 page[2 * SAVE_PAGE];
static u8 source[SAVE_PAGE];

static int all_bytes(const u8 *bytes, u32 length, u8 value) {
  for (u32 i = 0; i < length; i++)
    if (bytes[i] != value) return 0;
  return 1;
}

/* Page 0 with and without the write-enable latch. */
static void check_write_enable(void) {
  for (u32 i = 0; i < SAVE_PAGE; i++) source[i] = pattern_byte(i);
  chip_write(WRITE, 0, source, SAVE_PAGE);
  chip_read(0, page, SAVE_PAGE);
  result_check(all_bytes(page, SAVE_PAGE, 0xFF));
  command(WREN);
  chip_write(WRITE, 0, source, SAVE_PAGE);
  result_value(read_status());
  chip_read(0, page, SAVE_PAGE);
  int same = 1;
  for (u32 i = 0; i < SAVE_PAGE; i++) same &= page[i] == source[i];
  result_check(same);
}

/* A full page's bytes from the middle of the second page: the second half
 * lands at that page's start, the third page stays erased. */
static void check_page_wrap(void) {
  u32 start = SAVE_PAGE + SAVE_PAGE / 2;
  for (u32 i = 0; i < SAVE_PAGE; i++) source[i] = pattern_byte(i + 7);
  command(WREN);
  chip_write(WRITE, start, source, SAVE_PAGE);
  chip_read(SAVE_PAGE, page, 2 * SAVE_PAGE);
  int wrapped = 1;
  for (u32 i = 0; i < SAVE_PAGE; i++) wrapped &= page[(i + SAVE_PAGE / 2) % SAVE_PAGE] == source[i];
  result_check(wrapped);
  result_check(all_bytes(page + SAVE_PAGE, SAVE_PAGE, 0xFF));
}

static void check_status_writes(void) {
  write_status(0xFF);
  result_value(read_status());
  command(WREN);
  write_status(0xFF);
  result_value(read_status());
  command(WREN);
  write_status(0x00);
  result_value(read_status());
  command(WRDI);
}

#if SAVE_WIDTH == 3
/* Page Program only clears bits; Page Write replaces. */
static u32 program_byte(u8 opcode, u8 value) {
  command(WREN);
  chip_write(opcode, 3 * SAVE_PAGE, &value, 1);
  chip_read(3 * SAVE_PAGE, page, 1);
  return page[0];
}

static void check_flash(void) {
  program_byte(PAGE_WRITE, 0xF0);
  result_value(program_byte(WRITE, 0x3C));
  result_value(program_byte(PAGE_WRITE, 0x0F));
  /* Asleep, the chip takes nothing but the release command. */
  command(SLEEP);
  command(WREN);
  chip_read(0, page, 4);
  result_check(!(page[0] == pattern_byte(0) && page[1] == pattern_byte(1)));
  command(WAKE);
  result_value(read_status());
  chip_read(0, page, 2);
  result_check(page[0] == pattern_byte(0) && page[1] == pattern_byte(1));
}
#endif

int main(void) {
  result_begin(KELVASH_PROGRAM_SAVE_PROTOCOL);
  REG_IME = 0;
  result_value(read_status());
  result_value(read_id());
  command(WREN);
  result_value(read_status());
  command(WRDI);
  result_value(read_status());
  check_write_enable();
  check_page_wrap();
  check_status_writes();
#if SAVE_WIDTH == 3
  check_flash();
#else
  for (u32 i = 0; i < 3; i++) result_value(0);
#endif
  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
