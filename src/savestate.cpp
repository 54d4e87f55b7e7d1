// Save-state files: the header, the writer thread, the slot names and the
// checked load path. The machine's own sections are in system_savestate.cpp.
#include "savestate.h"

#include <cerrno>
#include <cstddef>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "audio.h"
#include "backup.h"
#include "file_replace.h"
#include "savestate_read.h"
#include "system.h"
#include "interim_services.h"
#include "system_savestate.h"

static savestate_thread_data_struct savestate_thread_data;

u32 savestate_busy() {
  return savestate_thread_data.busy.load(std::memory_order_acquire);
}

void savestate_wait_for_writer() {
  while (savestate_busy()) usleep(1);
}

s32 savestate_writer_result(char *failure, u32 size) {
  savestate_wait_for_writer();
  snprintf(failure, size, "%s", savestate_thread_data.failure);
  return savestate_thread_data.result;
}

void savestate_get_directory(system_struct *system, char *buffer, u32 size) {
  snprintf(buffer, size, "%s%csavestates", system->user_root_path, dir_separator);
}

void savestate_index_to_file_name(system_struct *system, u32 index, char *buffer, u32 size) {
  snprintf(buffer, size, "%s_%d.kss", system->gamecard_name, (int)index);
}

void savestate_index_to_path(system_struct *system, u32 index, char *buffer, u32 size) {
  snprintf(buffer, size, "%s%csavestates%c%s_%d.kss", system->user_root_path, dir_separator,
           dir_separator, system->gamecard_name, (int)index);
}

u32 savestate_kelvash_version(const char *version) {
  u32 result = 0;
  for (u32 part = 0; part < 4; part++) {
    char *end;
    unsigned long value = strtoul(version, &end, 10);
    result |= (u32)(value & 0xFF) << (24 - part * 8);
    if (*end != '.') break;
    version = end + 1;
  }
  return result;
}

static backup_struct *savestate_backup(system_struct *system) {
  return &system->gamecard.backup;
}

static u32 savestate_extensions(system_struct *system, u16 *snapshot_top, u16 *snapshot_bottom) {
  config_struct *config = &system->config;
  backup_struct *backup = savestate_backup(system);
  // Every state carries the CRC-32 of its body, so that damage to a file is
  // found before its contents run.
  u32 extensions = SAVESTATE_EXTENSION_TIME_TOTAL | SAVESTATE_EXTENSION_CRC32;

  if (config->compress_savestates) extensions |= SAVESTATE_EXTENSION_COMPRESS;
  if (config->savestate_snapshot && snapshot_top != nullptr && snapshot_bottom != nullptr)
    extensions |= SAVESTATE_EXTENSION_SNAPSHOT;
  extensions |= (system->memory.custom_bios_loaded & 3) << 2;
  if (config->backup_in_savestates && backup->data != nullptr &&
      backup->address_mask + 1 < SAVESTATE_BACKUP_LIMIT)
    extensions |= SAVESTATE_EXTENSION_BACKUP;
  return extensions;
}

static void savestate_write_header(system_struct *system, u8 *image, u32 extensions) {
  savestate_header_struct header = {};
  memcpy(header.magic_string, SAVESTATE_MAGIC, SAVESTATE_MAGIC_SIZE);
  header.version = SAVESTATE_VERSION;
  header.extensions = extensions;
  header.time_total_seconds = (u32)(system->frame_number / 60);
  header.gamecard_code = system->gamecard.game_code;
  header.kelvash_version = savestate_kelvash_version(KELVASH_VERSION);
  memcpy(image, &header, sizeof(header));
}

static s32 savestate_fwrite(FILE *file, const void *data, size_t size) {
  return fwrite(data, 1, size, file) == size ? 0 : -1;
}

