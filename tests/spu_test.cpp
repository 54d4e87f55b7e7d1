// The sound unit and its mixer on the test machine's memory: tables, volume,
// pan and step, ADPCM against an IMA reference decoder written here, the
// render timing, the save-state section, the end rules of every format,
// saturation, capture, and the NEON kernels against their C++ twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "alsa_file_config.h"
#include "arm/spu_arm_neon.h"
#include "mem_file.h"
#include "memory_support.h"
#include "system.h"

namespace {

// These three accessors point into the one global nds_system, so whatever a test leaves in RAM or
// in the sound unit is still there for the next one. SetUp clears the sound registers and the
// unit, but not main RAM, so tests write the sample data they need themselves.
spu_struct *spu() { return &nds_system.spu; }
u8 *io() { return nds_system.memory.arm7_io_registers; }
u8 *main_ram() { return nds_system.memory.main_ram; }

// Stores byte by byte, low byte first, so the result depends on neither the host's byte order nor
// the alignment of the offset. Bits above 15 are dropped.
void write16(u8 *base, u32 offset, u32 value) {
  base[offset] = (u8)value;
  base[offset + 1] = (u8)(value >> 8);
}

// Two little-endian halves, low one first: 0x02001000 becomes the bytes 00 10 00 02.
void write32(u8 *base, u32 offset, u32 value) {
  write16(base, offset, value & 0xFFFF);
  write16(base, offset + 2, value >> 16);
}

// Fields of the 32-bit channel control word: start/busy is bit 31, format bits 29-30, loop bit 27,
// duty bits 24-26 and pan bits 16-22. Tests OR in the volume (bits 0-6), divider (bits 8-9) and
// hold (bit 15) as plain numbers. The macros do not mask their argument, so a format of 4 would
// spill into the start bit.
#define CNT_START 0x80000000u
#define CNT_LOOP 0x08000000u
#define CNT_FORMAT(f) ((u32)(f) << 29)
#define CNT_PAN(p) ((u32)(p) << 16)
#define CNT_DUTY(d) ((u32)(d) << 24)

// Writes a channel's registers and keys it on when the start bit is set.
void program_channel(u32 c, u32 cnt, u32 sad, u32 tmr, u32 pnt, u32 len) {
  // A channel has 16 bytes of registers, starting 0x400 into the I/O area: channel 9 sits at
  // 0x490.
  u32 base = 0x400 + 16 * c;
  write32(io(), base + 4, sad);
  write16(io(), base + 8, tmr);
  write16(io(), base + 10, pnt);
  write32(io(), base + 12, len);
  write32(io(), base, cnt);
  // The writes above are plain memory stores that run no register handler, so the unit has to be
  // told by hand that step and volume are stale.
  spu()->channels[c].dirty_bits = SPU_DIRTY_FREQUENCY_STEP | SPU_DIRTY_VOLUME_MULTIPLIER;
  // Key-on comes after the registers are filled in, since it takes the channel's set-up from them.
  // Without the start bit nothing is keyed on or off, which is why tests that reuse a channel also
  // clear its active flag themselves.
  if (cnt & CNT_START) spu_key_on(spu(), c);
}

// Brings a channel's settings up to date and then forces its step.
void force_step(u32 c, u64 step) {
  // The update has to come first: it computes the step from the timer and clears the dirty bits.
  // With the bits still set, a later update would replace the forced step. Steps are 32.32 fixed
  // point, so 1 << 32 advances one sample per output frame.
  spu_update_channel_settings(spu(), &spu()->channels[c]);
  spu()->channels[c].frequency_step = step;
}

// Renders `frames` frames through the mixer and returns the s16 output.
std::vector<s16> render(u32 frames) {
  // Room for SPU_RENDER_BUFFER_FRAMES stereo pairs and 16 spare values; a larger frame count would
  // overrun both buffers.
  std::vector<s32> buffer(SPU_RENDER_BUFFER_FRAMES * 2 + 16);
  std::vector<s16> output(SPU_RENDER_BUFFER_FRAMES * 2 + 16);
  spu_clear_samples(buffer.data(), frames);
  spu_render_samples(spu(), buffer.data(), frames);
  // The clamp counts single values, not frames, hence the doubling. It drops the 12 fraction bits
  // that the volume multipliers add (4096 is full volume) and saturates to 16 bits.
  spu_clamp_block(output.data(), buffer.data(), frames * 2);
  output.resize(frames * 2);
  return output;
}

// The IMA ADPCM decoder as the format documents it, with the console's
// range of -32767 to 32767.
struct ima_reference {
  // Decoder state carried from nibble to nibble: the last output value, and the position in the
  // step table, 0 to 88. The starting index is used without a clamp, so a header decoded here must
  // hold at most 88.
  s32 sample;
  s32 index;
  // Bits 0-2 of the nibble are the magnitude and bit 3 is the sign. The sample is computed with
  // the current step, and only then does the index move for the next nibble.
  s16 next(u32 nibble) {
    static const s16 steps[89] = {
      7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
      25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
      88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
      307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
      1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
      3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
      12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    static const s32 index_change[16] = {-1, -1, -1, -1, 2, 4, 6, 8,
                                         -1, -1, -1, -1, 2, 4, 6, 8};
    s32 step = steps[index];
    // The eighth of a step is added for magnitude 0 as well, and the terms are shifted down
    // separately, so their fractions are lost one by one. Step 7 with nibble 7 gives 0 + 7 + 3 + 1
    // = 11.
    s32 difference = step >> 3;
    if (nibble & 4) difference += step;
    if (nibble & 2) difference += step >> 1;
    if (nibble & 1) difference += step >> 2;
    sample += (nibble & 8) ? -difference : difference;
    if (sample > 32767) sample = 32767;
    if (sample < -32767) sample = -32767;
    // Small magnitudes (0-3) lower the step by one entry and large ones raise it by 2 to 8,
    // whatever the sign. The clamp keeps the next table read inside its 89 entries.
    index += index_change[nibble];
    if (index < 0) index = 0;
    if (index > 88) index = 88;
    return (s16)sample;
  }
};

// Decodes `nibbles` samples of the ADPCM data at main RAM offset `offset`
// (header first) with the reference decoder.
std::vector<s16> reference_decode(u32 offset, u32 nibbles) {
  // The four header bytes are a signed 16-bit predictor, the step index in the low seven bits of
  // the third byte, and a byte that is not used here.
  u8 *data = main_ram() + offset;
  ima_reference decoder = {(s16)(data[0] | (data[1] << 8)), data[2] & 0x7F};
  std::vector<s16> samples;
  // Data begins at byte 4, and the low nibble of a byte is the earlier sample: samples 0 and 1 are
  // the low and high halves of byte 4.
  for (u32 i = 0; i < nibbles; i++)
    samples.push_back(decoder.next((data[4 + i / 2] >> ((i & 1) * 4)) & 0xF));
  return samples;
}

// A fixed seed gives the same bytes on each run. An ADPCM header inside the range becomes random
// too, so callers then overwrite its index byte (offset 2) with a value inside the step table.
void fill_random(u32 offset, u32 size, u32 seed) {
  std::mt19937 random(seed);
  for (u32 i = 0; i < size; i++) main_ram()[offset + i] = (u8)random();
}

// Boots the test machine once for the whole suite and returns the sound unit to a known state
// before each test.
class Spu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    // The machine is global, so a second pass over the suite in the same process, as with repeated
    // runs, must not start it again.
    if (started) return;
    started = true;
    alsa_use_file_config();
    // Keeps the start-up messages out of the test output; the matching call at the end stops the
    // capture and discards the text.
    testing::internal::CaptureStdout();
    ASSERT_EQ(start_test_machine(make_test_root_with_free_bios()), 0);
    initialize_spu(spu(), &nds_system);
    testing::internal::GetCapturedStdout();
  }
  void SetUp() override {
    // 0x120 bytes cover the 16 channels (0x100) and the control and capture registers after them.
    // They are cleared before the reset so that no old start bit is left.
    memset(io() + 0x400, 0, 0x120);
    reset_spu(spu());
    // Master volume 127 in the low byte, and the master enable, bit 15, in the next one.
    io()[0x400 + ARM7_IO_SOUNDCNT] = 0x7F;
    io()[0x400 + ARM7_IO_SOUNDCNT + 1] = 0x80;
    // A sleeping ARM7 stops the channels, and one test leaves it asleep, so it is woken here.
    // Sound output, which the same test switches off, is turned back on as well.
    nds_system.cpu_arm7.state = ARM_CPU_STATE_ACTIVE;
    nds_system.config.enable_sound = 1;
    nds_system.global_cycles = 0;
  }
};

