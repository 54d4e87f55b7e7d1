// 7z and RAR entries through libarchive, which reads both formats (and RAR 5)
// behind one streaming interface: entries are found by the text after the
// last '.' of their names, without regard to case, directories skipped.
#include "unarchive_libarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

// Opens a 7z or RAR archive with libarchive, walks to the first entry with the wanted extension
// and streams its data through a small callback. Whole extraction and partial reads share the
// open, search and streaming steps and differ in the callback and in what is checked afterwards. A
// whole extraction also reads to the entry's end and may compare a CRC-32; a partial read stops
// once its range is filled. The reader moves forward through the archive, so these steps must run
// in this order on one reader.
#define UNARCHIVE_PIECE 0x10000

// The caller owns the returned reader and must free it; on failure it is freed here and null comes
// back. Just the expected format is enabled, so a file of another kind is not accepted under the
// wrong name. RAR 4 and RAR 5 have separate decoders in libarchive, hence the two calls.
static struct archive *open_archive(const char *path, unarchive_format_enum format) {
  struct archive *reader = archive_read_new();
  if (!reader) return nullptr;
  if (format == UNARCHIVE_FORMAT_7Z) {
    archive_read_support_format_7zip(reader);
  } else {
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
  }
  if (archive_read_open_filename(reader, path, UNARCHIVE_PIECE) != ARCHIVE_OK) {
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

static void report_damage(const char *path, struct archive *reader) {
  // libarchive may have no error text to give, and printing a null string with %s is undefined.
  const char *reason = archive_error_string(reader);
  printf("ERROR: %s is damaged or truncated (%s).\n", path, reason ? reason : "unknown error");
}

// Advances to the matching entry. 0 found, -1 not found or unreadable.
static s32 find_entry(const char *path, struct archive *reader, const char *match, u32 *entry_size) {
  struct archive_entry *entry;
  while (true) {
    // Asking for the next header also skips whatever data of the current entry is unread. `entry`
    // belongs to the reader and is not freed here.
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) {
      printf("ERROR: no entry ending in %s found in %s.\n", match, path);
      return -1;
    }
    // ARCHIVE_WARN means the entry is still usable, so the search goes on with it; other failures
    // end it.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      report_damage(path, reader);
      return -1;
    }
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    const char *name = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the name cannot be converted; the raw name then still allows a
    // match on its extension.
    if (!name) name = archive_entry_pathname(entry);
    if (!name || !unarchive_extension_matches(name, match)) continue;
    s64 size = archive_entry_size(entry);
    // Sizes are handed on as u32, so 4 GiB and more cannot be represented, and without a declared
    // size neither the buffer nor the size bound could be worked out. The first match decides: a
    // later entry is not tried in its place.
    if (!archive_entry_size_is_set(entry) || size < 0 || size > 0xFFFFFFFFll) {
      printf("ERROR: %s has an entry of unusable size.\n", path);
      return -1;
    }
    *entry_size = (u32)size;
    return 0;
  }
}

// Streams `length` bytes of the current entry, from its start, to `sink`;
// bytes before `skip` are dropped. 0 when all arrived.
template <typename sink_function>
static s32 stream_entry(const char *path, struct archive *reader, u64 skip, u64 length, sink_function sink) {
  // The next read overwrites this buffer, so a sink must write or copy its bytes before it
  // returns.
  static u8 piece[UNARCHIVE_PIECE];
  u64 position = 0;
  u64 end = skip + length;
  while (position < end) {
    la_ssize_t got = archive_read_data(reader, piece, sizeof(piece));
    if (got < 0) {
      report_damage(path, reader);
      return -1;
    }
    if (got == 0) break;
    // Picks the part of the piece that lies in the wanted range. With skip 100000 and length
    // 10000, the first 65536 bytes give from = to = 65536 and nothing is sent. The second piece
    // starts at 65536, so from is 34464 and to is cut to 44464, which sends exactly 10000 bytes.
    u64 from = position < skip ? (skip - position < (u64)got ? skip - position : (u64)got) : 0;
    u64 to = (u64)got;
    if (position + to > end) to = end - position;
    if (to > from && sink(piece + from, (u32)(to - from)) != 0) return -1;
    position += got;
  }
  // Data that ended early leaves the position below `end`, which is a failure even though
  // libarchive reported no error.
  return position >= end ? 0 : -1;
}

// The formats check an entry's CRC when its end is read: a whole extraction
// reads on to that end, so damaged data is not handed on as a game.
static s32 finish_entry(const char *path, struct archive *reader) {
  u8 spare[16];
  // The declared size has been consumed, so a sound entry gives 0 here; a positive count means its
  // data runs on past that size.
  la_ssize_t got = archive_read_data(reader, spare, sizeof(spare));
  if (got == 0) return 0;
  if (got < 0) report_damage(path, reader);
  else printf("ERROR: %s holds more data than its entry's size.\n", path);
  return -1;
}

