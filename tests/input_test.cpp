// The per-frame input step: DS key registers, touch and lid, the keypad
// interrupt, hotkeys, and input recording and playback.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform.h"
#include "scratch_directory.h"
#include "system.h"

namespace {

// Drives the per-frame input step on the global nds_system and checks what the emulated machine
// would then see. A test sets fake_host.held, update_input fetches it through the
// input_get_host_input hook, and the results are read back from the I/O register memory, the input
// state or the capture buffer. The step does not advance frame_number, so the tests do that
// themselves after each call. Recording and playback tests choose a log first, then call
// reset_input, then run frames; a recording is closed before its file is read.
u32 bit(u32 control) {
  return 1u << control;
}

// Copying the bytes avoids alignment and aliasing trouble when reading a register out of a byte
// array.
u16 io16(const u8 *io, u32 offset) {
  u16 value;
  memcpy(&value, io + offset, 2);
  return value;
}

u32 io32(const u8 *io, u32 offset) {
  u32 value;
  memcpy(&value, io + offset, 4);
  return value;
}

void set_io16(u8 *io, u32 offset, u16 value) {
  memcpy(io + offset, &value, 2);
}

void set_io32(u8 *io, u32 offset, u32 value) {
  memcpy(io + offset, &value, 4);
}

// Builds one 10-byte log record: frame number and button bits as 4 little-endian bytes each, then
// touch x and y. Frame 10 therefore starts with 0A 00 00 00. The casts to char keep the low 8 bits
// of each shifted value.
std::string entry(u32 frame, u32 bits, u8 x, u8 y) {
  std::string out;
  for (int i = 0; i < 4; i++)
    out.push_back(static_cast<char>(frame >> (i * 8)));
  for (int i = 0; i < 4; i++)
    out.push_back(static_cast<char>(bits >> (i * 8)));
  out.push_back(static_cast<char>(x));
  out.push_back(static_cast<char>(y));
  return out;
}

// The host as the input layer sees it: events only when something changes,
// so a key held down sends nothing after its press.
struct fake_host_struct {
  // What the test wants held; tests write this field.
  u32 held;
  // What the last fetch already reported; its difference from held is the set of new events.
  u32 applied;
} fake_host;

// Copies just the bits that changed since the last call and leaves the rest of button_status as
// the input layer left it. If a hotkey is held for two frames and the first frame clears its bit,
// the second call finds changed equal to 0 and does not set it again. Copying held outright would
// make every held hotkey fire on each frame.
void fake_get_host_input(input_struct *input) {
  u32 changed = fake_host.held ^ fake_host.applied;
  input->button_status = (input->button_status & ~changed) | (fake_host.held & changed);
  fake_host.applied = fake_host.held;
}

class InputTest : public ::testing::Test {
 protected:
  // The tests share one global system, so everything they touch is reset here. Zeroing comes first
  // because the debug modes, paths and initialize_input all write into, or depend on, the cleared
  // state.
  void SetUp() override {
    // The fake host is global too; a key left held by an earlier test would otherwise hide the
    // next press of it.
    fake_host = fake_host_struct{};
    input_get_host_input = fake_get_host_input;
    memset(&nds_system.input, 0, sizeof(nds_system.input));
    memset(&nds_system.memory, 0, sizeof(nds_system.memory));
    memset(&nds_system.cpu_arm9, 0, sizeof(nds_system.cpu_arm9));
    memset(&nds_system.cpu_arm7, 0, sizeof(nds_system.cpu_arm7));
    nds_system.cpu_arm9.debug.mode = DEBUG_RUN;
    nds_system.cpu_arm7.debug.mode = DEBUG_RUN;
    nds_system.config.enable_lua = 1;
    nds_system.config.fast_forward = 0;
    nds_system.config.screen_swap = 0;
    nds_system.config.screen_orientation = 0;
    nds_system.config.savestate_number = 0;
    nds_system.frame_number = 0;
    snprintf(nds_system.root_path, sizeof(nds_system.root_path), "%s", dir.path().c_str());
    // Saves from the hotkeys must land in the scratch directory, never in the
    // host's root.
    snprintf(nds_system.user_root_path, sizeof(nds_system.user_root_path), "%s",
             dir.path().c_str());
    snprintf(nds_system.gamecard_name, sizeof(nds_system.gamecard_name), "GAME");
    // Recordings named after the game are looked up in this directory by reset_input, so tests can
    // place GAME.ir here.
    mkdir(dir.file("input_record").c_str(), 0755);
    initialize_input(&nds_system.input, &nds_system);
  }