// With a 67,027,964 Hz clock, one sample at 44100 Hz lasts 1519.908 cycles. The first constant is
// that value with 10 fraction bits (times 1024, cut to 1556386), and the second is 2^32 / 1556386
// = 2759.58, cut to 2759.
TEST_F(Spu, TimingConstantsAtTheRequestedRate) {
  EXPECT_EQ(spu()->audio.output_frequency, 44100u);
  EXPECT_EQ(spu()->cycles_per_output_sample, 1556386u);
  EXPECT_EQ(spu()->reciprocal_cycles_per_output_sample, 2759u);
}

// Checks the table's opening run by hand and then the full sequence against a shift register
// stepped here.
TEST_F(Spu, NoiseTableFollowsTheShiftRegisterAndRepeatsAfterItsPeriod) {
  // A 1 shifted out is the LOW level (-0x7FFF), a 0 the HIGH one (+0x7FFF).
  for (u32 i = 0; i < 14; i++) EXPECT_EQ(noise_samples[i], -32767) << i;
  // From 0x7FFF, a 1 shifted out gives 0x3FFF ^ 0x6000 = 0x5FFF, then 0x4FFF, and so on, with one
  // fewer low 1 bit at each step. After 14 steps 0x4000 remains, whose single bit needs 14 more
  // shifts to reach bit 0: 14 highs, then the low at entry 28.
  for (u32 i = 14; i < 28; i++) EXPECT_EQ(noise_samples[i], 32767) << i;
  EXPECT_EQ(noise_samples[28], -32767);
  // The register returns to its start value after exactly 32767 steps.
  u32 state = 0x7FFF, period = 0;
  // The test is at the bottom because the start state is also the end state. The cap of 40000
  // stops the loop if the sequence never came back.
  do {
    ASSERT_EQ(noise_samples[period], (state & 1) ? -32767 : 32767) << period;
    u32 out = state & 1;
    state >>= 1;
    if (out) state ^= 0x6000;
    period++;
  } while (state != 0x7FFF && period < 40000);
  // 32767 is 2^15 - 1: a 15-bit register that passes through all of its states except zero.
  EXPECT_EQ(period, 32767u);
}

// Duty row d holds 7 - d low entries followed by d + 1 high ones: row 3 is four and four, and row
// 7 has no low entry at all.
TEST_F(Spu, PsgDutyRowsAndAdpcmTables) {
  for (u32 d = 0; d < 8; d++)
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(psg_samples[d][i], i < 7 - d ? -32767 : 32767);
  EXPECT_EQ(adpcm_step_table[0], 7);
  EXPECT_EQ(adpcm_step_table[88], 32767);
  for (u32 i = 1; i < 89; i++) EXPECT_GT(adpcm_step_table[i], adpcm_step_table[i - 1]);
  // Eight entries are enough, because the sign bit of a nibble has no influence on the index.
  const s8 index_steps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(adpcm_index_step_table[i], index_steps[i]);
}

