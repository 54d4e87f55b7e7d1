// Sound from guest programs to the ALSA output, heard through the `file`
// plugin: a program of ours keys a square wave and a PCM16 sample, the demo
// plays its tone; the output's priming, hand-off and pause flag, the
// microphone read from "hw:0,1", and a machine without an output device.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alsa_file_config.h"
#include "fake_pacing.h"
#include "headless_runner.h"
#include "memory_support.h"
#include "scratch_directory.h"
#include "system.h"
#include "../guest/include/kelvash_guest_result.h"

namespace {

const std::string build_directory = KELVASH_BINARY_DIR;
alsa_file_config alsa_config;

struct stereo_frames {
  std::vector<s16> left, right;
};

audio_struct *audio() { return &nds_system.spu.audio; }

// Closes the output so that the plugin writes everything, reads what was
// played and opens the output again (which starts a new file).
stereo_frames take_played_frames() {
  audio_exit(audio());
  std::string bytes = read_whole_file(alsa_config.output_path);
  stereo_frames frames;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    frames.left.push_back((s16)((u8)bytes[i] | ((u8)bytes[i + 1] << 8)));
    frames.right.push_back((s16)((u8)bytes[i + 2] | ((u8)bytes[i + 3] << 8)));
  }
  testing::internal::CaptureStdout();
  initialize_audio(audio());
  testing::internal::GetCapturedStdout();
  return frames;
}

// Frames at which the wave goes from its low to its high level.
std::vector<size_t> rising_edges(const std::vector<s16> &wave, size_t first, size_t end, s16 high) {
  std::vector<size_t> edges;
  for (size_t i = first + 1; i < end; i++)
    if (wave[i] == high && wave[i - 1] != high) edges.push_back(i);
  return edges;
}

size_t first_nonzero(const std::vector<s16> &wave) {
  size_t i = 0;
  while (i < wave.size() && wave[i] == 0) i++;
  return i;
}

std::string microphone_pattern() {
  std::string bytes;
  for (u32 i = 0; i < 4096; i++) {
    s16 left = (s16)(i * 13 - 20000), right = (s16)(i * 5);
    for (s16 value : {left, right}) {
      bytes.push_back((char)(value & 0xFF));
      bytes.push_back((char)((u16)value >> 8));
    }
  }
  return bytes;
}

class SoundOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!alsa_config.home.empty()) return;
    alsa_config = alsa_use_file_config(microphone_pattern());
    std::string directory = headless_temporary_directory();
    ASSERT_TRUE(headless_prepare_bios_directory(directory));
    headless_initialize(directory);
  }
};

// Without an output device nothing is written, pacing is told the buffer is
// fine (so that it sleeps) and the microphone drain ends at once.
TEST(SoundOutputWithoutDevice, NothingIsUsedAndTheBufferStateIsOk) {
  std::string output;
  int status = run_in_child(
    [] {
      std::string home = headless_temporary_directory();
      write_whole_file(home + "/.asoundrc", "pcm.!default { type hw card 77 }\n");
      setenv("HOME", home.c_str(), 1);
      snd_config_update_free_global();
      static audio_struct audio;
      audio.output_frequency = 44100;
      audio.enable_capture = 1;
      initialize_audio(&audio);
      audio.buffer_index = 2000;
      audio_synchronous_update(&audio, 0, 1);
      if (audio.buffer_index != 0) return 2;
      if (audio_buffer_state(&audio) != AUDIO_BUFFER_STATE_OK) return 3;
      audio_buffer_force_feed(&audio);
      audio_capture_flush(&audio);
      audio_exit(&audio);
      return 0;
    },
    &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("ERROR: Audio device failed to open ("), std::string::npos) << output;
}

TEST_F(SoundOutput, OpeningPrimesAQuarterPeriodOfSilence) {
  take_played_frames();
  EXPECT_EQ(audio()->output_frequency, 44100u);
  EXPECT_EQ(audio()->playback_buffer_size, 2048u);
  stereo_frames frames = take_played_frames();
  EXPECT_EQ(frames.left.size(), 512u);
  EXPECT_EQ(first_nonzero(frames.left), 512u);
}

