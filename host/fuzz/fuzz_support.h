// Shared by the fuzz targets: each input is written to a file in a private
// temporary directory and handed to the real loader by its path.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>

// The private directory (created at the first call, removed at exit).
const char *fuzz_directory();
// Writes the input to `name` inside the private directory; returns its path
// (a static buffer, valid until the next call).
const char *fuzz_write_input(const char *name, const uint8_t *data, size_t size);
// A path inside the private directory (a static buffer of its own).
const char *fuzz_path(const char *name);

#endif
