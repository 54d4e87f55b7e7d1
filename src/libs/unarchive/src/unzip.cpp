// Zip extraction over zlib's raw inflate: whole entries into a file or a
// heap buffer.
#include "unarchive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

// Extracts one matching zip entry, either copied as stored or run through zlib's raw inflate, into
// a file or a new heap buffer. A job record carries the open files, the directory entry, the
// output and the running CRC from step to step. The entry must be found first, since its sizes,
// data offset and method steer all that follows. The worker functions report failure by -1, and
// the public function at the end compares the CRC, closes the files and discards unfinished
// output.
#define ZIP_BUFFER_SIZE 0x20000

// `dest_file` chooses the mode: null means extraction into memory. `dest` is allocated by the
// worker functions but belongs to unzip_file, which frees it on failure or hands it to its caller.
struct unzip_whole_struct {
  const char *zip_file_name;
  int zip_file;
  FILE *dest_file;
  u8 *dest;  // into memory
  zip_entry_struct entry;
  uLong crc;
};

// pread may return less than was asked for, so it is repeated until the length is filled. End of
// file counts as failure, and a length of zero succeeds without a read.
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

static s32 unzip_stored_to_file(unzip_whole_struct *job) {
  u8 *buffer = static_cast<u8 *>(malloc(ZIP_BUFFER_SIZE));
  if (!buffer) {
    printf("ERROR: Could not allocate zip buffer.\n");
    return -1;
  }
  u32 remaining = job->entry.uncompressed_size;
  u64 offset = job->entry.file_offset;
  s32 result = 0;
  while (remaining > 0 && result == 0) {
    // Full buffers, then the rest: 300000 bytes go as 131072, 131072 and 37856.
    u32 piece = remaining < ZIP_BUFFER_SIZE ? remaining : ZIP_BUFFER_SIZE;
    if (!read_exact(job->zip_file, buffer, piece, offset)) {
      printf("ERROR: %s has incomplete size (uncompressed).\n", job->zip_file_name);
      result = -1;
      break;
    }
    job->crc = crc32(job->crc, buffer, piece);
    if (fwrite(buffer, 1, piece, job->dest_file) != piece) {
      printf("ERROR: Failed writing unzipped file.\n");
      result = -1;
    }
    offset += piece;
    remaining -= piece;
    g_current_unpack_done += piece;
  }
  free(buffer);
  return result;
}

static s32 unzip_stored_to_memory(unzip_whole_struct *job) {
  // Stored in the job at once, so the buffer is released by unzip_file if the read below fails. An
  // empty entry gets one byte, because a null result means failure.
  job->dest = static_cast<u8 *>(malloc(job->entry.uncompressed_size ? job->entry.uncompressed_size : 1));
  if (!job->dest) {
    printf("ERROR: Could not allocate memory for unzipped gamecard.\n");
    return -1;
  }
  if (!read_exact(job->zip_file, job->dest, job->entry.uncompressed_size, job->entry.file_offset)) {
    printf("ERROR: %s has incomplete size (uncompressed).\n", job->zip_file_name);
    return -1;
  }
  job->crc = crc32(job->crc, job->dest, job->entry.uncompressed_size);
  return 0;
}

// Hands inflate its next piece of input; -1 when the archive ran short.
static s32 unzip_refill(unzip_whole_struct *job, z_stream *stream, u8 *input, u32 *left, u64 *offset,
                        bool first) {
  // Each refill starts again at the front of `input`, so it may be called just when inflate has
  // used up the previous piece. `first` does no more than choose the message.
  u32 piece = *left < ZIP_BUFFER_SIZE ? *left : ZIP_BUFFER_SIZE;
  if (!read_exact(job->zip_file, input, piece, *offset)) {
    if (first)
      printf("ERROR: %s has incomplete size (inflate @ %d/%d).\n", job->zip_file_name, *left,
             job->entry.compressed_size);
    else
      printf("ERROR: %s has incomplete size (inflate @ %d/%d, %d).\n", job->zip_file_name, *left,
             job->entry.compressed_size, piece);
    return -1;
  }
  stream->next_in = input;
  stream->avail_in = piece;
  *left -= piece;
  *offset += piece;
  return 0;
}

// Alternates between inflating and refilling until the stream reports its end. A null `output`
// means that inflate writes straight into the job's buffer.
static s32 unzip_inflate_loop(unzip_whole_struct *job, z_stream *stream, u8 *input, u8 *output) {
  u32 left = job->entry.compressed_size;
  u64 offset = job->entry.file_offset;
  if (unzip_refill(job, stream, input, &left, &offset, true) != 0) return -1;

  while (true) {
    // File mode reuses its buffer from the start on each turn. In memory mode the pointers were
    // set once and must be left to advance through the destination.
    if (output) {
      stream->next_out = output;
      stream->avail_out = ZIP_BUFFER_SIZE;
    }
    // In memory mode the output space is exactly the declared size, so total_out cannot pass it. A
    // stream that wants more shows up as Z_BUF_ERROR with no output space left.
    int status = inflate(stream, Z_NO_FLUSH);
    // A stream that goes on past the size the archive declares (a zip bomb)
    // is cut off there: nothing past it is written.
    if (stream->total_out > job->entry.uncompressed_size ||
        (!output && status == Z_BUF_ERROR && stream->avail_out == 0)) {
      printf("ERROR: %s inflates past its declared size of %u bytes; extraction stopped.\n",
             job->zip_file_name, job->entry.uncompressed_size);
      return -1;
    }
    if (output) {
      // What inflate left free tells what it wrote: avail_out of 31072 means 100000 new bytes.
      u32 produced = ZIP_BUFFER_SIZE - stream->avail_out;
      job->crc = crc32(job->crc, output, produced);
      if (fwrite(output, 1, produced, job->dest_file) != produced) {
        printf("ERROR: Failed writing unzipped file.\n");
        return -1;
      }
      g_current_unpack_done += produced;
    }
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR is no damage here: inflate could not go on without more input, so it is fed and
    // tried again.
    if (status == Z_BUF_ERROR && stream->avail_in == 0 && left > 0) {
      if (unzip_refill(job, stream, input, &left, &offset, false) != 0) return -1;
      continue;
    }
    // Z_BUF_ERROR also ends up here once the compressed data is used up, so a stream without a
    // proper end fails instead of looping.
    if (status != Z_OK) {
      printf("ERROR: %s could not be decompressed: %08X.\n", job->zip_file_name, (u32)status);
      return -1;
    }
    if (stream->avail_in == 0 && left > 0 &&
        unzip_refill(job, stream, input, &left, &offset, false) != 0)
      return -1;
  }
  // The central directory's size is the promise the caller relies on.
  if (stream->total_out != job->entry.uncompressed_size) {
    printf("ERROR: %s inflated to %lu bytes instead of %d.\n", job->zip_file_name, stream->total_out,
           job->entry.uncompressed_size);
    return -1;
  }
  // File mode added to the CRC piece by piece; in memory the whole result is at hand and is summed
  // once, after its size is confirmed.
  if (!output) job->crc = crc32(job->crc, job->dest, job->entry.uncompressed_size);
  return 0;
}

