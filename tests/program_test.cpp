// The program itself, run under qemu-arm in fresh temporary working
// directories: the start-up messages, the data directories, the system-file
// check (its warning screen answered with a key), the game browser when no
// game is named, a missing game and a run with a game under the events-only
// loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "alsa_file_config.h"
#include "headless_runner.h"
#include "save_eeprom_late.h"
#include "x11_close.h"
#include "x11_keys.h"
#include "xvfb_display.h"

namespace {

// The emulator opens its window on a private display.
testing::Environment *const display_environment =
    testing::AddGlobalTestEnvironment(new xvfb_test_environment(320, 240));

const char *directory_names[] = {"backup", "savestates", "config", "profiles", "unzip_cache",
                                 "system", "input_record", "cheats", "slot2", "scripts"};

struct run_result {
  std::string output;
  int status;  // exit status, or 128 + signal
};

// Answers the screens that wait for a person, with keys sent to the
// program's window: the missing-BIOS screen takes any key (sent again until
// the program goes on), and the game browser opened when no game is named is
// left with Escape, then "Exit Kelvash  " (Up wraps to it) is chosen.
struct screen_answers {
  bool bios_warning = false;
  bool browser = false;
  u32 bios_keys_sent = 0;
};

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

void answer_screens(screen_answers *answers, const std::string &output) {
  if (!answers->browser && output.find("Directory load took") != std::string::npos) {
    answers->browser = true;
    for (const char *key : {"Escape", "Up", "Return"}) {
      usleep(1500000);
      x11_send_key(key);
    }
  }
  if (!answers->bios_warning && (output.find("***Failed to load system file") != std::string::npos ||
                                 output.find("is the wrong size") != std::string::npos))
    answers->bios_warning = true;
}

// With `stop_text`, the program is killed (SIGKILL) once that text has been
// in its output for `stop_seconds`: the run ends when the program has come
// that far, however long its start takes on a busy machine.
struct stop_after {
  const char *text = nullptr;
  int seconds = 0;
};

run_result run_program(const std::string &directory, const std::string &arguments,
                       const std::string &prefix = "", stop_after stop = {}) {
  // The program plays its sound into a file of the test's own.
  static alsa_file_config alsa = alsa_use_file_config();
  // A screen left waiting must not hold the test forever. To be stopped,
  // the program runs in a shell that names its own process id first, which
  // the program then takes over.
  std::string command = "cd '" + directory + "' && umask 022 && timeout -s KILL 300 " + prefix +
                        (stop.text ? "sh -c 'echo kelvash_pid $$; exec \"$0\" \"$@\"' " : "") +
                        "qemu-arm -L / '" KELVASH_BINARY_DIR "/kelvash' " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  run_result result = {"", -1};
  if (pipe == nullptr) return result;
  screen_answers answers;
  char buffer[4096];
  time_t stop_at = 0;
  for (;;) {
    if (stop.text != nullptr && stop_at == 0 && contains(result.output, stop.text))
      stop_at = time(nullptr) + stop.seconds;
    if (stop_at != 0 && time(nullptr) >= stop_at) {
      size_t at = result.output.find("kelvash_pid ");
      if (at != std::string::npos) kill(atoi(result.output.c_str() + at + 12), SIGKILL);
      stop_at = -1;
    }
    struct pollfd ready = {fileno(pipe), POLLIN, 0};
    if (poll(&ready, 1, stop_at > 0 ? 500 : 2000) == 0) {
      // Quiet for two seconds: a warning screen still waits for its key.
      if (answers.bios_warning && answers.bios_keys_sent++ < 60) x11_send_key("Return");
      continue;
    }
    ssize_t got = read(fileno(pipe), buffer, sizeof(buffer));
    if (got <= 0) break;
    result.output.append(buffer, (size_t)got);
    answer_screens(&answers, result.output);
  }
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

size_t first_line_starting(const std::vector<std::string> &lines, const std::string &start) {
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].compare(0, start.size(), start) == 0) return i;
  return lines.size();
}

