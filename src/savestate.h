// Save states: one ".kss" file per game and slot. A state is serialised on
// the emulation thread into one image; a writer thread compresses it, writes
// it to a temporary file and renames that onto the slot's file.
#ifndef SAVESTATE_H
#define SAVESTATE_H

#include <pthread.h>

#include <atomic>

#include "common.h"
#include "mem_file.h"

#pragma GCC visibility push(hidden)
struct system_struct;

#define SAVESTATE_MAGIC "Kelvash-SaveState---------------"
#define SAVESTATE_MAGIC_SIZE 32
#define SAVESTATE_VERSION 16
#define SAVESTATE_HEADER_SIZE 64
// The whole image: header, screenshots, save memory and the machine.
#define SAVESTATE_IMAGE_SIZE 0x680000
#define SAVESTATE_SNAPSHOT_SIZE (256 * 192 * 2)
// What a screenshots-only read inflates of a compressed body.
#define SAVESTATE_SNAPSHOT_ONLY_SIZE 0x30000
// Save memory goes into a state only when it is smaller than this.
#define SAVESTATE_BACKUP_LIMIT 0x80000
#define SAVESTATE_TEMP_FILE_NAME "_savestate_temp.kss"

#define SAVESTATE_EXTENSION_COMPRESS 0x01
#define SAVESTATE_EXTENSION_SNAPSHOT 0x02
#define SAVESTATE_EXTENSION_CUSTOM_BIOS_ARM7 0x04
#define SAVESTATE_EXTENSION_CUSTOM_BIOS_ARM9 0x08
#define SAVESTATE_EXTENSION_BACKUP 0x10
#define SAVESTATE_EXTENSION_TIME_TOTAL 0x20
#define SAVESTATE_EXTENSION_CRC32 0x40

// The 64-byte file header, little-endian.
struct savestate_header_struct {
  char magic_string[SAVESTATE_MAGIC_SIZE];
  u32 version;
  u32 extensions;
  u32 snapshot_format;
  u32 time_total_seconds;
  // With SAVESTATE_EXTENSION_CRC32: the CRC-32 (zlib's) of the whole body
  // after the header, as it is before compression.
  u32 crc32;
  u32 gamecard_code;
  u32 kelvash_version;
  u32 reserved;
};
static_assert(sizeof(savestate_header_struct) == SAVESTATE_HEADER_SIZE);

// The hand-off record between the emulation thread and one writer thread.
// From the moment `busy` is set until the writer clears it (its last step,
// with release order), the writer owns every other field.
struct savestate_thread_data_struct {
  char directory[1024];
  char file_name[1024];
  pthread_t thread;
  mem_file_struct file;
  u8 *buffer;
  u32 extensions;
  // The writer's outcome, set before it clears `busy`: 0 when the slot file
  // holds the new state, else -1 with a short reason for the screen.
  s32 result;
  char failure[96];
  std::atomic<u32> busy;
};

s32 save_state(system_struct *system, const char *directory, const char *file_name,
               u16 *snapshot_top, u16 *snapshot_bottom);
s32 load_state(system_struct *system, const char *path, u16 *snapshot_top, u16 *snapshot_bottom,
               u32 snapshot_only);
// Room for loading states, for a caller that loads many in a row: the file's
// image and the running machine's own state that puts it back when a load
// fails, SAVESTATE_IMAGE_SIZE bytes each, touched once instead of freshly
// allocated for every load. The image starts zeroed (calloc) with
// image_filled 0; the loads keep it zero past image_filled.
struct savestate_load_room_struct {
  u8 *image;
  u8 *rollback;
  u32 image_filled;
};
// load_state in that room (which must not be null).
s32 load_state_in_room(system_struct *system, const char *path, u16 *snapshot_top,
                       u16 *snapshot_bottom, u32 snapshot_only, savestate_load_room_struct *room);
s32 save_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom);
s32 load_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom, u32 snapshot_only);
// The slot file's modification time in seconds, 0 when there is none.
u64 savestate_index_timestamp(system_struct *system, u32 index);
u32 savestate_busy();
// Waits until no writer runs (a state saved just before quitting lands whole).
void savestate_wait_for_writer();
// Waits for the writer and tells whether the last state it wrote reached its
// slot file: 0, or -1 with a short reason copied into `failure`.
s32 savestate_writer_result(char *failure, u32 size);

void savestate_get_directory(system_struct *system, char *buffer, u32 size);
void savestate_index_to_file_name(system_struct *system, u32 index, char *buffer, u32 size);
void savestate_index_to_path(system_struct *system, u32 index, char *buffer, u32 size);

// The program's version with one byte per part, the first part highest.
u32 savestate_kelvash_version(const char *version);

#pragma GCC visibility pop
#endif
