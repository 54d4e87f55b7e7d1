// Loading a save state. A state file is outside input (people share them):
// the file is read and checked whole first (savestate_read.cpp), then the
// machine's sections must fill exactly the rest of the body for the state's
// version, and the CPU values must be ones a CPU can hold, before anything
// changes. The running machine is only replaced by a state that loaded whole:
// it is first written into a state of its own, and when a section of the file
// turns out to be unusable, that state puts everything back.
#include <sys/stat.h>
#include <zlib.h>

#include "audio.h"
#include "backup.h"
#include "savestate.h"
#include "savestate_read.h"
#include "system.h"
#include "interim_services.h"
#include "nds_file.h"
#include "spi_peripherals.h"
#include "system_savestate.h"

#define SAVESTATE_BIOS_ARM9_SIZE 4096
#define SAVESTATE_BIOS_ARM7_SIZE 16384

struct savestate_load_struct {
  system_struct *system;
  savestate_read_struct read;
  u32 audio_paused;
  u32 audio_pause_state;
  // The caller's room, or null when the buffers are this load's own.
  savestate_load_room_struct *room;
  // The rollback room holds the running machine already.
  u32 rollback_stored;
};

// The BIOS images a state needs, all read before any is used.
struct savestate_bios_switch_struct {
  u8 state_bits;
  u8 change;
  u8 arm9[SAVESTATE_BIOS_ARM9_SIZE];
  u8 arm7[SAVESTATE_BIOS_ARM7_SIZE];
};

static void savestate_load_close(savestate_load_struct *load) {
  if (load->read.file != nullptr) fclose(load->read.file);
  if (load->room == nullptr) free(load->read.image);
  if (load->audio_paused)
    audio_revert_pause_state(&load->system->spu.audio, load->audio_pause_state);
}

static s32 savestate_load_fail(savestate_load_struct *load, s32 result) {
  puts(" ERROR: Savestate load failed.");
  savestate_load_close(load);
  return result;
}

static s32 savestate_read_bios(system_struct *system, const char *name, const char *message,
                               u8 *buffer, u32 size, const char *error) {
  puts(message);
  if (load_system_file(system, name, buffer, size) == 0) return 0;
  puts(error);
  return -1;
}

// Reads every BIOS image the state needs into the switch record; commits
// nothing.
static s32 savestate_prepare_bios(savestate_load_struct *load,
                                  savestate_bios_switch_struct *bios) {
  system_struct *system = load->system;
  u8 current = system->memory.custom_bios_loaded & 3;
  bios->state_bits = (load->read.header.extensions >> 2) & 3;
  bios->change = bios->state_bits ^ current;
  printf("custom BIOS in savestate: %x, current: %x, change: %x\n", bios->state_bits, current,
         bios->change);

  if (bios->change & CUSTOM_BIOS_LOADED_ARM9) {
    u32 custom = bios->state_bits & CUSTOM_BIOS_LOADED_ARM9;
    if (savestate_read_bios(system, custom ? "kelvash_bios_arm9.bin" : "nds_bios_arm9.bin",
                            custom ? " Switching from NDS ARM9 BIOS to custom ARM9 BIOS."
                                   : " Switching from custom ARM9 BIOS to NDS ARM9 BIOS.",
                            bios->arm9, SAVESTATE_BIOS_ARM9_SIZE,
                            "Error: Couldn't switch ARM9 BIOS for savestate.") != 0)
      return -1;
  }
  if (bios->change & CUSTOM_BIOS_LOADED_ARM7) {
    u32 custom = bios->state_bits & CUSTOM_BIOS_LOADED_ARM7;
    if (savestate_read_bios(system, custom ? "kelvash_bios_arm7.bin" : "nds_bios_arm7.bin",
                            custom ? " Switching from NDS ARM7 BIOS to custom ARM7 BIOS."
                                   : " Switching from custom ARM7 BIOS to NDS ARM7 BIOS.",
                            bios->arm7, SAVESTATE_BIOS_ARM7_SIZE,
                            "Error: Couldn't switch ARM7 BIOS for savestate.") != 0)
      return -1;
  }
  return 0;
}