// Writes the image (compressed after the header when asked) and closes the
// file; 0 when every byte reached the file.
static s32 savestate_write_image(savestate_thread_data_struct *data) {
  u8 *image = data->buffer;
  FILE *file = data->file._file;
  u32 body_length = (u32)(data->file.buffer_ptr - image) - SAVESTATE_HEADER_SIZE;
  s32 result = 0;

  // The checksum is of the body as loading sees it: inflated.
  u32 crc = savestate_body_crc32(image + SAVESTATE_HEADER_SIZE, body_length);
  memcpy(image + offsetof(savestate_header_struct, crc32), &crc, sizeof(crc));

  if (data->extensions & SAVESTATE_EXTENSION_COMPRESS) {
    uLongf compressed_length = compressBound(SAVESTATE_IMAGE_SIZE);
    u8 *compressed = static_cast<u8 *>(malloc(compressed_length));
    if (compressed == nullptr || compress(compressed, &compressed_length,
                                          image + SAVESTATE_HEADER_SIZE, body_length) != Z_OK) {
      puts(" ERROR: Couldn't compress savestate.");
      result = -1;
    } else {
      u32 length = (u32)compressed_length;
      printf(" Compressed savestate from %d to %d bytes.\n", (int)body_length, (int)length);
      result = savestate_fwrite(file, image, SAVESTATE_HEADER_SIZE) |
               savestate_fwrite(file, &length, sizeof(length)) |
               savestate_fwrite(file, compressed, length);
    }
    free(compressed);
  } else {
    result = savestate_fwrite(file, image, data->file.buffer_ptr - image);
  }
  if (fclose(file) != 0) result = -1;
  return result;
}

// Puts the written state in the slot's place: a slot that is a symbolic
// link gets the state where the link leads. The old state is never removed
// to make room: when the new one cannot take its place (a full file system
// where the link leads, a file that may not be replaced), the old one must
// still be there to load.
static s32 savestate_replace_slot(const char *temp_path, const char *path) {
  char target[PATH_MAX];
  if (file_replace_target(path, target, sizeof(target)) != 0) return -1;
  return file_replace_move(temp_path, target);
}

// Compresses and writes one handed-off state, renames it onto the slot's
// file and clears `busy` as its last step.
static void savestate_write_handed_off(savestate_thread_data_struct *data) {
  char temp_path[2100];
  char path[2100];

  snprintf(temp_path, sizeof(temp_path), "%s%c%s", data->directory, dir_separator,
           SAVESTATE_TEMP_FILE_NAME);
  snprintf(path, sizeof(path), "%s%c%s", data->directory, dir_separator, data->file_name);
  s32 result = savestate_write_image(data);
  free(data->buffer);
  data->buffer = nullptr;

  // A short write (a full disk) must not replace the slot's good file.
  data->failure[0] = 0;
  if (result != 0) {
    printf(" ERROR: Couldn't write savestate %s; the slot keeps its old state.\n", temp_path);
    snprintf(data->failure, sizeof(data->failure), "could not write the state");
    remove(temp_path);
  } else {
    printf("Renaming savestate file to %s.\n", path);
    result = savestate_replace_slot(temp_path, path);
    if (result != 0) {
      printf(" ERROR: Couldn't replace savestate %s (%s); the state was not saved.\n", path,
             strerror(errno));
      snprintf(data->failure, sizeof(data->failure), "could not replace %s", data->file_name);
      remove(temp_path);
    }
  }
  data->result = result;
  data->busy.store(0, std::memory_order_release);
}

// One writer thread serves every save for the life of the process. A thread
// started per save would cost a thread's start-up each time, and under
// qemu-user (where the tests run) every thread that ends leaves about
// 170 KB of the emulator's memory behind, so a long session would grow
// with each save. The writer sleeps until a state is handed off.
static pthread_mutex_t savestate_writer_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t savestate_writer_wake = PTHREAD_COND_INITIALIZER;
// Set under the mutex by the hand-off, cleared by the writer as it starts.
static u32 savestate_writer_pending;
enum savestate_writer_enum : u32 {
  SAVESTATE_WRITER_NOT_STARTED = 0,
  SAVESTATE_WRITER_RUNNING = 1,
  SAVESTATE_WRITER_UNAVAILABLE = 2,
};
// Touched by the emulation thread only.
static savestate_writer_enum savestate_writer_state;

static void *save_state_thread_function(void *argument) {
  savestate_thread_data_struct *data = static_cast<savestate_thread_data_struct *>(argument);
  pthread_setname_np(pthread_self(), "savestate");
  pthread_mutex_lock(&savestate_writer_mutex);
  while (true) {
    while (!savestate_writer_pending)
      pthread_cond_wait(&savestate_writer_wake, &savestate_writer_mutex);
    savestate_writer_pending = 0;
    pthread_mutex_unlock(&savestate_writer_mutex);
    savestate_write_handed_off(data);
    pthread_mutex_lock(&savestate_writer_mutex);
  }
  return nullptr;
}

