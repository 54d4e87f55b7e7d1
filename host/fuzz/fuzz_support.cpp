// The fuzz targets' private directory and quiet standard output: the loaders
// print a line for every bad input, which would drown libFuzzer's report
// (that goes to standard error) and slow the run. KELVASH_FUZZ_VERBOSE=1
// keeps the lines, for looking at one input.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <unistd.h>

namespace {

char directory[256];

int remove_entry(const char *path, const struct stat *status, int flag, struct FTW *ftw) {
  return remove(path);
}

void remove_directory() {
  if (directory[0]) nftw(directory, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void set_up() {
  // In memory where the system has it: the save writers sync every file
  // they write, and on a disk that sync costs more than the input's work.
  const char *base = getenv("TMPDIR");
  if (!base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  snprintf(directory, sizeof(directory), "%s/kelvash-fuzz-XXXXXX", base);
  if (!mkdtemp(directory)) {
    perror("mkdtemp");
    abort();
  }
  atexit(remove_directory);
  const char *verbose = getenv("KELVASH_FUZZ_VERBOSE");
  if (!verbose || strcmp(verbose, "1") != 0) {
    if (!freopen("/dev/null", "w", stdout)) abort();
  }
}

}  // namespace

const char *fuzz_directory() {
  if (!directory[0]) set_up();
  return directory;
}

const char *fuzz_path(const char *name) {
  static char path[512];
  snprintf(path, sizeof(path), "%s/%s", fuzz_directory(), name);
  return path;
}

const char *fuzz_write_input(const char *name, const uint8_t *data, size_t size) {
  static char path[512];
  snprintf(path, sizeof(path), "%s/%s", fuzz_directory(), name);
  FILE *file = fopen(path, "wb");
  if (!file || (size && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
    perror(path);
    abort();
  }
  return path;
}
