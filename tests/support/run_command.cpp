/*
 * Runs a command through popen, reading its output to the end before collecting the status.
 */
#include "run_command.h"

#include <sys/wait.h>

#include <cstdio>

run_result run_command(const std::string &command) {
  // These values reach the caller when popen itself fails.
  run_result result = {"", -1};
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, got);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
