// Reading a save-state file and the checks that need no machine. The
// machine's sections are read by savestate_load.cpp once all of these pass.
#include "savestate_read.h"

#include <sys/stat.h>
#include <zlib.h>

#include "backup.h"

// Each function fills in or checks part of one shared read struct, and the order of calls matters.
// The header read supplies the extension flags that steer everything after it, the body read
// places the bytes behind the header in the image and sets data_end, and the layout step cuts that
// span into screenshots, save-memory block and machine sections. The CRC check needs data_end, and
// the machine size check also needs the machine pointer from the layout step. The checks only
// compare and report, changing nothing in the struct. Failure is -1, and closing the file is left
// to the caller.
u32 savestate_body_crc32(const u8 *body, u32 length) {
  return (u32)crc32(crc32(0, Z_NULL, 0), body, length);
}

void savestate_game_code_text(u32 game_code, char text[5]) {
  for (u32 i = 0; i < 4; i++) {
    u8 letter = (u8)(game_code >> (i * 8));
    text[i] = (letter >= 0x20 && letter < 0x7F) ? (char)letter : '?';
  }
  text[4] = 0;
}

s32 savestate_read_header(savestate_read_struct *read) {
  if (fread(&read->header, 1, SAVESTATE_HEADER_SIZE, read->file) != SAVESTATE_HEADER_SIZE) {
    puts("ERROR: Savestate header is cut short.");
    return -1;
  }
  if (memcmp(read->header.magic_string, SAVESTATE_MAGIC, SAVESTATE_MAGIC_SIZE) != 0) {
    puts("ERROR: Not a Kelvash savestate.");
    return -1;
  }
  // The image keeps the file's uncompressed layout, header included, so body offsets start at
  // SAVESTATE_HEADER_SIZE. The raw version stays in read->header for messages, while read->version
  // is capped.
  memcpy(read->image, &read->header, SAVESTATE_HEADER_SIZE);
  // Fields added by later versions than this program's are not read; the
  // machine's size check refuses a body they changed.
  read->version = read->header.version > SAVESTATE_VERSION ? SAVESTATE_VERSION
                                                           : read->header.version;
  return 0;
}

static s32 savestate_read_compressed(savestate_read_struct *read) {
  u32 compressed_length;
  struct stat status;
  u8 *body = read->image + SAVESTATE_HEADER_SIZE;

  if (fread(&compressed_length, 1, sizeof(compressed_length), read->file) !=
          sizeof(compressed_length) ||
      fstat(fileno(read->file), &status) != 0) {
    puts("ERROR: Savestate is cut short.");
    return -1;
  }
  // The length is the file's word: it must name bytes the file has and that
  // a state this program wrote could need.
  u64 remaining = (u64)status.st_size - SAVESTATE_HEADER_SIZE - sizeof(compressed_length);
  // The header and the length field have already been read, so remaining counts only what follows
  // them. Checking before the malloc keeps a bad length from asking for up to 4 GiB.
  if (compressed_length > remaining || compressed_length > compressBound(SAVESTATE_IMAGE_SIZE)) {
    printf("ERROR: Savestate compressed length %u does not fit the file.\n", compressed_length);
    return -1;
  }
  // malloc(0) may return null, which the next test would take for a failed allocation, hence the
  // minimum of one byte.
  u8 *compressed = static_cast<u8 *>(malloc(compressed_length ? compressed_length : 1));
  if (compressed == nullptr ||
      fread(compressed, 1, compressed_length, read->file) != compressed_length) {
    puts("ERROR: Savestate is cut short.");
    free(compressed);
    return -1;
  }
  // uncompress takes the room through this variable and hands back the bytes produced. The smaller
  // room of a screenshots-only read makes inflation stop early.
  uLongf inflated = read->snapshot_only ? SAVESTATE_SNAPSHOT_ONLY_SIZE
                                        : SAVESTATE_IMAGE_SIZE - SAVESTATE_HEADER_SIZE;
  int result = uncompress(body, &inflated, compressed, compressed_length);
  free(compressed);
  // Z_BUF_ERROR means the output filled before the stream ended. That is expected when only the
  // screenshots were wanted; on a full read it means the body is larger than the image and is
  // refused.
  if (result != Z_OK && !(read->snapshot_only && result == Z_BUF_ERROR)) {
    puts("ERROR: Savestate does not inflate.");
    return -1;
  }
  if (!read->snapshot_only)
    printf(" Uncompressed savestate from %d to %d bytes.\n", (int)compressed_length,
           (int)inflated);
  read->data_end = body + inflated;
  return 0;
}

