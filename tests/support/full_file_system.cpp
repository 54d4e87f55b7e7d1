/*
 * Mounts a size-limited tmpfs in the constructor and detaches it in the destructor. Call fill()
 * only when mounted() is true, or the filler lands on the disk that holds the directory.
 */
#include "full_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

full_file_system::full_file_system(const std::string &directory, unsigned bytes)
    : directory_(directory) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("kelvash-test", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
            options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs here: ") + strerror(errno);
    return;
  }
  mounted_ = true;
}

full_file_system::~full_file_system() {
  if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

bool full_file_system::fill() {
  int fd = open((directory_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'f');
  for (;;) {
    if (write(fd, block.data(), block.size()) < 0) break;
  }
  // Less than a block may still fit.
  while (write(fd, block.data(), 1) == 1) {
  }
  // The loop above ended on a failed write, whose errno must be read before close() can change it.
  bool full = errno == ENOSPC;
  close(fd);
  return full;
}
