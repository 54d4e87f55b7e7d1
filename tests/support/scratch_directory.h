// A fresh temporary directory for a test, removed with everything in it
// when the test ends.
#ifndef SCRATCH_DIRECTORY_H
#define SCRATCH_DIRECTORY_H

#include <string>

class scratch_directory {
 public:
  scratch_directory();
  ~scratch_directory();
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_whole_file(const std::string &path);
void write_whole_file(const std::string &path, const std::string &contents);

#endif
