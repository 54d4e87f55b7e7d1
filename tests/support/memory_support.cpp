/*
 * Sets up a guest machine for tests in the shared nds_system record and runs test bodies in forked
 * children. A root directory made here goes to start_test_machine, which stores its path before it
 * initialises the CPUs and then memory. What a run_in_child body does to nds_system stays in the
 * child; the caller gets back a status and the printed text.
 */
#include "memory_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "system.h"
#include "temporary_directory.h"

std::string make_test_root(const std::initializer_list<std::pair<const char *, size_t>> &files) {
  std::string root = make_temporary_directory("kelvash_test");
  remove_at_exit(root);
  std::string system_dir = root + "/system";
  mkdir(system_dir.c_str(), 0755);
  for (const auto &file : files) {
    std::vector<unsigned char> data(file.second);
    for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 7 + 3);
    FILE *out = fopen((system_dir + "/" + file.first).c_str(), "wb");
    fwrite(data.data(), 1, data.size(), out);
    fclose(out);
  }
  return root;
}

std::string make_test_root_with_free_bios() {
  return make_test_root({{"kelvash_bios_arm9.bin", 4096}, {"kelvash_bios_arm7.bin", 16384}});
}

int start_test_machine(const std::string &root, unsigned memory_map_offset) {
  snprintf(nds_system.root_path, sizeof(nds_system.root_path), "%s", root.c_str());
  initialize_cpu(&nds_system.cpu_arm9, &nds_system, ARM_CPU_TYPE_v5, &nds_system.cpu_arm7);
  initialize_cpu(&nds_system.cpu_arm7, &nds_system, ARM_CPU_TYPE_v4, &nds_system.cpu_arm9);
  nds_system.memory.memory_map_offset = memory_map_offset;
  // On failure the resets below are skipped, so the CPUs are then initialised but not reset.
  int result = initialize_memory(&nds_system.memory, &nds_system);
  if (result != 0) return result;
  reset_memory(&nds_system.memory);
  reset_cpu(&nds_system.cpu_arm9);
  reset_cpu(&nds_system.cpu_arm7);
  return 0;
}

int run_in_child(const std::function<int()> &body, std::string *output) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  // Text still buffered here would be copied by fork and printed into the pipe by the child's own
  // flush.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDOUT_FILENO);
    int status = body();
    fflush(stdout);
    // _exit skips the exit handlers the child inherited from the parent.
    _exit(status);
  }
  // While the parent holds this end open, the read loop never sees end of file.
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = text;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
