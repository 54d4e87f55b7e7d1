// Serial save chip (EEPROM, FLASH, NAND save area) over a byte buffer, with
// its ".dsv" save file: the raw chip image followed by a 122-byte footer.
#ifndef BACKUP_H
#define BACKUP_H

#include "common.h"

#pragma GCC visibility push(hidden)
enum backup_type_enum : u32 {
  BACKUP_TYPE_NONE = 0,
  BACKUP_TYPE_FLASH = 1,
  BACKUP_TYPE_EEPROM = 2,
  BACKUP_TYPE_NAND = 3,
};

enum backup_state_enum : u8 {
  BACKUP_STATE_IDLE = 0,
  BACKUP_STATE_GET_ADDRESS = 1,
  BACKUP_STATE_GET_JEDEC_ID = 2,
  BACKUP_STATE_GET_STATUS = 3,
  BACKUP_STATE_SET_STATUS = 4,
  BACKUP_STATE_READING = 5,
  BACKUP_STATE_WRITING = 6,
  BACKUP_STATE_FLASH_GET_READ_DUMMY = 7,
  BACKUP_STATE_FLASH_ERASING = 8,
  BACKUP_STATE_FLASH_PROGRAMMING = 9,
  BACKUP_STATE_FLASH_SLEEPING = 10,
  BACKUP_STATE_GET_CODE_AA = 11,
  // A command the chip refuses (a write without the write-enable latch) or
  // has finished with: the bytes up to the next chip select are ignored.
  BACKUP_STATE_IGNORING = 12,
};
// Status register: write in progress (always 0 here, writes take no time)
// and the write-enable latch.
#define BACKUP_STATUS_WRITE_ENABLE 0x02

enum backup_command_enum : u16 {
  BACKUP_COMMAND_EEPROM_SET_STATUS = 0x01,
  BACKUP_COMMAND_FLASH_PAGE_PROGRAM = 0x02,
  BACKUP_COMMAND_EEPROM_WRITE = 0x02,
  BACKUP_COMMAND_READ = 0x03,
  BACKUP_COMMAND_WRITE_DISABLE = 0x04,
  BACKUP_COMMAND_READ_STATUS = 0x05,
  BACKUP_COMMAND_WRITE_ENABLE = 0x06,
  BACKUP_COMMAND_READ_CODE_AA = 0x08,
  BACKUP_COMMAND_FLASH_PAGE_WRITE = 0x0A,
  BACKUP_COMMAND_EEPROM_WRITE_HIGH = 0x0A,
  BACKUP_COMMAND_FLASH_READ_FAST = 0x0B,
  BACKUP_COMMAND_EEPROM_READ_HIGH = 0x0B,
  BACKUP_COMMAND_READ_JEDEC_ID = 0x9F,
  BACKUP_COMMAND_FLASH_EXIT_SLEEP = 0xAB,
  BACKUP_COMMAND_FLASH_ENTER_SLEEP = 0xB9,
  BACKUP_COMMAND_FLASH_ERASE_SECTOR = 0xD8,
  BACKUP_COMMAND_FLASH_ERASE_PAGE = 0xDB,
  BACKUP_COMMAND_EEPROM_WRITE_ALT = 0x102,
  BACKUP_COMMAND_EEPROM_WRITE_HIGH_ALT = 0x10A,
  BACKUP_COMMAND_EEPROM_READ_HIGH_ALT = 0x10B,
};

#define BACKUP_PAGE_SIZE 512
#define BACKUP_BITMAP_WORDS 2048
// The dirty-page bitmap covers 2048 words * 32 pages * 512 bytes.
#define BACKUP_MAX_SIZE (BACKUP_BITMAP_WORDS * 32 * BACKUP_PAGE_SIZE)
#define BACKUP_FOOTER_SIZE 122
#define BACKUP_AUTO_SAVE_FRAMES 60
#define BACKUP_DEFAULT_SIZE 0x80000
// The chip of a game the database does not know, while it is being found:
// as large as the largest chip found that way.
#define BACKUP_DETECT_SIZE_LIMIT 0x100000
// A page of the largest page size and its address and dummy bytes.
#define BACKUP_DETECT_BYTES (4 + 256)

struct backup_struct {
  u32 dirty_page_bitmap[BACKUP_BITMAP_WORDS];
  char file_path[1024];
  backup_type_enum type;
  u32 access_address;
  u32 address_mask;
  u32 fix_file_size;
  u8 *data;
  u8 jedec_id[4];
  u32 write_frame_counter;
  u16 mode;
  u8 state;
  u8 status;
  u8 address_bytes;
  u8 state_step;
  u8 firmware;
  u8 footer_written;
  // The loaded file held a save of another size than the chip: its original
  // is kept as "<file>.bak" (or a numbered copy) before the first rewrite.
  u8 keep_original_copy;
  // A chip the game database does not name is found from the game's own
  // commands (backup_detect.cpp): BACKUP_DETECT_* below.
  u8 detect_phase;
  // The chip's size was found without the database (from the game's first
  // commands or from its save file's length): a command that addresses past
  // it grows it instead of wrapping.
  u8 grows_to_fit;
  // A command only FLASH chips know (erase, sleep) has been sent.
  u8 detect_flash_commands;
  // The read or write command running while the kind is unknown, 0 when none.
  u8 detect_command;
  // Bytes after that command so far, and the first ones of them.
  u32 detect_length;
  u8 detect_bytes[BACKUP_DETECT_BYTES];
  // Highest address used, for each address width 1-3 (index = width).
  u32 detect_highest[4];
};

