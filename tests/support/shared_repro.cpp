/*
 * Finds a program kept outside the repository and starts the headless machine on it. The path from
 * the lookup is meant to go to the boot function, after a check for "".
 */
#include "shared_repro.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "headless_runner.h"
#include "run_command.h"

std::string shared_repro_path(const std::string &relative) {
  std::vector<std::string> candidates = {std::string(KELVASH_SOURCE_DIR) + "/../shared/" +
                                         relative};
  // In a worktree the common directory is the main checkout's .git, so two levels up from it is
  // the directory that holds that checkout.
  run_result common = run_command("git -C '" + std::string(KELVASH_SOURCE_DIR) +
                                  "' rev-parse --path-format=absolute --git-common-dir");
  if (common.status == 0 && !common.output.empty()) {
    std::string directory = common.output.substr(0, common.output.find('\n'));
    candidates.push_back(directory + "/../../shared/" + relative);
  }
  // Order matters: the directory beside this checkout wins over the main one's.
  for (const std::string &candidate : candidates)
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  return "";
}

bool shared_repro_boot(const std::string &path) {
  std::string directory = headless_temporary_directory();
  if (!headless_prepare_bios_directory(directory)) return false;
  headless_initialize(directory);
  if (headless_load_game(path) != 0) {
    printf("Cannot load %s\n", path.c_str());
    return false;
  }
  headless_reset(1);
  return true;
}
