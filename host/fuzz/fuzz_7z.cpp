// The 7z path (libarchive behind our own record checks) on arbitrary bytes.
#include "fuzz_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_archive("input.7z", un7z_file, un7z_file_to_memory_partial, data, size);
  return 0;
}
