// The cheat database reader on arbitrary bytes: the index, every game's
// block, a switched cheat written back and read again; and the same bytes
// as a custom cheat file.
#include "cheat.h"
#include "fuzz_support.h"

namespace {

void release(cheat_directory_struct *directory) {
  free_cheat_listing(&directory->current_listing);
  free_custom_cheats(directory);
  free(directory->games);
  free(directory->active_cheats);
  *directory = {};
}

void read_every_game(cheat_directory_struct *directory) {
  u32 games = directory->num_games;
  for (u32 i = 0; i < games && i < 64; i++) {
    cheat_directory_entry_struct entry = directory->games[i];
    if (load_cheat_listing(directory, entry.game_code, entry.header_crc) != 0) continue;
    cheat_listing_struct *listing = &directory->current_listing;
    if (listing->num_cheats) {
      *listing->cheats[0].enable_ptr ^= 1;
      update_cheat_listing(directory);
    }
    print_cheats(directory);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_write_input("usrcheat.dat", data, size);
  cheat_directory_struct directory = {};
  if (load_cheat_directory(&directory, path) == 0) read_every_game(&directory);
  release(&directory);

  path = fuzz_write_input("game.cht", data, size);
  load_custom_cheats_file(&directory, path);
  if (directory.num_custom_cheats) save_custom_cheats_file(&directory, fuzz_path("saved.cht"));
  release(&directory);
  return 0;
}
