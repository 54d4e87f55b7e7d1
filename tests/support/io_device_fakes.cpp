// Recording stand-ins for the card, slot-2, clock and SPI devices, linked
// only into the I/O tests (see tests/CMakeLists.txt): the other tests link
// the real devices, which define the same functions.
#include <cstdarg>

#include "gamecard.h"
#include "io_access.h"
#include "io_machine.h"
#include "rtc.h"
#include "spi_peripherals.h"
#include "system.h"

static void log_call(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void log_call(const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  io_machine_log.push_back(line);
}

// Game card, save chips, slot 2.
static u32 card_word = 0x11223344;

void gamecard_command(gamecard_struct *gamecard, u32 value) { log_call("gamecard_command 0x%x", value); }

u32 gamecard_read(gamecard_struct *gamecard) {
  gamecard_struct *card = gamecard;
  if (card->receive_length == 0)
    return 0;
  card->receive_length--;
  card->receive_address += 4;
  if (card->receive_length == 0 && (io_read16(nds_system.memory.arm9_io_registers, 0x1A0) & 0x4000))
    log_call("gamecard_read raised irq");
  return card_word++;
}

void gamecard_write(gamecard_struct *gamecard, u32 value) { log_call("gamecard_write 0x%x", value); }

void gamecard_stop(gamecard_struct *gamecard) { log_call("gamecard_stop"); }

u8 gba_backup_load(gba_gamepak_struct *gba, u32 address) {
  log_call("gba_backup_load 0x%x", address);
  return 0x5A;
}

void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value) {
  log_call("gba_backup_store 0x%x 0x%x", address, value);
}

// Clock and SPI bus.
u32 rtc_write(rtc_struct *rtc, u32 value) {
  log_call("rtc_write 0x%x", value);
  return value | 1;
}

void spi_control_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  log_call("spi_control_write 0x%x", value);
}

u32 spi_data_write(spi_peripherals_struct *spi_peripherals, u32 value) {
  log_call("spi_data_write 0x%x", value);
  return 0xA5;
}