TEST_F(SoundOutput, ProgramPlaysItsSquareWaveAndItsSample) {
  // The file plugin's device is always empty: pacing must not feed it.
  fake_pacing_guard pacing(0);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/sound_channels.nds"), 0);
  headless_reset(1);
  take_played_frames();
  headless_run_frames(40);
  u32 block = KELVASH_RESULT_ARM7_ADDRESS;
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), 2u);
  u32 sample_address = headless_load32(&nds_system.cpu_arm9, block + 32);
  u32 sample_values = headless_load32(&nds_system.cpu_arm9, block + 36);
  ASSERT_EQ(sample_values, 1024u);
  stereo_frames frames = take_played_frames();

  // The square wave: on the right alone at half volume (pan 64), low first.
  size_t start = first_nonzero(frames.right);
  ASSERT_LT(start + 20000, frames.right.size());
  EXPECT_EQ(frames.right[start], -16384);
  for (size_t i = start; i < frames.right.size(); i++)
    ASSERT_TRUE(frames.right[i] == 16383 || frames.right[i] == -16384) << i;
  std::vector<size_t> edges = rising_edges(frames.right, start, frames.right.size(), 16383);
  ASSERT_GE(edges.size(), 100u);
  double period = double(edges.back() - edges.front()) / double(edges.size() - 1);
  double expected_period = 8.0 * 44100.0 * 4763.0 / 16756991.0;
  EXPECT_NEAR(period, expected_period, 0.05);
  size_t high = 0;
  for (size_t i = edges.front(); i < edges.back(); i++) high += frames.right[i] == 16383;
  EXPECT_NEAR(double(high) / double(edges.back() - edges.front()), 0.5, 0.01);

  // The sample: what the left channel holds beyond the square wave, each of
  // its values in order at the channel's step, then nothing.
  u64 step = (16756991ull << 32) / (44100ull * 381);
  u64 position = 0;
  size_t frame = start;
  for (; (position >> 32) < sample_values; frame++, position += step) {
    u32 address = sample_address + 2 * (u32)(position >> 32);
    u32 word = headless_load32(&nds_system.cpu_arm7, address & ~3u);
    s16 value = (s16)(word >> ((address & 2) * 8));
    ASSERT_EQ(frames.left[frame] - frames.right[frame], value) << frame - start;
  }
  for (size_t i = frame; i < frame + 2000; i++)
    ASSERT_EQ(frames.left[i], frames.right[i]) << i;
}

// Runs whole frames until the ARM7's result block leaves RUNNING (or
// reports `progress`), at most `limit`; returns its status.
u32 run_arm7_until(u32 limit, u32 progress = 0) {
  u32 block = KELVASH_RESULT_ARM7_ADDRESS;
  for (u32 frame = 0; frame < limit; frame++) {
    headless_run_frames(1);
    u32 status = headless_load32(&nds_system.cpu_arm9, block + 4);
    if (headless_load32(&nds_system.cpu_arm9, block) != KELVASH_RESULT_MAGIC) continue;
    if (status != 1 || (progress && headless_load32(&nds_system.cpu_arm9, block + 12) == progress))
      return status;
  }
  return headless_load32(&nds_system.cpu_arm9, block + 4);
}

std::string arm7_values() {
  u32 block = KELVASH_RESULT_ARM7_ADDRESS;
  std::string text;
  u32 count = std::min(headless_load32(&nds_system.cpu_arm9, block + 28), 56u);
  char word[16];
  for (u32 i = 0; i < count; i++) {
    snprintf(word, sizeof word, " %x", headless_load32(&nds_system.cpu_arm9, block + 32 + 4 * i));
    text += word;
  }
  return text;
}

// The capture units checked by the guest program itself, value by value
// against GBATEK's formulas (guest/programs/sound_capture.c): every one of
// its checks runs and holds.
TEST_F(SoundOutput, CaptureUnitsWriteWhatTheFormulasGive) {
  fake_pacing_guard pacing(0);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/sound_capture.nds"), 0);
  headless_reset(1);
  memset(nds_system.memory.main_ram + KELVASH_RESULT_MAIN_RAM_OFFSET(KELVASH_RESULT_ARM7_ADDRESS),
         0, sizeof(kelvash_result_struct));
  u32 status = run_arm7_until(400);
  u32 block = KELVASH_RESULT_ARM7_ADDRESS;
  EXPECT_EQ(status, (u32)KELVASH_RESULT_PASS)
      << headless_load32(&nds_system.cpu_arm9, block + 20) << " checks failed, first "
      << headless_load32(&nds_system.cpu_arm9, block + 24) << "; values" << arm7_values();
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 16), 47u);
}

// One constant value per side over `frames` (after the priming and a
// margin): all of them equal to `left` / `right`.
void expect_constant_output(const stereo_frames &frames, s16 left, s16 right, u32 setup) {
  ASSERT_GT(frames.left.size(), 512u + 64 + 1000) << setup;
  for (size_t i = 512 + 64; i < frames.left.size(); i++) {
    ASSERT_EQ(frames.left[i], left) << "set-up " << setup << " frame " << i;
    ASSERT_EQ(frames.right[i], right) << "set-up " << setup << " frame " << i;
  }
}

