// The R4 cheat database: its index of games, one game's block of folders
// and cheats, the active list and the in-place write-back of the flags.
//
// The database is outside input: every count, length and offset read from
// it is checked against the block and the file before it is used.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cheat.h"
#include "file_replace.h"

// Byte position of the first index entry; the entries are 16 bytes each.
#define CHEAT_INDEX_OFFSET 256

namespace {

// Puts the value together from single bytes, lowest first, so data needs no alignment. The bytes
// 01 02 00 80 give 0x80000201. The top byte is cast before its shift because 0x80 and above would
// not fit in a signed int.
u32 read32(const u8 *data) {
  return data[0] | (data[1] << 8) | (data[2] << 16) | ((u32)data[3] << 24);
}

// Leaves the file positioned at its start, which write_updated_copy relies on for its first
// copy_range.
long file_size_of(FILE *file) {
  if (fseek(file, 0, SEEK_END) != 0) return -1;
  long size = ftell(file);
  if (fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

// Length of the NUL-terminated string at offset, or -1 when it runs past
// the end of the block.
s32 string_length(const u8 *block, u32 size, u32 offset) {
  // An offset equal to size is refused too, and past this test size - offset can't wrap.
  if (offset >= size) return -1;
  const void *end = memchr(block + offset, 0, size - offset);
  if (!end) return -1;
  return (s32)((const u8 *)end - (block + offset));
}

// Makes room for one more element after count, doubling from 32. On failure the array and its
// capacity are untouched, so the elements gathered so far stay usable.
template <typename T>
bool grow(T **array, u32 count, u32 *capacity) {
  if (count < *capacity) return true;
  u32 new_capacity = *capacity ? *capacity * 2 : 32;
  T *grown = (T *)realloc(*array, new_capacity * sizeof(T));
  if (!grown) return false;
  *array = grown;
  *capacity = new_capacity;
  return true;
}

// State of one walk through a block, shared by the parse_item calls.
struct listing_parse_struct {
  cheat_listing_struct *listing;
  u32 folder_capacity;
  u32 cheat_capacity;
  // Cheats still to come that belong to the latest folder; at 0 the next cheat stands outside any
  // folder.
  u32 folder_members_left;
};

// One item at offset; returns the next item's offset, or 0 when the item
// does not fit in the block.
u32 parse_item(listing_parse_struct *parse, u32 offset) {
  cheat_listing_struct *listing = parse->listing;
  u8 *block = listing->cheat_database_data;
  u32 size = listing->cheat_directory_entry.database_size;
  // The sum is taken in 64 bits so that an offset near the top of the range can't wrap and pass
  // the test.
  if ((u64)offset + 4 > size) return 0;
  u32 tag = read32(block + offset);
  // For a folder this is its number of entries, for a cheat its length in words after the tag.
  u32 count = tag & 0xFFFFFF;
  s32 name_length = string_length(block, size, offset + 4);
  if (name_length < 0) return 0;
  // The note starts right behind the name's NUL. If that is already the end of the block,
  // string_length returns -1 and the item is refused.
  s32 note_length = string_length(block, size, offset + 4 + name_length + 1);
  if (note_length < 0) return 0;
  // Two strings with their NULs, rounded up to 4 bytes: a 5-letter name and an empty note take 7
  // bytes, and (5 + 0 + 5) & ~3 gives 8.
  u32 padded = offset + 4 + ((name_length + note_length + 5) & ~3u);
  char *name = (char *)block + offset + 4;
  char *note = name + name_length + 1;

  if (tag & 0x10000000) {
    if (!grow(&listing->folders, listing->num_folders, &parse->folder_capacity)) return 0;
    cheat_folder_struct *folder = &listing->folders[listing->num_folders++];
    folder->name = name;
    folder->note = note;
    folder->entries = count;
    // The array may still move while folders are added, so parse_listing sets this pointer after
    // the walk.
    folder->expand_ptr = nullptr;
    folder->type = (u8)(tag >> 24);
    folder->expanded = 0;
    parse->folder_members_left = count;
    // A folder's count says nothing about its size in bytes, so the next item follows directly
    // behind its strings. An offset past the end is caught by the next call.
    return padded;
  }

  // The item's own length decides where the next one starts, not its strings or words. With offset
  // 100 and count 6 the next item is at 128.
  u64 next = (u64)offset + 4 + 4 * (u64)count;
  if (next > size || (u64)padded + 4 > next) return 0;
  u32 word_count = read32(block + padded);
  // The code words must end inside their own item, not merely inside the block. A word count of up
  // to 32 bits times 4 needs the 64-bit sum.
  if ((u64)padded + 4 + 4 * (u64)word_count > next) return 0;
  if (!grow(&listing->cheats, listing->num_cheats, &parse->cheat_capacity)) return 0;
  cheat_struct *cheat = &listing->cheats[listing->num_cheats++];
  memset(cheat, 0, sizeof(*cheat));
  cheat->name = name;
  cheat->note = note;
  // The flag is the top byte of the little-endian tag inside the block itself, so changing it
  // edits the bytes that update_cheat_listing writes out.
  cheat->enable_ptr = block + offset + 3;
  cheat->data_length = word_count;
  // The words are used in place, without a copy. Items start at multiples of 4 and the strings are
  // padded to 4, so the pointer is aligned for u32.
  cheat->data = (u32 *)(block + padded + 4);
  if (parse->folder_members_left) {
    // Members left means a folder has been read, so num_folders is at least 1 here.
    cheat->folder_id = listing->num_folders - 1;
    parse->folder_members_left--;
  } else {
    cheat->folder_id = 0xFFFFFFFF;
  }
  // Lies beyond offset, so it can't be mistaken for the 0 that reports a damaged item, and the
  // walk moves forward each time.
  return (u32)next;
}

// Walks the block's items; a damaged item ends the walk with what was read.
void parse_listing(cheat_listing_struct *listing) {
  u8 *block = listing->cheat_database_data;
  u32 size = listing->cheat_directory_entry.database_size;
  static char no_title[] = "";
  s32 title_length = string_length(block, size, 0);
  // A title that runs to the end of the block is no string to show.
  listing->game_title = title_length < 0 ? no_title : (char *)block;
  // Title and NUL rounded up to 4 bytes: 9 letters give (9 + 4) & ~3 = 12. Without a title the
  // offset is set to size, so the next test fails and no item is read.
  u32 items_offset = title_length < 0 ? size : (title_length + 4) & ~3u;
  if ((u64)items_offset + 36 > size) {
    printf("ERROR: Cheat database block for %08x is too short.\n",
           listing->cheat_directory_entry.game_code);
    return;
  }
  // The count is the low 28 bits of the first of 36 bytes that precede the items; the other 32
  // bytes are not looked at.
  u32 item_count = read32(block + items_offset) & 0x0FFFFFFF;
  listing_parse_struct parse = {listing, 0, 0, 0};
  u32 offset = items_offset + 36;
  for (u32 item = 0; item < item_count; item++) {
    offset = parse_item(&parse, offset);
    if (!offset) {
      printf("ERROR: Cheat database block for %08x is damaged: %u of %u items read.\n",
             listing->cheat_directory_entry.game_code, item, item_count);
      break;
    }
  }
  // The folder array has stopped moving: point each folder at its own flag.
  for (u32 i = 0; i < listing->num_folders; i++)
    listing->folders[i].expand_ptr = &listing->folders[i].expanded;
}

// Names, notes, code words and flags of listing cheats point into the block, so they go with it
// and are not freed one by one. Clearing the struct makes a second call free nothing.
void release_listing_arrays(cheat_listing_struct *listing) {
  free(listing->cheats);
  free(listing->folders);
  free(listing->cheat_database_data);
  free(listing->cheat_database_original);
  memset(listing, 0, sizeof(*listing));
}

// Reads the index entries from offset 256 up to the terminating one.
// Returns the count, or -1 on a short read.
s32 count_index_entries(FILE *file) {
  u8 entry[16];
  s32 count = 0;
  if (fseek(file, CHEAT_INDEX_OFFSET, SEEK_SET) != 0) return -1;
  while (true) {
    if (fread(entry, 1, 16, file) != 16) return -1;
    // A zero block offset marks the terminating entry, which isn't counted.
    if (read32(entry + 8) == 0) return count;
    count++;
  }
}

// An entry holds no block size, so each size is worked out from the offset of the entry that
// follows it in the file. That is why this has to happen before the games are sorted.
void read_index_entries(cheat_directory_struct *cheat_directory, FILE *file, u32 count,
                        u32 file_size) {
  // First byte behind the index, terminator included: 3 games give 256 + 16 * 4 = 320.
  u32 entries_end = CHEAT_INDEX_OFFSET + 16 * (count + 1);
  u8 entry[16], next[16];
  fseek(file, CHEAT_INDEX_OFFSET, SEEK_SET);
  bool short_read = fread(entry, 1, 16, file) != 16;
  for (u32 i = 0; i < count && !short_read; i++) {
    short_read = fread(next, 1, 16, file) != 16;
    cheat_directory_entry_struct *game = &cheat_directory->games[i];
    game->game_code = read32(entry);
    game->header_crc = read32(entry + 4);
    game->database_offset = read32(entry + 8);
    // The last game's neighbour is the terminator with offset 0, so its block is taken to run to
    // the end of the file.
    u32 end = i + 1 < count ? read32(next + 8) : file_size;
    // A block that starts inside the index or ends before it starts or past
    // the file is unusable: its size stays 0 and loading it is refused.
    bool valid = game->database_offset >= entries_end && game->database_offset <= file_size &&
                 end >= game->database_offset && end <= file_size;
    game->database_size = valid ? end - game->database_offset : 0;
    memcpy(entry, next, 16);
  }
  if (short_read) printf("ERROR: Couldn't read complete cheat database index.\n");
}

// If the list can't grow, the cheat is left out and the list stays as it was.
void add_active(cheat_struct ***list, u32 *count, u32 *capacity, cheat_struct *cheat) {
  if (!grow(list, *count, capacity)) return;
  (*list)[(*count)++] = cheat;
}

// Copies from both files' current positions and leaves them behind the copied bytes, so successive
// calls continue where the last one ended. A length of 0 succeeds without reading.
bool copy_range(FILE *from, FILE *to, u32 length) {
  u8 buffer[65536];
  while (length) {
    u32 chunk = length < sizeof(buffer) ? length : sizeof(buffer);
    if (fread(buffer, 1, chunk, from) != chunk || fwrite(buffer, 1, chunk, to) != chunk)
      return false;
    length -= chunk;
  }
  return true;
}

// The file's bytes at the block must still be the ones the listing read.
bool block_unchanged(FILE *from, const cheat_listing_struct *listing) {
  u32 size = listing->cheat_directory_entry.database_size;
  u8 *current = (u8 *)malloc(size ? size : 1);
  if (!current) return false;
  // Compared with the untouched copy, since cheat_database_data may hold changed flags. The read
  // also moves the file past the block, where the caller goes on copying.
  bool same = fread(current, 1, size, from) == size &&
              memcmp(current, listing->cheat_database_original, size) == 0;
  free(current);
  return same;
}

// The new copy of the database, made with the old file's permissions and
// its owner where the process may set it (otherwise the copy stays ours);
// a link planted at the temporary name is not followed.
FILE *open_temporary_copy(const char *temporary_path, const struct stat *status) {
  // Mode 0600 keeps the copy private until the old file's mode is applied below.
  int fd = open(temporary_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  [[maybe_unused]] int owner_kept = fchown(fd, status->st_uid, status->st_gid);
  // The mode is set after the owner because a change of owner can clear the set-ID bits.
  FILE *file = fchmod(fd, status->st_mode & 07777) == 0 ? fdopen(fd, "wb") : nullptr;
  // Once fdopen succeeds, closing the stream closes the descriptor; without a stream it has to be
  // closed here.
  if (!file) close(fd);
  return file;
}

// Writes the whole database with the listing's block replaced into
// temporary_path. Returns 0, or -1 with its message printed.
s32 write_updated_copy(cheat_directory_struct *cheat_directory, FILE *from,
                       const char *temporary_path) {
  cheat_listing_struct *listing = &cheat_directory->current_listing;
  const char *path = cheat_directory->cheat_database_path;
  u32 offset = listing->cheat_directory_entry.database_offset;
  u32 size = listing->cheat_directory_entry.database_size;
  long file_size = file_size_of(from);
  // An equal size also keeps the offset and length checks made by read_index_entries true for this
  // file.
  if (file_size != (long)cheat_directory->database_file_size) {
    printf("ERROR: Cheat database file (%s) changed since it was read; not updated.\n", path);
    return -1;
  }
  struct stat status;
  FILE *to = fstat(fileno(from), &status) == 0 ? open_temporary_copy(temporary_path, &status)
                                                : nullptr;
  if (!to) {
    printf("ERROR: Couldn't open cheat database file (%s) for update.\n", path);
    return -1;
  }
  // The copy is made in three parts: the bytes before the block, the new block and the rest. With
  // a file of 1000 bytes and a block of 100 at 400, these are 400, 100 and 500 bytes.
  bool ok = copy_range(from, to, offset);
  if (ok && !block_unchanged(from, listing)) {
    printf("ERROR: Cheat database file (%s) changed since it was read; not updated.\n", path);
    fclose(to);
    return -1;
  }
  // The data is flushed and synced before the caller renames the file, so the new name doesn't get
  // ahead of its contents on disk.
  ok = ok && fwrite(listing->cheat_database_data, 1, size, to) == size &&
       copy_range(from, to, (u32)file_size - offset - size) && fflush(to) == 0 &&
       fsync(fileno(to)) == 0;
  // fclose stands first so that the stream is closed even when an earlier step failed, and its own
  // error counts as well.
  if (fclose(to) != 0 || !ok) {
    printf("ERROR: Couldn't update cheat database file.\n");
    return -1;
  }
  return 0;
}

}  // namespace

// Orders the games for qsort. It compares instead of subtracting because the difference of two u32
// codes may not fit in an int.
int compare_cheat_entry_game_code(const void *a, const void *b) {
  u32 left = ((const cheat_directory_entry_struct *)a)->game_code;
  u32 right = ((const cheat_directory_entry_struct *)b)->game_code;
  return left < right ? -1 : left > right ? 1 : 0;
}

s32 load_cheat_directory(cheat_directory_struct *cheat_directory, const char *cheat_database_path) {
  snprintf(cheat_directory->cheat_database_path, sizeof(cheat_directory->cheat_database_path),
           "%s", cheat_database_path);
  free(cheat_directory->games);
  free(cheat_directory->active_cheats);
  cheat_directory->games = nullptr;
  cheat_directory->num_games = 0;
  cheat_directory->directory_loaded = 0;
  cheat_directory->listing_loaded = 0;
  cheat_directory->active_cheats = nullptr;
  cheat_directory->num_active_cheats = 0;

  FILE *file = fopen(cheat_database_path, "rb");
  if (!file) {
    printf("Couldn't load cheat database file at %s.\n", cheat_database_path);
    return -1;
  }
  char magic[12];
  if (fread(magic, 1, 12, file) != 12) {
    printf("ERROR: Couldn't read cheat database header.\n");
    fclose(file);
    return -1;
  }
  if (memcmp(magic, "R4 CheatCode", 12) != 0) {
    printf("ERROR: Invalid cheat database header.\n");
    fclose(file);
    return -1;
  }
  long file_size = file_size_of(file);
  s32 count = count_index_entries(file);
  // The size limit keeps offsets and string lengths within a signed 32-bit value, which
  // string_length's result depends on.
  if (count < 0 || file_size < 0 || file_size > 0x7FFFFFFF) {
    printf("ERROR: Couldn't read complete cheat database index.\n");
    fclose(file);
    return -1;
  }
  cheat_directory->games =
      (cheat_directory_entry_struct *)calloc(count ? count : 1, sizeof(cheat_directory_entry_struct));
  cheat_directory->num_games = count;
  cheat_directory->database_file_size = (u32)file_size;
  read_index_entries(cheat_directory, file, count, (u32)file_size);
  // lookup_cheat_entry searches by halves and needs this order. Games with the same code end up
  // side by side, in no fixed order among themselves.
  qsort(cheat_directory->games, count, sizeof(cheat_directory_entry_struct),
        compare_cheat_entry_game_code);
  printf("Loaded cheat directory from database file %s. Loaded %d games.\n", cheat_database_path,
         count);
  // Set last, so a load that fails earlier leaves it at 0.
  cheat_directory->directory_loaded = 1;
  fclose(file);
  return 0;
}

// Finds any entry with the game code by binary search, then looks through its neighbours with the
// same code for the matching header_crc. Both values must match; otherwise the result is null.
cheat_directory_entry_struct *lookup_cheat_entry(cheat_directory_struct *cheat_directory,
                                                 u32 game_code, u32 header_crc) {
  cheat_directory_entry_struct *games = cheat_directory->games;
  // With no games high is -1, so the loop is skipped and null is returned.
  s32 low = 0, high = (s32)cheat_directory->num_games - 1, found = -1;
  while (low <= high) {
    s32 middle = low + (high - low) / 2;
    if (games[middle].game_code == game_code) {
      found = middle;
      break;
    }
    if (games[middle].game_code < game_code)
      low = middle + 1;
    else
      high = middle - 1;
  }
  if (found < 0) return nullptr;
  // The search may land in the middle of a run of equal codes, so the run is scanned down from
  // there and then up.
  for (s32 i = found; i >= 0 && games[i].game_code == game_code; i--)
    if (games[i].header_crc == header_crc) return &games[i];
  for (u32 i = found + 1; i < cheat_directory->num_games && games[i].game_code == game_code; i++)
    if (games[i].header_crc == header_crc) return &games[i];
  return nullptr;
}

void free_cheat_listing(cheat_listing_struct *cheat_listing) { release_listing_arrays(cheat_listing); }

// Drops the current listing before looking for the new one, so after a failure no listing is
// loaded. Each way out calls set_active_cheats, because the old active list may point into the
// arrays just freed.
s32 load_cheat_listing(cheat_directory_struct *cheat_directory, u32 game_code, u32 header_crc) {
  cheat_listing_struct *listing = &cheat_directory->current_listing;
  if (cheat_directory->listing_loaded) {
    free_cheat_listing(listing);
    cheat_directory->listing_loaded = 0;
  }
  cheat_directory_entry_struct *entry = lookup_cheat_entry(cheat_directory, game_code, header_crc);
  if (!entry) {
    printf("Couldn't find cheat listing for %08x:%08x\n", game_code, header_crc);
    set_active_cheats(cheat_directory);
    return -1;
  }
  // read_index_entries leaves the size at 0 for a block with impossible bounds.
  if (entry->database_size == 0) {
    printf("ERROR: Cheat database entry for %08x:%08x is damaged.\n", game_code, header_crc);
    set_active_cheats(cheat_directory);
    return -1;
  }
  FILE *file = fopen(cheat_directory->cheat_database_path, "rb");
  if (!file) {
    printf("ERROR: Couldn't load cheat database file at %s.\n",
           cheat_directory->cheat_database_path);
    set_active_cheats(cheat_directory);
    return -1;
  }
  u8 *data = (u8 *)malloc(entry->database_size);
  // Two copies are kept: data takes the flag changes, original stays as read so that
  // block_unchanged can compare it with the file.
  u8 *original = (u8 *)malloc(entry->database_size);
  if (!data || !original) {
    printf("ERROR: Couldn't allocate cheat data.");
    free(data);
    free(original);
    fclose(file);
    set_active_cheats(cheat_directory);
    return -1;
  }
  if (fseek(file, entry->database_offset, SEEK_SET) != 0 ||
      fread(data, 1, entry->database_size, file) != entry->database_size) {
    printf("ERROR: Couldn't load cheat database data.");
    free(data);
    free(original);
    fclose(file);
    set_active_cheats(cheat_directory);
    return -1;
  }
  fclose(file);
  memcpy(original, data, entry->database_size);
  // Null arrays and zero counts are what grow expects at the start of parse_listing.
  memset(listing, 0, sizeof(*listing));
  listing->cheat_directory_entry = *entry;
  listing->cheat_database_data = data;
  listing->cheat_database_original = original;
  parse_listing(listing);
  // Has to be set before set_active_cheats, which ignores the listing otherwise.
  cheat_directory->listing_loaded = 1;
  set_active_cheats(cheat_directory);
  return 0;
}

// Rebuilds the list of enabled cheats, listing cheats first and custom cheats after them. It
// stores pointers into both cheat arrays, so it must run again whenever one of them moves, shrinks
// or has a flag changed.
void set_active_cheats(cheat_directory_struct *cheat_directory) {
  free(cheat_directory->active_cheats);
  cheat_struct **list = nullptr;
  u32 count = 0, capacity = 0;
  if (cheat_directory->listing_loaded) {
    cheat_listing_struct *listing = &cheat_directory->current_listing;
    for (u32 i = 0; i < listing->num_cheats; i++)
      if (*listing->cheats[i].enable_ptr) add_active(&list, &count, &capacity, &listing->cheats[i]);
  }
  for (u32 i = 0; i < cheat_directory->num_custom_cheats; i++)
    if (*cheat_directory->custom_cheats[i].enable_ptr)
      add_active(&list, &count, &capacity, &cheat_directory->custom_cheats[i]);
  // Gives back the unused room; if that fails, the larger list is kept.
  if (list && count < capacity) {
    cheat_struct **cut = (cheat_struct **)realloc(list, (count ? count : 1) * sizeof(*list));
    if (cut) list = cut;
  }
  cheat_directory->active_cheats = list;
  cheat_directory->num_active_cheats = count;
}

// The block is written back through a whole new file that replaces the old
// one by rename, so a failure at any point leaves the old database intact;
// the file must still be the one the block was read from. When the path is
// a symbolic link, the file it leads to is replaced and the link stays.
s32 update_cheat_listing(cheat_directory_struct *cheat_directory) {
  if (!cheat_directory->listing_loaded) return -1;
  const char *path = cheat_directory->cheat_database_path;
  char target[PATH_MAX];
  char temporary_path[PATH_MAX + 16];
  // Resolving links first makes the rename below replace the real file instead of the link.
  if (!realpath(path, target) ||
      file_replace_temp_path(target, temporary_path, sizeof(temporary_path)) != 0) {
    printf("ERROR: Couldn't open cheat database file (%s) for update.\n", path);
    return -1;
  }
  FILE *from = fopen(target, "rb");
  if (!from) {
    printf("ERROR: Couldn't open cheat database file (%s) for update.\n", path);
    return -1;
  }
  s32 result = write_updated_copy(cheat_directory, from, temporary_path);
  fclose(from);
  // Reached with a complete, synced copy; until this call succeeds the path still leads to the old
  // file.
  if (result == 0 && rename(temporary_path, target) != 0) {
    printf("ERROR: Couldn't update cheat database file.\n");
    result = -1;
  }
  if (result != 0) {
    // Takes away a partly written or unused copy after any failure.
    unlink(temporary_path);
    return -1;
  }
  cheat_listing_struct *listing = &cheat_directory->current_listing;
  // The file now holds the changed block, so it becomes the reference that the next update is
  // compared with.
  memcpy(listing->cheat_database_original, listing->cheat_database_data,
         listing->cheat_directory_entry.database_size);
  // Changed flags reach the active list here only after a successful write; the failure returns
  // leave that list alone.
  set_active_cheats(cheat_directory);
  return 0;
}

namespace {

// Prints 8 words to a line, each line led by indent. The second test ends a shorter last line, so
// 10 words make lines of 8 and 2.
void print_words(const cheat_struct *cheat, const char *indent) {
  for (u32 i = 0; i < cheat->data_length; i++) {
    if (i % 8 == 0) printf("%s", indent);
    printf(" %08x", cheat->data[i]);
    if (i % 8 == 7 || i + 1 == cheat->data_length) printf("\n");
  }
}

}  // namespace

void print_cheats(cheat_directory_struct *cheat_directory) {
  if (cheat_directory->listing_loaded) {
    cheat_listing_struct *listing = &cheat_directory->current_listing;
    printf("Cheat listing: '%s'\n", listing->game_title);
    u32 current_folder = 0xFFFFFFFF;
    for (u32 i = 0; i < listing->num_cheats; i++) {
      cheat_struct *cheat = &listing->cheats[i];
      // The folder line is printed when the folder differs from the previous cheat's, so a folder
      // without cheats doesn't show up.
      if (cheat->folder_id != current_folder && cheat->folder_id != 0xFFFFFFFF) {
        cheat_folder_struct *folder = &listing->folders[cheat->folder_id];
        printf("Folder %s: %s (%x)\n", folder->name, folder->note, folder->type);
      }
      current_folder = cheat->folder_id;
      const char *indent = cheat->folder_id != 0xFFFFFFFF ? "  " : "";
      printf("%sCheat %s: %s (%s %d)\n", indent, cheat->name, cheat->note ? cheat->note : "",
             *cheat->enable_ptr ? "enabled" : "disabled", cheat->data_length);
      print_words(cheat, indent);
    }
  }
  for (u32 i = 0; i < cheat_directory->num_custom_cheats; i++) {
    cheat_struct *cheat = &cheat_directory->custom_cheats[i];
    printf("Custom cheat '%s': (%s %d)\n", cheat->name,
           *cheat->enable_ptr ? "enabled" : "disabled", cheat->data_length);
    print_words(cheat, "");
  }
}
