// Finding the save chip of a game the database does not know, from the
// game's own commands (the chip kinds of GBATEK's DS Cartridge Backup).
//
// The address width tells the kinds apart: one byte for the 0.5 KB EEPROM,
// two for the 8 KB and 64 KB EEPROMs, three for the 128 KB EEPROM and the
// FLASH chips. Without a save file the chip is erased, so every read before
// the first write answers 0xFF whatever the kind; the first write shows the
// width (games write whole pages, or runs inside one page, from an aligned
// address), and that write is then placed where the chip would have put it.
// The size follows from the highest address used until the first save.
#include "backup.h"

#include <sys/stat.h>

struct backup_detect_kind_struct {
  u32 size;
  backup_type_enum type;
};

// Chips a save file's length names, raw or with its footer.
static const backup_detect_kind_struct backup_detect_kinds[] = {
    {0x200, BACKUP_TYPE_EEPROM},    {0x2000, BACKUP_TYPE_EEPROM},  {0x10000, BACKUP_TYPE_EEPROM},
    {0x20000, BACKUP_TYPE_EEPROM},  {0x40000, BACKUP_TYPE_FLASH},  {0x80000, BACKUP_TYPE_FLASH},
    {0x100000, BACKUP_TYPE_FLASH},  {0x200000, BACKUP_TYPE_FLASH}, {0x400000, BACKUP_TYPE_FLASH},
    {0x800000, BACKUP_TYPE_FLASH},
};

static const char *backup_detect_type_name(backup_type_enum type) {
  return type == BACKUP_TYPE_EEPROM ? "EEPROM" : "FLASH";
}

static void backup_detect_default_id(u8 jedec_id[4]) {
  backup_chip_choice_struct flash;
  backup_default_chip(&flash);
  memcpy(jedec_id, flash.jedec_id, 4);
}

// EEPROMs answer the JEDEC ID command with an open bus; a FLASH chip
// with ST's manufacturer and type (20h, 40h) and its capacity as a power
// of two (12h 256 KB, 13h 512 KB, 14h 1 MB), kept capacity first.
static void backup_detect_set_id(backup_type_enum type, u32 size, u8 jedec_id[4]) {
  if (type == BACKUP_TYPE_EEPROM) {
    memset(jedec_id, 0xFF, 4);
    return;
  }
  backup_detect_default_id(jedec_id);
  jedec_id[0] = (u8)__builtin_ctz(size);
}

s32 backup_detect_choice_from_file(const char *file_name, backup_chip_choice_struct *choice) {
  struct stat file_status;
  if (file_name == nullptr || stat(file_name, &file_status) != 0 || file_status.st_size == 0)
    return 0;
  u64 length = (u64)file_status.st_size;
  for (const backup_detect_kind_struct &kind : backup_detect_kinds) {
    if (length != kind.size && length != (u64)kind.size + BACKUP_FOOTER_SIZE) continue;
    choice->type = kind.type;
    choice->size = kind.size;
    backup_detect_set_id(kind.type, kind.size, choice->jedec_id);
    printf("Save file %s shows the save chip: %s, %x bytes\n", file_name,
           backup_detect_type_name(kind.type), kind.size);
    return 1;
  }
  return -1;
}

void backup_detect_choice_unknown(backup_chip_choice_struct *choice) {
  choice->type = BACKUP_TYPE_FLASH;
  choice->size = BACKUP_DETECT_SIZE_LIMIT;
  backup_detect_default_id(choice->jedec_id);
}

void backup_detect_start(backup_struct *backup) {
  backup->grows_to_fit = 1;
  backup->detect_phase = BACKUP_DETECT_KIND;
  backup->detect_flash_commands = 0;
  backup->detect_command = 0;
  backup->detect_length = 0;
  memset(backup->detect_highest, 0, sizeof(backup->detect_highest));
}

static bool backup_detect_is_read(u8 command) { return command == 0x03 || command == 0x0B; }

static bool backup_detect_is_data_command(u8 command) {
  return command == 0x02 || command == 0x03 || command == 0x0A || command == 0x0B;
}

bool backup_detect_transfer(backup_struct *backup, u8 value, u8 *reply) {
  if (backup->state == BACKUP_STATE_IDLE) {
    if (backup_detect_is_data_command(value)) {
      backup->detect_command = value;
      backup->detect_length = 0;
      // A state of its own: the bytes are only collected.
      backup->state = BACKUP_STATE_FLASH_PROGRAMMING;
      backup->mode = value;
      *reply = 0;
      return true;
    }
    if (value == 0xD8 || value == 0xDB) {
      // Erasing an erased chip changes nothing.
      backup->detect_flash_commands = 1;
      backup->state = BACKUP_STATE_IGNORING;
      *reply = 0;
      return true;
    }
    // Only FLASH chips sleep; the protocol itself serves the commands.
    if (value == 0xAB || value == 0xB9) backup->detect_flash_commands = 1;
    return false;
  }
  if (backup->detect_command == 0) return false;
  if (backup->detect_length < BACKUP_DETECT_BYTES)
    backup->detect_bytes[backup->detect_length] = value;
  backup->detect_length++;
  *reply = backup_detect_is_read(backup->detect_command) ? 0xFF : value;
  return true;
}

