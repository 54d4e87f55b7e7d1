// Writes R4 cheat databases ("usrcheat.dat") for tests and fuzz seeds: the
// header, the index in any order and each game's block of folders and
// cheats.
#ifndef CHEAT_DATABASE_BUILDER_H
#define CHEAT_DATABASE_BUILDER_H

#include <string>
#include <vector>

#include "common.h"

struct cheat_builder_item_struct {
  bool folder;
  std::string name;
  std::string note;
  u8 flag;             // enabled flag of a cheat, type of a folder
  u32 folder_entries;  // folders: the cheats that follow in it
  std::vector<u32> codes;
};

struct cheat_builder_game_struct {
  u32 game_code;
  u32 header_crc;
  std::string title;
  std::vector<cheat_builder_item_struct> items;
};

// One game's block as the database holds it.
std::vector<u8> cheat_builder_block(const cheat_builder_game_struct &game);
// The whole file with the games' index entries and blocks in the given order.
std::vector<u8> cheat_builder_database(const std::vector<cheat_builder_game_struct> &games);

#endif
