// ".rar" archives (RAR 4 and RAR 5): the block layout and archive flags are
// checked here, decoding is libarchive's.
#include "unarchive_libarchive.h"

#include <sys/stat.h>
#include <unistd.h>

// Tells RAR 4 from RAR 5 by signature and checks the archive's own headers before libarchive is
// asked to decode. For RAR 4 the walk covers the blocks up to the end block and picks up the
// matching entry's CRC-32 on the way; for RAR 5 the main header alone is examined. Both public
// extraction calls go through this check first, and whole extraction passes the noted CRC on for
// comparison with the data.
static const u8 rar4_signature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
static const u8 rar5_signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// Volume, locked, recovery record, encrypted headers, first volume.
#define RAR4_UNSUPPORTED_FLAGS 0x1C5
// Volume, recovery record, locked.
#define RAR5_UNSUPPORTED_FLAGS 0x19

enum unrar_check_enum { UNRAR_OK = 0, UNRAR_TRUNCATED, UNRAR_UNSUPPORTED, UNRAR_DAMAGED };

// A short read counts as failure. pread takes its own offset and leaves the descriptor's position
// alone, so reads may come in any order.
static bool read_at(int file, u8 *buffer, u32 length, u64 offset) {
  return pread(file, buffer, length, offset) == (ssize_t)length;
}

// The top byte is made unsigned before the shift, since 0x80 or more moved up by 24 bits does not
// fit an int.
static u32 read_u32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

// Walks the RAR 4 blocks: every block and its data must lie inside the file.
// libarchive does not check a stored RAR 4 entry's CRC, so the walk notes
// the CRC of the entry that extraction will pick.
struct unrar_expected_struct {
  const char *match;
  bool found;
  u32 crc;
};

static void unrar_note_entry(int file, u64 position, u16 flags, u16 head_size, const u8 *block,
                             unrar_expected_struct *expected) {
  u8 fixed[32];
  // Just the first match is kept, in line with the search that extraction makes. A header too
  // short for the fixed 32 bytes is passed over without failing the archive.
  if (expected->found || head_size < 32 || !read_at(file, fixed, 32, position)) return;
  if ((flags & 0xE0) == 0xE0) return;  // a directory
  u32 name_size = fixed[26] | (fixed[27] << 8);
  // Flag 0x100 marks 64-bit sizes: eight more bytes follow the fixed part and push the name from
  // 32 to 40.
  u32 name_offset = (flags & 0x100) ? 40 : 32;
  if (name_offset + name_size > head_size || name_size == 0) return;
  char name[1024];
  // One byte is held back for the terminating zero, so at most 1023 bytes of the name are read.
  u32 copy = name_size < sizeof(name) - 1 ? name_size : sizeof(name) - 1;
  if (!read_at(file, reinterpret_cast<u8 *>(name), copy, position + name_offset)) return;
  name[copy] = 0;  // a Unicode name keeps its plain part before a zero
  if (!unarchive_extension_matches(name, expected->match)) return;
  expected->found = true;
  expected->crc = read_u32(fixed + 16);
  (void)block;
}

static unrar_check_enum unrar_check_rar4(int file, u64 length, unrar_expected_struct *expected) {
  u64 position = sizeof(rar4_signature);
  while (position < length) {
    u8 block[36];
    // The first seven bytes are common to the blocks: type at 2, flags at 3 and header size at 5,
    // both little-endian.
    if (position + 7 > length || !read_at(file, block, 7, position)) return UNRAR_TRUNCATED;
    u8 type = block[2];
    u16 flags = block[3] | (block[4] << 8);
    u16 head_size = block[5] | (block[6] << 8);
    // The size includes these seven bytes. A block of size 0 without data would leave `position`
    // where it is, and the walk would not end.
    if (head_size < 7) return UNRAR_DAMAGED;
    if (position + head_size > length) return UNRAR_TRUNCATED;
    if (type == 0x73 && (flags & RAR4_UNSUPPORTED_FLAGS)) return UNRAR_UNSUPPORTED;
    u64 data_size = 0;
    bool file_block = type == 0x74 || type == 0x7A;
    // Flag 0x8000 says that data follows the header, with its length at offset 7; for the two file
    // block types that length is read even without the flag.
    if ((flags & 0x8000) || file_block) {
      if (head_size < 11 || !read_at(file, block + 7, 4, position + 7)) return UNRAR_DAMAGED;
      data_size = read_u32(block + 7);
      if (file_block && (flags & 0x100)) {
        if (head_size < 36 || !read_at(file, block + 32, 4, position + 32)) return UNRAR_DAMAGED;
        // The high half joins the low one: low 0x10 and high 1 give 0x100000010.
        data_size |= (u64)read_u32(block + 32) << 32;
      }
    }
    if (position + head_size + data_size > length) return UNRAR_TRUNCATED;
    if (type == 0x74) unrar_note_entry(file, position, flags, head_size, block, expected);
    // The end block stops the walk, so bytes after it are not examined. An archive without one is
    // accepted when its last block ends at the file's end.
    if (type == 0x7B) break;
    position += head_size + data_size;
  }
  return UNRAR_OK;
}