// Swaps the prepared images with the machine's, so that a second call puts
// the old ones back.
static void savestate_swap_bios(system_struct *system, savestate_bios_switch_struct *bios) {
  memory_struct *memory = &system->memory;
  u8 swap[SAVESTATE_BIOS_ARM7_SIZE];
  if (bios->change & CUSTOM_BIOS_LOADED_ARM9) {
    memcpy(swap, memory->arm9_bios, SAVESTATE_BIOS_ARM9_SIZE);
    memcpy(memory->arm9_bios, bios->arm9, SAVESTATE_BIOS_ARM9_SIZE);
    memcpy(bios->arm9, swap, SAVESTATE_BIOS_ARM9_SIZE);
  }
  if (bios->change & CUSTOM_BIOS_LOADED_ARM7) {
    memcpy(swap, memory->arm7_bios, SAVESTATE_BIOS_ARM7_SIZE);
    memcpy(memory->arm7_bios, bios->arm7, SAVESTATE_BIOS_ARM7_SIZE);
    memcpy(bios->arm7, swap, SAVESTATE_BIOS_ARM7_SIZE);
  }
  memory->custom_bios_loaded ^= bios->change;
}

// The machine's sections of the state's version must fill exactly the rest
// of the body, the body must give its checksum, and the CPU sections must hold values a CPU can hold. Uses
// `scratch` (an image's room) to measure the machine.
static s32 savestate_check_machine(savestate_load_struct *load, u8 *scratch) {
  system_struct *system = load->system;
  u32 machine_size = system_savestate_size(system, load->read.version, scratch);
  // A body cut short is reported as that, before its checksum fails.
  if (savestate_check_machine_size(&load->read, machine_size) != 0 ||
      savestate_check_crc32(&load->read) != 0)
    return -1;
  return system_check_savestate_cpus(system, load->read.machine);
}

// The save-memory block, when the state has one and the settings want it.
static u8 *savestate_chosen_backup(savestate_load_struct *load) {
  if (load->read.backup_block == nullptr) return nullptr;
  // The game's own save file follows the chip; only a player who keeps save
  // memory in states has it replaced by a state's.
  if (load->system->config.backup_in_savestates) return load->read.backup_block;
  puts("Save memory in the savestate is left out (backup_in_savestates is off).");
  return nullptr;
}

// Loads the machine sections and, when the state carries save memory and
// the settings want it, the save chip. Returns -1 when anything in the
// state is unusable, with the machine as it was before the call. `rollback`
// is an image's room for the running machine.
static s32 savestate_load_machine(savestate_load_struct *load, u8 *rollback, u8 *backup_block,
                                  savestate_bios_switch_struct *bios) {
  system_struct *system = load->system;
  mem_file_struct rollback_stream = {nullptr, nullptr, 0, rollback, rollback};
  if (!load->rollback_stored) system_store_savestate(system, &rollback_stream, SAVESTATE_VERSION);

  mem_file_struct stream = {nullptr, nullptr, 0, load->read.image, load->read.machine};
  savestate_swap_bios(system, bios);
  s32 result = system_load_savestate(system, &stream, load->read.version);
  if (result == 0 && stream.buffer_ptr != load->read.data_end) {
    puts("ERROR: Savestate sections do not end with the body.");
    result = -1;
  }
  if (result == 0 && backup_block != nullptr) {
    backup_struct *backup = &system->gamecard.backup;
    mem_file_struct backup_stream = {nullptr, nullptr, 0, load->read.image, backup_block};
    result = backup_data_load_savestate(backup, &backup_stream);
    if (result == 0) system->gamecard.backup_data = backup->data;
  }
  if (result != 0) {
    savestate_swap_bios(system, bios);
    rollback_stream.buffer_ptr = rollback;
    system_load_savestate(system, &rollback_stream, SAVESTATE_VERSION);
  }
  return result;
}

// The BIOS images the state needs, then the machine. -1, or -2 when a BIOS
// image cannot be read, with the machine unchanged.
static s32 savestate_switch_and_load(savestate_load_struct *load, u8 *rollback) {
  savestate_bios_switch_struct *bios =
      static_cast<savestate_bios_switch_struct *>(malloc(sizeof(savestate_bios_switch_struct)));
  if (bios == nullptr) return -1;
  s32 result = -2;
  if (savestate_prepare_bios(load, bios) == 0)
    result = savestate_load_machine(load, rollback, savestate_chosen_backup(load), bios);
  free(bios);
  return result;
}

