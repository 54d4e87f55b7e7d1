/* Sound benchmark workload (ARM7): all sixteen channels play for ever and
 * both capture units record the mix, while the CPU only waits for each
 * vertical blank (VBlankIntrWait).
 *
 * Channels (every one looping, each with its own volume, divider, pan and
 * timer): 0, 1 and 6 PCM8; 2, 3 PCM16; 4, 5 and 7 IMA-ADPCM (4 and 7 loop
 * from the header state, 5 plays a lead-in first); 8-13 square waves of
 * duties 0-5; 14, 15 noise. Capture unit 0 records the left mix as 16-bit
 * values at channel 1's rate into BENCH_SOUND_CAPTURE0, unit 1 the right mix
 * as 8-bit values at channel 3's rate into BENCH_SOUND_CAPTURE1, both looping.
 *
 * progress = frames waited; values[0] = VBlank interrupts counted,
 * values[1..2] = the capture destinations, values[3] = the channels whose
 * start bit was set after keying. PASS once everything is keyed. */
#include "kelvash_guest_sound.h"

#define FORMAT_PCM8 0
#define FORMAT_PCM16 1
#define FORMAT_ADPCM 2
#define FORMAT_TONE 3

/* Capture destinations in main RAM, clear of both programs. */
#define BENCH_SOUND_CAPTURE0 0x02300000u
#define BENCH_SOUND_CAPTURE1 0x02310000u
#define CAPTURE_WORDS 512

#define PCM8_BYTES 1024
#define PCM16_VALUES 2048
#define ADPCM_BYTES 2048

static signed char pcm8[PCM8_BYTES] __attribute__((aligned(4)));
static short pcm16[PCM16_VALUES] __attribute__((aligned(4)));
/* Header word (predictor, index) then the nibbles. */
static unsigned char adpcm[4 + ADPCM_BYTES] __attribute__((aligned(4)));

static u32 random_state = 0x2545F491u;

static u32 next_random(void) {
  random_state = random_state * 1664525u + 1013904223u;
  return random_state >> 8;
}

static void make_samples(void) {
  /* PCM8: a triangle with a little noise; PCM16: a rising saw. */
  for (u32 i = 0; i < PCM8_BYTES; i++) {
    s32 phase = (s32)(i & 127);
    s32 triangle = phase < 64 ? phase * 4 - 128 : 383 - phase * 4;
    pcm8[i] = (signed char)(triangle + (s32)(next_random() & 7) - 4);
  }
  for (u32 i = 0; i < PCM16_VALUES; i++) pcm16[i] = (short)((i * 331u) & 0xFFFF);
  adpcm[0] = 0x00;
  adpcm[1] = 0x10; /* predictor 4096 */
  adpcm[2] = 20;   /* step index */
  adpcm[3] = 0;
  for (u32 i = 0; i < ADPCM_BYTES; i++) adpcm[4 + i] = (unsigned char)next_random();
}

struct channel_setup {
  u32 format;
  const void *source;
  u32 timer;      /* the channel timer's period in timer ticks */
  u32 loop_start; /* SOUNDxPNT, words */
  u32 length;     /* SOUNDxLEN, words */
  u32 volume, divider, pan, duty;
};

static const struct channel_setup setups[16] = {
  {FORMAT_PCM8, pcm8, 381, 0, PCM8_BYTES / 4, 40, 0, 10, 0},
  {FORMAT_PCM8, pcm8 + 64, 762, 16, PCM8_BYTES / 4 - 32, 60, 1, 100, 0},
  {FORMAT_PCM16, pcm16, 513, 0, PCM16_VALUES / 2, 30, 0, 64, 0},
  {FORMAT_PCM16, pcm16 + 256, 1524, 64, PCM16_VALUES / 2 - 256, 90, 2, 30, 0},
  {FORMAT_ADPCM, adpcm, 513, 1, ADPCM_BYTES / 4, 50, 0, 80, 0},
  {FORMAT_ADPCM, adpcm, 381, 65, ADPCM_BYTES / 4 - 64, 35, 0, 127, 0},
  {FORMAT_PCM8, pcm8 + 512, 2100, 0, 128, 70, 1, 0, 0},
  {FORMAT_ADPCM, adpcm, 762, 0, 256, 45, 0, 50, 0},
  {FORMAT_TONE, 0, 4763, 0, 0, 20, 0, 64, 0},
  {FORMAT_TONE, 0, 3000, 0, 0, 15, 0, 20, 1},
  {FORMAT_TONE, 0, 2000, 0, 0, 25, 1, 110, 2},
  {FORMAT_TONE, 0, 1000, 0, 0, 10, 0, 64, 3},
  {FORMAT_TONE, 0, 500, 0, 0, 40, 2, 40, 4},
  {FORMAT_TONE, 0, 7000, 0, 0, 12, 0, 90, 5},
  {FORMAT_TONE, 0, 200, 0, 0, 18, 0, 64, 0},
  {FORMAT_TONE, 0, 2000, 0, 0, 50, 1, 100, 0},
};

static u32 key_channels(void) {
  u32 started = 0;
  for (u32 c = 0; c < 16; c++) {
    const struct channel_setup *s = &setups[c];
    REG_SOUNDxSAD(c) = (u32)s->source;
    REG_SOUNDxTMR(c) = (u16)(0x10000 - s->timer);
    REG_SOUNDxPNT(c) = (u16)s->loop_start;
    REG_SOUNDxLEN(c) = s->length;
    REG_SOUNDxCNT(c) = SOUND_START | SOUND_FORMAT(s->format) | SOUND_LOOP | SOUND_DUTY(s->duty) |
                       SOUND_PAN(s->pan) | SOUND_DIVIDER(s->divider) | s->volume;
    if (REG_SOUNDxCNT(c) & SOUND_START) started |= 1u << c;
  }
  return started;
}

static void start_capture(void) {
  REG_SNDCAPDAD(0) = BENCH_SOUND_CAPTURE0;
  REG_SNDCAPLEN(0) = CAPTURE_WORDS;
  REG_SNDCAPDAD(1) = BENCH_SOUND_CAPTURE1;
  REG_SNDCAPLEN(1) = CAPTURE_WORDS;
  REG_SNDCAPCNT(0) = 0x80;        /* 16-bit, looping, the left mix */
  REG_SNDCAPCNT(1) = 0x80 | 0x08; /* 8-bit, looping, the right mix */
}

int main(void) {
  result_begin(KELVASH_PROGRAM_BENCH_SOUND);
  make_samples();
  vblank_irq_start();
  REG_SOUNDCNT = 0x8000 | 127;
  u32 started = key_channels();
  start_capture();
  result_value(0);
  result_value(BENCH_SOUND_CAPTURE0);
  result_value(BENCH_SOUND_CAPTURE1);
  result_value(started);
  result_check(started == 0xFFFF);
  result_end();
  for (u32 frames = 1;; frames++) {
    bios_vblank_intr_wait();
    result_progress(frames);
    KELVASH_RESULT->values[0] = vblank_count;
  }
}