s32 savestate_read_body(savestate_read_struct *read) {
  if (read->header.extensions & SAVESTATE_EXTENSION_COMPRESS) return savestate_read_compressed(read);

  u8 *body = read->image + SAVESTATE_HEADER_SIZE;
  u32 room = SAVESTATE_IMAGE_SIZE - SAVESTATE_HEADER_SIZE;
  size_t length = fread(body, 1, room, read->file);
  u8 extra;
  // A short fread is normal here, as the body simply runs to the end of the file, so only ferror
  // marks a failure. When the body fills the room exactly, trying for one more byte tells a file
  // that just fits from one that is too long.
  if (ferror(read->file) || (length == room && fread(&extra, 1, 1, read->file) == 1)) {
    puts("ERROR: Savestate is too large.");
    return -1;
  }
  read->data_end = body + length;
  return 0;
}

static s32 savestate_find_backup(savestate_read_struct *read, u8 *position) {
  // Cleared first, so that a state without the block leaves a size of 0 for savestate_read_layout
  // to add.
  read->backup_block = nullptr;
  read->backup_block_size = 0;
  if (!(read->header.extensions & SAVESTATE_EXTENSION_BACKUP)) return 0;
  s32 size = backup_data_savestate_size(position, (u32)(read->data_end - position));
  if (size < 0) return -1;
  // Only chips below the limit are ever written into a state.
  u32 chip_size = (u32)size - BACKUP_DATA_SAVESTATE_HEADER_SIZE;
  if (chip_size >= SAVESTATE_BACKUP_LIMIT) {
    printf("ERROR: Save memory of %u bytes in savestate is too large.\n", chip_size);
    return -1;
  }
  read->backup_block = position;
  read->backup_block_size = (u32)size;
  return 0;
}

// The parts follow each other without a table of offsets: two screenshots if flagged, the
// save-memory block if flagged, then the machine up to data_end. A wrong flag would therefore move
// every later part.
s32 savestate_read_layout(savestate_read_struct *read) {
  u8 *position = read->image + SAVESTATE_HEADER_SIZE;
  read->snapshots = nullptr;
  if (read->header.extensions & SAVESTATE_EXTENSION_SNAPSHOT) {
    if (read->data_end - position < 2 * SAVESTATE_SNAPSHOT_SIZE) {
      puts("ERROR: Savestate screenshots are cut short.");
      return -1;
    }
    read->snapshots = position;
    position += 2 * SAVESTATE_SNAPSHOT_SIZE;
  }
  // Provisional: a screenshots-only read returns with this value and with the backup fields
  // untouched, while a full read moves it past the save-memory block below.
  read->machine = position;
  // A screenshots-only read inflates no further.
  if (read->snapshot_only) return 0;
  if (savestate_find_backup(read, position) != 0) return -1;
  read->machine = position + read->backup_block_size;
  return 0;
}

// Covers the inflated body, not the compressed bytes, and leaves out the header, which holds the
// expected value. It needs a full read: after a screenshots-only read of a compressed file,
// data_end covers just the start of the body.
s32 savestate_check_crc32(const savestate_read_struct *read) {
  if (!(read->header.extensions & SAVESTATE_EXTENSION_CRC32)) return 0;
  const u8 *body = read->image + SAVESTATE_HEADER_SIZE;
  u32 crc = savestate_body_crc32(body, (u32)(read->data_end - body));
  if (crc == read->header.crc32) return 0;
  printf("ERROR: Savestate is damaged: its body gives CRC-32 %08x, the header says %08x.\n", crc,
         read->header.crc32);
  return -1;
}

s32 savestate_check_machine_size(const savestate_read_struct *read, u32 machine_size) {
  u64 present = (u64)(read->data_end - read->machine);
  // Both directions fail: if the machine needs 1000 bytes, 996 is reported as cut short and 1004
  // as not matching the header.
  if (present == machine_size) return 0;
  if (present < machine_size)
    printf("ERROR: Savestate is cut short: %u bytes of the machine, version %u needs %u.\n",
           (u32)present, read->header.version, machine_size);
  else
    printf("ERROR: Savestate does not match its header: %u bytes of the machine, version %u "
           "with flags %x holds %u.\n",
           (u32)present, read->header.version, read->header.extensions, machine_size);
  return -1;
}

// The raw codes decide; the text is only for the message. Different codes can look alike once
// bytes become '?', so the hexadecimal values are printed too.
s32 savestate_check_game(const savestate_read_struct *read, u32 running_game_code) {
  if (read->header.gamecard_code == running_game_code) return 0;
  char state_game[5];
  char running_game[5];
  savestate_game_code_text(read->header.gamecard_code, state_game);
  savestate_game_code_text(running_game_code, running_game);
  printf("ERROR: Savestate belongs to the game %s (code %08x), not to the running game %s "
         "(code %08x).\n",
         state_game, read->header.gamecard_code, running_game, running_game_code);
  return -1;
}
