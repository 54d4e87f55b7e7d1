/* Windows of the address space that show other memory than the one
 * beneath them. The ARM9 first gives itself all of shared WRAM (WRAMCNT
 * 0); then:
 * - ARM9: its DTCM moved over shared WRAM and main RAM with virtual sizes
 *   from 4 KB to 4 MB (CP15 c9,c1,0 = base | size field << 1, 512 << N
 *   bytes): inside the window every address reads the DTCM (mirrored in a
 *   window larger than its 16 KB), past the window the memory beneath; each
 *   address is read by LDR and by LDM. Stores through a small window land
 *   in the DTCM inside it and in WRAM past it.
 * - ARM7: with no shared WRAM its 0x03000000-0x037FFFFF area shows its own
 *   64 KB WRAM mirrored, so a word stored at 0x0380FFFC reads back at
 *   0x0300FFFC and 0x037FFFFC, and one stored through a mirror reads back
 *   at 0x0380xxxx.
 * values: a failure adds its case number, the value read and the value
 * expected. */
#include "kelvash_guest.h"

#define REG_WRAMCNT REG8(0x04000247)
#define REG_WRAMSTAT REG8(0x04000241)
#define SHARED_WRAM 0x03000000u

static void expect(u32 number, u32 value, u32 expected) {
  if (!result_check(value == expected)) {
    result_value(number);
    result_value(value);
    result_value(expected);
  }
}

#ifdef KELVASH_ARM9
#define MAIN_RAM_BELOW 0x027C0000u

extern void memory_windows_load(u32 region, const u32 *addresses, u32 *loaded, u32 count);
extern void memory_windows_store(u32 region, u32 address, u32 value);

/* What each memory holds at the offsets the cases read. */
static u32 dtcm_word(u32 offset) { return 0xD7000000u | offset; }
static u32 wram_word(u32 offset) { return 0x57000000u | offset; }
static u32 main_word(u32 offset) { return 0x4D000000u | offset; }

static const u32 dtcm_offsets[] = {0, 0xFFC, 0x1000, 0x1008, 0x1FF8, 0x1FFC, 0x2000, 0x2008};
static const u32 wram_offsets[] = {0, 0x1000, 0x1008, 0x1FF8, 0x2000, 0x2008, 0x4000};

typedef struct load_case_struct {
  u32 region;
  u32 address;
  u32 expected;
} load_case_struct;

static const load_case_struct load_cases[] = {
    /* 8 KB: the DTCM's first 8 KB, then WRAM */
    {0x03000008, 0x03000000, 0xD7000000},
    {0x03000008, 0x03001FFC, 0xD7001FFC},
    {0x03000008, 0x03002000, 0x57002000},
    {0x03000008, 0x03004000, 0x57004000},
    /* 4 KB, the smallest size */
    {0x03000006, 0x03000000, 0xD7000000},
    {0x03000006, 0x03000FFC, 0xD7000FFC},
    {0x03000006, 0x03001000, 0x57001000},
    /* 16 KB, the DTCM's own size */
    {0x0300000A, 0x03000000, 0xD7000000},
    {0x0300000A, 0x03002000, 0xD7002000},
    {0x0300000A, 0x03004000, 0x57004000},
    /* 32 KB: the DTCM twice */
    {0x0300000C, 0x03004000, 0xD7000000},
    {0x0300000C, 0x03006000, 0xD7002000},
    {0x0300000C, 0x03008000, 0x57000000},
    /* 4 MB */
    {0x0300001A, 0x03000000, 0xD7000000},
    {0x0300001A, 0x033FD000, 0xD7001000},
    {0x0300001A, 0x03400000, 0x57000000},
    /* 8 KB over main RAM */
    {MAIN_RAM_BELOW | 0x08, MAIN_RAM_BELOW, 0xD7000000},
    {MAIN_RAM_BELOW | 0x08, MAIN_RAM_BELOW + 0x2000, 0x4D002000},
};