// The master volume (the second column) is the output stage's, not part of
// the multipliers.
TEST_F(Spu, VolumePanAndDivider) {
  // Full scale is 4096, and 127 counts as 128 for both volume and pan. Volume 64 gives 4096 * 64 /
  // 128 = 2048; pan 32 sends 32/128 to the right (1024) and the rest to the left (3072). Dividers
  // 0 to 3 divide by 1, 2, 4 and 16.
  struct {
    u32 volume, master, divider, pan;
    s16 left, right;
  } cases[] = {
    {127, 127, 0, 64, 2048, 2048}, {127, 127, 0, 127, 0, 4096}, {127, 127, 0, 0, 4096, 0},
    {127, 127, 1, 0, 2048, 0},     {127, 127, 2, 0, 1024, 0},   {127, 127, 3, 0, 256, 0},
    {64, 127, 0, 0, 2048, 0},      {127, 64, 0, 32, 3072, 1024}, {0, 127, 0, 64, 0, 0},
  };
  for (const auto &c : cases) {
    // One case sets the master to 64 and still expects left and right to add up to 4096, which
    // shows that it stays out of the multipliers.
    io()[0x400 + ARM7_IO_SOUNDCNT] = (u8)c.master;
    program_channel(9, c.volume | (c.divider << 8) | CNT_PAN(c.pan), 0, 0, 0, 0);
    spu_update_channel_settings(spu(), &spu()->channels[9]);
    EXPECT_EQ(spu()->channels[9].volume_multiplier_left, c.left) << c.volume << " " << c.pan;
    EXPECT_EQ(spu()->channels[9].volume_multiplier_right, c.right) << c.volume << " " << c.pan;
    // The update must also consume the dirty bits, which force_step relies on.
    EXPECT_EQ(spu()->channels[9].dirty_bits, 0);
  }
}

TEST_F(Spu, StepAtSlowestAndFastestTimerAndTheCaptureUnitFollowsChannelOne) {
  // The timer counts up from its reload value to 65536, so a period lasts 65536 - timer ticks:
  // 0x0000 is the slowest setting and 0xFFFF the fastest.
  for (u32 timer : {0x0000u, 0x8000u, 0xFFFFu}) {
    program_channel(1, 0, 0, timer, 0, 0);
    spu_update_channel_settings(spu(), &spu()->channels[1]);
    // Samples per output frame, scaled by 2^32. At 0xFFFF the channel advances about 380 samples a
    // frame, at 0x0000 about 0.0058. The comparison allows one unit of the last fraction bit.
    long double exact = 16756991.0L / (44100.0L * (65536 - timer)) * 4294967296.0L;
    EXPECT_NEAR((long double)spu()->channels[1].frequency_step, exact, 1.0L) << timer;
    // Capture unit 0 has no timer of its own, so an update of channel 1 must pass the new step on
    // to it.
    EXPECT_EQ(spu()->capture[0].frequency_step, spu()->channels[1].frequency_step);
  }
  program_channel(0, 0, 0, 0, 0, 0);
  spu_update_channel_settings(spu(), &spu()->channels[0]);
  // At the slowest rate the step has to equal the exact 64-bit quotient, rounded down.
  EXPECT_EQ(spu()->channels[0].frequency_step, (16756991ull << 32) / (44100ull * 65536));
}

TEST_F(Spu, AdpcmBlocksMatchTheImaReference) {
  for (u32 seed = 1; seed <= 4; seed++) {
    fill_random(0x1000, 0x400, seed);
    // Random data could put an index above 88 in the header, which the reference decoder would
    // read beyond its table.
    main_ram()[0x1002] = (u8)(seed * 20);  // start index 20 to 80
    program_channel(4, CNT_FORMAT(2) | CNT_START, 0x02001000, 0, 0, 0x100);
    spu_channel_struct *channel = &spu()->channels[4];
    ASSERT_EQ(channel->active, 1);
    // A word holds 8 nibbles and the first word is the header: 256 * 8 - 8 = 2040 samples, the
    // 0x7F8 used below.
    EXPECT_EQ(channel->sample_length, 0x100u * 8 - 8);
    std::vector<s16> expected = reference_decode(0x1000, 0x7F8);
    // The decoder writes into a ring of 64 samples, so a block is compared right after it is
    // decoded; eight blocks later it has been overwritten.
    for (u32 block = 0; block < 0x7F8 / 8; block++) {
      spu_adpcm_decode_block(channel);
      for (u32 i = 0; i < 8; i++)
        ASSERT_EQ(channel->adpcm_sample_cache[(block * 8 + i) & 63], expected[block * 8 + i])
          << "seed " << seed << " position " << block * 8 + i;
    }
    // Clears the busy bit and the active flag, so that the next seed keys on a stopped channel.
    io()[0x400 + 16 * 4 + 3] = 0;
    channel->active = 0;
  }
}

// Every step index and nibble from the predictors at and near both ends:
// the decoder equals the step rule written out (a negative nibble is held
// at -32767, a positive one at 32767, so a predictor of -32768 plus a
// difference of 0 stays -32768).
TEST_F(Spu, AdpcmDecodeFollowsTheStepRuleForEveryIndexAndNibble) {
  static const s32 predictors[] = {-32768, -32767, -32700, -5, 0, 7, 32700, 32766, 32767};
  spu_channel_struct *channel = &spu()->channels[6];
  // The channel reads straight from this local array, without a header in front. The pointer must
  // be taken back before the function returns.
  u8 data[4];
  channel->samples = data;
  for (s32 predictor : predictors) {
    for (u32 index = 0; index < 89; index++) {
      for (u32 nibble = 0; nibble < 16; nibble++) {
        // All eight nibbles are the same, so this test does not depend on nibble order; it looks
        // only at the arithmetic and the clamps.
        u32 word = nibble * 0x11111111u;
        for (u32 i = 0; i < 4; i++) data[i] = (u8)(word >> (8 * i));
        // Block offset 0 makes the decoder read from the start of data and write to ring entries
        // 0-7. It has to be reset for each case, because a decode moves it on by 8 samples.
        channel->adpcm_cache_block_offset = 0;
        channel->adpcm_sample = (s16)predictor;
        channel->adpcm_current_index = (u8)index;
        spu_adpcm_decode_block(channel);
        s32 sample = predictor, step_index = (s32)index;
        for (u32 i = 0; i < 8; i++) {
          s32 step = adpcm_step_table[step_index];
          s32 diff = (step >> 3) + (nibble & 1 ? step >> 2 : 0) + (nibble & 2 ? step >> 1 : 0) +
                     (nibble & 4 ? step : 0);
          // Only the end the sample moves towards is clamped. With predictor -32768, index 0 and
          // nibble 0 the difference is 7 >> 3 = 0 and the sample stays at -32768; nibble 8 raises
          // it to -32767.
          sample = nibble & 8 ? std::max(sample - diff, -32767) : std::min(sample + diff, 32767);
          step_index = std::clamp(step_index + adpcm_index_step_table[nibble & 7], 0, 88);
          ASSERT_EQ(channel->adpcm_sample_cache[i], sample)
            << predictor << " " << index << " " << nibble << " " << i;
        }
        ASSERT_EQ(channel->adpcm_sample, sample);
        ASSERT_EQ(channel->adpcm_current_index, step_index);
        ASSERT_EQ(channel->adpcm_cache_block_offset, 8u);
      }
    }
  }
  // The array goes out of scope here, and a channel still pointing at it would read dead stack
  // memory.
  channel->samples = nullptr;
}

