// Booting the loaded game from its card header: both program binaries into
// guest memory, the values the console's boot code leaves in main RAM, the
// save chip chosen from the game database, cheats, slot 2 and the logo.
#include "gamecard.h"

#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "nds_file.h"
#include "spi_peripherals.h"
#include "system.h"

#define MAIN_RAM_START 0x02000000u
#define MAIN_RAM_END 0x02400000u
#define ARM7_WRAM_START 0x037F8000u
#define ARM7_WRAM_END 0x03810000u
#define BANNER_SIZE 0x840u
#define SLOT2_RAM_SIZE 0x2000000u

static u32 header16(const u8 *header, u32 offset) {
  return header[offset] | (header[offset + 1] << 8);
}

static u32 header32(const u8 *header, u32 offset) {
  return header16(header, offset) | (header16(header, offset + 2) << 16);
}

static bool range_inside(u64 start, u64 size, u64 limit_start, u64 limit_end) {
  return start >= limit_start && start + size <= limit_end;
}

// One program binary: its bytes must be in the image and its destination
// must be RAM that the CPU boots from.
static s32 check_binary(const u8 *header, u32 base, const char *name, u32 present_size,
                        bool arm7) {
  u32 rom_offset = header32(header, base);
  u32 ram_address = header32(header, base + 8);
  u32 size = header32(header, base + 12);

  if (!range_inside(rom_offset, size, 0, present_size)) {
    printf("%s binary (ROM offset %x, size %x) runs past the end of the image (%x bytes).\n", name,
           rom_offset, size, present_size);
    return -1;
  }
  // An empty binary copies nothing, wherever it claims to go.
  if (size != 0 && !range_inside(ram_address, size, MAIN_RAM_START, MAIN_RAM_END) &&
      !(arm7 && range_inside(ram_address, size, ARM7_WRAM_START, ARM7_WRAM_END))) {
    printf("%s binary (RAM address %x, size %x) does not fit in guest RAM.\n", name, ram_address,
           size);
    return -1;
  }
  return 0;
}

s32 gamecard_check_header(const u8 *header, u32 image_size, u32 present_size) {
  if (check_binary(header, 0x20, "ARM9", present_size, false) != 0 ||
      check_binary(header, 0x30, "ARM7", present_size, true) != 0)
    return -1;
  u32 banner_offset = header32(header, 0x68);
  if (banner_offset != 0 && !range_inside(banner_offset, BANNER_SIZE, 0, image_size)) {
    printf("Banner offset %x runs past the end of the image (%x bytes).\n", banner_offset,
           image_size);
    return -1;
  }
  return 0;
}

u32 gamecard_rom_mask(u8 capacity, u32 size, u32 ignore_gamecard_limit) {
  if (ignore_gamecard_limit) {
    // All ones over as many bits as size + 1 needs.
    u64 limit = 1;
    while (limit <= (u64)size + 1) limit <<= 1;
    return (u32)(limit - 1);
  }
  u64 chip_size = capacity < 15 ? (u64)0x20000 << capacity : 0;
  u64 mask = chip_size ? chip_size - 1 : 0xFFFFFFFFu;
  while (mask + 1 < size) mask = mask * 2 + 1;
  return (u32)mask;
}

// The chip ID's second byte is the capacity: (N + 1) MB up to 128 MB, then
// (0x100 - N) * 256 MB; bit 31 marks the newer protocol of cards of 128 MB
// and more (GBATEK, DS Cartridge Protocol).
u32 gamecard_chip_id(u32 rom_read_mask) {
  u64 megabytes = ((u64)rom_read_mask + 1) >> 20;
  u32 capacity;
  if (megabytes <= 128)
    capacity = megabytes ? (u32)megabytes - 1 : 0;
  else
    capacity = (0x100 - (u32)(megabytes >> 8)) & 0xFF;
  u32 newer_protocol = megabytes >= 128 ? 0x80000000u : 0;
  return newer_protocol | (capacity << 8) | 0xC2;
}

static void print_header(const u8 *header, u32 game_code) {
  char title[13];
  memcpy(title, header, 12);
  title[12] = '\0';
  printf("Gamecard title:  '%s'\n", title);
  printf("Game code:       %04x\n", game_code);
  printf("Maker code:      %02x\n", header16(header, 0x10));
  printf("Unit code:       %01x\n", header[0x12]);
  printf("Chip size:       %dKB\n", header[0x14] < 24 ? 128 << header[0x14] : 0);
  printf("ROM version:     %d\n", header[0x1E]);
  printf("Autostart:       %d\n", header[0x1F]);
  printf("ROMCTRL          %08x\n", header32(header, 0x60));
}

