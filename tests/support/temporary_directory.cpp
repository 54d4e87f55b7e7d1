#include "temporary_directory.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Each entry remembers the process that registered it: a child forked after
// the registration inherits the list but must leave the directories to its
// parent, which may still be using them. Never freed, so that it outlives
// every exit handler.
std::vector<std::pair<std::string, pid_t>> &registered() {
  static auto *entries = new std::vector<std::pair<std::string, pid_t>>;
  return *entries;
}

void remove_registered() {
  for (const auto &entry : registered())
    if (entry.second == getpid()) remove_tree(entry.first);
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

}  // namespace

std::string temporary_base() {
  const char *base = getenv("TMPDIR");
  return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

std::string make_temporary_directory(const char *prefix) {
  std::string pattern = temporary_base() + "/" + prefix + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror(("mkdtemp " + pattern).c_str());
    abort();
  }
  return pattern;
}

void remove_at_exit(const std::string &path) {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    atexit(remove_registered);
  }
  registered().emplace_back(path, getpid());
}

bool remove_tree(const std::string &path) {
  return nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}
