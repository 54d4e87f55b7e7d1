// The save chip's ".dsv" file: loading it into the chip and writing the
// changed pages back. A save file is the player's progress, so a rewrite is
// built in a temporary file and renamed into place, and a file that held a
// save of another size is kept aside before it is first replaced.
#include "backup.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "file_replace.h"

static const char backup_footer_marker[] =
    "|<--Snip above here to create a raw sav by excluding this DeSmuME savedata footer:";
static const char backup_footer_end[] = "|-DESMUME SAVE-|";
#define BACKUP_FOOTER_MARKER_LENGTH 82
#define BACKUP_FOOTER_END_LENGTH 16

static_assert(sizeof(backup_footer_marker) - 1 == BACKUP_FOOTER_MARKER_LENGTH);
static_assert(sizeof(backup_footer_end) - 1 == BACKUP_FOOTER_END_LENGTH);

static void put_u32(u8 *dest, u32 value) {
  for (u32 i = 0; i < 4; i++) dest[i] = (u8)(value >> (i * 8));
}

static u32 get_u32(const u8 *src) {
  return src[0] | (src[1] << 8) | (src[2] << 16) | ((u32)src[3] << 24);
}

void backup_build_footer(const backup_struct *backup, u8 footer[BACKUP_FOOTER_SIZE]) {
  u32 size = backup->address_mask + 1;
  memcpy(footer, backup_footer_marker, BACKUP_FOOTER_MARKER_LENGTH);
  put_u32(footer + 82, size);
  put_u32(footer + 86, size);
  put_u32(footer + 90, 0);
  put_u32(footer + 94, backup->address_bytes);
  put_u32(footer + 98, size);
  put_u32(footer + 102, 0);
  memcpy(footer + 106, backup_footer_end, BACKUP_FOOTER_END_LENGTH);
}

static u32 backup_bitmap_words(const backup_struct *backup) {
  u32 words = (backup->address_mask + 1) >> 14;
  return words ? words : 1;
}

static void backup_mark_pages_from(backup_struct *backup, u32 start) {
  u32 size = backup->address_mask + 1;
  for (u32 address = start & ~(BACKUP_PAGE_SIZE - 1); address < size; address += BACKUP_PAGE_SIZE)
    backup->dirty_page_bitmap[address >> 14] |= 1u << ((address >> 9) & 31);
}

static u8 backup_address_bytes_for(backup_type_enum type, u32 size, u8 previous) {
  switch (type) {
    case BACKUP_TYPE_FLASH: return 3;
    case BACKUP_TYPE_EEPROM: return size <= 512 ? 1 : (size <= 0x10000 ? 2 : 3);
    case BACKUP_TYPE_NAND: return previous;
    default: return 0;
  }
}

// Position of the footer's marker text within the file's last 1024 bytes,
// or -1.
static s64 backup_find_footer(FILE *file, u32 file_length) {
  u32 window = file_length < 1024 ? file_length : 1024;
  u32 window_start = file_length - window;
  u8 buffer[1024];
  if (window < BACKUP_FOOTER_MARKER_LENGTH) return -1;
  if (fseek(file, window_start, SEEK_SET) != 0 || fread(buffer, 1, window, file) != window)
    return -1;
  for (u32 i = 0; i + BACKUP_FOOTER_MARKER_LENGTH <= window; i++) {
    if (memcmp(buffer + i, backup_footer_marker, BACKUP_FOOTER_MARKER_LENGTH) == 0)
      return window_start + i;
  }
  return -1;
}

// The chip size a footer names, or 0 when the footer cannot be read.
static u32 backup_footer_size_at(FILE *file, s64 position) {
  u8 size_field[4];
  if (fseek(file, position + 82, SEEK_SET) != 0 || fread(size_field, 1, 4, file) != 4) return 0;
  return get_u32(size_field);
}

static void backup_announce_original_copy(const char *file_name, u32 size) {
  char copy_path[1100];
  s32 found = backup_original_copy_path(file_name, copy_path, sizeof(copy_path));
  if (found == 0)
    printf(" Save file %s does not match the %d-byte save chip; the original will be kept "
           "as %s.\n", file_name, size, copy_path);
  else if (found == 1)
    printf(" Save file %s does not match the %d-byte save chip; a copy of the original "
           "already exists as %s.\n", file_name, size, copy_path);
  else
    printf(" Save file %s does not match the %d-byte save chip, and %s.bak to %s.bak%d all "
           "hold other saves: it will not be rewritten until one of them is moved away.\n",
           file_name, size, file_name, file_name, BACKUP_ORIGINAL_COPIES);
}