TEST_F(Spu, AdpcmClampsAtTheLowEndAndAnOversizedHeaderIndex) {
  // Header: predictor -32767, index 100 (above the table); data: nibble 8.
  write16(main_ram(), 0x2000, 0x8001);
  // Key-on has to bring the index down to 88, the last table entry.
  main_ram()[0x2002] = 100;
  // Nibble 8 is the sign with magnitude 0, so the first sample would be -32767 - (32767 >> 3) =
  // -36862. All eight must be held at -32767 while the index steps down.
  write32(main_ram(), 0x2004, 0x88888888);
  program_channel(5, CNT_FORMAT(2) | CNT_START, 0x02002000, 0, 0, 4);
  spu_channel_struct *channel = &spu()->channels[5];
  EXPECT_EQ(channel->adpcm_current_index, 88);
  spu_adpcm_decode_block(channel);
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(channel->adpcm_sample_cache[i], -32767);
}

// 60 frames of 263 lines of 4260 cycles at 67,027,964 Hz: 1.00290 s.
TEST_F(Spu, SixtyVerticalBlanksRenderTheirTimeAndARepeatRendersNothing) {
  u32 total = 0;
  for (u32 frame = 0; frame < 60; frame++) {
    // One video frame, 1,120,380 cycles, is about 737.14 output samples.
    nds_system.global_cycles += 263 * 4260;
    update_spu(&nds_system);
    // buffer_index counts single s16 values, two per stereo frame.
    total += spu()->audio.buffer_index / 2;
    u32 index = spu()->audio.buffer_index;
    u64 last = spu()->last_cycles;
    // No time has passed since the update before, so neither the write position nor the unit's
    // clock may move.
    update_spu(&nds_system);
    EXPECT_EQ(spu()->audio.buffer_index, index);
    EXPECT_EQ(spu()->last_cycles, last);
    // Empties the buffer by hand, so that the next round counts its own samples only.
    spu()->audio.buffer_index = 0;
  }
  // The expected total is about 44228. A unit that dropped the fraction at each update would lose
  // 0.14 samples a frame, about 8 over the run, and miss the tolerance of 1.
  EXPECT_NEAR(total, 44100.0 * 60 * 263 * 4260 / 67027964.0, 1);
}

TEST_F(Spu, AGapLongerThanTheWindowDoesNotSilenceTheUnit) {
  // Ten seconds at once would be 441,000 frames. The update may render only a bounded part of
  // that, but it must render something.
  nds_system.global_cycles = 10ull * ARM9_clock_rate;
  update_spu(&nds_system);
  u32 first = spu()->audio.buffer_index / 2;
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, 1380u);
  // After the gap the unit has to be level with the clock again: the following video frames give
  // their usual 737 samples, neither nothing nor a backlog.
  for (u32 frame = 0; frame < 3; frame++) {
    spu()->audio.buffer_index = 0;
    nds_system.global_cycles += 263 * 4260;
    update_spu(&nds_system);
    EXPECT_NEAR(spu()->audio.buffer_index / 2, 737, 1);
  }
}

TEST_F(Spu, SilentOutputStillAdvancesAndASleepingArm7StopsTheChannels) {
  write16(main_ram(), 0x3000, 0x1234);
  program_channel(0, 127 | CNT_FORMAT(1) | CNT_LOOP | CNT_START, 0x02003000, 0xF000, 0, 0x100);
  // With sound disabled the buffer is filled with zeros, yet the positions keep moving, so
  // playback does not lag when sound returns.
  nds_system.config.enable_sound = 0;
  nds_system.global_cycles += 263 * 4260;
  update_spu(&nds_system);
  EXPECT_GT(spu()->channels[0].sample_offset, 0u);
  for (u32 i = 0; i < spu()->audio.buffer_index; i++) ASSERT_EQ(spu()->audio.buffer[i], 0);
  u64 position = spu()->channels[0].sample_offset;
  // Time passes as before, but the channel has to stay exactly where it was.
  nds_system.cpu_arm7.state = ARM_CPU_STATE_SLEEP;
  nds_system.global_cycles += 263 * 4260;
  update_spu(&nds_system);
  EXPECT_EQ(spu()->channels[0].sample_offset, position);
}

// Fewer than 4 words (loop start plus length) hang: busy for ever, silent.
TEST_F(Spu, SoundsOfOneToThreeWordsStayBusyAndSilent) {
  // Non-zero data, so that the zeros expected in the output cannot come from the samples
  // themselves.
  for (u32 i = 0; i < 8; i++) write16(main_ram(), 0x4000 + 2 * i, 1000);
  for (u32 words = 1; words < 4; words++) {
    program_channel(2, 127 | CNT_FORMAT(1) | CNT_START, 0x02004000, 0, 0, words);
    force_step(2, 1ull << 32);
    std::vector<s16> output = render(16);
    for (u32 f = 0; f < 16; f++) ASSERT_EQ(output[2 * f], 0) << words << " " << f;
    EXPECT_EQ(spu()->channels[2].active, 1);
    // Byte 3 of the control register holds bit 31, which reads as busy while the channel plays.
    EXPECT_NE(io()[0x400 + 16 * 2 + 3] & 0x80, 0);
    // Clearing the registers does not stop the channel, so its active flag is cleared as well
    // before the next length is tried.
    program_channel(2, 0, 0, 0, 0, 0);
    spu()->channels[2].active = 0;
  }
}

