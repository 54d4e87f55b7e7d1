// Archive reader: finds the first entry whose name ends in a given text in a
// ".zip", ".7z" or ".rar" archive and extracts it whole (into a file or a
// new heap buffer) or reads a byte range of it.
//
// Whole extraction returns a heap buffer (no destination file), the value 1
// (written into `dest_file_name`) or null, and sets `file_size` to the
// entry's size. Partial reads return 0 or -1; with a null destination or a
// zero length they only report the entry's size.
#ifndef UNARCHIVE_H
#define UNARCHIVE_H

#include "common.h"

extern u64 g_current_unpack_size;
extern u64 g_current_unpack_done;

#define LFH_SIG 0x04034B50
#define CDFH_SIG 0x02014B50
#define EOCD_SIG 0x06054B50
#define DDESC_SIG 0x08074B50

struct zip_entry_struct {
  u32 compressed_size;
  u32 uncompressed_size;
  u32 file_offset;
  u16 compression_method;
  // The entry's CRC-32 from the central directory: a whole extraction that
  // does not match it failed.
  u32 crc_32;
};

void *unzip_file(const char *zip_file_name, const char *match_extension, u32 *file_size,
                 const char *dest_file_name);
s32 unzip_file_to_memory_partial(const char *zip_file_name, const char *match_extension, u32 *file_size,
                                 u8 *dest, u32 file_size_limit, u32 file_offset);
s32 unzip_find_file_entry(int zip_file, const char *match_extension, zip_entry_struct *zip_entry,
                          u32 max_file_count);

void *un7z_file(const char *path, const char *match_extension, u32 *file_size, const char *dest_file_name);
s32 un7z_file_to_memory_partial(const char *path, const char *match_extension, u32 *file_size, u8 *dest,
                                u32 file_size_limit, u32 file_offset);

void *unrar_file(const char *rar_file_name, const char *match_extension, u32 *file_size,
                 const char *dest_file_name);
s32 unrar_file_to_memory_partial(const char *rar_file_name, const char *match_extension, u32 *file_size,
                                 u8 *dest, u32 file_size_limit, u32 file_offset);

u32 unarchive_get_progress();

// The largest game an archive may yield: the largest DS game card (4 Gbit).
// An entry declared larger is not extracted, and no entry is extracted past
// its declared size. Tests lower the bound to try it without writing that
// much.
#define UNARCHIVE_GAME_SIZE_LIMIT 0x20000000u
extern u32 unarchive_game_size_limit;
// 0 when an entry of `size` bytes may be extracted, else -1 with a message.
s32 unarchive_check_entry_size(const char *path, u64 size);
// After a failed extraction into a file: the unfinished file is removed.
void unarchive_remove_partial(const char *dest_file_name);

// Whether the text after the name's last '.' equals `match` (any case).
bool unarchive_extension_matches(const char *name, const char *match);

#endif
