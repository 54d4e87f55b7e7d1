// The game card's life: start-up, reset, loading a game file with its names
// and closing it with its pending saves written.
#include "gamecard.h"

#include <cstdarg>
#include <unistd.h>

#include "audio.h"
#include "lua_hook.h"
#include "nds_file.h"
#include "system.h"

// Takes a game card from start-up through loading to closing. initialize_gamecard has to run
// first, because both loaders reach the system through the pointer it stores. load_nds writes the
// pending saves and releases the running game, then opens the new file, checks its header, derives
// the names and starts a script; gamecard_close uses the same release and also unloads the slot-2
// cartridge. The paths put together here go through gamecard_build_path, which empties the buffer
// and returns -1 when the text does not fit.
s32 gamecard_build_path(char *buffer, u32 size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  // A cut path names another file: refuse it rather than open that one.
  if (length < 0 || (u32)length >= size) {
    printf("ERROR: Path too long (%d characters): %s\n", length, buffer);
    buffer[0] = '\0';
    return -1;
  }
  return 0;
}

// A database that cannot be loaded does not stop start-up: it is left empty and lookups return
// null. The save fields are not set here and must already be zero, because the first load_nds call
// tests and frees them.
void initialize_gamecard(gamecard_struct *gamecard, system_struct *system) {
  char path[1024];

  if (gamecard_build_path(path, sizeof(path), "%s%cgame_database.xml", system->root_path,
                          dir_separator) == 0)
    initialize_game_database(&gamecard->game_database, path);
  if (gamecard_build_path(path, sizeof(path), "%s%cusrcheat.dat", system->user_root_path,
                          dir_separator) == 0)
    load_cheat_directory(&gamecard->cheat_directory, path);

  gamecard->system = system;
  gamecard->nds_file = nullptr;
  gamecard->io_region = system->memory.arm9_io_registers;
  gamecard->dma_arm9 = &system->memory.dma_arm9;
  gamecard->dma_arm7 = &system->memory.dma_arm7;
  // Marks no open file; 0 would be a valid descriptor.
  gamecard->dldi_file_fd = -1;
}

// Clears only the state of transfers. The open file, the save data and the database stay as they
// are.
void reset_gamecard(gamecard_struct *gamecard) {
  gamecard->chip_id = 0;
  gamecard->receive_address = 0;
  gamecard->receive_length = 0;
  gamecard->dma_completion_timestamp = 0;
  gamecard->irq_scheduled = 0;
}

void gamecard_write_pending_gba_save(gamecard_struct *gamecard) {
  gba_gamepak_struct *gba = &gamecard->gba_gamepak;
  if (gba->write_frame_counter && gba->loaded && gba->backup) gba_backup_save(gba);
}

s32 gamecard_load_gba(gamecard_struct *gamecard, const char *gba_file_name) {
  system_struct *system = gamecard->system;
  gba_gamepak_struct *gba = &gamecard->gba_gamepak;
  char path[1024];

  // A restart reloads the cartridge: what the game wrote since the last
  // save is written first instead of being dropped with the buffer.
  gamecard_write_pending_gba_save(gamecard);
  // The old cartridge goes before the new one is looked for, so after a -1 it is not there any
  // more. The name is given without directory or extension, and both the .gba and the .sav path
  // are made from it.
  gba_unload(gba);
  if (gamecard_build_path(path, sizeof(path), "%s/slot2/%s.gba", system->user_root_path,
                          gba_file_name) != 0 ||
      gamecard_build_path(gba->backup_path, sizeof(gba->backup_path), "%s/slot2/%s.sav",
                          system->user_root_path, gba_file_name) != 0)
    return -1;
  if (gba_gamepak_load(gba, path, gba_file_name) != 0) return -1;
  memory_setup_slot2_gba(&system->memory, gba->rom_data, gba->rom_size);
  return 0;
}

static void gamecard_close_dldi(gamecard_struct *gamecard) {
  if (gamecard->dldi_file_fd >= 0) close(gamecard->dldi_file_fd);
  gamecard->dldi_file_fd = -1;
}

// Writes what the running game has pending and lets go of it.
static void gamecard_release_game(gamecard_struct *gamecard) {
  // Must come before backup_data is freed below, as the pending data would be lost with it.
  if (gamecard->backup.write_frame_counter) backup_save(&gamecard->backup);
  gamecard_write_pending_gba_save(gamecard);
  // The save chip must not point at the buffer once it is freed.
  gamecard->backup.write_frame_counter = 0;
  gamecard->backup.data = nullptr;
  gamecard->backup.type = BACKUP_TYPE_NONE;
  free(gamecard->backup_data);
  gamecard->backup_data = nullptr;
  if (gamecard->nds_file) nds_file_close(gamecard->nds_file);
  gamecard->nds_file = nullptr;
  gamecard_close_dldi(gamecard);
}

// Loading another game leaves the slot-2 cartridge in place; only closing unloads it, after the
// release has written its pending save.
void gamecard_close(gamecard_struct *gamecard) {
  gamecard_release_game(gamecard);
  gba_unload(&gamecard->gba_gamepak);
}