// With the hold bit the last sample sounds on after the busy bit clears,
// until a write clears hold.
TEST_F(Spu, HeldOneShotKeepsItsLastSample) {
  // Eight samples from 1000 to 8000: the length of 4 words is 16 bytes, or 8 samples of 16 bits.
  for (u32 i = 0; i < 8; i++) write16(main_ram(), 0x4000 + 2 * i, 1000 * (i + 1));
  program_channel(2, 127 | 0x8000 | CNT_FORMAT(1) | CNT_START, 0x02004000, 0, 0, 4);
  force_step(2, 1ull << 32);
  std::vector<s16> output = render(12);
  for (u32 f = 0; f < 12; f++) EXPECT_EQ(output[2 * f], 1000 * (s32)std::min(f + 1, 8u)) << f;
  // Busy clears when the data ends, although the channel still puts out its last value.
  EXPECT_EQ(io()[0x400 + 16 * 2 + 3] & 0x80, 0);
  output = render(4);
  EXPECT_EQ(output[6], 8000);
  // Clears hold, bit 15, together with the divider; the volume in byte 0 stays at 127. The store
  // bypasses the register handler, so the dirty bit is raised by hand to have the change noticed.
  io()[0x400 + 16 * 2 + 1] = 0;
  spu()->channels[2].dirty_bits |= SPU_DIRTY_VOLUME_MULTIPLIER;
  output = render(4);
  EXPECT_EQ(output[0], 0);
  EXPECT_EQ(spu()->channels[2].active, 0);
}

TEST_F(Spu, OneShotPcm16StopsInTheFrameOfItsLastSample) {
  for (u32 i = 0; i < 8; i++) write16(main_ram(), 0x4000 + 2 * i, 1000 * (i + 1));
  program_channel(2, 127 | CNT_FORMAT(1) | CNT_START, 0x02004000, 0, 0, 4);
  force_step(2, 1ull << 32);
  std::vector<s16> output = render(12);
  // One sample per frame at full volume with pan 0, so the left output equals the data. The ninth
  // frame must already be silent.
  for (u32 f = 0; f < 8; f++) EXPECT_EQ(output[2 * f], 1000 * (s32)(f + 1)) << f;
  for (u32 f = 8; f < 12; f++) EXPECT_EQ(output[2 * f], 0) << f;
  EXPECT_EQ(output[1], 0);  // pan 0: nothing on the right
  EXPECT_EQ(spu()->channels[2].active, 0);
  EXPECT_EQ(io()[0x400 + 16 * 2 + 3] & 0x80, 0);
}

TEST_F(Spu, LoopingPcm8RepeatsItsLoop) {
  // Values 1 to 16 name their own position. An 8-bit sample is scaled by 256 to the 16-bit range.
  for (u32 i = 0; i < 16; i++) main_ram()[0x5000 + i] = (u8)(i + 1);
  // Loop start 1 word, loop length 3 words: positions 0-15, then 4-15.
  program_channel(3, 127 | CNT_FORMAT(0) | CNT_LOOP | CNT_START, 0x02005000, 0, 1, 3);
  force_step(3, 1ull << 32);
  std::vector<s16> output = render(40);
  for (u32 f = 0; f < 40; f++) {
    // Loop start 4 and end 16 give a loop of 12 samples: frame 16 is back at position 4, and frame
    // 28 as well.
    u32 position = f < 16 ? f : 4 + (f - 16) % 12;
    EXPECT_EQ(output[2 * f], (s16)((position + 1) * 256)) << f;
  }
  EXPECT_EQ(spu()->channels[3].active, 1);
}

TEST_F(Spu, LoopingAdpcmResumesWithTheLoopStartState) {
  fill_random(0x6000, 0x40, 7);
  main_ram()[0x6002] = 30;
  // Loop start 3 words (16 samples after the header), loop length 2 words.
  program_channel(6, 127 | CNT_FORMAT(2) | CNT_LOOP | CNT_START, 0x02006000, 0, 3, 2);
  force_step(6, 1ull << 32);
  // Sample 0 is the first after the header word, so the loop starts at (3 - 1) * 8 = 16 and ends
  // at 16 + 2 * 8 = 32.
  std::vector<s16> reference = reference_decode(0x6000, 32);
  std::vector<s16> output = render(100);
  // Frame 32 must give reference[16] again. ADPCM values build on the ones before them, so the
  // channel has to go back to the predictor and index it had at the loop start; going on from the
  // state at the end would give other samples.
  for (u32 f = 0; f < 100; f++) {
    u32 position = f < 32 ? f : 16 + (f - 32) % 16;
    ASSERT_EQ(output[2 * f], reference[position]) << f;
  }
}

// Longer lead-in and loop at steps from well below 1 to just below a whole
// block: every frame plays the decoded sample of its position, lead-in once,
// then the loop, however far ahead of the position the ring is filled.
TEST_F(Spu, LoopingAdpcmPlaysEveryPositionAtStepsUpToABlock) {
  // One third, 1, 2.5 and just under 8 samples per frame. Even the slowest covers about 1333
  // samples in 4000 frames, enough to go round the loop several times.
  static const u64 steps[] = {(1ull << 32) / 3, 1ull << 32, (5ull << 32) / 2, (8ull << 32) - 1};
  fill_random(0x7000, 0x400, 21);
  main_ram()[0x7002] = 40;
  // Loop start 20 words (152 samples after the header), loop length 40 words.
  const u32 loop_start = 19 * 8, loop_end = loop_start + 40 * 8;
  std::vector<s16> reference = reference_decode(0x7000, loop_end);
  for (u64 step : steps) {
    program_channel(9, 127 | CNT_FORMAT(2) | CNT_LOOP | CNT_START, 0x02007000, 0, 20, 40);
    force_step(9, step);
    std::vector<s16> output = render(4000);
    // A model of the channel position in the same 32.32 format. The wrap subtracts whole samples
    // only, so the fraction carries over into the next pass.
    u64 offset = 0;
    for (u32 f = 0; f < 4000; f++) {
      ASSERT_EQ(output[2 * f], reference[offset >> 32]) << "step " << step << " frame " << f;
      offset += step;
      while ((offset >> 32) >= loop_end) offset -= (u64)(loop_end - loop_start) << 32;
    }
    // Stops the channel, so that the next step size starts again from the header.
    io()[0x400 + 16 * 9 + 3] = 0;
    spu()->channels[9].active = 0;
  }
}

