// Reading and patching save-state files in tests: slot paths of the running
// game, header words, the inflated body and where the event list sits.
#ifndef SAVESTATE_FILE_H
#define SAVESTATE_FILE_H

#include <string>

#include "common.h"

// The event list section sits before frame_number, global_cycles and
// scanline_number (18 bytes): a count, 16 slot numbers, 16 delays. The first
// slot number is this many bytes before the end of an uncompressed file.
constexpr size_t savestate_file_event_types_from_end = 18 + 64 + 16;

// The file of `slot` of the current game.
std::string savestate_file_slot_path(u32 slot);
u32 savestate_file_word(const std::string &file, u32 offset);
void savestate_file_set_word(std::string &file, u32 offset, u32 value);
// The body of a state file, inflated when it is compressed ("" when it does
// not inflate).
std::string savestate_file_body(const std::string &file);
// Sets the header's CRC-32 to what the body gives (a file built by hand).
void savestate_file_seal(std::string &file);
// Clears the CRC-32 flag: the file reads as one written before states
// carried a checksum.
void savestate_file_clear_crc_flag(std::string &file);

#endif
