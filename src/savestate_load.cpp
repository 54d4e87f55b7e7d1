// Loading a save state. A state file is outside input (people share them):
// every length and count in it is checked against the bytes actually read,
// and the running machine is only replaced by a state that loaded whole. The
// machine is first written into a state of its own; when a section of the
// file turns out to be unusable, that state puts everything back.
#include <sys/stat.h>
#include <zlib.h>

#include "audio.h"
#include "backup.h"
#include "savestate.h"
#include "system.h"
#include "interim_services.h"
#include "nds_file.h"
#include "spi_peripherals.h"
#include "system_savestate.h"

#define SAVESTATE_BIOS_ARM9_SIZE 4096
#define SAVESTATE_BIOS_ARM7_SIZE 16384

struct savestate_load_struct {
  system_struct *system;
  FILE *file;
  u8 *image;
  // The end of the bytes the file really gave.
  u8 *data_end;
  savestate_header_struct header;
  u32 version;
  u32 snapshot_only;
  u32 audio_paused;
  u32 audio_pause_state;
};

// The BIOS images a state needs, all read before any is used.
struct savestate_bios_switch_struct {
  u8 state_bits;
  u8 change;
  u8 arm9[SAVESTATE_BIOS_ARM9_SIZE];
  u8 arm7[SAVESTATE_BIOS_ARM7_SIZE];
};

static void savestate_load_close(savestate_load_struct *load) {
  if (load->file != nullptr) fclose(load->file);
  free(load->image);
  if (load->audio_paused)
    audio_revert_pause_state(&load->system->spu.audio, load->audio_pause_state);
}

static s32 savestate_load_fail(savestate_load_struct *load, s32 result) {
  puts(" ERROR: Savestate load failed.");
  savestate_load_close(load);
  return result;
}

static s32 savestate_read_header(savestate_load_struct *load) {
  if (fread(&load->header, 1, SAVESTATE_HEADER_SIZE, load->file) != SAVESTATE_HEADER_SIZE) {
    puts("ERROR: Savestate header is cut short.");
    return -1;
  }
  if (memcmp(load->header.magic_string, SAVESTATE_MAGIC, SAVESTATE_MAGIC_SIZE) != 0) {
    puts("ERROR: Not a Kelvash savestate.");
    return -1;
  }
  // Fields added by later versions than this program's are not read.
  load->version = load->header.version > SAVESTATE_VERSION ? SAVESTATE_VERSION
                                                           : load->header.version;
  return 0;
}

static s32 savestate_read_compressed(savestate_load_struct *load) {
  u32 compressed_length;
  struct stat status;
  u8 *body = load->image + SAVESTATE_HEADER_SIZE;

  if (fread(&compressed_length, 1, sizeof(compressed_length), load->file) !=
          sizeof(compressed_length) ||
      fstat(fileno(load->file), &status) != 0) {
    puts("ERROR: Savestate is cut short.");
    return -1;
  }
  // The length is the file's word: it must name bytes the file has and that
  // a state this program wrote could need.
  u64 remaining = (u64)status.st_size - SAVESTATE_HEADER_SIZE - sizeof(compressed_length);
  if (compressed_length > remaining || compressed_length > compressBound(SAVESTATE_IMAGE_SIZE)) {
    printf("ERROR: Savestate compressed length %u does not fit the file.\n", compressed_length);
    return -1;
  }
  u8 *compressed = static_cast<u8 *>(malloc(compressed_length ? compressed_length : 1));
  if (compressed == nullptr ||
      fread(compressed, 1, compressed_length, load->file) != compressed_length) {
    puts("ERROR: Savestate is cut short.");
    free(compressed);
    return -1;
  }
  uLongf inflated = load->snapshot_only ? SAVESTATE_SNAPSHOT_ONLY_SIZE
                                        : SAVESTATE_IMAGE_SIZE - SAVESTATE_HEADER_SIZE;
  int result = uncompress(body, &inflated, compressed, compressed_length);
  free(compressed);
  if (result != Z_OK && !(load->snapshot_only && result == Z_BUF_ERROR)) {
    puts("ERROR: Savestate does not inflate.");
    return -1;
  }
  if (!load->snapshot_only)
    printf(" Uncompressed savestate from %d to %d bytes.\n", (int)compressed_length,
           (int)inflated);
  load->data_end = body + inflated;
  return 0;
}