  void TearDown() override {
    // The log is closed while the scratch directory still exists, since dir is destroyed after
    // TearDown.
    input_log_close(&nds_system.input);
    // Puts the real host hook back so that later tests in this process do not keep the fake one.
    input_get_host_input = platform_get_input;
  }

  // One frame as the vertical-blank step runs it, with the host holding
  // `buttons`.
  void frame(u32 buttons) {
    fake_host.held = buttons;
    update_input(&nds_system.input);
    // Advancing after the step means that the first call of a test runs as frame 0.
    nds_system.frame_number++;
  }

  u8 *io9() { return nds_system.memory.arm9_io_registers; }
  u8 *io7() { return nds_system.memory.arm7_io_registers; }

  // Every test gets its own fixture object and so its own directory; files from one test are not
  // seen by another.
  scratch_directory dir;
};

TEST_F(InputTest, KeyRegistersFollowTheControls) {
  frame(0);
  // Key bits are active low: with nothing pressed, all ten KEYINPUT bits and the low seven bits of
  // the ARM7's 0x136 register read 1.
  EXPECT_EQ(io16(io9(), 0x130), 0x3FF);
  EXPECT_EQ(io16(io7(), 0x130), 0x3FF);
  EXPECT_EQ(io16(io7(), 0x136), 0x7F);

  frame(bit(CONTROL_INDEX_A) | bit(CONTROL_INDEX_DOWN) | bit(CONTROL_INDEX_L) |
        bit(CONTROL_INDEX_X));
  // A, Down and L clear bits 0, 7 and 9, giving 0x17E. X is not part of KEYINPUT; it clears bit 0
  // of the ARM7 register instead, turning 0x7F into 0x7E.
  EXPECT_EQ(io16(io9(), 0x130), 0x3FF & ~(0x001 | 0x080 | 0x200));
  EXPECT_EQ(io16(io7(), 0x130), io16(io9(), 0x130));
  EXPECT_EQ(io16(io7(), 0x136), 0x7E);

  nds_system.input.touch_status = 1;
  nds_system.input.touch_x = 100;
  nds_system.input.touch_y = 50;
  frame(bit(CONTROL_INDEX_Y) | bit(CONTROL_INDEX_HINGE));
  // From 0x7F, Y clears bit 1 and the touch clears bit 6, leaving 0x3D; the closed lid sets bit 7,
  // so the register reads 0xBD. Bit 0 is back to 1 because X was released.
  EXPECT_EQ(io16(io7(), 0x136), 0x80 | 0x3C | 0x01);
  // Touch positions are scaled by 16 into the converter channels: x 100 becomes 1600 in channel 5
  // and y 50 becomes 800 in channel 1.
  EXPECT_EQ(nds_system.spi_peripherals.touchscreen.channel_data[5], 1600);
  EXPECT_EQ(nds_system.spi_peripherals.touchscreen.channel_data[1], 800);
}

struct keypad_case {
  // Bit 14 enables the interrupt, bit 15 chooses between any and all, and the low bits select keys
  // in KEYINPUT order, so A is 0x0001 and B is 0x0002.
  u16 keycnt;
  u32 buttons;
  // Expected for both CPUs, as each case programs them alike.
  bool fires;
};

TEST_F(InputTest, KeypadInterruptFollowsKeycnt) {
  const u16 select_a = 0x0001, select_ab = 0x0003;
  const keypad_case cases[] = {
    // Bit 15 clear: any selected key.
    {0x4000 | select_a, 0, false},
    {0x4000 | select_a, bit(CONTROL_INDEX_A), true},
    {0x4000 | select_a, bit(CONTROL_INDEX_B), false},
    {0x4000 | select_a, bit(CONTROL_INDEX_A) | bit(CONTROL_INDEX_B), true},
    // Bit 15 set: all selected keys.
    {0xC000 | select_ab, 0, false},
    {0xC000 | select_ab, bit(CONTROL_INDEX_A), false},
    {0xC000 | select_ab, bit(CONTROL_INDEX_A) | bit(CONTROL_INDEX_B), true},
    {0xC000 | select_ab, bit(CONTROL_INDEX_A) | bit(CONTROL_INDEX_B) | bit(CONTROL_INDEX_UP),
     true},
    // Interrupt disabled, or nothing selected.
    {0x8000 | select_ab, bit(CONTROL_INDEX_A) | bit(CONTROL_INDEX_B), false},
    {select_a, bit(CONTROL_INDEX_A), false},
    {0x4000, bit(CONTROL_INDEX_A), false},
    {0xC000, 0, false},
  };
  for (const keypad_case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.keycnt << " " << c.buttons);
    // Both CPUs get the same KEYCNT, a cleared request register (0x214), all sources enabled
    // (0x210) and the master enable set (0x208). Clearing the request in each case matters because
    // it would otherwise still show the keypad bit from an earlier firing case.
    for (u8 *io : {io9(), io7()}) {
      set_io16(io, 0x132, c.keycnt);
      set_io32(io, 0x214, 0);
      set_io32(io, 0x210, 0xFFFFFFFF);
      set_io32(io, 0x208, 1);
    }
    nds_system.cpu_arm9.active_interrupts = 0;
    nds_system.cpu_arm7.active_interrupts = 0;
    frame(c.buttons);
    // The keypad request is bit 12, 0x1000. It must appear both in the request register and in the
    // CPU's active set, which is what the lines below check.
    EXPECT_EQ((io32(io9(), 0x214) & 0x1000) != 0, c.fires);
    EXPECT_EQ((io32(io7(), 0x214) & 0x1000) != 0, c.fires);
    EXPECT_EQ(nds_system.cpu_arm9.active_interrupts, c.fires ? 0x1000u : 0u);
    EXPECT_EQ(nds_system.cpu_arm7.active_interrupts, c.fires ? 0x1000u : 0u);
  }
}

