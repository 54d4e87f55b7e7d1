// The ".dsv" files of the guest program "save_eeprom_late" (a two-byte
// EEPROM whose first page it writes, then, 90 frames later, the page at
// 0x8000): the chip's bytes at `size` with the program's pattern in the
// 32-byte pages given and the rest erased, then the footer for that size.
#ifndef SAVE_EEPROM_LATE_H
#define SAVE_EEPROM_LATE_H

#include <string>
#include <vector>

#include "common.h"

u8 late_pattern_byte(u32 address);
std::string save_file_image(u32 size, u32 address_bytes, const std::vector<u32> &pages);

#endif