void write_file(const std::string &path, size_t size) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::string zeros(size, '\0');
  fwrite(zeros.data(), 1, size, file);
  fclose(file);
}

size_t count_of_text(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

std::string read_whole_file(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::string bytes;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof(buffer), file)) > 0;) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

TEST(Program, FirstRunCreatesTheDataDirectoriesAndASecondRunFindsThem) {
  std::string directory = headless_temporary_directory();
  run_result first = run_program(directory, "");
  std::vector<std::string> lines = lines_of(first.output);
  ASSERT_GE(lines.size(), 12u) << first.output;
  EXPECT_EQ(lines[0], "Starting Kelvash (version " KELVASH_VERSION ")");
  EXPECT_EQ(lines[1], "");
  // The display comes up first, then the data directories.
  size_t first_directory = first_line_starting(lines, "Checking directory ");
  ASSERT_LE(first_directory + 10, lines.size()) << first.output;
  for (int i = 0; i < 10; i++) {
    std::string path = directory + "/" + directory_names[i];
    EXPECT_EQ(lines[first_directory + i],
              "Checking directory " + path + ": Doesn't exist, creating.");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
  }

  run_result second = run_program(directory, "");
  lines = lines_of(second.output);
  first_directory = first_line_starting(lines, "Checking directory ");
  ASSERT_LE(first_directory + 10, lines.size()) << second.output;
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(lines[first_directory + i], "Checking directory " + directory + "/" +
                                              directory_names[i] + ": It's there.");
}

struct bios_case {
  const char *name;
  std::vector<std::pair<const char *, size_t>> files;
  bool fatal;
  const char *expected_line;
  const char *fatal_line = nullptr;  // the start of the line naming what is missing
};

class ProgramBios : public ::testing::TestWithParam<bios_case> {};

// Without a game the program opens the game browser, which is left and the
// program ended from the menu (status 0); with a missing BIOS start-up shows
// the warning screen, waits for a key, names the images it looked for and
// where, and ends with status 1: nothing ran.
TEST_P(ProgramBios, StartUpChecksTheSystemFiles) {
  const bios_case &c = GetParam();
  std::string directory = headless_temporary_directory();
  ASSERT_EQ(mkdir((directory + "/system").c_str(), 0755), 0);
  for (auto &file : c.files) write_file(directory + "/system/" + file.first, file.second);

  run_result result = run_program(directory, "");
  EXPECT_EQ(result.status, c.fatal ? 1 : 0) << result.output;
  EXPECT_EQ(contains(result.output, "FATAL: Could not load system files.\n"), c.fatal)
      << result.output;
  if (c.fatal_line != nullptr)
    EXPECT_TRUE(contains(result.output, c.fatal_line + std::string(" could be loaded from ") +
                                            directory + "/system.\n"))
        << result.output;
  EXPECT_TRUE(contains(result.output, c.expected_line)) << result.output;
  // Without a game named, a started program lists its directory.
  EXPECT_EQ(contains(result.output, "Directory load took"), !c.fatal) << result.output;
  EXPECT_FALSE(contains(result.output, "qemu:")) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProgramBios,
    ::testing::Values(
        bios_case{"none", {}, true, "***Failed to load system file ",
                  "FATAL: No ARM9 BIOS: neither nds_bios_arm9.bin nor kelvash_bios_arm9.bin "
                  "(4096 bytes each)"},
        bios_case{"console",
                  {{"nds_bios_arm9.bin", 4096}, {"nds_bios_arm7.bin", 16384}},
                  false,
                  "Offset defines (nds_system @ "},
        bios_case{"replacement",
                  {{"kelvash_bios_arm9.bin", 4096}, {"kelvash_bios_arm7.bin", 16384}},
                  false,
                  "#define SPU_CHANNEL_SIZE                              0x0B8\n"},
        bios_case{"arm9_short",
                  {{"nds_bios_arm9.bin", 4095}, {"nds_bios_arm7.bin", 16384}},
                  true,
                  "is the wrong size (should be 4096 bytes, is 4095)\n",
                  "FATAL: No ARM9 BIOS: neither nds_bios_arm9.bin nor kelvash_bios_arm9.bin "
                  "(4096 bytes each)"},
        bios_case{"arm7_missing", {{"nds_bios_arm9.bin", 4096}}, true,
                  "kelvash_bios_arm7.bin.\n",
                  "FATAL: No ARM7 BIOS: neither nds_bios_arm7.bin nor kelvash_bios_arm7.bin "
                  "(16384 bytes each)"}),
    [](const testing::TestParamInfo<bios_case> &info) { return std::string(info.param.name); });

