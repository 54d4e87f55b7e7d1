// The slot-2 GBA cartridge: its ROM image, the save type found by the marker
// strings in the ROM, the SRAM and FLASH save memories and the ".sav" file.
#include "gba_gamepak.h"

#include <climits>

#include "file_replace.h"

// Loads a slot-2 ROM into memory, picks the save memory from a marker string in it, and fills that
// memory from the save file. Stores made elsewhere set write_frame_counter; the per-frame step
// counts it down and then writes the file. A backup pointer of null means that there is nothing to
// load into or save, and the functions here test it for that.
u32 gba_rom_minimum_size = GBA_ROM_MINIMUM_SIZE;

#define GBA_SRAM_SIZE 0x8000
#define GBA_FLASH_64KB 0x10000
#define GBA_FLASH_128KB 0x20000

// Nothing is saved here, so a pending auto-save is dropped. The pointers are nulled so that a
// second call frees nothing twice. backup_path is kept, because a load calls this first and reads
// the save from that path afterwards.
void gba_unload(gba_gamepak_struct *gba) {
  free(gba->rom_data);
  free(gba->backup);
  gba->rom_data = nullptr;
  gba->backup = nullptr;
  gba->rom_size = 0;
  gba->backup_size = 0;
  gba->backup_type = GBA_BACKUP_TYPE_NONE;
  gba->loaded = 0;
  gba->write_frame_counter = 0;
}

// Leaves the file at its start, ready to read; the result is negative when the position cannot be
// told.
static long file_size_of(FILE *file) {
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  return size;
}

static s32 gba_read_rom(gba_gamepak_struct *gba, FILE *file, const char *name,
                        u32 *file_bytes) {
  long file_size = file_size_of(file);
  // The upper limit keeps the size within a positive 32-bit int where long has 64 bits.
  if (file_size < 0 || file_size > 0x7FFFFFFF) {
    printf("ERROR: Can't measure GBA ROM %s.\n", name);
    return -1;
  }
  printf("Loading GBA ROM %s in slot 2: %d bytes\n", name, (int)file_size);
  u32 size = (u32)file_size;
  if (size < gba_rom_minimum_size) {
    printf(" Padding GBA ROM to %d bytes.\n", gba_rom_minimum_size);
    size = gba_rom_minimum_size;
  }
  gba->rom_data = static_cast<u8 *>(malloc(size));
  if (gba->rom_data == nullptr) {
    printf("ERROR: Couldn't allocate %d bytes for the GBA ROM.\n", size);
    return -1;
  }
  // A short read is reported but does not fail the load. The fill below starts at the count really
  // read, so the missing bytes and the padding both become 0xFF and none stay uninitialised.
  size_t read = fread(gba->rom_data, 1, (size_t)file_size, file);
  if (read != (size_t)file_size) puts("ERROR: Failed to load GBA data.");
  memset(gba->rom_data + read, 0xFF, size - read);
  gba->rom_size = size;
  *file_bytes = (u32)read;
  return 0;
}

static void gba_load_save_file(gba_gamepak_struct *gba) {
  FILE *file = fopen(gba->backup_path, "rb");
  // Without a save file the memory stays all 0xFF, like an erased chip.
  if (gba->backup) memset(gba->backup, 0xFF, gba->backup_size);
  if (file == nullptr) return;
  if (gba->backup == nullptr) {
    puts(" Can't load GBA backup file: cart has no backup.");
    fclose(file);
    return;
  }
  long file_size = file_size_of(file);
  if (file_size < 0) file_size = 0;
  // The smaller of the two sizes: a 64 KB file for 32 KB of SRAM gives its first 32 KB, and an 8
  // KB file leaves the last 24 KB at 0xFF.
  u32 length = (u64)file_size < gba->backup_size ? (u32)file_size : gba->backup_size;
  if ((u64)file_size > gba->backup_size)
    printf(" GBA backup is %d bytes, but file is %d bytes. Partially loading file.\n",
           gba->backup_size, (int)file_size);
  if (fread(gba->backup, 1, length, file) != length) puts("ERROR: Failed to load GBA backup data.");
  if ((u64)file_size < gba->backup_size)
    printf(" GBA backup is %d bytes, but file is %d bytes. Padding save with 0xFF.\n",
           gba->backup_size, (int)file_size);
  printf(" Loaded GBA ROM backup %s: %d bytes.\n", gba->backup_path, gba->backup_size);
  fclose(file);
}

s32 gba_gamepak_load(gba_gamepak_struct *gba, const char *rom_path, const char *name) {
  gba_unload(gba);
  FILE *file = fopen(rom_path, "rb");
  if (file == nullptr) return -1;
  u32 file_bytes = 0;
  s32 result = gba_read_rom(gba, file, name, &file_bytes);
  fclose(file);
  if (result != 0) {
    gba_unload(gba);
    return -1;
  }
  // The scan must come before the save file is read, since it allocates the memory that the file
  // fills. loaded is set last, because gba_backup_save does nothing without it.
  gba_scan_save(gba, file_bytes);
  gba_load_save_file(gba);
  gba->loaded = 1;
  return 0;
}