static void savestate_start_writer(savestate_thread_data_struct *data) {
  if (savestate_writer_state == SAVESTATE_WRITER_NOT_STARTED) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    savestate_writer_state =
        pthread_create(&data->thread, &attributes, save_state_thread_function, data) == 0
            ? SAVESTATE_WRITER_RUNNING
            : SAVESTATE_WRITER_UNAVAILABLE;
    pthread_attr_destroy(&attributes);
  }
  if (savestate_writer_state != SAVESTATE_WRITER_RUNNING) {
    // Without a thread the state is still written, only not in the background.
    savestate_write_handed_off(data);
    return;
  }
  pthread_mutex_lock(&savestate_writer_mutex);
  savestate_writer_pending = 1;
  pthread_cond_signal(&savestate_writer_wake);
  pthread_mutex_unlock(&savestate_writer_mutex);
}

s32 save_state(system_struct *system, const char *directory, const char *file_name,
               u16 *snapshot_top, u16 *snapshot_bottom) {
  char temp_path[2100];
  // The writer rebuilds both paths from the hand-off record's copies.
  if (strlen(directory) >= sizeof(savestate_thread_data.directory) ||
      strlen(file_name) >= sizeof(savestate_thread_data.file_name)) {
    printf("Error: savestate path %s/%s is too long.\n", directory, file_name);
    return -1;
  }
  u8 *image = static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  if (image == nullptr) {
    puts("ERROR: Out of memory for the save state.");
    return -1;
  }
  if (savestate_busy()) {
    puts("Can't savestate, busy saving old one, waiting..");
    savestate_wait_for_writer();
  }
  snprintf(temp_path, sizeof(temp_path), "%s%c%s", directory, dir_separator,
           SAVESTATE_TEMP_FILE_NAME);
  printf("Saving state to %s.\n", temp_path);
  FILE *file = fopen(temp_path, "wb");
  if (file == nullptr) {
    printf("Error: could not open %s.\n", temp_path);
    free(image);
    return -1;
  }

  u32 extensions = savestate_extensions(system, snapshot_top, snapshot_bottom);
  mem_file_struct stream = {file, nullptr, 0, image, image + SAVESTATE_HEADER_SIZE};
  savestate_write_header(system, image, extensions);
  if (extensions & SAVESTATE_EXTENSION_SNAPSHOT) {
    mem_file_write(&stream, snapshot_top, SAVESTATE_SNAPSHOT_SIZE);
    mem_file_write(&stream, snapshot_bottom, SAVESTATE_SNAPSHOT_SIZE);
  }
  if (extensions & SAVESTATE_EXTENSION_BACKUP)
    backup_data_store_savestate(savestate_backup(system), &stream);
  system_store_savestate(system, &stream, SAVESTATE_VERSION);

  savestate_thread_data_struct *data = &savestate_thread_data;
  data->busy.store(1, std::memory_order_relaxed);
  data->extensions = extensions;
  data->file = stream;
  data->buffer = image;
  snprintf(data->directory, sizeof(data->directory), "%s", directory);
  snprintf(data->file_name, sizeof(data->file_name), "%s", file_name);
  savestate_start_writer(data);
  return 0;
}

s32 save_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom) {
  char directory[1100];
  char file_name[1100];
  savestate_get_directory(system, directory, sizeof(directory));
  savestate_index_to_file_name(system, index, file_name, sizeof(file_name));
  return save_state(system, directory, file_name, snapshot_top, snapshot_bottom);
}

s32 load_state_index(system_struct *system, u32 index, u16 *snapshot_top,
                     u16 *snapshot_bottom, u32 snapshot_only) {
  char path[2200];
  savestate_index_to_path(system, index, path, sizeof(path));
  return load_state(system, path, snapshot_top, snapshot_bottom, snapshot_only);
}

u64 savestate_index_timestamp(system_struct *system, u32 index) {
  char path[2200];
  struct stat status;
  savestate_index_to_path(system, index, path, sizeof(path));
  // An empty file (a save cut short) or a directory holds no state.
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size < SAVESTATE_HEADER_SIZE)
    return 0;
  return (u64)status.st_mtime;
}