TEST(Program, MissingGameFileEndsWithStatus255) {
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  run_result result = run_program(directory, "--interpreter missing.nds");
  EXPECT_EQ(result.status, 255) << result.output;
  EXPECT_TRUE(contains(result.output, "Loading gamecard file missing.nds.\n")) << result.output;
  EXPECT_TRUE(contains(result.output, "ERROR: Could not open missing.nds\n")) << result.output;
  EXPECT_TRUE(contains(result.output, "Gamecard load failed.\n")) << result.output;
}

TEST(Program, TruncatedGameFileEndsWithStatus255) {
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  write_file(directory + "/short.nds", 300);
  run_result result = run_program(directory, "--interpreter short.nds");
  EXPECT_EQ(result.status, 255) << result.output;
  EXPECT_TRUE(contains(result.output, "short.nds does not have a valid gamecard_header.\n"))
      << result.output;
  EXPECT_TRUE(contains(result.output, "Gamecard load failed.\n")) << result.output;
}

// The run loop never returns; the program is still running when stopped from
// outside, a few seconds after the reset that starts the loop ("Checking
// cycle hacks"). (Whole frames are counted by the headless runner's tests.)
TEST(Program, GameRunsUnderTheEventsOnlyLoopUntilStopped) {
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  write_file(directory + "/game.nds", 512);
  run_result result =
      run_program(directory, "--interpreter game.nds", "", {"Checking cycle hacks for gamecode", 3});
  EXPECT_EQ(result.status, 128 + SIGKILL) << result.output;
  EXPECT_TRUE(contains(result.output, "Using interpreter.\n")) << result.output;
  EXPECT_TRUE(contains(result.output, "Loading gamecard file game.nds.\n")) << result.output;
  EXPECT_FALSE(contains(result.output, "failed")) << result.output;
  EXPECT_FALSE(contains(result.output, "qemu:")) << result.output;
  // The working directory has no "shaders": the effect shipped beside the
  // program is used, and the start is quiet.
  EXPECT_TRUE(contains(result.output, "GLES_FX:: 'Linear' loaded\n")) << result.output;
  EXPECT_FALSE(contains(result.output, "FX loading error")) << result.output;
  EXPECT_FALSE(contains(result.output, "GLES_FX:: file not found")) << result.output;
}

// A program that switches the console off (ours ends by setting the power
// device's shut-down bit, as programs do when they return from main) ends
// the emulator orderly, status 0, and the user is told why in one line.
TEST(Program, ProgramThatSwitchesTheConsoleOffEndsWithALine) {
  std::string directory = headless_temporary_directory();
  ASSERT_TRUE(headless_prepare_bios_directory(directory));
  run_result result = run_program(directory, "'" KELVASH_BINARY_DIR "/guest/spi_devices.nds'");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(count_of_text(result.output, "The program switched the console off.\n"), 1u)
      << result.output;
  EXPECT_TRUE(contains(result.output, "Saving directory config to file named ")) << result.output;
  EXPECT_FALSE(contains(result.output, "qemu:")) << result.output;
}

