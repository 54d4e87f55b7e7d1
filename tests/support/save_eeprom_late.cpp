/*
 * Builds a whole save file in memory, so tests can compare or supply one.
 */
#include "save_eeprom_late.h"

// Address 0x8000 gives 0 + 128 + 35 = 163, modulo 256.
u8 late_pattern_byte(u32 address) { return (u8)(address * 7 + (address >> 8) * 13 + 2 * 16 + 3); }

std::string save_file_image(u32 size, u32 address_bytes, const std::vector<u32> &pages) {
  std::string file(size, '\xFF');
  // Each page is a byte address, with page + 32 within size.
  for (u32 page : pages)
    for (u32 i = 0; i < 32; i++) file[page + i] = (char)late_pattern_byte(page + i);
  file += "|<--Snip above here to create a raw sav by excluding this DeSmuME savedata footer:";
  for (u32 word : {size, size, 0u, address_bytes, size, 0u})
    file.append(reinterpret_cast<const char *>(&word), 4);
  return file + "|-DESMUME SAVE-|";
}