// Prints the marker as the ROM holds it: at most 13 characters, and only
// those in the ROM, so an unterminated string never runs on.
static void print_marker(const char *format, const u8 *marker, u32 available) {
  char text[14];
  u32 length = 0;
  // Text such as "FLASH1M_V102" prints whole; the first byte that is not printable ASCII ends it.
  while (length < 13 && length < available && marker[length] >= 0x20 && marker[length] < 0x7F) {
    text[length] = (char)marker[length];
    length++;
  }
  text[length] = '\0';
  printf(format, text);
}

static void gba_allocate_backup(gba_gamepak_struct *gba, u8 type, u32 size) {
  gba->backup_type = type;
  gba->backup = static_cast<u8 *>(malloc(size));
  if (gba->backup == nullptr) {
    printf("ERROR: Couldn't allocate %d bytes of GBA backup.\n", size);
    // The cartridge then runs as one without a save; backup_size is still 0 from the scan.
    gba->backup_type = GBA_BACKUP_TYPE_NONE;
    return;
  }
  gba->backup_size = size;
  memset(gba->backup, 0xFF, size);
  printf(" Allocated %d bytes of GBA backup.\n", size);
}

void gba_scan_save(gba_gamepak_struct *gba, u32 scan_size) {
  gba->backup_type = GBA_BACKUP_TYPE_NONE;
  gba->backup_size = 0;
  gba->flash_mode = GBA_BACKUP_FLASH_MODE_IDLE;
  gba->flash_command_position = 0;
  gba->write_frame_counter = 0;

  const u8 *rom = gba->rom_data;
  // Markers are looked for at multiples of 4 only, and the first one found decides. The second
  // condition keeps the 8 bytes compared below inside the ROM buffer.
  for (u32 offset = 0; offset < scan_size && offset + 8 <= gba->rom_size; offset += 4) {
    const u8 *word = rom + offset;
    u32 left = gba->rom_size - offset;
    if (!memcmp(word, "SRAM", 4) && !memcmp(word + 4, "_V", 2)) {
      print_marker(" Detected GBA SRAM backup type: %s\n", word, left);
      gba_allocate_backup(gba, GBA_BACKUP_TYPE_SRAM, GBA_SRAM_SIZE);
      return;
    }
    if (!memcmp(word, "EEPR", 4) && !memcmp(word + 4, "OM_V", 4)) {
      print_marker(" Detected GBA EEPROM backup type: %s (unsupported)\n", word, left);
      // No memory is allocated for this type, so reads give 0xFF, writes are ignored and no file
      // is saved.
      gba->backup_type = GBA_BACKUP_TYPE_EEPROM;
      return;
    }
    if (!memcmp(word, "FLAS", 4) &&
        (!memcmp(word + 4, "H_V", 3) || !memcmp(word + 4, "H512", 4) ||
         !memcmp(word + 4, "H1M_", 4))) {
      print_marker(" Detected GBA FLASH backup type: %s\n", word, left);
      // "FLASH1M_" gets 128 KB; "FLASH_V" and "FLASH512" get 64 KB.
      gba_allocate_backup(gba, GBA_BACKUP_TYPE_FLASH,
                          !memcmp(word + 4, "H1M_", 4) ? GBA_FLASH_128KB : GBA_FLASH_64KB);
      return;
    }
  }
}

// The save goes to a temporary file renamed over the old one, so that a
// failed write never leaves a cut-off ".sav" in place of a good one.
s32 gba_backup_save(gba_gamepak_struct *gba) {
  // Having nothing to save counts as success, so the auto-save step does not retry.
  if (!gba->loaded || gba->backup == nullptr) return 0;
  char target[PATH_MAX];
  char temp_path[PATH_MAX + 16];
  bool named = file_replace_target(gba->backup_path, target, sizeof(target)) == 0 &&
               file_replace_temp_path(target, temp_path, sizeof(temp_path)) == 0;
  FILE *file = named ? fopen(temp_path, "wb") : nullptr;
  if (file == nullptr) {
    printf("ERROR: Couldn't save GBA backup %s\n", gba->backup_path);
    return -1;
  }
  puts("Saving GBA backup file.");
  bool complete = fwrite(gba->backup, 1, gba->backup_size, file) == gba->backup_size;
  // Closing flushes buffered data and can fail even after a full fwrite, so its result counts
  // before the rename.
  if (fclose(file) != 0) complete = false;
  if (!complete) {
    puts("ERROR: Couldn't write all of GBA backup.");
    remove(temp_path);
    return -1;
  }
  if (file_replace_move(temp_path, target) != 0) {
    printf("ERROR: Couldn't save GBA backup %s\n", gba->backup_path);
    remove(temp_path);
    return -1;
  }
  return 0;
}

void gba_backup_auto_save_step(gba_gamepak_struct *gba) {
  // Zero means that no save is pending. Each store sets the counter back to 60, so a run of stores
  // ends in one file write, on the 60th step after the last of them.
  if (gba->write_frame_counter == 0) return;
  gba->write_frame_counter--;
  // A failed save is tried again a second later.
  if (gba->write_frame_counter == 0 && gba_backup_save(gba) != 0)
    gba->write_frame_counter = GBA_AUTO_SAVE_FRAMES;
}
