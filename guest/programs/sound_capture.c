/* The capture units as GBATEK's "DS Sound Capture" and "DS Sound Notes"
 * give them, checked value by value in the buffers they write (ARM7).
 * Channels play constant levels (kelvash_guest_sound.h), so every value a
 * unit writes is known from the formulas alone:
 *  - looping capture of length 0 writes one word and wraps;
 *  - channel 0 as the source (bit 1), one-shot: it ends; channel 1 added
 *    (bit 0), the sum cut to 16 bits as it is; without addition both
 *    channels negative give -0x8000;
 *  - addition also moves channel 1 into channel 0's pan in the mixer;
 *  - PCM8 fills all LEN x 4 bytes; its rounding towards zero when the
 *    byte below has its top bit set; the mixer clipped to 16 bits;
 *  - the mixer before the master volume;
 *  - the rate of channel 1's timer while channel 1 does not play;
 *  - destinations in ARM7 WRAM and in the shared WRAM window;
 *  - noise: its LOW/HIGH levels (-0x7FFF, +0x7FFF) in the generator's order;
 *  - the hold bit keeps the last sample; sounds of 1-3 words hang silent.
 * A failure adds the case number, the index and the value read. */
#include "kelvash_guest_sound.h"

#define MAIN_BUFFER0 ((volatile u32 *)0x02300000u)
#define MAIN_BUFFER1 ((volatile u32 *)0x02310000u)
/* In the shared WRAM window: shared WRAM or, with WRAMCNT 0, a mirror of
 * ARM7 WRAM well past this program. */
#define SHARED_BUFFER ((volatile u32 *)0x0300E000u)
#define GUARD 0xAAAAAAAAu
#define CAPTURE_TIMEOUT 30

static u32 arm7_buffer[17];
static u32 case_number;

static void fill(volatile u32 *buffer, u32 words) {
  for (u32 i = 0; i < words; i++) buffer[i] = GUARD;
}

static void report(u32 index, u32 value) {
  result_value(case_number);
  result_value(index);
  result_value(value);
}

/* Arms unit u and waits for a one-shot capture to end; returns the frames
 * waited, or ~0 when it never ends. */
static u32 capture_once(u32 u, u32 control, volatile u32 *buffer, u32 words) {
  REG_SNDCAPDAD(u) = (u32)buffer;
  REG_SNDCAPLEN(u) = (u16)words;
  REG_SNDCAPCNT(u) = (u8)(control | SNDCAP_ONE_SHOT | SNDCAP_BUSY);
  u32 start = vblank_count;
  while ((REG_SNDCAPCNT(u) & SNDCAP_BUSY) && vblank_count - start < CAPTURE_TIMEOUT) bios_halt();
  return (REG_SNDCAPCNT(u) & SNDCAP_BUSY) ? ~0u : vblank_count - start;
}

static void wait_frames(u32 frames) {
  u32 start = vblank_count;
  while (vblank_count - start < frames) bios_halt();
}

/* Every word of the buffer holds `word`, and the word after it the guard. */
static int expect_words(volatile u32 *buffer, u32 words, u32 word) {
  for (u32 i = 0; i < words; i++)
    if (buffer[i] != word) {
      report(i, buffer[i]);
      return result_check(0);
    }
  if (buffer[words] != GUARD) {
    report(words, buffer[words]);
    return result_check(0);
  }
  return result_check(1);
}

static u32 halves(u32 value) { return (value & 0xFFFF) * 0x10001u; }

/* One case: the levels already playing, one one-shot capture of 16 words
 * that must end and hold `word` everywhere. */
static void expect_capture(u32 u, u32 control, volatile u32 *buffer, u32 word) {
  fill(buffer, 17);
  u32 frames = capture_once(u, control, buffer, 16);
  if (!result_check(frames != ~0u)) report(~0u, REG_SNDCAPCNT(u));
  expect_words(buffer, 16, word);
  sound_stop_all();
  case_number++;
}

static void length_zero_wraps(void) {
  fill(MAIN_BUFFER0, 17);
  sound_play_level(4, 0x1234, 0);
  REG_SNDCAPDAD(0) = (u32)MAIN_BUFFER0;
  REG_SNDCAPLEN(0) = 0;
  REG_SNDCAPCNT(0) = SNDCAP_BUSY;
  wait_frames(3);
  result_check((REG_SNDCAPCNT(0) & SNDCAP_BUSY) != 0);
  sound_stop_all();
  expect_words(MAIN_BUFFER0, 1, 0x12341234u);
  case_number++;
}

/* Cases of two channels at constant levels and one unit's 16-word
 * capture. NONE: no second channel. */
#define NONE 0xFF
struct level_case {
  u8 unit, control, first, second, first_pan, second_pan;
  short first_level, second_level;
  u32 word;
};