TEST_F(Spu, LoopingAdpcmFromTheHeaderState) {
  fill_random(0x6800, 0x40, 9);
  main_ram()[0x6802] = 10;
  // A loop start of 1 word lies directly after the header, at sample 0. The state to return to is
  // the header's own, and the whole sound repeats after 3 * 8 = 24 samples.
  program_channel(7, 127 | CNT_FORMAT(2) | CNT_LOOP | CNT_START, 0x02006800, 0, 1, 3);
  force_step(7, 1ull << 32);
  std::vector<s16> reference = reference_decode(0x6800, 24);
  std::vector<s16> output = render(80);
  for (u32 f = 0; f < 80; f++) ASSERT_EQ(output[2 * f], reference[f % 24]) << f;
}

TEST_F(Spu, PsgAtHalfStepHoldsEachEntryForTwoFrames) {
  // Format 3 on this channel is the square wave, which needs no address or length. Pan 127 puts it
  // entirely on the right.
  program_channel(8, 127 | CNT_PAN(127) | CNT_DUTY(3) | CNT_FORMAT(3) | CNT_START, 0, 0, 0, 0);
  force_step(8, 1ull << 31);
  std::vector<s16> output = render(48);
  for (u32 f = 0; f < 48; f++) {
    // Half a step per frame holds an entry for two frames, so duty row 3 gives 8 low frames
    // followed by 8 high ones.
    EXPECT_EQ(output[2 * f + 1], psg_samples[3][(f / 2) % 8]) << f;
    EXPECT_EQ(output[2 * f], 0);
  }
}

TEST_F(Spu, SixteenChannelsAtFullNegativeVolumeClampToTheLowestValue) {
  // Step 0 keeps all channels on their first sample, so one value in RAM is enough.
  write16(main_ram(), 0x7000, 0x8000);
  for (u32 c = 0; c < 16; c++) {
    program_channel(c, 127 | CNT_FORMAT(1) | CNT_LOOP | CNT_START, 0x02007000, 0, 0, 4);
    force_step(c, 0);
  }
  std::vector<s32> buffer(64);
  spu_clear_samples(buffer.data(), 8);
  spu_render_samples(spu(), buffer.data(), 8);
  // 16 channels * -32768 * 4096 is exactly -2^31: the largest negative mix still fits 32 bits,
  // with nothing to spare.
  EXPECT_EQ(buffer[0], INT32_MIN);
  EXPECT_EQ(buffer[1], 0);
  std::vector<s16> output = render(8);
  // Without the 12 fraction bits the sum is -524288, which the clamp holds at -32768.
  EXPECT_EQ(output[0], -32768);
  EXPECT_EQ(output[14], -32768);
}

TEST_F(Spu, ReadsStayInsideTheMappedData) {
  // PCM8 at the last 16 bytes of main RAM with a length far beyond them,
  // ADPCM with a loop shorter than its step, and an unmapped address.
  program_channel(0, 127 | CNT_FORMAT(0) | CNT_LOOP | CNT_START, 0x023FFFF0, 0xFFFF, 0, 0x3FFFFF);
  // Main RAM ends at 0x02400000, 16 bytes after the start address, so key-on has to cut the length
  // to 16 samples.
  EXPECT_LE(spu()->channels[0].sample_length, 16u);
  // The loop is one word, 8 samples, while a step is about 380, so a single frame passes the loop
  // end many times over. One subtraction of the loop length would leave the position outside.
  program_channel(1, 127 | CNT_FORMAT(2) | CNT_LOOP | CNT_START, 0x02008000, 0xFFFF, 3, 1);
  program_channel(2, 127 | CNT_FORMAT(1) | CNT_START, 0x01000000, 0, 0, 4);
  // With no memory behind the address the channel must not start at all.
  EXPECT_EQ(spu()->channels[2].active, 0);
  program_channel(3, 127 | CNT_FORMAT(1) | CNT_LOOP | CNT_START, 0x038FFFFC, 0xFFFF, 0, 0x10000);
  // Four bytes are left before the end of this memory, which is two 16-bit samples.
  EXPECT_LE(spu()->channels[3].sample_length, 2u);
  for (u32 pass = 0; pass < 20; pass++) render(4096);
  EXPECT_EQ(spu()->channels[0].active, 1);
  EXPECT_EQ(spu()->channels[1].active, 1);
  EXPECT_LT(spu()->channels[0].sample_offset >> 32, 16u);
  EXPECT_LT(spu()->channels[1].sample_offset >> 32, spu()->channels[1].sample_length);
}

TEST_F(Spu, OneShotCaptureRecordsTheLeftMixAndClearsItsStartBit) {
  // A constant source: the loop and a step of 0 make the left mix 0x0400 throughout, so a captured
  // value does not depend on when it was taken.
  for (u32 i = 0; i < 8; i++) write16(main_ram(), 0x9000 + 2 * i, 0x0400);
  program_channel(0, 127 | CNT_FORMAT(1) | CNT_LOOP | CNT_START, 0x02009000, 0, 0, 4);
  force_step(0, 0);
  // Channel 1 silent: its timer alone sets the rate (close to one value a
  // frame).
  program_channel(1, 0, 0, 0x10000 - 380, 0, 0);
  write32(io(), 0x400 + ARM7_IO_SNDCAP0DAD, 0x0200A000);
  // 4 words are 16 bytes, or 8 captured 16-bit values.
  write16(io(), 0x400 + ARM7_IO_SNDCAP0LEN, 4);
  // Bit 7 starts the capture and bit 2 makes it one-shot. The store alone starts nothing, so the
  // control function is called with the same value.
  io()[0x400 + ARM7_IO_SNDCAP0CNT] = 0x84;
  spu_capture_control(spu(), 0, 0x84);
  // A marker pattern: captured values replace the first 16 bytes, and the byte after them must
  // still be 0x55.
  memset(main_ram() + 0xA000, 0x55, 32);
  nds_system.global_cycles += 263 * 4260;
  update_spu(&nds_system);
  // 0x0400 has 0x04 in its high byte. One video frame gives about 737 chances to capture, far more
  // than the 8 needed.
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(main_ram()[0xA000 + 2 * i + 1], 0x04) << i;
  EXPECT_EQ(main_ram()[0xA010], 0x55);
  // The start bit has to clear both in the register a program reads and in the unit's own copy.
  EXPECT_EQ(io()[0x400 + ARM7_IO_SNDCAP0CNT] & 0x80, 0);
  EXPECT_EQ(spu()->capture[0].control & 0x80, 0);
}

