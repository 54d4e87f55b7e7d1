// The card's side of the card bus: the 8-byte commands latched in the card
// command registers, the running transfer's data words, data-port writes,
// the transfer-complete interrupt and the card's save-state section.
#include "gamecard.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cpu.h"
#include "dma.h"
#include "log_repeat.h"
#include "mem_file.h"
#include "nds_file.h"
#include "system.h"

#define ROMCTRL_BUSY 0x80000000u
#define ROMCTRL_DATA_READY 0x00800000u
#define AUXSPICNT_TRANSFER_IRQ 0x4000
#define DLDI_SECTOR_SIZE 512
// Any non-zero status word keeps the driver from taking the sector as done.
#define DLDI_STATUS_FAILED 0xFFFFFFFFu

static u32 io_read32(const u8 *io, u32 offset) {
  u32 value;
  memcpy(&value, io + offset, 4);
  return value;
}

static void io_write32(u8 *io, u32 offset, u32 value) { memcpy(io + offset, &value, 4); }

static bool gamecard_arm7_owns(const gamecard_struct *gamecard) {
  return gamecard_owned_by_arm7(gamecard->io_region);
}

static cpu_struct *gamecard_owner_cpu(gamecard_struct *gamecard) {
  system_struct *system = gamecard->system;
  return gamecard_arm7_owns(gamecard) ? &system->cpu_arm7 : &system->cpu_arm9;
}

// Raised from inside a guest access: running code must notice it at once.
static void gamecard_raise_interrupt(gamecard_struct *gamecard) {
  cpu_struct *cpu = gamecard_owner_cpu(gamecard);
  cpu_raise_interrupt(cpu, ARM_CPU_IRQ_GAMECARD_TRANSFER_COMPLETE);
  if (cpu->active_interrupts) cpu->alert_flags |= CPU_ALERT_CHECK_INTERRUPTS;
}

// ROMCTRL bits 24-26: the words a transfer delivers (none, 0x200 << (n - 1)
// bytes, or one word for 7).
static u32 block_size_words(u32 romctrl) {
  u32 size = (romctrl >> 24) & 7;
  if (size == 0) return 0;
  if (size == 7) return 1;
  return (0x100u << size) / 4;
}

static u64 arm9_current_cycle(system_struct *system) {
  return system->global_cycles + system->cycles_to_next_event -
         (s64)system->cpu_arm9.cycles_remaining;
}

static u32 command_address(const u8 *command) {
  return ((u32)command[1] << 24) | (command[2] << 16) | (command[3] << 8) | command[4];
}

static void start_rom_read(gamecard_struct *gamecard, u32 address) {
  u32 offset = address & gamecard->rom_read_mask;
  // The secure area cannot be read after boot: it mirrors 0x8000-0x81FF.
  if (offset < 0x8000) offset = 0x8000 + (offset & 0x1FF);
  gamecard->receive_address = offset;
  gamecard->receive_type = GAMECARD_RECEIVE_TYPE_DATA;
  if (gamecard->nds_file == nullptr || offset >= gamecard->nds_file->size_trimmed) {
    gamecard->receive_type = GAMECARD_RECEIVE_TYPE_DATA_EMPTY;
    gamecard->read_value = 0xFF;
  }
}

static void start_fixed(gamecard_struct *gamecard, u8 type, u32 value) {
  gamecard->receive_type = type;
  gamecard->read_value = value;
}

// After boot the card is in KEY2 mode, where a command it does not serve
// (anything but data reads and the chip ID, or a device that is missing)
// answers an endless stream of KEY2-encrypted zeros: zeros once decrypted.
static void start_unknown(gamecard_struct *gamecard) {
  start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_DUMMY, 0);
}

static bool dldi_open(const gamecard_struct *gamecard) { return gamecard->dldi_file_fd >= 0; }

// Whether the image holds the whole sector at `address`; a sector it does
// not hold is reported, and the card's status word then never reads ready,
// so the driver cannot take anything as the sector's data.
// Images of real SD cards are 2 GB and more: sizes and offsets are taken
// 64 bits wide (the plain 32-bit calls fail on such a file or cannot reach
// past 2 GB).
static bool dldi_sector_present(gamecard_struct *gamecard, u32 address) {
  struct stat64 image;
  if (fstat64(gamecard->dldi_file_fd, &image) == 0 &&
      (u64)address + DLDI_SECTOR_SIZE <= (u64)image.st_size)
    return true;
  // A driver retries the sector without end (and its file system may ask
  // for many more past a short image).
  static log_repeat_struct missing_sector_message;
  log_repeat_printf(&missing_sector_message,
                    "ERROR: DLDI read failed: sector at byte %x is not in kelvash_dldi.img.\n", address);
  return false;
}