#define LOAD_CASES (sizeof(load_cases) / sizeof(load_cases[0]))

typedef struct store_case_struct {
  u32 region;
  u32 address;
  u32 value;
  u32 in_dtcm; /* lands in the DTCM (else in WRAM) */
} store_case_struct;

static const store_case_struct store_cases[] = {
    {0x03000008, 0x03001FF8, 0x5D001FF8, 1},
    {0x03000008, 0x03002008, 0x5E002008, 0},
    {0x03000006, 0x03001008, 0x5F001008, 0},
};

#define STORE_CASES (sizeof(store_cases) / sizeof(store_cases[0]))

static u32 loaded[2 * LOAD_CASES];

static void fill(void) {
  for (u32 i = 0; i < sizeof(dtcm_offsets) / sizeof(dtcm_offsets[0]); i++)
    REG32(KELVASH_DTCM_BASE + dtcm_offsets[i]) = dtcm_word(dtcm_offsets[i]);
  for (u32 i = 0; i < sizeof(wram_offsets) / sizeof(wram_offsets[0]); i++)
    REG32(SHARED_WRAM + wram_offsets[i]) = wram_word(wram_offsets[i]);
  REG32(MAIN_RAM_BELOW + 0x2000) = main_word(0x2000);
}

static void load_through_windows(void) {
  u32 number = 0;
  for (u32 i = 0; i < LOAD_CASES; i++) {
    memory_windows_load(load_cases[i].region, &load_cases[i].address, &loaded[2 * i], 1);
    expect(number++, loaded[2 * i], load_cases[i].expected);
    expect(number++, loaded[2 * i + 1], load_cases[i].expected);
  }
}

static void store_through_windows(void) {
  u32 number = 100;
  for (u32 i = 0; i < STORE_CASES; i++) {
    const store_case_struct *c = &store_cases[i];
    u32 offset = c->address & 0x3FFF;
    memory_windows_store(c->region, c->address, c->value);
    u32 in_dtcm = REG32(KELVASH_DTCM_BASE + offset);
    u32 in_wram = REG32(SHARED_WRAM + (c->address & 0x7FFF));
    expect(number++, in_dtcm, c->in_dtcm ? c->value : dtcm_word(offset));
    expect(number++, in_wram, c->in_dtcm ? wram_word(c->address & 0x7FFF) : c->value);
  }
}

int main(void) {
  result_begin(KELVASH_PROGRAM_MEMORY_WINDOWS);
  REG_WRAMCNT = 0;
  fill();
  load_through_windows();
  store_through_windows();
  result_end();
  for (;;)
    ;
}
#else
/* A word of the program's own (a store through a mirror must not land in
 * its code or stacks) and the IRQ handler word, kept and put back. */
static volatile u32 scratch;
#define HANDLER_WORD 0x0380FFFCu

int main(void) {
  result_begin(KELVASH_PROGRAM_MEMORY_WINDOWS);
  REG_IME = 0;
  u32 polls = 0;
  while (REG_WRAMSTAT != 0 && polls < 1000000)
    polls++;
  expect(0, REG_WRAMSTAT, 0);

  u32 kept = REG32(HANDLER_WORD);
  REG32(HANDLER_WORD) = 0x7A0FFFFCu;
  expect(1, REG32(0x0300FFFCu), 0x7A0FFFFCu);
  expect(2, REG32(0x037FFFFCu), 0x7A0FFFFCu);
  REG32(0x0300FFFCu) = 0x7B0FFFFCu;
  expect(3, REG32(HANDLER_WORD), 0x7B0FFFFCu);
  REG32(HANDLER_WORD) = kept;

  u32 offset = (u32)&scratch & 0xFFFF;
  scratch = 0;
  REG32(0x03420000u + offset) = 0x7C000000u | offset;
  expect(4, scratch, 0x7C000000u | offset);
  expect(5, REG32(SHARED_WRAM + offset), 0x7C000000u | offset);
  result_end();
  for (;;)
    ;
}
#endif