static const struct level_case level_cases[] = {
  /* Channel 0 alone, panned right: the left mixer would hold channel 4. */
  {0, SNDCAP_CHANNEL, 0, 4, 127, 0, 0x2000, 0x1234, 0x20002000u},
  /* Channel 2 for unit 1, panned left. */
  {1, SNDCAP_CHANNEL, 2, 5, 0, 127, -0x2468, 0x1000, 0xDB98DB98u},
  /* Channel 1 added. */
  {0, SNDCAP_CHANNEL | SNDCAP_ADD, 0, 1, 127, 0, 0x1000, 0x0800, 0x18001800u},
  /* Both negative without addition: -0x8000. */
  {0, SNDCAP_CHANNEL, 0, 1, 64, 64, -0x1000, -0x0800, 0x80008000u},
  /* One negative: channel 0 as it is. */
  {0, SNDCAP_CHANNEL, 0, 1, 64, 64, -0x1000, 0x0800, 0xF000F000u},
  /* Added past 0x7FFF: cut to 16 bits, not clipped. */
  {1, SNDCAP_CHANNEL | SNDCAP_ADD, 2, 3, 64, 64, 0x6000, 0x6000, 0xC000C000u},
  /* PCM8: all LEN x 4 bytes. */
  {0, SNDCAP_PCM8, 4, NONE, 0, 0, 0x1200, 0, 0x12121212u},
  /* -0x0140 = -1.25 x 0x100: top bit of the byte below set, towards zero. */
  {0, SNDCAP_PCM8, 4, NONE, 0, 0, -0x0140, 0, 0xFFFFFFFFu},
  /* -0x01C0: that bit clear, the byte as it is (-2). */
  {0, SNDCAP_PCM8, 4, NONE, 0, 0, -0x01C0, 0, 0xFEFEFEFEu},
  {0, SNDCAP_PCM8, 4, NONE, 0, 0, 0x01C0, 0, 0x01010101u},
  /* The mixer clipped to 16 bits, both ways, and as PCM8. */
  {0, 0, 4, 5, 0, 0, 0x6000, 0x6000, 0x7FFF7FFFu},
  {1, 0, 4, 5, 127, 127, -0x6000, -0x6000, 0x80008000u},
  {1, SNDCAP_PCM8, 4, 5, 127, 127, -0x6000, -0x6000, 0x80808080u},
};

static void level_captures(void) {
  for (u32 i = 0; i < sizeof level_cases / sizeof level_cases[0]; i++) {
    const struct level_case *c = &level_cases[i];
    sound_play_level(c->first, c->first_level, c->first_pan);
    if (c->second != NONE) sound_play_level(c->second, c->second_level, c->second_pan);
    expect_capture(c->unit, c->control, c->unit ? MAIN_BUFFER1 : MAIN_BUFFER0, c->word);
  }
}

/* Unit 0 adding channel 1 into channel 0: channel 1 (panned right) sounds
 * through channel 0's pan (left), so the right mixer that unit 1 records
 * holds nothing while the left one holds the sum. */
static void addition_moves_channel_one(void) {
  sound_play_level(0, 0x1000, 0);
  sound_play_level(1, 0x0800, 127);
  fill(MAIN_BUFFER0, 17);
  fill(MAIN_BUFFER1, 9);
  /* Both units armed inside one frame. */
  wait_frames(1);
  REG_SNDCAPDAD(1) = (u32)MAIN_BUFFER1;
  REG_SNDCAPLEN(1) = 8;
  REG_SNDCAPCNT(1) = SNDCAP_ONE_SHOT | SNDCAP_BUSY;
  u32 frames = capture_once(0, SNDCAP_ADD, MAIN_BUFFER0, 16);
  result_check(frames != ~0u && !(REG_SNDCAPCNT(1) & SNDCAP_BUSY));
  expect_words(MAIN_BUFFER0, 16, halves(0x1800));
  expect_words(MAIN_BUFFER1, 8, 0);
  sound_stop_all();
  case_number++;
}

static void mixer_before_master_volume(void) {
  REG_SOUNDCNT = SOUNDCNT_ENABLE | 32;
  sound_play_level(4, 0x2000, 0);
  expect_capture(0, 0, MAIN_BUFFER0, halves(0x2000));
  REG_SOUNDCNT = SOUNDCNT_ENABLE | 127;
}

/* Channel 1 silent, its timer at 16,756,991 / 4096 Hz: 200 values take
 * 48.9 ms, three frames of 16.7 ms. */
static void rate_of_a_silent_channel_one(void) {
  sound_play_level(4, 0x0100, 0);
  REG_SOUNDxTMR(1) = (u16)(0x10000 - 4096);
  fill(MAIN_BUFFER0, 101);
  u32 frames = capture_once(0, 0, MAIN_BUFFER0, 100);
  if (!result_check(frames >= 2 && frames <= 5)) report(~0u, frames);
  expect_words(MAIN_BUFFER0, 100, halves(0x0100));
  REG_SOUNDxTMR(1) = SOUND_LEVEL_TIMER;
  sound_stop_all();
  case_number++;
}

