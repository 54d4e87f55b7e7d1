// Action Replay cheats: the R4 cheat database "usrcheat.dat", custom cheat
// files and the code interpreter that runs the active cheats each frame.
#ifndef CHEAT_H
#define CHEAT_H

#include "common.h"

#pragma GCC visibility push(hidden)
struct system_struct;

struct cheat_directory_entry_struct {
  u32 game_code;
  u32 header_crc;
  u32 database_offset;
  u32 database_size;
};

struct cheat_struct {
  u32 *data;
  char *name;
  char *note;
  u32 data_length;
  u32 folder_id;
  u8 *enable_ptr;
  // Set once a run of this cheat used up the frame's bound: it is reported
  // then and not run again.
  u8 stopped;
};

struct cheat_folder_struct {
  char *name;
  char *note;
  u32 entries;
  // Points at `expanded`: whether the menu shows the folder open. The
  // database's byte for it lies inside the folder's member count, so the
  // open state stays in memory and is never written into the file.
  u8 *expand_ptr;
  u8 type;
  u8 expanded;
};

struct cheat_listing_struct {
  cheat_directory_entry_struct cheat_directory_entry;
  u8 *cheat_database_data;
  char *game_title;
  cheat_struct *cheats;
  cheat_folder_struct *folders;
  u32 num_folders;
  u32 num_cheats;
  u32 loaded_data_length;
  // The block as it was read from the file: the write-back checks that the
  // file still holds these bytes before it replaces them.
  u8 *cheat_database_original;
};

struct cheat_directory_struct {
  char cheat_database_path[1024];
  cheat_directory_entry_struct *games;
  u32 num_games;
  cheat_struct *custom_cheats;
  u8 *custom_cheat_enables;
  u32 num_custom_cheats;
  cheat_struct **active_cheats;
  u32 num_active_cheats;
  u32 directory_loaded;
  u32 listing_loaded;
  cheat_listing_struct current_listing;
  // Size of the database file when its index was read.
  u32 database_file_size;
};

// A folder of this type runs only the first enabled cheat of each run.
#define CHEAT_FOLDER_TYPE_ONE_ACTIVE 0x11
// Code pairs all cheats together may run in one frame: a loop count of 0
// or all ones, or thousands of loop cheats, would otherwise keep the
// emulator in the interpreter for hours.
#define CHEAT_MAX_STEPS 0x100000u
// Bytes all cheats together may store in one frame (stores, E and F codes;
// the size of main RAM): a loop around a large copy multiplies the two.
#define CHEAT_MAX_BYTES 0x400000u
// The most bytes one F code copies (the size of main RAM).
#define CHEAT_MAX_COPY 0x400000u

// The database index and one game's block (cheat_database.cpp; no machine
// needed, so the host build can fuzz it).
s32 load_cheat_directory(cheat_directory_struct *cheat_directory, const char *cheat_database_path);
cheat_directory_entry_struct *lookup_cheat_entry(cheat_directory_struct *cheat_directory,
                                                 u32 game_code, u32 header_crc);
s32 load_cheat_listing(cheat_directory_struct *cheat_directory, u32 game_code, u32 header_crc);
s32 update_cheat_listing(cheat_directory_struct *cheat_directory);
void set_active_cheats(cheat_directory_struct *cheat_directory);
void free_cheat_listing(cheat_listing_struct *cheat_listing);
int compare_cheat_entry_game_code(const void *a, const void *b);
void print_cheats(cheat_directory_struct *cheat_directory);

// Custom cheat files (cheat_custom.cpp).
s32 load_custom_cheats_file(cheat_directory_struct *cheat_directory, const char *path);
s32 save_custom_cheats_file(cheat_directory_struct *cheat_directory, const char *path);
void add_custom_cheat(cheat_directory_struct *cheat_directory, const char *name, const u32 *data,
                      u32 word_count);
s32 remove_custom_cheat(cheat_directory_struct *cheat_directory, u32 index);
s32 find_custom_cheat(cheat_directory_struct *cheat_directory, const u32 *data, u32 word_count);
void free_custom_cheats(cheat_directory_struct *cheat_directory);

// The machine side (cheat.cpp).
s32 load_custom_cheats(cheat_directory_struct *cheat_directory, system_struct *system);
s32 save_custom_cheats(cheat_directory_struct *cheat_directory, system_struct *system);
void process_cheats(system_struct *system, cheat_directory_struct *cheat_directory,
                    u32 frame_count);
void process_cheat(system_struct *system, cheat_struct *cheat, u32 frame_count);
// The machine the codes run on: memory as the ARM7 sees it, stores through
// guest_store_memory (for callers that run cheats within a budget of their
// own, as the fuzz target over the running machine does).
struct cheat_machine_struct;
cheat_machine_struct cheat_arm7_machine(system_struct *system);

#pragma GCC visibility pop
#endif
