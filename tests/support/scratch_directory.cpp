/*
 * Ties a temporary directory's life to an object and moves whole files to and from strings, in
 * binary mode so that the bytes pass through unchanged.
 */
#include "scratch_directory.h"

#include "temporary_directory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

scratch_directory::scratch_directory() : path_(make_temporary_directory("kelvash_test")) {}

scratch_directory::~scratch_directory() { remove_tree(path_); }

// A file that cannot be opened reads as "", the same as an empty one.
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
