// Game file layer: turns a file name into the bytes of a game image. A ".nds"
// file is mapped read-only; a ".zip", ".7z" or ".rar" archive gives its first
// entry whose name ends in "nds", extracted into memory or into the single
// cache file "unzipped_rom.nds" that is mapped and reused while unchanged.
#ifndef NDS_FILE_H
#define NDS_FILE_H

#include "common.h"

#pragma GCC visibility push(hidden)
enum nds_file_type_enum : u32 {
  NDS_FILE_TYPE_DIRECT = 0,
  NDS_FILE_TYPE_ZIP = 1,
  NDS_FILE_TYPE_7Z = 2,
  NDS_FILE_TYPE_RAR = 3,
};

struct nds_file_struct {
  intptr_t handle;
  u8 *data;
  u32 size;
  u32 size_trimmed;
  nds_file_type_enum type;
  u8 mapped_memory;
};

struct nds_icon_struct {
  u8 pixels[512];
  u16 palette[16];
  u16 title_en_utf16[128];
};

// The "cache_info" record beside "unzipped_rom.nds".
#define NDS_FILE_CACHE_INFO_SIZE 1036

nds_file_struct *nds_file_open(const char *file_path, const char *cache_path, u32 open_trimmed);
void nds_file_close(nds_file_struct *nds_file);
s32 nds_file_read_to_memory_partial(const char *file_path, u32 *file_size, u8 *dest, u32 read_size,
                                    u32 read_offset);
s32 nds_file_check_extension(const char *file_path);
s32 nds_file_get_icon_data(const char *file_path, nds_icon_struct *nds_icon);

// Unzip cache pieces shared by the file layer's units.
s32 nds_file_open_cache_file(nds_file_struct *nds_file, const char *cache_file, u32 open_trimmed);
s32 nds_file_cache_matches(const char *file_path, const char *cache_path);
s32 nds_file_write_cache_info(const char *file_path, const char *cache_path, u32 size);
void nds_file_forget_cache(const char *cache_path);

#pragma GCC visibility pop
#endif
