// The RAR path (our RAR 4 header walk, then libarchive) on arbitrary bytes.
#include "fuzz_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_archive("input.rar", unrar_file, unrar_file_to_memory_partial, data, size);
  return 0;
}
