// Finding the file to replace and the temporary name beside it. Saves are
// rewritten in full in a temporary file that is renamed into place, so a
// name whose temporary would not fit ("GAME.dsv.tmp" past 255 bytes) would
// lose every write, and renaming onto a symbolic link would replace the
// link with a file and leave what it leads to unwritten.
#include "file_replace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// More links than this in a row are taken for a loop (as the kernel does).
constexpr int max_link_hops = 40;

u32 name_hash(const char *name) {
  u32 hash = 2166136261u;
  for (const char *at = name; *at; at++) hash = (hash ^ (u8)*at) * 16777619u;
  return hash;
}

s32 copy_string(const std::string &text, char *out, size_t size) {
  if (text.size() >= size) return -1;
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

s32 copy_file(const char *from_path, const char *to_path) {
  FILE *from = fopen(from_path, "rb");
  FILE *to = from ? fopen(to_path, "wb") : nullptr;
  s32 result = from && to ? 0 : -1;
  static char buffer[0x10000];
  size_t count;
  while (result == 0 && (count = fread(buffer, 1, sizeof(buffer), from)) > 0)
    if (fwrite(buffer, 1, count, to) != count) result = -1;
  if (from && ferror(from)) result = -1;
  if (to && (fflush(to) != 0 || fsync(fileno(to)) != 0)) result = -1;
  if (to && fclose(to) != 0) result = -1;
  if (from) fclose(from);
  return result;
}

}  // namespace

s32 file_replace_target(const char *path, char *target, size_t size) {
  std::string current = path;
  for (int hop = 0; hop < max_link_hops; hop++) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      return copy_string(current, target, size);
    char link[PATH_MAX];
    ssize_t length = readlink(current.c_str(), link, sizeof(link) - 1);
    if (length < 0) return -1;
    link[length] = '\0';
    size_t slash = current.rfind('/');
    if (link[0] == '/' || slash == std::string::npos)
      current = link;
    else
      current = current.substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return -1;
}

s32 file_replace_temp_path(const char *target, char *temp, size_t size) {
  std::string path = target;
  size_t slash = path.rfind('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(name_start);
  if (name.size() + 4 > NAME_MAX) {
    char tail[16];
    snprintf(tail, sizeof(tail), "~%08x", name_hash(name.c_str()));
    name = name.substr(0, NAME_MAX - 4 - strlen(tail)) + tail;
  }
  return copy_string(path.substr(0, name_start) + name + ".tmp", temp, size);
}

s32 file_replace_move(const char *temp_path, const char *target) {
  if (rename(temp_path, target) == 0) return 0;
  if (errno != EXDEV) return -1;
  char beside[PATH_MAX + 16];
  if (file_replace_temp_path(target, beside, sizeof(beside)) != 0) return -1;
  if (copy_file(temp_path, beside) != 0 || rename(beside, target) != 0) {
    int error = errno;
    unlink(beside);
    errno = error;
    return -1;
  }
  unlink(temp_path);
  return 0;
}