// A keypad request is recorded even while the master enable is off, but it must not become active.
// The stale 0x55 shows that active_interrupts is recomputed and not merely left alone.
TEST_F(InputTest, KeypadInterruptRespectsImeAndStall) {
  set_io16(io9(), 0x132, 0x4001);
  set_io32(io9(), 0x210, 0x1000);
  set_io32(io9(), 0x208, 0);
  nds_system.cpu_arm9.active_interrupts = 0x55;
  frame(bit(CONTROL_INDEX_A));
  EXPECT_EQ(io32(io9(), 0x214), 0x1000u);
  EXPECT_EQ(nds_system.cpu_arm9.active_interrupts, 0u);

  // The request from the first half is still pending and now enabled, so the stalled CPU state is
  // what must keep the active set at zero.
  set_io32(io9(), 0x208, 1);
  nds_system.cpu_arm9.state = ARM_CPU_STATE_GEOMETRY_STALL;
  frame(bit(CONTROL_INDEX_A));
  EXPECT_EQ(nds_system.cpu_arm9.active_interrupts, 0u);
}

// The hinge control means a closed lid, and its release is the opening edge. Two closed frames
// raise nothing, the first open frame sets bit 22 on the ARM7 alone, and a further open frame does
// not set it again once the request is cleared.
TEST_F(InputTest, LidOpeningRaisesOnceOnArm7) {
  set_io32(io7(), 0x208, 1);
  set_io32(io7(), 0x210, 0x400000);
  frame(bit(CONTROL_INDEX_HINGE));
  frame(bit(CONTROL_INDEX_HINGE));
  EXPECT_EQ(io32(io7(), 0x214), 0u);
  frame(0);
  EXPECT_EQ(io32(io7(), 0x214), 0x400000u);
  EXPECT_EQ(nds_system.cpu_arm7.active_interrupts, 0x400000u);
  EXPECT_EQ(io32(io9(), 0x214), 0u);
  set_io32(io7(), 0x214, 0);
  frame(0);
  EXPECT_EQ(io32(io7(), 0x214), 0u);
}

