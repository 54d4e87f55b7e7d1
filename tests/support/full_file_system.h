// A small file system of its own (tmpfs) mounted on an empty directory, for
// tests of what happens when a disk is full: fill() takes every free block.
// Mounting needs the privilege to mount (root, as CI runs); without it
// mounted() is false and the test skips. The mount goes away with the
// object, even while a file on it is still open (a lazy unmount).
#ifndef FULL_FILE_SYSTEM_H
#define FULL_FILE_SYSTEM_H

#include <string>

class full_file_system {
 public:
  // `directory` must exist and be empty; `bytes` is the file system's size.
  full_file_system(const std::string &directory, unsigned bytes);
  ~full_file_system();
  bool mounted() const { return mounted_; }
  const std::string &why_not() const { return why_not_; }
  // Writes a filler file until the file system has no block left; true
  // when it ended full (ENOSPC).
  bool fill();

 private:
  std::string directory_;
  std::string why_not_;
  bool mounted_ = false;
};

#endif
