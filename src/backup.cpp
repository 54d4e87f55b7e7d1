// The save chip's serial protocol: one byte in, one byte out per transfer,
// plus the NAND word access that the card bus uses.
#include "backup.h"

static void backup_mark_dirty(backup_struct *backup, u32 address) {
  // Masking keeps every bit inside the chip's own pages, whatever the guest
  // sent as an address.
  address &= backup->address_mask;
  backup->dirty_page_bitmap[address >> 14] |= 1u << ((address >> 9) & 31);
}

static void backup_arm_auto_save(backup_struct *backup) {
  backup->write_frame_counter = BACKUP_AUTO_SAVE_FRAMES;
}

void reset_backup(backup_struct *backup) {
  backup->write_frame_counter = 0;
  backup->access_address = 0;
  backup->state = BACKUP_STATE_IDLE;
}

// Deep power-down outlasts the chip select: the next select's first byte
// is looked at for the release command.
void backup_deselect(backup_struct *backup) {
  if (backup->detect_phase != BACKUP_DETECT_DONE) backup_detect_deselect(backup);
  if (backup->state == BACKUP_STATE_FLASH_SLEEPING) {
    backup->state_step = 0;
    return;
  }
  backup->state = BACKUP_STATE_IDLE;
}

static bool backup_is_small_eeprom(const backup_struct *backup) {
  return backup->type == BACKUP_TYPE_EEPROM && backup->address_mask == 0x1FF;
}

// Commands that change the chip (GBATEK, DS Cartridge Backup and DS Firmware
// Serial Flash Memory): each needs the write-enable latch and clears it.
static bool backup_is_write_command(const backup_struct *backup, u8 value) {
  if (backup->type == BACKUP_TYPE_FLASH)
    return value == 0x02 || value == 0x0A || value == 0xD8 || value == 0xDB;
  if (backup->type != BACKUP_TYPE_EEPROM) return false;
  return value == BACKUP_COMMAND_EEPROM_SET_STATUS || value == BACKUP_COMMAND_EEPROM_WRITE ||
         (value == BACKUP_COMMAND_EEPROM_WRITE_HIGH && backup_is_small_eeprom(backup));
}

// RDSR: FLASH chips have only the write-enable latch and the busy bit; the
// 0.5 KB EEPROM reads its four unused bits as ones, the larger EEPROMs (and
// FRAM) as zeros beside their write-protect and SRWD bits.
static u8 backup_status_reply(const backup_struct *backup) {
  if (backup->type != BACKUP_TYPE_EEPROM) return backup->status & 0x03;
  if (backup_is_small_eeprom(backup)) return 0xF0 | (backup->status & 0x0F);
  return backup->status & 0x8F;
}

// WRSR changes only the write-protect bits and, where the chip has it, SRWD.
static void backup_write_status(backup_struct *backup, u8 value) {
  u8 writable = backup_is_small_eeprom(backup) ? 0x0C : 0x8C;
  backup->status = (u8)((backup->status & ~writable) | (value & writable));
}

// The bytes of a page write stay in their page: past its end they wrap to
// its start. 0 where writes do not wrap (FRAM, chips still being found).
static u32 backup_page_size(const backup_struct *backup) {
  if (backup->type == BACKUP_TYPE_FLASH) return 256;
  if (backup->type != BACKUP_TYPE_EEPROM) return 0;
  switch (backup->address_mask + 1) {
    case 0x200: return 16;
    case 0x2000: return 32;
    case 0x10000: return 128;
    case 0x20000: return 256;
    default: return 0;
  }
}

