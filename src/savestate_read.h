// Reading a save-state file into its image and checking everything that can
// be checked without the machine: the header, the body's length (against the
// file, the inflate result and the image), its CRC-32, the screenshots and
// the save-memory block. A state file is outside input (people share them);
// nothing here trusts a length or a count the file gives.
#ifndef SAVESTATE_READ_H
#define SAVESTATE_READ_H

#include <cstdio>

#include "savestate.h"

#pragma GCC visibility push(hidden)
struct savestate_read_struct {
  FILE *file;
  // SAVESTATE_IMAGE_SIZE bytes, owned by the caller: the header's room
  // first, then the body.
  u8 *image;
  // The end of the bytes the file really gave.
  u8 *data_end;
  savestate_header_struct header;
  // The version the sections read.
  u32 version;
  u32 snapshot_only;
  // Set by savestate_read_layout: the two screenshots (null without), the
  // save-memory block and its length (null and 0 without), and where the
  // machine's sections begin.
  u8 *snapshots;
  u8 *backup_block;
  u32 backup_block_size;
  u8 *machine;
};

// The header: its length and magic. 0, or -1 after a message.
s32 savestate_read_header(savestate_read_struct *read);
// The body into the image after the header, inflated when the file says it
// is compressed. 0, or -1 after a message.
s32 savestate_read_body(savestate_read_struct *read);
// Finds the screenshots, the save-memory block and the machine in the body,
// each checked against the bytes there. 0, or -1 after a message.
s32 savestate_read_layout(savestate_read_struct *read);
// With SAVESTATE_EXTENSION_CRC32 set, the body must give the header's
// CRC-32; states without the flag are not checked. 0, or -1 after a message.
s32 savestate_check_crc32(const savestate_read_struct *read);
// The machine's sections must use exactly the rest of the body: a state
// whose version or flags do not describe its body would be read shifted.
s32 savestate_check_machine_size(const savestate_read_struct *read, u32 machine_size);
// A state belongs to the game whose code is in its header. 0, or -1 after
// a message that names both games.
s32 savestate_check_game(const savestate_read_struct *read, u32 running_game_code);

// The CRC-32 of a body, as the header's field holds it.
u32 savestate_body_crc32(const u8 *body, u32 length);
// A game code as its four letters ('?' for a byte that is not one).
void savestate_game_code_text(u32 game_code, char text[5]);

#pragma GCC visibility pop
#endif
