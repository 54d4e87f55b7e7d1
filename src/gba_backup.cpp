// The slot-2 cartridge's save memory window: SRAM bytes and the FLASH
// command machine with its IDs, banks, erases and single-byte writes.
#include "gba_gamepak.h"

// Serves byte reads and writes of the slot-2 save memory. SRAM is reached directly, while FLASH
// writes drive a state machine held in flash_mode and flash_command_position: the prefix 0xAA,
// 0x55 moves the position from 0 to 2, the command byte picks a mode, and later writes act on it.
// Each change to the bytes restarts write_frame_counter, which delays the save to the file.
#define GBA_FLASH_128KB 0x20000

u8 gba_backup_load(gba_gamepak_struct *gba, u32 address) {
  if (gba->backup == nullptr) return 0xFF;
  // The mask wraps the address and needs a power-of-two size: with 32 KB, 0x8001 reads byte 1.
  if (gba->backup_type == GBA_BACKUP_TYPE_SRAM) return gba->backup[address & (gba->backup_size - 1)];
  if (gba->backup_type != GBA_BACKUP_TYPE_FLASH) return 0xFF;
  if (gba->flash_mode == GBA_BACKUP_FLASH_MODE_ID) {
    bool large = gba->backup_size == GBA_FLASH_128KB;
    if (address == 0)
      return large ? GBA_BACKUP_FLASH_MANUFACTURER_ID_MACRONIX
                   : GBA_BACKUP_FLASH_MANUFACTURER_ID_PANASONIC;
    if (address == 1)
      return large ? GBA_BACKUP_FLASH_DEVICE_ID_MACRONIX_128KB
                   : GBA_BACKUP_FLASH_DEVICE_ID_PANASONIC_64KB;
    return 0xFF;
  }
  // With bank 0x10000, address 0x1234 reads byte 0x11234 of a 128 KB chip.
  return gba->backup[((address & 0xFFFF) + gba->flash_bank) & (gba->backup_size - 1)];
}

static void gba_flash_command(gba_gamepak_struct *gba, u32 value) {
  u8 mode = gba->flash_mode;
  // Each command uses up its prefix, so the next one must send 0xAA and 0x55 again.
  gba->flash_command_position = 0;
  // A full erase takes two prefixed commands: 0x80 enters the erase mode, then 0x10 wipes the
  // chip.
  if (value == 0x10 && mode == GBA_BACKUP_FLASH_MODE_ERASE) {
    memset(gba->backup, 0xFF, gba->backup_size);
    gba->flash_mode = GBA_BACKUP_FLASH_MODE_IDLE;
    gba->write_frame_counter = GBA_AUTO_SAVE_FRAMES;
  } else if (mode == GBA_BACKUP_FLASH_MODE_IDLE) {
    if (value == 0x80) gba->flash_mode = GBA_BACKUP_FLASH_MODE_ERASE;
    if (value == 0x90) gba->flash_mode = GBA_BACKUP_FLASH_MODE_ID;
    if (value == 0xA0) gba->flash_mode = GBA_BACKUP_FLASH_MODE_WRITE;
    if (value == 0xB0 && gba->backup_size == GBA_FLASH_128KB)
      gba->flash_mode = GBA_BACKUP_FLASH_MODE_BANK_SWITCH;
  }
}

static void gba_flash_store(gba_gamepak_struct *gba, u32 address, u32 value) {
  if (value == 0xF0 && gba->flash_mode == GBA_BACKUP_FLASH_MODE_ID) {
    gba->flash_mode = GBA_BACKUP_FLASH_MODE_IDLE;
  } else if (address == 0x5555 && gba->flash_mode != GBA_BACKUP_FLASH_MODE_WRITE) {
    // Write mode skips this branch, so a data byte meant for 0x5555 is stored and not taken as a
    // command.
    if (value == 0xAA && gba->flash_command_position == 0) gba->flash_command_position = 1;
    else if (gba->flash_command_position == 2) gba_flash_command(gba, value);
  } else if (address == 0x2AAA && value == 0x55 && gba->flash_command_position == 1) {
    gba->flash_command_position = 2;
  } else if (gba->flash_mode == GBA_BACKUP_FLASH_MODE_ERASE && gba->flash_command_position == 2 &&
             value == 0x30) {
    // Sectors are 4 KB: bank 0x10000 and address 0x3000 erase 0x13000 to 0x13FFF.
    u32 sector = (gba->flash_bank + (address & 0xF000)) & (gba->backup_size - 1);
    memset(gba->backup + sector, 0xFF, 0x1000);
    gba->flash_mode = GBA_BACKUP_FLASH_MODE_IDLE;
    gba->flash_command_position = 0;
    gba->write_frame_counter = GBA_AUTO_SAVE_FRAMES;
  } else if (gba->flash_mode == GBA_BACKUP_FLASH_MODE_BANK_SWITCH &&
             gba->flash_command_position == 0 && address == 0) {
    gba->flash_bank = (value & 1) << 16;
    gba->flash_mode = GBA_BACKUP_FLASH_MODE_IDLE;
  } else if (gba->flash_mode == GBA_BACKUP_FLASH_MODE_WRITE && gba->flash_command_position == 0) {
    gba->backup[((address & 0xFFFF) + gba->flash_bank) & (gba->backup_size - 1)] = (u8)value;
    // One byte per command: the next byte needs the whole sequence again.
    gba->flash_mode = GBA_BACKUP_FLASH_MODE_IDLE;
    gba->write_frame_counter = GBA_AUTO_SAVE_FRAMES;
  }
}

void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value) {
  if (gba->backup == nullptr) return;
  if (gba->backup_type == GBA_BACKUP_TYPE_SRAM) {
    gba->backup[address & (gba->backup_size - 1)] = (u8)value;
    gba->write_frame_counter = GBA_AUTO_SAVE_FRAMES;
  } else if (gba->backup_type == GBA_BACKUP_TYPE_FLASH) {
    gba_flash_store(gba, address, value & 0xFF);
  }
}