TEST_F(InputTest, PlaybackPressesAOnFrameTen) {
  write_whole_file(dir.file("input_record/GAME.ir"), entry(10, bit(CONTROL_INDEX_A), 0, 0));
  testing::internal::CaptureStdout();
  // No log was chosen explicitly: reset_input finds the recording by the game's name and starts
  // playback.
  reset_input(&nds_system.input);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Playing back input from " + dir.file("input_record/GAME.ir") +
                     " (1 input events).\n"),
            std::string::npos);
  EXPECT_EQ(nds_system.input.log_mode, INPUT_LOG_PLAYBACK);

  for (u32 f = 0; f < 14; f++) {
    SCOPED_TRACE(f);
    ASSERT_EQ(nds_system.frame_number, f);
    update_input(&nds_system.input);  // no host events
    nds_system.frame_number++;
    // The single record is never followed by a release, so A stays down from frame 10 to the end:
    // bit 0 clear turns 0x3FF into 0x3FE.
    u16 expected = (f >= 10) ? 0x3FE : 0x3FF;
    EXPECT_EQ(io16(io9(), 0x130), expected);
    EXPECT_EQ(io16(io7(), 0x130), expected);
  }
}

// A state load moves the frame number: records whose frames were skipped
// take effect at the first frames after the jump, one a frame and in order,
// and the records after them keep their own frames.
TEST_F(InputTest, RecordsSkippedByAFrameJumpStillPlay) {
  write_whole_file(dir.file("input_record/GAME.ir"),
                   entry(10, bit(CONTROL_INDEX_A), 0, 0) + entry(11, 0, 0, 0) +
                       entry(12, bit(CONTROL_INDEX_B), 0, 0) + entry(40, 0, 0, 0));
  testing::internal::CaptureStdout();
  reset_input(&nds_system.input);
  testing::internal::GetCapturedStdout();

  struct step {
    u64 frame;
    u16 keys;
  };
  // Frames 0-5 run, then a load lands on frame 30.
  const step steps[] = {{0, 0x3FF},  {5, 0x3FF},  {30, 0x3FE}, {31, 0x3FF},
                        {32, 0x3FD}, {33, 0x3FD}, {39, 0x3FD}, {40, 0x3FF}};
  // Setting frame_number directly stands in for the state load. At frame 30 the records for 10, 11
  // and 12 are all overdue; they play on frames 30, 31 and 32 as A, nothing and B. B then holds
  // until the last record's own frame, 40.
  for (const step &s : steps) {
    SCOPED_TRACE(s.frame);
    nds_system.frame_number = s.frame;
    update_input(&nds_system.input);
    EXPECT_EQ(io16(io9(), 0x130), s.keys);
  }
  // Four records of 10 bytes were consumed, with none dropped or played twice.
  EXPECT_EQ(nds_system.input.capture_ptr, nds_system.input.capture_buffer + 40);
}

// The host's state during one frame, used both as input for play_script and as what a replay was
// seen to produce.
struct scripted_frame {
  u32 buttons;
  u8 touching;
  u8 x, y;
};

// Covers overlapping keys, a moving touch and a one-frame press. In the touch part f / 3 makes x
// step from 30 to 33 over frames 30 to 39, giving four positions, while y stays at 99. The last
// frames hold nothing, so fake_host ends with no key down.
std::vector<scripted_frame> script() {
  std::vector<scripted_frame> frames(60, scripted_frame{0, 0, 0, 0});
  for (u32 f = 5; f < 20; f++)
    frames[f].buttons = bit(CONTROL_INDEX_A);
  for (u32 f = 12; f < 14; f++)
    frames[f].buttons |= bit(CONTROL_INDEX_R) | bit(CONTROL_INDEX_Y);
  for (u32 f = 30; f < 40; f++)
    frames[f] = {bit(CONTROL_INDEX_UP), 1, static_cast<u8>(20 + (f / 3)), 99};
  frames[50].buttons = bit(CONTROL_INDEX_START);
  return frames;
}

