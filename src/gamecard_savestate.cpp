// The card's save-state section, with the slot-2 FLASH command state and the
// save chip's protocol section.
#include "gamecard.h"

#include "mem_file.h"

// Copies the card's fields to and from a state as a plain run of values with no tags or lengths,
// so the store and the load must name the same fields in the same order and with the same sizes.
// Fields added later sit behind version checks, and a load skips those that an older state lacks.
// The save chip's section comes last on both sides.
void gamecard_store_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                              u32 version) {
  gba_gamepak_struct *gba = &gamecard->gba_gamepak;
  mem_file_write(savestate_file, &gamecard->receive_address, 4);
  mem_file_write(savestate_file, &gamecard->receive_length, 4);
  mem_file_write(savestate_file, &gamecard->read_value, 4);
  // Writes the fields the given version has, as the load reads them.
  if (version >= 4) mem_file_write(savestate_file, &gamecard->dma_completion_timestamp, 8);
  if (version >= 5) mem_file_write(savestate_file, &gamecard->irq_scheduled, 1);
  if (version >= 8) {
    mem_file_write(savestate_file, &gamecard->nand_base_address, 4);
    mem_file_write(savestate_file, &gamecard->nand_seek_address, 4);
    mem_file_write(savestate_file, &gamecard->nand_mode, 1);
    mem_file_write(savestate_file, &gamecard->nand_write_enable, 1);
  }
  if (version >= 10) mem_file_write(savestate_file, &gamecard->chip_id, 4);
  // Just the FLASH command state is kept for slot 2: neither the bytes of its save memory nor the
  // auto-save countdown is stored.
  if (version >= 12) {
    mem_file_write(savestate_file, &gba->flash_bank, 4);
    mem_file_write(savestate_file, &gba->flash_mode, 1);
    mem_file_write(savestate_file, &gba->flash_command_position, 1);
  }
  backup_store_savestate(&gamecard->backup, savestate_file);
}

void gamecard_load_savestate(gamecard_struct *gamecard, mem_file_struct *savestate_file,
                             u32 version) {
  gba_gamepak_struct *gba = &gamecard->gba_gamepak;
  mem_file_read(savestate_file, &gamecard->receive_address, 4);
  mem_file_read(savestate_file, &gamecard->receive_length, 4);
  mem_file_read(savestate_file, &gamecard->read_value, 4);
  // Cleared before the version checks, so that a state without these fields leaves no timestamp or
  // interrupt flag from the session it replaces.
  gamecard->dma_completion_timestamp = 0;
  gamecard->irq_scheduled = 0;
  if (version >= 4) mem_file_read(savestate_file, &gamecard->dma_completion_timestamp, 8);
  if (version >= 5) mem_file_read(savestate_file, &gamecard->irq_scheduled, 1);
  if (version >= 8) {
    mem_file_read(savestate_file, &gamecard->nand_base_address, 4);
    mem_file_read(savestate_file, &gamecard->nand_seek_address, 4);
    mem_file_read(savestate_file, &gamecard->nand_mode, 1);
    mem_file_read(savestate_file, &gamecard->nand_write_enable, 1);
  }
  // Stays 0 after loading a state older than version 10.
  gamecard->chip_id = 0;
  if (version >= 10) mem_file_read(savestate_file, &gamecard->chip_id, 4);
  if (version >= 12) {
    // The bank is a byte offset, 0 or 0x10000, not a bank number; the mask below turns a stored
    // 0x30000 into 0x10000.
    mem_file_read(savestate_file, &gba->flash_bank, 4);
    mem_file_read(savestate_file, &gba->flash_mode, 1);
    mem_file_read(savestate_file, &gba->flash_command_position, 1);
    // A state from another cartridge cannot point the window past 128 KB.
    gba->flash_bank &= 0x10000;
  }
  backup_load_savestate(&gamecard->backup, savestate_file);
}
