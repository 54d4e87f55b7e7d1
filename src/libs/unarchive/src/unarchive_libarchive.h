// The 7z and RAR back end of the archive reader (over libarchive).
#ifndef UNARCHIVE_LIBARCHIVE_H
#define UNARCHIVE_LIBARCHIVE_H

#include "unarchive.h"

enum unarchive_format_enum {
  UNARCHIVE_FORMAT_7Z,
  UNARCHIVE_FORMAT_RAR,
};

void *unarchive_extract_whole(const char *path, unarchive_format_enum format, const char *match,
                              u32 *file_size, const char *dest_file_name, const u32 *expected_crc);
s32 unarchive_read_partial(const char *path, unarchive_format_enum format, const char *match, u32 *file_size,
                           u8 *dest, u32 file_size_limit, u32 file_offset);

// Checks what libarchive does not: that the archive is not shorter than its
// own records say and, for RAR, that it is no volume set, locked archive,
// archive with a recovery record or archive with encrypted headers.
s32 un7z_check_archive(const char *path);
// For RAR 4 it also gives the CRC-32 of the first entry that matches.
s32 unrar_check_archive(const char *path, const char *match, bool *has_crc, u32 *crc);

#endif
