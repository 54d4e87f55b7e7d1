// Partial zip reads: a byte range of an entry, for headers, banners and
// probes, without extracting the whole entry. Only the first six entries are
// searched, which is where a game archive keeps its image.
#include "unarchive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#define ZIP_BLOCK_SIZE 512
#define ZIP_PARTIAL_SEARCH_DEPTH 6

// One run's state, shared by the two inflateBack callbacks: unzip_back_input moves the archive
// position forward, unzip_back_output counts and copies the inflated bytes.
struct UnzipUserdata {
  u8 *buffer_pos;
  u8 read_buffer[ZIP_BLOCK_SIZE];
  int zip_file;
  u32 bytes_remaining;
  u32 start_offset;
  u32 bytes_processed;
  // Where the next input block comes from, and how much input is left.
  u64 input_offset;
  u32 input_left;
};

// pread may deliver less than asked, so the loop goes on until the full length is there. End of
// file and a read error both give false, and the buffer may then be partly filled.
static bool read_exact(int file, u8 *buffer, u32 length, u64 offset) {
  while (length > 0) {
    ssize_t got = pread(file, buffer, length, offset);
    if (got <= 0) return false;
    buffer += got;
    offset += got;
    length -= got;
  }
  return true;
}

// Hands inflateBack the next block of compressed data; 0 means no more input and ends the run. An
// entry of 1200 compressed bytes arrives as 512, 512 and 176.
static unsigned unzip_back_input(void *descriptor, unsigned char **buffer) {
  UnzipUserdata *userdata = static_cast<UnzipUserdata *>(descriptor);
  u32 piece = userdata->input_left < ZIP_BLOCK_SIZE ? userdata->input_left : ZIP_BLOCK_SIZE;
  if (piece == 0 || !read_exact(userdata->zip_file, userdata->read_buffer, piece, userdata->input_offset))
    return 0;
  userdata->input_offset += piece;
  userdata->input_left -= piece;
  *buffer = userdata->read_buffer;
  return piece;
}

// Counts the inflated bytes and copies those of the wanted range; a non-zero
// result stops the inflation once the range is complete.
static int unzip_back_output(void *descriptor, unsigned char *buffer, unsigned length) {
  UnzipUserdata *userdata = static_cast<UnzipUserdata *>(descriptor);
  u32 begin = userdata->bytes_processed;
  userdata->bytes_processed += length;
  if (userdata->bytes_processed > userdata->start_offset) {
    // With start_offset 40000 and 100 bytes wanted, a first chunk of 32768 bytes is only counted.
    // The next begins at 32768, so 7232 bytes are skipped and the 25536 left are cut to 100.
    u32 skip = begin < userdata->start_offset ? userdata->start_offset - begin : 0;
    u32 count = length - skip;
    if (count > userdata->bytes_remaining) count = userdata->bytes_remaining;
    memcpy(userdata->buffer_pos, buffer + skip, count);
    userdata->buffer_pos += count;
    userdata->bytes_remaining -= count;
  }
  return userdata->bytes_remaining == 0 ? 1 : 0;
}

static s32 unzip_partial_inflate_back(int zip_file, const zip_entry_struct *entry, u8 *dest, u32 limit,
                                      u32 offset) {
  // inflateBack uses this as its output buffer and its history; 32768 bytes match the window bits
  // of 15 given below.
  u8 *window = static_cast<u8 *>(malloc(32768));
  if (!window) return -1;
  // Being static, it keeps the values of the previous run, so the counters and positions are all
  // set again here.
  static UnzipUserdata userdata;
  userdata.buffer_pos = dest;
  userdata.zip_file = zip_file;
  userdata.bytes_remaining = limit;
  userdata.start_offset = offset;
  userdata.bytes_processed = 0;
  userdata.input_offset = entry->file_offset;
  userdata.input_left = entry->compressed_size;

  z_stream stream = {};
  s32 result = -1;
  if (inflateBackInit(&stream, 15, window) == Z_OK) {
    // The return value can't tell success: a stop requested by the output callback is reported as
    // Z_BUF_ERROR too. Whether bytes_remaining reached 0 decides instead.
    inflateBack(&stream, unzip_back_input, &userdata, unzip_back_output, &userdata);
    inflateBackEnd(&stream);
    result = userdata.bytes_remaining == 0 ? 0 : -1;
  }
  free(window);
  return result;
}