static void backup_load_file(backup_struct *backup, const char *file_name) {
  u32 size = backup->address_mask + 1;
  FILE *file = fopen(file_name, "rb");

  backup->footer_written = 0;
  memset(backup->dirty_page_bitmap, 0, sizeof(backup->dirty_page_bitmap));
  if (file == nullptr) {
    printf("Failed to load backup file.\n");
    memset(backup->data, 0xFF, size);
    backup_mark_pages_from(backup, 0);
    return;
  }

  // A directory of that name opens, and would read as an empty save of its
  // own size: the chip starts erased, and the name stays, so that nothing
  // is written until the directory is moved away.
  struct stat path_status;
  if (fstat(fileno(file), &path_status) == 0 && !S_ISREG(path_status.st_mode)) {
    printf("ERROR: Save file %s is not a file; the save chip starts erased and is not "
           "saved until it is moved away.\n", file_name);
    fclose(file);
    memset(backup->data, 0xFF, size);
    backup_mark_pages_from(backup, 0);
    return;
  }
  u32 loaded = (u32)fread(backup->data, 1, size, file);
  if (loaded < size) printf(" Failed to load entire size.\n");
  struct stat file_status;
  u64 file_length = (fstat(fileno(file), &file_status) == 0) ? (u64)file_status.st_size : loaded;
  printf("Loading backup file %s, %d bytes\n", file_name, (int)file_length);
  if (file_length != (u64)size + BACKUP_FOOTER_SIZE) backup->fix_file_size = size + BACKUP_FOOTER_SIZE;

  s64 footer_position = -1;
  if (file_length <= 0xFFFFFFFFu) footer_position = backup_find_footer(file, (u32)file_length);
  u32 footer_size = footer_position >= 0 ? backup_footer_size_at(file, footer_position) : size;

  if (file_length < size) {
    if (footer_position >= 0 && footer_position < loaded) {
      loaded = (u32)footer_position;
      printf(" Found DeSmuME footer at position %d. Truncating.\n", (int)footer_position);
    }
    printf(" Backup file less than full size (should be %d, loaded %d).\n", size, loaded);
    memset(backup->data + loaded, 0xFF, size - loaded);
    backup_mark_pages_from(backup, loaded);
  }

  // A raw image of the chip's size only gains its footer; anything else holds
  // a save of another size, and rewriting it would cut or pad it.
  bool other_size = file_length != size && file_length != (u64)size + BACKUP_FOOTER_SIZE;
  if (file_length != 0 && (other_size || footer_size != size)) {
    backup->keep_original_copy = 1;
    backup_announce_original_copy(file_name, size);
  }
  fclose(file);
}

void initialize_backup(backup_struct *backup, backup_type_enum backup_type, u8 *data, u32 size,
                       const char *data_file_name) {
  backup->data = data;
  backup->type = backup_type;
  backup->address_mask = size - 1;
  backup->firmware = 0;
  backup->fix_file_size = 0;
  backup->keep_original_copy = 0;
  backup->grows_to_fit = 0;
  backup->detect_phase = BACKUP_DETECT_DONE;
  backup->address_bytes = backup_address_bytes_for(backup_type, size, backup->address_bytes);

  if (data_file_name == nullptr || data == nullptr || size == 0) {
    backup->file_path[0] = 0;
    memset(backup->dirty_page_bitmap, 0, sizeof(backup->dirty_page_bitmap));
  } else {
    backup_load_file(backup, data_file_name);
    snprintf(backup->file_path, sizeof(backup->file_path), "%s", data_file_name);
  }
  backup->status = 0;
}

static s32 backup_copy_stream(FILE *src, FILE *dest) {
  // The kernel copies without a round trip through this process when it can
  // (a 32 MB NAND save is copied at every save).
  if (fflush(dest) == 0) {
    struct stat src_status;
    if (fstat(fileno(src), &src_status) == 0) {
      off_t remaining = src_status.st_size;
      while (remaining > 0) {
        ssize_t copied = copy_file_range(fileno(src), nullptr, fileno(dest), nullptr, remaining, 0);
        if (copied <= 0) break;
        remaining -= copied;
      }
      if (remaining == 0) {
        fseek(dest, 0, SEEK_END);
        return 0;
      }
      // Fall back from where the kernel stopped.
      fseek(src, src_status.st_size - remaining, SEEK_SET);
      fseek(dest, src_status.st_size - remaining, SEEK_SET);
    }
  }
  static u8 buffer[0x10000];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), src)) > 0) {
    if (fwrite(buffer, 1, count, dest) != count) return -1;
  }
  return ferror(src) ? -1 : 0;
}