void play_script(const std::vector<scripted_frame> &frames) {
  input_struct &input = nds_system.input;
  for (const scripted_frame &f : frames) {
    fake_host.held = f.buttons;
    // The fake hook supplies just the buttons, so the touch fields are written straight into the
    // input state before the step reads them.
    input.touch_status = f.touching;
    input.touch_x = f.x;
    input.touch_y = f.y;
    update_input(&input);
    nds_system.frame_number++;
  }
}

TEST_F(InputTest, RecordingThenReplayingGivesTheSameFile) {
  const std::vector<scripted_frame> frames = script();
  std::string first = dir.file("first.ir");
  testing::internal::CaptureStdout();
  input_log_record(&nds_system.input, first.c_str());
  reset_input(&nds_system.input);
  play_script(frames);
  input_log_close(&nds_system.input);

  // A held key is recorded when pressed and when released; the touch moves
  // add one record per change of position.
  std::string recorded = read_whole_file(first);
  EXPECT_EQ(recorded.size() % 10, 0u);
  // Frames 0 to 4 change nothing and leave no record, so the file opens with the press on frame 5.
  EXPECT_EQ(recorded.substr(0, 10), entry(5, bit(CONTROL_INDEX_A), 0, 0));
  // Eleven records: A down and up at 5 and 20, R with Y down and up at 12 and 14, touch positions
  // at 30, 33, 36 and 39, the touch release at 40, and Start down and up at 50 and 51.
  EXPECT_EQ(recorded.size() / 10, 2u + 2u + 4u + 1u + 2u);
  EXPECT_EQ(memcmp(nds_system.input.capture_buffer, recorded.data(), recorded.size()), 0);

  // Play it back with no host input and watch what the machine saw.
  memset(&nds_system.input, 0, sizeof(nds_system.input));
  // The input state starts from zero again so that nothing from the recording run can stand in for
  // data read from the file. fake_host has no key held and none pending, so any button seen below
  // comes from playback.
  initialize_input(&nds_system.input, &nds_system);
  input_log_playback(&nds_system.input, first.c_str());
  reset_input(&nds_system.input);
  // Records carry absolute frame numbers, and the recording began at frame 0, so the replay must
  // begin there as well.
  nds_system.frame_number = 0;
  std::vector<scripted_frame> seen;
  for (u32 f = 0; f < frames.size(); f++) {
    update_input(&nds_system.input);
    nds_system.frame_number++;
    const input_struct &input = nds_system.input;
    seen.push_back({input.button_status, input.touch_status,
                    static_cast<u8>(input.touch_x), static_cast<u8>(input.touch_y)});
  }
  for (u32 f = 0; f < frames.size(); f++) {
    SCOPED_TRACE(f);
    EXPECT_EQ(seen[f].buttons, frames[f].buttons);
    EXPECT_EQ(seen[f].touching, frames[f].touching);
    // Coordinates have no meaning without a touch, so they are compared just for frames where the
    // script touches.
    if (frames[f].touching) {
      EXPECT_EQ(seen[f].x, frames[f].x);
      EXPECT_EQ(seen[f].y, frames[f].y);
    }
  }

  // Recording what playback produced gives the same bytes.
  std::string second = dir.file("second.ir");
  memset(&nds_system.input, 0, sizeof(nds_system.input));
  initialize_input(&nds_system.input, &nds_system);
  input_log_record(&nds_system.input, second.c_str());
  reset_input(&nds_system.input);
  nds_system.frame_number = 0;
  // The replayed states now act as the host. Equal bytes show that recording and playback agree on
  // both the frame and the content of every record.
  play_script(seen);
  input_log_close(&nds_system.input);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_whole_file(second), recorded);
}

// Starting at 524260, the press is stored and moves the pointer to 524270. The release then finds
// no room under the limit and is not stored, yet last_button_status still follows it to 0, so the
// live input keeps working.
TEST_F(InputTest, RecordingStopsAtItsLimit) {
  input_struct &input = nds_system.input;
  input.capture_ptr = input.capture_buffer + 524260;
  frame(bit(CONTROL_INDEX_A));
  EXPECT_EQ(input.capture_ptr, input.capture_buffer + 524270);
  frame(0);
  EXPECT_EQ(input.capture_ptr, input.capture_buffer + 524270);
  EXPECT_EQ(input.last_button_status, 0u);
}

