/*
 * Builds the file as bytes in memory, every number little-endian. Each game becomes a block of its
 * own, while the index in front records where that block will land, so offsets are summed before
 * the blocks are appended.
 */
#include "cheat_database_builder.h"

namespace {

void put32(std::vector<u8> &out, u32 value) {
  for (int i = 0; i < 4; i++) out.push_back((u8)(value >> (8 * i)));
}

void put_strings_padded(std::vector<u8> &out, const cheat_builder_item_struct &item) {
  size_t start = out.size();
  out.insert(out.end(), item.name.begin(), item.name.end());
  out.push_back(0);
  out.insert(out.end(), item.note.begin(), item.note.end());
  out.push_back(0);
  // The 5 is two terminators plus 3 for rounding up: lengths 3 and 2 take 7 bytes and give 10 & ~3
  // = 8.
  size_t padded = (item.name.size() + item.note.size() + 5) & ~size_t(3);
  out.resize(start + padded, 0);
}

}  // namespace

std::vector<u8> cheat_builder_block(const cheat_builder_game_struct &game) {
  std::vector<u8> block(game.title.begin(), game.title.end());
  block.push_back(0);
  block.resize((game.title.size() + 4) & ~size_t(3), 0);
  put32(block, (u32)game.items.size());
  block.resize(block.size() + 32, 0);
  for (const cheat_builder_item_struct &item : game.items) {
    // The tag holds a length known only after the item is written, so its place is reserved and
    // patched below.
    size_t tag_at = block.size();
    put32(block, 0);
    put_strings_padded(block, item);
    u32 count;
    if (item.folder) {
      count = item.folder_entries;
    } else {
      put32(block, (u32)item.codes.size());
      for (u32 code : item.codes) put32(block, code);
      // Counts the words after the tag: one word of strings, the code count and two codes give 4.
      count = (u32)((block.size() - tag_at - 4) / 4);
    }
    u32 tag = count | ((u32)item.flag << 24) | (item.folder ? 0x10000000u : 0);
    for (int i = 0; i < 4; i++) block[tag_at + i] = (u8)(tag >> (8 * i));
  }
  return block;
}

std::vector<u8> cheat_builder_database(const std::vector<cheat_builder_game_struct> &games) {
  std::vector<u8> file(256, 0);
  memcpy(file.data(), "R4 CheatCode", 12);
  // The extra entry is the zeroed one that ends the index: with two games the first block starts
  // at 256 + 48 = 304.
  u32 offset = 256 + 16 * ((u32)games.size() + 1);
  std::vector<std::vector<u8>> blocks;
  for (const cheat_builder_game_struct &game : games) {
    blocks.push_back(cheat_builder_block(game));
    put32(file, game.game_code);
    put32(file, game.header_crc);
    put32(file, offset);
    put32(file, 0);
    offset += (u32)blocks.back().size();
  }
  file.resize(file.size() + 16, 0);
  for (const std::vector<u8> &block : blocks) file.insert(file.end(), block.begin(), block.end());
  return file;
}