static void destinations(void) {
  sound_play_level(4, 0x0246, 0);
  expect_capture(0, 0, (volatile u32 *)arm7_buffer, halves(0x0246));
  sound_play_level(4, -0x0246, 127);
  expect_capture(1, 0, SHARED_BUFFER, halves(-0x0246));
}

/* Noise on channel 14 at 16,756,991 / 8192 Hz recorded at 16 times that
 * rate: runs of equal values, in the generator's order of LOW and HIGH
 * (X = X >> 1; carry: LOW and X ^= 0x6000; else HIGH; X from 0x7FFF),
 * each 16 values a noise sample (one more or less where the host's output
 * rate rounds). */
#define NOISE_WORDS 512
static void noise_levels(void) {
  volatile u32 *buffer = MAIN_BUFFER0;
  REG_SOUNDxTMR(14) = (u16)(0x10000 - 8192);
  REG_SOUNDxCNT(14) = SOUND_START | SOUND_FORMAT_TONE | SOUND_PAN(0) | 127;
  fill(buffer, NOISE_WORDS + 1);
  u32 frames = capture_once(0, 0, buffer, NOISE_WORDS);
  sound_stop_all();
  result_check(frames != ~0u);
  volatile u16 *values = (volatile u16 *)buffer;
  u32 x = 0x7FFF, samples_checked = 0, i = 0, bad = ~0u;
  /* Runs of the generator: level and length in noise samples. */
  u16 level = 0;
  u32 run_samples = 0;
  while (i < 2 * NOISE_WORDS) {
    u32 carry = x & 1;
    x >>= 1;
    if (carry) x ^= 0x6000;
    u16 next = carry ? 0x8001 : 0x7FFF;
    if (run_samples && next != level) {
      /* The recorded run of `level`: 16 values a sample, give or take 2. */
      u32 start = i;
      while (i < 2 * NOISE_WORDS && values[i] == level) i++;
      u32 length = i - start;
      if (i < 2 * NOISE_WORDS && (length + 2 < 16 * run_samples || length > 16 * run_samples + 2)) {
        bad = start;
        break;
      }
      if (i < 2 * NOISE_WORDS && values[i] != next) {
        bad = i;
        break;
      }
      samples_checked += run_samples;
      run_samples = 0;
    }
    level = next;
    run_samples++;
  }
  if (!result_check(bad == ~0u && samples_checked >= 40)) report(bad, bad == ~0u ? samples_checked : values[bad]);
  case_number++;
}

static void hold_and_short_sounds(void) {
  static short ramp[8] __attribute__((aligned(4)));
  for (u32 i = 0; i < 8; i++) ramp[i] = (short)(0x100 * (i + 1));
  /* One-shot, held: the last value stays, the busy bit clears. */
  REG_SOUNDxSAD(4) = (u32)ramp;
  REG_SOUNDxTMR(4) = SOUND_LEVEL_TIMER;
  REG_SOUNDxPNT(4) = 0;
  REG_SOUNDxLEN(4) = 4;
  REG_SOUNDxCNT(4) = SOUND_START | SOUND_ONE_SHOT | SOUND_FORMAT_PCM16 | SOUND_HOLD | 127;
  wait_frames(2);
  result_check(!(REG_SOUNDxCNT(4) & SOUND_START));
  fill(MAIN_BUFFER0, 17);
  capture_once(0, 0, MAIN_BUFFER0, 16);
  expect_words(MAIN_BUFFER0, 16, halves(0x0800));
  case_number++;
  /* Hold cleared: silence. */
  REG_SOUNDxCNT(4) = SOUND_ONE_SHOT | SOUND_FORMAT_PCM16 | 127;
  expect_capture(0, 0, MAIN_BUFFER0, 0);
  /* Two words: busy for ever, nothing heard. */
  REG_SOUNDxLEN(4) = 2;
  REG_SOUNDxCNT(4) = SOUND_START | SOUND_ONE_SHOT | SOUND_FORMAT_PCM16 | 127;
  wait_frames(2);
  result_check((REG_SOUNDxCNT(4) & SOUND_START) != 0);
  fill(MAIN_BUFFER0, 17);
  capture_once(0, 0, MAIN_BUFFER0, 16);
  expect_words(MAIN_BUFFER0, 16, 0);
  sound_stop_all();
  case_number++;
}

int main(void) {
  result_begin(KELVASH_PROGRAM_SOUND_CAPTURE);
  vblank_irq_start();
  REG_SOUNDCNT = SOUNDCNT_ENABLE | 127;
  REG_SOUNDxTMR(1) = SOUND_LEVEL_TIMER;
  REG_SOUNDxTMR(3) = SOUND_LEVEL_TIMER;
  length_zero_wraps();
  level_captures();
  addition_moves_channel_one();
  mixer_before_master_volume();
  rate_of_a_silent_channel_one();
  destinations();
  noise_levels();
  hold_and_short_sounds();
  result_progress(case_number);
  result_end();
  for (;;) bios_halt();
}