TEST_F(InputTest, PlaybackStaysInsideWhatWasLoaded) {
  // An over-long recording whose records match every frame; the stale
  // records behind the loaded part would match too.
  input_struct &input = nds_system.input;
  // Fills the buffer with stale records that press B on their own frame, so reading past the
  // loaded part would match and move the pointer.
  for (u32 i = 0; i < INPUT_CAPTURE_BUFFER_SIZE / 10; i++) {
    std::string e = entry(i, bit(CONTROL_INDEX_B), 0, 0);
    memcpy(input.capture_buffer + i * 10, e.data(), 10);
  }
  std::string file;
  // 60000 records make 600000 bytes, more than is loaded; the message below reports 52423 of them,
  // or 524230 bytes.
  for (u32 i = 0; i < 60000; i++)
    file += entry(i, (i & 1) ? bit(CONTROL_INDEX_A) : 0, 0, 0);
  write_whole_file(dir.file("long.ir"), file);

  testing::internal::CaptureStdout();
  input_log_playback(&input, dir.file("long.ir").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(52423 input events).\n"), std::string::npos);
  reset_input(&input);

  // The last loaded record is for frame 52422, so these frames run 17 past it. Checking the
  // pointer on each one stops the test at the first step that goes too far.
  for (u32 f = 0; f < 52440; f++) {
    update_input(&input);
    nds_system.frame_number++;
    ASSERT_LE(input.capture_ptr, input.capture_buffer + 524230) << f;
  }
  EXPECT_EQ(input.capture_ptr, input.capture_buffer + 524230);
}

// The 7 leftover bytes hold the full number of frame 1 and most of a release. If they were played,
// A would go up on the second step; A still down and a pointer at 10 show that just the whole
// record counted.
TEST_F(InputTest, PartialTrailingRecordIsNotPlayed) {
  write_whole_file(dir.file("short.ir"),
                   entry(0, bit(CONTROL_INDEX_A), 0, 0) + entry(1, 0, 0, 0).substr(0, 7));
  testing::internal::CaptureStdout();
  input_log_playback(&nds_system.input, dir.file("short.ir").c_str());
  testing::internal::GetCapturedStdout();
  reset_input(&nds_system.input);
  update_input(&nds_system.input);
  nds_system.frame_number++;
  update_input(&nds_system.input);
  EXPECT_EQ(nds_system.input.button_status, bit(CONTROL_INDEX_A));
  EXPECT_EQ(nds_system.input.capture_ptr, nds_system.input.capture_buffer + 10);
}

TEST_F(InputTest, CrashWritesWhatWasRecorded) {
  // No log is selected and no GAME.ir exists, yet changes still collect in the capture buffer,
  // which is what the crash writer saves.
  reset_input(&nds_system.input);
  play_script(script());
  size_t size = nds_system.input.capture_ptr - nds_system.input.capture_buffer;
  ASSERT_GT(size, 0u);
  input_log_write_crash(&nds_system.input);
  std::string crash = read_whole_file(dir.file("input_capture_crash.ir"));
  // The file must stop at capture_ptr; the unused rest of the buffer does not belong in it.
  EXPECT_EQ(crash, std::string(reinterpret_cast<char *>(nds_system.input.capture_buffer), size));
}

TEST_F(InputTest, HotkeysActOnceWhileHeld) {
  config_struct &config = nds_system.config;
  input_struct &input = nds_system.input;

  fake_host.held = bit(CONTROL_INDEX_FAST_FORWARD) | bit(CONTROL_INDEX_SWAP_SCREENS) |
                        bit(CONTROL_INDEX_SWAP_ORIENTATION_A) |
                        bit(CONTROL_INDEX_SWAP_ORIENTATION_B) |
                        bit(CONTROL_INDEX_DEBUG_BREAK_ARM9) | bit(CONTROL_INDEX_A);
  update_input(&input);
  EXPECT_EQ(config.fast_forward, 1u);
  EXPECT_EQ(config.screen_swap, 1u);
  // The two orientation keys pressed together take the setting from 0 to 3.
  EXPECT_EQ(config.screen_orientation, 3u);
  // The ARM9 break control puts that CPU alone into stepping; the ARM7 keeps running.
  EXPECT_EQ(nds_system.cpu_arm9.debug.mode, DEBUG_STEP);
  EXPECT_EQ(nds_system.cpu_arm7.debug.mode, DEBUG_RUN);
  EXPECT_EQ(input.button_status, bit(CONTROL_INDEX_A));  // hotkeys consumed
  EXPECT_EQ(io16(io9(), 0x130), 0x3FE);

  // Held, the host sends no new event: the consumed bits stay clear.
  update_input(&input);
  EXPECT_EQ(config.fast_forward, 1u);
  EXPECT_EQ(config.screen_swap, 1u);

  // Released and pressed again: acts again.
  fake_host.held = 0;
  // A step with nothing held is needed between the presses; without it the fake host would see no
  // change in the fast-forward bit and report no second press.
  update_input(&input);
  fake_host.held = bit(CONTROL_INDEX_FAST_FORWARD);
  update_input(&input);
  EXPECT_EQ(config.fast_forward, 0u);
}

// Over three held frames the save bit is consumed by the first step, while the log bit stays in
// button_status and acts every time. That gives three log lines and one save.
TEST_F(InputTest, SaveStateOnceLogEveryFrame) {
  input_struct &input = nds_system.input;
  testing::internal::CaptureStdout();
  fake_host.held = bit(CONTROL_INDEX_SAVE_STATE) | bit(CONTROL_INDEX_LOG_TRANSLATION);
  update_input(&input);
  update_input(&input);
  update_input(&input);
  std::string out = testing::internal::GetCapturedStdout();
  std::string log_line = "Logging recompiled block information to " +
                         dir.file("profiles/GAME_translation_post.txt") + ".\n";
  size_t logs = 0;
  for (size_t at = out.find(log_line); at != std::string::npos; at = out.find(log_line, at + 1))
    logs++;
  EXPECT_EQ(logs, 3u);
  EXPECT_EQ(input.button_status, bit(CONTROL_INDEX_LOG_TRANSLATION));
  // Every save announces the file it writes.
  size_t saves = 0;
  for (size_t at = out.find("Saving state to"); at != std::string::npos;
       at = out.find("Saving state to", at + 1))
    saves++;
  EXPECT_EQ(saves, 1u);
}

TEST_F(InputTest, FailedStateLoadStillUpdatesKeys) {
  input_struct &input = nds_system.input;
  // The breakpoint mode must give way to stepping even though the fresh scratch directory has no
  // state to load.
  nds_system.cpu_arm7.debug.mode = DEBUG_LOAD_STATE_BREAKPOINT;
  nds_system.cpu_arm9.debug.instruction_count = 0x1234;
  testing::internal::CaptureStdout();
  fake_host.held = bit(CONTROL_INDEX_LOAD_STATE) | bit(CONTROL_INDEX_B);
  update_input(&input);
  std::string out = testing::internal::GetCapturedStdout();
  // The count is printed in hexadecimal, so 0x1234 appears as 1234.
  EXPECT_NE(out.find("load state @ 1234, 0 in.\n"), std::string::npos);
  EXPECT_EQ(nds_system.cpu_arm7.debug.mode, DEBUG_STEP);
  EXPECT_EQ(input.button_status, bit(CONTROL_INDEX_B));
  // The load control is consumed, but B pressed on the same frame still reaches the register: bit
  // 1 clear gives 0x3FD.
  EXPECT_EQ(io16(io9(), 0x130), 0x3FD);
}

TEST_F(InputTest, QuitHotkeyExitsWithStatusZero) {
  fake_host.held = bit(CONTROL_INDEX_QUIT);
  // EXPECT_EXIT runs the step in a child process, so the quit ends that child and not the test
  // program.
  EXPECT_EXIT(update_input(&nds_system.input), testing::ExitedWithCode(0), "");
}

}  // namespace
