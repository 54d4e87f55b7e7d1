// Finding a zip entry: the central directory is walked in place over a
// read-only mapping of the archive. Every offset and length taken from the
// archive is checked against the archive's own size before it is followed.
#include "unarchive.h"

#include <sys/mman.h>
#include <sys/stat.h>

#define ZIP_EOCD_SIZE 22
#define ZIP_CDFH_SIZE 46
#define ZIP_LFH_SIZE 30
#define ZIP64_EOCD_SIG 0x06064B50
#define ZIP64_LOCATOR_SIG 0x07064B50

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

static u64 read_u64(const u8 *p) { return read_u32(p) | ((u64)read_u32(p + 4) << 32); }

// ZIP64: a size or offset of 0xFFFFFFFF in a central record stands for the
// 64-bit value in the record's ZIP64 extra field (header 0x0001), which holds
// only the values so marked, in this order: uncompressed size, compressed
// size, local header offset. The record's extra field lies before
// `end_record`. 0, or -1 with a message.
struct zip_record_values_struct {
  u64 uncompressed_size;
  u64 compressed_size;
  u64 local_offset;
};

static s32 read_zip64_values(const u8 *archive, u64 position, u64 end_record,
                             zip_record_values_struct *values) {
  const u8 *record = archive + position;
  u64 *fields[3] = {&values->uncompressed_size, &values->compressed_size, &values->local_offset};
  u32 wanted = 0;
  for (u64 *field : fields) wanted += *field == 0xFFFFFFFFu;
  if (wanted == 0) return 0;
  u64 extra = position + ZIP_CDFH_SIZE + read_u16(record + 28);
  u64 extra_end = extra + read_u16(record + 30);
  if (extra_end > end_record) extra_end = end_record;
  while (extra + 4 <= extra_end) {
    u32 id = read_u16(archive + extra);
    u32 size = read_u16(archive + extra + 2);
    if (extra + 4 + size > extra_end) break;
    if (id == 0x0001) {
      const u8 *field_data = archive + extra + 4;
      if (size < wanted * 8) break;
      for (u64 *field : fields) {
        if (*field != 0xFFFFFFFFu) continue;
        *field = read_u64(field_data);
        field_data += 8;
      }
      return 0;
    }
    extra += 4 + size;
  }
  printf("unzip error, ZIP64 entry without its sizes.\n");
  return -1;
}

// Fills the entry from its central record; checks that its data lies inside
// the archive.
static s32 fill_entry(const u8 *archive, u32 length, u64 position, u64 end_record,
                      zip_entry_struct *zip_entry) {
  const u8 *record = archive + position;
  zip_record_values_struct values = {read_u32(record + 24), read_u32(record + 20),
                                     read_u32(record + 42)};
  if (read_zip64_values(archive, position, end_record, &values) != 0) return -1;
  if (values.uncompressed_size > 0xFFFFFFFFu || values.compressed_size > 0xFFFFFFFFu ||
      values.local_offset > 0xFFFFFFFFu) {
    printf("unzip error, ZIP64 entry larger than 4 GB; not supported.\n");
    return -1;
  }
  u32 local_offset = (u32)values.local_offset;
  if ((u64)local_offset + ZIP_LFH_SIZE > length || read_u32(archive + local_offset) != LFH_SIG) {
    printf("unzip error, wrong file header offset.\n");
    return -1;
  }
  const u8 *local = archive + local_offset;
  u64 data_offset = (u64)local_offset + ZIP_LFH_SIZE + read_u16(local + 26) + read_u16(local + 28);
  zip_entry->compression_method = read_u16(record + 10);
  zip_entry->compressed_size = (u32)values.compressed_size;
  zip_entry->uncompressed_size = (u32)values.uncompressed_size;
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

// A local header offset of 0xFFFFFFFF is in the record's ZIP64 field.
static bool record_usable(const u8 *archive, u32 length, u64 position, u64 end_record) {
  if (position + ZIP_CDFH_SIZE > end_record || read_u32(archive + position) != CDFH_SIG) return false;
  u32 local_offset = read_u32(archive + position + 42);
  return local_offset < length || local_offset == 0xFFFFFFFFu;
}

// Where the central directory starts: the end record's offset, or with
// ZIP64 (that offset 0xFFFFFFFF) the one in the ZIP64 end record that the
// locator just before the end record points at. -1 when there is none.
static s64 central_directory_start(const u8 *archive, u32 length, u32 end_record) {
  u32 offset = read_u32(archive + end_record + 16);
  if (offset != 0xFFFFFFFFu) return offset;
  if (end_record < 20 || read_u32(archive + end_record - 20) != ZIP64_LOCATOR_SIG) return -1;
  u64 zip64_end = read_u64(archive + end_record - 20 + 8);
  if (zip64_end + 56 > end_record - 20 || read_u32(archive + zip64_end) != ZIP64_EOCD_SIG) {
    printf("unzip error, ZIP64 end record not found.\n");
    return -1;
  }
  u64 start = read_u64(archive + zip64_end + 48);
  return start < length ? (s64)start : -1;
}

static s32 walk_central_directory(const u8 *archive, u32 length, u32 end_record, const char *match,
                                  zip_entry_struct *zip_entry, u32 max_file_count) {
  s64 start = central_directory_start(archive, length, end_record);
  if (start < 0) return -1;
  u64 position = (u64)start;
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
      return fill_entry(archive, length, position, end_record, zip_entry);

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
  if ((u64)file_status.st_size > 0xFFFFFFFFu) {
    printf("unzip error, archive larger than 4 GB; not supported.\n");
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