// On success without a destination file the caller owns the buffer and releases it with free().
// `expected_crc` may be null, which leaves out the comparison made here.
void *unarchive_extract_whole(const char *path, unarchive_format_enum format, const char *match,
                              u32 *file_size, const char *dest_file_name, const u32 *expected_crc) {
  uLong crc = crc32(0, nullptr, 0);
  FILE *dest_file = nullptr;
  u8 *buffer = nullptr;
  struct archive *reader = open_archive(path, format);
  s32 result = -1;
  u32 size = 0;
  if (!reader) {
    printf(format == UNARCHIVE_FORMAT_7Z ? "can not open input file\n" : "ERROR: could not open RAR\n");
    return nullptr;
  }
  if (find_entry(path, reader, match, &size) == 0 && unarchive_check_entry_size(path, size) == 0) {
    *file_size = size;
    g_current_unpack_size = size;
    g_current_unpack_done = 0;
    if (dest_file_name) {
      // The file is opened after the entry is found and its size accepted, so a failed search
      // leaves an existing file of that name alone. If opening fails, `result` stays -1 and there
      // is nothing to remove.
      dest_file = fopen(dest_file_name, "wb");
      if (dest_file)
        result = stream_entry(path, reader, 0, size, [&](const u8 *data, u32 length) {
          g_current_unpack_done += length;
          crc = crc32(crc, data, length);
          return fwrite(data, 1, length, dest_file) == length ? 0 : -1;
        });
      // Buffered bytes may reach the disk as late as fclose, so its failure counts as a failed
      // write. The pointer serves afterwards just as a sign that the file was created.
      if (dest_file && fclose(dest_file) != 0) result = -1;
    } else {
      // An empty entry still gets one byte, because null is the sign of failure.
      buffer = static_cast<u8 *>(malloc(size ? size : 1));
      if (!buffer) {
        printf(format == UNARCHIVE_FORMAT_RAR ? "ERROR: could not allocate memory for RAR extraction\n"
                                              : "ERROR: could not allocate memory for 7z extraction\n");
      } else {
        u8 *cursor = buffer;
        result = stream_entry(path, reader, 0, size, [&](const u8 *data, u32 length) {
          memcpy(cursor, data, length);
          cursor += length;
          crc = crc32(crc, data, length);
          if (format == UNARCHIVE_FORMAT_RAR) g_current_unpack_done += length;
          return 0;
        });
      }
    }
    if (result == 0) result = finish_entry(path, reader);
    if (result == 0 && expected_crc && *expected_crc != crc) {
      printf("ERROR: %s failed its CRC-32 check.\n", path);
      result = -1;
    }
    if (result != 0 && format == UNARCHIVE_FORMAT_RAR) printf("ERROR: could not extract RAR file\n");
    if (result != 0 && format == UNARCHIVE_FORMAT_7Z) printf("ERROR: could not extract 7z file %s.\n", path);
  }
  archive_read_free(reader);
  if (result != 0) {
    if (dest_file) unarchive_remove_partial(dest_file_name);
    free(buffer);
    return nullptr;
  }
  if (format == UNARCHIVE_FORMAT_RAR) printf("%s unrar'ed\n", path);
  return dest_file_name ? reinterpret_cast<void *>(1) : buffer;
}

s32 unarchive_read_partial(const char *path, unarchive_format_enum format, const char *match, u32 *file_size,
                           u8 *dest, u32 file_size_limit, u32 file_offset) {
  struct archive *reader = open_archive(path, format);
  if (!reader) {
    printf(format == UNARCHIVE_FORMAT_7Z ? "can not open input file\n" : "ERROR: could not open RAR\n");
    return -1;
  }
  u32 size = 0;
  s32 result = find_entry(path, reader, match, &size);
  // The size is reported before the range is checked, so the caller gets it even when the range is
  // refused.
  if (result == 0) *file_size = size;
  if (result == 0 && dest != nullptr && file_size_limit != 0) {
    // Widened to 64 bits: in 32 bits an offset of 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and
    // pass.
    if ((u64)file_offset + file_size_limit > size) {
      result = -1;
    } else {
      u8 *cursor = dest;
      u32 remaining = file_size_limit;
      // The entry is decoded from its start and the bytes before the offset are thrown away, so a
      // read costs more the further in it begins.
      result = stream_entry(path, reader, file_offset, file_size_limit, [&](const u8 *data, u32 length) {
        memcpy(cursor, data, length);
        cursor += length;
        remaining -= length;
        return 0;
      });
      if (remaining != 0 && format == UNARCHIVE_FORMAT_RAR)
        printf("ERROR: %d/%d bytes remaining. %d\n", remaining, file_size_limit, result);
    }
  }
  archive_read_free(reader);
  return result;
}