static void write_main_ram32(system_struct *system, u32 offset, u32 value) {
  memcpy(system->memory.main_ram + offset, &value, 4);
}

// The homebrew card's argument block: the NitroFS path of the game, which
// the homebrew runtime reads at start-up.
static void setup_homebrew(gamecard_struct *gamecard) {
  system_struct *system = gamecard->system;
  char path[1024];
  char argument[1100];

  puts("Homebrew recognized. Setting up R4 flashcart emulation.");
  if (gamecard->dldi_file_fd >= 0) close(gamecard->dldi_file_fd);
  gamecard->dldi_file_fd = -1;
  if (gamecard_build_path(path, sizeof(path), "%s%ckelvash_dldi.img", system->user_root_path,
                          dir_separator) == 0) {
    // An SD card image may be larger than 2 GB.
    gamecard->dldi_file_fd = open(path, O_RDWR | O_LARGEFILE);
    if (gamecard->dldi_file_fd < 0) perror("Couldn't load kelvash_dldi.img");
  }

  snprintf(argument, sizeof(argument), "fat:/%s", system->gamecard_filename);
  u32 length = (u32)strlen(argument) + 1;
  memcpy(system->memory.main_ram + 0x3E0000, argument, length);
  printf("Using NitroFS path '%s'.\n", argument);
}

// The argument block points at the text. It lies inside the header copy's
// range, so it is written after that copy. The text's address is its own,
// 0x023E0000: after reset the ARM9's DTCM covers the upper mirror
// (0x027E0000), where that CPU would read the DTCM instead of the text.
static void write_homebrew_argument_block(system_struct *system) {
  const char *text = (const char *)system->memory.main_ram + 0x3E0000;
  write_main_ram32(system, 0x3FFE70, 0x5F617267);
  write_main_ram32(system, 0x3FFE74, 0x023E0000);
  write_main_ram32(system, 0x3FFE78, (u32)strlen(text) + 1);
}

static void write_main_ram16(system_struct *system, u32 offset, u32 value) {
  u16 half = (u16)value;
  memcpy(system->memory.main_ram + offset, &half, 2);
}

// The values the console's BIOS and firmware leave in main RAM for a card
// boot (GBATEK, "BIOS RAM Usage"), besides the header copy: the chip ID
// twice and the verified header CRC, each with its copy at 27FFCxxh, the
// ARM7 BIOS's CRC (5835h), where the user settings lie in the firmware, the
// boot task words and the firmware's frame counter (the value GBATEK shows
// after its firmware's start-up).
static void write_boot_values(gamecard_struct *gamecard, const u8 *data) {
  system_struct *system = gamecard->system;
  for (u32 offset : {0x3FF800u, 0x3FF804u, 0x3FFC00u, 0x3FFC04u})
    write_main_ram32(system, offset, gamecard->chip_id);
  write_main_ram16(system, 0x3FF808, header16(data, 0x15E));
  write_main_ram16(system, 0x3FFC08, header16(data, 0x15E));
  write_main_ram16(system, 0x3FF850, 0x5835);
  write_main_ram16(system, 0x3FFC10, 0x5835);
  const u8 *firmware = system->memory.firmware_data;
  write_main_ram32(system, 0x3FF868, (firmware[0x20] | (firmware[0x21] << 8)) * 8u);
  write_main_ram32(system, 0x3FF880, 7);
  write_main_ram32(system, 0x3FF884, 6);
  write_main_ram32(system, 0x3FFC3C, 0x332);
}

// The registers the console's boot leaves: r12 and lr hold the entry point
// as pc does (the stacks are set by reset_cpu).
static void set_entry(cpu_struct *cpu, u32 entry) {
  cpu->pc = entry;
  cpu->reg[12] = entry;
  cpu->reg[14] = entry;
}