static s32 unzip_deflated(unzip_whole_struct *job) {
  printf("%d compressed bytes, %d uncompressed bytes\n", job->entry.compressed_size,
         job->entry.uncompressed_size);
  u8 *input = static_cast<u8 *>(malloc(ZIP_BUFFER_SIZE));
  if (!input) {
    printf("ERROR: Could not allocate memory for decompression buffer.\n");
    return -1;
  }
  u8 *output = nullptr;
  // Zeroed allocator fields make zlib use its default memory functions.
  z_stream stream = {};
  if (job->dest_file) {
    output = static_cast<u8 *>(malloc(ZIP_BUFFER_SIZE));
    if (!output) printf("ERROR: Could not allocate zip buffer.\n");
  } else {
    job->dest = static_cast<u8 *>(malloc(job->entry.uncompressed_size ? job->entry.uncompressed_size : 1));
    if (!job->dest) printf("ERROR: Could not allocate memory for unzipped gamecard.\n");
    stream.next_out = job->dest;
    stream.avail_out = job->entry.uncompressed_size;
  }
  s32 result = -1;
  // Negative window bits select raw deflate, with no zlib header or checksum, which is how zip
  // stores it; 15 allows the full 32 KiB window. A failed allocation above is caught here too,
  // before inflate could use a null buffer.
  if ((output || job->dest) && inflateInit2(&stream, -15) == Z_OK) {
    result = unzip_inflate_loop(job, &stream, input, output);
    inflateEnd(&stream);
  }
  // `output` is null in memory mode, which free accepts. The job's own buffer is kept for
  // unzip_file.
  free(output);
  free(input);
  return result;
}

static s32 unzip_entry_data(unzip_whole_struct *job) {
  if (job->entry.compression_method == 0)
    return job->dest_file ? unzip_stored_to_file(job) : unzip_stored_to_memory(job);
  if (job->entry.compression_method == 8) return unzip_deflated(job);
  printf("ERROR: Unhandled zip compression method %x.\n", job->entry.compression_method);
  return -1;
}

void *unzip_file(const char *zip_file_name, const char *match_extension, u32 *file_size,
                 const char *dest_file_name) {
  unzip_whole_struct job = {};
  job.crc = crc32(0, nullptr, 0);
  job.zip_file_name = zip_file_name;
  // The destination is created before the archive is opened, so an existing file of that name is
  // emptied even if no entry is found, and removed on that failure.
  if (dest_file_name && (job.dest_file = fopen(dest_file_name, "wb")) == nullptr) return nullptr;
  job.zip_file = open(zip_file_name, O_RDONLY);
  s32 result = -1;
  if (job.zip_file < 0) {
    printf("ERROR: could not open zip file %s.\n", zip_file_name);
  } else if (unzip_find_file_entry(job.zip_file, match_extension, &job.entry, 0) != 0) {
    printf("ERROR: could not find entry in file %s.\n", zip_file_name);
  } else {
    *file_size = job.entry.uncompressed_size;
    g_current_unpack_size = job.entry.uncompressed_size;
    g_current_unpack_done = 0;
    if (unarchive_check_entry_size(zip_file_name, job.entry.uncompressed_size) == 0)
      result = unzip_entry_data(&job);
    // The workers compute the CRC over the uncompressed bytes, so this one test serves stored and
    // deflated entries in both modes.
    if (result == 0 && job.crc != job.entry.crc_32) {
      printf("ERROR: %s failed its CRC-32 check.\n", zip_file_name);
      result = -1;
    }
  }
  if (job.zip_file >= 0) close(job.zip_file);
  // fclose stands ahead of the result test so that the file is closed after a failure too; its own
  // failure matters when all else went well, as the last bytes may be written there.
  if (job.dest_file && fclose(job.dest_file) != 0 && result == 0) {
    printf("ERROR: Failed writing unzipped file.\n");
    result = -1;
  }
  if (result != 0) {
    if (job.dest_file) unarchive_remove_partial(dest_file_name);
    // In file mode `dest` is still null, so this does nothing.
    free(job.dest);
    return nullptr;
  }
  // The value 1 just marks success and must not be freed or followed; a real buffer passes to the
  // caller, who frees it.
  return job.dest_file ? reinterpret_cast<void *>(1) : job.dest;
}
