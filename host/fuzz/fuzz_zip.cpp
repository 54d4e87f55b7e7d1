// The zip reader on arbitrary archive bytes.
#include "fuzz_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_archive("input.zip", unzip_file, unzip_file_to_memory_partial, data, size);
  return 0;
}