// Opens the game file, first as configured, then once more through the
// unzip cache when archives were being extracted to memory.
static nds_file_struct *gamecard_open_file(system_struct *system, const char *file_name) {
  config_struct *config = &system->config;
  char cache_directory[1024];
  if (gamecard_build_path(cache_directory, sizeof(cache_directory), "%s%cunzip_cache",
                          system->root_path, dir_separator) != 0)
    return nullptr;

  nds_file_struct *nds_file = nds_file_open(file_name, config->unzip_roms ? cache_directory : nullptr,
                                            config->trim_roms);
  // With unzip_roms set, the first call already used the cache directory, so its failure is final.
  if (nds_file == nullptr && !config->unzip_roms)
    nds_file = nds_file_open(file_name, cache_directory, config->trim_roms);
  if (nds_file == nullptr) printf("ERROR: Could not open %s\n", file_name);
  return nds_file;
}

// For /roms/Game.v2.nds the path is kept whole, the file name becomes Game.v2.nds and the name
// Game.v2, as only the last dot cuts.
static s32 gamecard_set_names(system_struct *system, const char *file_name) {
  const char *slash = strrchr(file_name, '/');
  const char *name = slash ? slash + 1 : file_name;

  if (gamecard_build_path(system->gamecard_path, sizeof(system->gamecard_path), "%s",
                          file_name) != 0 ||
      gamecard_build_path(system->gamecard_name, sizeof(system->gamecard_name), "%s", name) != 0)
    return -1;
  // Copied before the extension is cut off below. The size is that of the destination, so
  // gamecard_name must be at least as large.
  memcpy(system->gamecard_filename, system->gamecard_name, sizeof(system->gamecard_filename));
  char *dot = strrchr(system->gamecard_name, '.');
  if (dot) *dot = '\0';
  return 0;
}

// Tries the script named after the game, then default.lua, and runs at most one. A path that is
// too long for the first simply leads to the second.
static void gamecard_load_lua_script(system_struct *system) {
  char path[1024];
  if (gamecard_build_path(path, sizeof(path), "%s%c%s%c%s.%s", system->root_path, dir_separator,
                          "scripts", dir_separator, system->gamecard_name, "lua") == 0) {
    printf("Attempting to load lua script %s\n", path);
    if (lua_load_script(path) == 0) {
      printf("Using lua script %s\n", path);
      lua_on_load_game(system->gamecard_name);
      return;
    }
  }
  if (gamecard_build_path(path, sizeof(path), "%s%c%s%cdefault.%s", system->root_path,
                          dir_separator, "scripts", dir_separator, "lua") != 0)
    return;
  printf("Attempting to load lua script %s\n", path);
  if (lua_load_script(path) != 0) return;
  printf("Using lua script %s\n", path);
  lua_on_load_game(system->gamecard_name);
}

// A file that fails after opening is closed again: no half-checked image
// stays behind for the next reset to boot.
static s32 gamecard_load_failed(gamecard_struct *gamecard) {
  nds_file_close(gamecard->nds_file);
  gamecard->nds_file = nullptr;
  return -1;
}

// The running game is released before the new file is opened, so a file that cannot be opened
// leaves no game loaded.
s32 load_nds(gamecard_struct *gamecard, const char *file_name) {
  system_struct *system = gamecard->system;

  gamecard_release_game(gamecard);
  nds_file_struct *nds_file = gamecard_open_file(system, file_name);
  if (nds_file == nullptr) return -1;
  gamecard_watch_file_faults(gamecard, file_name);
  gamecard->nds_file = nds_file;

  // Both sizes must cover the header before gamecard_check_header is given the data.
  if (nds_file->size < GAMECARD_HEADER_SIZE || nds_file->size_trimmed < GAMECARD_HEADER_SIZE) {
    printf("%s does not have a valid gamecard_header.\n", file_name);
    return gamecard_load_failed(gamecard);
  }
  if (gamecard_check_header(nds_file->data, nds_file->size, nds_file->size_trimmed) != 0) {
    printf("%s does not have a valid gamecard_header.\n", file_name);
    return gamecard_load_failed(gamecard);
  }
  // Done only after the header has passed, so a rejected file does not replace the names; the
  // script lookup below needs them.
  if (gamecard_set_names(system, file_name) != 0) return gamecard_load_failed(gamecard);

  audio_unstall_callback(&system->spu.audio);
  if (getcwd(system->config.rom_directory, sizeof(system->config.rom_directory)) == nullptr)
    return -1;
  if (system->config.enable_lua) gamecard_load_lua_script(system);
  return 0;
}

game_database_entry_struct *gamecard_database_entry_for_file(gamecard_struct *gamecard,
                                                             const char *file_name) {
  u8 header[32];
  u32 file_size = 0;
  if (nds_file_read_to_memory_partial(file_name, &file_size, header, sizeof(header), 0) != 0)
    return nullptr;

  char title[13];
  memcpy(title, header, 12);
  title[12] = '\0';
  // Puts the four code bytes together with the lowest first: 41 42 43 45 in hex give 0x45434241.
  // The last byte lands on top, where the lookup can ignore it. The cast keeps a byte of 0x80 or
  // more from overflowing a signed int.
  u32 game_code = header[0x0C] | (header[0x0D] << 8) | (header[0x0E] << 16) |
                  ((u32)header[0x0F] << 24);
  return game_database_lookup_by_game_code(&gamecard->game_database, game_code, title);
}