// SOUNDCNT at the output (guest/programs/sound_control.c): master enable,
// master volume from the next sample on, each side's source and channels
// 1 and 3 kept out of the mixer; then a square wave whose frequency is
// 16,756,991 / (8 x 2000) Hz within 0.01 %.
TEST_F(SoundOutput, SoundControlRoutesEnablesAndScalesTheOutput) {
  fake_pacing_guard pacing(0);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/sound_control.nds"), 0);
  headless_reset(1);
  u8 *mailbox = nds_system.memory.main_ram + 0x320000;
  memset(mailbox, 0, 4);
  // Expected sides: levels at full volume, halved by pan 64 or master 64.
  const s16 expected[6][2] = {{0, 0},           {0x2000, 0x1000},          {0x1000, 0x0800},
                              {0x0400, 0x0200}, {0x0600, 0x1000},          {0x1600, 0x1600}};
  for (u32 setup = 0; setup < 7; setup++) {
    ASSERT_EQ(run_arm7_until(60, setup + 1), 1u) << setup;
    ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, KELVASH_RESULT_ARM7_ADDRESS + 12), setup + 1);
    take_played_frames();
    headless_run_frames(setup < 6 ? 4 : 70);
    stereo_frames frames = take_played_frames();
    if (setup < 6) {
      expect_constant_output(frames, expected[setup][0], expected[setup][1], setup);
    } else {
      std::vector<size_t> edges = rising_edges(frames.left, 600, frames.left.size(), 32767);
      ASSERT_GE(edges.size(), 1000u);
      double period = double(edges.back() - edges.front()) / double(edges.size() - 1);
      double frequency = 44100.0 / period;
      double expected_frequency = 33513982.0 / 2 / (8 * 2000);
      EXPECT_NEAR(frequency / expected_frequency, 1.0, 0.0001) << frequency;
    }
    u32 next = setup + 1;
    memcpy(mailbox, &next, 4);
  }
  EXPECT_EQ(run_arm7_until(10), (u32)KELVASH_RESULT_PASS);
}

// FNV-1a over the frames' values, left then right, from `first` on.
u32 checksum_frames(const stereo_frames &frames, size_t first, size_t count) {
  u32 hash = 2166136261u;
  for (size_t i = first; i < first + count; i++)
    for (s16 value : {frames.left[i], frames.right[i]})
      for (u32 byte : {(u32)value & 0xFF, ((u32)value >> 8) & 0xFF}) hash = (hash ^ byte) * 16777619u;
  return hash;
}

// Checks that capture memory holds, at each position, the value of the last
// output frame the unit wrote there: the unit starts with the channels, at
// the first sounding frame, and advances by its channel's step each frame.
void expect_capture_holds_output(const std::vector<s16> &wave, size_t start, u32 timer,
                                 u32 address, u32 positions, bool eight_bit) {
  u64 step = (16756991ull << 32) / (44100ull * timer);
  std::vector<s32> expected(positions, -1);
  u64 offset = 0;
  for (size_t frame = start; frame < wave.size(); frame++) {
    u32 position = (u32)(offset >> 32);
    // 8-bit: the upper byte, towards zero when the lower byte's top bit is set.
    s32 value = wave[frame];
    s32 byte = (value >> 8) + (value < 0 && (value & 0x80) ? 1 : 0);
    expected[position] = eight_bit ? (u8)byte : (u16)value;
    offset += step;
    if ((offset >> 32) >= positions) offset -= (u64)positions << 32;
  }
  for (u32 p = 0; p < positions; p++) {
    ASSERT_GE(expected[p], 0) << p;
    u32 byte_address = address + (eight_bit ? p : 2 * p);
    u32 word = headless_load32(&nds_system.cpu_arm9, byte_address & ~3u);
    u32 value = eight_bit ? (word >> ((byte_address & 3) * 8)) & 0xFF
                          : (word >> ((byte_address & 2) * 8)) & 0xFFFF;
    ASSERT_EQ(value, (u32)expected[p]) << "position " << p;
  }
}