// SIGTERM (and Ctrl+C, and closing the window) reaches the program as a
// quit event; with the game browser open and no game loaded it ends the
// program as "Exit Kelvash" does: status 0, the directory settings written.
// The signal goes to `timeout`, which passes it on to the program.
// Starts the program without a game in `directory`; its output begins with
// "pid N", the process that takes signals for it.
FILE *start_program_without_a_game(const std::string &directory) {
  static alsa_file_config alsa = alsa_use_file_config();
  std::string command = "cd '" + directory + "' && echo pid $$ && exec timeout -s KILL 300 "
                        "qemu-arm -L / '" KELVASH_BINARY_DIR "/kelvash' 2>&1";
  return popen(command.c_str(), "r");
}

int pid_in_output(const std::string &output) {
  return atoi(output.c_str() + output.find("pid ") + 4);
}

TEST(Program, SigtermEndsTheProgramFromTheBrowserWithoutAGame) {
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  FILE *pipe = start_program_without_a_game(directory);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  bool signalled = false;
  for (ssize_t got; (got = read(fileno(pipe), buffer, sizeof(buffer))) > 0;) {
    output.append(buffer, (size_t)got);
    if (!signalled && contains(output, "Directory load took")) {
      signalled = true;
      int pid = pid_in_output(output);
      ASSERT_GT(pid, 0) << output;
      kill(pid, SIGTERM);
    }
  }
  int status = pclose(pipe);
  ASSERT_TRUE(signalled) << output;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_TRUE(contains(output, "Saving directory config to file named " + directory +
                                   "/config/kelvash.cf2\n"))
      << output;
  struct stat st;
  EXPECT_EQ(stat((directory + "/config/kelvash.cf2").c_str(), &st), 0);
}

// A quit request ends the program whatever the emulation thread is doing,
// be it SIGTERM or the window's close button (a window manager's
// WM_DELETE_WINDOW message). Running the game (the events-only loop, or a
// guest program of ours busy in translated code or writing its save chip),
// it ends as the menu's exit does: status 0, the directory settings and the
// pending save written. Held inside one C call (a script writing to a
// standard error that no one reads, once the pipe behind it is full), the
// thread never comes back to the request: the watchdog ends the process
// after its grace time, saying so, and writes nothing, so the save written
// before stays whole. Either way the process
// is gone within seconds of the request (the bound here is generous: the
// machine may be busy).
enum quit_request { QUIT_BY_SIGTERM, QUIT_BY_WINDOW_CLOSE };

// The ".dsv" of "save_eeprom_late" at the end: not there, the 8 KB chip
// with its first page (saved 60 frames after that write, 30 frames before
// the last page is written), or the grown 64 KB chip with both pages.
enum quit_save { SAVE_NONE, SAVE_FIRST_PAGE, SAVE_BOTH_PAGES };

struct quit_case {
  const char *name;
  quit_request request;
  const char *guest;       // a guest program, or null for the events-only loop
  const char *when;        // the script's condition (Lua) for the request
  const char *frame_hook;  // run by the script when the condition first holds
  bool error_output_unread;  // standard error goes to a pipe no one reads
  int status;
  const char *expected;
  quit_save save;
};

const int quit_request_bound_seconds = 20;

const char frame_30[] = "frames == 30";
// The guest's result block says PASS: save_eeprom_late has written its
// last page, which waits 60 frames to be saved.
const char guest_passed[] = "kelvash.get_ds_memory_arm9_32(0x027FF004) == 2";
// Fills the unread standard error: the second write waits for ever.
const char hold_in_a_write[] = "while true do io.stderr:write(string.rep('x', 65536)) end";
const char watchdog_line[] =
    "Quit: the emulation thread did not finish within the grace time; ending without saving.\n";

class ProgramQuit : public ::testing::TestWithParam<quit_case> {};

// A pipe whose reading end the test holds and never reads.
struct unread_pipe {
  int ends[2] = {-1, -1};
  ~unread_pipe() {
    for (int end : ends)
      if (end >= 0) close(end);
  }
  // The end the program writes to: left open across exec.
  bool open_for_the_program() {
    return pipe2(ends, O_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, 0) == 0;
  }
};