TEST_F(Spu, MicrophoneSampleFollowsTheTimeSinceVerticalBlank) {
  // Distinct values, so that a result shows which entry was read. 1999 * 7 = 13993 still fits 16
  // bits.
  for (u32 i = 0; i < 2000; i++) spu()->audio.capture_buffer[i] = (s16)(i * 7);
  spu()->capture_cycles = 1000000;
  EXPECT_EQ(spu_get_microphone_sample(spu(), 1000000), 0);
  EXPECT_EQ(spu_get_microphone_sample(spu(), 999000), 0);  // before the blank
  u64 cycles = 1000000 + 100ull * ARM9_clock_rate / 44100 + 10;
  // 152000 cycles after the blank are just over 100 samples, but the reciprocal is rounded down,
  // so (152000 * 1024 * 2759) >> 32 is 99. The buffer is stereo, so entry 198 is read, which holds
  // 1386.
  u32 index = (u32)((((cycles - 1000000) << 10) * 2759) >> 32);
  EXPECT_EQ(spu_get_microphone_sample(spu(), cycles), (s16)(index * 2 * 7));
}

std::vector<u8> store_section() {
  // The 64 spare bytes leave room for a section that is a little too long to be reported by the
  // size check instead of running off the buffer.
  std::vector<u8> image(SPU_SAVESTATE_SIZE + 64, 0xEE);
  mem_file_struct stream = {nullptr, nullptr, 0, image.data(), image.data()};
  spu_store_savestate(spu(), &stream);
  EXPECT_EQ(stream.buffer_ptr - image.data(), SPU_SAVESTATE_SIZE);
  image.resize(SPU_SAVESTATE_SIZE);
  return image;
}

// Takes the image by value, so the caller's copy stays as it was for further loads and
// comparisons. The version decides how stored fields are read.
void load_section(std::vector<u8> image, u32 version) {
  mem_file_struct stream = {nullptr, nullptr, 0, image.data(), image.data()};
  spu_load_savestate(spu(), &stream, version);
  EXPECT_EQ(stream.buffer_ptr - image.data(), SPU_SAVESTATE_SIZE);
}

TEST_F(Spu, SaveSectionIs536BytesAndRoundTrips) {
  fill_random(0xB000, 0x100, 3);
  main_ram()[0xB002] = 40;
  // One channel of each kind: looping PCM16, looping ADPCM, square wave and noise. The render
  // below moves them off their starting positions before the state is stored.
  program_channel(0, 100 | CNT_PAN(20) | CNT_FORMAT(1) | CNT_LOOP | CNT_START, 0x0200B000, 0xFC00, 4,
                  20);
  program_channel(4, 127 | CNT_FORMAT(2) | CNT_LOOP | CNT_START, 0x0200B000, 0xFE00, 5, 10);
  program_channel(9, 90 | CNT_PAN(64) | CNT_DUTY(2) | CNT_FORMAT(3) | CNT_START, 0, 0xF800, 0, 0);
  program_channel(14, 60 | CNT_FORMAT(3) | CNT_START, 0, 0xFF00, 0, 0);
  render(1000);
  nds_system.global_cycles = 123456;
  update_spu(&nds_system);
  std::vector<u8> first = store_section();
  // Moves the unit away from the stored state, so the comparison after the load cannot succeed by
  // itself.
  render(3000);
  load_section(first, 13);
  EXPECT_EQ(store_section(), first);
  // A load always brings the same sound back, the ADPCM ring included.
  std::vector<s16> once = render(3000);
  load_section(first, 13);
  EXPECT_EQ(render(3000), once);
  // Samples still waiting in the buffer belong to the time before the load and have to be dropped.
  EXPECT_EQ(spu()->audio.buffer_index, 0u);
}

TEST_F(Spu, PcmAndToneChannelsContinueIdenticallyAfterALoad) {
  fill_random(0xB000, 0x100, 5);
  program_channel(0, 100 | CNT_PAN(20) | CNT_FORMAT(1) | CNT_LOOP | CNT_START, 0x0200B000, 0xFC00, 4,
                  20);
  program_channel(9, 90 | CNT_PAN(64) | CNT_DUTY(2) | CNT_FORMAT(3) | CNT_START, 0, 0xF800, 0, 0);
  program_channel(14, 60 | CNT_FORMAT(3) | CNT_START, 0, 0xFF00, 0, 0);
  render(777);
  std::vector<u8> state = store_section();
  // The expected sound is the uninterrupted run, a stricter measure than comparing two loads with
  // each other as the test before does. No ADPCM channel takes part.
  std::vector<s16> expected = render(2000);
  load_section(state, 13);
  EXPECT_EQ(render(2000), expected);
}

TEST_F(Spu, OldStatesStoreAMainRamOffset) {
  program_channel(0, 127 | CNT_FORMAT(0) | CNT_START, 0x02001000, 0, 0, 4);
  std::vector<u8> state = store_section();
  // Byte 12 of a channel's record is its sample address. Version 6 has an offset into main RAM
  // there, so 0x1000 has to come back as 0x02001000.
  write32(state.data(), 12, 0x1000);
  load_section(state, 6);
  EXPECT_EQ(spu()->channels[0].sample_address, 0x02001000u);
  EXPECT_EQ(spu()->channels[0].samples, main_ram() + 0x1000);
  EXPECT_EQ(spu()->channels[0].active, 1);
}

TEST_F(Spu, DamagedSectionsStayInsideTheData) {
  program_channel(0, 127 | CNT_FORMAT(1) | CNT_START, 0x023FFF00, 0, 0, 4);
  program_channel(9, 127 | CNT_FORMAT(3) | CNT_START, 0, 0, 0, 0);
  std::vector<u8> state = store_section();
  // A channel record is 33 bytes: the 32.32 position is at 0 (whole samples at 4) and the length
  // is at 16.
  write32(state.data(), 16, 0xFFFFFFF0);        // channel 0 length
  write32(state.data(), 4, 0x7FFFFFFF);         // channel 0 position
  write32(state.data(), 9 * 33 + 16, 1000000);  // PSG length
  // Puts the square wave at position 64, far beyond its 8 entries.
  state[9 * 33 + 4] = 0x40;
  load_section(state, 13);
  // From 0x023FFF00 to the end of main RAM are 0x100 bytes, which hold 0x80 samples of 16 bits.
  EXPECT_LE(spu()->channels[0].sample_length, 0x80u);
  EXPECT_EQ(spu()->channels[9].sample_length, 8u);
  render(4096);
}

