// The game file layer: header, trimming, banner icon and title, partial
// reads, and the unzip cache. The first input byte picks the file's
// extension and whether the cache and trimming are used; the rest is the file.
#include <sys/stat.h>

#include "fuzz_support.h"
#include "nds_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const char *const names[4] = {"game.nds", "game.zip", "game.7z", "game.rar"};
  u8 choice = data[0];
  const char *path = fuzz_write_input(names[choice & 3], data + 1, size - 1);

  const char *cache = nullptr;
  if (choice & 4) {
    cache = fuzz_path("unzip_cache");
    mkdir(cache, 0700);
  }
  nds_file_struct *file = nds_file_open(path, cache, (choice >> 3) & 1);
  if (file) {
    // Touch every byte the layer claims to hold: a trimmed image holds
    // size_trimmed bytes of its size (the card bus reads no further).
    u32 sum = 0;
    for (u32 i = 0; i < file->size_trimmed; i += 4096) sum += file->data[i];
    if (file->size_trimmed) sum += file->data[file->size_trimmed - 1];
    asm volatile("" : : "r"(sum));
    nds_file_close(file);
  }

  nds_icon_struct icon;
  nds_file_get_icon_data(path, &icon);

  u8 buffer[0x200];
  u32 file_size = 0;
  nds_file_read_to_memory_partial(path, &file_size, buffer, sizeof(buffer), (u32)(size * 13) & 0x3FFF);
  return 0;
}
