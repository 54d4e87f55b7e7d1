// One input session end to end: a recording that presses A on frame 10 and
// the quit control on frame 60 (holding the translation-log control from
// frame 10 until then, so that the program's own output counts the frames).
// Played back on the headless machine, KEYINPUT shows A from frame 10 on;
// the same session recorded from the host input gives the same file; and
// the program, given either file with "--input-playback", runs frames 10 to
// 59 and leaves through the quit hotkey with status 0.
#include <gtest/gtest.h>

#include "run_command.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "headless_runner.h"
#include "xvfb_display.h"
#include "input.h"
#include "temporary_directory.h"

namespace {

// The emulator opens its window on a private display.
testing::Environment *const display_environment =
    testing::AddGlobalTestEnvironment(new xvfb_test_environment(320, 240));

const u32 press_frame = 10;
const u32 quit_frame = 60;
const u32 held_controls = (1u << CONTROL_INDEX_A) | (1u << CONTROL_INDEX_LOG_TRANSLATION);
const u32 quit_controls = 1u << CONTROL_INDEX_QUIT;

size_t count_of(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

std::string read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void put_record(std::string &file, u32 frame, u32 bits) {
  u8 record[INPUT_LOG_ENTRY_SIZE] = {};
  for (u32 i = 0; i < 4; i++) {
    record[i] = frame >> (8 * i);
    record[4 + i] = bits >> (8 * i);
  }
  file.append(reinterpret_cast<const char *>(record), sizeof(record));
}

// The session as a recording: two records, no touch.
std::string session_recording() {
  std::string file;
  put_record(file, press_frame, held_controls);
  put_record(file, quit_frame, quit_controls);
  return file;
}

// A working directory with zero-filled BIOS images, sound off, an empty
// game file and the session's recording as "play.ir".
std::string prepare_directory() {
  std::string directory = headless_temporary_directory();
  headless_prepare_directory(directory);
  mkdir((directory + "/config").c_str(), 0755);
  std::ofstream(directory + "/config/kelvash.cfg") << "enable_sound = 0\n";
  std::ofstream(directory + "/game.nds", std::ios::binary) << std::string(512, '\0');
  std::ofstream(directory + "/play.ir", std::ios::binary) << session_recording();
  return directory;
}

class InputSession : public ::testing::Test {
 protected:
  static std::string directory;

  static void SetUpTestSuite() {
    directory = prepare_directory();
    headless_initialize(directory);
    ASSERT_EQ(headless_load_game(directory + "/game.nds"), 0);
  }
  static void TearDownTestSuite() { remove_tree(directory); }
};

std::string InputSession::directory;

// KEYINPUT as each frame's input step left it, by frame number.
struct keyinput_trace_struct {
  u16 keyinput[quit_frame];
};

// Line 0 of frame f + 1 follows the input step of frame f.
void trace_keyinput(system_struct *system, void *data) {
  keyinput_trace_struct *trace = static_cast<keyinput_trace_struct *>(data);
  u64 frame = system->frame_number - 1;
  if (frame >= quit_frame) return;
  u16 value;
  memcpy(&value, headless_io_registers(&system->cpu_arm9) + 0x130, sizeof(value));
  trace->keyinput[frame] = value;
}

TEST_F(InputSession, PlaybackPressesAOnFrameTen) {
  testing::internal::CaptureStdout();
  input_log_playback(&nds_system.input, (directory + "/play.ir").c_str());
  headless_reset();
  keyinput_trace_struct trace;
  memset(&trace, 0xEE, sizeof(trace));
  // Stops at line 0 after frame 59's input step: frame 60's quit is not reached.
  headless_run_frames(quit_frame, trace_keyinput, &trace);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Playing back input from " + directory + "/play.ir (2 input events).\n"),
            std::string::npos)
      << output;
  for (u32 frame = 0; frame < quit_frame; frame++)
    EXPECT_EQ(trace.keyinput[frame], frame < press_frame ? 0x3FF : 0x3FE) << "frame " << frame;
  EXPECT_EQ(nds_system.input.capture_ptr, nds_system.input.capture_buffer + INPUT_LOG_ENTRY_SIZE);
  // The held log control wrote the translated-block log once a frame.
  EXPECT_EQ(count_of(output, "Logging recompiled block information to "), quit_frame - press_frame);
  EXPECT_EQ(read_file(directory + "/profiles/game_translation_post.txt"),
            "\nSecondary translation instructions (stubs):\n");
}

// The host holds nothing until frame 10, A and the log control until frame
// 60, then the quit control.
void session_host_input(input_struct *input) {
  u64 frame = input->system->frame_number;
  input->button_status = frame < press_frame ? 0 : frame < quit_frame ? held_controls
                                                                      : quit_controls;
}

const char *const statistics_lines[] = {
    "(CPU profiling disabled)\n",
    "0 mini hash hits out of 0 accesses (0.000000%)\n",
    "0 hash accesses:\n",
    " 0.000000% hit in one hop\n",
    " 0.000000% hit in two hops\n",
    " 0.000000% hit in three hops\n",
    " 0.000000% hit in four or more hops\n",
};

run_result run_session(const std::string &directory, const std::string &recording) {
  return run_command("cd '" + directory + "' && qemu-arm -L / '" KELVASH_BINARY_DIR
                     "/kelvash' --interpreter --fast-forward --input-playback " +
                     recording + " game.nds");
}

void expect_session_ran_to_quit(const run_result &result, const std::string &recording) {
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(count_of(result.output,
                     "Playing back input from " + recording + " (2 input events).\n"),
            1u)
      << result.output;
  // Frames 10 to 59 ran with the log control held; frame 60's quit ended the
  // program before any further frame.
  EXPECT_EQ(count_of(result.output, "Logging recompiled block information to "),
            quit_frame - press_frame)
      << result.output;
  EXPECT_EQ(count_of(result.output, "/profiles/game_translation_post.txt.\n"),
            quit_frame - press_frame);
  EXPECT_EQ(count_of(result.output, "Scan found 0 blocks consisting of 0 bytes.\n"),
            quit_frame - press_frame);
  // The exit statistics with no lookups at all print 0, not "nan".
  size_t at = result.output.find("Logging recompiled block information to ");
  for (const char *line : statistics_lines) {
    at = result.output.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << result.output;
  }
  EXPECT_EQ(result.output.find("nan"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("qemu:"), std::string::npos) << result.output;
}

// Recorded in a child process, which the quit control ends with status 0;
// the program then replays the recording.
TEST_F(InputSession, RecordingTheSessionGivesThePlaybackFileAndReplays) {
  std::string recorded = directory + "/recorded.ir";
  EXPECT_EXIT(
      {
        if (freopen("/dev/null", "w", stdout) == nullptr) abort();
        input_get_host_input = session_host_input;
        input_log_record(&nds_system.input, recorded.c_str());
        headless_reset();
        headless_run_frames(quit_frame + 2);
      },
      testing::ExitedWithCode(0), "");
  ASSERT_EQ(read_file(recorded), session_recording());
  expect_session_ran_to_quit(run_session(directory, "recorded.ir"), "recorded.ir");
}

TEST(InputSessionProgram, PlaybackQuitsOnFrameSixty) {
  std::string directory = prepare_directory();
  expect_session_ran_to_quit(run_session(directory, "play.ir"), "play.ir");
  EXPECT_EQ(read_file(directory + "/profiles/game_translation_post.txt"),
            "\nSecondary translation instructions (stubs):\n");
  remove_tree(directory);
}

}  // namespace

namespace {

// The save-state hotkey and the quit hotkey on the same frame: the state is
// written by the writer thread and quitting waits for it, so the slot's file
// is complete on disk when the program has left.
TEST(InputSessionProgram, QuitRightAfterASaveLeavesTheWholeState) {
  std::string directory = prepare_directory();
  std::ofstream(directory + "/config/kelvash.cfg")
      << "enable_sound = 0\ncompress_savestates = 1\nsavestate_number = 0\n";
  std::string recording;
  put_record(recording, 5, (1u << CONTROL_INDEX_SAVE_STATE) | (1u << CONTROL_INDEX_QUIT));
  std::ofstream(directory + "/save_quit.ir", std::ios::binary) << recording;

  run_result result = run_session(directory, "save_quit.ir");
  EXPECT_EQ(result.status, 0) << result.output;
  std::string file = read_file(directory + "/savestates/game_0.kss");
  ASSERT_GT(file.size(), 68u) << result.output;
  u32 compressed_length;
  memcpy(&compressed_length, file.data() + 64, sizeof(compressed_length));
  EXPECT_EQ(file.size(), 68u + compressed_length);
  remove_tree(directory);
}

}  // namespace
