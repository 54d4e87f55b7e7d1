// Slot-1 game card: boot from the header, card bus, save chip, game database,
// cheat directory and the slot-2 cartridge beside it.
#ifndef GAMECARD_H
#define GAMECARD_H

#include "common.h"
#include "backup.h"
#include "cheat.h"
#include "game_database.h"
#include "gba_gamepak.h"

#pragma GCC visibility push(hidden)
struct system_struct;
struct nds_file_struct;
struct dma_struct;
struct mem_file_struct;

enum gamecard_receive_type_enum : u8 {
  GAMECARD_RECEIVE_TYPE_DUMMY = 0,
  GAMECARD_RECEIVE_TYPE_CHIP_ID = 1,
  GAMECARD_RECEIVE_TYPE_DATA = 2,
  GAMECARD_RECEIVE_TYPE_DATA_EMPTY = 3,
  GAMECARD_RECEIVE_TYPE_DLDI_DATA = 4,
  GAMECARD_RECEIVE_TYPE_DLDI_FIXED = 5,
  GAMECARD_RECEIVE_TYPE_DATA_NAND = 6,
  GAMECARD_RECEIVE_TYPE_NAND_STATUS = 7,
};

// Card registers in the ARM9 I/O array.
#define ARM_IO_AUXSPICNT 0x1A0
#define ARM_IO_ROMCTRL 0x1A4
#define ARM_IO_GAMECARD_COMMAND 0x1A8
#define ARM_IO_EXMEMCNT 0x204
#define ARM_IO_GAMECARD_RECEIVE 0x04100010

// EXMEMCNT bit 11 of the ARM9 hands the card (its registers, data port, DMA
// and transfer interrupt) to the ARM7; `arm9_io` is the ARM9's I/O array.
#define EXMEMCNT_CARD_ARM7 0x800
static inline bool gamecard_owned_by_arm7(const u8 *arm9_io) {
  return arm9_io[ARM_IO_EXMEMCNT + 1] & (EXMEMCNT_CARD_ARM7 >> 8);
}

#define GAMECARD_HEADER_SIZE 0x200
#define GAMECARD_HOMEBREW_GAME_CODE 0x23232323
#define GAMECARD_CYCLES_PER_WORD 40

struct gamecard_struct {
  game_database_struct game_database;
  cheat_directory_struct cheat_directory;
  gba_gamepak_struct gba_gamepak;
  u64 dma_completion_timestamp;
  system_struct *system;
  nds_file_struct *nds_file;
  u8 *io_region;
  u32 rom_read_mask;
  u32 game_code;
  s32 dldi_file_fd;
  u32 dldi_write_count;
  dma_struct *dma_arm9;
  dma_struct *dma_arm7;
  u32 chip_id;
  u32 receive_address;
  u32 receive_length;
  backup_struct backup;
  u8 *backup_data;
  u32 read_value;
  u32 nand_base_address;
  u32 nand_seek_address;
  u8 receive_type;
  u8 irq_scheduled;
  u8 nand_mode;
  u8 nand_write_enable;
  // A read or write of the homebrew image failed in the running sector.
  u8 dldi_failed;
};

// Start-up, reset, loading and closing a game (gamecard.cpp).
void initialize_gamecard(gamecard_struct *gamecard, system_struct *system);
void reset_gamecard(gamecard_struct *gamecard);
s32 load_nds(gamecard_struct *gamecard, const char *file_name);
// From the first load on, a fault while touching the mapped game file ends
// the program with a line naming the file (gamecard_fault.cpp).
void gamecard_watch_file_faults(gamecard_struct *gamecard, const char *file_name);
void gamecard_close(gamecard_struct *gamecard);
game_database_entry_struct *gamecard_database_entry_for_file(gamecard_struct *gamecard,
                                                             const char *file_name);

// Booting the loaded game from its header (gamecard_boot.cpp).
s32 gamecard_load_program(gamecard_struct *gamecard);
// Checks the header's binaries against the image and guest RAM; prints what
// is wrong and returns -1 when they cannot be copied as they stand.
s32 gamecard_check_header(const u8 *header, u32 image_size, u32 present_size);
// The card ROM address mask for an image of `size` bytes.
u32 gamecard_rom_mask(u8 capacity, u32 size, u32 ignore_gamecard_limit);
u32 gamecard_chip_id(u32 rom_read_mask);

// The card bus (gamecard_bus.cpp).
void gamecard_command(gamecard_struct *gamecard, u32 value);
u32 gamecard_read(gamecard_struct *gamecard);
void gamecard_write(gamecard_struct *gamecard, u32 value);
// A ROMCTRL store with bit 31 clear during a transfer: it ends, and the data
// port has nothing more to give.
void gamecard_stop(gamecard_struct *gamecard);
void gamecard_store_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                              u32 version);
void gamecard_load_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                             u32 version);

// Formats a path into `buffer`; a path that does not fit is refused with a
// message (-1) instead of being cut into the name of another file.
s32 gamecard_build_path(char *buffer, u32 size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Writes a pending slot-2 save (load_nds and gamecard_close).
void gamecard_write_pending_gba_save(gamecard_struct *gamecard);

// The slot-2 cartridge's backup window.
u8 gba_backup_load(gba_gamepak_struct *gba, u32 address);
void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value);


#pragma GCC visibility pop
#endif