static bool backup_page_dirty(const backup_struct *backup, u32 offset) {
  return (backup->dirty_page_bitmap[offset >> 14] >> ((offset >> 9) & 31)) & 1;
}

// Writes the dirty pages, each run of adjacent ones with one seek and one
// write: a chip written whole (a new file, a grown chip) is thousands of
// pages, and a seek per page cost a system call or two each.
static s32 backup_write_pages(backup_struct *backup, FILE *file) {
  u32 size = backup->address_mask + 1;
  u32 page_length = size < BACKUP_PAGE_SIZE ? size : BACKUP_PAGE_SIZE;

  for (u32 offset = 0; offset < size;) {
    if (!backup_page_dirty(backup, offset)) {
      offset += page_length;
      continue;
    }
    u32 end = offset + page_length;
    while (end < size && backup_page_dirty(backup, end)) end += page_length;
    if (fseek(file, offset, SEEK_SET) != 0 ||
        fwrite(backup->data + offset, 1, end - offset, file) != end - offset)
      return -1;
    offset = end;
  }
  if (backup->footer_written == 0) {
    u8 footer[BACKUP_FOOTER_SIZE];
    backup_build_footer(backup, footer);
    if (fseek(file, size, SEEK_SET) != 0 || fwrite(footer, 1, BACKUP_FOOTER_SIZE, file) != BACKUP_FOOTER_SIZE)
      return -1;
    printf(" Saving DeSmuME footer.\n");
  }
  return 0;
}

// Whether two files hold the same bytes.
static bool backup_files_equal(const char *path_a, const char *path_b) {
  struct stat status_a, status_b;
  if (stat(path_a, &status_a) != 0 || stat(path_b, &status_b) != 0 ||
      status_a.st_size != status_b.st_size)
    return false;
  FILE *file_a = fopen(path_a, "rb");
  FILE *file_b = fopen(path_b, "rb");
  bool equal = file_a != nullptr && file_b != nullptr;
  static u8 buffer_a[0x8000], buffer_b[0x8000];
  while (equal) {
    size_t count_a = fread(buffer_a, 1, sizeof(buffer_a), file_a);
    size_t count_b = fread(buffer_b, 1, sizeof(buffer_b), file_b);
    if (count_a != count_b || memcmp(buffer_a, buffer_b, count_a) != 0) equal = false;
    if (count_a == 0) break;
  }
  if (equal && (ferror(file_a) || ferror(file_b))) equal = false;
  if (file_a) fclose(file_a);
  if (file_b) fclose(file_b);
  return equal;
}

s32 backup_original_copy_path(const char *file_path, char *copy_path, u32 size) {
  for (u32 number = 1; number <= BACKUP_ORIGINAL_COPIES; number++) {
    if (number == 1)
      snprintf(copy_path, size, "%s.bak", file_path);
    else
      snprintf(copy_path, size, "%s.bak%u", file_path, number);
    // An older copy is never replaced; one that holds these very bytes
    // already is the copy. Only a regular file of its own is a copy: a
    // symbolic link (to the save itself, say) keeps nothing once the save
    // is rewritten, and its name is taken all the same.
    struct stat copy_status;
    if (lstat(copy_path, &copy_status) != 0) return 0;
    if (S_ISREG(copy_status.st_mode) && backup_files_equal(file_path, copy_path)) return 1;
  }
  return -1;
}

// `file_path` is the file itself, never a symbolic link: a hard link to a
// link would be another link.
static s32 backup_copy_file(const char *file_path, const char *copy_path) {
  if (link(file_path, copy_path) == 0) return 0;
  FILE *src = fopen(file_path, "rb");
  FILE *dest = src ? fopen(copy_path, "wbx") : nullptr;
  s32 result = (src && dest) ? backup_copy_stream(src, dest) : -1;
  if (dest && (fflush(dest) != 0 || fsync(fileno(dest)) != 0)) result = -1;
  if (dest && fclose(dest) != 0) result = -1;
  if (src) fclose(src);
  if (result != 0 && dest) remove(copy_path);
  return result;
}

