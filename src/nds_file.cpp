// Opening game images: mapped ".nds" files, archives extracted into memory
// or through the unzip cache, and trimming to the used ROM size.
#include "nds_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unarchive.h"

// The offset in the card header of the used ROM size.
#define NDS_HEADER_TOTAL_USED_SIZE 0x80

enum nds_file_kind_enum { NDS_FILE_KIND_NONE, NDS_FILE_KIND_NDS, NDS_FILE_KIND_ZIP, NDS_FILE_KIND_7Z,
                          NDS_FILE_KIND_RAR, NDS_FILE_KIND_OTHER };

// The extension is taken from the last '.' of the file's own name.
static nds_file_kind_enum nds_file_kind(const char *file_path) {
  const char *name = strrchr(file_path, '/');
  const char *dot = strrchr(name ? name : file_path, '.');
  if (!dot) return NDS_FILE_KIND_NONE;
  if (strcasecmp(dot, ".nds") == 0) return NDS_FILE_KIND_NDS;
  if (strcasecmp(dot, ".zip") == 0) return NDS_FILE_KIND_ZIP;
  if (strcasecmp(dot, ".7z") == 0) return NDS_FILE_KIND_7Z;
  if (strcasecmp(dot, ".rar") == 0) return NDS_FILE_KIND_RAR;
  return NDS_FILE_KIND_OTHER;
}

// A page of a mapped file that the file system cannot supply when it is
// touched raises SIGBUS there, in the middle of a boot or a frame. The
// holes of a sparse file are such pages where files live in memory: a full
// tmpfs has no page to give one. A file with a hole in the part used is
// therefore read into memory (holes read as zeros) instead of mapped.
static bool has_hole_before(int file, u32 length) {
  off_t hole = lseek(file, 0, SEEK_HOLE);
  return hole >= 0 && (u64)hole < length;
}

static u8 *read_whole(int file, u32 length) {
  u8 *data = static_cast<u8 *>(malloc(length));
  if (!data) return nullptr;
  for (u32 done = 0; done < length;) {
    ssize_t got = pread(file, data + done, length - done, (off_t)done);
    if (got <= 0) {
      free(data);
      return nullptr;
    }
    done += (u32)got;
  }
  return data;
}

// The image's bytes, mapped or, for a file with holes, read; the descriptor
// is closed once the bytes are read (nothing more is read from it).
static u8 *map_read_only(nds_file_struct *nds_file, u32 length) {
  int file = (int)nds_file->handle;
  if (length == 0) return nullptr;
  if (has_hole_before(file, length)) {
    u8 *data = read_whole(file, length);
    if (!data) return nullptr;
    printf("The game file has holes: read into memory.\n");
    close(file);
    nds_file->handle = -1;
    nds_file->mapped_memory = 0;
    return data;
  }
  void *mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, file, 0);
  return mapping == MAP_FAILED ? nullptr : static_cast<u8 *>(mapping);
}

// The header's used-size word when it is usable, else the full size.
static u32 trim_size_of(int file, u32 size) {
  u8 word[4];
  if (pread(file, word, 4, NDS_HEADER_TOTAL_USED_SIZE) != 4) {
    printf("ERROR: could not read trim size from header\n");
    return size;
  }
  u32 trim = word[0] | (word[1] << 8) | (word[2] << 16) | ((u32)word[3] << 24);
  if (trim == 0 || trim > size) {
    printf("WARNING: invalid trim size %08x/%08x\n", trim, size);
    return size;
  }
  return trim;
}

// Maps an open image, whole or trimmed; null after closing the descriptor
// when no mapping can be had.
static nds_file_struct *map_image(nds_file_struct *nds_file, u32 open_trimmed, const char *cache_file) {
  int file = (int)nds_file->handle;
  if (!open_trimmed) {
    nds_file->data = map_read_only(nds_file, nds_file->size);
    if (nds_file->data) {
      if (cache_file) printf("Opened cached ROM %s\n", cache_file);
      return nds_file;
    }
    printf("Could not mmap cached ROM.\n");
    printf("Trying again with trimming enabled.\n");
  }
  nds_file->size_trimmed = trim_size_of(file, nds_file->size);
  if (!cache_file) printf("Trimmed ROM size to %d bytes.\n", nds_file->size_trimmed);
  nds_file->data = map_read_only(nds_file, nds_file->size_trimmed);
  if (nds_file->data) {
    if (cache_file) printf("Opened cached ROM %s\n", cache_file);
    return nds_file;
  }
  printf("Could not mmap cached ROM.\n");
  printf(cache_file ? "ERROR: Total failure on cached ROM mmap.\n" : "ERROR: Total failure on uncached ROM mmap.\n");
  close(file);
  return nullptr;
}

static s32 open_mapped(nds_file_struct *nds_file, int file, u32 open_trimmed, const char *cache_file) {
  struct stat file_status;
  if (fstat(file, &file_status) != 0) {
    close(file);
    return -1;
  }
  nds_file->handle = file;
  nds_file->size = (u32)file_status.st_size;
  nds_file->size_trimmed = nds_file->size;
  nds_file->mapped_memory = 1;
  nds_file->type = NDS_FILE_TYPE_DIRECT;
  return map_image(nds_file, open_trimmed, cache_file) ? 0 : -1;
}

