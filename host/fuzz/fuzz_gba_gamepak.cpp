// The slot-2 cartridge reader: a ".gba" image and its ".sav" file of any
// contents and size, then the game's accesses to the save window. The input
// is a 4-byte ROM length, the ROM, a 4-byte save length, the ".sav" and
// then 4-byte accesses (a flag byte, a 16-bit offset, a value). Nothing may
// read or write outside the images, the save memory holds the ".sav" as far
// as both reach, and saving writes the save memory whole.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gba_gamepak.h"

namespace {

gba_gamepak_struct gba;

void check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

u32 take_length(const uint8_t *&data, const uint8_t *end) {
  u32 value = 0;
  for (u32 i = 0; i < 4 && data < end; i++) value |= (u32)*data++ << (8 * i);
  u32 left = (u32)(end - data);
  // Small lengths are the common case; a large one means "the rest".
  return value < left ? value : left;
}

std::vector<u8> read_file(const char *path) {
  std::vector<u8> bytes;
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return bytes;
  u8 buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + count);
  fclose(file);
  return bytes;
}

void check_save_file_loaded(const u8 *sav, u32 sav_size) {
  if (gba.backup == nullptr) return;
  u32 common = sav_size < gba.backup_size ? sav_size : gba.backup_size;
  check(memcmp(gba.backup, sav, common) == 0, "the save memory does not hold the .sav");
  for (u32 i = common; i < gba.backup_size; i++) check(gba.backup[i] == 0xFF, "unfilled save memory");
}

}  // namespace

// ROMs are padded to 64 KB instead of 8 MB: the padding is the same code,
// and 8 MB of it for every input left little time for anything else.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  gba_rom_minimum_size = 0x10000;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *end = data + size;
  u32 rom_size = take_length(data, end);
  const u8 *rom = data;
  data += rom_size;
  u32 sav_size = take_length(data, end);
  const u8 *sav = data;
  data += sav_size;

  const char *rom_path_buffer = fuzz_write_input("game.gba", rom, rom_size);
  std::string rom_path = rom_path_buffer;
  const char *sav_path = fuzz_write_input("game.sav", sav, sav_size);
  snprintf(gba.backup_path, sizeof(gba.backup_path), "%s", sav_path);
  if (gba_gamepak_load(&gba, rom_path.c_str(), "game") != 0) abort();
  check(gba.rom_size >= rom_size && gba.rom_size >= gba_rom_minimum_size, "a short ROM buffer");
  check(memcmp(gba.rom_data, rom, rom_size) == 0, "the ROM is not the file");
  check_save_file_loaded(sav, sav_size);

  for (; end - data >= 4; data += 4) {
    u32 address = 0x0A000000 * (data[0] >> 7) + (data[1] | data[2] << 8 | (data[0] & 1) << 16);
    if (data[0] & 2) gba_backup_store(&gba, address, data[3]);
    else gba_backup_load(&gba, address);
  }
  if (gba.backup != nullptr) {
    check(gba_backup_save(&gba) == 0, "the save memory could not be written");
    std::vector<u8> written = read_file(gba.backup_path);
    check(written.size() == gba.backup_size &&
              memcmp(written.data(), gba.backup, gba.backup_size) == 0,
          "the .sav is not the save memory whole");
  }
  gba_unload(&gba);
  return 0;
}
