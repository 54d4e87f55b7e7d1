/* The ARM9's DTCM load mode (CP15 control bit 17) as GBATEK gives it: with
 * the bit set the DTCM is write-only, so loads inside its window read the
 * memory beneath it while stores still go to the DTCM (a copy onto the
 * same addresses moves data from main RAM into the DTCM). Two windows: the
 * start-up one over main RAM (0x027E0000, the memory beneath written
 * through its mirror at 0x023E0000) and one over shared WRAM (0x03000000,
 * WRAMCNT 0, beneath written through the mirror at 0x03008000).
 * dtcm_load_mode_probe.S fills the DTCM in normal mode, reads and stores
 * by LDR, LDRH, LDRB, LDRSH, LDRSB, an unaligned LDR, LDM, LDRD, STR, STRH,
 * STRB, STM, STRD, a copy loop and Thumb code in load mode, then reads
 * back in normal mode. Every word read is checked exactly; so is the
 * memory beneath (unchanged by the stores) and the DTCM after the copy.
 * values: a failure adds its case, the check's number, the value read and
 * the value expected. */
#include "kelvash_guest.h"

#define REG_WRAMCNT REG8(0x04000247)
#define DTCM_START 0x027E0000u
#define DTCM_PROBE_WORDS 40
#define SEEDED_BYTES 0x2040u
#define COPY_OFFSET 0x1000u
#define COPY_WORDS 256u
#define LOAD_MODE 0x20000u

extern void dtcm_load_mode_probe(u32 region, u32 *out);

typedef struct window_case_struct {
  u32 region;  /* CP15 c9,c1,0: base | size field << 1 (16 KB) */
  u32 beneath; /* an address that shows the memory beneath the window */
  u32 tag;     /* that memory's words: tag | offset */
} window_case_struct;

static const window_case_struct window_cases[] = {
    {DTCM_START | 0x0A, 0x023E0000u, 0x4D4D0000u},
    {0x03000000u | 0x0A, 0x03008000u, 0x57570000u},
};

static u32 probe_out[DTCM_PROBE_WORDS];
static u32 check_number;
static u32 case_number;

static void expect(u32 value, u32 expected) {
  if (!result_check(value == expected)) {
    result_value(case_number);
    result_value(check_number);
    result_value(value);
    result_value(expected);
  }
  check_number++;
}

static u32 dtcm_word(u32 offset) { return 0xD7D70000u | offset; }

static u32 read_control(void) {
  u32 value;
  __asm__ volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
  return value;
}

/* What the probe's words must be (see dtcm_load_mode_probe.S). */
static void expected_words(const window_case_struct *window, u32 control, u32 *words) {
  u32 tag = window->tag;
  u32 n = 0;
  /* load mode */
  words[n++] = control | LOAD_MODE;
  words[n++] = tag | 0x10;
  words[n++] = tag >> 16;           /* LDRH 0x16 */
  words[n++] = tag >> 24;           /* LDRB 0x1B */
  words[n++] = tag >> 16;           /* LDRSH 0x1E, positive */
  words[n++] = tag >> 24;           /* LDRSB 0x23, positive */
  words[n++] = ((tag | 0x24) >> 8) | ((tag | 0x24) << 24); /* LDR 0x25 */
  for (u32 offset = 0x30; offset < 0x40; offset += 4) words[n++] = tag | offset;
  words[n++] = tag | 0x60;
  words[n++] = tag | 0x64;
  words[n++] = tag | 0x40;          /* after STR, STRH, STRB, STM, STRD */
  words[n++] = tag | 0x44;
  words[n++] = tag | 0x48;
  words[n++] = tag | 0x50;
  words[n++] = tag | 0x6C;
  words[n++] = tag | 0x2010;        /* Thumb */
  words[n++] = tag | 0x2004;
  words[n++] = tag >> 16;
  words[n++] = tag | 0x2020;
  /* normal mode */
  words[n++] = control;
  words[n++] = dtcm_word(0x10);
  words[n++] = 0x5A5A0040u;
  words[n++] = 0x12340044u;
  words[n++] = 0x99D70048u;
  for (u32 i = 0; i < 4; i++) words[n++] = 0xC0DE0050u + 4 * i;
  words[n++] = 0xFACE0068u;
  words[n++] = 0xFACE006Cu;
  words[n++] = 0x77;
  words[n++] = 0xD7D77788u;
  words[n++] = 0x66D72018u;
  words[n++] = 0x11;
  words[n++] = 0x22;
  words[n++] = tag | COPY_OFFSET;
  words[n++] = tag | (COPY_OFFSET + 4 * COPY_WORDS - 4);
}

/* Offsets the probe stores to in load mode: beneath, they keep their
 * words. */
static const u32 stored_offsets[] = {0x40, 0x44, 0x48, 0x50, 0x54, 0x58, 0x5C,
                                     0x68, 0x6C, 0x2010, 0x2014, 0x2018, 0x2020, 0x2024};

static void run_case(const window_case_struct *window) {
  volatile u32 *beneath = (volatile u32 *)window->beneath;
  volatile u32 *dtcm = (volatile u32 *)DTCM_START;
  for (u32 offset = 0; offset < SEEDED_BYTES; offset += 4) beneath[offset / 4] = window->tag | offset;
  u32 control = read_control();
  dtcm_load_mode_probe(window->region, probe_out);
  u32 expected[DTCM_PROBE_WORDS];
  expected_words(window, control, expected);
  check_number = 0;
  for (u32 i = 0; i < DTCM_PROBE_WORDS; i++) expect(probe_out[i], expected[i]);
  for (u32 i = 0; i < sizeof(stored_offsets) / sizeof(stored_offsets[0]); i++)
    expect(beneath[stored_offsets[i] / 4], window->tag | stored_offsets[i]);
  /* The copy moved every word beneath into the DTCM, and nothing past it. */
  u32 copied = 0;
  for (u32 i = 0; i < COPY_WORDS; i++) {
    u32 offset = COPY_OFFSET + 4 * i;
    copied += dtcm[offset / 4] == (window->tag | offset);
  }
  expect(copied, COPY_WORDS);
  expect(dtcm[(COPY_OFFSET - 4) / 4], dtcm_word(COPY_OFFSET - 4));
  expect(dtcm[(COPY_OFFSET + 4 * COPY_WORDS) / 4], dtcm_word(COPY_OFFSET + 4 * COPY_WORDS));
}

int main(void) {
  result_begin(KELVASH_PROGRAM_DTCM_LOAD_MODE);
  REG_WRAMCNT = 0;
  for (case_number = 0; case_number < sizeof(window_cases) / sizeof(window_cases[0]); case_number++) {
    run_case(&window_cases[case_number]);
    result_progress(case_number + 1);
  }
  result_end();
  for (;;)
    bios_halt();
}
