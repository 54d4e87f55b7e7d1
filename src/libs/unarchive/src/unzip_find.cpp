// Finding a zip entry: the central directory is walked in place over a
// read-only mapping of the archive. Every offset and length taken from the
// archive is checked against the archive's own size before it is followed.
#include "unarchive.h"

#include <sys/mman.h>
#include <sys/stat.h>

#define ZIP_EOCD_SIZE 22
#define ZIP_CDFH_SIZE 46
#define ZIP_LFH_SIZE 30

static u32 read_u32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }
static u16 read_u16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

static bool name_ends_with(const u8 *name, u32 name_length, const char *match) {
  u32 match_length = strlen(match);
  return name_length >= match_length && memcmp(name + name_length - match_length, match, match_length) == 0;
}

// Position of the end record, or -1.
static s64 find_end_record(const u8 *archive, u32 length) {
  for (s64 position = (s64)length - ZIP_EOCD_SIZE; position >= 0; position--) {
    if (read_u32(archive + position) == EOCD_SIG) return position;
  }
  return -1;
}

// Fills the entry from its central record; checks that its data lies inside
// the archive.
static s32 fill_entry(const u8 *archive, u32 length, const u8 *record, zip_entry_struct *zip_entry) {
  u32 local_offset = read_u32(record + 42);
  if ((u64)local_offset + ZIP_LFH_SIZE > length || read_u32(archive + local_offset) != LFH_SIG) {
    printf("unzip error, wrong file header offset.\n");
    return -1;
  }
  const u8 *local = archive + local_offset;
  u64 data_offset = (u64)local_offset + ZIP_LFH_SIZE + read_u16(local + 26) + read_u16(local + 28);
  zip_entry->compression_method = read_u16(record + 10);
  zip_entry->compressed_size = read_u32(record + 20);
  zip_entry->uncompressed_size = read_u32(record + 24);
  zip_entry->crc_32 = read_u32(record + 16);
  if (data_offset == 0 || data_offset >= length) return -1;
  if (data_offset + zip_entry->compressed_size > length) {
    printf("unzip error, entry data runs past the end of the archive (truncated zip file).\n");
    return -1;
  }
  if (zip_entry->compression_method == 0 && zip_entry->compressed_size != zip_entry->uncompressed_size) {
    printf("unzip error, stored entry has mismatched sizes.\n");
    return -1;
  }
  zip_entry->file_offset = (u32)data_offset;
  return 0;
}

static bool record_usable(const u8 *archive, u32 length, u64 position, u64 end_record) {
  return position + ZIP_CDFH_SIZE <= end_record && read_u32(archive + position) == CDFH_SIG &&
         read_u32(archive + position + 42) < length;
}

static s32 walk_central_directory(const u8 *archive, u32 length, u32 end_record, const char *match,
                                  zip_entry_struct *zip_entry, u32 max_file_count) {
  u64 position = read_u32(archive + end_record + 16);
  if (position >= length || position >= end_record) return -1;
  if (read_u32(archive + position) == EOCD_SIG) return -1;
  if (!record_usable(archive, length, position, end_record)) {
    printf("unzip error, could not find %s file.\n", match);
    return -1;
  }

  for (u32 count = 1;; count++) {
    if (max_file_count != 0 && count > max_file_count) {
      printf("unzip error, max search depth reached :%d\n", max_file_count);
      return -1;
    }
    const u8 *record = archive + position;
    u32 name_length = read_u16(record + 28);
    if (name_length > end_record - (position + ZIP_CDFH_SIZE)) {
      printf("unzip error, file name too long.\n");
      return -1;
    }
    if (name_ends_with(record + ZIP_CDFH_SIZE, name_length, match))
      return fill_entry(archive, length, record, zip_entry);

    position += (u64)ZIP_CDFH_SIZE + name_length + read_u16(record + 30) + read_u16(record + 32);
    if (position >= end_record || read_u32(archive + position) == EOCD_SIG) return -1;
    if (!record_usable(archive, length, position, end_record)) {
      printf("unzip error, could not find %s file.\n", match);
      return -1;
    }
  }
}

s32 unzip_find_file_entry(int zip_file, const char *match_extension, zip_entry_struct *zip_entry,
                          u32 max_file_count) {
  struct stat file_status;
  if (fstat(zip_file, &file_status) != 0 || file_status.st_size < 0) {
    printf("unzip error, could not map zip file.\n");
    return -1;
  }
  u32 length = (u32)file_status.st_size;
  if (length < 4 + ZIP_EOCD_SIZE) {
    printf("unzip error, archive too short to hold its records (%d bytes).\n", length);
    return -1;
  }
  void *mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, zip_file, 0);
  if (mapping == MAP_FAILED) {
    printf("unzip error, could not map zip file.\n");
    return -1;
  }
  const u8 *archive = static_cast<const u8 *>(mapping);
  s32 result = -1;
  if (read_u32(archive) == LFH_SIG) {
    s64 end_record = find_end_record(archive, length);
    if (end_record >= 0)
      result = walk_central_directory(archive, length, (u32)end_record, match_extension, zip_entry,
                                      max_file_count);
  }
  munmap(mapping, length);
  return result;
}