static s32 unzip_partial_inflate(const char *zip_file_name, int zip_file, const zip_entry_struct *entry,
                                 u8 *dest, u32 limit) {
  u8 input[ZIP_BLOCK_SIZE];
  z_stream stream = {};
  // Negative window bits select raw deflate, because zip entries carry no zlib header or checksum.
  if (inflateInit2(&stream, -15) != Z_OK) return -1;
  stream.next_out = dest;
  stream.avail_out = limit;
  u32 left = entry->compressed_size;
  u64 offset = entry->file_offset;
  s32 result = 0;
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0) {
      u32 piece = left < ZIP_BLOCK_SIZE ? left : ZIP_BLOCK_SIZE;
      // A piece of 0 means the compressed data ran out before dest was full.
      if (piece == 0 || !read_exact(zip_file, input, piece, offset)) {
        printf("ERROR: %s has incomplete size (inflate @ %d/%d, %d).\n", zip_file_name, left,
               entry->compressed_size, piece);
        result = -1;
        break;
      }
      stream.next_in = input;
      stream.avail_in = piece;
      left -= piece;
      offset += piece;
    }
    int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // The stream may end exactly as dest fills up; ending earlier is a failure.
      if (stream.avail_out > 0) result = -1;
      break;
    }
    // Z_BUF_ERROR only means that no progress was possible, so the loop goes round and fetches
    // more input.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      printf("ERROR: %s could not be decompressed: %08X.\n", zip_file_name, (u32)status);
      result = -1;
      break;
    }
  }
  inflateEnd(&stream);
  return result;
}

// With no dest or a limit of 0 this only asks for the entry's size. On success file_size receives
// the size of the whole entry, not the number of bytes read; on failure it is left alone.
s32 unzip_file_to_memory_partial(const char *zip_file_name, const char *match_extension, u32 *file_size,
                                 u8 *dest, u32 file_size_limit, u32 file_offset) {
  int zip_file = open(zip_file_name, O_RDONLY);
  if (zip_file < 0) {
    printf("ERROR: could not open zip file %s.\n", zip_file_name);
    return -1;
  }
  zip_entry_struct entry;
  s32 result = unzip_find_file_entry(zip_file, match_extension, &entry, ZIP_PARTIAL_SEARCH_DEPTH);
  if (result == 0 && (dest == nullptr || file_size_limit == 0)) {
    *file_size = entry.uncompressed_size;
  } else if (result == 0) {
    // A range past the entry's end would read other records of the archive.
    if ((u64)file_offset + file_size_limit > entry.uncompressed_size) {
      // For an entry of 1000 bytes, offset 900 with limit 200 ends at 1100 and fails here, without
      // a message.
      result = -1;
    } else if (entry.compression_method == 0) {
      if (!read_exact(zip_file, dest, file_size_limit, (u64)entry.file_offset + file_offset)) {
        printf("ERROR: %s has incomplete size (uncompressed).\n", zip_file_name);
        result = -1;
      }
    } else if (entry.compression_method == 8) {
      // Deflate data can't be entered in the middle. A range from 0 inflates straight into dest; a
      // later one inflates from the start through a window and drops what comes before it.
      result = file_offset == 0 ? unzip_partial_inflate(zip_file_name, zip_file, &entry, dest, file_size_limit)
                                : unzip_partial_inflate_back(zip_file, &entry, dest, file_size_limit, file_offset);
    } else {
      printf("ERROR: Unhandled zip compression method %x.\n", entry.compression_method);
      result = -1;
    }
    if (result == 0) *file_size = entry.uncompressed_size;
  }
  close(zip_file);
  return result;
}
