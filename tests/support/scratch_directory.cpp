#include "scratch_directory.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

}  // namespace

scratch_directory::scratch_directory() {
  char name[] = "/tmp/kelvash_test_XXXXXX";
  if (mkdtemp(name) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  path_ = name;
}

scratch_directory::~scratch_directory() {
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string read_whole_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_whole_file(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}