enum backup_detect_phase_enum : u8 {
  BACKUP_DETECT_DONE = 0,
  // Nothing written yet: the chip reads as erased whatever its kind.
  BACKUP_DETECT_KIND = 1,
  // The address width is known; the size follows from the highest address
  // used until the first save.
  BACKUP_DETECT_SIZE = 2,
};

// A save chip choice: what the card boot sets the chip up with.
struct backup_chip_choice_struct {
  backup_type_enum type;
  u32 size;
  u8 jedec_id[4];
};

void initialize_backup(backup_struct *backup, backup_type_enum backup_type,
                       u8 *data, u32 size, const char *data_file_name);
void reset_backup(backup_struct *backup);
u8 backup_transfer(backup_struct *backup, u8 value);
void backup_deselect(backup_struct *backup);
void backup_nand_set_position(backup_struct *backup, u32 position);
u32 backup_nand_read(backup_struct *backup);
void backup_nand_write(backup_struct *backup, u32 value);
s32 backup_save(backup_struct *backup);
void backup_auto_save_step(backup_struct *backup);
struct mem_file_struct;
// The chip's protocol section of a save state (9 bytes).
void backup_store_savestate(backup_struct *backup, mem_file_struct *savestate_file);
void backup_load_savestate(backup_struct *backup, mem_file_struct *savestate_file);

// Save sizes the chip can hold: a power of two within the dirty-page bitmap.
bool backup_size_is_valid(u32 size);
// The 512 KB flash with JEDEC ID 13 40 20 00 that unknown games get.
void backup_default_chip(backup_chip_choice_struct *choice);
// Checks a database's save size; a size the chip cannot hold falls back to
// the default chip with a message. Returns 0, or -1 when it fell back.
s32 backup_check_chip_choice(backup_chip_choice_struct *choice);

// The contents block's fields ahead of the chip's bytes.
#define BACKUP_DATA_SAVESTATE_HEADER_SIZE 13

struct mem_file_struct;
// The chip's protocol section, inside the card's save-state section.
void backup_store_savestate(backup_struct *backup, mem_file_struct *savestate_file);
void backup_load_savestate(backup_struct *backup, mem_file_struct *savestate_file);
// The chip's contents block of a save state. A loader first checks a block
// against the bytes actually there (its size, or -1 after a message); the
// checked block is then loaded, the chip's buffer reallocated when the
// state's chip has another size (-1 when that fails, the chip unchanged).
void backup_data_store_savestate(backup_struct *backup, mem_file_struct *savestate_file);
s32 backup_data_savestate_size(const u8 *block, u32 available);
s32 backup_data_load_savestate(backup_struct *backup, mem_file_struct *savestate_file);

// Save-chip detection (backup_detect.cpp). A ".dsv" whose length shows the
// chip (raw, or with its footer) gives the choice at once: 1, with a
// message. 0 when there is no such file (or it is empty): the chip is then
// set up with the detection choice and `backup_detect_start`. -1 when the
// file holds something else.
s32 backup_detect_choice_from_file(const char *file_name, backup_chip_choice_struct *choice);
void backup_detect_choice_unknown(backup_chip_choice_struct *choice);
void backup_detect_start(backup_struct *backup);
// While the kind is unknown the detection serves the bytes; returns whether
// it did (with the reply in *reply).
bool backup_detect_transfer(backup_struct *backup, u8 value, u8 *reply);
// Once the width is known: a command, and an address the game reached.
void backup_detect_note_command(backup_struct *backup, u8 command);
void backup_detect_note_address(backup_struct *backup, u32 address);
// Chip select released: a finished read or write command is examined.
void backup_detect_deselect(backup_struct *backup);
// The size becomes final (at the first save): the highest address used so
// far decides it, with a message.
void backup_detect_finish(backup_struct *backup);
// A chip that grows to fit: an address past its end makes it the next size
// that holds the address (contents kept, the new part erased, the file
// rewritten at that size at the next save).
void backup_detect_grow(backup_struct *backup, u32 address);

// Copies of save files kept before a rewrite of another size: "<file>.bak",
// then "<file>.bak2" up to this number.
#define BACKUP_ORIGINAL_COPIES 99
// The name for a copy of the save file as it is now: 0 with a free name,
// 1 with the name of an existing copy that holds the same bytes, -1 when
// every name holds another save.
s32 backup_original_copy_path(const char *file_path, char *copy_path, u32 size);

// The footer bytes for a chip (exposed for tests and tools).
void backup_build_footer(const backup_struct *backup, u8 footer[BACKUP_FOOTER_SIZE]);

#pragma GCC visibility pop
#endif