static s32 savestate_open(savestate_load_struct *load, const char *path) {
  if (load->room != nullptr) {
    load->read.image = load->room->image;
  } else {
    load->read.image = static_cast<u8 *>(calloc(1, SAVESTATE_IMAGE_SIZE));
  }
  if (load->read.image == nullptr) {
    puts("ERROR: Out of memory for the save state.");
    return -1;
  }
  savestate_wait_for_writer();
  if (!load->read.snapshot_only) {
    load->audio_pause_state = audio_pause(&load->system->spu.audio);
    load->audio_paused = 1;
    printf("Loading state %s\n", path);
  }
  load->read.file = fopen(path, "rb");
  if (load->read.file == nullptr) {
    printf("Error: savestate %s does not exist\n", path);
    return -1;
  }
  // A directory opens too; an empty file is what a save cut short leaves.
  struct stat status;
  if (fstat(fileno(load->read.file), &status) != 0 || !S_ISREG(status.st_mode)) {
    printf("Error: savestate %s is not a file\n", path);
    return -1;
  }
  if (status.st_size == 0) {
    printf("Error: savestate %s is empty\n", path);
    return -1;
  }
  return 0;
}

static void savestate_copy_snapshots(savestate_read_struct *read, u16 *snapshot_top,
                                     u16 *snapshot_bottom) {
  if (read->snapshots == nullptr || snapshot_top == nullptr || snapshot_bottom == nullptr) return;
  memcpy(snapshot_top, read->snapshots, SAVESTATE_SNAPSHOT_SIZE);
  memcpy(snapshot_bottom, read->snapshots + SAVESTATE_SNAPSHOT_SIZE, SAVESTATE_SNAPSHOT_SIZE);
}

// Reads the body. Past its end the image is zero, as a fresh one is: a
// room's image is zero past what its last body filled, so only what the new
// body does not cover again is cleared (not all 6.5 MB for every load).
static s32 savestate_read_body_zeroed(savestate_load_struct *load) {
  savestate_load_room_struct *room = load->room;
  if (room == nullptr) return savestate_read_body(&load->read);
  u32 filled = room->image_filled;
  // Until the read is known whole, any of the image may hold its bytes.
  room->image_filled = SAVESTATE_IMAGE_SIZE;
  if (savestate_read_body(&load->read) != 0) return -1;
  u32 used = (u32)(load->read.data_end - load->read.image);
  if (filled > used) memset(load->read.data_end, 0, filled - used);
  room->image_filled = used;
  return 0;
}

static s32 load_state_with(system_struct *system, const char *path, u16 *snapshot_top,
                           u16 *snapshot_bottom, u32 snapshot_only,
                           savestate_load_room_struct *room) {
  savestate_load_struct load = {};
  load.system = system;
  load.room = room;
  load.read.snapshot_only = snapshot_only;
  if (savestate_open(&load, path) != 0) {
    savestate_load_close(&load);
    return -1;
  }
  if (savestate_read_header(&load.read) != 0) return savestate_load_fail(&load, -1);
  if (snapshot_only && !(load.read.header.extensions & SAVESTATE_EXTENSION_SNAPSHOT)) {
    savestate_load_close(&load);
    return 0;
  }
  if (!snapshot_only && savestate_check_game(&load.read, system->gamecard.game_code) != 0)
    return savestate_load_fail(&load, -1);
  if (savestate_read_body_zeroed(&load) != 0 || savestate_read_layout(&load.read) != 0)
    return savestate_load_fail(&load, -1);
  savestate_copy_snapshots(&load.read, snapshot_top, snapshot_bottom);
  if (snapshot_only) {
    savestate_load_close(&load);
    return 0;
  }

  u8 *rollback = room ? room->rollback : static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  if (rollback == nullptr) {
    puts("ERROR: Out of memory for the save state.");
    return savestate_load_fail(&load, -1);
  }
  s32 result = savestate_check_machine(&load, rollback);
  // Measuring a state of the current version stored the running machine
  // there as the rollback needs it: 5 MB not copied again.
  load.rollback_stored = load.read.version == SAVESTATE_VERSION;
  if (result == 0) result = savestate_switch_and_load(&load, rollback);
  if (room == nullptr) free(rollback);
  if (result != 0) return savestate_load_fail(&load, result);
  // A replacement ARM9 BIOS read afresh for the state has no logo: the game's
  // goes back in as at boot.
  if (system->gamecard.nds_file != nullptr)
    memory_copy_nintendo_logo(&system->memory, system->gamecard.nds_file->data);
  savestate_load_close(&load);
  return 0;
}

s32 load_state(system_struct *system, const char *path, u16 *snapshot_top, u16 *snapshot_bottom,
               u32 snapshot_only) {
  return load_state_with(system, path, snapshot_top, snapshot_bottom, snapshot_only, nullptr);
}

s32 load_state_in_room(system_struct *system, const char *path, u16 *snapshot_top,
                       u16 *snapshot_bottom, u32 snapshot_only, savestate_load_room_struct *room) {
  return load_state_with(system, path, snapshot_top, snapshot_bottom, snapshot_only, room);
}