// Starts the game of `c` in `directory`, its standard error into
// `error_output` (a descriptor, or -1 for the output); the output begins
// with "pid N", the emulator's own process.
FILE *start_quit_case(const quit_case &c, const std::string &directory, int error_output) {
  static alsa_file_config alsa = alsa_use_file_config();
  std::string command = "cd '" + directory + "' && exec timeout -s KILL 120 "
                        "sh -c 'echo pid $$; exec \"$0\" \"$@\"' "
                        "qemu-arm -L / '" KELVASH_BINARY_DIR "/kelvash' " +
                        (c.guest ? "" : "--interpreter ") + "game.nds 2>&" +
                        std::to_string(error_output >= 0 ? error_output : 1);
  return popen(command.c_str(), "r");
}

void write_quit_script(const quit_case &c, const std::string &directory) {
  ASSERT_EQ(mkdir((directory + "/scripts").c_str(), 0755), 0);
  FILE *script = fopen((directory + "/scripts/game.lua").c_str(), "w");
  ASSERT_NE(script, nullptr);
  fprintf(script, "frames = 0\ndone = false\nfunction on_frame_update() frames = frames + 1\n"
                  "  if not done and %s then done = true print('ready to quit') %s end end\n",
          c.when, c.frame_hook);
  fclose(script);
}

TEST_P(ProgramQuit, QuitRequestEndsTheRunningProgram) {
  const quit_case &c = GetParam();
  std::string directory = headless_temporary_directory();
  // Our guest programs run on our BIOS.
  if (c.guest)
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
  else
    headless_prepare_directory(directory);
  if (c.guest)
    ASSERT_EQ(system(("cp '" KELVASH_BINARY_DIR "/guest/" + std::string(c.guest) + "' '" +
                      directory + "/game.nds'")
                         .c_str()),
              0);
  else
    write_file(directory + "/game.nds", 512);
  write_quit_script(c, directory);

  unread_pipe error_output;
  if (c.error_output_unread) {
    ASSERT_TRUE(error_output.open_for_the_program());
  }
  FILE *pipe = start_quit_case(c, directory, error_output.ends[1]);
  ASSERT_NE(pipe, nullptr);
  if (error_output.ends[1] >= 0) {
    close(error_output.ends[1]);
    error_output.ends[1] = -1;
  }
  std::string output;
  char buffer[4096];
  bool requested = false, overdue = false;
  int windows_closed = 0;
  time_t deadline = 0;
  for (;;) {
    if (requested && !overdue && time(nullptr) > deadline) {
      overdue = true;
      kill(pid_in_output(output), SIGKILL);
    }
    struct pollfd ready = {fileno(pipe), POLLIN, 0};
    if (poll(&ready, 1, 500) == 0) continue;
    ssize_t got = read(fileno(pipe), buffer, sizeof(buffer));
    if (got <= 0) break;
    output.append(buffer, (size_t)got);
    if (!requested && contains(output, "ready to quit\n")) {
      requested = true;
      deadline = time(nullptr) + quit_request_bound_seconds;
      if (c.request == QUIT_BY_SIGTERM)
        kill(pid_in_output(output), SIGTERM);
      else
        windows_closed = x11_close_windows();
    }
  }
  int status = pclose(pipe);
  ASSERT_TRUE(requested) << output;
  if (c.request == QUIT_BY_WINDOW_CLOSE) {
    EXPECT_GT(windows_closed, 0) << output;
  }
  ASSERT_FALSE(overdue) << "still running " << quit_request_bound_seconds
                        << " s after the quit request\n"
                        << output;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
  EXPECT_TRUE(contains(output, c.expected)) << output;
  struct stat st;
  EXPECT_EQ(stat((directory + "/config/kelvash.cf2").c_str(), &st) == 0, c.status == 0) << output;
  if (c.save == SAVE_NONE) return;
  std::string save = directory + "/backup/game.dsv";
  std::string whole = c.save == SAVE_FIRST_PAGE ? save_file_image(0x2000, 2, {0})
                                                : save_file_image(0x10000, 2, {0, 0x8000});
  EXPECT_TRUE(read_whole_file(save) == whole)
      << (c.save == SAVE_FIRST_PAGE ? "the 8 KB save" : "the grown save") << " whole, "
      << read_whole_file(save).size() << " bytes\n"
      << output;
  EXPECT_NE(access((save + ".tmp").c_str(), F_OK), 0) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ProgramQuit,
    ::testing::Values(
        quit_case{"running", QUIT_BY_SIGTERM, nullptr, frame_30, "", false, 0,
                  "Saving directory config to file named ", SAVE_NONE},
        quit_case{"running_a_busy_guest", QUIT_BY_SIGTERM, "bench_busy.nds", frame_30, "", false,
                  0, "Saving directory config to file named ", SAVE_NONE},
        quit_case{"held_in_a_script", QUIT_BY_SIGTERM, nullptr, frame_30, hold_in_a_write, true, 1,
                  watchdog_line, SAVE_NONE},
        quit_case{"window_closed_running_a_saving_guest", QUIT_BY_WINDOW_CLOSE,
                  "save_eeprom_late.nds", guest_passed, "", false, 0,
                  "Saving directory config to file named ", SAVE_BOTH_PAGES},
        quit_case{"window_closed_held_in_a_script", QUIT_BY_WINDOW_CLOSE,
                  "save_eeprom_late.nds", guest_passed, hold_in_a_write, true, 1, watchdog_line,
                  SAVE_FIRST_PAGE}),
    [](const testing::TestParamInfo<quit_case> &info) { return std::string(info.param.name); });