static void backup_start_command(backup_struct *backup, u8 value) {
  u16 mode = value;
  u8 state = BACKUP_STATE_IDLE;

  switch (value) {
    case BACKUP_COMMAND_READ: state = BACKUP_STATE_GET_ADDRESS; break;
    case BACKUP_COMMAND_WRITE_DISABLE: backup->status &= ~BACKUP_STATUS_WRITE_ENABLE; break;
    case BACKUP_COMMAND_READ_STATUS: state = BACKUP_STATE_GET_STATUS; break;
    case BACKUP_COMMAND_WRITE_ENABLE: backup->status |= BACKUP_STATUS_WRITE_ENABLE; break;
    case BACKUP_COMMAND_READ_CODE_AA: state = BACKUP_STATE_GET_CODE_AA; break;
    case BACKUP_COMMAND_READ_JEDEC_ID: state = BACKUP_STATE_GET_JEDEC_ID; break;
    default:
      if (backup->type == BACKUP_TYPE_FLASH) {
        switch (value) {
          case 0x02: case 0x0A: case 0x0B: case 0xD8: case 0xDB:
            state = BACKUP_STATE_GET_ADDRESS;
            break;
          case BACKUP_COMMAND_FLASH_ENTER_SLEEP: state = BACKUP_STATE_FLASH_SLEEPING; break;
          default: break;
        }
      } else if (value == BACKUP_COMMAND_EEPROM_SET_STATUS) {
        state = BACKUP_STATE_SET_STATUS;
      } else if (value == BACKUP_COMMAND_EEPROM_WRITE) {
        state = BACKUP_STATE_GET_ADDRESS;
        mode = BACKUP_COMMAND_EEPROM_WRITE_ALT;
      } else if ((value == 0x0A || value == 0x0B) && backup->address_mask == 0x1FF) {
        // The 512-byte EEPROM reaches its upper half with these commands.
        state = BACKUP_STATE_GET_ADDRESS;
        mode = value | 0x100;
      }
      break;
  }
  backup->mode = mode;
  backup->state = state;
  // Entering deep power-down: the rest of this chip select is ignored.
  backup->state_step = state == BACKUP_STATE_FLASH_SLEEPING ? 1 : 0;
  backup->access_address = 0;
}

static void backup_erase(backup_struct *backup, u32 start, u32 length) {
  u32 chip_size = backup->address_mask + 1;
  if (start >= chip_size) return;
  if (length > chip_size - start) length = chip_size - start;
  memset(backup->data + start, 0xFF, length);
  for (u32 offset = 0; offset < length; offset += BACKUP_PAGE_SIZE)
    backup_mark_dirty(backup, start + offset);
  backup_arm_auto_save(backup);
}

static void backup_address_complete(backup_struct *backup) {
  if (backup->access_address > backup->address_mask && backup->grows_to_fit &&
      backup->detect_phase == BACKUP_DETECT_DONE)
    backup_detect_grow(backup, backup->access_address);
  backup->access_address &= backup->address_mask;
  backup->state_step = 0;
  u32 address = backup->access_address;

  switch (backup->mode) {
    case 0x02: case 0x0A: case BACKUP_COMMAND_EEPROM_WRITE_ALT:
      backup->state = BACKUP_STATE_WRITING;
      backup_arm_auto_save(backup);
      break;
    case BACKUP_COMMAND_READ: backup->state = BACKUP_STATE_READING; break;
    case 0x0B: backup->state = BACKUP_STATE_FLASH_GET_READ_DUMMY; break;
    case BACKUP_COMMAND_EEPROM_WRITE_HIGH_ALT:
      backup->access_address = (address | 0x100) & backup->address_mask;
      backup->state = BACKUP_STATE_WRITING;
      backup_arm_auto_save(backup);
      break;
    case BACKUP_COMMAND_EEPROM_READ_HIGH_ALT:
      backup->access_address = (address | 0x100) & backup->address_mask;
      backup->state = BACKUP_STATE_READING;
      break;
    case BACKUP_COMMAND_FLASH_ERASE_SECTOR:
      backup_erase(backup, address & ~0xFFFFu, 0x10000);
      backup->state = BACKUP_STATE_IGNORING;
      break;
    case BACKUP_COMMAND_FLASH_ERASE_PAGE:
      // Only 256 bytes are erased, but the whole 512-byte file page is
      // marked so that it is written back.
      backup_erase(backup, address & ~0xFFu, 0x100);
      backup->state = BACKUP_STATE_IGNORING;
      break;
    default: break;
  }
}