// Keeps the file as it was loaded beside the save before it is first
// replaced by one of another size: the rewrite must never be the only copy
// of what the file held.
static s32 backup_keep_original(const char *file_path, const char *target) {
  char copy_path[1100];
  s32 found = backup_original_copy_path(file_path, copy_path, sizeof(copy_path));
  if (found == 1) {
    printf(" A copy of the original save file already exists as %s.\n", copy_path);
    return 0;
  }
  if (found < 0) {
    printf("ERROR: could not keep a copy of %s: %s.bak to %s.bak%d all hold other saves. "
           "The save file is left unchanged; move some of them away.\n",
           file_path, file_path, file_path, BACKUP_ORIGINAL_COPIES);
    return -1;
  }
  if (backup_copy_file(target, copy_path) != 0) {
    printf("ERROR: could not keep a copy of %s as %s (%s); the save file is left unchanged.\n",
           file_path, copy_path, strerror(errno));
    return -1;
  }
  printf(" Kept the original save file as %s.\n", copy_path);
  return 0;
}

// Builds the new file beside the old one: a copy of it with the dirty pages,
// the size fix and the footer applied.
static s32 backup_build_temp_file(backup_struct *backup, const char *temp_path) {
  FILE *src = fopen(backup->file_path, "rb");
  if (src == nullptr)
    printf(" Couldn't open backup file %s. Trying to create.\n", backup->file_path);
  FILE *dest = fopen(temp_path, "wb+");
  if (dest == nullptr) {
    printf("  Failed to open %s for writing (%s).\n", temp_path, strerror(errno));
    if (src) fclose(src);
    return -1;
  }
  printf("Saving backup data file.\n");
  s32 result = src ? backup_copy_stream(src, dest) : 0;
  if (src) fclose(src);
  if (result == 0 && fflush(dest) != 0) result = -1;
  if (result == 0 && backup->fix_file_size != 0) {
    printf(" Fixing file size to %d bytes.\n", backup->fix_file_size);
    if (ftruncate(fileno(dest), backup->fix_file_size) != 0) {
      printf(" Truncation failed.\n");
      result = -1;
    }
  }
  if (result == 0) result = backup_write_pages(backup, dest);
  if (result == 0 && (fflush(dest) != 0 || fsync(fileno(dest)) != 0)) result = -1;
  if (fclose(dest) != 0) result = -1;
  return result;
}

s32 backup_save(backup_struct *backup) {
  if (backup->file_path[0] == 0) return -1;
  // A chip being found gets its size before its file is first written.
  if (backup->detect_phase == BACKUP_DETECT_SIZE) backup_detect_finish(backup);
  // A ".dsv" that is a symbolic link is written where it leads.
  char target[PATH_MAX];
  char temp_path[PATH_MAX + 16];
  if (file_replace_target(backup->file_path, target, sizeof(target)) != 0 ||
      file_replace_temp_path(target, temp_path, sizeof(temp_path)) != 0) {
    printf("ERROR: could not write backup file %s: its path cannot be followed; the pages stay "
           "pending.\n", backup->file_path);
    backup->write_frame_counter = BACKUP_AUTO_SAVE_FRAMES;
    return -1;
  }

  struct stat path_status;
  s32 result = 0;
  if (stat(backup->file_path, &path_status) == 0 && !S_ISREG(path_status.st_mode)) {
    printf("ERROR: could not write backup file %s: it is not a file; the pages stay pending.\n",
           backup->file_path);
    result = -1;
  }
  if (result == 0) {
    result = backup_build_temp_file(backup, temp_path);
    if (result != 0)
      printf("ERROR: could not write backup file %s; the pages stay pending.\n",
             backup->file_path);
  }
  if (result == 0 && backup->keep_original_copy && access(backup->file_path, F_OK) == 0)
    result = backup_keep_original(backup->file_path, target);
  if (result == 0 && file_replace_move(temp_path, target) != 0) {
    printf("ERROR: could not replace backup file %s (%s).\n", backup->file_path, strerror(errno));
    result = -1;
  }
  if (result != 0) {
    // Only a file of ours goes; whatever else holds the name stays.
    unlink(temp_path);
    // Try again later, and let closing the game see that a save is pending.
    backup->write_frame_counter = BACKUP_AUTO_SAVE_FRAMES;
    return -1;
  }
  // Only a save that reached the disk clears what it wrote.
  memset(backup->dirty_page_bitmap, 0, backup_bitmap_words(backup) * sizeof(u32));
  backup->footer_written = 1;
  backup->fix_file_size = 0;
  backup->keep_original_copy = 0;
  return 0;
}
