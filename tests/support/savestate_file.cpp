/*
 * Lets tests take savestate files apart, alter them and make them consistent again. The file is
 * held as a string and its words are patched in place. After changing the body, call
 * savestate_file_seal to renew the stored checksum.
 */
#include "savestate_file.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>

#include "savestate.h"
#include "savestate_read.h"
#include "system.h"

std::string savestate_file_slot_path(u32 slot) {
  char path[2200];
  savestate_index_to_path(&nds_system, slot, path, sizeof(path));
  return path;
}

// memcpy allows any offset, aligned or not; the four bytes must lie inside the file.
u32 savestate_file_word(const std::string &file, u32 offset) {
  u32 value;
  memcpy(&value, file.data() + offset, 4);
  return value;
}

void savestate_file_set_word(std::string &file, u32 offset, u32 value) {
  memcpy(file.data() + offset, &value, 4);
}

std::string savestate_file_body(const std::string &file) {
  savestate_header_struct header;
  memcpy(&header, file.data(), sizeof(header));
  if (!(header.extensions & SAVESTATE_EXTENSION_COMPRESS))
    return file.substr(SAVESTATE_HEADER_SIZE);
  // A compressed body starts with its packed length, followed by the zlib data.
  u32 length = savestate_file_word(file, SAVESTATE_HEADER_SIZE);
  std::string body(SAVESTATE_IMAGE_SIZE, '\0');
  // Goes in as the room available and comes back as the bytes produced.
  uLongf inflated = body.size();
  if (uncompress(reinterpret_cast<Bytef *>(body.data()), &inflated,
                 reinterpret_cast<const Bytef *>(file.data() + SAVESTATE_HEADER_SIZE + 4),
                 length) != Z_OK)
    return "";
  body.resize(inflated);
  return body;
}

void savestate_file_seal(std::string &file) {
  std::string body = savestate_file_body(file);
  // The checksum is taken over the unpacked body, without the header.
  u32 crc = savestate_body_crc32(reinterpret_cast<const u8 *>(body.data()), (u32)body.size());
  savestate_file_set_word(file, offsetof(savestate_header_struct, crc32), crc);
}

void savestate_file_clear_crc_flag(std::string &file) {
  u32 extensions = savestate_file_word(file, offsetof(savestate_header_struct, extensions));
  savestate_file_set_word(file, offsetof(savestate_header_struct, extensions),
                          extensions & ~(u32)SAVESTATE_EXTENSION_CRC32);
}
