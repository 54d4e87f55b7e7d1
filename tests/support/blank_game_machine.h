// The headless machine of a test process running the smallest image the
// card accepts (a header with empty binaries), for tests of what surrounds
// a game: save states, their files and the menu.
#ifndef BLANK_GAME_MACHINE_H
#define BLANK_GAME_MACHINE_H

#include <gtest/gtest.h>

#include <string>

#include "headless_runner.h"
#include "scratch_directory.h"

// Returns the machine's working directory, with "game.nds" loaded.
inline std::string headless_start_blank_game() {
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  write_whole_file(directory + "/game.nds", std::string(512, '\0'));
  headless_initialize(directory);
  EXPECT_EQ(headless_load_game(directory + "/game.nds"), 0);
  return directory;
}

#endif
