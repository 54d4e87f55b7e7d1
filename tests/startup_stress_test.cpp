// Many starts of the program, several at once, each on an X server of its
// own that has no other client and resets whenever its last client leaves
// (as Xvfb and a bare X server do by default; while it resets it refuses
// new clients). Every start must open its window: none may end with "No
// display" because the machine is busy (the starts themselves keep it busy)
// or because a connection opened and closed during start-up made the server
// reset under the next one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "alsa_file_config.h"
#include "headless_runner.h"
#include "scratch_directory.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Starts a process; the child dies with the test. `keep_fd` stays open in
// the child (the server's -displayfd), every other descriptor the test
// holds is closed on exec.
pid_t start_process(const std::vector<std::string> &arguments, const std::string &output,
                    int keep_fd = -1) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  for (int fd = 3; fd < 1024; fd++)
    if (fd != keep_fd) close(fd);
  execvp(argv[0], argv.data());
  _exit(127);
}

// The display number the server names through -displayfd, -1 when it names
// none before `deadline`. The server writes the number and the newline
// apart and dies when the second write finds the pipe closed: the pipe is
// read up to the newline.
int read_display_number(int fd, clock_type::time_point deadline) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    struct pollfd ready = {fd, POLLIN, 0};
    char buffer[16];
    ssize_t got = 0;
    if (left.count() <= 0 || poll(&ready, 1, (int)left.count()) <= 0 ||
        (got = read(fd, buffer, sizeof(buffer))) <= 0)
      return -1;
    text.append(buffer, (size_t)got);
  }
  return atoi(text.c_str());
}

// Whether display `number`'s socket takes a connection: the abstract one
// (where the program's X library connects first), else the file.
bool socket_answers(int number) {
  for (bool abstract : {true, false}) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path + abstract, sizeof(address.sun_path) - 1, "/tmp/.X11-unix/X%d",
             number);
    socklen_t length = abstract ? (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 +
                                              strlen(address.sun_path + 1))
                                : (socklen_t)sizeof(address);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    close(fd);
    if (connected) return true;
  }
  return false;
}

// Waits until the server's socket takes a connection. The connection is
// dropped before the X handshake, so the server never counts it as a
// client: its leaving does not make the server reset.
bool wait_for_socket(int number, pid_t server, clock_type::time_point deadline) {
  while (clock_type::now() < deadline) {
    if (socket_answers(number)) return true;
    if (waitpid(server, nullptr, WNOHANG) == server) return false;
    usleep(100000);
  }
  return false;
}

bool output_has(const std::string &path, const char *text) {
  return read_whole_file(path).find(text) != std::string::npos;
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct private_server {
  pid_t pid = -1;
  int number = -1;
};

// A fresh server with no client. Servers started at the same moment (by
// other tests) can pick the same display number and the loser exits: such
// a start is tried again.
private_server start_server(const std::string &directory, clock_type::time_point deadline) {
  for (int attempt = 0; attempt < 3; attempt++) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    // The child keeps the write end: -displayfd names it.
    int display_fd = fcntl(fds[1], F_DUPFD, 100);
    close(fds[1]);
    private_server server;
    server.pid = start_process({"Xvfb", "-displayfd", std::to_string(display_fd), "-screen", "0",
                                "320x240x24", "-nolisten", "tcp"},
                               directory + "/xvfb.log", display_fd);
    close(display_fd);
    server.number = read_display_number(fds[0], deadline);
    close(fds[0]);
    if (server.number >= 0 && wait_for_socket(server.number, server.pid, deadline)) return server;
    stop_process(server.pid);
  }
  return {};
}

struct start_result {
  bool window = false;  // the program came up with its window
  std::string why;      // otherwise, why not
};

// One start of the program, without a game, on display `number`: it is up
// once it has its window and drawing surface ("EGL_screen"); then stopped.
start_result start_program(const std::string &directory, int number,
                           clock_type::time_point deadline) {
  start_result result;
  std::string output = directory + "/kelvash.log";
  pid_t program = start_process(
      {"env", "DISPLAY=:" + std::to_string(number), "GALLIUM_DRIVER=softpipe", "sh", "-c",
       "cd \"$0\" && exec qemu-arm -L / \"$1\"", directory, KELVASH_BINARY_DIR "/kelvash"},
      output);
  for (;;) {
    if (output_has(output, "EGL_screen: ")) {
      result.window = true;
      break;
    }
    if (waitpid(program, nullptr, WNOHANG) == program) {
      program = -1;
      result.why = "ended early on :" + std::to_string(number) + ":\n" + read_whole_file(output);
      break;
    }
    if (clock_type::now() > deadline) {
      result.why = "not up in time:\n" + read_whole_file(output);
      break;
    }
    usleep(100000);
  }
  stop_process(program);
  return result;
}

// The servers are started one after the other (none waits for another's
// display number), then the programs several at once.
TEST(StartupStress, EveryStartOnAFreshServerOpensItsWindow) {
  constexpr int starts = 12;
  constexpr int at_once = 4;
  // Room for the busiest machine; the whole test stays under two minutes.
  const clock_type::time_point deadline = clock_type::now() + std::chrono::seconds(105);
  static alsa_file_config alsa = alsa_use_file_config();
  std::vector<std::string> directories;
  std::vector<private_server> servers;
  for (int i = 0; i < starts; i++) {
    directories.push_back(headless_temporary_directory());
    headless_prepare_directory(directories.back());
    servers.push_back(start_server(directories.back(), deadline));
    ASSERT_GE(servers.back().number, 0) << "no private X server";
  }
  std::vector<start_result> results(starts);
  for (int first = 0; first < starts; first += at_once) {
    std::vector<std::thread> group;
    for (int i = first; i < first + at_once && i < starts; i++)
      group.emplace_back(
          [&, i] { results[i] = start_program(directories[i], servers[i].number, deadline); });
    for (std::thread &thread : group) thread.join();
  }
  int windows = 0;
  for (int i = 0; i < starts; i++) {
    windows += results[i].window;
    EXPECT_TRUE(results[i].window) << "start " << i << " " << results[i].why;
    EXPECT_EQ(results[i].why.find("No display"), std::string::npos) << results[i].why;
    stop_process(servers[i].pid);
  }
  printf("%d of %d starts opened their window.\n", windows, starts);
}

}  // namespace
