// The game database reader on arbitrary text, with lookups, and the writer's
// output read back: it must load again. (A game may be dropped then: an
// escaped title can make its line longer than the reader takes, and the
// writer is not called by the program.)
#include <cstdlib>

#include "fuzz_support.h"
#include "game_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz_write_input("game_database.xml", data, size);
  game_database_struct database = {};
  if (initialize_game_database(&database, path) == 0) {
    u32 code = size >= 4 ? data[0] | (data[1] << 8) | (data[2] << 16) | ((u32)data[3] << 24) : 0;
    game_database_lookup_by_game_code(&database, code, "TITLE");
    game_database_lookup_by_crc32(&database, code);
    for (u32 i = 0; i < database.num_games; i++) {
      game_database_lookup_by_game_code(&database, database.games[i].game_code,
                                        database.games[i].header_title);
      game_database_lookup_by_crc32(&database, database.games[i].rom_crc32);
    }

    const char *saved = fuzz_path("saved.xml");
    if (game_database_save(&database, saved) == 0) {
      game_database_struct again = {};
      if (initialize_game_database(&again, saved) != 0 || again.num_games > database.num_games) {
        fprintf(stderr, "The saved game database did not load back.\n");
        abort();
      }
      game_database_free(&again);
    }
  }
  game_database_free(&database);
  return 0;
}