static s32 savestate_read_body(savestate_load_struct *load) {
  if (load->header.extensions & SAVESTATE_EXTENSION_COMPRESS) return savestate_read_compressed(load);

  u8 *body = load->image + SAVESTATE_HEADER_SIZE;
  u32 room = SAVESTATE_IMAGE_SIZE - SAVESTATE_HEADER_SIZE;
  size_t length = fread(body, 1, room, load->file);
  u8 extra;
  if (ferror(load->file) || (length == room && fread(&extra, 1, 1, load->file) == 1)) {
    puts("ERROR: Savestate is too large.");
    return -1;
  }
  load->data_end = body + length;
  return 0;
}

static s32 savestate_read_snapshots(savestate_load_struct *load, mem_file_struct *stream,
                                    u16 *snapshot_top, u16 *snapshot_bottom) {
  if (!(load->header.extensions & SAVESTATE_EXTENSION_SNAPSHOT)) return 0;
  if (load->data_end - stream->buffer_ptr < 2 * SAVESTATE_SNAPSHOT_SIZE) {
    puts("ERROR: Savestate screenshots are cut short.");
    return -1;
  }
  if (snapshot_top != nullptr && snapshot_bottom != nullptr) {
    mem_file_read(stream, snapshot_top, SAVESTATE_SNAPSHOT_SIZE);
    mem_file_read(stream, snapshot_bottom, SAVESTATE_SNAPSHOT_SIZE);
  } else {
    stream->buffer_ptr += 2 * SAVESTATE_SNAPSHOT_SIZE;
  }
  return 0;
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
  bios->state_bits = (load->header.extensions >> 2) & 3;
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

// Loads the machine sections and, when the state carries save memory and
// the settings want it, the save chip. Returns -1 when anything in the
// state is unusable, with the machine as it was before the call.
static s32 savestate_load_machine(savestate_load_struct *load, mem_file_struct *stream,
                                  u8 *backup_block, savestate_bios_switch_struct *bios) {
  system_struct *system = load->system;
  u8 *rollback = static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  if (rollback == nullptr) {
    puts("ERROR: Out of memory for the save state.");
    return -1;
  }
  mem_file_struct rollback_stream = {nullptr, nullptr, 0, rollback, rollback};
  system_store_savestate(system, &rollback_stream, SAVESTATE_VERSION);
  // The sections read the machine's full size (older versions read less),
  // whatever the file gave: it must lie inside the image.
  size_t machine_size = rollback_stream.buffer_ptr - rollback;
  if (machine_size > (size_t)(load->image + SAVESTATE_IMAGE_SIZE - stream->buffer_ptr)) {
    puts("ERROR: Savestate does not fit the machine.");
    free(rollback);
    return -1;
  }

  savestate_swap_bios(system, bios);
  s32 result = system_load_savestate(system, stream, load->version);
  if (result == 0 && stream->buffer_ptr > load->data_end) {
    puts("ERROR: Savestate is cut short.");
    result = -1;
  }
  if (result == 0 && backup_block != nullptr) {
    backup_struct *backup = &system->gamecard.backup;
    mem_file_struct backup_stream = {nullptr, nullptr, 0, load->image, backup_block};
    result = backup_data_load_savestate(backup, &backup_stream);
    if (result == 0) system->gamecard.backup_data = backup->data;
  }
  if (result != 0) {
    savestate_swap_bios(system, bios);
    rollback_stream.buffer_ptr = rollback;
    system_load_savestate(system, &rollback_stream, SAVESTATE_VERSION);
  }
  free(rollback);
  return result;
}

// Finds the save-memory block, checked against the bytes there; null when
// the state has none or the settings leave it out.
static s32 savestate_find_backup(savestate_load_struct *load, mem_file_struct *stream,
                                 u8 **backup_block) {
  *backup_block = nullptr;
  if (!(load->header.extensions & SAVESTATE_EXTENSION_BACKUP)) return 0;
  s32 size = backup_data_savestate_size(stream->buffer_ptr,
                                        (u32)(load->data_end - stream->buffer_ptr));
  if (size < 0) return -1;
  // Only chips below the limit are ever written into a state.
  u32 chip_size = (u32)size - BACKUP_DATA_SAVESTATE_HEADER_SIZE;
  if (chip_size >= SAVESTATE_BACKUP_LIMIT) {
    printf("ERROR: Save memory of %u bytes in savestate is too large.\n", chip_size);
    return -1;
  }
  // The game's own save file follows the chip; only a player who keeps save
  // memory in states has it replaced by a state's.
  if (load->system->config.backup_in_savestates)
    *backup_block = stream->buffer_ptr;
  else
    puts("Save memory in the savestate is left out (backup_in_savestates is off).");
  stream->buffer_ptr += size;
  return 0;
}

static s32 savestate_open(savestate_load_struct *load, const char *path) {
  load->image = static_cast<u8 *>(calloc(1, SAVESTATE_IMAGE_SIZE));
  if (load->image == nullptr) {
    puts("ERROR: Out of memory for the save state.");
    return -1;
  }
  savestate_wait_for_writer();
  if (!load->snapshot_only) {
    load->audio_pause_state = audio_pause(&load->system->spu.audio);
    load->audio_paused = 1;
    printf("Loading state %s\n", path);
  }
  load->file = fopen(path, "rb");
  if (load->file == nullptr) {
    printf("Error: savestate %s does not exist\n", path);
    return -1;
  }
  return 0;
}

s32 load_state(system_struct *system, const char *path, u16 *snapshot_top, u16 *snapshot_bottom,
               u32 snapshot_only) {
  savestate_load_struct load = {};
  load.system = system;
  load.snapshot_only = snapshot_only;
  if (savestate_open(&load, path) != 0) {
    savestate_load_close(&load);
    return -1;
  }
  if (savestate_read_header(&load) != 0) return savestate_load_fail(&load, -1);
  if (snapshot_only && !(load.header.extensions & SAVESTATE_EXTENSION_SNAPSHOT)) {
    savestate_load_close(&load);
    return 0;
  }
  if (savestate_read_body(&load) != 0) return savestate_load_fail(&load, -1);

  u8 *body = load.image + SAVESTATE_HEADER_SIZE;
  mem_file_struct stream = {load.file, nullptr, 0, load.image, body};
  if (savestate_read_snapshots(&load, &stream, snapshot_top, snapshot_bottom) != 0)
    return savestate_load_fail(&load, -1);
  if (snapshot_only) {
    savestate_load_close(&load);
    return 0;
  }

  savestate_bios_switch_struct *bios =
      static_cast<savestate_bios_switch_struct *>(malloc(sizeof(savestate_bios_switch_struct)));
  if (bios == nullptr) return savestate_load_fail(&load, -1);
  if (savestate_prepare_bios(&load, bios) != 0) {
    free(bios);
    return savestate_load_fail(&load, -2);
  }
  u8 *backup_block;
  s32 result = savestate_find_backup(&load, &stream, &backup_block);
  if (result == 0) result = savestate_load_machine(&load, &stream, backup_block, bios);
  free(bios);
  if (result != 0) return savestate_load_fail(&load, -1);
  // A replacement ARM9 BIOS read afresh for the state has no logo: the game's
  // goes back in as at boot.
  if (system->gamecard.nds_file != nullptr)
    memory_copy_nintendo_logo(&system->memory, system->gamecard.nds_file->data);
  savestate_load_close(&load);
  return 0;
}
