/*
 * Builds the inputs of storage tests in memory and offers the file, output and FLASH helpers
 * around them. The zip and RAR builders append little-endian fields to a byte vector, with
 * checksums from zlib, while the 7z builder lets libarchive write into the same kind of vector.
 * Standard output is captured by pointing its descriptor at a temporary file, which is read back
 * at the end.
 */
#include "storage_fixtures.h"

#include "temporary_directory.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

// A file that cannot be opened gives an empty vector, as an empty file does.
byte_vector read_file_bytes(const std::string &path) {
  byte_vector data;
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return data;
  u8 buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) data.insert(data.end(), buffer, buffer + count);
  fclose(file);
  return data;
}

bool write_file_bytes(const std::string &path, const byte_vector &data) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(data.data(), 1, data.size(), file) == data.size();
  // fclose comes first in the test so that the file is closed even after a short write; it can
  // also fail itself, when buffered bytes cannot be flushed.
  return fclose(file) == 0 && ok;
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Overwrites bytes in place, low byte first; the vector must already reach past `at` + 1.
static void put16(byte_vector &v, size_t at, u32 value) {
  v[at] = (u8)value;
  v[at + 1] = (u8)(value >> 8);
}

static void put32(byte_vector &v, size_t at, u32 value) {
  put16(v, at, value & 0xFFFF);
  put16(v, at + 2, value >> 16);
}

byte_vector make_game_image(u32 size, u8 seed, u32 used_size) {
  byte_vector image(size);
  // i * 7 alone repeats every 256 bytes, so the shifted index makes 512-byte blocks differ: with
  // seed 1, byte 0 is 1 and byte 512 is 0.
  for (u32 i = 0; i < size; i++) image[i] = (u8)((i * 7 + seed) ^ (i >> 9));
  // A smaller image has no room for the header and stays pure pattern.
  if (size >= 0x200) {
    memcpy(image.data(), "KELVASHTEST\0", 12);
    memcpy(image.data() + 0x0C, "KVTE", 4);
    // The banner offset is set only when 0x840 bytes fit behind 0x1000, that is from a size of
    // 0x1840; otherwise it is 0.
    put32(image, 0x68, size >= 0x1000 + 0x840 ? 0x1000 : 0);
    put32(image, 0x80, used_size);
  }
  return image;
}

static void append(byte_vector &out, const void *data, size_t length) {
  const u8 *bytes = static_cast<const u8 *>(data);
  out.insert(out.end(), bytes, bytes + length);
}

static void append16(byte_vector &out, u32 value) {
  out.push_back((u8)value);
  out.push_back((u8)(value >> 8));
}

static void append32(byte_vector &out, u32 value) {
  append16(out, value & 0xFFFF);
  append16(out, value >> 16);
}