// Random kernel inputs: the NEON kernels and their C++ twins agree exactly.
TEST_F(Spu, NeonKernelsEqualTheirTwins) {
  std::mt19937 random(42);
  std::vector<s16> samples16(4096);
  std::vector<s8> samples8(4096);
  for (s16 &s : samples16) s = (s16)random();
  for (s8 &s : samples8) s = (s8)random();
  for (u32 round = 0; round < 200; round++) {
    // At most 599 frames, 1198 values, which fits the 1200 plus 16 allocated. Small and odd counts
    // also exercise the ends of the vector loops.
    u32 count = random() % 600;
    std::vector<s32> neon(1200 + 16), plain(1200 + 16);
    // Both buffers start with the same non-zero contents, because the kernels add to what is
    // there. Staying within 100 million leaves room for one more channel (up to about 134 million)
    // without overflow.
    for (u32 i = 0; i < neon.size(); i++) neon[i] = plain[i] = (s32)(random() % 200000000) - 100000000;
    u64 offset = ((u64)(random() % 1000) << 32) | random();
    u64 step = ((u64)(random() % 4) << 32) | random();
    // At least one sample past the start and at most 2999, so reads with the wide masks stay
    // inside the 4096 samples.
    u32 limit = (u32)(offset >> 32) + 1 + random() % 2000;
    // Every mask the mixer passes (whole data, ADPCM ring, square-wave row);
    // a wrapping mask may run without a limit.
    static const u32 masks[] = {~0u, 0xFFFu, 63u, 7u};
    u32 mask = masks[random() % 4];
    // Only the small masks may go without a limit, as they keep the index inside the data on their
    // own.
    if (mask <= 63 && random() % 3 == 0) limit = ~0u;
    s32 left = random() % 4097, right = random() % 4097;
    // The kernels advance the position they are given, so they need separate copies, which are
    // compared afterwards.
    u64 neon_offset = offset, plain_offset = offset;
    bool wide = round % 2;
    const void *source = wide ? (const void *)samples16.data() : (const void *)samples8.data();
    spu_mix_kernel_type neon_kernel = wide ? spu_mix_kernels_neon.mix_s16 : spu_mix_kernels_neon.mix_s8;
    spu_mix_kernel_type plain_kernel = wide ? spu_mix_kernels_c.mix_s16 : spu_mix_kernels_c.mix_s8;
    u32 a = neon_kernel(neon.data(), source, &neon_offset, step, limit, mask, left, right, count);
    u32 b = plain_kernel(plain.data(), source, &plain_offset, step, limit, mask, left, right, count);
    ASSERT_EQ(a, b) << round;
    ASSERT_EQ(neon_offset, plain_offset) << round;
    // Whole buffers are compared, so a stray write beyond the frame count shows up too.
    ASSERT_EQ(neon, plain) << round;

    std::vector<s16> neon_out(1216, 7), plain_out(1216, 7);
    spu_mix_kernels_neon.clamp(neon_out.data(), neon.data(), count * 2);
    spu_mix_kernels_c.clamp(plain_out.data(), plain.data(), count * 2);
    ASSERT_EQ(neon_out, plain_out) << round;
    spu_mix_kernels_neon.clear(neon.data(), count);
    spu_mix_kernels_c.clear(plain.data(), count);
    ASSERT_EQ(neon, plain) << round;
  }
}

// Whole renderings of random channel set-ups through either kernel set.
TEST_F(Spu, MixerGivesTheSameResultWithEitherKernelSet) {
  // Fixed seeds, so a failing round can be repeated.
  std::mt19937 random(7);
  fill_random(0xC000, 0x4000, 11);
  for (u32 round = 0; round < 10; round++) {
    for (u32 c = 0; c < 16; c++) {
      u32 format = random() % 4;
      u32 cnt = (random() & 0x7F) | ((random() % 4) << 8) | CNT_PAN(random() & 0x7F) |
                CNT_DUTY(random() % 8) | CNT_FORMAT(format) | (random() % 2 ? CNT_LOOP : 0) |
                CNT_START;
      // The farthest sound ends about 0x14EC bytes into the 0x4000 filled above. Timers from
      // 0x8000 up cover steps from about 0.01 to 380 samples per frame.
      program_channel(c, cnt, 0x0200C000 + (random() % 0x100) * 16, 0x8000 + random() % 0x8000,
                      random() % 64, 1 + random() % 256);
    }
    static spu_struct saved, after;
    // Rendering changes the channel positions and clears busy bits in the I/O registers, which lie
    // outside this structure. Both are saved, so that the second run starts from the same state.
    saved = *spu();
    std::vector<u8> registers(io() + 0x400, io() + 0x500);
    std::vector<s32> neon(8192 + 16), plain(8192 + 16);
    spu_render_samples_with(spu(), neon.data(), 4096, &spu_mix_kernels_neon);
    std::vector<u8> neon_registers(io() + 0x400, io() + 0x500);
    after = *spu();
    *spu() = saved;
    // Without the old registers the second run would see busy bits that the first had already
    // cleared.
    memcpy(io() + 0x400, registers.data(), registers.size());
    spu_render_samples_with(spu(), plain.data(), 4096, &spu_mix_kernels_c);
    EXPECT_EQ(neon, plain) << round;
    EXPECT_EQ(memcmp(&after.channels, &spu()->channels, sizeof(after.channels)), 0) << round;
    EXPECT_EQ(std::vector<u8>(io() + 0x400, io() + 0x500), neon_registers) << round;
    // Stops all channels, so that the next round's set-ups start from idle ones.
    for (u32 c = 0; c < 16; c++) {
      io()[0x400 + 16 * c + 3] = 0;
      spu()->channels[c].active = 0;
    }
  }
}

}  // namespace
