// Writes the seeds of fuzz_savestate_sections into the directory it is given:
// the running blank machine's own state and the real states of our guest
// programs (tests/data/savestates), each in the target's input form.
// A 32-bit readdir fails on a host file system with 64-bit inode numbers.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "savestate_read.h"

namespace {

void write_seed(const std::string &path, const std::vector<u8> &input) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr || fwrite(input.data(), 1, input.size(), file) != input.size() ||
      fclose(file) != 0) {
    fprintf(stderr, "Cannot write %s\n", path.c_str());
    exit(1);
  }
}

// A real state's machine sections, read and checked as loading reads them.
bool machine_of(const std::string &path, std::vector<u8> &image, savestate_read_struct *read) {
  *read = {};
  read->image = image.data();
  read->file = fopen(path.c_str(), "rb");
  if (read->file == nullptr) return false;
  bool whole = savestate_read_header(read) == 0 && savestate_read_body(read) == 0 &&
               savestate_read_layout(read) == 0 && savestate_check_crc32(read) == 0;
  fclose(read->file);
  return whole;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
    return 2;
  }
  std::string directory = argv[1];
  // With its parents, as "mkdir -p" makes it.
  for (size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1))
    mkdir(directory.substr(0, slash).c_str(), 0755);
  mkdir(directory.c_str(), 0755);
  fuzz_machine_start();
  std::vector<u8> image(SAVESTATE_IMAGE_SIZE);
  u32 size = fuzz_machine_store(image.data());
  write_seed(directory + "/blank_machine",
             fuzz_machine_input(SAVESTATE_VERSION, image.data(), size));

  std::string real = std::string(KELVASH_SOURCE_DIR) + "/tests/data/savestates";
  DIR *states = opendir(real.c_str());
  if (states == nullptr) {
    fprintf(stderr, "Cannot read %s\n", real.c_str());
    return 1;
  }
  u32 count = 0;
  while (dirent *entry = readdir(states)) {
    std::string name = entry->d_name;
    if (name.size() < 4 || name.substr(name.size() - 4) != ".kss") continue;
    savestate_read_struct read;
    if (!machine_of(real + "/" + name, image, &read)) {
      fprintf(stderr, "%s/%s is no whole state\n", real.c_str(), name.c_str());
      return 1;
    }
    write_seed(directory + "/" + name.substr(0, name.size() - 4),
               fuzz_machine_input(read.header.version, read.machine,
                                  (size_t)(read.data_end - read.machine)));
    count++;
  }
  closedir(states);
  if (count == 0) {
    fprintf(stderr, "No states in %s\n", real.c_str());
    return 1;
  }
  return 0;
}
