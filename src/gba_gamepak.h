// Slot-2 GBA cartridge: its ROM in the ARM9's slot-2 area and its SRAM or
// FLASH save memory with the ".sav" file.
#ifndef GBA_GAMEPAK_H
#define GBA_GAMEPAK_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct gamecard_struct;

enum gba_backup_type_enum : u8 {
  GBA_BACKUP_TYPE_NONE = 0,
  GBA_BACKUP_TYPE_SRAM = 1,
  GBA_BACKUP_TYPE_EEPROM = 2,
  GBA_BACKUP_TYPE_FLASH = 3,
};

enum gba_backup_flash_mode_enum : u8 {
  GBA_BACKUP_FLASH_MODE_IDLE = 0,
  GBA_BACKUP_FLASH_MODE_ERASE = 1,
  GBA_BACKUP_FLASH_MODE_ID = 2,
  GBA_BACKUP_FLASH_MODE_WRITE = 3,
  GBA_BACKUP_FLASH_MODE_BANK_SWITCH = 4,
};

#define GBA_BACKUP_FLASH_MANUFACTURER_ID_PANASONIC 0x32
#define GBA_BACKUP_FLASH_DEVICE_ID_PANASONIC_64KB 0x1B
#define GBA_BACKUP_FLASH_MANUFACTURER_ID_MACRONIX 0xC2
#define GBA_BACKUP_FLASH_DEVICE_ID_MACRONIX_128KB 0x09

#define GBA_ROM_MINIMUM_SIZE 0x800000
#define GBA_AUTO_SAVE_FRAMES 60

// The size a ROM is padded to: GBA_ROM_MINIMUM_SIZE, which the slot-2
// mapping needs. The fuzz target lowers it: padding 8 MB for every input
// would be nearly all of its work.
extern u32 gba_rom_minimum_size;

struct gba_gamepak_struct {
  char backup_path[1024];
  u8 *rom_data;
  u8 *backup;
  u32 rom_size;
  u32 backup_size;
  u32 flash_bank;
  u32 write_frame_counter;
  u8 backup_type;
  u8 flash_mode;
  u8 flash_command_position;
  u8 loaded;
};

s32 gamecard_load_gba(gamecard_struct *gamecard, const char *gba_file_name);
// Reads the ROM at `rom_path` (padded to the minimum size), finds its save
// type and reads the ".sav" at gba->backup_path; -1 when the ROM cannot be read.
s32 gba_gamepak_load(gba_gamepak_struct *gba, const char *rom_path, const char *name);
void gba_unload(gba_gamepak_struct *gba);
// Finds the save type by its marker in the first `scan_size` bytes of the
// ROM (the file's own bytes: the padding after them holds no marker).
void gba_scan_save(gba_gamepak_struct *gba, u32 scan_size);
u8 gba_backup_load(gba_gamepak_struct *gba, u32 address);
void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value);
void gba_backup_auto_save_step(gba_gamepak_struct *gba);
// Writes the save memory now; -1 when the file could not be written whole.
s32 gba_backup_save(gba_gamepak_struct *gba);

#pragma GCC visibility pop
#endif