static void copy_binaries(gamecard_struct *gamecard, const u8 *data) {
  system_struct *system = gamecard->system;
  memory_struct *memory = &system->memory;
  static const char *const names[8] = {"ARM9 ROM offset: %04x\n", "ARM9 entry PC:   %04x\n",
                                       "ARM9 RAM offset: %04x\n", "ARM9 size:       %04x\n",
                                       "ARM7 ROM offset: %04x\n", "ARM7 entry PC:   %04x\n",
                                       "ARM7 RAM offset: %04x\n", "ARM7 size:       %04x\n"};
  for (u32 i = 0; i < 8; i++) printf(names[i], header32(data, 0x20 + 4 * i));

  memory_region_block_memory_load(memory->memory_regions_arm9, memory,
                                  header32(data, 0x28), data + header32(data, 0x20),
                                  header32(data, 0x2C));
  memory_region_block_memory_load(memory->memory_regions_arm7, memory,
                                  header32(data, 0x38), data + header32(data, 0x30),
                                  header32(data, 0x3C));
}

static void choose_entry_chip(gamecard_struct *gamecard, game_database_entry_struct *entry,
                              backup_chip_choice_struct *choice) {
  printf("Found game in database: titled %s. ", entry->title ? entry->title : "");
  backup_default_chip(choice);
  switch (entry->save_type) {
    case 1:
      printf("Flash backup: %x bytes, ID %08x\n", entry->save_size, entry->flash_id);
      choice->size = entry->save_size;
      for (u32 i = 0; i < 4; i++) choice->jedec_id[i] = (u8)(entry->flash_id >> (8 * i));
      break;
    case 2:
      printf("EEPROM backup: %x bytes\n", entry->save_size);
      choice->type = BACKUP_TYPE_EEPROM;
      choice->size = entry->save_size;
      // EEPROMs have no JEDEC ID: the command reads an open bus.
      memset(choice->jedec_id, 0xFF, sizeof(choice->jedec_id));
      break;
    case 3: {
      printf("NAND backup: %x bytes\n", entry->save_size);
      choice->type = BACKUP_TYPE_NAND;
      choice->size = entry->save_size;
      break;
    }
    default:
      puts("No save backup. Using 512KB flash just to be safe.");
      break;
  }
  backup_check_chip_choice(choice);
}

// The NAND area's start is a 16-bit count of 128 KB units: the largest
// counts lie beyond the card's 32-bit address space.
static u32 nand_base_address(const u8 *header) {
  u64 base = (u64)header16(header, 0x96) << 17;
  if (base > 0xFFFE0000u) {
    printf("NAND save area start %llx lies beyond the card's address space; using %x.\n",
           (unsigned long long)base, 0xFFFE0000u);
    base = 0xFFFE0000u;
  }
  return (u32)base;
}

static void setup_save_chip(gamecard_struct *gamecard, const u8 *data, u32 present_size) {
  system_struct *system = gamecard->system;
  char save_path[1024];
  char title[13];
  backup_chip_choice_struct choice;

  memcpy(title, data, 12);
  title[12] = '\0';
  game_database_entry_struct *entry =
      game_database_lookup_by_game_code(&gamecard->game_database, gamecard->game_code, title);
  if (entry == nullptr) {
    puts("Couldn't find game entry by code + title, trying CRC32.");
    // Only the bytes present are read: a trimmed image has no tail to read.
    u32 crc = game_database_generate_crc32_from_memory(data, present_size);
    printf("Got game CRC32 %x\n", crc);
    entry = game_database_lookup_by_crc32(&gamecard->game_database, crc);
  }
  const char *path = save_path;
  if (gamecard_build_path(save_path, sizeof(save_path), "%s/backup/%s.dsv",
                          system->user_root_path, system->gamecard_name) != 0)
    path = nullptr;
  bool detect = false;
  bool sized_from_file = false;
  if (entry) {
    choose_entry_chip(gamecard, entry, &choice);
  } else {
    // The game's save file, or else its first save commands, show its chip.
    s32 from_file = backup_detect_choice_from_file(path, &choice);
    if (from_file < 0) {
      puts("Couldn't find game in database. Using 512KB flash just to be safe.");
      backup_default_chip(&choice);
    } else if (from_file == 0) {
      puts("Couldn't find game in database. The save chip will be found from the game's "
           "first save commands.");
      backup_detect_choice_unknown(&choice);
      detect = path != nullptr;
    } else {
      puts("Couldn't find game in database.");
      sized_from_file = true;
    }
  }
  // Every boot starts outside NAND mode: a mode left by the previous game
  // would send this game's ROM reads to a save area it does not have.
  gamecard->nand_mode = 0;
  gamecard->nand_write_enable = 0;
  gamecard->nand_seek_address = 0;
  if (choice.type == BACKUP_TYPE_NAND) gamecard->nand_base_address = nand_base_address(data);

  // A restart builds the chip afresh: pending writes reach the file first.
  if (gamecard->backup.write_frame_counter && gamecard->backup.data) backup_save(&gamecard->backup);
  gamecard->backup.write_frame_counter = 0;
  free(gamecard->backup_data);
  gamecard->backup.data = nullptr;
  gamecard->backup_data = static_cast<u8 *>(malloc(choice.size));
  if (gamecard->backup_data == nullptr) {
    printf("ERROR: Couldn't allocate %x bytes of save memory.\n", choice.size);
    initialize_backup(&gamecard->backup, BACKUP_TYPE_NONE, nullptr, 0, nullptr);
    return;
  }
  memset(gamecard->backup_data, 0xFF, choice.size);
  initialize_backup(&gamecard->backup, choice.type, gamecard->backup_data, choice.size, path);
  memcpy(gamecard->backup.jedec_id, choice.jedec_id, 4);
  if (detect) backup_detect_start(&gamecard->backup);
  // The file's length shows what the game had used when it was written;
  // the game may still reach further.
  if (sized_from_file) gamecard->backup.grows_to_fit = 1;
}

