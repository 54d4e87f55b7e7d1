// Slot-1 game card: boot from the header, card bus, save chip, game database, slot 2.
#ifndef GAMECARD_H
#define GAMECARD_H

#include "common.h"

struct system_struct;

struct dma_struct;

// The card's serial save chip (members belong to the save-chip unit).
struct backup_struct {
  u32 state;
};

// The slot-2 cartridge (members belong to the slot-2 unit).
struct gba_gamepak_struct {
  u32 unused;
};

struct gamecard_struct {
  gba_gamepak_struct gba_gamepak;
  u64 dma_completion_timestamp;
  system_struct *system;
  u8 *io_region;
  dma_struct *dma_arm9;
  dma_struct *dma_arm7;
  u32 receive_address;
  u32 receive_length;
  backup_struct backup;
  u8 irq_scheduled;
};

void gamecard_command(gamecard_struct *gamecard, u32 value);
u32 gamecard_read(gamecard_struct *gamecard);
void gamecard_write(gamecard_struct *gamecard, u32 value);
u32 backup_transfer(backup_struct *backup, u32 value);
void backup_deselect(backup_struct *backup);
u8 gba_backup_load(gba_gamepak_struct *gba, u32 address);
void gba_backup_store(gba_gamepak_struct *gba, u32 address, u32 value);

#endif