// The homebrew card's commands, as the R4 drivers send them: 0xB9 names the
// sector to read and returns a status word (0 = ready); 0xBA then streams
// it. Current drivers send 0xBA without an address, older ones repeat the
// sector's: a non-zero address is taken, else the sector 0xB9 named
// (`receive_address`, saved with the machine). 0xBB names the sector to
// write and takes 128 words through the data port; 0xBC returns the
// write's status word.
static void start_dldi(gamecard_struct *gamecard, u8 opcode, u32 address) {
  switch (opcode) {
    case 0xB9:
      gamecard->receive_address = address;
      start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_DLDI_FIXED,
                  dldi_sector_present(gamecard, address) ? 0 : DLDI_STATUS_FAILED);
      break;
    case 0xBA:
      if (address != 0) gamecard->receive_address = address;
      gamecard->receive_type = GAMECARD_RECEIVE_TYPE_DLDI_DATA;
      gamecard->dldi_failed = 0;
      break;
    case 0xBB:
      gamecard->receive_address = address;
      gamecard->dldi_write_count = DLDI_SECTOR_SIZE / 4;
      gamecard->dldi_failed = 0;
      start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_DLDI_FIXED, 0);
      break;
    default:
      start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_DLDI_FIXED,
                  gamecard->dldi_failed ? DLDI_STATUS_FAILED : 0);
      break;
  }
}

static u32 nand_status(gamecard_struct *gamecard) {
  if (gamecard->nand_mode) return gamecard->nand_write_enable ? 0x30303030 : 0x20202020;
  return gamecard->nand_write_enable ? 0x70707070 : 0x60606060;
}

// Executes one command; returns whether it leaves the card busy.
static bool execute_command(gamecard_struct *gamecard, const u8 *command) {
  u32 address = command_address(command);
  bool nand = gamecard->backup.type == BACKUP_TYPE_NAND;

  switch (command[0]) {
    case 0x00:
    case 0xB7:
      if (gamecard->nand_mode) {
        start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_DATA_NAND, gamecard->read_value);
        backup_nand_set_position(&gamecard->backup, address - gamecard->nand_base_address);
      } else {
        start_rom_read(gamecard, address);
      }
      return true;
    case 0x81:
      if (nand && address - gamecard->nand_base_address != gamecard->nand_seek_address) {
        gamecard->nand_seek_address = address - gamecard->nand_base_address;
        backup_nand_set_position(&gamecard->backup, gamecard->nand_seek_address);
        gamecard->nand_mode = 1;
      }
      return false;
    case 0x82: return false;
    case 0x84: gamecard->nand_write_enable = 0; return false;
    case 0x85: gamecard->nand_write_enable = 1; return false;
    case 0x8B: gamecard->nand_mode = 0; return false;
    case 0x90:
    case 0xB8:
      start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_CHIP_ID,
                  gamecard->dldi_file_fd >= 0 ? 0xFC2 : gamecard->chip_id);
      return true;
    case 0x94: start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_NAND_STATUS, 1); return true;
    case 0xB0:
      if (gamecard->dldi_file_fd >= 0)
        start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_CHIP_ID, 0x1F4);
      else
        start_unknown(gamecard);
      return true;
    case 0xB2:
      if (nand) {
        gamecard->nand_seek_address = address;
        backup_nand_set_position(&gamecard->backup, address - gamecard->nand_base_address);
        gamecard->nand_mode = 1;
      }
      return false;
    case 0xB9:
    case 0xBA:
    case 0xBB:
    case 0xBC:
      if (dldi_open(gamecard))
        start_dldi(gamecard, command[0], address);
      else
        start_unknown(gamecard);
      return true;
    case 0xD6:
      if (nand)
        start_fixed(gamecard, GAMECARD_RECEIVE_TYPE_NAND_STATUS, nand_status(gamecard));
      else
        start_unknown(gamecard);
      return true;
    default: start_unknown(gamecard); return true;
  }
}

// The transfer's last word has gone: the card is idle, and the interrupt
// comes when enabled. NAND status and NAND mode keep the data-ready bit.
static void finish_transfer(gamecard_struct *gamecard) {
  u8 *io = gamecard->io_region;
  u32 control = io_read32(io, ARM_IO_ROMCTRL) & ~ROMCTRL_BUSY;
  if (gamecard->receive_type != GAMECARD_RECEIVE_TYPE_NAND_STATUS && !gamecard->nand_mode)
    control &= ~ROMCTRL_DATA_READY;
  io_write32(io, ARM_IO_ROMCTRL, control);
  if (io[ARM_IO_AUXSPICNT + 1] & (AUXSPICNT_TRANSFER_IRQ >> 8)) gamecard_raise_interrupt(gamecard);
}

