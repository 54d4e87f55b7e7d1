// Messages about files that are not what they should be: each names the
// real trouble (a directory where a file belongs, the file that could not
// be made, a line that means nothing, a value out of range) and nothing the
// player had on disk changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "backup.h"
#include "config.h"
#include "nds_file.h"
#include "storage_fixtures.h"

namespace {

// Each case pairs an action on a fresh scratch directory with the text it must print. The return
// value of run covers only the state of the disk and memory; the test below checks the output
// itself.
struct message_case {
  const char *name;
  // Does what the player did and returns whether the outcome (apart from
  // the message) is right.
  std::function<bool(scratch_directory &)> run;
  // Searched for anywhere in the captured output. A %s stands for the scratch directory, whose
  // path is known only at run time.
  const char *message;
  const char *misleading;  // what was said instead, never to be said again
};

bool is_directory(const std::string &path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Shared by the cases that use a chip. load_chip clears the struct each time, but it does not
// itself reset the bytes in chip.
backup_struct backup;
std::vector<u8> chip(0x2000);

void load_chip(const std::string &path) {
  memset(&backup, 0, sizeof(backup));
  initialize_backup(&backup, BACKUP_TYPE_EEPROM, chip.data(), chip.size(), path.c_str());
}

// Sends 0x06 as a transfer of its own, ended by a deselect, then 0x02, the address with its high
// byte first, and the value. Address 0x10 with value 0x42 makes the second transfer 02 00 10 42.
void write_chip_byte(u32 address, u8 value) {
  backup_transfer(&backup, 0x06);
  backup_deselect(&backup);
  for (u8 byte : {(u8)0x02, (u8)(address >> 8), (u8)address, value}) backup_transfer(&backup, byte);
  backup_deselect(&backup);
}

config_struct config;

// The slot is set to 3 after the defaults, so a refused savestate_number shows as a 3 left in
// place. A bad line must not fail the load: the result is true only when the loader returns 0.
bool load_settings(scratch_directory &directory, const std::string &text) {
  std::string path = directory.file("kelvash.cfg");
  write_whole_file(path, text);
  config_default(&config);
  config.savestate_number = 3;
  return config_load_file_path(&config, path.c_str(), 0) == 0;
}

const message_case message_cases[] = {
    {"a directory named like a game",
     [](scratch_directory &directory) {
       std::string path = directory.file("x.nds");
       mkdir(path.c_str(), 0755);
       return nds_file_open(path.c_str(), nullptr, 1) == nullptr && is_directory(path);
     },
     "x.nds is a directory, not a game file", "Total failure"},
    {"a directory named like the save file",
     [](scratch_directory &directory) {
       std::string path = directory.file("game.dsv");
       mkdir(path.c_str(), 0755);
       // The note inside shows that the directory was neither replaced nor emptied.
       write_whole_file(path + "/notes.txt", "mine");
       load_chip(path);
       // The vector starts out zeroed and this is the first case to use it, so 0xFF at both ends
       // must come from the load.
       bool erased = chip[0] == 0xFF && chip[0x1FFF] == 0xFF;
       write_chip_byte(0x10, 0x42);
       // Besides the -1, the frame counter must still be nonzero after the failed save.
       bool refused = backup_save(&backup) == -1 && backup.write_frame_counter != 0;
       return erased && refused && read_whole_file(path + "/notes.txt") == "mine";
     },
     "game.dsv is not a file", "4096 bytes"},
    {"the temporary file cannot be made",
     [](scratch_directory &directory) {
       std::string path = directory.file("game.dsv");
       write_file_bytes(path, byte_vector(0x2000 + 122, 0x5A));
       // A directory at the .tmp path makes opening that file for writing fail, although game.dsv
       // itself is an ordinary file. The message must therefore name the .tmp path.
       mkdir((path + ".tmp").c_str(), 0755);
       write_whole_file(path + ".tmp/notes.txt", "mine");
       load_chip(path);
       write_chip_byte(0x10, 0x42);
       bool refused = backup_save(&backup) == -1;
       return refused && read_file_bytes(path) == byte_vector(0x2000 + 122, 0x5A) &&
              read_whole_file(path + ".tmp/notes.txt") == "mine";
     },
     "Failed to open %s/game.dsv.tmp for writing", "Failed to open %s/game.dsv for writing"},
    {"a settings line of binary junk",
     [](scratch_directory &directory) {
       const char junk_bytes[] = "\x01\xFE\x00\x7F\x9C junk";
       // The length is passed explicitly because the junk contains a NUL, at which a plain C
       // string would end after two bytes. The subtraction drops the literal's own terminator.
       std::string junk(junk_bytes, sizeof(junk_bytes) - 1);
       // Valid settings stand on both sides of the junk, so the check also shows that loading goes
       // on after the skipped line.
       bool loaded = load_settings(directory, "screen_swap = 1\n" + junk + "\nscreen_scaling = 3\n");
       return loaded && config.screen_swap == 1 && config.screen_scaling == 3;
     },
     "Skipping malformed line 2 of config file", nullptr},
    {"a settings line of NUL bytes",
     [](scratch_directory &directory) {
       const char text[] = "\0\0\0\n\n  \nscreen_swap = 1\n";
       bool loaded = load_settings(directory, std::string(text, sizeof(text) - 1));
       return loaded && config.screen_swap == 1;
     },
     "Skipping malformed line 1 of config file", "line 2"},
    {"a slot number below the slots",
     [](scratch_directory &directory) {
       return load_settings(directory, "savestate_number = -1\n") && config.savestate_number == 3;
     },
     "Ignoring savestate_number = -1 in %s/kelvash.cfg: values go from 0 to 9", nullptr},
    {"a slot number past the slots",
     [](scratch_directory &directory) {
       // 10 is one past the top and 9 is the top itself, so the pair pins the limit from both
       // sides.
       return load_settings(directory, "savestate_number = 10\nsavestate_number = 9\n") &&
              config.savestate_number == 9;
     },
     "Ignoring savestate_number = 10", nullptr},
};

// Fills in the first %s only, which is enough because no text in the table has more than one. Text
// without it comes back unchanged.
std::string with_directory(const char *text, const scratch_directory &directory) {
  std::string result = text;
  size_t at = result.find("%s");
  if (at != std::string::npos) result.replace(at, 2, directory.path());
  return result;
}

TEST(storage_messages, say_what_is_wrong_and_change_nothing) {
  for (const message_case &test : message_cases) {
    SCOPED_TRACE(test.name);
    scratch_directory directory;
    stdout_capture capture;
    bool outcome = test.run(directory);
    // The output is collected before the checks, whose own failure reports also go to stdout.
    std::string out = capture.finish();
    EXPECT_TRUE(outcome) << out;
    EXPECT_NE(out.find(with_directory(test.message, directory)), std::string::npos) << out;
    if (test.misleading) {
      EXPECT_EQ(out.find(with_directory(test.misleading, directory)), std::string::npos) << out;
    }
  }
}

}  // namespace
