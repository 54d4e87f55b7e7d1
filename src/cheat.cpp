// Action Replay cheats. The cheat engine is not written yet: no database is
// read and no cheat is active.
#include "cheat.h"

#include "system.h"

s32 load_cheat_directory(cheat_directory_struct *cheat_directory, const char *cheat_database_path) {
  snprintf(cheat_directory->cheat_database_path, sizeof(cheat_directory->cheat_database_path),
           "%s", cheat_database_path);
  cheat_directory->directory_loaded = 0;
  cheat_directory->listing_loaded = 0;
  cheat_directory->active_count = 0;
  printf("Couldn't load cheat database file at %s.\n", cheat_database_path);
  return -1;
}

s32 load_cheat_listing(cheat_directory_struct *cheat_directory, u32 game_code, u32 header_crc) {
  cheat_directory->active_count = 0;
  printf("Couldn't find cheat listing for %08x:%08x\n", game_code, header_crc);
  return -1;
}

s32 load_custom_cheats(cheat_directory_struct *cheat_directory, system_struct *system) {
  return -1;
}

void process_cheats(system_struct *system, cheat_directory_struct *cheat_directory,
                    u32 frame_count) {
}
