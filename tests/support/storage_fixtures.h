// Small fixtures for the storage tests: scratch directories, whole-file I/O,
// game images and archives built in the test itself.
#ifndef STORAGE_FIXTURES_H
#define STORAGE_FIXTURES_H

#include <string>
#include <vector>

#include "backup.h"
#include "common.h"
#include "scratch_directory.h"

typedef std::vector<u8> byte_vector;

byte_vector read_file_bytes(const std::string &path);
bool write_file_bytes(const std::string &path, const byte_vector &data);
bool file_exists(const std::string &path);
// One byte written to a FLASH chip as a game does: write enable (WREN), then
// a page write of that byte.
void flash_write_byte(backup_struct *backup, u32 address, u8 value);

// A game image of `size` bytes: a header with title, code, banner offset and
// used-size word, then a byte pattern that depends on `seed`.
byte_vector make_game_image(u32 size, u8 seed, u32 used_size = 0);

struct archive_member {
  std::string name;
  byte_vector data;
  bool compress;
};

// Zip written by hand over zlib's raw deflate.
byte_vector build_zip(const std::vector<archive_member> &members);
// 7z through libarchive's writer (LZMA unless every member is stored).
byte_vector build_7z(const std::vector<archive_member> &members);
// RAR 4 with stored members, laid out as the published RAR 4 format gives;
// `main_flags` are the archive header's flags.
byte_vector build_rar4_stored(const std::vector<archive_member> &members, u16 main_flags = 0);

// Captures standard output while alive.
struct stdout_capture {
  int saved_fd;
  std::string temp_path;
  stdout_capture();
  stdout_capture(const stdout_capture &) = delete;
  stdout_capture &operator=(const stdout_capture &) = delete;
  std::string finish();
  ~stdout_capture();
};

#endif
