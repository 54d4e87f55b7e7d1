// The unzip cache record "cache_info": which archive "unzipped_rom.nds" was
// extracted from, and that file's modification time and size then.
#include "nds_file.h"

#include <sys/stat.h>

// Ties a finished extraction to the archive it came from. The writer stats the extracted file and
// stores path, time and size at fixed places in one record; the matcher stats the file again and
// compares all three. open_archive asks for a match first, drops the record before extracting and
// writes a new one only after the extraction gave data.
#define CACHE_INFO_PATH_LENGTH 1024

static void cache_info_path(char *dest, size_t length, const char *cache_path) {
  snprintf(dest, length, "%s%ccache_info", cache_path, dir_separator);
}

static void cache_file_path(char *dest, size_t length, const char *cache_path) {
  snprintf(dest, length, "%s%cunzipped_rom.nds", cache_path, dir_separator);
}

// Stores the low byte first whatever the host's byte order: 0x0102 in 4 bytes becomes 02 01 00 00.
static void put_le(u8 *dest, u64 value, u32 bytes) {
  for (u32 i = 0; i < bytes; i++) dest[i] = (u8)(value >> (i * 8));
}

static u64 get_le(const u8 *src, u32 bytes) {
  u64 value = 0;
  for (u32 i = bytes; i > 0; i--) value = (value << 8) | src[i - 1];
  return value;
}

s32 nds_file_cache_matches(const char *file_path, const char *cache_path) {
  char cache_file[1024], info_file[1024];
  cache_file_path(cache_file, sizeof(cache_file), cache_path);
  cache_info_path(info_file, sizeof(info_file), cache_path);

  struct stat cache_status;
  if (stat(cache_file, &cache_status) != 0) return -1;
  FILE *cache = fopen(cache_file, "rb");
  if (!cache) return -1;
  fclose(cache);

  u8 record[NDS_FILE_CACHE_INFO_SIZE];
  FILE *info = fopen(info_file, "rb");
  if (!info) return -1;
  bool whole = fread(record, 1, sizeof(record), info) == sizeof(record);
  fclose(info);
  if (!whole) return -1;

  // The zero fill and the cut at 1023 characters mirror the writer's, so comparing all 1024 bytes,
  // padding included, is exact.
  char expected_path[CACHE_INFO_PATH_LENGTH] = {};
  strncpy(expected_path, file_path, CACHE_INFO_PATH_LENGTH - 1);
  if ((u32)get_le(record + 1032, 4) != (u32)cache_status.st_size) return -1;
  if ((s64)get_le(record + 1024, 8) != (s64)cache_status.st_mtime) return -1;
  return memcmp(record, expected_path, CACHE_INFO_PATH_LENGTH) == 0 ? 0 : -1;
}

// The result of remove is ignored, so a record that does not exist is no error.
void nds_file_forget_cache(const char *cache_path) {
  char info_file[1024];
  cache_info_path(info_file, sizeof(info_file), cache_path);
  remove(info_file);
}

s32 nds_file_write_cache_info(const char *file_path, const char *cache_path, u32 size) {
  char cache_file[1024], info_file[1024];
  cache_file_path(cache_file, sizeof(cache_file), cache_path);
  cache_info_path(info_file, sizeof(info_file), cache_path);

  struct stat cache_status;
  if (stat(cache_file, &cache_status) != 0) {
    printf("ERROR: could not write cache info\n");
    return -1;
  }
  if ((u32)cache_status.st_size != size || cache_status.st_size < 0) {
    printf("ERROR: can't write cache info: file size mismatch\n");
    printf("ERROR: could not write cache info\n");
    return -1;
  }
  u8 record[NDS_FILE_CACHE_INFO_SIZE] = {};
  strncpy(reinterpret_cast<char *>(record), file_path, CACHE_INFO_PATH_LENGTH - 1);
  // The time fills bytes 1024 to 1031 and the size 1032 to 1035, which ends the 1036-byte record.
  put_le(record + 1024, (u64)(s64)cache_status.st_mtime, 8);
  put_le(record + 1032, size, 4);
  FILE *info = fopen(info_file, "wb");
  bool written = info && fwrite(record, 1, sizeof(record), info) == sizeof(record);
  // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write.
  if (info && fclose(info) != 0) written = false;
  if (!written) {
    remove(info_file);
    printf("ERROR: could not write cache info\n");
    return -1;
  }
  printf("Wrote %s to cache\n", file_path);
  return 0;
}
