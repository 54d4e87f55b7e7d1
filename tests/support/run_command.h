// Runs a shell command (usually the program under qemu-arm) and hands back
// what it printed, standard error included, with its exit status.
#ifndef RUN_COMMAND_H
#define RUN_COMMAND_H

#include <string>

struct run_result {
  std::string output;
  int status;  // exit status, or 128 + signal
};

run_result run_command(const std::string &command);

#endif