// The sound benchmark's program: sixteen looping channels of every format
// and both capture units. Its mixed output is pinned by a checksum (the
// mixer's kernels must keep it exact), every channel keeps sounding, and
// each capture unit's memory holds its side of that output.
TEST_F(SoundOutput, SoundBenchmarkPlaysEveryChannelAndCapturesTheMix) {
  fake_pacing_guard pacing(0);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/bench_sound.nds"), 0);
  headless_reset(1);
  take_played_frames();
  headless_run_frames(30);
  u32 block = KELVASH_RESULT_ARM7_ADDRESS;
  ASSERT_EQ(headless_load32(&nds_system.cpu_arm9, block + 4), 2u);
  EXPECT_EQ(headless_load32(&nds_system.cpu_arm9, block + 32 + 12), 0xFFFFu);
  u32 capture0 = headless_load32(&nds_system.cpu_arm9, block + 32 + 4);
  u32 capture1 = headless_load32(&nds_system.cpu_arm9, block + 32 + 8);
  for (u32 c = 0; c < 16; c++) {
    EXPECT_TRUE(nds_system.spu.channels[c].active) << c;
    EXPECT_NE(nds_system.memory.arm7_io_registers[0x400 + 16 * c + 3] & 0x80, 0) << c;
  }
  EXPECT_EQ(nds_system.memory.arm7_io_registers[0x400 + ARM7_IO_SNDCAP0CNT], 0x80);
  EXPECT_EQ(nds_system.memory.arm7_io_registers[0x400 + ARM7_IO_SNDCAP1CNT], 0x88);
  stereo_frames frames = take_played_frames();

  size_t start = std::min(first_nonzero(frames.left), first_nonzero(frames.right));
  ASSERT_GE(start, 512u);
  ASSERT_GE(frames.left.size(), start + 20 * 735);
  EXPECT_EQ(checksum_frames(frames, start, 20 * 735), 0xFD106B39u);
  expect_capture_holds_output(frames.left, start, 762, capture0, 1024, false);
  // 512 words: 1024 values of 16 bits, 2048 of 8 bits.
  expect_capture_holds_output(frames.right, start, 1524, capture1, 2048, true);
}

TEST_F(SoundOutput, DemoPlaysItsTone) {
  // The file plugin's device is always empty: pacing must not feed it.
  fake_pacing_guard pacing(0);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/demo.nds"), 0);
  headless_reset(1);
  take_played_frames();
  headless_run_frames(40);
  stereo_frames frames = take_played_frames();
  size_t start = first_nonzero(frames.right);
  ASSERT_LT(start, frames.right.size());
  size_t end = frames.right.size();
  while (end > start && frames.right[end - 1] == 0) end--;
  // Volume 64 at pan 64 on both sides; 30 frames of the 60 Hz display.
  for (size_t i = start; i < end; i++) {
    ASSERT_TRUE(frames.right[i] == 8191 || frames.right[i] == -8192) << i << " " << frames.right[i] << " " << start << " " << end;
    ASSERT_EQ(frames.left[i], frames.right[i]) << i;
  }
  EXPECT_NEAR(double(end - start), 30 * 737.0, 737.0);
  std::vector<size_t> edges = rising_edges(frames.right, start, end, 8191);
  ASSERT_GE(edges.size(), 100u);
  double period = double(edges.back() - edges.front()) / double(edges.size() - 1);
  EXPECT_NEAR(period, 8.0 * 44100.0 * 4774.0 / 16756991.0, 0.05);
}

TEST_F(SoundOutput, MicrophoneReadsTheCaptureDevice) {
  testing::internal::CaptureStdout();
  initialize_audio_capture(audio());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("ALSA capture: requested rate of 44100, got 44100."), std::string::npos)
    << printed;
  audio()->buffer_index = 2 * 300;
  audio_synchronous_update(audio(), 1, 1);
  EXPECT_EQ(audio()->buffer_index, 0u);
  for (u32 i = 0; i < 300; i++) {
    ASSERT_EQ(audio()->capture_buffer[2 * i], (s16)(i * 13 - 20000)) << i;
    ASSERT_EQ(audio()->capture_buffer[2 * i + 1], (s16)(i * 5)) << i;
  }
  spu_struct *spu = &nds_system.spu;
  spu->capture_cycles = nds_system.global_cycles;
  EXPECT_EQ(spu_get_microphone_sample(spu, nds_system.global_cycles), -20000);
  // A device that always has input does not hold the drain for ever.
  audio_capture_flush(audio());
  close_audio_capture();
}

// The vertical blank that finds the microphone requested opens the device,
// marks it capturing and reads the frame's worth of input at once.
TEST_F(SoundOutput, VerticalBlankOpensAndReadsARequestedMicrophone) {
  fake_pacing_guard pacing(0);
  ASSERT_EQ(headless_load_game(build_directory + "/guest/sound_channels.nds"), 0);
  headless_reset(1);
  memset(audio()->capture_buffer, 0x55, 4 * 400);
  nds_system.microphone_status = 1;
  testing::internal::CaptureStdout();
  headless_run_frames(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(nds_system.microphone_status, 2);
  for (u32 i = 0; i < 300; i++)
    ASSERT_EQ(audio()->capture_buffer[2 * i], (s16)(i * 13 - 20000)) << i;
  nds_system.microphone_status = 0;
  close_audio_capture();
}

TEST_F(SoundOutput, NestedPausesRestoreTheOuterState) {
  audio_unpause(audio());
  EXPECT_EQ(audio_pause(audio()), 0u);
  EXPECT_EQ(audio_pause(audio()), 1u);
  audio_revert_pause_state(audio(), 1);
  EXPECT_EQ(audio()->pause_state, 1);
  audio_revert_pause_state(audio(), 0);
  EXPECT_EQ(audio()->pause_state, 0);
}

}  // namespace
