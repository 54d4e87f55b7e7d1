// Reading parts of a game file without opening it as a game: headers for
// the database lookup and the browser, banners for icons and titles.
#include "nds_file.h"

#include <strings.h>
#include <sys/stat.h>

#include "unarchive.h"

// Fetches a byte range of a game image, choosing the reader by the file's extension: plain images
// are read with stdio, archives go to the matching unpacker. The extension check sends archives
// through the same path with a request for zero bytes. The icon loader goes through it twice,
// because the header must give the banner's offset before the banner can be read.
#define NDS_BANNER_SIZE 1088
#define NDS_HEADER_BANNER_OFFSET 0x68

// Searching from the last slash keeps a dot in a directory name out: "/a.b/game" gives null.
static const char *extension_of(const char *file_path) {
  const char *name = strrchr(file_path, '/');
  return strrchr(name ? name : file_path, '.');
}

static s32 read_nds_partial(const char *file_path, u32 *file_size, u8 *dest, u32 read_size, u32 read_offset) {
  // An empty request succeeds before the file is opened and leaves file_size unset.
  if (read_size == 0 || dest == nullptr) return 0;
  FILE *file = fopen(file_path, "rb");
  if (!file) return -1;
  struct stat file_status;
  s32 result = -1;
  if (fstat(fileno(file), &file_status) == 0) {
    *file_size = (u32)file_status.st_size;
    // The sum is taken in 64 bits, since 0xFFFFFFF0 + 0x440 would wrap to 0x430 in 32 and pass. A
    // range ending exactly at the end of the file is accepted.
    if ((u64)read_offset + read_size <= (u64)file_status.st_size && fseek(file, read_offset, SEEK_SET) == 0 &&
        fread(dest, 1, read_size, file) == read_size)
      result = 0;
  }
  fclose(file);
  return result;
}

s32 nds_file_read_to_memory_partial(const char *file_path, u32 *file_size, u8 *dest, u32 read_size,
                                    u32 read_offset) {
  const char *extension = extension_of(file_path);
  if (!extension) return -1;
  if (strcasecmp(extension, ".nds") == 0) return read_nds_partial(file_path, file_size, dest, read_size, read_offset);
  if (strcasecmp(extension, ".zip") == 0)
    return unzip_file_to_memory_partial(file_path, "nds", file_size, dest, read_size, read_offset);
  if (strcasecmp(extension, ".7z") == 0)
    return un7z_file_to_memory_partial(file_path, "nds", file_size, dest, read_size, read_offset);
  if (strcasecmp(extension, ".rar") == 0)
    return unrar_file_to_memory_partial(file_path, "nds", file_size, dest, read_size, read_offset);
  return -1;
}

s32 nds_file_check_extension(const char *file_path) {
  const char *extension = extension_of(file_path);
  if (!extension) return -1;
  if (strcasecmp(extension, ".nds") == 0) return 0;
  u32 size = 0;
  if (strcasecmp(extension, ".zip") == 0 || strcasecmp(extension, ".7z") == 0 ||
      strcasecmp(extension, ".rar") == 0)
    return nds_file_read_to_memory_partial(file_path, &size, nullptr, 0, 0);
  return -1;
}

// nds_icon is filled only after both reads succeed, so a failure leaves it as it was.
s32 nds_file_get_icon_data(const char *file_path, nds_icon_struct *nds_icon) {
  u8 header[128];
  u8 banner[NDS_BANNER_SIZE];
  u32 size = 0;
  if (nds_file_read_to_memory_partial(file_path, &size, header, sizeof(header), 0) != 0) return -1;
  u32 banner_offset = header[NDS_HEADER_BANNER_OFFSET] | (header[NDS_HEADER_BANNER_OFFSET + 1] << 8) |
                      (header[NDS_HEADER_BANNER_OFFSET + 2] << 16) |
                      ((u32)header[NDS_HEADER_BANNER_OFFSET + 3] << 24);
  // The read itself checks the range against the file.
  if (nds_file_read_to_memory_partial(file_path, &size, banner, sizeof(banner), banner_offset) != 0) return -1;

  // Entries are little-endian pairs of bytes. The title below ends at 0x43F, the last byte of the
  // 1088 read.
  for (u32 i = 0; i < 16; i++) nds_icon->palette[i] = banner[0x220 + i * 2] | (banner[0x221 + i * 2] << 8);
  nds_icon->palette[0] = 0;
  for (u32 i = 0; i < 128; i++)
    nds_icon->title_en_utf16[i] = banner[0x340 + i * 2] | (banner[0x341 + i * 2] << 8);
  // 4x4 tiles of 8x8 pixels (32 bytes each, 4 bytes a tile row) into rows of
  // 32 pixels (16 bytes).
  for (u32 row = 0; row < 32; row++) {
    for (u32 tile_x = 0; tile_x < 4; tile_x++) {
      const u8 *tile_row = banner + 0x20 + ((row >> 3) * 4 + tile_x) * 32 + (row & 7) * 4;
      memcpy(nds_icon->pixels + row * 16 + tile_x * 4, tile_row, 4);
    }
  }
  return 0;
}