static s32 setup_slot2(gamecard_struct *gamecard, const u8 *data, u32 present_size) {
  system_struct *system = gamecard->system;
  if (gamecard_load_gba(gamecard, system->gamecard_name) == -1)
    gamecard_load_gba(gamecard, "slot2_gamepak");
  if (gamecard->gba_gamepak.loaded) return 0;
  if (memcmp(data + 0xA0, "SRAM_V110", 9) != 0 || memcmp(data + 0xAC, "PASS", 4) != 0) return 0;

  if (memory_setup_slot2_ram(&system->memory) != 0) {
    puts("Couldn't setup slot 2 RAM.");
    return -1;
  }
  puts("Auto-loading game to slot 2 RAM.");
  memcpy(system->memory.slot2_ram, data,
         present_size < SLOT2_RAM_SIZE ? present_size : SLOT2_RAM_SIZE);
  return 0;
}

s32 gamecard_load_program(gamecard_struct *gamecard) {
  system_struct *system = gamecard->system;
  nds_file_struct *nds_file = gamecard->nds_file;
  if (nds_file == nullptr) return -1;
  const u8 *data = nds_file->data;
  u8 *main_ram = system->memory.main_ram;

  gamecard->game_code = header32(data, 0x0C);
  gamecard->rom_read_mask =
      gamecard_rom_mask(data[0x14], nds_file->size, system->config.ignore_gamecard_limit);
  if (system->config.ignore_gamecard_limit)
    printf("Ignoring gamecard header mask: using game card mask of %x\n", gamecard->rom_read_mask);
  print_header(data, gamecard->game_code);
  // load_nds checked the header; a record changed since is not copied blind.
  if (gamecard_check_header(data, nds_file->size, nds_file->size_trimmed) != 0) return -1;

  bool homebrew = gamecard->game_code == GAMECARD_HOMEBREW_GAME_CODE;
  if (homebrew) {
    setup_homebrew(gamecard);
  } else {
    if (gamecard->dldi_file_fd >= 0) close(gamecard->dldi_file_fd);
    gamecard->dldi_file_fd = -1;
  }
  gamecard->dldi_write_count = 0;
  u32 header_crc32 = game_database_generate_crc32_from_memory(data, GAMECARD_HEADER_SIZE);

  copy_binaries(gamecard, data);
  memcpy(main_ram + 0x3FFE00, data, 0x170);
  if (homebrew) write_homebrew_argument_block(system);
  set_entry(&system->cpu_arm9, header32(data, 0x24));
  set_entry(&system->cpu_arm7, header32(data, 0x34));

  setup_save_chip(gamecard, data, nds_file->size_trimmed);
  load_custom_cheats(&gamecard->cheat_directory, system);
  if (gamecard->cheat_directory.directory_loaded)
    load_cheat_listing(&gamecard->cheat_directory, gamecard->game_code, ~header_crc32);

  gamecard->chip_id = gamecard_chip_id(gamecard->rom_read_mask);
  write_boot_values(gamecard, data);

  if (setup_slot2(gamecard, data, nds_file->size_trimmed) != 0) return -1;
  memory_copy_nintendo_logo(&system->memory, data);
  return 0;
}