static byte_vector raw_deflate(const byte_vector &input) {
  z_stream stream = {};
  // Negative window bits leave out the zlib header and trailer, which a zip member must not have.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Sized by deflateBound so that the single Z_FINISH call can complete without more output space.
  byte_vector out(deflateBound(&stream, input.size()) + 64);
  stream.next_in = const_cast<u8 *>(input.data());
  stream.avail_in = input.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Local headers and data go straight to `out` while the central directory grows beside it, to be
// appended once all members are placed.
byte_vector build_zip(const std::vector<archive_member> &members) {
  byte_vector out, directory;
  for (const archive_member &member : members) {
    // Taken over the uncompressed data, whichever method stores the member.
    u32 crc = crc32(0, member.data.data(), member.data.size());
    byte_vector stored = member.compress ? raw_deflate(member.data) : member.data;
    // Must be read before the local header is appended, as the directory entry points to that
    // header's first byte.
    u32 local_offset = out.size();
    u16 method = member.compress ? 8 : 0;
    append32(out, 0x04034B50);
    append16(out, 20); append16(out, 0); append16(out, method);
    append16(out, 0); append16(out, 0);
    append32(out, crc); append32(out, stored.size()); append32(out, member.data.size());
    append16(out, member.name.size()); append16(out, 0);
    append(out, member.name.data(), member.name.size());
    append(out, stored.data(), stored.size());

    append32(directory, 0x02014B50);
    append16(directory, 20); append16(directory, 20); append16(directory, 0);
    append16(directory, method); append16(directory, 0); append16(directory, 0);
    append32(directory, crc); append32(directory, stored.size()); append32(directory, member.data.size());
    append16(directory, member.name.size()); append16(directory, 0); append16(directory, 0);
    append16(directory, 0); append16(directory, 0); append32(directory, 0);
    append32(directory, local_offset);
    append(directory, member.name.data(), member.name.size());
  }
  // Likewise taken before the directory itself is appended.
  u32 directory_offset = out.size();
  append(out, directory.data(), directory.size());
  append32(out, 0x06054B50);
  append16(out, 0); append16(out, 0);
  append16(out, members.size()); append16(out, members.size());
  append32(out, directory.size()); append32(out, directory_offset);
  append16(out, 0);
  return out;
}

// Reporting the full length tells libarchive that nothing is left to write again.
static la_ssize_t memory_write(struct archive *, void *client, const void *buffer, size_t length) {
  append(*static_cast<byte_vector *>(client), buffer, length);
  return length;
}

byte_vector build_7z(const std::vector<archive_member> &members) {
  byte_vector out;
  struct archive *writer = archive_write_new();
  archive_write_set_format_7zip(writer);
  bool any_compressed = false;
  // The compression is chosen once for the archive: one member that asks for it has the stored
  // ones compressed too.
  for (const archive_member &member : members) any_compressed |= member.compress;
  archive_write_set_format_option(writer, "7zip", "compression", any_compressed ? "lzma1" : "store");
  // A last block size of 1 stops libarchive from padding the end of the output.
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, &out, nullptr, memory_write, nullptr);
  for (const archive_member &member : members) {
    struct archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_size(entry, member.data.size());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(writer, entry);
    archive_write_data(writer, member.data.data(), member.data.size());
    archive_entry_free(entry);
  }
  // The archive is finished here, with more calls to memory_write, so `out` is complete only
  // afterwards.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// RAR 4 block: CRC16 (low half of the CRC-32 of the header from its type
// byte on), type, flags, size.
static void rar_block(byte_vector &out, u8 type, u16 flags, const byte_vector &body) {
  byte_vector header;
  header.push_back(type);
  append16(header, flags);
  // The 7 counts the CRC, type, flags and size fields, so the 6-byte body of the main header gives
  // 13.
  append16(header, 7 + body.size());
  append(header, body.data(), body.size());
  u32 crc = crc32(0, header.data(), header.size());
  append16(out, crc & 0xFFFF);
  append(out, header.data(), header.size());
}

byte_vector build_rar4_stored(const std::vector<archive_member> &members, u16 main_flags) {
  byte_vector out = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  rar_block(out, 0x73, main_flags, byte_vector(6, 0));
  for (const archive_member &member : members) {
    byte_vector body;
    append32(body, member.data.size());        // packed size
    append32(body, member.data.size());        // unpacked size
    body.push_back(3);                         // host OS: Unix
    append32(body, crc32(0, member.data.data(), member.data.size()));
    append32(body, 0x5A210000);                // DOS time
    body.push_back(20);                        // version needed
    body.push_back(0x30);                      // method: store
    append16(body, member.name.size());
    append32(body, 0x81A4);                    // attributes
    append(body, member.name.data(), member.name.size());
    // Flag 0x8000: a data area (packed size) follows the header.
    rar_block(out, 0x74, 0x8000, body);
    // Appended outside rar_block, so that neither the header's size nor its CRC covers the data.
    append(out, member.data.data(), member.data.size());
  }
  rar_block(out, 0x7B, 0x4000, byte_vector());
  return out;
}

stdout_capture::stdout_capture() {
  // Text printed earlier but still buffered must reach the real output, not the capture.
  fflush(stdout);
  std::string pattern = temporary_base() + "/kelvash_stdout_XXXXXX";
  int fd = mkstemp(pattern.data());
  // Copied only now, since mkstemp has replaced the X's in the pattern with the real name.
  temp_path = pattern;
  saved_fd = dup(1);
  dup2(fd, 1);
  close(fd);
}

// Restores standard output and returns what was captured. Only the first call does so; later ones,
// the destructor's included, see saved_fd at -1 and return "".
std::string stdout_capture::finish() {
  if (saved_fd < 0) return "";
  // Flushed while descriptor 1 still leads to the file, or the last text would escape the capture.
  fflush(stdout);
  dup2(saved_fd, 1);
  close(saved_fd);
  saved_fd = -1;
  byte_vector data = read_file_bytes(temp_path);
  unlink(temp_path.c_str());
  return std::string(data.begin(), data.end());
}

stdout_capture::~stdout_capture() { finish(); }

void flash_write_byte(backup_struct *backup, u32 address, u8 value) {
  backup_transfer(backup, 0x06);
  // The deselect ends write enable as a command of its own; without it the next byte would
  // continue the same transfer.
  backup_deselect(backup);
  // The address goes out high byte first, 0x012345 as 01 23 45; bits above 24 are dropped.
  u8 bytes[] = {0x0A, (u8)(address >> 16), (u8)(address >> 8), (u8)address, value};
  for (u8 b : bytes) backup_transfer(backup, b);
  backup_deselect(backup);
}
