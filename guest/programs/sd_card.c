/* The homebrew card's SD image ("kelvash_dldi.img") driven the way the R4
 * DLDI drivers drive it, under a little FAT code of its own:
 *   read, current drivers: 0xB9 with the sector's byte address, its status
 *        word polled until 0 (ready), then 0xBA without an address;
 *   read, older drivers:   the same, with 0xBA repeating the address;
 *   write:                 0xBB with the address, 128 words through the
 *        data port, then 0xBC's status word polled until 0.
 * It reads the boot sector, the first FAT, the root directory and the first
 * cluster of the file KELVASH.TXT (whose text it knows), alternating the two
 * read styles; then it writes a pattern over that cluster and over the
 * image's last sector and reads both back in both styles. Last, 0xB9 on the
 * sector just past the image must answer a non-zero status (never ready).
 *
 * values: the CRC-32 of the boot sector, the FAT, the root directory and
 * the file's sector as first read; the file's sector number; the last
 * sector's number; the status past the image. progress 1 when done. */
#include "kelvash_guest.h"


#define ROMCTRL_START 0x80000000u
#define ROMCTRL_DATA_READY 0x00800000u
/* The R4 drivers' control words: 512-byte read, one status word, write. */
#define ROMCTRL_READ 0xA1586000u
#define ROMCTRL_STATUS 0xA7586000u
#define ROMCTRL_WRITE 0xE1586000u
#define WAIT_LIMIT 200000u
#define STATUS_POLLS 64u

#define SECTOR_WORDS 128u
#define FILE_TEXT "Kelvash reads this file through its own SD card.\n"

static u32 sector[SECTOR_WORDS];
static u32 written[SECTOR_WORDS];

static void send(u8 opcode, u32 address, int with_address, u32 control) {
  if (!with_address) address = 0;
  REG_CARD_COMMAND0 = opcode | ((address >> 24) << 8) | (((address >> 16) & 0xFF) << 16) |
                      (((address >> 8) & 0xFF) << 24);
  REG_CARD_COMMAND1 = address & 0xFF;
  REG_ROMCTRL = control;
}

static u32 read_word(void) {
  for (u32 waited = 0; !(REG_ROMCTRL & ROMCTRL_DATA_READY) && waited < WAIT_LIMIT; waited++) {
  }
  return REG_CARD_DATA;
}

/* The status word of 0xB9 or 0xBC, polled until ready; the last one read. */
static u32 wait_ready(u8 opcode, u32 address) {
  u32 status = 0;
  for (u32 poll = 0; poll < STATUS_POLLS; poll++) {
    send(opcode, address, 1, ROMCTRL_STATUS);
    status = read_word();
    if (status == 0) break;
  }
  return status;
}

static void read_sector(u32 number, int older) {
  u32 address = number * 512;
  result_check(wait_ready(0xB9, address) == 0);
  send(0xBA, address, older, ROMCTRL_READ);
  for (u32 i = 0; i < SECTOR_WORDS; i++) sector[i] = read_word();
  result_check((REG_ROMCTRL & ROMCTRL_START) == 0);
}

static void write_sector(u32 number, const u32 *words) {
  u32 address = number * 512;
  send(0xBB, address, 1, ROMCTRL_WRITE);
  u32 sent = 0;
  for (u32 waited = 0; (REG_ROMCTRL & ROMCTRL_START) && waited < WAIT_LIMIT; waited++) {
    if (!(REG_ROMCTRL & ROMCTRL_DATA_READY) || sent == SECTOR_WORDS) continue;
    REG_CARD_DATA = words[sent++];
  }
  result_check(sent == SECTOR_WORDS);
  result_check(wait_ready(0xBC, address) == 0);
}

static u32 crc32(const u8 *bytes, u32 length) {
  u32 crc = 0xFFFFFFFFu;
  for (u32 i = 0; i < length; i++) {
    crc ^= bytes[i];
    for (u32 bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
  }
  return ~crc;
}

static const u8 *sector_bytes(void) { return (const u8 *)sector; }
static u32 byte_at(u32 offset) { return sector_bytes()[offset]; }
static u32 half_at(u32 offset) { return byte_at(offset) | (byte_at(offset + 1) << 8); }

static int names_match(u32 offset, const char *name) {
  for (u32 i = 0; i < 11; i++)
    if (byte_at(offset + i) != (u8)name[i]) return 0;
  return 1;
}

/* A pattern of the sector's own: a sector that lands elsewhere shows. */
static void make_pattern(u32 number) {
  u8 *bytes = (u8 *)written;
  for (u32 i = 0; i < 512; i++) bytes[i] = (u8)(number * 31 + i * 7 + 0x5A);
}

static int sector_is_pattern(void) {
  for (u32 i = 0; i < SECTOR_WORDS; i++)
    if (sector[i] != written[i]) return 0;
  return 1;
}

static void write_and_check(u32 number) {
  make_pattern(number);
  write_sector(number, written);
  read_sector(number, 0);
  result_check(sector_is_pattern());
  read_sector(number, 1);
  result_check(sector_is_pattern());
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SD_CARD);
  REG_IME = 0;
  REG_AUXSPICNT = 0x8000;

  read_sector(0, 0);
  result_check(half_at(510) == 0xAA55 && half_at(11) == 512);
  u32 reserved = half_at(14), fats = byte_at(16), root_entries = half_at(17);
  u32 total = half_at(19), fat_sectors = half_at(22), per_cluster = byte_at(13);
  result_value(crc32(sector_bytes(), 512));

  read_sector(reserved, 1);
  result_check(byte_at(0) == 0xF8);
  result_value(crc32(sector_bytes(), 512));

  u32 root = reserved + fats * fat_sectors;
  read_sector(root, 0);
  result_value(crc32(sector_bytes(), 512));
  u32 cluster = 0, size = 0;
  for (u32 entry = 0; entry < 16; entry++) {
    if (!names_match(entry * 32, "KELVASH TXT")) continue;
    cluster = half_at(entry * 32 + 26);
    size = half_at(entry * 32 + 28);
  }
  result_check(cluster >= 2 && size == sizeof(FILE_TEXT) - 1);

  u32 data = root + (root_entries * 32 + 511) / 512;
  u32 file_sector = data + (cluster - 2) * per_cluster;
  read_sector(file_sector, 1);
  result_value(crc32(sector_bytes(), 512));
  for (u32 i = 0; i < sizeof(FILE_TEXT) - 1; i++) result_check(byte_at(i) == (u8)FILE_TEXT[i]);
  result_value(file_sector);

  write_and_check(file_sector);
  write_and_check(total - 1);
  result_value(total - 1);

  /* The sector past the image cannot be read: its status never says ready. */
  result_value(wait_ready(0xB9, total * 512));

  result_progress(1);
  result_end();
  for (;;) bios_halt();
}
