// ".7z" archives: the start header is checked here, the rest is libarchive's.
#include "unarchive_libarchive.h"

#include <sys/stat.h>

// Reads the fixed 32-byte start header of a 7z file and compares the positions it gives with the
// file's real length, then leaves decoding to the libarchive back end. Both the whole and the
// partial extraction run this check first and stop when it fails, so a cut-off archive is reported
// before a destination is opened or filled.
static const u8 seven_zip_signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// Little-endian: the loop starts at the highest byte, p[7], so the result does not depend on the
// host's byte order. Bytes 20 01 followed by six zeros give 0x120.
static u64 read_u64(const u8 *p) {
  u64 value = 0;
  for (int i = 7; i >= 0; i--) value = (value << 8) | p[i];
  return value;
}

s32 un7z_check_archive(const char *path) {
  FILE *file = fopen(path, "rb");
  if (!file) {
    printf("can not open input file\n");
    return -1;
  }
  u8 header[32];
  struct stat file_status;
  // A file under 32 bytes fails here and is reported as no 7z archive, not as a truncated one.
  bool complete = fread(header, 1, sizeof(header), file) == sizeof(header);
  bool measured = fstat(fileno(file), &file_status) == 0;
  fclose(file);
  if (!complete || !measured || memcmp(header, seven_zip_signature, 6) != 0) {
    printf("ERROR: %s is not a 7z archive.\n", path);
    return -1;
  }
  // The start header names where the archive's own header lies; an archive
  // that ends before it was cut short.
  u64 next_header_offset = read_u64(header + 12);
  u64 next_header_size = read_u64(header + 20);
  u64 length = (u64)file_status.st_size;
  // Offsets count from the end of the 32-byte start header: offset 100 and size 50 need a file of
  // at least 182 bytes. Each value is held against the length by itself first, because a huge one
  // could wrap the sum round to a small number.
  if (next_header_offset > length || next_header_size > length ||
      32 + next_header_offset + next_header_size > length) {
    printf("ERROR: %s is shorter than its records (truncated 7z archive).\n", path);
    return -1;
  }
  return 0;
}

void *un7z_file(const char *path, const char *match_extension, u32 *file_size, const char *dest_file_name) {
  if (un7z_check_archive(path) != 0) return nullptr;
  return unarchive_extract_whole(path, UNARCHIVE_FORMAT_7Z, match_extension, file_size, dest_file_name, nullptr);
}

s32 un7z_file_to_memory_partial(const char *path, const char *match_extension, u32 *file_size, u8 *dest,
                                u32 file_size_limit, u32 file_offset) {
  if (un7z_check_archive(path) != 0) return -1;
  return unarchive_read_partial(path, UNARCHIVE_FORMAT_7Z, match_extension, file_size, dest, file_size_limit,
                                file_offset);
}
