// The save-state file reader: any file is read and checked without a crash,
// what it finds lies inside the bytes the file gave, and a state's save
// memory loaded into a game's chip leaves the game's save file either as it
// was or replaced whole by the state's chip with the old file kept as
// ".bak". (The machine's own sections need the emulated machine: the armhf
// target savestate_sections in host/fuzz/machine loads them.)
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup.h"
#include "fuzz_support.h"
#include "mem_file.h"
#include "savestate_read.h"

namespace {

constexpr u32 game_chip_size = 0x10000;
backup_struct chip;
u8 *image;

void check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "%s\n", what);
  abort();
}

std::vector<u8> read_file(const char *path) {
  std::vector<u8> bytes;
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return bytes;
  u8 buffer[65536];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + count);
  fclose(file);
  return bytes;
}

// Reads the input as a state the way loading does; 0 when every check passed.
s32 read_state(const char *path, u32 snapshot_only, savestate_read_struct *read) {
  memset(read, 0, sizeof(*read));
  read->image = image;
  read->snapshot_only = snapshot_only;
  read->file = fopen(path, "rb");
  if (read->file == nullptr) abort();
  s32 result = savestate_read_header(read);
  if (result == 0 && !snapshot_only)
    savestate_check_game(read, read->header.gamecard_code ^ (read->header.version & 1));
  if (result == 0) result = savestate_read_body(read);
  if (result == 0) result = savestate_read_layout(read);
  if (result == 0 && !snapshot_only) result = savestate_check_crc32(read);
  if (result == 0 && !snapshot_only)
    savestate_check_machine_size(read, (u32)(read->data_end - read->machine) ^ (read->version & 1));
  fclose(read->file);
  return result;
}

void check_layout(const savestate_read_struct *read) {
  const u8 *body = image + SAVESTATE_HEADER_SIZE;
  check(read->data_end >= body && read->data_end <= image + SAVESTATE_IMAGE_SIZE, "body outside the image");
  check(read->machine >= body && read->machine <= read->data_end, "machine outside the body");
  if (read->snapshots != nullptr)
    check(read->snapshots + 2 * SAVESTATE_SNAPSHOT_SIZE <= read->data_end, "screenshots outside the body");
  if (read->backup_block != nullptr)
    check(read->backup_block + read->backup_block_size == read->machine, "save memory outside the body");
}

// The game's chip with its save file, then the state's save memory into it.
void load_save_memory(const savestate_read_struct *read) {
  const char *dsv = fuzz_path("game.dsv");
  std::string copy = std::string(dsv) + ".bak";
  unlink(copy.c_str());
  std::vector<u8> old_file(game_chip_size + BACKUP_FOOTER_SIZE);
  for (u32 i = 0; i < game_chip_size; i++) old_file[i] = (u8)(i * 3);
  memset(&chip, 0, sizeof(chip));
  u8 *data = static_cast<u8 *>(malloc(game_chip_size));
  initialize_backup(&chip, BACKUP_TYPE_FLASH, data, game_chip_size, nullptr);
  backup_build_footer(&chip, old_file.data() + game_chip_size);
  fuzz_write_input("game.dsv", old_file.data(), old_file.size());
  initialize_backup(&chip, BACKUP_TYPE_FLASH, data, game_chip_size, dsv);

  mem_file_struct stream = {nullptr, nullptr, 0, image, read->backup_block};
  s32 result = backup_data_load_savestate(&chip, &stream);
  if (result == 0) check(stream.buffer_ptr == read->machine, "save memory read past its block");
  if (result == 0 && backup_save(&chip) == 0) {
    u32 size = chip.address_mask + 1;
    std::vector<u8> expected(chip.data, chip.data + size);
    expected.resize(size + BACKUP_FOOTER_SIZE);
    backup_build_footer(&chip, expected.data() + size);
    check(read_file(dsv) == expected, "the save file is not the state's chip whole");
    if (size != game_chip_size) check(read_file(copy.c_str()) == old_file, "the old save file was not kept");
  } else {
    check(read_file(dsv) == old_file, "a refused state changed the save file");
  }
  free(chip.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (image == nullptr) image = static_cast<u8 *>(malloc(SAVESTATE_IMAGE_SIZE));
  const char *path = fuzz_write_input("state.kss", data, size);
  savestate_read_struct read;
  if (read_state(path, 1, &read) == 0) check_layout(&read);
  if (read_state(path, 0, &read) != 0) return 0;
  check_layout(&read);
  if (read.backup_block != nullptr) load_save_memory(&read);
  return 0;
}
