// Action Replay cheats: the R4 cheat database and custom cheat files.
#ifndef CHEAT_H
#define CHEAT_H

#include "common.h"

struct system_struct;

struct cheat_directory_struct {
  u32 directory_loaded;
  u32 listing_loaded;
  u32 active_count;
  char cheat_database_path[1024];
};

s32 load_cheat_directory(cheat_directory_struct *cheat_directory, const char *cheat_database_path);
s32 load_cheat_listing(cheat_directory_struct *cheat_directory, u32 game_code, u32 header_crc);
s32 load_custom_cheats(cheat_directory_struct *cheat_directory, system_struct *system);
void process_cheats(system_struct *system, cheat_directory_struct *cheat_directory, u32 frame_count);

#endif