void gamecard_command(gamecard_struct *gamecard, u32 value) {
  system_struct *system = gamecard->system;
  u8 *io = gamecard->io_region;
  bool arm7_owns = gamecard_arm7_owns(gamecard);
  dma_struct *dma = arm7_owns ? gamecard->dma_arm7 : gamecard->dma_arm9;
  u8 start_type = arm7_owns ? DMA_START_TYPE_ARM7_DS_SLOT : DMA_START_TYPE_ARM9_DS_SLOT;

  bool busy = execute_command(gamecard, io + ARM_IO_GAMECARD_COMMAND);
  if (busy) gamecard->receive_length = block_size_words(value);
  io_write32(io, ARM_IO_ROMCTRL, busy ? value | ROMCTRL_BUSY | ROMCTRL_DATA_READY
                                      : (value & ~ROMCTRL_BUSY) | ROMCTRL_DATA_READY);
  // A transfer of no data is over as soon as it starts.
  if (busy && gamecard->receive_length == 0) {
    gamecard->dma_completion_timestamp = 0;
    finish_transfer(gamecard);
    return;
  }
  gamecard->dma_completion_timestamp =
      system->gamecard_delay ? arm9_current_cycle(system) + (u64)system->gamecard_delay *
                                                                GAMECARD_CYCLES_PER_WORD *
                                                                gamecard->receive_length
                             : 0;

  for (u32 i = 0; i < 4; i++) {
    dma_channel_struct *channel = &dma->channels[i];
    if ((channel->control & DMA_CONTROL_ENABLE) && channel->start_type == start_type &&
        gamecard->receive_length != 0)
      dma_transfer_gamecard(dma, i, gamecard);
  }
}

void gamecard_stop(gamecard_struct *gamecard) {
  u8 *io = gamecard->io_region;
  gamecard->receive_length = 0;
  gamecard->dldi_write_count = 0;
  gamecard->dma_completion_timestamp = 0;
  io_write32(io, ARM_IO_ROMCTRL,
             io_read32(io, ARM_IO_ROMCTRL) & ~(ROMCTRL_BUSY | ROMCTRL_DATA_READY));
}

// One ROM word; bytes at or past the end of what the image holds read 0xFF.
// A read that runs over a 4 KB boundary starts that 4 KB block again.
static u32 read_rom_word(gamecard_struct *gamecard) {
  nds_file_struct *nds_file = gamecard->nds_file;
  u32 address = gamecard->receive_address;
  u32 present = nds_file ? nds_file->size_trimmed : 0;
  u32 value = 0xFFFFFFFF;

  gamecard->receive_address = (address & ~0xFFFu) | ((address + 4) & 0xFFF);
  if (address < present && present - address >= 4) {
    memcpy(&value, nds_file->data + address, 4);
  } else {
    for (u32 i = 0; i < 4; i++)
      if ((u64)address + i < present) value = (value & ~(0xFFu << (8 * i))) |
                                              ((u32)nds_file->data[address + i] << (8 * i));
  }
  return value;
}

// A word that cannot be read is reported once a sector and reads as all
// ones (the driver has already been told by 0xB9's status word).
static u32 read_dldi_word(gamecard_struct *gamecard) {
  u32 value = 0;
  u32 address = gamecard->receive_address;
  gamecard->receive_address = address + 4;
  if (pread64(gamecard->dldi_file_fd, &value, 4, (off64_t)address) == 4) return value;
  static log_repeat_struct read_failed_message;
  if (!gamecard->dldi_failed)
    log_repeat_printf(&read_failed_message, "ERROR: DLDI read failed at byte %x of kelvash_dldi.img.\n",
                      address);
  gamecard->dldi_failed = 1;
  return 0xFFFFFFFF;
}

static u32 next_word(gamecard_struct *gamecard) {
  switch (gamecard->receive_type) {
    case GAMECARD_RECEIVE_TYPE_DATA: return read_rom_word(gamecard);
    case GAMECARD_RECEIVE_TYPE_DLDI_DATA: return read_dldi_word(gamecard);
    case GAMECARD_RECEIVE_TYPE_DATA_NAND: return backup_nand_read(&gamecard->backup);
    default: return gamecard->read_value;
  }
}

u32 gamecard_read(gamecard_struct *gamecard) {
  if (gamecard->receive_length == 0) return 0;
  u32 value = next_word(gamecard);
  gamecard->receive_length--;
  if (gamecard->receive_length == 0) finish_transfer(gamecard);
  return value;
}

void gamecard_write(gamecard_struct *gamecard, u32 value) {
  if (gamecard->nand_mode && gamecard->nand_write_enable) {
    backup_nand_write(&gamecard->backup, value);
    return;
  }
  if (gamecard->dldi_write_count == 0) return;
  u32 address = gamecard->receive_address;
  gamecard->receive_address = address + 4;
  if (!dldi_open(gamecard) || pwrite64(gamecard->dldi_file_fd, &value, 4, (off64_t)address) != 4) {
    // 0xBC's status word tells the driver; the message tells the user.
    static log_repeat_struct write_failed_message;
    if (!gamecard->dldi_failed)
      log_repeat_printf(&write_failed_message,
                        "ERROR: DLDI write failed at byte %x of kelvash_dldi.img.\n", address);
    gamecard->dldi_failed = 1;
  }
  gamecard->dldi_write_count--;
  if (gamecard->dldi_write_count == 0) {
    u8 *io = gamecard->io_region;
    io_write32(io, ARM_IO_ROMCTRL,
               io_read32(io, ARM_IO_ROMCTRL) & ~(ROMCTRL_BUSY | ROMCTRL_DATA_READY));
    if (io[ARM_IO_AUXSPICNT + 1] & (AUXSPICNT_TRANSFER_IRQ >> 8)) gamecard_raise_interrupt(gamecard);
  }
}