s32 nds_file_open_cache_file(nds_file_struct *nds_file, const char *cache_file, u32 open_trimmed) {
  int file = open(cache_file, O_RDONLY);
  if (file < 0) return -1;
  return open_mapped(nds_file, file, open_trimmed, cache_file);
}

static void *extract_entry(nds_file_kind_enum kind, const char *file_path, u32 *size, const char *dest) {
  switch (kind) {
    case NDS_FILE_KIND_ZIP: return unzip_file(file_path, "nds", size, dest);
    case NDS_FILE_KIND_7Z: return un7z_file(file_path, "nds", size, dest);
    case NDS_FILE_KIND_RAR: return unrar_file(file_path, "nds", size, dest);
    default: return nullptr;
  }
}

static nds_file_struct *keep_in_memory(nds_file_struct *nds_file, u8 *buffer, u32 open_trimmed) {
  nds_file->data = buffer;
  nds_file->size_trimmed = nds_file->size;
  nds_file->mapped_memory = 0;
  nds_file->handle = -1;
  if (!open_trimmed) return nds_file;
  u32 trim = 0;
  if (nds_file->size >= NDS_HEADER_TOTAL_USED_SIZE + 4)
    memcpy(&trim, buffer + NDS_HEADER_TOTAL_USED_SIZE, 4);
  if (trim != 0 && trim <= nds_file->size) {
    u8 *shrunk = static_cast<u8 *>(realloc(buffer, trim));
    if (shrunk) nds_file->data = shrunk;
    nds_file->size_trimmed = trim;
    printf("Trimmed ROM size to %d bytes. (compressed in RAM)\n", trim);
  } else {
    printf("WARNING: invalid trim size: %08x\n", trim);
  }
  return nds_file;
}

static nds_file_struct *open_archive(nds_file_struct *nds_file, nds_file_kind_enum kind, const char *file_path,
                                     const char *cache_path, u32 open_trimmed) {
  char cache_file[1024];
  if (cache_path) {
    snprintf(cache_file, sizeof(cache_file), "%s%cunzipped_rom.nds", cache_path, dir_separator);
    if (nds_file_cache_matches(file_path, cache_path) == 0) {
      printf("File %s already cached\n", file_path);
      if (nds_file_open_cache_file(nds_file, cache_file, open_trimmed) == 0) return nds_file;
      printf("ERROR: could not open cached file\n");
    }
    // The old record must not vouch for a file that is about to change.
    nds_file_forget_cache(cache_path);
  }
  nds_file->type = kind == NDS_FILE_KIND_ZIP ? NDS_FILE_TYPE_ZIP
                   : kind == NDS_FILE_KIND_7Z ? NDS_FILE_TYPE_7Z : NDS_FILE_TYPE_RAR;
  u32 size = 0;
  void *result = extract_entry(kind, file_path, &size, cache_path ? cache_file : nullptr);
  nds_file->size = size;
  if (!result || size == 0) {
    if (result && !cache_path) free(result);
    return nullptr;
  }
  if (!cache_path) return keep_in_memory(nds_file, static_cast<u8 *>(result), open_trimmed);
  nds_file_write_cache_info(file_path, cache_path, size);
  return nds_file_open_cache_file(nds_file, cache_file, open_trimmed) == 0 ? nds_file : nullptr;
}

nds_file_struct *nds_file_open(const char *file_path, const char *cache_path, u32 open_trimmed) {
  if (!file_path) return nullptr;
  int file = open(file_path, O_RDONLY);
  if (file < 0) return nullptr;
  // A directory opens read-only too; what would fail next (its header, its
  // mapping) would not say why.
  struct stat file_status;
  if (fstat(file, &file_status) == 0 && S_ISDIR(file_status.st_mode)) {
    printf("ERROR: %s is a directory, not a game file.\n", file_path);
    close(file);
    return nullptr;
  }
  nds_file_kind_enum kind = nds_file_kind(file_path);
  if (kind == NDS_FILE_KIND_NONE) {
    close(file);
    return nullptr;
  }
  nds_file_struct *nds_file = static_cast<nds_file_struct *>(calloc(1, sizeof(nds_file_struct)));
  if (!nds_file) {
    close(file);
    return nullptr;
  }
  nds_file->handle = -1;
  nds_file_struct *result = nullptr;
  if (kind == NDS_FILE_KIND_NDS) {
    if (open_mapped(nds_file, file, open_trimmed, nullptr) == 0) result = nds_file;
  } else {
    close(file);
    if (kind != NDS_FILE_KIND_OTHER) result = open_archive(nds_file, kind, file_path, cache_path, open_trimmed);
  }
  if (!result) free(nds_file);
  return result;
}

void nds_file_close(nds_file_struct *nds_file) {
  if (!nds_file) return;
  if (nds_file->mapped_memory) {
    if (nds_file->data) munmap(nds_file->data, nds_file->size_trimmed);
    close((int)nds_file->handle);
  } else {
    free(nds_file->data);
  }
  free(nds_file);
}
