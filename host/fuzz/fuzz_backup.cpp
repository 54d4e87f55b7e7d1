// The ".dsv" save-file loader: any file loads into the chip, and what is
// saved from it loads back as the same chip contents. The first input byte
// picks the chip kind and size; the rest is the file.
#include <cstdlib>
#include <cstring>
#include <sanitizer/asan_interface.h>
#include <unistd.h>
#include <vector>

#include "backup.h"
#include "fuzz_support.h"

namespace {

backup_struct backup;
backup_struct reloaded;
// The two chips' memory, kept from input to input: fresh 8 MB blocks for
// every input cost more page faults than the loader's own work. The part
// past the input's chip is poisoned, so the address checker still sees an
// access past the chip's end.
constexpr u32 largest_chip = 1 << 23;
std::vector<u8> chip(largest_chip), chip_again(largest_chip);

void use_chip(std::vector<u8> &memory, u32 size) {
  ASAN_UNPOISON_MEMORY_REGION(memory.data(), largest_chip);
  memset(memory.data(), 0, size);
  ASAN_POISON_MEMORY_REGION(memory.data() + size, largest_chip - size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const backup_type_enum types[4] = {BACKUP_TYPE_EEPROM, BACKUP_TYPE_FLASH, BACKUP_TYPE_NAND,
                                            BACKUP_TYPE_EEPROM};
  static const u32 sizes[8] = {512, 8192, 65536, 131072, 262144, 524288, 1 << 20, 1 << 23};
  backup_type_enum type = types[data[0] & 3];
  u32 chip_size = sizes[(data[0] >> 2) & 7];

  // Each input starts without the copies an earlier one kept: they would
  // make the run depend on the inputs before it, and once all 99 names are
  // taken every load compares the save with each of them. Copies take the
  // first free name, so the first missing one ends them.
  char copy_name[32];
  for (u32 number = 1; number <= BACKUP_ORIGINAL_COPIES; number++) {
    snprintf(copy_name, sizeof(copy_name), number == 1 ? "game.dsv.bak" : "game.dsv.bak%u",
             number);
    if (unlink(fuzz_path(copy_name)) != 0) break;
  }
  const char *path = fuzz_write_input("game.dsv", data + 1, size - 1);
  use_chip(chip, chip_size);
  use_chip(chip_again, chip_size);
  memset(&backup, 0, sizeof(backup));
  initialize_backup(&backup, type, chip.data(), chip_size, path);
  if (backup_save(&backup) != 0) return 0;

  memset(&reloaded, 0, sizeof(reloaded));
  initialize_backup(&reloaded, type, chip_again.data(), chip_size, path);
  if (memcmp(chip.data(), chip_again.data(), chip_size) != 0) {
    fprintf(stderr, "A saved chip did not load back the same.\n");
    abort();
  }
  return 0;
}
