// Slot-1 game card: boot from the header, card bus, save chip, game database, slot 2.
#ifndef GAMECARD_H
#define GAMECARD_H

#include "common.h"

struct system_struct;

struct gamecard_struct {
  u32 game_code;
};

struct gba_gamepak_struct;
void initialize_gamecard(gamecard_struct *gamecard, system_struct *system);
void reset_gamecard(gamecard_struct *gamecard);
s32 load_nds(gamecard_struct *gamecard, const char *file_name);
void gamecard_load_program(gamecard_struct *gamecard);
void gamecard_close(gamecard_struct *gamecard);
void gba_backup_auto_save_step(gba_gamepak_struct *gba);

// The card bus: ROMCTRL starts, data-port reads and writes.
void gamecard_command(gamecard_struct *gamecard, u32 value);
u32 gamecard_read(gamecard_struct *gamecard);
void gamecard_write(gamecard_struct *gamecard, u32 value);
// The slot-2 cartridge's backup window.
u8 gba_backup_load(gba_gamepak_struct *gba, u32 address);
void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value);

struct mem_file_struct;
void gamecard_store_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                              u32 version);
void gamecard_load_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                             u32 version);

#endif