static u32 backup_detect_address(const backup_struct *backup, u32 width) {
  u32 address = 0;
  for (u32 i = 0; i < width; i++) address = (address << 8) | backup->detect_bytes[i];
  // The 0.5 KB EEPROM reaches its upper half with commands 0x0A and 0x0B.
  if (width == 1 && (backup->detect_command & 0x08)) address |= 0x100;
  return address;
}

static u32 backup_detect_largest_page(u32 width) { return width == 1 ? 16 : width == 2 ? 128 : 256; }

static bool backup_detect_power_of_two(u32 value) { return value != 0 && (value & (value - 1)) == 0; }

// How much a write of `length` bytes at `address` looks like a page write:
// it stays inside one page, its length is a power of two, and it starts
// aligned to that length.
static u32 backup_detect_write_score(u32 address, u32 length, u32 page) {
  u32 score = 0;
  if ((address % page) + length <= page) score += 4;
  if (backup_detect_power_of_two(length)) score += 2;
  u32 alignment = 1;
  while (alignment * 2 <= length && alignment * 2 <= page) alignment *= 2;
  if (address % alignment == 0) score += 1;
  return score;
}

// The address width that makes the first write a page write; ties go to the
// widths in the order the chips are common.
static u32 backup_detect_write_width(const backup_struct *backup) {
  static const u32 widths[3] = {2, 3, 1};
  u32 best_width = backup->detect_command == 0x0A ? 3 : 2;
  s32 best_score = -1;
  for (u32 width : widths) {
    // 0x0A writes the upper half of a 0.5 KB EEPROM or a FLASH page.
    if (backup->detect_command == 0x0A && width == 2) continue;
    if (backup->detect_length <= width) continue;
    u32 length = backup->detect_length - width;
    s32 score = (s32)backup_detect_write_score(backup_detect_address(backup, width), length,
                                               backup_detect_largest_page(width));
    if (score > best_score) {
      best_score = score;
      best_width = width;
    }
  }
  return best_width;
}

static void backup_detect_note_read(backup_struct *backup) {
  for (u32 width = 1; width <= 3; width++) {
    if (width == 2 && backup->detect_command == 0x0B) continue;
    // A FLASH fast read has a dummy byte after its address.
    u32 skipped = width + (width == 3 && backup->detect_command == 0x0B ? 1 : 0);
    if (backup->detect_length <= skipped) continue;
    u32 last = backup_detect_address(backup, width) + (backup->detect_length - skipped) - 1;
    if (last > backup->detect_highest[width]) backup->detect_highest[width] = last;
  }
}

// The first write: the width is known from here on, and the write lands as
// the chip would have placed it (wrapping inside its page).
static void backup_detect_place_write(backup_struct *backup, u32 width) {
  u32 page = backup_detect_largest_page(width);
  u32 address = backup_detect_address(backup, width);
  u32 length = backup->detect_length - width;
  u32 stored = backup->detect_length < BACKUP_DETECT_BYTES ? length : BACKUP_DETECT_BYTES - width;

  backup->address_bytes = (u8)width;
  // Until the size is known a three-byte chip serves every FLASH command,
  // which also covers what the 128 KB EEPROM does.
  backup->type = width == 3 ? BACKUP_TYPE_FLASH : BACKUP_TYPE_EEPROM;
  if (width == 3 && backup->detect_command == 0x0A) backup->detect_flash_commands = 1;
  if (width == 1) backup->address_mask = 0x1FF;
  for (u32 i = 0; i < stored; i++) {
    u32 target = ((address & ~(page - 1)) | ((address + i) & (page - 1))) & backup->address_mask;
    backup->data[target] = backup->detect_bytes[width + i];
    backup->dirty_page_bitmap[target >> 14] |= 1u << ((target >> 9) & 31);
    if (target > backup->detect_highest[width]) backup->detect_highest[width] = target;
  }
  backup->write_frame_counter = BACKUP_AUTO_SAVE_FRAMES;
  backup->detect_phase = BACKUP_DETECT_SIZE;
}

void backup_detect_note_command(backup_struct *backup, u8 command) {
  if (backup->address_bytes == 3 &&
      (command == 0x0A || command == 0x0B || command == 0xD8 || command == 0xDB))
    backup->detect_flash_commands = 1;
}