// Each byte carries seven bits, lowest group first, and a set top bit means another follows: AC 02
// gives 0x2C + (2 << 7) = 300. It fails when the buffer runs out or after ten bytes without a last
// one. The cursor moves on past the bytes read.
static bool read_vint(const u8 *buffer, u32 length, u32 *cursor, u64 *value) {
  *value = 0;
  for (u32 shift = 0; *cursor < length && shift < 64; shift += 7) {
    u8 byte = buffer[(*cursor)++];
    *value |= (u64)(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// RAR 5: the first header must be the main archive header, whole, without
// the flags this reader does not support.
static unrar_check_enum unrar_check_rar5(int file, u64 length) {
  u8 header[64];
  u64 start = sizeof(rar5_signature);
  // The caller has already read eight signature bytes, so the subtraction cannot go below zero. A
  // 40-byte file leaves 32 bytes to look at.
  u32 available = length - start < sizeof(header) ? (u32)(length - start) : sizeof(header);
  if (length <= start + 4 || !read_at(file, header, available, start)) return UNRAR_TRUNCATED;
  // Steps over the header's four-byte CRC, which is not compared here.
  u32 cursor = 4;
  u64 header_size, type, header_flags, skip, archive_flags;
  if (!read_vint(header, available, &cursor, &header_size)) return UNRAR_TRUNCATED;
  // The header size counts from just after its own field, which is where the cursor now stands.
  if (start + cursor + header_size > length) return UNRAR_TRUNCATED;
  if (!read_vint(header, available, &cursor, &type)) return UNRAR_DAMAGED;
  if (type == 4) return UNRAR_UNSUPPORTED;  // encrypted headers
  if (type != 1) return UNRAR_DAMAGED;
  if (!read_vint(header, available, &cursor, &header_flags)) return UNRAR_DAMAGED;
  // Flags 1 and 2 each announce one more size field ahead of the archive flags. The values are not
  // used, but they must be read to bring the cursor to the right place.
  if ((header_flags & 1) && !read_vint(header, available, &cursor, &skip)) return UNRAR_DAMAGED;
  if ((header_flags & 2) && !read_vint(header, available, &cursor, &skip)) return UNRAR_DAMAGED;
  if (!read_vint(header, available, &cursor, &archive_flags)) return UNRAR_DAMAGED;
  return (archive_flags & RAR5_UNSUPPORTED_FLAGS) ? UNRAR_UNSUPPORTED : UNRAR_OK;
}

// Returns 0 when the archive may be decoded, else -1 with a message. `has_crc` and `crc` are set
// whatever the verdict, except when the file cannot be opened. For RAR 5 `has_crc` stays false.
s32 unrar_check_archive(const char *path, const char *match, bool *has_crc, u32 *crc) {
  unrar_expected_struct expected = {match, false, 0};
  FILE *stream = fopen(path, "rb");
  if (!stream) {
    printf("ERROR: could not open RAR\n");
    return -1;
  }
  int file = fileno(stream);
  struct stat file_status;
  u8 signature[8] = {};
  // Starts as a failure, so a file that is too short or has neither signature is refused without a
  // branch of its own.
  unrar_check_enum check = UNRAR_DAMAGED;
  if (fstat(file, &file_status) == 0 && file_status.st_size >= 7 && read_at(file, signature, 7, 0)) {
    u64 length = (u64)file_status.st_size;
    if (memcmp(signature, rar4_signature, 7) == 0)
      check = unrar_check_rar4(file, length, &expected);
    else if (memcmp(signature, rar5_signature, 7) == 0 && read_at(file, signature, 8, 0) &&
             signature[7] == 0)
      check = unrar_check_rar5(file, length);
  }
  fclose(stream);
  *has_crc = expected.found;
  *crc = expected.crc;
  switch (check) {
    case UNRAR_OK: return 0;
    case UNRAR_TRUNCATED: printf("ERROR: %s is shorter than its records (truncated RAR archive).\n", path); break;
    case UNRAR_UNSUPPORTED: printf("ERROR: RAR file not supported\n"); break;
    default: printf("ERROR: could not open RAR\n"); break;
  }
  return -1;
}

void *unrar_file(const char *rar_file_name, const char *match_extension, u32 *file_size,
                 const char *dest_file_name) {
  bool has_crc;
  u32 crc;
  if (unrar_check_archive(rar_file_name, match_extension, &has_crc, &crc) != 0) return nullptr;
  // A null CRC, for RAR 5 or when the walk noted no entry, leaves the data to libarchive's own
  // checks.
  return unarchive_extract_whole(rar_file_name, UNARCHIVE_FORMAT_RAR, match_extension, file_size,
                                 dest_file_name, has_crc ? &crc : nullptr);
}

s32 unrar_file_to_memory_partial(const char *rar_file_name, const char *match_extension, u32 *file_size,
                                 u8 *dest, u32 file_size_limit, u32 file_offset) {
  bool has_crc;
  u32 crc;
  if (unrar_check_archive(rar_file_name, match_extension, &has_crc, &crc) != 0) return -1;
  // The noted CRC covers the whole entry and cannot be held against a part of it, so it is dropped
  // here.
  return unarchive_read_partial(rar_file_name, UNARCHIVE_FORMAT_RAR, match_extension, file_size, dest,
                                file_size_limit, file_offset);
}