u8 backup_transfer(backup_struct *backup, u8 value) {
  // A card without a chip answers like an open bus.
  if (backup->data == nullptr) return 0xFF;
  if (backup->state == BACKUP_STATE_IDLE && backup_is_write_command(backup, value)) {
    // Without the latch the chip ignores the whole command.
    if (!(backup->status & BACKUP_STATUS_WRITE_ENABLE)) {
      backup->mode = value;
      backup->state = BACKUP_STATE_IGNORING;
      backup->state_step = 0;
      return 0;
    }
    backup->status &= ~BACKUP_STATUS_WRITE_ENABLE;
  }
  if (backup->detect_phase == BACKUP_DETECT_KIND) {
    u8 reply;
    if (backup_detect_transfer(backup, value, &reply)) return reply;
  }
  switch (backup->state) {
    case BACKUP_STATE_IDLE:
      if (backup->detect_phase == BACKUP_DETECT_SIZE) backup_detect_note_command(backup, value);
      backup_start_command(backup, value);
      return 0;

    case BACKUP_STATE_FLASH_SLEEPING:
      // Asleep, the chip ignores everything but the release command sent as
      // the first byte of a chip select.
      if (backup->state_step == 0 && value == BACKUP_COMMAND_FLASH_EXIT_SLEEP)
        backup->state = BACKUP_STATE_IGNORING;
      backup->state_step = 1;
      return value;

    case BACKUP_STATE_GET_ADDRESS:
      backup->access_address = (backup->access_address << 8) | value;
      backup->state_step++;
      if (backup->state_step >= backup->address_bytes) backup_address_complete(backup);
      return value;

    case BACKUP_STATE_GET_JEDEC_ID: {
      // Manufacturer, device type, capacity: the ID is kept lowest byte
      // (capacity) first. EEPROMs have none and answer an open bus.
      u8 reply = backup->type == BACKUP_TYPE_EEPROM ? 0xFF : backup->jedec_id[2 - backup->state_step];
      backup->state_step = (backup->state_step + 1) % 3;
      return reply;
    }

    case BACKUP_STATE_GET_STATUS: return backup_status_reply(backup);

    case BACKUP_STATE_SET_STATUS:
      backup_write_status(backup, value);
      backup->state = BACKUP_STATE_IGNORING;
      return value;

    case BACKUP_STATE_READING: {
      if (backup->detect_phase == BACKUP_DETECT_SIZE)
        backup_detect_note_address(backup, backup->access_address);
      u8 reply = backup->data[backup->access_address & backup->address_mask];
      backup->access_address = (backup->access_address + 1) & backup->address_mask;
      return reply;
    }

    case BACKUP_STATE_WRITING: {
      if (backup->detect_phase == BACKUP_DETECT_SIZE)
        backup_detect_note_address(backup, backup->access_address);
      u32 address = backup->access_address & backup->address_mask;
      backup_mark_dirty(backup, address);
      // FLASH Page Program only clears bits; Page Write and EEPROMs replace.
      // (A chip still being found may be a 128 KB EEPROM: it replaces.)
      if (backup->mode == BACKUP_COMMAND_FLASH_PAGE_PROGRAM && backup->type == BACKUP_TYPE_FLASH &&
          backup->detect_phase == BACKUP_DETECT_DONE)
        backup->data[address] &= value;
      else
        backup->data[address] = value;
      u32 page = backup_page_size(backup);
      u32 next = page ? (address & ~(page - 1)) | ((address + 1) & (page - 1)) : address + 1;
      backup->access_address = next & backup->address_mask;
      return value;
    }

    case BACKUP_STATE_FLASH_GET_READ_DUMMY:
      backup->state = BACKUP_STATE_READING;
      return value;

    case BACKUP_STATE_GET_CODE_AA:
      backup->state_step = 0;
      return 0xAA;

    default: return value;
  }
}

void backup_nand_set_position(backup_struct *backup, u32 position) {
  backup->access_address = position & backup->address_mask;
}

u32 backup_nand_read(backup_struct *backup) {
  u32 value = 0;
  if (backup->data == nullptr) return 0xFFFFFFFF;
  for (u32 i = 0; i < 4; i++)
    value |= (u32)backup->data[(backup->access_address + i) & backup->address_mask] << (i * 8);
  backup->access_address = (backup->access_address + 4) & backup->address_mask;
  return value;
}

void backup_nand_write(backup_struct *backup, u32 value) {
  if (backup->data == nullptr) return;
  backup_mark_dirty(backup, backup->access_address);
  for (u32 i = 0; i < 4; i++)
    backup->data[(backup->access_address + i) & backup->address_mask] = (u8)(value >> (i * 8));
  backup_arm_auto_save(backup);
  backup->access_address = (backup->access_address + 4) & backup->address_mask;
}

void backup_auto_save_step(backup_struct *backup) {
  if (backup->write_frame_counter == 0) return;
  backup->write_frame_counter--;
  if (backup->write_frame_counter == 0 && backup->file_path[0] != 0) backup_save(backup);
}

bool backup_size_is_valid(u32 size) {
  return size != 0 && (size & (size - 1)) == 0 && size <= BACKUP_MAX_SIZE;
}

void backup_default_chip(backup_chip_choice_struct *choice) {
  choice->type = BACKUP_TYPE_FLASH;
  choice->size = BACKUP_DEFAULT_SIZE;
  choice->jedec_id[0] = 0x13;
  choice->jedec_id[1] = 0x40;
  choice->jedec_id[2] = 0x20;
  choice->jedec_id[3] = 0x00;
}

s32 backup_check_chip_choice(backup_chip_choice_struct *choice) {
  if (choice->type == BACKUP_TYPE_NONE || backup_size_is_valid(choice->size)) return 0;
  printf("Invalid save size %x in game database. Using 512KB flash just to be safe.\n",
         choice->size);
  backup_default_chip(choice);
  return -1;
}
