/* The card's save chip as games reach it: one byte each way through
 * AUXSPICNT and AUXSPIDATA, the chip select held until the last byte. The
 * chip's address width is SAVE_WIDTH (1: 0.5 KB EEPROM, 2: 8/64 KB EEPROM,
 * 3: 128 KB EEPROM and FLASH). */
#ifndef KELVASH_GUEST_AUXSPI_H
#define KELVASH_GUEST_AUXSPI_H

#include "kelvash_guest.h"

#define REG_AUXSPIDATA REG8(0x040001A2)
#define AUXSPICNT_SLOT_ENABLE 0x8000
#define AUXSPICNT_SERIAL 0x2000
#define AUXSPICNT_HOLD 0x0040
#define AUXSPICNT_BUSY 0x0080
#define AUXSPI_WAIT_LIMIT 100000

/* One byte each way; chip select is released after the last byte. */
static inline u8 spi_byte(u8 value, int last) {
  REG_AUXSPICNT = AUXSPICNT_SLOT_ENABLE | AUXSPICNT_SERIAL | (last ? 0 : AUXSPICNT_HOLD);
  REG_AUXSPIDATA = value;
  for (u32 waited = 0; (REG_AUXSPICNT & AUXSPICNT_BUSY) && waited < AUXSPI_WAIT_LIMIT; waited++) {
  }
  return REG_AUXSPIDATA;
}

/* The 0.5 KB EEPROM reaches addresses 0x100-0x1FF with its own commands. */
static inline u8 command_for(u8 command, u32 address) {
  if (SAVE_WIDTH == 1 && address >= 0x100) return command | 0x08;
  return command;
}

static inline void send_address(u32 address) {
  for (u32 i = SAVE_WIDTH; i > 0; i--) spi_byte((u8)(address >> (8 * (i - 1))), 0);
}

static inline u8 read_status(void) {
  spi_byte(0x05, 0);
  return spi_byte(0, 1);
}

static inline void chip_read(u32 address, u8 *dest, u32 length) {
  spi_byte(command_for(0x03, address), 0);
  send_address(address);
  for (u32 i = 0; i < length; i++) dest[i] = spi_byte(0, i == length - 1);
}

#endif