void backup_detect_note_address(backup_struct *backup, u32 address) {
  u32 width = backup->address_bytes & 3;
  if (address > backup->detect_highest[width]) backup->detect_highest[width] = address;
}

void backup_detect_deselect(backup_struct *backup) {
  if (backup->detect_phase != BACKUP_DETECT_KIND || backup->detect_command == 0) return;
  if (backup_detect_is_read(backup->detect_command))
    backup_detect_note_read(backup);
  else if (backup->detect_length > 0) {
    u32 width = backup_detect_write_width(backup);
    // A write released inside its address stores nothing and shows no
    // width: the chip never saw a whole address.
    if (backup->detect_length > width) backup_detect_place_write(backup, width);
  }
  backup->detect_command = 0;
  backup->detect_length = 0;
}

// Three address bytes and nothing past 128 KB without a FLASH command: the
// 128 KB EEPROM. FLASH chips start at 256 KB.
static u32 backup_detect_size(backup_struct *backup, u32 width) {
  u32 highest = backup->detect_highest[width];
  if (width == 1) return 0x200;
  if (width == 2) return highest < 0x2000 ? 0x2000 : 0x10000;
  if (!backup->detect_flash_commands && highest < 0x20000) return 0x20000;
  u32 size = 0x40000;
  while (size <= highest && size < BACKUP_DETECT_SIZE_LIMIT) size *= 2;
  return size;
}

void backup_detect_finish(backup_struct *backup) {
  if (backup->detect_phase != BACKUP_DETECT_SIZE) return;
  backup->detect_phase = BACKUP_DETECT_DONE;
  // A state loaded meanwhile brought a chip of its own: it stays.
  if (backup->address_mask != BACKUP_DETECT_SIZE_LIMIT - 1 && backup->address_mask != 0x1FF)
    return;
  u32 width = backup->address_bytes;
  u32 size = backup_detect_size(backup, width);
  if (width == 3) backup->type = size == 0x20000 ? BACKUP_TYPE_EEPROM : BACKUP_TYPE_FLASH;
  backup->address_mask = size - 1;
  backup->access_address &= backup->address_mask;
  backup_detect_set_id(backup->type, size, backup->jedec_id);
  // The file is new: it gets the chip's size and its footer.
  backup->fix_file_size = size + BACKUP_FOOTER_SIZE;
  backup->footer_written = 0;
  printf("Save chip found from the game's save commands: %s, %x bytes\n",
         backup_detect_type_name(backup->type), size);
}

// The size an address past the chip shows: the next one that holds it,
// within what chips of the same address width come in (two bytes: the 8 KB
// and 64 KB EEPROMs; three: the 128 KB EEPROM and FLASH chips up to 8 MB).
// 0 when no such chip holds it.
static u32 backup_detect_grown_size(const backup_struct *backup, u32 address) {
  u32 limit = backup->address_bytes == 2 ? 0x10000 : backup->address_bytes == 3 ? 0x800000 : 0;
  u32 size = backup->address_mask + 1;
  if (address >= limit) return 0;
  while (size <= address) size *= 2;
  return size;
}

void backup_detect_grow(backup_struct *backup, u32 address) {
  u32 old_size = backup->address_mask + 1;
  u32 size = backup_detect_grown_size(backup, address);
  if (size <= old_size) return;
  u8 *data = static_cast<u8 *>(realloc(backup->data, size));
  if (data == nullptr) {
    printf("ERROR: Couldn't grow the save chip to %x bytes; address %x wraps.\n", size, address);
    return;
  }
  memset(data + old_size, 0xFF, size - old_size);
  backup->data = data;
  backup->address_mask = size - 1;
  // Past 128 KB a three-byte chip is a FLASH chip, which names its new
  // capacity.
  if (backup->address_bytes == 3 && size > 0x20000) {
    backup->type = BACKUP_TYPE_FLASH;
    backup_detect_set_id(backup->type, size, backup->jedec_id);
  }
  // The file keeps the old contents at their offsets; it is extended to the
  // new size with the erased part and a footer that names the new chip.
  for (u32 address_of_page = old_size; address_of_page < size; address_of_page += BACKUP_PAGE_SIZE)
    backup->dirty_page_bitmap[address_of_page >> 14] |= 1u << ((address_of_page >> 9) & 31);
  backup->fix_file_size = size + BACKUP_FOOTER_SIZE;
  backup->footer_written = 0;
  backup->write_frame_counter = BACKUP_AUTO_SAVE_FRAMES;
  printf("Save chip grown to %s, %x bytes: the game addressed %x, past its %x bytes.\n",
         backup_detect_type_name(backup->type), size, address, old_size);
}