// With no display at all the program says so in one line and stops with a
// failure status, before touching the working directory.
TEST(Program, NoDisplayEndsWithOneLineAndAFailureStatus) {
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  run_result result = run_program(directory, "game.nds", "env -u DISPLAY ");
  EXPECT_EQ(result.status, 1) << result.output;
  std::vector<std::string> lines = lines_of(result.output);
  ASSERT_GE(lines.size(), 1u) << result.output;
  EXPECT_EQ(lines.back().compare(0, 12, "No display: "), 0) << result.output;
  EXPECT_EQ(count_of_text(result.output, "No display"), 1u) << result.output;
  EXPECT_FALSE(contains(result.output, "Assertion")) << result.output;
  EXPECT_FALSE(contains(result.output, "qemu:")) << result.output;
  struct stat st;
  EXPECT_NE(stat((directory + "/backup").c_str(), &st), 0);
}

// Two emulators on one display: the first holds its full-screen window (and
// with it the pointer grab); the second says it cannot get its window and
// ends with a failure status instead of waiting for the grab for ever. It
// gets SIGTERM after 90 s and SIGKILL 5 s later, so a second that waits
// ends the test with a signal status.
TEST(Program, SecondProgramOnTheSameDisplaySaysSoAndEnds) {
  std::string first_directory = headless_temporary_directory();
  headless_prepare_directory(first_directory);
  FILE *first = start_program_without_a_game(first_directory);
  ASSERT_NE(first, nullptr);
  std::string first_output;
  char buffer[4096];
  for (ssize_t got; !contains(first_output, "Directory load took") &&
                    (got = read(fileno(first), buffer, sizeof(buffer))) > 0;)
    first_output.append(buffer, (size_t)got);
  ASSERT_TRUE(contains(first_output, "Directory load took")) << first_output;

  std::string second_directory = headless_temporary_directory();
  headless_prepare_directory(second_directory);
  run_result second = run_program(second_directory, "", "timeout -k 5 90 ");

  kill(pid_in_output(first_output), SIGTERM);
  for (ssize_t got; (got = read(fileno(first), buffer, sizeof(buffer))) > 0;)
    first_output.append(buffer, (size_t)got);
  pclose(first);

  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_EQ(count_of_text(second.output, "No window: another program holds display"), 1u)
      << second.output;
  EXPECT_FALSE(contains(second.output, "EGL_screen")) << second.output;
}

}  // namespace
