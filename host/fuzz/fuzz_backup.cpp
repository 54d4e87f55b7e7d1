// The ".dsv" save-file loader: any file loads into the chip, and what is
// saved from it loads back as the same chip contents. The first input byte
// picks the chip kind and size; the rest is the file.
#include <cstdlib>
#include <vector>

#include "backup.h"
#include "fuzz_support.h"

namespace {

backup_struct backup;
backup_struct reloaded;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const backup_type_enum types[4] = {BACKUP_TYPE_EEPROM, BACKUP_TYPE_FLASH, BACKUP_TYPE_NAND,
                                            BACKUP_TYPE_EEPROM};
  static const u32 sizes[8] = {512, 8192, 65536, 131072, 262144, 524288, 1 << 20, 1 << 23};
  backup_type_enum type = types[data[0] & 3];
  u32 chip_size = sizes[(data[0] >> 2) & 7];

  const char *path = fuzz_write_input("game.dsv", data + 1, size - 1);
  std::vector<u8> chip(chip_size), chip_again(chip_size);
  memset(&backup, 0, sizeof(backup));
  initialize_backup(&backup, type, chip.data(), chip_size, path);
  if (backup_save(&backup) != 0) return 0;

  memset(&reloaded, 0, sizeof(reloaded));
  initialize_backup(&reloaded, type, chip_again.data(), chip_size, path);
  if (chip != chip_again) {
    fprintf(stderr, "A saved chip did not load back the same.\n");
    abort();
  }
  return 0;
}
