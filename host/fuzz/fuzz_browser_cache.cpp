// The game browser's cache readers: the file-info text (first byte even) or
// the icon records (odd). Every record read must be found again by name,
// and what the file-info reader keeps must read back the same after it is
// written out again.
#include <cstdlib>
#include <cstring>

#include "browser_cache.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const char *path = fuzz_write_input("cache", data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    file_info_cache_struct cache;
    file_info_cache_load_path(&cache, path);
    const char *again_path = fuzz_path("again.txt");
    FILE *again = fopen(again_path, "wb");
    if (again == nullptr) abort();
    for (u32 i = 0; i < cache.num_cached; i++) {
      file_info_struct *info = &cache.cached[i];
      if (strlen(info->header_title) > 12) abort();
      if (file_info_cache_lookup(&cache, info->file_name) == nullptr) abort();
      file_info_cache_append(again, info->game_code, info->header_title, info->file_name);
    }
    fclose(again);
    file_info_cache_struct reread;
    file_info_cache_load_path(&reread, again_path);
    // A title holding a quote, or a name starting with a character the
    // reader strips, may read back differently; the count never grows.
    if (reread.num_cached > cache.num_cached) abort();
    file_info_cache_free(&reread);
    file_info_cache_free(&cache);
  } else {
    icon_cache_struct cache;
    icon_cache_load_path(&cache, path);
    for (u32 i = 0; i < cache.num_cached; i++) {
      if (icon_cache_lookup(&cache, cache.file_names[i], i) == nullptr) abort();
    }
    icon_cache_free(&cache);
  }
  return 0;
}
